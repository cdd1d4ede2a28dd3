// SPDX-License-Identifier: MIT
// Checks of expressions: the switches they name, the postfix stack, the margin's edge, cycles of
// derived switches and configurations, #EMPTY's number, and expressions whose value is fixed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <unordered_map>

#include "common/messages.h"
#include "lint/checks.h"
#include "lint/spelling.h"
#include "symbols/evaluator.h"
#include "symbols/switches.h"
#include "text/text.h"

namespace {

// An expression names at most this many switches for its value to be tried under every setting.
constexpr std::size_t MaxConstantOperands = 12;

std::string DidYouMeanSwitch(const LintContext& context, const std::string& name) {
    std::string near = NearestName(name, context.switchOrder);
    return near.empty() ? "" : "; did you mean " + near + "?";
}

// VL301: an expression names a switch that is never defined.
void UnknownSwitch(const LintContext& context, const EventData&, const Reporter& report) {
    for (std::size_t i = 0; i < context.pending.size(); ++i) {
        const Pending& p = context.pending[i];
        if (p.need != Need::Expression || !p.reportIfNever || context.switches.count(p.name)) continue;
        std::string velk = VelkSays(MsgCannotFindSwitch, p.name);
        std::string message;
        if (context.configs.count(p.name)) {
            message = p.name + " (in " + p.context + ") is a configuration, and expressions take switches only; "
                      "velk stops with \"" + velk + "\"";
        } else {
            message = "no switch " + p.name + " is defined (in " + p.context + "); velk stops with \"" + velk + "\"";
            if (p.context == "the margin")
                message += "; if the line is text, indent it past column " +
                           std::to_string(FindLine(context, p.at) ? FindLine(context, p.at)->margin : context.margin);
            message += DidYouMeanSwitch(context, p.name);
        }
        report.WithRank(2 * (context.walkFindings + i) + 1)(p.at, message, p.name);
    }
}

// VL301: a derived switch names a switch no #SWITCH defines.
void DerivedNamesUnknown(const LintContext& context, const EventData&, const Reporter& report) {
    for (const std::string& name : context.switchOrder) {
        const SwitchDef& s = context.switches.at(name);
        for (const std::string& word : WordsOf(s.expression.c_str())) {
            if (ClassifyExpressionWord(word.c_str()) != ExpressionWord::Operand) continue;
            std::int16_t n = 0;
            std::string operand = StripNegations(word.c_str(), n);
            if (context.switches.count(operand)) continue;
            report(s.at, "derived switch " + name + " names " + operand + ", which no #SWITCH defines" +
                             (context.configs.count(operand) ? " (it is a configuration)" : "") +
                             "; velk stops with \"" + VelkSays(MsgCannotFindSwitch, operand) +
                             "\" when it evaluates " + name + DidYouMeanSwitch(context, operand),
                   operand);
        }
    }
}

// VL302: an expression names a switch defined only further on.
void SwitchDefinedLater(const LintContext& context, const EventData&, const Reporter& report) {
    for (std::size_t i = 0; i < context.pending.size(); ++i) {
        const Pending& p = context.pending[i];
        if (p.need != Need::Expression) continue;
        auto sw = context.switches.find(p.name);
        if (sw == context.switches.end()) continue;
        report.WithRank(2 * (context.walkFindings + i) + 1)(
            p.at, "switch " + p.name + " (in " + p.context + ") is defined only later, at " +
                      Place(context, sw->second.at) + "; velk stops with \"" + VelkSays(MsgCannotFindSwitch, p.name) +
                      "\"",
            p.name);
    }
}

// VL303: follows the value stack as EvaluateExpression does, word by word.
void StackShape(const LintContext& context, const EventData& e, const Reporter& report) {
    int depth = 0;
    std::string failure;
    auto fail = [&](const std::string& message) {
        if (failure.empty()) failure = message;
    };
    // Made only for a message: this runs on every expression.
    auto underflow = [] { return VelkOpening(MsgEvalStackUnderflowAt, 3); };
    char word[TagSize];
    const char* rest = e.expression;
    do {
        rest = NextTag(word, rest);
        switch (ClassifyExpressionWord(word)) {
            case ExpressionWord::And:
            case ExpressionWord::Or:
            case ExpressionWord::Xor:
                if (depth < 2) fail("'" + std::string(word) + "' finds fewer than two values (velk stops with \"" +
                                    underflow() + "\"); operands come first, the operator after them");
                depth = depth > 1 ? depth - 1 : 1;
                break;
            case ExpressionWord::Not:
                if (depth < 1) fail("'!' finds no value to invert (velk stops with \"" + underflow() +
                                    "\"); write 'A !' or '!A'");
                depth = depth > 0 ? depth : 1;
                break;
            case ExpressionWord::JustOne:
                if (depth < 1) fail("JUSTONE finds no value (velk stops with \"" + VelkSays(MsgNoOperandsAt, "JUSTONE") +
                                    "\")");
                depth = 1;
                break;
            case ExpressionWord::Operand:
                if (++depth == FlagStackDepth + 1)
                    fail("it needs more than " + std::to_string(FlagStackDepth) + " values at once (velk stops with \"" +
                         VelkSays(MsgExprCalcStackOverflow) + "\"); put operators between the operands");
                break;
        }
    } while (rest);
    if (depth > 1)
        fail("it leaves " + std::to_string(depth) + " values, one operator or more is missing (velk stops with \"" +
             VelkSays(MsgOperatorMissing) + "\")");
    if (!failure.empty()) report(context.here, std::string(e.what) + " '" + e.expression + "': " + failure, e.expression);
}

// The value of an expression under every setting of its switches at once, one setting a bit: the
// n-th distinct switch is bit n of the setting's number. Settings of the first six switches lie
// within one word; `high` gives the values of the others for this word. Answers false for a
// malformed expression.
struct CompiledWord {
    ExpressionWord kind;
    int operand;   // index of the switch, for an operand
    bool negated;  // an odd number of '!' in front
};

// An expression of more words than this is not looked at (one within the stack's bound has
// at most 16 operands and as many operators, JUSTONE apart).
constexpr std::size_t MaxConstantWords = 64;

struct CompiledExpression {
    CompiledWord words[MaxConstantWords];
    std::size_t wordCount = 0;
    char operands[MaxConstantOperands][TagSize];
    std::size_t operandCount = 0;
};

bool ValuesUnder(const CompiledExpression& expression, unsigned high, std::uint64_t& values) {
    // The settings of switch n (n < 6) as the bits of a word: bit k is set when bit n of k is.
    static constexpr std::uint64_t Low[] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull, 0xF0F0F0F0F0F0F0F0ull,
                                            0xFF00FF00FF00FF00ull, 0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};
    std::uint64_t stack[FlagStackDepth];
    int depth = 0;
    for (std::size_t k = 0; k < expression.wordCount; ++k) {
        const CompiledWord& w = expression.words[k];
        switch (w.kind) {
            case ExpressionWord::Operand: {
                if (depth == FlagStackDepth) return false;
                std::uint64_t v = w.operand < 6 ? Low[w.operand] : ((high >> (w.operand - 6)) & 1u) ? ~0ull : 0;
                stack[depth++] = w.negated ? ~v : v;
                break;
            }
            case ExpressionWord::Not:
                if (depth < 1) return false;
                stack[depth - 1] = ~stack[depth - 1];
                break;
            case ExpressionWord::JustOne: {
                if (depth < 1) return false;
                std::uint64_t once = 0, twice = 0;
                for (int i = 0; i < depth; ++i) {
                    twice |= once & stack[i];
                    once |= stack[i];
                }
                stack[0] = once & ~twice;
                depth = 1;
                break;
            }
            default: {
                if (depth < 2) return false;
                std::uint64_t b = stack[--depth], a = stack[depth - 1];
                stack[depth - 1] = w.kind == ExpressionWord::And ? (a & b) : w.kind == ExpressionWord::Or ? (a | b) : (a ^ b);
            }
        }
    }
    if (depth != 1) return false;
    values = stack[0];
    return true;
}

// The fixed value of an expression (0 or 1), or -1 when a setting of its switches changes it, it
// names none or too many to try them all, or it is malformed. It runs on every expression, so it
// allocates nothing.
int FixedValue(const char* expression, CompiledExpression& c) {
    char word[TagSize];
    const char* rest = expression;
    while (rest && *rest) {
        rest = NextTag(word, rest);
        if (!word[0]) continue;
        if (c.wordCount == MaxConstantWords) return -1;
        CompiledWord w{ClassifyExpressionWord(word), -1, false};
        if (w.kind == ExpressionWord::Operand) {
            std::int16_t negated = 0;
            const char* name = StripNegations(word, negated);
            w.negated = negated != 0;
            std::size_t n = 0;
            while (n < c.operandCount && std::strcmp(c.operands[n], name) != 0) ++n;
            if (n == c.operandCount) {
                if (n == MaxConstantOperands) return -1;
                const std::size_t length = std::strlen(name);  // a tag: below TagSize
                std::memcpy(c.operands[n], name, length + 1);
                ++c.operandCount;
            }
            w.operand = static_cast<int>(n);
        }
        c.words[c.wordCount++] = w;
    }
    const std::size_t n = c.operandCount;
    if (n == 0) return -1;
    const std::uint64_t valid = n >= 6 ? ~0ull : (1ull << (1u << n)) - 1;
    int fixed = -1;
    for (unsigned high = 0; high < (n > 6 ? 1u << (n - 6) : 1u); ++high) {
        std::uint64_t values = 0;
        if (!ValuesUnder(c, high, values)) return -1;
        values &= valid;
        int here = values == 0 ? 0 : values == valid ? 1 : -1;
        if (here < 0 || (fixed >= 0 && here != fixed)) return -1;
        fixed = here;
    }
    return fixed;
}

// VL307: an expression whose value no setting of its switches changes.
void ConstantValue(const LintContext& context, const EventData& e, const Reporter& report) {
    CompiledExpression compiled;
    int value = FixedValue(e.expression, compiled);
    if (value < 0) return;
    std::string names;
    for (std::size_t n = 0; n < compiled.operandCount; ++n)
        names += (names.empty() ? "" : ", ") + std::string(compiled.operands[n]);
    std::string what = e.what;
    std::string effect;
    if (what == "#IF")
        effect = value ? "its #ELSE arm never runs" : "its block never runs";
    else if (what == "the margin")
        effect = value ? "the line is always sent" : "the line is never sent";
    else
        effect = value ? "the switch is always true" : "the switch is always false";
    report(context.here, what + " '" + e.expression + "' is always " + (value ? "true" : "false") +
                             ", whatever the values of " + names + ": " + effect,
           e.expression);
}

// VL304: a text line whose margin cuts into a word.
void MarginSpill(const LintContext& context, const EventData& e, const Reporter& report) {
    bool blank = !StrHasText(e.expression);
    bool same = e.expression[0] == '=' && e.expression[1] == 0;
    if (e.misspelt || blank || same || !MarginSpills(context, e.line, e.length, e.expression)) return;
    std::size_t m = static_cast<std::size_t>(context.margin);
    report(context.here, "text spills into the margin: the expression is '" + std::string(e.expression) +
                             "' (columns 1 to " + std::to_string(m) + ") and the text starts with '" +
                             std::string(e.text, std::min<std::size_t>(std::strlen(e.text), 20)) +
                             "'; indent the text past column " + std::to_string(m) +
                             ", or widen the margin with #MARGIN");
}

// VL305: cycles of derived switches (through their expressions) and of configurations (through
// their lists), each spelled out once.
void Cycles(const LintContext& context, const EventData&, const Reporter& report) {
    auto walk = [&](const std::vector<std::string>& order, auto edges, const char* kind, auto whereOf) {
        std::unordered_map<std::string, int> state;  // 1 on the path, 2 done
        std::vector<std::string> path;
        std::set<std::set<std::string>> reported;
        std::function<void(const std::string&)> visit = [&](const std::string& node) {
            state[node] = 1;
            path.push_back(node);
            for (const std::string& next : edges(node)) {
                int s = state[next];
                if (s == 1) {
                    auto start = std::find(path.begin(), path.end(), next);
                    std::set<std::string> members(start, path.end());
                    if (!reported.insert(members).second) continue;
                    std::string spelled;
                    for (auto it = start; it != path.end(); ++it) spelled += *it + " -> ";
                    spelled += next;
                    report(whereOf(next), std::string(kind) + " name each other in a cycle: " + spelled +
                                              "; velk stops with \"" + VelkSays(MsgStackOverflow) +
                                              "\" when it meets one", next);
                } else if (s == 0) {
                    visit(next);
                }
            }
            path.pop_back();
            state[node] = 2;
        };
        for (const std::string& node : order)
            if (state[node] == 0) visit(node);
    };
    walk(
        context.switchOrder,
        [&](const std::string& node) {
            std::vector<std::string> next;
            for (const std::string& word : WordsOf(context.switches.at(node).expression.c_str())) {
                if (ClassifyExpressionWord(word.c_str()) != ExpressionWord::Operand) continue;
                std::int16_t n = 0;
                std::string operand = StripNegations(word.c_str(), n);
                auto it = context.switches.find(operand);
                if (it != context.switches.end() && !it->second.expression.empty()) next.push_back(operand);
            }
            return next;
        },
        "derived switches", [&](const std::string& node) { return context.switches.at(node).at; });
    walk(
        context.configOrder,
        [&](const std::string& node) {
            std::vector<std::string> next;
            for (const std::string& word : context.configs.at(node).words) {
                std::int16_t n = 0;
                std::string name = StripNegations(word.c_str(), n);
                if (name != node && context.configs.count(name)) next.push_back(name);
            }
            return next;
        },
        "configurations", [&](const std::string& node) { return context.configs.at(node).at; });
}

// VL306: #EMPTY takes a number; anything else counts as 0.
void EmptyNotNumber(const LintContext& context, const EventData& e, const Reporter& report) {
    if (!StrHasText(e.argument)) return;
    const char* p = e.argument;
    if (*p == '+' || *p == '-') ++p;
    if (*p >= '0' && *p <= '9') return;
    report(context.here, "#EMPTY takes a number, not an expression: '" + std::string(e.argument) +
                             "' counts as 0; write #EMPTY 1 inside an #IF block instead", e.argument);
}

constexpr Check Rows[] = {
    {Code::VL301, Event::End, nullptr, UnknownSwitch},
    {Code::VL302, Event::End, nullptr, SwitchDefinedLater},
    {Code::VL303, Event::Expression, nullptr, StackShape},
    {Code::VL307, Event::Expression, nullptr, ConstantValue},
    {Code::VL304, Event::Margin, nullptr, MarginSpill},
    {Code::VL306, Event::Directive, "#EMPTY", EmptyNotNumber},
    {Code::VL301, Event::End, nullptr, DerivedNamesUnknown},
    {Code::VL305, Event::End, nullptr, Cycles},
};
static_assert(ChecksAreSound(Rows));

}  // namespace

const Check* const ExpressionChecks = Rows;
const std::size_t ExpressionCheckCount = std::size(Rows);
