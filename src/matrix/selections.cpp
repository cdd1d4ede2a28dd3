// SPDX-License-Identifier: MIT
// The selections velk-matrix runs and the share of them that one shard runs.
#include "matrix/selections.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "matrix/tree.h"
#include "symbols/configs.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool ValidSelectionName(const std::string& name) {
    if (name.empty() || name.size() > MaxSelectionNameLength) return false;
    unsigned char first = static_cast<unsigned char>(name[0]);
    if (!std::isalnum(first) && first != '_') return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 || !(std::isalnum(u) || c == '_' || c == '.' || c == '+' || c == '-')) return false;
    }
    return true;
}

bool ParseSelections(const std::string& text, const std::string& fileName, std::vector<Selection>& selections,
                     std::string& error) {
    std::map<std::string, std::size_t> seen;  // lower-case name -> line it was given on
    std::size_t lineNumber = 0;
    for (const std::string& line : SplitLines(text)) {
        ++lineNumber;
        std::vector<std::string> words;
        for (std::size_t i = 0; i < line.size();) {
            while (i < line.size() && IsBlank(line[i])) ++i;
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

std::vector<Selection> SelectionsFromConfigs(const std::vector<std::string>& tags, std::vector<std::string>& skipped) {
    std::vector<Selection> selections{{DefaultSelectionName, {}}};
    for (const std::string& tag : tags) {
        if (tag == "ALWAYS" || tag == "DEFAULT") continue;
        std::string name = Lower(tag);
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

bool ParseShard(const std::string& text, unsigned& k, unsigned& n) {
    std::size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= text.size()) return false;
    auto number = [](const std::string& digits, unsigned& value) {
        if (digits.empty() || digits.size() > 9) return false;
        for (char c : digits)
            if (c < '0' || c > '9') return false;
        value = static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 10));
        return true;
    };
    return number(text.substr(0, slash), k) && number(text.substr(slash + 1), n) && k >= 1 && n >= 1 && k <= n;
}

std::vector<std::size_t> ShardPositions(std::size_t count, unsigned k, unsigned n) {
    std::vector<std::size_t> positions;
    for (std::size_t i = k - 1; i < count; i += n) positions.push_back(i);
    return positions;
}
