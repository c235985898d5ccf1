// AppState: the desktop program's shared state, built once at set-up and handed to every command
// (through its CommandContext), worker and listener. Each shared field carries its own lock.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kesra/clipboard.hpp"
#include "kesra/i18n.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/settings.hpp"
#include "kesra/uuid.hpp"
#include "shell/desktop_services.hpp"
#include "state/admin_runner.hpp"
#include "state/answer_slot.hpp"
#include "state/clock.hpp"
#include "state/error_dto.hpp"
#include "state/launch_request.hpp"
#include "state/lock_gate_cache.hpp"
#include "state/lock_period.hpp"
#include "state/notice_map.hpp"
#include "state/pending_saves.hpp"

namespace kesra::app {

// Why opening the ledger failed, with its wire word.
// `disk_full` comes after the first seven: a full disk is no damage and no reset cures it. The last
// three are a keyring that cannot keep the key at all, which the page shows apart from the ledger.
enum class LedgerProblem : std::uint8_t {
    key_missing,
    corrupt,
    locked,
    newer,
    key_store,
    io,
    other,
    disk_full,
    keyring_missing,
    keyring_no_default,
    keyring_locked,
};
std::string_view ledger_problem_word(LedgerProblem problem);
LedgerProblem ledger_problem_of(const CoreError& error);

// The control of one registered job that has not ended: its cancel flag, shared by the control
// map, the job's worker and its reporter.
struct JobControl {
    CancelFlag cancelled{false};
};

using LedgerHandle = std::shared_ptr<LedgerContext>;

// Why there is no open ledger: the error the page gets, and the problem word when an open failed
// (none for a portable copy that is not set up or not unlocked).
struct LedgerUnavailable {
    ErrorDto error;
    std::optional<LedgerProblem> problem;
};

// The ledger slot: the open ledger, or why there is none.
using LedgerSlot = std::variant<LedgerHandle, LedgerUnavailable>;

struct JobSystem; // jobs/registry.hpp

// What a layer tells the layers above it, each declared by the layer that calls it.
struct JobHooks;     // jobs/job_hooks.hpp
struct NoticeHooks;  // notices/job_notices.hpp
struct LaunchHooks;  // launch/routing.hpp
class IdentityCheck; // ledger_unlock/identity_check.hpp

struct AppState {
    std::filesystem::path data_dir_path;
    bool portable = false;
    std::shared_ptr<SecretStore> secret_store;
    std::shared_ptr<PortableKeyStore> portable_store; // portable mode only, the same as secret_store
    std::shared_ptr<ClipboardHelper> clipboard;
    // Reveal in folder, the file dialogs and the resource folder; tests put their own.
    std::shared_ptr<shell::DesktopServices> services;
    // The clocks of commands and their timed entries; tests put one they move.
    std::shared_ptr<const Clock> clock = system_clock();

    // Held by each opening of the ledger and by each portable command for its whole run, so that an
    // unlock, a change of passphrase and an opening never interleave.
    std::mutex opening_lock;

    mutable std::mutex ledger_lock;
    LedgerSlot ledger_slot = LedgerUnavailable{{.code = "INTERNAL", .message = "the ledger is not open"}, {}};

    mutable std::mutex job_controls_lock;
    std::map<Uuid, std::shared_ptr<JobControl>> job_controls;

    // The sending ends of the questions running jobs wait on, one per job.
    std::mutex confirm_answers_lock;
    std::map<Uuid, AnswerSender<bool>> confirm_answers;
    std::mutex conflict_answers_lock;
    std::map<Uuid, AnswerSender<ConflictAnswer>> conflict_answers;

    // The jobs: registered, running and waiting, their rows and views, and the work an earlier run
    // left. Made at set-up (a test makes its own); every worker and command reaches it here.
    std::shared_ptr<JobSystem> jobs;

    // The names the contents and identify windows show in their titles, by label.
    mutable std::mutex popup_names_lock;
    std::map<std::string, std::string, std::less<>> popup_names;

    // Launch requests waiting for their window (by label) to take them, in push order.
    std::mutex launch_requests_lock;
    std::vector<std::pair<std::string, LaunchRequest>> launch_requests;

    // The jobs whose end no window shows and a desktop notice announces.
    NoticeMap notices;

    // The app lock's unlocked period and change window, on `clock`.
    LockPeriod lock_period;
    // The lock's stored state as the gate last read it.
    mutable LockGateCache lock_gate_cache;

    // Used passwords waiting for the user's word, by save token: of extractions and of PDF
    // password removals.
    PendingSaves<PendingExtractSave> extract_saves;
    PendingSaves<PendingPdfSave> pdf_saves;

    // Clipboard clears still to come; shared with the threads that do them, which may outlive a command.
    const std::shared_ptr<std::atomic<std::size_t>> pending_clears = std::make_shared<std::atomic<std::size_t>>(0);
    bool effects = false;

    // The operating system's identity check; none takes the built-in one (tests put their own).
    std::shared_ptr<IdentityCheck> identity_check;
    // How the administrator step runs; tests put their own programs.
    AdminRunner admin_runner;
    // The download page's address in place of the build's; tests put their own page.
    std::optional<std::string> update_page;

    // Given by the program at set-up, before anything runs; none in a state a test makes without.
    std::shared_ptr<JobHooks> job_hooks;
    std::shared_ptr<NoticeHooks> notice_hooks;
    std::shared_ptr<LaunchHooks> launch_hooks;
};

// The open ledger, or the recorded reason why there is none.
std::variant<LedgerHandle, ErrorDto> ledger_handle(const AppState& state);
// The problem word of the last failed open; none while a ledger is open.
std::optional<LedgerProblem> ledger_problem(const AppState& state);

// Puts what the WAL holds into kesra.db when a ledger is open, so that kesra.db alone (a copy of it,
// or what is left after the WAL is lost) holds the ledger. Errors are dropped: the WAL keeps it all.
void ledger_checkpoint_if_open(const AppState& state, CheckpointWait wait);

// The effective settings (the machine policy over the ledger's settings); the defaults while no
// ledger is open.
Settings app_settings(const AppState& state);
// The language of texts for the user, decided the core's way from ui.language of those settings.
Language app_language(const AppState& state);

// Opens the ledger for the state's mode and records the outcome; never fails. The second form is
// for a caller that holds opening_lock.
void app_open_ledger(AppState& state);
void app_open_ledger_locked(AppState& state);
// Puts an opened ledger in place and clears any recorded problem. The queued work of an earlier run
// that waited for a ledger is its callers' to record (interrupted_record_pending).
void app_install_ledger(AppState& state, LedgerContext ledger);
// A ledger call found the open ledger's pages damaged: the ledger is given up and the damage
// recorded as the problem the window shows, with its restore and reset. Other errors do nothing.
void app_note_ledger_error(AppState& state, const CoreError& error);

// The open ledger taken out of its slot, when nothing else holds it: the slot then answers "the
// ledger is not open" until a ledger is installed or opened. Nothing when no ledger is open (the slot
// is left as it is). Other holders are waited for up to `patience` (out of the slot, none can come
// in); INVALID_ARGUMENT "the ledger is in use; try again in a moment" when a command, a job or a
// task still holds it then: it is put back.
Result<std::optional<LedgerContext>> ledger_take_only_holder(AppState& state, std::chrono::milliseconds patience = {});

} // namespace kesra::app
