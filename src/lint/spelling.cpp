// SPDX-License-Identifier: MIT
// Edit distance over the special-word table.
#include "lint/spelling.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "script/dispatch.h"

// Finds the known word closest to a misspelt one. EditDistance counts single-letter insertions,
// deletions and substitutions, and both searches rank candidates by it. NearestSpecialWord tries a
// prefix match first and answers some table word in any case, while NearestName answers empty when
// no candidate is close.
std::size_t EditDistance(const char* a, const char* b) {
    std::size_t n = std::strlen(a), m = std::strlen(b);
    // One row of the table at a time: the words are short.
    std::vector<std::size_t> row(m + 1);
    for (std::size_t j = 0; j <= m; ++j) row[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        // Keeps the previous row's value at j - 1, which the single row has already overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= m; ++j) {
            std::size_t above = row[j];
            std::size_t best = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            if (above + 1 < best) best = above + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diagonal = above;
        }
    }
    return row[m];
}

const char* NearestSpecialWord(const char* word, std::size_t& distance) {
    // A special word with letters run on ("#IFDEF", "#INCLUDE") is most likely the one meant.
    const char* longestPrefix = nullptr;
    for (std::size_t i = 0; i < SpecialWordCount; ++i) {
        const char* candidate = SpecialWordTable[i].word;
        if (std::strncmp(word, candidate, std::strlen(candidate)) == 0 &&
            (!longestPrefix || std::strlen(candidate) > std::strlen(longestPrefix)))
            longestPrefix = candidate;
    }
    if (longestPrefix) {
        distance = EditDistance(word, longestPrefix);
        return longestPrefix;
    }
    // Read without a check, so the table must hold at least one word.
    const char* nearest = SpecialWordTable[0].word;
    distance = EditDistance(word, nearest);
    for (std::size_t i = 1; i < SpecialWordCount; ++i) {
        std::size_t d = EditDistance(word, SpecialWordTable[i].word);
        // On a tie the earlier table word stays.
        if (d < distance) {
            distance = d;
            nearest = SpecialWordTable[i].word;
        }
    }
    return nearest;
}

std::string NearestName(const std::string& name, const std::vector<std::string>& candidates) {
    std::string best;
    // Starting at 3 lets through at most two edits.
    std::size_t bestDistance = 3;
    for (const std::string& candidate : candidates) {
        if (candidate == name || candidate.empty()) continue;
        std::size_t d = EditDistance(name.c_str(), candidate.c_str());
        // The second test drops pairs with nothing in common: "ab" and "cd" are 2 apart, no less
        // than their length.
        if (d < bestDistance && d < std::max(name.size(), candidate.size())) {
            bestDistance = d;
            best = candidate;
        }
    }
    return best;
}
