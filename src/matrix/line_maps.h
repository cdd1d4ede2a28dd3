// SPDX-License-Identifier: MIT
// Each selection's line map: written by its velk run beside its log, read back by velk-matrix
// for the report, the coverage, the script line of each changed hunk and --explain.
#pragma once

#include <string>
#include <vector>

#include "driver/front_end.h"

struct MatrixMapPiece {
    std::string source;     // the script line's source, as velk's messages name it
    long line = 0;
    std::string origin;     // "script", "data" (#READ) or "capture" (#RDRUN)
    std::string stream;     // data: the data file; capture: the command
    long streamLine = 0;
    std::string condition;  // MapPieceCondition: the #IF blocks and the margin, as one expression
    std::string names;      // the names expanded, "%NAME%=origin" blank separated
};

struct MatrixMapLine {
    std::string text;  // MapLineText of the line
    std::vector<MatrixMapPiece> pieces;
};

struct MatrixMapFile {
    std::string name;  // as the script declared it
    std::string path;  // its place below the selection's tree
    std::vector<MatrixMapLine> lines;
};

// Writes the map of the run that is ending to `path`, a record a line (tabs and line ends in the
// texts become blanks). False when it could not be written whole.
bool WriteLineMap(const RunView& view, const std::string& path);

// Reads a map written by WriteLineMap; false when a record is malformed.
bool ReadLineMap(const std::string& text, std::vector<MatrixMapFile>& files);

// Appends to every hunk header of a `diff -u` of the selection's tree ("+++ ROOT/PATH") the script
// line behind the hunk's first added line: "@@ -1,2 +1,2 @@ <- site.ini(4) when PROD".
std::string AnnotateDiff(const std::string& diff, const std::string& newRoot, const std::vector<MatrixMapFile>& map);

// The line of a file (as declared, or its place in the tree), 1-based; nullptr when not mapped.
const MatrixMapLine* FindMappedLine(const std::vector<MatrixMapFile>& map, const std::string& file, long line);
