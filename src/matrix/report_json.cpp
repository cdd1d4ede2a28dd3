// SPDX-License-Identifier: MIT
// The report of a velk-matrix run as JSON, written by jsoncpp.
#include "matrix/report.h"

#include <iostream>
#include <memory>

#include <json/json.h>
#include <sys/wait.h>

#include "matrix/review.h"
#include "matrix/snapshot.h"

namespace {

// One output line's origins.
Json::Value LineJson(const MatrixMapLine& line, std::size_t number) {
    // Created as an object, not as the default null. `number` is the line's position in the output
    // file, counted from 1, while the `line` of each piece is a place in its source.
    Json::Value out(Json::objectValue);
    // The casts to Json::UInt64 and Json::Int64 here and below choose one of jsoncpp's integer
    // constructors explicitly, whatever types std::size_t and long are on the platform.
    out["line"] = Json::UInt64(number);
    out["text"] = line.text;
    Json::Value pieces(Json::arrayValue);
    for (const MatrixMapPiece& piece : line.pieces) {
        Json::Value p(Json::objectValue);
        p["source"] = piece.source;
        p["line"] = Json::Int64(piece.line);
        p["origin"] = piece.origin;
        // `stream` goes out under a key that depends on the origin: a data file for "data", a
        // command for "capture". Readers should look at `origin` first, since a piece of "script"
        // has none of these keys, nor `output_line`.
        if (piece.origin == "data") p["data_file"] = piece.stream;
        if (piece.origin == "capture") p["command"] = piece.stream;
        if (piece.origin != "script") p["output_line"] = Json::Int64(piece.streamLine);
        p["condition"] = piece.condition;
        p["names"] = piece.names;
        pieces.append(p);
    }
    // Assignment copies the value, so the array is attached only once it is full; a later append
    // to `pieces` would not reach `out`. The function below keeps to the same order for its nested
    // values.
    out["pieces"] = pieces;
    return out;
}

// Starting from an array value makes an empty list print as [] rather than null.
Json::Value NameList(const std::vector<std::string>& names) {
    Json::Value list(Json::arrayValue);
    for (const std::string& name : names) list.append(name);
    return list;
}

}  // namespace

// A constant is enough: the writer is defined in the same source file, so a program that links
// this answer has the writer too.
bool JsonReportAvailable() { return true; }

void PrintJsonReport(const ReportInput& input) {
    // Keys that belong to a check are left out altogether without one, so their presence tells a
    // reader that a snapshot was compared.
    bool checked = !input.checkDir.empty();
    Json::Value root(Json::objectValue);
    root["script"] = input.script;
    root["output"] = input.outDir;
    if (checked) root["snapshot"] = input.checkDir;
    Json::Value list(Json::arrayValue);
    // `differ` starts with the snapshot entries that were not run, and the loop adds each
    // selection whose verdict is not Same. This gives the same total as the text report's summary.
    std::size_t failed = 0, differ = input.snapshotOnly.size();
    // These lists come from the verdicts of the check. They are separate from `input.added`, which
    // holds what an update put into the snapshot.
    std::vector<std::string> added = NamesWithVerdict(input, CheckVerdict::New),
                             changed = NamesWithVerdict(input, CheckVerdict::Differs);
    for (std::size_t i = 0; i < input.results.size(); ++i) {
        const SelectionResult& result = input.results[i];
        Json::Value entry(Json::objectValue);
        entry["name"] = input.selections[i].name;
        Json::Value words(Json::arrayValue);
        for (const std::string& word : input.selections[i].words) words.append(word);
        entry["names"] = words;
        entry["ran"] = result.finished;
        if (result.finished && WIFSIGNALED(result.waitStatus)) {
            // A death by signal is given the way a shell shows it, as 128 plus the number: signal
            // 9 gives status 137, with `signal` 9 beside it. The extra key tells it from a plain
            // exit with 137.
            entry["status"] = 128 + WTERMSIG(result.waitStatus);
            entry["signal"] = WTERMSIG(result.waitStatus);
        } else {
            // An unfinished selection gets a null status, so it can't be mistaken for an exit with
            // 0.
            entry["status"] = result.finished ? WEXITSTATUS(result.waitStatus) : Json::Value();
        }
        entry["files"] = Json::UInt64(result.files);
        entry["bytes"] = Json::UInt64(result.bytes);
        if (result.error.empty()) {
            entry["error"] = Json::Value();
        } else {
            Json::Value error(Json::objectValue);
            error["text"] = result.error;
            std::string source, message;
            long line = 0;
            // The whole text is always there; source, line and message are added only when the
            // error has a location that can be split off.
            if (ErrorLocation(result.error, source, line, message)) {
                error["source"] = source;
                error["line"] = Json::Int64(line);
                error["message"] = message;
            }
            entry["error"] = error;
        }
        Json::Value commands(Json::arrayValue);
        for (const std::string& command : result.commands) commands.append(command);
        entry["commands_not_run"] = commands;
        Json::Value refusals(Json::arrayValue);
        for (const std::string& refusal : result.refusals) refusals.append(refusal);
        entry["refused"] = refusals;
        entry["log"] = ScratchDir(input.outDir, input.selections[i].name) + "/log";
        if (checked) {
            // Unlike the table's dash, NotChecked is spelled out here.
            const char* verdict = result.check == CheckVerdict::Same      ? "same"
                                  : result.check == CheckVerdict::Differs ? "differs"
                                  : result.check == CheckVerdict::New     ? "new"
                                                                          : "not checked";
            entry["snapshot"] = verdict;
            entry["diff"] = result.diff;
            // NotChecked counts as a difference as well, so `differ` can be larger than new,
            // changed and obsolete together.
            if (result.check != CheckVerdict::Same) ++differ;
            Json::Value changes(Json::arrayValue);
            for (const DiffChunk& chunk : result.chunks) {
                Json::Value change(Json::objectValue);
                change["file"] = chunk.path;
                change["change"] = chunk.kind;
                change["diff"] = chunk.text;
                changes.append(change);
            }
            entry["file_changes"] = changes;
        }
        Json::Value outputs(Json::arrayValue);
        for (const FileMode& file : result.outputs) {
            Json::Value output(Json::objectValue);
            output["path"] = file.path;
            output["mode"] = ModeText(file.mode);
            outputs.append(output);
        }
        entry["output_files"] = outputs;
        Json::Value map(Json::arrayValue);
        for (const MatrixMapFile& file : result.map) {
            Json::Value mapped(Json::objectValue);
            mapped["file"] = file.name;
            mapped["path"] = file.path;
            Json::Value lines(Json::arrayValue);
            for (std::size_t n = 0; n < file.lines.size(); ++n) lines.append(LineJson(file.lines[n], n + 1));
            mapped["lines"] = lines;
            map.append(mapped);
        }
        entry["map"] = map;
        if (!input.explainFile.empty()) {
            const MatrixMapLine* line = FindMappedLine(result.map, input.explainFile, input.explainLine);
            // With a question asked, each selection gets an `explain` key, null where the line was
            // not found. The number written is the one asked for, as the lookup returns only the
            // line itself.
            entry["explain"] = line ? LineJson(*line, static_cast<std::size_t>(input.explainLine)) : Json::Value();
        }
        // Counted by exit status even under a check, as in the text report; the comparison with
        // the snapshot is in `differ`.
        if (SelectionFailed(result, false)) ++failed;
        list.append(entry);
    }
    root["selections"] = list;
    if (checked) {
        root["only_in_snapshot"] = NameList(input.snapshotOnly);
        root["new"] = NameList(added);
        root["changed"] = NameList(changed);
        // The same list as `only_in_snapshot`, under a second key; both must stay in step.
        root["obsolete"] = NameList(input.snapshotOnly);
        Json::Value shared(Json::arrayValue);
        // These are the hunks grouped across selections, while `file_changes` above repeats them
        // in full for each selection. The indexes in a group are turned into names, so a reader
        // needs no positions.
        for (const SharedHunk& group : GroupHunks(input.results)) {
            Json::Value hunk(Json::objectValue);
            hunk["file"] = group.path;
            hunk["change"] = group.kind;
            hunk["header"] = group.header;
            hunk["hunk"] = group.hunk;
            Json::Value names(Json::arrayValue);
            for (std::size_t i : group.selections) names.append(input.selections[i].name);
            hunk["selections"] = names;
            shared.append(hunk);
        }
        root["changes"] = shared;
    }
    // Either pointer shows that a snapshot was updated. An empty list still gets its key, as it is
    // the pointer that is tested and not the size.
    if (input.accepted || input.added) root["update"] = input.updateDir;
    if (input.accepted) root["accepted"] = NameList(*input.accepted);
    if (input.added) {
        root["added_to_snapshot"] = NameList(*input.added);
        root["dropped_from_snapshot"] = NameList(*input.dropped);
    }
    // A total of 0 means the run was not sharded, and then there is no `shard` key.
    if (input.shardN) {
        Json::Value shard(Json::objectValue);
        shard["index"] = input.shardK;
        shard["total"] = input.shardN;
        shard["from"] = input.shardSource;
        root["shard"] = shard;
    }
    if (!input.explainFile.empty()) {
        Json::Value asked(Json::objectValue);
        asked["file"] = input.explainFile;
        asked["line"] = Json::Int64(input.explainLine);
        // At the top level `explain` holds the question, the file and line; the answers are under
        // the same key in each selection.
        root["explain"] = asked;
    }
    if (input.coverage) {
        Json::Value lines(Json::arrayValue), never(Json::arrayValue);
        for (const CoverageLine& line : *input.coverage) {
            Json::Value entry(Json::objectValue);
            entry["source"] = line.source;
            entry["line"] = Json::Int64(line.line);
            Json::Value names(Json::arrayValue);
            for (std::size_t i : line.selections) names.append(input.selections[i].name);
            entry["selections"] = names;
            lines.append(entry);
            // A line that no selection emits is in both arrays: `text_lines` stays complete, and
            // `never_emitted` is a ready-made extract of it.
            if (line.selections.empty()) never.append(entry);
        }
        Json::Value coverage(Json::objectValue);
        coverage["text_lines"] = lines;
        coverage["never_emitted"] = never;
        root["coverage"] = coverage;
    }
    Json::Value summary(Json::objectValue);
    summary["selections"] = Json::UInt64(input.results.size());
    summary["failed"] = Json::UInt64(failed);
    if (checked) {
        summary["differ"] = Json::UInt64(differ);
        summary["new"] = Json::UInt64(added.size());
        summary["changed"] = Json::UInt64(changed.size());
        summary["obsolete"] = Json::UInt64(input.snapshotOnly.size());
    }
    root["summary"] = summary;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    // newStreamWriter hands over a writer that the caller must delete, which the unique_ptr does.
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    writer->write(root, &std::cout);
    std::cout << "\n";
    // Flushed here so that the document does not depend on a normal exit later: EndByStopSignal
    // ends the process by a signal or _exit, and neither flushes streams.
    std::cout.flush();
}
