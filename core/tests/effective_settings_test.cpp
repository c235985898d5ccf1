/*
 * Checks how an administrator policy file changes the settings in effect without touching the
 * stored ones. The tests write a JSON policy to a temporary folder, load it, apply it to a
 * settings value and compare the result. Placeholders in the policy's backup folder are tested
 * separately against a controlled environment. The last test goes through the settings cache and
 * the disk, where saving under a policy must keep the records that the policy hides.
 */
#include "kesra/effective_settings.hpp"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
using kesra::test::EnvGuard;
using kesra::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A policy file trusted for the test's own user in place of root.
MachinePolicy policy_from(const TempDir& tmp, std::string_view text) {
    const fs::path folder = tmp / "kesra-zip";
    // Folder and file get explicit modes after creation, so the umask of the test run does not
    // decide who may write to them.
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const fs::path file = tmp.write("kesra-zip/policy.json", text);
    ::chmod(file.c_str(), 0644);
    // The test process created the file, so its effective user is the owner that the loader is
    // told to accept.
    return policy_load_file(file, ::geteuid());
}

} // namespace

// Each row lists only the fields the policy should alter. As whole Settings values are compared, a
// change to any other compared field fails the row too.
TEST(EffectiveSettings, PolicyRulesApplyToACopyOfTheUserSettings) {
    EnvGuard env{{"USERNAME", std::nullopt}, {"USER", "ana"}, {"HOST", std::nullopt}};
    struct Case {
        const char* policy;
        std::function<void(Settings&)> user;   // the stored settings before the policy
        std::function<void(Settings&)> expect; // the changes the policy makes
    };
    const auto none = [](Settings&) {};
    const Case cases[] = {
        {"{}", none, none},
        {R"({"PasswordMode": "manual"})", [](Settings& s) { s.pdf.password_mode = PdfPasswordMode::fixed; },
         [](Settings& s) {
             s.password.mode = PasswordMode::manual;
             // One PasswordMode rule sets both modes, here replacing the user's fixed PDF mode.
             s.pdf.password_mode = PdfPasswordMode::manual;
         }},
        {R"({"PasswordMode": "random", "DisallowNoPassword": 1})", none,
         [](Settings& s) {
             s.password.mode = PasswordMode::random;
             s.pdf.password_mode = PdfPasswordMode::random;
         }},
        {R"({"DisallowNoPassword": 1})", [](Settings& s) { s.password.mode = PasswordMode::none; },
         [](Settings& s) { s.password.mode = PasswordMode::random; }},
        {R"({"DisallowNoPassword": 1})",
         [](Settings& s) {
             // A fixed password already satisfies DisallowNoPassword, so this mode stays and only
             // the PDF mode none turns into random.
             s.password.mode = PasswordMode::fixed;
             s.pdf.password_mode = PdfPasswordMode::none;
         },
         [](Settings& s) { s.pdf.password_mode = PdfPasswordMode::random; }},
        {R"({"DisallowNoPassword": 1})", [](Settings& s) { s.password.mode = PasswordMode::manual; }, none},
        {R"({"MinPasswordLength": 24})",
         [](Settings& s) {
             // The minimum raises short lengths and leaves longer ones: with 24 required, 30 stays
             // and 12 becomes 24.
             s.password.length = 30;
             s.pdf.length = 12;
         },
         [](Settings& s) { s.pdf.length = 24; }},
        {R"({"MinPasswordLength": 24})", [](Settings& s) { s.password.length = 12; },
         [](Settings& s) {
             s.password.length = 24;
             s.pdf.length = 24;
         }},
        {R"({"AlwaysVerify": 1})",
         [](Settings& s) {
             s.verify = false;
             s.pdf.verify = false;
         },
         [](Settings& s) {
             s.verify = true;
             s.pdf.verify = true;
         }},
        {R"({"DisableExternalTools": 1})",
         [](Settings& s) {
             s.external_tools = {{ToolId::seven_zip, "/usr/bin/7zz", {}, {}, {}, {ArchiveFormat::iso}}};
         },
         [](Settings& s) { s.external_tools.clear(); }},
        {R"({"DisableLedgerUnlock": 1})", none, [](Settings& s) { s.ledger_unlock.enabled = false; }},
        {R"({"HideFromCapture": 1})", none, [](Settings& s) { s.reveal_hide_from_capture = true; }},
        {R"({"BackupFolder": " /backups/%USERNAME%/%HOST% "})", [](Settings& s) { s.backup.auto_dir = "/mine"; },
         [](Settings& s) { s.backup.auto_dir = fs::path("/backups/ana/%HOST%"); }},
        // Rules for features elsewhere change no setting.
        {R"({"DisablePurge": 1, "HideSupportLinks": 1, "DisableUpdateCheck": 1, "RequireLedgerLock": 1,
            "LedgerLockMaxGraceSecs": 60})",
         none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        TempDir tmp;
        const MachinePolicy policy = policy_from(tmp, c.policy);
        Settings user = settings_default();
        c.user(user);
        // The expected value starts from the user's settings after their own changes, so expect
        // only has to add what the policy does.
        Settings want = user;
        c.expect(want);
        EXPECT_EQ(policy_apply(policy, user), want);
    }
}

TEST(EffectiveSettings, BackupFolderPlaceholders) {
    // HOST is unset and BAD holds a byte that is not valid UTF-8; placeholders for either stay in
    // the text as written.
    EnvGuard env{
        {"USERNAME", std::nullopt}, {"USER", "ana"}, {"HOST", std::nullopt}, {"KESRA_T", "v%USER%"}, {"BAD", "\xff"}};
    // Expansion is a single pass: KESRA_T yields "v%USER%", and the %USER% inside it is not
    // expanded again. In "%%USER%" the first percent sign stays literal and the second opens the
    // placeholder, giving "%ana".
    const std::pair<const char*, const char*> cases[] = {
        {"/backups/%USERNAME%/%HOST%", "/backups/ana/%HOST%"},
        {"/b/50%", "/b/50%"},
        {"a%%b", "a%%b"},
        {"%%USER%", "%ana"},
        {"%KESRA_T%/x", "v%USER%/x"},
        {"%BAD%", "%BAD%"},
        {"%USER%%USER%", "anaana"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(policy_expand_folder(in), out) << in;
    // USER is still "ana" from the outer guard, so this shows that USERNAME is taken from its own
    // variable when it is set; USER only stands in when it is not.
    EnvGuard named{{"USERNAME", "bo"}};
    EXPECT_EQ(policy_expand_folder("%USERNAME%"), "bo");
}

TEST(EffectiveSettings, ReadsThroughTheCacheAndLeavesTheStoredSettingsAlone) {
    TempDir tmp;
    SettingsCache cache;
    Settings stored = settings_default();
    stored.external_tools = {{ToolId::seven_zip, "/usr/bin/7zz", {}, {}, {}, {ArchiveFormat::nsis}}};
    // An empty policy is passed so that the tool record reaches the disk as it is.
    ASSERT_TRUE(settings_save(tmp.path(), cache, stored, MachinePolicy{}).ok());
    // The system's own policy file, whatever this machine holds.
    EXPECT_EQ(policy_effective(tmp.path(), cache), policy_apply(policy_load_system(), stored));

    // The policy lives in its own temporary folder, apart from the settings under test.
    TempDir etc;
    const MachinePolicy policy = policy_from(etc, R"({"DisableExternalTools": 1})");
    EXPECT_TRUE(policy_apply(policy, settings_load_cached(tmp.path(), cache)).external_tools.empty());
    // Reads the disk again without the cache, so a policy result that had leaked into the stored
    // file would show.
    EXPECT_EQ(settings_load(tmp.path()).external_tools, stored.external_tools);
    // Saving other settings under the policy does not erase the stored records.
    Settings change = policy_apply(policy, settings_load_cached(tmp.path(), cache));
    change.theme = Theme::dark;
    // At this point change has an empty tool list because the policy cleared it. The save receives
    // that same policy, and the record on disk must survive although the value being saved lacks
    // it.
    ASSERT_TRUE(settings_save(tmp.path(), cache, change, policy).ok());
    EXPECT_EQ(settings_load(tmp.path()).external_tools, stored.external_tools);
}
