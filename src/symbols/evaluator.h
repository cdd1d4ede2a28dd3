// SPDX-License-Identifier: MIT
// The postfix expression evaluator over switches.
#pragma once

#include <cstdint>

// Nesting bound of derived-switch evaluation and of configuration selection.
constexpr int MaxNesting = 2048;

// Forgets the nesting of an evaluation that a fatal error ended; called at the start of a run.
void PrepareEvaluator();

// What a word of an expression is: one of the operators, or an operand (a switch name with any
// '!' in front).
enum class ExpressionWord : std::int8_t { And, Or, Xor, Not, JustOne, Operand };

// The kind of an upper-case word as NextTag gives it. Operators are one character or JUSTONE:
// the first two characters tell most words apart.
inline ExpressionWord ClassifyExpressionWord(const char* word) {
    if (word[0] != 0 && word[1] == 0) {
        switch (word[0]) {
            case '&': return ExpressionWord::And;
            case '|': return ExpressionWord::Or;
            case '^': return ExpressionWord::Xor;
            case '!': return ExpressionWord::Not;
            default: return ExpressionWord::Operand;
        }
    }
    if (word[0] == 'J' && word[1] == 'U' && word[2] == 'S' && word[3] == 'T' && word[4] == 'O' && word[5] == 'N' &&
        word[6] == 'E' && word[7] == 0)
        return ExpressionWord::JustOne;
    return ExpressionWord::Operand;
}

// Evaluates a postfix expression (operands, & | ^ ! JUSTONE) and answers 1 or 0. Every error is
// fatal; derived switches are evaluated from their expressions, nested at most MaxNesting deep.
std::int16_t EvaluateExpression(const char* expression);
