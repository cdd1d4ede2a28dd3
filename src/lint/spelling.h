// SPDX-License-Identifier: MIT
// "Did you mean": the nearest special word to a mistyped one, and the nearest of a set of names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The edit distance (insertions, deletions, substitutions) between two texts.
std::size_t EditDistance(const char* a, const char* b);

// The special word nearest to `word` (upper case, with its '#') and its distance in `distance`:
// the longest special word the word starts with, else the nearest by edit distance (the first in
// table order wins a tie).
const char* NearestSpecialWord(const char* word, std::size_t& distance);

// The name of `candidates` that `name` most likely misspells: at most two edits away, fewer
// edits than the longer of the two has characters, and not `name` itself (the first wins a tie).
// Answers empty when none is that near.
std::string NearestName(const std::string& name, const std::vector<std::string>& candidates);
