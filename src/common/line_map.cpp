// SPDX-License-Identifier: MIT
// The line map's recording: per output file, a chunked stream of bytes in which each piece says
// only what changed since the piece before; names, #IF blocks and sources are kept once each and
// named by number, so that a mapped line costs a few bytes and no allocation of its own. Lines
// that follow one another with nothing changed but their names are written as a run: a count
// and each line's names, appended by a short path of the write hook.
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

#include "text/text.h"

bool LineMapOn = false;
bool LineMapSourceMoved = true;
std::uint64_t LineMapEpoch = 1;
std::uint8_t* LineMapNamesStart = nullptr;
std::uint8_t* LineMapNamesAt = nullptr;
std::uint8_t* LineMapNamesEnd = nullptr;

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
    // Where `count` (> 0) bytes can be written in place (then Took), or nullptr when the block has
    // no room for them.
    std::uint8_t* Room(std::size_t count) { return static_cast<std::size_t>(end_ - at_) >= count ? at_ : nullptr; }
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
// piece before in the same file. A margin and the names are told by every piece that has any,
// or that follows one that had: comparing them would cost more than it saves.
struct PieceState {
    std::uint32_t line;
    std::uint32_t source;      // index in Sources
    std::uint32_t condition;   // node in Conditions (0: none)
    std::uint32_t input;       // in Inputs (0: the script line itself)
    std::uint32_t streamLine;  // the line of the data file or capture (0 for Script)
    std::uint32_t marginLength;  // of the margin's text (0: none)
    std::uint32_t namesLength;   // the bytes of the names (0: none)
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

// First bytes that no piece has (only the short path sets NextLine, and never with NewSource or
// NewCondition): a run follows, its count of lines, then each line. Each line of a run ends
// the line and keeps the source, #IF block and input of the piece before, which ended its line.
// In a run of names, a line is the one after the line before, with no margin (nor had the
// piece before one), and says its names: their bytes, then the bytes. In a run of margins, a
// line says its line's difference, its margin and its names.
constexpr std::uint8_t RunStart = NextLine | NewSource;
constexpr std::uint8_t MarginRunStart = NextLine | NewCondition;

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
    // The #IF's expression, from its directive's line (at most MaxLineLength characters): copied
    // into the slot, as most blocks are never looked at again.
    char expression[LineSize];
    std::size_t length;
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

// Texts of the map's own are copied 16 bytes at a time when short (PutText): their buffers and
// the room asked for a piece have this much more.
constexpr std::size_t CopySlack = 16;

// A use's number among a piece's names: one byte below ShortUses, else ShortUses + n - 1 and the
// number in n bytes, low first (LineMapUse, LineMapLongUse).
constexpr std::uint32_t ShortUses = 0xf8;

// The names noted for the line being read, each a use's number as the stream writes it: a buffer
// that grows out of the way of the notes, which run for every name (LineMapUse stores at
// LineMapNamesAt, with room for one number up to LineMapNamesEnd).
struct NameList {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t capacity = 0;
    std::uint32_t count() const { return static_cast<std::uint32_t>(LineMapNamesAt - LineMapNamesStart); }
    const std::uint8_t* begin() const { return bytes.get(); }
    void Grow() {
        std::uint32_t more = capacity ? capacity * 2 : 256;
        std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[more + CopySlack]);
        std::uint32_t at = count();
        // All of it, noted or not yet overwritten: a piece may still name what the line before noted.
        if (capacity) std::memcpy(grown.get(), bytes.get(), capacity);
        bytes = std::move(grown);
        capacity = more;
        LineMapNamesStart = bytes.get();
        LineMapNamesAt = LineMapNamesStart + at;
        LineMapNamesEnd = LineMapNamesStart + capacity - 5;
    }
};

constexpr std::uint32_t NoSource = 0xffffffffu;
constexpr std::uint32_t NoDefinition = 0xffffffffu;
// A state that no piece has: the first piece after a mark says every field.
constexpr PieceState Unknown{0, NoSource, NoSource, NoSource, NoSource, 1, 1};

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
const char* CurrentMargin = "";            // its margin's text (Current.marginLength; read only when
                                           // that is not 0), the caller's
NameList LineNames;                        // the names noted for the line being read
bool Chained = false;                      // the next piece may extend a run in LastMap (LineMapWrite)
bool ContextMoved = true;                  // the next note may change more than its line, margin, names
std::uint8_t* NamesRun = nullptr;          // the count of the run of names open at the end of LastMap's
std::uint8_t* MarginsRun = nullptr;        // bytes, or of the run of margins (nullptr: none)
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
    std::size_t runAt = 0;       // where the count of the run being read is (0: none)
    std::uint32_t runDone = 0;   // and its lines read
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

// The next piece is not one more line of a run, and the next note may change more than its line
// (NamesRun and MarginsRun are not read again before a piece is written apart).
inline void Unchain() {
    Chained = false;
    ContextMoved = true;
}

void EmptyFile(FileMap& file) {
    Unchain();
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
    Current = PieceState{0, NoSource, 0, 0, 0, 0, 0};
    CurrentMargin = "";
    Unchain();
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
        Conditions.push_back({parent, Keep(block.expression, block.length), block.elseBranch,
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

// Writes `length` and the `length` bytes of `text` at `at`, which has room for them and
// CopySlack more; `text` has CopySlack bytes after it that may be read. Answers the end.
inline std::uint8_t* PutText(std::uint8_t* at, const void* text, std::uint32_t length) {
    at = PutNumberAt(at, length);
    // A short text, the common one, in one move rather than a call.
    if (length <= CopySlack) std::memcpy(at, text, CopySlack);
    else std::memcpy(at, text, length);
    return at + length;
}

// Copies `length` bytes, reading none past them: a short text, the common margin, in two moves
// that may overlap rather than a call.
inline void CopyExact(std::uint8_t* to, const char* from, std::size_t length) {
    if (length >= 8 && length <= 16) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + length - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + length - 8, &tail, 8);
    } else if (length >= 4 && length < 8) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + length - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + length - 4, &tail, 4);
    } else {
        std::memcpy(to, from, length);
    }
}

// Writes the current margin at `room`, which has room for it; answers the end.
inline std::uint8_t* PutMargin(std::uint8_t* room) {
    room = PutNumberAt(room, static_cast<std::uint32_t>(Current.marginLength));
    if (Current.marginLength != 0) CopyExact(room, CurrentMargin, Current.marginLength);
    return room + Current.marginLength;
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
    if (flags & NewMargin) at = PutMargin(at);
    if (flags & NewCondition) at = PutNumberAt(at, Current.condition);
    if (flags & NewNames) at = PutText(at, LineNames.begin(), Current.namesLength);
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
    return 1 + 10 + 5 + Current.marginLength + 5 + CopySlack + static_cast<std::size_t>(Current.namesLength);
}

// Appends the current piece to the file's bytes.
[[gnu::noinline]] void EncodeFull(FileMap& file, bool endsLine) {
    if (!file.partial && file.lines % MarkLines == 0) Mark(file);
    const PieceState& was = file.last;
    std::uint8_t flags = endsLine ? EndsLine : 0;
    if (Current.marginLength | was.marginLength) flags |= NewMargin;
    if (Current.namesLength | was.namesLength) flags |= NewNames;
    if (!SameContext(Current, was)) {
        if (Current.source != was.source) flags |= NewSource;
        if (Current.condition != was.condition) flags |= NewCondition;
        if (Current.input != was.input) flags |= NewInput;
        if (Current.streamLine != was.streamLine) flags |= NewStreamLine;
    }
    std::size_t most = FixedPieceBytes + ((flags & NewMargin) ? 5 + Current.marginLength : 0) +
                       ((flags & NewNames) ? 5 + CopySlack + static_cast<std::size_t>(Current.namesLength) : 0);
    if (std::uint8_t* room = file.bytes.Room(most)) file.bytes.Took(EncodeAt(room, flags, was));
    else EncodeApart(file.bytes, most, flags, was);
    file.last = Current;
    file.lines += endsLine;
    file.partial = !endsLine;
}


// Writes the current names at `room`, which has room for them; answers the end. Apart, so that
// the piece's own path keeps few registers.
[[gnu::noinline]] std::uint8_t* PutNames(std::uint8_t* room) { return PutText(room, LineNames.begin(), Current.namesLength); }

// The same, with the common piece of a script line written in place: no mark due, and only
// the line, the margin and the names differ from the piece before. ORDER PIECE FIELDS
inline void Encode(FileMap& file, bool endsLine) {
    PieceState& was = file.last;
    std::uint8_t* room;
    if ((file.partial || file.lines % MarkLines != 0) && SameContext(Current, was) &&
        (room = file.bytes.Room(ShortPieceBytes()))) {
        bool newMargin = (Current.marginLength | was.marginLength) != 0;
        bool newNames = (Current.namesLength | was.namesLength) != 0;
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
            was.marginLength = Current.marginLength;
        }
        if (newNames) {
            room = PutNames(room);
            was.namesLength = Current.namesLength;
        }
        file.bytes.Took(room);
        was.line = Current.line;
        file.lines += endsLine;
        file.partial = !endsLine;
        return;
    }
    EncodeFull(file, endsLine);
}

// Reads the names of a piece: their bytes, then each use's number as LineMapUse wrote it.
void DecodeNames(ByteCursor& in, std::vector<std::uint32_t>& names) {
    std::size_t end = in.GetNumber32();
    end += in.at;
    names.clear();
    while (in.at < end) {
        std::uint32_t use = in.Get();
        if (use >= ShortUses) {
            int bytes = static_cast<int>(use - ShortUses) + 1;
            use = 0;
            for (int i = 0; i < bytes; ++i) use |= static_cast<std::uint32_t>(in.Get()) << (8 * i);
        }
        names.push_back(use);
    }
}

// Reads the margin of a piece: its length, then its text.
void DecodeMargin(ByteCursor& in, std::string& margin) {
    std::uint32_t length = in.GetNumber32();
    margin.resize(length);
    for (std::uint32_t i = 0; i < length; ++i) margin[i] = static_cast<char>(in.Get());
}

// Reads one piece at the place, updating what the pieces say; answers its flags.
std::uint8_t Decode(ReadPlace& place, const FileMap& file) {
    ByteCursor in{&file.bytes, place.at};
    PieceState& state = place.state;
    // A run's count is read afresh each time, so that a run read while it grew reads on.
    if (place.runAt != 0 && place.runDone < file.bytes[place.runAt]) {
        ++place.runDone;
        if (file.bytes[place.runAt - 1] == RunStart) {
            ++state.line;
            DecodeNames(in, place.names);
            place.at = in.at;
            return EndsLine | NextLine | NewNames;
        }
        state.line = UnZigZag(state.line, in.GetNumber());
        DecodeMargin(in, place.margin);
        DecodeNames(in, place.names);
        place.at = in.at;
        return EndsLine | NewMargin | NewNames;
    }
    place.runAt = 0;
    std::uint8_t flags = in.Get();
    if (flags == RunStart || flags == MarginRunStart) {
        place.runAt = in.at;
        place.runDone = 0;
        place.at = in.at + 1;
        return Decode(place, file);
    }
    state.line = (flags & NextLine) ? state.line + 1 : UnZigZag(state.line, in.GetNumber());
    if (flags & NewSource) state.source = in.GetNumber32();
    if (flags & NewMargin) DecodeMargin(in, place.margin);
    if (flags & NewCondition) state.condition = in.GetNumber32();
    if (flags & NewNames) DecodeNames(in, place.names);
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
    // The names are there from the first piece, which may copy from them.
    if (Requested && LineNames.capacity == 0) LineNames.Grow();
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

void LineMapLongUse(std::uint32_t use) {
    std::uint8_t* at = LineMapNamesAt;
    std::uint8_t* first = at++;
    for (; use != 0 || at == first + 1; use >>= 8) *at++ = static_cast<std::uint8_t>(use);
    *first = static_cast<std::uint8_t>(ShortUses + (at - first - 2));
    LineMapNamesAt = at;
}

// The margin of a script line that has one.
[[gnu::noinline]] void NoteMargin(const char* margin) {
    CurrentMargin = margin;
    Current.marginLength = static_cast<std::uint32_t>(std::strlen(margin));
}

// What every script line notes: its line, its margin, the names noted for it so far.
[[gnu::always_inline]] inline void NoteLine(std::uint32_t line, const char* margin) {
    Current.line = line;
    Current.marginLength = 0;
    if (margin && *margin) NoteMargin(margin);
    // Names noted later in the line are not this piece's.
    Current.namesLength = LineNames.count();
}

// The source being read changed since the last note.
[[gnu::cold, gnu::noinline]] void NoteSourceMoved(const char* source) { ReadSourceIndex(source); }

// LineMapScriptLine for a line that may change more than its line, margin and names: an #IF
// block, a source just entered, the end of a data file's or command's lines.
[[gnu::noinline]] void NoteLineApart(const char* source, std::uint32_t line, const char* margin) {
    Chained = false;
    if (LineMapSourceMoved) NoteSourceMoved(source);
    Current.source = ReadSource;
    Current.condition = ConditionNow();
    Current.input = 0;
    Current.streamLine = 0;
    ContextMoved = false;
    NoteLine(line, margin);
}

void LineMapScriptLine(const char* source, std::uint32_t line, const char* margin) {
    // The common line changes only its line, its margin and its names: a few stores, the rest
    // out of its way.
    if (__builtin_expect(LineMapSourceMoved || ContextMoved, false)) {
        NoteLineApart(source, line, margin);
        return;
    }
    NoteLine(line, margin);
}

void LineMapStream(MapOrigin origin, const char* name) {
    Unchain();
    Current.input = 0;
    if (name) {
        Inputs.push_back({origin, Keep(name, std::strlen(name))});
        Current.input = static_cast<std::uint32_t>(Inputs.size() - 1);
    }
    Current.streamLine = 0;
    StreamCount = 1;
}

void LineMapStreamLine(const char* read) {
    Unchain();
    Current.streamLine = StreamCount;
    // A line longer than a read goes out in pieces, each an output line of the same stream line.
    std::size_t length = std::strlen(read);
    if (length > 0 && read[length - 1] == '\n') ++StreamCount;
}

void LineMapIf(const char* expression, const char* source, std::uint32_t line) {
    ContextMoved = true;
    if (OpenDepth == Open.size()) Open.emplace_back();
    OpenBlock& block = Open[OpenDepth++];
    // A directive's line is a buffer of LineSize: the expression, a part of it, fits.
    block.length = std::min(std::strlen(expression), static_cast<std::size_t>(MaxLineLength));
    std::memcpy(block.expression, expression, block.length);
    block.elseBranch = false;
    block.source = ReadSourceIndex(source);
    block.line = line;
    block.node = 0;
}

void LineMapElse() {
    ContextMoved = true;
    if (OpenDepth == 0) return;
    // The #ELSE part is a block of its own for the pieces in it.
    Open[OpenDepth - 1].elseBranch = true;
    Open[OpenDepth - 1].node = 0;
}

void LineMapEndif() {
    ContextMoved = true;
    if (OpenDepth != 0) --OpenDepth;
}

void LineMapDefine(const char* name, const char* source, std::uint32_t line) {
    Definitions.push_back({ReadSourceIndex(source), line});
    LatestDefinition[name] = static_cast<std::uint32_t>(Definitions.size() - 1);
    // A use remembered before may now have another definition in force.
    ++LineMapEpoch;
}

void LineMapOpened(std::FILE* stream, const char* tag, const char* name, bool emptied) {
    Unchain();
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
    Unchain();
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

// Counts one more line in the run `run` of LastMap, opened at `room` (its start byte and its count,
// which closes the run `other`) when not open yet. Answers where the line's fields go.
[[gnu::always_inline]] inline std::uint8_t* OpenRun(std::uint8_t* room, std::uint8_t start, std::uint8_t*& run,
                                                    std::uint8_t*& other) {
    if (!run) {
        room[0] = start;
        room[1] = 0;
        run = room + 1;
        other = nullptr;
        room += 2;
    }
    ++*run;
    return room;
}

// LineMapWrite for any piece but one more line of a run.
[[gnu::noinline]] void WriteApart(std::FILE* stream, bool endsLine) {
    FileMap* file = FileOf(stream);
    if (!file) return;
    NamesRun = MarginsRun = nullptr;
    Encode(*file, endsLine);
    // A run may follow a piece of a script line that ended its line (a data file's or command's
    // line moves the context); its count stays within a byte, as the marks every MarkLines
    // lines end it.
    Chained = endsLine & !ContextMoved;
}

// One more line of a run of margins in LastMap, the file of the stream, at the end of its bytes
// (else a piece apart when the block has no room): the line after a piece of a script line
// that ended its line, with no mark due. ORDER PIECE FIELDS
[[gnu::noinline]] void WriteMarginRun(std::FILE* stream) {
    FileMap& file = *LastMap;
    std::uint8_t* room = file.bytes.Room(2 + 10 + 5 + Current.marginLength + 5 + CopySlack + Current.namesLength);
    if (!room) {
        WriteApart(stream, true);
        return;
    }
    room = OpenRun(room, MarginRunStart, MarginsRun, NamesRun);
    room = PutNumberAt(room, ZigZag(file.last.line, Current.line));
    room = PutMargin(room);
    file.bytes.Took(PutText(room, LineNames.begin(), Current.namesLength));
    file.last.line = Current.line;
    file.last.marginLength = Current.marginLength;
    file.last.namesLength = Current.namesLength;
    ++file.lines;
}

void LineMapWrite(std::FILE* stream, bool endsLine) {
    // A line that ends, to the file written last, after a piece of a script line that ended its
    // line, with nothing moved since and no mark due (which makes a piece say every field), goes
    // on with a run. The common one, the next line with only its names changed, is one more
    // line of a run of names, with no call; the others go to a run of margins. Calls are the
    // last thing done, so that this path keeps no frame. ORDER PIECE FIELDS
    if (Chained && stream == LastStream && endsLine && LastMap->lines % MarkLines != 0) {
        FileMap& file = *LastMap;
        std::uint8_t* room;
        if ((Current.marginLength | file.last.marginLength) != 0 || Current.line != file.last.line + 1 ||
            Current.namesLength > CopySlack || !(room = file.bytes.Room(2 + 1 + CopySlack))) {
            WriteMarginRun(stream);
            return;
        }
        room = OpenRun(room, RunStart, NamesRun, MarginsRun);
        *room++ = static_cast<std::uint8_t>(Current.namesLength);
        std::memcpy(room, LineNames.begin(), CopySlack);
        file.bytes.Took(room + Current.namesLength);
        file.last.line = Current.line;
        file.last.namesLength = Current.namesLength;
        ++file.lines;
        return;
    }
    WriteApart(stream, endsLine);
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
        Place.runAt = 0;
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
