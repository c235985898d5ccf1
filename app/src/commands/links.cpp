/*
 * Decides which links may be offered and opens them with the system's default program. For the
 * product's own links the page sends only a kind, which support_link_url checks against the built
 * table; the status text uses the same function, so a link is listed exactly when it would be
 * opened. For guide links the page sends the address itself, which must match the catalogue first.
 */
#include "commands/links.hpp"

#include <nlohmann/json.hpp>

#include "commands/opener.hpp"
#include "kesra/guide_catalogue.hpp"
#include "kesra/policy.hpp"

namespace kesra::app {
namespace {

// Indexed by SupportLinkKind, so the rows must keep the enum's order; "support" has no row.
constexpr SupportLinkTable kBuiltLinks{{
    {KESRA_LINK_SITE, KESRA_LINK_SITE_HOST},
    {KESRA_LINK_X, KESRA_LINK_X_HOST},
    {KESRA_LINK_NOTE, KESRA_LINK_NOTE_HOST},
    {KESRA_LINK_REDDIT, KESRA_LINK_REDDIT_HOST},
    {KESRA_LINK_INSTAGRAM, KESRA_LINK_INSTAGRAM_HOST},
}};

constexpr std::array kSocialOrder{SupportLinkKind::note, SupportLinkKind::x, SupportLinkKind::instagram,
                                  SupportLinkKind::reddit};

constexpr std::string_view kHttps = "https://";

bool hidden_by_policy() { return policy_load_system().hide_support_links; }

} // namespace

const SupportLinkTable& support_link_table() { return kBuiltLinks; }

std::optional<std::string_view> support_link_url(SupportLinkKind kind, bool hidden, const SupportLinkTable& table) {
    // Must come before the lookup: "support" is 5, one past the table's last index.
    if (kind == SupportLinkKind::support || hidden)
        return std::nullopt;
    const SupportLink& link = table[static_cast<std::size_t>(kind)];
    if (!link.url.starts_with(kHttps))
        return std::nullopt;
    const std::string_view rest = link.url.substr(kHttps.size());
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty() || host.find_first_of(":@") != std::string_view::npos || link.host.empty())
        return std::nullopt;
    if (host != link.host && !(host.starts_with("www.") && host.substr(4) == link.host))
        return std::nullopt;
    return link.url;
}

std::string support_links_status_text(bool hidden, const SupportLinkTable& table) {
    nlohmann::ordered_json social = nlohmann::ordered_json::array();
    for (const SupportLinkKind kind : kSocialOrder) {
        if (support_link_url(kind, hidden, table))
            social.push_back(kSupportLinkKindNames[static_cast<std::size_t>(kind)]);
    }
    nlohmann::ordered_json status = nlohmann::ordered_json::object();
    status["site"] = support_link_url(SupportLinkKind::site, hidden, table).has_value();
    status["social"] = std::move(social);
    status["support"] = false;
    return status.dump();
}

bool is_guide_link(std::string_view url) {
    for (const GuideRow& row : guide_rows()) {
        for (const App& app : row.guide->windows) {
            // The whole text is compared, so even an added trailing slash is refused.
            if (app.url && *app.url == url)
                return true;
        }
    }
    return false;
}

namespace commands {

Result<Answer> support_links_status(CommandContext&, const NoArgs&) {
    return Answer::text(support_links_status_text(hidden_by_policy(), support_link_table()));
}

Result<Answer> support_link_open(CommandContext&, const SupportLinkArgs& args) {
    const auto url = support_link_url(args.kind, hidden_by_policy(), support_link_table());
    if (!url)
        return Answer::error(ErrorDto{.code = "INTERNAL", .message = "no such link"});
    return open_with_default(*url);
}

Result<Answer> open_guide_link(CommandContext&, const GuideLinkArgs& args) {
    // The policy is read afresh on each call, so hiding the links takes effect without a restart.
    if (hidden_by_policy())
        return Answer::error(links_hidden_refusal());
    if (!is_guide_link(args.url))
        return CoreError::invalid_argument("not a guide link");
    return open_with_default(args.url);
}

} // namespace commands
} // namespace kesra::app
