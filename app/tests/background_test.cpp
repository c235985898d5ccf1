// Launch requests routed by the settings, and work started in the background with no window: the
// jobs' notices on the fake notification service, the quick window as the fallback, and the end of
// a first start once its jobs are done. The test build's background starters stand in for the
// operation commands: compress over the core's compress_run, extract as a scripted job.
#include <gtest/gtest.h>

#include "support/desktop_session.hpp"
#include "support/fake_notifications.hpp"

namespace kesra::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Gives the file name and its text as a pair, the form in which .data_files takes an entry. Only
// the shell section can be set here; a test that needs another section builds the whole JSON
// itself.
std::pair<std::string, std::string> settings(const json& shell) {
    return {"settings.json", json{{"version", 2}, {"shell", shell}}.dump()};
}

// Every scripted extract job plays this same outcome whatever its archive, so a notice ends in
// "a", the last part of dest, even for b.zip.
const std::string kExtractDone =
    R"([{"op":"outcome","value":{"dest":"/work/out/a"}}])";

class Background : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no app is launched without
    // a ready desktop session.
    void SetUp() override { ASSERT_TRUE(DesktopSession::shared().ready()) << DesktopSession::shared().error(); }

    // The requests a window took, in order.
    static json requests_of(const DesktopApp& app, const std::string& label, std::chrono::seconds within = 20s) {
        // Polls the app's reports about every 100 ms until one for this label carries a request.
        // The result is what had arrived by then; a request that comes later is not in it.
        const auto end = std::chrono::steady_clock::now() + within;
        json out = json::array();
        while (std::chrono::steady_clock::now() < end) {
            out = json::array();
            for (const auto& r : app.reports()) {
                // The type check has to come first: value() throws on JSON that is not an object.
                // The scenario is compared before data is read.
                if (r.is_object() && r.value("scenario", "") == "requests" && r["data"]["label"] == label)
                    for (const auto& q : r["data"]["requests"])
                        out.push_back(q);
            }
            if (!out.empty())
                return out;
            std::this_thread::sleep_for(100ms);
        }
        // Time ran out: the empty array is returned without failing here, and the caller's
        // comparison with a non-empty list reports it.
        return out;
    }
};

TEST_F(Background, TwoArchivesStartTwoJobsWithoutAWindowAndTheFirstStartEndsAfterThem) {
    // Declared before the app so that the service exists when the app starts and, as locals are
    // destroyed in reverse order, outlives it.
    FakeNotifications service(false);
    DesktopApp app({.scenario = "requests",
                    .args = {"--extract", "/in/a.zip", "/in/b.zip"},
                    .env = {"KESRA_TEST_EXTRACT_STEPS=" + kExtractDone},
                    .data_files = {settings({{"extract_mode", "background"}})}});
    EXPECT_EQ(app.wait_exit(60s), 0) << app.output();
    const auto shown = service.notifies(2);
    // Fatal on purpose, since the lines below index shown[0] and shown[1].
    ASSERT_EQ(shown.size(), 2u) << app.output();
    for (const auto& n : shown)
        EXPECT_EQ(n["summary"], "Extracted");
    std::vector<std::string> bodies{shown[0]["body"], shown[1]["body"]};
    // The two jobs may finish in either order, so the bodies are sorted before they are compared.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"a.zip → a", "b.zip → a"}));
    EXPECT_TRUE(app.reports().empty()) << "no window showed a page";
}

TEST_F(Background, TheSecondOfThreeFailingToStartGivesOneNoticeAndTheThirdNeverStarts) {
    FakeNotifications service(false);
    DesktopApp app({.scenario = "requests",
                    .args = {"--extract", "/in/a.zip", "/in/b-fail-start.zip", "/in/c.zip"},
                    .env = {"KESRA_TEST_EXTRACT_STEPS=" + kExtractDone},
                    .data_files = {settings({{"extract_mode", "background"}})}});
    // The failed start of one archive does not change the exit status, which is still 0.
    EXPECT_EQ(app.wait_exit(60s), 0) << app.output();
    const auto shown = service.notifies(2);
    ASSERT_EQ(shown.size(), 2u) << app.output();
    // The order of the two notices is not fixed, so they are told apart by summary: the start
    // failure carries "Kesra-ZIP", the finished job another one. If neither matched, the body
    // checks below would fail.
    const json started = shown[0]["summary"] == "Kesra-ZIP" ? shown[0] : shown[1];
    const json done = shown[0]["summary"] == "Kesra-ZIP" ? shown[1] : shown[0];
    EXPECT_EQ(started["body"], "Some could not be started: cannot start /in/b-fail-start.zip");
    EXPECT_EQ(done["body"], "a.zip → a");
    // Asked again after the exit, when the app can send nothing more. A started c.zip would have
    // played the same steps and added a third notice, "c.zip → a".
    EXPECT_EQ(service.notifies().size(), 2u) << "c.zip never started";
}

TEST_F(Background, WhatCannotRunWithoutAWindowGoesToTheQuickWindow) {
    struct Case {
        std::string name;
        bool service;
        bool portable;
        std::vector<std::string> args;
        json shell;
        json want;
        std::string label = "quick";
    };
    const json extract = {{"kind", "extract"}, {"paths", {"/in/a.zip"}}};
    // Each row expects exactly one request in the window named by label. Where the first of two
    // archives fails to start, both paths arrive together in that one request; in the test above,
    // where one job was already running, a notice was given instead.
    const std::vector<Case> cases{
        {"no notification service", false, false, {"--extract", "/in/a.zip"}, {{"extract_mode", "background"}}, extract},
        // A portable data folder without its passphrase has no ledger open: the main window.
        {"portable, no ledger", true, true, {"--extract", "/in/a.zip"}, {{"extract_mode", "background"}}, extract,
         "main"},
        {"the first fails to start", true, false, {"--extract", "/in/fail-start.zip", "/in/b.zip"},
         {{"extract_mode", "background"}}, {{"kind", "extract"}, {"paths", {"/in/fail-start.zip", "/in/b.zip"}}}},
        {"extract_to is never background", true, false, {"--extract-to", "/out", "/in/a.zip"},
         {{"extract_mode", "background"}},
         {{"kind", "extract_to"}, {"dir", "/out"}, {"paths", {"/in/a.zip"}}, {"flat", false}}},
        {"panel mode", true, false, {"--extract", "/in/a.zip"}, {{"extract_mode", "panel"}}, extract},
    };
    for (const auto& c : cases) {
        // Optional because one case needs the service to be absent. It is made before the app and
        // destroyed after it, anew for each case.
        std::optional<FakeNotifications> service;
        if (c.service)
            service.emplace(false);
        DesktopApp app({.scenario = "requests", .args = c.args, .portable = c.portable,
                        .data_files = {settings(c.shell)}});
        // Not fatal, so the remaining cases still run, and the case name tells which one failed.
        // json::array keeps the expected value a list of one request.
        EXPECT_EQ(requests_of(app, c.label), json::array({c.want})) << c.name << "\n" << app.output();
        if (service) {
            // Checked only after the request has reached the window, so the routing decision has
            // already been made.
            EXPECT_TRUE(service->notifies().empty()) << c.name;
        }
    }
}

TEST_F(Background, AWrongPasswordHandsTheArchiveToTheQuickWindowInsteadOfANotice) {
    FakeNotifications service(false);
    DesktopApp app({.scenario = "requests",
                    .args = {"--extract", "/in/locked.zip"},
                    .env = {R"(KESRA_TEST_EXTRACT_STEPS=[{"op":"fail","code":"WRONG_PASSWORD"}])"},
                    .data_files = {settings({{"extract_mode", "background"}})}});
    // The job fails with the scripted code, and the window then gets the same kind of request as a
    // launch routed straight to it.
    EXPECT_EQ(requests_of(app, "quick"), json::array({{{"kind", "extract"}, {"paths", {"/in/locked.zip"}}}})) << app.output();
    EXPECT_TRUE(service.notifies().empty());
}

TEST_F(Background, CompressInBackgroundMakesTheArchiveShowsZipCreatedAndEnds) {
    FakeNotifications service(false);
    TempDir in;
    const auto file = in.write("report.txt", "kesra background compress");
    DesktopApp app({.scenario = "requests",
                    .args = {"--compress", file.string()},
                    .data_files = {settings({{"compress_mode", "background"}})}});
    EXPECT_EQ(app.wait_exit(60s), 0) << app.output();
    const auto shown = service.notifies(1);
    ASSERT_EQ(shown.size(), 1u) << app.output();
    EXPECT_EQ(shown[0]["summary"], "ZIP created");
    EXPECT_EQ(shown[0]["body"], "report.zip\nNo password · recorded in the ledger");
    EXPECT_TRUE(std::filesystem::exists(in.path() / "report.zip"));
    // A separate program tests the archive, so the check does not rest on the code that wrote it.
    // Its output goes to a log that is shown if the exit status is not 0.
    const pid_t t = spawn_child({"7zz", "t", (in.path() / "report.zip").string()}, DesktopSession::shared().env(),
                                in.path() / "7zz.log");
    EXPECT_EQ(wait_child(t, 60s), 0) << slurp(in.path() / "7zz.log");
}

TEST_F(Background, ANewArchivesPasswordIsCopiedAndClearedAndTheProgramWaitsForTheClear) {
    FakeNotifications service(false);
    TempDir in;
    const auto file = in.write("report.txt", "kesra background compress");
    DesktopApp app({.scenario = "requests",
                    .args = {"--compress", file.string()},
                    .env = {"KESRA_TEST_BG_PASSWORD=kesra-pass-1"},
                    .data_files = {{"settings.json", json{{"version", 2},
                                                          {"shell", {{"compress_mode", "background"}}},
                                                          {"clipboard", {{"auto_copy", true}, {"clear_after_secs", 5}}}}
                                                         .dump()}}});
    // The notice is awaited before the exit, unlike in the tests above: the clipboard has to be
    // read while the password is still there, within the 5 seconds set by clear_after_secs. After
    // the exit it would already be cleared.
    const auto shown = service.notifies(1, 60s);
    ASSERT_EQ(shown.size(), 1u) << app.output();
    EXPECT_EQ(shown[0]["summary"], "ZIP created");
    EXPECT_EQ(shown[0]["body"], "report.zip\nPassword copied (cleared in 5 s)");
    EXPECT_EQ(clipboard_text(), "kesra-pass-1");
    EXPECT_EQ(app.wait_exit(60s), 0) << app.output();
    // At this point no job was left and one clear was pending, so the clear alone kept the program
    // running.
    EXPECT_NE(app.process_log().find(" waiting jobs=0 clears=1 background=0\n"), std::string::npos) << app.process_log();
    // The clear was made, not told as left undone.
    EXPECT_EQ(service.notifies().size(), 1u) << app.output();
}

} // namespace
} // namespace kesra::test
