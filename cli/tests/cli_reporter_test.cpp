// The command-line progress reporter: the line format, the 200 ms spacing, when progress shows at
// all (only on a terminal, never with --json or --quiet), the blanking line and the fixed answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "main/cli_reporter.hpp"
#include "output_capture.hpp"

namespace {

using namespace std::chrono_literals;
using kesra::ConflictChoice;
using kesra::cli::CliReporter;
using kesra::cli::OutputFlags;
using kesra::cli::progress_line;

// Tests the progress reporter from the pure line format up to its behaviour on a terminal. The
// spacing is driven through advance_at with made-up clock readings, so no test has to wait.
// TerminalStderr swaps the error descriptor for a pseudo-terminal during its lifetime and then
// restores the old pair, so other tests are not affected.
constexpr std::uint64_t kMiB = 1048576;

TEST(CliReporter, ProgressLineFormat) {
    // Percentages and megabytes round down, the percentage stops at 100, and a total of 0 counts
    // as finished. One byte short of 1 MiB is therefore 99% and 0 MB. In the UINT64_MAX rows done
    // * 100 would overflow 64 bits, and half of that odd number lies just below 50%.
    const struct {
        std::uint64_t done, total;
        const char* line;
    } cases[] = {
        {5 * kMiB, 10 * kMiB, "\r 50%  5 / 10 MB"},
        {0, 0, "\r100%  0 / 0 MB"},
        {7, 0, "\r100%  0 / 0 MB"},
        {kMiB - 1, kMiB, "\r 99%  0 / 1 MB"},
        {kMiB, kMiB, "\r100%  1 / 1 MB"},
        {3, 1000, "\r  0%  0 / 0 MB"},
        {20 * kMiB, 10 * kMiB, "\r100%  20 / 10 MB"}, // a later stage with a smaller total
        {UINT64_MAX, UINT64_MAX, "\r100%  17592186044415 / 17592186044415 MB"},
        {UINT64_MAX / 2, UINT64_MAX, "\r 49%  8796093022207 / 17592186044415 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progress_line(c.done, c.total), c.line) << c.done << " of " << c.total;
}

TEST(CliReporter, FirstAdvancePrintsAtOnceThenAtMostEvery200Milliseconds) {
    kesra::test::CapturedOutput captured;
    CliReporter reporter(true, false);
    reporter.set_total(10 * kMiB);
    const auto t0 = CliReporter::Clock::now();
    reporter.advance_at(kMiB, t0);
    reporter.advance_at(kMiB, t0 + 199ms);
    reporter.advance_at(kMiB, t0 + 200ms); // exactly 200 ms is enough
    reporter.advance_at(kMiB, t0 + 300ms);
    reporter.advance_at(kMiB, t0 + 100ms); // a clock reading before the last line
    reporter.set_total(2 * kMiB);          // done is kept
    reporter.advance_at(0, t0 + 400ms);
    // Silent calls still count: the line at 200 ms shows 3 MB, including the one added at 199 ms.
    // The calls at 300 ms and 100 ms print nothing but bring the sum to 5, which the last call
    // shows against the new total of 2, capped at 100%.
    EXPECT_EQ(captured.err(), "\r 10%  1 / 10 MB\r 30%  3 / 10 MB\r100%  5 / 2 MB");
    EXPECT_EQ(captured.out(), "");
}

TEST(CliReporter, WithoutProgressNothingIsWrittenAndNothingBlanked) {
    kesra::test::CapturedOutput captured;
    CliReporter reporter(false, false);
    reporter.set_total(100);
    reporter.advance(50);
    kesra::cli::blank_progress_line(reporter);
    EXPECT_EQ(captured.err(), "");
}

TEST(CliReporter, BlankingLineIsACarriageReturnSixtySpacesAndACarriageReturn) {
    kesra::test::CapturedOutput captured;
    CliReporter reporter(true, false);
    kesra::cli::blank_progress_line(reporter);
    // Sixty columns are enough for the longest line tested above, 40 characters after its carriage
    // return.
    EXPECT_EQ(captured.err(), "\r" + std::string(60, ' ') + "\r");
}

// A pseudo-terminal as standard error, for the terminal test of the real constructor.
class TerminalStderr {
public:
    // The slave can be opened only after grantpt and unlockpt succeed. A failure on the way leaves
    // slave_ at -1, so ready() is false and the output descriptors stay untouched. O_NOCTTY keeps
    // the terminal from becoming the controlling one of the test process.
    TerminalStderr() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ >= 0)
            previous_ = kesra::cli::set_output_fds({kesra::cli::output_fds().out, slave_});
    }
    ~TerminalStderr() {
        if (slave_ >= 0) {
            // Restored before the close, so the program's output never points at a closed
            // descriptor.
            kesra::cli::set_output_fds(previous_);
            ::close(slave_);
        }
        if (master_ >= 0)
            ::close(master_);
    }
    // A copy would restore and close the same descriptors a second time.
    TerminalStderr(const TerminalStderr&) = delete;
    TerminalStderr& operator=(const TerminalStderr&) = delete;
    bool ready() const { return slave_ >= 0; }

private:
    int master_ = -1;
    int slave_ = -1;
    kesra::cli::OutputFds previous_;
};

TEST(CliReporter, ShowsProgressOnlyOnATerminalWithoutJsonOrQuiet) {
    {
        // The inner scope ends this capture before the terminal takes over standard error.
        kesra::test::CapturedOutput captured; // standard error is a file
        EXPECT_FALSE(CliReporter(OutputFlags{}, false).show_progress());
    }
    TerminalStderr terminal;
    if (!terminal.ready())
        GTEST_SKIP() << "no pseudo-terminal can be opened here";
    EXPECT_TRUE(CliReporter(OutputFlags{false, false}, false).show_progress());
    EXPECT_FALSE(CliReporter(OutputFlags{true, false}, false).show_progress());
    EXPECT_FALSE(CliReporter(OutputFlags{false, true}, false).show_progress());
    EXPECT_FALSE(CliReporter(OutputFlags{true, true}, false).show_progress());
}

TEST(CliReporter, AnswersAreFixedAtConstruction) {
    CliReporter extract_many(false, true);
    CliReporter other(false, false);
    EXPECT_TRUE(extract_many.confirm_many(200000, true));
    EXPECT_FALSE(other.confirm_many(200000, false));
    // Asked twice, to see that the first answer does not change the second.
    for (const char* name : {"a.txt", "b.txt"}) {
        const auto answer = other.conflict(name);
        EXPECT_EQ(answer.choice, ConflictChoice::keep_both);
        EXPECT_FALSE(answer.apply_to_all);
    }
}

} // namespace
