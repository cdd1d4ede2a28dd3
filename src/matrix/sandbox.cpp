// SPDX-License-Identifier: MIT
// The policy of one selection's run, set in its own process before velk's run starts.
#include "matrix/sandbox.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "matrix/tree.h"
#include "platform/platform.h"
#include "platform/companion_io.h"

namespace {

SandboxSettings Settings;                  // the policy's settings for this run
std::set<std::string> WrittenPlaces;       // places below the tree this run opened for writing
std::vector<std::string> CaptureNames;     // capture files made for #RDRUN and not yet removed
std::set<std::FILE*> OpenOutputs;          // output streams given to velk and not yet closed
std::FILE* PlainOut = nullptr;             // the standard streams before the checked ones took over
std::FILE* PlainErr = nullptr;

std::string JoinPlace(const std::vector<std::string>& parts) {
    std::string place;
    for (const std::string& part : parts) {
        if (!place.empty()) place += '/';
        place += part;
    }
    return place;
}

// A file of the run, behind a stdio stream whose reads and writes keep their failure in the
// report: velk itself may take a read error for the end of a file, and an output's failed write
// for nothing more than its own error.
struct CheckedFile {
    int fd;
    bool writing;
    std::string path;
};
// Every checked file not yet closed: the sources that a fatal error leaves open stay open to the
// end. Never destroyed itself, so that they are still known after static objects are gone.
auto& LiveFiles = *new std::set<CheckedFile*>();

ssize_t CheckedRead(void* cookie, char* buffer, std::size_t size) {
    auto* file = static_cast<CheckedFile*>(cookie);
    for (;;) {
        ssize_t got = read(file->fd, buffer, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        SandboxFail("read", file->path, errno);
        return -1;
    }
}

ssize_t CheckedWrite(void* cookie, const char* buffer, std::size_t size) {
    auto* file = static_cast<CheckedFile*>(cookie);
    if (!WriteAll(file->fd, buffer, size)) {
        SandboxFail("write", file->path, errno);
        return 0;
    }
    return static_cast<ssize_t>(size);
}

int CheckedSeek(void* cookie, off64_t* offset, int whence) {
    off_t at = lseek(static_cast<CheckedFile*>(cookie)->fd, static_cast<off_t>(*offset), whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int CheckedClose(void* cookie) {
    auto* file = static_cast<CheckedFile*>(cookie);
    int result = close(file->fd);
    if (result != 0 && file->writing && errno != EINTR) SandboxFail("write", file->path, errno);
    LiveFiles.erase(file);
    delete file;
    return result == 0 || errno == EINTR ? 0 : -1;
}

// A stream over `fd`, which it owns from now on; nullptr (fd closed) when none could be made.
std::FILE* CheckedStream(int fd, const char* mode, const std::string& path) {
    bool writing = mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+');
    auto* file = new CheckedFile{fd, writing, path};
    cookie_io_functions_t functions{CheckedRead, CheckedWrite, CheckedSeek, CheckedClose};
    std::FILE* stream = fopencookie(file, mode, functions);
    if (!stream) {
        close(fd);
        delete file;
        return nullptr;
    }
    LiveFiles.insert(file);
    return stream;
}

// The place of a name below the tree, for messages about it.
std::string TreePath(const std::vector<std::string>& parts) { return Settings.treeDir + "/" + JoinPlace(parts); }

}  // namespace

void SandboxFail(const char* what, const std::string& path, int error) {
    if (!Settings.report || Settings.report->failure[0]) return;
    std::snprintf(Settings.report->failure, sizeof Settings.report->failure, "cannot %s %s: %s", what, path.c_str(),
                  std::strerror(error));
}

void SandboxWriteEvent(const char* kind, const std::string& text) {
    std::string line = std::string(kind) + "\t" + text + "\n";
    if (!WriteAll(Settings.eventsFd, line.data(), line.size())) {
        SandboxFail("write", Settings.eventsPath, errno);
        return;
    }
    if (Settings.report) ++Settings.report->events;
}

namespace {

// The refusal goes to the run's console too, just before the error velk reports for the name.
void Refuse(const char* what, const char* name, const char* reason) {
    std::printf("velk-matrix: refused to %s '%s': %s\n", what, name, reason);
    SandboxWriteEvent(SandboxRefusedEvent, std::string(name) + ": " + reason);
}

const char* PlaceReason(PlaceVerdict verdict) {
    return verdict == PlaceVerdict::Empty ? "it names the output tree itself" : "it climbs out of the output tree with '..'";
}

bool IsCapture(const char* name) {
    for (const std::string& capture : CaptureNames)
        if (capture == name) return true;
    return false;
}

// Reads a file where it is, through a checked stream; the script that velk-matrix read once
// comes from memory.
std::FILE* OpenInPlace(const char* name, const char* mode) {
    if (std::strchr(mode, '+')) return PlatformOpenFileInPlace(name, mode);
    if (Settings.memoryText && Settings.memoryName == name) {
        if (Settings.memoryText->empty()) return std::fopen("/dev/null", mode);
        return fmemopen(const_cast<char*>(Settings.memoryText->data()), Settings.memoryText->size(), mode);
    }
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // A directory opens for reading here but is no file to read.
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    return CheckedStream(fd, mode, name);
}

std::FILE* OpenFile(const char* name, const char* mode) {
    bool writing = mode[0] == 'w' || mode[0] == 'a';
    if (!writing) {
        std::vector<std::string> parts;
        // Data and sources are read where they are, unless this run wrote them itself.
        if (IsCapture(name) || SandboxPlace(name, parts) != PlaceVerdict::Inside ||
            !WrittenPlaces.count(JoinPlace(parts)))
            return OpenInPlace(name, mode);
        int fd = SandboxOpenAt(Settings.rootFd, parts, O_RDONLY | O_CLOEXEC, false);
        if (fd < 0) return nullptr;
        struct stat info;
        if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
            close(fd);
            return nullptr;
        }
        return CheckedStream(fd, mode, TreePath(parts));
    }
    std::vector<std::string> parts;
    PlaceVerdict verdict = SandboxPlace(name, parts);
    if (verdict != PlaceVerdict::Inside) {
        Refuse("write", name, PlaceReason(verdict));
        return nullptr;
    }
    // Opened without truncating and without waiting (a FIFO would block), and looked at before a
    // byte is written: only a regular file that has no other name is written.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (mode[0] == 'w' ? 0 : O_APPEND);
    int fd = SandboxOpenAt(Settings.rootFd, parts, flags, true);
    if (fd < 0) {
        // A FIFO without a reader does not open without waiting.
        if (errno == ELOOP) {
            Refuse("write", name, "it passes through a symbolic link below the output tree");
        } else if (errno == ENXIO) {
            Refuse("write", name, "it is not a regular file");
        }
        return nullptr;
    }
    struct stat info;
    const char* refusal = nullptr;
    if (fstat(fd, &info) != 0)
        refusal = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        refusal = "it is not a regular file";
    else if (info.st_nlink > 1)
        refusal = "it has more than one hard link";
    if (refusal) {
        close(fd);
        Refuse("write", name, refusal);
        errno = EPERM;
        return nullptr;
    }
    std::string path = TreePath(parts);
    if ((mode[0] == 'w' && ftruncate(fd, 0) != 0) || fcntl(fd, F_SETFL, mode[0] == 'w' ? 0 : O_APPEND) != 0) {
        SandboxFail("write", path, errno);
        close(fd);
        return nullptr;
    }
    std::FILE* stream = CheckedStream(fd, mode, path);
    if (!stream) return nullptr;
    OpenOutputs.insert(stream);
    WrittenPlaces.insert(JoinPlace(parts));
    return stream;
}

int CloseFile(std::FILE* stream) {
    OpenOutputs.erase(stream);
    return PlatformCloseFileInPlace(stream);
}

void RemoveFile(const char* name) {
    for (auto capture = CaptureNames.begin(); capture != CaptureNames.end(); ++capture) {
        if (*capture != name) continue;
        PlatformRemoveFileInPlace(name);
        CaptureNames.erase(capture);
        return;
    }
    std::vector<std::string> parts;
    PlaceVerdict verdict = SandboxPlace(name, parts);
    if (verdict != PlaceVerdict::Inside) {
        Refuse("delete", name, PlaceReason(verdict));
        return;
    }
    std::string last = parts.back();
    parts.pop_back();
    int dirFd = parts.empty() ? dup(Settings.rootFd)
                              : SandboxOpenAt(Settings.rootFd, parts, O_RDONLY | O_DIRECTORY | O_CLOEXEC, false);
    if (dirFd < 0) {
        if (errno == ELOOP) Refuse("delete", name, "it passes through a symbolic link below the output tree");
        return;
    }
    unlinkat(dirFd, last.c_str(), 0);
    close(dirFd);
}

// Whether `commandLine` is an #RDRUN's: it ends with the redirection to the capture file made
// last. Writes to `command` the command as written.
bool IsCaptureCommand(const char* commandLine, std::string& command) {
    command = commandLine;
    if (CaptureNames.empty()) return false;
    std::string suffix = " >> '" + CaptureNames.back() + "'";
    if (command.size() < suffix.size() || command.compare(command.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    command.resize(command.size() - suffix.size());
    return true;
}

int ListCommand(const char* commandLine) {
    std::string command;
    // #RDRUN adds its capture redirection at the end; the listing shows the command as written.
    std::string text =
        IsCaptureCommand(commandLine, command) ? "#RDRUN " + command : std::string("#RUN ") + commandLine;
    std::printf("velk-matrix: not run: %s\n", text.c_str());
    SandboxWriteEvent(SandboxCommandEvent, text);
    return 0;
}

// --run-captures: an #RDRUN runs, so that its output reaches the files as in a real run; a #RUN
// is listed.
int RunCapturesOnly(const char* commandLine) {
    std::string command;
    if (!IsCaptureCommand(commandLine, command)) return ListCommand(commandLine);
    std::fflush(stdout);
    return PlatformRunCommandInPlace(commandLine);
}

std::int16_t MakeCaptureFile(char* name, std::size_t capacity) {
    int written = std::snprintf(name, capacity, "%s/velkXXXXXX", Settings.scratchDir.c_str());
    if (written < 0 || static_cast<std::size_t>(written) >= capacity) return 0;
    int fd = mkstemp(name);
    if (fd < 0) return 0;
    close(fd);
    CaptureNames.emplace_back(name);
    return 1;
}

}  // namespace

void SandboxInstall(const SandboxSettings& settings) {
    Settings = settings;
    PlatformPolicy policy{Settings.runCommands    ? PlatformRunCommandInPlace
                          : Settings.runCaptures ? RunCapturesOnly
                                                 : ListCommand,
                          OpenFile, CloseFile, RemoveFile};
    policy.makeCaptureFile = MakeCaptureFile;
    PlatformSetPolicy(policy);
    if (Settings.logPath.empty()) return;
    // The console too: a log that lost its end would lose velk's first error. glibc lets a
    // program set its standard streams.
    int outFd = dup(1), errFd = dup(2);
    std::FILE* out = outFd >= 0 ? CheckedStream(outFd, "w", Settings.logPath) : nullptr;
    std::FILE* err = errFd >= 0 ? CheckedStream(errFd, "w", Settings.logPath) : nullptr;
    if (out) {
        std::setvbuf(out, nullptr, _IOFBF, BUFSIZ);
        PlainOut = stdout;
        stdout = out;
    }
    if (err) {
        std::setvbuf(err, nullptr, _IONBF, 0);
        PlainErr = stderr;
        stderr = err;
    }
}

bool SandboxFinish() {
    while (!OpenOutputs.empty()) CloseFile(*OpenOutputs.begin());
    // The plain streams write to the same log for what comes after the run.
    if (PlainOut) {
        std::fclose(stdout);
        stdout = PlainOut;
        PlainOut = nullptr;
    }
    if (PlainErr) {
        std::fclose(stderr);
        stderr = PlainErr;
        PlainErr = nullptr;
    }
    return !Settings.report || !Settings.report->failure[0];
}
