// SPDX-License-Identifier: MIT
// The commands velk-apply runs itself: a validation command with its output kept, and the system's diff.
#include "apply/process.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

// The process group of the command running now (its leader's pid), 0 for none. The fatal-signal
// handler reads it, so it changes only with those signals blocked.
volatile sig_atomic_t RunningGroup = 0;

// Whether the command running now has the terminal: it had it from velk-apply.
volatile sig_atomic_t TerminalHanded = 0;

constexpr int EndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};  // those the handler acts on
constexpr int EndWaitSteps = 200;                                 // of 10 ms: how long a command may take to end

// Gives the terminal on standard input to the process group `group`; SIGTTOU is held meanwhile,
// since a process outside the foreground group would be stopped by it. Async-signal-safe.
void GiveTerminal(pid_t group) {
    sigset_t hold, saved;
    sigemptyset(&hold);
    sigaddset(&hold, SIGTTOU);
    sigprocmask(SIG_BLOCK, &hold, &saved);
    static_cast<void>(tcsetpgrp(STDIN_FILENO, group));
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// Spawns `args` (through `path`, searched in PATH when `search`). With `ownGroup` in a process
// group of its own, so that velk-apply can end it whole, noted as the command running; the fatal
// signals are held from before the spawn until it is noted. The child starts with the mask
// velk-apply had.
int Spawn(pid_t& pid, const char* path, bool search, const posix_spawn_file_actions_t* actions,
          const char* const* args, bool ownGroup = true) {
    sigset_t fatal, saved;
    sigemptyset(&fatal);
    for (int sig : EndSignals) sigaddset(&fatal, sig);
    sigprocmask(SIG_BLOCK, &fatal, &saved);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, ownGroup ? POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK : POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &saved);
    int failed = search ? posix_spawnp(&pid, path, actions, &attr, const_cast<char* const*>(args), environ)
                        : posix_spawn(&pid, path, actions, &attr, const_cast<char* const*>(args), environ);
    posix_spawnattr_destroy(&attr);
    if (!failed && ownGroup) RunningGroup = pid;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return failed;
}

// Waits for the command `pid` that Spawn started, and forgets it. Where `terminal`, the command
// has the terminal meanwhile: a command stopped from it (Ctrl-Z) stops velk-apply as well, and
// one ended by Ctrl-C or Ctrl-\ ends velk-apply as that signal would have.
int WaitFor(pid_t pid, bool terminal) {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, terminal ? WUNTRACED : 0) < 0) {
            if (errno == EINTR) continue;
            status = -1;
            break;
        }
        if (!WIFSTOPPED(status)) break;
        GiveTerminal(getpgrp());
        TerminalHanded = 0;
        raise(SIGTSTP);
        // Continued: the command goes on where it stopped, with the terminal.
        GiveTerminal(pid);
        TerminalHanded = 1;
        kill(-pid, SIGCONT);
    }
    sigset_t fatal, saved;
    sigemptyset(&fatal);
    for (int sig : EndSignals) sigaddset(&fatal, sig);
    sigprocmask(SIG_BLOCK, &fatal, &saved);
    if (TerminalHanded) GiveTerminal(getpgrp());
    TerminalHanded = 0;
    RunningGroup = 0;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (!WIFSIGNALED(status)) return -1;
    // The terminal's signal went to the command only; velk-apply honours it too.
    if (terminal && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT)) raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
}

}  // namespace

void CommandEndInSignal(int sig) {
    pid_t group = RunningGroup;
    if (group <= 0) return;
    if (TerminalHanded) GiveTerminal(getpgrp());
    kill(-group, sig);
    kill(-group, SIGCONT);  // a stopped command could not end
    const struct timespec step = {0, 10 * 1000 * 1000};
    bool ended = false;
    for (int i = 0; i < EndWaitSteps && !ended; ++i) {
        pid_t got = waitpid(group, nullptr, WNOHANG);
        ended = got == group || (got < 0 && errno != EINTR);
        if (!ended) nanosleep(&step, nullptr);
    }
    // What is left of the group (a command that ignores the signal, or its other processes) ends now.
    kill(-group, SIGKILL);
    if (!ended) waitpid(group, nullptr, 0);
}

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string PlaceholderInQuotes(const std::string& command) {
    char quote = 0;  // the quote that is open, or 0
    for (std::size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (quote == '\'' && c == '\'') {
            quote = 0;
        } else if (quote != '\'' && c == '\\') {
            ++i;
        } else if ((c == '\'' && !quote) || c == '"') {
            quote = quote == c ? 0 : (quote ? quote : c);
        } else if (c == '%' && i + 1 < command.size()) {
            char next = command[++i];
            if (quote && (next == 's' || next == 't'))
                return std::string("%") + next + " is inside quotes; write it without them, it is quoted for the shell";
        }
    }
    return "";
}

int RunShellCommand(const char* commandLine) {
    const char* args[] = {"sh", "-c", commandLine, nullptr};
    pid_t pid = 0;
    int failed = Spawn(pid, "/bin/sh", false, nullptr, args);
    if (failed) {
        errno = failed;
        return -1;
    }
    // A command of its own group reads the terminal only where it is the terminal's foreground.
    bool terminal = tcgetpgrp(STDIN_FILENO) == getpgrp();
    if (terminal) {
        GiveTerminal(pid);
        TerminalHanded = 1;
        kill(-pid, SIGCONT);  // in case it was stopped, reading before it had the terminal
    }
    return WaitFor(pid, terminal);
}

int RunCaptured(const std::string& commandLine, std::string& output) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    const char* args[] = {"sh", "-c", commandLine.c_str(), nullptr};
    pid_t pid = 0;
    int failed = Spawn(pid, "/bin/sh", false, &actions, args);
    posix_spawn_file_actions_destroy(&actions);
    // The output ends only when no write end is left open here: else the read below would wait for ever.
    int closed = close(pipeFds[1]);
    int error = errno;
    if (failed || closed != 0) {
        close(pipeFds[0]);
        if (!failed) WaitFor(pid, false);
        errno = failed ? failed : error;
        return -1;
    }
    char chunk[4096];
    for (;;) {
        ssize_t got = read(pipeFds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(chunk, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    return WaitFor(pid, false);
}
