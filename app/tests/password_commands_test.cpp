// Revealing and copying stored passwords through the command door, in process over a real ledger:
// the answers and error texts, the events each hand-out leaves, the capture guard and the clipboard.
// The rig has no window system, so a copy there goes through the real ClipboardService over a
// backend that keeps the text in memory (support/memory_clipboard.hpp). The last test copies in the
// real program under Xvfb, with xclip as the other client.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_guard/capture_guard.hpp"
#include "kesra/effective_settings.hpp"
#include "support/command_rig.hpp"
#include "support/desktop_session.hpp"
#include "support/door_errors.hpp"
#include "support/ledger_rows.hpp"
#include "support/memory_clipboard.hpp"

namespace kesra::app {
namespace {

using nlohmann::json;
using test::Row;

// Used to send a record id in capitals, so the tests can check that ids are accepted in either
// case and echoed in lower case. The lambda takes unsigned char because std::toupper is undefined
// for a negative char.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Shared ground for both suites: a rig with a real ledger, three records that differ in what may
// be handed out, and an in-memory clipboard in place of the real backend.
class PasswordCommands : public ::testing::Test {
protected:
    // The rig's own error is checked first, since everything after it needs an open ledger. A
    // failed ASSERT here also makes gtest skip the test body, so no test runs over half the
    // records.
    void SetUp() override {
        ASSERT_EQ(rig.error(), "");
        clipboard = test::install_memory_clipboard(rig.state().clipboard);
        ASSERT_TRUE(rig.state().clipboard);
        auto guard = rig.ledger().ledger.lock();
        for (const auto* r : {&zip, &pdf, &extracted})
            ASSERT_TRUE(test::insert_row(guard.conn(), *r).ok());
    }

    // Loads the current settings, applies the change and saves the whole set, so values the caller
    // does not touch keep what they had. The ASSERT returns only from this helper, not from the
    // calling test.
    void change_settings(const std::function<void(Settings&)>& change) {
        auto& ledger = rig.ledger();
        Settings s = settings_load_cached(ledger.data_dir, ledger.ledger.settings_cache());
        change(s);
        ASSERT_TRUE(settings_save(ledger.data_dir, ledger.ledger.settings_cache(), s).ok());
    }

    // Each row is {kind, detail}, oldest first, so a test can compare the list with the order of
    // its calls. The lock lasts until the return and is free again before the next command.
    std::vector<Row> events_of(const std::string& id) {
        auto guard = rig.ledger().ledger.lock();
        return test::query_rows(guard.conn(), "SELECT kind, detail FROM events WHERE record_id=?1 ORDER BY id", 2, id);
    }
    // Counts over the whole ledger, so it also notices an event written under an id that belongs
    // to no record.
    std::size_t all_events() {
        auto guard = rig.ledger().ledger.lock();
        return test::query_rows(guard.conn(), "SELECT id FROM events", 1).size();
    }

    struct Case {
        std::string command;
        std::string id;
        bool ok;
        std::string answer; // the exact reply text
        // Only what this call adds, not the record's whole history; an empty list means the call
        // must leave no trace.
        std::vector<Row> events;
        // Empty when nothing may reach the clipboard. run() also takes a value here as the sign
        // that one more clear is pending.
        std::optional<std::string> copied; // what the clipboard holds afterwards
    };

    // Each case from an empty clipboard: its reply, the events it added to the record, the
    // clipboard and the count of pending clears.
    void run(const std::vector<Case>& cases) {
        // Starts from the present count instead of zero, so the check holds even if the test has
        // copied something before.
        std::size_t clears = rig.state().pending_clears->load();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command + " " + c.id);
            // Without this reset the text of the previous copy would still be there, and a refused
            // copy after a good one would seem to have put something on the clipboard.
            clipboard->text.reset();
            std::string record = c.id;
            std::transform(record.begin(), record.end(), record.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            // The mark between old and new events. For example, zip already has one row after its
            // reveal, so a refused owner reveal finds 1 before and 1 after, and the slice from 1
            // to the end is empty.
            const auto before = events_of(record).size();
            const auto reply = rig.call(c.command, {{"id", c.id}});
            EXPECT_EQ(reply.ok, c.ok);
            EXPECT_EQ(reply.text, c.answer);
            const auto rows = events_of(record);
            EXPECT_EQ(std::vector<Row>(rows.begin() + static_cast<std::ptrdiff_t>(before), rows.end()), c.events);
            EXPECT_EQ(clipboard->held(), c.copied);
            if (c.copied)
                ++clears;
            // The running total must match after each case: a successful copy raises it by one,
            // while a reveal or a refused copy leaves it alone.
            EXPECT_EQ(rig.state().pending_clears->load(), clears);
            // These are the events the reply itself carries, not ledger rows.
            EXPECT_TRUE(reply.events.empty());
        }
    }

    test::CommandRig rig;
    std::shared_ptr<test::MemoryClipboardState> clipboard;
    // A record with no owner password, for the refusals of the owner commands. Its kind stays at
    // the default of RecordRow, which the reveal commands accept.
    const test::RecordRow zip = [] {
        test::RecordRow r;
        r.label = "plain.zip";
        r.password = "zip-pw";
        return r;
    }();
    // The only record with both passwords; they differ, so an answer shows which of the two was
    // read.
    const test::RecordRow pdf = [] {
        test::RecordRow r;
        r.label = "doc.pdf";
        r.password = "open-pw";
        r.format = "pdf";
        r.owner_password = "owner-pw";
        return r;
    }();
    // The kind is what sets this record apart: revealing it is refused, copying it is allowed.
    const test::RecordRow extracted = [] {
        test::RecordRow r;
        r.label = "theirs.zip";
        r.password = "found-pw";
        r.kind = "extracted";
        return r;
    }();
    // A well-formed UUID that no inserted record has, so it passes the argument check and fails
    // only at the record.
    const std::string unknown = "0f8fad5b-d9cb-469f-a165-70867728950e";
};

// Both suites use the fixture unchanged; the two names just group the tests in the output.
class PasswordReveal : public PasswordCommands {};
class PasswordCopy : public PasswordCommands {};

TEST_F(PasswordReveal, ShowsACreatedRecordsPasswordsWithTheirEventsAndArmsTheGuard) {
    // Switched on before the first call, as the guard is not armed with the settings the rig
    // starts with.
    change_settings([](Settings& s) { s.reveal_hide_from_capture = true; });
    run({
        {"password_reveal", zip.id, true, R"("zip-pw")", {{"reveal", ""}}, {}},
        {"password_reveal", pdf.id, true, R"("open-pw")", {{"reveal", ""}}, {}},
        {"owner_password_reveal", pdf.id, true, R"("owner-pw")", {{"reveal", "owner"}}, {}},
        {"owner_password_reveal", zip.id, false, test::invalid("no owner password for record " + zip.id), {}, {}},
        {"password_reveal",
         extracted.id,
         false,
         test::invalid("record " + extracted.id + " is a extracted row"),
         {},
         {}},
        {"owner_password_reveal",
         extracted.id,
         false,
         test::invalid("record " + extracted.id + " is a extracted row"),
         {},
         {}},
        {"password_reveal", upper(unknown), false, test::invalid("no ledger record with id " + unknown), {}, {}},
        {"owner_password_reveal", unknown, false, test::invalid("no ledger record with id " + unknown), {}, {}},
    });
    // Each successful reveal armed the calling window once, and a failed one did not.
    EXPECT_EQ(capture_guard().entry("main")->count, 3U);
    // The calls in run() name no window and are counted under "main". Three of the eight cases
    // succeed, and the five refusals add no entry under another name.
    EXPECT_EQ(capture_guard().size(), 1U);
}

TEST_F(PasswordCopy, CopiesARecordOfEitherKindWithItsEventAndATimedClear) {
    // The delay in the answer when the test leaves the settings alone.
    const std::string copy30 = R"({"clear_in_secs":30})";
    // Unlike a reveal, a copy accepts the extracted record. The two copy commands also differ on
    // an unknown id: password_copy reports the missing record, while owner_password_copy gives the
    // same answer as for a record without an owner password.
    run({
        {"password_copy", zip.id, true, copy30, {{"copy", ""}}, "zip-pw"},
        {"password_copy", extracted.id, true, copy30, {{"copy", ""}}, "found-pw"},
        {"owner_password_copy", pdf.id, true, copy30, {{"copy", "owner"}}, "owner-pw"},
        {"owner_password_copy", zip.id, false, test::invalid("no owner password for record " + zip.id), {}, {}},
        {"password_copy", upper(unknown), false, test::invalid("no ledger record with id " + unknown), {}, {}},
        {"owner_password_copy", unknown, false, test::invalid("no owner password for record " + unknown), {}, {}},
    });
    // A copy arms no guard, whatever the setting.
    EXPECT_EQ(capture_guard().size(), 0U);
}

TEST_F(PasswordReveal, ArmsTheCallingWindowOnlyWhenTheSettingsAskForIt) {
    // The third argument is the calling window. This reveal runs with the setting off, so it
    // writes its event but leaves the guard empty.
    EXPECT_EQ(rig.call("password_reveal", {{"id", zip.id}}, "main").text, R"("zip-pw")");
    EXPECT_EQ(capture_guard().size(), 0U);
    change_settings([](Settings& s) { s.reveal_hide_from_capture = true; });
    EXPECT_EQ(rig.call("owner_password_reveal", {{"id", pdf.id}}, "viewer").text, R"("owner-pw")");
    EXPECT_EQ(capture_guard().entry("viewer")->count, 1U);
    // Turning the setting on does not arm windows after the fact: "main" revealed a password
    // earlier and still has no entry.
    EXPECT_EQ(capture_guard().entry("main"), std::nullopt);
    // Two reveals of one record write two events.
    EXPECT_EQ(events_of(zip.id), (std::vector<Row>{{"reveal", ""}}));
    EXPECT_EQ(rig.call("password_reveal", {{"id", zip.id}}, "viewer").text, R"("zip-pw")");
    EXPECT_EQ(events_of(zip.id), (std::vector<Row>{{"reveal", ""}, {"reveal", ""}}));
    EXPECT_EQ(capture_guard().entry("viewer")->count, 2U);
}

TEST_F(PasswordReveal, AndCopyTouchNothingWhileTheLedgerIsLocked) {
    change_settings([](Settings& s) { s.reveal_hide_from_capture = true; });
    ASSERT_TRUE(rig.set_lock(true).ok());
    // Taken after locking, so the comparison below covers just the eight refused calls.
    const std::size_t events = all_events();
    const std::string locked = R"({"code":"LEDGER_LOCKED","message":"the ledger is locked: confirm it is you first"})";
    for (const std::string command :
         {"password_reveal", "owner_password_reveal", "password_copy", "owner_password_copy"}) {
        SCOPED_TRACE(command);
        // A real and an unknown id must get the same answer: the lock is reported ahead of any
        // word on whether the record exists.
        for (const auto& id : {pdf.id, unknown}) {
            const auto reply = rig.call(command, {{"id", id}});
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.text, locked);
        }
    }
    EXPECT_EQ(all_events(), events);
    EXPECT_EQ(capture_guard().size(), 0U);
    // The number of writes is checked rather than the text held, so a password put there and
    // removed again would also count.
    EXPECT_EQ(clipboard->puts, 0);
    EXPECT_EQ(rig.state().pending_clears->load(), 0U);

    // Unlocked again, the same calls go through.
    ASSERT_TRUE(rig.set_lock(false).ok());
    EXPECT_EQ(rig.call("password_reveal", {{"id", pdf.id}}).text, R"("open-pw")");
}

TEST_F(PasswordCopy, TakesTheClearingDelayOfTheSettings) {
    // The new delay must apply to the next copy without a restart, and to both copy commands.
    change_settings([](Settings& s) { s.clipboard.clear_after_secs = 5; });
    EXPECT_EQ(rig.call("password_copy", {{"id", zip.id}}).text, R"({"clear_in_secs":5})");
    EXPECT_EQ(rig.call("owner_password_copy", {{"id", pdf.id}}).text, R"({"clear_in_secs":5})");
    // The copy is marked for clipboard managers as a secret.
    EXPECT_EQ(clipboard->extra_types, "x-kde-passwordManagerHint=secret;");
}

TEST_F(PasswordCopy, ThatTheClipboardRefusesFailsAfterItsEventAndCountsNoClear) {
    // Makes the backend turn the text down, so the commands fail at their last step, after the
    // record has been read.
    clipboard->refuse = true;
    const std::string refused =
        R"({"code":"INTERNAL","message":"internal error: clipboard error: the clipboard could not be taken"})";
    EXPECT_EQ(rig.call("password_copy", {{"id", zip.id}}).text, refused);
    EXPECT_EQ(rig.call("owner_password_copy", {{"id", pdf.id}}).text, refused);
    // The event is written before the clipboard is tried, so a failed copy still shows in the
    // record's history. The reverse order could hand out a password with no trace of it.
    EXPECT_EQ(events_of(zip.id), (std::vector<Row>{{"copy", ""}}));
    EXPECT_EQ(events_of(pdf.id), (std::vector<Row>{{"copy", "owner"}}));
    EXPECT_EQ(rig.state().pending_clears->load(), 0U);
}

TEST_F(PasswordReveal, AndCopyLeaveAnIdThatIsNoUuidToTheDoor) {
    for (const std::string command :
         {"password_reveal", "owner_password_reveal", "password_copy", "owner_password_copy"}) {
        const auto reply = rig.call(command, {{"id", "not-a-uuid"}});
        EXPECT_FALSE(reply.ok);
        // A malformed argument is answered with a plain JSON string, not with an object of code
        // and message; dump() adds the quotes around it.
        EXPECT_EQ(reply.text, json("invalid args `id` for command `" + command + "`: expected a UUID").dump());
    }
    EXPECT_EQ(all_events(), 0U);
}

TEST_F(PasswordReveal, AndCopyAnswerTheRecordedProblemWithoutALedger) {
    {
        // The braces end the lock before the calls below, which need to look at the slot
        // themselves.
        const std::lock_guard lock(rig.state().ledger_lock);
        // Replaces the open ledger with the error that explains its absence. No events can be
        // queried from here on, so the test looks at the replies and the clipboard.
        rig.state().ledger_slot = LedgerUnavailable{error_dto_desktop(DesktopCode::portable_locked), std::nullopt};
    }
    for (const std::string command :
         {"password_reveal", "owner_password_reveal", "password_copy", "owner_password_copy"}) {
        const auto reply = rig.call(command, {{"id", pdf.id}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, R"({"code":"PORTABLE_LOCKED","message":""})") << command;
    }
    EXPECT_EQ(clipboard->puts, 0);
}

TEST_F(PasswordCopy, OfARealRecordReachesAnotherClientAsASecretAndGoesAfterTheSetTime) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(test::DesktopSession::shared().ready()) << test::DesktopSession::shared().error();
    // The program is a separate process that the fixture's change_settings() does not reach, so
    // its settings are written to a file before it starts.
    Settings settings = settings_default();
    settings.clipboard.clear_after_secs = 5;
    const auto settings_json = settings_to_json(settings);
    ASSERT_TRUE(settings_json.ok());
    const auto settings_text = settings_file_text(*settings_json);
    ASSERT_TRUE(settings_text.ok());
    test::TempDir in, out;
    in.write("report.txt", "the figures");
    test::DesktopApp app({.scenario = "driver", .data_files = {{"settings.json", *settings_text}}});
    ASSERT_TRUE(app.wait_report("driver-ready").is_object()) << app.output();

    // The space, ampersand and quotes show that the password survives JSON, the ledger and the
    // clipboard unchanged.
    const std::string password = "Tr0ub4dor&3 \"quoted\"";
    const json job = app.value(
        "test_compress_start",
        {{"paths", {(in.path() / "report.txt").string()}}, {"outDir", out.path().string()}, {"password", password}});
    ASSERT_TRUE(job.is_string()) << app.output();
    // Stops on an error as well as on success, so a failed job ends the wait at once instead of
    // running into the timeout. Events of other jobs are passed over.
    const auto done = [&](const std::vector<json>& seen) {
        return std::any_of(seen.begin(), seen.end(), [&](const json& e) {
            return (e["event"] == "job://done" || e["event"] == "job://error") &&
                   e["payload"].value("job_id", "") == job;
        });
    };
    // Stays null if the job ended in an error; the assertion after the loop then prints the events
    // seen.
    json record;
    const auto events = app.wait_events(done);
    for (const auto& e : events) {
        if (e["event"] == "job://done")
            record = e["payload"]["outcome"]["id"];
    }
    ASSERT_TRUE(record.is_string()) << json(events).dump() << app.output();

    EXPECT_EQ(app.value("password_copy", {{"id", record}}), (json{{"clear_in_secs", 5}})) << app.output();
    EXPECT_EQ(test::clipboard_text(), password);
    EXPECT_EQ(test::clipboard_text("x-kde-passwordManagerHint"), "secret");
    const std::string targets = test::clipboard_text("TARGETS");
    // The line break in the search text ties the match to the end of a line, so a longer target
    // name that merely starts the same does not count.
    EXPECT_NE(targets.find("x-kde-passwordManagerHint\n"), std::string::npos) << targets;
    EXPECT_NE(targets.find("UTF8_STRING\n"), std::string::npos) << targets;
    // No offer to hand the text to a clipboard manager, which would keep it in its history.
    EXPECT_EQ(targets.find("SAVE_TARGETS"), std::string::npos) << targets;

    const auto cleared = [](const std::vector<json>& seen) {
        return std::count_if(seen.begin(), seen.end(),
                             [](const json& e) { return e["event"] == "clipboard://cleared"; });
    };
    // The wait ends at the first clear; 60 s leaves a slow machine ample room beyond the 5 s
    // delay. The count is then compared with 1, so a clear announced twice fails.
    const auto seen = app.wait_events([&](const std::vector<json>& e) { return cleared(e) > 0; }, 60s);
    EXPECT_EQ(cleared(seen), 1) << app.output();
    EXPECT_EQ(test::clipboard_text(), "");
    EXPECT_EQ(app.process_log().find(password), std::string::npos);
}

} // namespace
} // namespace kesra::app
