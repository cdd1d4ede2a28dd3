// SPDX-License-Identifier: MIT
// The line formats: gcc's, which editors, CI annotators and grep read, and velk's own.
#include "lint/format.h"

namespace {

// Info and Style both fall to "note", so the bracketed code is what still tells them apart in this
// format.
const char* GccSeverity(Severity severity) {
    switch (severity) {
        case Severity::Error: return "error";
        case Severity::Warning: return "warning";
        default: return "note";
    }
}

}  // namespace

void PrintGccFormat(std::FILE* out, const std::vector<Finding>& findings) {
    // Prints the byte column, not the character column, and leaves out the end column.
    for (const Finding& f : findings)
        std::fprintf(out, "%s:%lu:%lu: %s: %s [%s]\n", f.file.c_str(), static_cast<unsigned long>(f.line),
                     static_cast<unsigned long>(f.column), GccSeverity(f.severity), f.message.c_str(), f.code);
}

void PrintVelkFormat(std::FILE* out, const std::vector<Finding>& findings) {
    // Keeps all four severity names and gives no column.
    for (const Finding& f : findings)
        std::fprintf(out, "%s(%lu): %s %s: %s\n", f.file.c_str(), static_cast<unsigned long>(f.line),
                     SeverityName(f.severity), f.code, f.message.c_str());
}
