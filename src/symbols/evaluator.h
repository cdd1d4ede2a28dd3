// The postfix expression evaluator over switches.
#pragma once

#include <cstdint>

// Nesting bound of derived-switch evaluation and of configuration selection.
constexpr int MaxNesting = 2048;

// Forgets the nesting of an evaluation that a fatal error ended; called at the start of a run.
void PrepareEvaluator();

// Evaluates a postfix expression (operands, & | ^ ! JUSTONE) and answers 1 or 0. Every error is
// fatal; derived switches are evaluated from their expressions, nested at most MaxNesting deep.
std::int16_t EvaluateExpression(const char* expression);
