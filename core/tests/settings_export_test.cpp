// The settings export file against a real ledger and real settings files in a temporary folder.
// The secret store is the in-memory fake: these operations only need the ledger it opens.
#include "kesra/settings_export.hpp"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kesra/ledger_writes.hpp"
#include "support/env_guard.hpp"
#include "support/file_bytes.hpp"
#include "support/ledger_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

// Checks that exported settings come back through an import without carrying one machine's own
// state to another, and that a refused import or export leaves the settings file or target as it
// was. The tests save a record through the fixture, export it or write an envelope by hand, import
// the result, and compare two views: the settings the import answers and those settings_load reads
// back from the data folder. With an empty policy the two agree; with a machine policy they may
// differ. The default passwords held in the ledger also matter, because an import consults them
// before it accepts a fixed password mode.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    // The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
    // gives 0, which cannot equal the 0600 the tests expect, so a missing file fails the check.
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The three arguments are pasted in as raw JSON, so a caller can pass -1, 1.5 or a quoted text
// where a number belongs. That is why the default format carries its own quotes. For example,
// envelope("{}") gives {"format": "kesrazip-settings", "export_version": 1, "settings": {}}.
std::string envelope(std::string_view settings, std::string_view version = "1",
                     std::string_view format = "\"kesrazip-settings\"") {
    return "{\"format\": " + std::string(format) + ", \"export_version\": " + std::string(version) +
           ", \"settings\": " + std::string(settings) + "}";
}

// Two records made here differ in their path alone, so a comparison that tells them apart does so
// by the path.
ToolRecord a_tool(const char* path) {
    ToolRecord t;
    t.id = ToolId::seven_zip;
    t.path = path;
    t.pins = {PinnedFile{"7zz", std::string(64, 'a')}};
    t.version = "23.01";
    t.formats = {ArchiveFormat::seven_zip};
    return t;
}

// The temporary folder, the data folder and the ledger come from the base class. This class adds
// the locale, the empty policy and the helpers that save, store and import.
class SettingsExportTest : public test::LedgerRowsTest {
protected:
    fs::path settings_file() const { return data_ / kSettingsFileName; }

    // The ASSERT inside a void helper returns from the helper only: the calling test is marked as
    // failed but keeps running.
    void save(const Settings& s) {
        Status st = settings_save(data_, ledger().settings_cache(), s, no_policy_);
        ASSERT_TRUE(st.ok()) << st.error().message();
    }
    // Reads from the data folder instead of using an import's answer, so a test sees what was
    // stored, without a policy laid over it.
    Settings stored() const { return settings_load(data_); }

    // The flag picks which of the two ledger keys is written. The tests depend on the password
    // being present, not on its value. The lock is given back on return, before the test goes on
    // to import.
    void store_default_password(bool pdf) {
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_meta_set(guard.conn(), pdf ? kMetaDefaultPasswordPdf : kMetaDefaultPassword,
                                    SecretString("fixed-pw"))
                        .ok());
    }

    // Each call uses the same file name, so a loop over several texts imports one after the other
    // from one path.
    Result<Settings> import_text(std::string_view text) {
        return settings_import_file(ledger(), dir_.write("in/import.json", text), no_policy_);
    }

    // Settings far from the defaults, the machine-bound keys included.
    static Settings unusual() {
        // Starting from the defaults keeps the fields not named below valid, so that save()
        // accepts the whole record.
        Settings s = settings_default();
        s.password = {PasswordMode::fixed, 32, true, false};
        s.output.location = OutputLocation::folder;
        s.output.folder = "/home/u/out";
        s.output.last_ask_dir = "/home/u/asked";
        s.verify = false;
        s.compression = Compression::max;
        s.clipboard = {false, 120};
        s.reveal_remask_secs = 60;
        s.theme = Theme::dark;
        s.ui.language = UiLanguage::ja;
        s.backup = {fs::path("/backups/kesra"), 12};
        s.shell.pdf_mode = ShellMode::background;
        // Given with list first on purpose: the member is a set, so the export must write compress
        // before list whatever the order here.
        s.shell.hidden_items = {ShellItem::list, ShellItem::compress};
        s.extract.destination = ExtractDestination::ask;
        s.extract.names.tidy = false;
        s.pdf.password_mode = PdfPasswordMode::fixed;
        s.pdf.restrictions.no_print = true;
        s.pdf.output.folder = "/home/u/pdf";
        s.ledger_unlock.enabled = false;
        s.mail.templates = {{"Only one", "Hello {name}", MailTemplateKind::zip}};
        s.jobs = {JobsMode::parallel, 3};
        s.external_tools = {a_tool("/usr/bin/7zz")};
        s.onboarding_dismissed = true;
        s.banner_snooze = BannerSnooze{"2026-05-01T00:00:00.000000Z", "2026-04-01T00:00:00.000000Z"};
        return s;
    }

    // LANGUAGE, LC_ALL and LC_MESSAGES outrank LANG in the usual locale lookup. Clearing them
    // leaves LANG to decide, so defaults that depend on the language do not change with the
    // machine running the tests.
    test::EnvGuard env_{
        {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "en_US.UTF-8"}};
    // Enforces nothing, so an import's answer equals the stored settings. The tests that compare
    // both with one expected record rely on this.
    MachinePolicy no_policy_{};
};

TEST_F(SettingsExportTest, TheFileIsTheEnvelopeWithSortedKeysAndNeutralMachineBoundKeys) {
    save(unusual());
    const fs::path out = dir_ / "export.json";
    ASSERT_TRUE(settings_export_write(ledger(), out).ok());
    const std::string text = test::slurp(out);

    // Compared as raw text because parsing would lose the indentation and line breaks. The
    // envelope's own members keep a fixed order, format first, while the settings inside are
    // sorted. The saved auto_dir was /backups/kesra, yet null is written.
    EXPECT_TRUE(text.starts_with("{\n  \"format\": \"kesrazip-settings\",\n  \"export_version\": 1,\n"
                                 "  \"settings\": {\n    \"backup\": {\n      \"auto_dir\": null,\n"))
        << text.substr(0, 200);
    // "version" sorts last, after "verify", and the text ends at the closing brace with no newline
    // after it.
    EXPECT_TRUE(text.ends_with("\n    \"version\": 2\n  }\n}")) << text.substr(text.size() - 60);
    EXPECT_NE(text.find("\n    \"external_tools\": [],\n"), std::string::npos);

    // The ordered parser keeps the members as the file has them. The plain json type would sort
    // them itself, and the key check below would then pass for a file in some other order.
    const auto doc = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.at("settings").items())
        keys.push_back(key);
    const std::vector<std::string> sorted = {"backup",
                                             "banner_snooze",
                                             "clipboard",
                                             "compression",
                                             "external_tools",
                                             "extract",
                                             "jobs",
                                             "ledger_unlock",
                                             "mail",
                                             "notify",
                                             "onboarding_dismissed",
                                             "output",
                                             "password",
                                             "pdf",
                                             "reveal_hide_from_capture",
                                             "reveal_remask_secs",
                                             "shell",
                                             "stamp_uuid",
                                             "theme",
                                             "ui",
                                             "verify",
                                             "version"};
    EXPECT_EQ(keys, sorted);

    const auto& s = doc.at("settings");
    // The saved record had a tool, a snooze and a dismissed onboarding. The file must show the
    // neutral value of each, not the stored one.
    EXPECT_EQ(s.at("external_tools"), nlohmann::ordered_json::array());
    EXPECT_TRUE(s.at("banner_snooze").is_null());
    EXPECT_EQ(s.at("onboarding_dismissed"), false);
    EXPECT_TRUE(s.at("backup").at("auto_dir").is_null());
    // Only the backup folder belongs to the machine. The number of backups to keep travels with
    // the export.
    EXPECT_EQ(s.at("backup").at("keep"), 12);
    EXPECT_EQ(s.at("ledger_unlock").at("enabled"), false); // exported as stored, never imported
    EXPECT_EQ(s.at("shell").at("hidden_items"), nlohmann::ordered_json::parse(R"(["compress","list"])"));
    EXPECT_EQ(s.at("password").at("mode"), "fixed");
    // Only the owner may read or write the exported file.
    EXPECT_EQ(mode_of(out), 0600u);
}

TEST_F(SettingsExportTest, AnExportImportsBackWithoutChangingAStoredSettingButTheMachineKeysStay) {
    const Settings original = unusual();
    save(original);
    // Both default passwords must exist before the import. Without them the two fixed modes would
    // be turned into random and the comparisons with the original would fail.
    store_default_password(false);
    store_default_password(true);
    const fs::path out = dir_ / "export.json";
    ASSERT_TRUE(settings_export_write(ledger(), out).ok());

    // The same file on the same machine changes nothing.
    auto same = settings_import_file(ledger(), out, no_policy_);
    ASSERT_TRUE(same.ok()) << same.error().message();
    // The file holds null for the snooze and false for the onboarding flag, while the machine
    // holds a snooze and true. Equality here therefore proves that the import kept the machine's
    // values over the file's.
    EXPECT_EQ(stored(), original);
    EXPECT_EQ(*same, original);

    // Changed since the export: the file brings the settings back, the machine's own keys stay.
    Settings changed = original;
    changed.theme = Theme::light;
    changed.verify = true;
    changed.external_tools = {a_tool("/opt/7zz")};
    changed.backup.auto_dir = "/elsewhere";
    changed.banner_snooze.reset();
    changed.onboarding_dismissed = false;
    // The export holds false here, as the original did. Finding true after the import shows that
    // the file's value was passed over.
    changed.ledger_unlock.enabled = true;
    save(changed);
    ASSERT_TRUE(settings_import_file(ledger(), out, no_policy_).ok());
    // Built from the original, so theme must return to dark and verify to false, while the keys
    // overwritten below must keep what the machine had just before the import.
    Settings expected = original;
    expected.external_tools = changed.external_tools;
    expected.backup.auto_dir = changed.backup.auto_dir;
    expected.banner_snooze.reset();
    expected.onboarding_dismissed = false;
    expected.ledger_unlock.enabled = true;
    EXPECT_EQ(stored(), expected);
}

// An import replaces the settings, it does not merge into them: a key the file leaves out falls
// back to its default, not to the current value. The machine's own keys are the exception and come
// from the current settings.
TEST_F(SettingsExportTest, AnEmptySettingsObjectGivesDefaultsAndTheFilesMachineKeysAreIgnored) {
    const Settings current = unusual();
    save(current);
    const std::string file_machine_keys = R"({"external_tools": [{"id": "un_rar", "path": "/x/unrar", "pins": [],
        "version": null, "signer": null, "formats": ["rar"]}], "banner_snooze": null,
        "onboarding_dismissed": false, "backup": {"auto_dir": "/their/backups"}, "ledger_unlock": {"enabled": true}})";
    for (const std::string& settings : {std::string("{}"), file_machine_keys}) {
        SCOPED_TRACE(settings);
        auto imported = import_text(envelope(settings));
        ASSERT_TRUE(imported.ok()) << imported.error().message();
        // The baseline is what the reader makes of an empty object, not settings_default(),
        // because the absent keys of an import take the reader's defaults.
        Settings expected = *settings_from_json("{}");
        // Neither text names a version, yet the stored settings carry the current one.
        expected.version = kSettingsVersion;
        expected.external_tools = current.external_tools;
        expected.banner_snooze = current.banner_snooze;
        expected.onboarding_dismissed = current.onboarding_dismissed;
        expected.backup.auto_dir = current.backup.auto_dir;
        expected.ledger_unlock.enabled = current.ledger_unlock.enabled;
        EXPECT_EQ(stored(), expected);
        EXPECT_EQ(*imported, expected);
        // Puts the unusual settings back, so the second text also starts from values that differ
        // from the defaults.
        save(current);
    }
}

// The import succeeds and changes the mode, it does not refuse the file. The zip and PDF modes are
// judged separately, each by its own default password.
TEST_F(SettingsExportTest, AFixedModeWithoutItsDefaultPasswordBecomesRandom) {
    const std::string fixed = envelope(R"({"password": {"mode": "fixed"}, "pdf": {"password_mode": "fixed"}})");
    // The rows build on each other, since a stored password is not removed between them. They must
    // go from none, to zip only, to both; in another order a row that expects random would find a
    // password left behind.
    const struct {
        bool zip_stored, pdf_stored;
        PasswordMode zip_mode;
        PdfPasswordMode pdf_mode;
    } cases[] = {
        {false, false, PasswordMode::random, PdfPasswordMode::random},
        {true, false, PasswordMode::fixed, PdfPasswordMode::random},
        {true, true, PasswordMode::fixed, PdfPasswordMode::fixed},
    };
    for (const auto& c : cases) {
        // Labels the row with two digits, zip first: "10" means that only the zip password is
        // stored.
        SCOPED_TRACE(std::to_string(c.zip_stored) + std::to_string(c.pdf_stored));
        if (c.zip_stored)
            store_default_password(false);
        if (c.pdf_stored)
            store_default_password(true);
        ASSERT_TRUE(import_text(fixed).ok());
        EXPECT_EQ(stored().password.mode, c.zip_mode);
        EXPECT_EQ(stored().pdf.password_mode, c.pdf_mode);
    }
}

TEST_F(SettingsExportTest, VersionsZeroAndOneAreRead) {
    for (const char* version : {"0", "1"}) {
        SCOPED_TRACE(version);
        auto imported = import_text(envelope(R"({"theme": "dark"})", version));
        ASSERT_TRUE(imported.ok()) << imported.error().message();
        EXPECT_EQ(stored().theme, Theme::dark);
        // Without this reset, the dark theme stored for version 0 would satisfy the check for
        // version 1 even if that import had stored nothing.
        save(settings_default());
    }
    // The members in another order, and members of a later format beside them.
    auto reordered = import_text(R"( {"settings": {"theme": "light"}, "extra": [1, {"a": 2}], "extra": 3,
        "export_version": 1, "format": "kesrazip-settings"} )");
    // The unknown member "extra" stands twice and is still ignored, while a repeated "format"
    // makes the file foreign. White space around the object is allowed as well.
    ASSERT_TRUE(reordered.ok()) << reordered.error().message();
    EXPECT_EQ(stored().theme, Theme::light);
}

TEST_F(SettingsExportTest, ForeignNewerOrDamagedFilesAreRefusedAndNothingIsWritten) {
    save(unusual());
    // Kept as bytes, so that even a rewrite with equal settings but another layout would be
    // noticed.
    const std::string before = test::slurp(settings_file());
    const std::string ok_settings = R"({"theme": "dark"})";
    // The message tells how far the file got: this one when the envelope itself is wrong, the next
    // when the envelope is sound but its version is above 1, the third when the version is
    // readable but the settings inside are not.
    constexpr const char* kNot = "not a Kesra-ZIP settings file";
    constexpr const char* kNewer = "this settings file is from a newer Kesra-ZIP";
    constexpr const char* kDamaged = "the settings file is damaged";
    // The format is judged before the version, so "other" with version 7 is foreign, not newer.
    // Versions 2 to 4294967295 count as newer; 4294967296 no longer fits 32 bits and counts as
    // foreign. A length of 3 is well-formed JSON of the right type, so it gets the range message
    // instead of the one for damage.
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"a byte-order mark", "\xEF\xBB\xBF" + envelope(ok_settings), kNot},
        {"text after the object", envelope(ok_settings) + " x", kNot},
        {"a second object", envelope(ok_settings) + "{}", kNot},
        {"not JSON", "format = kesrazip-settings", kNot},
        {"invalid UTF-8",
         envelope(R"({"output": {"name_template": "a)"
                  "\xFF"
                  R"("}})"),
         kNot},
        {"an array", "[" + envelope(ok_settings) + "]", kNot},
        {"the format in capitals", envelope(ok_settings, "1", "\"KESRAZIP-SETTINGS\""), kNot},
        {"the format as a number", envelope(ok_settings, "1", "1"), kNot},
        {"a wrong format before a newer version", envelope(ok_settings, "7", "\"other\""), kNot},
        {"no format", R"({"export_version": 1, "settings": {}})", kNot},
        {"no version", R"({"format": "kesrazip-settings", "settings": {}})", kNot},
        {"no settings", R"({"format": "kesrazip-settings", "export_version": 1})", kNot},
        {"the format twice",
         R"({"format": "kesrazip-settings", "format": "kesrazip-settings", "export_version": 1, "settings": {}})",
         kNot},
        {"version -1", envelope(ok_settings, "-1"), kNot},
        {"version 1.5", envelope(ok_settings, "1.5"), kNot},
        {"version 1.0", envelope(ok_settings, "1.0"), kNot},
        {"version as text", envelope(ok_settings, "\"1\""), kNot},
        {"version past 32 bits", envelope(ok_settings, "4294967296"), kNot},
        {"version 2", envelope(ok_settings, "2"), kNewer},
        {"version 4294967295", envelope(ok_settings, "4294967295"), kNewer},
        {"settings null", envelope("null"), kDamaged},
        {"settings a text", envelope("\"theme=dark\""), kDamaged},
        {"a wrong word inside", envelope(R"({"theme": "purple"})"), kDamaged},
        {"a value out of range", envelope(R"({"password": {"length": 3}})"), "password length must be 8..=64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto imported = import_text(c.text);
        ASSERT_FALSE(imported.ok());
        // One code covers these refusals, so the exact message below is what tells the cases
        // apart.
        EXPECT_EQ(imported.error().code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(*imported.error().text(), c.message);
        EXPECT_EQ(test::slurp(settings_file()), before);
    }

    // A file that cannot be opened is an Io error, unlike one that was read and refused.
    auto missing = settings_import_file(ledger(), dir_ / "no-such.json", no_policy_);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::Io);
    // A folder does exist at its path, so it is answered as something that is no settings file.
    auto folder = settings_import_file(ledger(), dir_.path(), no_policy_);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(*folder.error().text(), kNot);
    EXPECT_EQ(test::slurp(settings_file()), before);
}

// The settings inside are a JSON value: of a key given twice, at the top or inside a section, the
// last one counts, as a JSON reader keeps it.
TEST_F(SettingsExportTest, OfARepeatedKeyInsideTheLastOneCounts) {
    auto read =
        import_text(envelope(R"({"theme": "dark", "password": {"length": 30, "length": 24}, "theme": "light"})"));
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(stored().theme, Theme::light);
    // The inner object follows the same rule as the outer one: 30 comes first and 24 is kept. Both
    // are within 8..=64, so the range check has no part in the choice.
    EXPECT_EQ(stored().password.length, 24u);
}

TEST_F(SettingsExportTest, TheSizeLimitIsOneMebibyteEvenForFilesThatAreNotJson) {
    std::string at_limit = envelope(R"({"theme": "dark"})");
    // Spaces after the closing brace are plain JSON white space, so the padded file stays valid
    // and only its size is put to the test.
    at_limit.append(kSettingsExportMaxBytes - at_limit.size(), ' ');
    // Ties the constant to the literal 1024 * 1024, so changing the limit by accident fails here.
    ASSERT_EQ(at_limit.size(), 1048576u);
    auto read = import_text(at_limit);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(stored().theme, Theme::dark);

    // Both texts are one byte over the limit. The first would parse and the second would not, yet
    // both get the size message, so the size is judged before the content.
    for (const std::string& text : {at_limit + " ", std::string(1048577, 'x')}) {
        auto refused = import_text(text);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(*refused.error().text(), "not a Kesra-ZIP settings file (too large)");
    }
}

// The ledger is asked before the file is parsed: its failure wins over a bad file.
TEST_F(SettingsExportTest, AFailingDefaultPasswordQueryEndsTheImportFirst) {
    {
        // The inner block ends the lock before the import, which works on the same ledger.
        // Dropping the table is what makes the password query fail.
        auto guard = ledger().lock();
        ASSERT_TRUE(guard->exec("DROP TABLE meta").ok());
    }
    // This text alone would give InvalidArgument. Getting Db instead shows which step came first.
    auto imported = import_text("not a settings file");
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().code(), ErrorCode::Db);
    // Nothing was saved in this test, so the settings file would exist only if the import had
    // written it.
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SettingsExportTest, TheImportAnswersTheEffectiveSettingsAndStoresTheUsersOwn) {
    MachinePolicy policy;
    // The policy disagrees with the file: the file says verify is false, and the answer must still
    // say true.
    policy.always_verify = true;
    policy.backup_folder = "/srv/backups";
    auto imported = settings_import_file(ledger(), dir_.write("in.json", envelope(R"({"verify": false})")), policy);
    ASSERT_TRUE(imported.ok()) << imported.error().message();
    EXPECT_TRUE(imported->verify);
    EXPECT_EQ(imported->backup.auto_dir, fs::path("/srv/backups"));
    // The policy's folder shows in the answer but must not reach the stored settings, or it would
    // remain there as the user's own choice once the policy is gone.
    EXPECT_EQ(stored().backup.auto_dir, std::nullopt);
}

TEST_F(SettingsExportTest, AnExportReplacesAnExistingFileAndLeavesNoTemporaryFile) {
    // The old file is made readable for everyone first, so the 0600 checked below cannot have been
    // there already: the export has to set it, not take over the old mode.
    const fs::path out = dir_.write("out/settings-export.json", "old contents");
    ::chmod(out.c_str(), 0644);
    ASSERT_TRUE(settings_export_write(ledger(), out).ok());
    EXPECT_TRUE(test::slurp(out).starts_with("{\n  \"format\": \"kesrazip-settings\""));
    EXPECT_EQ(mode_of(out), 0600u);
    // The whole folder is listed, so a temporary file left beside the target would show up under
    // whatever name it had.
    EXPECT_EQ(test::folder_names(out.parent_path()), std::vector<std::string>{"settings-export.json"});
}

// The export replaces a file, but never the data folder's own settings, nor any file behind a link.
TEST_F(SettingsExportTest, AnExportNeverReplacesTheDataFoldersSettings) {
    save(unusual());
    const std::string before = test::slurp(settings_file());
    fs::create_symlink(settings_file(), dir_ / "link.json");
    // The same file reached in two ways, by its own path and through a link elsewhere. A check
    // that compared only the path texts would let the link pass.
    for (const fs::path& target : {settings_file(), dir_ / "link.json"}) {
        Status st = settings_export_write(ledger(), target);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().code(), ErrorCode::InvalidArgument);
        EXPECT_NE(st.error().text()->find("own files in its data folder " + data_.string()), std::string::npos);
    }
    EXPECT_EQ(test::slurp(settings_file()), before);
}

// An imported file's folders follow the path rule like a patch's: refused whole, nothing stored.
TEST_F(SettingsExportTest, AnImportWithAFolderThatIsNoAbsolutePathIsRefused) {
    save(unusual());
    const Settings before = stored();
    for (const char* settings : {R"({"output": {"folder": "out"}})", R"({"extract": {"last_ask_dir": "/a/../b"}})",
                                 R"({"pdf": {"output": {"folder": "/a\u0000b"}}})"}) {
        SCOPED_TRACE(settings);
        auto imported = import_text(envelope(settings));
        ASSERT_FALSE(imported.ok());
        EXPECT_EQ(imported.error().code(), ErrorCode::InvalidArgument);
        // Only the part shared by the messages is checked, since each one names a different
        // setting.
        EXPECT_NE(imported.error().text()->find(" must be "), std::string::npos) << *imported.error().text();
        EXPECT_EQ(stored(), before);
    }
}

TEST_F(SettingsExportTest, AFailedExportCreatesNothingAndKeepsTheTarget) {
    // No folder to write in.
    const fs::path missing = dir_ / "no-such-folder" / "export.json";
    Status st = settings_export_write(ledger(), missing);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::Io);
    // The export does not create the missing folder on its way to failing.
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    // A folder where the target should be: only a file is ever replaced.
    const fs::path taken = dir_ / "taken";
    fs::create_directories(taken / "inside");
    st = settings_export_write(ledger(), taken / "inside");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::OutputExists);
    EXPECT_EQ(test::folder_names(taken), std::vector<std::string>{"inside"});

    // Settings that cannot be written as JSON. No file can hold such a path, so the cache is given
    // it directly, for the settings.json that does not exist.
    Settings bad = settings_default();
    // The byte 0xFF cannot occur in UTF-8 and a JSON string must be UTF-8, so writing these
    // settings has to fail.
    bad.output.last_ask_dir = fs::path("/home/caf\xff");
    ASSERT_FALSE(fs::exists(settings_file()));
    // The entry is stored with the stamp of a settings file that is absent. As long as the file
    // stays absent the stamp matches, and the export takes the cached record instead of reading
    // from disk. This is why the line above insists that there is no file.
    ledger().settings_cache().store(bad, settings_file_stamp(settings_file()));
    const fs::path out = dir_ / "bad" / "export.json";
    // The target's folder has to exist, or the export could fail with Io for that reason and never
    // show the Internal error.
    fs::create_directories(out.parent_path());
    st = settings_export_write(ledger(), out);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::Internal);
    // No target and no partly written temporary file may remain.
    EXPECT_TRUE(fs::is_empty(out.parent_path()));
}

TEST_F(SettingsExportTest, AnExportIntoAFolderWithoutWriteRightsIsAnIoError) {
    const fs::path locked = dir_ / "locked";
    // Only this folder loses its write rights. The temporary folder is opened for passing through
    // and the data folder for writing, so a process with fewer rights can still work there and the
    // failure comes from the target.
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0555);
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(data_.c_str(), 0777);
    // Root ignores the permission bits, so the export must run without root's rights. The lambda
    // answers like a process: 0 when the error is the expected one, 1 otherwise. An empty status
    // means the rights could not be dropped, and the test is skipped.
    const auto status = test::run_unprivileged([&] {
        Status st = settings_export_write(ledger(), locked / "export.json");
        return !st.ok() && st.error().code() == ErrorCode::Io ? 0 : 1;
    });
    if (!status)
        GTEST_SKIP() << "cannot drop root to test a folder without write rights";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(fs::is_empty(locked));
}

} // namespace
