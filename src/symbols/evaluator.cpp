// SPDX-License-Identifier: MIT
// The evaluator: one value stack per evaluation, a nested evaluation per derived switch.
#include "symbols/evaluator.h"

#include <cstddef>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "common/messages.h"
#include "lists/list_store.h"
#include "symbols/switches.h"
#include "text/text.h"

namespace {

// The records of nested evaluations live here rather than on the stack, so that deep chains of
// derived switches cost little stack.
SwitchRecord LevelRecords[MaxNesting];  // one per nested EvaluateExpression
int Depth = 0;                          // levels of LevelRecords in use

// Deepest nesting that the evaluation of the current derived switch reached, so that its value
// is recalled only where evaluating it again could not go too deep.
int Deepest = 0;

// The values of switches by the word as an expression writes it ("S001", "!s001"), so that a word
// met on every line is looked up once. A value is kept while the switch table's generation stays
// the same; errors are never kept, so they are met again each time.
constexpr std::size_t MaxRecalledLength = ShortKeyBytes;  // longer words are looked up every time
static_assert(MaxRecalledLength <= static_cast<std::size_t>(MaxTagLength), "a keyed word is never cut");
struct RecalledWord {
    std::uint64_t key[2];      // the word's bytes, zero-padded; all zero in an empty slot
    std::uint64_t generation;  // of the switch table when kept
    ListPlace place;           // where the cursor was left: on the switch, or where its expression
                               // left it
    std::int16_t value;        // after the word's own negations
    std::int16_t span;         // levels a derived switch's evaluation went below it; -1: simple
};
constexpr std::size_t RecallBits = 12;
RecalledWord Recalled[1u << RecallBits];  // direct mapped: a clash only costs a lookup

// The end of the word at `text`, as NextTag delimits it.
inline const char* WordEnd(const char* text) {
    while (*text && *text != ' ') ++text;
    return text;
}

// The word upper-cased, as NextTag writes it, for a word no longer than a tag.
inline void TakeWord(char* word, const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        word[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    word[length] = 0;
}

inline RecalledWord& RecallSlot(const ShortKey& key) { return Recalled[key.hash & ((1u << RecallBits) - 1)]; }

inline bool IsOperatorCharacter(char c) { return c == '&' || c == '|' || c == '^' || c == '!'; }

// The rest after a word and its blanks, or nullptr at the end, as NextTag answers.
inline const char* AfterWord(const char* end) {
    while (*end == ' ') ++end;
    return *end ? end : nullptr;
}

void PushResult(FlagStack& stack, std::int16_t value, const char* word) {
    if (!FlagStackPush(stack, value)) ReportError("Eval stack overflow at '%s' operator", word);
}

std::int16_t PopOperand(FlagStack& stack, const char* word) {
    std::int16_t value = 0;
    if (!FlagStackPop(stack, value)) ReportError(MsgEvalStackUnderflowAt, word);
    return value;
}

}  // namespace

// Recalled words need no clearing: a generation is never given twice, so no word kept in an
// earlier run can match.
void PrepareEvaluator() { Depth = Deepest = 0; }

std::int16_t EvaluateExpression(const char* expression) {
    if (Depth >= MaxNesting) ReportStackOverflow();
    if (Depth > Deepest) Deepest = Depth;
    SwitchRecord& record = LevelRecords[Depth];
    ++Depth;
    FlagStack stack;
    FlagStackReset(stack);
    char word[TagSize];
    const std::uint64_t generation = SwitchTableGeneration();
    const char* rest = expression;
    do {
        const char* end = WordEnd(rest);
        const std::size_t length = static_cast<std::size_t>(end - rest);
        const bool keyed = length > 0 && length <= MaxRecalledLength;
        ShortKey key{};
        if (length == 1 && IsOperatorCharacter(rest[0])) {
            // A one-character operator is told by its character; looking it up would only miss.
            word[0] = rest[0];
            word[1] = 0;
            rest = AfterWord(end);
        } else if (keyed) {
            key = MakeShortKey(rest, length, length);
            const RecalledWord& slot = RecallSlot(key);
            // A derived switch is evaluated again where that would go too deep, to fail as it must.
            if (slot.key[0] == key.word[0] && slot.key[1] == key.word[1] && slot.generation == generation &&
                (slot.span < 0 || Depth + slot.span < MaxNesting)) {
                if (slot.span >= 0 && Depth + slot.span > Deepest) Deepest = Depth + slot.span;
                ListReturnTo(SwitchList, slot.place);
                if (!FlagStackPush(stack, slot.value)) ReportError(MsgExprCalcStackOverflow);
                rest = AfterWord(end);
                continue;
            }
            TakeWord(word, rest, length);
            rest = AfterWord(end);
        } else {
            rest = NextTag(word, rest);
        }
        switch (ClassifyExpressionWord(word)) {
            case ExpressionWord::And: {
                std::int16_t a = 0;
                if (!FlagStackPop(stack, a)) ReportError(MsgEvalStackUnderflowAnd, "&");
                std::int16_t b = PopOperand(stack, "&");
                PushResult(stack, (a && b) ? 1 : 0, "&");
                break;
            }
            case ExpressionWord::Or: {
                std::int16_t a = PopOperand(stack, "|");
                std::int16_t b = PopOperand(stack, "|");
                PushResult(stack, (a || b) ? 1 : 0, "|");
                break;
            }
            case ExpressionWord::Xor: {
                std::int16_t a = PopOperand(stack, "^");
                std::int16_t b = PopOperand(stack, "^");
                PushResult(stack, ((a != 0) != (b != 0)) ? 1 : 0, "^");
                break;
            }
            case ExpressionWord::Not: {
                std::int16_t a = PopOperand(stack, "!");
                PushResult(stack, a ? 0 : 1, "!");
                break;
            }
            case ExpressionWord::JustOne: {
                int popped = 0, trues = 0;
                std::int16_t value = 0;
                while (FlagStackPop(stack, value)) {
                    ++popped;
                    if (value) ++trues;
                }
                if (popped == 0) ReportError(MsgNoOperandsAt, "JUSTONE");
                PushResult(stack, trues == 1 ? 1 : 0, "JUSTONE");
                break;
            }
            case ExpressionWord::Operand: {
                std::int16_t negated = 0;
                const char* name = StripNegations(word, negated);
                if (!FindSwitchForEvaluation(name, record)) ReportError(MsgCannotFindSwitch, name);
                std::int16_t value = record.value;
                std::int16_t span = -1;
                if (StrHasText(record.expression)) {
                    const int outer = Deepest;
                    Deepest = Depth;
                    value = EvaluateExpression(record.expression);
                    span = static_cast<std::int16_t>(Deepest - Depth);
                    if (outer > Deepest) Deepest = outer;
                }
                const ListPlace place = ListHere(SwitchList);
                if (negated) value = value ? 0 : 1;
                if (!FlagStackPush(stack, value)) ReportError(MsgExprCalcStackOverflow);
                if (keyed) RecallSlot(key) = RecalledWord{{key.word[0], key.word[1]}, generation, place, value, span};
                break;
            }
        }
    } while (rest);
    std::int16_t result = 0;
    if (!FlagStackPop(stack, result)) ReportError("Eval result stack underflow");
    std::int16_t extra = 0;
    if (FlagStackPeek(stack, extra)) ReportError(MsgOperatorMissing);
    --Depth;
    return result;
}
