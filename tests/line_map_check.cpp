// SPDX-License-Identifier: MIT
// velk with the line map on, for the golden cases: it runs as velk does, then checks that every
// output file has exactly one map entry per line written. A difference is printed on stderr and
// answered with status 99, so that a golden case run with it fails.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/front_end.h"

namespace {

constexpr int MapMismatch = 99;

void CheckMap(const RunView& view, void* context) {
    bool& mismatch = *static_cast<bool*>(context);
    // A fatal error leaves files open: what they hold so far is what the map must match.
    std::fflush(nullptr);
    LineMapView map = view.LineMap();
    std::vector<MapFile> files = map.Files();
    for (std::size_t f = 0; f < files.size(); ++f) {
        // A device (/dev/full, /dev/null) keeps no lines to count.
        std::error_code error;
        auto type = std::filesystem::status(files[f].name, error).type();
        if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found) continue;
        std::ifstream in(files[f].name, std::ios::binary);
        std::stringstream text;
        if (in) text << in.rdbuf();
        std::string written = text.str();
        std::size_t lines = 0;
        for (char c : written) lines += c == '\n';
        if (!written.empty() && written.back() != '\n') ++lines;
        std::size_t empty = 0;
        for (std::size_t n = 1; n <= files[f].lines; ++n) empty += map.Line(f, n).empty();
        if (lines != files[f].lines || empty != 0) {
            std::fprintf(stderr, "line map: %s: %zu lines mapped (%zu without a piece), %zu written\n",
                         files[f].name.c_str(), files[f].lines, empty, lines);
            mismatch = true;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool mismatch = false;
    RunRequest request;
    request.lineMap = true;
    request.atEnd = CheckMap;
    request.context = &mismatch;
    int status = RunFrontEnd(request, argc, argv);
    return mismatch ? MapMismatch : status;
}
