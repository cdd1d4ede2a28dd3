// SPDX-License-Identifier: MIT
// What velk-apply reports after the run: the diff of each file that changed, the summary line,
// and with --format=json one JSON document with both.
#include "apply/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apply/explain.h"
#include "apply/file_ops.h"
#include "apply/handlers.h"
#include "apply/metadata.h"
#include "apply/process.h"
#include "apply/report_json.h"
#include "apply/safe_files.h"
#include "platform/companion_io.h"

namespace {

enum class Outcome { Unchanged, Changed, Created, Deleted, Refused, RolledBack, NotWritten, NotCounted };

// ORDER OUTCOMES: as Outcome.
constexpr const char* OutcomeNames[] = {"unchanged", "changed",     "created",     "deleted",
                                        "refused",   "rolled_back", "not_written", "not_counted"};
// ORDER OUTCOMES end.

std::map<std::string, FileMark> Marks;  // name -> what became of a file not written as asked
std::vector<std::string> Changed;       // names of the files changed, created or deleted
RunReport Json;                         // --format=json: the document, gathered as the report goes
int SavedStdout = -1;                   // --format=json: the real standard output during the run
std::string CapturePath;                // --format=json: where velk's standard output goes meanwhile

Outcome StateOutcome(const ApplyOptions& options, const Target& target) {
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
        MetadataChange change;
        if (same && MetadataChangeOf(target.name, target.path, true, change)) same = false;
        return same ? Outcome::Unchanged : Outcome::Changed;
    }
    if (after) return Outcome::Created;
    if (before) return Outcome::Deleted;
    return Outcome::Unchanged;
}

Outcome OutcomeOf(const ApplyOptions& options, const Target& target) {
    if (target.special) return Outcome::NotCounted;
    auto mark = Marks.find(target.name);
    if (mark != Marks.end()) {
        if (mark->second == FileMark::RolledBack) return Outcome::RolledBack;
        // New content that is in place counts as what it is, whatever failed after it.
        if (!target.replaced) return mark->second == FileMark::Refused ? Outcome::Refused : Outcome::NotWritten;
    }
    return StateOutcome(options, target);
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

// The files that hold a target's content before and after the run ("/dev/null" where it has
// none); the old side is "" when its old content could not be kept.
void DiffSides(const ApplyOptions& options, const Target& target, Outcome outcome, std::string& oldPath,
               std::string& newPath) {
    oldPath = newPath = "/dev/null";
    if (outcome != Outcome::Created) oldPath = options.dryRun ? target.path : target.original;
    if (outcome != Outcome::Deleted)
        newPath = options.dryRun && !target.content.empty() ? target.content : target.path;
}

bool ReadWhole(const std::string& path, std::string& text);

// Prints the diff of one target; false when it could not be made.
bool PrintDiff(const ApplyOptions& options, const Target& target, Outcome outcome) {
    std::string label = LabelName(target.name);
    std::string oldPath, newPath;
    DiffSides(options, target, outcome, oldPath, newPath);
    std::string oldLabel = outcome == Outcome::Created ? "/dev/null" : "a/" + label;
    std::string newLabel = outcome == Outcome::Deleted ? "/dev/null" : "b/" + label;
    // Its old content could not be kept: the message about that is out already.
    if (oldPath.empty()) return false;
    // Same content, other metadata: the metadata line said it all.
    if (outcome == Outcome::Changed && SameFiles(oldPath.c_str(), newPath.c_str())) return true;
    std::fflush(stdout);
    int status = 0;
    if (options.explain) {
        // The diff goes through a private file so that its added lines can be annotated.
        std::string kept;
        int fd = SafeFilesPrivateFile(kept);
        if (fd < 0) return false;
        status = RunDiff(oldPath.c_str(), oldLabel.c_str(), newPath.c_str(), newLabel.c_str(), fd);
        close(fd);
        std::string diff;
        if ((status == 0 || status == 1) && !ReadWhole(kept, diff)) {
            std::fprintf(stderr, "velk-apply: cannot read the diff of '%s': %s\n", target.name.c_str(),
                         std::strerror(errno));
            return false;
        }
        diff = ExplainDiff(diff, target.name);
        if (std::fwrite(diff.data(), 1, diff.size(), stdout) != diff.size()) return false;
    } else {
        status = RunDiff(oldPath.c_str(), oldLabel.c_str(), newPath.c_str(), newLabel.c_str(), -1);
    }
    if (status == 0 || status == 1) return true;
    if (status < 0)
        std::fprintf(stderr, "velk-apply: cannot run diff: %s\n", std::strerror(errno));
    else
        std::fprintf(stderr, "velk-apply: diff of '%s' failed with status %d\n", target.name.c_str(), status);
    return false;
}

// The whole content of `path` into `text`; false (errno set) when it cannot be read.
bool ReadWhole(const std::string& path, std::string& text) {
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[1 << 14];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int error = errno;
            close(fd);
            errno = error;
            return false;
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

// --format=json: the diff of one target, as content before and after; false when a side cannot be read.
bool KeepDiff(const ApplyOptions& options, const Target& target, Outcome outcome, FileReport& file) {
    std::string oldPath, newPath;
    DiffSides(options, target, outcome, oldPath, newPath);
    if (oldPath.empty()) return false;
    for (auto [path, text] : {std::make_pair(&oldPath, &file.before), std::make_pair(&newPath, &file.after)}) {
        if (ReadWhole(*path, *text)) continue;
        std::fprintf(stderr, "velk-apply: cannot read '%s' for the report: %s\n", path->c_str(), std::strerror(errno));
        return false;
    }
    file.hasDiff = true;
    return true;
}

// Ends the capture of velk's standard output and keeps what it holds for the document.
void EndCapture() {
    if (SavedStdout < 0) return;
    std::fflush(stdout);
    dup2(SavedStdout, 1);
    close(SavedStdout);
    SavedStdout = -1;
    if (!ReadWhole(CapturePath, Json.output))
        std::fprintf(stderr, "velk-apply: cannot read velk's output back from '%s': %s\n", CapturePath.c_str(),
                     std::strerror(errno));
}

}  // namespace

void ReportMarkFile(const std::string& name, FileMark mark) {
    auto found = Marks.find(name);
    if (found == Marks.end())
        Marks.emplace(name, mark);
    else if (mark == FileMark::RolledBack)
        found->second = mark;
}

void ReportStart(const ApplyOptions& options) {
    if (options.format != ApplyFormat::Json) return;
    std::fflush(stdout);
    int fd = SafeFilesPrivateFile(CapturePath);
    if (fd < 0) return;  // the message is out; velk's output then goes before the document
    SavedStdout = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (SavedStdout < 0 || dup2(fd, 1) < 0) {
        std::fprintf(stderr, "velk-apply: cannot send velk's output aside for --format=json: %s\n",
                     std::strerror(errno));
        if (SavedStdout >= 0) close(SavedStdout);
        SavedStdout = -1;
    }
    close(fd);
}

ApplyCounts ReportFiles(const ApplyOptions& options, bool& trouble) {
    EndCapture();
    bool json = options.format == ApplyFormat::Json;
    ApplyCounts counts;
    std::set<std::string> seen;
    for (const Target& target : SafeFilesTargets()) {
        seen.insert(target.name);
        Outcome outcome = OutcomeOf(options, target);
        switch (outcome) {
            case Outcome::Unchanged: ++counts.unchanged; break;
            case Outcome::Changed: ++counts.changed; break;
            case Outcome::Created: ++counts.created; break;
            case Outcome::Deleted: ++counts.deleted; break;
            case Outcome::Refused: ++counts.refused; break;
            case Outcome::RolledBack: ++counts.rolledBack; break;
            case Outcome::NotWritten: ++counts.notWritten; break;
            case Outcome::NotCounted: break;
        }
        bool differs = outcome == Outcome::Changed || outcome == Outcome::Created || outcome == Outcome::Deleted;
        if (differs) Changed.push_back(target.name);
        MetadataChange change;
        bool metadata = differs && outcome != Outcome::Deleted &&
                        MetadataChangeOf(target.name, target.path, options.dryRun, change);
        bool shows = differs && (options.dryRun || options.showDiff);
        if (json) {
            FileReport file;
            file.name = target.name;
            file.path = target.path;
            file.state = OutcomeNames[static_cast<int>(outcome)];
            file.backedUp = target.backedUp;
            if (shows && !KeepDiff(options, target, outcome, file)) trouble = true;
            if (options.explain && outcome != Outcome::Deleted) {
                file.hasExplain = true;
                file.explain = ExplainEntries(target.name);
            }
            if (metadata) {
                file.modeBefore = change.modeBefore;
                file.modeAfter = change.modeAfter;
                file.ownerBefore = change.ownerBefore;
                file.ownerAfter = change.ownerAfter;
            }
            Json.files.push_back(file);
            continue;
        }
        if (!shows) continue;
        if (metadata) {
            std::fflush(stdout);
            std::printf("%s: %s\n", LabelName(target.name).c_str(), MetadataText(change).c_str());
        }
        if (!PrintDiff(options, target, outcome)) trouble = true;
    }
    // Names refused before they became files of the run (a name that climbs out of --root).
    for (const auto& [name, mark] : Marks) {
        if (seen.count(name)) continue;
        Outcome outcome = mark == FileMark::Refused ? Outcome::Refused : Outcome::NotWritten;
        ++(outcome == Outcome::Refused ? counts.refused : counts.notWritten);
        if (json) {
            FileReport file;
            file.name = name;
            file.state = OutcomeNames[static_cast<int>(outcome)];
            Json.files.push_back(file);
        }
    }
    std::fflush(stdout);
    return counts;
}

const std::vector<std::string>& ReportChangedFiles() { return Changed; }

void PrintSummary(const ApplyOptions& options, const ApplyCounts& counts) {
    std::string extra;
    // The kinds of a run that went wrong are shown only when there is one, so a good run's line stays short.
    if (counts.refused) extra += ", " + std::to_string(counts.refused) + " refused";
    if (counts.rolledBack) extra += ", " + std::to_string(counts.rolledBack) + " rolled back";
    if (counts.notWritten) extra += ", " + std::to_string(counts.notWritten) + " not written";
    int failed = 0;
    for (const HandlerReport& handler : HandlerResults())
        if (handler.ran && handler.status != 0) ++failed;
    if (failed)
        extra += "; " + std::to_string(failed) + " --on-change command" + (failed == 1 ? "" : "s") +
                 " failed, the files stay committed";
    std::fprintf(stderr, "velk-apply: %s%d changed, %d unchanged, %d created, %d deleted%s\n",
                 options.dryRun ? "dry run, nothing written: " : "", counts.changed, counts.unchanged, counts.created,
                 counts.deleted, extra.c_str());
    if (options.format != ApplyFormat::Json) return;
    Json.dryRun = options.dryRun;
    Json.counts = counts;
    Json.handlers = HandlerResults();
    std::fflush(stderr);
    PrintJsonReport(Json);
}
