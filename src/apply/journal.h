// SPDX-License-Identifier: MIT
// The transaction of an applying run: every change to a target is noted in a journal, flushed to
// disk before the change is made, so that a failed, interrupted or killed run can be undone.
#pragma once

#include <string>

#include <sys/types.h>

// What a note says is about to happen.
enum class JournalKind : char {
    Temp = 'T',    // a temporary file gets `path` for a name
    Keep = 'K',    // the old file `path` gets a second name, `other`, to return to on failure
    New = 'N',     // a new file `path` is created (the file `ino` is what goes there)
    Delete = 'D',  // the file `path` is renamed to `other`, to return on failure
    Backup = 'B',  // a backup `path` of the old file is made, removed on failure
};

// The state directory for journals: `chosen` when not empty, else /var/lib/velk for root, else
// $XDG_STATE_HOME/velk, else ~/.local/state/velk. Nothing is made or opened yet.
void JournalConfigure(const std::string& chosen);

// Before the run: when the state directory exists, finds the journals of runs that ended without
// finishing them (killed, power lost) and undoes what they did, or completes a run that was
// committed. With `reportOnly` (a dry run) it only says what it finds. Answers false after a
// message when that failed; then the run must not start.
bool JournalRecover(bool reportOnly = false);

// Before the first change of the run: makes the state directory and the run's journal (locked
// while the run lives). Answers false after a message; nothing is changed then.
bool JournalBegin();

// Whether the run has a journal: it changed, or began to change, something.
bool JournalActive();

// Notes a change about to be made to the file `dev`/`ino` (JournalBegin is called on first use),
// flushed to disk with `durable`, else only written (it survives a kill, and goes to disk with the
// next durable note). Paths are absolute. Answers false after a message; the change must not be
// made then.
bool JournalNote(JournalKind kind, dev_t dev, ino_t ino, const std::string& path, const std::string& other = "",
                 bool durable = true);

// Before the commit: flushes every directory the run changed to disk, once each. Answers false
// after a message naming the directory; the run must then be rolled back.
bool JournalPrepare();

// Before a run changes files in `directory`: takes a lock on it, so that no two runs write there
// at once. Answers false after a message when another run holds it.
bool JournalLockDirectory(const std::string& directory);

// Undoes every noted change, last first, and removes the journal. Answers false after a message
// when something could not be undone (the journal stays for the next run to retry).
bool JournalRollBack();

// Makes the run's changes final: marks the journal committed, removes the old files kept and the
// temporary files, and removes the journal. Answers false after a message when a file could not
// be removed (the journal stays, and the next run removes it).
bool JournalFinish();

// For the fatal-signal handler: undoes every noted change with async-signal-safe calls only.
void JournalRollBackInSignal();
