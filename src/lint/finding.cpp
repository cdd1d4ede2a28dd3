// SPDX-License-Identifier: MIT
// The lookups over the code table, and the severity names.
#include "lint/finding.h"

#include <strings.h>

#include <cstring>
#include <iterator>

namespace {

// Indexed by the value of Severity, so the order must follow the enum: Style 0 to Error 3.
constexpr const char* SeverityNames[] = {"style", "info", "warning", "error"};

// Evaluated while compiling. The strict comparison also refuses a number listed twice.
constexpr bool CodesInOrder() {
    for (std::size_t i = 1; i < FindingCodeCount; ++i)
        if (!(FindingCodeRows[i - 1].id < FindingCodeRows[i].id)) return false;
    for (const FindingCode& row : FindingCodeRows)
        if (!CodeHasRow(row.id)) return false;
    return true;
}
static_assert(CodesInOrder(), "codes in number order, each spelled as its number");

}  // namespace

const FindingCode* FindFindingCode(const char* code) {
    // A linear search that ignores case, so "vl101" finds VL101; the pointer refers to the static
    // table and needs no freeing.
    for (const FindingCode& row : FindingCodeRows)
        if (strcasecmp(row.code, code) == 0) return &row;
    return nullptr;
}

const char* SeverityName(Severity severity) { return SeverityNames[static_cast<int>(severity)]; }

bool ParseSeverity(const char* name, Severity& severity) {
    // Names must match exactly, in lower case; the index found is the enum value.
    for (std::size_t i = 0; i < std::size(SeverityNames); ++i) {
        if (std::strcmp(name, SeverityNames[i]) == 0) {
            severity = static_cast<Severity>(i);
            return true;
        }
    }
    return false;
}
