/*
 * Exercises reading, validating, saving, caching and importing the settings record, mostly against
 * a real settings.json in a temporary data folder. Each test takes a fresh fixture with an English
 * locale and passes `dir_` to the functions under test, which create the folder when they first
 * save. Text goes through `settings_from_json` for the bare reading rules, or through
 * `settings_load` where the file handling matters too: setting damaged files aside, dropping bad
 * folders. Saves go the other way: validate, merge into the present file, keep what a policy
 * locks, then update the caller's `SettingsCache`. The last tests cover two neighbours of that
 * path, the no-replace rename and the names that enumeration values have in JSON.
 */
#include "kesra/settings.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kesra/operation_plans.hpp"
#include "support/env_guard.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
using kesra::test::EnvGuard;
using kesra::test::TempDir;
namespace fs = std::filesystem;

namespace {

// An English system locale, so that the built-in mail templates are the English ones.
class SettingsTest : public ::testing::Test {
protected:
    // The override is process-wide state that an earlier test may have left behind. It is cleared
    // here, after the fixture's members have set the environment, so that the locale comes from
    // the variables in `env_`.
    void SetUp() override { set_locale_override(std::nullopt); }

    // The path is computed on each call and says nothing about the file existing. Until a test
    // writes or saves something, even its folder is missing.
    fs::path file() const { return dir_ / "settings.json"; }
    void write_file(std::string_view text) const { tmp_.write("data/settings.json", text); }
    // Collects the damaged files that a load has renamed, in whatever order the folder lists them.
    // The folder must exist: `directory_iterator` throws on a missing one, so call this after
    // something has been written to `dir_`.
    std::vector<fs::path> aside_files() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().starts_with("settings.json.bad-"))
                out.push_back(e.path());
        return out;
    }
    // A refused text is recorded as a failure and gives a value-initialised record, so the calling
    // test runs on instead of reading an empty result. The streamed error is evaluated on failure
    // alone, which is why `r.error()` can stand there.
    Settings read_ok(std::string_view text) {
        auto r = settings_from_json(text);
        EXPECT_TRUE(r.ok()) << text << ": " << r.error().message();
        return r.ok() ? *r : Settings{};
    }

    // LANGUAGE, LC_ALL and LC_MESSAGES take precedence over LANG when the message language is
    // looked up. They have to be out of the way before the LANG value decides anything.
    EnvGuard env_{
        {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "en_US.UTF-8"}};
    // Must stay declared before `dir_`, whose initialiser uses it: members are initialised in
    // declaration order.
    TempDir tmp_;
    fs::path dir_ = tmp_ / "data";
    // A policy that locks nothing, for the saves that are not about policies.
    MachinePolicy no_policy_{};
};

} // namespace

// Compares the defaults in three forms that must agree: the record, its JSON text and the stored
// golden file. A change to a default value, a key name or the text layout fails here until the
// golden file is changed with it.
TEST_F(SettingsTest, DefaultsWrittenAndReadBackAreTheSameRecordAndTheGoldenText) {
    const Settings defaults = settings_default();
    EXPECT_EQ(defaults.password.mode, PasswordMode::random); // a fresh record protects its archives
    ASSERT_EQ(defaults.mail.templates.size(), 2u);
    EXPECT_EQ(defaults.mail.templates[0].name, "For sending the file");

    const auto j = settings_to_json(defaults);
    ASSERT_TRUE(j.ok());
    const auto text = settings_file_text(*j);
    ASSERT_TRUE(text.ok());
    // The comparison is byte for byte, so indentation and key order are part of what is held
    // fixed, as is the missing newline at the end.
    EXPECT_EQ(*text, test::slurp(fs::path(KESRA_TEST_DATA) / "settings" / "default-en.json"));
    EXPECT_NE(text->back(), '\n');
    EXPECT_EQ(read_ok(*text), defaults);

    // The saved file is the same text, with mode 0600 in a data folder made 0700.
    SettingsCache cache;
    // The fixture has not created `dir_`, so this save has to make the folder as well as the file;
    // the mode checks below rely on that.
    ASSERT_TRUE(settings_save(dir_, cache, defaults, no_policy_).ok());
    EXPECT_EQ(test::slurp(file()), *text);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky along with the
    // permissions, so an unexpected special bit fails the comparison as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(settings_load(dir_), defaults);
}

// Fills the record section by section, writes it to text and reads it back. Comparing whole
// records catches a member that the writer or the reader has forgotten, provided that its value
// here differs from the default; choose such a value when adding a member.
TEST_F(SettingsTest, EveryValueSurvivesAWriteAndARead) {
    Settings s = settings_default();
    s.version = 2;
    s.password = {PasswordMode::fixed, 33, true, false};
    // An empty path is a set value and differs from no folder at all. The round trip must not turn
    // one into the other.
    s.output = {OutputLocation::folder, fs::path(""), "{name}-{id}", false, fs::path("/home/ana/Ask")};
    s.verify = false;
    s.compression = Compression::max;
    s.stamp_uuid = false;
    s.clipboard = {false, 600};
    s.reveal_remask_secs = 300;
    s.reveal_hide_from_capture = true;
    s.theme = Theme::dark;
    s.ui.language = UiLanguage::ja;
    s.backup = {fs::path("/backups/ana"), 1000};
    s.shell = {ShellMode::background,
               ShellMode::main,
               ShellMode::panel,
               false,
               false,
               {ShellItem::list, ShellItem::drop_compress_each}};
    s.extract = {false,
                 ExtractDestination::folder,
                 fs::path("/x"),
                 fs::path("/y"),
                 RememberMode::auto_,
                 OnConflict::overwrite,
                 true,
                 false,
                 false,
                 {false, false}};
    s.pdf.password_mode = PdfPasswordMode::fixed;
    s.pdf.restrictions = {true, false, true};
    s.pdf.output = {OutputLocation::ask, std::nullopt, false, fs::path("/pdf")};
    s.ledger_unlock.enabled = false;
    // The name has spaces at both ends and characters outside ASCII. Reading and writing must
    // return it untouched, even though validation ignores the outer spaces when it measures a
    // name.
    s.mail.templates = {{"  メール  ", "", MailTemplateKind::pdf}};
    s.notify = {false, false};
    s.jobs = {JobsMode::parallel, 4};
    // The version is set and the signer is left empty, so that both states of an optional text are
    // written. The empty one appears as null in the JSON checked below.
    s.external_tools = {{ToolId::seven_zip,
                         "/usr/bin/7zz",
                         {{"7zz", std::string(64, 'a')}},
                         std::string("25.01"),
                         std::nullopt,
                         {ArchiveFormat::iso, ArchiveFormat::nsis}}};
    s.onboarding_dismissed = true;
    s.banner_snooze = BannerSnooze{"2026-01-01T00:00:00.000000Z", std::nullopt};

    const auto j = settings_to_json(s);
    ASSERT_TRUE(j.ok());
    const auto text = settings_file_text(*j);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(read_ok(*text), s);
    // `hidden_items` is a `std::set`, so the order in the file follows the set's ordering and not
    // the order in which items were added. That keeps the text stable between saves.
    EXPECT_EQ((*j)["shell"]["hidden_items"], nlohmann::json::parse(R"(["list", "drop_compress_each"])"));
    // `dump()` lists the keys of an nlohmann::json object alphabetically, hence `formats` first
    // and `version` last. The exact text fixes the key names, the tool and format names and the
    // explicit null.
    EXPECT_EQ((*j)["external_tools"][0].dump(),
              R"({"formats":["iso","nsis"],"id":"seven_zip","path":"/usr/bin/7zz","pins":[{"name":"7zz","sha256":")" +
                  std::string(64, 'a') + R"("}],"signer":null,"version":"25.01"})");
    EXPECT_EQ((*j)["banner_snooze"].dump(), R"({"backup_error_since":null,"until":"2026-01-01T00:00:00.000000Z"})");
}

// Separates the cases the reader tolerates. An absent member takes its default, an unknown one is
// skipped, and null is accepted for some members; null for a whole section such as `clipboard`
// counts as damage, as the damaged-file cases show.
TEST_F(SettingsTest, ReadingRulesForAbsentNullAndUnknownMembers) {
    // An empty object: every default.
    const Settings want = settings_default();
    EXPECT_EQ(read_ok("{}"), want);
    EXPECT_EQ(read_ok(R"({"password": {}})"), want);
    EXPECT_EQ(read_ok(" \t\r\n{\"extract\": {}, \"pdf\": {}, \"shell\": {}, \"clipboard\": {}, \"ui\": {}} \n"), want);
    // Unknown members anywhere are skipped, whatever they hold.
    EXPECT_EQ(read_ok(R"({"extra": [1, {"a": null}], "Version": "x", "ui": {"font": 3},
                          "extract": {"future": [1, 2, 3]}, "pdf": {"output": {"name_template": 5}}})"),
              want);

    // One document with many partial sections, so that each section shows its given members next
    // to defaults for the rest.
    const Settings s = read_ok(R"({
        "version": 4294967295,
        "password": {"length": 7},
        "shell": {"confirm_options": true, "extract_mode": null, "hidden_items": ["list", "compress", "list"]},
        "extract": {"folder": null, "names": {"tidy": false}},
        "backup": {"auto_dir": ""},
        "banner_snooze": {"until": ""},
        "external_tools": [{"id": "inno_unp", "path": "/t", "pins": [], "formats": []}],
        "mail": {"templates": []}})");
    // 4294967295 is the largest 32-bit unsigned value and is kept as written. One more,
    // 4294967296, is refused as damage.
    EXPECT_EQ(s.version, 4294967295u);
    EXPECT_EQ(s.password.length, 7u) << "ranges are not the reader's business";
    EXPECT_EQ(s.password.mode, PasswordMode::random);
    // `confirm_options` set to true yields `main` when `compress_mode` is absent. Where both are
    // present the named mode wins, as the `background` check further down shows.
    EXPECT_EQ(s.shell.compress_mode, ShellMode::main);
    EXPECT_EQ(s.shell.extract_mode, ShellMode::panel);
    // The input names `list` twice. The set keeps one, so a repeated item is not an error.
    EXPECT_EQ(s.shell.hidden_items, (std::set<ShellItem>{ShellItem::compress, ShellItem::list}));
    // Giving `tidy` alone leaves the other name rule at its default of true: defaults apply per
    // member, not per section.
    EXPECT_EQ(s.extract.names, (NameRules{false, true}));
    EXPECT_EQ(s.backup.auto_dir, fs::path(""));
    ASSERT_TRUE(s.banner_snooze);
    EXPECT_EQ(s.banner_snooze->backup_error_since, std::nullopt);
    ASSERT_EQ(s.external_tools.size(), 1u);
    EXPECT_EQ(s.external_tools[0].version, std::nullopt);
    // An empty array means that there are no templates. The built-in ones are filled in when the
    // member is absent.
    EXPECT_TRUE(s.mail.templates.empty());

    EXPECT_EQ(read_ok(R"({"shell": {"confirm_options": true, "compress_mode": "background"}})").shell.compress_mode,
              ShellMode::background);
    // Null is a valid value here and means no snooze. An object, by contrast, must have a text in
    // `until`.
    EXPECT_EQ(read_ok(R"({"banner_snooze": null})").banner_snooze, std::nullopt);
    EXPECT_EQ(read_ok(R"({"mail": {"templates": [{"name": "n", "body": "b"}]}})").mail.templates[0].kind,
              MailTemplateKind::both);
}

// New archives get a password unless a stored file says otherwise: no file, a damaged one and a
// file without the mode all generate; a stored "none" stays.
TEST_F(SettingsTest, ThePasswordModeOfAFreshRecordAndOfStoredFiles) {
    // The stored file, if there is one, and the mode that both ways of loading must report for it.
    struct Case {
        std::optional<std::string> file; // none: no settings.json
        PasswordMode mode;
    };
    const Case cases[] = {
        {std::nullopt, PasswordMode::random},
        {"{\"verify\": \"yes\"}", PasswordMode::random}, // damaged: set aside
        {"{}", PasswordMode::random},
        {R"({"password": {"length": 12}})", PasswordMode::random},
        {R"({"password": {"mode": "none"}})", PasswordMode::none},
        {R"({"password": {"mode": "manual"}})", PasswordMode::manual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.value_or("(no file)"));
        // Also removes the file that an earlier case had set aside, and leaves no folder at all
        // for the case without a file.
        fs::remove_all(dir_);
        if (c.file)
            write_file(*c.file);
        // For the damaged case this load renames the file, so the cached load after it finds no
        // file. It must give `random` all the same.
        EXPECT_EQ(settings_load(dir_).password.mode, c.mode);
        // A new cache for each case, so that no answer can come from the file of the case before.
        SettingsCache cache;
        EXPECT_EQ(settings_load_cached(dir_, cache).password.mode, c.mode);
    }
}

TEST_F(SettingsTest, BuiltInMailTemplatesFollowTheSystemLocaleNotTheLanguageSetting) {
    // Replaces only LANG for this test; the variables that outrank it are still held by the
    // fixture.
    EnvGuard ja{{"LANG", "ja_JP.UTF-8"}};
    // The language setting says English while the locale says Japanese, so the result shows which
    // of the two chose the templates. `mail` has no `templates` member, which is what makes the
    // reader fill in the built-in ones.
    const Settings s = read_ok(R"({"mail": {}, "ui": {"language": "en"}})");
    EXPECT_EQ(s.mail.templates, mail_templates_default(Language::Ja));
    EXPECT_EQ(s.mail.templates[1].body, "ファイル名:{name}\n\nパスワード:{password}");
    EXPECT_EQ(settings_default().mail.templates, mail_templates_default(Language::Ja));
}

// Documents that make settings.json unreadable or invalid: each is set aside and the defaults apply.
TEST_F(SettingsTest, DamagedFilesAreSetAsideAndReplacedByDefaults) {
    // Builds `[[...0...]]` with 128 arrays. The surrounding object adds the level that takes the
    // document over the nesting limit.
    std::string deep;
    for (int i = 0; i < 128; ++i)
        deep += "[";
    deep += "0";
    for (int i = 0; i < 128; ++i)
        deep += "]";
    const std::string deep_doc = R"({"extra": )" + deep + "}"; // the object and 128 arrays: 129 levels
    // Six well-formed templates, one over the limit of five. The text reads without error and is
    // turned down by validation, so it belongs to the second group of cases.
    const std::string six_templates = [] {
        std::string t = R"({"mail": {"templates": [)";
        for (int i = 0; i < 6; ++i)
            t += std::string(i ? "," : "") + R"({"name": "n", "body": "b"})";
        return t + "]}}";
    }();
    // The first group fails in the reader: broken syntax or encoding, a byte order mark, repeated
    // keys at any depth tried here, wrong types, unknown names, missing required members and
    // numbers too large for their field. Names are case-sensitive and belong to one enumeration:
    // `ask` is a PDF password mode but not an archive one. `30.0` is refused because it is not
    // written as an integer. For `max_parallel`, 256 already fails in the reader, while 5 is read
    // and then fails the 1-4 range in the second group.
    const std::string cases[] = {
        "",
        "\xEF\xBB\xBF{}",
        R"({"verify": true, "verify": true})",
        R"({"extract": {"remember": "ask", "remember": "ask"}})",
        R"({"mail": {"templates": [{"name": "a", "name": "b", "body": ""}]}})",
        deep_doc,
        R"({"clipboard": {"clear_after_secs": 30.0}})",
        R"({"clipboard": {"clear_after_secs": -1}})",
        R"({"clipboard": null})",
        R"({"password": null})",
        R"({"extract": {"names": null}})",
        R"({"external_tools": null})",
        R"({"compression": "ultra"})",
        R"({"password": {"mode": "Random"}})",
        R"({"password": {"mode": "ask"}})",
        R"({"pdf": {"password_mode": "Ask"}})",
        R"({"ui": {"language": "EN"}})",
        R"({"jobs": {"mode": "Parallel"}})",
        R"({"mail": {"templates": [{"name": "a", "body": "b", "kind": "ZIP"}]}})",
        R"({"theme": 1})",
        R"({"verify": "yes"})",
        R"({"notify": {"on_complete": 1}})",
        R"({"password": {"length": "20"}})",
        R"({"version": 4294967296})",
        R"({"jobs": {"max_parallel": 256}})",
        R"({"shell": {"hidden_items": ["bogus"]}})",
        R"({"shell": {"pdf_mode": "Main"}})",
        R"({"banner_snooze": {"backup_error_since": null}})",
        R"({"banner_snooze": {"until": null}})",
        R"({"external_tools": [{"id": "seven_zip", "path": "/t", "pins": []}]})",
        R"({"external_tools": [{"id": "7zip", "path": "/t", "pins": [], "formats": []}]})",
        R"({"external_tools": [{"id": "seven_zip", "path": "/t", "pins": [], "formats": ["iso9660"]}]})",
        R"({"mail": {"templates": [{"body": "b"}]}})",
        "{} x",
        "[]",
        "{\"note\": \"\xC3\x28\"}",
        // Read but invalid.
        R"({"clipboard": {"clear_after_secs": 4}})",
        R"({"clipboard": {"clear_after_secs": 601}})",
        R"({"backup": {"keep": 0}})",
        R"({"jobs": {"max_parallel": 5}})",
        R"({"password": {"length": 65}})",
        R"({"output": {"location": "folder"}})",
        six_templates,
    };
    for (const std::string& doc : cases) {
        // Cut to 80 characters because the nested document would fill the failure output.
        SCOPED_TRACE(doc.substr(0, 80));
        fs::remove_all(dir_);
        write_file(doc);
        // Calling `settings_load` has a side effect here: it moves the damaged file away. The
        // checks below look at what that single call left behind.
        EXPECT_EQ(settings_load(dir_), settings_default());
        EXPECT_FALSE(fs::exists(file()));
        const auto aside = aside_files();
        // Fatal, because the lines below index into the list.
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(test::slurp(aside[0]), doc) << "the damaged file is kept as it was";
        const std::string name = aside[0].filename().string();
        // The size is checked first so that the index below is in range. `settings.json.bad-`
        // takes 18 characters (0-17) and the date 8 (18-25), which puts the dash between date and
        // time at index 26.
        ASSERT_EQ(name.size(), std::string("settings.json.bad-YYYYMMDD-HHMMSS").size());
        EXPECT_EQ(name[26], '-');
    }
    // The bounds themselves are fine.
    for (const char* doc : {R"({"clipboard": {"clear_after_secs": 5}, "backup": {"keep": 1000}})",
                            R"({"clipboard": {"clear_after_secs": 600}, "jobs": {"max_parallel": 1}})"}) {
        fs::remove_all(dir_);
        write_file(doc);
        // The documents hold values that differ from the defaults, so inequality shows that the
        // file was really used and not replaced by defaults.
        EXPECT_NE(settings_load(dir_), settings_default()) << doc;
        EXPECT_TRUE(aside_files().empty());
    }
}

// Covers the loads that can neither use the file nor move it away. The caller still gets the
// defaults, and what is on disk must not change, so that nothing of the user's is lost.
TEST_F(SettingsTest, UnreadableFilesGiveDefaultsAndStayWhereTheyAre) {
    // No file at all: defaults, nothing created.
    EXPECT_EQ(settings_load(dir_), settings_default());
    // Loading has no business creating the data folder; that is left to saving.
    EXPECT_FALSE(fs::exists(dir_));

    // A folder in place of the file.
    fs::create_directories(file());
    EXPECT_EQ(settings_load(dir_), settings_default());
    EXPECT_TRUE(fs::is_directory(file()));
    // Works because the directory is empty, and makes room for the ordinary file written next.
    fs::remove(file());

    // The aside name is taken for this second: the damaged file stays.
    write_file("{");
    // Every stamp the load can meet, around now.
    const std::time_t now = std::time(nullptr);
    // Takes four consecutive seconds, from one before `now` to two after, so the load still meets
    // a taken name if the clock moves on while the test runs. The stamps are built in UTC.
    for (std::time_t t = now - 1; t <= now + 2; ++t) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        tmp_.write(std::string("data/settings.json.bad-") + stamp, "older");
    }
    // The load must not overwrite an older aside file to make room. It gives the defaults and
    // leaves the damaged text where it is.
    EXPECT_EQ(settings_load(dir_), settings_default());
    EXPECT_EQ(test::slurp(file()), "{");
}

// Each case spoils a default record and expects one exact message. Cases that break two rules fix
// the order of the checks, because the message of the earlier rule must win.
TEST_F(SettingsTest, ValidationReportsTheFirstFailingRule) {
    // `change` edits a fresh default record, so a case needs to state only what is wrong with it.
    struct Case {
        std::function<void(Settings&)> change;
        const char* message;
    };
    const Case cases[] = {
        {[](Settings& s) { s.password.length = 7; }, "password length must be 8..=64"},
        {[](Settings& s) {
             // Password length is checked before the backup count, so the second fault goes
             // unmentioned.
             s.password.length = 7;
             s.backup.keep = 0;
         },
         "password length must be 8..=64"},
        {[](Settings& s) { s.clipboard.clear_after_secs = 4; }, "clipboard clear time must be 5-600 seconds"},
        {[](Settings& s) { s.reveal_remask_secs = 301; }, "re-mask time must be 3-300 seconds"},
        {[](Settings& s) { s.pdf.length = 65; }, "password length must be 8..=64"},
        {[](Settings& s) {
             // Neither place has a folder, and the archive output is checked before the PDF
             // output.
             s.output.location = OutputLocation::folder;
             s.pdf.output.location = OutputLocation::folder;
         },
         "choose an output folder or save next to the input"},
        {[](Settings& s) { s.pdf.output.location = OutputLocation::folder; },
         "choose a folder for PDFs or save next to the PDF"},
        {[](Settings& s) { s.extract.destination = ExtractDestination::folder; },
         "choose a folder to extract to or extract next to the archive"},
        {[](Settings& s) {
             // `resize` fills up from the two built-in templates with valid ones, so that the
             // count of six is the only fault.
             s.mail.templates.resize(6, {"n", "b", MailTemplateKind::both});
         },
         "mail template: at most 5 templates"},
        {[](Settings& s) {
             // Outer spaces are not counted, which leaves a name of length zero.
             s.mail.templates = {{"   ", "b", MailTemplateKind::both}};
         },
         "mail template: a name of 1-30 characters"},
        {[](Settings& s) {
             // Lengths count characters, not bytes: 31 of these take 93 bytes in UTF-8. Thirty of
             // them, 90 bytes, pass in the edge checks below.
             std::string name;
             for (int i = 0; i < 31; ++i)
                 name += "あ";
             s.mail.templates = {{name, "", MailTemplateKind::zip}};
         },
         "mail template: a name of 1-30 characters"},
        {[](Settings& s) {
             s.mail.templates = {{"n", std::string(2001, 'x'), MailTemplateKind::zip}};
         },
         "mail template: at most 2000 characters"},
        {[](Settings& s) { s.jobs.max_parallel = 0; }, "run 1-4 jobs at the same time"},
        {[](Settings& s) {
             // The range of `max_parallel` applies in queue mode as well, so a number outside it
             // cannot wait in the file for a change of mode.
             s.jobs.mode = JobsMode::queue;
             s.jobs.max_parallel = 5;
         },
         "run 1-4 jobs at the same time"},
        {[](Settings& s) { s.backup.keep = 1001; }, "keep 1-1000 automatic backups"},
    };
    for (const Case& c : cases) {
        Settings s = settings_default();
        c.change(s);
        const Status st = settings_validate(s);
        ASSERT_FALSE(st.ok()) << c.message;
        EXPECT_EQ(st.error().code(), ErrorCode::InvalidArgument);
        // `text()` returns a pointer, so it is checked before the comparison dereferences it.
        ASSERT_NE(st.error().text(), nullptr);
        EXPECT_EQ(*st.error().text(), c.message);
    }
    // Passing edges: empty folders count as set; 5 templates, 30-character names, 2000-character bodies.
    Settings s = settings_default();
    // Location `folder` needs a folder that is set, and an empty path satisfies that. An absent
    // one would give the messages tested above.
    s.output = {OutputLocation::folder, fs::path(""), kDefaultNameTemplate, true, std::nullopt};
    s.pdf.output.location = OutputLocation::folder;
    s.pdf.output.folder = fs::path("");
    s.extract.destination = ExtractDestination::folder;
    s.extract.folder = fs::path("");
    std::string name30, body2000;
    for (int i = 0; i < 30; ++i)
        name30 += "あ";
    for (int i = 0; i < 2000; ++i)
        body2000 += "あ";
    // With its two outer spaces the name has 32 characters and still passes, because 30 remain
    // after trimming. The body has 2000 characters in 6000 bytes.
    s.mail.templates.assign(5, {" " + name30 + " ", body2000, MailTemplateKind::both});
    EXPECT_TRUE(settings_validate(s).ok());
    s.mail.templates = {{" x ", "", MailTemplateKind::both}};
    EXPECT_TRUE(settings_validate(s).ok());
    s.output.name_template = "{nope}";
    EXPECT_FALSE(settings_validate(s).ok()) << "the template check runs too";
}

// A save is a merge: the members the program knows are written over the file's JSON and the rest
// is carried along. This lets settings written by a newer program survive a save by this one.
TEST_F(SettingsTest, SaveMergesIntoThePresentFileKeepingUnknownMembers) {
    write_file(R"({"version": 5, "extra": [1, 2.5, "x"], "password": {"x": 1, "mode": "manual"},
                   "shell": {"confirm_options": true, "future": {"a": 1}}, "ui": "not an object"})");
    // The file is damaged ("ui" is not an object), so a load sets it aside...
    SettingsCache cache;
    Settings s = settings_load_cached(dir_, cache);
    EXPECT_EQ(s, settings_default());
    // Clears the aside file, so the next part starts from a folder without leftovers.
    for (const auto& p : aside_files())
        fs::remove(p);

    write_file(R"({"version": 5, "extra": [1, 2.5, "x"], "password": {"x": 1, "mode": "manual"},
                   "shell": {"confirm_options": true, "future": {"a": 1}}})");
    // The cache already holds the defaults from the load above, so this call must notice that a
    // new file has appeared.
    s = settings_load_cached(dir_, cache);
    // The file says 5. `settings_from_json` reports the number as written, whereas loading from
    // the data folder sets 2; the save below therefore has to take the 5 from the file, not from
    // the record.
    EXPECT_EQ(s.version, 2u) << "a loaded record always carries 2";
    EXPECT_EQ(s.shell.compress_mode, ShellMode::main);
    s.theme = Theme::light;
    ASSERT_TRUE(settings_save(dir_, cache, s, no_policy_).ok());

    const auto saved = nlohmann::json::parse(test::slurp(file()));
    EXPECT_EQ(saved["version"], 5) << "a newer format number stays";
    EXPECT_EQ(saved["extra"], nlohmann::json::parse(R"([1, 2.5, "x"])"));
    EXPECT_EQ(saved["password"]["x"], 1);
    EXPECT_EQ(saved["password"]["mode"], "manual");
    EXPECT_EQ(saved["shell"]["future"], nlohmann::json::parse(R"({"a": 1})"));
    // The file had `confirm_options` and no `compress_mode`. The load turned it into `main`, and
    // the save writes that under the new key and drops the old one, so the choice is not stored
    // twice.
    EXPECT_FALSE(saved["shell"].contains("confirm_options"));
    EXPECT_EQ(saved["shell"]["compress_mode"], "main");
    EXPECT_EQ(saved["theme"], "light");

    // An older number is overwritten, and a file that is not an object is simply replaced.
    write_file(R"({"version": 1})");
    ASSERT_TRUE(settings_save(dir_, cache, settings_default(), no_policy_).ok());
    EXPECT_EQ(nlohmann::json::parse(test::slurp(file()))["version"], 2);
    write_file("[1, 2]");
    ASSERT_TRUE(settings_save(dir_, cache, settings_default(), no_policy_).ok());
    // Equality with the golden text shows that nothing of the array was kept. A load would have
    // set this file aside; a save overwrites it.
    EXPECT_EQ(test::slurp(file()), test::slurp(fs::path(KESRA_TEST_DATA) / "settings" / "default-en.json"));
}

// Stores a record without a policy, then saves a changed one under a policy that locks some keys.
// Locked keys must come back with their stored values, neither the caller's nor the policy's, so
// that the user's own choices reappear once the policy is gone.
TEST_F(SettingsTest, SaveKeepsTheStoredValuesOfPolicyLockedKeys) {
    TempDir etc;
    // The folder and file modes are set explicitly with `chmod`, so the result does not depend on
    // the umask of the test run.
    fs::create_directory(etc / "kesra-zip");
    ::chmod((etc / "kesra-zip").c_str(), 0755);
    etc.write("kesra-zip/policy.json", R"({"PasswordMode": "random", "MinPasswordLength": 24, "AlwaysVerify": 1,
        "DisableExternalTools": 1, "DisableLedgerUnlock": 1, "HideFromCapture": 1, "BackupFolder": "/b"})");
    ::chmod((etc / "kesra-zip/policy.json").c_str(), 0644);
    // The user id passed in is that of the process that has just created the policy file.
    const MachinePolicy policy = policy_load_file(etc / "kesra-zip/policy.json", ::geteuid());
    // Makes sure that the policy was really read. Without it the checks below would run against a
    // policy that locks nothing.
    ASSERT_TRUE(policy.password_mode);

    SettingsCache cache;
    Settings stored = settings_default();
    stored.password = {PasswordMode::manual, 12, false, true};
    stored.verify = false;
    stored.external_tools = {
        {ToolId::inno_unp, "/opt/innounp", {}, std::nullopt, std::nullopt, {ArchiveFormat::inno_setup}}};
    stored.backup.auto_dir = fs::path("/mine");
    ASSERT_TRUE(settings_save(dir_, cache, stored, no_policy_).ok());

    // Changes locked and unlocked members in one save, so the merge has to decide for each key and
    // cannot keep or replace a section as a whole.
    Settings change = stored;
    change.password = {PasswordMode::none, 40, true, true};
    change.verify = true;
    change.external_tools.clear();
    change.ledger_unlock.enabled = false;
    change.reveal_hide_from_capture = true;
    change.backup.auto_dir = std::nullopt;
    change.pdf.password_mode = PdfPasswordMode::none;
    change.pdf.length = 9;
    change.pdf.verify = false;
    change.theme = Theme::dark;
    ASSERT_TRUE(settings_save(dir_, cache, change, policy).ok());

    const Settings after = settings_load(dir_);
    EXPECT_EQ(after.password.mode, PasswordMode::manual);
    // The stored 12 stays although the policy asks for at least 24 and the caller passed 40: the
    // minimum is not written into the user's file.
    EXPECT_EQ(after.password.length, 12u);
    EXPECT_TRUE(after.password.symbols) << "unlocked members of the section are saved";
    EXPECT_FALSE(after.verify);
    EXPECT_EQ(after.external_tools, stored.external_tools);
    EXPECT_TRUE(after.ledger_unlock.enabled);
    EXPECT_FALSE(after.reveal_hide_from_capture);
    EXPECT_EQ(after.backup.auto_dir, fs::path("/mine"));
    EXPECT_EQ(after.pdf.password_mode, PdfPasswordMode::none) << "the PDF section is written as given";
    EXPECT_EQ(after.pdf.length, 9u);
    EXPECT_FALSE(after.pdf.verify);
    EXPECT_EQ(after.theme, Theme::dark);

    // Without a policy mode, disallowing "none" does not write back the random shown in its place.
    MachinePolicy disallow;
    // This flag alone does not lock the mode. The stored `none` is shown as `random`, so a caller
    // that saves its record unchanged passes `random`, and the file must keep `none`.
    disallow.disallow_no_password = true;
    Settings none = settings_default();
    none.password.mode = PasswordMode::none;
    ASSERT_TRUE(settings_save(dir_, cache, none, no_policy_).ok());
    none.password.mode = PasswordMode::random;
    ASSERT_TRUE(settings_save(dir_, cache, none, disallow).ok());
    EXPECT_EQ(settings_load(dir_).password.mode, PasswordMode::none);
    // `manual` differs from the value shown in place of `none`, so it is a choice of the user's
    // and is saved.
    none.password.mode = PasswordMode::manual;
    ASSERT_TRUE(settings_save(dir_, cache, none, disallow).ok());
    EXPECT_EQ(settings_load(dir_).password.mode, PasswordMode::manual);
}

// Every folder field is a place the program writes into or searches from: a relative path would
// put archives and snapshots in whatever the working folder is, a NUL names another file.
TEST_F(SettingsTest, FolderFieldsFollowThePathRule) {
    // `of` returns a reference to the optional inside the given record, so one loop can set any of
    // the fields. The `-> auto&` on the lambdas is what keeps it a reference; without it they
    // would return a copy.
    struct Field {
        const char* key;
        std::function<std::optional<fs::path>&(Settings&)> of;
    };
    const Field fields[] = {
        {"output.folder", [](Settings& s) -> auto& { return s.output.folder; }},
        {"output.last_ask_dir", [](Settings& s) -> auto& { return s.output.last_ask_dir; }},
        {"backup.auto_dir", [](Settings& s) -> auto& { return s.backup.auto_dir; }},
        {"extract.folder", [](Settings& s) -> auto& { return s.extract.folder; }},
        {"extract.last_ask_dir", [](Settings& s) -> auto& { return s.extract.last_ask_dir; }},
        {"pdf.output.folder", [](Settings& s) -> auto& { return s.pdf.output.folder; }},
        {"pdf.output.last_ask_dir", [](Settings& s) -> auto& { return s.pdf.output.last_ask_dir; }},
    };
    // Each bad path is paired with the end of its message, which follows the key name and "must
    // be". The NUL case needs the explicit length 9 (seven characters, the NUL, the `x`), because
    // a plain literal would end at the NUL.
    const std::pair<std::string, const char*> refused[] = {
        {"out", "an absolute path"},
        {"./out", "an absolute path"},
        {"/home/u/../../etc", "a path that does not go up through `..`"},
        {"/home/u/..", "a path that does not go up through `..`"},
        {std::string("/home/u\0x", 9), "a path without NUL characters"},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.key);
        for (const auto& [path, why] : refused) {
            Settings s = settings_default();
            f.of(s) = fs::path(path);
            const Status st = settings_validate(s);
            ASSERT_FALSE(st.ok()) << path;
            EXPECT_EQ(*st.error().text(), std::string(f.key) + " must be " + why);
            // The same rule is available as a list of keys. With one bad field it must name that
            // field and no other.
            EXPECT_EQ(settings_bad_folders(s), std::vector<std::string>{f.key});
        }
        // A component is refused only when it is exactly `..`, so `..x` is an ordinary name. The
        // empty path passes too, although it is not absolute.
        for (const char* path : {"/home/u/out", "/", "/home/u/..x/out", ""}) {
            Settings s = settings_default();
            f.of(s) = fs::path(path);
            EXPECT_TRUE(settings_validate(s).ok()) << path;
        }
    }
    // The range rules come first.
    Settings both = settings_default();
    both.backup.keep = 0;
    both.output.folder = fs::path("out");
    EXPECT_EQ(*settings_validate(both).error().text(), "keep 1-1000 automatic backups");
}

// A stored file with such folders keeps everything else: the folders are not used (a place that
// named one goes back to its default), the file stays, and the reading says which were ignored.
TEST_F(SettingsTest, StoredBadFoldersAreIgnoredAndNamed) {
    write_file(R"({"theme": "dark", "output": {"location": "folder", "folder": "archives"},
                  "extract": {"destination": "folder", "folder": "/srv/../etc", "last_ask_dir": "/home/u"},
                  "backup": {"auto_dir": "snaps", "keep": 7}, "pdf": {"output": {"last_ask_dir": "pdfs"}}})");
    // A bad folder is handled more mildly than damage: it is dropped on its own and the rest of
    // the record is used.
    const Settings s = settings_load(dir_);
    EXPECT_EQ(s.theme, Theme::dark);
    EXPECT_EQ(s.backup.keep, 7u);
    // Location `folder` without its folder would not pass validation, so the place goes back to
    // its default together with the dropped path.
    EXPECT_EQ(s.output.location, OutputLocation::beside_input);
    EXPECT_FALSE(s.output.folder);
    EXPECT_EQ(s.extract.destination, ExtractDestination::beside);
    EXPECT_FALSE(s.extract.folder);
    // The sibling path in the same section is good and stays: the rule is applied to each field,
    // not to the section.
    EXPECT_EQ(s.extract.last_ask_dir, fs::path("/home/u"));
    EXPECT_FALSE(s.backup.auto_dir);
    EXPECT_FALSE(s.pdf.output.last_ask_dir);
    EXPECT_TRUE(aside_files().empty());
    // The names come in a fixed order, with `backup` before `extract`, although the document has
    // them the other way round. The list reflects the file as stored, so it has to be asked for
    // before a save rewrites it.
    EXPECT_EQ(settings_ignored_folders(dir_),
              (std::vector<std::string>{"output.folder", "backup.auto_dir", "extract.folder", "pdf.output.last_ask_dir"}));

    // A save writes what is used, and nothing is reported any more.
    SettingsCache cache;
    ASSERT_TRUE(settings_save(dir_, cache, s, no_policy_).ok());
    EXPECT_TRUE(settings_ignored_folders(dir_).empty());
    EXPECT_EQ(settings_load(dir_), s);
}

// Tries two refusals at different stages, one by validation and one while the record is turned
// into JSON. After both, the file, the cache and the folder must look as they did after the last
// good save.
TEST_F(SettingsTest, RefusedSavesWriteNothingAndKeepTheCache) {
    SettingsCache cache;
    Settings good = settings_default();
    good.theme = Theme::light;
    ASSERT_TRUE(settings_save(dir_, cache, good, no_policy_).ok());
    const std::string before = test::slurp(file());

    Settings bad = good;
    bad.backup.keep = 0;
    Status st = settings_save(dir_, cache, bad, no_policy_);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(*st.error().text(), "keep 1-1000 automatic backups");

    bad = good;
    // The byte 0xFF cannot occur in UTF-8. The path is absolute and has no `..`, so it gets past
    // the folder rule and fails later, which is why the code is `Internal` and not
    // `InvalidArgument`.
    bad.extract.last_ask_dir = fs::path("/tmp/\xff");
    st = settings_save(dir_, cache, bad, no_policy_);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::Internal);
    EXPECT_EQ(st.error().message().find("path contains invalid UTF-8 characters") != std::string::npos, true)
        << st.error().message();

    EXPECT_EQ(test::slurp(file()), before);
    EXPECT_EQ(settings_load_cached(dir_, cache), good);
    // A save that stops half way must not leave its temporary file in the data folder.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
}

// Saving sets the file's mode and keeps the language; the texts of a caller holding other settings
// stay in its own language.
TEST_F(SettingsTest, SaveSetsTheFileModeAndLeavesOtherCallersLanguage) {
    SettingsCache cache;
    // The file exists beforehand with mode 0644, so the save has to tighten the mode and cannot
    // rely on creating the file itself.
    write_file("{}");
    ::chmod(file().c_str(), 0644);
    Settings s = settings_default();
    s.ui.language = UiLanguage::ja;
    ASSERT_TRUE(settings_save(dir_, cache, s, no_policy_).ok());
    EXPECT_EQ(settings_load_cached(dir_, cache).ui.language, UiLanguage::ja);
    EXPECT_EQ(texts_language(settings_load_cached(dir_, cache).ui.language), Language::Ja);
    // The record saved last says Japanese, but this plan is made from other settings. It must
    // follow the ones it is given, so the language cannot be a global that saving switches.
    EXPECT_EQ(compress_plan(settings_default(), "/tmp/a.txt", {}).language, Language::En)
        << "auto with an English locale";
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    s.ui.language = UiLanguage::auto_;
    ASSERT_TRUE(settings_save(dir_, cache, s, no_policy_).ok());
    EXPECT_EQ(texts_language(settings_load_cached(dir_, cache).ui.language), Language::En);
}

// The cache trusts size and modification time. The test rewrites the file behind its back, first
// with both unchanged and then with a new time, and finally removes it.
TEST_F(SettingsTest, CachedReadingFollowsTheFileStamp) {
    SettingsCache cache;
    write_file(R"({"theme": "dark"})");
    EXPECT_EQ(settings_load_cached(dir_, cache).theme, Theme::dark) << "the first use reads the file";

    Settings s = settings_default();
    s.theme = Theme::light;
    // Saving refreshes the cache as well as the file, so the next cached call has an answer ready.
    ASSERT_TRUE(settings_save(dir_, cache, s, no_policy_).ok());

    // Same size and modification time: the cache answers without reading the file.
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    std::string text = test::slurp(file());
    const auto at = text.find("\"light\"");
    ASSERT_NE(at, std::string::npos);
    // Seven characters replace seven: `"dark"` gets a trailing space that JSON ignores. The size
    // stays equal and the text stays valid.
    text.replace(at, 7, "\"dark\" ");
    {
        // The inner scope closes the stream before the times are put back. A write flushed later
        // would set a new modification time and spoil the check.
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    // The file now says dark, so getting the light record proves that it was not read again.
    EXPECT_EQ(settings_load_cached(dir_, cache), s);

    // Another program rewrote it: a new modification time makes the cache read it again.
    const timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), later, 0), 0);
    EXPECT_EQ(settings_load_cached(dir_, cache).theme, Theme::dark);

    // A removed file is a change too.
    fs::remove(file());
    EXPECT_EQ(settings_load_cached(dir_, cache), settings_default());
}

// Two processes that change different keys at the same time both keep their change.
TEST_F(SettingsTest, ConcurrentWritersInTwoProcessesLoseNothing) {
    // Two child processes each change their own key forty times through `settings_update`. If
    // reading, changing and saving were not one locked step, a child could write back an old value
    // of the other's key.
    SettingsCache cache;
    // The file exists before the children start, so both begin from the same record.
    ASSERT_TRUE(settings_save(dir_, cache, settings_default(), no_policy_).ok());
    constexpr int kRounds = 40;
    // Starts a child that runs the rounds and returns its process id to the parent. The child ends
    // with `_exit`, which skips destructors and exit handlers, so it neither cleans up the
    // fixture's folder nor goes on with the parent's tests.
    auto writer = [this](std::function<void(Settings&, int)> change) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            SettingsCache own;
            for (int i = 0; i < kRounds; ++i) {
                const Status st = settings_update(
                    dir_, own,
                    [&](Settings& s) {
                        // Gets the record that `settings_update` passes in and sets one key in it.
                        // The other key must therefore already hold the latest value of the other
                        // process.
                        change(s, i);
                        return ok_status();
                    },
                    no_policy_);
                if (!st.ok())
                    ::_exit(1);
            }
            ::_exit(0);
        }
        return pid;
    };
    // The values run over 100-139 and 200-239, inside the allowed ranges of 5-600 and 1-1000, so
    // validation has no reason to refuse a round.
    const pid_t a =
        writer([](Settings& s, int i) { s.clipboard.clear_after_secs = static_cast<std::uint32_t>(100 + i); });
    const pid_t b = writer([](Settings& s, int i) { s.backup.keep = static_cast<std::uint32_t>(200 + i); });
    for (pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Settings s = settings_load(dir_);
    // The last round has `i` = 39, so 139 and 239 are expected. A lower number would mean that the
    // other child had written an old value back.
    EXPECT_EQ(s.clipboard.clear_after_secs, 100u + kRounds - 1);
    EXPECT_EQ(s.backup.keep, 200u + kRounds - 1);
    EXPECT_TRUE(fs::exists(dir_ / "settings.lock"));
}

// An error from the change function ends the update before anything is saved and reaches the
// caller with its own code. The settings file is not even created.
TEST_F(SettingsTest, UpdateErrorsWriteNothing) {
    SettingsCache cache;
    const Status st = settings_update(
        dir_, cache, [](Settings&) { return Status(CoreError::cancelled()); }, no_policy_);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::Cancelled);
    EXPECT_FALSE(fs::exists(file()));
}

// Two missing parents and the data folder itself are made by one save, and each must get mode
// 0700, not just the innermost.
TEST_F(SettingsTest, DataFolderIsCreatedPrivateWithItsParents) {
    const fs::path nested = tmp_ / "a" / "b" / "KesraZip";
    SettingsCache cache;
    ASSERT_TRUE(settings_save(nested, cache, settings_default(), no_policy_).ok());
    for (const fs::path& p : {tmp_ / "a", tmp_ / "a" / "b", nested}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
    }
    // A file in the way is an I/O error.
    tmp_.write("f", "x");
    const Status st = settings_save(tmp_ / "f" / "KesraZip", cache, settings_default(), no_policy_);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::Io);
}

// Import starts from JSON that is already parsed. Repeated keys can no longer be seen at that
// point: the parser has kept the last, whereas the same text in settings.json would count as
// damage.
TEST_F(SettingsTest, ImportReadsAParsedValueByTheSameRules) {
    auto import = [](std::string_view text) { return settings_import_value(nlohmann::json::parse(text)); };
    Settings want = settings_default();
    want.password.mode = PasswordMode::random;
    auto r = import("{}");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, want);
    r = import(R"({"released_later": {"x": 1}, "theme": "dark", "theme": "light"})");
    ASSERT_TRUE(r.ok()) << "the parsed value kept the last of the repeated keys";
    EXPECT_EQ(r->theme, Theme::light);
    r = import(R"({"version": 3})");
    ASSERT_TRUE(r.ok());
    // The number is kept as given, as with `settings_from_json`; only loading from the data folder
    // sets it to 2.
    EXPECT_EQ(r->version, 3u);

    for (const char* refused : {R"({"theme": 1})", R"({"version": -1})", R"({"version": 4294967296})",
                                R"({"clipboard": {"clear_after_secs": 30.0}})", R"({"jobs": null})", "[]", "null",
                                R"({"external_tools": [{"id": "un_rar"}]})"}) {
        r = import(refused);
        ASSERT_FALSE(r.ok()) << refused;
        // Whatever the reader complained about becomes one fixed error for the user, so the
        // details of the reader's message do not show up in it.
        const CoreError damaged = settings_error_damaged(r.error());
        EXPECT_EQ(damaged.code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(*damaged.text(), "the settings file is damaged");
    }
    // Ranges are the importing command's check, not the reader's.
    r = import(R"({"backup": {"keep": 0}})");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(settings_validate(*r).ok());

    const BannerSnooze snooze{"2026-01-01T00:00:00.000000Z", std::string("2025-12-31T00:00:00.000000Z")};
    EXPECT_EQ(banner_snooze_clone(snooze), snooze);
}

// A plain `rename` silently replaces an existing file, and also an existing empty directory. Both
// kinds of target are tried here, and source and target must be unchanged after a refusal.
TEST_F(SettingsTest, RenameNoReplaceNeverReplacesFilesOrFolders) {
    tmp_.write("f1", "one");
    tmp_.write("f2", "two");
    Status st = rename_no_replace(tmp_ / "f1", tmp_ / "f2");
    ASSERT_FALSE(st.ok());
    ASSERT_NE(st.error().cause(), nullptr);
    EXPECT_EQ(st.error().cause()->kind, IoError::Kind::AlreadyExists);
    EXPECT_EQ(test::slurp(tmp_ / "f1"), "one");
    EXPECT_EQ(test::slurp(tmp_ / "f2"), "two");

    fs::create_directories(tmp_ / "d1" / "inner");
    // Left empty on purpose: a directory with content would stop an ordinary `rename` too and so
    // prove nothing.
    fs::create_directories(tmp_ / "d2");
    st = rename_no_replace(tmp_ / "d1", tmp_ / "d2");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().cause()->kind, IoError::Kind::AlreadyExists);
    EXPECT_TRUE(fs::exists(tmp_ / "d1" / "inner"));
    EXPECT_TRUE(fs::is_empty(tmp_ / "d2"));

    // With a free target the rename goes through, and a directory takes its content along.
    ASSERT_TRUE(rename_no_replace(tmp_ / "d1", tmp_ / "d3").ok());
    EXPECT_TRUE(fs::exists(tmp_ / "d3" / "inner"));
    ASSERT_TRUE(rename_no_replace(tmp_ / "f1", tmp_ / "f3").ok());
    EXPECT_EQ(test::slurp(tmp_ / "f3"), "one");
    EXPECT_FALSE(rename_no_replace(tmp_ / "missing", tmp_ / "f4").ok());
}

// These names are stored in files, so changing one would make existing files unreadable.
TEST(SettingsNames, EnumerationWireNames) {
    // The trailing underscore is there because `auto` is a C++ keyword; it must not reach the
    // file.
    EXPECT_EQ(settings_enum_name(RememberMode::auto_), "auto");
    EXPECT_EQ(settings_enum_name(UiLanguage::auto_), "auto");
    EXPECT_EQ(settings_enum_name(ShellItem::drop_compress_each), "drop_compress_each");
    // A value outside the enumeration gets a fallback name instead of failing.
    EXPECT_EQ(settings_enum_name(static_cast<Theme>(9)), "unknown");
    ASSERT_TRUE(pdf_password_mode_variant("fixed").ok());
    EXPECT_EQ(*pdf_password_mode_variant("fixed"), PdfPasswordMode::fixed);
    // Lookup is case-sensitive, and the error lists the accepted names in a fixed order.
    const auto bad = pdf_password_mode_variant("Ask");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().message().find("ask, none, random, manual, fixed"), std::string::npos)
        << bad.error().message();
}
