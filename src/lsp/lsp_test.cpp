// SPDX-License-Identifier: MIT
// The language server's pieces without a client: the framing on a pipe, URIs, UTF-8, and the
// workspace's features as plain calls.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lint/format.h"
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
    // The reader takes its bytes from the descriptor, below stdio's buffer, so the wire must be
    // flushed to the file and the offset set back to 0 before the first read.
    std::fflush(file);
    std::rewind(file);
    MessageReader reader;
    reader.fd = fileno(file);
    std::vector<std::string> out;
    // End adds no entry, so a message cut short shows up as a missing one. A bad header adds its
    // error and the loop reads on, which lets a case check that the next message still arrives.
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

// A damaged frame may cost only itself: the bad headers here are followed by a good `{}` that must
// still come out. Where the input ends before the announced length is reached, nothing is reported
// at all.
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
        // Cut to 40 characters because one wire is longer than MaxHeaderBytes and would flood the
        // failure text.
        SCOPED_TRACE(c.wire.substr(0, 40));
        EXPECT_EQ(ReadAll(c.wire), c.read);
    }
    // One byte over the limit. The `{}` behind it is found only if the refused body is skipped to
    // its very end, and the refusal must be reported once.
    std::string big(MaxMessageBytes + 1, ' ');
    EXPECT_EQ(ReadAll(FrameMessage(big) + FrameMessage("{}")),
              (std::vector<std::string>{"!message of " + std::to_string(big.size()) + " bytes, more than " +
                                            std::to_string(MaxMessageBytes),
                                        "{}"}));
}

// Escapes are decoded and the host `localhost` is dropped. What cannot be a local path (another
// host, an encoded NUL, another scheme) comes back as the unchanged URI.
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
    // Only the round trip is checked here, not how the two-byte letters are escaped on the way.
    EXPECT_EQ(UriToPath(PathToUri("/d\xc3\xa9j\xc3\xa0/x")), "/d\xc3\xa9j\xc3\xa0/x");
    EXPECT_EQ(ValidUtf8("ok \xc3\xa9"), "ok \xc3\xa9");
    // Each bad byte becomes its own U+FFFD: one for ff, three for the encoded surrogate ed a0 80.
    // The literals are split because `\xff` followed directly by `b` would be read as one longer
    // hex escape.
    EXPECT_EQ(ValidUtf8("a\xff" "b\xed\xa0\x80"), "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

// The diagnostics' text is written by hand for speed; it must be what jsoncpp makes of the tree.
TEST(LspProtocol, PublishedTextIsJsoncppsText) {
    auto tree = [](const std::string& uri, const std::vector<EditorDiagnostic>& list) {
        Json::Value m;
        m["jsonrpc"] = "2.0";
        m["method"] = "textDocument/publishDiagnostics";
        m["params"]["uri"] = uri;
        // Set to an array up front so that an empty list is written as `[]` and not as null.
        Json::Value& out = m["params"]["diagnostics"] = Json::Value(Json::arrayValue);
        for (const EditorDiagnostic& d : list) {
            Json::Value v;
            v["range"]["start"]["line"] = d.range.start.line;
            v["range"]["start"]["character"] = d.range.start.character;
            v["range"]["end"]["line"] = d.range.end.line;
            v["range"]["end"]["character"] = d.range.end.character;
            v["severity"] = static_cast<int>(d.level);
            // A diagnostic without a code leaves the key out entirely, and its source is then
            // `velk` instead of `velk-lint`.
            if (!d.code.empty()) v["code"] = d.code;
            v["source"] = d.code.empty() ? "velk" : "velk-lint";
            v["message"] = d.message;
            // Tag 1 is the protocol's "unnecessary". The `tags` key comes into being with this
            // append, so other diagnostics do not have it.
            if (d.unnecessary) v["tags"].append(1);
            out.append(v);
        }
        MakeValidUtf8(m);
        return JsonText(m);
    };
    // The length is given because a plain C string would end at the NUL, after `a`.
    const std::string nul("a\0b", 3);
    // Each row strains one part of the handwritten text: a plain one, the largest unsigned numbers
    // (which must not turn negative) with no code, characters that need escapes, UTF-8 of two to
    // four bytes, and a control byte, broken bytes and a NUL.
    std::vector<EditorDiagnostic> list = {
        {{{0, 0}, {0, 5}}, DiagnosticLevel::Error, "VL001", "plain text", false},
        {{{4294967295u, 7}, {12, 4294967295u}}, DiagnosticLevel::Hint, "", "not written for office: S1 is false", true},
        {{{3, 1}, {3, 2}}, DiagnosticLevel::Warning, "VL002", "quote \" backslash \\ tab\t newline\n del\x7f", false},
        {{{5, 0}, {5, 9}}, DiagnosticLevel::Information, "VL003", "d\xc3\xa9j\xc3\xa0 \xe2\x82\xac \xf0\x9f\x98\x80", false},
        {{{6, 0}, {6, 1}}, DiagnosticLevel::Warning, "VL\x01", "bad \xff\xfe bytes \xed\xa0\x80 " + nul, false},
    };
    struct Case {
        std::string uri;
        std::vector<EditorDiagnostic> list;
    } cases[] = {
        {"file:///w/main.ini", {}},
        {"file:///w/main.ini", list},
        {"untitled:d\xc3\xa9j\xc3\xa0 \"x\"\xff", {list[0]}},
    };
    // One string serves all cases and starts out filled, so the comparison fails if PublishText
    // appends to old content instead of replacing it.
    std::string body = "left over from before";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        PublishText(body, c.uri, c.list);
        EXPECT_EQ(body, tree(c.uri, c.list));
    }
}

TEST(LspProtocol, WrittenBodyIsFramed) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // Larger than the 65536-byte chunk below, so reading it back takes several rounds.
    std::string large(200000, 'x');
    ASSERT_TRUE(WriteBody(fileno(file), "{}"));
    ASSERT_TRUE(WriteBody(fileno(file), large));
    std::string wire;
    std::rewind(file);
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) wire.append(chunk, got);
    std::fclose(file);
    EXPECT_EQ(wire, FrameMessage("{}") + FrameMessage(large));
}

TEST(LspWorkspace, FeaturesOnBuffersAlone) {
    Workspace space;
    // The root is not expected to exist on disk; the script's text comes from Open alone.
    space.SetRoot("/nowhere-velk-lsp-test");
    space.SetSettings({{"office"}, false});
    const std::string main = "/nowhere-velk-lsp-test/main.ini";
    const std::string script = "#SWITCH PROD\n#SWITCH DEBUG\n#CONFIG OFFICE PROD !DEBUG\n#FILE OUT out.txt\n#SEND OUT\n"
                               "#DEFINE HOST h1\nPROD    on %HOST%\nDEBUG   off\n";
    space.Open(main, script);
    // This result is dropped on purpose: the checks are on a second call over unchanged text,
    // which must still report the hint.
    space.Diagnose(main);
    auto diagnostics = space.Diagnose(main);
    ASSERT_EQ(diagnostics[main].size(), 1u);
    const EditorDiagnostic& hint = diagnostics[main][0];
    EXPECT_TRUE(hint.unnecessary);
    EXPECT_EQ(hint.message, "not written for office: DEBUG is false");
    // Lines count from 0, so 7 is the script's last line, `DEBUG   off`.
    EXPECT_EQ(hint.range.start.line, 7u);

    EXPECT_NE(space.Hover(main, {6, 1}).find("TRUE for office, set by configuration OFFICE"), std::string::npos);
    // Column 12 is the H of `%HOST%`: the label and its padding fill columns 0 to 7, `on` is at 8
    // and the percent sign at 11. The eight spaces in the next buffer keep `%HOTS%` at the same
    // column.
    EXPECT_NE(space.Hover(main, {6, 12}).find("expands to `h1`"), std::string::npos);
    // A name nothing answers expands to nothing, and the hover says so.
    space.Open(main, "#FILE OUT out.txt\n#SEND OUT\n        on %HOTS%\n");
    space.Diagnose(main);
    std::string unanswered = space.Hover(main, {2, 12});
    EXPECT_NE(unanswered.find("`%HOTS%`"), std::string::npos) << unanswered;
    EXPECT_NE(unanswered.find("expands to nothing for office"), std::string::npos) << unanswered;
    EXPECT_TRUE(space.Definition(main, {2, 12}).empty());
    // The buffer was replaced above, so the full script is put back before the remaining checks.
    space.Open(main, script);
    space.Diagnose(main);
    auto defs = space.Definition(main, {6, 12});
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].range.start.line, 5u);
    // Column 8 is where HOST starts behind `#DEFINE `: the range begins at the name, not at the
    // directive.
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
    // The label column is gone, `%HOST%` is expanded, and the DEBUG line is not written. One line
    // of output gives one entry in the line map.
    EXPECT_EQ(preview.files[0].text, "on h1\n");
    ASSERT_EQ(preview.files[0].lineMap.size(), 1u);
}

// JUSTONE and `default` are refused although their characters would do, so the check covers more
// than the form of a name.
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
        // A reason is given exactly when the name is refused; `why` is new for each case so that
        // no earlier reason can stand in.
        EXPECT_EQ(why.empty(), c.valid);
    }
    std::string why;
    // 33 letters is one past the limit that the message names.
    EXPECT_FALSE(ValidNewName(std::string(33, 'A'), why));
    EXPECT_NE(why.find("longer than 32"), std::string::npos);
}
