// SPDX-License-Identifier: MIT
// The line map a run hands its front end: one entry per output line, with its origins.
#include "driver/front_end.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the observer saw: each file's lines as MapLineText, and the first piece of each line.
struct Mapped {
    bool recorded = false;
    std::vector<MapFile> files;
    std::vector<std::vector<std::string>> lines;
    std::vector<std::vector<std::vector<MapPiece>>> pieces;
};

void TakeMap(const RunView& view, void* context) {
    Mapped& mapped = *static_cast<Mapped*>(context);
    LineMapView map = view.LineMap();
    mapped.recorded = map.Recorded();
    mapped.files = map.Files();
    for (std::size_t f = 0; f < mapped.files.size(); ++f) {
        mapped.lines.emplace_back();
        mapped.pieces.emplace_back();
        for (std::size_t n = 1; n <= mapped.files[f].lines; ++n) {
            mapped.pieces[f].push_back(map.Line(f, n));
            mapped.lines[f].push_back(MapLineText(mapped.pieces[f].back()));
        }
        EXPECT_TRUE(map.Line(f, mapped.files[f].lines + 1).empty());
    }
}

// The same map read backwards, one line of each file in turn: the lines must not depend on the
// order they are asked for in.
void TakeMapBackwards(const RunView& view, void* context) {
    Mapped& mapped = *static_cast<Mapped*>(context);
    LineMapView map = view.LineMap();
    mapped.recorded = map.Recorded();
    mapped.files = map.Files();
    std::size_t most = 0;
    for (const MapFile& file : mapped.files) most = std::max(most, file.lines);
    mapped.lines.assign(mapped.files.size(), {});
    for (std::size_t f = 0; f < mapped.files.size(); ++f) mapped.lines[f].resize(mapped.files[f].lines);
    for (std::size_t n = most; n >= 1; --n)
        for (std::size_t f = 0; f < mapped.files.size(); ++f)
            if (n <= mapped.files[f].lines) mapped.lines[f][n - 1] = MapLineText(map.Line(f, n));
}

class LineMap : public ::testing::Test {
protected:
    void SetUp() override {
        // Below the directory the test runner gives, as every test's scratch files.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/velk-map-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }

    // Runs s.ini (with "$D" standing for the scratch directory) with the map on.
    Mapped Run(std::string script, const std::vector<std::string>& selection, bool lineMap = true,
               void (*observer)(const RunView&, void*) = TakeMap) {
        for (std::size_t at; (at = script.find("$D")) != std::string::npos;) script.replace(at, 2, dir);
        Write("s.ini", script);
        std::vector<std::string> words = {"velk", "-f" + dir + "/s.ini"};
        words.insert(words.end(), selection.begin(), selection.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        Mapped mapped;
        RunRequest request;
        request.atEnd = observer;
        request.context = &mapped;
        request.lineMap = lineMap;
        ::testing::internal::CaptureStdout();
        RunFrontEnd(request, static_cast<int>(words.size()), argv.data());
        ::testing::internal::GetCapturedStdout();
        return mapped;
    }

    // Runs s.ini with the selection A and the map on, and reads its map in order and backwards:
    // the two files must map as `o` and `p` say ("$S" for $D/s.ini, "$D" the scratch directory).
    void ExpectTwoMaps(const std::string& script, std::vector<std::string> o, std::vector<std::string> p) {
        for (std::vector<std::string>* lines : {&o, &p})
            for (std::string& text : *lines) {
                for (std::size_t a; (a = text.find("$S")) != std::string::npos;) text.replace(a, 2, dir + "/s.ini");
                for (std::size_t a; (a = text.find("$D")) != std::string::npos;) text.replace(a, 2, dir);
            }
        for (auto observer : {TakeMap, TakeMapBackwards}) {
            Mapped mapped = Run(script, {"A"}, true, observer);
            ASSERT_EQ(2u, mapped.files.size());
            EXPECT_EQ(o.size(), mapped.files[0].lines);
            EXPECT_EQ(p.size(), mapped.files[1].lines);
            // The first line that differs, rather than hundreds of them.
            for (std::size_t f = 0; f < 2; ++f) {
                const std::vector<std::string>& expected = f == 0 ? o : p;
                for (std::size_t n = 0; n < expected.size() && n < mapped.lines[f].size(); ++n)
                    if (expected[n] != mapped.lines[f][n]) {
                        ADD_FAILURE() << "file " << f << " line " << n + 1 << ": expected " << expected[n]
                                      << "\n got " << mapped.lines[f][n];
                        break;
                    }
            }
        }
    }

    std::string dir;
};

struct MapCase {
    const char* what;
    const char* script;  // s.ini; "$D" is the scratch directory; writes $D/o
    std::vector<std::string> selection;
    std::vector<std::string> lines;  // MapLineText of each line of o, "$S" for $D/s.ini
};

// ORDER nothing: each row stands alone.
const MapCase MapCases[] = {
    {"plain lines", "#FILE O $D/o\n#SEND O\n        one\n\n        two\n", {}, {"$S(3)", "$S(5)"}},
    {"margins and nested conditions, the #ELSE part negated",
     "#SWITCH A\n#SWITCH !B\n#FILE O $D/o\n#SEND O\n#IF A\n#IF B\n        x\n#ELSE\nA B |   y\n"
     "=       same\n#ENDIF\n#ENDIF\nA       z\n",
     {"A"},
     {"$S(9) when A B ! & A B | &", "$S(10) when A B ! & = &", "$S(13) when A"}},
    {"a joined line records each piece; '_' alone ends it",
     "#FILE O $D/o\n#SEND O\n        ab_\n        cd_\n        ef\n        gh_\n        _\n", {},
     {"$S(3) + $S(4) + $S(5)", "$S(6) + $S(7)"}},
    {"a final line without its newline is a line",
     "#FILE O $D/o\n#SEND O\n        one\n        end_\n", {}, {"$S(3)", "$S(4)"}},
    {"every origin of a name, a macro where it is defined in force",
     "#SWITCH A\n#DEFINE M mac\n#FILE O $D/o\n#SEND O\n        %M% %VELKMAPTEST% %VELKSOURCE% %O% %A% %NOPE%\n"
     "#REDEF M other\n        %m% %M%\n",
     {},
     {"$S(5) %M%=macro@$S(2) %VELKMAPTEST%=environment %VELKSOURCE%=built-in %O%=file-tag %A%=switch "
      "%NOPE%=undefined",
      "$S(7) %M%=macro@$S(6) %M%=macro@$S(6)"}},
    {"a macro defined in a false block is not the one in force",
     "#SWITCH !B\n#DEFINE M one\n#IF B\n#REDEF M two\n#ENDIF\n#FILE O $D/o\n#SEND O\n        %M%\n", {},
     {"$S(8) %M%=macro@$S(2)"}},
    {"#READ data: the data file and its line, under the directive's line",
     "#DATA IN $D/d\n#FILE O $D/o\n#SEND O\n        before\n#READ IN\n", {},
     {"$S(4)", "$S(5) <- $D/d(1)", "$S(5) <- $D/d(2)", "$S(5) <- $D/d(3)"}},
    {"#RDRUN captures: the command and its output's line",
     "#FILE O $D/o\n#SEND O\n#RDRUN printf 'a\\nb\\n'\n        after\n", {},
     {"$S(3) <- `printf 'a\\nb\\n'`(1)", "$S(3) <- `printf 'a\\nb\\n'`(2)", "$S(4)"}},
    {"empty lines written with #EMPTY 1, dropped without",
     "#FILE O $D/o\n#SEND O\n#EMPTY 1\n\n        x\n#EMPTY 0\n\n        y\n", {}, {"$S(4)", "$S(5)", "$S(8)"}},
    {"a closed file appended to again keeps its map; a deleted one starts afresh",
     "#FILE O $D/o\n#FILE P $D/p\n#SEND O\n        one\n#CLOSE O\n#SEND P\n        gone\n#DELETE P\n#SEND O\n"
     "        two\n",
     {}, {"$S(4)", "$S(10)"}},
    {"a line sent to two files is in both maps",
     "#FILE O $D/o\n#FILE P $D/p\n#SEND O P\n        both\n", {}, {"$S(4)"}},
};
// ORDER nothing

TEST_F(LineMap, EachLineOfTheOutputHasItsOrigins) {
    setenv("VELKMAPTEST", "env", 1);
    // A data file whose last line has no line feed, and one longer than a read.
    Write("d", "first\n" + std::string(600, 'x') + "\nlast");
    for (const MapCase& row : MapCases) {
        SCOPED_TRACE(row.what);
        Mapped mapped = Run(row.script, row.selection);
        ASSERT_TRUE(mapped.recorded);
        ASSERT_FALSE(mapped.files.empty());
        EXPECT_EQ("O", mapped.files[0].tag);
        EXPECT_EQ(dir + "/o", mapped.files[0].name);
        std::vector<std::string> expected;
        for (std::string line : row.lines) {
            for (std::size_t at; (at = line.find("$S")) != std::string::npos;) line.replace(at, 2, dir + "/s.ini");
            for (std::size_t at; (at = line.find("$D")) != std::string::npos;) line.replace(at, 2, dir);
            expected.push_back(line);
        }
        if (std::string(row.what).find("#READ") != std::string::npos) {
            // The long line goes out in two pieces of the same data line.
            expected.insert(expected.begin() + 3, expected[2]);
        }
        EXPECT_EQ(expected, mapped.lines[0]);
        // The map counts the lines of the file, a last one without its newline too.
        std::ifstream in(dir + "/o", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string written = text.str();
        std::size_t count = 0;
        for (char c : written) count += c == '\n';
        if (!written.empty() && written.back() != '\n') ++count;
        EXPECT_EQ(count, mapped.files[0].lines);
        if (mapped.files.size() > 1 && std::string(row.what).find("two files") != std::string::npos) {
            EXPECT_EQ(mapped.lines[0], mapped.lines[1]);
        }
    }
}

// The structure behind the text: each #IF with its own line, the margin, the names in order.
TEST_F(LineMap, ConditionsNameTheirIfLines) {
    Mapped mapped = Run("#SWITCH A\n#FILE O $D/o\n#SEND O\n#IF A\n#IF A !\n#ELSE\nA       %A%\n#ENDIF\n#ENDIF\n",
                        {"A"});
    ASSERT_EQ(1u, mapped.pieces.size());
    ASSERT_EQ(1u, mapped.pieces[0].size());
    ASSERT_EQ(1u, mapped.pieces[0][0].size());
    const MapPiece& piece = mapped.pieces[0][0][0];
    EXPECT_EQ(MapOrigin::Script, piece.origin);
    EXPECT_EQ(7u, piece.line);
    EXPECT_EQ("A", piece.margin);
    ASSERT_EQ(2u, piece.conditions.size());
    EXPECT_EQ("A", piece.conditions[0].expression);
    EXPECT_FALSE(piece.conditions[0].elseBranch);
    EXPECT_EQ(4u, piece.conditions[0].line);
    EXPECT_EQ(dir + "/s.ini", piece.conditions[0].source);
    EXPECT_EQ("A !", piece.conditions[1].expression);
    EXPECT_TRUE(piece.conditions[1].elseBranch);
    EXPECT_EQ(5u, piece.conditions[1].line);
    EXPECT_EQ("A A ! ! & A &", MapPieceCondition(piece));
    ASSERT_EQ(1u, piece.names.size());
    EXPECT_EQ(MapNameOrigin::Switch, piece.names[0].origin);
}

// A map of hundreds of lines in two files, with joins, margins, conditions, macros redefined
// along the way and #READ data, gives each line its origins, read in order or backwards.
TEST_F(LineMap, LongMapsInTwoFilesReadInAnyOrder) {
    std::string script = "#SWITCH A\n#DEFINE M m0\n#FILE O $D/o\n#FILE P $D/p\n#DATA IN $D/d\n";
    std::uint32_t line = 5, defined = 2;
    std::vector<std::string> o, p;
    auto at = [](std::uint32_t n) { return "$S(" + std::to_string(n) + ")"; };
    for (int i = 0; i < 300; ++i) {
        if (i % 40 == 0) {
            script += "#REDEF M m" + std::to_string(i) + "\n";
            defined = ++line;
        }
        if (i % 100 == 50) script += "#IF A\n", ++line;
        // O: a line with a margin; P: a line joined from two, the second with the name.
        script += "#SEND O\nA       o%M%\n#SEND P\n        p_\n        %M%\n";
        o.push_back(at(line + 2) + (i % 100 >= 50 ? " when A A &" : " when A") + " %M%=macro@" + at(defined));
        p.push_back(at(line + 4) + (i % 100 >= 50 ? " when A" : "") + " + " + at(line + 5) +
                    (i % 100 >= 50 ? " when A" : "") + " %M%=macro@" + at(defined));
        line += 5;
        if (i % 100 == 99) script += "#ENDIF\n", ++line;
    }
    script += "#SEND O\n#READ IN\n";
    line += 2;
    std::string data;
    for (int k = 1; k <= 150; ++k) {
        data += "d" + std::to_string(k) + "\n";
        o.push_back(at(line) + " <- $D/d(" + std::to_string(k) + ")");
    }
    Write("d", data);
    ExpectTwoMaps(script, o, p);
}

// Thousands of lines, most of them script lines one after another that change only their names
// (written as runs), broken by every kind of piece that cannot go on with a run: long enough to
// cross the marks every 64 lines and a block of the map's bytes, with names whose numbers take
// more than a byte. Read in order and backwards.
TEST_F(LineMap, RunsOfLinesAndWhatBreaksThem) {
    std::string script;
    for (int k = 0; k < 300; ++k) script += "#DEFINE M" + std::to_string(k) + " v" + std::to_string(k) + "\n";
    script += "#SWITCH A\n#DATA IN $D/d\n#FILE O $D/o\n#FILE P $D/p\n#SEND O\n";
    std::uint32_t line = 305;
    std::vector<std::string> o, p;
    bool inIf = false;
    auto at = [](std::uint32_t n) { return "$S(" + std::to_string(n) + ")"; };
    auto use = [](int k) { return "%M" + std::to_string(k % 300) + "%"; };
    auto named = [](int k) { return " %M" + std::to_string(k % 300) + "%=macro@$S(" + std::to_string(k % 300 + 1) + ")"; };
    auto when = [&](const std::string& margin) {
        std::string condition = inIf ? "A" : "";
        if (!margin.empty()) condition = condition.empty() ? margin : condition + " " + margin + " &";
        return condition.empty() ? std::string() : " when " + condition;
    };
    auto add = [&](const std::string& text) {
        script += text + "\n";
        return ++line;
    };
    for (int i = 0; i < 8000; ++i) {
        int k = i * 7;
        if (i >= 4000 && i < 4300) {
            // Margins line after line, some false (the next line written is not the next line),
            // some longer than a short copy, in a wider margin.
            if (i == 4000) add("#MARGIN 24");
            if (i % 3 == 0) {
                std::string margin = i % 6 == 0 ? "A A & A & A & A & A &" : "A";
                std::string text = margin + std::string(24 - margin.size(), ' ') + "c" + use(k);
                o.push_back(at(add(text)) + when(margin) + named(k));
            } else if (i % 3 == 1) {
                o.push_back(at(add("=                       d")) + when("="));
            } else {
                add("A !                     e" + use(k));
            }
            if (i == 4299) add("#MARGIN 8");
        } else if (i % 200 == 100) {
            add("#IF A");
            inIf = true;
        } else if (i % 200 == 150) {
            add("#ENDIF");
            inIf = false;
        } else if (i % 130 == 60) {
            add("!A      skipped");
        } else if (i % 50 == 7) {
            o.push_back(at(add("A       m" + use(k))) + when("A") + named(k));
        } else if (i % 70 == 13) {
            o.push_back(at(add("        plain")) + when(""));
        } else if (i % 111 == 5) {
            std::string text = "        ", expected;
            for (int j = 0; j < 20; ++j) text += use(k + j), expected += named(k + j);
            o.push_back(at(add(text)) + when("") + expected);
        } else if (i % 300 == 17) {
            add("#SEND O P");
            std::string expected = at(add("        both" + use(k))) + when("") + named(k);
            add("#SEND O");
            o.push_back(expected);
            p.push_back(expected);
        } else if (i % 400 == 333) {
            std::uint32_t first = add("        a" + use(k) + "_");
            std::uint32_t second = add("        b" + use(k + 1));
            o.push_back(at(first) + when("") + named(k) + " + " + at(second) + when("") + named(k + 1));
        } else if (i == 2500) {
            std::uint32_t directive = add("#READ IN");
            for (int d = 1; d <= 3; ++d) o.push_back(at(directive) + when("") + " <- $D/d(" + std::to_string(d) + ")");
        } else if (i % 3 == 0) {
            o.push_back(at(add("        x" + use(k) + use(k + 1))) + when("") + named(k) + named(k + 1));
        } else {
            o.push_back(at(add("        y" + use(k))) + when("") + named(k));
        }
    }
    Write("d", "d1\nd2\nd3\n");
    ExpectTwoMaps(script, o, p);
}

// A line with more names than the room first made for them keeps them all, in order, and the
// line after it has only its own.
TEST_F(LineMap, ManyNamesInOneLine) {
    const std::string s = dir + "/s.ini";
    std::string names, first = s + "(5)";
    for (int i = 0; i < 100; ++i) {
        names += i % 2 ? "%N%" : "%M%";
        first += i % 2 ? " %N%=macro@" + s + "(2)" : " %M%=macro@" + s + "(1)";
    }
    Mapped mapped = Run("#DEFINE M m\n#DEFINE N n\n#FILE O $D/o\n#SEND O\n        " + names + "\n        %N%\n", {});
    ASSERT_EQ(1u, mapped.lines.size());
    EXPECT_EQ((std::vector<std::string>{first, s + "(6) %N%=macro@" + s + "(2)"}), mapped.lines[0]);
}

// An included source is named as velk's messages name it; without the request nothing is kept.
TEST_F(LineMap, IncludedSourcesAndTheMapOff) {
    Write("inc.ini", "        from inc\n");
    Mapped mapped = Run("#SOURCE I $D/inc.ini\n#FILE O $D/o\n#SEND O\n#INCLUD I\n        back\n", {});
    ASSERT_EQ(1u, mapped.lines.size());
    EXPECT_EQ((std::vector<std::string>{dir + "/inc.ini(1)", dir + "/s.ini(5)"}), mapped.lines[0]);

    Mapped off = Run("#FILE O $D/o\n#SEND O\n        one\n", {}, false);
    EXPECT_FALSE(off.recorded);
    EXPECT_TRUE(off.files.empty());
}

}  // namespace
