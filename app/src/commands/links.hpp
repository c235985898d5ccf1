// The product's own links (web site and social accounts) that the settings window offers, and the
// application pages that identification guides name. Links come from the build's link table or the
// guide catalogue, never from the page, and the administrator's HideSupportLinks hides them all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

enum class SupportLinkKind : std::uint8_t { site, x, note, reddit, instagram, support };
inline constexpr std::array<std::string_view, 6> kSupportLinkKindNames{"site", "x", "note", "reddit", "instagram",
                                                                      "support"};

// One link of the table and the host it must point at.
struct SupportLink {
    std::string_view url;
    std::string_view host;
};
// The links of "site" to "instagram", in kind order.
using SupportLinkTable = std::array<SupportLink, 5>;

// The table the program was built with (empty links unless the build sets them).
const SupportLinkTable& support_link_table();

// The kind's link when it is offered: not "support", not hidden, an "https://" link whose host is
// the expected one or "www." and it, with no port or user part.
std::optional<std::string_view> support_link_url(SupportLinkKind kind, bool hidden, const SupportLinkTable& table);

// {"site", "social": the kinds with a link in the order note, x, instagram, reddit, "support"}
std::string support_links_status_text(bool hidden, const SupportLinkTable& table);

// Whether the text is exactly the url of an application some guide names.
bool is_guide_link(std::string_view url);

struct SupportLinkArgs {
    SupportLinkKind kind = SupportLinkKind::site;
    static constexpr auto fields() {
        return std::array{field<&SupportLinkArgs::kind>("kind", kSupportLinkKindNames, true)};
    }
};

struct GuideLinkArgs {
    std::string url;
    static constexpr auto fields() { return std::array{field<&GuideLinkArgs::url>("url")}; }
};

namespace commands {

Result<Answer> support_links_status(CommandContext& context, const NoArgs& args);
Result<Answer> support_link_open(CommandContext& context, const SupportLinkArgs& args);
Result<Answer> open_guide_link(CommandContext& context, const GuideLinkArgs& args);

} // namespace commands
} // namespace kesra::app
