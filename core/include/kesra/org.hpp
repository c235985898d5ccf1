// Organisation files (.krorg): an administrator policy carried from one machine to others, its
// checks, writer, reader and check value (the SHA-256 of the file's bytes). Applying one to the
// machine policy file belongs to the command-line program, not here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kesra/json.hpp"
#include "kesra/policy.hpp"
#include "kesra/result.hpp"
#include "kesra/settings_types.hpp"

namespace kesra {

inline constexpr std::string_view kOrgFileFormat = "kesra-zip-org";
inline constexpr std::uint64_t kOrgFileMaxBytes = 262144;

// The rules of an organisation file: the machine policy's rules, in the file's own form.
using OrgPolicy = PolicyRules;

struct OrgFile {
    OrgPolicy policy;
    std::vector<std::string> ignored{}; // unknown members of the policy object, sorted by name
    std::string sha256;                 // of the file's bytes, 64 lower-case hex digits
};

// Success, or INVALID_ARGUMENT "policy: " and the first rule that fails.
Status org_policy_validate(const OrgPolicy& policy);

// The policy object as the file holds it: all thirteen members, absent ones as null.
nlohmann::json org_policy_to_json(const OrgPolicy& policy);

// Reads the members of a policy object, or of an array by position in member order (at most
// thirteen); a missing member takes its default, null clears an optional one. A wrongly typed member is INVALID_ARGUMENT "policy: " and the reader's message.
// Not validated.
Result<OrgPolicy> org_policy_from_json(const json::Value& object);

// INVALID_ARGUMENT "policy: " followed by a reader's message.
CoreError org_policy_error(std::string_view reader_message);

// INVALID_ARGUMENT "not a Kesra-ZIP organisation file (.krorg)".
CoreError org_error_not_org_file();

// The text of an organisation file holding the policy: its checks' errors, INVALID_ARGUMENT
// "policy: backup_folder is not valid UTF-8", INTERNAL when it cannot be written as JSON.
Result<std::string> org_file_text(const OrgPolicy& policy);

// Writes a new organisation file, never replacing one (OUTPUT_EXISTS), and returns the SHA-256 of
// the written text.
Result<std::string> org_file_write(const std::filesystem::path& destination, const OrgPolicy& policy);

// The bytes of an organisation file: InputNotFound when the path is missing or not a regular
// file, Io when it cannot be opened or read, INVALID_ARGUMENT "not a Kesra-ZIP organisation file
// (.krorg)" above kOrgFileMaxBytes. The file is read once.
Result<std::string> org_file_bytes(const std::filesystem::path& path);

// Parses and validates the bytes of an organisation file; `sha256` is that of these bytes.
Result<OrgFile> org_file_parse(std::string_view bytes);

// org_file_bytes, then org_file_parse.
Result<OrgFile> org_file_read(const std::filesystem::path& path);

} // namespace kesra
