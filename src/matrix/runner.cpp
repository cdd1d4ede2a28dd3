// SPDX-License-Identifier: MIT
// Running selections: a pool of worker processes takes selections one by one; each selection's
// velk run is a process of its own, forked by a worker, since velk's state is global and a fatal
// error ends the process.
#include "matrix/runner.h"

#include <atomic>
#include <cerrno>
#include <csignal>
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

#include "common/globals.h"
#include "driver/driver.h"
#include "matrix/sandbox.h"
#include "matrix/snapshot.h"
#include "matrix/tree.h"
#include "symbols/configs.h"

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

volatile std::sig_atomic_t StopSignal = 0;  // the signal that asked the parent to stop
volatile pid_t WorkerGroup = 0;             // process group of the workers and their velk runs

void OnStopSignal(int signal) {
    StopSignal = signal;
    if (WorkerGroup > 0) kill(-WorkerGroup, SIGTERM);
}

const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void DefaultSignals() {
    for (int signal : StopSignals) std::signal(signal, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
}

// What one velk run in a sandbox left.
struct RunOutcome {
    int waitStatus = 0;
    std::string error;
    std::vector<std::string> commands, refusals, configs;
};

std::string ReadFd(int fd) {
    std::string text;
    char block[1 << 14];
    off_t offset = 0;
    for (;;) {
        ssize_t got = pread(fd, block, sizeof block, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(block, static_cast<std::size_t>(got));
        offset += got;
    }
    return text;
}

// velk's first error: a line "Error at NAME(LINE): message", or its stack overflow line.
std::string FirstError(const std::string& log, int waitStatus) {
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (line.compare(0, 9, "Error at ") == 0 || line == "Stack overflow!") return line;
        start = end + 1;
    }
    if (WIFSIGNALED(waitStatus)) return "killed by signal " + std::to_string(WTERMSIG(waitStatus));
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) != 0)
        return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
    return "";
}

// At the end of the discovery run, before velk's tables go: one event per configuration.
void ReportConfigs() {
    ConfigRecord record;
    for (std::int16_t more = ListFirst(ConfigList); more; more = ListNext(ConfigList)) {
        std::int16_t size = sizeof record;
        if (!ListGet(ConfigList, size, &record) || size != static_cast<std::int16_t>(sizeof record)) return;
        SandboxWriteEvent(SandboxConfigEvent, record.tag);
    }
}

[[noreturn]] void RunVelk(const RunSettings& settings, const std::vector<std::string>& words, int rootFd,
                          int logFd, int eventsFd, const std::string& scratchAbs, bool discovery) {
    DefaultSignals();
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    if (dup2(logFd, 1) < 0 || dup2(logFd, 2) < 0) _exit(SetupFailedStatus);
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    SandboxSettings sandbox;
    sandbox.rootFd = rootFd;
    sandbox.scratchDir = scratchAbs;
    sandbox.runCommands = settings.runCommands && !discovery;
    sandbox.eventsFd = eventsFd;
    SandboxInstall(sandbox);
    if (discovery) SetRunEndHook(ReportConfigs);
    // velk's run keeps pointers into its arguments until it ends.
    static std::vector<std::string> args;
    static std::vector<char*> argv;
    args = {"velk", "-f" + settings.script};
    args.insert(args.end(), words.begin(), words.end());
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::exit(RunProgram(static_cast<int>(args.size()), argv.data()));
}

int OpenScratchFile(const std::string& path, int extra) {
    return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | extra, 0666);
}

// Runs velk once with `words`, its files below `treeAbs` and its log in `scratchAbs`, both made
// afresh. False with `error` set when velk-matrix could not.
bool RunInSandbox(const RunSettings& settings, const std::vector<std::string>& words, const std::string& treeAbs,
                  const std::string& scratchAbs, bool discovery, RunOutcome& outcome, std::string& error) {
    if (!RemoveTree(treeAbs, error) || !RemoveTree(scratchAbs, error) || !MakeDirectories(treeAbs, error) ||
        !MakeDirectories(scratchAbs, error))
        return false;
    std::string logPath = scratchAbs + "/log", eventsPath = scratchAbs + "/events";
    int logFd = OpenScratchFile(logPath, 0);
    int eventsFd = OpenScratchFile(eventsPath, O_APPEND);
    int rootFd = open(treeAbs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = logFd >= 0 && eventsFd >= 0 && rootFd >= 0;
    if (!ok) error = PathError(logFd < 0 ? logPath : eventsFd < 0 ? eventsPath : treeAbs);
    pid_t pid = ok ? fork() : -1;
    if (pid == 0) RunVelk(settings, words, rootFd, logFd, eventsFd, scratchAbs, discovery);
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
    }
    if (ok && WIFEXITED(outcome.waitStatus) && WEXITSTATUS(outcome.waitStatus) == SetupFailedStatus) {
        error = "cannot redirect the console of velk's run";
        ok = false;
    }
    if (ok) {
        std::string log = ReadFd(logFd);
        outcome.error = FirstError(log, outcome.waitStatus);
        std::string events = ReadFd(eventsFd);
        std::size_t start = 0;
        while (start < events.size()) {
            std::size_t end = events.find('\n', start);
            if (end == std::string::npos) end = events.size();
            std::string line = events.substr(start, end - start);
            start = end + 1;
            std::size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            std::string kind = line.substr(0, tab), text = line.substr(tab + 1);
            if (kind == SandboxCommandEvent) outcome.commands.push_back(text);
            else if (kind == SandboxRefusedEvent) outcome.refusals.push_back(text);
            else if (kind == SandboxConfigEvent && discovery) outcome.configs.push_back(text);
        }
        unlink(eventsPath.c_str());
    }
    if (logFd >= 0) close(logFd);
    if (eventsFd >= 0) close(eventsFd);
    if (rootFd >= 0) close(rootFd);
    return ok;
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
    if (ok) {
        for (const TreeEntry& entry : WalkTree(treeAbs)) {
            if (entry.kind != 'f') continue;
            ++slot.files;
            slot.bytes += entry.size;
        }
    }
    CheckVerdict verdict = CheckVerdict::NotChecked;
    if (ok && !settings.checkDir.empty()) {
        std::string diffPath = scratchAbs + "/diff";
        int diffFd = OpenScratchFile(diffPath, 0);
        if (diffFd < 0) {
            error = PathError(diffPath);
            ok = false;
        } else {
            ok = CompareWithSnapshot(settings.checkDir, settings.outDir, selection.name, diffFd, verdict, error);
            close(diffFd);
        }
    }
    if (ok && !settings.stagingDir.empty()) {
        ok = CopyTree(treeAbs, settings.stagingDir + "/" + selection.name, error) &&
             CopyFile(scratchAbs + "/status",
                      settings.stagingDir + "/" + MatrixDirName + "/" + selection.name + ".status", error);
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
    DefaultSignals();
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

std::vector<SelectionResult> RunSelections(const std::vector<Selection>& selections, const RunSettings& settings,
                                           int* stop) {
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

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous[std::size(StopSignals)];
    for (std::size_t i = 0; i < std::size(StopSignals); ++i) sigaction(StopSignals[i], &action, &previous[i]);

    std::fflush(nullptr);
    unsigned jobs = settings.jobs < selections.size() ? settings.jobs : static_cast<unsigned>(selections.size());
    std::vector<pid_t> workers;
    StopSignal = 0;
    WorkerGroup = 0;
    for (unsigned w = 0; w < jobs && !StopSignal; ++w) {
        pid_t group = WorkerGroup;
        pid_t pid = fork();
        if (pid == 0) {
            // A group of their own: the parent stops them all at once, and a terminal's Ctrl-C
            // reaches the parent only, which then does so.
            setpgid(0, group);
            WorkerLoop(selections, settings, *board);
        }
        if (pid < 0) {
            std::fprintf(stderr, "velk-matrix: cannot start a worker: %s\n", std::strerror(errno));
            break;
        }
        setpgid(pid, group);
        if (!WorkerGroup) WorkerGroup = pid;
        workers.push_back(pid);
    }
    if (StopSignal && WorkerGroup > 0) kill(-WorkerGroup, SIGTERM);
    for (pid_t pid : workers) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    WorkerGroup = 0;
    for (std::size_t i = 0; i < std::size(StopSignals); ++i) sigaction(StopSignals[i], &previous[i], nullptr);
    if (stop) *stop = StopSignal;

    for (std::size_t i = 0; i < selections.size(); ++i) {
        const Slot& slot = board->slots[i];
        SelectionResult& result = results[i];
        if (slot.state != SlotFinished) continue;
        result.finished = true;
        result.waitStatus = slot.waitStatus;
        result.files = slot.files;
        result.bytes = slot.bytes;
        result.check = static_cast<CheckVerdict>(slot.check);
        std::string scratch = ScratchDir(settings.outAbs, selections[i].name);
        std::string record;
        ReadWholeFile(scratch + "/status", record);
        ReadStatusRecord(record, result);
        if (result.check == CheckVerdict::Differs || result.check == CheckVerdict::New)
            ReadWholeFile(scratch + "/diff", result.diff);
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
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        std::string key = line.substr(0, blank), value = line.substr(blank + 1);
        if (key == "error") result.error = value;
        else if (key == "command") result.commands.push_back(value);
        else if (key == "refused") result.refusals.push_back(value);
    }
}
