// SPDX-License-Identifier: MIT
// Running selections: a pool of worker processes takes selections one by one; each selection's
// velk run is a process of its own, forked by a worker, since velk's state is global and a fatal
// error ends the process.
#include "matrix/runner.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/front_end.h"
#include "matrix/line_maps.h"
#include "matrix/processes.h"
#include "matrix/sandbox.h"
#include "matrix/snapshot.h"
#include "matrix/tree.h"

namespace {

// The exit status of a selection's process that velk-matrix itself could not set up.
constexpr int SetupFailedStatus = 125;

enum SlotState : std::int32_t { SlotPending = 0, SlotFinished = 1, SlotFailed = 2 };

// What a worker reports of one selection, in memory shared with the parent; the texts go in the
// selection's status record.
struct Slot {
    std::int32_t state;
    std::int32_t waitStatus;
    std::int32_t check;
    std::int32_t unused;
    std::uint64_t files, bytes;
};

struct Board {
    std::atomic<std::size_t> next;  // the next selection to take
    Slot slots[1];
};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "the counter is shared between processes");

// What one velk run in a sandbox left.
struct RunOutcome {
    int waitStatus = 0;
    std::string error;
    std::vector<std::string> commands, refusals, configs;
};

// Reads a whole scratch file from its start; false with `error` set naming `path`.
bool ReadFd(int fd, const std::string& path, std::string& text, std::string& error) {
    text.clear();
    char block[1 << 14];
    off_t offset = 0;
    for (;;) {
        ssize_t got = pread(fd, block, sizeof block, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read " + PathError(path);
            return false;
        }
        if (got == 0) return true;
        text.append(block, static_cast<std::size_t>(got));
        offset += got;
    }
}

// velk's first error: a line "Error at NAME(LINE): message", or its stack overflow line.
std::string FirstError(const std::string& log, int waitStatus) {
    for (const std::string& line : SplitLines(log))
        if (line.compare(0, 9, "Error at ") == 0 || line == "Stack overflow!") return line;
    if (WIFSIGNALED(waitStatus)) return "killed by signal " + std::to_string(WTERMSIG(waitStatus));
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) != 0)
        return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
    return "";
}

// At the end of the discovery run, before velk's tables go: one event per configuration.
void ReportConfigs(const RunView& view, void*) {
    for (const ViewConfig& config : view.Configs()) SandboxWriteEvent(SandboxConfigEvent, config.tag);
}

// At the end of a selection's run: its line map beside its log (the context is the map's path).
void WriteMapAtEnd(const RunView& view, void* context) {
    const std::string& path = *static_cast<const std::string*>(context);
    errno = 0;
    if (!WriteLineMap(view, path)) SandboxFail("write", path, errno ? errno : EIO);
}

// Where a velk run keeps its console and events, and what it tells beside them.
struct RunFiles {
    int rootFd = -1, logFd = -1, eventsFd = -1;
    std::string treeAbs, scratchAbs, logPath, eventsPath;
    SandboxReport* report = nullptr;
};

[[noreturn]] void RunVelk(const RunSettings& settings, const std::vector<std::string>& words, const RunFiles& files,
                          bool discovery) {
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    if (dup2(files.logFd, 1) < 0 || dup2(files.logFd, 2) < 0) {
        std::snprintf(files.report->failure, sizeof files.report->failure,
                      "cannot redirect the console of velk's run to %s: %s", files.logPath.c_str(),
                      std::strerror(errno));
        _exit(SetupFailedStatus);
    }
    SandboxSettings sandbox;
    sandbox.rootFd = files.rootFd;
    sandbox.treeDir = files.treeAbs;
    sandbox.scratchDir = files.scratchAbs;
    sandbox.runCommands = settings.runCommands && !discovery;
    sandbox.runCaptures = settings.runCaptures && !discovery;
    sandbox.eventsFd = files.eventsFd;
    sandbox.eventsPath = files.eventsPath;
    sandbox.logPath = files.logPath;
    sandbox.report = files.report;
    if (!settings.memoryName.empty()) {
        sandbox.memoryName = settings.memoryName;
        sandbox.memoryText = &settings.memoryText;
    }
    SandboxInstall(sandbox);
    if (!settings.inheritEnvironment) {
        // Only what every machine has: %HOME%, %USER% and the locale would make one machine's
        // snapshot differ from another's, and the umask the files' modes.
        clearenv();
        setenv("PATH", CleanPath, 1);
        umask(CleanUmask);
        PlatformResetEnvironment();
    }
    // velk's run keeps pointers into its arguments until it ends.
    static std::vector<std::string> args;
    static std::vector<char*> argv;
    args = {"velk", "-f" + settings.script};
    args.insert(args.end(), words.begin(), words.end());
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    static std::string mapPath;
    mapPath = files.scratchAbs + "/map";
    // The sandbox's policy stays; the run tells its configurations, or records its line map.
    RunRequest request;
    request.policy = PlatformCurrentPolicy();
    if (discovery) {
        request.atEnd = ReportConfigs;
    } else if (settings.lineMap) {
        request.lineMap = true;
        request.atEnd = WriteMapAtEnd;
        request.context = &mapPath;
    }
    int status = RunFrontEnd(request, static_cast<int>(args.size()), argv.data());
    if (!SandboxFinish()) _exit(SetupFailedStatus);
    std::exit(status);
}

int OpenScratchFile(const std::string& path, int extra) {
    return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | extra, 0666);
}

// Runs velk once with `words`, its files below `treeAbs` and its log in `scratchAbs`, both made
// afresh; the discovery run is a child of the main process, in a group of its own. False with
// `error` set when velk-matrix could not, or when a read or write of the run failed.
bool RunInSandbox(const RunSettings& settings, const std::vector<std::string>& words, const std::string& treeAbs,
                  const std::string& scratchAbs, bool discovery, RunOutcome& outcome, std::string& error) {
    if (!RemoveTree(treeAbs, error) || !RemoveTree(scratchAbs, error) || !MakeDirectories(treeAbs, error) ||
        !MakeDirectories(scratchAbs, error))
        return false;
    void* shared = mmap(nullptr, sizeof(SandboxReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        error = std::string("cannot map shared memory: ") + std::strerror(errno);
        return false;
    }
    RunFiles files;
    files.treeAbs = treeAbs;
    files.scratchAbs = scratchAbs;
    files.logPath = scratchAbs + "/log";
    files.eventsPath = scratchAbs + "/events";
    files.report = static_cast<SandboxReport*>(shared);
    std::memset(shared, 0, sizeof(SandboxReport));
    files.logFd = OpenScratchFile(files.logPath, 0);
    files.eventsFd = OpenScratchFile(files.eventsPath, O_APPEND);
    files.rootFd = open(treeAbs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = files.logFd >= 0 && files.eventsFd >= 0 && files.rootFd >= 0;
    if (!ok) error = PathError(files.logFd < 0 ? files.logPath : files.eventsFd < 0 ? files.eventsPath : treeAbs);
    std::fflush(nullptr);
    pid_t pid = ok ? (discovery ? StartChild() : fork()) : -1;
    if (pid == 0) RunVelk(settings, words, files, discovery);
    if (ok && pid < 0) {
        error = std::string("cannot start a process: ") + std::strerror(errno);
        ok = false;
    }
    if (ok) {
        while (waitpid(pid, &outcome.waitStatus, 0) < 0) {
            if (errno != EINTR) {
                error = std::string("cannot wait for a process: ") + std::strerror(errno);
                ok = false;
                break;
            }
        }
        if (discovery) ForgetChild(pid);
    }
    const SandboxReport& report = *files.report;
    if (ok && report.failure[0]) {
        error = std::string(report.failure, strnlen(report.failure, sizeof report.failure));
        ok = false;
    } else if (ok && WIFEXITED(outcome.waitStatus) && WEXITSTATUS(outcome.waitStatus) == SetupFailedStatus) {
        error = "cannot redirect the console of velk's run";
        ok = false;
    }
    std::string log, events;
    ok = ok && ReadFd(files.logFd, files.logPath, log, error);
    ok = ok && ReadFd(files.eventsFd, files.eventsPath, events, error);
    if (ok) {
        outcome.error = FirstError(log, outcome.waitStatus);
        std::uint32_t read = 0;
        for (const std::string& line : SplitLines(events)) {
            std::size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            ++read;
            std::string kind = line.substr(0, tab), text = line.substr(tab + 1);
            if (kind == SandboxCommandEvent) outcome.commands.push_back(text);
            else if (kind == SandboxRefusedEvent) outcome.refusals.push_back(text);
            else if (kind == SandboxConfigEvent && discovery) outcome.configs.push_back(text);
        }
        // A run killed from outside cannot tell its own failures; the count tells a lost line.
        if (read != report.events) {
            error = files.eventsPath + ": " + std::to_string(report.events) + " events written, " +
                    std::to_string(read) + " read back";
            ok = false;
        }
    }
    if (ok && unlink(files.eventsPath.c_str()) != 0) {
        error = "cannot remove " + PathError(files.eventsPath);
        ok = false;
    }
    if (files.logFd >= 0) close(files.logFd);
    if (files.eventsFd >= 0) close(files.eventsFd);
    if (files.rootFd >= 0) close(files.rootFd);
    munmap(shared, sizeof(SandboxReport));
    return ok;
}

// The modes of a selection's files are read by the check, the new snapshot and the JSON report
// (which asks for the line map); a plain run spares the file.
bool RecordsModes(const RunSettings& settings) {
    return !settings.checkDir.empty() || !settings.stagingDir.empty() || settings.lineMap;
}

// One selection, from the worker: run, record, count, compare, store.
void RunSelection(const Selection& selection, const RunSettings& settings, Slot& slot) {
    std::string treeAbs = settings.outAbs + "/" + selection.name;
    std::string scratchAbs = ScratchDir(settings.outAbs, selection.name);
    RunOutcome outcome;
    SelectionResult result;
    std::string error;
    bool ok = RunInSandbox(settings, selection.words, treeAbs, scratchAbs, false, outcome, error);
    if (ok) {
        result.waitStatus = outcome.waitStatus;
        result.error = outcome.error;
        result.commands = outcome.commands;
        result.refusals = outcome.refusals;
        ok = WriteWholeFile(scratchAbs + "/status", StatusRecord(result), error);
    }
    std::vector<TreeEntry> entries;
    ok = ok && WalkTree(treeAbs, entries, error);
    for (const TreeEntry& entry : entries) {
        if (entry.kind != 'f') continue;
        ++slot.files;
        slot.bytes += entry.size;
    }
    ok = ok && (!RecordsModes(settings) || WriteWholeFile(scratchAbs + "/modes", ModeRecord(entries), error));
    CheckVerdict verdict = CheckVerdict::NotChecked;
    if (ok && !settings.checkDir.empty()) {
        std::string diffPath = scratchAbs + "/diff";
        int diffFd = OpenScratchFile(diffPath, 0);
        if (diffFd < 0) {
            error = PathError(diffPath);
            ok = false;
        } else {
            std::vector<DiffChunk> chunks;
            ok = CompareWithSnapshot(settings.checkDir, settings.outDir, selection.name, diffFd, diffPath, verdict,
                                     chunks, error) &&
                 WriteWholeFile(scratchAbs + "/chunks", ChunkRecord(chunks), error);
            if (close(diffFd) != 0 && ok) {
                error = PathError(diffPath);
                ok = false;
            }
        }
    }
    if (ok && !settings.stagingDir.empty() && (!settings.accepted || settings.accepted->count(selection.name))) {
        std::string records = settings.stagingDir + "/" + MatrixDirName + "/" + selection.name;
        ok = CopyTree(treeAbs, settings.stagingDir + "/" + selection.name, error) &&
             CopyFile(scratchAbs + "/status", records + ".status", error) &&
             CopyFile(scratchAbs + "/modes", records + ".modes", error);
    }
    if (!ok) {
        std::fprintf(stderr, "velk-matrix: %s: %s\n", selection.name.c_str(), error.c_str());
        slot.state = SlotFailed;
        return;
    }
    slot.waitStatus = outcome.waitStatus;
    slot.check = static_cast<std::int32_t>(verdict);
    slot.state = SlotFinished;
}

[[noreturn]] void WorkerLoop(const std::vector<Selection>& selections, const RunSettings& settings, Board& board) {
    for (;;) {
        std::size_t i = board.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= selections.size()) break;
        RunSelection(selections[i], settings, board.slots[i]);
    }
    // The parent's exit routines and buffers are not the worker's to run.
    _exit(0);
}

}  // namespace

std::string ScratchDir(const std::string& outDir, const std::string& name) {
    return outDir + "/" + MatrixDirName + "/" + name;
}

std::vector<SelectionResult> RunSelections(const std::vector<Selection>& selections, const RunSettings& settings) {
    std::vector<SelectionResult> results(selections.size());
    if (selections.empty()) return results;
    std::size_t boardSize = sizeof(Board) + selections.size() * sizeof(Slot);
    void* memory = mmap(nullptr, boardSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::fprintf(stderr, "velk-matrix: cannot map shared memory: %s\n", std::strerror(errno));
        return results;
    }
    Board* board = new (memory) Board;
    board->next.store(0);
    std::memset(static_cast<void*>(board->slots), 0, selections.size() * sizeof(Slot));

    std::fflush(nullptr);
    unsigned jobs = settings.jobs < selections.size() ? settings.jobs : static_cast<unsigned>(selections.size());
    std::vector<pid_t> workers;
    for (unsigned w = 0; w < jobs && !StopSignalCaught(); ++w) {
        // Each worker is a group of its own with its velk runs and their commands: a stop signal
        // ends them all at once, and a terminal's Ctrl-C reaches the parent only, which does so.
        pid_t pid = StartChild();
        if (pid == 0) WorkerLoop(selections, settings, *board);
        if (pid < 0) {
            if (!StopSignalCaught())
                std::fprintf(stderr, "velk-matrix: cannot start a worker: %s\n", std::strerror(errno));
            break;
        }
        workers.push_back(pid);
    }
    for (pid_t pid : workers) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ForgetChild(pid);
    }
    if (StopSignalCaught()) {
        munmap(memory, boardSize);
        return results;
    }

    for (std::size_t i = 0; i < selections.size(); ++i) {
        const Slot& slot = board->slots[i];
        SelectionResult& result = results[i];
        if (slot.state != SlotFinished) continue;
        result.waitStatus = slot.waitStatus;
        result.files = slot.files;
        result.bytes = slot.bytes;
        result.check = static_cast<CheckVerdict>(slot.check);
        std::string scratch = ScratchDir(settings.outAbs, selections[i].name);
        std::string record, statusPath = scratch + "/status", diffPath = scratch + "/diff";
        bool read = ReadWholeFile(statusPath, record);
        if (read) ReadStatusRecord(record, result);
        std::string mapText, mapPath = scratch + "/map";
        // A run that did not reach its end (killed) left no map: its lines are not mapped.
        if (read && ReadWholeFile(mapPath, mapText) && !ReadLineMap(mapText, result.map)) {
            read = false;
            statusPath = mapPath;
        }
        std::string modesPath = scratch + "/modes", modes;
        if (read && RecordsModes(settings) &&
            !(ReadWholeFile(modesPath, modes) && ReadModeRecord(modes, result.outputs))) {
            read = false;
            statusPath = modesPath;
        }
        if (read && (result.check == CheckVerdict::Differs || result.check == CheckVerdict::New)) {
            std::string raw, chunkText, chunksPath = scratch + "/chunks";
            read = ReadWholeFile(diffPath, raw);
            statusPath = diffPath;
            if (read &&
                !(ReadWholeFile(chunksPath, chunkText) && ReadChunkRecord(chunkText, raw.size(), result.chunks))) {
                read = false;
                statusPath = chunksPath;
            }
            // Each chunk is annotated alone; together they are the whole diff.
            for (DiffChunk& chunk : result.chunks) {
                chunk.text = AnnotateDiff(raw.substr(chunk.offset, chunk.length),
                                          settings.outDir + "/" + selections[i].name, result.map);
                result.diff += chunk.text;
            }
        }
        if (!read) {
            std::fprintf(stderr, "velk-matrix: %s: cannot read %s\n", selections[i].name.c_str(),
                         PathError(statusPath).c_str());
            continue;
        }
        result.finished = true;
    }
    munmap(memory, boardSize);
    return results;
}

bool DiscoverConfigs(const RunSettings& settings, std::vector<std::string>& tags, std::string& failure,
                     std::string& error) {
    std::string base = settings.outAbs + "/" + MatrixDirName + "/.discover";
    RunOutcome outcome;
    // The run end hook reports the configuration table before it goes (see ReportConfigs).
    bool ok = RunInSandbox(settings, {}, base + "/tree", base, true, outcome, error);
    std::string removeError;
    RemoveTree(base, removeError);
    if (!ok) return false;
    tags = outcome.configs;
    failure = outcome.error;
    if (WIFSIGNALED(outcome.waitStatus)) {
        error = "the run without a selection was " + outcome.error;
        return false;
    }
    return true;
}

std::string ChunkRecord(const std::vector<DiffChunk>& chunks) {
    std::string text;
    for (const DiffChunk& chunk : chunks)
        text += chunk.kind + " " + std::to_string(chunk.offset) + " " + std::to_string(chunk.length) + " " +
                chunk.path + "\n";
    return text;
}

bool ReadChunkRecord(const std::string& text, std::size_t diffSize, std::vector<DiffChunk>& chunks) {
    chunks.clear();
    for (const std::string& line : SplitLines(text)) {
        DiffChunk chunk;
        std::size_t a = line.find(' '), b = a == std::string::npos ? a : line.find(' ', a + 1),
                    c = b == std::string::npos ? b : line.find(' ', b + 1);
        if (c == std::string::npos || a == 0) return false;
        std::string offset = line.substr(a + 1, b - a - 1), length = line.substr(b + 1, c - b - 1);
        if (offset.empty() || length.empty() || offset.size() > 18 || length.size() > 18 ||
            offset.find_first_not_of("0123456789") != std::string::npos ||
            length.find_first_not_of("0123456789") != std::string::npos)
            return false;
        chunk.kind = line.substr(0, a);
        chunk.offset = std::strtoull(offset.c_str(), nullptr, 10);
        chunk.length = std::strtoull(length.c_str(), nullptr, 10);
        chunk.path = line.substr(c + 1);
        // A chunk must lie inside the diff it names.
        if (chunk.offset > diffSize || chunk.length > diffSize - chunk.offset) return false;
        chunks.push_back(chunk);
    }
    return true;
}

std::string StatusRecord(const SelectionResult& result) {
    std::string text = "status ";
    if (WIFSIGNALED(result.waitStatus))
        text += "signal " + std::to_string(WTERMSIG(result.waitStatus));
    else
        text += std::to_string(WEXITSTATUS(result.waitStatus));
    text += "\n";
    if (!result.error.empty()) text += "error " + result.error + "\n";
    for (const std::string& command : result.commands) text += "command " + command + "\n";
    for (const std::string& refusal : result.refusals) text += "refused " + refusal + "\n";
    return text;
}

void ReadStatusRecord(const std::string& text, SelectionResult& result) {
    result.error.clear();
    result.commands.clear();
    result.refusals.clear();
    for (const std::string& line : SplitLines(text)) {
        std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        std::string key = line.substr(0, blank), value = line.substr(blank + 1);
        if (key == "error") result.error = value;
        else if (key == "command") result.commands.push_back(value);
        else if (key == "refused") result.refusals.push_back(value);
    }
}
