// SPDX-License-Identifier: MIT
#include "driver/driver.h"

#include "common/diagnostics.h"
#include "driver/front_end.h"
#include "files/file_table.h"
#include "script/source_stack.h"
#include "text/text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A scratch directory with the scripts of the tests; names in the scripts are absolute.
class RepeatedRun : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velk-run-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
    }

    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }

    std::string Read(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs the program in this process; answers the status, and what it printed in `printed`.
    int Run(std::vector<std::string> words, std::string& printed) {
        words.insert(words.begin(), "velk");
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        int status = RunProgram(static_cast<int>(words.size()), argv.data());
        printed = ::testing::internal::GetCapturedStdout();
        return status;
    }

    std::string dir;
};

// A run that fails inside an included source, two blocks deep and in a derived switch, leaves
// nothing behind: the next runs start from fresh settings, tables, sources, environment and
// remembered values.
TEST_F(RepeatedRun, AFatalErrorEndsTheRunNotTheProcess) {
    Write("a.ini", "#SWITCH X\n#FILE OUT " + dir + "/a.out\n#SOURCE INC " + dir +
                       "/inc.ini\n#DEFINE M one\n#MARGIN 4\n#SEND OUT\n#IF X\n    %M% before\n#INCLUD INC\n#ENDIF\n");
    Write("inc.ini", "#IF X\n#SWITCH D Y X &\nD   never\n");
    Write("b.ini", "#SWITCH X\n#SWITCH Y\n#FILE OUT " + dir + "/b.out\n#SEND OUT\nX       %M%|%VELKSWITCHES%|\n");
    const std::string banner = "\nVELK 1.2.041 Apr 10 2002\n";
    std::string printed;

    unsetenv("M");
    EXPECT_EQ(1, Run({"-f" + dir + "/a.ini", "X"}, printed));
    EXPECT_EQ(banner + "\nError at " + dir + "/inc.ini(3): Cannot find switch Y\n", printed);

    setenv("M", "env", 1);
    EXPECT_EQ(0, Run({"-f" + dir + "/b.ini", "Y"}, printed));
    EXPECT_EQ(banner, printed);
    EXPECT_EQ("env||\n", Read("b.out"));

    // Neither the environment nor the value remembered for %M% outlives its run.
    unsetenv("M");
    EXPECT_EQ(0, Run({"-f" + dir + "/b.ini", "Y"}, printed));
    EXPECT_EQ(banner, printed);
    EXPECT_EQ("||\n", Read("b.out"));

    // The options of an earlier run are forgotten too: -D traced the first run only.
    EXPECT_EQ(0, Run({"-D", "-f" + dir + "/b.ini"}, printed));
    EXPECT_NE(std::string::npos, printed.find("Destroying lists"));
    EXPECT_EQ(0, Run({"-f" + dir + "/b.ini"}, printed));
    EXPECT_EQ(banner, printed);

    // The output a fatal error left open still receives what was written before it.
    std::fflush(nullptr);
    EXPECT_EQ("one before\n", Read("a.out"));
}

TEST_F(RepeatedRun, HelpAndUsageEndTheRunWithStatusOne) {
    std::string printed;
    EXPECT_EQ(1, Run({"-H"}, printed));
    EXPECT_NE(std::string::npos, printed.find("The current 'special' word set is:"));
    EXPECT_EQ(1, Run({}, printed));
    EXPECT_NE(std::string::npos, printed.find("Usage: VELK"));
}

// What an observer saw of a run's tables.
struct Seen {
    int calls = 0;
    int status = -2;
    std::vector<ViewSwitch> switches;
    std::vector<ViewConfig> configs;
    std::vector<ViewMacro> macros;
    std::vector<ViewFile> files;
    std::string selection;
};

void Look(const RunView& view, void* context) {
    Seen& seen = *static_cast<Seen*>(context);
    ++seen.calls;
    seen.status = view.Status();
    seen.switches = view.Switches();
    seen.configs = view.Configs();
    seen.macros = view.Macros();
    seen.files = view.Files();
    seen.selection = view.Selection();
}

// The observer sees every table as the run left it, on success and after a fatal error alike.
TEST_F(RepeatedRun, TheObserverSeesTheTablesAtEveryEnd) {
    Write("v.ini", "#SWITCH A\n#SWITCH B\n#SWITCH D A B |\n#CONFIG BOTH A B\n#DEFINE M Some  text\n#FILE OUT " +
                       dir + "/v.out\n#DATA IN " + dir + "/none\n#SEND OUT\nA       x\n");
    std::vector<std::string> words = {"velk", "-f" + dir + "/v.ini", "A"};
    Write("w.ini", "#SOURCE V " + dir + "/v.ini\n#INCLUD V\n#ERROR stop\n");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    Seen seen;
    RunRequest request;
    request.atEnd = Look;
    request.context = &seen;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, RunFrontEnd(request, 3, argv.data()));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(0, seen.status);
    ASSERT_EQ(3u, seen.switches.size());
    EXPECT_EQ("A", seen.switches[0].tag);
    EXPECT_EQ(1, seen.switches[0].value);
    EXPECT_EQ("A B |", seen.switches[2].expression);
    EXPECT_EQ(0, seen.switches[2].value);  // derived: not evaluated
    ASSERT_EQ(1u, seen.configs.size());
    EXPECT_EQ("BOTH", seen.configs[0].tag);
    EXPECT_EQ("A B", seen.configs[0].settings);
    ASSERT_EQ(1u, seen.macros.size());
    EXPECT_EQ("Some  text", seen.macros[0].text);
    ASSERT_EQ(2u, seen.files.size());
    EXPECT_EQ(dir + "/v.out", seen.files[0].name);
    EXPECT_FALSE(seen.files[0].open);  // closed at the end of the script
    EXPECT_EQ("A", seen.selection);

    words[1] = "-f" + dir + "/w.ini";
    argv[1] = &words[1][0];
    seen = Seen{};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(1, RunFrontEnd(request, 3, argv.data()));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(1, seen.status);
    ASSERT_EQ(3u, seen.files.size());  // the source V first
    EXPECT_EQ(SourceFile, seen.files[0].type);
    EXPECT_TRUE(seen.files[1].open);  // the #ERROR left it open
    EXPECT_TRUE(seen.files[1].inUse);
}

struct Walked {
    std::vector<std::string> lines;
    bool fail = false;
};

int ReadAll(void* context) {
    Walked& walked = *static_cast<Walked*>(context);
    char line[LineSize];
    while (ReadSourceLine(line, MaxLineLength)) {
        walked.lines.push_back(std::string(CurrentSourceName()) + ":" + std::to_string(CurrentSourceLine()) + ":" + line);
        if (walked.fail) ReportError("Stopped at %s", "line");
    }
    return 7;
}

// A walk reads the script through the reader without running it; a fatal error ends the walk,
// not the process, and the next walk starts afresh.
TEST_F(RepeatedRun, AWalkReadsTheScriptAndCatchesItsEnd) {
    Write("w.ini", "#SAY not run\nline two\n");
    std::string script = dir + "/w";  // ".ini" is tried as velk tries it
    Walked walked;
    WalkRequest request;
    request.script = script.c_str();
    request.body = ReadAll;
    request.context = &walked;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(7, WalkScript(request));
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    ASSERT_EQ(2u, walked.lines.size());
    EXPECT_EQ(script + ".ini:1:#SAY not run\n", walked.lines[0]);

    walked = Walked{};
    walked.fail = true;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(1, WalkScript(request));
    EXPECT_EQ("\nError at " + script + ".ini(1): Stopped at line\n", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(1u, walked.lines.size());

    walked = Walked{};
    EXPECT_EQ(7, WalkScript(request));
    EXPECT_EQ(2u, walked.lines.size());

    std::string missing = dir + "/missing";
    request.script = missing.c_str();
    EXPECT_EQ(WalkNoScript, WalkScript(request));
}

}  // namespace
