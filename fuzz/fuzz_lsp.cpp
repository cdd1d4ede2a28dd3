// SPDX-License-Identifier: MIT
// Persistent fuzzing entry for libFuzzer: velk-lsp's message loop. An input is the bytes a client
// would send, Content-Length headers included: they are framed, parsed and dispatched as the
// server does, to a server that is already initialized and holds one open script, and every
// answer is written out as JSON. Nothing is written to the disk and no command runs (velk's run of
// the selection keeps its outputs in memory).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lsp/protocol.h"
#include "lsp/server.h"

namespace {

constexpr std::size_t MaxMessagesPerInput = 8;  // keeps one input quick
constexpr unsigned FreshEvery = 256;             // inputs before the server starts afresh (documents pile up)

std::unique_ptr<LspServer> Server;  // the server the inputs talk to
unsigned Inputs = 0;                // inputs since it was made
std::size_t Written = 0;            // bytes of answers, so that the writing is not optimised away

std::unique_ptr<LspServer> FreshServer() {
    auto server = std::make_unique<LspServer>([](const Json::Value& m) { Written += JsonText(m).size(); });
    server->HandleBatch({
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"initializationOptions":{"velk":{"selection":["office"]}}}})",
        R"({"jsonrpc":"2.0","method":"initialized","params":{}})",
        R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"untitled:s.ini","text":)"
        R"("#SWITCH PROD\n#CONFIG OFFICE PROD\n#DEFINE HOST h\n#FILE OUT out.txt\n#SEND OUT\nPROD    %HOST%\n#IF !PROD\n        x\n#ENDIF\n"}}})",
    });
    // Includes that multiply reach the bound in a few lines; a low one keeps every input quick.
    WorkspaceSettings settings = server->Space().Settings();
    settings.maxLines = 1000;
    server->Space().SetSettings(settings);
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // velk's runs report on standard output, which the server gives to /dev/null as well.
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (!Server || Server->Exited() || ++Inputs >= FreshEvery) {
        Server = FreshServer();
        Inputs = 0;
    }
    MessageReader reader;
    reader.fd = -1;
    reader.ended = true;  // everything is in `pending`: no read is made
    reader.pending.assign(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> batch;
    for (std::size_t n = 0; n < MaxMessagesPerInput; ++n) {
        std::string body, error;
        ReadStatus status = ReadMessage(reader, body, error);
        if (status == ReadStatus::End) break;
        if (status == ReadStatus::BadHeader) {
            Server->HandleBadHeader(error);
            continue;
        }
        batch.push_back(std::move(body));
    }
    if (!batch.empty()) Server->HandleBatch(batch);
    return 0;
}
