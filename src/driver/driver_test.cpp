// SPDX-License-Identifier: MIT
#include "driver/driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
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

}  // namespace
