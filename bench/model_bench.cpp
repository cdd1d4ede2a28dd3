// SPDX-License-Identifier: MIT
// Times building the script model of a generated script (10,000 lines by default, an include of
// a tenth of them among them) from texts in memory, as an editor would rebuild it on each change.
//
// Usage: velk_model_bench [LINES] [BUILDS]
// Prints the fastest and the median build in milliseconds, and the lines and names modelled.
// A benchmark: it reports the figures and never fails on them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/script_model.h"

namespace {

// A script of about `lines` lines in the shapes velk scripts have: switches, configurations and
// macros up front, then blocks of text lines with margins and names to expand under #IF and
// #SEND, comments among them.
std::string Script(std::size_t lines, const char* include) {
    std::string s = "; generated for the model benchmark\n#MARGIN 8\n";
    for (int i = 0; i < 20; ++i) s += "#SWITCH SW" + std::to_string(i) + "\n";
    s += "#SWITCH BOTH SW1 SW2 &\n#CONFIG PROD SW1 !SW3 SW5\n";
    for (int i = 0; i < 20; ++i) s += "#DEFINE HOST" + std::to_string(i) + " web" + std::to_string(i) + ".example\n";
    s += "#FILE OUT bench.out\n#FILE LOG bench.log\n";
    if (include) s += std::string("#SOURCE PART ") + include + "\n#INCLUD PART\n";
    std::size_t n = 0;
    while (static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) < lines) {
        const std::string k = std::to_string(n % 20);
        s += "#SEND OUT\n#IF SW" + k + " BOTH |\n";
        for (int j = 0; j < 8; ++j)
            s += "SW" + k + "     server_name %HOST" + k + "%; line " + std::to_string(j) + "\n";
        s += "#ELSE\n        ; nothing here\n!SW" + k + "    listen 80_\n#ENDIF\n";
        ++n;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int builds = argc > 2 ? std::atoi(argv[2]) : 200;
    ModelInput input;
    input.script = "bench.ini";
    input.fromDisk = false;
    input.texts["bench.ini"] = Script(lines - lines / 10, "part");
    input.texts["part.ini"] = Script(lines / 10, nullptr);
    std::vector<double> ms;
    std::size_t modelled = 0, refs = 0;
    for (int i = 0; i < builds; ++i) {
        auto start = std::chrono::steady_clock::now();
        ScriptModel model = BuildScriptModel(input);
        auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        modelled = model.lines.size();
        refs = model.refs.size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("model of %zu lines (%zu definitions and uses), %d builds: fastest %.3f ms, median %.3f ms\n",
                modelled, refs, builds, ms.front(), ms[ms.size() / 2]);
    return 0;
}
