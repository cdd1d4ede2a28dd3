// SPDX-License-Identifier: MIT
// File operations of safe output: where a name leads, comparing and copying contents, numbered
// backups, and making a replace durable.
#pragma once

#include <string>

#include <sys/types.h>

// "a/b/" for "a/b/c", "" for a bare name: the part a new name in the same directory starts with.
std::string DirectoryPart(const std::string& path);

// "c" for "a/b/c"; "" when the path ends with a slash.
std::string BasePart(const std::string& path);

// Follows the symbolic links that `name` itself is (not those of its directories) to the file a
// write through it reaches, whether that exists or not. Answers false (errno ELOOP or
// ENAMETOOLONG) when the chain does not end; a name that cannot be read as a link is its own end.
bool FollowLinks(const std::string& name, std::string& path);

// A name for the file at `path` that does not depend on how the path is spelt: the real path of
// its directory, a slash and its last part. Answers "" (errno set) when the directory does not
// resolve or the path names no last part.
std::string FileKey(const std::string& path);

// Whether the open file `fd` holds exactly the bytes of the file `path`; false when either cannot
// be read. The offset of `fd` does not move.
bool SameContent(int fd, const char* path);

// Whether the files `a` and `b` hold the same bytes; false when either cannot be read.
bool SameFiles(const char* a, const char* b);

// Appends the bytes of the file `from` to `fd`. Answers false (errno set) on a read or write error.
bool CopyInto(const char* from, int fd);

// Creates a fresh temporary file, mode 0600 and closed on exec, from `stem` followed by six random
// characters; writes its name to `name`. Answers its descriptor, or -1 (errno set).
int MakeTempFile(const std::string& stem, std::string& name);

// The name of the next numbered backup of `path`, as `cp --backup=numbered` chooses it: `path.~N~`
// with N one above the highest number in use beside it (1 when there is none).
std::string NextBackupName(const std::string& path);

// Keeps the current content of the regular file `path` under its next backup name (a hard link,
// or a copy with the same mode where the file system has no links); writes that name to
// `backupName`. `path` itself is left as it is. Answers false (errno set) when no backup was made.
bool MakeBackup(const std::string& path, std::string& backupName);

// Flushes the entries of the directory that `path` is in to disk, so that a rename in it lasts.
// Answers false (errno set) when that failed; a file system that cannot sync directories counts as done.
bool SyncDirectoryOf(const std::string& path);
