// SPDX-License-Identifier: MIT
// Temporary files of a run: registered when made, removed at exit and on a fatal signal.
#include "apply/temp_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

struct TempEntry {
    std::string path;
    bool isDirectory;
};

// What is to be removed. The signal handler reads it, so it changes only with those signals blocked.
std::vector<TempEntry> Registered;

// SIGQUIT too: commands run with it left as it is (system() would ignore it meanwhile), so
// Ctrl-\ during a command ends velk-apply as well, and must roll back as Ctrl-C does.
constexpr int FatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void (*SignalHook)(int) = nullptr;  // what the fatal-signal handler does first

// Only async-signal-safe calls: the signal handler uses it.
void RemoveRegistered() {
    for (const TempEntry& entry : Registered)
        if (!entry.isDirectory) unlink(entry.path.c_str());
    for (auto entry = Registered.rbegin(); entry != Registered.rend(); ++entry)
        if (entry->isDirectory) rmdir(entry->path.c_str());
}

void OnFatalSignal(int sig) {
    if (SignalHook) SignalHook(sig);
    RemoveRegistered();
    // SA_RESETHAND put the default action back; the signal is delivered again once this returns.
    raise(sig);
}

}  // namespace

TempSignalBlock::TempSignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : FatalSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
}

TempSignalBlock::~TempSignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void TempSetSignalHook(void (*hook)(int)) { SignalHook = hook; }

void TempInstallCleanup() {
    std::atexit(TempRemoveAll);
    for (int sig : FatalSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        for (int other : FatalSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        sigaction(sig, &action, nullptr);
    }
}

void TempRegister(const std::string& path, bool isDirectory) {
    TempSignalBlock block;
    Registered.push_back(TempEntry{path, isDirectory});
}

void TempForget(const std::string& path) {
    TempSignalBlock block;
    auto found = std::find_if(Registered.begin(), Registered.end(),
                              [&](const TempEntry& entry) { return entry.path == path; });
    if (found != Registered.end()) Registered.erase(found);
}

bool TempRemove(const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    TempForget(path);
    return true;
}

void TempRemoveAll() {
    TempSignalBlock block;
    RemoveRegistered();
    Registered.clear();
}

bool TempRemoveAllReporting() {
    TempSignalBlock block;
    bool ok = true;
    for (const TempEntry& entry : Registered)
        if (!entry.isDirectory && unlink(entry.path.c_str()) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "velk-apply: cannot remove the temporary file '%s': %s\n", entry.path.c_str(),
                         std::strerror(errno));
            ok = false;
        }
    for (auto entry = Registered.rbegin(); entry != Registered.rend(); ++entry)
        if (entry->isDirectory && rmdir(entry->path.c_str()) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "velk-apply: cannot remove the temporary directory '%s': %s\n", entry->path.c_str(),
                         std::strerror(errno));
            ok = false;
        }
    Registered.clear();
    return ok;
}
