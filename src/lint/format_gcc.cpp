// SPDX-License-Identifier: MIT
// The gcc-style format, which editors and the vim compiler file read.
#include "lint/format.h"

void PrintGccFormat(std::FILE* out, const std::vector<Finding>& findings) {
    for (const Finding& f : findings)
        std::fprintf(out, "%s(%lu): %s %s: %s\n", f.file.c_str(), static_cast<unsigned long>(f.line),
                     SeverityName(f.severity), f.code, f.message.c_str());
}
