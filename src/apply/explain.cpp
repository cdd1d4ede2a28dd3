// SPDX-License-Identifier: MIT
// --explain: the script line behind each line of a new file, kept from velk's line map.
#include "apply/explain.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <map>
#include <vector>

#include "common/line_map.h"

namespace {

// The explanations of the run's output files, by name as declared; one string per line.
std::map<std::string, std::vector<std::string>> Explained;

// The same, piece by piece, for the JSON report.
std::map<std::string, std::vector<ExplainEntry>> Entries;

// The lines of new files that a --validate command complained about: target name and line.
std::vector<std::pair<std::string, std::size_t>> Complaints;

// A #READ or #RDRUN piece's stream as "file(n)" or "`command`(n)"; "" for a script line.
std::string StreamText(const MapPiece& piece) {
    if (piece.origin == MapOrigin::Data) return piece.stream + "(" + std::to_string(piece.streamLine) + ")";
    if (piece.origin == MapOrigin::Capture) return "`" + piece.stream + "`(" + std::to_string(piece.streamLine) + ")";
    return "";
}

// One piece as "source(line)", with its stream and its condition.
std::string PieceText(const MapPiece& piece) {
    std::string text = piece.source + "(" + std::to_string(piece.line) + ")";
    std::string stream = StreamText(piece);
    if (!stream.empty()) text += " <- " + stream;
    std::string condition = MapPieceCondition(piece);
    if (!condition.empty()) text += " " + condition;
    return text;
}

// The number after `text[at]`, moving `at` past it; false when there is none.
bool Number(const std::string& text, std::size_t& at, std::size_t& value) {
    std::size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') value = value * 10 + (text[at++] - '0');
    return at > start;
}

// A hunk header "@@ -a[,b] +c[,d] @@": its counts of old and new lines and its first new line.
bool HunkHeader(const std::string& line, std::size_t& oldCount, std::size_t& newStart, std::size_t& newCount) {
    if (line.compare(0, 4, "@@ -") != 0) return false;
    std::size_t at = 4, value = 0;
    if (!Number(line, at, value)) return false;
    oldCount = 1;
    if (at < line.size() && line[at] == ',' && !Number(line, ++at, oldCount)) return false;
    if (line.compare(at, 2, " +") != 0) return false;
    at += 2;
    if (!Number(line, at, newStart)) return false;
    newCount = 1;
    if (at < line.size() && line[at] == ',' && !Number(line, ++at, newCount)) return false;
    return true;
}

// The last part of a file name, as a validator may print the name with another directory.
std::string LastPart(const std::string& name) {
    std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Notes the line that `text` names after `name` (":LINE" or " line LINE"), wherever the name
// starts a word or a path part.
void NoteNamed(const std::string& target, const std::string& text, const std::string& name) {
    if (name.empty()) return;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        char before = at == 0 ? ' ' : text[at - 1];
        if (before != ' ' && before != '/' && before != '\'' && before != '"' && before != '(' && before != '\t')
            continue;
        std::size_t after = at + name.size(), line = 0;
        if (text.compare(after, 1, ":") == 0)
            ++after;
        else if (text.compare(after, 6, " line ") == 0)
            after += 6;
        else
            continue;
        if (Number(text, after, line) && line > 0) Complaints.emplace_back(target, line);
    }
}

}  // namespace

void ExplainKeepMap(const RunView& view, void*) {
    Explained.clear();
    Entries.clear();
    LineMapView map = view.LineMap();
    std::vector<MapFile> files = map.Files();
    for (std::size_t f = 0; f < files.size(); ++f) {
        std::vector<std::string>& lines = Explained[files[f].name];
        std::vector<ExplainEntry>& entries = Entries[files[f].name];
        lines.clear();
        entries.clear();
        for (std::size_t n = 1; n <= files[f].lines; ++n) {
            std::string text;
            for (const MapPiece& piece : map.Line(f, n)) {
                if (!text.empty()) text += " + ";
                text += PieceText(piece);
                entries.push_back({n, piece.source, piece.line, MapPieceCondition(piece), StreamText(piece)});
            }
            lines.push_back(text);
        }
    }
}

std::string ExplainLine(const std::string& name, std::size_t line) {
    auto found = Explained.find(name);
    if (found == Explained.end() || line == 0 || line > found->second.size()) return "";
    return found->second[line - 1];
}

std::string ExplainDiff(const std::string& diff, const std::string& name) {
    std::string out;
    std::size_t oldLeft = 0, newLeft = 0, newLine = 0;
    std::size_t at = 0;
    while (at < diff.size()) {
        std::size_t end = diff.find('\n', at);
        bool feed = end != std::string::npos;
        if (!feed) end = diff.size();
        std::string line = diff.substr(at, end - at);
        at = feed ? end + 1 : end;
        out += line;
        // Inside a hunk its counts tell the lines apart; outside, "--- " and "+++ " are labels.
        if (oldLeft == 0 && newLeft == 0) {
            std::size_t start = 0;
            if (HunkHeader(line, oldLeft, start, newLeft)) newLine = start;
        } else if (!line.empty() && line[0] == '+' && newLeft > 0) {
            std::string why = ExplainLine(name, newLine);
            if (!why.empty()) out += "    <- " + why;
            ++newLine;
            --newLeft;
        } else if (!line.empty() && line[0] == '-' && oldLeft > 0) {
            --oldLeft;
        } else if (!line.empty() && line[0] == ' ') {
            if (oldLeft > 0) --oldLeft;
            if (newLeft > 0) --newLeft;
            ++newLine;
        }
        if (feed) out += '\n';
    }
    return out;
}

void ExplainNoteComplaint(const std::string& target, const std::string& temp, const std::string& output) {
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string text = output.substr(at, end - at);
        at = end + 1;
        std::size_t before = Complaints.size();
        NoteNamed(target, text, LastPart(temp));
        if (LastPart(target) != LastPart(temp)) NoteNamed(target, text, LastPart(target));
        // visudo names the file apart from the line: "...: syntax error near line 3 <<<".
        std::size_t near = text.find("near line ");
        std::size_t line = 0;
        if (Complaints.size() == before && near != std::string::npos) {
            near += 10;
            if (Number(text, near, line) && line > 0) Complaints.emplace_back(target, line);
        }
    }
}

void ExplainComplaints() {
    std::vector<std::pair<std::string, std::size_t>> shown;
    for (const auto& complaint : Complaints) {
        bool again = false;
        for (const auto& done : shown) again = again || done == complaint;
        if (again) continue;
        shown.push_back(complaint);
        std::string why = ExplainLine(complaint.first, complaint.second);
        if (why.empty()) continue;
        std::fprintf(stderr, "velk-apply: %s:%zu <- %s\n", complaint.first.c_str(), complaint.second, why.c_str());
    }
    Complaints.clear();
}

std::vector<ExplainEntry> ExplainEntries(const std::string& name) {
    auto found = Entries.find(name);
    return found == Entries.end() ? std::vector<ExplainEntry>() : found->second;
}
