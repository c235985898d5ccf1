// Applying an organisation file machine-wide, into a temporary folder in place of /etc/kesra-zip:
// the exact policy file, its modes, the digest check on the bytes read, and that nothing is
// written when a check fails. The real path is exercised as a normal user only (no test writes /etc).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "kesra/crypto.hpp"
#include "kesra/policy.hpp"
#include "main/org_apply.hpp"
#include "output_capture.hpp"
#include "run_process.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kesra::ErrorCode;
using kesra::test::folder_names;
using kesra::test::read_file;
using kesra::test::TempDir;

// The argument is what goes between the braces of the policy object, so an empty one gives
// "policy": {}. Tests also hash this text, so it must stay byte for byte what apply() writes to
// the input file.
std::string org_text(std::string_view policy) {
    return R"({"format": "kesra-zip-org", "version": 1, "policy": {)" + std::string(policy) + "}}";
}

// Uses lstat, so a symbolic link would show its own mode and not its target's. A missing path
// gives 0, which matches none of the expected modes.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Each test gets a new temporary folder in which neither etc nor etc/kesra-zip exists, so a first
// successful apply has to create both levels.
class OrgApply : public ::testing::Test {
protected:
    fs::path folder() const { return tmp_ / "etc" / "kesra-zip"; }
    fs::path policy_file() const { return folder() / "policy.json"; }

    // Rewrites in.krorg on every call but keeps the target folder, so a second call in one test
    // runs against the policy file left by the first. Without expect there is no digest to
    // compare.
    kesra::Result<kesra::OrgFile> apply(std::string_view policy, std::optional<std::string> expect = {}) {
        const auto file = tmp_.write("in.krorg", org_text(policy));
        return kesra::cli::org_apply_machine_in(folder(), file, expect);
    }

    TempDir tmp_;
};

TEST_F(OrgApply, WritesOnlyTheRulesThatAreSetInThePrettyForm) {
    // False and null rules are left out and true becomes 1, but a grace of 0 is written because
    // zero is a set value there. Keys come out sorted, and the unknown future_rule is dropped. The
    // folder D:\b "q" is decoded from the input and escaped again in the output.
    const struct {
        const char* policy;
        const char* file;
    } cases[] = {
        {R"("always_verify": true, "min_password_length": 12)",
         "{\n  \"AlwaysVerify\": 1,\n  \"MinPasswordLength\": 12\n}\n"},
        {R"("always_verify": false, "password_mode": null, "backup_folder": null)", "{}\n"},
        {"", "{}\n"},
        {R"("disable_purge": true, "backup_folder": "/srv/backups")",
         "{\n  \"BackupFolder\": \"/srv/backups\",\n  \"DisablePurge\": 1\n}\n"},
        {R"("disallow_no_password": true, "password_mode": "manual", "min_password_length": 8,
            "always_verify": true, "disable_purge": true, "disable_external_tools": true,
            "disable_ledger_unlock": true, "hide_support_links": true, "hide_from_capture": true,
            "disable_update_check": true, "backup_folder": "D:\\b \"q\"", "require_ledger_lock": true,
            "ledger_lock_max_grace_secs": 0, "future_rule": 5)",
         "{\n  \"AlwaysVerify\": 1,\n  \"BackupFolder\": \"D:\\\\b \\\"q\\\"\",\n  \"DisableExternalTools\": 1,\n"
         "  \"DisableLedgerUnlock\": 1,\n  \"DisablePurge\": 1,\n  \"DisableUpdateCheck\": 1,\n"
         "  \"DisallowNoPassword\": 1,\n  \"HideFromCapture\": 1,\n  \"HideSupportLinks\": 1,\n"
         "  \"LedgerLockMaxGraceSecs\": 0,\n  \"MinPasswordLength\": 8,\n  \"PasswordMode\": \"manual\",\n"
         "  \"RequireLedgerLock\": 1\n}\n"},
    };
    // The cases share one folder, so each one must also fully replace the file of the case before.
    for (const auto& c : cases) {
        auto applied = apply(c.policy);
        ASSERT_TRUE(applied.ok()) << c.policy << ": " << applied.error().message();
        EXPECT_EQ(read_file(policy_file()), c.file) << c.policy;
    }
}

TEST_F(OrgApply, TheWrittenFileIsTrustedAndReadBackByThePolicyReader) {
    ASSERT_TRUE(apply(R"("password_mode": "random", "min_password_length": 20, "disable_purge": true,
                        "backup_folder": "/srv/b", "ledger_lock_max_grace_secs": 600)")
                    .ok());
    // The reader is told which owner to expect; here that is the user running the test, who wrote
    // the file.
    const kesra::MachinePolicy read = kesra::policy_load_file(policy_file(), ::geteuid());
    EXPECT_EQ(read.password_mode, kesra::PasswordMode::random);
    EXPECT_EQ(read.min_password_length, 20u);
    EXPECT_TRUE(read.disable_purge);
    // This rule was not in the input, so it is missing from the file and must read as off.
    EXPECT_FALSE(read.always_verify);
    EXPECT_EQ(read.backup_folder, "/srv/b");
    EXPECT_EQ(read.ledger_lock_max_grace_secs, 600u);
    // An entry here would mean that the writer used a key or value the reader does not take.
    EXPECT_TRUE(read.ignored.empty());
}

TEST_F(OrgApply, ModesAreExactWhateverTheUmask) {
    // Under 077 a plain create could give at most 0700 for the folder and 0600 for the file, so
    // the expected modes only appear if they are set explicitly. The old mask is restored before
    // the assertions, since a failing ASSERT leaves the test at once.
    const mode_t old = ::umask(077);
    auto applied = apply(R"("always_verify": true)");
    ::umask(old);
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(mode_of(folder()), 0755u);
    EXPECT_EQ(mode_of(policy_file()), 0644u);
}

// With 0700 other users could not enter the folder to read the policy, so a folder that already
// exists must have its mode corrected too.
TEST_F(OrgApply, AnExistingPrivateFolderEndsWithMode0755) {
    fs::create_directories(folder());
    ::chmod(folder().c_str(), 0700);
    ASSERT_TRUE(apply("").ok());
    EXPECT_EQ(mode_of(folder()), 0755u);
}

TEST_F(OrgApply, TwoRunsLeaveOnePolicyFileAndNoTemporaryFile) {
    ASSERT_TRUE(apply(R"("always_verify": true)").ok());
    ASSERT_TRUE(apply(R"("disable_purge": true)").ok());
    EXPECT_EQ(folder_names(folder()), std::vector<std::string>{"policy.json"});
    // The second run replaces the whole file and does not merge: AlwaysVerify from the first run
    // is gone.
    EXPECT_EQ(read_file(policy_file()), "{\n  \"DisablePurge\": 1\n}\n");
}

TEST_F(OrgApply, TheDigestIsCheckedOnTheBytesReadIgnoringCaseAndSurroundingSpace) {
    const std::string text = org_text(R"("always_verify": true)");
    const std::string digest = kesra::crypto::sha256_hex(kesra::crypto::as_bytes(text)).value();
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest is taken from the same org_text that apply() writes, so all three spellings name
    // the bytes that are read.
    for (const std::string& expect : {digest, upper, "  " + digest + "\t\n"}) {
        auto applied = apply(R"("always_verify": true)", expect);
        ASSERT_TRUE(applied.ok()) << expect;
        // The result reports the digest in sha256_hex's own form, not in the spelling the caller
        // passed.
        EXPECT_EQ(applied->sha256, digest);
    }
}

TEST_F(OrgApply, AChangedFileIsRefusedAndTheExistingPolicyStays) {
    ASSERT_TRUE(apply(R"("always_verify": true)").ok());
    const std::string before = read_file(policy_file());
    const std::string shown = org_text(R"("always_verify": true)");
    const std::string digest = kesra::crypto::sha256_hex(kesra::crypto::as_bytes(shown)).value();
    // Expected values of 63, 65 and 64 characters: one cut short, one too long and one of the
    // right length. All must give the same refusal.
    for (const std::string& expect : {digest.substr(1), digest + "0", std::string(64, '0')}) {
        // The input now says false, which would turn the policy file into {}, so the comparison
        // below would notice if it were applied.
        auto applied = apply(R"("always_verify": false)", expect);
        ASSERT_FALSE(applied.ok());
        EXPECT_EQ(applied.error().message(),
                  "invalid argument: the organisation file changed after it was checked; nothing was applied");
        EXPECT_EQ(read_file(policy_file()), before);
    }
}

// Every refusal has to come before the first change on disk, including the creation of folders.
TEST_F(OrgApply, FailedChecksWriteNothingAtAll) {
    const struct {
        std::string text;
        ErrorCode code;
        const char* message;
    } cases[] = {
        {org_text(R"("min_password_length": 5)"), ErrorCode::InvalidArgument,
         "invalid argument: policy: min_password_length must be 8..=64"},
        {org_text(R"("ledger_lock_max_grace_secs": -1)"), ErrorCode::InvalidArgument,
         "invalid argument: policy: ledger_lock_max_grace_secs must be 0..=86400"},
        {org_text(R"("password_mode": "fixed")"), ErrorCode::InvalidArgument,
         "invalid argument: policy: password_mode must be random or manual"},
        {"{\"format\": \"zip\"}", ErrorCode::InvalidArgument,
         "invalid argument: not a Kesra-ZIP organisation file (.krorg)"},
        {R"({"format": "kesra-zip-org", "version": 2, "policy": {}})", ErrorCode::InvalidArgument,
         "invalid argument: this .krorg file is from a newer version of Kesra-ZIP"},
        // A folder name the reader would never accept: the file would exceed its 65,536 bytes.
        {org_text(R"("backup_folder": "/)" + std::string(65536, 'b') + "\""), ErrorCode::InvalidArgument,
         "invalid argument: policy: the machine policy file would be larger than 65536 bytes (backup_folder is "
         "too long)"},
    };
    for (const auto& c : cases) {
        const auto file = tmp_.write("bad.krorg", c.text);
        auto applied = kesra::cli::org_apply_machine_in(folder(), file, std::nullopt);
        ASSERT_FALSE(applied.ok());
        EXPECT_EQ(applied.error().code(), c.code);
        EXPECT_EQ(applied.error().message(), c.message);
        // Checks the parent, because a run that made only etc and then stopped would leave the
        // policy folder itself missing.
        EXPECT_FALSE(fs::exists(folder().parent_path())) << c.message;
    }
}

TEST_F(OrgApply, TheLargestFolderTheReaderAcceptsIsWritten) {
    // {"BackupFolder": "..."} with its pretty-form frame and the final line feed is 25 bytes.
    const std::string folder_name = "/" + std::string(65536 - 25 - 1, 'b');
    ASSERT_TRUE(apply(R"("backup_folder": ")" + folder_name + "\"").ok());
    EXPECT_EQ(fs::file_size(policy_file()), 65536u);
    EXPECT_EQ(kesra::policy_load_file(policy_file(), ::geteuid()).backup_folder, folder_name);

    // One more letter makes 65,537 bytes, which must be refused before the existing file is
    // touched.
    auto one_more = apply(R"("backup_folder": ")" + folder_name + "b\"");
    ASSERT_FALSE(one_more.ok());
    EXPECT_EQ(fs::file_size(policy_file()), 65536u) << "the earlier file stays";
}

TEST_F(OrgApply, FileSizeLimitAndMissingFiles) {
    std::string exact = org_text("");
    // Spaces after the closing brace are valid JSON, so the padding changes only the size: 262,144
    // bytes are accepted and one more is not.
    exact.append(262144 - exact.size(), ' ');
    EXPECT_TRUE(kesra::cli::org_apply_machine_in(folder(), tmp_.write("exact.krorg", exact), std::nullopt).ok());

    auto over = kesra::cli::org_apply_machine_in(folder(), tmp_.write("over.krorg", exact + " "), std::nullopt);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(), "invalid argument: not a Kesra-ZIP organisation file (.krorg)");

    // The second path is the temporary folder itself: a directory given as input is reported as
    // not found, just like a missing file.
    for (const fs::path& missing : {tmp_ / "none.krorg", tmp_.path()}) {
        auto r = kesra::cli::org_apply_machine_in(folder(), missing, std::nullopt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), ErrorCode::InputNotFound);
        EXPECT_EQ(r.error().code().exit_status(), 10);
    }
}

TEST(PolicyWriteError, PermissionDeniedAsksForRootEverythingElseIsIo) {
    // Either errno can stand for a refused write, so both must lead to the request for root; a
    // full disk, below, stays an I/O error with status 13.
    for (int err : {EACCES, EPERM}) {
        const auto e = kesra::cli::policy_write_error(kesra::IoError::from_errno(err));
        EXPECT_EQ(e.code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(e.message(),
                  "invalid argument: writing administrator policies needs root (sudo or an administrator prompt)");
    }
    const auto e = kesra::cli::policy_write_error(kesra::IoError::from_errno(ENOSPC));
    EXPECT_EQ(e.code(), ErrorCode::Io);
    EXPECT_EQ(e.code().exit_status(), 13);
}

// The command itself writes /etc/kesra-zip; it runs here only without root, where it must fail.
TEST(OrgImportCommand, AsANormalUserItAsksForRootWithStatusTwo) {
    // The command may run as another user, so the folder and the input are opened to everyone.
    // Otherwise it could fail on reading the input and never reach the write.
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    const auto file = tmp.write("in.krorg", org_text(R"("always_verify": true)"));
    ::chmod(file.c_str(), 0644);
    const auto data = tmp / "data";

    std::string program = KESRA_CLI_PATH;
    std::vector<std::string> args;
    // As root the command could really write /etc, so setpriv starts it with user and group 65534
    // and no extra groups. The program's path then becomes an argument after "--".
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root and setpriv is missing: cannot run the command without root";
        args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program};
        program = "/usr/bin/setpriv";
    }
    // Appended last, so the command's own arguments follow the program's path when setpriv is used
    // and stand alone otherwise.
    args.insert(args.end(), {"org", "import", "--file", file.string(), "--machine"});
    const auto r = kesra::test::run_process(program, args, {}, {"KESRAZIP_DATA_DIR=" + data.string()});
    // Dropping root can itself be refused, for example in a container. Only a status other than 2
    // together with setpriv's name in the error text counts as that.
    if (r.exit_status != 2 && r.err.find("setpriv") != std::string::npos)
        GTEST_SKIP() << "cannot drop root here: " << r.err;
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: invalid argument: writing administrator policies needs root (sudo or an administrator "
                     "prompt)\n");
    // The folder may exist on this machine for other reasons, so only leftover temporary files are
    // looked for; rfind from position 0 tests whether the name starts with the prefix.
    if (fs::exists("/etc/kesra-zip")) {
        for (const auto& e : fs::directory_iterator("/etc/kesra-zip"))
            EXPECT_NE(e.path().filename().string().rfind(".policy.json.", 0), 0u) << e.path();
    }
}

} // namespace
