/*
 * Reads and writes the JSON organisation file that carries a policy. Writing validates the policy,
 * builds the text and saves it atomically; reading bounds the size, checks format and version,
 * then converts and validates the policy. Both directions return the SHA-256 of the exact bytes,
 * so the digest from a write equals the one from reading the unchanged file. Policy errors share
 * the "policy: " prefix, while a file of the wrong kind gets its own message.
 */
#include "kesra/org.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kesra/crypto.hpp"
#include "kesra/utf8.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"
#include "util/text_trim.hpp"

namespace kesra {
namespace fs = std::filesystem;

namespace {

// The policy member names in byte order, as the file writes them.
constexpr std::array<std::string_view, 13> kMemberNames{
    "always_verify",          "backup_folder",
    "disable_external_tools", "disable_ledger_unlock",
    "disable_purge",          "disable_update_check",
    "disallow_no_password",   "hide_from_capture",
    "hide_support_links",     "ledger_lock_max_grace_secs",
    "min_password_length",    "password_mode",
    "require_ledger_lock",
};

// The same names in the policy's member order: the positions of the array form.
constexpr std::array<std::string_view, 13> kMemberOrder{
    "disallow_no_password",   "password_mode",         "min_password_length", "always_verify",
    "disable_purge",          "disable_external_tools", "disable_ledger_unlock", "hide_support_links",
    "hide_from_capture",      "disable_update_check",  "backup_folder",       "require_ledger_lock",
    "ledger_lock_max_grace_secs",
};

// Tells known members from unknown ones for the ignored list; a new policy member must be added to
// both name tables as well as to the reader.
bool is_member_name(std::string_view key) {
    return std::find(kMemberNames.begin(), kMemberNames.end(), key) != kMemberNames.end();
}

CoreError newer_version() {
    return CoreError::invalid_argument("this .krorg file is from a newer version of Kesra-ZIP");
}

CoreError wrong_type(std::string_view member, const json::Value& v, std::string_view expected) {
    return org_policy_error(std::string(member) + ": " + json::type_mismatch(v, expected));
}

// An absent member leaves `out` as it was, so the defaults of OrgPolicy stand.
Status read_bool(const json::Value& obj, std::string_view member, bool& out) {
    const json::Value* v = obj.last(member);
    if (!v)
        return ok_status();
    const auto b = v->as_bool();
    if (!b)
        return wrong_type(member, *v, "a boolean");
    out = *b;
    return ok_status();
}

// Reads an optional member: absent keeps the default, null clears it, else `read` converts.
template <class T, class Read>
Status read_optional(const json::Value& obj, std::string_view member, std::optional<T>& out, Read read) {
    const json::Value* v = obj.last(member);
    if (!v)
        return ok_status();
    if (v->is_null()) {
        out.reset();
        return ok_status();
    }
    // A failed conversion returns here, before `out` is touched.
    KESRA_TRY_ASSIGN(value, read(*v));
    out = std::move(value);
    return ok_status();
}

} // namespace

CoreError org_policy_error(std::string_view reader_message) {
    return CoreError::invalid_argument("policy: " + std::string(reader_message));
}

CoreError org_error_not_org_file() {
    return CoreError::invalid_argument("not a Kesra-ZIP organisation file (.krorg)");
}

// Checks ranges and allowed values; types are checked earlier, during conversion. Unset optionals
// pass, because an absent rule forces nothing.
Status org_policy_validate(const OrgPolicy& p) {
    if (p.password_mode == PasswordMode::fixed || p.password_mode == PasswordMode::none)
        return org_policy_error("password_mode must be random or manual");
    if (p.min_password_length && (*p.min_password_length < 8 || *p.min_password_length > 64))
        return org_policy_error("min_password_length must be 8..=64");
    // A folder of white space alone is refused like an empty one.
    if (p.backup_folder && detail::trim_white_space(*p.backup_folder).empty())
        return org_policy_error("backup_folder is empty");
    // The cast checks both ends at once: -1 becomes 18446744073709551615, which is above 86400, so
    // negative values are refused too.
    if (p.ledger_lock_max_grace_secs && static_cast<std::uint64_t>(*p.ledger_lock_max_grace_secs) > 86400)
        return org_policy_error("ledger_lock_max_grace_secs must be 0..=86400");
    return ok_status();
}

nlohmann::json org_policy_to_json(const OrgPolicy& p) {
    // nlohmann::json keeps object members sorted by name, which is the file's order.
    return nlohmann::json(policy_rules_to_json(p));
}

// Converts types but does not check ranges: a min_password_length of 3 is accepted here, so
// callers must run org_policy_validate on the result, as org_file_parse does.
Result<OrgPolicy> org_policy_from_json(const json::Value& value) {
    if (value.is_array()) {
        // By position in member order: fewer values leave the rest at their defaults.
        const auto items = value.items();
        if (items.size() > kMemberOrder.size())
            return org_policy_error("expected at most " + std::to_string(kMemberOrder.size()) + " values, got " +
                                    std::to_string(items.size()));
        // Positions become named members and the object branch does the reading, so both forms
        // share one set of checks. [true, "manual", 12] sets disallow_no_password, password_mode
        // and min_password_length.
        std::vector<json::Member> members;
        for (std::size_t i = 0; i < items.size(); ++i)
            members.push_back({std::string(kMemberOrder[i]), items[i]});
        return org_policy_from_json(json::Value::make_object(std::move(members)));
    }
    const json::Value& obj = value;
    if (!obj.is_object())
        return org_policy_error(json::type_mismatch(obj, "an object or an array"));
    OrgPolicy p;
    KESRA_TRY(read_bool(obj, "disallow_no_password", p.disallow_no_password));
    KESRA_TRY(read_optional(obj, "password_mode", p.password_mode,
                            [](const json::Value& v) -> Result<PasswordMode> {
                                auto mode = password_mode_from_json_value(v);
                                if (!mode.ok())
                                    return org_policy_error("password_mode: " + *mode.error().text());
                                return mode;
                            }));
    KESRA_TRY(read_optional(obj, "min_password_length", p.min_password_length,
                            [](const json::Value& v) -> Result<std::uint64_t> {
                                if (const auto u = v.as_u64())
                                    return *u;
                                return wrong_type("min_password_length", v, "a non-negative integer");
                            }));
    KESRA_TRY(read_bool(obj, "always_verify", p.always_verify));
    KESRA_TRY(read_bool(obj, "disable_purge", p.disable_purge));
    KESRA_TRY(read_bool(obj, "disable_external_tools", p.disable_external_tools));
    KESRA_TRY(read_bool(obj, "disable_ledger_unlock", p.disable_ledger_unlock));
    KESRA_TRY(read_bool(obj, "hide_support_links", p.hide_support_links));
    KESRA_TRY(read_bool(obj, "hide_from_capture", p.hide_from_capture));
    KESRA_TRY(read_bool(obj, "disable_update_check", p.disable_update_check));
    KESRA_TRY(
        read_optional(obj, "backup_folder", p.backup_folder, [](const json::Value& v) -> Result<std::string> {
            if (const std::string* s = v.as_string())
                return *s;
            return wrong_type("backup_folder", v, "a string");
        }));
    KESRA_TRY(read_bool(obj, "require_ledger_lock", p.require_ledger_lock));
    KESRA_TRY(read_optional(obj, "ledger_lock_max_grace_secs", p.ledger_lock_max_grace_secs,
                            [](const json::Value& v) -> Result<std::int64_t> {
                                if (const auto i = v.as_i64())
                                    return *i;
                                return wrong_type("ledger_lock_max_grace_secs", v, "a signed 64-bit integer");
                            }));
    return p;
}

Result<std::string> org_file_text(const OrgPolicy& policy) {
    KESRA_TRY(org_policy_validate(policy));
    // A std::string may hold bytes that JSON text cannot; refuse them before anything is written.
    if (policy.backup_folder && !utf8_valid(*policy.backup_folder))
        return org_policy_error("backup_folder is not valid UTF-8");
    // dump throws on text it cannot encode, and building the document can throw as well; callers
    // expect a Result, so exceptions stop here.
    try {
        nlohmann::json doc = nlohmann::json::object();
        doc["format"] = kOrgFileFormat;
        doc["policy"] = org_policy_to_json(policy);
        doc["version"] = 1;
        // The members come out sorted as format, policy, version, indented by two spaces, so equal
        // policies give equal text and equal digests.
        return doc.dump(2);
    } catch (const std::exception& e) {
        return CoreError::internal(std::string("organisation file: ") + e.what());
    }
}

Result<std::string> org_file_write(const fs::path& destination, const OrgPolicy& policy) {
    KESRA_TRY_ASSIGN(text, org_file_text(policy));
    // no_replace keeps an existing destination from being overwritten; the error is passed to the
    // caller.
    KESRA_TRY(util::write_file_atomic(destination, text, util::RenameMode::no_replace));
    return crypto::sha256_hex(crypto::as_bytes(text));
}

Result<std::string> org_file_bytes(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting when the path names a FIFO without a writer, and
    // O_NOCTTY keeps a terminal from becoming the controlling one. The type check follows on the
    // descriptor.
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid()) {
        // Saved before stat, which may overwrite errno.
        const int err = errno;
        // Only a path that names a regular file gets past "not found"; a file we may not open is a
        // read error.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return CoreError::input_not_found(path);
        return CoreError::io_errno(err);
    }
    if (::fstat(fd.get(), &st) != 0)
        return CoreError::io_errno(errno);
    if (!S_ISREG(st.st_mode))
        return CoreError::input_not_found(path);

    // Asking for one byte over the limit tells a file of exactly the maximum size from a larger
    // one without reading the rest.
    KESRA_TRY_ASSIGN(bytes, util::read_up_to(fd.get(), kOrgFileMaxBytes + 1));
    if (bytes.size() > kOrgFileMaxBytes)
        return org_error_not_org_file();
    return bytes;
}

Result<OrgFile> org_file_read(const fs::path& path) {
    KESRA_TRY_ASSIGN(bytes, org_file_bytes(path));
    return org_file_parse(bytes);
}

Result<OrgFile> org_file_parse(std::string_view bytes) {
    // Repeated here because callers may pass bytes that did not come through org_file_bytes.
    if (bytes.size() > kOrgFileMaxBytes)
        return org_error_not_org_file();
    auto doc = json::parse(bytes);
    if (!doc.ok() || !doc->is_object())
        return org_error_not_org_file();
    const json::Value* format = doc->last("format");
    // The format is tested before the version, so an unrelated JSON file is reported as not being
    // an organisation file rather than as a newer one.
    if (!format || !format->as_string() || *format->as_string() != kOrgFileFormat)
        return org_error_not_org_file();
    const json::Value* version = doc->last("version");
    // A missing version or one that is not an unsigned integer gives an empty optional, which also
    // differs from 1 and ends here. Checking this before the policy keeps an unfamiliar layout
    // from being reported as a policy error.
    if (!version || version->as_u64() != 1u)
        return newer_version();

    // `policy` may point at this object, so it has to outlive the uses below. A file without a
    // policy member thus yields the defaults.
    const json::Value empty = json::Value::make_object({});
    const json::Value* policy = doc->last("policy");
    if (!policy)
        policy = &empty;
    // The array form that org_policy_from_json understands is refused inside a file.
    if (!policy->is_object())
        return org_error_not_org_file();

    OrgFile out;
    // Unknown members are collected, not refused, so the caller can report what had no effect.
    for (const auto& m : policy->members())
        if (!is_member_name(m.key))
            out.ignored.push_back(m.key);
    // unique drops only neighbouring duplicates, hence the sort first: "b", "a", "b" becomes "a",
    // "b".
    std::sort(out.ignored.begin(), out.ignored.end());
    out.ignored.erase(std::unique(out.ignored.begin(), out.ignored.end()), out.ignored.end());

    KESRA_TRY_ASSIGN(p, org_policy_from_json(*policy));
    KESRA_TRY(org_policy_validate(p));
    out.policy = std::move(p);
    // The digest covers the raw bytes, not the parsed policy, so a change in white space alone
    // also changes it.
    KESRA_TRY_ASSIGN(digest, crypto::sha256_hex(crypto::as_bytes(bytes)));
    out.sha256 = std::move(digest);
    return out;
}

} // namespace kesra
