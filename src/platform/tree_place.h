// SPDX-License-Identifier: MIT
// Names placed below a tree, as the companion programs that write below one take them:
// velk-matrix for each selection's outputs, velk-apply for --root.
#pragma once

#include <string>
#include <vector>

// Splits a declared file name into the components of its place below the tree: a leading '/' is
// dropped (an absolute name lands below the same root), empty and '.' components are skipped and
// '..' takes one back. Answers Climbs when a '..' climbs above the tree, Empty when nothing is left.
enum class PlaceVerdict { Inside, Climbs, Empty };
PlaceVerdict SandboxPlace(const char* name, std::vector<std::string>& parts);

// Opens `parts` below the directory `dirFd`, the last component with the open(2) `flags` (mode
// 0666 when it is made), making missing directories on the way when `makeParents`. A symbolic
// link on the way or at the end is not followed: -1 with errno ELOOP. Else -1 with open's errno.
int SandboxOpenAt(int dirFd, const std::vector<std::string>& parts, int flags, bool makeParents);
