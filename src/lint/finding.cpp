// SPDX-License-Identifier: MIT
// The code table and the severity names.
#include "lint/finding.h"

#include <cstring>
#include <iterator>

namespace {

// ORDER CODES: by number; velk-lint(1) lists the same codes with an example and the fix each.
constexpr FindingCode Codes[] = {
    {"VL101", Severity::Warning, "a %NAME% that nothing answers expands to nothing"},
    {"VL102", Severity::Warning, "a macro that an environment variable of the same name hides"},
    {"VL103", Severity::Info, "a lone '%' that starts no name"},
    {"VL201", Severity::Warning, "a first word that starts with '#' and is no special word"},
    {"VL202", Severity::Error, "#ELSE or #ENDIF with no open #IF"},
    {"VL203", Severity::Warning, "#ELSE or #ENDIF acting on a block opened in another source"},
    {"VL301", Severity::Error, "an expression names no switch"},
    {"VL302", Severity::Error, "an expression names a switch defined only later"},
    {"VL303", Severity::Error, "a postfix expression that underflows, leaves more than one value or needs more than 16"},
    {"VL304", Severity::Error, "text that spills into the margin"},
    {"VL305", Severity::Error, "a cycle of derived switches or of configurations"},
    {"VL306", Severity::Warning, "#EMPTY given something other than a number"},
    {"VL401", Severity::Error, "a selection name that no switch or configuration answers"},
    {"VL402", Severity::Error, "a selection name defined only after the first line that needs a switch value"},
    {"VL403", Severity::Error, "a selection that sets a derived switch"},
    {"VL404", Severity::Warning, "ALWAYS or DEFAULT defined after the selection took effect"},
    {"VL501", Severity::Error, "a file tag that matches no declared file of its kind"},
    {"VL502", Severity::Warning, "a wildcard file pattern that matches no declared file"},
    {"VL503", Severity::Warning, "text lines that no #SEND routes anywhere"},
    {"VL504", Severity::Info, "a data or source file that does not exist"},
    {"VL505", Severity::Style, "a switch, macro or file that nothing uses"},
    {"VL601", Severity::Warning, "a ';' inside a #RUN or #RDRUN command line"},
    {"VL701", Severity::Warning, "a line longer than 511 characters"},
    {"VL702", Severity::Error, "a line that passes 512 characters after expansion"},
    {"VL703", Severity::Error, "#IF blocks left open or nested deeper than 16"},
    {"VL704", Severity::Warning, "the last text line of a file ends in '_'"},
    {"VL801", Severity::Error, "a directive that velk stops on"},
    {"VL802", Severity::Info, "a source that includes itself"},
};
// ORDER CODES

constexpr const char* SeverityNames[] = {"style", "info", "warning", "error"};

}  // namespace

const FindingCode* const FindingCodes = Codes;
const std::size_t FindingCodeCount = std::size(Codes);

const FindingCode* FindFindingCode(const char* code) {
    for (const FindingCode& row : Codes)
        if (std::strcmp(row.code, code) == 0) return &row;
    return nullptr;
}

const char* SeverityName(Severity severity) { return SeverityNames[static_cast<int>(severity)]; }

bool ParseSeverity(const char* name, Severity& severity) {
    for (std::size_t i = 0; i < std::size(SeverityNames); ++i) {
        if (std::strcmp(name, SeverityNames[i]) == 0) {
            severity = static_cast<Severity>(i);
            return true;
        }
    }
    return false;
}
