// SPDX-License-Identifier: MIT
// The fuzzing sandbox: a policy on the OS seam, and the scratch directory it keeps files in.
#include "fuzz_sandbox.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

constexpr std::size_t MaxWords = 8;
// A script that reads back the file it writes grows it; let writes fail past this size instead.
constexpr std::size_t MaxFileSize = 8u << 20;

std::set<std::FILE*> OpenOutputs;  // output streams opened and not yet closed
bool InMemory = false;             // files live in MemoryFiles rather than on disk
std::string ProcessDir;            // in memory: this process's own scratch directory

std::map<std::string, std::string> MemoryFiles;  // in memory: name -> content as last closed
std::size_t MemoryBytes = 0;                     // bytes written to memory files in this run

// An open memory file: reads go through a copy of the content, writes into `content` until the
// stream is closed, when it replaces the file.
struct MemoryStream {
    std::string name;
    std::string content;
    std::size_t position = 0;
    bool writing = false;
};

ssize_t ReadMemory(void* cookie, char* buffer, std::size_t size) {
    MemoryStream& stream = *static_cast<MemoryStream*>(cookie);
    std::size_t left = stream.content.size() - stream.position;
    std::size_t take = size < left ? size : left;
    std::memcpy(buffer, stream.content.data() + stream.position, take);
    stream.position += take;
    return static_cast<ssize_t>(take);
}

ssize_t WriteMemory(void* cookie, const char* buffer, std::size_t size) {
    MemoryStream& stream = *static_cast<MemoryStream*>(cookie);
    if (MemoryBytes + size > MaxFileSize) {
        errno = ENOSPC;
        return -1;
    }
    MemoryBytes += size;
    stream.content.append(buffer, size);
    return static_cast<ssize_t>(size);
}

int CloseMemory(void* cookie) {
    MemoryStream* stream = static_cast<MemoryStream*>(cookie);
    if (stream->writing) MemoryFiles[stream->name] = std::move(stream->content);
    delete stream;
    return 0;
}

std::FILE* OpenMemoryFile(const char* name, const char* mode) {
    auto file = MemoryFiles.find(name);
    bool writing = mode[0] != 'r';
    if (!writing && file == MemoryFiles.end()) return nullptr;
    MemoryStream* stream = new MemoryStream;
    stream->name = name;
    stream->writing = writing;
    if (file != MemoryFiles.end() && mode[0] != 'w') stream->content = file->second;
    cookie_io_functions_t functions = {ReadMemory, WriteMemory, nullptr, CloseMemory};
    std::FILE* opened = fopencookie(stream, writing ? "a" : "r", functions);
    if (!opened) delete stream;
    return opened;
}

// Fuzzed scripts may name any file: keep them to relative names below the scratch directory.
bool Sandboxed(const char* name) {
    if (name[0] == '/' || name[0] == '\0') return true;
    for (const char* p = name; *p; ++p)
        if (p[0] == '.' && p[1] == '.' && (p == name || p[-1] == '/') && (p[2] == '/' || p[2] == 0)) return true;
    return false;
}

int SkipCommand(const char*) { return 0; }

std::FILE* OpenInSandbox(const char* name, const char* mode) {
    if (Sandboxed(name)) return nullptr;
    std::FILE* stream = nullptr;
    // In memory, a name the runs did not write (a directory, a file that is not there) is looked
    // for on disk, for reading only.
    if (InMemory) stream = OpenMemoryFile(name, mode);
    if (!stream && (!InMemory || mode[0] == 'r')) stream = PlatformOpenFileInPlace(name, mode);
    if (stream && mode[0] != 'r') OpenOutputs.insert(stream);
    return stream;
}

int CloseInSandbox(std::FILE* stream) {
    OpenOutputs.erase(stream);
    return PlatformCloseFileInPlace(stream);
}

void RemoveInSandbox(const char* name) {
    if (Sandboxed(name)) return;
    // In memory, nothing a run writes reaches the disk.
    if (InMemory)
        MemoryFiles.erase(name);
    else
        PlatformRemoveFileInPlace(name);
}

std::int16_t MakeMemoryCaptureFile(char* name, std::size_t capacity) {
    static unsigned long made = 0;  // capture files made in this process, for fresh names
    int written = std::snprintf(name, capacity, "tmp/velk%lu", ++made);
    if (written < 0 || static_cast<std::size_t>(written) >= capacity) return 0;
    MemoryFiles[name] = std::string();
    return 1;
}

void WipeDirectory(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            WipeDirectory(path);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    closedir(d);
}

}  // namespace

bool EnterSandbox(bool inMemory) {
    InMemory = inMemory;
    const char* scratch = std::getenv("VELK_FUZZ_DIR");
    std::string dir = scratch && *scratch ? scratch : "/tmp/velk-fuzz-work";
    mkdir(dir.c_str(), 0700);
    // libFuzzer's -jobs and -fork start processes with the same environment: one directory each.
    if (inMemory) {
        dir += "/" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        ProcessDir = dir;
        std::atexit([] {
            rmdir((ProcessDir + "/tmp").c_str());
            rmdir(ProcessDir.c_str());
        });
    }
    if (chdir(dir.c_str()) != 0) return false;
    WipeSandbox();
    setenv("TMPDIR", "tmp", 1);
    // A script that reads back the file it writes grows it; let writes fail instead.
    struct rlimit size = {8u << 20, 8u << 20};
    setrlimit(RLIMIT_FSIZE, &size);
    signal(SIGXFSZ, SIG_IGN);
    PlatformPolicy policy;
    policy.runCommand = SkipCommand;
    policy.openFile = OpenInSandbox;
    policy.closeFile = CloseInSandbox;
    policy.removeFile = RemoveInSandbox;
    if (inMemory) policy.makeCaptureFile = MakeMemoryCaptureFile;
    PlatformSetPolicy(policy);
    return true;
}

void WipeSandbox() {
    CloseAbandonedStreams();
    MemoryFiles.clear();
    MemoryBytes = 0;
    if (InMemory) return;
    WipeDirectory(".");
    mkdir("tmp", 0700);
}

std::vector<std::string> PrepareRun(const char* data, std::size_t size, std::vector<char*>& argv) {
    std::string input(data, size);
    std::size_t newline = input.find('\n');
    std::string words = input.substr(0, newline == std::string::npos ? input.size() : newline);
    std::string script = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    if (InMemory) {
        MemoryFiles["fuzz.ini"] = script;
    } else if (std::FILE* out = std::fopen("fuzz.ini", "wb")) {
        std::fwrite(script.data(), 1, script.size(), out);
        std::fclose(out);
    }
    std::vector<std::string> args = {"velk", "-ffuzz.ini"};
    std::size_t start = 0;
    while (args.size() < MaxWords + 2 && start < words.size()) {
        std::size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        if (end > start) args.push_back(words.substr(start, end - start));
        start = end + 1;
    }
    argv.clear();
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return args;
}

void CloseAbandonedStreams() {
    for (std::FILE* stream : OpenOutputs) PlatformCloseFileInPlace(stream);
    OpenOutputs.clear();
}
