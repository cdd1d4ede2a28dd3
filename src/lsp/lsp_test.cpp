// SPDX-License-Identifier: MIT
// The language server's pieces without a client: the framing on a pipe, URIs, UTF-8, and the
// workspace's features as plain calls.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lsp/protocol.h"
#include "lsp/server.h"
#include "lsp/workspace.h"

namespace {

// Reads every message of `wire` as the server's loop does; answers "body" or "!error" per message.
std::vector<std::string> ReadAll(const std::string& wire) {
    // A file rather than a pipe: the wire may be larger than a pipe holds.
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(wire.data(), 1, wire.size(), file), wire.size());
    std::fflush(file);
    std::rewind(file);
    MessageReader reader;
    reader.fd = fileno(file);
    std::vector<std::string> out;
    for (;;) {
        std::string body, error;
        ReadStatus status = ReadMessage(reader, body, error);
        if (status == ReadStatus::End) break;
        out.push_back(status == ReadStatus::Message ? body : "!" + error);
    }
    std::fclose(file);
    return out;
}

}  // namespace

TEST(LspProtocol, FramingReadsOnPastBadHeaders) {
    struct Case {
        std::string wire;
        std::vector<std::string> read;
    } cases[] = {
        {FrameMessage("{}") + FrameMessage("[1]"), {"{}", "[1]"}},
        {"content-length: 2\r\nContent-Type: x\r\n\r\n{}", {"{}"}},
        {"Content-Type: x\r\n\r\n" + FrameMessage("{}"), {"!no valid Content-Length in the header", "{}"}},
        {"Content-Length: -4\r\n\r\n" + FrameMessage("{}"), {"!no valid Content-Length in the header", "{}"}},
        {"Content-Length: 99999999999\r\n\r\nabc", {}},
        {"Content-Length: 10\r\n\r\n{}", {}},  // cut short by the end
        {std::string(MaxHeaderBytes + 10, 'x') + FrameMessage("{}"),
         {"!header longer than " + std::to_string(MaxHeaderBytes) + " bytes", "{}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire.substr(0, 40));
        EXPECT_EQ(ReadAll(c.wire), c.read);
    }
    std::string big(MaxMessageBytes + 1, ' ');
    EXPECT_EQ(ReadAll(FrameMessage(big) + FrameMessage("{}")),
              (std::vector<std::string>{"!message of " + std::to_string(big.size()) + " bytes, more than " +
                                            std::to_string(MaxMessageBytes),
                                        "{}"}));
}

TEST(LspProtocol, UrisAndUtf8) {
    struct Case {
        const char* uri;
        const char* path;
    } cases[] = {
        {"file:///a/b.ini", "/a/b.ini"},
        {"file:///a%20b/c%25.ini", "/a b/c%.ini"},
        {"file://localhost/x", "/x"},
        {"file://elsewhere/x", "file://elsewhere/x"},
        {"file:///a%00b", "file:///a%00b"},
        {"untitled:Untitled-1", "untitled:Untitled-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(UriToPath(c.uri), c.path);
    }
    EXPECT_EQ(PathToUri("/a b/c%.ini"), "file:///a%20b/c%25.ini");
    EXPECT_EQ(UriToPath(PathToUri("/d\xc3\xa9j\xc3\xa0/x")), "/d\xc3\xa9j\xc3\xa0/x");
    EXPECT_EQ(ValidUtf8("ok \xc3\xa9"), "ok \xc3\xa9");
    EXPECT_EQ(ValidUtf8("a\xff" "b\xed\xa0\x80"), "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(LspWorkspace, FeaturesOnBuffersAlone) {
    Workspace space;
    space.SetRoot("/nowhere-velk-lsp-test");
    space.SetSettings({{"office"}, false});
    const std::string main = "/nowhere-velk-lsp-test/main.ini";
    space.Open(main, "#SWITCH PROD\n#SWITCH DEBUG\n#CONFIG OFFICE PROD !DEBUG\n#FILE OUT out.txt\n#SEND OUT\n"
                     "#DEFINE HOST h1\nPROD    on %HOST%\nDEBUG   off\n");
    auto diagnostics = space.Diagnose(main);
    ASSERT_EQ(diagnostics[main].size(), 1u);
    const EditorDiagnostic& hint = diagnostics[main][0];
    EXPECT_TRUE(hint.unnecessary);
    EXPECT_EQ(hint.message, "not written for office: DEBUG is false");
    EXPECT_EQ(hint.range.start.line, 7u);

    EXPECT_NE(space.Hover(main, {6, 1}).find("TRUE for office, set by configuration OFFICE"), std::string::npos);
    EXPECT_NE(space.Hover(main, {6, 12}).find("expands to `h1`"), std::string::npos);
    auto defs = space.Definition(main, {6, 12});
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].range.start.line, 5u);
    EXPECT_EQ(defs[0].range.start.character, 8u);

    std::map<std::string, std::vector<TextEdit>> edits;
    std::string refusal;
    EXPECT_FALSE(space.Rename(main, {0, 9}, "DEBUG", edits, refusal));
    EXPECT_NE(refusal.find("is taken"), std::string::npos);
    EXPECT_TRUE(space.Rename(main, {0, 9}, "LIVE", edits, refusal)) << refusal;
    EXPECT_EQ(edits[main].size(), 3u);

    PreviewResult preview;
    std::string error;
    ASSERT_TRUE(space.Preview(main, preview, error)) << error;
    ASSERT_EQ(preview.files.size(), 1u);
    EXPECT_EQ(preview.files[0].name, "out.txt");
    EXPECT_EQ(preview.files[0].text, "on h1\n");
    ASSERT_EQ(preview.files[0].lineMap.size(), 1u);
}

TEST(LspWorkspace, RefusedNames) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {{"LIVE", true}, {"_x9", true}, {"", false}, {"9X", false}, {"A B", false},
                 {"A%", false}, {"JUSTONE", false}, {"default", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(ValidNewName(c.name, why), c.valid);
        EXPECT_EQ(why.empty(), c.valid);
    }
    std::string why;
    EXPECT_FALSE(ValidNewName(std::string(33, 'A'), why));
    EXPECT_NE(why.find("longer than 32"), std::string::npos);
}
