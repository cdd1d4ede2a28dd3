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
};

// Removes a file or a whole tree; a symbolic link is removed, not followed. A missing path is no
// error. Answers false with `error` set when something stays.
bool RemoveTree(const std::string& path, std::string& error);

// Makes a directory and the missing ones above it. Answers false with `error` set.
bool MakeDirectories(const std::string& path, std::string& error);

// The regular files, links and other entries below a directory (not the directories
// themselves), sorted by path. A missing directory gives no entries; `exists` says which.
std::vector<TreeEntry> WalkTree(const std::string& root, bool* exists = nullptr);

// Copies a tree (files with their permission bits, directories, links as links) to a path that
// does not exist yet. Answers false with `error` set.
bool CopyTree(const std::string& from, const std::string& to, std::string& error);

// Copies one file, its permission bits included, over `to`. Answers false with `error` set.
bool CopyFile(const std::string& from, const std::string& to, std::string& error);

// True when two regular files hold the same bytes.
bool SameContent(const std::string& a, const std::string& b);

// Reads a whole file; false when it does not open or read.
bool ReadWholeFile(const std::string& path, std::string& text);

// Writes a whole file (created or truncated). Answers false with `error` set.
bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error);

// The text of errno for a path, as "PATH: reason".
std::string PathError(const std::string& path);
