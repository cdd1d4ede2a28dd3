// SPDX-License-Identifier: MIT
// The report of a velk-matrix run as a table on the console.
#include "matrix/report.h"

#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include <sys/wait.h>

#include "matrix/review.h"

namespace {

// Pads with spaces to `width` characters, on the left when `right` is set and on the right
// otherwise: "42" at width 5 becomes "   42" or "42   ". Text that already fills the width comes
// back whole, never cut, and this test also keeps the unsigned subtraction below from wrapping.
std::string Pad(const std::string& text, std::size_t width, bool right) {
    if (text.size() >= width) return text;
    std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

// There is no default label, so a compiler that checks switches over enums can point out an
// enumerator added later. NotChecked leaves the switch and shares the dash that StatusText prints
// for a selection that did not finish.
const char* VerdictText(CheckVerdict verdict) {
    switch (verdict) {
        case CheckVerdict::Same: return "same";
        case CheckVerdict::Differs: return "differs";
        case CheckVerdict::New: return "new";
        case CheckVerdict::NotChecked: break;
    }
    return "-";
}

// The diffs, each hunk once: under its file's header lines, and followed by the selections that
// have it when there are several. A hunk of one selection prints as diff printed it.
void PrintSharedHunks(const ReportInput& input) {
    // SIZE_MAX stands for "no header printed yet": no index reaches it, so the first group always
    // gets its header.
    std::size_t lastSelection = SIZE_MAX, lastChunk = SIZE_MAX;
    for (const SharedHunk& group : GroupHunks(input.results)) {
        // The first selection of a group, together with its chunk there, tells which header the
        // hunk belongs under. Two successive groups with the same pair are hunks of one file's
        // diff and print under one header.
        std::size_t first = group.selections.front();
        if (first != lastSelection || group.firstChunk != lastChunk) std::fputs(group.header.c_str(), stdout);
        std::fputs(group.hunk.c_str(), stdout);
        // A hunk without a final newline gets one, so that the next header or the list of
        // selections starts on its own line.
        if (!group.hunk.empty() && group.hunk.back() != '\n') std::fputs("\n", stdout);
        lastSelection = first;
        lastChunk = group.firstChunk;
        if (group.selections.size() < 2) continue;
        std::string names;
        for (std::size_t i : group.selections) names += " " + input.selections[i].name;
        std::printf("(the same change in %zu selections:%s)\n", group.selections.size(), names.c_str());
        // What follows gets its header again, so that it is not read as part of the list.
        lastSelection = SIZE_MAX;
    }
}

// A section "HEADING:" with a name a line, when there are any.
void PrintNames(const char* heading, const std::vector<std::string>& names) {
    // No heading without names, so callers can pass their lists without testing them first.
    if (names.empty()) return;
    std::printf("\n%s:\n", heading);
    for (const std::string& name : names) std::printf("  %s\n", name.c_str());
}

}  // namespace

bool ErrorLocation(const std::string& error, std::string& source, long& line, std::string& message) {
    const std::string lead = "Error at ";
    if (error.compare(0, lead.size(), lead) != 0) return false;
    std::size_t close = error.find("): ", lead.size());
    if (close == std::string::npos) return false;
    // Searching backwards from the closing parenthesis finds the one around the number, even when
    // the source name has parentheses itself.
    std::size_t open = error.rfind('(', close);
    // Empty parentheses are refused here, because the digit test below finds nothing wrong with an
    // empty string.
    if (open == std::string::npos || open < lead.size() || open + 1 == close) return false;
    std::string digits = error.substr(open + 1, close - open - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    source = error.substr(lead.size(), open - lead.size());
    line = std::strtol(digits.c_str(), nullptr, 10);
    message = error.substr(close + 3);
    return true;
}

std::string StatusText(const SelectionResult& result) {
    // `finished` is tested first: the wait status is decoded only for a selection that ran to its
    // end.
    if (!result.finished) return "-";
    if (WIFSIGNALED(result.waitStatus)) return "signal " + std::to_string(WTERMSIG(result.waitStatus));
    return std::to_string(WEXITSTATUS(result.waitStatus));
}

// Goes by index because a result carries no name here: `results[i]` belongs to `selections[i]`,
// and both must keep the same order.
std::vector<std::string> NamesWithVerdict(const ReportInput& input, CheckVerdict verdict) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < input.results.size(); ++i)
        if (input.results[i].check == verdict) names.push_back(input.selections[i].name);
    return names;
}

bool SelectionFailed(const SelectionResult& result, bool checked) {
    // An unfinished selection fails in either mode, whatever its verdict says.
    if (!result.finished) return true;
    // With `checked`, the exit status plays no part: a run that exits with 1 passes if its verdict
    // is Same, and one that exits with 0 fails if it is New, Differs or NotChecked.
    if (checked) return result.check != CheckVerdict::Same;
    // WIFEXITED comes first, so that a run ended by a signal counts as failed and its status is
    // not read as an exit code.
    return !(WIFEXITED(result.waitStatus) && WEXITSTATUS(result.waitStatus) == 0);
}

void PrintTextReport(const ReportInput& input) {
    // The directory's name is the only sign that a check was asked for; the SNAPSHOT column, the
    // lists of new and changed selections and the second half of the summary depend on it.
    bool checked = !input.checkDir.empty();
    PrintSharedHunks(input);

    std::vector<std::vector<std::string>> rows;
    // The heading is the first row, so its words count for the column widths too. SNAPSHOT is
    // added under the same condition as its cell below, which keeps each row as long as the
    // heading and `widths[c]` in range.
    std::vector<std::string> heading = {"SELECTION", "STATUS", "FILES", "BYTES"};
    if (checked) heading.push_back("SNAPSHOT");
    heading.push_back("FIRST ERROR");
    rows.push_back(heading);
    for (std::size_t i = 0; i < input.results.size(); ++i) {
        const SelectionResult& result = input.results[i];
        std::vector<std::string> row = {input.selections[i].name, StatusText(result), std::to_string(result.files),
                                        std::to_string(result.bytes)};
        if (checked) row.push_back(VerdictText(result.check));
        row.push_back(result.error);
        rows.push_back(row);
    }
    std::vector<std::size_t> widths(heading.size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            if (row[c].size() > widths[c]) widths[c] = row[c].size();
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            bool last = c + 1 == row.size();
            // Columns 1 to 3 are STATUS, FILES and BYTES, aligned to the right. SNAPSHOT comes
            // after them, so adding it does not move these indexes.
            bool number = c >= 1 && c <= 3;
            // The last column stays unpadded, as a long error would otherwise widen every line.
            // When the error is empty, the padding and separator before it remain at the end, and
            // the loop below strips them.
            line += last ? row[c] : Pad(row[c], widths[c], number) + "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }

    // A first pass finds out whether there is anything to list, so that neither heading prints
    // above an empty section.
    bool anyCommand = false, anyRefusal = false;
    for (const SelectionResult& result : input.results) {
        anyCommand = anyCommand || !result.commands.empty();
        anyRefusal = anyRefusal || !result.refusals.empty();
    }
    if (anyCommand) {
        std::fputs("\nCommands not run (--run-commands runs them):\n", stdout);
        for (std::size_t i = 0; i < input.results.size(); ++i)
            for (const std::string& command : input.results[i].commands)
                std::printf("  %s: %s\n", input.selections[i].name.c_str(), command.c_str());
    }
    if (anyRefusal) {
        std::fputs("\nRefused names (nothing is written outside the output tree):\n", stdout);
        for (std::size_t i = 0; i < input.results.size(); ++i)
            for (const std::string& refusal : input.results[i].refusals)
                std::printf("  %s: %s\n", input.selections[i].name.c_str(), refusal.c_str());
    }
    if (checked) {
        // Each kind of difference by name, as the check fails on each.
        PrintNames("New, not in the snapshot", NamesWithVerdict(input, CheckVerdict::New));
        PrintNames("Changed from the snapshot", NamesWithVerdict(input, CheckVerdict::Differs));
    }
    // The obsolete ones: in the snapshot and in no selection (of any shard).
    PrintNames("In the snapshot but not run", input.snapshotOnly);
    // Only `added` is tested before both pointers are used, so whoever sets `added` must set
    // `dropped` as well.
    if (input.added) {
        PrintNames(("Added to " + input.updateDir).c_str(), *input.added);
        PrintNames(("Dropped from " + input.updateDir).c_str(), *input.dropped);
    }
    // An empty list of accepted names is still reported, as "none"; a null pointer prints nothing.
    if (input.accepted) {
        std::printf("\nAccepted into %s:", input.updateDir.c_str());
        for (const std::string& name : *input.accepted) std::printf(" %s", name.c_str());
        std::fputs(input.accepted->empty() ? " none\n" : "\n", stdout);
    }

    if (!input.explainFile.empty()) {
        std::printf("\nLine %s:%ld:\n", input.explainFile.c_str(), input.explainLine);
        for (std::size_t i = 0; i < input.results.size(); ++i) {
            // A null answer means the line is in no output of this selection; the selection is
            // still listed, with words that say so.
            const MatrixMapLine* line = FindMappedLine(input.results[i].map, input.explainFile, input.explainLine);
            std::printf("  %s: %s\n", input.selections[i].name.c_str(),
                        line ? line->text.c_str() : "no such line written");
        }
    }
    if (input.coverage) {
        std::size_t count = input.results.size(), never = 0;
        std::fputs("\nCoverage of the script's text lines:\n", stdout);
        for (const CoverageLine& line : *input.coverage) {
            std::string names;
            for (std::size_t i : line.selections) names += " " + input.selections[i].name;
            // Each name brings its own leading space, so the colon is printed only when names
            // follow: "2 of 3 selections: a b", but "0 of 3 selections".
            std::printf("  %s(%ld): %zu of %zu selection%s%s%s\n", line.source.c_str(), line.line,
                        line.selections.size(), count, count == 1 ? "" : "s", names.empty() ? "" : ":",
                        names.c_str());
            // The comparison adds 1 for a line without selections and 0 otherwise; the total heads
            // the second list below.
            never += line.selections.empty();
        }
        std::printf("\nText lines no selection emits: %zu of %zu\n", never, input.coverage->size());
        for (const CoverageLine& line : *input.coverage)
            if (line.selections.empty())
                std::printf("  %s(%ld): 0 of %zu selection%s\n", line.source.c_str(), line.line, count,
                            count == 1 ? "" : "s");
    }

    std::size_t failed = 0, differ = 0;
    for (const SelectionResult& result : input.results) {
        // Passing false counts by exit status even under a check. A failure that the snapshot
        // expects therefore shows as failed but not as differing.
        if (SelectionFailed(result, false)) ++failed;
        if (checked && result.check != CheckVerdict::Same) ++differ;
    }
    std::size_t count = input.results.size();
    std::printf("\n%zu selection%s: %zu failed", count, count == 1 ? "" : "s", failed);
    // Snapshot entries that were not run count as differences too. The verb follows the sum: one
    // changed selection and no such entry give "1 differs from", one of each gives "2 differ
    // from".
    if (checked) std::printf(", %zu differ%s from %s", differ + input.snapshotOnly.size(),
                             differ + input.snapshotOnly.size() == 1 ? "s" : "", input.checkDir.c_str());
    std::fputs("\n", stdout);
}
