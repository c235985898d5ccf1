// An extraction stopped in the middle of an entry: cancelled, it cleans up itself; killed, the
// next start-up recovery removes its staging folder. Either way the destination holds nothing of it.
#include <gtest/gtest.h>

#include "kesra/archive_detect.hpp"
#include "kesra/extract.hpp"
#include "kesra/journal.hpp"
#include "kesra/ledger_recovery.hpp"
#include "support/forked_child.hpp"
#include "support/memory_secret_store.hpp"
#include "support/recording_reporter.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

// Interrupts the extraction of a two-entry zip during its second entry and checks that neither the
// destination nor the journal keeps a trace of it. The fixture builds the archive and opens the
// ledger once, and each test then opens its own context on the same data folder and key store.
// Both act from the reporter's on_advance hook at the second advance. One sets the cancel flag and
// lets extract_run return; the other parks a forked child there until the parent kills it and runs
// ledger_recover_interrupted again.
class ExtractInterruptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dest_);
        test::write_zip(zip_, {{"small.txt", "first"},
                               {"big.bin", test::random_bytes(6 << 20, 9), false, 0100644, zip::method::store}});
        // The ledger exists with its key before any fork, so that both sides open the same one.
        auto ctx = ledger_recover_interrupted(data_, store_);
        ASSERT_TRUE(ctx.ok()) << ctx.error().message();
    }

    ExtractOptions options() {
        ExtractOptions o;
        o.archive = zip_;
        o.dest = dest_;
        o.flat = true;
        return o;
    }

    std::vector<std::string> dest_names() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dest_))
            out.push_back(e.path().filename().string());
        return out;
    }

    // Declared first because the paths below are built from it; it is also destroyed last.
    test::TempDir tmp_;
    fs::path data_ = tmp_ / "data";
    fs::path zip_ = tmp_ / "a.zip";
    fs::path dest_ = tmp_ / "dest";
    std::shared_ptr<test::MemorySecretStore> store_ = std::make_shared<test::MemorySecretStore>();
};

} // namespace

TEST_F(ExtractInterruptedTest, CancelMidEntryLeavesNothing) {
    auto ctx = ledger_recover_interrupted(data_, store_);
    ASSERT_TRUE(ctx.ok());
    test::RecordingReporter reporter;
    CancelFlag cancel{false};
    reporter.on_advance = [&] {
        if (reporter.advances.size() == 2)
            cancel = true; // inside big.bin, after its first chunk
    };
    auto r = extract_run(ctx->ledger, options(), ArchiveFormat::zip, self_extractor_start, reporter, cancel);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
    EXPECT_TRUE(dest_names().empty());
    EXPECT_TRUE(journal_list(data_)->empty());
}

TEST_F(ExtractInterruptedTest, KilledMidEntryIsCleanedByRecovery) {
    test::ForkedChild child([&](int fd) {
        auto ctx = ledger_recover_interrupted(data_, store_);
        // _exit skips the exit handlers and stream buffers the child inherited from the parent.
        if (!ctx.ok())
            ::_exit(4);
        test::RecordingReporter reporter;
        reporter.on_advance = [&] {
            if (reporter.advances.size() == 2) {
                // Sent from inside the callback, so the parent looks at the destination while the
                // entry is still half written.
                test::send_line(fd, "writing");
                test::wait_to_be_killed();
            }
        };
        CancelFlag cancel{false};
        (void)extract_run(ctx->ledger, options(), ArchiveFormat::zip, self_extractor_start, reporter, cancel);
        test::send_line(fd, "finished");
    });
    ASSERT_EQ(child.line(), "writing");
    const auto during = dest_names();
    ASSERT_EQ(during.size(), 1u);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(during[0].rfind(".kesrazip-staging-", 0), 0u);
    EXPECT_TRUE(fs::exists(dest_ / during[0] / "small.txt"));
    child.kill_and_reap();

    // Recovery runs only after the child is reaped, when no process is writing there.
    auto ctx = ledger_recover_interrupted(data_, store_);
    ASSERT_TRUE(ctx.ok()) << ctx.error().message();
    EXPECT_TRUE(dest_names().empty());
    EXPECT_TRUE(journal_list(data_)->empty());
}
