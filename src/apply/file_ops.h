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
// write through it reaches, whether that exists or not. Answers false (errno set) when the chain
// does not end (ELOOP, ENAMETOOLONG) or a name on it cannot be looked at; with `refusal` given,
// also (errno EACCES, the reason in `refusal`) at a link that StickyRefusal refuses, the link
// itself or a directory on the way that is one.
bool FollowLinks(const std::string& name, std::string& path, std::string* refusal = nullptr);

// Why the file `path`, as lstat saw it in `info`, must not be followed or written into: "" when
// it may be. Refused is a file or link in a sticky directory that others can write, owned by
// neither the caller nor the directory's owner (as the kernel's protected_symlinks and
// protected_regular rules refuse it, whatever they are set to).
std::string StickyRefusal(const std::string& path, const struct stat& info);

// A name for the file at `path` that does not depend on how the path is spelt: the real path of
// its directory, a slash and its last part. Answers "" (errno set) when the directory does not
// resolve or the path names no last part.
std::string FileKey(const std::string& path);

// Whether the open file `fd` holds exactly the bytes of the file `path`: 1 the same, 0 not, -1
// (errno set) when one of them cannot be read. The offset of `fd` does not move.
int CompareContent(int fd, const char* path);

// As CompareContent, false when either cannot be read.
bool SameContent(int fd, const char* path);

// Whether the files `a` and `b` hold the same bytes; false when either cannot be read.
bool SameFiles(const char* a, const char* b);

// Appends the bytes of the file `from` to `fd`. Answers false (errno set) on a read or write error.
bool CopyInto(const char* from, int fd);

// Creates a fresh temporary file, mode 0600 and closed on exec, from `stem` followed by six random
// characters and `suffix`; writes its name to `name`. Answers its descriptor, or -1 (errno set).
int MakeTempFile(const std::string& stem, std::string& name, const std::string& suffix = "");

// Six random characters for a fresh name.
std::string RandomPart();

// The suffix of `path`'s last part that validators may look at: ".conf" for "a/b.conf", "" when
// it has none (no dot, or only a leading one).
std::string SuffixPart(const std::string& path);

// The name of the next numbered backup of `path`, as `cp --backup=numbered` chooses it: `path.~N~`
// with N one above the highest number in use beside it (1 when there is none). Answers false
// (errno EOVERFLOW) when the highest number in use has no number above it.
bool NextBackupName(const std::string& path, std::string& name);

// Copies the content of the regular file `path` to the new file `copy` (not there before), mode
// 0600 to begin with. Answers its descriptor, open for writing, or -1 (errno set; no copy left).
int CopyToNew(const std::string& path, const std::string& copy);

// Flushes the entries of the directory that `path` is in to disk, so that a rename in it lasts.
// Answers false (errno set) when that failed; a file system that cannot sync directories counts as done.
bool SyncDirectoryOf(const std::string& path);
