// g++ 12 warns that the std::optional members of the nested rules in the case table below may be
// used uninitialized (a false positive of its inliner with designated initializers); the pragma
// comes before every include so that it also covers <optional>, where the warning points.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "kesra/policy.hpp"

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

using namespace kesra;
using kesra::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A policy folder and file owned by the test's own user, which the reader is told to trust in
// place of root.
class PolicyFile : public ::testing::Test {
protected:
    // The mode is set explicitly because the umask decides what create_directory leaves, and a
    // group-writable folder would make every load return the empty policy.
    void SetUp() override {
        fs::create_directory(folder_);
        ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    }

    // Replaces the policy file and reads it back. The mode is set after the write on each call, so
    // neither the umask nor an earlier call with another mode affects the result.
    MachinePolicy load_text(std::string_view text, mode_t mode = 0644) {
        tmp_.write(file_, text);
        EXPECT_EQ(::chmod(file_.c_str(), mode), 0);
        // Files made by the test belong to the effective user, so that id stands in as the
        // expected owner.
        return policy_load_file(file_, ::geteuid());
    }

    // The order of these members matters: folder_ is built from tmp_, and file_ from folder_.
    TempDir tmp_;
    fs::path folder_ = tmp_ / "kesra-zip";
    fs::path file_ = folder_ / "policy.json";
};

// What a document should give: the rules, then the keys locked and ignored.
struct Want {
    // The empty defaults let a table row name only what it expects to be set; a bare {} stands for
    // the empty policy.
    PolicyRules rules{};
    std::vector<std::string> locked{};
    std::vector<std::string> ignored{};
    MachinePolicy policy() const { return {rules, locked, ignored}; }
};

struct Case {
    const char* doc;
    Want want;
};

// Takes the loader as a function, so the table does not depend on where the document is stored.
void expect_cases(std::span<const Case> cases, const std::function<MachinePolicy(std::string_view)>& load) {

    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        const MachinePolicy got = load(c.doc);
        // The JSON text is compared first because a mismatch then prints readable values; the
        // comparison after it uses the type's own equality.
        EXPECT_EQ(machine_policy_to_json(got).dump(), machine_policy_to_json(c.want.policy()).dump());
        EXPECT_EQ(got, c.want.policy());
    }
}

} // namespace

// A refused value leaves its rule unset, locks nothing and puts the key in the ignored list. A
// valid "off" value such as 0 or false is accepted but locks nothing either, so it gives the empty
// policy. DisallowNoPassword sets its rule without locking any setting.
TEST_F(PolicyFile, EachKeyAcceptsOnlyItsRawValues) {
    // Switches take true, false, 1 or 0, but not 1.0. The grace time runs from 0 to 86400 and
    // reads true as 1; 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits
    // before the range check. Password length runs from 8 to 64. PasswordMode ignores case but not
    // spaces, while BackupFolder is trimmed, including the wide space U+3000, and keeps %USERNAME%
    // as written. With repeated keys an invalid last value does not fall back to an earlier valid
    // one: 12 followed by 3 leaves no minimum.
    const Case cases[] = {
        {R"({"AlwaysVerify": 1})", {.rules = {.always_verify = true}, .locked = {"verify"}}},
        {R"({"AlwaysVerify": 0})", {}},
        {R"({"AlwaysVerify": true})", {.rules = {.always_verify = true}, .locked = {"verify"}}},
        {R"({"AlwaysVerify": false})", {}},
        {R"({"AlwaysVerify": 2})", {.ignored = {"AlwaysVerify"}}},
        {R"({"AlwaysVerify": "1"})", {.ignored = {"AlwaysVerify"}}},
        {R"({"AlwaysVerify": null})", {.ignored = {"AlwaysVerify"}}},
        {R"({"AlwaysVerify": 1.0})", {.ignored = {"AlwaysVerify"}}},
        {R"({"AlwaysVerify": -1})", {.ignored = {"AlwaysVerify"}}},
        {R"({"AlwaysVerify": [1]})", {.ignored = {"AlwaysVerify"}}},
        {R"({"AlwaysVerify": {}})", {.ignored = {"AlwaysVerify"}}},
        {R"({"DisallowNoPassword": 1})", {.rules = {.disallow_no_password = true}}},

        {R"({"LedgerLockMaxGraceSecs": true})",
         {.rules = {.ledger_lock_max_grace_secs = 1}, .locked = {"ledger_lock.grace"}}},
        {R"({"LedgerLockMaxGraceSecs": false})",
         {.rules = {.ledger_lock_max_grace_secs = 0}, .locked = {"ledger_lock.grace"}}},
        {R"({"LedgerLockMaxGraceSecs": 86400})",
         {.rules = {.ledger_lock_max_grace_secs = 86400}, .locked = {"ledger_lock.grace"}}},
        {R"({"LedgerLockMaxGraceSecs": 86401})", {.ignored = {"LedgerLockMaxGraceSecs"}}},
        {R"({"LedgerLockMaxGraceSecs": 4294967296})", {.ignored = {"LedgerLockMaxGraceSecs"}}},
        {R"({"LedgerLockMaxGraceSecs": "60"})", {.ignored = {"LedgerLockMaxGraceSecs"}}},

        {R"({"MinPasswordLength": 8})", {.rules = {.min_password_length = 8}, .locked = {"password.length"}}},
        {R"({"MinPasswordLength": 64})", {.rules = {.min_password_length = 64}, .locked = {"password.length"}}},
        {R"({"MinPasswordLength": 7})", {.ignored = {"MinPasswordLength"}}},
        {R"({"MinPasswordLength": 65})", {.ignored = {"MinPasswordLength"}}},
        {R"({"MinPasswordLength": true})", {.ignored = {"MinPasswordLength"}}},
        {R"({"MinPasswordLength": 20.0})", {.ignored = {"MinPasswordLength"}}},

        {R"({"PasswordMode": "MANUAL"})",
         {.rules = {.password_mode = PasswordMode::manual}, .locked = {"password.mode"}}},
        {R"({"PasswordMode": "rAnDoM"})",
         {.rules = {.password_mode = PasswordMode::random}, .locked = {"password.mode"}}},
        {R"({"PasswordMode": " manual"})", {.ignored = {"PasswordMode"}}},
        {R"({"PasswordMode": "fixed"})", {.ignored = {"PasswordMode"}}},
        {R"({"PasswordMode": "none"})", {.ignored = {"PasswordMode"}}},
        {R"({"PasswordMode": 1})", {.ignored = {"PasswordMode"}}},

        {R"({"BackupFolder": "   "})", {.ignored = {"BackupFolder"}}},
        {R"({"BackupFolder": ""})", {.ignored = {"BackupFolder"}}},
        {R"({"BackupFolder": null})", {.ignored = {"BackupFolder"}}},
        {R"({"BackupFolder": 5})", {.ignored = {"BackupFolder"}}},
        {R"({"BackupFolder": "  /srv/backup/%USERNAME% \t"})",
         {.rules = {.backup_folder = "/srv/backup/%USERNAME%"}, .locked = {"backup.auto_dir"}}},
        {"{\"BackupFolder\": \"\u3000/srv/b\u3000\"}",
         {.rules = {.backup_folder = "/srv/b"}, .locked = {"backup.auto_dir"}}},

        // Keys match exactly; other keys are skipped without being listed.
        {R"({"alwaysverify": 1, "Other": [1, 2], "AlwaysVerify ": 1})", {}},
        // The last of repeated keys counts.
        {R"({"AlwaysVerify": 1, "AlwaysVerify": 0})", {}},
        {R"({"AlwaysVerify": 7, "AlwaysVerify": 1})", {.rules = {.always_verify = true}, .locked = {"verify"}}},
        {R"({"MinPasswordLength": 12, "MinPasswordLength": 3})", {.ignored = {"MinPasswordLength"}}},
    };
    expect_cases(cases, [&](std::string_view doc) { return load_text(doc); });
}

TEST_F(PolicyFile, DocumentsThatAreNotOneObjectGiveTheEmptyPolicy) {
    // Most of these hold a valid AlwaysVerify, so they show that one fault drops the whole
    // document and not just the part after it. A byte order mark, a trailing comma, a second
    // object, and a bad UTF-8 byte under a key nobody reads are all enough.
    const char* docs[] = {
        "[]",
        "1",
        "\"AlwaysVerify\"",
        "null",
        "",
        "   ",
        "{\"AlwaysVerify\": 1} {}",
        "{\"AlwaysVerify\": 1",
        "{\"AlwaysVerify\": 1,}",
        "\xEF\xBB\xBF{\"AlwaysVerify\": 1}",
        "{\"AlwaysVerify\": 1, \"x\": \"\xFF\"}",
    };
    for (const char* doc : docs)
        EXPECT_EQ(load_text(doc), MachinePolicy{}) << doc;
    // Whitespace around the single object is allowed, which sets this apart from the refused
    // documents above.
    EXPECT_TRUE(load_text(" \r\n\t{\"AlwaysVerify\": 1}\n ").always_verify);
}

TEST_F(PolicyFile, AcceptsUpTo65536Bytes) {
    const std::string body = R"({"DisablePurge": 1})";
    std::string exact = body;
    // Pads with spaces right after the opening brace, where JSON ignores them. The body has 19
    // bytes, so 65517 spaces bring it to the limit exactly.
    exact.insert(1, kPolicyMaxBytes - body.size(), ' ');
    // Ties the constant to its number, so a changed limit fails here and not only in the checks
    // that follow.
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_TRUE(load_text(exact).disable_purge);

    // One more space makes 65537 bytes. The content is still valid JSON, so only the size can be
    // the reason for the empty policy.
    exact.insert(1, " ");
    EXPECT_EQ(load_text(exact), MachinePolicy{});
}

// Reading rights for others do no harm; writing rights do, because whoever can write the file
// could set the policy.
TEST_F(PolicyFile, TrustsOnlyAnOwnerOnlyWritableFileAndFolder) {
    const std::string doc = R"({"DisablePurge": 1})";
    EXPECT_TRUE(load_text(doc, 0644).disable_purge);
    EXPECT_TRUE(load_text(doc, 0600).disable_purge);
    EXPECT_EQ(load_text(doc, 0664), MachinePolicy{}) << "group-writable file";
    EXPECT_EQ(load_text(doc, 0646), MachinePolicy{}) << "other-writable file";

    // The file itself keeps mode 0644 here, so the folder alone causes the refusal. Someone who
    // can write to the folder could swap the file for another.
    for (const mode_t folder_mode : {mode_t{0775}, mode_t{0757}}) {
        ASSERT_EQ(::chmod(folder_.c_str(), folder_mode), 0);
        EXPECT_EQ(load_text(doc), MachinePolicy{}) << std::oct << folder_mode;
    }
    // Restores the folder, shows that the same document loads again, and keeps the checks below
    // from failing because of the folder.
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    EXPECT_TRUE(load_text(doc).disable_purge);

    // Another owner than the expected one.
    EXPECT_EQ(policy_load_file(file_, ::geteuid() + 1), MachinePolicy{});
    // Missing file, and a folder in place of the file.
    EXPECT_EQ(policy_load_file(folder_ / "absent.json", ::geteuid()), MachinePolicy{});
    // The name exists but is not a regular file; this has to give the empty policy just as an
    // absent file does.
    fs::create_directory(folder_ / "dir.json");
    EXPECT_EQ(policy_load_file(folder_ / "dir.json", ::geteuid()), MachinePolicy{});
}

TEST_F(PolicyFile, FollowsSymbolicLinksToTheFile) {
    // Called only to write the file; the policy it returns is not needed.
    load_text(R"({"HideSupportLinks": 1})");
    const fs::path link = folder_ / "link.json";
    fs::create_symlink(file_, link);
    // On Linux a link's own mode reads as 0777, so a check of the link instead of its target would
    // refuse this file.
    EXPECT_TRUE(policy_load_file(link, ::geteuid()).hide_support_links);

    ASSERT_EQ(::chmod(file_.c_str(), 0666), 0);
    EXPECT_EQ(policy_load_file(link, ::geteuid()), MachinePolicy{}) << "the target's mode counts";
}

TEST_F(PolicyFile, IgnoredKeysFollowReadingOrderAndLockedKeysTheirFixedOrder) {
    // The document lists its keys in exactly the reverse of the expected order, so the ignored
    // list cannot simply be following the text.
    const MachinePolicy bad = load_text(
        R"({"BackupFolder": " ", "MinPasswordLength": 1, "PasswordMode": "x", "LedgerLockMaxGraceSecs": -1,
            "RequireLedgerLock": 3, "AlwaysVerify": "yes", "DisallowNoPassword": 2})");
    EXPECT_EQ(bad.ignored, (std::vector<std::string>{"DisallowNoPassword", "AlwaysVerify",
                                                     "RequireLedgerLock", "LedgerLockMaxGraceSecs",
                                                     "PasswordMode", "MinPasswordLength", "BackupFolder"}));
    EXPECT_TRUE(bad.locked.empty());

    // Sets all thirteen keys in a mixed order. Only twelve names are locked, because
    // DisallowNoPassword has no setting of its own to lock.
    const MachinePolicy all = load_text(
        R"({"LedgerLockMaxGraceSecs": 60, "RequireLedgerLock": 1, "BackupFolder": "/b", "DisableUpdateCheck": 1,
            "HideFromCapture": 1, "HideSupportLinks": 1, "DisableLedgerUnlock": 1, "DisableExternalTools": 1,
            "DisablePurge": 1, "AlwaysVerify": 1, "MinPasswordLength": 16, "PasswordMode": "random",
            "DisallowNoPassword": 1})");
    EXPECT_EQ(all.locked, (std::vector<std::string>{"password.mode", "password.length", "verify", "purge",
                                                    "external_tools", "ledger_unlock", "support_links",
                                                    "reveal_hide_from_capture", "update_check",
                                                    "backup.auto_dir", "ledger_lock", "ledger_lock.grace"}));
    EXPECT_TRUE(all.ignored.empty());
    EXPECT_TRUE(all.disallow_no_password && all.always_verify && all.disable_purge &&
                all.disable_external_tools && all.disable_ledger_unlock && all.hide_support_links &&
                all.hide_from_capture && all.disable_update_check && all.require_ledger_lock);
}

TEST_F(PolicyFile, WrittenAsJsonInDeclarationOrder) {
    // The 9 is not a valid switch value, so disable_purge stays false and the key appears under
    // ignored. This way one document fills both lists.
    const MachinePolicy p = load_text(R"({"PasswordMode": "Manual", "AlwaysVerify": 1, "DisablePurge": 9})");
    // Comparing the dumped text fixes the key names and their order as well as the values. Unset
    // optional rules are written as null and not left out, so a reader finds every key.
    EXPECT_EQ(
        machine_policy_to_json(p).dump(),
        R"({"disallow_no_password":false,"password_mode":"manual","min_password_length":null,)"
        R"("always_verify":true,"disable_purge":false,"disable_external_tools":false,)"
        R"("disable_ledger_unlock":false,"hide_support_links":false,"hide_from_capture":false,)"
        R"("disable_update_check":false,"backup_folder":null,"require_ledger_lock":false,)"
        R"("ledger_lock_max_grace_secs":null,"locked":["password.mode","verify"],"ignored":["DisablePurge"]})");
}

TEST(PolicySystem, ReadsTheFixedPath) {
    // A real policy on this machine would decide the result, so the test can only run where the
    // file does not exist.
    if (fs::exists(kPolicySystemPath))
        GTEST_SKIP() << "this machine has its own " << kPolicySystemPath;
    // With no file at the fixed path, the system loader must give the empty policy and not an
    // error.
    EXPECT_EQ(policy_load_system(), MachinePolicy{});
}
