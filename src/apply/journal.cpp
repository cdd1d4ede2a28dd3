// SPDX-License-Identifier: MIT
// The transaction of an applying run: every change to a target is noted in a journal, flushed to
// disk before the change is made, so that a failed, interrupted or killed run can be undone.
#include "apply/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apply/file_ops.h"
#include "apply/temp_files.h"
#include "platform/companion_io.h"

namespace {

// One noted change. The signal handler reads these, so they change only with signals blocked.
struct Entry {
    JournalKind kind;
    dev_t dev;
    ino_t ino;
    std::string path;
    std::string other;
    std::string directory;  // of `path`, made beforehand: the handler may not allocate
};

std::string StateDirectory;             // where journals live, once resolved
std::vector<Entry> Entries;             // the changes of this run, in order
int JournalFd = -1;                     // this run's journal, locked while it lives
std::string JournalPath;                // its name
bool JournalBroken = false;             // a note could not be written: no later note is trusted
std::map<std::string, int> LockedDirs;  // directory -> descriptor holding its lock

constexpr const char* JournalPrefix = "journal.";  // names of journals in the state directory
constexpr const char* NewJournalPrefix = "tmp.";   // a journal not yet locked and named

// Whether `path` is the file dev/ino now: 1 it is, 0 it is not (or is not there), -1 it cannot
// be looked at (errno set). Async-signal-safe.
int IsFile(const char* path, dev_t dev, ino_t ino) {
    struct stat info;
    if (lstat(path, &info) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    return info.st_dev == dev && info.st_ino == ino ? 1 : 0;
}

// Removes `path` when it is the file dev/ino; answers 0 or an errno. Async-signal-safe.
int RemoveIfFile(const char* path, dev_t dev, ino_t ino) {
    int is = IsFile(path, dev, ino);
    if (is < 0) return errno;
    if (is == 1 && unlink(path) != 0 && errno != ENOENT) return errno;
    return 0;
}

// Undoes one change; answers 0 or an errno. Async-signal-safe: only lstat, rename and unlink.
int UndoOne(const Entry& entry) {
    const char* path = entry.path.c_str();
    const char* other = entry.other.c_str();
    switch (entry.kind) {
        case JournalKind::Temp:
        case JournalKind::New:
        case JournalKind::Backup: return RemoveIfFile(path, entry.dev, entry.ino);
        case JournalKind::Keep:
        case JournalKind::Delete: {
            int is = IsFile(other, entry.dev, entry.ino);
            if (is <= 0) return is < 0 ? errno : 0;
            if (rename(other, path) != 0) return errno;
            // Renaming a name over another of the same file changes nothing: drop the spare one.
            return RemoveIfFile(other, entry.dev, entry.ino);
        }
    }
    return 0;
}

// Completes one change of a committed run; answers 0 or an errno.
int FinishOne(const Entry& entry) {
    if (entry.kind == JournalKind::Temp) return RemoveIfFile(entry.path.c_str(), entry.dev, entry.ino);
    if (entry.kind == JournalKind::Keep || entry.kind == JournalKind::Delete)
        return RemoveIfFile(entry.other.c_str(), entry.dev, entry.ino);
    return 0;
}

// Flushes the directory of each entry; answers 0 or the first errno. Async-signal-safe.
int SyncDirectories(const std::vector<Entry>& entries) {
    int failure = 0;
    for (const Entry& entry : entries) {
        int fd = open(entry.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS && !failure) failure = errno;
        close(fd);
    }
    return failure;
}

// As SyncDirectories, each directory once, with a message naming the one that failed: not for
// the signal handler, since it allocates.
int SyncEachDirectory(const std::vector<Entry>& entries) {
    std::set<std::string> seen;
    for (const Entry& entry : entries) {
        if (!seen.insert(entry.directory).second) continue;
        if (int error = SyncDirectories(std::vector<Entry>{entry})) {
            std::fprintf(stderr, "velk-apply: cannot flush the directory '%s' to disk: %s\n", entry.directory.c_str(),
                         std::strerror(error));
            return error;
        }
    }
    return 0;
}

std::string Encode(const Entry& entry) {
    char head[64];
    std::snprintf(head, sizeof head, "%c %llu %llu ", static_cast<char>(entry.kind),
                  static_cast<unsigned long long>(entry.dev), static_cast<unsigned long long>(entry.ino));
    return head + std::to_string(entry.path.size()) + ":" + entry.path + " " + std::to_string(entry.other.size()) +
           ":" + entry.other + "\n";
}

// Reads "N:bytes" at `at`; false when the text ends or is malformed.
bool DecodeText(const std::string& text, std::size_t& at, std::string& out) {
    char* end = nullptr;
    if (at >= text.size()) return false;
    unsigned long long length = std::strtoull(text.c_str() + at, &end, 10);
    std::size_t colon = static_cast<std::size_t>(end - text.c_str());
    if (colon >= text.size() || text[colon] != ':' || length > text.size() - colon - 1) return false;
    out = text.substr(colon + 1, length);
    at = colon + 1 + length;
    return true;
}

// The entries of a journal's text, up to a torn last record; `committed` when it was committed.
std::vector<Entry> Decode(const std::string& text, bool& committed) {
    std::vector<Entry> entries;
    committed = false;
    std::size_t at = 0;
    while (at + 1 < text.size()) {
        char kind = text[at];
        if (kind == 'C' && text[at + 1] == '\n') {
            committed = true;
            break;
        }
        if (std::strchr("TKNDB", kind) == nullptr || text[at + 1] != ' ') break;
        char* end = nullptr;
        unsigned long long dev = std::strtoull(text.c_str() + at + 2, &end, 10);
        if (*end != ' ') break;
        unsigned long long ino = std::strtoull(end + 1, &end, 10);
        if (*end != ' ') break;
        at = static_cast<std::size_t>(end - text.c_str()) + 1;
        Entry entry{static_cast<JournalKind>(kind), static_cast<dev_t>(dev), static_cast<ino_t>(ino), "", "", ""};
        if (!DecodeText(text, at, entry.path) || at >= text.size() || text[at] != ' ') break;
        ++at;
        if (!DecodeText(text, at, entry.other) || at >= text.size() || text[at] != '\n') break;
        ++at;
        entry.directory = DirectoryPart(entry.path);
        entries.push_back(entry);
    }
    return entries;
}

std::string ResolveStateDirectory() {
    if (!StateDirectory.empty()) return StateDirectory;
    if (geteuid() == 0) return StateDirectory = "/var/lib/velk";
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/') return StateDirectory = std::string(xdg) + "/velk";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* entry = getpwuid(geteuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (home && home[0] == '/') StateDirectory = std::string(home) + "/.local/state/velk";
    return StateDirectory;
}

// The state directory holds what undoes root's changes: only its owner may write there.
bool StateDirectorySafe(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "velk-apply: cannot use the state directory '%s': %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 022) != 0) {
        std::fprintf(stderr,
                     "velk-apply: refusing the state directory '%s': it must be a directory of user %u that "
                     "no one else can write\n",
                     path.c_str(), static_cast<unsigned>(geteuid()));
        return false;
    }
    return true;
}

bool MakeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

bool ReadWhole(int fd, std::string& text) {
    char chunk[1 << 14];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

// Undoes, or completes, the journal `path` that no live run holds. False after a message.
bool RecoverJournal(const std::string& path, int fd) {
    std::string text;
    if (!ReadWhole(fd, text)) {
        std::fprintf(stderr, "velk-apply: cannot read the journal '%s': %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool committed = false;
    std::vector<Entry> entries = Decode(text, committed);
    bool ok = true;
    for (std::size_t i = entries.size(); i-- > 0;) {
        int error = committed ? FinishOne(entries[i]) : UndoOne(entries[i]);
        if (error) {
            std::fprintf(stderr, "velk-apply: cannot %s '%s' after an interrupted run: %s\n",
                         committed ? "finish the change of" : "undo the change of", entries[i].path.c_str(),
                         std::strerror(error));
            ok = false;
        }
    }
    if (ok && SyncEachDirectory(entries) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "velk-apply: the journal '%s' is kept; nothing of this run is done\n", path.c_str());
        return false;
    }
    if (unlink(path.c_str()) != 0) {
        std::fprintf(stderr, "velk-apply: cannot remove the journal '%s': %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    if (!entries.empty())
        std::fprintf(stderr, "velk-apply: an interrupted run was %s (%zu changes, journal '%s')\n",
                     committed ? "completed" : "rolled back", entries.size(), path.c_str());
    return true;
}

// Closes the run's journal, which unlocks it, and with `remove` removes it; false after a message
// when it could not be removed.
bool CloseJournal(bool remove) {
    if (JournalFd < 0) return true;
    close(JournalFd);
    JournalFd = -1;
    if (!remove || unlink(JournalPath.c_str()) == 0) return true;
    std::fprintf(stderr, "velk-apply: cannot remove the journal '%s': %s; the next run removes it\n",
                 JournalPath.c_str(), std::strerror(errno));
    return false;
}

}  // namespace

void JournalConfigure(const std::string& chosen) { StateDirectory = chosen; }

bool JournalRecover(bool reportOnly) {
    std::string directory = ResolveStateDirectory();
    if (directory.empty()) return true;
    struct stat info;
    if (lstat(directory.c_str(), &info) != 0 && errno == ENOENT) return true;
    if (!StateDirectorySafe(directory)) return false;
    DIR* listing = opendir(directory.c_str());
    if (!listing) {
        std::fprintf(stderr, "velk-apply: cannot read the state directory '%s': %s\n", directory.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(listing)) {
        if (std::strncmp(entry->d_name, JournalPrefix, std::strlen(JournalPrefix)) == 0 ||
            std::strncmp(entry->d_name, NewJournalPrefix, std::strlen(NewJournalPrefix)) == 0)
            names.push_back(entry->d_name);
    }
    closedir(listing);
    bool ok = true;
    for (const std::string& name : names) {
        std::string path = directory + "/" + name;
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A live run holds the lock on its own journal; one that just ended may have removed it.
        struct stat held;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && held.st_nlink > 0) {
            if (name.compare(0, std::strlen(NewJournalPrefix), NewJournalPrefix) == 0) {
                if (!reportOnly) unlink(path.c_str());  // made, never named: no change was noted in it
            } else if (reportOnly) {
                std::fprintf(stderr,
                             "velk-apply: dry run: an interrupted run left the journal '%s'; the files may be "
                             "half old, half new until the next applying run rolls it back\n",
                             path.c_str());
            } else if (!RecoverJournal(path, fd)) {
                ok = false;
            }
        }
        close(fd);
    }
    return ok;
}

bool JournalBegin() {
    if (JournalFd >= 0) return true;
    std::string directory = ResolveStateDirectory();
    if (directory.empty()) {
        std::fprintf(stderr, "velk-apply: no state directory for the journal: give --state-dir, or set "
                             "XDG_STATE_HOME or HOME\n");
        return false;
    }
    if (!MakeDirectories(directory)) {
        std::fprintf(stderr, "velk-apply: cannot make the state directory '%s': %s\n", directory.c_str(),
                     std::strerror(errno));
        return false;
    }
    if (!StateDirectorySafe(directory)) return false;
    // Locked before it gets the name another run looks for: a journal under that name is either
    // held by its run or left by a run that ended.
    TempSignalBlock block;
    std::string made;
    int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Without unnamed files here: a name the journals' scan knows is no journal yet.
    if (fd < 0) fd = MakeTempFile(directory + "/" + NewJournalPrefix, made);
    if (fd < 0) {
        std::fprintf(stderr, "velk-apply: cannot make a journal in '%s': %s\n", directory.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::string named;
    const char* failure = nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) failure = "cannot lock";
    std::string source = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; !failure && attempt < 100; ++attempt) {
        named = directory + "/" + JournalPrefix + RandomPart();
        bool done = made.empty() ? linkat(AT_FDCWD, source.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0
                                 : renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, named.c_str(), RENAME_NOREPLACE) == 0;
        if (done) break;
        if (errno != EEXIST) failure = "cannot name";
    }
    if (!failure && !SyncDirectoryOf(named)) failure = "cannot flush to disk";
    if (failure) {
        int error = errno;
        close(fd);
        if (!made.empty()) unlink(made.c_str());
        unlink(named.c_str());
        std::fprintf(stderr, "velk-apply: %s the journal '%s': %s\n", failure, named.c_str(), std::strerror(error));
        return false;
    }
    JournalFd = fd;
    JournalPath = named;
    return true;
}

bool JournalActive() { return JournalFd >= 0; }

bool JournalNote(JournalKind kind, dev_t dev, ino_t ino, const std::string& path, const std::string& other,
                 bool durable) {
    if (JournalBroken) {
        std::fprintf(stderr, "velk-apply: the journal '%s' failed before; no further change is made\n",
                     JournalPath.c_str());
        return false;
    }
    if (!JournalBegin()) return false;
    Entry entry{kind, dev, ino, path, other, DirectoryPart(path)};
    if (entry.directory.empty()) entry.directory = ".";
    std::string record = Encode(entry);
    TempSignalBlock block;
    Entries.push_back(entry);
    if (!WriteAll(JournalFd, record.data(), record.size()) || (durable && fdatasync(JournalFd) != 0)) {
        int error = errno;
        JournalBroken = true;
        std::fprintf(stderr, "velk-apply: cannot write the journal '%s': %s\n", JournalPath.c_str(),
                     std::strerror(error));
        errno = error;
        return false;
    }
    return true;
}

bool JournalLockDirectory(const std::string& directory) {
    std::string key = directory.empty() ? "." : directory;
    if (LockedDirs.count(key)) return true;
    int fd = open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be read cannot be locked; the run goes on without.
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) {
            std::fprintf(stderr, "velk-apply: another velk-apply run is writing in '%s'; try again when it has ended\n",
                         key.c_str());
            return false;
        }
        return true;
    }
    LockedDirs.emplace(key, fd);
    return true;
}

bool JournalRollBack() {
    TempSignalBlock block;
    bool ok = true;
    for (std::size_t i = Entries.size(); i-- > 0;) {
        if (int error = UndoOne(Entries[i])) {
            std::fprintf(stderr, "velk-apply: cannot undo the change of '%s': %s\n", Entries[i].path.c_str(),
                         std::strerror(error));
            ok = false;
        }
    }
    if (ok && SyncEachDirectory(Entries) != 0) ok = false;
    if (!ok && JournalFd >= 0)
        std::fprintf(stderr, "velk-apply: the journal '%s' is kept for the next run to retry\n", JournalPath.c_str());
    if (!CloseJournal(ok)) ok = false;
    Entries.clear();
    return ok;
}

bool JournalPrepare() {
    // The renames must be on disk before the commit is: a committed journal is never undone.
    return JournalFd < 0 || SyncEachDirectory(Entries) == 0;
}

bool JournalFinish() {
    if (JournalFd < 0) return true;
    TempSignalBlock block;
    static const char commit[] = "C\n";
    if (!WriteAll(JournalFd, commit, 2) || fdatasync(JournalFd) != 0) {
        std::fprintf(stderr, "velk-apply: cannot commit the journal '%s': %s\n", JournalPath.c_str(),
                     std::strerror(errno));
        return false;
    }
    bool ok = true;
    for (const Entry& entry : Entries) {
        if (int error = FinishOne(entry)) {
            std::fprintf(stderr, "velk-apply: cannot remove '%s': %s\n",
                         entry.kind == JournalKind::Temp ? entry.path.c_str() : entry.other.c_str(),
                         std::strerror(error));
            ok = false;
        }
    }
    if (ok && SyncEachDirectory(Entries) != 0) ok = false;
    if (!ok)
        std::fprintf(stderr, "velk-apply: the journal '%s' is kept; the next run removes what is left\n",
                     JournalPath.c_str());
    if (!CloseJournal(ok)) ok = false;
    Entries.clear();
    return ok;
}

void JournalRollBackInSignal() {
    if (Entries.empty()) return;
    bool ok = true;
    for (std::size_t i = Entries.size(); i-- > 0;)
        if (UndoOne(Entries[i]) != 0) ok = false;
    // What could not be undone stays in the journal, for the next run.
    if (ok && SyncDirectories(Entries) == 0 && JournalFd >= 0) unlink(JournalPath.c_str());
    static const char note[] = "velk-apply: stopped by a signal; the files changed are rolled back\n";
    ssize_t written = write(2, note, sizeof note - 1);
    static_cast<void>(written);
}
