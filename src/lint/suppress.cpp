// SPDX-License-Identifier: MIT
// Disable comments, parsed from raw lines and applied to the findings in one place.
#include "lint/suppress.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <utility>

namespace {

constexpr const char* DisableMark = "velk-lint:";
constexpr const char* DisableWord = "disable=";

}  // namespace

bool ParseDisableComment(const char* rawLine, std::vector<std::string>& codes, bool& wholeLine) {
    codes.clear();
    const char* mark = std::strstr(rawLine, DisableMark);
    if (!mark) return false;
    // The mark must be in a comment: a single ';' before it, with only blanks between.
    const char* p = mark;
    while (p > rawLine && (p[-1] == ' ' || p[-1] == '\t')) --p;
    if (p == rawLine || p[-1] != ';') return false;
    const char* semicolon = p - 1;
    if (semicolon > rawLine && semicolon[-1] == ';') return false;
    const char* q = mark + std::strlen(DisableMark);
    while (*q == ' ' || *q == '\t') ++q;
    if (std::strncmp(q, DisableWord, std::strlen(DisableWord)) != 0) return false;
    q += std::strlen(DisableWord);
    std::string code;
    for (;; ++q) {
        if (std::isalnum(static_cast<unsigned char>(*q))) {
            code += static_cast<char>(std::toupper(static_cast<unsigned char>(*q)));
            continue;
        }
        if (!code.empty()) codes.push_back(code);
        code.clear();
        if (*q != ',') break;
    }
    // A comment with only blanks before it is a line of its own: it covers the next line.
    const char* before = rawLine;
    while (before < semicolon && (*before == ' ' || *before == '\t')) ++before;
    wholeLine = before == semicolon;
    return !codes.empty();
}

void ApplySuppressions(std::vector<Finding>& findings, const std::vector<Suppression>& suppressions) {
    if (suppressions.empty()) return;
    std::set<std::pair<std::pair<std::string, std::uint32_t>, std::string>> off;
    for (const Suppression& s : suppressions)
        for (const std::string& code : s.codes) off.insert({{s.file, s.line}, code});
    findings.erase(std::remove_if(findings.begin(), findings.end(),
                                  [&](const Finding& f) { return off.count({{f.file, f.line}, f.code}) != 0; }),
                   findings.end());
}
