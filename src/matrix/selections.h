// SPDX-License-Identifier: MIT
// The selections velk-matrix runs: read from a selections file or made from the configurations
// a script declares, and the share of them that one shard runs.
#pragma once

#include <cstdint>
#include <functional>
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

// FNV-1a (64 bits) of the name's bytes as written: a selection's place among shards depends on
// its name alone, so adding or removing one moves no other.
std::uint64_t SelectionHash(const std::string& name);

// The shard, 1 to n, that the selection or snapshot entry `name` falls to: SelectionHash mod n, plus 1.
unsigned ShardOf(const std::string& name, unsigned n);

// The positions (0-based, in order) of the selections that shard K of N runs: those whose names
// fall to it.
std::vector<std::size_t> ShardPositions(const std::vector<Selection>& selections, unsigned k, unsigned n);

// The shard of this CI job from its variables: GitLab's CI_NODE_INDEX and CI_NODE_TOTAL (from 1),
// Buildkite's BUILDKITE_PARALLEL_JOB and BUILDKITE_PARALLEL_JOB_COUNT and CircleCI's
// CIRCLE_NODE_INDEX and CIRCLE_NODE_TOTAL (from 0), read through `lookup`. Sets K (from 1) and N,
// and in `source` the index variable they came from. False with `error` naming the variable when
// none is set, one of a pair is missing, a value is not a number in range, or two CIs disagree.
bool ShardFromEnvironment(const std::function<const char*(const char*)>& lookup, unsigned& k, unsigned& n,
                          std::string& source, std::string& error);
