// The directive dispatcher, the conditional blocks and the small special words.
#pragma once

#include <cstdint>

// Finds the argument of a directive line and runs the handler of its special word. Inside a false
// block only #IF, #ELSE and #ENDIF act.
void DispatchSpecialWord(char* line);

std::int16_t IfDirective(const char* argument);
std::int16_t ElseDirective();
std::int16_t EndifDirective();
std::int16_t DumpDirective();
std::int16_t ErrorDirective(const char* argument);
std::int16_t SayDirective(const char* argument);
std::int16_t MarginDirective(const char* argument);
std::int16_t TabDirective(const char* argument);
std::int16_t EmptyDirective(const char* argument);
