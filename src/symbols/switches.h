// SPDX-License-Identifier: MIT
// The switch table: simple switches with a stored value, derived switches with an expression.
#pragma once

#include <cstdint>
#include <type_traits>

#include "text/text.h"

struct SwitchRecord {
    std::int16_t value;          // 1 TRUE, 0 FALSE; simple switches only
    char tag[TagSize];           // upper case
    char expression[LineSize];   // upper case; empty for a simple switch
};
static_assert(std::is_trivially_copyable_v<SwitchRecord>);

// Indexes the switch list by tag; called once after the list is created.
void PrepareSwitchTable();

// 1 with the record in `record` and the cursor on it; 0 with the cursor none.
std::int16_t FindSwitch(const char* tag, SwitchRecord& record);

// As FindSwitch, but copies only what an evaluation needs: the value, the tag, and the expression
// of a derived switch.
std::int16_t FindSwitchForEvaluation(const char* tag, SwitchRecord& record);

// Changes whenever a switch is added or set, and never comes back: a value computed from the
// table stays right while it is the same.
std::uint64_t SwitchTableGeneration();

// Appends a switch with value 0. Fatal when the tag exists or the list refuses it.
std::int16_t AddSwitch(const char* tag, const char* expression);

// Stores the value of a simple switch. Fatal for an unknown or derived switch.
std::int16_t SetSwitchValue(const char* tag, std::int16_t value);

// Skips leading '!' characters, toggling `negated` once for each; answers the position after them.
const char* StripNegations(const char* text, std::int16_t& negated);

// #SWITCH: defines one simple or derived switch.
std::int16_t SwitchDirective(const char* argument);
