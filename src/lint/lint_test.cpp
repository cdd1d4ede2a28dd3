// SPDX-License-Identifier: MIT
// Unit tests of velk-lint's pieces with many cases: spelling, disable comments, the code table,
// and the library's expression-word classifier that the stack check shares with the evaluator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lint/lint.h"
#include "common/messages.h"
#include "files/routing.h"
#include "lint/checks.h"
#include "lint/context.h"
#include "lint/finding.h"
#include "lint/format.h"
#include "lint/spelling.h"
#include "lint/suppress.h"
#include "script/dispatch.h"
#include "script/expansion.h"
#include "script/pipeline.h"
#include "symbols/evaluator.h"

// Most tests here feed short literal inputs to lint's helpers, or to core functions lint shares,
// and compare the answers with a table of expected rows. Two go further: one fills a LintContext
// by hand and passes it straight to RunChecks, the other runs LintScript whole on sources held in
// memory. No fixture is shared, so a test builds the data it needs. SCOPED_TRACE puts the row's
// input into the failure text, which is how a broken row is found in a loop.
TEST(LintSpelling, NearestSpecialWord) {
    struct Row {
        const char* word;
        const char* nearest;
        // Counted in single-letter edits, so two swapped neighbours cost 2, as in #ENDFI for
        // #ENDIF. #IFDEF expects #IF at 3 because a table word that begins the input wins over
        // closer ones.
        std::size_t distance;
    } rows[] = {
        {"#INCLUDE", "#INCLUD", 1}, {"#IFDEF", "#IF", 3},     {"#SAYY", "#SAY", 1},
        {"#DEFIN", "#DEFINE", 1},   {"#ENDFI", "#ENDIF", 2},  {"#SWTICH", "#SWITCH", 2},
        {"#CONFGI", "#CONFIG", 2},  {"#ELSEIF", "#ELSE", 2},  {"#MARGN", "#MARGIN", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        // Starts at a value no row expects, so a call that leaves it unset fails the comparison.
        std::size_t distance = 99;
        EXPECT_STREQ(NearestSpecialWord(row.word, distance), row.nearest);
        EXPECT_EQ(distance, row.distance);
    }
    // From an empty word the distance is the other word's length, here three insertions.
    EXPECT_EQ(EditDistance("", "abc"), 3u);
    // Two substitutions (k to s, e to i) and one added g.
    EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
}

// Walks the dispatcher's own table, so a special word added there without a lint check fails here
// under its name.
TEST(LintSpelling, EverySpecialWordHasACheck) {
    for (std::size_t i = 0; i < SpecialWordCount; ++i) {
        SCOPED_TRACE(SpecialWordTable[i].word);
        EXPECT_TRUE(LintChecksSpecialWord(SpecialWordTable[i].word));
    }
}

// The codes come back in upper case and in the order written, and the list ends at the first
// blank: the word "because" after VL101 is dropped.
TEST(LintSuppress, ParseDisableComment) {
    struct Row {
        const char* line;
        bool found;
        std::vector<std::string> codes;
        // True when nothing but blanks stands before the comment.
        bool wholeLine;
    } rows[] = {
        {"; velk-lint: disable=VL101\n", true, {"VL101"}, true},
        {"   ;velk-lint:disable=vl101,VL601", true, {"VL101", "VL601"}, true},
        {"        a=%X%   ; velk-lint: disable=VL101", true, {"VL101"}, false},
        {"#RUN ls ; velk-lint: disable=VL601,VL101 because", true, {"VL601", "VL101"}, false},
        {"        ;; velk-lint: disable=VL101", false, {}, false},  // ";;" is text, not a comment
        {"a ;;; velk-lint: disable=VL101", true, {"VL101"}, false},  // a ';' of text, then the comment
        {"x ; note velk-lint: disable=VL101", false, {}, false},     // the mark must open the comment
        {"        velk-lint: disable=VL101", false, {}, false},     // no comment at all
        {"; velk-lint: enable=VL101", false, {}, false},
        {"; velk-lint: disable=", false, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::vector<std::string> codes;
        bool wholeLine = false;
        EXPECT_EQ(ParseDisableComment(row.line, codes, wholeLine), row.found);
        // Without a match the two outputs are not compared, so what they hold then is left open.
        if (!row.found) continue;
        EXPECT_EQ(codes, row.codes);
        EXPECT_EQ(wholeLine, row.wholeLine);
    }
}

TEST(LintSuppress, ApplyRemovesOnlyTheCoveredFindings) {
    std::vector<Finding> findings = {
        {"VL101", Severity::Warning, "a.ini", 3, 1, 2, 1, 2, "x", 3, 1},
        {"VL103", Severity::Info, "a.ini", 3, 1, 2, 1, 2, "y", 3, 3},
        {"VL101", Severity::Warning, "a.ini", 4, 1, 2, 1, 2, "z", 4, 5},
        {"VL101", Severity::Warning, "b.ini", 3, 1, 2, 1, 2, "w", 9, 7},
    };
    ApplySuppressions(findings, {{"a.ini", 3, {"VL101"}}});
    // Stops the test on a wrong size, since the indexes below would otherwise read past the end.
    ASSERT_EQ(findings.size(), 3u);
    EXPECT_STREQ(findings[0].code, "VL103");
    EXPECT_EQ(findings[1].line, 4u);
    EXPECT_EQ(findings[2].file, "b.ini");
}

TEST(LintFindings, CodesAreUniqueOrderedAndNamed) {
    std::set<std::string> seen;
    std::string previous;
    for (std::size_t i = 0; i < FindingCodeCount; ++i) {
        const FindingCode& row = FindingCodes[i];
        SCOPED_TRACE(row.code);
        EXPECT_EQ(std::strlen(row.code), 5u);
        EXPECT_EQ(std::strncmp(row.code, "VL", 2), 0);
        EXPECT_TRUE(seen.insert(row.code).second);
        // Strictly ascending as strings. The empty starting value sorts before any code, so the
        // first row passes.
        EXPECT_LT(previous, std::string(row.code));
        previous = row.code;
        // Compares addresses: the lookup must answer the table's own row, not an equal copy.
        EXPECT_EQ(FindFindingCode(row.code), &row);
    }
    EXPECT_EQ(FindFindingCode("VL999"), nullptr);
    // Starts at another level than the one parsed, so the check on Error shows that the parse
    // wrote it.
    Severity s = Severity::Style;
    EXPECT_TRUE(ParseSeverity("error", s));
    EXPECT_EQ(s, Severity::Error);
    EXPECT_FALSE(ParseSeverity("fatal", s));
    EXPECT_STREQ(SeverityName(Severity::Info), "info");
}

// An operator is recognised only when it is the whole word: "!" is Not, while "!A", "!!" and the
// empty word are operands, and so is the spelled-out "AND".
TEST(LintExpressions, ClassifierIsTheEvaluatorsOwn) {
    struct Row {
        const char* word;
        ExpressionWord kind;
    } rows[] = {
        {"&", ExpressionWord::And},         {"|", ExpressionWord::Or},         {"^", ExpressionWord::Xor},
        {"!", ExpressionWord::Not},         {"JUSTONE", ExpressionWord::JustOne},
        {"!A", ExpressionWord::Operand},    {"!!", ExpressionWord::Operand},   {"&&", ExpressionWord::Operand},
        {"JUSTONES", ExpressionWord::Operand}, {"JUST", ExpressionWord::Operand}, {"", ExpressionWord::Operand},
        {"A", ExpressionWord::Operand},     {"AND", ExpressionWord::Operand},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(ClassifyExpressionWord(row.word), row.kind);
    }
}

// The core's own rules that lint calls instead of restating them.
TEST(LintCoreRules, CommentStartIsStripCommentsCut) {
    const char* rows[] = {"; all", ";; text", "a ; b", "a;;b ; c", "a ;;; c", "a ;;;; c", "no comment", "", ";"};
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        // StripComment cuts its argument in place, so it gets a copy while FindCommentStart reads
        // the untouched row.
        char line[64];
        std::snprintf(line, sizeof line, "%s", row);
        std::int16_t start = FindCommentStart(row);
        std::int16_t whole = StripComment(line);
        if (start < 0) {
            // A negative start means no comment; then only the return value is compared, not the
            // text left in the buffer.
            EXPECT_EQ(whole, 0);
            continue;
        }
        // What StripComment keeps is the text before the comment with each ";;" made one ';'.
        std::string kept(row, static_cast<std::size_t>(start));
        // Searching on from p + 1 steps over the ';' just kept, so ";;;;" becomes ";;" and not
        // ";". For "a;;b ; c" the kept text "a;;b " turns into "a;b ".
        for (std::size_t p = kept.find(";;"); p != std::string::npos; p = kept.find(";;", p + 1)) kept.erase(p, 1);
        EXPECT_EQ(std::string(line), kept);
        // StripComment answers 1 only when the comment opens the line, leaving nothing of it.
        EXPECT_EQ(whole, start == 0 ? 1 : 0);
    }
}

TEST(LintCoreRules, ExpansionMarks) {
    struct Row {
        const char* line;
        // Index of the '%' to read from. In "%%A%" reading at 1 skips the first sign, so the
        // second opens the name A.
        std::size_t at;
        ExpansionMark mark;
        // Index of the closing '%', compared for Name rows alone. A name runs to the next '%' even
        // across a blank, so "%A %B%" closes at 3.
        std::size_t close;
    } rows[] = {
        {"%%", 0, ExpansionMark::Doubled, 0}, {"%A%", 0, ExpansionMark::Name, 2},
        {"x %A", 2, ExpansionMark::Lone, 0},   {"%A %B%", 0, ExpansionMark::Name, 3},
        {"%", 0, ExpansionMark::Lone, 0},      {"%%A%", 1, ExpansionMark::Name, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::size_t close = 0;
        EXPECT_EQ(ReadExpansionMark(row.line, std::strlen(row.line), row.at, close), row.mark);
        if (row.mark == ExpansionMark::Name) {
            EXPECT_EQ(close, row.close);
        }
    }
}

// Only a single '_' that follows other text leaves the line open: "a_" does, while "_" alone and
// the runs "a__" and "a___" do not.
TEST(LintCoreRules, OpenLineEnd) {
    struct Row {
        const char* text;
        std::int16_t open;
    } rows[] = {{"a_", 1}, {"a__", 0}, {"_", 0}, {"__", 0}, {"", 0}, {"a", 0}, {"a_b", 0}, {"a___", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(LeavesLineOpen(row.text, std::strlen(row.text)), row.open);
    }
}

TEST(LintCodes, EveryCodeHasARowAndQuotesTheCore) {
    for (std::size_t i = 0; i < FindingCodeCount; ++i) EXPECT_TRUE(CodeHasRow(FindingCodes[i].id));
    // The expected strings pin the core's wording, so a changed core message shows up here.
    EXPECT_EQ(VelkSays(MsgNoNamesFoundFor, "X"), "No names found for X");
    EXPECT_EQ(VelkSays(MsgCannotFindSwitch, "A"), "Cannot find switch A");
    // VelkOpening gives the message only up to its argument, so the 3 does not appear.
    EXPECT_EQ(VelkOpening(MsgEvalStackUnderflowAt, 3), "Eval stack underflow");
}

// A check reads only the context: one filled by hand (as another source of the same facts would
// fill it) gets the same findings as one the walk gathers.
TEST(LintChecks, RunOnAContextFilledByHand) {
    LintOptions options;
    options.script = "main.ini";
    LintContext context(options);
    context.sourceNames = {"main.ini"};
    context.openInstances = {1};
    const std::string raw = "#SWITCH !IDLE";
    LineRecord line;
    line.at = Where{0, 1, 1};
    // The text itself lies in context.rawText and the record carries its length, so both must come
    // from the same string.
    line.rawLength = static_cast<std::uint32_t>(raw.size());
    line.kind = LintLineKind::Directive;
    context.lines.push_back(line);
    context.rawText = raw;
    SwitchDef idle;
    idle.at = line.at;
    context.switches.emplace("IDLE", idle);
    context.switchOrder = {"IDLE"};
    context.here = line.at;

    std::vector<Finding> out;
    // The unused switch is reported at the End event, when no later line can use it any more.
    RunChecks(context, Event::End, EventData{}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_STREQ(out[0].code, "VL505");
    EXPECT_EQ(out[0].message, "switch IDLE is defined and never used");
    // Columns count from 1 and the end is exclusive: in "#SWITCH !IDLE" the '!' is column 9, IDLE
    // fills 10 to 13, and the range ends at 14.
    EXPECT_EQ(out[0].column, 10u);
    EXPECT_EQ(out[0].endColumn, 14u);

    // The same switch defined again where both cannot happen in one run is no error; in the same
    // arm it is.
    EventData e;
    e.word = "#SWITCH";
    e.argument = "IDLE";
    // Emptied so that the size below counts this call's findings alone.
    out.clear();
    RunChecks(context, Event::Directive, e, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_STREQ(out[0].code, "VL801");
    // With the block added on the next line, this puts the earlier definition and the current
    // place in different arms, so VL801 must vanish.
    context.switches["IDLE"].path = {{1, 0}};
    context.blocks.push_back({line.at, 1, 1, 1});
    out.clear();
    RunChecks(context, Event::Directive, e, out);
    EXPECT_TRUE(out.empty());
}

// Lint reads through the script model: sources held in memory, any number of times in one process,
// each time alike, and an include that reaches the same file again is read once.
TEST(LintScript, FromMemoryAgainAndAgain) {
    LintOptions options;
    options.script = "s.ini";
    // A name missing from texts is not looked for on the disk, so local files cannot change the
    // outcome.
    options.fromDisk = false;
    options.texts["s.ini"] = "#SOURCE INC inc\n#INCLUD INC\n#IF DEBUGG\n        x\n";
    options.texts["inc.ini"] = "#SOURCE INC inc\n#SWITCH DEBUG\n#INCLUD INC\n";
    // Each call lints with a fresh result but in the same process, so state left over from an
    // earlier run would show as a difference.
    auto codes = [&] {
        LintResult result;
        LintScript(options, result);
        EXPECT_TRUE(result.scriptRead);
        std::vector<std::string> found;
        for (const Finding& f : result.findings) found.push_back(f.file + ":" + std::to_string(f.line) + " " + f.code);
        return found;
    };
    const std::vector<std::string> first = codes();
    // Compares the whole list, order included.
    EXPECT_EQ(first, codes());
    const std::set<std::string> expected = {"inc.ini:3 VL802", "s.ini:3 VL301"};
    // Keeps just the expected findings, so other findings in these sources do not fail the test.
    std::set<std::string> some;
    for (const std::string& f : first)
        if (expected.count(f)) some.insert(f);
    EXPECT_EQ(expected, some) << ::testing::PrintToString(first);

    options.script = "absent";
    LintResult none;
    LintScript(options, none);
    EXPECT_FALSE(none.scriptRead);
}

// JSON is UTF-8: a byte of another encoding in a script (Latin-1 is common) becomes U+FFFD in
// the json and sarif formats, and well-formed UTF-8 passes as it is.
TEST(LintFormats, JsonAndSarifAreUtf8) {
    if (!JsonFormatAvailable()) GTEST_SKIP() << "built without jsoncpp";
    struct Row {
        const char* text;
        // One U+FFFD (ef bf bd) stands for each bad byte, not for each broken sequence: the
        // cut-short e2 82 gives two of them.
        const char* written;
    } rows[] = {
        {"caf\xc3\xa9", "caf\xc3\xa9"},                       // two bytes
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},  // three and four
        {"A\xff", "A\xef\xbf\xbd"},                           // never in UTF-8
        {"caf\xe9!", "caf\xef\xbf\xbd!"},                     // Latin-1
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},             // overlong '/'
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
        {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},             // cut short at the end
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The text serves as both file name and message; the leading "s" on the file name lets the
        // searches below tell them apart.
        Finding f{"VL101", Severity::Error, std::string("s") + row.text, 1, 1, 2, 1, 2, row.text, 0, 0};
        for (bool sarif : {false, true}) {
            std::FILE* out = std::tmpfile();
            ASSERT_NE(out, nullptr);
            if (sarif) {
                PrintSarifFormat(out, {f}, "1", "/");
            } else {
                PrintJsonFormat(out, {f});
            }
            // A stream that was written to must be repositioned before it is read.
            std::rewind(out);
            std::string written;
            // An int keeps EOF distinct from a 0xff byte.
            for (int c; (c = std::fgetc(out)) != EOF;) written += static_cast<char>(c);
            std::fclose(out);
            // The quotes on both sides make the match cover the whole JSON string, so stray bytes
            // around the text would fail.
            EXPECT_NE(written.find(std::string("\"") + row.written + "\""), std::string::npos) << written;
            if (!sarif) {
                EXPECT_NE(written.find(std::string("\"s") + row.written + "\""), std::string::npos);
            }
        }
    }
}
