// The machine policy: administrator rules read from /etc/kesra-zip/policy.json, trusted only when
// root owns the file and its folder and no one else may write them. Not the writer of that file
// (the command-line program writes it) and not the effective settings built from the policy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kesra/settings_types.hpp"

namespace kesra {

inline constexpr const char* kPolicySystemPath = "/etc/kesra-zip/policy.json";
inline constexpr std::uint64_t kPolicyMaxBytes = 65536;

// The administrator's thirteen rules, as the machine policy file and organisation files both carry
// them (each file in its own form). The grace is signed, as an organisation file reads it; the
// machine policy file only ever gives 0..=86400.
struct PolicyRules {
    bool disallow_no_password = false;
    std::optional<PasswordMode> password_mode{};        // only random or manual
    std::optional<std::uint64_t> min_password_length{}; // 8..=64
    bool always_verify = false;
    bool disable_purge = false;
    bool disable_external_tools = false;
    bool disable_ledger_unlock = false;
    bool hide_support_links = false;
    bool hide_from_capture = false;
    bool disable_update_check = false;
    std::optional<std::string> backup_folder{}; // trimmed; may hold %NAME% placeholders
    bool require_ledger_lock = false;
    std::optional<std::int64_t> ledger_lock_max_grace_secs{}; // 0..=86400

    bool operator==(const PolicyRules&) const = default;
};

struct MachinePolicy : PolicyRules {
    MachinePolicy() = default;
    MachinePolicy(PolicyRules rules, std::vector<std::string> locked_keys, std::vector<std::string> ignored_keys)
        : PolicyRules(std::move(rules)), locked(std::move(locked_keys)), ignored(std::move(ignored_keys)) {}

    std::vector<std::string> locked{};  // settings keys the policy fixes, in a fixed order
    std::vector<std::string> ignored{}; // policy keys whose values were present but unusable

    bool operator==(const MachinePolicy&) const = default;
};

// The policy of /etc/kesra-zip/policy.json, read anew; the empty policy when the file is missing,
// untrusted, too large or not a JSON object. Never fails.
MachinePolicy policy_load_system();

// The same reader for any path, trusting a file and folder owned by `owner` instead of root.
MachinePolicy policy_load_file(const std::filesystem::path& path, uid_t owner);

// The rules in declaration order; absent values as null, the mode by its name.
nlohmann::ordered_json policy_rules_to_json(const PolicyRules& rules);
// The rules, then "locked" and "ignored".
nlohmann::ordered_json machine_policy_to_json(const MachinePolicy& policy);

// Writes the machine policy text as `folder`/policy.json: a temporary ".policy.json.<pid>" beside
// it, exactly 0644 whatever the umask (every user's programs read it), fsynced and renamed onto the
// old file, so readers see the old or the new file, never a partial one.
Status policy_file_write(const std::filesystem::path& folder, std::string_view text);

} // namespace kesra
