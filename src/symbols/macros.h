// SPDX-License-Identifier: MIT
// Macros: named texts defined by #DEFINE and changed by #REDEF.
#pragma once

#include <cstdint>
#include <type_traits>

#include "text/text.h"

struct MacroRecord {
    char tag[TagSize];    // upper case
    char text[LineSize];  // case and inner blanks kept; may be empty
};
static_assert(std::is_trivially_copyable_v<MacroRecord>);

// Indexes the macro list by tag; called once after the list is created.
void PrepareMacroTable();

// 1 with the record in `record` and the cursor on it; 0 with the cursor none.
std::int16_t FindMacro(const char* tag, MacroRecord& record);

// As FindMacro, but copies only the macro's text (for expansion, which needs nothing else).
std::int16_t FindMacroText(const char* tag, char* text, std::int16_t capacity);

// Changes whenever a macro is added or its text replaced.
std::uint64_t MacroTableGeneration();

// Appends a macro (nullptr text stands for the empty text). Fatal when the tag exists.
std::int16_t AddMacro(const char* tag, const char* text);

// Replaces the text of a macro. Fatal when no macro has the tag.
std::int16_t RedefineMacro(const char* tag, const char* text);

// Prints the macro table (for #DUMP).
void ListMacros();

// #DEFINE and #REDEF.
std::int16_t DefineDirective(const char* argument);
std::int16_t RedefDirective(const char* argument);
