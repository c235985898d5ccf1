// The settings commands in process over a real ledger (the command rig): the effective settings and
// the page's language, the merge patch with its backup-folder gate and fixed members, export and
// import, the banner and its snooze, the interrupted-work notice, and the archive listing commands.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kesra/ledger_passwords.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/settings.hpp"
#include "support/command_rig.hpp"
#include "support/env_guard.hpp"
#include "support/ident_fixtures.hpp"
#include "support/policy_namespace.hpp"
#include "support/raw_zip.hpp"
#include "support/settings_keys.hpp"
#include "support/temp_dir.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The whole answer to a change that needs the ledger unlocked, compared from its first character.
const std::string kLocked = R"({"code":"LEDGER_LOCKED","message":"the ledger is locked: confirm it is you first"})";

// The rig with an English locale, so that the built-in mail templates are the English ones.
class Rigged : public testing::Test {
protected:
    // The rig is a member and so already built when this runs. An error from building it is fatal
    // here, and gtest then skips the test's body, so no test works on a rig that failed.
    void SetUp() override {
        set_locale_override(std::string("en_US.UTF-8"));
        ASSERT_EQ(rig_.error(), "");
    }
    // Takes the override back after each test, also after one that set another locale, so that it
    // does not reach the tests that follow.
    void TearDown() override { set_locale_override(std::nullopt); }

    fs::path data() { return rig_.state().data_dir_path; }
    // Reads the file itself, without the policies that settings_get lays over it. Tests use it to
    // see what was really written.
    Settings stored() { return settings_load(data()); }
    // The file's bytes, to show that a refused command changed nothing at all, not even the
    // formatting. A file that cannot be opened reads as an empty string.
    std::string settings_text() {
        std::ifstream in(data() / "settings.json", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Parses without exceptions: a text that is not JSON gives a discarded value, and the test
    // fails on its comparisons instead of ending in a throw.
    json value_of(const test::RigReply& reply) {
        EXPECT_TRUE(reply.ok) << reply.text;
        return json::parse(reply.text, nullptr, false);
    }
    test::RigReply patch(json p) { return rig_.call("settings_patch", {{"patch", std::move(p)}}); }
    // Writes one entry of the ledger's meta table; no value deletes the entry, which is not the
    // same as storing an empty text.
    void meta(std::string_view key, std::optional<std::string> value) {
        ASSERT_TRUE(rig_.ledger()
                        .ledger.write([&](SqlConnection& conn) -> Status {
                            return value ? ledger_meta_set(conn, key, *value) : ledger_meta_delete(conn, key);
                        })
                        .ok());
    }
    // The guard holds the ledger's lock while its connection is read, so the reading cannot fall
    // into another thread's use of it.
    std::optional<std::string> meta_of(std::string_view key) {
        auto guard = rig_.ledger().ledger.lock();
        return ledger_meta_get(guard.conn(), key).value();
    }
    // Puts a problem in the place of the open ledger, under the lock that covers the slot. Nothing
    // puts the ledger back, so a test calls this after all steps that need one.
    void no_ledger() {
        const std::lock_guard lock(rig_.state().ledger_lock);
        rig_.state().ledger_slot =
            LedgerUnavailable{{.code = "KEY_MISSING", .message = "the database key is missing"}, LedgerProblem::key_missing};
    }

    test::CommandRig rig_;
    test::TempDir files_;
};

using SettingsCommands = Rigged;
using SettingsPatch = Rigged;
using Banners = Rigged;
using InterruptedNotice = Rigged;
using ArchiveListingCommands = Rigged;

// ---- settings_get and app_locale ----

TEST_F(SettingsCommands, GetAnswersEveryKeyCompactInDeclaredOrder) {
    Settings s = settings_default();
    // Put in out of order on purpose: the member is a std::set, which sorts by the enumeration's
    // values, so the answer below lists compress before list.
    s.shell.hidden_items = {ShellItem::list, ShellItem::compress, ShellItem::drop_compress};
    s.external_tools.push_back(ToolRecord{ToolId::seven_zip, "/usr/bin/7zz", {{"7zz", "ab"}}, std::nullopt,
                                          std::nullopt, {ArchiveFormat::iso}});
    s.banner_snooze = BannerSnooze{"2030-01-01T00:00:00.000000Z", std::nullopt};
    // Saved directly and not through settings_patch, because a patch does not change the tools or
    // the snooze.
    ASSERT_TRUE(settings_save(data(), rig_.ledger().ledger.settings_cache(), s).ok());
    const auto reply = rig_.call("settings_get");
    ASSERT_TRUE(reply.ok) << reply.text;
    // ordered_json keeps the keys as they came, where plain json would sort them and hide a wrong
    // order. Dumping it without indentation and getting the same text back shows that the answer
    // has no extra spaces.
    const ordered_json got = ordered_json::parse(reply.text);
    EXPECT_EQ(reply.text, got.dump()) << "compact text";
    EXPECT_EQ(test::keys_in_order(got), test::kSettingsKeysInOrder);
    EXPECT_EQ(got["shell"]["hidden_items"].dump(), R"(["compress","list","drop_compress"])");
    EXPECT_EQ(got["external_tools"].dump(),
              R"([{"id":"seven_zip","path":"/usr/bin/7zz","pins":[{"name":"7zz","sha256":"ab"}],)"
              R"("version":null,"signer":null,"formats":["iso"]}])");
    EXPECT_EQ(got["banner_snooze"].dump(), R"({"until":"2030-01-01T00:00:00.000000Z","backup_error_since":null})");
    EXPECT_EQ(got["password"].dump(), R"({"mode":"random","length":20,"symbols":false,"exclude_lookalikes":true})");
}

TEST_F(SettingsCommands, NoToolsAndNoSnoozeAreAnEmptyListAndNull) {
    // An empty list and a null are answered as such; the page finds both keys there even when
    // nothing is stored.
    const json got = value_of(rig_.call("settings_get"));
    EXPECT_EQ(got["external_tools"], json::array());
    EXPECT_EQ(got["banner_snooze"], nullptr);
}

TEST_F(SettingsCommands, WithoutALedgerGetRefusesWhileTheLocaleStillAnswers) {
    // The language has to be known to show the very problem that settings_get reports, so
    // app_locale answers without the ledger: "en", as the stored language is still auto and the
    // locale override is English.
    no_ledger();
    const auto get = rig_.call("settings_get");
    EXPECT_FALSE(get.ok);
    EXPECT_EQ(get.text, R"({"code":"KEY_MISSING","message":"the database key is missing"})");
    const auto locale = rig_.call("app_locale");
    EXPECT_TRUE(locale.ok);
    EXPECT_EQ(locale.text, R"("en")");
}

TEST_F(SettingsCommands, TheLocaleAnswersByTheStoredLanguageAndTheSystemLocale) {
    // Clears the locale variables of the machine running the test. Without this the case with no
    // locale would answer by the tester's own environment.
    const test::EnvGuard env(
        {{"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", std::nullopt}});
    struct Case {
        UiLanguage language;
        std::optional<std::string> locale;
        const char* answer;
    };
    // With auto, a Japanese locale gives "ja" whatever its case and with or without a region, and
    // another language or none gives "en". A language chosen in the settings wins over the locale
    // in both directions.
    const std::vector<Case> cases = {
        {UiLanguage::auto_, "ja_JP.UTF-8", R"("ja")"}, {UiLanguage::auto_, "JA", R"("ja")"},
        {UiLanguage::auto_, "en_US.UTF-8", R"("en")"}, {UiLanguage::auto_, "de_DE", R"("en")"},
        {UiLanguage::auto_, std::nullopt, R"("en")"},  {UiLanguage::en, "ja_JP.UTF-8", R"("en")"},
        {UiLanguage::ja, "en_US.UTF-8", R"("ja")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(settings_enum_name(c.language)) + " " + c.locale.value_or("(none)"));
        Settings s = stored();
        s.ui.language = c.language;
        ASSERT_TRUE(settings_save(data(), rig_.ledger().ledger.settings_cache(), s).ok());
        // Set anew for each case, in place of the English one from SetUp; TearDown removes it
        // after the last.
        set_locale_override(c.locale);
        EXPECT_EQ(rig_.call("app_locale").text, c.answer);
    }
}

TEST(SettingsCommandsPolicy, AForcedValueShowsInGetWhileTheFileKeepsItsOwn) {
    // Runs with a rig of its own handed to the callback, hence no fixture. The checks are recorded
    // in the Findings object and not made with gtest's macros.
    test::policy_namespace::in_policy_namespace([](test::CommandRig& rig, test::policy_namespace::Findings& f) {
        Settings s = settings_load(rig.state().data_dir_path);
        // Both values are the opposite of what the policy forces below, so an answer taken from
        // the file could not pass for the forced one.
        s.verify = false;
        s.password.mode = PasswordMode::none;
        f.truth("saved", settings_save(rig.state().data_dir_path, rig.ledger().ledger.settings_cache(), s).ok());
        test::policy_namespace::set_policy(R"({"AlwaysVerify": true, "PasswordMode": "manual", "BackupFolder": "/srv/backups"})");
        const json got = json::parse(rig.call("settings_get").text, nullptr, false);
        f.eq("verify", got["verify"].dump(), "true");
        f.eq("password mode", got["password"]["mode"].dump(), R"("manual")");
        f.eq("backup folder", got["backup"]["auto_dir"].dump(), R"("/srv/backups")");
        // Loaded again after settings_get has answered: the forced values belong to the answer
        // alone, and the file must hold what the user chose, to apply again once the policy is
        // gone.
        const Settings file = settings_load(rig.state().data_dir_path);
        f.truth("the file keeps verify off", !file.verify);
        f.truth("the file keeps no password", file.password.mode == PasswordMode::none);
    });
}

// ---- settings_patch ----

TEST_F(SettingsPatch, EdgeCasesOfTheMerge) {
    struct Case {
        const char* what;
        json patch;
        bool lock_on;
        std::string refusal; // empty: accepted; else the start of the answer
    };
    // A backup folder first, while the lock is off.
    ASSERT_TRUE(patch({{"backup", {{"auto_dir", files_.path().string() + "/backups"}}}}).ok);
    const std::string folder = files_.path().string() + "/backups";
    // The cases run in order on one settings file, so an accepted patch is the starting point of
    // the next: the trailing separators and keep = 12 stay stored to the end. With the lock on,
    // what counts is whether the folder changes. Two extra separators name the same folder and
    // pass; a null for the folder or for the whole section would clear it and is refused.
    const std::vector<Case> cases = {
        {"an empty object", json::object(), false, ""},
        {"the same folder with a trailing separator, locked", {{"backup", {{"auto_dir", folder + "//"}}}}, true, ""},
        {"another backup member, locked", {{"backup", {{"keep", 12}}}}, true, ""},
        {"the folder cleared, locked", {{"backup", {{"auto_dir", nullptr}}}}, true, kLocked},
        {"the backup section reset, locked", {{"backup", nullptr}}, true, kLocked},
        {"another folder, locked", {{"backup", {{"auto_dir", "/elsewhere"}}}}, true, kLocked},
        {"an array", json::array({1}), false, R"({"code":"INVALID_ARGUMENT","message":"invalid argument: settings: )"},
        {"a string", "dark", false, R"({"code":"INVALID_ARGUMENT","message":"invalid argument: settings: )"},
        {"null", nullptr, false, R"({"code":"INVALID_ARGUMENT","message":"invalid argument: settings: )"},
        {"a wrong member", {{"verify", "yes"}}, false, R"({"code":"INVALID_ARGUMENT","message":"invalid argument: settings: )"},
        {"out of range", {{"clipboard", {{"clear_after_secs", 1}}}}, false,
         R"({"code":"INVALID_ARGUMENT","message":"invalid argument: clipboard clear time must be 5-600 seconds"})"},
        // Folders follow the path rule of every path from the page.
        {"a relative output folder", {{"output", {{"location", "folder"}, {"folder", "out"}}}}, false,
         R"({"code":"INVALID_ARGUMENT","message":"invalid argument: output.folder must be an absolute path"})"},
        {"a last folder going up", {{"extract", {{"last_ask_dir", "/home/u/../.."}}}}, false,
         R"({"code":"INVALID_ARGUMENT","message":"invalid argument: extract.last_ask_dir must be a path that does not go up through `..`"})"},
        {"a PDF folder with a NUL", {{"pdf", {{"output", {{"folder", std::string("/a\0b", 4)}}}}}}, false,
         R"({"code":"INVALID_ARGUMENT","message":"invalid argument: pdf.output.folder must be a path without NUL characters"})"},
        {"a relative backup folder", {{"backup", {{"auto_dir", "snaps"}}}}, false,
         R"({"code":"INVALID_ARGUMENT","message":"invalid argument: backup.auto_dir must be an absolute path"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(rig_.set_lock(c.lock_on).ok());
        // Read after the lock is set, so that the comparison covers the patch and nothing that
        // switching the lock may do.
        const std::string before = settings_text();
        const auto reply = patch(c.patch);
        if (c.refusal.empty()) {
            EXPECT_TRUE(reply.ok) << reply.text;
            // An accepted patch answers all the settings, as settings_get would right after it, so
            // the page needs no second call.
            EXPECT_EQ(reply.text, rig_.call("settings_get").text);
        } else {
            EXPECT_FALSE(reply.ok);
            // Only the start is compared, since some refusals go on with details from reading the
            // JSON.
            EXPECT_TRUE(reply.text.starts_with(c.refusal)) << reply.text;
            EXPECT_EQ(settings_text(), before);
        }
    }
    ASSERT_TRUE(rig_.set_lock(false).ok());
    // These values come from the locked cases: the folder is stored as it was sent, separators
    // included, although it was compared as the same folder.
    EXPECT_EQ(stored().backup.keep, 12u);
    EXPECT_EQ(stored().backup.auto_dir, fs::path(folder + "//"));
    // The same patch that was refused under the lock now goes through. A null section puts every
    // member of it back to its default, so keep and the folder are both reset.
    ASSERT_TRUE(patch({{"backup", nullptr}}).ok);
    EXPECT_EQ(stored().backup, BackupSettings{});
}

TEST_F(SettingsPatch, MembersAPatchCannotChangeKeepTheirStoredValues) {
    Settings s = stored();
    // Values that differ from what the patch sends, so that a member taken over by mistake would
    // show.
    s.banner_snooze = BannerSnooze{"2030-01-01T00:00:00.000000Z", "2029-01-01T00:00:00.000000Z"};
    s.external_tools.push_back(ToolRecord{ToolId::seven_zip, "/usr/bin/7zz", {}, std::nullopt, std::nullopt, {}});
    ASSERT_TRUE(settings_save(data(), rig_.ledger().ledger.settings_cache(), s).ok());
    // The patch is accepted, not refused: the members it may not change are passed over one by
    // one, while theme in the same patch takes effect. A page can so send back the whole settings
    // object it was given.
    const auto reply = patch({{"version", 9},
                              {"external_tools", json::array()},
                              {"ledger_unlock", {{"enabled", false}}},
                              {"banner_snooze", nullptr},
                              {"theme", "dark"}});
    ASSERT_TRUE(reply.ok) << reply.text;
    const Settings after = stored();
    EXPECT_EQ(after.version, kSettingsVersion);
    EXPECT_EQ(after.external_tools, s.external_tools);
    EXPECT_TRUE(after.ledger_unlock.enabled);
    EXPECT_EQ(after.banner_snooze, s.banner_snooze);
    EXPECT_EQ(after.theme, Theme::dark);
}

TEST_F(SettingsPatch, ArraysAreReplacedWholeAndTheValueFormsRead) {
    ASSERT_TRUE(patch({{"shell", {{"hidden_items", {"list", "compress", "drop_compress"}}}}}).ok);
    // A template without a kind is read as "both", and the clipboard section may come as an array
    // holding its members in order, here true and 45. The shell section is not named in this patch
    // and keeps its items.
    auto reply = patch(json::parse(R"({"mail": {"templates": [{"name": "Only", "body": "one"}]},
                                       "password": {"mode": "manual"}, "clipboard": [true, 45]})"));
    ASSERT_TRUE(reply.ok) << reply.text;
    const ordered_json got = ordered_json::parse(reply.text);
    EXPECT_EQ(got["mail"]["templates"].dump(), R"([{"name":"Only","body":"one","kind":"both"}])");
    EXPECT_EQ(got["password"]["mode"], "manual");
    EXPECT_EQ(got["clipboard"]["clear_after_secs"], 45);
    EXPECT_EQ(got["shell"]["hidden_items"].dump(), R"(["compress","list","drop_compress"])");
    ASSERT_TRUE(patch({{"shell", {{"hidden_items", {"extract"}}}}}).ok);
    // The three items from before are gone: an array in a patch takes the place of the stored one
    // and is not joined to it.
    EXPECT_EQ(stored().shell.hidden_items, std::set<ShellItem>{ShellItem::extract});

    struct Refusal {
        json patch;
        const char* names; // in the message
    };
    // Each refusal must name what was wrong. In the patch with two bad members the message names
    // "pink", so theme is read before verify although the patch gives verify first.
    const std::vector<Refusal> refusals = {
        {{{"clipboard", {true, 30, 1}}}, "invalid length 3"},
        {{{"version", 2.5}}, "2.5"},
        {{{"jobs", {{"max_parallel", 256}}}}, "256"},
        {{{"verify", "no"}, {"theme", "pink"}}, "pink"},
        // The merge reads a null member as a removal, so the one-key form of an enumeration
        // arrives as an empty object.
        {json::parse(R"({"password": {"mode": {"manual": null}}})"), "exactly one key"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.patch.dump());
        const auto refused = patch(r.patch);
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.text.find(r.names), std::string::npos) << refused.text;
    }
    // An empty array is refused although an empty object is accepted as a patch that changes
    // nothing.
    EXPECT_FALSE(patch(json::array()).ok);
}

TEST_F(SettingsPatch, ConcurrentPatchesAndASnoozeKeepAllThreeChanges) {
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes its own element, so the vector needs
    // no lock and is read after the joins.
    std::vector<test::RigReply> replies(3);
    threads.emplace_back([&] { replies[0] = patch({{"theme", "dark"}}); });
    threads.emplace_back([&] { replies[1] = patch({{"verify", false}}); });
    threads.emplace_back([&] { replies[2] = rig_.call("banner_snooze"); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : replies)
        EXPECT_TRUE(r.ok) << r.text;
    // Each command reads the settings, changes its part and writes the whole back. Had two of them
    // started from the same reading, the later write would have dropped the other's change, and
    // one of these three checks would fail.
    const Settings after = stored();
    EXPECT_EQ(after.theme, Theme::dark);
    EXPECT_FALSE(after.verify);
    EXPECT_TRUE(after.banner_snooze.has_value());
}

TEST_F(SettingsPatch, AnImportByTheCommandLineRacingAPatchEndsAsOneOfTheTwoOrders) {
    // The file to import: the present settings with another theme and compression.
    ASSERT_TRUE(patch({{"theme", "light"}, {"compression", "max"}}).ok);
    const fs::path file = files_.path() / "import.json";
    ASSERT_TRUE(rig_.call("settings_export", {{"path", file.string()}}).ok);
    // Moves both members away from the exported values, so that the final compression tells
    // whether the import took effect: "store" would mean that it was lost.
    ASSERT_TRUE(patch({{"theme", "system"}, {"compression", "store"}}).ok);
    // The import runs as another process on the same data folder, so a lock inside this program
    // alone would not keep the two writers apart. The quotes hold the paths together if they
    // contain spaces, and the input is empty so that nothing can wait for an answer.
    const std::string cli = std::string("KESRAZIP_DATA_DIR='") + data().string() + "' '" + KESRA_CLI_APP +
                            "' settings import -i '" + file.string() + "' </dev/null >/dev/null 2>&1";
    // Starts at a value that is no success, so the check on 0 passes only if the command ran and
    // ended well.
    int status = -1;
    std::thread import([&] { status = std::system(cli.c_str()); });
    const auto patched = patch({{"theme", "dark"}});
    import.join();
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(patched.ok) << patched.text;
    const Settings after = stored();
    // Import then patch: dark and max; patch then import: light and max. Never the patch over a
    // reading from before the import (dark and store).
    EXPECT_EQ(after.compression, Compression::max);
    EXPECT_TRUE(after.theme == Theme::dark || after.theme == Theme::light) << settings_enum_name(after.theme);
}

// The commands' texts follow the language saved, with no other setting of it.
TEST_F(SettingsPatch, ALanguageChangeSetsTheLanguageOfTheCommandsTexts) {
    // Two paths, so that the name is made of the first one's and a count of the others, here 2 - 1
    // = 1, and has words in it that depend on the language.
    const nlohmann::json two = {{"paths", {"/home/a/x.txt", "/home/a/y.txt"}}, {"template", "{name}"}};
    ASSERT_TRUE(patch({{"ui", {{"language", "ja"}}}}).ok);
    // The locale override is still English, so Japanese here can come from nothing but the
    // language just stored.
    EXPECT_EQ(app_language(rig_.state()), Language::Ja);
    EXPECT_EQ(rig_.call("app_locale").text, R"("ja")");
    EXPECT_EQ(rig_.call("name_preview", two).text, R"("xほか1件.zip")");
    ASSERT_TRUE(patch({{"ui", {{"language", "en"}}}}).ok);
    EXPECT_EQ(app_language(rig_.state()), Language::En);
    EXPECT_EQ(rig_.call("name_preview", two).text, R"("x and 1 more.zip")");
}

// ---- export and import ----

TEST_F(SettingsCommands, ExportThenImportThroughTheCommands) {
    // Both password modes are set to fixed, to be checked again after the import.
    ASSERT_TRUE(patch({{"theme", "dark"}, {"password", {{"mode", "fixed"}}}, {"pdf", {{"password_mode", "fixed"}}}}).ok);
    const fs::path file = files_.path() / "kesra-zip-settings.json";
    const auto exported = rig_.call("settings_export", {{"path", file.string()}});
    ASSERT_TRUE(exported.ok) << exported.text;
    EXPECT_EQ(exported.text, "null");
    // The mask leaves the nine permission bits, and they must be read and write for the owner
    // alone: the settings are not for other users of the machine.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Another theme after the export, so that "dark" below must come from the file.
    ASSERT_TRUE(patch({{"theme", "light"}}).ok);
    const auto imported = rig_.call("settings_import", {{"path", file.string()}});
    ASSERT_TRUE(imported.ok) << imported.text;
    const json got = json::parse(imported.text);
    EXPECT_EQ(got["theme"], "dark");
    // No default passwords are stored here: both fixed modes come back random.
    EXPECT_EQ(got["password"]["mode"], "random");
    EXPECT_EQ(got["pdf"]["password_mode"], "random");
    // Like a patch, an import answers the settings in force after it, with its corrections already
    // made.
    EXPECT_EQ(imported.text, rig_.call("settings_get").text);

    files_.write("bad.json", R"({"format":"KESRAZIP-SETTINGS","export_version":1,"settings":{}})");
    // Taken before both failing imports; a file that is refused must leave the stored settings
    // untouched.
    const std::string before = settings_text();
    const auto refused = rig_.call("settings_import", {{"path", (files_.path() / "bad.json").string()}});
    EXPECT_EQ(refused.text, R"({"code":"INVALID_ARGUMENT","message":"invalid argument: not a Kesra-ZIP settings file"})");
    EXPECT_EQ(settings_text(), before);
    const auto missing = rig_.call("settings_import", {{"path", (files_.path() / "none.json").string()}});
    EXPECT_TRUE(missing.text.starts_with(R"({"code":"IO_ERROR")")) << missing.text;
    // The path is required, so a call without it fails.
    EXPECT_FALSE(rig_.call("settings_export", json::object()).ok);
}

// ---- banners ----

TEST_F(Banners, AnErrorShowsASnoozeHidesItAndANewErrorShowsAgain) {
    // Removing the entry stands for a ledger whose recovery key was never made; with a time stored
    // and no backup error there is no banner.
    meta(kMetaRecoveryKeyCreatedAt, std::nullopt);
    EXPECT_EQ(rig_.call("banner_get").text, R"({"kind":"recovery_key_missing"})");
    meta(kMetaRecoveryKeyCreatedAt, "2026-01-01T00:00:00.000000Z");
    EXPECT_EQ(rig_.call("banner_get").text, "null");

    // The error's text and the time its run of failures began are separate entries. The banner
    // shows the text, and the snooze remembers the time.
    meta(kMetaLastAutoBackupError, "backup error: disk full");
    meta(kMetaLastAutoBackupErrorSince, "2026-02-01T00:00:00.000000Z");
    EXPECT_EQ(rig_.call("banner_get").text, R"({"kind":"auto_backup_failed","error":"backup error: disk full"})");

    const auto snoozed = rig_.call("banner_snooze");
    ASSERT_TRUE(snoozed.ok) << snoozed.text;
    EXPECT_EQ(snoozed.text, "null");
    ASSERT_TRUE(stored().banner_snooze);
    // The snooze keeps the start of the failures it was taken for. That is how a later run is told
    // from this one.
    EXPECT_EQ(stored().banner_snooze->backup_error_since, "2026-02-01T00:00:00.000000Z");
    EXPECT_EQ(rig_.call("banner_get").text, "null");

    // Six days on the snooze holds; a new run of failures shows at once.
    rig_.clock().advance(std::chrono::hours(24 * 6));
    EXPECT_EQ(rig_.call("banner_get").text, "null");
    // The text and the start both change here. The step after this restores just the start, with
    // the new text left in place, and the banner is hidden again, so it is the start that decides
    // and not the text.
    meta(kMetaLastAutoBackupError, "backup error: gone");
    meta(kMetaLastAutoBackupErrorSince, "2026-02-03T00:00:00.000000Z");
    EXPECT_EQ(rig_.call("banner_get").text, R"({"kind":"auto_backup_failed","error":"backup error: gone"})");

    // The snooze ends seven days after it was taken.
    meta(kMetaLastAutoBackupErrorSince, "2026-02-01T00:00:00.000000Z");
    EXPECT_EQ(rig_.call("banner_get").text, "null");
    // With the six days above this makes 6 + 1 = 7, and the banner is back though the start still
    // matches the snoozed one.
    rig_.clock().advance(std::chrono::hours(24));
    EXPECT_EQ(rig_.call("banner_get").text, R"({"kind":"auto_backup_failed","error":"backup error: gone"})");
}

TEST_F(Banners, TheSnoozeChangesNothingElseOfTheStoredSettings) {
    ASSERT_TRUE(patch({{"theme", "dark"}}).ok);
    // A change made by another writer after this program last read the settings.
    Settings other = stored();
    // Saved straight to the file, as another writer would do it. The snooze must read the settings
    // again before it writes, or verify would come back on.
    other.verify = false;
    ASSERT_TRUE(settings_save(data(), rig_.ledger().ledger.settings_cache(), other).ok());
    ASSERT_TRUE(rig_.call("banner_snooze").ok);
    const Settings after = stored();
    EXPECT_FALSE(after.verify);
    EXPECT_EQ(after.theme, Theme::dark);
    ASSERT_TRUE(after.banner_snooze);
    // No backup had failed when this snooze was taken, so it has no start of failures to remember.
    EXPECT_FALSE(after.banner_snooze->backup_error_since);
}

TEST_F(Banners, WithoutALedgerBothAnswerItsProblemAndNothingIsWritten) {
    // Read before the ledger goes, to show that the snooze refuses without touching the settings
    // file.
    const std::string before = settings_text();
    no_ledger();
    const std::string problem = R"({"code":"KEY_MISSING","message":"the database key is missing"})";
    EXPECT_EQ(rig_.call("banner_get").text, problem);
    EXPECT_EQ(rig_.call("banner_snooze").text, problem);
    EXPECT_EQ(settings_text(), before);
}

// ---- the interrupted-work notice ----

TEST_F(InterruptedNotice, TakenOnceThenZeros) {
    // The counts are saved in the order interrupted, recovered, not run, and 2, 1 and 0 come back
    // under those names.
    ASSERT_TRUE(rig_.ledger().ledger.write([](SqlConnection& c) { return interrupted_notice_save(c, 2, 1, 0); }).ok());
    EXPECT_EQ(rig_.call("interrupted_notice_take").text, R"({"interrupted":2,"recovered":1,"not_run":0})");
    EXPECT_EQ(rig_.call("interrupted_notice_take").text, R"({"interrupted":0,"recovered":0,"not_run":0})");
    // Taking the notice deletes its entry instead of storing zeros; a missing entry is what
    // answers zeros.
    EXPECT_EQ(meta_of(kMetaInterruptedNotice), std::nullopt);
}

TEST_F(InterruptedNotice, StoredFormsAndAnUnreadableEntry) {
    struct Case {
        const char* stored;
        const char* answer;
    };
    // A stored array is read by position, so [4,0,7] means 4 interrupted, 0 recovered and 7 not
    // run. Text that is not JSON and a negative count both answer zeros for the whole notice, not
    // an error.
    const std::vector<Case> cases = {
        {"[4,0,7]", R"({"interrupted":4,"recovered":0,"not_run":7})"},
        {"not json", R"({"interrupted":0,"recovered":0,"not_run":0})"},
        {R"({"interrupted":-1,"recovered":0})", R"({"interrupted":0,"recovered":0,"not_run":0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        meta(kMetaInterruptedNotice, c.stored);
        EXPECT_EQ(rig_.call("interrupted_notice_take").text, c.answer);
        // The entry goes even when it could not be read. If it stayed, the same unreadable notice
        // would be met again at each take.
        EXPECT_EQ(meta_of(kMetaInterruptedNotice), std::nullopt);
    }
    no_ledger();
    EXPECT_EQ(rig_.call("interrupted_notice_take").text, R"({"code":"KEY_MISSING","message":"the database key is missing"})");
}

// ---- archive_list and archive_input ----

TEST_F(ArchiveListingCommands, ListsByTheDetectedFormat) {
    // One folder and one file of three bytes. The folder is listed without its closing slash and
    // with a null size, and it counts towards the total of 2.
    const fs::path zip = files_.write("a.zip", test::raw_zip({{.name = "docs/"}, {.name = "docs/x", .data = "abc"}}).bytes);
    auto reply = rig_.call("archive_list", {{"path", zip.string()}});
    EXPECT_EQ(reply.text,
              R"({"format":"zip","total":2,"entries":[{"path":"docs","size":null,"is_dir":true,"encrypted":false},)"
              R"({"path":"docs/x","size":3,"is_dir":false,"encrypted":false}],"truncated":false,"names_hidden":false,)"
              R"("encrypted":false,"skipped":0})");
    // The same kind of archive behind a program's header is told apart by its content and reported
    // as "zip_sfx".
    const fs::path sfx = files_.write("setup.exe", test::raw_zip({{.name = "x"}}, test::standard_pe()).bytes);
    EXPECT_EQ(json::parse(rig_.call("archive_list", {{"path", sfx.string()}}).text)["format"], "zip_sfx");

    const fs::path text = files_.write("notes.txt", "just text\n");
    reply = rig_.call("archive_list", {{"path", text.string()}});
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.text.starts_with(R"({"code":"UNSUPPORTED_FORMAT")")) << reply.text;
    // A ZIP file's end record stands last, so the first 40 bytes begin like an archive but have
    // lost it. Whether that reads as a damaged archive or as no known format is left open; it must
    // not be listed.
    const fs::path cut = files_.write("cut.zip", test::raw_zip({{.name = "x", .data = "y"}}).bytes.substr(0, 40));
    reply = rig_.call("archive_list", {{"path", cut.string()}});
    EXPECT_TRUE(reply.text.starts_with(R"({"code":"CORRUPT_ARCHIVE")") || reply.text.starts_with(R"({"code":"UNSUPPORTED_FORMAT")"))
        << reply.text;
    reply = rig_.call("archive_list", {{"path", (files_.path() / "none.zip").string()}});
    EXPECT_TRUE(reply.text.starts_with(R"({"code":"IO_ERROR","message":"I/O error: )")) << reply.text;
    // A path that is not text is refused before any file is looked for.
    EXPECT_FALSE(rig_.call("archive_list", {{"path", 5}}).ok);
}

// Answers the format's name for exactly one path to an archive it takes as input, and null for
// everything else it is asked about.
TEST_F(ArchiveListingCommands, ArchiveInputNamesOneArchiveTheProgramReads) {
    const fs::path zip = files_.write("a.zip", test::raw_zip({{.name = "x", .data = "y"}}).bytes);
    const fs::path gz = files_.write("a.txt.gz", test::hex("1F 8B 08 00 00 00 00 00 00 03 03 00 00 00 00 00 00 00 00 00"));
    const fs::path sfx = files_.write("setup.exe", test::raw_zip({{.name = "x"}}, test::standard_pe()).bytes);
    const fs::path text = files_.write("notes.txt", "text");
    struct Case {
        std::vector<std::string> paths;
        const char* answer;
    };
    // A missing file is null here and not an error as in archive_list, and so are a folder and an
    // empty list. Two archives are null although each alone has a name, and the self-extracting
    // file is null although archive_list reads it.
    const std::vector<Case> cases = {
        {{zip.string()}, R"("ZIP")"},
        {{gz.string()}, R"("gzip")"},
        {{zip.string(), gz.string()}, "null"},
        {{files_.path().string()}, "null"},
        {{(files_.path() / "none.zip").string()}, "null"},
        {{sfx.string()}, "null"},
        {{text.string()}, "null"},
        {{}, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(json(c.paths).dump());
        EXPECT_EQ(rig_.call("archive_input", {{"paths", c.paths}}).text, c.answer);
    }
    // With the setting off, the same file that answered "ZIP" above answers null.
    ASSERT_TRUE(patch({{"shell", {{"confirm_archive_input", false}}}}).ok);
    EXPECT_EQ(rig_.call("archive_input", {{"paths", {zip.string()}}}).text, "null");
    // Comes last because the ledger does not return: the command depends on a setting, and without
    // a ledger it gives the problem and not null.
    no_ledger();
    EXPECT_EQ(rig_.call("archive_input", {{"paths", {zip.string()}}}).text,
              R"({"code":"KEY_MISSING","message":"the database key is missing"})");
}

} // namespace
} // namespace kesra::app
