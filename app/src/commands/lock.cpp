/*
 * Answers the lock commands: reading the lock's state, proving a passcode or a recovery file,
 * turning the lock on or off, setting its unlocked period and starting over with a new ledger. The
 * persistent part lives in the ledger and the secret store and is changed inside ledger writes;
 * the unlocked period and the change window live in AppState. A proof opens the window that a
 * later change of an active lock has to take, so the page proves first and changes afterwards.
 * Hashing, file reads and ledger work run through blocking_wait, and AppState is updated only once
 * the step it depends on has succeeded.
 */
#include "commands/lock.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/blocking_work.hpp"
#include "jobs/interrupted.hpp"
#include "kesra/auto_backup.hpp"
#include "kesra/crypto.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/policy.hpp"
#include "kesra/sealed_file.hpp"
#include "kesra/ledger_quarantine.hpp"
#include "kesra/ledger_restore.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/utf8.hpp"
#include "state/lock_gate.hpp"

namespace kesra::app {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Whether the operating system's identity check can run here: on Linux it never can.
struct OsAvailability {
    bool available = false;
    std::string_view reason = "unsupported";
};

// The one place that says whether the check exists; the commands branch on its answer instead of
// assuming it.
OsAvailability os_availability() { return {}; }

OrderedJson os_reason_json(const OsAvailability& os) {
    return os.available ? OrderedJson(nullptr) : OrderedJson(os.reason);
}

std::string lock_status_view_text(const LockStatus& status, const OsAvailability& os, bool in_grace) {
    OrderedJson view;
    view["on"] = status.on;
    view["method"] = status.on ? lock_method_name(status.method) : lock_method_name(LockMethod::none);
    view["needs_method"] = status.needs_method;
    view["grace_secs"] = status.grace_secs;
    // Stops at 0: once failures reach kLockFreeTries the subtraction is skipped, and
    // may_start_over turns true at that same count if the lock is on.
    view["tries_left"] = status.failures < kLockFreeTries ? kLockFreeTries - status.failures : 0U;
    view["wait_until"] = status.wait_until;
    view["may_start_over"] = status.on && status.failures >= kLockFreeTries;
    view["in_grace"] = in_grace;
    view["os_available"] = os.available;
    view["os_reason"] = os_reason_json(os);
    view["required"] = status.required;
    view["policy_only"] = status.policy_only;
    view["max_grace_secs"] = status.max_grace_secs ? OrderedJson(*status.max_grace_secs) : OrderedJson(nullptr);
    return view.dump();
}

// The view from a status already read; the unlocked period is read only while the lock is on.
Answer view_answer(const AppState& state, const LockStatus& status, const OsAvailability& os) {
    return Answer::text(lock_status_view_text(status, os, status.on && lock_grace_active(state)));
}

// The view read afresh.
Result<Answer> view_build(const AppState& state, LedgerContext& ledger) {
    KESRA_TRY_ASSIGN(status, ledger_lock_status(ledger));
    return view_answer(state, status, os_availability());
}

std::int64_t unix_secs(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Counts bytes, so full-width digits fail. The code stays text, and "0042" keeps its leading
// zeros.
bool four_ascii_digits(std::string_view code) {
    return code.size() == 4 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Runs the whole change in one ledger write. The caller must have passed the gate already, since
// nothing here asks whether the lock may be changed.
Result<LockStatus> lock_enable_blocking(LedgerContext& ledger, LockMethod method, const SecretString* passcode) {
    SecretStore& store = *ledger.store;
    auto status = ledger.ledger.write([&](SqlConnection& conn) -> Result<LockStatus> {
        if (method != LockMethod::passcode && method != LockMethod::os)
            return CoreError::invalid_argument("choose a method to turn the lock on");
        std::string phc;
        if (method == LockMethod::passcode) {
            if (!passcode || !four_ascii_digits(passcode->view()))
                return CoreError::invalid_argument("the passcode must be four digits");
            auto hash = crypto::argon2_phc_hash(passcode->bytes());
            if (!hash.ok()) {
                const auto* reason = hash.error().text();
                return CoreError::internal("passcode hash: " + (reason ? *reason : hash.error().message()));
            }
            phc = std::move(hash).value();
        }
        // Read before the method is overwritten, because the failure count and the wait found here
        // are stored again below.
        KESRA_TRY_ASSIGN(found, lock_status_compute(conn, store, LockPolicy{}));
        KESRA_TRY(ledger_meta_set(conn, kMetaLockMethod, lock_method_name(method)));
        if (method == LockMethod::passcode) {
            // Only the Argon2id hash string is kept, never the digits.
            KESRA_TRY(ledger_meta_set(conn, kMetaLockPasscode, phc));
        } else {
            // Moving to the system's check drops the old hash, so a former passcode does not
            // linger in the ledger.
            KESRA_TRY(lock_delete_passcode(conn));
        }
        KESRA_TRY_ASSIGN(grace, ledger_meta_get(conn, kMetaLockGraceSecs));
        // A length chosen earlier survives turning the lock on again; the default fills in only
        // when none was ever stored.
        if (!grace)
            KESRA_TRY(ledger_meta_set(conn, kMetaLockGraceSecs, std::to_string(kLockDefaultGraceSecs)));
        // The old failures and wait are carried over, so choosing a method anew does not hand out
        // fresh tries.
        KESRA_TRY(lock_store_counters(conn, store, true, found.failures, found.wait_until));
        return lock_status_with_policy(conn, store);
    });
    // Requested once the write has returned and only if it succeeded; a refused change asks for no
    // backup.
    if (status.ok())
        backup_auto_request(ledger.ledger);
    return status;
}

Result<LockStatus> lock_disable_blocking(LedgerContext& ledger) {
    SecretStore& store = *ledger.store;
    auto status = ledger.ledger.write([&](SqlConnection& conn) -> Result<LockStatus> {
        // The policy is read inside the write, right before the change, so a lock the
        // administrator requires cannot be turned off on an older reading.
        if (lock_policy_from(policy_load_system()).required)
            return CoreError::policy_denied("RequireLedgerLock");
        KESRA_TRY_ASSIGN(found, lock_status_compute(conn, store, LockPolicy{}));
        // A lock that is on but still waits for a method has to be given one through lock_enable
        // first.
        if (found.needs_method)
            return CoreError::invalid_argument("choose a method first; the lock cannot be turned off here");
        return lock_turn_off(conn, store);
    });
    if (status.ok())
        backup_auto_request(ledger.ledger);
    return status;
}

// Only these lengths are accepted, so the stored value is always one of six.
bool grace_length_known(std::int64_t secs) {
    constexpr std::array<std::int64_t, 6> known{-1, 0, 60, 300, 900, 3600};
    return std::find(known.begin(), known.end(), secs) != known.end();
}

Result<LockStatus> lock_set_grace_blocking(LedgerContext& ledger, std::int64_t secs) {
    SecretStore& store = *ledger.store;
    auto status = ledger.ledger.write([&](SqlConnection& conn) -> Result<LockStatus> {
        const LockPolicy policy = lock_policy_from(policy_load_system());
        if (!grace_length_known(secs))
            return CoreError::invalid_argument("unknown grace period");
        // -1 needs its own test because it is numerically below every maximum. With a maximum of
        // 300, the values 0, 60 and 300 pass, while 900, 3600 and -1 are denied.
        if (policy.max_grace_secs && (secs == -1 || secs > *policy.max_grace_secs))
            return CoreError::policy_denied("LedgerLockMaxGraceSecs");
        KESRA_TRY(ledger_meta_set(conn, kMetaLockGraceSecs, std::to_string(secs)));
        return lock_status_compute(conn, store, policy);
    });
    if (status.ok())
        backup_auto_request(ledger.ledger);
    return status;
}

bool starts_with_recovery_magic(const std::vector<std::uint8_t>& bytes) {
    constexpr std::string_view magic = "KRRK";
    // The size test comes first, as std::equal would otherwise read past the end of a shorter
    // file.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// The largest file a backup can be; the file is read whole.
constexpr std::uintmax_t kMaxProofFileBytes = std::uintmax_t{4} << 30;

// The file is outside input: a device, a FIFO or a huge file would read without end or fill the
// memory, so only regular files of a backup's size are read. What cannot be read as a file at all
// is an I/O failure, like any other unreadable file.
Status proof_file_check(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return ok_status(); // the read reports it
    // Given the errno that reading a folder produces, so it looks like any other failed read.
    if (std::filesystem::is_directory(status))
        return CoreError::io_errno(EISDIR);
    if (!std::filesystem::is_regular_file(status))
        return CoreError::io(IoError::other(IoError::Kind::InvalidInput, "not a regular file"));
    // Exactly 4 GiB, 4294967296 bytes, still passes. If the size cannot be read, the decision is
    // left to the read that follows.
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > kMaxProofFileBytes)
        return CoreError::backup("not a Kesra-ZIP backup file (larger than 4 GiB, the most a backup can be)");
    return ok_status();
}

// The database key sealed in a recovery key or backup file.
Result<SecretBytes> proof_key_read(const std::string& path, const SecretString& passphrase) {
    // Has to run before anything opens the path, as the read below takes in the whole file.
    KESRA_TRY(proof_file_check(path));
    constexpr SealedShape kProofShapes[] = {kRecoveryKeyShape, kBackupShape};
    KESRA_TRY_ASSIGN(bytes, read_sealed_file(path, kProofShapes));
    // The bytes serve only to tell the two kinds of file apart here; recovery_key_read gets the
    // path and does its own reading.
    if (starts_with_recovery_magic(bytes))
        return recovery_key_read(path, passphrase);
    KESRA_TRY_ASSIGN(plain, open_sealed(SealedMagic::backup, kSealedLabelBackup, bytes, passphrase));
    // first() requires at least this many bytes, so shorter contents are refused before the key is
    // cut from their start.
    if (plain.size() < kBackupKeySize)
        return CoreError::backup("backup contents are inconsistent");
    return SecretBytes(plain.bytes().first(kBackupKeySize));
}

} // namespace

// A lock that is on can be changed only by taking the change window, which a passcode accepted for
// a change or a matching recovery file opens. With the lock off there is nothing to prove, and
// lock_refuse_if_on has the last word.
Status lock_change_gate(AppState& state, LedgerContext& ledger) {
    KESRA_TRY_ASSIGN(status, ledger_lock_status(ledger));
    if (status.on)
        return lock_change_window_take(state) ? ok_status() : Status(CoreError::ledger_locked());
    return lock_refuse_if_on(ledger);
}

namespace {

// A change of the lock past its gate, on the blocking pool: `change`'s answer.
template <class Change> Result<Answer> gated_change(CommandContext& context, Change change) {
    // The gate runs in the same job as the change, directly before it, and a refusal there means
    // the change never starts. The job captures locals by reference, which holds because
    // blocking_wait returns only with the job's answer; the ledger access stays held until then.
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    AppState& state = context.state();
    return blocking_wait(context, [&]() -> Result<Answer> {
        KESRA_TRY(lock_change_gate(state, *ledger));
        return change(state, *ledger);
    });
}

} // namespace

namespace commands {

Result<Answer> lock_status(CommandContext& context, const NoArgs&) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    return blocking_wait(context, [&] { return view_build(context.state(), *ledger); });
}

Result<Answer> lock_os_status(CommandContext&, const NoArgs&) {
    const OsAvailability os = os_availability();
    OrderedJson answer;
    answer["available"] = os.available;
    answer["reason"] = os_reason_json(os);
    return Answer::text(answer.dump());
}

Result<Answer> lock_verify_passcode(CommandContext& context, const LockVerifyPasscodeArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    // The wall clock, read before the ledger is locked.
    const std::int64_t now = unix_secs(context.wall_now());
    struct Checked {
        PasscodeOutcome outcome;
        LockStatus status;
    };
    // The passcode hash costs an Argon2id verification: off the task workers.
    const auto check = [&]() -> Result<Checked> {
        KESRA_TRY_ASSIGN(outcome, ledger_check_passcode(*ledger, args.code, now));
        // Read after the check, so the status already reflects what this try changed.
        KESRA_TRY_ASSIGN(status, ledger_lock_status(*ledger));
        return Checked{outcome, status};
    };
    KESRA_TRY_ASSIGN(checked, blocking_wait(context, check));
    const auto& [outcome, status] = checked;
    // A wrong code or a running wait skips this block: the page gets the outcome, but neither the
    // period nor the change window opens.
    if (outcome.kind == PasscodeOutcome::Kind::accepted) {
        lock_grace_start(context.state(), status.grace_secs);
        // An ordinary unlock does not permit changes; the page must ask for that with for_change,
        // and leaving it out counts as false.
        if (args.for_change.value_or(false))
            lock_change_window_open(context.state());
    }
    return Answer::text(passcode_try_text(outcome, passcode_outcome_name(outcome.kind)));
}

// The check itself is unavailable here, so nothing is ever verified and nothing changes.
Result<Answer> lock_verify_os(CommandContext&, const LockVerifyOsArgs&) {
    const OsAvailability os = os_availability();
    OrderedJson answer;
    answer["result"] = "unavailable";
    answer["reason"] = os.reason;
    return Answer::text(answer.dump());
}

Result<Answer> lock_enable(CommandContext& context, const LockEnableArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    const OsAvailability os = os_availability();
    if (args.method == LockMethod::os && !os.available)
        return CoreError::invalid_argument("the OS's check is not available here");
    const SecretString* passcode = nullptr;
    if (args.method == LockMethod::passcode) {
        // Both fields must be present and equal. Whether the code has four digits is tested later,
        // in lock_enable_blocking.
        if (!args.passcode || !args.confirm || !(*args.passcode == args.confirm->view()))
            return CoreError::invalid_argument("the two passcodes differ");
        // Points into args, which outlives the job because the command waits for it.
        passcode = &*args.passcode;
    }
    AppState& state = context.state();
    // The new passcode's hash costs an Argon2id derivation: off the task workers.
    const auto enable = [&]() -> Result<LockStatus> {
        KESRA_TRY_ASSIGN(status, ledger_lock_status(*ledger));
        // There are three cases without the system's check. A lock that is on by more than policy
        // needs the change window; one that is off goes through lock_refuse_if_on; one that is on
        // by policy alone passes without a window. If the check were available, the window would
        // be needed in all of them.
        if ((status.on && !status.policy_only) || os.available) {
            if (!lock_change_window_take(state))
                return CoreError::ledger_locked();
        } else if (!status.policy_only) {
            KESRA_TRY(lock_refuse_if_on(*ledger));
        }
        return lock_enable_blocking(*ledger, args.method, passcode);
    };
    KESRA_TRY_ASSIGN(enabled, blocking_wait(context, enable));
    // Opens the unlocked period right away, so the user who just set up the lock does not have to
    // prove themselves at once.
    lock_grace_start(state, enabled.grace_secs);
    return view_answer(state, enabled, os);
}

Result<Answer> lock_disable(CommandContext& context, const NoArgs&) {
    return gated_change(context, [](AppState& state, LedgerContext& ledger) -> Result<Answer> {
        // The period ends only after the lock was really turned off; a refusal leaves it running.
        KESRA_TRY(lock_disable_blocking(ledger));
        lock_grace_end(state);
        return view_build(state, ledger);
    });
}

Result<Answer> lock_set_grace(CommandContext& context, const LockSetGraceArgs& args) {
    return gated_change(context, [&](AppState& state, LedgerContext& ledger) -> Result<Answer> {
        KESRA_TRY_ASSIGN(status, lock_set_grace_blocking(ledger, args.secs));
        // Restarts the period so the new length counts from now; with the lock off there is no
        // period to start.
        if (status.on)
            lock_grace_start(state, status.grace_secs);
        return view_build(state, ledger);
    });
}

Result<Answer> lock_recovery_proof(CommandContext& context, const LockRecoveryProofArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    struct Proved {
        bool match = false;
        LockStatus status;
    };
    // A whole-file read and an Argon2id derivation: off the task workers.
    const auto prove = [&]() -> Result<Proved> {
        // A file that cannot be opened with the passphrase returns its error here. A file that
        // opens but holds another ledger's key goes on and ends as a plain false.
        KESRA_TRY_ASSIGN(key, proof_key_read(args.path, args.passphrase));
        KESRA_TRY_ASSIGN(stored, ledger->store->get(kDbKeyEntry));
        if (!stored)
            return CoreError::key_missing();
        // Takes the same time wherever the keys differ, so the duration does not tell how much of
        // a key was right.
        const bool match = constant_time_equal(key.bytes(), stored->bytes());
        if (match) {
            SecretStore& store = *ledger->store;
            // Cleared before the status is read below, so that status no longer carries the old
            // failures.
            KESRA_TRY(ledger->ledger.write([&](SqlConnection& conn) { return lock_clear_failures(conn, store); }));
        }
        KESRA_TRY_ASSIGN(status, ledger_lock_status(*ledger));
        return Proved{match, status};
    };
    KESRA_TRY_ASSIGN(proved, blocking_wait(context, prove));
    const auto& [match, status] = proved;
    // Counts as much as an accepted passcode given for a change: someone who forgot the code can
    // go straight on to set a new one.
    if (match) {
        lock_grace_start(context.state(), status.grace_secs);
        lock_change_window_open(context.state());
    }
    return nlohmann::json(match);
}

Result<Answer> lock_start_over(CommandContext& context, const NoArgs&) {
    if (context.label() != "main")
        return CoreError::invalid_argument("only from the main window");
    AppState& state = context.state();
    KESRA_TRY_ASSIGN(folder, blocking_wait(context, [&]() -> Result<std::filesystem::path> {
        {
            // Held only for this look at the running jobs; the block releases it before the ledger
            // is taken.
            const std::lock_guard lock(state.job_controls_lock);
            if (!state.job_controls.empty())
                return CoreError::invalid_argument("wait for running jobs to finish before starting over");
        }
        KESRA_TRY_ASSIGN(taken, ledger_take_only_holder(state));
        // Nothing is handed over while someone else still holds the ledger, and the user is told
        // it is locked.
        if (!taken)
            return CoreError::ledger_locked();
        // Kept apart from the ledger, which is given away below, because reopening after a failure
        // needs both.
        const std::filesystem::path data_dir = state.data_dir_path;
        const std::shared_ptr<SecretStore> store = state.secret_store;
        auto moved = ledger_lock_last_resort(std::move(*taken));
        taken.reset();
        if (!moved.ok()) {
            // The old ledger was closed on the way; the folder's ledger goes back in its place.
            if (auto reopened = ledger_recover_interrupted(data_dir, store); reopened.ok())
                app_install_ledger(state, std::move(reopened).value());
            // Runs whether or not the reopening worked, and the caller gets the error of the
            // failed start over, not one from the recovery.
            interrupted_record_pending(state);
            return std::move(moved).error();
        }
        // An unlocked period earned on the old ledger must not carry over to the new one.
        lock_grace_end(state);
        std::filesystem::path where = moved->folder;
        app_install_ledger(state, std::move(moved->context));
        interrupted_record_pending(state);
        return where;
    }));
    // File names on Linux can hold bytes that are not UTF-8, which the JSON library refuses to
    // write by default; the lossy text keeps the answer valid.
    return nlohmann::json(utf8_lossy(folder.string()));
}

} // namespace commands
} // namespace kesra::app
