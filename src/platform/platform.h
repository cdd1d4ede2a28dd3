// SPDX-License-Identifier: MIT
// The operating-system seam: the only place that talks to POSIX or the C runtime's process facilities.
#pragma once

#include <cstdint>
#include <cstdio>

// What a run may do: run commands, and where the files it opens, writes and removes are. A front
// end sets a policy before the run; without one, commands run and files are used in place. Every
// hook may be nullptr, which keeps the in-place behaviour for that operation.
struct PlatformPolicy {
    // Runs a command line; answers its status as PlatformRunCommand does.
    int (*runCommand)(const char* commandLine) = nullptr;
    // Opens a file the run names (a script, source, data, output or capture file) with a stdio
    // mode; nullptr when it does not open.
    std::FILE* (*openFile)(const char* name, const char* mode) = nullptr;
    // Closes a stream openFile gave; answers 0 when all its bytes reached the file.
    int (*closeFile)(std::FILE* stream) = nullptr;
    // Removes a file by name.
    void (*removeFile)(const char* name) = nullptr;
    // Makes the #RDRUN capture file as PlatformMakeCaptureFile does, somewhere the front end chooses.
    std::int16_t (*makeCaptureFile)(char* name, std::size_t capacity) = nullptr;
};

// Sets the policy of the runs to come (a copy of it).
void PlatformSetPolicy(const PlatformPolicy& policy);

// The policy set last (a copy), for a front end that hands it on to a run of its own.
PlatformPolicy PlatformCurrentPolicy();

// The in-place operations, for hooks that change only some names or some modes.
int PlatformRunCommandInPlace(const char* commandLine);
std::FILE* PlatformOpenFileInPlace(const char* name, const char* mode);
int PlatformCloseFileInPlace(std::FILE* stream);
void PlatformRemoveFileInPlace(const char* name);
std::int16_t PlatformMakeCaptureFileInPlace(char* name, std::size_t capacity);

// Value of an environment variable, or nullptr when it is not set. The environment is indexed
// on first use; velk never changes its own environment, so the index stays valid for the run.
const char* PlatformGetEnv(const char* name);

// Forgets the index of the environment when a front end has changed the environment since it was
// built (an entry set, put or unset).
void PlatformResetEnvironment();

// Runs a command line through /bin/sh and waits for it (or as the policy says). Answers its exit
// status, or 128 plus the signal number when a signal ended it, or -1 when no shell could be started.
int PlatformRunCommand(const char* commandLine);

// Creates a fresh, empty capture file that no other user can have planted (mkstemp in the
// temporary directory, or as the policy says) and writes its name to `name`. Answers 1, or 0 when
// none could be made.
std::int16_t PlatformMakeCaptureFile(char* name, std::size_t capacity);

// Removes a file by name (or as the policy says); the outcome is not reported.
void PlatformRemoveFile(const char* name);

// Opens a file with stdio (or as the policy says); a directory does not open. Output streams get a
// large buffer.
std::FILE* PlatformOpenFile(const char* name, const char* mode);

// Opens a read-only stream over `size` bytes in memory (which must outlive it), for a policy that
// hands out texts a front end holds; close it with PlatformCloseFileInPlace. nullptr when it
// cannot be made.
std::FILE* PlatformOpenBytes(const char* data, std::size_t size);

// Closes a stream opened by PlatformOpenFile; answers what fclose answers.
int PlatformCloseFile(std::FILE* stream);

// Writes bytes to an output stream (without taking the stream's lock, where the C library can:
// velk has one thread).
void PlatformWrite(std::FILE* stream, const char* data, std::size_t length);

// Writes one byte to an output stream, as PlatformWrite does.
void PlatformWriteByte(std::FILE* stream, char byte);

// Remembers where the stack starts, for the free-stack estimate of the statistics line.
void PlatformMarkStackBase(const void* base);

// Bytes of stack used below the mark (0 when no mark was set).
std::uint32_t PlatformStackUsed();

// Local broken-down time of the wall clock.
struct PlatformTime {
    int year, month, day, hour, minute, second, weekday;  // month 1..12, weekday 0 = Sunday
};
PlatformTime PlatformLocalTime();
