// SPDX-License-Identifier: MIT
// File trees of velk-matrix: making, removing, walking, copying and comparing them, never
// following a symbolic link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One entry of a walked tree, by its path relative to the tree's root.
struct TreeEntry {
    std::string path;     // relative, '/'-separated
    char kind;            // 'f' regular file, 'l' symbolic link, 'o' anything else but a directory
    std::uint64_t size;   // bytes of a regular file, 0 otherwise
    std::uint32_t mode;   // the permission bits (07777)
};

// Removes a file or a whole tree; a symbolic link is removed, not followed. A missing path is no
// error. Answers false with `error` set when something stays.
bool RemoveTree(const std::string& path, std::string& error);

// Makes a directory and the missing ones above it. Answers false with `error` set.
bool MakeDirectories(const std::string& path, std::string& error);

// The regular files, links and other entries below a directory (not the directories
// themselves), sorted by path, in `entries`. A missing directory gives no entries; `exists` says
// which. False with `error` set when a directory of it could not be read.
bool WalkTree(const std::string& root, std::vector<TreeEntry>& entries, std::string& error, bool* exists = nullptr);

// The names in a directory but "." and "..". False with `error` set when it could not be read.
bool ListDirectory(const std::string& dir, std::vector<std::string>& names, std::string& error);

// Copies a tree (files with their permission bits, directories, links as links) to a path that
// does not exist yet. Answers false with `error` set.
bool CopyTree(const std::string& from, const std::string& to, std::string& error);

// Copies one file, its permission bits included, over `to`. Answers false with `error` set.
bool CopyFile(const std::string& from, const std::string& to, std::string& error);

// Sets `same` to whether two regular files hold the same bytes. False with `error` set when
// either could not be read.
bool SameContent(const std::string& a, const std::string& b, bool& same, std::string& error);

// Reads a whole file; false when it does not open or read, with errno set.
bool ReadWholeFile(const std::string& path, std::string& text);

// The lines of a text, without their line feeds; a last line without one counts too.
std::vector<std::string> SplitLines(const std::string& text);

// Writes a whole file (created or truncated). Answers false with `error` set.
bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error);

// The text of errno for a path, as "PATH: reason".
std::string PathError(const std::string& path);
