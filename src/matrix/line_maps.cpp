// SPDX-License-Identifier: MIT
// Each selection's line map as a file of records: "F<TAB>NAME<TAB>PATH<TAB>LINES" per output
// file, then per line "L<TAB>N<TAB>TEXT" and per piece of it "P<TAB>SOURCE<TAB>LINE<TAB>ORIGIN
// <TAB>STREAM<TAB>STREAM-LINE<TAB>CONDITION<TAB>NAMES".
#include "matrix/line_maps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "matrix/sandbox.h"
#include "matrix/tree.h"

namespace {

// A text as one field: no tab or line end inside.
std::string Field(std::string text) {
    // A tab left in a text would add a field to its record, and ReadLineMap refuses the whole map
    // over one wrong field count. The blank replaces it for good: reading does not bring the tab
    // back.
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

const char* OriginWord(MapOrigin origin) {
    switch (origin) {
        case MapOrigin::Data: return "data";
        case MapOrigin::Capture: return "capture";
        case MapOrigin::Script: break;
    }
    return "script";
}

// N tabs give N+1 fields, empty ones included: "L<TAB>3<TAB>" gives "L", "3" and "". So the result
// has at least one field, which lets ReadLineMap look at fields[0] unasked, and a P record without
// names still counts eight.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        std::size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) return fields;
        from = tab + 1;
    }
}

// The file's place below the tree, as the sandbox puts it.
std::string TreePath(const std::string& name) {
    std::vector<std::string> parts;
    if (SandboxPlace(name.c_str(), parts) != PlaceVerdict::Inside) return name;
    std::string path;
    for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
    return path;
}

}  // namespace

bool WriteLineMap(const RunView& view, const std::string& path) {
    // The 'e' opens the file close-on-exec, so that a program started meanwhile does not inherit
    // it.
    std::FILE* out = std::fopen(path.c_str(), "we");
    if (!out) return false;
    LineMapView map = view.LineMap();
    std::vector<MapFile> files = map.Files();
    for (std::size_t f = 0; f < files.size(); ++f) {
        std::fprintf(out, "F\t%s\t%s\t%zu\n", Field(files[f].name).c_str(), Field(TreePath(files[f].name)).c_str(),
                     files[f].lines);
        // Files are counted from 0, lines from 1.
        for (std::size_t n = 1; n <= files[f].lines; ++n) {
            std::vector<MapPiece> pieces = map.Line(f, n);
            std::fprintf(out, "L\t%zu\t%s\n", n, Field(MapLineText(pieces)).c_str());
            for (const MapPiece& piece : pieces) {
                // MapLineText's own words for the names: the piece's text after its location.
                MapPiece alone = piece;
                // With the conditions, the margin and the data or capture origin taken out of the
                // copy, what is left to print is the location and the names. The piece itself
                // stays whole for the record below.
                alone.conditions.clear();
                alone.margin.clear();
                alone.origin = MapOrigin::Script;
                std::string text = MapLineText({alone});
                std::size_t mark = text.find(" %");
                // Skips the blank but keeps the '%': "site.ini(4) %A%=x" gives "%A%=x". A piece
                // without names gives an empty field.
                std::string names = mark == std::string::npos ? "" : text.substr(mark + 1);
                std::fprintf(out, "P\t%s\t%u\t%s\t%s\t%u\t%s\t%s\n", Field(piece.source).c_str(), piece.line,
                             OriginWord(piece.origin), Field(piece.stream).c_str(), piece.streamLine,
                             Field(MapPieceCondition(piece)).c_str(), Field(names).c_str());
            }
        }
    }
    // Asked before fclose, which ends the stream. fclose writes out what is still buffered, so its
    // own failure counts too, and standing first in the condition below it runs even after an
    // earlier error.
    bool failed = std::ferror(out) != 0;
    return std::fclose(out) == 0 && !failed;
}

// The records nest by their order alone: an L belongs to the last F, a P to the last L, and one
// that comes before its parent is malformed. The counts in F and L are not kept, as a line's
// number is its place in `lines`. After a false, `files` holds what was read up to the bad record.
bool ReadLineMap(const std::string& text, std::vector<MatrixMapFile>& files) {
    files.clear();
    for (const std::string& line : SplitLines(text)) {
        std::vector<std::string> fields = SplitTabs(line);
        if (fields[0] == "F" && fields.size() == 4) {
            files.push_back({fields[1], fields[2], {}});
        } else if (fields[0] == "L" && fields.size() == 3 && !files.empty()) {
            files.back().lines.push_back({fields[2], {}});
        } else if (fields[0] == "P" && fields.size() == 8 && !files.empty() && !files.back().lines.empty()) {
            files.back().lines.back().pieces.push_back({fields[1], std::strtol(fields[2].c_str(), nullptr, 10),
                                                        fields[3], fields[4],
                                                        std::strtol(fields[5].c_str(), nullptr, 10), fields[6],
                                                        fields[7]});
        } else {
            return false;
        }
    }
    return true;
}

// The first file that matches decides, even when the line lies outside it. The answer points into
// `map`, so it lasts only as long as the map is unchanged.
const MatrixMapLine* FindMappedLine(const std::vector<MatrixMapFile>& map, const std::string& file, long line) {
    for (const MatrixMapFile& mapped : map) {
        if (mapped.name != file && mapped.path != file) continue;
        if (line < 1 || static_cast<std::size_t>(line) > mapped.lines.size()) return nullptr;
        return &mapped.lines[static_cast<std::size_t>(line - 1)];
    }
    return nullptr;
}

std::string AnnotateDiff(const std::string& diff, const std::string& newRoot, const std::vector<MatrixMapFile>& map) {
    std::vector<std::string> lines = SplitLines(diff);
    std::string file;  // the tree path of the file the hunks are of
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.compare(0, 4, "+++ ") == 0) {
            std::string label = line.substr(4);
            std::string lead = newRoot + "/";
            // With the root "out/A", "out/A/etc/x.ini" becomes "etc/x.ini". A label outside the
            // root, such as /dev/null for a deleted file, empties `file`, and the hunks below it
            // are passed over.
            file = label.compare(0, lead.size(), lead) == 0 ? label.substr(lead.size()) : std::string();
            continue;
        }
        if (line.compare(0, 3, "@@ ") != 0 || file.empty()) continue;
        // "@@ -a,b +c,d @@": the new side's first line, then its first added line below.
        std::size_t plus = line.find(" +");
        if (plus == std::string::npos) continue;
        // In "@@ -1,2 +3,4 @@" the number starts two characters past the match, and strtol stops
        // at the comma: 3.
        long at = std::strtol(line.c_str() + plus + 2, nullptr, 10);
        for (std::size_t j = i + 1; j < lines.size() && lines[j].compare(0, 3, "@@ ") != 0 &&
                                    lines[j].compare(0, 4, "--- ") != 0;
             ++j) {
            // An empty line counts as a context line that has lost its blank.
            char kind = lines[j].empty() ? ' ' : lines[j][0];
            if (kind == '+') {
                if (const MatrixMapLine* mapped = FindMappedLine(map, file, at)) lines[i] += " <- " + mapped->text;
                break;
            }
            // Only lines of the new side advance the number. From +3, two context lines and a
            // removed one put the first added line at 5. A hunk that only removes lines finds no
            // '+', and its header stays as it is.
            if (kind == ' ') ++at;
        }
    }
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    // A diff that did not end in a line end keeps it so.
    if (!diff.empty() && diff.back() != '\n' && !out.empty()) out.pop_back();
    return out;
}
