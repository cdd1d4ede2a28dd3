// SPDX-License-Identifier: MIT
// File trees of velk-matrix: making, removing, walking, copying and comparing them. Every failure
// to read or write is an error naming the path: a tree read only in part would pass for a
// smaller one.
#include "matrix/tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/companion_io.h"

namespace {

// Each operation makes POSIX calls and reports trouble the same way: Fail turns the current errno
// into a message and answers false, so cleanup that could change errno either saves it or comes
// after Fail. Removal goes down by directory descriptors, while walking and copying build a longer
// path string at each level. All three list a directory through ListBelow and ReadNames, which
// collect the names in full before anything acts on them. ReadWholeFile writes no message and
// leaves errno for its caller, as SameContent relies on.
constexpr std::size_t CopyBlockSize = 1 << 16;

// Always answers false, so a caller can write `call == 0 || Fail(...)` and return the whole
// expression. It must run before another call replaces errno.
bool Fail(const std::string& path, std::string& error) {
    error = PathError(path);
    return false;
}

// The names in an open directory stream; it is closed. readdir tells an error from the end only
// by errno.
bool ReadNames(DIR* dir, const std::string& path, std::vector<std::string>& names, std::string& error) {
    for (;;) {
        // Cleared on each round, since a null from readdir with errno still 0 means the end and an
        // older value would look like an error.
        errno = 0;
        dirent* entry = readdir(dir);
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    // closedir may change errno, so the result of the last readdir is kept across it for the test
    // and the message below.
    int saved = errno;
    closedir(dir);
    errno = saved;
    return saved == 0 || Fail(path, error);
}

// The names in the directory `name` below `parent`, never through a symbolic link.
bool ListBelow(int parent, const char* name, const std::string& path, std::vector<std::string>& names,
               std::string& error) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(path, error);
    DIR* dir = fdopendir(fd);
    // The stream owns the descriptor only once fdopendir succeeds; until then it must be closed
    // here.
    if (!dir) {
        int saved = errno;
        close(fd);
        errno = saved;
        return Fail(path, error);
    }
    return ReadNames(dir, path, names, error);
}

// Depth first: a directory's children go before the directory, since unlinkat removes only an
// empty one. Names are resolved against the open parent descriptor; `path` serves only for
// messages.
bool RemoveBelow(int parent, const char* name, const std::string& path, std::string& error) {
    struct stat info;
    // An entry that is already gone counts as removed.
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT || Fail(path, error);
    if (S_ISDIR(info.st_mode)) {
        int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return Fail(path, error);
        std::vector<std::string> names;
        // Lists through a second descriptor opened on ".", because ReadNames closes the one it is
        // given while `fd` is still needed to reach the children.
        bool ok = ListBelow(fd, ".", path, names, error);
        // After the first failure `ok` skips the remaining children, so `error` keeps naming the
        // entry that failed.
        for (const std::string& child : names) ok = ok && RemoveBelow(fd, child.c_str(), path + "/" + child, error);
        close(fd);
        if (!ok) return false;
        return unlinkat(parent, name, AT_REMOVEDIR) == 0 || Fail(path, error);
    }
    return unlinkat(parent, name, 0) == 0 || errno == ENOENT || Fail(path, error);
}

// Appends entries in the order the directory gives them; WalkTree sorts them afterwards.
// `relative` is empty at the root, so a file b in directory a is recorded as "a/b", without the
// root's own path.
bool WalkBelow(const std::string& dirPath, const std::string& relative, std::vector<TreeEntry>& entries,
               std::string& error) {
    std::vector<std::string> names;
    if (!ListBelow(AT_FDCWD, dirPath.c_str(), dirPath, names, error)) return false;
    for (const std::string& name : names) {
        std::string rel = relative.empty() ? name : relative + "/" + name;
        std::string path = dirPath + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) return Fail(path, error);
        if (S_ISDIR(info.st_mode)) {
            if (!WalkBelow(path, rel, entries, error)) return false;
        } else if (S_ISREG(info.st_mode)) {
            entries.push_back({rel, 'f', static_cast<std::uint64_t>(info.st_size), info.st_mode & 07777u});
        } else {
            entries.push_back({rel, S_ISLNK(info.st_mode) ? 'l' : 'o', 0, info.st_mode & 07777u});
        }
    }
    return true;
}

}  // namespace

std::string PathError(const std::string& path) { return path + ": " + std::strerror(errno); }

bool RemoveTree(const std::string& path, std::string& error) {
    return RemoveBelow(AT_FDCWD, path.c_str(), path, error);
}

// Makes each prefix in turn: "a/b/" tries "a", "a/b" and "a/b/", the last two naming the same
// directory. The empty prefix before a leading '/' is skipped.
bool MakeDirectories(const std::string& path, std::string& error) {
    std::string made;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        made = path.substr(0, slash);
        start = slash + 1;
        if (made.empty() || made == ".") continue;
        if (mkdir(made.c_str(), 0777) != 0 && errno != EEXIST) return Fail(made, error);
    }
    struct stat info;
    // EEXIST is also what mkdir gives for a plain file, so the end result is checked; stat lets a
    // link to a directory pass.
    if (stat(path.c_str(), &info) != 0) return Fail(path, error);
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return Fail(path, error);
    }
    return true;
}

bool ListDirectory(const std::string& dir, std::vector<std::string>& names, std::string& error) {
    return ListBelow(AT_FDCWD, dir.c_str(), dir, names, error);
}

bool WalkTree(const std::string& root, std::vector<TreeEntry>& entries, std::string& error, bool* exists) {
    entries.clear();
    struct stat info;
    bool found = lstat(root.c_str(), &info) == 0;
    // ENOTDIR means something above the root is no directory, which counts as a missing tree just
    // as ENOENT does.
    if (!found && errno != ENOENT && errno != ENOTDIR) return Fail(root, error);
    bool there = found && S_ISDIR(info.st_mode);
    if (exists) *exists = there;
    if (!there) return true;
    if (!WalkBelow(root, "", entries, error)) return false;
    // Compares whole paths byte by byte, so "a-b" comes before "a/c", as '-' sorts below '/'.
    std::sort(entries.begin(), entries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
    return true;
}

bool CopyFile(const std::string& from, const std::string& to, std::string& error) {
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return Fail(from, error);
    struct stat info;
    if (fstat(in, &info) != 0) {
        // The message is made before close, which could replace errno.
        Fail(from, error);
        close(in);
        return false;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        Fail(to, error);
        close(in);
        return false;
    }
    char block[CopyBlockSize];
    bool ok = true;
    for (;;) {
        ssize_t got = read(in, block, sizeof block);
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = Fail(from, error);
            break;
        }
        if (!WriteAll(out, block, static_cast<std::size_t>(got))) {
            ok = Fail(to, error);
            break;
        }
    }
    // The mode given to open is cut by the umask and ignored for a file that already exists, so
    // the bits are set again here.
    if (ok && fchmod(out, info.st_mode & 07777) != 0) ok = Fail(to, error);
    close(in);
    // A write error may show up only at close, so it fails the copy, but without replacing an
    // earlier message.
    if (close(out) != 0 && ok) ok = Fail(to, error);
    return ok;
}

bool CopyTree(const std::string& from, const std::string& to, std::string& error) {
    struct stat info;
    if (lstat(from.c_str(), &info) != 0) return Fail(from, error);
    if (S_ISLNK(info.st_mode)) {
        char target[4096];
        ssize_t length = readlink(from.c_str(), target, sizeof target - 1);
        if (length < 0) return Fail(from, error);
        target[length] = 0;
        return symlink(target, to.c_str()) == 0 || Fail(to, error);
    }
    // Entries that are neither directory, link nor regular file, such as a FIFO or socket, are
    // left out and count as success.
    if (!S_ISDIR(info.st_mode)) return S_ISREG(info.st_mode) ? CopyFile(from, to, error) : true;
    if (mkdir(to.c_str(), 0777) != 0) return Fail(to, error);
    std::vector<std::string> names;
    if (!ListDirectory(from, names, error)) return false;
    for (const std::string& name : names)
        if (!CopyTree(from + "/" + name, to + "/" + name, error)) return false;
    return true;
}

// Holds both files in memory at once. On failure `same` is left as it was.
bool SameContent(const std::string& a, const std::string& b, bool& same, std::string& error) {
    std::string left, right;
    if (!ReadWholeFile(a, left)) return Fail(a, error);
    if (!ReadWholeFile(b, right)) return Fail(b, error);
    same = left == right;
    return true;
}

// Follows symbolic links, unlike CopyFile. After a failed read, `text` holds the bytes read so
// far.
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
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(path, error);
    bool ok = WriteAll(fd, text.data(), text.size()) || Fail(path, error);
    if (close(fd) != 0 && ok) ok = Fail(path, error);
    return ok;
}

// A line feed ends a line rather than starting another: for "a\n" `start` becomes 2, the text's
// size, and the loop stops after one line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
