// SPDX-License-Identifier: MIT
// The evaluator: one value stack per evaluation, a nested evaluation per derived switch.
#include "symbols/evaluator.h"

#include "common/diagnostics.h"
#include "symbols/switches.h"
#include "text/text.h"

namespace {

// The records of nested evaluations live here rather than on the stack, so that deep chains of
// derived switches cost little stack.
SwitchRecord LevelRecords[MaxNesting];  // one per nested EvaluateExpression
int Depth = 0;                          // levels of LevelRecords in use

void PushResult(FlagStack& stack, std::int16_t value, const char* word) {
    if (!FlagStackPush(stack, value)) ReportError("Eval stack overflow at '%s' operator", word);
}

std::int16_t PopOperand(FlagStack& stack, const char* word) {
    std::int16_t value = 0;
    if (!FlagStackPop(stack, value)) ReportError("Eval stack underflow at '%s' operator", word);
    return value;
}

}  // namespace

void PrepareEvaluator() { Depth = 0; }

std::int16_t EvaluateExpression(const char* expression) {
    if (Depth >= MaxNesting) ReportStackOverflow();
    SwitchRecord& record = LevelRecords[Depth];
    ++Depth;
    FlagStack stack;
    FlagStackReset(stack);
    char word[TagSize];
    const char* rest = expression;
    do {
        rest = NextTag(word, rest);
        switch (ClassifyExpressionWord(word)) {
            case ExpressionWord::And: {
                std::int16_t a = 0;
                if (!FlagStackPop(stack, a)) ReportError("Eval stack underflow 'at' %s operator", "&");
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
                if (popped == 0) ReportError("No operands at '%s' operator", "JUSTONE");
                PushResult(stack, trues == 1 ? 1 : 0, "JUSTONE");
                break;
            }
            case ExpressionWord::Operand: {
                std::int16_t negated = 0;
                const char* name = StripNegations(word, negated);
                if (!FindSwitchForEvaluation(name, record)) ReportError("Cannot find switch %s", name);
                std::int16_t value =
                    StrHasText(record.expression) ? EvaluateExpression(record.expression) : record.value;
                if (negated) value = value ? 0 : 1;
                if (!FlagStackPush(stack, value)) ReportError("Expr calc stack overflow");
                break;
            }
        }
    } while (rest);
    std::int16_t result = 0;
    if (!FlagStackPop(stack, result)) ReportError("Eval result stack underflow");
    std::int16_t extra = 0;
    if (FlagStackPeek(stack, extra)) ReportError("Operator missing in expression");
    --Depth;
    return result;
}
