/*
 * Runs the program at KESRA_CLI_PATH and checks its exit status and output: the version text must
 * match exactly, while the help need only contain the program's name.
 */
#include <gtest/gtest.h>

#include "run_process.hpp"

using kesra::test::run_process;

TEST(CliVersion, PrintsNameAndVersionText) {
    for (const char* flag : {"--version", "-V"}) {
        const auto r = run_process(KESRA_CLI_PATH, {flag});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, "kesra-zip-cli 0.1.0 (build 4)\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(CliVersion, HelpGoesToStandardOutput) {
    const auto r = run_process(KESRA_CLI_PATH, {"--help"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find("kesra-zip-cli"), std::string::npos);
}
