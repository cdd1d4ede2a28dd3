// SPDX-License-Identifier: MIT
// Descriptor writes and the system's diff for the companion programs.
#include "platform/companion_io.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Writes whole buffers to a descriptor and runs the system's diff as a child process, with
// failures of either left in errno; the child gets this process's environment through the variable
// declared here.
extern char** environ;

bool WriteAll(int fd, const char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        ssize_t put = write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno and would repeat forever, so it ends the loop with
        // an error of its own.
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

int RunDiff(const char* oldPath, const char* oldLabel, const char* newPath, const char* newLabel, int outFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    // A companion that ignores SIGPIPE must not hand that on: diff into a closed pipe should end.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    const char* args[] = {"diff", "-u", "--label", oldLabel, "--label", newLabel, oldPath, newPath, nullptr};
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, "diff", &actions, &attr, const_cast<char* const*>(args), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        // posix_spawnp returns its error number instead of setting errno, so it is copied over for
        // the caller.
        errno = failed;
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait while diff still runs; waiting again gets its status and
    // leaves no zombie.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // An end by SIGPIPE, signal 13 on Linux, gives 141.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 2;
}
