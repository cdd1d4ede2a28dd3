// SPDX-License-Identifier: MIT
// Where velk-apply's outputs go: --root, --parents, --run-captures, and the reasons of failed opens.
#include "apply/placement.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "apply/file_ops.h"
#include "apply/process.h"
#include "apply/report.h"
#include "apply/temp_files.h"
#include "platform/tree_place.h"

namespace {

ApplyOptions Options;                          // the options of this run
PlatformPolicy Inner;                          // velk-apply's file policy, behind this one
std::map<std::string, std::string> VelkNames;  // a path placed below --root -> the name velk gave it
std::set<std::string> WrittenPaths;            // --root: placed paths this run wrote or deleted
std::vector<std::string> Captures;             // capture files made for #RDRUN, not yet removed
std::string RanCapture;                        // the capture file of the #RDRUN --run-captures just ran
// Made by --parents, in the order made. The fatal-signal handler reads it, so it changes only
// with those signals blocked.
std::vector<std::string> MadeDirectories;
std::set<std::string> NotedDirectories;        // a dry run: directories said to be made, once each

std::FILE* InnerOpen(const char* name, const char* mode) {
    return Inner.openFile ? Inner.openFile(name, mode) : PlatformOpenFileInPlace(name, mode);
}

void InnerRemove(const char* name) {
    if (Inner.removeFile)
        Inner.removeFile(name);
    else
        PlatformRemoveFileInPlace(name);
}

bool IsCapture(const char* name) {
    for (const std::string& capture : Captures)
        if (capture == name) return true;
    return false;
}

void ForgetCapture(const char* name) {
    for (auto capture = Captures.begin(); capture != Captures.end(); ++capture)
        if (*capture == name) {
            Captures.erase(capture);
            return;
        }
}

void Refuse(const char* what, const char* name, const char* reason) {
    std::fprintf(stderr, "velk-apply: refused to %s '%s': %s\n", what, name, reason);
    ReportMarkFile(name, FileMark::Refused);
}

// An output velk named `name` (at `path`) cannot be opened: says why, before velk's own error.
bool CannotOpen(const char* name, const std::string& path, int error) {
    if (path == name)
        std::fprintf(stderr, "velk-apply: cannot open '%s' for writing: %s\n", name, std::strerror(error));
    else
        std::fprintf(stderr, "velk-apply: cannot open '%s' (as '%s') for writing: %s\n", name, path.c_str(),
                     std::strerror(error));
    ReportMarkFile(name, FileMark::NotWritten);
    errno = error;
    return false;
}

// Places velk's `name` below --root into `placed`; false after a refusal. A symbolic link on
// the way is refused, and one at the end too unless `linkAtEnd` (a deletion removes the link).
bool PlaceBelowRoot(const char* name, const char* what, std::string& placed, bool linkAtEnd) {
    std::vector<std::string> parts;
    PlaceVerdict verdict = SandboxPlace(name, parts);
    if (verdict != PlaceVerdict::Inside) {
        Refuse(what, name, verdict == PlaceVerdict::Empty ? "it names the --root directory itself"
                                                          : "it climbs out of the --root directory with '..'");
        errno = EACCES;
        return false;
    }
    placed = Options.root == "/" ? "" : Options.root;
    bool missing = false;  // the rest is to be made, or fails to open
    for (std::size_t i = 0; i < parts.size(); ++i) {
        placed += "/" + parts[i];
        struct stat info;
        if (missing || lstat(placed.c_str(), &info) != 0) {
            missing = true;
            continue;
        }
        if (S_ISLNK(info.st_mode) && (i + 1 < parts.size() || !linkAtEnd)) {
            Refuse(what, name, "it passes through a symbolic link below the --root directory");
            errno = ELOOP;
            return false;
        }
    }
    VelkNames[placed] = name;
    return true;
}

// Makes the missing directories of `directory` (a path ending in '/'), or in a dry run says
// that it would; false (errno set) when one cannot be made.
bool MakeParents(const std::string& directory) {
    for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
         slash = directory.find('/', slash + 1)) {
        std::string part = directory.substr(0, slash);
        struct stat info;
        if (stat(part.c_str(), &info) == 0) continue;
        if (errno != ENOENT) return false;
        if (Options.dryRun) {
            if (NotedDirectories.insert(part).second)
                std::fprintf(stderr, "velk-apply: dry run: would make directory '%s'\n", part.c_str());
            continue;
        }
        TempSignalBlock block;
        if (mkdir(part.c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        MadeDirectories.push_back(part);
    }
    return true;
}

// Checks, before velk-apply's policy opens it, that the output at `path` can be opened, and
// makes its directories with --parents; false after a note with the reason.
bool CheckOutput(const char* name, const std::string& path) {
    std::string followed;
    if (!FollowLinks(path, followed)) return CannotOpen(name, path, errno);
    std::string directory = DirectoryPart(followed);
    if (Options.parents && !directory.empty() && !MakeParents(directory)) return CannotOpen(name, path, errno);
    struct stat info;
    if (!directory.empty() && stat(directory.c_str(), &info) != 0) {
        if (!(Options.dryRun && Options.parents && errno == ENOENT)) return CannotOpen(name, path, errno);
    } else if (!directory.empty() && !S_ISDIR(info.st_mode)) {
        return CannotOpen(name, path, ENOTDIR);
    }
    if (lstat(followed.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return CannotOpen(name, path, EISDIR);
    return true;
}

std::FILE* OpenFile(const char* name, const char* mode) {
    bool writing = mode[0] == 'w' || mode[0] == 'a';
    if (!writing) {
        // Scripts, sources and data are read where they are, unless this run wrote them below the root.
        std::vector<std::string> parts;
        if (!Options.root.empty() && !IsCapture(name) && SandboxPlace(name, parts) == PlaceVerdict::Inside) {
            std::string placed = Options.root == "/" ? "" : Options.root;
            for (const std::string& part : parts) placed += "/" + part;
            if (WrittenPaths.count(placed)) return InnerOpen(placed.c_str(), mode);
        }
        return InnerOpen(name, mode);
    }
    std::string placed = name;
    if (!Options.root.empty() && !PlaceBelowRoot(name, "write", placed, false)) return nullptr;
    if (!CheckOutput(name, placed)) return nullptr;
    if (!Options.root.empty()) WrittenPaths.insert(placed);
    return InnerOpen(placed.c_str(), mode);
}

void RemoveFile(const char* name) {
    if (!RanCapture.empty() && RanCapture == name) {
        // velk-apply's policy did not see this command run, so the capture is not its business.
        RanCapture.clear();
        ForgetCapture(name);
        PlatformRemoveFileInPlace(name);
        return;
    }
    if (IsCapture(name) || Options.root.empty()) {
        ForgetCapture(name);
        InnerRemove(name);
        return;
    }
    std::string placed;
    if (!PlaceBelowRoot(name, "delete", placed, true)) return;
    WrittenPaths.insert(placed);
    InnerRemove(placed.c_str());
}

int RunCommand(const char* commandLine) {
    if (Options.dryRun && Options.runCaptures && !Captures.empty()) {
        // #RDRUN ends its command line with " >> 'CAPTURE'".
        std::string line = commandLine;
        std::string suffix = " >> '" + Captures.back() + "'";
        if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::fprintf(stderr, "velk-apply: dry run: ran: #RDRUN %s\n",
                         line.substr(0, line.size() - suffix.size()).c_str());
            std::fflush(stdout);
            RanCapture = Captures.back();
            // As an applying run runs it: Ctrl-C and a signal to velk-apply end it.
            return RunShellCommand(commandLine);
        }
    }
    return Inner.runCommand ? Inner.runCommand(commandLine) : PlatformRunCommandInPlace(commandLine);
}

std::int16_t MakeCaptureFile(char* name, std::size_t capacity) {
    std::int16_t made = Inner.makeCaptureFile ? Inner.makeCaptureFile(name, capacity)
                                              : PlatformMakeCaptureFileInPlace(name, capacity);
    if (made) Captures.emplace_back(name);
    return made;
}

}  // namespace

PlatformPolicy PlacementWrap(const ApplyOptions& options, const PlatformPolicy& inner) {
    Options = options;
    Inner = inner;
    PlatformPolicy policy = inner;
    policy.runCommand = RunCommand;
    policy.openFile = OpenFile;
    policy.removeFile = RemoveFile;
    policy.makeCaptureFile = MakeCaptureFile;
    return policy;
}

std::string PlacementName(const std::string& path) {
    auto found = VelkNames.find(path);
    return found == VelkNames.end() ? path : found->second;
}

std::string PlacementKey(const std::string& path) {
    std::string key = FileKey(path);
    if (!key.empty() || !Options.dryRun || !Options.parents || errno != ENOENT) return key;
    // The longest part of the directory that exists, resolved, and the rest as it is written.
    std::string rest = BasePart(path);
    std::string directory = DirectoryPart(path);
    while (!directory.empty()) {
        while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
        rest = BasePart(directory) + "/" + rest;
        directory = DirectoryPart(directory);
        std::unique_ptr<char, decltype(&std::free)> real(realpath(directory.empty() ? "." : directory.c_str(), nullptr),
                                                         &std::free);
        if (real) return std::string(real.get()) + (std::strcmp(real.get(), "/") == 0 ? "" : "/") + rest;
    }
    errno = ENOENT;
    return std::string();
}

void PlacementFinish(bool failed) {
    if (!failed) return;
    TempSignalBlock block;
    PlacementRemoveMadeInSignal();
    MadeDirectories.clear();
}

void PlacementRemoveMadeInSignal() {
    for (auto directory = MadeDirectories.rbegin(); directory != MadeDirectories.rend(); ++directory)
        rmdir(directory->c_str());
}
