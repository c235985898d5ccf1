#include "kesra/policy.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kesra/json.hpp"
#include "util/ascii_case.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"
#include "util/text_trim.hpp"

namespace kesra {
namespace fs = std::filesystem;

namespace {

// A policy value as the rules see it: a number (true is 1, false is 0) or a text. Every other
// JSON value counts as the empty text.
struct RawValue {
    std::optional<std::uint32_t> number;
    std::string text;
};

RawValue classify(const json::Value& v) {
    if (const auto b = v.as_bool())
        return {*b ? 1u : 0u, {}};
    if (const auto u = v.as_u64(); u && *u <= 0xFFFFFFFFu)
        return {static_cast<std::uint32_t>(*u), {}};
    if (const std::string* s = v.as_string())
        return {std::nullopt, *s};
    return {};
}

bool owned_and_not_shared(const struct stat& st, uid_t owner) {
    return st.st_uid == owner && (st.st_mode & 022) == 0;
}

// The file's top-level object when the file is trusted and well-formed, else nothing. The
// reasons ("must belong to root ...", "too large") are not reported: an untrusted file is simply
// not there. Read on every call, so it costs little: the folder is looked at first, which is one
// failed system call where there is no policy (the usual case), and nothing is allocated until a
// file is being read.
std::optional<json::Value> policy_file_read(const char* path, uid_t owner) {
    const std::string_view whole(path);
    const std::size_t slash = whole.rfind('/');
    std::array<char, PATH_MAX> folder{};
    if (slash == std::string_view::npos) {
        folder[0] = '.';
    } else if (slash == 0) {
        folder[0] = '/';
    } else if (slash < folder.size()) {
        std::memcpy(folder.data(), path, slash);
    } else {
        return std::nullopt;
    }
    struct stat folder_st {};
    if (::stat(folder.data(), &folder_st) != 0 || !owned_and_not_shared(folder_st, owner))
        return std::nullopt;
    // Opening first and checking the open file keeps the check and the read on the same file.
    util::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid())
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !owned_and_not_shared(st, owner))
        return std::nullopt;

    auto bytes = util::read_up_to(fd.get(), kPolicyMaxBytes + 1);
    if (!bytes.ok() || bytes->size() > kPolicyMaxBytes)
        return std::nullopt;
    auto doc = json::parse(*bytes);
    if (!doc.ok() || !doc->is_object())
        return std::nullopt;
    return std::move(doc).value();
}

// The raw value of a key; the last occurrence counts when a key repeats.
std::optional<RawValue> policy_file_value(const std::optional<json::Value>& file, std::string_view key) {
    if (!file)
        return std::nullopt;
    const json::Value* v = file->last(key);
    if (!v)
        return std::nullopt;
    return classify(*v);
}

bool policy_file_flag(const std::optional<json::Value>& file, std::vector<std::string>& ignored,
                      const char* key) {
    const auto raw = policy_file_value(file, key);
    if (!raw)
        return false;
    if (raw->number == 0u || raw->number == 1u)
        return *raw->number == 1u;
    ignored.emplace_back(key);
    return false;
}

// Reads one value key: absent leaves the member unset, an unusable value also lists the key.
template <class T, class Accept>
std::optional<T> policy_file_setting(const std::optional<json::Value>& file,
                                     std::vector<std::string>& ignored, const char* key, Accept accept) {
    const auto raw = policy_file_value(file, key);
    if (!raw)
        return std::nullopt;
    std::optional<T> v = accept(*raw);
    if (!v)
        ignored.emplace_back(key);
    return v;
}

std::optional<std::uint32_t> number_in(const RawValue& raw, std::uint32_t lo, std::uint32_t hi) {
    if (raw.number && *raw.number >= lo && *raw.number <= hi)
        return raw.number;
    return std::nullopt;
}

std::optional<PasswordMode> forced_mode(const RawValue& raw) {
    if (raw.number)
        return std::nullopt;
    if (util::ascii_iequal(raw.text, "random"))
        return PasswordMode::random;
    if (util::ascii_iequal(raw.text, "manual"))
        return PasswordMode::manual;
    return std::nullopt;
}

std::optional<std::string> folder_text(const RawValue& raw) {
    if (raw.number)
        return std::nullopt;
    const std::string_view trimmed = detail::trim_white_space(raw.text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

void lock_keys(MachinePolicy& p) {
    const std::pair<bool, const char*> rules[] = {
        {p.password_mode.has_value(), "password.mode"},
        {p.min_password_length.has_value(), "password.length"},
        {p.always_verify, "verify"},
        {p.disable_purge, "purge"},
        {p.disable_external_tools, "external_tools"},
        {p.disable_ledger_unlock, "ledger_unlock"},
        {p.hide_support_links, "support_links"},
        {p.hide_from_capture, "reveal_hide_from_capture"},
        {p.disable_update_check, "update_check"},
        {p.backup_folder.has_value(), "backup.auto_dir"},
        {p.require_ledger_lock, "ledger_lock"},
        {p.ledger_lock_max_grace_secs.has_value(), "ledger_lock.grace"},
    };
    for (const auto& [on, key] : rules)
        if (on)
            p.locked.emplace_back(key);
}

} // namespace

namespace {

MachinePolicy policy_load_at(const char* path, uid_t owner) {
    // One reading per call: every key below sees the same state of the file.
    const std::optional<json::Value> file = policy_file_read(path, owner);
    MachinePolicy p;
    auto& ign = p.ignored;

    p.disallow_no_password = policy_file_flag(file, ign, "DisallowNoPassword");
    p.always_verify = policy_file_flag(file, ign, "AlwaysVerify");
    p.disable_purge = policy_file_flag(file, ign, "DisablePurge");
    p.disable_external_tools = policy_file_flag(file, ign, "DisableExternalTools");
    p.disable_ledger_unlock = policy_file_flag(file, ign, "DisableLedgerUnlock");
    p.hide_support_links = policy_file_flag(file, ign, "HideSupportLinks");
    p.hide_from_capture = policy_file_flag(file, ign, "HideFromCapture");
    p.disable_update_check = policy_file_flag(file, ign, "DisableUpdateCheck");
    p.require_ledger_lock = policy_file_flag(file, ign, "RequireLedgerLock");

    p.ledger_lock_max_grace_secs = policy_file_setting<std::uint32_t>(
        file, ign, "LedgerLockMaxGraceSecs", [](const RawValue& r) { return number_in(r, 0, 86400); });
    p.password_mode = policy_file_setting<PasswordMode>(file, ign, "PasswordMode", forced_mode);
    p.min_password_length = policy_file_setting<std::uint64_t>(
        file, ign, "MinPasswordLength", [](const RawValue& r) -> std::optional<std::uint64_t> {
            if (const auto n = number_in(r, 8, 64))
                return *n;
            return std::nullopt;
        });
    p.backup_folder = policy_file_setting<std::string>(file, ign, "BackupFolder", folder_text);

    lock_keys(p);
    return p;
}

} // namespace

MachinePolicy policy_load_file(const fs::path& path, uid_t owner) {
    return policy_load_at(path.c_str(), owner);
}

MachinePolicy policy_load_system() {
    return policy_load_at(kPolicySystemPath, 0);
}

nlohmann::ordered_json policy_rules_to_json(const PolicyRules& p) {
    auto opt = [](const auto& v) -> nlohmann::ordered_json {
        if (!v)
            return nullptr;
        return *v;
    };
    nlohmann::ordered_json j;
    j["disallow_no_password"] = p.disallow_no_password;
    j["password_mode"] = p.password_mode
                             ? nlohmann::ordered_json(std::string(password_mode_name(*p.password_mode)))
                             : nlohmann::ordered_json(nullptr);
    j["min_password_length"] = opt(p.min_password_length);
    j["always_verify"] = p.always_verify;
    j["disable_purge"] = p.disable_purge;
    j["disable_external_tools"] = p.disable_external_tools;
    j["disable_ledger_unlock"] = p.disable_ledger_unlock;
    j["hide_support_links"] = p.hide_support_links;
    j["hide_from_capture"] = p.hide_from_capture;
    j["disable_update_check"] = p.disable_update_check;
    j["backup_folder"] = opt(p.backup_folder);
    j["require_ledger_lock"] = p.require_ledger_lock;
    j["ledger_lock_max_grace_secs"] = opt(p.ledger_lock_max_grace_secs);
    return j;
}

nlohmann::ordered_json machine_policy_to_json(const MachinePolicy& p) {
    nlohmann::ordered_json j = policy_rules_to_json(p);
    j["locked"] = p.locked;
    j["ignored"] = p.ignored;
    return j;
}

Status policy_file_write(const std::filesystem::path& folder, std::string_view text) {
    const std::filesystem::path temp = folder / (".policy.json." + std::to_string(::getpid()));
    return util::write_file_via(temp, folder / "policy.json", text, 0644, true);
}

} // namespace kesra
