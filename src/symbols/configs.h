// SPDX-License-Identifier: MIT
// Configurations, the one-time selection from the command line, and the switch listings.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/globals.h"
#include "text/text.h"

struct ConfigRecord {
    char tag[TagSize];       // upper case
    char tagList[LineSize];  // settings, upper case, never empty
};
static_assert(std::is_trivially_copyable_v<ConfigRecord>);

// Indexes the configuration list by tag and forgets any selection a fatal error ended; called once
// after the list is created.
void PrepareConfigTable();

// 1 with the record in `record` and the cursor on it; 0 with the cursor none.
std::int16_t FindConfig(const char* tag, ConfigRecord& record);

// Appends a configuration. Fatal when the tag exists or the list refuses it.
std::int16_t AddConfig(const char* tag, const char* tagList);

// Prints the configuration table (for #DUMP).
void ListConfigs();

// Applies one setting: a configuration (when allowed) or a switch, with any '!' prefixes.
std::int16_t ApplySetting(const char* name, std::int16_t negated, std::int16_t allowConfig);

// Applies every setting of a configuration, inverted when `negated`.
std::int16_t SelectConfig(const char* tag, std::int16_t negated);

// 1 when a command-line argument is an option (a '-' or '/' lead, or "?"), not a selection name.
std::int16_t IsOptionArgument(const char* argument);

// Applies ALWAYS, the command-line names or DEFAULT, and sets ParamsText and SwitchesText, once:
// later calls only answer 1.
std::int16_t ApplyCommandLineSwitches();

// The first call applies the command-line selection (ApplyCommandLineSwitches); every call
// answers 1. Inline: every text line asks, and only the first is not answered at once.
inline std::int16_t ProcessCommandLineSwitches() { return ParamsProcessed ? 1 : ApplyCommandLineSwitches(); }

// Rebuilds SwitchesText from the switches that evaluate true.
void BuildSwitchString();

// Prints the "Selected" (0) or "Defined" (1) switch listing.
void ShowSwitches(std::int16_t defined);

// #CONFIG and #SET.
std::int16_t ConfigDirective(const char* argument);
std::int16_t SetDirective(const char* argument);
