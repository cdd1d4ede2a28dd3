// SPDX-License-Identifier: MIT
// Findings: what a check reports, as data; the table of stable codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

enum class Severity : std::int8_t { Style = 0, Info = 1, Warning = 2, Error = 3 };

// A code as a constant: a mistyped one does not build. The value is the code's number.
enum class Code : std::uint16_t {
    VL101 = 101, VL102, VL103, VL104,
    VL201 = 201, VL202, VL203,
    VL301 = 301, VL302, VL303, VL304, VL305, VL306, VL307,
    VL401 = 401, VL402, VL403, VL404,
    VL501 = 501, VL502, VL503, VL504, VL505,
    VL601 = 601, VL602,
    VL701 = 701, VL702, VL703, VL704,
    VL801 = 801, VL802,
};

// A code: its constant, its text, its severity, and a summary for --list-codes.
struct FindingCode {
    Code id;
    const char* code;
    Severity severity;
    const char* summary;
};

// ORDER CODES: by number; velk-lint(1) lists the same codes with an example and the fix each.
inline constexpr FindingCode FindingCodeRows[] = {
    {Code::VL101, "VL101", Severity::Warning, "a %NAME% that nothing answers expands to nothing"},
    {Code::VL102, "VL102", Severity::Warning, "a macro that an environment variable of the same name hides"},
    {Code::VL103, "VL103", Severity::Info, "a lone '%' that starts no name"},
    {Code::VL104, "VL104", Severity::Info, "a time-dependent built-in name in an output file"},
    {Code::VL201, "VL201", Severity::Warning, "a first word that starts with '#' and is no special word"},
    {Code::VL202, "VL202", Severity::Error, "#ELSE or #ENDIF with no open #IF"},
    {Code::VL203, "VL203", Severity::Warning, "#ELSE or #ENDIF acting on a block opened in another source"},
    {Code::VL301, "VL301", Severity::Error, "an expression names no switch"},
    {Code::VL302, "VL302", Severity::Error, "an expression names a switch defined only later"},
    {Code::VL303, "VL303", Severity::Error,
     "a postfix expression that underflows, leaves more than one value or needs more than 16"},
    {Code::VL304, "VL304", Severity::Error, "text that spills into the margin"},
    {Code::VL305, "VL305", Severity::Error, "a cycle of derived switches or of configurations"},
    {Code::VL306, "VL306", Severity::Warning, "#EMPTY given something other than a number"},
    {Code::VL307, "VL307", Severity::Warning, "an expression that is always true or always false"},
    {Code::VL401, "VL401", Severity::Error, "a selection name that no switch or configuration answers"},
    {Code::VL402, "VL402", Severity::Error,
     "a selection name defined only after the first line that needs a switch value"},
    {Code::VL403, "VL403", Severity::Error, "a selection that sets a derived switch"},
    {Code::VL404, "VL404", Severity::Warning, "ALWAYS or DEFAULT defined after the selection took effect"},
    {Code::VL501, "VL501", Severity::Error, "a file tag that matches no declared file of its kind"},
    {Code::VL502, "VL502", Severity::Warning, "a wildcard file pattern that matches no declared file"},
    {Code::VL503, "VL503", Severity::Warning, "text lines that no #SEND routes anywhere"},
    {Code::VL504, "VL504", Severity::Info, "a data or source file that does not exist"},
    {Code::VL505, "VL505", Severity::Style, "a switch, macro or file that nothing uses"},
    {Code::VL601, "VL601", Severity::Warning, "a ';' inside a #RUN or #RDRUN command line"},
    {Code::VL602, "VL602", Severity::Warning, "a #RUN or #RDRUN command that names an output file still open"},
    {Code::VL701, "VL701", Severity::Warning, "a line longer than 511 characters"},
    {Code::VL702, "VL702", Severity::Error, "a line that passes 512 characters after expansion"},
    {Code::VL703, "VL703", Severity::Error, "#IF blocks left open or nested deeper than 16"},
    {Code::VL704, "VL704", Severity::Warning, "the last text line of a file ends in '_'"},
    {Code::VL801, "VL801", Severity::Error, "a directive that velk stops on"},
    {Code::VL802, "VL802", Severity::Info, "a source that includes itself"},
};
// ORDER CODES

inline constexpr std::size_t FindingCodeCount = std::size(FindingCodeRows);
inline constexpr const FindingCode* FindingCodes = FindingCodeRows;

// Whether the table has a row for the code whose text spells its number ("VL" and three digits).
constexpr bool CodeHasRow(Code id) {
    for (const FindingCode& row : FindingCodeRows) {
        if (row.id != id) continue;
        const int n = static_cast<int>(id);
        return row.code[0] == 'V' && row.code[1] == 'L' && row.code[2] - '0' == n / 100 &&
               row.code[3] - '0' == n / 10 % 10 && row.code[4] - '0' == n % 10 && row.code[5] == 0;
    }
    return false;
}

// The row of a code; every Code has one (the check table's static_assert holds it).
constexpr const FindingCode& CodeRow(Code id) {
    for (const FindingCode& row : FindingCodeRows)
        if (row.id == id) return row;
    return FindingCodeRows[0];
}

struct Finding {
    const char* code;        // "VLnnn", from the code table
    Severity severity;
    std::string file;        // the source as velk names it in its messages
    std::uint32_t line;      // 1-based, counted as velk counts (a long line's pieces count)
    std::uint32_t column;    // 1-based byte column of the first character the finding is about
    std::uint32_t endColumn; // just after the last one (endColumn >= column)
    std::uint32_t charColumn;     // the same two counted in characters (UTF-8 code points)
    std::uint32_t charEndColumn;
    std::string message;
    std::uint64_t order;     // position of the line in the order of reading, for source order
    std::uint64_t rank;      // among the findings of a line: in the order the walk met them
};

// The row of a code ("VL101", in any case), or nullptr.
const FindingCode* FindFindingCode(const char* code);

// "error", "warning", "info" or "style".
const char* SeverityName(Severity severity);

// Reads a severity name; answers false for an unknown one and leaves `severity` alone.
bool ParseSeverity(const char* name, Severity& severity);
