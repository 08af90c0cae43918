// The command line around the interactive run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e/harness.hpp"

namespace virelda::e2e {
// Runs the built program through a shell with one option at a time, then once through the harness
// with no answers, and checks exit status, standard output and standard error.
TEST(CommandLine, HelpVersionAndUsage) {
    ScratchDir dir("cli");
    auto run = [&](const char* arg, std::string& out, std::string& err) {
        // The single quotes keep paths with blanks whole, and the empty standard input stops a run
        // that reaches the questions from waiting at a terminal.
        std::string cmd = std::string("cd '") + dir.path.string() + "' && '" + VIRELDA_BINARY + "' " + arg +
                          " >o.txt 2>e.txt </dev/null";
        int st = std::system(cmd.c_str());
        out = readFile(dir.path / "o.txt");
        err = readFile(dir.path / "e.txt");
        // std::system returns a wait status, not the exit code: on Linux an exit with 2 arrives as
        // 512, which this turns back into 2.
        return WEXITSTATUS(st);
    };
    std::string out, err;
    EXPECT_EQ(run("--help", out, err), 0);
    EXPECT_NE(out.find("interactive"), std::string::npos);
    EXPECT_NE(out.find("virelda < answers.txt"), std::string::npos);
    EXPECT_EQ(run("--version", out, err), 0);
    EXPECT_EQ(out, "virelda 1.0b\n");
    EXPECT_EQ(run("--frobnicate", out, err), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err,
              "virelda: The following argument was not expected: --frobnicate\n"
              "usage: virelda [OPTIONS] [EXPORT ...]   (run 'virelda --help' for the options)\n");
    EXPECT_EQ(run("-h", out, err), 0);
    EXPECT_NE(out.find("--replicates N"), std::string::npos);
    EXPECT_EQ(run("-V", out, err), 0);
    EXPECT_EQ(out, "virelda 1.0b\n");
}

TEST(CommandLine, EndOfInputAtTheFirstQuestionEndsWithStatusOne) {
    ScratchDir dir("eof");
    RunResult r = runProgram(dir.path, "");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "virelda: standard input ended while a question was waiting for an answer; run abandoned.\n");
    // The prompt shows that the run got as far as its first question before it ended.
    EXPECT_NE(r.out.find("Input the number of arrays:  "), std::string::npos);
}

}  // namespace virelda::e2e
