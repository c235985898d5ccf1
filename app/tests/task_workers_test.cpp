// The few task workers that run the asynchronous commands stay free for other commands while
// commands wait for their file, key-derivation and database work on the blocking pool: first the
// pool itself, then real commands over a real ledger whose connection the test holds.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kesra/backup.hpp"
#include "kesra/secret.hpp"
#include "shell/pools.hpp"
#include "state/lock_gate.hpp"
#include "support/command_rig.hpp"
#include "support/pdf_samples.hpp"
#include "support/temp_dir.hpp"

namespace kesra::app {
namespace {

using nlohmann::json;
using test::CommandRig;

TEST(TaskWorkers, WorkersThatWaitLeaveTheirPlaceToQueuedWork) {
    shell::ThreadPool pool(2, 2, 0);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::vector<std::future<void>> waited;
    for (int i = 0; i < 2; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        waited.push_back(done->get_future());
        ASSERT_TRUE(pool.submit([released, done] {
            const shell::PoolWait waiting;
            released.wait();
            done->set_value();
        }));
    }
    std::promise<void> ran;
    std::future<void> third = ran.get_future();
    ASSERT_TRUE(pool.submit([&ran] { ran.set_value(); }));
    EXPECT_EQ(third.wait_for(CommandRig::kPatience), std::future_status::ready) << "both workers were held";

    release.set_value();
    for (auto& w : waited)
        EXPECT_EQ(w.wait_for(CommandRig::kPatience), std::future_status::ready);
}

// As many slow commands as there are task workers, each waiting for the ledger's connection that
// the test holds, leave a command that needs no ledger its answer; once the connection is free
// every one of them answers.
TEST(TaskWorkers, SlowCommandsDoNotStallTheOthers) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    const test::TempDir files;
    const auto pdf = files.write("in/a.pdf", test::sample_pdf());
    const auto backup = files.path() / "b.kesrabackup";
    {
        LedgerContext& ledger = rig.ledger();
        ASSERT_TRUE(kesra::backup_export(ledger.ledger, *ledger.store, backup, SecretString("backup passphrase")).ok());
    }
    const std::vector<std::pair<std::string, json>> slow = {
        {"lock_verify_passcode", {{"code", "1234"}, {"forChange", false}}},
        {"lock_recovery_proof", {{"path", backup.string()}, {"passphrase", "backup passphrase"}}},
        {"lock_enable", {{"method", "passcode"}, {"passcode", "1234"}, {"confirm", "1234"}}},
        {"pdf_candidates", {{"path", pdf.string()}}},
        {"compress_start", {{"paths", {pdf.string()}}, {"opts", {{"mode", "fixed"}}}}},
        {"lock_status", json::object()},
    };
    const std::size_t workers = shell::task_pool().kept_threads();
    std::vector<std::function<test::RigReply()>> answers;
    {
        auto guard = rig.ledger().ledger.lock();
        for (std::size_t i = 0; i < workers; ++i) {
            const auto& [name, args] = slow[i % slow.size()];
            answers.push_back(rig.send(name, args));
        }
        const auto quick = rig.call("lock_os_status");
        EXPECT_TRUE(quick.ok) << quick.text;
        EXPECT_EQ(quick.text, R"({"available":false,"reason":"unsupported"})");
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(slow[i % slow.size()].first);
        EXPECT_FALSE(answers[i]().text.empty());
    }
}

} // namespace
} // namespace kesra::app
