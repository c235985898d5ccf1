// The mail text commands through the command door, in process over a real ledger: previews and
// presets as exact texts in both languages, and copies of a record's filled template with their
// events. Times are shown in Asia/Tokyo, set for this test's process. The rig has no window
// system, so a copy goes through the real ClipboardService over a backend that keeps the text in
// memory (support/memory_clipboard.hpp).
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_rig.hpp"
#include "support/ledger_rows.hpp"
#include "support/memory_clipboard.hpp"

namespace kesra::test {
namespace {

using nlohmann::json;

// Every test starts from the same state: a rig with its ledger open, the clipboard swapped for one
// in memory, and two records saved, one with a password and one without. The tests use the
// records' own ids to call the commands and to read back the events.
class MailCommands : public ::testing::Test {
protected:
    // The rig is a member and so already exists here. The time zone is set before any command
    // formats a time, and tzset makes the C library take up the changed variable.
    void SetUp() override {
        ::setenv("TZ", "Asia/Tokyo", 1);
        ::tzset();
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a rig
        // that did not come up.
        ASSERT_EQ(rig.error(), "");
        clipboard = install_memory_clipboard(rig.state().clipboard);
        // The guard lasts to the end of SetUp, so both rows go in under one lock, which is free
        // again before the test body calls a command.
        auto guard = rig.ledger().ledger.lock();
        for (const auto* r : {&encrypted, &plain})
            ASSERT_TRUE(insert_row(guard.conn(), *r).ok());
    }

    // Loads the whole settings, lets the caller change them and saves them through the same cache
    // that the ledger hands out. A failed save ends only this helper: the fatal assertion returns
    // from here, and the calling test runs on with its failure recorded.
    void change_settings(const std::function<void(Settings&)>& change) {
        auto& ledger = rig.ledger();
        Settings s = settings_load_cached(ledger.data_dir, ledger.ledger.settings_cache());
        change(s);
        ASSERT_TRUE(settings_save(ledger.data_dir, ledger.ledger.settings_cache(), s).ok());
    }
    void language(UiLanguage lang) {
        change_settings([&](Settings& s) { s.ui.language = lang; });
    }
    // The saved templates: one without the password, one with it.
    void two_templates() {
        // The order matters, because mail_copy picks a template by its position: 0 is the text
        // without the password, 1 the one with it, and 2 is the first index that does not exist.
        change_settings([](Settings& s) {
            s.mail.templates = {{"file", "File: {name}, {size}", MailTemplateKind::both},
                                {"password", "{name}: {password}", MailTemplateKind::zip}};
        });
    }

    // Takes the ledger lock for the length of the query. Sorting by id puts the newest events
    // last, which lets a test cut off the rows that were there before its own call. The 2 is the
    // number of columns selected.
    std::vector<Row> events_of(const std::string& id) {
        auto guard = rig.ledger().ledger.lock();
        return query_rows(guard.conn(), "SELECT kind, detail FROM events WHERE record_id=?1 ORDER BY id", 2, id);
    }

    CommandRig rig;
    std::shared_ptr<MemoryClipboardState> clipboard;
    // The size of 2048 bytes is what the file template shows as "2.0 KB".
    const RecordRow encrypted = [] {
        RecordRow r;
        r.label = "secret.zip";
        r.password = "s3cret";
        r.zip_size = 2048;
        return r;
    }();
    // The empty password is what makes a template with {password} fall back to the language's word
    // for a missing value.
    const RecordRow plain = [] {
        RecordRow r;
        r.label = "open.zip";
        r.password = "";
        r.zip_size = 500;
        r.encrypted = false;
        return r;
    }();
};

TEST_F(MailCommands, PreviewFillsTheSampleRecordInEachLanguage) {
    // The rig's wall clock reads 2027-01-15T08:00:00Z.
    const json tmpl{{"name", ""}, {"body", "{name}|{size}|{note}|{password}|{sha256}|{created}|{entry}|{|}"}};
    // The first eight digits, 3fa9c1d2, also stand in the sample's file name, as they would in a
    // name made from the hash.
    const std::string sha = "3fa9c1d23fa9c1d23fa9c1d23fa9c1d23fa9c1d23fa9c1d23fa9c1d23fa9c1d2";
    // The password appears as eight bullets in the preview, in both languages.
    const std::string bullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    language(UiLanguage::en);
    auto reply = rig.call("mail_preview", {{"template", tmpl}});
    EXPECT_TRUE(reply.ok);
    // 08:00 UTC plus nine hours gives the 17:00 of {created}, while the date inside the file name
    // is fixed text and does not follow the clock. {entry} and {|} are no known placeholders and
    // stay as they were written.
    EXPECT_EQ(json::parse(reply.text), "20261031-153000_photos_3fa9c1d2.zip|1.2 MB|Example note|" + bullets + "|" +
                                           sha + "|2027/01/15 17:00|{entry}|{|}");
    language(UiLanguage::ja);
    reply = rig.call("mail_preview", {{"template", tmpl}});
    EXPECT_EQ(json::parse(reply.text), "20261031-153000_写真_3fa9c1d2.zip|1.2 MB|メモの例|" + bullets + "|" + sha +
                                           "|2027/01/15 17:00|{entry}|{|}");
    // The name and the kind change nothing; a long body is previewed whole; no event is written.
    const std::string long_body(2500, 'x');
    // The unknown key "x" is ignored too, and the body comes back with all its 2500 characters.
    reply = rig.call("mail_preview", {{"template", {{"name", "n"}, {"body", long_body}, {"kind", "pdf"}, {"x", 1}}}});
    EXPECT_EQ(reply.text, json(long_body).dump());
    auto guard = rig.ledger().ledger.lock();
    EXPECT_TRUE(query_rows(guard.conn(), "SELECT id FROM events", 1).empty());
}

TEST_F(MailCommands, PreviewRefusesATemplateThatIsNoMailTemplate) {
    const std::string refusal = json("invalid args `template` for command `mail_preview`: expected a mail template "
                                     "with a text \"name\" and \"body\" and a \"kind\" of \"both\", \"zip\" or \"pdf\"")
                                    .dump();
    // One text answers every fault: a missing body or name, a name that is no text, an unknown
    // kind and a kind that is no text. A braced pair that starts with a string becomes a JSON
    // object, so each entry here is an object and gets past the check for one.
    for (const json& t :
         {json{{"body", "b"}}, json{{"name", "n"}}, json{{"name", 1}, {"body", "b"}},
          json{{"name", "n"}, {"body", "b"}, {"kind", "mail"}}, json{{"name", "n"}, {"body", "b"}, {"kind", 2}}}) {
        SCOPED_TRACE(t.dump());
        const auto reply = rig.call("mail_preview", {{"template", t}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, refusal);
    }
    // A null kind is no kind.
    EXPECT_TRUE(rig.call("mail_preview", {{"template", {{"name", "n"}, {"body", "b"}, {"kind", nullptr}}}}).ok);
    // A template that is not an object at all is stopped with a different, shorter message.
    EXPECT_EQ(rig.call("mail_preview", {{"template", "text"}}).text,
              json("invalid args `template` for command `mail_preview`: expected an object").dump());
}

TEST_F(MailCommands, PresetsAreTheExactBuiltInTemplatesOfTheLanguage) {
    language(UiLanguage::en);
    // The reply is compared as text and not as parsed JSON, so the order of the keys is fixed too:
    // name, body, kind within a template, and defaults, single, blank around them.
    EXPECT_EQ(
        rig.call("mail_presets").text,
        R"({"defaults":[{"name":"For sending the file","body":"File name: {name}\n\nHash: {sha256}\n\nI will tell you the password by another route.\n\nCreated with Kesra-ZIP.","kind":"both"},)"
        R"({"name":"For sending the password","body":"File name: {name}\n\nPassword: {password}","kind":"both"}],)"
        R"("single":{"name":"All in one email","body":"File name: {name}\n\nPassword: {password}\n\nHash: {sha256}\n\nCreated with Kesra-ZIP.","kind":"both"},)"
        R"("blank":{"name":"New text","body":"File name: {name}","kind":"both"}})");
    language(UiLanguage::ja);
    EXPECT_EQ(
        rig.call("mail_presets").text,
        R"({"defaults":[{"name":"ファイル送付用","body":"ファイル名:{name}\n\nハッシュ値:{sha256}\n\nパスワードは別の方法でお知らせします。\n\nKesra-ZIPで作成されました。","kind":"both"},)"
        R"({"name":"パスワード通知用","body":"ファイル名:{name}\n\nパスワード:{password}","kind":"both"}],)"
        R"("single":{"name":"まとめて送る","body":"ファイル名:{name}\n\nパスワード:{password}\n\nハッシュ値:{sha256}\n\nKesra-ZIPで作成されました。","kind":"both"},)"
        R"("blank":{"name":"新しい文面","body":"ファイル名:{name}","kind":"both"}})");
}

TEST_F(MailCommands, CopyReadsThePasswordOnlyWhenTheTextCarriesIt) {
    two_templates();
    // The answer is the command's reply and copied is the text left on the clipboard. The events
    // are just the rows this one copy added. The clears are the count of pending timed clears
    // after the copy, read from state that the loop does not reset.
    struct Case {
        const RecordRow* record;
        std::uint64_t index;
        UiLanguage lang;
        std::string answer;
        std::string copied;
        std::vector<Row> events;
        std::size_t clears;
    };
    // The copy with the password stands last, since it is the one that leaves a timed clear
    // pending, and the cases before it expect a count of 0.
    const std::vector<Case> cases = {
        // No password on the record: the missing-value word, no timed clear.
        {&plain, 1, UiLanguage::en, R"({"clear_in_secs":null})", "open.zip: None", {{"copy", "mail text"}}, 0},
        {&plain, 1, UiLanguage::ja, R"({"clear_in_secs":null})", "open.zip: なし", {{"copy", "mail text"}}, 0},
        // An encrypted record, its text without the password: the password is not read.
        {&encrypted,
         0,
         UiLanguage::en,
         R"({"clear_in_secs":null})",
         "File: secret.zip, 2.0 KB",
         {{"copy", "mail text"}},
         0},
        // With the password: read with its "copy" event, and cleared after the set time.
        {&encrypted, 1, UiLanguage::en, R"({"clear_in_secs":30})", "secret.zip: s3cret", {{"copy", ""}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copied);
        language(c.lang);
        // The records are reused between cases. The second copy of the plain record finds one
        // event already there, so the comparison below skips that one and looks at the new row
        // alone.
        const auto before = events_of(c.record->id).size();
        const auto reply = rig.call("mail_copy", {{"id", c.record->id}, {"index", c.index}});
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.text, c.answer);
        EXPECT_EQ(clipboard->held(), c.copied);
        const auto rows = events_of(c.record->id);
        EXPECT_EQ(std::vector<Row>(rows.begin() + static_cast<std::ptrdiff_t>(before), rows.end()), c.events);
        EXPECT_EQ(rig.state().pending_clears->load(), c.clears);
    }
    // Only the copy with the password is marked for clipboard managers as a secret.
    EXPECT_EQ(clipboard->extra_types, "x-kde-passwordManagerHint=secret;");
    // The delay is read from the settings at each copy: the same call that answered 30 above now
    // answers 5.
    change_settings([](Settings& s) { s.clipboard.clear_after_secs = 5; });
    EXPECT_EQ(rig.call("mail_copy", {{"id", encrypted.id}, {"index", 1}}).text, R"({"clear_in_secs":5})");
}

TEST_F(MailCommands, CopyRefusesWhatItCannotFillAndTouchesNothingWhileLocked) {
    two_templates();
    // The refusals made by the command itself are objects with a code and a message, in that
    // order, since the JSON library sorts its keys.
    const auto invalid = [](const std::string& text) {
        return json{{"code", "INVALID_ARGUMENT"}, {"message", "invalid argument: " + text}}.dump();
    };
    // Written in capitals on purpose: the refusal shows it in small letters, so the id was read as
    // an id and written out again, not echoed.
    const std::string unknown = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    // Two templates are saved, so index 2 is just past the end.
    EXPECT_EQ(rig.call("mail_copy", {{"id", encrypted.id}, {"index", 2}}).text, invalid("no mail template 2"));
    EXPECT_EQ(rig.call("mail_copy", {{"id", unknown}, {"index", 0}}).text,
              invalid("no ledger record with id 0f8fad5b-d9cb-469f-a165-70867728950e"));
    // A negative index fails while the arguments are read, before the command runs, so the reply
    // is a plain string and not an object with a code.
    EXPECT_EQ(rig.call("mail_copy", {{"id", encrypted.id}, {"index", -1}}).text,
              json("invalid args `index` for command `mail_copy`: expected a whole number").dump());
    // With no templates saved, even index 0 is refused: the built-in presets do not step in.
    change_settings([](Settings& s) { s.mail.templates.clear(); });
    EXPECT_EQ(rig.call("mail_copy", {{"id", encrypted.id}, {"index", 0}}).text, invalid("no mail template 0"));

    // The templates are put back so that index 0 is valid again and the lock is the only reason
    // left to refuse.
    two_templates();
    ASSERT_TRUE(rig.set_lock(true).ok());
    EXPECT_EQ(rig.call("mail_copy", {{"id", encrypted.id}, {"index", 0}}).text,
              R"({"code":"LEDGER_LOCKED","message":"the ledger is locked: confirm it is you first"})");
    // The count covers the whole test, so this also shows that none of the refusals further up
    // reached the clipboard.
    EXPECT_EQ(clipboard->puts, 0);
    EXPECT_TRUE(events_of(encrypted.id).empty());
    // The previews and presets read no record and do not ask the lock.
    EXPECT_TRUE(rig.call("mail_preview", {{"template", {{"name", "n"}, {"body", "{name}"}}}}).ok);
    EXPECT_TRUE(rig.call("mail_presets").ok);
}

TEST_F(MailCommands, ACopyTheClipboardRefusesKeepsItsEvent) {
    two_templates();
    clipboard->refuse = true;
    const std::string refused =
        R"({"code":"INTERNAL","message":"internal error: clipboard error: the clipboard could not be taken"})";
    EXPECT_EQ(rig.call("mail_copy", {{"id", plain.id}, {"index", 0}}).text, refused);
    EXPECT_EQ(rig.call("mail_copy", {{"id", encrypted.id}, {"index", 1}}).text, refused);
    // The event is written before the clipboard is tried and is not taken back when that fails.
    // The password copy keeps its own kind of event, with an empty detail.
    EXPECT_EQ(events_of(plain.id), (std::vector<Row>{{"copy", "mail text"}}));
    EXPECT_EQ(events_of(encrypted.id), (std::vector<Row>{{"copy", ""}}));
    // A password that never reached the clipboard needs no timed clear, so none is left waiting.
    EXPECT_EQ(rig.state().pending_clears->load(), 0U);
}

TEST_F(MailCommands, WithoutALedgerEachAnswersTheRecordedProblem) {
    {
        // The block ends the lock before the first command is called, as the commands have to look
        // at the slot themselves.
        const std::lock_guard lock(rig.state().ledger_lock);
        rig.state().ledger_slot =
            app::LedgerUnavailable{app::error_dto_desktop(app::DesktopCode::portable_locked), std::nullopt};
    }
    // The recorded problem is answered as it stands, empty message included, even by the preview
    // and the presets, which read no record.
    const std::string problem = R"({"code":"PORTABLE_LOCKED","message":""})";
    EXPECT_EQ(rig.call("mail_preview", {{"template", {{"name", "n"}, {"body", "{name}"}}}}).text, problem);
    EXPECT_EQ(rig.call("mail_presets").text, problem);
    EXPECT_EQ(rig.call("mail_copy", {{"id", encrypted.id}, {"index", 0}}).text, problem);
    EXPECT_EQ(clipboard->puts, 0);
}

} // namespace
} // namespace kesra::test
