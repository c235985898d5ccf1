// A stop signal during work: the running jobs are cancelled and leave nothing behind, waiting work
// stays for the next start, and the program ends the normal way; a second signal ends it at once.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/desktop_session.hpp"

namespace kesra::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class DesktopHostileSignals : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::DesktopSession::shared().ready()) << test::DesktopSession::shared().error();
        // A runner in the background hands the program these signals ignored, and an ignored
        // signal stays ignored there.
        for (const int s : {SIGTERM, SIGINT, SIGHUP})
            ::signal(s, SIG_DFL);
        start();
    }

    // The program with one job slot, so that a second job waits.
    void start() {
        const json settings{{"version", 2}, {"jobs", {{"mode", "queue"}, {"max_parallel", 1}}}};
        app_ = std::make_unique<test::DesktopApp>(
            test::DesktopApp::Options{.scenario = "driver", .data_files = {{"settings.json", settings.dump()}}});
        ASSERT_TRUE(app_->wait_report("driver-ready").is_object()) << app_->output();
    }

    std::string script(json steps, json extra = json::object()) {
        extra["steps"] = std::move(steps);
        const json id = app_->value("test_job_start", extra);
        EXPECT_TRUE(id.is_string()) << app_->output();
        return id.is_string() ? id.get<std::string>() : std::string();
    }

    void stop(int signal) { ASSERT_EQ(::kill(app_->pid(), signal), 0); }

    std::unique_ptr<test::DesktopApp> app_;
};

// The files under the folder whose names end in ".part".
int part_files(const std::filesystem::path& folder) {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        n += e.path().filename().string().ends_with(".part") ? 1 : 0;
    return n;
}

// The running job waits on a latch that never opens, so only its cancel flag ends it; the job
// behind it waits for the slot and is kept in the queue file.
TEST_F(DesktopHostileSignals, EachStopSignalCancelsTheRunningJobAndKeepsTheWaitingOne) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        if (signal != SIGTERM)
            start();
        (void)script({{{"op", "latch"}, {"name", "never"}}});
        (void)script({{{"op", "status"}}}, {{"replay", true}, {"paths", {"/home/u/kept"}}});
        stop(signal);
        EXPECT_EQ(app_->wait_exit(60s), 0) << app_->output();
        const std::string log = app_->process_log();
        EXPECT_NE(log.find(" signal SIG"), std::string::npos) << log;
        EXPECT_NE(log.find(" cancels running=1 keeps waiting=1"), std::string::npos) << log;
        EXPECT_NE(log.find(" exit idle, stopped by a signal"), std::string::npos) << log;
        EXPECT_NE(log.find(" exit process ends"), std::string::npos) << log;
        const std::string queue = test::slurp(app_->data() / "work" / "queue.json");
        EXPECT_NE(queue.find("/home/u/kept"), std::string::npos) << queue;
    }
}

// A real compress of a large input: its temporary file goes, and no archive is left.
TEST_F(DesktopHostileSignals, TheRunningCompressLeavesNoPartFile) {
    test::TempDir in;
    test::TempDir out;
    // Zeros in a sparse file: quick to make, seconds to compress.
    std::filesystem::resize_file(in.write("big/zeros.bin", ""), std::uintmax_t{8} << 30);
    const json id =
        app_->value("test_compress_start", {{"paths", {(in / "big").string()}}, {"outDir", out.path().string()}});
    ASSERT_TRUE(id.is_string()) << app_->output();
    test::eventually([&] { return part_files(out.path()) != 0; }, 30s);
    ASSERT_EQ(part_files(out.path()), 1) << "the compress did not start writing";
    stop(SIGTERM);
    EXPECT_EQ(app_->wait_exit(120s), 0) << app_->output();
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    EXPECT_NE(app_->process_log().find(" exit idle, stopped by a signal"), std::string::npos) << app_->process_log();
}

// A job that never looks at its flag keeps the program; the second signal ends it at once.
TEST_F(DesktopHostileSignals, ASecondSignalEndsAtOnce) {
    (void)script({{{"op", "sleep"}, {"ms", 120000}}});
    stop(SIGTERM);
    ASSERT_TRUE(app_->wait_log(" signal SIGTERM", 30s)) << app_->process_log();
    stop(SIGTERM);
    EXPECT_EQ(app_->wait_exit(30s), 128 + SIGTERM) << app_->output();
    EXPECT_EQ(app_->process_log().find(" exit process ends"), std::string::npos);
}

} // namespace
} // namespace kesra::app
