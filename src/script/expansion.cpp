// SPDX-License-Identifier: MIT
// Text expansion: environment, built-in VELK values, macros, file tags and switches, in that order.
#include "script/expansion.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/line_map.h"
#include "common/messages.h"
#include "files/file_table.h"
#include "script/source_stack.h"
#include "symbols/configs.h"
#include "symbols/evaluator.h"
#include "symbols/macros.h"
#include "symbols/switches.h"
#include "text/text.h"

namespace {

// A line holds at most 256 sequences; values scanned again may bring more, but far fewer than
// this unless a value leads back to its own name.
constexpr int MaxExpansionsPerLine = 10000;

constexpr char ExpansionChar = '%';

char NameBuffer[LineSize];  // the name being looked up, upper case, for the lookups and messages
char MacroText[LineSize];   // ValueOf's answer for a macro
FileRecord FileBuffer;      // ValueOf's answer for a file tag is its name here
char DateTimeBuffer[128];   // DateTimeText's answer
char DateBuffer[128];       // DateText's answer
char TimeBuffer[128];       // TimeText's answer

const ExpansionHooks* Hooks = nullptr;  // set by a front end that models the tables itself

const char* const DayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* BuiltinValue(const char* name) {
    if (std::strncmp(name, "VELK", 4) != 0) return nullptr;
    if (StrEqual(name, "VELKPROGNAME")) return VersionText;
    if (StrEqual(name, "VELKPARAMS")) return ParamsText.c_str();
    if (StrEqual(name, "VELKSWITCHES")) return SwitchesText.c_str();
    if (StrEqual(name, "VELKSOURCE")) return CurrentSourceName();
    if (StrEqual(name, "VELKDATIM")) return DateTimeText();
    if (StrEqual(name, "VELKDATE")) return DateText();
    if (StrEqual(name, "VELKTIME")) return TimeText();
    return nullptr;
}

// Where a value came from: only environment and macro values may be remembered, since nothing can
// hide them later and a macro's text changes only with the macro table's generation.
enum class Source { Other, Environment, Macro };

// What the line map says of the last value ValueOf found (it looks only when the map is on).
MapNameOrigin FoundOrigin = MapNameOrigin::Undefined;

// The same order through the hooks; nothing found here is remembered, since a front end's
// tables change without the macro generation.
const char* HookedValueOf(const char* name) {
    if (Hooks->environment)
        if (const char* env = Hooks->environment(name)) return env;
    if (const char* builtin = BuiltinValue(name)) return builtin;
    if (Hooks->macro)
        if (const char* text = Hooks->macro(name)) return text;
    if (Hooks->fileTag)
        if (const char* fileName = Hooks->fileTag(name)) return fileName;
    return Hooks->switchValue ? Hooks->switchValue(name) : nullptr;
}

const char* ValueOf(const char* name, Source& source) {
    source = Source::Other;
    if (Hooks) return HookedValueOf(name);
    if (const char* env = PlatformGetEnv(name)) {
        source = Source::Environment;
        return env;
    }
    if (const char* builtin = BuiltinValue(name)) {
        FoundOrigin = MapNameOrigin::BuiltIn;
        return builtin;
    }
    if (FindMacroText(name, MacroText, LineSize)) {
        source = Source::Macro;
        return MacroText;
    }
    if (FindFile(name, FileBuffer)) {
        FoundOrigin = MapNameOrigin::FileTag;
        return FileBuffer.fileName;
    }
    SwitchRecord found;
    if (FindSwitch(name, found)) {
        if (!ProcessCommandLineSwitches()) ReportError("Can't do parameters (2)");
        FoundOrigin = MapNameOrigin::Switch;
        return BoolWord(EvaluateExpression(name));
    }
    FoundOrigin = MapNameOrigin::Undefined;
    return nullptr;
}

// Tells the line map of a name, out of the way of the lookup, which runs for every name.
[[gnu::cold, gnu::noinline]] void NoteName(const char* name, std::size_t length, std::uint64_t hash,
                                           MapNameOrigin origin) {
    LineMapName(name, length, hash, origin);
}

// Remembered values of names, so that a name used on every line is not looked up on every line.
// Only environment and macro names are kept, so the table is bounded by the two.
struct RememberedValue {
    ShortKey key;
    std::uint64_t generation;  // of the macro table when remembered
    bool used;
    bool fromMacro;            // else from the environment
    bool hasExpansionChar;
    bool hasTab;
    std::uint64_t mapEpoch;    // LineMapEpoch when mapUse was given (0: none)
    std::uint32_t mapUse;      // the line map's number for this use of the name
    std::string name;
    std::string value;
};
std::vector<RememberedValue> Remembered(256);  // open addressing, at most a quarter full
std::size_t RememberedMask = 255;              // Remembered.size() - 1
std::size_t RememberedCount = 0;               // slots of Remembered in use

inline bool SameName(const RememberedValue& held, const ShortKey& key, const char* name, std::size_t length) {
    if (held.key.hash != key.hash || held.key.word[0] != key.word[0] || held.key.word[1] != key.word[1] ||
        held.name.size() != length)
        return false;
    // The key holds all of a short name.
    return length <= ShortKeyBytes || std::memcmp(held.name.data(), name, length) == 0;
}

RememberedValue& RememberedSlot(const ShortKey& key, const char* name, std::size_t length) {
    const std::size_t mask = RememberedMask;
    for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
        RememberedValue& slot = Remembered[i];
        if (!slot.used || SameName(slot, key, name, length)) return slot;
    }
}

// Remembers the value under the name as written in the line: spellings in other cases get slots
// of their own, which saves upper-casing each name before it can be looked up.
void Remember(const ShortKey& key, const char* name, std::size_t nameLength, const char* value,
              std::size_t valueLength, bool hasExpansionChar, bool hasTab, bool fromMacro) {
    if ((RememberedCount + 1) * 4 > Remembered.size()) {
        std::vector<RememberedValue> old(Remembered.size() * 2);
        old.swap(Remembered);
        RememberedMask = Remembered.size() - 1;
        for (RememberedValue& entry : old)
            if (entry.used) RememberedSlot(entry.key, entry.name.data(), entry.name.size()) = std::move(entry);
    }
    RememberedValue& slot = RememberedSlot(key, name, nameLength);
    if (!slot.used) ++RememberedCount;
    slot.used = true;
    slot.key = key;
    slot.generation = MacroTableGeneration();
    slot.hasExpansionChar = hasExpansionChar;
    slot.hasTab = hasTab;
    slot.fromMacro = fromMacro;
    slot.mapEpoch = 0;
    slot.name.assign(name, nameLength);
    slot.value.assign(value, valueLength);
}

// Tells the line map of a remembered name the first time, or once the map's numbers lapsed;
// later uses go by the number it gave.
[[gnu::cold, gnu::noinline]] void NoteRemembered(RememberedValue& slot, const char* name, std::size_t length,
                                                 std::uint64_t hash) {
    slot.mapUse = LineMapName(name, length, hash, slot.fromMacro ? MapNameOrigin::Macro : MapNameOrigin::Environment);
    slot.mapEpoch = LineMapEpoch;
}

// Copies the name upper-cased into NameBuffer, for the lookups and the messages.
void TakeName(const char* start, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        char c = start[i];
        NameBuffer[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    NameBuffer[length] = 0;
}

// The value of the name as written, with its length and whether it holds a '%' and a tab.
const char* LookUp(const ShortKey& key, const char* name, std::size_t nameLength, std::size_t& valueLength,
                   bool& hasExpansionChar, bool& hasTab) {
    RememberedValue& slot = RememberedSlot(key, name, nameLength);
    if (slot.used && slot.generation == MacroTableGeneration()) {
        valueLength = slot.value.size();
        hasExpansionChar = slot.hasExpansionChar;
        hasTab = slot.hasTab;
        if (__builtin_expect(LineMapOn, false)) {
            if (slot.mapEpoch == LineMapEpoch) LineMapUse(slot.mapUse);
            else NoteRemembered(slot, name, nameLength, key.hash);
        }
        return slot.value.c_str();
    }
    TakeName(name, nameLength);
    Source source;
    const char* value = ValueOf(NameBuffer, source);
    if (__builtin_expect(LineMapOn, false))
        NoteName(name, nameLength, key.hash,
                    source == Source::Environment ? MapNameOrigin::Environment
                    : source == Source::Macro     ? MapNameOrigin::Macro
                                                  : FoundOrigin);
    valueLength = value ? std::strlen(value) : 0;
    hasExpansionChar = value && std::memchr(value, ExpansionChar, valueLength);
    hasTab = value && std::memchr(value, '\t', valueLength);
    if (source != Source::Other)
        Remember(key, name, nameLength, value, valueLength, hasExpansionChar, hasTab, source == Source::Macro);
    return value;
}

// The first '%' in [from, end), or `end`; only [floor, end) is read.
inline const char* FindMark(const char* from, const char* end, const char* floor) {
    return FindFirstOf<ExpansionChar>(from, end, floor);
}

// One line's expansion, in one pass into `done`: a value without '%' needs no second look, since
// scanning it again would only step over it. A value with '%' is put in front of the rest of the
// line in a pending buffer and scanned with it.
struct Expansion {
    char* done = nullptr;       // the expanded text so far (LineSize bytes)
    std::size_t doneLength = 0;
    const char* in = nullptr;     // the next character to scan
    const char* end = nullptr;    // the end of the text being scanned
    const char* floor = nullptr;  // the start of the buffer that holds it
    char pending[2][LineSize];  // a value and the rest of the line after it, in turn
    int spare = 0;              // the pending buffer to use next
    int expansions = 0;         // names expanded so far on this line
    bool tabInserted = false;   // some value inserted holds a tab
};

void Append(Expansion& work, const char* text, std::size_t length) {
    CopyBytes(work.done + work.doneLength, text, length);
    work.doneLength += length;
}

// Copies the text up to the next '%' and leaves `in` on it; answers false when none is left.
bool CopyToNextMark(Expansion& work) {
    const char* mark = FindMark(work.in, work.end, work.floor);
    Append(work, work.in, static_cast<std::size_t>(mark - work.in));
    work.in = mark;
    return mark != work.end;
}

// The closing '%' of the name that starts at `name` (or `end`), and the name's key, by which its
// value is remembered as written: two words compare faster than the characters one by one.
const char* FindClose(const char* name, const char* end, const char* floor, ShortKey& key) {
    const std::size_t readable = static_cast<std::size_t>(end - name);
    const char* close = FindMark(name, end, floor);
    key = MakeShortKey(name, static_cast<std::size_t>(close - name), readable);
    return close;
}

// A limit of the line is reached: fatal, or with a hook, the rest of the line is dropped.
// Kept out of line and cold, so that the loop around it stays as tight as it was.
[[gnu::cold, gnu::noinline]] void LimitReached(Expansion& work, const char* messageTemplate, const char* name,
                                             std::size_t nameLength) {
    TakeName(name, nameLength);
    if (!Hooks || !Hooks->limitReached) ReportError(messageTemplate, NameBuffer);
    Hooks->limitReached(messageTemplate, NameBuffer);
    work.in = work.end;
}

// Replaces the %NAME% at `in` by its value; the line limit and the count of expansions bound it.
void ExpandOne(Expansion& work, const char* name, std::size_t nameLength, const ShortKey& key) {
    if (++work.expansions > MaxExpansionsPerLine) {
        LimitReached(work, MsgEndlessExpansion, name, nameLength);
        return;
    }
    std::size_t valueLength = 0;
    bool hasExpansionChar = false, hasTab = false;
    const char* value = LookUp(key, name, nameLength, valueLength, hasExpansionChar, hasTab);
    work.tabInserted |= hasTab;
    const char* after = name + nameLength + 1;
    work.in = after;
    if (valueLength == 0) return;
    std::size_t afterLength = static_cast<std::size_t>(work.end - after);
    if (work.doneLength + valueLength + afterLength > static_cast<std::size_t>(MaxLineLength)) {
        LimitReached(work, MsgLineTooLongAfterExpansion, name, nameLength);
        return;
    }
    if (!hasExpansionChar) {
        Append(work, value, valueLength);
        return;
    }
    char* next = work.pending[work.spare];
    work.spare ^= 1;
    std::memcpy(next, value, valueLength);
    std::memcpy(next + valueLength, after, afterLength + 1);
    work.in = next;
    work.end = next + valueLength + afterLength;
    work.floor = next;
}

}  // namespace

void PrepareExpansion() {
    if (RememberedCount)
        for (RememberedValue& slot : Remembered)
            if (slot.used) slot = RememberedValue{};
    RememberedMask = Remembered.size() - 1;
    RememberedCount = 0;
}

std::int16_t IsClockBuiltin(const char* name) {
    return StrEqual(name, "VELKDATIM") || StrEqual(name, "VELKDATE") || StrEqual(name, "VELKTIME");
}

ExpansionMark ReadExpansionMark(const char* line, std::size_t length, std::size_t at, std::size_t& close) {
    if (at + 1 < length && line[at + 1] == ExpansionChar) return ExpansionMark::Doubled;
    const char* end = line + length;
    const char* mark = FindMark(line + at + 1, end, line);
    if (mark == end) return ExpansionMark::Lone;
    close = static_cast<std::size_t>(mark - line);
    return ExpansionMark::Name;
}

void SetExpansionHooks(const ExpansionHooks* hooks) { Hooks = hooks; }

const char* ExpandTextInto(const char* line, std::size_t& length, char* out, bool& tabInserted) {
    tabInserted = false;
    const char* scan = FindMark(line, line + length, line);
    if (scan == line + length) return line;
    Expansion work;
    work.done = out;
    work.doneLength = static_cast<std::size_t>(scan - line);
    CopyBytes(work.done, line, work.doneLength);
    work.in = scan;
    work.end = line + length;
    work.floor = line;
    // `in` stands on a '%' at the top of each round.
    for (;;) {
        if (work.in + 1 < work.end && work.in[1] == ExpansionChar) {
            work.done[work.doneLength++] = ExpansionChar;
            work.in += 2;
        } else {
            ShortKey key;
            const char* name = work.in + 1;
            const char* close = FindClose(name, work.end, work.floor, key);
            if (close == work.end) {
                // A '%' without a partner ends the scan: the rest stays as it is.
                Append(work, work.in, static_cast<std::size_t>(work.end - work.in));
                break;
            }
            ExpandOne(work, name, static_cast<std::size_t>(close - name), key);
        }
        if (work.in >= work.end || !CopyToNextMark(work)) break;
    }
    work.done[work.doneLength] = 0;
    length = work.doneLength;
    tabInserted = work.tabInserted;
    return out;
}

std::size_t ExpandText(char* line, std::size_t length) {
    char expanded[LineSize];
    bool tabInserted = false;
    if (ExpandTextInto(line, length, expanded, tabInserted) != line) std::memcpy(line, expanded, length + 1);
    return length;
}

void FormatDateTime(const PlatformTime& time, char* out) {
    std::snprintf(out, 128, "%s %s %02d %02d:%02d:%02d %4d", DayNames[time.weekday % 7],
                  MonthNames[(time.month + 11) % 12], time.day, time.hour, time.minute, time.second,
                  time.year);
}

void FormatDate(const PlatformTime& time, char* out) {
    std::snprintf(out, 128, "%04d%02d%02d", time.year, time.month, time.day);
}

void FormatTime(const PlatformTime& time, char* out) {
    std::snprintf(out, 128, "%02d%02d%02d", time.hour, time.minute, time.second);
}

const char* DateTimeText() {
    FormatDateTime(PlatformLocalTime(), DateTimeBuffer);
    return DateTimeBuffer;
}

const char* DateText() {
    FormatDate(PlatformLocalTime(), DateBuffer);
    return DateBuffer;
}

const char* TimeText() {
    FormatTime(PlatformLocalTime(), TimeBuffer);
    return TimeBuffer;
}
