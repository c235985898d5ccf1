#include "commands/context.hpp"

#include "kesra/effective_settings.hpp"
#include "kesra/ledger_lock.hpp"
#include "shell/pools.hpp"
#include "state/lock_gate.hpp"

namespace kesra::app {
namespace {

// Stands in while the program has no desktop services.
class NoServices final : public shell::DesktopServices {
public:
    Status reveal_in_folder(const std::filesystem::path&) override { return missing(); }
    Status open_folder(const std::filesystem::path&) override { return missing(); }
    Result<std::vector<std::filesystem::path>> file_dialog(const shell::DialogRequest&) override { return missing(); }
    std::filesystem::path resource_folder() const override { return {}; }

private:
    static CoreError missing() { return CoreError::internal("the desktop services are not available"); }
};

} // namespace

LedgerAccess::LedgerAccess(std::variant<LedgerHandle, ErrorDto> slot) {
    // A null handle is not taken as a ledger; it falls through to the last branch, so problem()
    // has a reason whenever the access tests false.
    if (auto* handle = std::get_if<LedgerHandle>(&slot); handle && *handle)
        handle_ = std::move(*handle);
    else if (auto* problem = std::get_if<ErrorDto>(&slot))
        problem_ = std::move(*problem);
    else
        problem_ = ErrorDto{.code = "INTERNAL", .message = "the ledger is not open"};
}

CommandContext::CommandContext(AppState& state, std::string label)
    : state_(state), label_(std::move(label)), clock_(state.clock ? state.clock : system_clock()) {}

Language CommandContext::language() const {
    return texts_language(settings().ui.language);
}

LedgerAccess CommandContext::ledger() const { return LedgerAccess(ledger_handle(state_)); }

Settings CommandContext::settings() const { return app_settings(state_); }

Status CommandContext::require_unlocked(LedgerContext& ledger) const { return lock_require_unlocked(state_, ledger); }

Uuid CommandContext::submit(JobRequest request) const { return jobs_register(state_, std::move(request)); }

bool CommandContext::run_blocking(std::function<void()> work) const {
    return shell::blocking_pool().submit(std::move(work));
}

std::shared_ptr<shell::DesktopServices> CommandContext::services_handle() const { return state_.services; }

shell::DesktopServices& CommandContext::services() const {
    // Static, so the returned reference stays valid after the call. Work that outlives the command
    // takes services_handle() instead, which shares ownership.
    static NoServices none;
    return state_.services ? *state_.services : none;
}

} // namespace kesra::app
