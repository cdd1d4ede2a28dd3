// Fuzzing entry: runs the whole program on one input file made of a first line of command-line
// words and the script bytes after it. Its policy keeps scripts from running commands or touching
// files outside the scratch directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/driver.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t MaxWords = 8;

// Fuzzed scripts may name any file: keep them to relative names below the scratch directory.
bool Sandboxed(const char* name) {
    if (name[0] == '/' || name[0] == '\0') return true;
    for (const char* p = name; *p; ++p)
        if (p[0] == '.' && p[1] == '.' && (p == name || p[-1] == '/') && (p[2] == '/' || p[2] == 0)) return true;
    return false;
}

int SkipCommand(const char*) { return 0; }

std::FILE* OpenInSandbox(const char* name, const char* mode) {
    return Sandboxed(name) ? nullptr : PlatformOpenFileInPlace(name, mode);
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

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velk_fuzz <input>\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) return 2;
    std::string input;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) input.append(chunk, got);
    std::fclose(in);

    const char* scratch = std::getenv("VELK_FUZZ_DIR");
    std::string dir = scratch && *scratch ? scratch : "/tmp/velk-fuzz-work";
    mkdir(dir.c_str(), 0700);
    WipeDirectory(dir);
    if (chdir(dir.c_str()) != 0) return 2;
    mkdir("tmp", 0700);
    setenv("TMPDIR", "tmp", 1);
    // A script that reads back the file it writes grows it; let writes fail instead.
    struct rlimit size = {8u << 20, 8u << 20};
    setrlimit(RLIMIT_FSIZE, &size);
    signal(SIGXFSZ, SIG_IGN);

    std::size_t newline = input.find('\n');
    std::string words = input.substr(0, newline == std::string::npos ? input.size() : newline);
    std::string script = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    if (std::FILE* out = std::fopen("fuzz.ini", "wb")) {
        std::fwrite(script.data(), 1, script.size(), out);
        std::fclose(out);
    }

    PlatformSetPolicy(PlatformPolicy{SkipCommand, OpenInSandbox, nullptr, RemoveInSandbox});

    static std::vector<std::string> args;
    args = {"velk", "-ffuzz.ini"};
    std::size_t start = 0;
    while (args.size() < MaxWords + 2 && start < words.size()) {
        std::size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        if (end > start) args.push_back(words.substr(start, end - start));
        start = end + 1;
    }
    static std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    return RunProgram(static_cast<int>(args.size()), pointers.data());
}
