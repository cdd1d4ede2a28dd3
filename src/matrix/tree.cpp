// SPDX-License-Identifier: MIT
// File trees of velk-matrix: making, removing, walking, copying and comparing them.
#include "matrix/tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t CopyBlockSize = 1 << 16;

bool RemoveBelow(int parent, const char* name, const std::string& path, std::string& error) {
    struct stat info;
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        error = PathError(path);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            error = PathError(path);
            return false;
        }
        DIR* dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            error = PathError(path);
            return false;
        }
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        bool ok = true;
        for (const std::string& child : names)
            ok = RemoveBelow(dirfd(dir), child.c_str(), path + "/" + child, error) && ok;
        closedir(dir);
        if (!ok) return false;
        if (unlinkat(parent, name, AT_REMOVEDIR) != 0) {
            error = PathError(path);
            return false;
        }
        return true;
    }
    if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) {
        error = PathError(path);
        return false;
    }
    return true;
}

void WalkBelow(const std::string& dirPath, const std::string& relative, std::vector<TreeEntry>& entries) {
    DIR* dir = opendir(dirPath.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat info;
        if (fstatat(dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode))
            WalkBelow(dirPath + "/" + name, rel, entries);
        else if (S_ISREG(info.st_mode))
            entries.push_back({rel, 'f', static_cast<std::uint64_t>(info.st_size)});
        else
            entries.push_back({rel, S_ISLNK(info.st_mode) ? 'l' : 'o', 0});
    }
    closedir(dir);
}

}  // namespace

std::string PathError(const std::string& path) { return path + ": " + std::strerror(errno); }

bool RemoveTree(const std::string& path, std::string& error) {
    return RemoveBelow(AT_FDCWD, path.c_str(), path, error);
}

bool MakeDirectories(const std::string& path, std::string& error) {
    std::string made;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        made = path.substr(0, slash);
        start = slash + 1;
        if (made.empty() || made == ".") continue;
        if (mkdir(made.c_str(), 0777) != 0 && errno != EEXIST) {
            error = PathError(made);
            return false;
        }
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        error = PathError(path);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        error = PathError(path);
        return false;
    }
    return true;
}

std::vector<TreeEntry> WalkTree(const std::string& root, bool* exists) {
    std::vector<TreeEntry> entries;
    struct stat info;
    bool there = lstat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (exists) *exists = there;
    if (!there) return entries;
    WalkBelow(root, "", entries);
    std::sort(entries.begin(), entries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
    return entries;
}

bool CopyFile(const std::string& from, const std::string& to, std::string& error) {
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        error = PathError(from);
        return false;
    }
    struct stat info;
    fstat(in, &info);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        error = PathError(to);
        close(in);
        return false;
    }
    char block[CopyBlockSize];
    bool ok = true;
    for (;;) {
        ssize_t got = read(in, block, sizeof block);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = PathError(from);
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, block + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                error = PathError(to);
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok) break;
    }
    fchmod(out, info.st_mode & 07777);
    close(in);
    if (close(out) != 0 && ok) {
        error = PathError(to);
        ok = false;
    }
    return ok;
}

bool CopyTree(const std::string& from, const std::string& to, std::string& error) {
    struct stat info;
    if (lstat(from.c_str(), &info) != 0) {
        error = PathError(from);
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        char target[4096];
        ssize_t length = readlink(from.c_str(), target, sizeof target - 1);
        if (length < 0) {
            error = PathError(from);
            return false;
        }
        target[length] = 0;
        if (symlink(target, to.c_str()) != 0) {
            error = PathError(to);
            return false;
        }
        return true;
    }
    if (!S_ISDIR(info.st_mode)) return S_ISREG(info.st_mode) ? CopyFile(from, to, error) : true;
    if (mkdir(to.c_str(), 0777) != 0) {
        error = PathError(to);
        return false;
    }
    DIR* dir = opendir(from.c_str());
    if (!dir) {
        error = PathError(from);
        return false;
    }
    bool ok = true;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!CopyTree(from + "/" + name, to + "/" + name, error)) {
            ok = false;
            break;
        }
    }
    closedir(dir);
    return ok;
}

bool SameContent(const std::string& a, const std::string& b) {
    std::string left, right;
    return ReadWholeFile(a, left) && ReadWholeFile(b, right) && left == right;
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char block[CopyBlockSize];
    bool ok = true;
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    close(fd);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = PathError(path);
        return false;
    }
    bool ok = true;
    for (std::size_t done = 0; done < text.size();) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    if (close(fd) != 0) ok = false;
    if (!ok) error = PathError(path);
    return ok;
}
