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
#include "script/expansion.h"
#include "script/source_stack.h"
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
    RunProgram(static_cast<int>(args.size()), argv.data());
    // A run ended by a fatal error leaves its sources and outputs open; the next input must not
    // find them, and the leak check after each input must not count them.
    PrepareSourceStack();
    CloseAbandonedStreams();
    // What the run built up goes now rather than at the start of the next input: libFuzzer takes
    // more allocations than frees in one input for a leak, and checks for it at length.
    PrepareExpansion();
    WipeSandbox();
    return 0;
}
