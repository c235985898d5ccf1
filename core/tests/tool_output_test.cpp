// The readers of a tool's output over real pipes: what they keep, that a writer is never cut off,
// and the text they give back. A reader that waits on a pipe held open elsewhere is shown end to
// end in extract_external_test (a tool leaving a child in a session of its own).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "kesra/tools.hpp"

using namespace kesra;

namespace {

struct Written {
    std::string text;
    bool all_written = false;
};

// Writes `bytes` into a pipe from another thread, as a tool would, and collects the reader's text.
Written through_a_pipe(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ToolOutputReader reader = tool_output_reader(fds[0]);
    bool all = false;
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        all = done == bytes.size();
        ::close(fds[1]);
    });
    writer.join();
    return {tool_join_output(reader), all};
}

TEST(ToolOutputReader, KeepsTheFirst64KiBAndDrainsTheRest) {
    struct Case {
        std::size_t size;
        std::size_t kept;
    };
    for (const Case c : {Case{0, 0}, Case{10, 10}, Case{65536, 65536}, Case{70000, 65536}, Case{1 << 20, 65536}}) {
        const Written w = through_a_pipe(std::string(c.size, 'x'));
        EXPECT_TRUE(w.all_written) << c.size << ": the writer was cut off";
        EXPECT_EQ(w.text.size(), c.kept) << c.size;
    }
}

TEST(ToolOutputReader, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(through_a_pipe("ok \xff\xfe end\n").text, "ok \uFFFD\uFFFD end\n");
    EXPECT_EQ(through_a_pipe("caf\xc3\xa9").text, "caf\xc3\xa9");
}

TEST(ToolOutputReader, AStreamNotCapturedGivesNothingAtOnce) {
    ToolOutputReader none = tool_output_reader(-1);
    EXPECT_EQ(tool_join_output(none), "");
    ToolOutputReader defaulted;
    EXPECT_EQ(tool_join_output(defaulted), "");
}

} // namespace
