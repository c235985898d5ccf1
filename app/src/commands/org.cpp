/*
 * Exports and previews organisation policy files and has one imported machine-wide by a
 * command-line program started through pkexec. org_preview returns a file's rules with its
 * SHA-256, and org_apply passes the hash it is given on to the import. org_apply_policy starts
 * from a policy instead: it writes a temporary file and takes the hash from that write. Both end
 * in admin_org_import, which has the program chosen and checked, waits for pkexec to end and turns
 * its exit status into an error record or nothing.
 */
#include "commands/org.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "kesra/hex.hpp"
#include "kesra/json.hpp"
#include "kesra/ledger_own_files.hpp"
#include "kesra/org.hpp"
#include "kesra/policy.hpp"

extern char** environ;

namespace kesra::app {
namespace {

// The shell's refusal of an argument, as the door words it.
Answer argument_refusal(std::string_view command, std::string_view key, std::string_view why) {
    return Answer::shell_refusal(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why));
}

std::string error_text(const CoreError& error) {
    const std::string* text = error.text();
    return text ? *text : error.message();
}

// The policy argument, or the refusal that stops the command before any work.
Result<OrgPolicy> policy_argument(const nlohmann::json& value) {
    KESRA_TRY_ASSIGN(tree, json::from_nlohmann(value));
    return org_policy_from_json(tree);
}

bool is_sha256_text(std::string_view text) {
    // 32 bytes at two hex digits each. An empty text, a prefix or a trailing newline fails on the
    // length.
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!is_hex_digit(c))
            return false;
    }
    return true;
}

// The trust rule of the machine policy file, for what root is about to run.
bool owned_and_not_shared(const std::filesystem::path& path, uid_t owner, bool folder) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const bool kind = folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    // Neither group nor others may hold the write bit: mode 0755 passes, 0775 fails on S_IWGRP and
    // 0757 on S_IWOTH. The owner must match too, since an owner can change the mode.
    return kind && st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::filesystem::path running_program(std::error_code& ec) { return std::filesystem::read_symlink("/proc/self/exe", ec); }

std::optional<ErrorDto> wait_status_outcome(int status) {
    // A child ended by a signal has no exit code; WEXITSTATUS means something only after
    // WIFEXITED.
    if (!WIFEXITED(status))
        return ErrorDto{"INTERNAL", "the administrator command was stopped"};
    const int code = WEXITSTATUS(status);
    if (code == 0)
        return std::nullopt;
    // pkexec passes on the exit code of the program it ran and uses 126 and 127 for itself. 126 is
    // a dialog the user dismissed, so it is reported as a cancellation and not as an internal
    // error.
    if (code == 126)
        return ErrorDto{"CANCELLED", "the administrator prompt was cancelled"};
    // pkexec's 127 also means a refused authorisation or a command it could not run: saying nothing
    // would hide a failed apply.
    if (code == 127)
        return ErrorDto{"INTERNAL",
                        "the administrator prompt refused or could not run the command (pkexec exit status 127)"};
    return ErrorDto{std::string(ErrorCode::from_exit_status(code).name()),
                    fmt::format("kesra-zip-cli org import ended with exit code {}", code)};
}

std::optional<ErrorDto> run_cli_as_admin(const AdminRunner& runner, const std::vector<std::string>& cli_args) {
    auto cli = admin_cli_choose(runner);
    if (!cli.ok())
        return error_dto_from_core(std::move(cli).error());
    std::vector<std::string> argv_text{runner.pkexec.string(), cli->string()};
    argv_text.insert(argv_text.end(), cli_args.begin(), cli_args.end());
    std::vector<char*> argv;
    // The pointers reach into argv_text, so it must be complete before this loop and stay
    // untouched until the spawn; a later insert could move the strings.
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The streams and the environment are the program's; nothing is captured or written.
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, and takes the path without a
    // PATH search.
    if (const int err = ::posix_spawn(&pid, runner.pkexec.c_str(), nullptr, nullptr, argv.data(), environ); err != 0)
        return ErrorDto{"INTERNAL", fmt::format("pkexec could not start: {}", std::strerror(err))};
    int status = 0;
    // No time limit: the wait holds the whole administrator dialog.
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait while the child still runs, so EINTR means waiting
        // again.
        if (errno != EINTR)
            return ErrorDto{"INTERNAL", fmt::format("waiting for pkexec failed: {}", std::strerror(errno))};
    }
    return wait_status_outcome(status);
}

// TMPDIR, or /tmp; kesra-zip-<pid>-<nanoseconds>.krorg.
std::filesystem::path temporary_org_file() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = tmp && *tmp ? tmp : "/tmp";
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which becomes 0.
    const auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    return folder / fmt::format("kesra-zip-{}-{}.krorg", ::getpid(), nanos);
}

} // namespace

Result<std::filesystem::path> admin_cli_choose(const AdminRunner& runner) {
    std::filesystem::path chosen;
    struct stat st {};
    if (::stat(runner.system_cli.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        chosen = runner.system_cli;
    } else {
        std::error_code ec;
        // Only running_program sets ec, so a configured program_file passes the test below. A
        // program at /opt/app/kesra-zip gives /opt/app/kesra-zip-cli.
        const std::filesystem::path program = runner.program_file ? *runner.program_file : running_program(ec);
        if (ec)
            return CoreError::internal(ec.message());
        chosen = program.parent_path() / "kesra-zip-cli";
    }
    std::error_code ec;
    // Links are resolved first so that owner and mode are read from the real file and its real
    // folder, not from the folder that holds a link. A missing file fails here through ec. The
    // folder counts because whoever may write to it could replace the file.
    const std::filesystem::path real = std::filesystem::canonical(chosen, ec);
    if (ec || !owned_and_not_shared(real, runner.owner, false) ||
        !owned_and_not_shared(real.parent_path(), runner.owner, true))
        return CoreError::invalid_argument(fmt::format(
            "the command-line program {} cannot be run as administrator: it must belong to root and be writable "
            "only by root",
            chosen.string()));
    return chosen;
}

std::optional<ErrorDto> admin_org_import(const AdminRunner& runner, const std::filesystem::path& path,
                                         const std::string& sha256) {
    // Tested before anything is spawned, so a malformed hash brings up no administrator dialog.
    if (!is_sha256_text(sha256))
        return error_dto_from_core(CoreError::invalid_argument("not a SHA-256"));
    // Absolute, and after "--": root's working folder is not ours, and a name may begin with "-".
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return error_dto_from_core(CoreError::io(IoError::from_errno(ec.value())));
    return run_cli_as_admin(runner, {"org", "import", "--machine", "--expect-sha256", sha256, "--", absolute.string()});
}

namespace commands {

Result<Answer> org_export(CommandContext& context, const OrgExportArgs& args) {
    auto policy = policy_argument(args.policy);
    if (!policy.ok())
        return argument_refusal("org_export", "policy", error_text(policy.error()));
    // Comes before the write, as the policy check does: a refusal by either leaves the destination
    // as it was.
    KESRA_TRY(own_files_check(context.state().data_dir_path, args.dest));
    KESRA_TRY(org_file_write(args.dest, *policy));
    return Answer();
}

Result<Answer> org_preview(CommandContext&, const PathArgs& args) {
    KESRA_TRY_ASSIGN(file, org_file_read(args.path));
    nlohmann::ordered_json out;
    out["policy"] = policy_rules_to_json(file.policy);
    out["ignored"] = file.ignored;
    out["sha256"] = file.sha256;
    return Answer::text(out.dump());
}

Result<Answer> org_apply(CommandContext& context, const OrgApplyArgs& args) {
    if (auto failed = admin_org_import(context.state().admin_runner, args.path, args.sha256))
        return Answer::error(std::move(*failed));
    return Answer();
}

Result<Answer> org_apply_policy(CommandContext& context, const OrgApplyPolicyArgs& args) {
    auto policy = policy_argument(args.policy);
    if (!policy.ok())
        return argument_refusal("org_apply_policy", "policy", error_text(policy.error()));
    const std::filesystem::path temp = temporary_org_file();
    KESRA_TRY_ASSIGN(sha256, org_file_write(temp, *policy));
    // The result is held back so that the temporary file is removed after a failed import too. The
    // call returns once pkexec has ended, so the file stays in place while the import needs it.
    auto failed = admin_org_import(context.state().admin_runner, temp, sha256);
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    if (failed)
        return Answer::error(std::move(*failed));
    return Answer();
}

} // namespace commands
} // namespace kesra::app
