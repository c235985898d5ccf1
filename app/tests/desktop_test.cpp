// The desktop program in real windows: Xvfb, a private bus and keyring, openbox, WebKitGTK. The
// test build serves the test page, which runs the scenario the test names and reports back.
#include <signal.h>

#include <fstream>
#include <regex>
#include <gtest/gtest.h>

#include "support/desktop_session.hpp"
#include "support/hex_text.hpp"
#include "support/secret_service_session.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/version.hpp"

namespace kesra::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Args = std::vector<std::string>;

// The session is one shared object, so the tests also share its home folder and its clipboard. A
// test that depends on what a file there holds has to remove or write that file itself.
class Desktop : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so a session that did not start
    // shows its own error instead of a timeout in each wait.
    void SetUp() override { ASSERT_TRUE(DesktopSession::shared().ready()) << DesktopSession::shared().error(); }
};

TEST_F(Desktop, BridgeAnswersValuesErrorObjectsAndShellTexts) {
    DesktopApp app({.scenario = "bridge"});
    const json r = app.wait_report("bridge");
    // A wait that runs out gives a value that is no object. Stop here in that case, because the
    // lookups below need the keys to exist in a const value.
    ASSERT_TRUE(r.is_object()) << app.output();
    const json& d = r["data"];
    // The echo carries a number, a string and a null in one array, so a bridge that changes a type
    // or drops the null is noticed.
    EXPECT_EQ(d["echo"], (json{{"ok", true}, {"value", {{"a", {1, "two", nullptr}}}}}));
    EXPECT_EQ(d["fail"]["error"], (json{{"code", "WRONG_PASSWORD"}, {"message", "wrong password"}}));
    EXPECT_EQ(d["wrongCase"]["error"], "command Window_ready not found");
    // The first of the two blanks belongs to the name that was sent. Names are matched exactly, so
    // neither the case above nor a trailing space is forgiven.
    EXPECT_EQ(d["trailingSpace"]["error"], "command window_ready  not found");
    // A required key that is absent gets the longer text. A key that is present with a bad value,
    // as with the UUID below, names only what was expected.
    EXPECT_EQ(d["noLimit"]["error"],
              "invalid args `limit` for command `ledger_page`: command ledger_page missing required key limit");
    EXPECT_EQ(d["badUuid"]["error"], "invalid args `jobId` for command `job_cancel`: expected a UUID");
    EXPECT_EQ(d["unsupported"]["error"], (json{{"code", "UPDATE_UNSUPPORTED"}, {"message", "not on this system yet"}}));
    EXPECT_EQ(d["plugin"]["error"], "Command plugin:shell|open not allowed by ACL");
    EXPECT_EQ(d["locale"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(d["copyMissing"]["error"]["code"], "INPUT_NOT_FOUND");
    EXPECT_EQ(d["copyExisting"]["error"]["code"], "INVALID_ARGUMENT");
    // A message without the view's token is not ours: refused before any command sees it.
    EXPECT_FALSE(d["notObject"]["ok"].get<bool>());
    EXPECT_EQ(d["label"]["value"], "main");
    EXPECT_EQ(d["posed"]["value"], "main");
    EXPECT_EQ(d["dropped"]["error"]["code"], "INTERNAL");
    EXPECT_EQ(d["theme"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_FALSE(d["badTheme"]["ok"].get<bool>());
    EXPECT_EQ(r["label"], "main");
    // Two plain strings in braces make a JSON array, not an object, so this compares the order of
    // the two entries as well.
    EXPECT_EQ(d["order"], (json{"quick", "slow"}));
}

// A user whose GTK settings prefer dark: choosing "light" makes the page light, and handing the
// theme back to the system makes it dark again rather than leaving GTK's own default.
TEST_F(Desktop, NoWindowThemeHandsBackTheUsersDarkPreference) {
    // Declared before the app so that the folder outlives it. Only this app gets it as its
    // configuration folder, so the dark preference does not leak into the shared session's other
    // tests.
    TempDir config;
    std::filesystem::create_directories(config.path() / "gtk-3.0");
    std::ofstream(config.path() / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
    DesktopApp app({.scenario = "theme", .env = {"XDG_CONFIG_HOME=" + config.path().string()}});
    const json r = app.wait_report("theme");
    ASSERT_TRUE(r.is_object()) << app.output();
    // True stands for dark. The last value has to return to true: a theme that merely stayed on
    // the chosen light one would give false there.
    EXPECT_EQ(r["data"], (json{{"start", true}, {"light", false}, {"system", true}}));
}

TEST_F(Desktop, EventsFromFourThreadsKeepEachThreadsOrderAndEmitToHitsOneWindow) {
    DesktopApp app({.scenario = "events"});
    // Longer than the usual wait, since ten thousand events have to pass through to the page
    // before it reports.
    const json r = app.wait_report("events", 60s);
    ASSERT_TRUE(r.is_object()) << app.output();
    // An exact total catches a lost event as well as one delivered twice. Order is reported
    // separately, because the threads may interleave freely and only the sequence within each
    // thread has to hold.
    EXPECT_EQ(r["data"]["total"], 10000);
    EXPECT_EQ(r["data"]["inOrder"], true);
    EXPECT_EQ(r["data"]["direct"], 1);
}

TEST_F(Desktop, PolicyRunsTheModuleOnlyAndRefusesOtherPlaces) {
    DesktopApp app({.scenario = "policy"});
    const json r = app.wait_report("policy");
    ASSERT_TRUE(r.is_object()) << app.output();
    const json& d = r["data"];
    EXPECT_EQ(d["moduleRan"], true);
    EXPECT_EQ(d["inlineRan"], false);
    EXPECT_EQ(d["openWindow"], true);
    EXPECT_EQ(d["frameRan"], false);
    EXPECT_EQ(d["missingRefused"], true);
    EXPECT_EQ(d["lateInlineRan"], false);
    const std::string csp = d["csp"].get<std::string>();
    // The comparison stops at the start of the hash, because a hash source in a policy is the
    // digest of a script's text and changes whenever that script does. The parts before it have to
    // match to the letter and in this order.
    EXPECT_TRUE(csp.starts_with("default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                                "connect-src ipc:; script-src 'self' 'sha256-"))
        << csp;
    EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);
    // This comes as a second report after the first. The address is still the app's own page, so
    // the refused attempts did not navigate the window away.
    const json stayed = app.wait_report("policy-stayed");
    ASSERT_TRUE(stayed.is_object()) << app.output();
    EXPECT_EQ(stayed["data"]["href"], "kesra://app/index.html");
}

TEST_F(Desktop, SecondStartHandsOverItsArgumentsExactly) {
    DesktopApp first({.scenario = "idle"});
    // The second start must find an instance that is already up. Started too early, it could
    // become the running instance itself and nothing would be handed over.
    ASSERT_TRUE(first.wait_log(" running ")) << first.output();
    TempDir cwd;
    // Each argument is a hard case for the hand-over: a lone "--", an empty string, bytes that are
    // not valid UTF-8, and a line break inside a name.
    const std::vector<std::string> args{"--extract", "--", "", "caf\xe9\xff.zip", "two\nlines"};
    DesktopApp second(
        {.scenario = "idle", .args = args, .env = {"KESRAZIP_DATA_DIR=" + first.data().string()}, .cwd = cwd.path()});
    EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
    const json r = first.wait_report("second-start");
    ASSERT_TRUE(r.is_object()) << first.output();
    // Arguments travel as hex because JSON strings must be UTF-8 and these bytes are not. The list
    // begins with the program's own path, as argv does, so the expected array has six entries for
    // five arguments.
    json expected = json::array({hex_text(KESRA_DESKTOP_PROBE)});
    for (const auto& a : args)
        expected.push_back(hex_text(a));
    EXPECT_EQ(r["data"]["argv"], expected);
    EXPECT_EQ(r["data"]["cwd"], hex_text(cwd.path().string()));
    // The log has the summary, lossy and escaped: one line whatever the bytes.
    ASSERT_TRUE(first.wait_log(" forwarded ")) << first.process_log();
    // Five arguments give two flags and three paths: the empty string, the name with the odd bytes
    // and the one with the line break each count as a path. The newline right after the count
    // shows that nothing of the names spilled into the log.
    EXPECT_NE(first.process_log().find(" forwarded flags=[--extract --] paths=3\n"), std::string::npos)
        << first.process_log();
    EXPECT_NE(second.process_log().find(" start flags=[--extract --] paths=3\n"), std::string::npos);
}

// --help, -h and --version answer on standard output and end: the running instance is not reached
// (no hand-over, no log line), and the help names every switch the manual page lists.
TEST_F(Desktop, HelpAndVersionPrintAndEndWithoutReachingTheRunningInstance) {
    DesktopApp first({.scenario = "idle"});
    ASSERT_TRUE(first.wait_log(" running ")) << first.output();
    // The list of switches is read from the manual page itself, so a switch added there and
    // forgotten in the help fails this test without any change here.
    const std::string manual = slurp(std::filesystem::path(KESRA_APP_SOURCE_DIR) / "../docs/Kesra-ZIP.1");
    std::vector<std::string> listed;
    // The page is roff source, where a hyphen is written as a backslash and a minus. The pattern
    // takes one or more of these, a small letter, then letters, digits or further escaped hyphens;
    // the replacement below turns "\-\-extract\-here" into "--extract-here".
    const std::regex option(R"((\\-)+[a-z](?:[a-z0-9]|\\-)*)");
    for (auto it = std::sregex_iterator(manual.begin(), manual.end(), option); it != std::sregex_iterator(); ++it)
        listed.push_back(std::regex_replace(it->str(), std::regex(R"(\\-)"), "-"));
    // A floor on the count, so that a pattern that stops matching the page cannot leave the loop
    // below with nothing to check.
    ASSERT_GE(listed.size(), 19u) << manual;

    // The short-lived starts use the running instance's data folder. With a folder of their own
    // they could not reach it anyway, and the checks at the end would prove nothing.
    const std::string same_folder = "KESRAZIP_DATA_DIR=" + first.data().string();
    for (const char* flag : {"--help", "-h"}) {
        DesktopApp help({.args = {flag}, .env = {same_folder}, .program = KESRA_DESKTOP_APP});
        EXPECT_EQ(help.wait_exit(30s), 0) << flag;
        const std::string out = help.output();
        EXPECT_TRUE(out.starts_with("Usage: Kesra-ZIP ")) << out;
        for (const auto& name : listed) {
            // The pattern also matches inside ordinary words: "per\-user" would yield "-user".
            // Names with a single dash are therefore skipped, except for "-h".
            if (name.starts_with("--") || name == "-h") {
                EXPECT_NE(out.find(name), std::string::npos) << flag << " leaves out " << name;
            }
        }
    }
    DesktopApp version({.args = {"--version"}, .env = {same_folder}, .program = KESRA_DESKTOP_APP});
    EXPECT_EQ(version.wait_exit(30s), 0);
    // The whole output is compared, so a stray warning beside the version text fails as well.
    EXPECT_EQ(version.output(), "Kesra-ZIP " + version_text() + "\n");

    // An absence can only be watched for a while: one second is given for a hand-over to show up
    // before the log is read.
    EXPECT_FALSE(first.wait_report("second-start", 1s).is_object());
    const std::string log = first.process_log();
    EXPECT_EQ(log.find(" forwarded "), std::string::npos) << log;
    // The first and the last occurrence are at the same place only when the line is not there
    // twice.
    EXPECT_EQ(log.find(" start "), log.rfind(" start ")) << "a second start was logged:\n" << log;
}

// A first instance that does not answer (stopped here) makes a second start give up with a word
// on standard error, where GLib would wait its 25 s and fail with "Timeout was reached".
TEST_F(Desktop, ASecondStartGivesUpOnAFirstInstanceThatDoesNotAnswer) {
    DesktopApp first({.scenario = "idle"});
    ASSERT_TRUE(first.wait_log(" running ")) << first.output();
    // A stopped process still exists and keeps its connection to the bus, so the second start
    // finds an instance there but gets no answer from it.
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    DesktopApp second(
        {.scenario = "idle", .args = {"--list", "x.zip"}, .env = {"KESRAZIP_DATA_DIR=" + first.data().string()}});
    // The exit code is kept and checked only after the first instance has been resumed, so a
    // failed check cannot leave it stopped. The wait is longer than GLib's 25 seconds, so a
    // fallback to that timeout shows up as the wrong message and not just as a hang.
    const auto code = second.wait_exit(60s);
    ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
    EXPECT_EQ(code, 1) << second.output();
    EXPECT_NE(second.output().find("did not answer"), std::string::npos) << second.output();
    // The message has to repeat the arguments that were not delivered, so the user can see which
    // work was not taken.
    EXPECT_NE(second.output().find("--list x.zip"), std::string::npos) << second.output();
    EXPECT_EQ(second.output().find("Timeout was reached"), std::string::npos) << second.output();
    // Once it answers again, the next start is handed over as before.
    DesktopApp third(
        {.scenario = "idle", .args = {"--list", "y.zip"}, .env = {"KESRAZIP_DATA_DIR=" + first.data().string()}});
    EXPECT_EQ(third.wait_exit(60s), 0) << third.output();
    EXPECT_TRUE(first.wait_log(" forwarded ")) << first.process_log();
}

// The requests each window took, by label, in the order it took them.
// Two copies with two data folders run side by side; a second start reaches the one of its own
// folder, never the other (whose ledger would take its work).
TEST_F(Desktop, EachDataFolderHasItsOwnInstance) {
    // Neither app is given a folder, so each runs on one of its own. The second is started only
    // once the first is up, which is when a wrong hand-over would happen.
    DesktopApp one({.scenario = "idle"});
    ASSERT_TRUE(one.wait_log(" running ")) << one.output();
    DesktopApp other({.scenario = "idle"});
    ASSERT_TRUE(other.wait_log(" running ")) << other.output() << "the second folder's copy was handed over";
    for (DesktopApp* target : {&one, &other}) {
        DesktopApp second(
            {.scenario = "idle", .args = {"--list", "x.zip"}, .env = {"KESRAZIP_DATA_DIR=" + target->data().string()}});
        EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
        ASSERT_TRUE(target->wait_log(" forwarded ")) << target->process_log();
    }
    // The search goes on one character after the first hit, so it finds only a second one. A
    // second hand-over in this log would be the start that was meant for the other folder.
    EXPECT_EQ(one.process_log().find(" forwarded ", one.process_log().find(" forwarded ") + 1), std::string::npos)
        << one.process_log();
}

// The installed copy in the usual per-user folder and a portable copy in the same home: each start
// reaches the instance of its own copy, never the other one.
TEST_F(Desktop, APortableCopyAndTheInstalledCopyInOneHomeKeepTheirOwnInstances) {
    // This is the usual folder in the shared home, named outright so that the installed copy and
    // the later start refer to the same place.
    const auto usual = DesktopSession::shared().home() / "data" / "KesraZip";
    DesktopApp installed({.scenario = "idle", .data_dir = usual});
    ASSERT_TRUE(installed.wait_log(" running ")) << installed.output();
    DesktopApp portable({.scenario = "idle", .portable = true});
    ASSERT_TRUE(portable.wait_log(" running ")) << portable.output() << "the portable copy was handed over";

    DesktopApp to_installed({.scenario = "idle", .args = {"--list", "x.zip"}, .env = {"KESRAZIP_DATA_DIR=" + usual.string()}});
    EXPECT_EQ(to_installed.wait_exit(30s), 0) << to_installed.output();
    ASSERT_TRUE(installed.wait_log(" forwarded ")) << installed.process_log();
    // APPIMAGE is the variable in which an AppImage finds its own file's path. Here it names the
    // first portable copy's file, so this start counts as the same copy although it is a separate
    // app object.
    DesktopApp to_portable({.scenario = "idle",
                            .args = {"--list", "y.zip"},
                            .env = {"APPIMAGE=" + (portable.dir() / "Kesra-ZIP.AppImage").string()},
                            .portable = true});
    EXPECT_EQ(to_portable.wait_exit(30s), 0) << to_portable.output();
    ASSERT_TRUE(portable.wait_log(" forwarded ")) << portable.process_log();

    // Each instance took exactly the one start of its own copy, with that start's arguments.
    for (const auto& [app, path] : {std::pair{&installed, "x.zip"}, std::pair{&portable, "y.zip"}}) {
        // The log line can be there before the page has reported, so the report is awaited before
        // all of them are counted.
        ASSERT_TRUE(app->wait_report("second-start").is_object()) << app->output();
        std::vector<json> starts;
        for (const auto& r : app->reports()) {
            if (r.is_object() && r.value("scenario", "") == "second-start")
                starts.push_back(r["data"]["argv"]);
        }
        // Exactly one start per instance: two would mean that the other copy's start came here as
        // well, none that it went elsewhere.
        ASSERT_EQ(starts.size(), 1u) << app->output();
        // The last argument tells the starts apart, since both pass the same switch. It is
        // compared as hex, the form in which the page reports arguments.
        EXPECT_EQ(starts[0].back(), hex_text(path));
    }
}

// Goes through the reports in the order they came and appends each one's requests to the list of
// its window. Reports of other scenarios are passed over. A window that reported no requests is
// still in the map, with an empty list, so callers have to look at the size and not only at the
// label.
std::map<std::string, json> requests_by_window(const DesktopApp& app) {
    std::map<std::string, json> out;
    for (const auto& r : app.reports()) {
        if (!r.is_object() || r.value("scenario", "") != "requests")
            continue;
        auto& list = out[r["data"]["label"].get<std::string>()];
        // A label seen for the first time starts as null. Making it an array at once lets an empty
        // result compare equal to [] and not to null.
        if (list.is_null())
            list = json::array();
        for (const auto& q : r["data"]["requests"])
            list.push_back(q);
    }
    return out;
}

TEST_F(Desktop, ForwardedStartsReachTheirWindowsWithPathsFromTheSendersFolder) {
    DesktopApp first({.scenario = "requests"});
    ASSERT_TRUE(first.wait_log(" running ")) << first.output();
    TempDir cwd;
    const std::string here = cwd.path().string();
    // The starts run one after the other, each waited for, and each switch leads to a different
    // window. None of the senders shares a folder with the first instance, so a path resolved on
    // the wrong side would show.
    for (const Args& args : std::vector<Args>{
             {"--extract-here", "out", "a.zip", "b.zip"}, {"--list", "c.zip"}, {"--identify", "/abs/d.bin", "e"}}) {
        DesktopApp second({.scenario = "requests",
                           .args = args,
                           .env = {"KESRAZIP_DATA_DIR=" + first.data().string()},
                           .cwd = cwd.path()});
        EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
    }
    // Relative names are joined to the sender's folder, while "/abs/d.bin" is absolute and stays
    // as it is. After "--extract-here" the first name is the target folder and only the rest are
    // archives, so "out" becomes the "dir" entry.
    const std::map<std::string, json> want{
        {"quick", json::array({{{"kind", "extract_to"},
                                {"dir", here + "/out"},
                                {"paths", {here + "/a.zip", here + "/b.zip"}},
                                {"flat", true}}})},
        {"list", json::array({{{"kind", "list"}, {"paths", {here + "/c.zip"}}}})},
        {"identify", json::array({{{"kind", "inspect"}, {"paths", {"/abs/d.bin", here + "/e"}}}})},
    };
    std::map<std::string, json> got;
    // One deadline covers all three windows. When it passes, the loop simply ends and the
    // comparison below shows which window is short of its request.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        got = requests_by_window(first);
        // The label alone is not enough, because a window may report an empty list first. The
        // counts are tested before the lookups, so no entry is made by asking for it.
        if (got.count("quick") && got.count("list") && got.count("identify") && got["quick"].size() &&
            got["list"].size() && got["identify"].size())
            break;
        std::this_thread::sleep_for(100ms);
    }
    // Whole lists are compared, so a request delivered twice or to a second window's list fails
    // too.
    for (const auto& [label, list] : want)
        EXPECT_EQ(got[label], list) << label << "\n" << first.output();
}

TEST_F(Desktop, StagingInMainWithNoPathsStillBringsUpMainWithItsRequest) {
    DesktopApp app({.scenario = "requests"});
    ASSERT_TRUE(app.wait_log(" running ")) << app.output();
    // The call is made under the label of the quick window, yet the request has to turn up in
    // main. An empty list of paths is the edge case: it must not be taken as nothing to do.
    const json r = app.invoke("stage_in_main", {{"paths", json::array()}}, {.label = "quick"});
    EXPECT_EQ(r, (json{{"n", 1}, {"ok", true}, {"value", nullptr}})) << app.output();
    json got;
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The assignment sits in the condition so that the last poll's value is kept for the check
    // below. A missing label gives null, which counts as empty just as [] does, so both keep the
    // loop going.
    while (std::chrono::steady_clock::now() < end && (got = requests_by_window(app)["main"]).empty())
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(got, json::array({{{"kind", "stage"}, {"paths", json::array()}}})) << app.output();
}

TEST_F(Desktop, WindowReadyShowsAndFocusesTheMainWindow) {
    DesktopApp app({.scenario = "ready"});
    const json r = app.wait_report("ready");
    ASSERT_TRUE(r.is_object()) << app.output();
    EXPECT_EQ(r["data"]["visible"], true);
    // On a busy machine the four-second fallback may have shown the window before its page ran:
    // then "window_ready" changes nothing and the window stays unfocused.
    EXPECT_EQ(r["data"]["focused"], !r["data"]["visibleBefore"].get<bool>());
    EXPECT_EQ(r["data"]["title"], "Kesra-ZIP");
    EXPECT_NE(app.process_log().find(" start flags=[] paths=0\n"), std::string::npos);
}

// Nor does the focus come with a report after the fallback: a window already shown is left alone.
TEST_F(Desktop, APageLateToReportReadyIsShownAfterFourSecondsAndNeverTakesTheFocus) {
    DesktopApp app({.scenario = "fallback"});
    const json before = app.wait_report("before");
    ASSERT_TRUE(before.is_object()) << app.output();
    // The window is made right after the "running" line; a slow machine may pass the four seconds
    // before the page even runs.
    const std::string log = app.process_log();
    const auto running = log.find(" running ");
    ASSERT_NE(running, std::string::npos);
    // The line starts with its time in milliseconds. The text is cut after the last line break
    // before " running ", and the conversion stops at the first character that is no digit. If it
    // is the first line, no break is found and adding one to that result wraps to 0, the start of
    // the log.
    const long long made = std::stoll(log.substr(log.rfind('\n', running) + 1));
    // Half a second is kept in hand before the fallback at four seconds. A page that ran later
    // than that may or may not find its window visible, so nothing is asserted about it.
    if (before["data"]["now"].get<long long>() - made < 3500) {
        EXPECT_EQ(before["data"]["visible"], false);
    }
    const json r = app.wait_report("fallback");
    ASSERT_TRUE(r.is_object()) << app.output();
    EXPECT_EQ(r["data"]["visible"], true);
    EXPECT_EQ(r["data"]["focused"], false);
    const json late = app.wait_report("late-ready");
    ASSERT_TRUE(late.is_object()) << app.output();
    // The third entry is the width. Once the new width of 700 can be read, the window manager has
    // answered, so a change of focus would have had time to show as well.
    ASSERT_EQ(late["data"]["inner"][2], 700) << "the window manager's answer came back: " << late.dump();
    EXPECT_EQ(late["data"]["visible"], true);
    EXPECT_EQ(late["data"]["focused"], false);
}

TEST_F(Desktop, WindowStateIsRestoredAndNeverWrittenInPortableMode) {
    const auto state_file = DesktopSession::shared().home() / "config/com.kesrazip.app/.window-state.json";
    // The home folder is shared, so an earlier test may have left this file behind. It must be
    // gone for the portable run to show that it writes none.
    std::filesystem::remove(state_file);
    {
        // The portable run comes first, while no state file exists. Each run has its own block so
        // that it is over before the next one starts.
        DesktopApp portable({.scenario = "resize", .portable = true});
        ASSERT_TRUE(portable.wait_report("resize").is_object()) << portable.output();
        EXPECT_EQ(portable.wait_exit(30s), 0);
        EXPECT_FALSE(std::filesystem::exists(state_file));
        // The portable copy did run and write its own data, so the state file is not missing
        // merely because nothing was written at all.
        EXPECT_TRUE(std::filesystem::exists(portable.data() / "logs/process.log"));
    }
    {
        DesktopApp first({.scenario = "resize"});
        const json r = first.wait_report("resize");
        ASSERT_TRUE(r.is_object()) << first.output();
        EXPECT_EQ(r["data"]["inner"][2], 900);
        EXPECT_EQ(r["data"]["inner"][3], 700);
        EXPECT_EQ(first.wait_exit(30s), 0);
        // Looked for only after the process has ended, when a state saved on closing is on disk.
        EXPECT_TRUE(std::filesystem::exists(state_file));
    }
    // Another scenario, which does not ask for a size, so 900 by 700 can only come from the saved
    // state.
    DesktopApp again({.scenario = "ready"});
    const json r = again.wait_report("ready");
    ASSERT_TRUE(r.is_object()) << again.output();
    EXPECT_EQ(r["data"]["inner"][2], 900);
    EXPECT_EQ(r["data"]["inner"][3], 700);
}

TEST_F(Desktop, ClosingTheLastWindowWithNothingPendingEndsAtOnce) {
    DesktopApp app({.scenario = "close"});
    EXPECT_EQ(app.wait_exit(30s), 0) << app.output();
    const std::string log = app.process_log();
    // "None" marks an exit asked for by the closing window. An exit after a wait is logged with
    // "Some(0)" instead, as the next test shows.
    const auto requested = log.find(" exit-requested code=None\n");
    const auto ends = log.find(" exit process ends\n");
    ASSERT_NE(requested, std::string::npos) << log;
    EXPECT_GT(ends, requested);
    EXPECT_EQ(log.find("exit-postponed"), std::string::npos);
}

TEST_F(Desktop, ExitIsPostponedWhileAJobIsRegistered) {
    // The job outlives the window by enough for the wait to be entered and logged before it ends.
    DesktopApp app({.scenario = "job-close", .env = {"KESRA_TEST_JOB_MS=2500"}});
    EXPECT_EQ(app.wait_exit(30s), 0) << app.output();
    const std::string log = app.process_log();
    const std::vector<std::string> order{" exit-postponed jobs=1 clears=0 background=0\n",
                                         " waiting jobs=1 clears=0 background=0\n", " exit idle, no window\n",
                                         " exit-requested code=Some(0)\n", " exit process ends\n"};
    // Each line is searched for from where the one before it was found, so the lines must appear
    // in this order. Other lines may stand between them.
    std::size_t at = 0;
    for (const auto& line : order) {
        const auto found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << log;
        at = found;
    }
    // "waiting" is written once for the same counts.
    EXPECT_EQ(log.find(" waiting ", log.find(" waiting ") + 1), std::string::npos) << log;
}

TEST_F(Desktop, WaitingEndsWhenAWindowOpens) {
    // Six seconds of work leave time for another process to start and hand over while the first
    // instance is still waiting.
    DesktopApp app({.scenario = "job-close", .env = {"KESRA_TEST_JOB_MS=6000"}});
    ASSERT_TRUE(app.wait_log(" waiting ")) << app.output();
    // Started on the same data folder, this one hands over and ends with 0. The window it asks for
    // opens in the first instance, and that is what breaks off the wait.
    DesktopApp second({.scenario = "job-close", .env = {"KESRAZIP_DATA_DIR=" + app.data().string()}});
    EXPECT_EQ(second.wait_exit(30s), 0);
    ASSERT_TRUE(app.wait_log(" wait-ended a window opened\n")) << app.process_log();
    EXPECT_EQ(app.wait_exit(60s), 0) << app.process_log();
}

TEST_F(Desktop, ClipboardCopiesChecksAndClearsOnlyItsOwnText) {
    DesktopApp app({.scenario = "clipboard"});
    const json r = app.wait_report("clipboard");
    ASSERT_TRUE(r.is_object()) << app.output();
    // The middle step is the one that matters: a clear that does not match what the clipboard
    // holds leaves it alone and says false, and only the matching one empties it.
    EXPECT_EQ(r["data"], (json{{"copied", true}, {"clearedOther", false}, {"cleared", true}})) << r.dump();
}

// The window shrinks below its entry's height (160) as well as it grows above it.
TEST_F(Desktop, TheQuickWindowStandsInTheWorkAreasCornerAtScaleOneAndTwo) {
    for (const int scale : {1, 2}) {
        DesktopApp app(
            {.scenario = "quick-place", .args = {"--extract", "a.zip"}, .env = {"GDK_SCALE=" + std::to_string(scale)}});
        // The reports come in this order from one window, which is first made taller than its
        // entry and then lower. Both must end up in the same corner.
        for (const auto& [report, height] : {std::pair{"placed", 200}, std::pair{"placed-lower", 100}}) {
            SCOPED_TRACE(std::string(report) + " at scale " + std::to_string(scale));
            const json r = app.wait_report(report);
            ASSERT_TRUE(r.is_object()) << app.output();
            EXPECT_EQ(r["label"], "quick");
            EXPECT_EQ(r["data"]["placed"], (json{{"ok", true}, {"value", nullptr}}));
            const json& f = r["data"]["facts"];
            EXPECT_EQ(f["visible"], true);
            const auto area = f["work_area"].get<std::vector<int>>();
            const int w = 360 * scale, h = height * scale, m = 12 * scale;
            // The expected place is worked back from the far edges of the work area. At scale 2
            // and height 200 the window is 720 by 400 with a margin of 24, so in an area of 1280
            // by 800 at 0,0 it stands at x = 1280 - 24 - 720 = 536 and y = 800 - 24 - 400 = 376.
            EXPECT_EQ(f["inner"], (json{area[0] + area[2] - m - w, area[1] + area[3] - m - h, w, h}));
        }
    }
}

TEST_F(Desktop, ATimedClearTakesOffOnlyItsOwnTextAndSaysSo) {
    DesktopApp app({.scenario = "auto-clear", .env = {"KESRA_TEST_CLEAR_SECS=2"}});
    const json copied = app.wait_report("copied");
    ASSERT_TRUE(copied.is_object()) << app.output();
    EXPECT_EQ(copied["data"], (json{{"ok", true}, {"value", 1}}));
    // Read from outside the program, so this shows what other X clients get and not what the app
    // believes it copied.
    EXPECT_EQ(clipboard_text(), "kesra-secret-1");
    ASSERT_TRUE(app.wait_report("cleared", 20s).is_object()) << app.output();
    EXPECT_EQ(clipboard_text(), "");
}

TEST_F(Desktop, ATextCopiedInBetweenStaysAndThePendingClearKeepsTheProgramAlive) {
    DesktopApp app({.scenario = "auto-clear", .env = {"KESRA_TEST_CLEAR_SECS=3", "KESRA_TEST_CLOSE=1"}});
    ASSERT_TRUE(app.wait_report("copied").is_object()) << app.output();
    TempDir dir;
    dir.write("other", "someone else's text");
    const int in = ::open((dir.path() / "other").c_str(), O_RDONLY);
    // Text on the X clipboard lives in the process that owns it, so xclip has to keep running.
    // With "-quiet" it stays in the foreground instead of forking, which makes this pid the real
    // owner and lets the last line end it.
    pid_t owner = spawn_child({"xclip", "-i", "-quiet", "-selection", "clipboard"}, DesktopSession::shared().env(),
                              dir.path() / "xclip.log", in);
    ::close(in);
    ASSERT_TRUE(app.wait_log(" exit-postponed jobs=0 clears=1 background=0\n")) << app.process_log();
    EXPECT_EQ(app.wait_exit(30s), 0) << app.process_log();
    EXPECT_NE(app.process_log().find(" exit idle, no window\n"), std::string::npos) << app.process_log();
    // The timer has run out by now, since the program has ended, but no clear was reported: the
    // text was no longer its own.
    EXPECT_FALSE(app.wait_report("cleared", 1s).is_object());
    stop_child(owner);
}

// What an X client on the test desktop prints on standard output.
std::string x_output(const std::vector<std::string>& argv) {
    TempDir dir;
    const int out = ::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    const pid_t pid = spawn_child(argv, DesktopSession::shared().env(), dir.path() / "err", -1, out);
    ::close(out);
    (void)wait_child(pid, std::chrono::seconds(10));
    return slurp(dir.path() / "out");
}

// The sizes of the icons the program's visible window gives the window manager (_NET_WM_ICON:
// width, height and the pixels, for each icon), such as "48 x 48"; empty while it has no visible
// window.
std::vector<std::string> window_icon_sizes(pid_t pid) {
    std::istringstream ids(x_output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
    std::vector<std::string> sizes;
    for (std::string id; ids >> id;) {
        // The format prints an equals sign and then the values as 32-bit numbers separated by
        // commas. A window without the property prints no equals sign and is skipped below.
        std::string icon = x_output({"xprop", "-id", id, "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+\n", "_NET_WM_ICON"});
        const auto eq = icon.find('=');
        if (eq == std::string::npos)
            continue;
        std::replace(icon.begin(), icon.end(), ',', ' ');
        std::istringstream values(icon.substr(eq + 1));
        std::vector<unsigned long> cardinals;
        for (unsigned long v = 0; values >> v;)
            cardinals.push_back(v);
        // Each icon takes two numbers for its size and then one per pixel, so a 48 by 48 icon
        // fills 2 + 2304 = 2306 entries and the next width follows there. The condition makes sure
        // that both width and height can be read.
        for (std::size_t at = 0; at + 2 <= cardinals.size();) {
            const unsigned long width = cardinals[at], height = cardinals[at + 1];
            sizes.push_back(std::to_string(width) + " x " + std::to_string(height));
            at += 2 + width * height;
        }
    }
    return sizes;
}

// The window carries the program's icon: the theme's where the theme has it (in the sizes the
// theme has), the built-in picture where it has none (the build tree).
TEST_F(Desktop, TheWindowCarriesTheThemesIconOrTheBuiltInOne) {
    std::vector<std::string> sizes;
    {
        DesktopApp app({.scenario = "ready"});
        // The window appears some time after the process, so this polls. The lambda writes to the
        // outer variable, which leaves the last answer for the comparison.
        EXPECT_TRUE(eventually([&] { return !(sizes = window_icon_sizes(app.pid())).empty(); })) << app.output();
        EXPECT_EQ(sizes, std::vector<std::string>{"256 x 256"});
    }
    TempDir theme;
    const std::filesystem::path drawn = std::filesystem::path(KESRA_DESKTOP_APP).parent_path() / "icons";
    // Only two sizes are put into the theme. The built-in 256 must then be absent, which tells the
    // theme's icon from the built-in one.
    for (const char* size : {"16x16", "48x48"}) {
        const auto apps = theme.path() / "icons/hicolor" / size / "apps";
        std::filesystem::create_directories(apps);
        std::filesystem::copy_file(drawn / size / "Kesra-ZIP.png", apps / "Kesra-ZIP.png");
    }
    // The made-up theme comes first and /usr/share stays behind it, so the system's other shared
    // data is still found.
    DesktopApp app({.scenario = "ready", .env = {"XDG_DATA_DIRS=" + theme.path().string() + ":/usr/share"}});
    EXPECT_TRUE(eventually([&] { return !(sizes = window_icon_sizes(app.pid())).empty(); })) << app.output();
    // The order of the icons within the property is not part of what is tested, so they are sorted
    // before comparing.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::string>{"16 x 16", "48 x 48"}));
}

// A start while the running instance ends after a stop signal (waiting to clear the clipboard)
// is not handed to it: the ending instance gave up its name, the start is an instance of its own
// with its window, and the first still clears and ends.
TEST_F(Desktop, AStartDuringTheExitWaitAfterAStopSignalGetsItsOwnWindow) {
    ::signal(SIGTERM, SIG_DFL);
    // Twelve seconds before the clear give the second instance time to start and show its window
    // while the first is still waiting.
    DesktopApp first({.scenario = "auto-clear", .env = {"KESRA_TEST_CLEAR_SECS=12"}});
    ASSERT_TRUE(first.wait_report("copied").is_object()) << first.output();
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    // The second start must not come before this line: until the name is released it would still
    // be handed over.
    ASSERT_TRUE(first.wait_log(" name-released ")) << first.process_log() << first.output();
    // A wait of zero only asks whether the process has ended. If it has, the rest would no longer
    // test a start during the wait, so the test stops here.
    ASSERT_EQ(first.wait_exit(0s), std::nullopt) << "the first instance no longer waits for its clear";

    DesktopApp second({.scenario = "ready", .env = {"KESRAZIP_DATA_DIR=" + first.data().string()}});
    // Both instances work on the same data folder and so share one log. The pid picks out the
    // second one's line, as the first has a "running" line there too.
    const std::string own = "pid=" + std::to_string(second.pid()) + " running ";
    EXPECT_TRUE(second.wait_log(own)) << second.process_log() << second.output();
    EXPECT_TRUE(eventually([&] {
        return second.value("test_window", {{"op", "facts"}, {"label", "main"}}).value("visible", false);
    })) << second.output();
    EXPECT_EQ(first.process_log().find(" forwarded "), std::string::npos) << first.process_log();

    EXPECT_EQ(first.wait_exit(60s), 0) << first.process_log();
    EXPECT_NE(first.process_log().find(" exit idle, stopped by a signal\n"), std::string::npos) << first.process_log();
    // Given a second to fail in: the first instance's end must not take the second along, though
    // they share a folder.
    EXPECT_EQ(second.wait_exit(1s), std::nullopt) << "the second instance ended with the first";
}

// A keyring that cannot keep the key still opens the window, on the status of its own state: not
// the damaged-ledger screen's problem, no reset, no ledger made; a try once the keyring is usable
// opens the ledger without a restart.
TEST_F(Desktop, WithoutAUsableKeyringTheWindowOpensAndSaysWhichStateItIs) {
    using State = SecretServiceSession::State;
    // Each row pairs a state of the keyring with the code the page gets and the text the user
    // reads. The texts are the program's own constants, so a change of wording needs no change
    // here.
    const struct {
        State state;
        const char* problem;
        std::string_view text;
    } cases[] = {
        {State::no_service, "keyring_missing", kKeyringUnavailableText},
        {State::no_default, "keyring_no_default", kKeyringNoDefaultText},
        {State::locked, "keyring_locked", kKeyringLockedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        // Each case has a bus of its own, and the app is pointed at its address. On the shared
        // session's bus it would find the working keyring.
        SecretServiceSession keyring(c.state);
        ASSERT_TRUE(keyring.ready()) << keyring.error();
        DesktopApp app({.scenario = "ready", .env = {"DBUS_SESSION_BUS_ADDRESS=" + keyring.address()}});
        const json status = app.value("app_status");
        ASSERT_TRUE(status.is_object()) << app.output();
        EXPECT_EQ(status["ready"], false);
        EXPECT_EQ(status["problem"], c.problem);
        EXPECT_EQ(status["can_reset"], false);
        EXPECT_EQ(status["error"]["code"], "KEYSTORE_ERROR");
        EXPECT_EQ(status["error"]["message"], "keystore error: " + std::string(c.text));
        EXPECT_TRUE(eventually([&] {
            return app.value("test_window", {{"op", "facts"}, {"label", "main"}}).value("visible", false);
        })) << app.output();
        // Checked before the reset and again after it, so that neither the failed opening nor the
        // refused reset leaves a ledger behind.
        EXPECT_FALSE(std::filesystem::exists(app.data() / "kesra.db"));
        // A reset is refused: there is no damaged ledger to set aside.
        EXPECT_EQ(app.invoke("kesra_reset")["ok"], false);
        EXPECT_FALSE(std::filesystem::exists(app.data() / "kesra.db"));
    }
}

// The keyring started after the program: the next try connects and makes the ledger, no restart.
TEST_F(Desktop, AKeyringStartedLaterIsFoundOnTheNextTry) {
    SecretServiceSession keyring(SecretServiceSession::State::no_service);
    ASSERT_TRUE(keyring.ready()) << keyring.error();
    DesktopApp app({.scenario = "ready", .env = {"DBUS_SESSION_BUS_ADDRESS=" + keyring.address()}});
    // Asking for the status first makes sure the program has already met the missing keyring
    // before it is started.
    const json before = app.value("app_status");
    ASSERT_TRUE(before.is_object()) << app.output();
    EXPECT_EQ(before["problem"], "keyring_missing");

    // An empty string means that no error came up.
    ASSERT_EQ(keyring.start_unlocked_keyring(), "");
    // The same process is asked to try again, so success shows that the earlier failure was not
    // kept for good.
    const json reopened = app.value("kesra_reopen");
    ASSERT_TRUE(reopened.is_object()) << app.output();
    EXPECT_EQ(reopened["ready"], true) << reopened.dump();
    EXPECT_EQ(reopened["problem"], nullptr);
    EXPECT_TRUE(std::filesystem::exists(app.data() / "kesra.db"));
}

TEST_F(Desktop, SwitchesEndWithoutAWindow) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // A switch for another system's menu ends quietly with 0, and one that lacks its folder ends
    // with 2 and a single line saying so.
    for (const auto& c : std::vector<Case>{
             {{"--unregister-win11-menu-all-users"}, 0, ""},
             {{"--write-linux-menu"}, 2, "kesra-zip: --write-linux-menu needs a folder\n"},
             {{"--register-linux-menu"}, 0, ""},
         }) {
        DesktopApp app({.args = c.args, .program = KESRA_DESKTOP_APP});
        EXPECT_EQ(app.wait_exit(30s), c.status);
        EXPECT_EQ(app.output(), c.err);
        // Without a process log the switch was answered before the desktop part of the program
        // began, in the failing case as well.
        EXPECT_FALSE(std::filesystem::exists(app.data() / "logs/process.log"));
    }
}

} // namespace
} // namespace kesra::test
