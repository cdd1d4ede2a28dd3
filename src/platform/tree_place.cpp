// SPDX-License-Identifier: MIT
// Names placed below a tree, as the companion programs that write below one take them.
#include "platform/tree_place.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Resolves a name to components on the text alone, then walks them with openat, each one relative
// to the directory opened before it. SandboxPlace never looks at the disk; SandboxOpenAt takes a
// component list such as it builds and refuses a symbolic link at every step.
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
            // For "a/../../b" the first '..' takes back "a" and the second finds nothing left, so
            // the name is refused although "b" follows.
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
            // EEXIST counts as success because another process may make the directory after the
            // first openat; the second openat still checks what is there.
            if (mkdirat(current, part, 0777) == 0 || errno == EEXIST)
                next = openat(current, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int saved = errno;
            struct stat info;
            // With O_DIRECTORY a link can fail as ENOTDIR, so the entry itself is examined to
            // answer ELOOP.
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
    // Only descriptors opened here are closed; dirFd stays the caller's.
    if (current != dirFd) close(current);
    errno = saved;
    return fd;
}
