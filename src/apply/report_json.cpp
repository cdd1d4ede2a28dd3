// SPDX-License-Identifier: MIT
// The JSON document of --format=json, written by jsoncpp. Each file's diff has the keys of
// Ansible's diff mode (before, after, before_header, after_header, and dst_binary or src_binary
// where a side is no text), so that a module can hand it on as it is.
#include "apply/report_json.h"

#include <iostream>
#include <memory>

#include <json/json.h>

namespace {

// Whether `text` can go into a JSON string as text: well-formed UTF-8 without NUL.
bool IsText(const std::string& text) {
    std::size_t i = 0, size = text.size();
    while (i < size) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the number of continuation bytes and the top bits of the code point.
        // C0 and C1 could only start overlong two-byte forms, so they are refused here and the
        // check after the loop needs no case for `extra == 1`.
        std::size_t extra;
        unsigned long point;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its continuation bytes must all fit in what is left: E2 82 at the end
        // leaves 2 bytes with `extra` 2, so it is refused before the loop could read past the
        // text.
        if (size - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then
            // 0x20AC.
            point = point << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and points above U+10FFFF are no UTF-8.
        if ((extra == 2 && point < 0x800) || (extra == 3 && (point < 0x10000 || point > 0x10FFFF)) ||
            (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    // Empty text gets here too and counts as text.
    return true;
}

Json::Value Side(const std::string& before, const std::string& after) {
    Json::Value side(Json::objectValue);
    side["before"] = before;
    side["after"] = after;
    return side;
}

// A command's output as "output", or "" and "output_binary" where it is no text.
void PutOutput(Json::Value& entry, const std::string& output) {
    bool text = IsText(output);
    entry["output"] = text ? output : std::string();
    if (!text) entry["output_binary"] = true;
}

// Optional parts are left out rather than written as null: "diff", "explain", "mode" and "owner"
// appear only when the report filled them in.
Json::Value FileEntry(const FileReport& file) {
    Json::Value entry(Json::objectValue);
    entry["name"] = file.name;
    entry["path"] = file.path;
    entry["state"] = file.state;
    entry["backed_up"] = file.backedUp;
    if (file.hasDiff) {
        Json::Value diff(Json::objectValue);
        diff["before_header"] = file.name;
        diff["after_header"] = file.name;
        bool beforeText = IsText(file.before), afterText = IsText(file.after);
        diff["before"] = beforeText ? file.before : std::string();
        diff["after"] = afterText ? file.after : std::string();
        // The old side goes with "dst_binary" and the new one with "src_binary": the destination
        // is what the new content replaces. Each side is judged alone, so a text side is still
        // shown beside a binary one.
        if (!beforeText) diff["dst_binary"] = 1;
        if (!afterText) diff["src_binary"] = 1;
        entry["diff"] = diff;
    }
    if (file.hasExplain) {
        Json::Value explain(Json::arrayValue);
        for (const ExplainEntry& piece : file.explain) {
            Json::Value one(Json::objectValue);
            one["line"] = Json::UInt64(piece.line);
            one["source"] = piece.source;
            one["source_line"] = Json::UInt64(piece.sourceLine);
            one["condition"] = piece.condition;
            if (!piece.from.empty()) one["from"] = piece.from;
            explain.append(one);
        }
        entry["explain"] = explain;
    }
    if (!file.modeAfter.empty()) entry["mode"] = Side(file.modeBefore, file.modeAfter);
    if (!file.ownerAfter.empty()) entry["owner"] = Side(file.ownerBefore, file.ownerAfter);
    return entry;
}

}  // namespace

// report_json_missing.cpp defines the same two functions, so a build links just one of the two
// files.
bool JsonReportAvailable() { return true; }

// Must run after ReportFiles has ended the capture of standard output; before that, the document
// would land in the private file.
void PrintJsonReport(const RunReport& report) {
    const ApplyCounts& counts = report.counts;
    Json::Value root(Json::objectValue);
    root["dry_run"] = report.dryRun;
    // Refused, rolled back and not written files do not count as a change: 0 changed, 1 created
    // and 0 deleted give true, 3 refused alone give false.
    root["changed"] = counts.changed + counts.created + counts.deleted > 0;
    Json::Value summary(Json::objectValue);
    summary["changed"] = counts.changed;
    summary["unchanged"] = counts.unchanged;
    summary["created"] = counts.created;
    summary["deleted"] = counts.deleted;
    summary["refused"] = counts.refused;
    summary["rolled_back"] = counts.rolledBack;
    summary["not_written"] = counts.notWritten;
    root["summary"] = summary;
    // Made as an array from the start, so a run without files gives [] and not null.
    Json::Value files(Json::arrayValue);
    for (const FileReport& file : report.files) files.append(FileEntry(file));
    root["files"] = files;
    Json::Value handlers(Json::arrayValue);
    for (const HandlerReport& handler : report.handlers) {
        Json::Value entry(Json::objectValue);
        entry["glob"] = handler.glob;
        entry["command"] = handler.command;
        Json::Value matched(Json::arrayValue);
        for (const std::string& name : handler.files) matched.append(name);
        entry["files"] = matched;
        entry["ran"] = handler.ran;
        // Null for a command that did not run, since its default status 0 would read as success.
        entry["status"] = handler.ran ? Json::Value(handler.status) : Json::Value();
        PutOutput(entry, handler.output);
        handlers.append(entry);
    }
    root["handlers"] = handlers;
    PutOutput(root, report.output);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    // The builder hands over ownership of the writer, so the unique_ptr has to free it.
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    writer->write(root, &std::cout);
    std::cout << "\n";
    std::cout.flush();
}
