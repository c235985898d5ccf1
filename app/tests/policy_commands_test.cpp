// The policy, organisation-file and update commands through the door: policy_status and the update
// refusals under real machine policies (support/policy_namespace.hpp), organisation files over the
// core's reader and writer, and the administrator step with a fake pkexec (real pkexec needs
// polkitd and an agent, absent here): a script that records its arguments and exits with a chosen
// status, kills itself, or grants as pkexec does by running the command with a cleared
// environment, so that the real command-line program writes the machine policy inside the
// namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/org.hpp"
#include "commands/policy.hpp"
#include "commands/update.hpp"
#include "kesra/crypto.hpp"
#include "support/command_rig.hpp"
#include "support/file_bytes.hpp"
#include "support/policy_namespace.hpp"
#include "support/recording_opener.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::CommandRig;
using test::policy_namespace::Findings;
using test::policy_namespace::in_policy_namespace;
using test::policy_namespace::set_policy;

// Hashes the file as it lies on disk, so the value a preview reports can be compared with one
// taken from the bytes themselves.
std::string sha256_of(const fs::path& path) {
    const std::string bytes = test::slurp(path);
    return crypto::sha256_hex(crypto::as_bytes(bytes)).value();
}

// ---- policy_status ----

constexpr const char* kEmptyStatus =
    R"({"disallow_no_password":false,"password_mode":null,"min_password_length":null,"always_verify":false,)"
    R"("disable_purge":false,"disable_external_tools":false,"disable_ledger_unlock":false,"hide_support_links":false,)"
    R"("hide_from_capture":false,"disable_update_check":false,"backup_folder":null,"require_ledger_lock":false,)"
    R"("ledger_lock_max_grace_secs":null,"locked":[],"ignored":[]})";

TEST(PolicyCommands, TheStatusOfEachPolicyFile) {
    // Findings are gathered through f instead of the gtest macros, each with a short label that
    // says which step it belongs to.
    in_policy_namespace([](CommandRig& rig, Findings& f) {
        // Asks for the status anew on every call, so a check sees the policy file as it is at that
        // moment. The result is JSON text, which is why a string is expected with its quotes.
        auto member = [&](const char* key) { return json::parse(rig.call("policy_status").text)[key].dump(); };
        set_policy("");
        f.eq("no file", rig.call("policy_status").text, kEmptyStatus);

        set_policy(R"({"DisallowNoPassword": true})");
        f.eq("the flag alone", member("disallow_no_password"), "true");
        // The flag is in force but has no entry among the locked settings. The list with every key
        // below shows the same: 13 keys, 12 entries.
        f.eq("the flag locks nothing", member("locked"), "[]");

        // The value is accepted in any case shown here and reported in lower case, the form the
        // rest of the program compares with.
        set_policy(R"({"PasswordMode": "MANUAL"})");
        f.eq("capitals: the mode", member("password_mode"), R"("manual")");
        f.eq("capitals: locked", member("locked"), R"(["password.mode"])");
        // Two values that are not accepted. Each leaves its own field null, so the two dumps put
        // together read nullnull, and the rest of the policy is not thrown away with them.
        set_policy(R"({"PasswordMode": "fixed", "MinPasswordLength": 7})");
        f.eq("fixed and 7: nulls", member("password_mode") + member("min_password_length"), "nullnull");
        // Ignored entries bear the names used in the policy file, while locked entries bear the
        // names of settings.
        f.eq("fixed and 7: ignored", member("ignored"), R"(["PasswordMode","MinPasswordLength"])");

        // Sets all keys at once. The folder is given with blanks around it, and the status must
        // show it trimmed.
        set_policy(R"({"DisallowNoPassword": true, "PasswordMode": "random", "MinPasswordLength": 12,
            "AlwaysVerify": true, "DisablePurge": true, "DisableExternalTools": true, "DisableLedgerUnlock": true,
            "HideSupportLinks": true, "HideFromCapture": true, "DisableUpdateCheck": true,
            "BackupFolder": "  /srv/backups  ", "RequireLedgerLock": true, "LedgerLockMaxGraceSecs": 600})");
        f.eq("every key", rig.call("policy_status").text,
             R"({"disallow_no_password":true,"password_mode":"random","min_password_length":12,"always_verify":true,)"
             R"("disable_purge":true,"disable_external_tools":true,"disable_ledger_unlock":true,)"
             R"("hide_support_links":true,"hide_from_capture":true,"disable_update_check":true,)"
             R"("backup_folder":"/srv/backups","require_ledger_lock":true,"ledger_lock_max_grace_secs":600,)"
             R"("locked":["password.mode","password.length","verify","purge","external_tools","ledger_unlock",)"
             R"("support_links","reveal_hide_from_capture","update_check","backup.auto_dir","ledger_lock",)"
             R"("ledger_lock.grace"],"ignored":[]})");

        // A file others may have written is no policy.
        ::chmod("/etc/kesra-zip/policy.json", 0666);
        // The file has every key set, so an empty status shows that the whole file was
        // disregarded. Its keys are not listed as ignored either.
        f.eq("a file of mode 0666", rig.call("policy_status").text, kEmptyStatus);
        ::chmod("/etc/kesra-zip/policy.json", 0644);
        // The mode is back at 0644, so the owner is now the one reason to disregard the file.
        // Changing it may not be allowed in the namespace, and the check is then left out.
        if (::chown("/etc/kesra-zip/policy.json", 65534, 65534) == 0) {
            f.eq("a file of another owner", rig.call("policy_status").text, kEmptyStatus);
        }
    });
}

TEST(PolicyCommands, TheTemplateFolderIsTheFirstThatHoldsTheTemplate) {
    const test::TempDir dir;
    const fs::path resources = dir / "share";
    const fs::path program = dir / "bin" / "Kesra-ZIP";
    // The resource folder comes before the folder beside the program, so an installed template
    // wins over one lying next to the binary.
    const auto folders = policy_template_folders(resources, program);
    ASSERT_EQ(folders, (std::vector<fs::path>{resources / "policies", dir / "bin" / "policies"}));
    // An empty resource folder adds no entry. Joined as it is, it would give the relative path
    // policies, which depends on the working directory.
    EXPECT_EQ(policy_template_folders({}, program), (std::vector<fs::path>{dir / "bin" / "policies"}));

    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    // The test program's folder holds no template, and the rig has no resource folder.
    EXPECT_EQ(rig.call("open_policies_folder").text,
              R"({"code":"INTERNAL","message":"policies\\KesraZip.admx was not found next to the app"})");
    // The build stages the template where the built program's resource folder is.
    EXPECT_TRUE(fs::is_regular_file(fs::path(KESRA_DESKTOP_APP).parent_path().parent_path() / "share" / "kesra-zip" /
                                    "policies" / "KesraZip.admx"));
}

// ---- Organisation files ----

TEST(OrgCommands, AnExportedFilePreviewsAsExportedWithItsSha256) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    const test::TempDir dir;
    // Three of the thirteen fields are given. The preview must fill in the others: false for the
    // flags and null for the values.
    const json policy = {{"password_mode", "manual"}, {"min_password_length", 12}, {"backup_folder", "/b"}};
    const auto dest = dir / "org.krorg";
    ASSERT_EQ(rig.call("org_export", {{"policy", policy}, {"dest", dest.string()}}).text, "null");

    // Compared as a whole, so a field added to the policy has to be added here too. The hash is
    // taken from the exported file and not from the reply.
    const std::string want =
        R"({"policy":{"disallow_no_password":false,"password_mode":"manual","min_password_length":12,)"
        R"("always_verify":false,"disable_purge":false,"disable_external_tools":false,"disable_ledger_unlock":false,)"
        R"("hide_support_links":false,"hide_from_capture":false,"disable_update_check":false,"backup_folder":"/b",)"
        R"("require_ledger_lock":false,"ledger_lock_max_grace_secs":null},"ignored":[],"sha256":")" +
        sha256_of(dest) + "\"}";
    EXPECT_EQ(rig.call("org_preview", {{"path", dest.string()}}).text, want);

    // The array form, by position; an existing file is never replaced.
    const std::string before = test::slurp(dest);
    // In the array form the first value is disallow_no_password. The policy is valid, so the
    // refusal is due to the existing file alone.
    EXPECT_EQ(rig.call("org_export", {{"policy", json::array({true})}, {"dest", dest.string()}}).text,
              R"({"code":"OUTPUT_EXISTS","message":"output already exists: )" + dest.string() + "\"}");
    EXPECT_EQ(test::slurp(dest), before);
    const auto second = dir / "second.krorg";
    // An array may be shorter than the thirteen fields: two values set the first two, and the rest
    // keep their defaults.
    ASSERT_EQ(rig.call("org_export", {{"policy", json::array({true, "random"})}, {"dest", second.string()}}).text, "null");
    const json read = json::parse(rig.call("org_preview", {{"path", second.string()}}).text);
    EXPECT_EQ(read["policy"]["disallow_no_password"], true);
    EXPECT_EQ(read["policy"]["password_mode"], "random");
}

TEST(OrgCommands, WhatIsRefusedAndHow) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    const test::TempDir dir;
    // An unreadable policy is the shell's argument error: nothing runs, no file is made.
    struct Refusal {
        json policy;
        std::string why;
    };
    // The three cases are a policy that is neither object nor array, a number below zero, and an
    // array of 14 values for 13 fields.
    for (const auto& [policy, why] : std::vector<Refusal>{
             {"random", R"(policy: invalid type: string "random", expected an object or an array)"},
             {json{{"min_password_length", -1}},
              "policy: min_password_length: invalid type: integer -1, expected a non-negative integer"},
             {json::array({false, nullptr, nullptr, false, false, false, false, false, false, false, nullptr, false,
                           nullptr, false}),
              "policy: expected at most 13 values, got 14"},
         }) {
        // Both commands read the policy argument the same way, so the reason is the same and just
        // the command's name changes.
        for (const char* command : {"org_export", "org_apply_policy"}) {
            json args = {{"policy", policy}, {"dest", (dir / "x.krorg").string()}};
            // This command takes no destination, as it chooses its own temporary file.
            if (std::string(command) == "org_apply_policy")
                args.erase("dest");
            const auto reply = rig.call(command, args);
            EXPECT_FALSE(reply.ok) << command;
            // An argument error is a plain JSON string, not a record with a code. Parsing it takes
            // the escapes off the inner quotes before the comparison.
            EXPECT_EQ(json::parse(reply.text), "invalid args `policy` for command `" + std::string(command) + "`: " + why);
        }
    }
    // A readable but invalid policy is the validation's error record, and no file.
    EXPECT_EQ(rig.call("org_export", {{"policy", {{"password_mode", "fixed"}}}, {"dest", (dir / "x.krorg").string()}}).text,
              R"({"code":"INVALID_ARGUMENT","message":"invalid argument: policy: password_mode must be random or manual"})");
    // Covers all the refusals above, which name the same destination.
    EXPECT_FALSE(fs::exists(dir / "x.krorg"));

    // The format is right and the version is one too high, so the message can say that the file is
    // newer instead of calling it damaged.
    dir.write("newer.krorg", R"({"format":"kesra-zip-org","version":2,"policy":{}})");
    EXPECT_EQ(rig.call("org_preview", {{"path", (dir / "newer.krorg").string()}}).text,
              R"({"code":"INVALID_ARGUMENT","message":"invalid argument: this .krorg file is from a newer version of Kesra-ZIP"})");
    dir.write("extra.krorg", R"({"format":"kesra-zip-org","version":1,"policy":{"aaa":1,"Extra":2}})");
    // Unknown keys do not stop the preview. They come sorted by byte value, not in the file's
    // order: Extra stands before aaa because E is 69 and a is 97.
    EXPECT_EQ(json::parse(rig.call("org_preview", {{"path", (dir / "extra.krorg").string()}}).text)["ignored"],
              json::array({"Extra", "aaa"}));
    // A folder is reported as a missing input, not as a file that could not be read.
    EXPECT_EQ(json::parse(rig.call("org_preview", {{"path", dir.path().string()}}).text)["code"], "INPUT_NOT_FOUND");
}

// ---- The administrator step ----

// A fake pkexec: records its arguments, one a line, then does what `then` says.
struct FakePkexec {
    // Has to stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    test::TempDir dir;
    fs::path program = dir / "pkexec";
    fs::path record = dir / "argv";

    // printf repeats its format for every argument, which gives one line apiece, and the quoted
    // "$@" keeps blanks inside an argument. The record is written before the given commands run,
    // so it exists even when those kill the shell.
    explicit FakePkexec(const std::string& then) {
        dir.write("pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n" + then + "\n");
        ::chmod(program.c_str(), 0755);
    }
    // The record file is the evidence, so it must be removed when the same fake is used again and
    // a later run has to be told from an earlier one.
    bool ran() const { return fs::exists(record); }
    // Splits the record at line ends, so it holds for arguments without a line break. The
    // program's own name is not among them: entry 0 is the command that pkexec was asked to run.
    std::vector<std::string> argv() const {
        std::vector<std::string> lines;
        std::istringstream in(test::slurp(record));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// The build's command-line program, trusted for whoever owns the build tree.
AdminRunner runner_with(const fs::path& pkexec) {
    // The build tree may belong to any user. Its owner is taken from the program file and then
    // accepted by the runner where root would be expected.
    struct stat st {};
    ::stat(KESRA_CLI_APP, &st);
    // The system's program does not exist, so the runner turns to the one in the folder of
    // program_file. That folder is the build's, where the command-line program lies.
    return AdminRunner{.pkexec = pkexec,
                       .system_cli = "/nonexistent/kesra-zip-cli",
                       .program_file = fs::path(KESRA_CLI_APP).parent_path() / "Kesra-ZIP",
                       .owner = st.st_uid};
}

// 64 hex digits, half of them in capitals. The tests expect it to reach the command line
// unchanged, with its case kept.
const std::string kHex = std::string(32, 'a') + std::string(32, 'B');

TEST(OrgApply, TheCommandLineAndEveryWayItEnds) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    const test::TempDir dir;
    const auto file = dir.write("org.krorg", "{}");
    struct Case {
        std::string then;
        std::string answer;
    };
    const std::string ended = "kesra-zip-cli org import ended with exit code ";
    // Maps the end of the command to a reply. 126 and 127 are pkexec's own statuses for a
    // dismissed prompt and a refused or impossible run; 1, 2, 10 and 42 come from the command-line
    // program. 128 shows that a status next to pkexec's own is treated like an ordinary one. A
    // process ended by a signal has no exit code to report.
    for (const auto& [then, answer] : std::vector<Case>{
             {"exit 0", "null"},
             {"exit 1", R"({"code":"INTERNAL","message":")" + ended + "1\"}"},
             {"exit 2", R"({"code":"INVALID_ARGUMENT","message":")" + ended + "2\"}"},
             {"exit 10", R"({"code":"INPUT_NOT_FOUND","message":")" + ended + "10\"}"},
             {"exit 42", R"({"code":"POLICY_DENIED","message":")" + ended + "42\"}"},
             {"exit 126", R"({"code":"CANCELLED","message":"the administrator prompt was cancelled"})"},
             {"exit 127", R"({"code":"INTERNAL","message":"the administrator prompt refused or could not run the )"
                          R"x(command (pkexec exit status 127)"})x"},
             {"exit 128", R"({"code":"INTERNAL","message":")" + ended + "128\"}"},
             {"kill -KILL $$", R"({"code":"INTERNAL","message":"the administrator command was stopped"})"},
         }) {
        SCOPED_TRACE(then);
        // A new fake in each round, so the arguments read below cannot be left over from the round
        // before.
        FakePkexec pkexec(then);
        rig.state().admin_runner = runner_with(pkexec.program);
        EXPECT_EQ(rig.call("org_apply", {{"path", file.string()}, {"sha256", kHex}}).text, answer);
        // The arguments are checked one by one and in order. The "--" ends the options, so the
        // path after it cannot be taken for one.
        EXPECT_EQ(pkexec.argv(), (std::vector<std::string>{fs::path(KESRA_CLI_APP).string(), "org", "import",
                                                            "--machine", "--expect-sha256", kHex, "--",
                                                            file.string()}));
    }

    // A relative path is refused at the door, and a malformed SHA-256 too: neither starts the prompt.
    FakePkexec pkexec("exit 0");
    rig.state().admin_runner = runner_with(pkexec.program);
    // The path is relative and also starts with a dash. It is refused as an argument error, before
    // any program is looked for.
    EXPECT_EQ(rig.call("org_apply", {{"path", "-rel.krorg"}, {"sha256", kHex}}).text,
              R"("invalid args `path` for command `org_apply`: expected an absolute path")");
    // One digit too few (63), one too many (65), and the right length with a letter that is no hex
    // digit.
    for (const std::string& bad : {kHex.substr(1), kHex + "a", "g" + kHex.substr(1)}) {
        EXPECT_EQ(rig.call("org_apply", {{"path", file.string()}, {"sha256", bad}}).text,
                  R"({"code":"INVALID_ARGUMENT","message":"invalid argument: not a SHA-256"})");
    }
    // One check for the four refused calls above, which share this fake.
    EXPECT_FALSE(pkexec.ran());
}

TEST(OrgApply, OnlyACommandLineProgramOfTheOwnerIsRunAndPkexecIsNeverLookedUp) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    const test::TempDir dir;
    const auto file = dir.write("org.krorg", "{}");
    FakePkexec pkexec("exit 0");
    const fs::path cli(KESRA_CLI_APP);

    // A link as the system's program is followed and used.
    fs::create_directories(dir / "usr-bin");
    fs::create_symlink(cli, dir / "usr-bin" / "kesra-zip-cli");
    AdminRunner runner = runner_with(pkexec.program);
    runner.system_cli = dir / "usr-bin" / "kesra-zip-cli";
    rig.state().admin_runner = runner;
    EXPECT_EQ(rig.call("org_apply", {{"path", file.string()}, {"sha256", kHex}}).text, "null");
    // The link's own path is handed to pkexec, not the file it points to.
    EXPECT_EQ(pkexec.argv().at(0), runner.system_cli.string());

    // A folder there: the program beside the desktop program.
    fs::remove(dir / "usr-bin" / "kesra-zip-cli");
    // Something with the right name exists, but it cannot be run. The runner has to look at what
    // it is, not just whether it is there.
    fs::create_directories(dir / "usr-bin" / "kesra-zip-cli");
    rig.state().admin_runner = runner;
    EXPECT_EQ(rig.call("org_apply", {{"path", file.string()}, {"sha256", kHex}}).text, "null");
    EXPECT_EQ(pkexec.argv().at(0), cli.string());

    // A copy others may change, or in a folder others may write, is refused before any prompt.
    fs::remove(pkexec.record);
    // The message names the program that was turned down, so the user knows which file's owner and
    // mode to look at.
    auto refused = [&](const fs::path& program) {
        return R"({"code":"INVALID_ARGUMENT","message":"invalid argument: the command-line program )" +
               program.string() + R"( cannot be run as administrator: it must belong to root and be writable only by root"})";
    };
    fs::create_directories(dir / "open");
    fs::copy_file(cli, dir / "open" / "kesra-zip-cli");
    ::chmod((dir / "open").c_str(), 0775);
    // First the folder alone is writable by its group while the copy itself is left as it was.
    // Whoever may write the folder could put another program in the copy's place, so that is
    // refused too.
    runner.system_cli = dir / "open" / "kesra-zip-cli";
    rig.state().admin_runner = runner;
    EXPECT_EQ(rig.call("org_apply", {{"path", file.string()}, {"sha256", kHex}}).text, refused(runner.system_cli));
    ::chmod((dir / "open").c_str(), 0755);
    ::chmod(runner.system_cli.c_str(), 0775);
    // Now the folder is back at 0755 and the copy itself is writable by its group, so each of the
    // two checks is seen by itself.
    EXPECT_EQ(rig.call("org_apply", {{"path", file.string()}, {"sha256", kHex}}).text, refused(runner.system_cli));
    ::chmod(runner.system_cli.c_str(), 0755);
    // Giving a file away takes root, so for other users this part is left out.
    if (::geteuid() == 0 && ::chown(runner.system_cli.c_str(), 65534, 65534) == 0) {
        EXPECT_EQ(rig.call("org_apply", {{"path", file.string()}, {"sha256", kHex}}).text, refused(runner.system_cli));
    }
    EXPECT_FALSE(pkexec.ran());

    // pkexec is the fixed one, whatever PATH holds: the fake there never runs.
    const std::string path_before = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (pkexec.dir.path().string() + ":" + path_before).c_str(), 1);
    // Takes the default path for pkexec instead of the fake, while the fake is the first pkexec to
    // be found through PATH.
    AdminRunner fixed = runner_with(pkexec.program);
    fixed.pkexec = AdminRunner{}.pkexec;
    rig.state().admin_runner = fixed;
    EXPECT_EQ(AdminRunner{}.pkexec, "/usr/bin/pkexec");
    // The reply is kept and judged later, so that PATH is put back before any check.
    const json answer = json::parse(rig.call("org_apply", {{"path", file.string()}, {"sha256", kHex}}).text);
    ::setenv("PATH", path_before.c_str(), 1);
    EXPECT_FALSE(pkexec.ran());
    // Where pkexec is installed, the reply depends on the machine and is not compared. Where it is
    // missing, the reply has to name the failed start.
    if (!fs::exists("/usr/bin/pkexec")) {
        EXPECT_EQ(answer, (json{{"code", "INTERNAL"}, {"message", "pkexec could not start: No such file or directory"}}));
    }
}

// The organisation files of this process in a folder.
std::vector<fs::path> org_files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // Both ends of the name are compared, so other files that share the folder do not count.
        if (name.starts_with("kesra-zip-") && name.ends_with(".krorg"))
            out.push_back(e.path());
    }
    return out;
}

// org_apply_policy's file lies in TMPDIR only while the prompt is open.
TEST(OrgApply, ThePolicysTemporaryFileGoesWhateverTheEnd) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    // A folder of the test's own, so any file found in it comes from these calls. TMPDIR holds for
    // the whole process and is therefore unset at the end.
    const test::TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    for (const char* then : {"exit 0", "exit 126", "exit 3"}) {
        SCOPED_TRACE(then);
        // "$8" is the file's path, the eighth argument. The fake looks for it while the prompt
        // would be open: if it were missing, the first round would end with status 99 and an error
        // instead of null.
        FakePkexec pkexec(std::string("test -f \"$8\" || exit 99\n") + then);
        rig.state().admin_runner = runner_with(pkexec.program);
        const auto reply = rig.call("org_apply_policy", {{"policy", {{"min_password_length", 12}}}});
        // std::string makes this a comparison of the text; two char pointers would be compared by
        // address.
        EXPECT_NE(reply.text.find(then == std::string("exit 0") ? "null" : "\"code\""), std::string::npos) << reply.text;
        const auto argv = pkexec.argv();
        // Stops the test before argv[7] is read from a list that may be too short.
        ASSERT_EQ(argv.size(), 8u);
        EXPECT_EQ(fs::path(argv[7]).parent_path(), tmp.path());
        // The process id in the name keeps the files of two running programs apart.
        EXPECT_TRUE(fs::path(argv[7]).filename().string().starts_with("kesra-zip-" + std::to_string(::getpid()) + "-"));
        EXPECT_EQ(fs::path(argv[7]).extension(), ".krorg");
        // Runs after success, after a dismissed prompt and after a failed command, and the file
        // has to be gone each time.
        EXPECT_EQ(org_files_in(tmp.path()), std::vector<fs::path>{});
    }
    // An invalid policy writes nothing and shows no prompt.
    FakePkexec pkexec("exit 0");
    rig.state().admin_runner = runner_with(pkexec.program);
    // 7 is the length that a policy file may not set either, as the status test shows. It is
    // refused before the temporary file is made.
    EXPECT_EQ(json::parse(rig.call("org_apply_policy", {{"policy", {{"min_password_length", 7}}}}).text)["code"],
              "INVALID_ARGUMENT");
    EXPECT_FALSE(pkexec.ran());
    EXPECT_EQ(org_files_in(tmp.path()), std::vector<fs::path>{});
    ::unsetenv("TMPDIR");
}

// The granting fake runs the real command-line program as root would, inside the namespace.
TEST(OrgApply, AGrantedPromptWritesTheMachinePolicy) {
    in_policy_namespace([](CommandRig& rig, Findings& f) {
        set_policy("");
        // env -i clears the environment before the command runs. With exec no shell stays in
        // between, so the command's own status is what the runner gets.
        FakePkexec pkexec("exec env -i \"$@\"");
        AdminRunner runner = runner_with(pkexec.program);
        // Replaces the build tree's owner set by runner_with: here the program has to pass as
        // root's.
        runner.owner = 0;
        rig.state().admin_runner = runner;
        f.eq("applied", rig.call("org_apply_policy", {{"policy", {{"min_password_length", 12}}}}).text, "null");
        struct stat st {};
        // The mask leaves the permission bits. The mode matters because a policy file that others
        // may write is disregarded, and the new limit would then not be in force.
        f.truth("the policy file is 0644", ::stat("/etc/kesra-zip/policy.json", &st) == 0 && (st.st_mode & 0777) == 0644);
        const json status = json::parse(rig.call("policy_status").text);
        f.eq("in force", status["min_password_length"].dump(), "12");
        f.eq("locked", status["locked"].dump(), R"(["password.length"])");

        // A file changed after its preview is refused by root's own check.
        const test::TempDir dir;
        const auto file = dir / "org.krorg";
        rig.call("org_export", {{"policy", {{"min_password_length", 20}}}, {"dest", file.string()}});
        // This is the hash the user would have agreed to in the preview. It is passed on after the
        // file has changed.
        const std::string sha = json::parse(rig.call("org_preview", {{"path", file.string()}}).text)["sha256"];
        std::string text = test::slurp(file);
        // A line end after the JSON leaves the policy the same but changes the bytes and so the
        // hash. The refusal therefore comes from the hash and not from the content.
        text.push_back('\n');
        dir.write("org.krorg", text);
        f.eq("changed after the preview", rig.call("org_apply", {{"path", file.string()}, {"sha256", sha}}).text,
             R"({"code":"INVALID_ARGUMENT","message":"kesra-zip-cli org import ended with exit code 2"})");
        // The limit is still 12, from the first call, and not the 20 of the changed file.
        f.eq("still in force", json::parse(rig.call("policy_status").text)["min_password_length"].dump(), "12");
    });
}

// ---- Updates ----

TEST(UpdateCommands, PolicyBusyAndNotes) {
    // Takes the place of the program that opens web pages and notes what it was asked to open.
    test::RecordingOpener opener;
    // Whatever the commands do, nothing connects to the download page's host.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // The port is left at 0, so the kernel picks a free one, and getsockname below tells which.
    // This keeps the test from clashing with a port in use.
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // Listening starts before any command runs. A connection made meanwhile waits in the backlog
    // and is found at the end.
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof at;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    // The page's address points at the listener, so a command that fetched the page itself would
    // show up there.
    const std::string page = "https://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/download";

    in_policy_namespace([&](CommandRig& rig, Findings& f) {
        rig.state().update_page = page;
        const std::string unsupported = R"({"code":"UPDATE_UNSUPPORTED","message":"not on this system yet"})";
        const std::string busy = R"({"code":"UPDATE_BUSY","message":"busy"})";
        const std::string no_update = R"({"code":"POLICY_DENIED","message":"DisableUpdateCheck"})";
        const std::string no_links = R"({"code":"POLICY_DENIED","message":"HideSupportLinks"})";
        AppState& state = rig.state();
        // Adds a job that exists just as an entry in the map, which is enough to count as busy, or
        // empties the map. The lock is the one the app's own threads use for it.
        auto with_job = [&](bool on) {
            const std::lock_guard lock(state.job_controls_lock);
            if (on)
                state.job_controls[Uuid::new_v4().value()] = std::make_shared<JobControl>();
            else
                state.job_controls.clear();
        };

        set_policy("");
        f.eq("check", rig.call("update_check").text, unsupported);
        f.eq("install, idle", rig.call("update_install").text, unsupported);
        with_job(true);
        f.eq("install with a job", rig.call("update_install").text, busy);
        with_job(false);
        // A clear that is still due makes the app busy too, even with no job. The counter is put
        // back at once, so the checks after this start from an idle app.
        ++*state.pending_clears;
        f.eq("install with a clear due", rig.call("update_install").text, busy);
        --*state.pending_clears;
        f.eq("cancel", rig.call("update_cancel").text, "null");
        f.eq("notes", rig.call("update_open_page", {{"notes", true}}).text, R"({"code":"INTERNAL","message":"no notes"})");
        // The one call in this test that is allowed to open the page.
        f.eq("the page", rig.call("update_open_page", {{"notes", false}}).text, "null");

        set_policy(R"({"DisableUpdateCheck": true, "HideSupportLinks": true})");
        f.eq("check refused", rig.call("update_check").text, no_update);
        with_job(true);
        // With a job present both refusals would apply. The policy has to win, so that the user is
        // not told to wait for something that stays forbidden.
        f.eq("the policy before the busy check", rig.call("update_install").text, no_update);
        with_job(false);
        // Without the policy this call answers that there are no notes, so the check of the policy
        // comes before the notes are looked for.
        f.eq("notes refused first", rig.call("update_open_page", {{"notes", true}}).text, no_links);
        f.eq("the page refused", rig.call("update_open_page", {{"notes", false}}).text, no_links);
        f.eq("cancel still", rig.call("update_cancel").text, "null");
        // A value of the wrong type is refused, and not read as true.
        f.truth("notes must be a boolean", !rig.call("update_open_page", {{"notes", "yes"}}).ok);
    });
    // Exactly one entry: the permitted call opened the page, and the refused ones opened nothing.
    EXPECT_EQ(opener.opened(1), std::vector<std::string>{page});
    // The listener does not block, so accept4 returns at once, and a negative result means that
    // nobody connected. A blocking one would hang the test in just the case that is expected.
    const int visitor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_LT(visitor, 0);
    if (visitor >= 0)
        ::close(visitor);
    ::close(listener);
}

} // namespace
} // namespace kesra::app
