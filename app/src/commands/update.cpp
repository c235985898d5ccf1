/*
 * Answers the update commands: check and install end in a refusal on this system, cancel has
 * nothing to stop, and the download page opens in the default program. Each refusal by policy
 * comes before any other answer.
 */
#include "commands/update.hpp"

#include "commands/opener.hpp"
#include "kesra/policy.hpp"
#include "state/run_events.hpp"

#ifndef KESRA_UPDATE_PAGE_ADDRESS
#define KESRA_UPDATE_PAGE_ADDRESS ""
#endif

namespace kesra::app {
namespace {

ErrorDto denied(std::string_view policy_key) { return ErrorDto{"POLICY_DENIED", std::string(policy_key)}; }

ErrorDto unsupported() { return error_dto_desktop(DesktopCode::update_unsupported, "not on this system yet"); }

} // namespace

// An address set in the state wins over the one built in.
std::string update_page_address(const AppState& state) {
    return state.update_page ? *state.update_page : std::string(KESRA_UPDATE_PAGE_ADDRESS);
}

namespace commands {

Result<Answer> update_check(CommandContext&, const NoArgs&) {
    if (policy_load_system().disable_update_check)
        return Answer::error(denied("DisableUpdateCheck"));
    return Answer::error(unsupported());
}

// The order decides what the user reads: the policy first, then running work, and only on an idle
// app that updates are unsupported.
Result<Answer> update_install(CommandContext& context, const NoArgs&) {
    if (policy_load_system().disable_update_check)
        return Answer::error(denied("DisableUpdateCheck"));
    // Nothing keeps a job from starting right after this look.
    if (!pending_work_of(context.state()).idle())
        return Answer::error(error_dto_desktop(DesktopCode::update_busy, "busy"));
    return Answer::error(unsupported());
}

// Succeeds at any time, so the page may call it without knowing whether an update is under way.
Result<Answer> update_cancel(CommandContext&, const NoArgs&) { return Answer(); }

Result<Answer> update_open_page(CommandContext& context, const UpdateOpenPageArgs& args) {
    // The same policy switch hides this page and the tools' download pages.
    if (policy_load_system().hide_support_links)
        return Answer::error(links_hidden_refusal());
    if (args.notes)
        return Answer::error(ErrorDto{"INTERNAL", "no notes"});
    const std::string address = update_page_address(context.state());
    if (address.empty())
        return Answer::error(ErrorDto{"INTERNAL", "this build has no download page"});
    return open_with_default(address);
}

} // namespace commands
} // namespace kesra::app
