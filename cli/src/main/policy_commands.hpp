// The policy and organisation commands that show or export policies without changing this
// computer: `policy` (the machine policy in force), `org show` (what an organisation file holds)
// and `org export` (the policy in force as an organisation file). Applying a file is org_apply.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/org.hpp"
#include "kesra/policy.hpp"
#include "kesra/result.hpp"
#include "output/json.hpp"
#include "output/result_output.hpp"

namespace kesra::cli {

// One line per rule that is set, in a fixed order; "no administrator policies" when none is.
std::vector<std::string> policy_human_lines(const MachinePolicy& policy);
std::vector<std::string> policy_human_lines(const OrgPolicy& policy);

// The policy object of an organisation file: the thirteen rules, unset ones as null.
Json org_policy_json(const OrgPolicy& policy);

// `policy` for a policy already read; never fails.
void print_machine_policy(const OutputFlags& flags, const MachinePolicy& policy);
// `policy`: the machine policy of this computer.
Status policy_command(const OutputFlags& flags);

// The result of org show ("org_show") and org import ("org_import").
void print_org_policy(const OutputFlags& flags, std::string_view command, const OrgFile& org);

Status org_show_command(const OutputFlags& flags, const std::filesystem::path& file);
Status org_export_command(const OutputFlags& flags, const std::filesystem::path& output);

// The machine policy's rules as an organisation file carries them.
OrgPolicy org_policy_from_machine(const MachinePolicy& policy);

} // namespace kesra::cli
