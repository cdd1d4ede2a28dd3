// SPDX-License-Identifier: MIT
// Disable comments, parsed from raw lines and applied to the findings in one place.
#include "lint/suppress.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <utility>

#include "script/pipeline.h"

namespace {

constexpr const char* DisableMark = "velk-lint:";
constexpr const char* DisableWord = "disable=";

}  // namespace

bool ParseDisableComment(const char* rawLine, std::vector<std::string>& codes, bool& wholeLine) {
    codes.clear();
    // The mark must open the comment, as velk's comment step finds it, after blanks.
    std::int16_t comment = FindCommentStart(rawLine);
    if (comment < 0) return false;
    const char* q = rawLine + comment + 1;
    while (*q == ' ' || *q == '\t') ++q;
    if (std::strncmp(q, DisableMark, std::strlen(DisableMark)) != 0) return false;
    q += std::strlen(DisableMark);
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
    while (before < rawLine + comment && (*before == ' ' || *before == '\t')) ++before;
    wholeLine = before == rawLine + comment;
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
