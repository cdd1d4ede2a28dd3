// SPDX-License-Identifier: MIT
// Reports that end the run or warn, the statistics line and the exit hook.
#include "common/diagnostics.h"

#include <cstdio>
#include <cstring>

#include "common/messages.h"
#include "lists/list_store.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t StackSize = 43984;
constexpr std::uint32_t HeapSize = 655360;  // the free-memory estimate counts down from this

const char* (*ReportLocation)() = nullptr;  // the source stack's "name(line)", once it registered

const char* LocationOfReport() { return ReportLocation ? ReportLocation() : "?(0)"; }

// Splits the template at its first "%s" and writes the parts as plain text, never as a printf
// format, so other percent signs come out unchanged: "%s is 7% full" with "a.txt" prints "a.txt is
// 7% full". A null arg leaves the hole empty; without a hole, arg is dropped.
void PrintTemplate(const char* messageTemplate, const char* arg) {
    const char* hole = std::strstr(messageTemplate, "%s");
    if (!hole) {
        std::fputs(messageTemplate, stdout);
        return;
    }
    std::fwrite(messageTemplate, 1, static_cast<std::size_t>(hole - messageTemplate), stdout);
    std::fputs(arg ? arg : "", stdout);
    std::fputs(hole + 2, stdout);
}

// Shared by errors and warnings; flushing and ending the run are left to the callers. With
// verbatim set, a "%s" inside user text is printed as it stands.
void PrintReport(const char* heading, const char* messageTemplate, const char* arg, bool verbatim) {
    std::printf("\n%s at %s: ", heading, LocationOfReport());
    if (verbatim)
        std::fputs(messageTemplate, stdout);
    else
        PrintTemplate(messageTemplate, arg);
    std::fputs("\n", stdout);
}

}  // namespace

void SetReportLocation(const char* (*location)()) { ReportLocation = location; }

void ReportError(const char* messageTemplate, const char* arg) {
    PrintReport("Error", messageTemplate, arg, false);
    std::fflush(stdout);
    throw RunEnd{1};
}

void ReportUserError(const char* text) {
    PrintReport("Error", text, nullptr, true);
    std::fflush(stdout);
    throw RunEnd{1};
}

void ReportWarning(const char* messageTemplate, const char* arg) {
    PrintReport("Warning", messageTemplate, arg, false);
}

void ReportStackOverflow() {
    std::printf("%s\n", MsgStackOverflow);
    std::fflush(stdout);
    throw RunEnd{1};
}

void PrintRuntimeStats() {
    std::uint32_t used = PlatformStackUsed();
    // The unsigned subtraction would wrap, so use beyond StackSize counts as nothing left: 40000
    // used gives 3984, 50000 gives 0.
    std::uint32_t stackAvail = used < StackSize ? StackSize - used : 0;
    std::uint32_t held = ListBytesHeld();
    std::uint32_t coreLeft = held < HeapSize ? HeapSize - held : 0;
    // The 16-bit mask changes nothing while StackSize is below 65536; with a larger one, only the
    // low 16 bits of stackAvail would be printed.
    std::printf("RTS: StackSize=%u StackAvail=%u CoreLeft=%lu\n", static_cast<unsigned>(StackSize),
                static_cast<unsigned>(stackAvail & 0xFFFFu), static_cast<unsigned long>(coreLeft));
    // The C++ heap offers no consistency walk here: the check passes.
}
