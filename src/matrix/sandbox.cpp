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

#include "platform/platform.h"

namespace {

SandboxSettings Settings;                  // the policy's settings for this run
std::set<std::string> WrittenPlaces;       // places below the tree this run opened for writing
std::vector<std::string> CaptureNames;     // capture files made for #RDRUN and not yet removed

std::string JoinPlace(const std::vector<std::string>& parts) {
    std::string place;
    for (const std::string& part : parts) {
        if (!place.empty()) place += '/';
        place += part;
    }
    return place;
}

}  // namespace

void SandboxWriteEvent(const char* kind, const std::string& text) {
    std::string line = std::string(kind) + "\t" + text + "\n";
    for (std::size_t done = 0; done < line.size();) {
        ssize_t put = write(Settings.eventsFd, line.data() + done, line.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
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

std::FILE* OpenFile(const char* name, const char* mode) {
    bool writing = mode[0] == 'w' || mode[0] == 'a';
    if (!writing) {
        std::vector<std::string> parts;
        // Data and sources are read where they are, unless this run wrote them itself.
        if (IsCapture(name) || SandboxPlace(name, parts) != PlaceVerdict::Inside ||
            !WrittenPlaces.count(JoinPlace(parts)))
            return PlatformOpenFileInPlace(name, mode);
        int fd = SandboxOpenAt(Settings.rootFd, parts, O_RDONLY | O_CLOEXEC, false);
        if (fd < 0) return nullptr;
        struct stat info;
        if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
            close(fd);
            return nullptr;
        }
        std::FILE* stream = fdopen(fd, mode);
        if (!stream) close(fd);
        return stream;
    }
    std::vector<std::string> parts;
    PlaceVerdict verdict = SandboxPlace(name, parts);
    if (verdict != PlaceVerdict::Inside) {
        Refuse("write", name, PlaceReason(verdict));
        return nullptr;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode[0] == 'w' ? O_TRUNC : O_APPEND);
    int fd = SandboxOpenAt(Settings.rootFd, parts, flags, true);
    if (fd < 0) {
        if (errno == ELOOP) Refuse("write", name, "it passes through a symbolic link below the output tree");
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, mode);
    if (!stream) {
        close(fd);
        return nullptr;
    }
    WrittenPlaces.insert(JoinPlace(parts));
    return stream;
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

int ListCommand(const char* commandLine) {
    std::string text = std::string("#RUN ") + commandLine;
    // #RDRUN adds its capture redirection at the end; the listing shows the command as written.
    if (!CaptureNames.empty()) {
        std::string suffix = " >> '" + CaptureNames.back() + "'";
        std::string line = commandLine;
        if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
            text = "#RDRUN " + line.substr(0, line.size() - suffix.size());
    }
    std::printf("velk-matrix: not run: %s\n", text.c_str());
    SandboxWriteEvent(SandboxCommandEvent, text);
    return 0;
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

PlaceVerdict SandboxPlace(const char* name, std::vector<std::string>& parts) {
    parts.clear();
    const char* p = name;
    while (*p) {
        const char* end = std::strchr(p, '/');
        if (!end) end = p + std::strlen(p);
        std::string part(p, static_cast<std::size_t>(end - p));
        p = *end ? end + 1 : end;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return PlaceVerdict::Climbs;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return parts.empty() ? PlaceVerdict::Empty : PlaceVerdict::Inside;
}

int SandboxOpenAt(int dirFd, const std::vector<std::string>& parts, int flags, bool makeParents) {
    if (parts.empty()) {
        errno = ENOENT;
        return -1;
    }
    int current = dirFd;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* part = parts[i].c_str();
        int next = openat(current, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && makeParents) {
            if (mkdirat(current, part, 0777) == 0 || errno == EEXIST)
                next = openat(current, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int saved = errno;
            struct stat info;
            if (fstatat(current, part, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) saved = ELOOP;
            if (current != dirFd) close(current);
            errno = saved;
            return -1;
        }
        if (current != dirFd) close(current);
        current = next;
    }
    int fd = openat(current, parts.back().c_str(), flags | O_NOFOLLOW, 0666);
    int saved = errno;
    if (fd < 0) {
        struct stat info;
        if (fstatat(current, parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            saved = ELOOP;
    }
    if (current != dirFd) close(current);
    errno = saved;
    return fd;
}

void SandboxInstall(const SandboxSettings& settings) {
    Settings = settings;
    PlatformPolicy policy{Settings.runCommands ? PlatformRunCommandInPlace : ListCommand, OpenFile, nullptr,
                          RemoveFile};
    policy.makeCaptureFile = MakeCaptureFile;
    PlatformSetPolicy(policy);
}
