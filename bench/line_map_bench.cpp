// SPDX-License-Identifier: MIT
// velk's run through the front-end entry with the line map on or off, for bench/line_map_run.sh.
//
// Usage: velk_map_bench on|off VELK-ARGUMENTS...
// Prints nothing of its own but, with the map on, the lines it mapped on stderr (so that the
// map cannot be optimized away and the figure can be checked against the output).
#include <cstdio>
#include <cstring>

#include "driver/front_end.h"

namespace {

void CountLines(const RunView& view, void* context) {
    std::size_t& lines = *static_cast<std::size_t*>(context);
    for (const MapFile& file : view.LineMap().Files()) lines += file.lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "on") != 0 && std::strcmp(argv[1], "off") != 0)) {
        std::fprintf(stderr, "usage: velk_map_bench on|off VELK-ARGUMENTS...\n");
        return 2;
    }
    std::size_t lines = 0;
    RunRequest request;
    request.lineMap = std::strcmp(argv[1], "on") == 0;
    request.atEnd = request.lineMap ? CountLines : nullptr;
    request.context = &lines;
    // argv[1] gives way to the program path, as velk's own argv[0].
    argv[1] = argv[0];
    int status = RunFrontEnd(request, argc - 1, argv + 1);
    if (request.lineMap) std::fprintf(stderr, "mapped %zu lines\n", lines);
    return status;
}
