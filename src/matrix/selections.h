// SPDX-License-Identifier: MIT
// The selections velk-matrix runs: read from a selections file or made from the configurations
// a script declares, and the share of them that one shard runs.
#pragma once

#include <string>
#include <vector>

// One selection: its name (a directory name below the output tree) and the command-line names
// velk gets for it.
struct Selection {
    std::string name;
    std::vector<std::string> words;
};

constexpr std::size_t MaxSelectionNameLength = 64;
// The name of the empty selection (the script's DEFAULT) when the script's configurations are used.
constexpr const char* DefaultSelectionName = "default";

// True for a usable selection name: letters, digits, '_', '.', '+' and '-', at most
// MaxSelectionNameLength, starting with a letter, a digit or '_'.
bool ValidSelectionName(const std::string& name);

// Parses the text of a selections file: a selection a line, its name and then its command-line
// names, separated by blanks; a word starting with '#' begins a comment; blank lines are skipped.
// A bad or repeated name (repeats compare without case), or a word velk would take for an option,
// is an error "FILE:LINE: message": false, with `error` set and `selections` as far as it got.
bool ParseSelections(const std::string& text, const std::string& fileName, std::vector<Selection>& selections,
                     std::string& error);

// The empty selection, then each configuration tag alone in the order given, without ALWAYS and
// DEFAULT, named and run by its lower-case form. A tag that cannot be a selection name is left
// out, with a line in `skipped`.
std::vector<Selection> SelectionsFromConfigs(const std::vector<std::string>& tags, std::vector<std::string>& skipped);

// Parses "K/N" with 1 <= K <= N. Answers false for anything else.
bool ParseShard(const std::string& text, unsigned& k, unsigned& n);

// The positions (0-based, in order) of the selections that shard K of N runs: every N-th from
// the K-th on, counting from 1.
std::vector<std::size_t> ShardPositions(std::size_t count, unsigned k, unsigned n);
