// SPDX-License-Identifier: MIT
// Running selections: each in a process of its own, below its own tree, many at a time.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "matrix/line_maps.h"
#include "matrix/selections.h"

struct RunSettings {
    std::string script;      // as given: velk gets -f<script>
    std::string outDir;      // the output tree as given, for names in the report and the diffs
    std::string outAbs;      // the same, absolute
    bool runCommands = false;
    bool runCaptures = false;  // run #RDRUN even without runCommands
    unsigned jobs = 1;
    std::string checkDir;    // compare with this snapshot, or empty
    std::string stagingDir;  // copy the results into this new snapshot, or empty
    std::string memoryName;  // a script that is not a regular file, by the name velk opens it,
    std::string memoryText;  // and its text, read once: each run reads it from memory
    bool lineMap = false;    // record each selection's line map (the JSON report, --coverage, --explain, --check)
    bool inheritEnvironment = false;  // false: each run gets CleanPath alone and the umask CleanUmask
    const std::set<std::string>* accepted = nullptr;  // with --accept: only these go into the new snapshot
};

// What a run sees under --env=clean, the same on every machine: a laptop's snapshot matches CI's.
constexpr const char* CleanPath = "/usr/local/bin:/usr/bin:/bin";
constexpr unsigned CleanUmask = 022;

enum class CheckVerdict : std::int32_t { NotChecked = 0, Same, Differs, New };

// One difference in a selection's diff file: what changed (`Kind`), the file's path below the
// selection's tree (or StatusChunk, ModesChunk), and where its text is in the diff file.
struct DiffChunk {
    std::string kind;  // "changed", "new", "missing", "special" (not a regular file), StatusChunk, ModesChunk
    std::string path;
    std::uint64_t offset, length;
    std::string text;  // its part of the diff, each hunk with its script line
};
constexpr const char* StatusChunk = "status";  // the status record differs
constexpr const char* ModesChunk = "modes";    // a file's mode differs

// A regular file of a selection's tree and its permission bits.
struct FileMode {
    std::string path;
    std::uint32_t mode;
};

struct SelectionResult {
    bool finished = false;   // false: velk-matrix itself failed on it (and said so on stderr)
    int waitStatus = 0;      // as waitpid gives it
    std::uint64_t files = 0, bytes = 0;
    std::string error;       // velk's first error line, or what ended the run; empty when none
    std::vector<std::string> commands;  // commands not run: "#RUN ..." or "#RDRUN ..."
    std::vector<std::string> refusals;  // refused names: "NAME: reason"
    CheckVerdict check = CheckVerdict::NotChecked;
    std::string diff;        // the differences from the snapshot, when checked; each hunk with its script line
    std::vector<MatrixMapFile> map;  // where each line of each output file came from
    std::vector<DiffChunk> chunks;   // each difference from the snapshot; offsets into the raw diff
    std::vector<FileMode> outputs;   // the regular files the run left, with their modes (when recorded)
};

// The directory of a selection's console log, status record and diffs below the output tree.
std::string ScratchDir(const std::string& outDir, const std::string& name);
// The name of the hidden directory below the output tree (and the snapshot) for velk-matrix's own
// files.
constexpr const char* MatrixDirName = ".velk-matrix";

// Runs every selection, at most settings.jobs at a time, each worker a process group of its own
// (see processes.h), and answers their results in the given order. Each selection's tree
// OUT/NAME/ and scratch directory are replaced. A selection that velk-matrix could not run,
// record, read back or store is not finished, with a message on stderr. A stop signal ends the
// runs (see StopSignalCaught).
std::vector<SelectionResult> RunSelections(const std::vector<Selection>& selections, const RunSettings& settings);

// Runs the script once without names (with velk's -V), commands off and files below a scratch
// tree that is removed afterwards, and gathers the configurations it reports declaring, in order
// (also those declared before a fatal error, which comes back in `failure`). False with `error`
// set when it could not run, or when a read or write of the run failed (a lost line could lose a
// configuration).
bool DiscoverConfigs(const RunSettings& settings, std::vector<std::string>& tags, std::string& failure,
                     std::string& error);

// The chunk record of a selection's diff: a line "KIND OFFSET LENGTH PATH" per chunk.
std::string ChunkRecord(const std::vector<DiffChunk>& chunks);
// Reads a chunk record back (texts empty); false when a line is malformed or a chunk lies outside
// a diff of `diffSize` bytes.
bool ReadChunkRecord(const std::string& text, std::size_t diffSize, std::vector<DiffChunk>& chunks);

// A selection's status record: "status N" (or "status signal N"), then "error TEXT", a
// "command TEXT" line per command not run and a "refused TEXT" line per refused name.
std::string StatusRecord(const SelectionResult& result);
// Reads the text lines of a status record back into `result`.
void ReadStatusRecord(const std::string& text, SelectionResult& result);
