// SPDX-License-Identifier: MIT
// The per-run state of every module of the core: started afresh before a run, freed after it.
#pragma once

// Starts every module's per-run state afresh, in the order of the reset list (run_state.cpp): the
// settings, the five lists (made here; one that cannot be made is fatal), the tables' indexes,
// the source stack, expansion, the evaluator, the environment index.
void StartRunState();

// Frees what a run built, however it ended, in the order of the reset list: destroys the five
// lists (with velk's trace and messages), closes the sources left open, forgets the remembered
// expansions. Prints nothing else; never ends the run.
void EndRunState();
