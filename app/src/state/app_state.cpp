#include "state/app_state.hpp"

#include <array>


namespace kesra::app {
namespace {

constexpr std::string_view kNewerPrefix = "the ledger was created by a newer Kesra-ZIP";

void record_failure(AppState& state, std::optional<LedgerProblem> problem, ErrorDto error) {
    {
        const std::unique_lock lock(state.ledger_lock);
        state.ledger.reset();
    }
    {
        const std::lock_guard lock(state.problem_lock);
        state.problem = problem;
    }
    const std::lock_guard lock(state.open_error_lock);
    state.open_error = std::move(error);
}

} // namespace

std::string_view ledger_problem_word(LedgerProblem problem) {
    static constexpr std::array<std::string_view, 7> kWords{"key_missing", "corrupt", "locked", "newer",
                                                            "key_store",   "io",      "other"};
    return kWords[static_cast<std::size_t>(problem)];
}

LedgerProblem ledger_problem_of(const CoreError& error) {
    switch (error.code().value()) {
    case ErrorCode::KeyMissing:
        return LedgerProblem::key_missing;
    case ErrorCode::KeyStore:
        return LedgerProblem::key_store;
    case ErrorCode::Io:
        return LedgerProblem::io;
    case ErrorCode::Db: {
        // The error's own text, not its display text with "database error: " in front.
        const std::string_view text = error.text() ? std::string_view(*error.text()) : std::string_view();
        if (text.starts_with(kNewerPrefix))
            return LedgerProblem::newer;
        if (text.find("locked") != std::string_view::npos || text.find("busy") != std::string_view::npos)
            return LedgerProblem::locked;
        return LedgerProblem::corrupt;
    }
    default:
        return LedgerProblem::other;
    }
}

std::variant<LedgerHandle, ErrorDto> ledger_handle(const AppState& state) {
    {
        const std::shared_lock lock(state.ledger_lock);
        if (state.ledger)
            return state.ledger;
    }
    const std::lock_guard lock(state.open_error_lock);
    if (state.open_error)
        return *state.open_error;
    return ErrorDto{.code = "INTERNAL", .message = "the ledger is not open"};
}

void app_open_ledger(AppState& state) {
    if (state.portable_store && !portable_key_loaded(*state.portable_store)) {
        bool unlocked = false;
        if (portable_key_file_exists(*state.portable_store))
            unlocked = portable_unlock(*state.portable_store, SecretString(std::string_view())).ok();
        if (!unlocked) {
            const bool exists = portable_key_file_exists(*state.portable_store);
            record_failure(state, std::nullopt,
                           ErrorDto{.code = exists ? "PORTABLE_LOCKED" : "PORTABLE_SETUP", .message = ""});
            return;
        }
    }
    auto opened = ledger_recover_interrupted(state.data_dir_path, state.secret_store);
    if (opened.ok()) {
        app_install_ledger(state, std::move(opened).value());
        return;
    }
    CoreError error = std::move(opened).error();
    const LedgerProblem problem = ledger_problem_of(error);
    record_failure(state, problem, error_dto_from_core(std::move(error)));
}

void app_install_ledger(AppState& state, LedgerContext ledger) {
    auto handle = std::make_shared<LedgerContext>(std::move(ledger));
    {
        const std::unique_lock lock(state.ledger_lock);
        state.ledger = std::move(handle);
    }
    {
        const std::lock_guard lock(state.open_error_lock);
        state.open_error.reset();
    }
    {
        const std::lock_guard lock(state.problem_lock);
        state.problem.reset();
    }
}

} // namespace kesra::app
