// The package's side of its talk with the reader process: answers that do not hold together, or
// claim more than ever arrives, end as a damaged package, never as a crash or a wait.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/msi/package.hpp"
#include "util/fd.hpp"

namespace kesra::msi {
namespace {

std::string u32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string message(std::string_view payload) {
    return u32(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

// A package over a reader that has already said `answers` and then ended its side; it still takes
// the package's questions, so that only its answers decide.
struct Talk {
    util::UniqueFd reader;
    Result<std::unique_ptr<Package>> package = CoreError::invalid_argument("not attached");
};

Talk over(const std::string& answers) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Talk t{util::UniqueFd(pair[1])};
    EXPECT_TRUE(util::write_full(t.reader.get(), answers).ok());
    EXPECT_EQ(::shutdown(t.reader.get(), SHUT_WR), 0);
    t.package = Package::attach(util::UniqueFd(pair[0]), -1);
    return t;
}

std::string issue_of(const CoreError& e) {
    return e.archive_issue() ? e.archive_issue()->message : "not an archive issue: " + e.message();
}

constexpr std::string_view kStopped = "the package is damaged: its reader stopped";
constexpr std::array<std::string_view, 1> kName = {"Name"};

TEST(MsiPackageReader, AnOpeningThatFailsOrNeverAnswersIsADamagedPackage) {
    struct Case {
        const char* what;
        std::string answers;
        std::string_view issue;
    };
    const Case cases[] = {
        {"the reader's own error", message("E" + message("not a readable installer package")),
         "not a readable installer package"},
        {"nothing at all", "", kStopped},
        {"a length and no more", u32(5), kStopped},
        {"an empty answer", message(""), kStopped},
    };
    for (const Case& c : cases) {
        auto t = over(c.answers);
        auto& pkg = t.package;
        ASSERT_FALSE(pkg.ok()) << c.what;
        EXPECT_EQ(pkg.error().code(), ErrorCode::CorruptArchive) << c.what;
        EXPECT_EQ(issue_of(pkg.error()), c.issue) << c.what;
    }
}

TEST(MsiPackageReader, AnswersThatDoNotHoldTogetherStopTheReader) {
    const std::string hello = message("K");
    struct Case {
        const char* what;
        std::string rows_answer;
    };
    const Case cases[] = {
        // Two rows are announced, one arrives.
        {"rows cut short", message("K" + u32(2) + std::string(1, '\1') + u32(1) + "a")},
        {"an unknown kind of cell", message("K" + u32(1) + std::string(1, '\7'))},
        {"a text longer than its answer", message("K" + u32(1) + std::string(1, '\1') + u32(1000) + "abc")},
        // 200 MiB are claimed and a few bytes sent before the end: nothing that size is waited for.
        {"a length far beyond what arrives", u32(200u << 20) + "K" + u32(0)},
        {"a length over the largest answer", u32(0xFFFFFFFFu) + "K"},
    };
    for (const Case& c : cases) {
        auto t = over(hello + c.rows_answer);
        auto& pkg = t.package;
        ASSERT_TRUE(pkg.ok()) << c.what;
        auto rows = (*pkg)->rows("File", kName);
        ASSERT_FALSE(rows.ok()) << c.what;
        EXPECT_EQ(issue_of(rows.error()), kStopped) << c.what;
        // Once stopped, every later question fails the same way without asking.
        auto again = (*pkg)->rows("File", kName);
        ASSERT_FALSE(again.ok()) << c.what;
        EXPECT_EQ(issue_of(again.error()), kStopped) << c.what;
    }
}

TEST(MsiPackageReader, AStreamAnsweringMoreThanAskedStopsTheReader) {
    const std::string answers = message("K") + message("K" + u32(7)) + message("K" + u32(8) + "too long");
    auto t = over(answers);
    auto& pkg = t.package;
    ASSERT_TRUE(pkg.ok()) << pkg.error().message();
    auto stream = (*pkg)->stream("Data1.cab");
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    std::array<std::uint8_t, 4> out{};
    auto n = (*stream)->read_at(0, out);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(issue_of(n.error()), kStopped);
}

} // namespace
} // namespace kesra::msi
