/*
 * Keeps one slot that holds either the open ledger or the reason there is none, and moves it
 * between the two. An opening runs under opening_lock: it unlocks a portable key store if needed,
 * drains the previous handle, then installs the new ledger or records the failure. Readers copy
 * the handle under ledger_lock and work on their copy after letting the lock go. Such a copy keeps
 * the ledger alive and is what ledger_take_only_holder waits for. Where both locks are needed,
 * opening_lock comes first.
 */
#include "state/app_state.hpp"

#include <array>
#include <chrono>
#include <thread>
#include <utility>

#include "kesra/effective_settings.hpp"
#include "kesra/ledger.hpp"
#include "kesra/secret_store.hpp"

namespace kesra::app {
namespace {

// How long an opening waits for the commands that still hold the previous ledger.
constexpr std::chrono::seconds kReopenPatience{2};

void record_failure(AppState& state, std::optional<LedgerProblem> problem, ErrorDto error) {
    const std::lock_guard lock(state.ledger_lock);
    state.ledger_slot = LedgerUnavailable{std::move(error), problem};
}

} // namespace

std::string_view ledger_problem_word(LedgerProblem problem) {
    // Indexed by the enumerator's value, so the words must stay in the order of LedgerProblem:
    // disk_full is the eighth enumerator, index 7, and gives the eighth word.
    static constexpr std::array<std::string_view, 11> kWords{
        "key_missing", "corrupt",         "locked",             "newer",         "key_store", "io",
        "other",       "disk_full",       "keyring_missing",    "keyring_no_default", "keyring_locked"};
    return kWords[static_cast<std::size_t>(problem)];
}

// Sorts by the error code first and reads the text or cause only where one code covers several
// problems. Within a code the special cases come before the general answer.
LedgerProblem ledger_problem_of(const CoreError& error) {
    switch (error.code().value()) {
    case ErrorCode::KeyMissing:
        return LedgerProblem::key_missing;
    case ErrorCode::KeyStore: {
        const std::string_view text = error.text() ? std::string_view(*error.text()) : std::string_view();
        // The three keyring texts are compared whole, so a text with anything added to it ends as
        // key_store.
        if (text == kKeyringUnavailableText)
            return LedgerProblem::keyring_missing;
        if (text == kKeyringNoDefaultText)
            return LedgerProblem::keyring_no_default;
        if (text == kKeyringLockedText)
            return LedgerProblem::keyring_locked;
        return LedgerProblem::key_store;
    }
    case ErrorCode::Io: {
        const IoError* cause = error.cause();
        // An I/O error without a recorded cause counts as io, since nothing then tells of a full
        // disk.
        return cause && cause->kind == IoError::Kind::NoSpace ? LedgerProblem::disk_full : LedgerProblem::io;
    }
    case ErrorCode::Db: {
        // The word the recovery screen shows is read from the engine's text, which is all the
        // database tells of a lock or a full disk; the newer schema has the core's fixed beginning.
        const std::string_view text = error.text() ? std::string_view(*error.text()) : std::string_view();
        // The fixed beginning is tested before the word searches below, so a newer schema is still
        // reported as newer if its text also contains "locked" or "busy".
        if (text.starts_with(kLedgerNewerText))
            return LedgerProblem::newer;
        if (text.find("database or disk is full") != std::string_view::npos)
            return LedgerProblem::disk_full;
        if (text.find("locked") != std::string_view::npos || text.find("busy") != std::string_view::npos)
            return LedgerProblem::locked;
        return LedgerProblem::corrupt;
    }
    default:
        return LedgerProblem::other;
    }
}

std::variant<LedgerHandle, ErrorDto> ledger_handle(const AppState& state) {
    const std::lock_guard lock(state.ledger_lock);
    // The returned copy adds a reference, so the ledger stays usable for the caller even if the
    // slot is emptied right after the lock is released.
    if (const auto* handle = std::get_if<LedgerHandle>(&state.ledger_slot); handle && *handle)
        return *handle;
    if (const auto* why = std::get_if<LedgerUnavailable>(&state.ledger_slot))
        return why->error;
    return ErrorDto{.code = "INTERNAL", .message = "the ledger is not open"};
}

std::optional<LedgerProblem> ledger_problem(const AppState& state) {
    const std::lock_guard lock(state.ledger_lock);
    if (const auto* why = std::get_if<LedgerUnavailable>(&state.ledger_slot))
        return why->problem;
    return std::nullopt;
}

// The checkpoint runs on a copied handle outside ledger_lock, so a slow one does not hold up other
// readers of the slot. Until it ends, the copy counts as a holder for ledger_take_only_holder.
void ledger_checkpoint_if_open(const AppState& state, CheckpointWait wait) {
    const auto handle = ledger_handle(state);
    if (const auto* ledger = std::get_if<LedgerHandle>(&handle))
        (void)ledger_checkpoint((*ledger)->ledger, wait);
}

Settings app_settings(const AppState& state) {
    const auto handle = ledger_handle(state);
    const auto* ledger = std::get_if<LedgerHandle>(&handle);
    if (!ledger)
        return settings_default();
    return policy_effective((*ledger)->data_dir, (*ledger)->ledger.settings_cache());
}

Language app_language(const AppState& state) {
    return texts_language(app_settings(state).ui.language);
}

void app_open_ledger(AppState& state) {
    // The mutex is not recursive: a caller that already holds it must use app_open_ledger_locked.
    const std::lock_guard opening(state.opening_lock);
    app_open_ledger_locked(state);
}

void app_open_ledger_locked(AppState& state) {
    // A portable store needs its key before the ledger can be opened. An existing key file is
    // tried once with an empty passphrase; if that fails the page is told portable_locked, and
    // portable_setup if there is no file. Neither is recorded as a LedgerProblem.
    if (state.portable_store && !portable_key_loaded(*state.portable_store)) {
        bool unlocked = false;
        if (portable_key_file_exists(*state.portable_store))
            unlocked = portable_unlock(*state.portable_store, SecretString(std::string_view())).ok();
        if (!unlocked) {
            const bool exists = portable_key_file_exists(*state.portable_store);
            record_failure(state, std::nullopt,
                           error_dto_desktop(exists ? DesktopCode::portable_locked : DesktopCode::portable_setup));
            return;
        }
    }
    // The handle this process holds keeps ledger.lock shared, and an opener that finds kesra.db
    // gone waits for it exclusively: the old connection is closed first (a holder that does not let
    // go in time is left to the open's own bounded wait).
    (void)ledger_take_only_holder(state, kReopenPatience);
    // A ledger taken out above was a discarded temporary and is already destroyed here. If it was
    // put back instead, readers keep getting the old one until the outcome below replaces it.
    auto opened = ledger_recover_interrupted(state.data_dir_path, state.secret_store);
    if (opened.ok()) {
        app_install_ledger(state, std::move(opened).value());
        return;
    }
    CoreError error = std::move(opened).error();
    // Classified before the error is moved into the record, because the classification reads its
    // text and cause.
    const LedgerProblem problem = ledger_problem_of(error);
    record_failure(state, problem, error_dto_from_core(std::move(error)));
}

void app_note_ledger_error(AppState& state, const CoreError& error) {
    if (!ledger_error_is_damage(error))
        return;
    const std::lock_guard lock(state.ledger_lock);
    // A reason already in the slot stays, so when several calls meet the same damage the first
    // record is kept.
    if (!std::holds_alternative<LedgerHandle>(state.ledger_slot))
        return;
    state.ledger_slot = LedgerUnavailable{error_dto_from_core(error), LedgerProblem::corrupt};
}

void app_install_ledger(AppState& state, LedgerContext ledger) {
    auto handle = std::make_shared<LedgerContext>(std::move(ledger));
    const std::lock_guard lock(state.ledger_lock);
    state.ledger_slot = std::move(handle);
}

Result<std::optional<LedgerContext>> ledger_take_only_holder(AppState& state, std::chrono::milliseconds patience) {
    LedgerHandle handle;
    {
        const std::lock_guard lock(state.ledger_lock);
        auto* held = std::get_if<LedgerHandle>(&state.ledger_slot);
        // No open ledger is a success with an empty optional, which callers must tell apart from
        // the error for a ledger in use.
        if (!held || !*held)
            return std::optional<LedgerContext>();
        handle = std::move(*held);
        state.ledger_slot = LedgerUnavailable{{.code = "INTERNAL", .message = "the ledger is not open"}, {}};
    }
    // Out of the slot nobody can take a new reference, so the count can only fall.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // A count of 1 is the local handle itself. With a patience of 0 there is no sleep and a busy
    // ledger is refused at once; with 2 s the count is looked at about every 20 ms.
    while (handle.use_count() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (handle.use_count() != 1) {
        // Declared outside the lock's block so that whatever the slot held meanwhile is destroyed
        // after ledger_lock is released.
        LedgerSlot displaced;
        {
            const std::lock_guard lock(state.ledger_lock);
            displaced = std::exchange(state.ledger_slot, std::move(handle));
        }
        return CoreError::invalid_argument("the ledger is in use; try again in a moment");
    }
    std::optional<LedgerContext> taken(std::move(*handle));
    handle.reset();
    return taken;
}

} // namespace kesra::app
