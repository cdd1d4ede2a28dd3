// SPDX-License-Identifier: MIT
// What velk-apply reports after the run: the diff of each file that changed, and the summary line.
#include "apply/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "apply/file_ops.h"
#include "apply/process.h"
#include "apply/safe_files.h"

namespace {

enum class Outcome { Unchanged, Changed, Created, Deleted, NotCounted };

Outcome OutcomeOf(const ApplyOptions& options, const Target& target) {
    if (target.special) return Outcome::NotCounted;
    bool before = target.existedBefore;
    bool after = target.present;
    if (!options.dryRun) {
        // A command of the run may have made or removed it since.
        struct stat info;
        after = lstat(target.path.c_str(), &info) == 0;
    }
    if (before && after) {
        if (!options.dryRun) return target.replaced ? Outcome::Changed : Outcome::Unchanged;
        bool same = target.content.empty() || SameFiles(target.path.c_str(), target.content.c_str());
        return same ? Outcome::Unchanged : Outcome::Changed;
    }
    if (after) return Outcome::Created;
    if (before) return Outcome::Deleted;
    return Outcome::Unchanged;
}

// The name in a diff label: the target's name without a leading "/" or "./", as in a/etc/hosts.
std::string LabelName(const std::string& name) {
    std::size_t start = 0;
    for (;;) {
        if (name.compare(start, 1, "/") == 0)
            start += 1;
        else if (name.compare(start, 2, "./") == 0)
            start += 2;
        else
            break;
    }
    return name.substr(start);
}

// Prints the diff of one target; false when it could not be made.
bool PrintDiff(const ApplyOptions& options, const Target& target, Outcome outcome) {
    std::string label = LabelName(target.name);
    std::string oldPath = "/dev/null", oldLabel = "/dev/null";
    std::string newPath = "/dev/null", newLabel = "/dev/null";
    if (outcome != Outcome::Created) {
        oldPath = options.dryRun ? target.path : target.original;
        oldLabel = "a/" + label;
    }
    if (outcome != Outcome::Deleted) {
        newPath = options.dryRun && !target.content.empty() ? target.content : target.path;
        newLabel = "b/" + label;
    }
    // Its old content could not be kept: the message about that is out already.
    if (oldPath.empty()) return false;
    std::fflush(stdout);
    int status = RunDiff(oldPath, oldLabel, newPath, newLabel);
    if (status == 0 || status == 1) return true;
    if (status < 0)
        std::fprintf(stderr, "velk-apply: cannot run diff: %s\n", std::strerror(errno));
    else
        std::fprintf(stderr, "velk-apply: diff of '%s' failed with status %d\n", target.name.c_str(), status);
    return false;
}

}  // namespace

ApplyCounts ReportFiles(const ApplyOptions& options, bool& trouble) {
    ApplyCounts counts;
    for (const Target& target : SafeFilesTargets()) {
        Outcome outcome = OutcomeOf(options, target);
        switch (outcome) {
            case Outcome::Unchanged: ++counts.unchanged; break;
            case Outcome::Changed: ++counts.changed; break;
            case Outcome::Created: ++counts.created; break;
            case Outcome::Deleted: ++counts.deleted; break;
            case Outcome::NotCounted: break;
        }
        bool differs = outcome == Outcome::Changed || outcome == Outcome::Created || outcome == Outcome::Deleted;
        if (differs && (options.dryRun || options.showDiff) && !PrintDiff(options, target, outcome)) trouble = true;
    }
    std::fflush(stdout);
    return counts;
}

void PrintSummary(const ApplyOptions& options, const ApplyCounts& counts) {
    std::fprintf(stderr, "velk-apply: %s%d changed, %d unchanged, %d created, %d deleted\n",
                 options.dryRun ? "dry run, nothing written: " : "", counts.changed, counts.unchanged, counts.created,
                 counts.deleted);
}
