// SPDX-License-Identifier: MIT
// The line map: for every line a run writes to an output file, where it came from. Recorded
// only when a front end asks for it (RunRequest::lineMap); the output path tests LineMapOn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- what a front end reads (through RunView::LineMap) ----------------------------------------

// What produced a piece of an output line.
enum class MapOrigin : std::int16_t {
    Script,   // a text line of the script or of a source it includes
    Data,     // a line of a data file copied by #READ
    Capture,  // a line of the standard output of a #RDRUN command
};

// Where the value of a %NAME% came from, in the order expansion looks.
enum class MapNameOrigin : std::int16_t { Environment, BuiltIn, Macro, FileTag, Switch, Undefined };

// An #IF block open around a piece, as its #IF line wrote it.
struct MapCondition {
    std::string expression;  // the #IF's expression, expanded, blanks trimmed
    bool elseBranch;         // the piece is in the block's #ELSE part
    std::string source;      // the #IF's source, as velk's messages name it
    std::uint32_t line;      // and its line
};

// A %NAME% that the piece's script line expanded.
struct MapName {
    std::string name;        // upper case
    MapNameOrigin origin;
    std::string source;      // a macro: the #DEFINE or #REDEF in force ("" when set otherwise)
    std::uint32_t line;      // and its line (0 with no source)
};

// One piece of an output line: a line joined with '_' has one per script line, in order.
struct MapPiece {
    MapOrigin origin;
    std::string source;                    // the script line (for Data and Capture: the directive's)
    std::uint32_t line;                    // its line in that source
    std::string margin;                    // its margin expression, trimmed ("" none, "=" the last)
    std::vector<MapCondition> conditions;  // the #IF blocks around it, outermost first
    std::vector<MapName> names;            // the names it expanded, in order (repeats kept)
    std::string stream;                    // Data: the data file's name; Capture: the command
    std::uint32_t streamLine;              // the line of that file or output (0 for Script)
};

// An output file that lines were written to, with the number of lines it holds: a final line
// without its newline counts.
struct MapFile {
    std::string tag;   // upper case
    std::string name;  // as declared, with the path prefix
    std::size_t lines;
};

// The map of the run that is ending; empty when none was asked for. Valid during the observer.
class LineMapView {
public:
    bool Recorded() const;                   // the run recorded a map
    std::vector<MapFile> Files() const;      // in order of first opening
    // The pieces of line `line` (1-based) of the file at `file` in Files(); empty when out of range.
    std::vector<MapPiece> Line(std::size_t file, std::size_t line) const;
};

// The condition under which the piece was written, as one postfix expression: each #IF's
// expression ("E !" in its #ELSE part) and the margin, joined by '&' ("" when none applies).
std::string MapPieceCondition(const MapPiece& piece);

// One line of text for an output line: each piece as "source(line)", then "<- file(n)" for
// #READ data or "<- `command`(n)" for a capture, "when CONDITION" when one applies, and each name
// as "%NAME%=origin" (environment, built-in, macro@source(line), file-tag, switch, undefined);
// the pieces of a joined line separated by " + ".
std::string MapLineText(const std::vector<MapPiece>& pieces);

// ---- what the core calls (all under LineMapOn) ------------------------------------------------

extern bool LineMapOn;           // this run records the map
extern bool LineMapSourceMoved;  // the source being read changed (set by the source stack)

// Asks for the map in the runs that follow (the driver's; kept until asked otherwise).
void RequestLineMap(bool on);

// Starts the map afresh for a run (LineMapOn as requested), or frees it after one.
void StartLineMap();
void EndLineMap();

// The uses of the names noted for the line being read, each number in a byte below 0xf8, else
// in 0xf8 + n - 1 and n bytes, low first: from LineMapNamesStart to LineMapNamesAt, with room
// for one more up to LineMapNamesEnd.
extern std::uint8_t* LineMapNamesStart;
extern std::uint8_t* LineMapNamesAt;
extern std::uint8_t* LineMapNamesEnd;
// A line of the script was read (the pipeline tells each): the names noted for the line before
// are forgotten.
inline void LineMapLineRead() { LineMapNamesAt = LineMapNamesStart; }
// A %NAME% was expanded in the current line; `name` as written, `length` its characters, `hash`
// any hash of those characters (the same characters always give the same one). Answers the
// number of that use, which LineMapUse takes while LineMapEpoch stays the same.
std::uint32_t LineMapName(const char* name, std::size_t length, std::uint64_t hash, MapNameOrigin origin);
// Makes room for more names in the current line.
void LineMapMoreNames();
// Notes a use whose number takes more than one byte.
[[gnu::cold]] void LineMapLongUse(std::uint32_t use);
// The same name, with the same origin, was expanded again in the current line: one store, out
// of the expansion's way.
inline void LineMapUse(std::uint32_t use) {
    if (__builtin_expect(LineMapNamesAt >= LineMapNamesEnd, false)) LineMapMoreNames();
    if (__builtin_expect(use < 0xf8, true)) *LineMapNamesAt++ = static_cast<std::uint8_t>(use);
    else LineMapLongUse(use);
}
extern std::uint64_t LineMapEpoch;  // changes when the numbers LineMapName gave before lapse
// The current line, whose text (or whose directive's copy) goes out next, with the names noted
// for it so far. `margin` is not copied: it must last until the line's writes are done, which
// come before anything is noted for the next line.
void LineMapScriptLine(const char* source, std::uint32_t line, const char* margin);
// The lines a #READ or #RDRUN sends next come from this data file or command (nullptr: from
// the script line again).
void LineMapStream(MapOrigin origin, const char* name);
// A line of that stream, as read (its line feed, if any, still on it), goes out next.
void LineMapStreamLine(const char* read);
// #IF, #ELSE and #ENDIF, as they change the condition stack (in false blocks too); the
// expression is trimmed.
void LineMapIf(const char* expression, const char* source, std::uint32_t line);
void LineMapElse();
void LineMapEndif();
// #DEFINE or #REDEF of the named macro at this line.
void LineMapDefine(const char* name, const char* source, std::uint32_t line);
// An output file was opened on `stream`, emptied first or not.
void LineMapOpened(std::FILE* stream, const char* tag, const char* name, bool emptied);
// The stream goes (closed), or the file went (deleted: its map empties).
void LineMapClosed(std::FILE* stream);
void LineMapDeleted(const char* tag);
// Something was written to the stream for the current piece; `endsLine` when a newline was.
void LineMapWrite(std::FILE* stream, bool endsLine);
