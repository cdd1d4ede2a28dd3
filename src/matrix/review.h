// SPDX-License-Identifier: MIT
// Review of a check: the same change in several selections found once, with who has it.
#pragma once

#include <string>
#include <vector>

#include "matrix/runner.h"

// One hunk of the diffs, as it appears in one or more selections.
struct SharedHunk {
    std::string kind;    // the chunk's kind (see DiffChunk)
    std::string path;    // the file below each selection's tree, or the record it is of
    std::string header;  // the first selection's "--- "/"+++ " lines, or empty
    std::string hunk;    // from its "@@ " line (with the script line) to the next; or the chunk's one line
    std::vector<std::size_t> selections;  // indexes of the selections that have it, in order
    std::size_t firstChunk = 0;           // which chunk of the first selection it is in
};

// Splits every selection's chunks into hunks and gathers equal ones (same kind, same file, same
// text, script line included), in the order they first appear. A chunk without hunks (a binary
// file, say) is never taken for another selection's.
std::vector<SharedHunk> GroupHunks(const std::vector<SelectionResult>& results);
