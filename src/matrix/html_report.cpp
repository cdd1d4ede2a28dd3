// SPDX-License-Identifier: MIT
// The report as one page: the data gathered from the trees, the snapshot, the diffs and the line
// maps, written as JSON by jsoncpp into the page's template with its style and script, all three
// embedded at build time from src/matrix/page/.
#include "matrix/html_report.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include "matrix/coverage.h"
#include "matrix/processes.h"
#include "matrix/snapshot.h"
#include "matrix/tree.h"
#include "model/script_model.h"
#include "platform/companion_io.h"

// The page's template, style and script, made into arrays by src/matrix/page/embed.cmake.
extern const char VelkPageHtml[];
extern const char VelkPageCss[];
extern const char VelkPageJs[];

namespace {

// A diff longer than this is cut in the page, at a line end, with a line saying how much is
// left out; the page collapses long diffs well below it.
constexpr std::size_t MaxPageDiffBytes = 512 * 1024;
// The most common contents of each file, against which every selection's content is diffed, so
// that the page can compare two selections when one of them has one of these.
constexpr std::size_t ReferenceVariants = 6;
// Diffs run at once at most, whatever --jobs says: each waits in a thread of its own.
constexpr std::size_t MaxDiffThreads = 64;
// The key of a variant that is no regular file (a link or a special file a command made): named,
// not diffed.
constexpr std::uint64_t NotRegularSize = ~std::uint64_t(0);

// One cell's two sides: the run's file and the snapshot's, each a variant of the column's file.
struct Cell {
    int run = -1, snap = -1;      // variant indexes, -1 where the file is absent
    int snapDiff = -1, map = -1;  // the diff against the snapshot, the run's line map
};

// One column: an output file, its distinct contents and where each can be read.
struct Column {
    std::string path;
    bool redacted = false;
    std::map<std::pair<std::uint64_t, std::size_t>, std::vector<int>> bySum;  // (size, hash) -> variants
    std::vector<std::string> paths;      // a file holding each variant
    std::vector<bool> regular;           // whether each variant is a regular file
    std::vector<std::size_t> runCount;   // the selections whose run has each variant
    std::map<std::pair<int, int>, int> pairDiffs;  // (old variant, new variant) -> diff
};

// One diff to run: the column and the two variants, and where its text goes.
struct DiffTask {
    std::size_t column;
    int oldVariant, newVariant;
    std::string text;
    std::string error;
    bool failed = false;
};

std::string SideText(const Column& column, int variant) {
    return variant < 0 ? "/dev/null" : column.paths[static_cast<std::size_t>(variant)];
}

// Reads what one fd holds from its start.
bool ReadBack(int fd, std::string& text) {
    text.clear();
    char block[1 << 14];
    off_t offset = 0;
    for (;;) {
        ssize_t got = pread(fd, block, sizeof block, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(block, static_cast<std::size_t>(got));
        offset += got;
    }
}

// The diff's text without its two label lines (the page names both sides itself, so that the
// same change in two selections has the same text), cut at MaxPageDiffBytes.
std::string PageDiffText(const std::string& raw) {
    std::size_t start = 0;
    for (int header = 0; header < 2 && start < raw.size(); ++header) {
        if (raw.compare(start, 4, header == 0 ? "--- " : "+++ ") != 0) break;
        std::size_t end = raw.find('\n', start);
        start = end == std::string::npos ? raw.size() : end + 1;
    }
    std::string text = raw.substr(start);
    if (text.size() <= MaxPageDiffBytes) return text;
    std::size_t cut = text.rfind('\n', MaxPageDiffBytes);
    cut = cut == std::string::npos ? 0 : cut + 1;
    std::size_t left = static_cast<std::size_t>(std::count(text.begin() + static_cast<long>(cut), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n') ++left;
    return text.substr(0, cut) + "\\ " + std::to_string(left) + " more lines of this diff are not in the page (over " +
           std::to_string(MaxPageDiffBytes / 1024) + " KiB): run diff -u on the two files\n";
}

// Runs one diff into a memory file of the thread's own.
void RunTask(std::vector<Column>& columns, DiffTask& task, int fd) {
    const Column& column = columns[task.column];
    bool oldRegular = task.oldVariant < 0 || column.regular[static_cast<std::size_t>(task.oldVariant)];
    bool newRegular = task.newVariant < 0 || column.regular[static_cast<std::size_t>(task.newVariant)];
    if (!oldRegular || !newRegular) {
        task.text = "\\ Not a regular file: " + column.path + "\n";
        return;
    }
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        task.error = std::string("cannot reset a memory file: ") + std::strerror(errno);
        task.failed = true;
        return;
    }
    std::string oldPath = SideText(column, task.oldVariant), newPath = SideText(column, task.newVariant);
    int status = RunDiff(oldPath, newPath, column.path, column.path, fd, task.error);
    std::string raw;
    if (status == 2 || !ReadBack(fd, raw)) {
        if (status != 2) task.error = std::string("cannot read diff's output: ") + std::strerror(errno);
        task.failed = true;
        return;
    }
    task.text = PageDiffText(raw);
    // diff shows no line for an empty file on one side only.
    if (task.text.empty())
        task.text = task.oldVariant < 0 ? "\\ New empty file\n" : task.newVariant < 0 ? "\\ Removed empty file\n" : "";
}

// Runs the diffs, `jobs` at a time: each is a process of its own, so threads only wait. The
// calling thread takes its share too, so that the diffs run even when no thread can be started.
bool RunTasks(std::vector<Column>& columns, std::vector<DiffTask>& tasks, unsigned jobs, std::string& error) {
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        int fd = memfd_create("velk-matrix-diff", MFD_CLOEXEC);
        // A thread without its memory file takes no task, and leaves them to the others.
        if (fd < 0) return;
        // A stop signal ends the page: no task is taken after it.
        for (std::size_t i; !StopSignalCaught() && (i = next.fetch_add(1)) < tasks.size();) RunTask(columns, tasks[i], fd);
        close(fd);
    };
    std::size_t count = std::min<std::size_t>({std::max(jobs, 1u), tasks.size(), MaxDiffThreads});
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < count; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();
    if (StopSignalCaught()) {
        error = "stopped by a signal";
        return false;
    }
    if (next.load() < tasks.size()) {
        error = std::string("cannot make a memory file for diff: ") + std::strerror(errno);
        return false;
    }
    for (const DiffTask& task : tasks)
        if (task.failed) {
            error = task.error;
            return false;
        }
    return true;
}

// The variant of `file` (a walked entry below `root`) in `column`, read to tell contents apart.
bool AddVariant(Column& column, const std::string& root, const TreeEntry& entry, bool fromRun, int& variant,
                std::string& error) {
    std::string path = root + "/" + entry.path;
    std::pair<std::uint64_t, std::size_t> sum{NotRegularSize, 0};
    if (entry.kind == 'f') {
        // Only a sum is kept of each content, so that a large tree is not held in memory.
        std::string content;
        if (!ReadWholeFile(path, content)) {
            error = "cannot read " + PathError(path);
            return false;
        }
        sum = {content.size(), std::hash<std::string>()(content)};
    }
    variant = -1;
    for (int candidate : column.bySum[sum]) {
        bool same = entry.kind != 'f';
        if (!same && !SameContent(path, column.paths[static_cast<std::size_t>(candidate)], same, error)) return false;
        if (same) {
            variant = candidate;
            break;
        }
    }
    if (variant < 0) {
        variant = static_cast<int>(column.paths.size());
        column.bySum[sum].push_back(variant);
        column.paths.push_back(path);
        column.regular.push_back(entry.kind == 'f');
        column.runCount.push_back(0);
    }
    if (fromRun) ++column.runCount[static_cast<std::size_t>(variant)];
    return true;
}

// The page's tables of map pieces, lists of pieces per line and maps per file, each entry once.
struct MapTables {
    Json::Value pieces{Json::arrayValue}, lineLists{Json::arrayValue}, fileMaps{Json::arrayValue};
    std::map<std::string, int> pieceIds, lineListIds, fileMapIds;

    static int Intern(std::map<std::string, int>& ids, Json::Value& table, const std::string& key,
                      const Json::Value& value) {
        auto found = ids.find(key);
        if (found != ids.end()) return found->second;
        int id = static_cast<int>(table.size());
        ids.emplace(key, id);
        table.append(value);
        return id;
    }

    int Piece(const MatrixMapPiece& piece) {
        Json::Value value(Json::arrayValue);
        value.append(piece.source);
        value.append(Json::Int64(piece.line));
        value.append(piece.condition);
        value.append(piece.origin);
        value.append(piece.stream);
        value.append(Json::Int64(piece.streamLine));
        std::string key = piece.source + '\0' + std::to_string(piece.line) + '\0' + piece.condition + '\0' +
                          piece.origin + '\0' + piece.stream + '\0' + std::to_string(piece.streamLine);
        return Intern(pieceIds, pieces, key, value);
    }

    int File(const MatrixMapFile& file) {
        Json::Value lines(Json::arrayValue);
        std::string fileKey;
        for (const MatrixMapLine& line : file.lines) {
            Json::Value ids(Json::arrayValue);
            std::string key;
            for (const MatrixMapPiece& piece : line.pieces) {
                int id = Piece(piece);
                ids.append(id);
                key += std::to_string(id) + ",";
            }
            int list = Intern(lineListIds, lineLists, key, ids);
            lines.append(list);
            fileKey += std::to_string(list) + ",";
        }
        return Intern(fileMapIds, fileMaps, fileKey, lines);
    }
};

// The script lines that wrote a piece of a redacted file: its own, and each #DEFINE or #REDEF
// whose value it expanded ("%NAME%=macro@SOURCE(LINE)").
void HideBehind(const MatrixMapPiece& piece, std::set<std::pair<std::string, long>>& hidden) {
    if (piece.origin == "script") hidden.insert({piece.source, piece.line});
    const std::string lead = "=macro@";
    for (std::size_t at = piece.names.find(lead); at != std::string::npos; at = piece.names.find(lead, at + 1)) {
        std::size_t start = at + lead.size();
        std::size_t end = piece.names.find(' ', start);
        std::string place = piece.names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t open = place.rfind('(');
        if (open == std::string::npos || place.empty() || place.back() != ')') continue;
        hidden.insert({place.substr(0, open), std::strtol(place.c_str() + open + 1, nullptr, 10)});
    }
}

char CellLetter(const Cell& cell, bool checked, bool redacted, bool failed) {
    if (failed) return 'f';
    if (cell.run < 0 && cell.snap < 0) return '.';
    if (!checked) return 'n';
    if (cell.run >= 0 && cell.snap >= 0) return cell.run == cell.snap ? 's' : 'c';
    // A redacted file is same or changed, nothing more.
    if (redacted) return 'c';
    return cell.run >= 0 ? 'n' : 'm';
}

const char* VerdictWord(CheckVerdict verdict) {
    switch (verdict) {
        case CheckVerdict::Same: return "same";
        case CheckVerdict::Differs: return "differs";
        case CheckVerdict::New: return "new";
        case CheckVerdict::NotChecked: break;
    }
    return "";
}

// The script as velk reads it, each line once with its text and how many selections emit it;
// the text of a line that feeds a redacted file is left out.
Json::Value ScriptJson(const RunSettings& settings, const std::vector<CoverageLine>& coverage,
                       const std::set<std::pair<std::string, long>>& hidden, bool& truncated) {
    ModelInput model;
    model.script = settings.script;
    if (!settings.memoryName.empty()) model.texts[settings.memoryName] = settings.memoryText;
    ScriptModel built = BuildScriptModel(model);
    truncated = built.truncated;
    std::map<std::pair<std::string, long>, std::size_t> counts;
    for (const CoverageLine& line : coverage) counts[{line.source, line.line}] = line.selections.size();
    Json::Value sources(Json::arrayValue), lines(Json::arrayValue);
    for (const ModelSource& source : built.sources) sources.append(source.name);
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (const ModelLine& line : built.lines) {
        // A long line read in pieces shows once, by its first piece; an included source once.
        if (line.columnOffset != 0 || !seen.insert({line.source, line.line}).second) continue;
        std::pair<std::string, long> key{built.sources[line.source].name, static_cast<long>(line.line)};
        Json::Value entry(Json::arrayValue);
        entry.append(line.source);
        entry.append(line.line);
        if (hidden.count(key))
            entry.append(Json::Value());
        else
            entry.append(std::string(built.Text(line.raw)));
        auto count = counts.find(key);
        entry.append(count == counts.end() ? -1 : static_cast<int>(count->second));
        lines.append(entry);
    }
    Json::Value script(Json::objectValue);
    script["sources"] = sources;
    script["lines"] = lines;
    return script;
}

// The diffs the page holds: each selection's file against the snapshot's, and each content of a
// file against its most common ones; every pair of contents once, none of a redacted file.
// `taskOf` finds a pair's task per column.
void PlanDiffs(const std::vector<Column>& columns, const std::vector<Cell>& cells, std::size_t count, bool checked,
               std::vector<DiffTask>& tasks, std::vector<std::map<std::pair<int, int>, std::size_t>>& taskOf) {
    std::size_t width = columns.size();
    auto want = [&](std::size_t c, int oldVariant, int newVariant) {
        if (oldVariant == newVariant || columns[c].redacted) return;
        if (taskOf[c].emplace(std::make_pair(oldVariant, newVariant), tasks.size()).second)
            tasks.push_back({c, oldVariant, newVariant, "", "", false});
    };
    for (std::size_t c = 0; c < width; ++c) {
        std::vector<int> order;
        for (std::size_t v = 0; v < columns[c].runCount.size(); ++v)
            if (columns[c].runCount[v] > 0) order.push_back(static_cast<int>(v));
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return columns[c].runCount[static_cast<std::size_t>(a)] > columns[c].runCount[static_cast<std::size_t>(b)];
        });
        if (order.size() > ReferenceVariants) order.resize(ReferenceVariants);
        for (std::size_t v = 0; v < columns[c].runCount.size(); ++v)
            if (columns[c].runCount[v] > 0)
                for (int reference : order) want(c, reference, static_cast<int>(v));
    }
    for (std::size_t i = 0; i < count && checked; ++i)
        for (std::size_t c = 0; c < width; ++c) {
            const Cell& cell = cells[i * width + c];
            if (cell.run >= 0 || cell.snap >= 0) want(c, cell.snap, cell.run);
        }
}

// Writes the page whole or not at all: to a temporary file beside `path`, renamed over it, so that
// a reader never sees half a page and a failure leaves the old one.
bool WritePageFile(const std::string& path, const std::string& page, std::string& error) {
    std::string temporary = path + ".tmp-XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        error = "cannot write the page " + PathError(temporary);
        return false;
    }
    bool written = WriteAll(fd, page.data(), page.size());
    int saved = errno;
    // The page is a report like the others: readable as umask allows, not mkstemp's 0600.
    mode_t mask = umask(0);
    umask(mask);
    written = written && fchmod(fd, 0666 & ~mask) == 0;
    if (close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        if (written) saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        error = "cannot write the page " + PathError(path);
        return false;
    }
    return true;
}

// Replaces the first `marker` in `page` by `text`.
bool Splice(std::string& page, const std::string& marker, const std::string& text) {
    std::size_t at = page.find(marker);
    if (at == std::string::npos) return false;
    page.replace(at, marker.size(), text);
    return true;
}

}  // namespace

bool HtmlReportAvailable() { return true; }

bool HtmlRedacted(const std::vector<std::string>& globs, const std::string& path) {
    for (const std::string& glob : globs)
        if (fnmatch(glob.c_str(), path.c_str(), 0) == 0) return true;
    return false;
}

std::string HtmlSafeJson(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else out += c;
    }
    return out;
}

bool WriteHtmlReport(const ReportInput& input, const RunSettings& settings, const std::vector<std::string>& redact,
                     const std::string& path, std::string& error) {
    bool checked = !input.checkDir.empty();
    std::size_t count = input.results.size();
    std::vector<std::vector<TreeEntry>> runTrees(count), snapTrees(count);
    std::set<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = input.selections[i].name;
        if (!WalkTree(settings.outAbs + "/" + name, runTrees[i], error)) return false;
        if (checked && !WalkTree(input.checkDir + "/" + name, snapTrees[i], error)) return false;
        for (const TreeEntry& entry : runTrees[i]) paths.insert(entry.path);
        for (const TreeEntry& entry : snapTrees[i]) paths.insert(entry.path);
    }
    std::vector<Column> columns;
    std::map<std::string, std::size_t> columnOf;
    for (const std::string& file : paths) {
        columnOf[file] = columns.size();
        columns.push_back(Column());
        columns.back().path = file;
        columns.back().redacted = HtmlRedacted(redact, file);
    }
    std::size_t width = columns.size();
    std::vector<Cell> cells(count * width);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = input.selections[i].name;
        for (const TreeEntry& entry : runTrees[i]) {
            Cell& cell = cells[i * width + columnOf[entry.path]];
            if (!AddVariant(columns[columnOf[entry.path]], settings.outAbs + "/" + name, entry, true, cell.run, error))
                return false;
        }
        for (const TreeEntry& entry : snapTrees[i]) {
            Cell& cell = cells[i * width + columnOf[entry.path]];
            if (!AddVariant(columns[columnOf[entry.path]], input.checkDir + "/" + name, entry, false, cell.snap,
                            error))
                return false;
        }
    }

    std::vector<DiffTask> tasks;
    std::vector<std::map<std::pair<int, int>, std::size_t>> taskOf(width);
    PlanDiffs(columns, cells, count, checked, tasks, taskOf);
    if (!RunTasks(columns, tasks, settings.jobs, error)) return false;

    // Equal texts are one diff: the same change in several selections is shown once.
    Json::Value diffs(Json::arrayValue);
    std::map<std::string, int> diffIds;
    std::vector<int> diffOfTask(tasks.size());
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        auto found = diffIds.find(tasks[t].text);
        if (found == diffIds.end()) {
            found = diffIds.emplace(tasks[t].text, static_cast<int>(diffs.size())).first;
            diffs.append(tasks[t].text);
        }
        diffOfTask[t] = found->second;
        columns[tasks[t].column].pairDiffs[{tasks[t].oldVariant, tasks[t].newVariant}] = found->second;
    }

    MapTables maps;
    std::set<std::pair<std::string, long>> hiddenLines;
    Json::Value selections(Json::arrayValue), cellText(Json::arrayValue), compareText(Json::arrayValue),
        variants(Json::arrayValue),
        snapDiffs(Json::arrayValue), cellMaps(Json::arrayValue);
    std::size_t passed = 0, failed = 0, changed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const SelectionResult& result = input.results[i];
        bool selectionFailed = SelectionFailed(result, false);
        bool selectionChanged = checked && result.finished && result.check != CheckVerdict::Same;
        failed += selectionFailed;
        changed += selectionChanged;
        passed += !selectionFailed && !selectionChanged;
        Json::Value row(Json::arrayValue);
        row.append(input.selections[i].name);
        row.append(StatusText(result));
        row.append(selectionFailed ? 1 : 0);
        row.append(checked ? VerdictWord(result.check) : "");
        row.append(result.error);
        selections.append(row);
        std::string letters, compared;  // the cells as shown, and their comparison as if the run had not failed
        Json::Value rowVariants(Json::arrayValue), rowDiffs(Json::arrayValue), rowMaps(Json::arrayValue);
        for (std::size_t c = 0; c < width; ++c) {
            Cell& cell = cells[i * width + c];
            letters += CellLetter(cell, checked, columns[c].redacted, selectionFailed);
            compared += CellLetter(cell, checked, columns[c].redacted, false);
            auto task = taskOf[c].find({cell.snap, cell.run});
            cell.snapDiff = checked && task != taskOf[c].end() ? diffOfTask[task->second] : -1;
            for (const MatrixMapFile& file : result.map) {
                if (file.path != columns[c].path) continue;
                if (columns[c].redacted) {
                    for (const MatrixMapLine& line : file.lines)
                        for (const MatrixMapPiece& piece : line.pieces) HideBehind(piece, hiddenLines);
                } else if (cell.run >= 0) {
                    cell.map = maps.File(file);
                }
            }
            rowVariants.append(cell.run);
            rowDiffs.append(cell.snapDiff);
            rowMaps.append(cell.map);
        }
        cellText.append(letters);
        compareText.append(compared);
        variants.append(rowVariants);
        snapDiffs.append(rowDiffs);
        cellMaps.append(rowMaps);
    }

    Json::Value files(Json::arrayValue), pairs(Json::arrayValue), redacted(Json::arrayValue);
    for (const Column& column : columns) {
        files.append(column.path);
        redacted.append(column.redacted);
        Json::Value table(Json::objectValue);
        for (const auto& [key, diff] : column.pairDiffs)
            table[std::to_string(key.first) + "," + std::to_string(key.second)] = diff;
        pairs.append(table);
    }

    std::vector<CoverageLine> built;
    const std::vector<CoverageLine>* coverage = input.coverage;
    if (!coverage) {
        if (!BuildCoverage(settings, input.results, built, error)) return false;
        coverage = &built;
    }
    bool truncated = false;
    Json::Value root(Json::objectValue);
    root["script"] = input.script;
    root["output"] = input.outDir;
    root["snapshot"] = checked ? Json::Value(input.checkDir) : Json::Value();
    Json::Value counts(Json::objectValue);
    counts["selections"] = Json::UInt64(count);
    counts["passed"] = Json::UInt64(passed);
    counts["failed"] = Json::UInt64(failed);
    counts["changed"] = Json::UInt64(changed);
    counts["files"] = Json::UInt64(width);
    root["counts"] = counts;
    Json::Value only(Json::arrayValue);
    for (const std::string& name : input.snapshotOnly) only.append(name);
    root["onlyInSnapshot"] = only;
    root["files"] = files;
    root["redacted"] = redacted;
    root["selections"] = selections;
    root["cells"] = cellText;
    root["compare"] = compareText;
    root["variants"] = variants;
    root["snapDiffs"] = snapDiffs;
    root["maps"] = cellMaps;
    root["diffs"] = diffs;
    root["pairs"] = pairs;
    root["pieces"] = maps.pieces;
    root["lineLists"] = maps.lineLists;
    root["fileMaps"] = maps.fileMaps;
    root["source"] = ScriptJson(settings, *coverage, hiddenLines, truncated);
    root["sourceTruncated"] = truncated;

    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Every byte above ASCII as a \u escape (invalid UTF-8 as U+FFFD): the page is plain ASCII.
    builder["emitUTF8"] = false;
    std::string data = HtmlSafeJson(Json::writeString(builder, root));

    std::string page = VelkPageHtml;
    if (!Splice(page, "@VELK_STYLE@", VelkPageCss) || !Splice(page, "@VELK_SCRIPT@", VelkPageJs) ||
        !Splice(page, "@VELK_DATA@", data)) {
        error = "the page's template lacks a marker";
        return false;
    }
    return WritePageFile(path, page, error);
}
