// SPDX-License-Identifier: MIT
// The processes velk-matrix starts, and the stop signals: SIGINT, SIGTERM or SIGHUP at any moment
// end every one of them, and then velk-matrix itself by the same signal.
#pragma once

#include <sys/types.h>

// Installs the stop handlers in the main process and makes it the reaper of its orphaned
// descendants, so that it can wait for every one of them when it stops. A stop signal kills every
// process group started by StartChild (SIGKILL: a stopped run is thrown away, and nothing may
// outlive it) and is kept for StopSignalCaught; the run goes on to its next check. A stop signal
// that was ignored when the process started stays ignored.
void InstallStopHandlers();

// The first stop signal that arrived, or 0.
int StopSignalCaught();

// Forks a child of the main process in a process group of its own, which a stop signal kills.
// The child gets the system's default signal actions before the stop signals reach it. Answers
// fork's result; -1 with errno EINTR once a stop signal has arrived.
pid_t StartChild();

// Forgets the group of a child that has been waited for. After a stop signal the group is kept,
// so that EndByStopSignal waits for what is left of it.
void ForgetChild(pid_t pid);

// Waits for what is left of every group that StartChild made, then ends the process by the stop
// signal's default action (the shell sees 128 plus its number).
[[noreturn]] void EndByStopSignal();
