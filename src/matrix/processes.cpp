// SPDX-License-Identifier: MIT
// The processes velk-matrix starts, kept by process group so that a stop signal ends them all.
#include "matrix/processes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "matrix/options.h"

namespace {

// The workers and the discovery run; one more than the jobs, for the discovery run.
constexpr std::size_t MaxGroups = MaxJobs + 1;

const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t Caught = 0;      // the first stop signal, or 0
pid_t Groups[MaxGroups];                    // process groups started, changed with the stop signals blocked
volatile std::sig_atomic_t GroupCount = 0;  // entries of Groups in use

void OnStopSignal(int signal) {
    if (!Caught) Caught = signal;
    for (std::sig_atomic_t i = 0; i < GroupCount; ++i) kill(-Groups[i], SIGKILL);
}

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : StopSignals) sigaddset(&set, signal);
    return set;
}

}  // namespace

void InstallStopHandlers() {
    // Orphans of a killed worker come to this process, which then waits for them.
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // No SA_RESTART: a blocking open, flock or read returns, and the run looks at the signal.
    action.sa_mask = StopSet();
    for (int signal : StopSignals) {
        // A signal ignored from the start (nohup, a background job of a shell without job
        // control) stays ignored, as the caller asked.
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

int StopSignalCaught() { return Caught; }

pid_t StartChild() {
    sigset_t stops = StopSet(), previous;
    sigprocmask(SIG_BLOCK, &stops, &previous);
    if (Caught || GroupCount >= static_cast<std::sig_atomic_t>(MaxGroups)) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        errno = Caught ? EINTR : EAGAIN;
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The parent's handler would kill this process's own group again and again.
        for (int signal : StopSignals) std::signal(signal, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
        setpgid(0, 0);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return 0;
    }
    int saved = errno;
    if (pid > 0) {
        // Both sides set the group, so that it exists before the handler can name it.
        setpgid(pid, pid);
        Groups[GroupCount] = pid;
        GroupCount = GroupCount + 1;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return pid;
}

void ForgetChild(pid_t pid) {
    sigset_t stops = StopSet(), previous;
    sigprocmask(SIG_BLOCK, &stops, &previous);
    if (!Caught) {
        for (std::sig_atomic_t i = 0; i < GroupCount; ++i) {
            if (Groups[i] != pid) continue;
            Groups[i] = Groups[GroupCount - 1];
            GroupCount = GroupCount - 1;
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void EndByStopSignal() {
    sigset_t stops = StopSet();
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    int signal = Caught ? static_cast<int>(Caught) : SIGTERM;
    // Every group was killed when the signal came; what is left are processes on their way out,
    // which come to this process (the reaper) to be waited for.
    for (;;) {
        bool left = false;
        for (std::sig_atomic_t i = 0; i < GroupCount && !left; ++i) left = kill(-Groups[i], 0) == 0;
        if (!left) break;
        if (waitpid(-1, nullptr, 0) < 0 && errno != EINTR) break;
    }
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signal);
}
