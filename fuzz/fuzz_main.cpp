// SPDX-License-Identifier: MIT
// Fuzzing entry, one input per process: runs the whole program on one input file made of a first
// line of command-line words and the script bytes after it, in the sandbox.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_sandbox.h"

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
    if (!EnterSandbox(false)) return 2;
    // The strings must outlive the run: the program keeps pointers to its arguments.
    static std::vector<char*> runArgv;
    static std::vector<std::string> args = PrepareRun(input.data(), input.size(), runArgv);
    return RunProgram(static_cast<int>(args.size()), runArgv.data());
}
