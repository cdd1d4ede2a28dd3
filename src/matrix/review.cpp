// SPDX-License-Identifier: MIT
// Review of a check: the same change in several selections found once, with who has it.
#include "matrix/review.h"

#include <map>
#include <tuple>

namespace {

// A chunk's text as its header lines and its hunks, each hunk from an "@@ " line to the next: no
// line inside a hunk starts so (each starts with ' ', '+', '-' or '\').
void SplitChunk(const std::string& text, std::string& header, std::vector<std::string>& hunks) {
    header.clear();
    hunks.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, 3, "@@ ") == 0) hunks.emplace_back();
        if (hunks.empty())
            header.append(text, at, end - at);
        else
            hunks.back().append(text, at, end - at);
        at = end;
    }
}

// The empty-file and special-file lines name the same state in every selection.
bool OneLineState(const std::string& kind) { return kind == "new" || kind == "missing" || kind == "special"; }

}  // namespace

std::vector<SharedHunk> GroupHunks(const std::vector<SelectionResult>& results) {
    std::vector<SharedHunk> groups;
    // (kind, path, hunk) -> its group; a chunk without hunks keys on its selection too.
    std::map<std::tuple<std::string, std::string, std::string, std::size_t>, std::size_t> index;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::vector<DiffChunk>& chunks = results[i].chunks;
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            const DiffChunk& chunk = chunks[c];
            std::string header;
            std::vector<std::string> hunks;
            SplitChunk(chunk.text, header, hunks);
            bool whole = hunks.empty();
            if (whole) {
                hunks.push_back(header);
                header.clear();
            }
            std::size_t owner = whole && !OneLineState(chunk.kind) ? i + 1 : 0;
            for (const std::string& hunk : hunks) {
                std::string key = whole ? std::string() : hunk;
                auto found = index.emplace(std::make_tuple(chunk.kind, chunk.path, key, owner), groups.size());
                if (found.second) groups.push_back({chunk.kind, chunk.path, header, hunk, {}, c});
                std::vector<std::size_t>& who = groups[found.first->second].selections;
                // The same hunk twice in one file of one selection counts that selection once.
                if (who.empty() || who.back() != i) who.push_back(i);
            }
        }
    }
    return groups;
}
