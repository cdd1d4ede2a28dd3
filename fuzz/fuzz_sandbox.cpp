// The fuzzing sandbox: a policy on the OS seam, and the scratch directory it keeps files in.
#include "fuzz_sandbox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

constexpr std::size_t MaxWords = 8;

std::set<std::FILE*> OpenOutputs;  // output streams opened and not yet closed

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
    std::FILE* stream = PlatformOpenFileInPlace(name, mode);
    if (stream && mode[0] != 'r') OpenOutputs.insert(stream);
    return stream;
}

int CloseInSandbox(std::FILE* stream) {
    OpenOutputs.erase(stream);
    return PlatformCloseFileInPlace(stream);
}

void RemoveInSandbox(const char* name) {
    if (!Sandboxed(name)) PlatformRemoveFileInPlace(name);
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

bool EnterSandbox() {
    const char* scratch = std::getenv("VELK_FUZZ_DIR");
    std::string dir = scratch && *scratch ? scratch : "/tmp/velk-fuzz-work";
    mkdir(dir.c_str(), 0700);
    if (chdir(dir.c_str()) != 0) return false;
    WipeSandbox();
    setenv("TMPDIR", "tmp", 1);
    // A script that reads back the file it writes grows it; let writes fail instead.
    struct rlimit size = {8u << 20, 8u << 20};
    setrlimit(RLIMIT_FSIZE, &size);
    signal(SIGXFSZ, SIG_IGN);
    PlatformSetPolicy(PlatformPolicy{SkipCommand, OpenInSandbox, CloseInSandbox, RemoveInSandbox});
    return true;
}

void WipeSandbox() {
    WipeDirectory(".");
    mkdir("tmp", 0700);
}

std::vector<std::string> PrepareRun(const char* data, std::size_t size, std::vector<char*>& argv) {
    std::string input(data, size);
    std::size_t newline = input.find('\n');
    std::string words = input.substr(0, newline == std::string::npos ? input.size() : newline);
    if (std::FILE* out = std::fopen("fuzz.ini", "wb")) {
        if (newline != std::string::npos) std::fwrite(input.data() + newline + 1, 1, size - newline - 1, out);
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
