// SPDX-License-Identifier: MIT
// The commands velk-apply runs itself: a validation command with its output kept, and the system's diff.
#include "apply/process.h"

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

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
    int failed = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(args), environ);
    if (failed) {
        errno = failed;
        return -1;
    }
    return WaitFor(pid);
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
    int failed = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The output ends only when no write end is left open here: else the read below would wait for ever.
    int closed = close(pipeFds[1]);
    int error = errno;
    if (failed || closed != 0) {
        close(pipeFds[0]);
        if (!failed) WaitFor(pid);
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
    return WaitFor(pid);
}

int RunDiff(const std::string& oldPath, const std::string& oldLabel, const std::string& newPath,
            const std::string& newLabel) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const char* args[] = {"diff",           "-u", "--label", oldLabel.c_str(), "--label", newLabel.c_str(),
                          oldPath.c_str(), newPath.c_str(), nullptr};
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, "diff", &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        errno = failed;
        return -1;
    }
    return WaitFor(pid);
}
