// SPDX-License-Identifier: MIT
// Coverage from the script model's text lines and the selections' line maps.
#include "matrix/coverage.h"

#include <map>
#include <set>
#include <utility>

#include "model/script_model.h"

namespace {

// Lines of a script the coverage reads at most: far above any script velk-matrix runs.
constexpr std::uint32_t MaxCoverageLines = 50000000;

}  // namespace

bool BuildCoverage(const RunSettings& settings, const std::vector<SelectionResult>& results,
                   std::vector<CoverageLine>& lines, std::string& error) {
    ModelInput input;
    input.script = settings.script;
    if (!settings.memoryName.empty()) input.texts[settings.memoryName] = settings.memoryText;
    input.maxLines = MaxCoverageLines;
    ScriptModel model = BuildScriptModel(input);
    if (!model.scriptRead) {
        error = "cannot read script " + settings.script + " for the coverage";
        return false;
    }
    std::map<std::pair<std::string, long>, std::set<std::size_t>> emitted;
    for (std::size_t i = 0; i < results.size(); ++i)
        for (const MatrixMapFile& file : results[i].map)
            for (const MatrixMapLine& line : file.lines)
                for (const MatrixMapPiece& piece : line.pieces)
                    if (piece.origin == "script") emitted[{piece.source, piece.line}].insert(i);
    lines.clear();
    std::set<std::pair<std::string, long>> seen;
    for (const ModelLine& line : model.lines) {
        if (line.kind != LineKind::Text) continue;
        std::pair<std::string, long> key{model.sources[line.source].name, static_cast<long>(line.line)};
        // A source included twice has its lines once.
        if (!seen.insert(key).second) continue;
        CoverageLine entry{key.first, key.second, {}};
        auto found = emitted.find(key);
        if (found != emitted.end()) entry.selections.assign(found->second.begin(), found->second.end());
        lines.push_back(std::move(entry));
    }
    return true;
}
