// SPDX-License-Identifier: MIT
// File operations of safe output: where a name leads, comparing and copying contents, numbered
// backups, and making a replace durable.
#include "apply/file_ops.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/companion_io.h"

namespace {

// Cuts path names at slashes, follows links and compares, copies and names files for callers that
// replace files safely. The path helpers work on text alone, so the results of DirectoryPart can
// be joined straight to a new last part, and an empty directory is opened as ".". The content
// functions read through ReadFull in chunks, and those that close a descriptor after a failure
// save errno around the close so the caller sees the first cause.
constexpr int MaxLinkHops = 40;                 // the kernel's own bound on the links of one path
constexpr std::size_t CopyChunkSize = 1 << 16;  // bytes read per call when comparing or copying

// Reads up to `size` bytes, retrying short reads; answers the count, or -1.
ssize_t ReadFull(int fd, char* buffer, std::size_t size, off_t* offset) {
    std::size_t got = 0;
    while (got < size) {
        // With an offset, pread leaves the descriptor's own position alone; without one, read
        // continues from it.
        ssize_t n = offset ? pread(fd, buffer + got, size - got, *offset + static_cast<off_t>(got))
                           : read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file gives a count below the size asked for, so a later call returning 0 tells
        // the callers they are done.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (offset) *offset += static_cast<off_t>(got);
    return static_cast<ssize_t>(got);
}

// The backup number of `entry` when it is `base.~N~`, else 0; a number too large for the type
// counts as the largest.
unsigned long BackupNumber(const char* entry, const std::string& base) {
    if (std::strncmp(entry, base.c_str(), base.size()) != 0) return 0;
    const char* p = entry + base.size();
    // Demanding a first digit from 1 to 9 keeps 0 free to mean "not a backup". For base "a" and
    // entry "a.~12~", two digits are counted, p[4] is the closing tilde and p[5] the end, giving
    // 12.
    if (p[0] != '.' || p[1] != '~' || p[2] < '1' || p[2] > '9') return 0;
    std::size_t digits = std::strspn(p + 2, "0123456789");
    if (p[2 + digits] != '~' || p[3 + digits] != 0) return 0;
    // strtoul sets errno only on overflow, so an old ERANGE would otherwise turn a good number
    // into the largest one.
    errno = 0;
    unsigned long number = std::strtoul(p + 2, nullptr, 10);
    return errno == ERANGE ? ULONG_MAX : number;
}

}  // namespace

std::string DirectoryPart(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BasePart(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// With `refusal` given: whether a directory on the way to `path` is a link that StickyRefusal
// refuses (the kernel follows those itself); true then, with the reason.
bool RefusedOnTheWay(const std::string& path, std::string& refusal) {
    // Starting at 1 skips the root slash: "/a/b/c" tests "/a" and then "/a/b". The last part is
    // left to FollowLinks.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        struct stat info;
        if (lstat(part.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
        refusal = StickyRefusal(part, info);
        if (!refusal.empty()) return true;
    }
    return false;
}

bool FollowLinks(const std::string& name, std::string& path, std::string* refusal) {
    path = name;
    char target[PATH_MAX];
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        // Repeated on each hop, because a link's target can lead through directories not yet
        // looked at.
        if (refusal && RefusedOnTheWay(path, *refusal)) {
            errno = EACCES;
            return false;
        }
        struct stat info;
        // A missing name is a successful end: `path` is then where a write would create the file.
        if (lstat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
        if (!S_ISLNK(info.st_mode)) return true;
        if (refusal) {
            *refusal = StickyRefusal(path, info);
            if (!refusal->empty()) {
                errno = EACCES;
                return false;
            }
        }
        ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length < 0) return false;
        // readlink cuts a long target silently, so a completely filled buffer cannot be told from
        // a truncated one and is refused.
        if (static_cast<std::size_t>(length) == sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string next(target, static_cast<std::size_t>(length));
        // A relative target counts from the link's own directory: "a/b/link" pointing to "../c"
        // becomes "a/b/../c".
        path = next[0] == '/' ? next : DirectoryPart(path) + next;
    }
    errno = ELOOP;
    return false;
}

std::string StickyRefusal(const std::string& path, const struct stat& info) {
    std::string directory = DirectoryPart(path);
    struct stat place;
    if (stat(directory.empty() ? "." : directory.c_str(), &place) != 0) return "";
    // Both bits are needed. In a directory of mode 1777 owned by user 0, a link of user 1001 is
    // refused to user 1000, while links of user 0 or 1000 pass.
    if (!(place.st_mode & S_ISVTX) || !(place.st_mode & S_IWOTH)) return "";
    if (info.st_uid == geteuid() || info.st_uid == place.st_uid) return "";
    return std::string(S_ISLNK(info.st_mode) ? "a symbolic link" : "a file") + " of user " +
           std::to_string(info.st_uid) + " in the sticky directory '" + (directory.empty() ? "." : directory) +
           "', which others can write";
}

std::string FileKey(const std::string& path) {
    std::string base = BasePart(path);
    if (base.empty()) {
        errno = EISDIR;
        return std::string();
    }
    std::string directory = DirectoryPart(path);
    // Only the directory is resolved, so the last part may be missing, and a link there keeps its
    // own name. realpath allocates the result with malloc, hence the deleter.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(directory.empty() ? "." : directory.c_str(), nullptr),
                                                     &std::free);
    if (!real) return std::string();
    std::string key = real.get();
    // The root is the one real path that already ends in a slash; adding another would give "//x"
    // for "/x".
    if (key != "/") key += '/';
    return key + base;
}

int CompareContent(int fd, const char* path) {
    struct stat mine, theirs;
    if (fstat(fd, &mine) != 0 || stat(path, &theirs) != 0) return -1;
    // Differing sizes settle the answer without reading, and anything but a regular file at `path`
    // counts as different.
    if (!S_ISREG(theirs.st_mode) || mine.st_size != theirs.st_size) return 0;
    int other = open(path, O_RDONLY | O_CLOEXEC);
    if (other < 0) return -1;
    std::unique_ptr<char[]> a(new char[CopyChunkSize]);
    std::unique_ptr<char[]> b(new char[CopyChunkSize]);
    off_t offset = 0;
    int same = 1;
    for (;;) {
        ssize_t gotA = ReadFull(fd, a.get(), CopyChunkSize, &offset);
        ssize_t gotB = ReadFull(other, b.get(), CopyChunkSize, nullptr);
        if (gotA < 0 || gotB < 0) {
            same = -1;
            break;
        }
        if (gotA != gotB || std::memcmp(a.get(), b.get(), static_cast<std::size_t>(gotA)) != 0) {
            same = 0;
            break;
        }
        // The counts are equal here, so zero means both files ended together; two empty files
        // leave on the first pass with 1.
        if (gotA == 0) break;
    }
    int saved = errno;
    close(other);
    errno = saved;
    return same;
}

bool SameContent(int fd, const char* path) { return CompareContent(fd, path) == 1; }

bool SameFiles(const char* a, const char* b) {
    int fd = open(a, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool same = SameContent(fd, b);
    close(fd);
    return same;
}

bool CopyInto(const char* from, int fd) {
    int source = open(from, O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
    std::unique_ptr<char[]> buffer(new char[CopyChunkSize]);
    bool ok = true;
    for (;;) {
        ssize_t got = ReadFull(source, buffer.get(), CopyChunkSize, nullptr);
        // Data lands at the current position of `fd`, and a failure partway leaves what was
        // already written for the caller to discard.
        if (got < 0 || (got > 0 && !WriteAll(fd, buffer.get(), static_cast<std::size_t>(got)))) {
            ok = false;
            break;
        }
        if (got == 0) break;
    }
    int saved = errno;
    close(source);
    errno = saved;
    return ok;
}

int MakeTempFile(const std::string& stem, std::string& name, const std::string& suffix) {
    std::string pattern = stem + "XXXXXX" + suffix;
    std::unique_ptr<char[]> buffer(new char[pattern.size() + 1]);
    std::memcpy(buffer.get(), pattern.c_str(), pattern.size() + 1);
    // mkostemps replaces the six X's in the buffer itself, so it needs a writable copy, and it
    // finds them by the suffix length.
    int fd = mkostemps(buffer.get(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd >= 0) name = buffer.get();
    return fd;
}

std::string RandomPart() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy to be had: the names need only differ, since every use makes them exclusively.
        static unsigned counter = 0;
        // The counter makes the seed differ between successive calls in one process, the process
        // id between processes.
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(seed >>= 3);
    }
    std::string part;
    // The array size includes the terminating null, so the divisor is 62 and a byte of 65 picks
    // index 3, "D".
    for (unsigned char byte : bytes) part += letters[byte % (sizeof letters - 1)];
    return part;
}

std::string SuffixPart(const std::string& path) {
    std::string base = BasePart(path);
    std::size_t dot = base.rfind('.');
    // "a.tar.gz" gives ".gz", while ".profile" gives nothing.
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot);
}

bool NextBackupName(const std::string& path, std::string& name) {
    std::string directory = DirectoryPart(path);
    std::string base = BasePart(path);
    unsigned long highest = 0;
    if (DIR* listing = opendir(directory.empty() ? "." : directory.c_str())) {
        while (dirent* entry = readdir(listing)) {
            unsigned long number = BackupNumber(entry->d_name, base);
            if (number > highest) highest = number;
        }
        closedir(listing);
    }
    // One more would wrap to 0. Otherwise gaps are not filled: with numbers 1 and 7 in use, the
    // next is 8.
    if (highest == ULONG_MAX) {
        errno = EOVERFLOW;
        return false;
    }
    name = path + ".~" + std::to_string(highest + 1) + "~";
    return true;
}

int CopyToNew(const std::string& path, const std::string& copy) {
    // O_EXCL guarantees that this call created the file, so the unlink after a failed copy cannot
    // remove somebody else's.
    int fd = open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (CopyInto(path.c_str(), fd)) return fd;
    int saved = errno;
    close(fd);
    unlink(copy.c_str());
    errno = saved;
    return -1;
}

bool SyncDirectoryOf(const std::string& path) {
    std::string directory = DirectoryPart(path);
    int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // EINVAL and EROFS mean the file system has no directory sync to offer, which is no failure of
    // the rename.
    bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}
