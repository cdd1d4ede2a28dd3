// SPDX-License-Identifier: MIT
#include "model/script_model.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "script/dispatch.h"

namespace {

// Builds models of short scripts and compares what comes back: sources, lines, name references,
// #IF blocks and observer calls. The first four tests share the two texts below, so an edit to
// either shifts line indexes, columns and counts in several of them; the later tests bring small
// texts of their own. Expectations use two countings: indexes into ScriptModel::lines start at 0
// and run on through included lines, while line numbers start at 1 and start over in an included
// source. One test goes to the disk, through a temporary directory.
const char* const MainText =
    "; a comment line\n"
    "#SWITCH Linux\n"
    "#SWITCH !Debug\n"
    "#switch LD linux !debug &\n"
    "#CONFIG PROD linux !DEBUG\n"
    "#DEFINE Host web1\n"
    "#FILE OUT main.out\n"
    "#SOURCE INC inc\n"
    "#SEND OUT\n"
    "#IF LINUX\n"
    "LD      host %HOST% ; and a comment\n"
    "#ELSE\n"
    "        other\n"
    "#ENDIF\n"
    "#INCLUD INC\n"
    "#SET PROD\n"
    "=       same\n";

const char* const IncText =
    "#IF DEBUG\n"
    "#IF LINUX\n"
    "DEBUG   in %OUT%\n"
    "#ENDIF\n"
    "#ENDIF\n";

// The include is declared as "inc" but keyed "inc.ini", so it is found by the added ending. With
// the disk off, a stray file in the working directory cannot answer for a missing text.
ModelInput MemoryInput() {
    ModelInput input;
    input.script = "main.ini";
    input.texts = {{"main.ini", MainText}, {"inc.ini", IncText}};
    input.fromDisk = false;
    return input;
}

// The model's refs as comparable rows: kind, definition, name, physical line, columns.
using Row = std::tuple<SymbolKind, bool, std::string, std::uint32_t, std::uint32_t, std::uint32_t>;
std::vector<Row> Rows(const ScriptModel& model) {
    std::vector<Row> rows;
    for (const SymbolRef& r : model.refs)
        rows.emplace_back(r.kind, r.definition, r.name, model.lines[r.line].physicalLine, r.startColumn, r.endColumn);
    return rows;
}

TEST(ScriptModel, SourcesLinesAndIncludesFromMemory) {
    ScriptModel model = BuildScriptModel(MemoryInput());
    ASSERT_TRUE(model.scriptRead);
    EXPECT_FALSE(model.truncated);
    ASSERT_EQ(2u, model.sources.size());
    EXPECT_EQ("main.ini", model.sources[0].name);
    EXPECT_EQ("inc.ini", model.sources[1].name);  // ".ini" added as velk adds it
    ASSERT_EQ(1u, model.includes.size());
    EXPECT_EQ(0u, model.includes[0].from);
    EXPECT_EQ(1u, model.includes[0].to);
    EXPECT_EQ("INC", model.includes[0].tag);
    // The edge holds an index, here 14, and the line found there carries the 1-based number 15.
    EXPECT_EQ(15u, model.lines[model.includes[0].line].line);
    ASSERT_EQ(22u, model.lines.size());  // 17 of the main script, 5 of the include in place

    const ModelLine& comment = model.lines[0];
    EXPECT_EQ(LineKind::Comment, comment.kind);
    EXPECT_EQ("; a comment line", model.Text(comment.raw));

    const ModelLine& text = model.lines[10];
    EXPECT_EQ(LineKind::Text, text.kind);
    EXPECT_EQ("LD", model.Text(text.expression));
    // Two steps show here: the trailing comment is gone, and %HOST% has become web1 although the
    // macro was declared as "Host", since names are compared in upper case.
    EXPECT_EQ("host web1", model.Text(text.text));

    const ModelLine& directive = model.lines[3];
    EXPECT_EQ(LineKind::Directive, directive.kind);
    // The script writes "#switch" in lower case; the stored index leads to the table's own
    // spelling. The argument checked next keeps the case it was written in.
    EXPECT_STREQ("#SWITCH", SpecialWordTable[directive.word].word);
    EXPECT_EQ("LD linux !debug &", model.Text(directive.expression));

    // The include's lines come in place, with their own source and numbers.
    const ModelLine& included = model.lines[17];
    // Index 17 is the include's third line: 15 lines of the main script, up to and with the
    // #INCLUD, come before it, then two of the include.
    EXPECT_EQ(1u, included.source);
    EXPECT_EQ(3u, included.line);
    EXPECT_EQ("DEBUG", model.Text(included.expression));
    EXPECT_EQ("in main.out", model.Text(included.text));
    EXPECT_EQ(LineKind::Text, model.lines[21].kind);  // back in the main script after the include
    EXPECT_EQ(0u, model.lines[21].source);
    EXPECT_EQ("=", model.Text(model.lines[21].expression));
}

// Order matters as much as content, because whole vectors are compared. A directive's definition
// comes before the uses in its expression, and a text line's %NAME% before the switch in its
// margin. Columns are those of the written line: in "LD      host %HOST%" the percent sign is at
// column 14, so HOST runs from 15 to 19, the end being one past the last letter.
TEST(ScriptModel, EveryDefinitionAndUseWithItsColumns) {
    ScriptModel model = BuildScriptModel(MemoryInput());
    const std::vector<Row> expected = {
        {SymbolKind::Switch, true, "LINUX", 2, 9, 14},
        {SymbolKind::Switch, true, "DEBUG", 3, 10, 15},  // the '!' is not part of the name
        {SymbolKind::Switch, true, "LD", 4, 9, 11},
        {SymbolKind::Switch, false, "LINUX", 4, 12, 17},
        {SymbolKind::Switch, false, "DEBUG", 4, 19, 24},
        {SymbolKind::Config, true, "PROD", 5, 9, 13},
        {SymbolKind::Switch, false, "LINUX", 5, 14, 19},
        {SymbolKind::Switch, false, "DEBUG", 5, 21, 26},
        {SymbolKind::Macro, true, "HOST", 6, 9, 13},
        {SymbolKind::FileTag, true, "OUT", 7, 7, 10},
        {SymbolKind::FileTag, true, "INC", 8, 9, 12},
        {SymbolKind::FileTag, false, "OUT", 9, 7, 10},
        {SymbolKind::Switch, false, "LINUX", 10, 5, 10},
        {SymbolKind::Macro, false, "HOST", 11, 15, 19},  // expansion happens before the margin is read
        {SymbolKind::Switch, false, "LD", 11, 1, 3},
        {SymbolKind::FileTag, false, "INC", 15, 9, 12},
        {SymbolKind::Switch, false, "DEBUG", 1, 5, 10},
        {SymbolKind::Switch, false, "LINUX", 2, 5, 10},
        {SymbolKind::FileTag, false, "OUT", 3, 13, 16},
        {SymbolKind::Switch, false, "DEBUG", 3, 1, 6},
        {SymbolKind::Config, false, "PROD", 16, 6, 10},
    };
    EXPECT_EQ(expected, Rows(model));
    EXPECT_EQ(1u, model.Definitions(SymbolKind::Config, "PROD").size());
    EXPECT_EQ(1u, model.Uses(SymbolKind::Config, "PROD").size());
    EXPECT_EQ(5u, model.Uses(SymbolKind::Switch, "DEBUG").size() + model.Uses(SymbolKind::Switch, "LD").size());
}

TEST(ScriptModel, IfBlocksAndEachLinesPath) {
    ScriptModel model = BuildScriptModel(MemoryInput());
    ASSERT_EQ(3u, model.ifBlocks.size());
    EXPECT_EQ(9u, model.ifBlocks[0].ifLine);
    EXPECT_EQ(11u, model.ifBlocks[0].elseLine);
    EXPECT_EQ(13u, model.ifBlocks[0].endifLine);
    EXPECT_EQ(NoIndex, model.ifBlocks[1].elseLine);
    EXPECT_EQ(19u, model.ifBlocks[1].endifLine);  // the inner #IF of the include ends first
    EXPECT_EQ(18u, model.ifBlocks[2].endifLine);

    // Flattens a line's path into pairs, since BlockStep has no equality to compare with; the arm
    // becomes an int so that a failure prints it as a number and not as a character.
    auto path = [&](std::uint32_t line) {
        std::vector<std::pair<std::uint32_t, int>> steps;
        for (const BlockStep& step : model.BlockPath(model.lines[line].block)) steps.emplace_back(step.ifBlock, step.arm);
        return steps;
    };
    using Steps = std::vector<std::pair<std::uint32_t, int>>;
    EXPECT_EQ(Steps{}, path(9));                  // the #IF itself is outside its block
    EXPECT_EQ((Steps{{0, 0}}), path(10));
    EXPECT_EQ(Steps{}, path(11));                 // #ELSE
    EXPECT_EQ((Steps{{0, 1}}), path(12));
    // Outermost first: the include's DEBUG block, then the LINUX block inside it, both in the arm
    // before any #ELSE.
    EXPECT_EQ((Steps{{1, 0}, {2, 0}}), path(17));
    EXPECT_EQ(Steps{}, path(21));
}

TEST(ScriptModel, BuildsAgainAndFromDiskAlike) {
    const ScriptModel first = BuildScriptModel(MemoryInput());
    const ScriptModel second = BuildScriptModel(MemoryInput());
    EXPECT_EQ(Rows(first), Rows(second));
    // The core's state belongs to the process, so a definition left over from the first build
    // would show up here as different text or references.
    EXPECT_EQ(first.store, second.store);

    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/velk-model-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    // The temporary stream closes at the end of the statement, so the bytes are on the disk before
    // the model is built.
    std::ofstream(dir + "/main.ini", std::ios::binary) << MainText;
    std::ofstream(dir + "/inc.ini", std::ios::binary) << IncText;
    ModelInput disk;
    disk.script = dir + "/main.ini";
    // The prefix goes in front of the declared "inc"; the script's own name already holds the
    // directory.
    disk.pathPrefix = dir + "/";
    ScriptModel fromDisk = BuildScriptModel(disk);
    ASSERT_EQ(2u, fromDisk.sources.size());
    EXPECT_EQ(dir + "/inc.ini", fromDisk.sources[1].name);
    // The same but for the file names the prefix is put before.
    EXPECT_EQ(Rows(first).size(), Rows(fromDisk).size());
    EXPECT_EQ(first.lines.size(), fromDisk.lines.size());

    // An editor's unsaved text of a source wins over the disk's.
    disk.texts[dir + "/inc.ini"] = "#SWITCH FRESH\n";
    ScriptModel edited = BuildScriptModel(disk);
    EXPECT_EQ(1u, edited.Definitions(SymbolKind::Switch, "FRESH").size());
    // One line now stands where the include had five: 22 - 5 + 1 = 18.
    EXPECT_EQ(first.lines.size() - 4, edited.lines.size());
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ScriptModel, WhatDoesNotOpenOrNeverEnds) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> texts;
        bool scriptRead;
        std::size_t sources;
        std::vector<std::tuple<std::uint32_t, bool>> edges;  // to, cycle
    };
    // A cycle and a failed opening both leave NoIndex as the target; the second value of an edge
    // tells them apart. The source count includes the main script, so the loop of two gives 2
    // although its second edge reaches nothing.
    const Case cases[] = {
        {"no script", {}, false, 0, {}},
        {"a missing include", {{"s.ini", "#SOURCE X gone\n#INCLUD X\n"}}, true, 1, {{NoIndex, false}}},
        {"itself", {{"s.ini", "#SOURCE ME s.ini\n#INCLUD ME\n"}}, true, 1, {{NoIndex, true}}},
        {"a loop of two",
         {{"s.ini", "#SOURCE A a\n#SOURCE S s\n#INCLUD A\n"}, {"a.ini", "#INCLUD S\n"}},
         true,
         2,
         {{1, false}, {NoIndex, true}}},
        {"wildcards, the last declared first",
         {{"s.ini", "#SOURCE A1 a\n#SOURCE A2 b\n#INCLUD A*\n"}, {"a.ini", "x\n"}, {"b.ini", "y\n"}},
         true,
         3,
         {{1, false}, {2, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelInput input;
        // The name lacks its ending, so in the cases that have a script the main one is also found
        // as "s.ini".
        input.script = "s";
        input.fromDisk = false;
        for (const auto& [name, text] : c.texts) input.texts[name] = text;
        ScriptModel model = BuildScriptModel(input);
        EXPECT_EQ(c.scriptRead, model.scriptRead);
        EXPECT_EQ(c.sources, model.sources.size());
        std::vector<std::tuple<std::uint32_t, bool>> edges;
        for (const IncludeEdge& e : model.includes) edges.emplace_back(e.to, e.cycle);
        EXPECT_EQ(c.edges, edges);
    }
}

TEST(ScriptModel, LinesThatVelkWouldStopAt) {
    ModelInput input;
    input.script = "s.ini";
    input.fromDisk = false;
    // The doubled percent signs keep the #DEFINE line from using M. Its value then names M twice,
    // so expanding %M% on the third line feeds itself until a limit stops it.
    input.texts["s.ini"] = "#ENDIF\n#DEFINE M %%M%%%%M%%\n%M%\n" + std::string(600, 'x') + "\nlast\n";
    ScriptModel model = BuildScriptModel(input);
    // Five physical lines make six model lines, because the 600 x's are split into pieces of 511
    // and 89.
    ASSERT_EQ(6u, model.lines.size());
    EXPECT_TRUE(model.lines[0].flags & SpuriousBlockEnd);
    EXPECT_TRUE(model.lines[2].flags & ExpansionLimit);
    EXPECT_EQ(1u, model.Uses(SymbolKind::Macro, "M").size());  // as written, not once a value brings it
    EXPECT_TRUE(model.lines[4].flags & LineContinues);  // the rest of the long line
    EXPECT_EQ(4u, model.lines[4].physicalLine);
    EXPECT_EQ(5u, model.lines[4].line);                 // velk counts the piece as a line
    EXPECT_EQ(511u, model.lines[4].columnOffset);
    EXPECT_EQ(5u, model.lines[5].physicalLine);

    // Includes that multiply are read up to the bound.
    input.texts["s.ini"] = "#SOURCE A a\n#INCLUD A\n#INCLUD A\n";
    // Read in full this would be 23 lines: 3 in s.ini and, for each of its two includes, 4 of
    // a.ini plus three times the 2 of b.ini. The bound of 20 falls inside the second reading of
    // a.ini.
    input.texts["a.ini"] = "#SOURCE B b\n#INCLUD B\n#INCLUD B\n#INCLUD B\n";
    input.texts["b.ini"] = "x\ny\n";
    input.maxLines = 20;
    model = BuildScriptModel(input);
    EXPECT_TRUE(model.truncated);
    EXPECT_EQ(20u, model.lines.size());
}

// A directive that velk stops at defines nothing: the reading goes on as if it were not there.
TEST(ScriptModel, WhatVelkRefusesDefinesNothing) {
    ModelInput input;
    input.script = "s.ini";
    input.fromDisk = false;
    input.texts["s.ini"] =
        "#REDEF M new\n"       // no macro M yet: "Cannot alter macro"
        "#DATA D first\n"
        "#DATA D second\n"     // "File D already defined"
        "#SOURCE I inc\n"
        "#SOURCE I other\n"
        "#INCLUD I\n"
        "%M% %D%\n";
    input.texts["inc.ini"] = "x\n";
    input.texts["other.ini"] = "y\n";
    ScriptModel model = BuildScriptModel(input);
    ASSERT_EQ(1u, model.includes.size());
    EXPECT_EQ("inc", model.includes[0].fileName);  // the first declaration stands
    const ModelLine& last = model.lines.back();
    // The include's line has its own numbering and does not move this one on.
    EXPECT_EQ(7u, last.physicalLine);
    // The refused #REDEF leaves %M% empty, so the cleaned line is a blank followed by "first";
    // substr(1) steps over that blank.
    EXPECT_EQ("first", model.Text(last.cleaned).substr(1));  // %M% nothing, %D% the first name
    EXPECT_TRUE(model.Uses(SymbolKind::Macro, "M").empty());
    EXPECT_EQ(2u, model.Definitions(SymbolKind::FileTag, "D").size());  // both are located
}

// The steps an observer is told of, in the order of the reading.
TEST(ScriptModel, AnObserverFollowsTheWalk) {
    struct Recorder : ModelObserver {
        std::vector<std::string> steps;
        void Begin() override { steps.push_back("begin"); }
        void Line(const char* raw, std::size_t length) override { steps.push_back("line " + std::string(raw, length)); }
        void Started(const char* line, std::size_t length) override {
            steps.push_back("started " + std::string(line, length));
        }
        void Expanded(SymbolKind kind, const char* name) override {
            // The number is the enumerator's position in SymbolKind: 2 is Macro and 4 is Unknown.
            // Reordering that enum changes the expected steps below.
            steps.push_back("expanded " + std::to_string(static_cast<int>(kind)) + " " + name);
        }
        void Limit(const char*, const char* name) override { steps.push_back(std::string("limit ") + name); }
        void Cleaned(const char* line, std::size_t length, bool) override {
            steps.push_back("cleaned " + std::string(line, length));
        }
        void Directive(const char* word, const char* argument) override {
            steps.push_back(std::string("directive ") + word + " " + argument);
        }
        void Including(const char* tag) override { steps.push_back(std::string("including ") + tag); }
        void Included(bool opened) override { steps.push_back(opened ? "opened" : "not opened"); }
        void Text(const char* line, std::size_t length) override { steps.push_back("text " + std::string(line, length)); }
    };
    Recorder recorder;
    ModelInput input;
    input.script = "s.ini";
    input.fromDisk = false;
    // M is not yet defined while its own #DEFINE line is expanded, so %M% there yields nothing and
    // the value stored is "v". On the last line the same name is answered by the macro, while %Q%
    // has no definition.
    input.texts["s.ini"] = "; c\n#SOURCE I i\n#INCLUD I\n#DEFINE M %M%v\n%M% %Q%\n";
    input.texts["i.ini"] = "in\n";
    input.observer = &recorder;
    BuildScriptModel(input);
    // The comment line gives a "line" step and nothing more. The include's lines come right after
    // "opened" and before the next line of the main script. In the last line the blank left before
    // the empty %Q% is trimmed, so the cleaned text is "v".
    const std::vector<std::string> expected = {
        "begin",
        "line ; c\n",
        "line #SOURCE I i\n", "started #SOURCE I i", "cleaned #SOURCE I i", "directive #SOURCE I i",
        "line #INCLUD I\n", "started #INCLUD I", "cleaned #INCLUD I", "directive #INCLUD I", "including I", "opened",
        "line in\n", "started in", "cleaned in", "text in",
        "line #DEFINE M %M%v\n", "started #DEFINE M %M%v", "expanded 4 M", "cleaned #DEFINE M v", "directive #DEFINE M v",
        "line %M% %Q%\n", "started %M% %Q%", "expanded 2 M", "expanded 4 Q", "cleaned v", "text v",
    };
    EXPECT_EQ(expected, recorder.steps);
}

}  // namespace
