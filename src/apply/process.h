// SPDX-License-Identifier: MIT
// The commands velk-apply runs itself: a validation command with its output kept, and the system's diff.
#pragma once

#include <string>

// `word` between single quotes, each quote inside written as '\'', so that /bin/sh reads it as one word.
std::string ShellQuote(const std::string& word);

// Why the --validate command `command` is unsafe, or "": a placeholder (%s, %t) inside quotes of
// the shell would put the quoted name inside them, where the shell reads its quotes as text.
std::string PlaceholderInQuotes(const std::string& command);

// Every command below runs in a process group of its own, which a fatal signal to velk-apply ends
// (CommandEndInSignal).

// Runs `commandLine` through /bin/sh with velk-apply's own standard streams, as system() does but
// without ignoring SIGINT and SIGQUIT while it runs; where velk-apply has the terminal, the
// command has it meanwhile. Answers as PlatformRunCommand.
int RunShellCommand(const char* commandLine);

// Runs `commandLine` through /bin/sh, stdin from /dev/null, stdout and stderr both into `output`.
// Answers its exit status, 128 plus the signal number when a signal ended it, or -1 (errno set)
// when it could not be started.
int RunCaptured(const std::string& commandLine, std::string& output);

// From the fatal-signal handler (async-signal-safe): sends `sig` to the process group of the
// command running, if any, waits for it a moment (2 s at most), then ends what is left of the
// group with SIGKILL, so that no command of the run outlives it.
void CommandEndInSignal(int sig);
