// SPDX-License-Identifier: MIT
// The line map's recording: compact pieces per output file, texts in one pool, conditions as a
// tree of #IF blocks, so that a mapped line costs one record and no allocation of its own.
#include "common/line_map.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

bool LineMapOn = false;
bool LineMapSourceMoved = true;
std::uint64_t LineMapLinesRead = 0;

namespace {

// A text in Pool: offset and length.
struct PoolText {
    std::uint32_t at = 0;
    std::uint32_t length = 0;
};

// A piece as recorded, in 32 bytes: the texts are in Pool, the sources in Sources, a data file
// or command in Inputs.
struct Piece {
    std::uint32_t source;        // index in Sources
    std::uint32_t line;
    std::uint32_t marginAt;      // in Pool
    std::uint16_t marginLength;  // a margin is shorter than a line
    std::uint16_t nameCount;     // a line expands at most 10000 names
    std::uint32_t condition;     // node in Conditions (0: none)
    std::uint32_t firstName;     // in Names
    std::uint32_t input;         // in Inputs (0: the script line itself)
    std::uint32_t streamLine;
};
static_assert(sizeof(Piece) == 32);

// A #READ data file or a #RDRUN command.
struct Input {
    MapOrigin origin;
    PoolText name;
};

// Pieces in blocks that never move, so that a growing map copies nothing.
class PieceStore {
public:
    void push_back(const Piece& piece) {
        if (count_ % BlockPieces == 0 && count_ / BlockPieces == blocks_.size())
            blocks_.emplace_back(new Piece[BlockPieces]);
        blocks_[count_ / BlockPieces][count_ % BlockPieces] = piece;
        ++count_;
    }
    std::size_t size() const { return count_; }
    const Piece& operator[](std::size_t i) const { return blocks_[i / BlockPieces][i % BlockPieces]; }
    void clear() { count_ = 0; }

private:
    static constexpr std::size_t BlockPieces = 1 << 14;
    std::vector<std::unique_ptr<Piece[]>> blocks_;
    std::size_t count_ = 0;
};

struct NameNote {
    std::uint32_t name;         // in NameTexts
    std::uint32_t definitions;  // a macro: the definitions made before, the one in force among them
    MapNameOrigin origin;
};

// A #DEFINE or #REDEF in force.
struct Definition {
    std::string name;  // upper case
    std::uint32_t source;
    std::uint32_t line;
};

// A name as written, once: open addressing on the caller's hash, at most half full.
struct NameSlot {
    std::uint64_t hash = 0;
    std::uint32_t index = 0;  // in NameTexts, plus one; 0: free
};

// An #IF block: the blocks open at a piece are its node and the node's parents.
struct ConditionNode {
    std::uint32_t parent;
    PoolText expression;
    bool elseBranch;
    std::uint32_t source;
    std::uint32_t line;
};

struct FileMap {
    std::string tag;
    std::string name;
    PieceStore pieces;
    std::vector<std::uint32_t> ends;  // for each complete line, the end of its pieces
};

constexpr std::uint32_t NoSource = 0xffffffffu;

bool Requested = false;                    // the front end asked for the map (kept from run to run)
std::string Pool;                          // every text the map holds
std::vector<std::string> Sources;          // source names, each once
std::vector<Input> Inputs;                 // data files and commands; 0 stands for none
std::vector<NameNote> Names;               // names of the lines that were written
std::vector<ConditionNode> Conditions;     // node 0 stands for no block
std::uint32_t ConditionTop = 0;            // the innermost open block
std::vector<Definition> Definitions;       // in the order they were made
std::vector<std::string> NameTexts;        // each name as written, upper case
std::vector<std::string> NameSpellings;    // and as written, to tell apart names of one hash
std::vector<NameSlot> NameTable(64);       // NameTexts by hash
std::vector<FileMap> Files;                // in order of first opening
std::vector<std::pair<std::FILE*, std::uint32_t>> Streams;  // open streams and their file
std::FILE* LastStream = nullptr;           // the stream written last, and its file
std::uint32_t LastFile = 0;
Piece Current{};                           // the piece that the next write records
std::uint32_t LineNames = 0;               // where the current line's names start in Names
std::size_t LinePool = 0;                  // where the current line's texts start in Pool
bool LineUsed = false;                     // a write recorded the current line
std::uint32_t StreamCount = 1;             // the number of the next line of the stream
std::uint32_t ReadSource = 0;              // the index of the source being read, while it has not moved
std::uint64_t NotedLine = 0;               // LineMapLinesRead when the current line was last noted

PoolText Keep(const char* text, std::size_t length) {
    PoolText kept{static_cast<std::uint32_t>(Pool.size()), static_cast<std::uint32_t>(length)};
    Pool.append(text, length);
    return kept;
}

std::string Text(const PoolText& text) { return Pool.substr(text.at, text.length); }

std::uint32_t SourceIndex(const char* name) {
    // Few sources, and the same one line after line: the last match is tried first.
    static std::uint32_t last = 0;
    if (last < Sources.size() && std::strcmp(Sources[last].c_str(), name) == 0) return last;
    for (std::uint32_t i = 0; i < Sources.size(); ++i)
        if (Sources[i] == name) return last = i;
    Sources.emplace_back(name);
    return last = static_cast<std::uint32_t>(Sources.size() - 1);
}

std::string SourceName(std::uint32_t index) { return index < Sources.size() ? Sources[index] : std::string(); }

FileMap* FileOf(std::FILE* stream) {
    if (stream != LastStream || !LastStream) {
        auto found = std::find_if(Streams.begin(), Streams.end(), [&](const auto& s) { return s.first == stream; });
        if (found == Streams.end()) return nullptr;
        LastStream = stream;
        LastFile = found->second;
    }
    return &Files[LastFile];
}

void Clear() {
    std::string().swap(Pool);
    std::vector<std::string>().swap(Sources);
    std::vector<Input>(1, Input{MapOrigin::Script, {}}).swap(Inputs);
    std::vector<NameNote>().swap(Names);
    std::vector<ConditionNode>(1, ConditionNode{0, {}, false, NoSource, 0}).swap(Conditions);
    ConditionTop = 0;
    std::vector<Definition>().swap(Definitions);
    std::vector<std::string>().swap(NameTexts);
    std::vector<std::string>().swap(NameSpellings);
    std::vector<NameSlot>(64).swap(NameTable);
    std::vector<FileMap>().swap(Files);
    Streams.clear();
    LastStream = nullptr;
    LastFile = 0;
    Current = Piece{};
    Current.source = NoSource;
    LineNames = 0;
    LinePool = 0;
    LineMapSourceMoved = true;
    NotedLine = LineMapLinesRead;
    LineUsed = false;
    StreamCount = 1;
}

}  // namespace

void RequestLineMap(bool on) { Requested = on; }

void StartLineMap() {
    Clear();
    LineMapOn = Requested;
}

void EndLineMap() {
    Clear();
    LineMapOn = false;
}

// The first note of a line forgets what the line before kept but did not write.
inline void NoteLine() {
    if (NotedLine == LineMapLinesRead) return;
    NotedLine = LineMapLinesRead;
    if (!LineUsed) {
        if (Names.size() != LineNames) Names.resize(LineNames);
        if (Pool.size() != LinePool) Pool.resize(LinePool);
    }
    LineNames = static_cast<std::uint32_t>(Names.size());
    LinePool = Pool.size();
    LineUsed = false;
}

// The index of the source being read.
inline std::uint32_t ReadSourceIndex(const char* source) {
    if (LineMapSourceMoved) {
        ReadSource = SourceIndex(source);
        LineMapSourceMoved = false;
    }
    return ReadSource;
}

void LineMapName(const char* name, std::size_t length, std::uint64_t hash, MapNameOrigin origin) {
    NoteLine();
    std::size_t mask = NameTable.size() - 1;
    std::size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
        const NameSlot& slot = NameTable[at];
        if (slot.index == 0) break;
        const std::string& spelling = NameSpellings[slot.index - 1];
        if (slot.hash == hash && spelling.size() == length && std::memcmp(spelling.data(), name, length) == 0) break;
    }
    if (NameTable[at].index == 0) {
        std::string upper(name, length);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        NameTexts.push_back(upper);
        NameSpellings.emplace_back(name, length);
        NameTable[at] = {hash, static_cast<std::uint32_t>(NameTexts.size())};
        at = NameTable[at].index;
        if (NameTexts.size() * 2 > NameTable.size()) {
            std::vector<NameSlot> old(NameTable.size() * 2);
            old.swap(NameTable);
            mask = NameTable.size() - 1;
            for (const NameSlot& slot : old) {
                if (slot.index == 0) continue;
                std::size_t i = slot.hash & mask;
                while (NameTable[i].index != 0) i = (i + 1) & mask;
                NameTable[i] = slot;
            }
        }
    } else {
        at = NameTable[at].index;
    }
    Names.push_back({static_cast<std::uint32_t>(at - 1), static_cast<std::uint32_t>(Definitions.size()), origin});
}

void LineMapScriptLine(const char* source, std::uint32_t line, const char* margin) {
    NoteLine();
    Current.source = ReadSourceIndex(source);
    Current.line = line;
    PoolText kept = margin && *margin ? Keep(margin, std::strlen(margin)) : PoolText{};
    Current.marginAt = kept.at;
    Current.marginLength = static_cast<std::uint16_t>(kept.length);
    Current.condition = ConditionTop;
    Current.firstName = LineNames;
    Current.nameCount = static_cast<std::uint16_t>(Names.size() - LineNames);
    Current.input = 0;
    Current.streamLine = 0;
}

void LineMapStream(MapOrigin origin, const char* name) {
    Current.input = 0;
    if (name) {
        Inputs.push_back({origin, Keep(name, std::strlen(name))});
        Current.input = static_cast<std::uint32_t>(Inputs.size() - 1);
        // The name outlives the directive's line.
        LinePool = Pool.size();
    }
    Current.streamLine = 0;
    StreamCount = 1;
}

void LineMapStreamLine(const char* read) {
    Current.streamLine = StreamCount;
    // A line longer than a read goes out in pieces, each an output line of the same stream line.
    std::size_t length = std::strlen(read);
    if (length > 0 && read[length - 1] == '\n') ++StreamCount;
}

void LineMapIf(const char* expression, const char* source, std::uint32_t line) {
    NoteLine();
    Conditions.push_back({ConditionTop, Keep(expression, std::strlen(expression)), false, ReadSourceIndex(source), line});
    ConditionTop = static_cast<std::uint32_t>(Conditions.size() - 1);
    // The texts of a block outlive the line that opened it.
    LinePool = Pool.size();
}

void LineMapElse() {
    if (ConditionTop == 0) return;
    ConditionNode node = Conditions[ConditionTop];
    node.elseBranch = true;
    Conditions.push_back(node);
    ConditionTop = static_cast<std::uint32_t>(Conditions.size() - 1);
}

void LineMapEndif() {
    if (ConditionTop != 0) ConditionTop = Conditions[ConditionTop].parent;
}

void LineMapDefine(const char* name, const char* source, std::uint32_t line) {
    Definitions.push_back({name, ReadSourceIndex(source), line});
}

void LineMapOpened(std::FILE* stream, const char* tag, const char* name, bool emptied) {
    std::uint32_t index = 0;
    while (index < Files.size() && Files[index].tag != tag) ++index;
    if (index == Files.size()) Files.push_back({tag, name, {}, {}});
    if (emptied) {
        Files[index].pieces.clear();
        Files[index].ends.clear();
    }
    LineMapClosed(stream);
    Streams.emplace_back(stream, index);
}

void LineMapClosed(std::FILE* stream) {
    // A later open may get the same stream address.
    for (std::size_t i = 0; i < Streams.size(); ++i)
        if (Streams[i].first == stream) {
            Streams.erase(Streams.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    if (LastStream == stream) LastStream = nullptr;
}

void LineMapDeleted(const char* tag) {
    for (FileMap& file : Files)
        if (file.tag == tag) {
            file.pieces.clear();
            file.ends.clear();
        }
}

void LineMapWrite(std::FILE* stream, bool endsLine) {
    FileMap* file = FileOf(stream);
    if (!file) return;
    file->pieces.push_back(Current);
    LineUsed = true;
    if (endsLine) file->ends.push_back(static_cast<std::uint32_t>(file->pieces.size()));
}

bool LineMapView::Recorded() const { return LineMapOn; }

std::vector<MapFile> LineMapView::Files() const {
    std::vector<MapFile> out;
    for (const FileMap& file : ::Files) {
        std::size_t ended = file.ends.empty() ? 0 : file.ends.back();
        out.push_back({file.tag, file.name, file.ends.size() + (file.pieces.size() > ended ? 1 : 0)});
    }
    return out;
}

std::vector<MapPiece> LineMapView::Line(std::size_t fileIndex, std::size_t line) const {
    std::vector<MapPiece> out;
    if (fileIndex >= ::Files.size() || line == 0) return out;
    const FileMap& file = ::Files[fileIndex];
    std::size_t from = line == 1 ? 0 : (line - 2 < file.ends.size() ? file.ends[line - 2] : file.pieces.size());
    std::size_t to = line - 1 < file.ends.size() ? file.ends[line - 1] : file.pieces.size();
    if (line - 1 > file.ends.size()) return out;
    for (std::size_t i = from; i < to; ++i) {
        const Piece& p = file.pieces[i];
        const Input& input = Inputs[p.input];
        MapPiece piece{input.origin, SourceName(p.source), p.line, Text({p.marginAt, p.marginLength}), {}, {},
                       Text(input.name), p.streamLine};
        for (std::uint32_t n = p.condition; n != 0; n = Conditions[n].parent) {
            const ConditionNode& node = Conditions[n];
            piece.conditions.insert(piece.conditions.begin(),
                                    MapCondition{Text(node.expression), node.elseBranch, SourceName(node.source), node.line});
        }
        for (std::uint32_t k = 0; k < p.nameCount; ++k) {
            const NameNote& note = Names[p.firstName + k];
            MapName name{NameTexts[note.name], note.origin, std::string(), 0};
            // The definition in force is the last one of the name made before the use.
            for (std::uint32_t d = note.definitions; name.origin == MapNameOrigin::Macro && d-- > 0;)
                if (Definitions[d].name == name.name) {
                    name.source = SourceName(Definitions[d].source);
                    name.line = Definitions[d].line;
                    break;
                }
            piece.names.push_back(std::move(name));
        }
        out.push_back(std::move(piece));
    }
    return out;
}

std::string MapPieceCondition(const MapPiece& piece) {
    std::string out;
    auto add = [&](const std::string& term) {
        if (term.empty()) return;
        out += out.empty() ? term : " " + term + " &";
    };
    for (const MapCondition& condition : piece.conditions)
        add(condition.elseBranch ? condition.expression + " !" : condition.expression);
    add(piece.margin);
    return out;
}

std::string MapLineText(const std::vector<MapPiece>& pieces) {
    static const char* const OriginWords[] = {"environment", "built-in", "macro", "file-tag", "switch", "undefined"};
    std::string out;
    for (const MapPiece& piece : pieces) {
        if (!out.empty()) out += " + ";
        out += piece.source + "(" + std::to_string(piece.line) + ")";
        if (piece.origin == MapOrigin::Data) out += " <- " + piece.stream + "(" + std::to_string(piece.streamLine) + ")";
        if (piece.origin == MapOrigin::Capture)
            out += " <- `" + piece.stream + "`(" + std::to_string(piece.streamLine) + ")";
        std::string condition = MapPieceCondition(piece);
        if (!condition.empty()) out += " when " + condition;
        for (const MapName& name : piece.names) {
            out += " %" + name.name + "%=" + OriginWords[static_cast<int>(name.origin)];
            if (!name.source.empty()) out += "@" + name.source + "(" + std::to_string(name.line) + ")";
        }
    }
    return out;
}
