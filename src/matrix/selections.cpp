// SPDX-License-Identifier: MIT
// The selections velk-matrix runs and the share of them that one shard runs.
#include "matrix/selections.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "matrix/tree.h"
#include "symbols/configs.h"

namespace {

// Builds the list of named runs, from the text of a selections file or from configuration tags,
// and picks the ones that one shard takes. Both sources put names through the same validity check,
// and lower-casing makes names that differ only in case collide. A shard is chosen by hashing the
// name as written, modulo the shard count. K and N come from "K/N" text or from CI variables, and
// both routes deliver K counted from 1.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Counting '\r' as blank keeps a CRLF line ending out of the last word.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// The stricter rule for the first character also rules out "." and "..", which could not serve as
// directory names of their own.
bool ValidSelectionName(const std::string& name) {
    if (name.empty() || name.size() > MaxSelectionNameLength) return false;
    unsigned char first = static_cast<unsigned char>(name[0]);
    if (!std::isalnum(first) && first != '_') return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 are refused before isalnum is asked, so a locale that counts them as
        // letters cannot let them in.
        if (u >= 0x80 || !(std::isalnum(u) || c == '_' || c == '.' || c == '+' || c == '-')) return false;
    }
    return true;
}

// Appends to `selections` without clearing it. The line "a X Y # note" gives the name "a" with the
// words X and Y.
bool ParseSelections(const std::string& text, const std::string& fileName, std::vector<Selection>& selections,
                     std::string& error) {
    std::map<std::string, std::size_t> seen;  // lower-case name -> line it was given on
    std::size_t lineNumber = 0;
    for (const std::string& line : SplitLines(text)) {
        ++lineNumber;
        std::vector<std::string> words;
        for (std::size_t i = 0; i < line.size();) {
            while (i < line.size() && IsBlank(line[i])) ++i;
            // Tested only where a word begins, so a '#' inside a word, as in "X#1", stays part of
            // it.
            if (i >= line.size() || line[i] == '#') break;
            std::size_t wordEnd = i;
            while (wordEnd < line.size() && !IsBlank(line[wordEnd])) ++wordEnd;
            words.push_back(line.substr(i, wordEnd - i));
            i = wordEnd;
        }
        if (words.empty()) continue;
        std::string where = fileName + ":" + std::to_string(lineNumber) + ": ";
        const std::string& name = words[0];
        if (!ValidSelectionName(name)) {
            error = where + "bad selection name '" + name +
                    "' (letters, digits, '_', '.', '+', '-', not starting with '.', '+' or '-')";
            return false;
        }
        auto earlier = seen.find(Lower(name));
        if (earlier != seen.end()) {
            error = where + "selection '" + name + "' is already named on line " + std::to_string(earlier->second);
            return false;
        }
        for (std::size_t w = 1; w < words.size(); ++w) {
            if (IsOptionArgument(words[w].c_str())) {
                error = where + "'" + words[w] + "' is an option, not a switch or configuration name";
                return false;
            }
        }
        seen.emplace(Lower(name), lineNumber);
        selections.push_back({name, std::vector<std::string>(words.begin() + 1, words.end())});
    }
    return true;
}

// The result is never empty: the default selection, with no words, comes first even when there are
// no tags.
std::vector<Selection> SelectionsFromConfigs(const std::vector<std::string>& tags, std::vector<std::string>& skipped) {
    std::vector<Selection> selections{{DefaultSelectionName, {}}};
    for (const std::string& tag : tags) {
        if (tag == "ALWAYS" || tag == "DEFAULT") continue;
        std::string name = Lower(tag);
        // The test for ALWAYS and DEFAULT is exact in case, so a tag such as "Default" gets this
        // far. Its lower-case form would repeat the name of the first selection.
        if (!ValidSelectionName(name) || name == DefaultSelectionName) {
            skipped.push_back("configuration " + tag + " has no usable selection name; left out");
            continue;
        }
        // velk takes the name as typed, lower case too: the run gets what the row says, so
        // %VELKPARAMS% reads as it does for `velk ... NAME`.
        selections.push_back({name, {name}});
    }
    return selections;
}

// `k` and `n` may be changed even when the answer is false: "7/5" stores both numbers before the
// range test fails. A second slash, as in "1/2/3", ends up among the digits of N and is refused
// there.
bool ParseShard(const std::string& text, unsigned& k, unsigned& n) {
    std::size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= text.size()) return false;
    auto number = [](const std::string& digits, unsigned& value) {
        // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the conversion
        // cannot overflow.
        if (digits.empty() || digits.size() > 9) return false;
        for (char c : digits)
            if (c < '0' || c > '9') return false;
        value = static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 10));
        return true;
    };
    return number(text.substr(0, slash), k) && number(text.substr(slash + 1), n) && k >= 1 && n >= 1 && k <= n;
}

std::uint64_t SelectionHash(const std::string& name) {
    std::uint64_t hash = 14695981039346656037ull;
    // Unsigned bytes keep values from 0x80 from being sign-extended into the upper bits, and the
    // product wraps modulo 2^64. Any change to this arithmetic moves selections between shards.
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// `n` must not be 0, since it is the divisor; ParseShard and ShardFromEnvironment accept only
// counts from 1.
unsigned ShardOf(const std::string& name, unsigned n) { return static_cast<unsigned>(SelectionHash(name) % n) + 1; }

// For a fixed `n`, each selection falls to exactly one `k`, so the shards together cover the list
// without overlap. A shard may well get no positions.
std::vector<std::size_t> ShardPositions(const std::vector<Selection>& selections, unsigned k, unsigned n) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < selections.size(); ++i)
        if (ShardOf(selections[i].name, n) == k) positions.push_back(i);
    return positions;
}

bool ShardFromEnvironment(const std::function<const char*(const char*)>& lookup, unsigned& k, unsigned& n,
                          std::string& source, std::string& error) {
    struct Variables {
        const char* index;
        const char* total;
        unsigned first;  // the index of the first job
    };
    // ORDER CI SHARD VARIABLES
    static const Variables Known[] = {
        {"CI_NODE_INDEX", "CI_NODE_TOTAL", 1},
        {"BUILDKITE_PARALLEL_JOB", "BUILDKITE_PARALLEL_JOB_COUNT", 0},
        {"CIRCLE_NODE_INDEX", "CIRCLE_NODE_TOTAL", 0},
    };
    // ORDER CI SHARD VARIABLES
    auto number = [](const char* text, unsigned long& value) {
        std::size_t length = std::strlen(text);
        // The strspn test refuses the signs and leading spaces that strtoul would accept.
        if (length == 0 || length > 9 || std::strspn(text, "0123456789") != length) return false;
        value = std::strtoul(text, nullptr, 10);
        return true;
    };
    bool found = false;
    // Goes on after a match, so that a second CI's variables are compared with the first. If a
    // later pair fails, `k`, `n` and `source` still hold the earlier one.
    for (const Variables& ci : Known) {
        const char* index = lookup(ci.index);
        const char* total = lookup(ci.total);
        if (!index && !total) continue;
        if (!index || !total) {
            error = std::string(index ? ci.total : ci.index) + " is not set, while " + (index ? ci.index : ci.total) +
                    " is";
            return false;
        }
        unsigned long at = 0, count = 0;
        // The count is read first because the range of the index depends on it.
        if (!number(total, count) || count < 1) {
            error = std::string("bad ") + ci.total + " '" + total + "' (a count from 1)";
            return false;
        }
        // The lower bound is tested before the subtraction, which would wrap for an index of 0
        // where counting starts at 1. With a count of 5, indexes 0 to 4 or 1 to 5 pass.
        if (!number(index, at) || at < ci.first || at - ci.first >= count) {
            error = std::string("bad ") + ci.index + " '" + index + "' (from " + std::to_string(ci.first) + " to " +
                    std::to_string(count - 1 + ci.first) + " with " + ci.total + "=" + total + ")";
            return false;
        }
        // Brings both conventions to K from 1: index 2 of 5 becomes 3/5 when counting starts at 0,
        // and 2/5 when it starts at 1.
        unsigned thisK = static_cast<unsigned>(at - ci.first + 1), thisN = static_cast<unsigned>(count);
        // Two CIs that name the same shard are accepted, and `source` keeps the first one's index
        // variable.
        if (found && (thisK != k || thisN != n)) {
            error = std::string(ci.index) + " and " + ci.total + " name shard " + std::to_string(thisK) + "/" +
                    std::to_string(thisN) + ", while " + source + " names " + std::to_string(k) + "/" +
                    std::to_string(n);
            return false;
        }
        if (!found) source = ci.index;
        found = true;
        k = thisK;
        n = thisN;
    }
    if (!found)
        error = "no CI shard variables are set (CI_NODE_INDEX and CI_NODE_TOTAL, BUILDKITE_PARALLEL_JOB and "
                "BUILDKITE_PARALLEL_JOB_COUNT, or CIRCLE_NODE_INDEX and CIRCLE_NODE_TOTAL)";
    return found;
}
