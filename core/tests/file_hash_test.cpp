/*
 * Runs the file hasher on real files in a temporary directory and checks the digest it returns,
 * the byte counts it reports and the error code it gives on failure. Each call takes a path, a
 * progress reporter and a cancel flag. The recording reporter keeps what it was told, so its list
 * of advances shows how far reading got before a call ended.
 */
#include "kesra/file_hash.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/recording_reporter.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

using namespace kesra;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

} // namespace

TEST(FileSha256, HashesKnownContentAndReportsEachChunk) {
    test::TempDir tmp;
    struct Case {
        std::size_t size;
        const char* sha256;
        std::vector<std::uint64_t> advances;
    };
    // Progress comes in chunks of 1 MiB and a shorter last one: 3000000 - 2 * 1048576 = 902848. An
    // empty file gets a valid digest and no advance at all, not an advance of zero.
    const Case cases[] = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", {}},
        {3000000,
         "4d3870d4655ed773027a713ea136507d22e076248e0e9cc920a996039653b76f",
         {1048576, 1048576, 902848}},
    };
    for (const Case& c : cases) {
        const auto path = tmp.write("f" + std::to_string(c.size), test::counting_bytes(c.size));
        test::RecordingReporter rep;
        CancelFlag cancel{false};
        auto digest = file_sha256(path, rep, cancel);
        ASSERT_TRUE(digest.ok()) << digest.error().message();
        EXPECT_EQ(*digest, c.sha256);
        EXPECT_EQ(rep.advances, c.advances);
        // The hasher announces no phase and no total; a caller that wants either must report it
        // itself.
        EXPECT_THAT(rep.phases, IsEmpty());
        EXPECT_THAT(rep.totals, IsEmpty());
    }

    const auto abc = tmp.write("abc", "abc");
    test::RecordingReporter rep;
    CancelFlag cancel{false};
    EXPECT_EQ(*file_sha256(abc, rep, cancel),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FileSha256, CancelFlagIsReadBeforeEveryChunk) {
    test::TempDir tmp;
    const auto path = tmp.write("big", test::counting_bytes(3000000));

    test::RecordingReporter before;
    CancelFlag set{true};
    auto r = file_sha256(path, before, set);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
    EXPECT_THAT(before.advances, IsEmpty());

    // Cancelled by another party after the first chunk: no second chunk is read.
    test::RecordingReporter during;
    CancelFlag flag{false};
    // The callback runs while the first chunk is being reported, so the flag is already set when
    // the hasher looks at it before the second.
    during.on_advance = [&] { flag = true; };
    r = file_sha256(path, during, flag);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
    EXPECT_THAT(during.advances, ElementsAre(1048576u));
}

TEST(FileSha256, OpenAndReadFailuresAreIoErrors) {
    test::TempDir tmp;
    NullJobReporter rep;
    CancelFlag cancel{false};

    auto missing = file_sha256(tmp / "missing", rep, cancel);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::Io);

    // A folder opens but cannot be read.
    auto folder = file_sha256(tmp.path(), rep, cancel);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().code(), ErrorCode::Io);

    // The other user needs execute permission on the folder to reach the file inside, so that the
    // refusal comes from the file's own mode.
    std::filesystem::permissions(tmp.path(),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    const auto closed = tmp.write("closed", "secret");
    std::filesystem::permissions(closed, std::filesystem::perms::none);
    const auto code = test::run_unprivileged([&] {
        NullJobReporter r;
        CancelFlag c{false};
        auto d = file_sha256(closed, r, c);
        // The outcome is packed into an int: 0 means the file was hashed, 1 an Io error, 2 some
        // other error.
        return d.ok() ? 0 : (d.error().code() == ErrorCode::Io ? 1 : 2);
    });
    if (!code)
        GTEST_SKIP() << "cannot drop root to user 65534, so nothing is unreadable here";
    EXPECT_EQ(*code, 1);
}
