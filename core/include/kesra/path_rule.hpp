// What a path from outside must be before the program reads, works in or writes through it: the
// page's path fields and the settings' folders follow the same rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesra {

// Nothing more than its kind; a path the program reads or works in (absolute, no NUL; empty only
// where it may be left out); or a place the program writes to (also never through a ".."
// component, which a save dialog never gives).
enum class PathRule : std::uint8_t { none, input, save };

// Why the path breaks the rule, worded to follow "expected " ("an absolute path"), or nothing
// when it holds.
std::optional<std::string> path_rule_refusal(std::string_view path, PathRule rule, bool empty_allowed);

} // namespace kesra
