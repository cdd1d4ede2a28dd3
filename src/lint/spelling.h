// SPDX-License-Identifier: MIT
// "Did you mean": the nearest special word to a mistyped one.
#pragma once

#include <cstddef>

// The edit distance (insertions, deletions, substitutions) between two texts.
std::size_t EditDistance(const char* a, const char* b);

// The special word nearest to `word` (upper case, with its '#') and its distance in `distance`:
// the longest special word the word starts with, else the nearest by edit distance (the first in
// table order wins a tie).
const char* NearestSpecialWord(const char* word, std::size_t& distance);
