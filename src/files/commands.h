// SPDX-License-Identifier: MIT
// #RUN and #RDRUN: external command lines, optionally with their standard output captured.
#pragma once

#include <cstdint>

// Runs a command line through the shell and waits; the status is only traced.
void RunCommand(const char* commandLine);

std::int16_t RunDirective(const char* argument);

// Runs the command with its standard output captured and sends the captured lines raw to the
// files in use.
std::int16_t RdrunDirective(const char* argument);
