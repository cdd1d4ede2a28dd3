// SPDX-License-Identifier: MIT
// Snapshots: compared through the system's diff, replaced as a whole.
#include "matrix/snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "matrix/tree.h"

extern char** environ;

namespace {

void WriteText(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

// Runs `diff -u` on two files (either may be /dev/null) under the given labels, its output to
// `outFd`. Answers diff's status (0 same, 1 different), or 2 with `error` set.
int RunDiff(const std::string& oldPath, const std::string& newPath, const std::string& oldLabel,
            const std::string& newLabel, int outFd, std::string& error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> args = {"diff", "-u", "--label", oldLabel, "--label", newLabel, oldPath, newPath};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawnp(&pid, "diff", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = std::string("cannot run diff: ") + std::strerror(spawned);
        return 2;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("cannot wait for diff: ") + std::strerror(errno);
            return 2;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) <= 1) return WEXITSTATUS(status);
    error = "diff failed on " + oldPath + " and " + newPath;
    return 2;
}

// Compares one file that is in either tree or both; an empty file on one side only gets a line of
// its own, since diff shows no lines for it.
bool CompareFile(const TreeEntry* oldEntry, const TreeEntry* newEntry, const std::string& oldPath,
                 const std::string& newPath, const std::string& oldLabel, const std::string& newLabel, int diffFd,
                 bool& differs, std::string& error) {
    bool oldFile = oldEntry && oldEntry->kind == 'f', newFile = newEntry && newEntry->kind == 'f';
    if ((oldEntry && !oldFile) || (newEntry && !newFile)) {
        // Links and other special files come only from commands; they are named, not compared.
        differs = true;
        WriteText(diffFd, "Not a regular file: " + (oldEntry && !oldFile ? oldLabel : newLabel) + "\n");
        return true;
    }
    if (oldFile && newFile && oldEntry->size == newEntry->size && SameContent(oldPath, newPath)) return true;
    differs = true;
    if (!oldFile && newEntry->size == 0) {
        WriteText(diffFd, "New empty file: " + newLabel + "\n");
        return true;
    }
    if (!newFile && oldEntry->size == 0) {
        WriteText(diffFd, "Removed empty file: " + oldLabel + "\n");
        return true;
    }
    int status = RunDiff(oldFile ? oldPath : "/dev/null", newFile ? newPath : "/dev/null",
                         oldFile ? oldLabel : "/dev/null", newFile ? newLabel : "/dev/null", diffFd, error);
    return status != 2;
}

bool IsEmptyDirectory(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    int entries = 0;
    while (dirent* entry = readdir(d))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++entries;
    closedir(d);
    return entries == 0;
}

TreeEntry FileEntry(const std::string& path, bool& exists) {
    struct stat info;
    exists = lstat(path.c_str(), &info) == 0;
    return TreeEntry{"", exists && S_ISREG(info.st_mode) ? 'f' : 'o',
                     exists ? static_cast<std::uint64_t>(info.st_size) : 0};
}

}  // namespace

bool CompareWithSnapshot(const std::string& snapshot, const std::string& outDir, const std::string& name, int diffFd,
                         CheckVerdict& verdict, std::string& error) {
    std::string oldRoot = snapshot + "/" + name, newRoot = outDir + "/" + name;
    bool oldExists = false;
    std::vector<TreeEntry> oldEntries = WalkTree(oldRoot, &oldExists), newEntries = WalkTree(newRoot);
    bool differs = false;
    std::size_t i = 0, j = 0;
    while (i < oldEntries.size() || j < newEntries.size()) {
        const TreeEntry* oldEntry = nullptr;
        const TreeEntry* newEntry = nullptr;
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
        if (!CompareFile(oldEntry, newEntry, oldPath, newPath, oldPath, newPath, diffFd, differs, error)) return false;
    }
    std::string oldStatus = snapshot + "/" + MatrixDirName + "/" + name + ".status";
    std::string newStatus = ScratchDir(outDir, name) + "/status";
    bool oldThere = false, newThere = false;
    TreeEntry oldEntry = FileEntry(oldStatus, oldThere), newEntry = FileEntry(newStatus, newThere);
    if (!CompareFile(oldThere ? &oldEntry : nullptr, newThere ? &newEntry : nullptr, oldStatus, newStatus, oldStatus,
                     newStatus, diffFd, differs, error))
        return false;
    if (!oldThere && !oldExists)
        verdict = CheckVerdict::New;
    else
        verdict = differs ? CheckVerdict::Differs : CheckVerdict::Same;
    return true;
}

bool IsSnapshot(const std::string& dir, std::string& error) {
    struct stat info;
    if (stat(dir.c_str(), &info) != 0) {
        error = "cannot read snapshot " + PathError(dir);
        return false;
    }
    std::string marker = dir + "/" + MatrixDirName;
    if (!S_ISDIR(info.st_mode) || stat(marker.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = dir + " is no snapshot of velk-matrix (it has no " + MatrixDirName + " directory)";
        return false;
    }
    return true;
}

std::vector<std::string> SnapshotSelections(const std::string& dir) {
    std::vector<std::string> names;
    for (const TreeEntry& entry : WalkTree(dir + "/" + MatrixDirName)) {
        const std::string suffix = ".status";
        if (entry.kind != 'f' || entry.path.find('/') != std::string::npos || entry.path.size() <= suffix.size() ||
            entry.path.compare(entry.path.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        names.push_back(entry.path.substr(0, entry.path.size() - suffix.size()));
    }
    return names;
}

bool BeginSnapshot(const std::string& dir, std::string& staging, std::string& error) {
    struct stat info;
    if (lstat(dir.c_str(), &info) == 0) {
        bool empty = S_ISDIR(info.st_mode) && IsEmptyDirectory(dir);
        std::string ignored;
        if (!empty && !IsSnapshot(dir, ignored)) {
            error = "will not replace " + dir + ": it is neither empty nor a snapshot of velk-matrix";
            return false;
        }
    } else if (errno != ENOENT) {
        error = PathError(dir);
        return false;
    }
    std::string base = dir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::size_t slash = base.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(base.substr(0, slash), error)) return false;
    std::string pattern = base + ".new-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        error = "cannot make the new snapshot " + PathError(pattern);
        return false;
    }
    staging = pattern;
    if (mkdir((staging + "/" + MatrixDirName).c_str(), 0777) != 0) {
        error = PathError(staging + "/" + MatrixDirName);
        AbandonSnapshot(staging);
        return false;
    }
    return true;
}

bool CarryOverSnapshot(const std::string& dir, const std::string& staging, const std::set<std::string>& ran,
                       std::string& error) {
    for (const std::string& name : SnapshotSelections(dir)) {
        if (ran.count(name)) continue;
        struct stat info;
        std::string tree = dir + "/" + name;
        if (lstat(tree.c_str(), &info) == 0 && !CopyTree(tree, staging + "/" + name, error)) return false;
        std::string record = std::string("/") + MatrixDirName + "/" + name + ".status";
        if (!CopyFile(dir + record, staging + record, error)) return false;
    }
    return true;
}

bool CommitSnapshot(const std::string& dir, const std::string& staging, std::string& error) {
    // One flush of the file system instead of one per file: a crash leaves the old snapshot or
    // the whole new one.
    int fd = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
    std::string base = dir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    struct stat info;
    if (lstat(base.c_str(), &info) != 0) {
        if (rename(staging.c_str(), base.c_str()) != 0) {
            error = "cannot put the new snapshot in place: " + PathError(base);
            return false;
        }
    } else if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, base.c_str(), RENAME_EXCHANGE) != 0) {
        // Without an exchange the old snapshot steps aside first, for a moment.
        std::string aside = base + ".old-XXXXXX";
        if (!mkdtemp(&aside[0]) || rmdir(aside.c_str()) != 0 || rename(base.c_str(), aside.c_str()) != 0) {
            error = "cannot move the old snapshot aside: " + PathError(base);
            return false;
        }
        if (rename(staging.c_str(), base.c_str()) != 0) {
            error = "cannot put the new snapshot in place: " + PathError(base);
            rename(aside.c_str(), base.c_str());
            return false;
        }
        std::string ignored;
        RemoveTree(aside, ignored);
    } else {
        // The exchange left the old snapshot under the staging name.
        std::string ignored;
        RemoveTree(staging, ignored);
    }
    std::size_t slash = base.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : base.substr(0, slash);
    fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return true;
}

void AbandonSnapshot(const std::string& staging) {
    std::string ignored;
    if (!staging.empty()) RemoveTree(staging, ignored);
}
