// SPDX-License-Identifier: MIT
// Snapshots: compared through the system's diff, replaced as a whole.
#include "matrix/snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "matrix/tree.h"
#include "platform/companion_io.h"

namespace {

// Where the diffs go: the open file and its name, for messages.
struct DiffOutput {
    // Borrowed from the caller: nothing here closes it.
    int fd;
    // A reference, so the string must outlive this object.
    const std::string& path;
};

bool WriteText(const DiffOutput& out, const std::string& text, std::string& error) {
    if (WriteAll(out.fd, text.data(), text.size())) return true;
    error = PathError(out.path);
    return false;
}

}  // namespace

// The inner call takes five arguments and so reaches the platform's overload, not this function
// again. Statuses 0 and 1 pass through as answers; anything else becomes 2, with `error` telling a
// diff that could not be started (negative, reason in errno) from one that ran and failed.
int RunDiff(const std::string& oldPath, const std::string& newPath, const std::string& oldLabel,
            const std::string& newLabel, int outFd, std::string& error) {
    int status = ::RunDiff(oldPath.c_str(), oldLabel.c_str(), newPath.c_str(), newLabel.c_str(), outFd);
    if (status == 0 || status == 1) return status;
    if (status < 0)
        error = std::string("cannot run diff: ") + std::strerror(errno);
    else
        error = "diff failed on " + oldPath + " and " + newPath;
    return 2;
}

namespace {

// Compares one file that is in either tree or both; an empty file on one side only gets a line of
// its own, since diff shows no lines for it.
bool CompareFile(const TreeEntry* oldEntry, const TreeEntry* newEntry, const std::string& oldPath,
                 const std::string& newPath, const DiffOutput& out, bool& differs, std::string& error) {
    // A null entry means the file is not in that tree, so both flags are false for a missing file
    // as well as for a special one. The next test tells the two apart by looking at the pointers
    // too.
    bool oldFile = oldEntry && oldEntry->kind == 'f', newFile = newEntry && newEntry->kind == 'f';
    if ((oldEntry && !oldFile) || (newEntry && !newFile)) {
        // Links and other special files come only from commands; they are named, not compared.
        differs = true;
        // Names the old path when the old side is the special one, else the new path.
        return WriteText(out, "Not a regular file: " + (oldEntry && !oldFile ? oldPath : newPath) + "\n", error);
    }
    // Files of different sizes cannot be equal, so contents are read only when the sizes match.
    if (oldFile && newFile && oldEntry->size == newEntry->size) {
        bool same = false;
        if (!SameContent(oldPath, newPath, same, error)) return false;
        // Leaves `differs` untouched, so the caller must set it to false beforehand.
        if (same) return true;
    }
    differs = true;
    if (!oldFile && newEntry->size == 0) return WriteText(out, "New empty file: " + newPath + "\n", error);
    if (!newFile && oldEntry->size == 0) return WriteText(out, "Removed empty file: " + oldPath + "\n", error);
    // A missing side is replaced by /dev/null, which makes diff show the whole file as added or
    // removed. The labels repeat the paths.
    int status = RunDiff(oldFile ? oldPath : "/dev/null", newFile ? newPath : "/dev/null",
                         oldFile ? oldPath : "/dev/null", newFile ? newPath : "/dev/null", out.fd, error);
    // Status 1 is the normal answer for files that differ; only 2 is a failure, and RunDiff has
    // set `error` for it.
    return status != 2;
}

// What a difference of a file between the trees is, as the chunk record names it.
const char* ChangeKind(const TreeEntry* oldEntry, const TreeEntry* newEntry) {
    // Tested first, so a link that is in the new tree only is "special", not "new", in line with
    // the message CompareFile writes for it.
    if ((oldEntry && oldEntry->kind != 'f') || (newEntry && newEntry->kind != 'f')) return "special";
    if (!oldEntry) return "new";
    if (!newEntry) return "missing";
    return "changed";
}

bool IsEmptyDirectory(const std::string& dir, bool& empty, std::string& error) {
    std::vector<std::string> names;
    if (!ListDirectory(dir, names, error)) return false;
    empty = names.empty();
    return true;
}

// A file that is there or not; false with `error` set when that cannot be told.
bool FileEntry(const std::string& path, TreeEntry& entry, bool& exists, std::string& error) {
    struct stat info;
    // lstat does not follow a link, so a symbolic link in a record's place is seen as a link and
    // not as the file it points to.
    exists = lstat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) {
        error = PathError(path);
        return false;
    }
    // `info` is not filled in when the file is missing, so every field tests `exists` before
    // reading it. Anything but a regular file becomes 'o', which CompareFile reports as special.
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    entry = TreeEntry{"", exists && S_ISREG(info.st_mode) ? 'f' : 'o',
                      exists ? static_cast<std::uint64_t>(info.st_size) : 0, exists ? info.st_mode & 07777u : 0};
    return true;
}

// The path without trailing slashes, and the directory that holds it.
std::string BaseOf(const std::string& dir) {
    // The suffixes of the temporary trees are appended to this path: with its slash kept,
    // "out/snap/" would give "out/snap/.new-XXXXXX", inside the snapshot instead of beside it. The
    // size test leaves "/" as it is.
    std::string base = dir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

// Expects a path from BaseOf, since a trailing slash would make it answer the directory itself.
// "snap" gives ".", "/snap" gives "/" and "a/snap" gives "a".
std::string ParentOf(const std::string& base) {
    std::size_t slash = base.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : base.substr(0, slash);
}

// Flushes a directory's entries to disk.
bool SyncDirectory(const std::string& dir, std::string& error) {
    // A rename changes the directory that holds the name, so CommitSnapshot flushes the parent
    // through this after moving trees.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        error = "cannot flush " + PathError(dir);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

// The temporary trees of a snapshot: BASE.new-XXXXXX while it is made, BASE.old-XXXXXX while it
// steps aside.
bool IsTemporaryName(const std::string& name, const std::string& baseName) {
    for (const char* kind : {".new-", ".old-"}) {
        std::string lead = baseName + kind;
        // mkdtemp replaces the six X's with six characters, so the length must match exactly. For
        // the base "snap", "snap.new-a1B2c3" is a temporary tree and "snap.new-copy" is not.
        if (name.size() == lead.size() + 6 && name.compare(0, lead.size(), lead) == 0) return true;
    }
    return false;
}

}  // namespace

bool CompareWithSnapshot(const std::string& snapshot, const std::string& outDir, const std::string& name, int diffFd,
                         const std::string& diffPath, CheckVerdict& verdict, std::vector<DiffChunk>& chunks,
                         std::string& error) {
    std::string oldRoot = snapshot + "/" + name, newRoot = outDir + "/" + name;
    bool oldExists = false;
    std::vector<TreeEntry> oldEntries, newEntries;
    // A selection whose tree is not in the snapshot is no error: `oldExists` records it for the
    // verdict at the end.
    if (!WalkTree(oldRoot, oldEntries, error, &oldExists) || !WalkTree(newRoot, newEntries, error)) return false;
    DiffOutput out{diffFd, diffPath};
    bool differs = false;
    chunks.clear();
    // Each difference is one chunk of the diff file, found again by its offset and length.
    auto compare = [&](const TreeEntry* oldEntry, const TreeEntry* newEntry, const std::string& oldPath,
                       const std::string& newPath, const std::string& path, const char* kind) {
        // The position of the descriptor before and after the comparison marks the chunk: from 120
        // to 300 gives offset 120 and length 180. So diffFd must be seekable, as lseek fails on a
        // pipe, and nothing else may write through it meanwhile.
        off_t start = lseek(diffFd, 0, SEEK_CUR);
        bool differ = false;
        if (!CompareFile(oldEntry, newEntry, oldPath, newPath, out, differ, error)) return false;
        off_t end = lseek(diffFd, 0, SEEK_CUR);
        if (start < 0 || end < start) {
            error = "cannot tell the place in " + PathError(diffPath);
            return false;
        }
        if (!differ) return true;
        differs = true;
        // The status and mode records pass their own kind; tree files pass null and are classified
        // by ChangeKind.
        const char* change = kind ? kind : ChangeKind(oldEntry, newEntry);
        chunks.push_back(
            {change, path, static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end - start), ""});
        return true;
    };
    // A merge of two lists that must both be sorted by path in string order. Old a, c against new
    // a, b pairs the two a's, then takes b as new only and c as old only. In an unsorted list, a
    // file present on both sides could be reported as missing and new.
    std::size_t i = 0, j = 0;
    while (i < oldEntries.size() || j < newEntries.size()) {
        const TreeEntry* oldEntry = nullptr;
        const TreeEntry* newEntry = nullptr;
        // The bounds are tested before the paths are compared, so an exhausted list is never
        // indexed and the rest of the other one is taken entry by entry.
        if (j >= newEntries.size() || (i < oldEntries.size() && oldEntries[i].path < newEntries[j].path)) {
            oldEntry = &oldEntries[i++];
        } else if (i >= oldEntries.size() || newEntries[j].path < oldEntries[i].path) {
            newEntry = &newEntries[j++];
        } else {
            oldEntry = &oldEntries[i++];
            newEntry = &newEntries[j++];
        }
        const std::string& path = oldEntry ? oldEntry->path : newEntry->path;
        std::string oldPath = oldRoot + "/" + path, newPath = newRoot + "/" + path;
        if (!compare(oldEntry, newEntry, oldPath, newPath, path, nullptr)) return false;
    }
    // The layouts differ: a snapshot keeps the records of all selections side by side in one
    // directory, while a run keeps them in the scratch directory of each selection.
    std::string oldStatus = snapshot + "/" + MatrixDirName + "/" + name + ".status";
    std::string newStatus = ScratchDir(outDir, name) + "/status";
    bool oldThere = false, newThere = false;
    TreeEntry oldEntry, newEntry;
    if (!FileEntry(oldStatus, oldEntry, oldThere, error) || !FileEntry(newStatus, newEntry, newThere, error) ||
        !compare(oldThere ? &oldEntry : nullptr, newThere ? &newEntry : nullptr, oldStatus, newStatus, StatusChunk,
                 StatusChunk))
        return false;
    // A snapshot from before modes were recorded has no mode record: its modes are not compared.
    std::string oldModes = snapshot + "/" + MatrixDirName + "/" + name + ".modes";
    std::string newModes = ScratchDir(outDir, name) + "/modes";
    bool oldModesThere = false, newModesThere = false;
    // Reuses the two entries of the status comparison, which is finished with them by now.
    if (!FileEntry(oldModes, oldEntry, oldModesThere, error) || !FileEntry(newModes, newEntry, newModesThere, error))
        return false;
    // Only the old record decides whether modes are compared. When the run has none, the null
    // entry makes that a difference.
    if (oldModesThere &&
        !compare(&oldEntry, newModesThere ? &newEntry : nullptr, oldModes, newModes, ModesChunk, ModesChunk))
        return false;
    // New needs both the status record and the tree to be absent from the snapshot. The
    // differences found on the way stay in `chunks` and in the diff file even then.
    if (!oldThere && !oldExists)
        verdict = CheckVerdict::New;
    else
        verdict = differs ? CheckVerdict::Differs : CheckVerdict::Same;
    return true;
}

std::string ModeText(std::uint32_t mode) {
    // A 32-bit value has at most 11 octal digits, so 16 characters always suffice. Shorter modes
    // are padded with zeros: 0600 is written as "0600", 04755 as "4755".
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

std::string ModeRecord(const std::vector<TreeEntry>& entries) {
    std::string text;
    for (const TreeEntry& entry : entries)
        if (entry.kind == 'f') text += ModeText(entry.mode) + " " + entry.path + "\n";
    return text;
}

bool ReadModeRecord(const std::string& text, std::vector<FileMode>& files) {
    files.clear();
    for (const std::string& line : SplitLines(text)) {
        std::size_t blank = line.find(' ');
        // The line is cut at its first blank, so a path may hold blanks itself: "4755 bin/run me"
        // is cut at index 4. The last test requires the first character that is no octal digit to
        // be that blank. The number of digits is not checked, and on failure `files` keeps the
        // lines read so far.
        if (blank == std::string::npos || blank == 0 || blank + 1 == line.size() ||
            line.find_first_not_of("01234567") != blank)
            return false;
        // strtoul stops at the blank, so the whole line can be passed to it.
        files.push_back({line.substr(blank + 1), static_cast<std::uint32_t>(std::strtoul(line.c_str(), nullptr, 8))});
    }
    return true;
}

bool IsSnapshot(const std::string& dir, std::string& error) {
    struct stat info;
    // stat follows links, so a link to a snapshot directory counts as a snapshot.
    if (stat(dir.c_str(), &info) != 0) {
        error = "cannot read snapshot " + PathError(dir);
        return false;
    }
    std::string marker = dir + "/" + MatrixDirName;
    // The order matters: `info` still describes `dir` in the first test, and the second stat
    // overwrites it with the marker.
    if (!S_ISDIR(info.st_mode) || stat(marker.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = dir + " is no snapshot of velk-matrix (it has no " + MatrixDirName + " directory)";
        return false;
    }
    return true;
}

bool SnapshotSelections(const std::string& dir, std::vector<std::string>& names, std::string& error) {
    names.clear();
    std::vector<TreeEntry> entries;
    if (!WalkTree(dir + "/" + MatrixDirName, entries, error)) return false;
    for (const TreeEntry& entry : entries) {
        const std::string suffix = ".status";
        // The size test drops a file named just ".status", which would give an empty name, and
        // keeps the subtraction after it from wrapping around. "web1.status" gives "web1";
        // "web1.modes" is passed over.
        if (entry.kind != 'f' || entry.path.find('/') != std::string::npos || entry.path.size() <= suffix.size() ||
            entry.path.compare(entry.path.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        names.push_back(entry.path.substr(0, entry.path.size() - suffix.size()));
    }
    return true;
}

bool BeginSnapshot(const std::string& dir, std::string& staging, std::string& error) {
    struct stat info;
    if (lstat(dir.c_str(), &info) == 0) {
        // Stays false for anything but a directory, so a plain file goes on to IsSnapshot and is
        // refused there.
        bool empty = false;
        if (S_ISDIR(info.st_mode) && !IsEmptyDirectory(dir, empty, error)) return false;
        std::string ignored;
        if (!empty && !IsSnapshot(dir, ignored)) {
            error = "will not replace " + dir + ": it is neither empty nor a snapshot of velk-matrix";
            return false;
        }
    } else if (errno != ENOENT) {
        error = PathError(dir);
        return false;
    }
    std::string base = BaseOf(dir);
    // The parent must exist before it can be listed and before mkdtemp can create the new tree in
    // it.
    if (!MakeDirectories(ParentOf(base), error)) return false;
    // What a killed run left beside the snapshot; no other run is making one under the lock.
    std::string parent = ParentOf(base);
    std::string baseName = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
    std::vector<std::string> names;
    if (!ListDirectory(parent, names, error)) return false;
    for (const std::string& name : names) {
        std::string path = parent + "/" + name;
        // Only a real directory is removed: lstat keeps a link with a matching name from being
        // taken for one.
        if (IsTemporaryName(name, baseName) && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            !RemoveTree(path, error))
            return false;
    }
    // Made beside the snapshot so that CommitSnapshot can rename it into place within one
    // directory. mkdtemp writes the chosen name into the string itself.
    std::string pattern = base + ".new-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        error = "cannot make the new snapshot " + PathError(pattern);
        return false;
    }
    staging = pattern;
    // IsSnapshot recognizes a snapshot by this directory, so it is made at once, even if no
    // selection is ever stored. The status and mode records are copied into it later.
    if (mkdir((staging + "/" + MatrixDirName).c_str(), 0777) != 0) {
        error = PathError(staging + "/" + MatrixDirName);
        AbandonSnapshot(staging);
        return false;
    }
    return true;
}

bool CarryOverSnapshot(const std::string& dir, const std::string& staging, const std::set<std::string>& decided,
                       std::string& error) {
    std::vector<std::string> names;
    if (!SnapshotSelections(dir, names, error)) return false;
    for (const std::string& name : names) {
        if (decided.count(name)) continue;
        struct stat info;
        std::string tree = dir + "/" + name;
        // A selection may have a status record but no tree; then only its records are carried
        // over.
        if (lstat(tree.c_str(), &info) == 0) {
            if (!CopyTree(tree, staging + "/" + name, error)) return false;
        } else if (errno != ENOENT) {
            error = PathError(tree);
            return false;
        }
        std::string record = std::string("/") + MatrixDirName + "/" + name + ".status";
        // No test for a missing file here: the names come from the status records themselves.
        if (!CopyFile(dir + record, staging + record, error)) return false;
        // An entry from before modes were recorded keeps having none.
        std::string modes = std::string("/") + MatrixDirName + "/" + name + ".modes";
        if (lstat((dir + modes).c_str(), &info) == 0) {
            if (!CopyFile(dir + modes, staging + modes, error)) return false;
        } else if (errno != ENOENT) {
            error = PathError(dir + modes);
            return false;
        }
    }
    return true;
}

bool CommitSnapshot(const std::string& dir, const std::string& staging, std::string& warning, std::string& error) {
    // One flush of the file system instead of one per file: a crash leaves the old snapshot or
    // the whole new one.
    int fd = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0) {
        error = "cannot flush the new snapshot to disk: " + PathError(staging);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    std::string base = BaseOf(dir), parent = ParentOf(base);
    struct stat info;
    // With no old snapshot in the way, a single rename is enough.
    if (lstat(base.c_str(), &info) != 0) {
        if (rename(staging.c_str(), base.c_str()) != 0) {
            error = "cannot put the new snapshot in place: " + PathError(base);
            return false;
        }
        if (!SyncDirectory(parent, error)) {
            // Not on disk for sure: as if it had not been made.
            rename(base.c_str(), staging.c_str());
            return false;
        }
        return true;
    }
    std::string old = staging;  // where the old snapshot goes once the new one is in place
    // The exchange leaves the old snapshot under the staging name, which is why `old` starts out
    // as `staging`. Exchanging a second time undoes the first if the flush fails.
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, base.c_str(), RENAME_EXCHANGE) == 0) {
        if (!SyncDirectory(parent, error)) {
            renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, base.c_str(), RENAME_EXCHANGE);
            return false;
        }
    } else {
        // Without an exchange the old snapshot steps aside first, for a moment.
        old = base + ".old-XXXXXX";
        // mkdtemp serves only to find a free name. Its directory is removed again so that the old
        // snapshot can take that name.
        if (!mkdtemp(&old[0]) || rmdir(old.c_str()) != 0 || rename(base.c_str(), old.c_str()) != 0) {
            error = "cannot move the old snapshot aside: " + PathError(base);
            return false;
        }
        if (rename(staging.c_str(), base.c_str()) != 0) {
            error = "cannot put the new snapshot in place: " + PathError(base);
            // Puts the old snapshot back, so that a failed commit leaves it where it was.
            rename(old.c_str(), base.c_str());
            return false;
        }
        if (!SyncDirectory(parent, error)) {
            // The new tree has to leave first: the old one cannot be renamed onto a directory that
            // is not empty.
            rename(base.c_str(), staging.c_str());
            rename(old.c_str(), base.c_str());
            return false;
        }
    }
    // The new snapshot is in place and on disk; what is left of the old one is only in the way,
    // and the next --update removes it.
    std::string removeError;
    // A failure here becomes a warning, as the new snapshot is already in use. `old` ends in .new-
    // or .old- plus six characters, and IsTemporaryName knows both forms.
    if (!RemoveTree(old, removeError)) warning = "cannot remove the old snapshot: " + removeError;
    return true;
}

void AbandonSnapshot(const std::string& staging) {
    std::string ignored;
    // An empty path means that no staging tree was made. A failed removal is ignored, since the
    // next BeginSnapshot clears such leftovers.
    if (!staging.empty()) RemoveTree(staging, ignored);
}
