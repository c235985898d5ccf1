/*
 * Turns an organisation file into the machine policy file. The file's bytes are read once,
 * optionally compared with an expected digest, parsed, validated and rendered as JSON text; only
 * then are the folder and the file touched. The small helpers compare digests and map I/O errors,
 * so that a lack of rights is told in the same words whichever write step fails. The folder is a
 * parameter of the inner function, and the outer one fills in the system folder.
 */
#include "main/org_apply.hpp"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kesra/crypto.hpp"
#include "kesra/policy.hpp"
#include "kesra/settings_types.hpp"

namespace kesra::cli {
namespace fs = std::filesystem;

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Changes only A to Z, independent of the locale, which is enough for hex digits.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the expected digest is trimmed, as it may have been pasted: " AB12" matches "ab12", but
// "AB1" fails on its length.
bool digest_matches(std::string_view expected, std::string_view actual) {
    expected = trimmed(expected);
    if (expected.size() != actual.size())
        return false;
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (ascii_lower(expected[i]) != ascii_lower(actual[i]))
            return false;
    return true;
}

Status prepare_folder(const fs::path& folder) {
    std::error_code ec;
    // A folder that already exists is no error here, so applying a policy again works.
    fs::create_directories(folder, ec);
    if (ec)
        return policy_write_error(IoError::from_errno(ec.value()));
    // The reader trusts the file only when no one but root may write its folder.
    if (::chmod(folder.c_str(), 0755) != 0)
        return policy_write_error(IoError::from_errno());
    return ok_status();
}

Status write_policy_file(const fs::path& folder, std::string_view text) {
    // An error with an I/O cause is reworded by policy_write_error; one without a cause is passed
    // on as it is.
    Status written = policy_file_write(folder, text);
    if (!written.ok() && written.error().cause())
        return policy_write_error(*written.error().cause());
    return written;
}

} // namespace

CoreError policy_write_error(const IoError& error) {
    if (error.kind == IoError::Kind::PermissionDenied)
        return CoreError::invalid_argument(
            "writing administrator policies needs root (sudo or an administrator prompt)");
    return CoreError::io(error);
}

Result<std::string> machine_policy_text(const OrgPolicy& p) {
    std::string text;
    try {
        // nlohmann::json keeps members in byte order, which is the file's order.
        nlohmann::json doc = nlohmann::json::object();
        // A rule that is off gets no key at all, not a 0.
        auto flag = [&](const char* key, bool on) {
            if (on)
                doc[key] = 1;
        };
        flag("AlwaysVerify", p.always_verify);
        // Optional values are written only when set, so an unset limit cannot be mistaken for a
        // limit of 0.
        if (p.backup_folder)
            doc["BackupFolder"] = *p.backup_folder;
        flag("DisableExternalTools", p.disable_external_tools);
        flag("DisableLedgerUnlock", p.disable_ledger_unlock);
        flag("DisablePurge", p.disable_purge);
        flag("DisableUpdateCheck", p.disable_update_check);
        flag("DisallowNoPassword", p.disallow_no_password);
        flag("HideFromCapture", p.hide_from_capture);
        flag("HideSupportLinks", p.hide_support_links);
        if (p.ledger_lock_max_grace_secs)
            doc["LedgerLockMaxGraceSecs"] = *p.ledger_lock_max_grace_secs;
        if (p.min_password_length)
            doc["MinPasswordLength"] = *p.min_password_length;
        if (p.password_mode)
            doc["PasswordMode"] = std::string(password_mode_name(*p.password_mode));
        flag("RequireLedgerLock", p.require_ledger_lock);
        // dump throws on a string that is not valid UTF-8; the catch below turns that into an
        // ordinary error.
        text = doc.dump(2);
    } catch (const std::exception&) {
        return CoreError::invalid_argument("policy: backup_folder is not valid UTF-8");
    }
    // Added before the size check, so the final line feed counts towards the limit.
    text.push_back('\n');
    // A larger file would be written and then ignored by every reader.
    if (text.size() > kPolicyMaxBytes)
        return CoreError::invalid_argument("policy: the machine policy file would be larger than " +
                                           std::to_string(kPolicyMaxBytes) + " bytes (backup_folder is too long)");
    return text;
}

Result<OrgFile> org_apply_machine_in(const fs::path& folder, const fs::path& file,
                                     const std::optional<std::string>& expect_sha256) {
    // The digest and the parser both work on these same bytes. Reading the file again for parsing
    // would let a change in between slip past the check.
    KESRA_TRY_ASSIGN(bytes, org_file_bytes(file));
    if (expect_sha256) {
        KESRA_TRY_ASSIGN(digest, crypto::sha256_hex(crypto::as_bytes(bytes)));
        if (!digest_matches(*expect_sha256, digest))
            return CoreError::invalid_argument(
                "the organisation file changed after it was checked; nothing was applied");
    }
    KESRA_TRY_ASSIGN(org, org_file_parse(bytes));
    KESRA_TRY(org_policy_validate(org.policy));
    KESRA_TRY_ASSIGN(text, machine_policy_text(org.policy));
    // The folder must exist with its mode set before the policy file is written into it.
    KESRA_TRY(prepare_folder(folder));
    KESRA_TRY(write_policy_file(folder, text));
    return org;
}

Result<OrgFile> org_apply_machine(const fs::path& file, const std::optional<std::string>& expect_sha256) {
    return org_apply_machine_in(kMachinePolicyFolder, file, expect_sha256);
}

} // namespace kesra::cli
