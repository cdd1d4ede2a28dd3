// SPDX-License-Identifier: MIT
// Persistent fuzzing entry for libFuzzer: many inputs in one process, each a whole run in the
// sandbox, in the same format as velk_fuzz's input files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_sandbox.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!EnterSandbox(true)) std::abort();
    // The runs' reports would drown the fuzzer's; the program writes them to stdout only.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WipeSandbox();
    std::vector<char*> argv;
    std::vector<std::string> args = PrepareRun(reinterpret_cast<const char*>(data), size, argv);
    // The run frees what it built, however it ends (driver/run_state.cpp); the sandbox forgets the
    // outputs a fatal error left open, which the leak check after each input must not count.
    RunProgram(static_cast<int>(args.size()), argv.data());
    WipeSandbox();
    return 0;
}
