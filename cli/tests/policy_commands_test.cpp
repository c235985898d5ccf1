// The policy and organisation display commands: the human lines, the JSON forms, and the
// program run with organisation files of its own (policy files are read from temporary folders
// here; `policy` itself reads this computer's file, which the tests never write).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kesra/policy.hpp"
#include "main/policy_commands.hpp"
#include "output_capture.hpp"
#include "run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kesra::MachinePolicy;
using kesra::OrgPolicy;
using kesra::cli::OutputFlags;
using kesra::cli::policy_human_lines;
using namespace kesra::test;
using Lines = std::vector<std::string>;

// The argument is spliced in between the braces of "policy", so callers pass bare members without
// braces of their own. An empty argument gives a valid file whose policy sets no rule.
std::string org_text(std::string_view policy) {
    return R"({"format": "kesra-zip-org", "version": 1, "policy": {)" + std::string(policy) + "}}";
}

// A policy file in a folder of its own, trusted for the test's user as /etc would be for root.
MachinePolicy policy_from(const TempDir& tmp, std::string_view text) {
    // The modes are set outright so that the outcome does not depend on the umask of the test run;
    // both leave writing to the owner alone.
    const auto file = tmp.write("etc/policy.json", text);
    ::chmod(file.parent_path().c_str(), 0755);
    ::chmod(file.c_str(), 0644);
    return kesra::policy_load_file(file, ::geteuid());
}

// A policy with no rule set still yields one line, so the command has something to say. Both
// policy types go through the same wording.
TEST(PolicyHumanLines, OneLinePerRuleInTheFixedOrder) {
    EXPECT_EQ(policy_human_lines(MachinePolicy{}), Lines{"no administrator policies"});
    EXPECT_EQ(policy_human_lines(OrgPolicy{}), Lines{"no administrator policies"});

    OrgPolicy two;
    two.backup_folder = "/srv/backups";
    two.min_password_length = 12;
    // The parentheses around the braced list are needed: the preprocessor would otherwise split
    // the macro's arguments at the commas. Rules that are not set leave no line behind, so two
    // rules give exactly two lines.
    EXPECT_EQ(policy_human_lines(two), (Lines{"generated passwords: at least 12 characters",
                                              "automatic ledger backups: always, into /srv/backups"}));

    // All thirteen rules are set here, which gives thirteen lines. A new rule needs both an
    // assignment and an expected line at its place in the order.
    MachinePolicy all;
    all.disallow_no_password = true;
    all.password_mode = kesra::PasswordMode::manual;
    all.min_password_length = 16;
    all.always_verify = true;
    all.disable_purge = true;
    all.disable_external_tools = true;
    all.disable_ledger_unlock = true;
    all.hide_support_links = true;
    all.hide_from_capture = true;
    all.disable_update_check = true;
    all.backup_folder = "/b";
    all.require_ledger_lock = true;
    // Zero is a limit like any other and has to show as "at most 0 s"; code that tested the number
    // instead of its presence would drop the line.
    all.ledger_lock_max_grace_secs = 0;
    EXPECT_EQ(policy_human_lines(all),
              (Lines{"archives without a password: not allowed", "password method: manual only",
                     "generated passwords: at least 16 characters", "verify every archive: always",
                     "move originals to the Trash: not allowed", "external extraction tools: not allowed",
                     "open with the ledger passwords: not allowed", "links that open the browser: hidden",
                     "windows showing a password: to be kept out of screen captures, which no Linux desktop offers", "update check: turned off",
                     "automatic ledger backups: always, into /b",
                     "identity check before the ledger is used: always on (this CLI leaves the ledger out)",
                     "grace period after the identity check: at most 0 s"}));
}

TEST(PolicyCommand, ShowsThePolicyReadWithItsIgnoredEntries) {
    TempDir tmp;
    // Two entries are usable and one has a value outside the known choices. The bad one is dropped
    // by itself and its name is kept in `ignored`, while its neighbours still take effect.
    const MachinePolicy policy =
        policy_from(tmp, R"({"MinPasswordLength": 12, "BackupFolder": "/srv/b", "PasswordMode": "sometimes"})");
    // Asserted rather than expected, because the checks on both output forms below depend on this
    // entry having been ignored.
    ASSERT_EQ(policy.ignored, Lines{"PasswordMode"});
    {
        // The inner block ends the first capture before the second begins, so the JSON parsed
        // further down holds the output of one call only.
        CapturedOutput captured;
        kesra::cli::print_machine_policy(OutputFlags{}, policy);
        EXPECT_EQ(captured.out(), "generated passwords: at least 12 characters\n"
                                  "automatic ledger backups: always, into /srv/b\n"
                                  "ignored (value not understood): PasswordMode\n");
        // The note about ignored entries belongs to the result on standard output; nothing goes to
        // the error stream.
        EXPECT_EQ(captured.err(), "");
    }
    CapturedOutput captured;
    // The flags are JSON first, then quiet. With both set the JSON is still printed, since quiet
    // only silences the human lines.
    kesra::cli::print_machine_policy(OutputFlags{true, true}, policy);
    const auto j = nlohmann::json::parse(captured.out());
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["command"], "policy");
    EXPECT_EQ(j["policy"]["min_password_length"], 12);
    EXPECT_EQ(j["policy"]["backup_folder"], "/srv/b");
    // A rejected value reads as null, just like a rule that was not set; only the `ignored` list
    // tells the two apart, and it uses the spelling of the policy file.
    EXPECT_EQ(j["policy"]["password_mode"], nullptr);
    EXPECT_EQ(j["policy"]["ignored"], nlohmann::json::array({"PasswordMode"}));
    EXPECT_EQ(j["policy"]["locked"], nlohmann::json(policy.locked));
    // For the machine policy the list sits inside "policy". `org show` puts its own at the top
    // level instead, as the tests further down check.
    EXPECT_FALSE(j.contains("ignored"));
}

TEST(PolicyCommand, QuietPrintsNothingButLogs) {
    TempDir tmp;
    kesra::test::LogTarget log(tmp / "run.log");
    CapturedOutput captured;
    kesra::cli::print_machine_policy(OutputFlags{false, true}, MachinePolicy{});
    EXPECT_EQ(captured.out(), "");
    // Parsing the whole log text also shows that one line was written, as a second JSON document
    // after the first would make the parser throw.
    const auto line = nlohmann::json::parse(log.text());
    EXPECT_EQ(line["command"], "policy");
    EXPECT_EQ(line["ok"], true);
}

TEST(PolicyCommand, WithoutAPolicyFileNothingIsSet) {
    // The program started below reads the system path itself and cannot be pointed elsewhere by
    // this test, so a computer with a real policy would give other output.
    if (fs::exists(kesra::kPolicySystemPath))
        GTEST_SKIP() << "this computer has a machine policy file";
    // Works without any data directory.
    const std::vector<std::string> no_home{"HOME=", "XDG_DATA_HOME=", "KESRAZIP_DATA_DIR="};
    // An entry such as "HOME=" sets the variable to an empty text; it does not remove it from the
    // environment the child inherits.
    const auto text = run_process(KESRA_CLI_PATH, {"policy"}, {}, no_home);
    EXPECT_EQ(text.exit_status, 0);
    EXPECT_EQ(text.out, "no administrator policies\n");
    EXPECT_EQ(text.err, "");

    const auto json = run_process(KESRA_CLI_PATH, {"--json", "policy"}, {}, no_home);
    EXPECT_EQ(json.exit_status, 0);
    const auto j = nlohmann::json::parse(json.out);
    // Unset switches come out as false and the other unset rules as null, so that each key is
    // present whatever the policy holds. The two lists are empty arrays, not null.
    for (const auto& [key, value] : j["policy"].items()) {
        if (key == "locked" || key == "ignored")
            EXPECT_EQ(value, nlohmann::json::array()) << key;
        else
            EXPECT_TRUE(value == false || value.is_null()) << key << " = " << value;
    }
    // Thirteen rules plus "locked" and "ignored" make fifteen. The count fails when a rule is
    // added to the JSON, a reminder to extend the tests.
    EXPECT_EQ(j["policy"].size(), 15u);
}

// Runs the real program with a data folder below a temporary folder that is new for each test, so
// tests share no state and leave the user's own ledger data alone. The empty input passed by `cli`
// closes the child's standard input at once.
class OrgCommands : public ::testing::Test {
protected:
    kesra::test::ProcessResult cli(std::vector<std::string> args) {
        return run_process(KESRA_CLI_PATH, args, {}, {"KESRAZIP_DATA_DIR=" + (tmp_ / "data").string()});
    }
    TempDir tmp_;
};

// The file names zeta_rule before alpha_rule, but both output forms list the unknown members
// alphabetically. Unknown members do not make the file invalid.
TEST_F(OrgCommands, ShowPrintsTheFilesRulesAndItsUnknownMembers) {
    const auto file = tmp_.write("a.krorg", org_text(R"("min_password_length": 12, "backup_folder": "/srv/b",
                                                         "zeta_rule": 1, "alpha_rule": true)"));
    const auto text = cli({"org", "show", "--file", file.string()});
    EXPECT_EQ(text.exit_status, 0);
    EXPECT_EQ(text.out, "generated passwords: at least 12 characters\n"
                        "automatic ledger backups: always, into /srv/b\n"
                        "ignored (unknown to this version): alpha_rule\n"
                        "ignored (unknown to this version): zeta_rule\n");

    const auto json = cli({"org", "show", "--json", "--file", file.string()});
    EXPECT_EQ(json.exit_status, 0);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["command"], "org_show");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["ignored"], nlohmann::json::array({"alpha_rule", "zeta_rule"}));
    // An organisation file has neither "locked" nor "ignored" within its policy, which leaves the
    // thirteen rules counted below.
    EXPECT_FALSE(j["policy"].contains("ignored"));
    EXPECT_EQ(j["policy"].size(), 13u);
    EXPECT_EQ(j["policy"]["min_password_length"], 12);
    EXPECT_EQ(j["policy"]["ledger_lock_max_grace_secs"], nullptr);
    EXPECT_EQ(j["policy"]["disable_purge"], false);
}

TEST_F(OrgCommands, ShowFailuresEndWithTheirCodesStatus) {
    std::string big = org_text("");
    // Trailing spaces keep the text valid JSON with the right format and version, so its size of
    // 300000 bytes is the only reason left to refuse it.
    big.append(300000 - big.size(), ' ');
    const auto oversized = tmp_.write("big.krorg", big);
    const auto foreign = tmp_.write("x.krorg", R"({"format": "other"})");
    const struct {
        // Each case pairs a path with its exit status and full error text. A file that exists but
        // is not acceptable gives 2; a missing path gives 10, and so does a folder, because it is
        // not a file that can be read.
        fs::path file;
        int status;
        std::string err;
    } cases[] = {
        {oversized, 2, "error: invalid argument: not a Kesra-ZIP organisation file (.krorg)\n"},
        {foreign, 2, "error: invalid argument: not a Kesra-ZIP organisation file (.krorg)\n"},
        {tmp_ / "missing.krorg", 10, "error: input not found: " + (tmp_ / "missing.krorg").string() + "\n"},
        {tmp_.path(), 10, "error: input not found: " + tmp_.path().string() + "\n"},
    };
    for (const auto& c : cases) {
        // Quiet does not hide errors: the message still has to arrive on the error stream.
        const auto r = cli({"-q", "org", "show", "--file", c.file.string()});
        EXPECT_EQ(r.exit_status, c.status) << c.file;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(OrgCommands, QuietShowPrintsNothingAndLogsTheResult) {
    const auto file = tmp_.write("a.krorg", org_text(R"("always_verify": true)"));
    const auto log = tmp_ / "run.log";
    const auto r = cli({"-q", "--log", log.string(), "org", "show", "--file", file.string()});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const auto line = nlohmann::json::parse(kesra::test::read_file(log));
    EXPECT_EQ(line["command"], "org_show");
    EXPECT_EQ(line["policy"]["always_verify"], true);
}

TEST_F(OrgCommands, ExportWritesThePolicyInForceAndNeverReplacesAFile) {
    const auto out = tmp_ / "exported.krorg";
    const auto r = cli({"org", "export", "--output", out.string()});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "written: " + out.string() + "\n");
    // Asserted because the exported file is the input of the next command.
    ASSERT_TRUE(fs::exists(out));

    const auto shown = cli({"--json", "org", "show", "--file", out.string()});
    EXPECT_EQ(shown.exit_status, 0);
    // The expected policy is computed from this computer's own file, so the test holds with or
    // without a machine policy. It also shows that an export can be read back without losing a
    // rule.
    const auto expected = kesra::cli::org_policy_json(kesra::cli::org_policy_from_machine(kesra::policy_load_system()));
    EXPECT_EQ(nlohmann::json::parse(shown.out)["policy"], expected);

    // The same path a second time has to fail with status 11. In JSON form the error code is
    // printed on standard output, where the result would have been.
    const auto again = cli({"--json", "org", "export", "--output", out.string()});
    EXPECT_EQ(again.exit_status, 11);
    EXPECT_EQ(nlohmann::json::parse(again.out)["code"], "OUTPUT_EXISTS");
}

TEST_F(OrgCommands, ExportResultInJson) {
    const auto out = tmp_ / "e.krorg";
    const auto r = cli({"--json", "org", "export", "--output", out.string()});
    EXPECT_EQ(r.exit_status, 0);
    const auto j = nlohmann::json::parse(r.out);
    // Comparing the whole object also catches surplus members, which separate checks of single
    // keys would miss.
    EXPECT_EQ(j, (nlohmann::json{{"ok", true}, {"command", "org_export"}, {"output", out.string()}}));
}

} // namespace
