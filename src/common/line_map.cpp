// SPDX-License-Identifier: MIT
// The line map's recording: per output file, a chunked stream of bytes in which each piece says
// only what changed since the piece before; names, #IF blocks and sources are kept once each and
// named by number, so that a mapped line costs a few bytes and no allocation of its own.
#include "common/line_map.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

bool LineMapOn = false;
bool LineMapSourceMoved = true;
std::uint64_t LineMapLinesRead = 0;
std::uint64_t LineMapEpoch = 1;
std::uint32_t* LineMapNamesStart = nullptr;
std::uint32_t* LineMapNamesAt = nullptr;
std::uint32_t* LineMapNamesEnd = nullptr;

namespace {

// A text in Pool: offset and length.
struct PoolText {
    std::uint32_t at = 0;
    std::uint32_t length = 0;
};
static_assert(std::is_trivially_copyable_v<PoolText>);

// Bytes in blocks that never move: appending copies nothing kept before, and reading byte `at`
// is two index steps.
class ByteStore {
public:
    void Put(std::uint8_t byte) {
        if (at_ == end_) Grow();
        *at_++ = byte;
    }
    void PutBytes(const std::uint8_t* bytes, std::size_t count) {
        if (static_cast<std::size_t>(end_ - at_) >= count) {
            std::memcpy(at_, bytes, count);
            at_ += count;
            return;
        }
        for (std::size_t i = 0; i < count; ++i) Put(bytes[i]);
    }
    // Where `count` bytes can be written in place (then Took), or nullptr when the block has no
    // room for them.
    std::uint8_t* Room(std::size_t count) { return at_ && static_cast<std::size_t>(end_ - at_) >= count ? at_ : nullptr; }
    void Took(std::uint8_t* end) { at_ = end; }
    std::size_t size() const { return inUse_ * BlockBytes - static_cast<std::size_t>(end_ - at_); }
    std::uint8_t operator[](std::size_t at) const { return blocks_[at / BlockBytes][at % BlockBytes]; }
    // Empties the store; its blocks are kept for what follows.
    void clear() {
        inUse_ = 0;
        at_ = end_ = nullptr;
    }

private:
    static constexpr std::size_t BlockBytes = 1 << 14;
    void Grow() {
        if (inUse_ == blocks_.size()) blocks_.emplace_back(new std::uint8_t[BlockBytes]);
        at_ = blocks_[inUse_++].get();
        end_ = at_ + BlockBytes;
    }
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t inUse_ = 0;  // blocks written to, the last one up to at_
    std::uint8_t* at_ = nullptr;
    std::uint8_t* end_ = nullptr;
};

// A reading position in a ByteStore.
struct ByteCursor {
    const ByteStore* bytes;
    std::size_t at;
    std::uint8_t Get() { return (*bytes)[at++]; }
    std::uint32_t GetNumber32() { return static_cast<std::uint32_t>(GetNumber()); }
    std::uint64_t GetNumber() {
        std::uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            std::uint8_t byte = Get();
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return value;
        }
    }
};

// What a piece says, field by field; the encoding writes a field only when it differs from the
// piece before in the same file. The margin and the names stand as serial numbers, which change
// at each script line that has any (or follows one that had).
struct PieceState {
    std::uint32_t line;
    std::uint32_t source;      // index in Sources
    std::uint32_t condition;   // node in Conditions (0: none)
    std::uint32_t input;       // in Inputs (0: the script line itself)
    std::uint32_t streamLine;  // the line of the data file or capture (0 for Script)
    std::uint64_t margin;      // serial of the margin's text
    std::uint64_t names;       // serial of the list of names
};
static_assert(std::is_trivially_copyable_v<PieceState>);

// The four fields that seldom change, compared at once before one by one.
inline bool SameContext(const PieceState& a, const PieceState& b) {
    static_assert(offsetof(PieceState, streamLine) == offsetof(PieceState, source) + 12);
    return std::memcmp(&a.source, &b.source, 16) == 0;
}

// The flags of a piece's first byte: which fields follow, after the line's difference from the
// piece before (there unless NextLine). ORDER PIECE FIELDS
enum PieceFlag : std::uint8_t {
    EndsLine = 1,
    NewSource = 2,
    NewMargin = 4,
    NewCondition = 8,
    NewNames = 16,
    NewInput = 32,
    NewStreamLine = 64,
    NextLine = 128,  // the line is the one after the piece before's, and no difference follows
};
// ORDER PIECE FIELDS

// Every this many lines of a file, a piece says all its fields, so that reading a line decodes
// at most this many before it.
constexpr std::uint32_t MarkLines = 64;

// A #READ data file or a #RDRUN command.
struct Input {
    MapOrigin origin;
    PoolText name;
};
static_assert(std::is_trivially_copyable_v<Input>);

// A %NAME% as expanded: its text, the #DEFINE or #REDEF in force for a macro, and its origin.
struct NameUse {
    std::uint32_t name;        // in NameTexts
    std::uint32_t definition;  // in Definitions, or NoDefinition
    MapNameOrigin origin;
};
static_assert(std::is_trivially_copyable_v<NameUse>);

// A #DEFINE or #REDEF.
struct Definition {
    std::uint32_t source;
    std::uint32_t line;
};
static_assert(std::is_trivially_copyable_v<Definition>);

// A name as written, once: open addressing on the caller's hash, at most half full. The slot
// remembers the use it gave last, so that a name used line after line is looked up once.
struct NameSlot {
    std::uint64_t hash = 0;
    std::uint32_t index = 0;           // in NameTexts, plus one; 0: free
    std::uint32_t definitionsSeen = 0;  // Definitions.size() + 1 when `definition` was found
    std::uint32_t definition = 0;
    std::uint32_t use = 0;             // in Uses, plus one; 0: none yet
};
static_assert(std::is_trivially_copyable_v<NameSlot>);

// An #IF block that a written piece was in: the blocks open at a piece are its node and the
// node's parents.
struct ConditionNode {
    std::uint32_t parent;
    PoolText expression;
    bool elseBranch;
    std::uint32_t source;
    std::uint32_t line;
};
static_assert(std::is_trivially_copyable_v<ConditionNode>);

// An #IF block open now. It gets a node only when a piece is sent inside it: most blocks of a
// large script send nothing.
struct OpenBlock {
    std::string expression;  // kept across uses of the slot, so that it stops allocating
    bool elseBranch;
    std::uint32_t source;
    std::uint32_t line;
    std::uint32_t node;  // in Conditions, 0 until a piece needs it
};

struct FileMap {
    std::string tag;
    std::string name;
    ByteStore bytes;                 // the pieces, encoded
    std::vector<std::size_t> marks;  // where line k * MarkLines + 1 starts in bytes
    std::uint32_t lines = 0;         // complete lines
    bool partial = false;            // a piece follows the last complete line
    PieceState last{};               // what the last piece said
};

// The names noted for the line being read: a buffer that grows out of the way of the notes,
// which run for every name (LineMapUse stores at LineMapNamesAt).
struct NameList {
    std::unique_ptr<std::uint32_t[]> uses;
    std::uint32_t capacity = 0;
    std::uint32_t count() const { return static_cast<std::uint32_t>(LineMapNamesAt - LineMapNamesStart); }
    const std::uint32_t* begin() const { return uses.get(); }
    void Grow() {
        std::uint32_t more = capacity ? capacity * 2 : 64;
        std::unique_ptr<std::uint32_t[]> grown(new std::uint32_t[more]);
        std::uint32_t at = count();
        // All of it, noted or not yet overwritten: a piece may still name what the line before noted.
        if (capacity) std::memcpy(grown.get(), uses.get(), capacity * sizeof(std::uint32_t));
        uses = std::move(grown);
        capacity = more;
        LineMapNamesStart = uses.get();
        LineMapNamesAt = LineMapNamesStart + at;
        LineMapNamesEnd = LineMapNamesStart + capacity;
    }
};

constexpr std::uint32_t NoSource = 0xffffffffu;
constexpr std::uint32_t NoDefinition = 0xffffffffu;
// A state that no piece has: the first piece after a mark says every field.
constexpr PieceState Unknown{0, NoSource, NoSource, NoSource, NoSource, 0, 0};

bool Requested = false;                    // the front end asked for the map (kept from run to run)
std::string Pool;                          // the texts of the inputs and of the #IF blocks kept
std::vector<std::string> Sources;          // source names, each once
std::vector<Input> Inputs;                 // data files and commands; 0 stands for none
std::vector<NameUse> Uses;                 // every distinct use of a name
std::map<std::tuple<std::uint32_t, std::uint32_t, int>, std::uint32_t> UseIndex;  // Uses by content
std::vector<ConditionNode> Conditions;     // node 0 stands for no block
std::vector<OpenBlock> Open;               // the #IF blocks open, outermost first, up to OpenDepth
std::size_t OpenDepth = 0;                 // the number of blocks open
std::vector<Definition> Definitions;       // in the order they were made
std::unordered_map<std::string, std::uint32_t> LatestDefinition;  // the last of each macro's
std::vector<std::string> NameTexts;        // each name as written, upper case
std::vector<std::string> NameSpellings;    // and as written, to tell apart names of one hash
std::vector<NameSlot> NameTable(64);       // NameTexts by hash
std::vector<FileMap> Files;                // in order of first opening
std::vector<std::pair<std::FILE*, std::uint32_t>> Streams;  // open streams and their file
std::FILE* LastStream = nullptr;           // the stream written last (nullptr: none), and its file
FileMap* LastMap = nullptr;                // (in Files, which does not grow while it is set)
PieceState Current = Unknown;              // the piece that the next write records
const char* CurrentMargin = "";            // its margin's text (serial Current.margin), the caller's
std::size_t CurrentMarginLength = 0;
NameList LineNames;                        // the names noted for the line being read
std::uint32_t CurrentNames = 0;            // the first of them that are the piece's (serial Current.names)
std::uint32_t StreamCount = 1;             // the number of the next line of the stream
std::uint32_t ReadSource = 0;              // the index of the source being read, while it has not moved

// The reader's place: the start of a line of a file, with what the pieces before it said, so
// that reading the lines in order decodes each once.
struct ReadPlace {
    std::size_t file = static_cast<std::size_t>(-1);  // none
    std::uint32_t line = 0;                            // the line that starts at `at`
    std::size_t at = 0;
    PieceState state{};
    std::string margin;
    std::vector<std::uint32_t> names;
};
ReadPlace Place;  // where the last read of the map stopped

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

// The file of a stream other than the one written last.
[[gnu::noinline]] FileMap* FindFileOf(std::FILE* stream) {
    auto found = std::find_if(Streams.begin(), Streams.end(), [&](const auto& s) { return s.first == stream; });
    if (found == Streams.end()) return nullptr;
    LastStream = stream;
    LastMap = &Files[found->second];
    return LastMap;
}

inline FileMap* FileOf(std::FILE* stream) {
    return stream == LastStream && stream ? LastMap : FindFileOf(stream);
}

void EmptyFile(FileMap& file) {
    file.bytes.clear();
    file.marks.clear();
    file.lines = 0;
    file.partial = false;
    file.last = Unknown;
    Place.file = static_cast<std::size_t>(-1);
}

void Clear() {
    std::string().swap(Pool);
    std::vector<std::string>().swap(Sources);
    std::vector<Input>(1, Input{MapOrigin::Script, {}}).swap(Inputs);
    std::vector<NameUse>().swap(Uses);
    UseIndex.clear();
    std::vector<ConditionNode>(1, ConditionNode{0, {}, false, NoSource, 0}).swap(Conditions);
    std::vector<OpenBlock>().swap(Open);
    OpenDepth = 0;
    std::vector<Definition>().swap(Definitions);
    LatestDefinition.clear();
    std::vector<std::string>().swap(NameTexts);
    std::vector<std::string>().swap(NameSpellings);
    std::vector<NameSlot>(64).swap(NameTable);
    std::vector<FileMap>().swap(Files);
    Streams.clear();
    LastStream = nullptr;
    LastMap = nullptr;
    Current = PieceState{0, NoSource, 0, 0, 0, 1, 1};
    CurrentMargin = "";
    CurrentMarginLength = 0;
    CurrentNames = 0;
    LineMapNamesAt = LineMapNamesStart;
    LineMapSourceMoved = true;
    StreamCount = 1;
    Place = ReadPlace{};
    // The uses that the expansion remembers name entries of the map just emptied.
    ++LineMapEpoch;
}


// The index of the source being read.
inline std::uint32_t ReadSourceIndex(const char* source) {
    if (LineMapSourceMoved) {
        ReadSource = SourceIndex(source);
        LineMapSourceMoved = false;
    }
    return ReadSource;
}

// The slot of the name as written in NameTable, filled in if the name is new.
NameSlot& SpellingSlot(const char* name, std::size_t length, std::uint64_t hash) {
    std::size_t mask = NameTable.size() - 1;
    std::size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
        const NameSlot& slot = NameTable[at];
        if (slot.index == 0) break;
        const std::string& spelling = NameSpellings[slot.index - 1];
        if (slot.hash == hash && spelling.size() == length && std::memcmp(spelling.data(), name, length) == 0)
            return NameTable[at];
    }
    if ((NameTexts.size() + 1) * 2 > NameTable.size()) {
        std::vector<NameSlot> old(NameTable.size() * 2);
        old.swap(NameTable);
        mask = NameTable.size() - 1;
        for (const NameSlot& slot : old) {
            if (slot.index == 0) continue;
            std::size_t i = slot.hash & mask;
            while (NameTable[i].index != 0) i = (i + 1) & mask;
            NameTable[i] = slot;
        }
        at = hash & mask;
        while (NameTable[at].index != 0) at = (at + 1) & mask;
    }
    std::string upper(name, length);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    NameTexts.push_back(std::move(upper));
    NameSpellings.emplace_back(name, length);
    NameSlot& slot = NameTable[at];
    slot = NameSlot{};
    slot.hash = hash;
    slot.index = static_cast<std::uint32_t>(NameTexts.size());
    return slot;
}

// The number in Uses of the name's use with that definition and origin, added if new.
std::uint32_t UseOf(std::uint32_t name, std::uint32_t definition, MapNameOrigin origin) {
    auto key = std::make_tuple(name, definition, static_cast<int>(origin));
    auto found = UseIndex.find(key);
    if (found != UseIndex.end()) return found->second;
    Uses.push_back({name, definition, origin});
    std::uint32_t use = static_cast<std::uint32_t>(Uses.size() - 1);
    UseIndex.emplace(key, use);
    return use;
}

// The nodes of the innermost open blocks that have none yet.
[[gnu::noinline]] std::uint32_t NewConditionNodes() {
    std::size_t from = OpenDepth - 1;
    while (from > 0 && Open[from - 1].node == 0) --from;
    for (std::size_t i = from; i < OpenDepth; ++i) {
        OpenBlock& block = Open[i];
        std::uint32_t parent = i == 0 ? 0 : Open[i - 1].node;
        Conditions.push_back({parent, Keep(block.expression.data(), block.expression.size()), block.elseBranch,
                              block.source, block.line});
        block.node = static_cast<std::uint32_t>(Conditions.size() - 1);
    }
    return Open[OpenDepth - 1].node;
}

inline std::uint32_t ConditionNow() {
    if (OpenDepth == 0) return 0;
    std::uint32_t node = Open[OpenDepth - 1].node;
    return node != 0 ? node : NewConditionNodes();
}

// A line's difference from the line before, as a number: 2d forward, 2d - 1 back (any two lines
// of 32 bits fit).
std::uint64_t ZigZag(std::uint32_t from, std::uint32_t to) {
    std::int64_t step = static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from);
    return static_cast<std::uint64_t>(step >= 0 ? step * 2 : -step * 2 - 1);
}

std::uint32_t UnZigZag(std::uint32_t from, std::uint64_t coded) {
    std::int64_t step = (coded & 1) ? -static_cast<std::int64_t>((coded + 1) / 2) : static_cast<std::int64_t>(coded / 2);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(from) + step);
}

// Writes a number at `out`, 7 bits a byte, low first, the top bit set when more follow; answers
// the end.
inline std::uint8_t* PutNumberAt(std::uint8_t* out, std::uint64_t value) {
    if (value < 0x80) {
        *out = static_cast<std::uint8_t>(value);
        return out + 1;
    }
    if (value < 0x4000) {
        out[0] = static_cast<std::uint8_t>(value | 0x80);
        out[1] = static_cast<std::uint8_t>(value >> 7);
        return out + 2;
    }
    while (value >= 0x80) {
        *out++ = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<std::uint8_t>(value);
    return out;
}

// The most a piece takes with neither margin nor names: the flags, the line's difference and
// five numbers of 32 bits.
constexpr std::size_t FixedPieceBytes = 1 + 10 + 5 * 5;
std::vector<std::uint8_t> ApartPiece;  // a piece that may not fit in its block, being encoded

// Writes the current piece at `at`, which has room for it, as the flags say; answers the end.
// ORDER PIECE FIELDS
[[gnu::always_inline]] inline std::uint8_t* EncodeAt(std::uint8_t* at, std::uint8_t flags, const PieceState& was) {
    *at++ = flags;
    at = PutNumberAt(at, ZigZag(was.line, Current.line));
    if (flags & NewSource) at = PutNumberAt(at, Current.source);
    if (flags & NewMargin) {
        at = PutNumberAt(at, static_cast<std::uint32_t>(CurrentMarginLength));
        std::memcpy(at, CurrentMargin, CurrentMarginLength);
        at += CurrentMarginLength;
    }
    if (flags & NewCondition) at = PutNumberAt(at, Current.condition);
    if (flags & NewNames) {
        at = PutNumberAt(at, CurrentNames);
        const std::uint32_t* uses = LineNames.begin();
        for (std::uint32_t i = 0; i < CurrentNames; ++i) at = PutNumberAt(at, uses[i]);
    }
    if (flags & NewInput) at = PutNumberAt(at, Current.input);
    if (flags & NewStreamLine) at = PutNumberAt(at, Current.streamLine);
    return at;
}

// The same for a piece that may not fit in the block: put together apart, then appended.
[[gnu::cold, gnu::noinline]] void EncodeApart(ByteStore& bytes, std::size_t most, std::uint8_t flags,
                                              const PieceState& was) {
    ApartPiece.resize(most);
    std::uint8_t* end = EncodeAt(ApartPiece.data(), flags, was);
    bytes.PutBytes(ApartPiece.data(), static_cast<std::size_t>(end - ApartPiece.data()));
}

// Line file.lines + 1 starts at a mark: its first piece will say every field.
[[gnu::noinline]] void Mark(FileMap& file) {
    file.marks.push_back(file.bytes.size());
    file.last = Unknown;
}

// The most the common piece takes: the flags, the line's difference, its margin and its names.
inline std::size_t ShortPieceBytes() {
    return 1 + 10 + 5 + CurrentMarginLength + 5 * (1 + static_cast<std::size_t>(CurrentNames));
}

// Appends the current piece to the file's bytes.
[[gnu::noinline]] void EncodeFull(FileMap& file, bool endsLine) {
    if (!file.partial && file.lines % MarkLines == 0) Mark(file);
    const PieceState& was = file.last;
    std::uint8_t flags = endsLine ? EndsLine : 0;
    if (Current.margin != was.margin) flags |= NewMargin;
    if (Current.names != was.names) flags |= NewNames;
    if (!SameContext(Current, was)) {
        if (Current.source != was.source) flags |= NewSource;
        if (Current.condition != was.condition) flags |= NewCondition;
        if (Current.input != was.input) flags |= NewInput;
        if (Current.streamLine != was.streamLine) flags |= NewStreamLine;
    }
    std::size_t most = FixedPieceBytes + ((flags & NewMargin) ? 5 + CurrentMarginLength : 0) +
                       ((flags & NewNames) ? 5 * (1 + static_cast<std::size_t>(CurrentNames)) : 0);
    if (std::uint8_t* room = file.bytes.Room(most)) file.bytes.Took(EncodeAt(room, flags, was));
    else EncodeApart(file.bytes, most, flags, was);
    file.last = Current;
    file.lines += endsLine;
    file.partial = !endsLine;
}

// Writes the current margin at `room`, which has room for it; answers the end.
[[gnu::noinline]] std::uint8_t* PutMargin(std::uint8_t* room) {
    room = PutNumberAt(room, static_cast<std::uint32_t>(CurrentMarginLength));
    std::memcpy(room, CurrentMargin, CurrentMarginLength);
    return room + CurrentMarginLength;
}

// Writes the current names at `room`, which has room for them; answers the end. Apart, so that
// the piece's own path keeps few registers.
[[gnu::noinline]] std::uint8_t* PutNames(std::uint8_t* room) {
    room = PutNumberAt(room, CurrentNames);
    const std::uint32_t* uses = LineNames.begin();
    for (std::uint32_t i = 0; i < CurrentNames; ++i) room = PutNumberAt(room, uses[i]);
    return room;
}

// The same, with the common piece of a script line written in place: no mark due, and only
// the line, the margin and the names differ from the piece before. ORDER PIECE FIELDS
inline void Encode(FileMap& file, bool endsLine) {
    PieceState& was = file.last;
    std::uint8_t* room;
    if ((file.partial || file.lines % MarkLines != 0) && SameContext(Current, was) &&
        (room = file.bytes.Room(ShortPieceBytes()))) {
        bool newMargin = Current.margin != was.margin;
        bool newNames = Current.names != was.names;
        std::uint8_t flags = static_cast<std::uint8_t>((endsLine ? EndsLine : 0) | (newMargin ? NewMargin : 0) |
                                                       (newNames ? NewNames : 0));
        if (Current.line == was.line + 1) {
            *room++ = flags | NextLine;
        } else {
            *room++ = flags;
            room = PutNumberAt(room, ZigZag(was.line, Current.line));
        }
        if (newMargin) {
            room = PutMargin(room);
            was.margin = Current.margin;
        }
        if (newNames) {
            room = PutNames(room);
            was.names = Current.names;
        }
        file.bytes.Took(room);
        was.line = Current.line;
        file.lines += endsLine;
        file.partial = !endsLine;
        return;
    }
    EncodeFull(file, endsLine);
}

// Reads one piece at the place, updating what the pieces say; answers its flags.
std::uint8_t Decode(ReadPlace& place, const FileMap& file) {
    ByteCursor in{&file.bytes, place.at};
    std::uint8_t flags = in.Get();
    PieceState& state = place.state;
    state.line = (flags & NextLine) ? state.line + 1 : UnZigZag(state.line, in.GetNumber());
    if (flags & NewSource) state.source = in.GetNumber32();
    if (flags & NewMargin) {
        std::uint32_t length = in.GetNumber32();
        place.margin.resize(length);
        for (std::uint32_t i = 0; i < length; ++i) place.margin[i] = static_cast<char>(in.Get());
    }
    if (flags & NewCondition) state.condition = in.GetNumber32();
    if (flags & NewNames) {
        std::uint32_t count = in.GetNumber32();
        place.names.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) place.names[i] = in.GetNumber32();
    }
    if (flags & NewInput) state.input = in.GetNumber32();
    if (flags & NewStreamLine) state.streamLine = in.GetNumber32();
    place.at = in.at;
    return flags;
}
// ORDER PIECE FIELDS

MapPiece PieceAt(const ReadPlace& place) {
    const PieceState& p = place.state;
    const Input& input = Inputs[p.input];
    MapPiece piece{input.origin, SourceName(p.source), p.line, place.margin, {}, {}, Text(input.name), p.streamLine};
    for (std::uint32_t n = p.condition; n != 0; n = Conditions[n].parent) {
        const ConditionNode& node = Conditions[n];
        piece.conditions.insert(piece.conditions.begin(),
                                MapCondition{Text(node.expression), node.elseBranch, SourceName(node.source), node.line});
    }
    for (std::uint32_t use : place.names) {
        const NameUse& u = Uses[use];
        MapName name{NameTexts[u.name], u.origin, std::string(), 0};
        if (u.origin == MapNameOrigin::Macro && u.definition != NoDefinition) {
            name.source = SourceName(Definitions[u.definition].source);
            name.line = Definitions[u.definition].line;
        }
        piece.names.push_back(std::move(name));
    }
    return piece;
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

std::uint32_t LineMapName(const char* name, std::size_t length, std::uint64_t hash, MapNameOrigin origin) {
    NameSlot& slot = SpellingSlot(name, length, hash);
    std::uint32_t definition = NoDefinition;
    if (origin == MapNameOrigin::Macro) {
        // The definition in force is the last one of the name made before the use.
        std::uint32_t seen = static_cast<std::uint32_t>(Definitions.size() + 1);
        if (slot.definitionsSeen != seen) {
            auto found = LatestDefinition.find(NameTexts[slot.index - 1]);
            slot.definition = found == LatestDefinition.end() ? NoDefinition : found->second;
            slot.definitionsSeen = seen;
        }
        definition = slot.definition;
    }
    if (slot.use == 0 || Uses[slot.use - 1].origin != origin || Uses[slot.use - 1].definition != definition)
        slot.use = UseOf(slot.index - 1, definition, origin) + 1;
    LineMapUse(slot.use - 1);
    return slot.use - 1;
}

void LineMapMoreNames() { LineNames.Grow(); }

// The margin of a script line that has one, or that follows one that had.
[[gnu::noinline]] void NoteMargin(const char* margin) {
    CurrentMargin = margin ? margin : "";
    CurrentMarginLength = margin ? std::strlen(margin) : 0;
    ++Current.margin;
}

// The source being read changed since the last note.
[[gnu::cold, gnu::noinline]] void NoteSourceMoved(const char* source) { ReadSourceIndex(source); }

void LineMapScriptLine(const char* source, std::uint32_t line, const char* margin) {
    // The common line, in one file, with no margin and no #IF open, is a few stores; the rest
    // is out of its way.
    if (__builtin_expect(LineMapSourceMoved, false)) NoteSourceMoved(source);
    Current.source = ReadSource;
    Current.line = line;
    // Margins and names are told again whenever there are any: comparing them with the line
    // before would cost more than it saves.
    if ((margin && *margin) || CurrentMarginLength != 0) NoteMargin(margin);
    if (LineNames.count() != 0 || CurrentNames != 0) {
        // Names noted later in the line are not this piece's.
        CurrentNames = LineNames.count();
        ++Current.names;
    }
    Current.condition = ConditionNow();
    Current.input = 0;
    Current.streamLine = 0;
}

void LineMapStream(MapOrigin origin, const char* name) {
    Current.input = 0;
    if (name) {
        Inputs.push_back({origin, Keep(name, std::strlen(name))});
        Current.input = static_cast<std::uint32_t>(Inputs.size() - 1);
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
    if (OpenDepth == Open.size()) Open.emplace_back();
    OpenBlock& block = Open[OpenDepth++];
    block.expression.assign(expression);
    block.elseBranch = false;
    block.source = ReadSourceIndex(source);
    block.line = line;
    block.node = 0;
}

void LineMapElse() {
    if (OpenDepth == 0) return;
    // The #ELSE part is a block of its own for the pieces in it.
    Open[OpenDepth - 1].elseBranch = true;
    Open[OpenDepth - 1].node = 0;
}

void LineMapEndif() {
    if (OpenDepth != 0) --OpenDepth;
}

void LineMapDefine(const char* name, const char* source, std::uint32_t line) {
    Definitions.push_back({ReadSourceIndex(source), line});
    LatestDefinition[name] = static_cast<std::uint32_t>(Definitions.size() - 1);
    // A use remembered before may now have another definition in force.
    ++LineMapEpoch;
}

void LineMapOpened(std::FILE* stream, const char* tag, const char* name, bool emptied) {
    std::uint32_t index = 0;
    while (index < Files.size() && Files[index].tag != tag) ++index;
    if (index == Files.size()) {
        LastStream = nullptr;  // Files may move
        Files.emplace_back();
        Files.back().tag = tag;
        Files.back().name = name;
        Files.back().last = Unknown;
    }
    if (emptied) EmptyFile(Files[index]);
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
        if (file.tag == tag) EmptyFile(file);
}

void LineMapWrite(std::FILE* stream, bool endsLine) {
    FileMap* file = FileOf(stream);
    if (!file) return;
    Encode(*file, endsLine);
}

bool LineMapView::Recorded() const { return LineMapOn; }

std::vector<MapFile> LineMapView::Files() const {
    std::vector<MapFile> out;
    for (const FileMap& file : ::Files) out.push_back({file.tag, file.name, file.lines + (file.partial ? 1u : 0u)});
    return out;
}

std::vector<MapPiece> LineMapView::Line(std::size_t fileIndex, std::size_t line) const {
    std::vector<MapPiece> out;
    if (fileIndex >= ::Files.size() || line == 0) return out;
    const FileMap& file = ::Files[fileIndex];
    if (line > file.lines + (file.partial ? 1u : 0u)) return out;
    std::size_t mark = (line - 1) / MarkLines;
    // Go on from the last read when it stopped before this line and after this line's mark.
    if (Place.file != fileIndex || Place.line > line || (Place.line - 1) / MarkLines < mark) {
        Place.file = fileIndex;
        Place.line = static_cast<std::uint32_t>(mark * MarkLines + 1);
        Place.at = file.marks[mark];
        Place.state = Unknown;
    }
    const std::size_t end = file.bytes.size();
    bool lineStart = true;
    for (;;) {
        // The first piece of a mark's line says every field, against no piece before.
        if (lineStart && (Place.line - 1) % MarkLines == 0) Place.state = Unknown;
        if (Place.at >= end) break;
        std::uint8_t flags = Decode(Place, file);
        lineStart = flags & EndsLine;
        if (Place.line == line) out.push_back(PieceAt(Place));
        if (!lineStart) continue;
        if (Place.line++ == line) return out;
    }
    // The last line is not complete: a later piece may still join it.
    Place.file = static_cast<std::size_t>(-1);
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
