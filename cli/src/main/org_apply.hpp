// org import --machine: applies an organisation file's policy to the whole computer by writing the
// machine policy file that policy_load_system reads. Only this command writes that file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "kesra/error.hpp"
#include "kesra/org.hpp"
#include "kesra/result.hpp"

namespace kesra::cli {

inline constexpr const char* kMachinePolicyFolder = "/etc/kesra-zip";

// An I/O error of the folder or file steps: permission denied is INVALID_ARGUMENT "writing
// administrator policies needs root (sudo or an administrator prompt)", anything else Io.
CoreError policy_write_error(const IoError& error);

// The policy file's text for an organisation policy: only the rules that are set, booleans as 1,
// keys in byte order, two-space pretty JSON and a final line feed. INVALID_ARGUMENT when the text
// would be larger than the policy reader accepts.
Result<std::string> machine_policy_text(const OrgPolicy& policy);

// Reads the file once, checks its SHA-256 against `expect_sha256` (trimmed, ASCII case ignored)
// when given, parses and validates it, then writes `folder`/policy.json atomically (folder mode
// 0755, file mode 0644). Nothing is written before every check passed.
Result<OrgFile> org_apply_machine_in(const std::filesystem::path& folder, const std::filesystem::path& file,
                                     const std::optional<std::string>& expect_sha256);

// The same for this computer's /etc/kesra-zip.
Result<OrgFile> org_apply_machine(const std::filesystem::path& file, const std::optional<std::string>& expect_sha256);

} // namespace kesra::cli
