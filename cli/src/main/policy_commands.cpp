/*
 * Shows a policy in two forms at once: a JSON object for scripts and a list of lines for people,
 * both handed to emit_result. One template makes the lines for the machine policy and the
 * organisation policy, so the same rule reads the same in both. Keys that were not understood are
 * listed after the rules. Export takes the policy in force, keeps only its rules and writes them
 * as an organisation file.
 */
#include "main/policy_commands.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "kesra/entry_names.hpp"
#include "kesra/settings_types.hpp"
#include "kesra/utf8.hpp"
#include "output/json_forms.hpp"

namespace kesra::cli {
namespace {

// The rules that are on or off, in the order they are told.
constexpr std::array<std::pair<bool PolicyRules::*, std::string_view>, 7> kSwitchLines{{
    {&PolicyRules::always_verify, "verify every archive: always"},
    {&PolicyRules::disable_purge, "move originals to the Trash: not allowed"},
    {&PolicyRules::disable_external_tools, "external extraction tools: not allowed"},
    {&PolicyRules::disable_ledger_unlock, "open with the ledger passwords: not allowed"},
    {&PolicyRules::hide_support_links, "links that open the browser: hidden"},
    {&PolicyRules::hide_from_capture,
     "windows showing a password: to be kept out of screen captures, which no Linux desktop offers"},
    {&PolicyRules::disable_update_check, "update check: turned off"},
}};

// The two policy types share their rule names; only the grace's integer type differs.
template <class P> std::vector<std::string> human_lines(const P& p) {
    // Lines follow the order of the checks below, not the order of the members, and the on/off
    // rules of kSwitchLines come in the middle.
    std::vector<std::string> lines;
    if (p.disallow_no_password)
        lines.emplace_back("archives without a password: not allowed");
    if (p.password_mode)
        lines.push_back(fmt::format("password method: {} only", password_mode_name(*p.password_mode)));
    if (p.min_password_length)
        lines.push_back(fmt::format("generated passwords: at least {} characters", *p.min_password_length));
    // Each entry holds a pointer to a member of PolicyRules, so p.*rule reads that switch from
    // either policy type. A new on/off rule needs only a new entry here, but also its own key in
    // org_policy_json.
    for (const auto& [rule, line] : kSwitchLines)
        if (p.*rule)
            lines.emplace_back(line);
    if (p.backup_folder)
        lines.push_back(fmt::format("automatic ledger backups: always, into {}", *p.backup_folder));
    if (p.require_ledger_lock)
        lines.emplace_back("identity check before the ledger is used: always on (this CLI leaves the ledger out)");
    if (p.ledger_lock_max_grace_secs)
        lines.push_back(
            fmt::format("grace period after the identity check: at most {} s", *p.ledger_lock_max_grace_secs));
    // Keeps the list from being empty, so the human output has at least one line.
    if (lines.empty())
        lines.emplace_back("no administrator policies");
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty())
            out.push_back('\n');
        out += line;
    }
    return out;
}

// The lines are moved into the producer, which therefore owns them and can run after the caller's
// vector is gone. They are joined only when it is called.
TextProducer text_of(std::vector<std::string> lines) {
    return [lines = std::move(lines)] { return SecretString(join_lines(lines)); };
}

} // namespace

std::vector<std::string> policy_human_lines(const MachinePolicy& policy) {
    return human_lines(policy);
}

std::vector<std::string> policy_human_lines(const OrgPolicy& policy) {
    return human_lines(policy);
}

// Writes a key for each rule, switches that are off as false, unlike the machine policy file,
// which leaves unset rules out.
Json org_policy_json(const OrgPolicy& p) {
    Json out = Json::object();
    out["disallow_no_password"] = p.disallow_no_password;
    json_field_password_mode(out, p.password_mode);
    json_field_min_password_length(out, p.min_password_length);
    out["always_verify"] = p.always_verify;
    out["disable_purge"] = p.disable_purge;
    out["disable_external_tools"] = p.disable_external_tools;
    out["disable_ledger_unlock"] = p.disable_ledger_unlock;
    out["hide_support_links"] = p.hide_support_links;
    out["hide_from_capture"] = p.hide_from_capture;
    out["disable_update_check"] = p.disable_update_check;
    // A default Json is null, which marks a folder that is not set.
    out["backup_folder"] = p.backup_folder ? json_str(*p.backup_folder) : Json();
    out["require_ledger_lock"] = p.require_ledger_lock;
    json_field_grace_secs(out, p.ledger_lock_max_grace_secs);
    return out;
}

void print_machine_policy(const OutputFlags& flags, const MachinePolicy& policy) {
    Json object = policy_json(policy);
    // Both lists go inside the policy object here, whereas print_org_policy puts its ignored list
    // beside the policy.
    object["locked"] = json_string_array(policy.locked);
    object["ignored"] = json_string_array(policy.ignored);
    Json result = Json::object();
    result["command"] = "policy";
    result["policy"] = std::move(object);

    std::vector<std::string> lines = policy_human_lines(policy);
    // Added after the rules, so with no rule set and one ignored key X the text is "no
    // administrator policies" followed by the line for X.
    for (const auto& name : policy.ignored)
        lines.push_back("ignored (value not understood): " + name);
    emit_result(flags, std::move(result), text_of(std::move(lines)));
}

Status policy_command(const OutputFlags& flags) {
    print_machine_policy(flags, policy_load_system());
    return ok_status();
}

void print_org_policy(const OutputFlags& flags, std::string_view command, const OrgFile& org) {
    Json result = Json::object();
    // The command name comes from the caller, because showing and importing a file share this
    // output.
    result["command"] = json_str(command);
    result["policy"] = org_policy_json(org.policy);
    result["ignored"] = json_string_array(org.ignored);

    std::vector<std::string> lines = policy_human_lines(org.policy);
    for (const auto& name : org.ignored)
        lines.push_back("ignored (unknown to this version): " + name);
    emit_result(flags, std::move(result), text_of(std::move(lines)));
}

Status org_show_command(const OutputFlags& flags, const std::filesystem::path& file) {
    // A file that cannot be read or parsed returns its error here, with nothing printed.
    KESRA_TRY_ASSIGN(org, org_file_read(file));
    print_org_policy(flags, "org_show", org);
    return ok_status();
}

// The cast selects the PolicyRules part, so the locked and ignored lists stay behind and do not
// reach an exported file.
OrgPolicy org_policy_from_machine(const MachinePolicy& m) {
    // The machine policy's rules without its lists of keys.
    return static_cast<const PolicyRules&>(m);
}

Status org_export_command(const OutputFlags& flags, const std::filesystem::path& output) {
    // The result names the file, so a name it cannot hold is refused before the file is written.
    KESRA_TRY_ASSIGN(output_json, json_path(output));
    // The policy is read at this moment, and a failed write returns before any result is printed.
    KESRA_TRY(org_file_write(output, org_policy_from_machine(policy_load_system())));
    Json result = Json::object();
    result["command"] = "org_export";
    result["output"] = std::move(output_json);
    // The human line shows the name escaped, with bad bytes replaced, while the JSON carries the
    // form json_path made.
    emit_result(flags, std::move(result), text_of({"written: " + names_display_escape(utf8_lossy(output.native()))}));
    return ok_status();
}

} // namespace kesra::cli
