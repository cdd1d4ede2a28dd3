// SPDX-License-Identifier: MIT
#include "symbols/evaluator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "common/diagnostics.h"
#include "common/globals.h"
#include "symbols/switches.h"

namespace {

// Errors go to stdout; death tests read stderr, so the child sends stdout there first. A fatal
// error ends the run by RunEnd; the child exits with its status, as the program's entry would.
#define EXPECT_FATAL(statement, text)            \
    EXPECT_EXIT(                                 \
        {                                        \
            dup2(2, 1);                          \
            try {                                \
                statement;                       \
            } catch (const RunEnd& end) {        \
                std::exit(end.status);           \
            }                                    \
        },                                       \
        ::testing::ExitedWithCode(1), text)

// A regular expression that matches the text literally.
std::string Literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

// The whole report of a fatal error raised while no source is open.
std::string ErrorReport(const std::string& message) { return Literal("\nError at ?(0): " + message + "\n"); }

std::string Repeat(const char* word, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += std::string(word) + " ";
    return out;
}

// The program's five lists, as the driver creates them, with A and K TRUE and B FALSE.
class EvaluatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (ListHandle* list : Lists) ASSERT_EQ(1, ListCreate(*list));
        PrepareSwitchTable();
        Simple("A", 1);
        Simple("K", 1);
        Simple("B", 0);
    }

    void TearDown() override {
        for (ListHandle* list : Lists)
            if (*list != -1) ListDestroy(*list);
    }

    static void Simple(const char* tag, std::int16_t value) {
        AddSwitch(tag, "");
        SetSwitchValue(tag, value);
    }

    static void Derived(const char* tag, const char* expression) { AddSwitch(tag, expression); }

    static std::int16_t Evaluate(const std::string& expression) {
        char text[LineSize];
        std::snprintf(text, sizeof text, "%s", expression.c_str());
        std::int16_t result = EvaluateExpression(text);
        EXPECT_STREQ(expression.c_str(), text) << "the caller's text must not change";
        return result;
    }

    struct Case {
        std::string expression;
        int expected;
    };

    static void ExpectAll(std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE("'" + c.expression + "'");
            EXPECT_EQ(c.expected, Evaluate(c.expression));
        }
    }

private:
    static constexpr ListHandle* Lists[] = {&SwitchList, &MacroList, &ConfigList, &FileList, &SourceList};
};

TEST_F(EvaluatorTest, WorkedEvaluations) {
    ExpectAll({
        {"A", 1},
        {"!A", 0},
        {"A B &", 0},
        {"A !B &", 1},
        {"A B | !", 0},
        {"A K ^", 0},
        {"A B K JUSTONE", 0},
        {"A B & K JUSTONE", 1},
        {"B JUSTONE", 0},
    });
}

TEST_F(EvaluatorTest, OperatorsOverEveryPairOfValues) {
    ExpectAll({
        {"B B &", 0}, {"A B &", 0}, {"B A &", 0}, {"A K &", 1},
        {"B B |", 0}, {"A B |", 1}, {"B A |", 1}, {"A K |", 1},
        {"B B ^", 0}, {"A B ^", 1}, {"B A ^", 1}, {"A K ^", 0},
        {"A !", 0},   {"B !", 1},   {"A ! !", 1},
        {"A JUSTONE", 1}, {"B A B JUSTONE", 1}, {"B B JUSTONE", 0}, {"A K B JUSTONE", 0},
        {"A B K & |", 1}, {"A K B | &", 1}, {"B A K & &", 0},
    });
}

TEST_F(EvaluatorTest, WordsAreCaseInsensitiveAndBlanksSeparateThem) {
    ExpectAll({
        {"a b justone", 1},
        {"A B JUSTONE", 1},
        {"a !b &", 1},
        {"k ! a |", 1},
        {"A   B   |", 1},
        {"A ", 1},
    });
}

TEST_F(EvaluatorTest, NegationPrefixesOnOperands) {
    ExpectAll({
        {"!!A", 1},
        {"!!!A", 0},
        {"!!!!A", 1},
        {"!B", 1},
        {"!!B", 0},
        {"!a", 0},
        {"!A !B |", 1},
        {"!A !K |", 0},
    });
}

TEST_F(EvaluatorTest, SixteenOperandsFitOnTheStack) {
    ExpectAll({
        {Repeat("A", 16) + "JUSTONE", 0},
        {Repeat("B", 15) + "A JUSTONE", 1},
        {Repeat("A", 16) + Repeat("&", 15), 1},
        {Repeat("A", 15) + "B | " + Repeat("&", 14), 1},
    });
}

TEST_F(EvaluatorTest, DerivedSwitchesAreEvaluatedFromTheirExpressions) {
    Derived("D", "A B &");
    Derived("E", "a !b &");  // the words of a stored expression are upper-cased as they are read
    Derived("F", "D !");     // derived from a derived switch
    ExpectAll({
        {"D", 0},
        {"D !", 1},
        {"!D", 1},
        {"!!D", 0},
        {"E", 1},
        {"!E", 0},
        {"F", 1},
        {"!F", 0},
        {"D E |", 1},
        {"D E F JUSTONE", 0},
        {"A D E & |", 1},
    });
}

TEST_F(EvaluatorTest, DerivedSwitchHasAStackOfItsOwn) {
    Derived("E", "A !B &");
    // Fifteen values are waiting when E needs two places of its own.
    EXPECT_EQ(1, Evaluate(Repeat("B", 15) + "E JUSTONE"));
    Derived("J", "B JUSTONE");
    // J's JUSTONE must not reach the A below it.
    EXPECT_EQ(1, Evaluate("A J |"));
    EXPECT_EQ(0, Evaluate("A J &"));
}

TEST_F(EvaluatorTest, DerivedSwitchFollowsTheCurrentValues) {
    Derived("E", "A !B &");
    EXPECT_EQ(1, Evaluate("E"));
    SetSwitchValue("B", 1);
    EXPECT_EQ(0, Evaluate("E"));
    SetSwitchValue("B", 0);
    EXPECT_EQ(1, Evaluate("E"));
}

// Values are kept by the word as written; every change to the table is seen at once, and an
// error is raised again however often its words were met.
TEST_F(EvaluatorTest, KeptValuesFollowTheTableAndNeverHideAnError) {
    ExpectAll({{"A", 1}, {"!a", 0}, {"a", 1}, {"!!A", 1}});
    SetSwitchValue("A", 0);
    ExpectAll({{"A", 0}, {"!a", 1}, {"a", 0}, {"!!A", 0}});
    Simple("N", 1);
    ExpectAll({{"A", 0}, {"N", 1}, {"N A |", 1}});
    EXPECT_FATAL(Evaluate("A A"), ErrorReport("Operator missing in expression"));
    EXPECT_FATAL(Evaluate(Repeat("A", 17)), ErrorReport("Expr calc stack overflow"));
    const std::string longName = "SWITCH_WITH_A_LONG_NAME";
    Simple(longName.c_str(), 1);
    ExpectAll({{longName, 1}, {longName + " !", 0}, {longName, 1}});
}

TEST_F(EvaluatorTest, LeavesTheCursorOnTheLastSwitchLookedUp) {
    Derived("D", "A B &");
    struct Case {
        const char* expression;
        const char* last;
    };
    // The second round finds every simple switch's value kept from the first.
    for (int round = 0; round < 2; ++round)
    for (Case c : {Case{"K A |", "A"}, Case{"!K", "K"}, Case{"D", "B"}, Case{"D K &", "K"}}) {
        SCOPED_TRACE(c.expression + std::string(round ? " again" : ""));
        Evaluate(c.expression);
        SwitchRecord record{};
        std::int16_t size = sizeof record;
        ASSERT_EQ(1, ListGet(SwitchList, size, &record));
        EXPECT_STREQ(c.last, record.tag);
    }
}

TEST_F(EvaluatorTest, ChainOfOneHundredDerivedSwitches) {
    Simple("S0", 1);
    for (int i = 1; i <= 100; ++i) {
        std::string tag = "S" + std::to_string(i);
        std::string expression = "S" + std::to_string(i - 1) + " !";
        Derived(tag.c_str(), expression.c_str());
    }
    ExpectAll({{"S100", 1}, {"S99", 0}, {"!S100", 0}, {"S100 S99 |", 1}});
}

TEST_F(EvaluatorTest, FatalErrorsInTheExpression) {
    const std::string seventeen = Repeat("A", 16) + "A";
    struct Fatal {
        std::string expression;
        std::string message;
    };
    const Fatal cases[] = {
        {"&", "Eval stack underflow 'at' & operator"},
        {"A &", "Eval stack underflow at '&' operator"},
        {"|", "Eval stack underflow at '|' operator"},
        {"A |", "Eval stack underflow at '|' operator"},
        {"^", "Eval stack underflow at '^' operator"},
        {"A ^", "Eval stack underflow at '^' operator"},
        {"!", "Eval stack underflow at '!' operator"},
        {"! A", "Eval stack underflow at '!' operator"},
        {"JUSTONE", "No operands at 'JUSTONE' operator"},
        {"justone", "No operands at 'JUSTONE' operator"},
        {"A B", "Operator missing in expression"},
        {"A B K &", "Operator missing in expression"},
        {seventeen, "Expr calc stack overflow"},
        {"NOPE", "Cannot find switch NOPE"},
        {"!!nope", "Cannot find switch NOPE"},
        {"A B &&", "Cannot find switch &&"},
        {"A AND", "Cannot find switch AND"},
        {"", "Cannot find switch "},
        {"!!", "Cannot find switch "},
    };
    for (const Fatal& c : cases) {
        SCOPED_TRACE("'" + c.expression + "'");
        EXPECT_FATAL(EvaluateExpression(c.expression.c_str()), ErrorReport(c.message));
    }
}

TEST_F(EvaluatorTest, FatalErrorsInsideDerivedSwitches) {
    Derived("PAIR", "A B");
    Derived("LOST", "A NOPE &");
    EXPECT_FATAL(EvaluateExpression("PAIR"), ErrorReport("Operator missing in expression"));
    EXPECT_FATAL(EvaluateExpression("A PAIR &"), ErrorReport("Operator missing in expression"));
    EXPECT_FATAL(EvaluateExpression("!LOST"), ErrorReport("Cannot find switch NOPE"));
}

TEST_F(EvaluatorTest, CycleOfDerivedSwitchesEndsWithStackOverflow) {
    Derived("X", "X");
    Derived("P", "Q !");
    Derived("Q", "A P &");
    EXPECT_FATAL(EvaluateExpression("X"), "Stack overflow!");
    EXPECT_FATAL(EvaluateExpression("A !X |"), "Stack overflow!");
    EXPECT_FATAL(EvaluateExpression("Q"), "Stack overflow!");
}

// A derived switch's kept value is used only where evaluating it again would not nest too deep:
// the chain that fits passes however much of it was met before, and the one level more fails as
// it does the first time.
TEST_F(EvaluatorTest, KeptDerivedValuesKeepTheNestingBound) {
    Simple("C0", 1);
    for (int i = 1; i <= MaxNesting; ++i)
        Derived(("C" + std::to_string(i)).c_str(), ("C" + std::to_string(i - 1) + " !").c_str());
    const std::string longest = "C" + std::to_string(MaxNesting - 1);
    const std::string tooLong = "C" + std::to_string(MaxNesting);
    EXPECT_EQ(1, Evaluate("C1000 C1000 &"));
    EXPECT_EQ(0, Evaluate(longest));
    EXPECT_EQ(0, Evaluate(longest));
    EXPECT_FATAL(Evaluate(tooLong), "Stack overflow!");
    EXPECT_EQ(0, Evaluate("A " + longest + " &"));
    Derived("WRAP", longest.c_str());
    EXPECT_FATAL(Evaluate("WRAP"), "Stack overflow!");
}

}  // namespace
