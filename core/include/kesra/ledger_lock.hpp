// The app lock's stored state: the method, failure count, waiting time, grace period and passcode
// hash kept in the ledger's meta table, and its copy (the marker) in the secret store, so that
// replacing kesra.db neither resets the tries nor removes the lock. Here: the status the desktop
// shows and obeys, the passcode check with its back-off, clearing the counters, turning the lock off.
// Not here: the desktop commands that choose a method, set the passcode or the grace period, unlock
// or start over (start-over is ledger_quarantine.hpp), nor the unlocked period itself.
//
// Connection operations run on a connection whose ledger lock the caller holds (usually inside the
// caller's BEGIN IMMEDIATE); context operations lock the ledger themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kesra/ledger.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/policy.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/secret_store.hpp"

namespace kesra {

inline constexpr std::string_view kMetaLockMethod = "lock.method";
inline constexpr std::string_view kMetaLockFailures = "lock.failures";
inline constexpr std::string_view kMetaLockWaitUntil = "lock.wait_until";
inline constexpr std::string_view kMetaLockGraceSecs = "lock.grace_secs";
inline constexpr std::string_view kMetaLockPasscode = "lock.passcode";

// Wrong passcodes before checks start to wait, and before starting over is offered.
inline constexpr std::uint32_t kLockFreeTries = 5;
inline constexpr std::int64_t kLockDefaultGraceSecs = 300;

enum class LockMethod : std::uint8_t { none, os, passcode, unrecognised };

// "none", "os", "passcode"; an unrecognised method has the name "unrecognised".
std::string_view lock_method_name(LockMethod m);

// The lock's meta keys as read: a missing method is none, a missing or unparsable count 0 or 5 (an
// unparsable count gives no extra tries), a missing or unparsable wait 0, a grace period outside
// -1, 0, 60, 300, 900, 3600 is 300.
struct LockMeta {
    LockMethod method = LockMethod::none;
    std::uint32_t failures = 0;
    std::int64_t wait_until = 0; // Unix seconds
    std::int64_t grace_secs = kLockDefaultGraceSecs;
    std::optional<std::string> passcode; // PHC string
};

// The copy of the lock state in the secret store entry "ledger-lock-v1".
struct Marker {
    bool on = false;
    std::uint32_t failures = 0;
    std::int64_t wait_until = 0;
    bool operator==(const Marker&) const = default;
};

// The administrator rules the status needs.
struct LockPolicy {
    bool required = false;
    std::optional<std::int64_t> max_grace_secs;
};

struct LockStatus {
    std::optional<std::int64_t> max_grace_secs;
    std::int64_t grace_secs = kLockDefaultGraceSecs;
    std::int64_t wait_until = 0;
    std::uint32_t failures = 0;
    bool on = false;
    bool needs_method = false;
    bool required = false;
    bool policy_only = false;
    LockMethod method = LockMethod::none; // never unrecognised
    bool operator==(const LockStatus&) const = default;
};

struct PasscodeOutcome {
    enum class Kind : std::uint8_t { accepted, wrong, waiting, not_passcode };
    Kind kind = Kind::not_passcode;
    std::uint32_t tries_left = 0; // wrong only
    std::int64_t wait_until = 0;  // wrong (0: nothing to wait for) and waiting
    bool operator==(const PasscodeOutcome&) const = default;
};

// The wire names "accepted", "wrong", "waiting", "not_passcode".
std::string_view passcode_outcome_name(PasscodeOutcome::Kind k);

// ---- Parsing and the core computation (no I/O)

LockMeta lock_meta_parse(const std::optional<std::string>& method, const std::optional<std::string>& failures,
                         const std::optional<std::string>& wait_until, const std::optional<std::string>& grace_secs,
                         std::optional<std::string> passcode);

// A damaged marker (not JSON, "on" missing, wrong types) reads as on with no failures.
Marker lock_marker_parse(std::span<const std::uint8_t> bytes);
// Compact, keys in the order on, failures, wait_until.
std::string lock_marker_json(const Marker& marker);

LockPolicy lock_policy_from(const MachinePolicy& policy);

LockStatus lock_status_from(const LockMeta& meta, const std::optional<Marker>& marker, const LockPolicy& policy);

// ---- Connection operations (the caller holds the ledger lock). Meta errors are DB_ERROR, store
// errors as the store reports them.

Result<LockMeta> lock_meta_load(SqlConnection& conn);
Result<std::optional<Marker>> lock_marker_read(SecretStore& store);

Result<LockStatus> lock_status_compute(SqlConnection& conn, SecretStore& store, const LockPolicy& policy);
// With the machine policy read afresh.
Result<LockStatus> lock_status_with_policy(SqlConnection& conn, SecretStore& store);

// Writes the counters to meta, then the marker to the store; the first error stops.
Status lock_store_counters(SqlConnection& conn, SecretStore& store, bool on, std::uint32_t failures,
                           std::int64_t wait_until);

// Checks a passcode at Unix time `now`. Wrong or malformed codes count a failure; from the fifth on,
// checks wait 300 s doubling per failure up to 3600 s. While waiting nothing is checked or counted.
// The counters are written before the outcome is returned; a failed write returns the error and
// no outcome, and the caller rolls back.
Result<PasscodeOutcome> lock_check_passcode(SqlConnection& conn, SecretStore& store, const SecretString& passcode,
                                            std::int64_t now);

// Counters back to 0 in both copies; the status with the machine policy.
Result<LockStatus> lock_clear_failures(SqlConnection& conn, SecretStore& store);

// Method none, no passcode, counters 0 and the marker off; the status with the machine policy.
Result<LockStatus> lock_turn_off(SqlConnection& conn, SecretStore& store);

Status lock_delete_passcode(SqlConnection& conn);

// ---- Context operations (they lock the ledger)

Result<LockStatus> ledger_lock_status(LedgerContext& context);

// lock_clear_failures in its own transaction.
Result<LockStatus> lock_reset_failures(LedgerContext& context);

// lock_check_passcode in its own transaction, committed before the outcome is returned, so a process
// that ends right after the answer cannot lose the counted failure.
Result<PasscodeOutcome> ledger_check_passcode(LedgerContext& context, const SecretString& passcode, std::int64_t now);

// LEDGER_LOCKED while the lock is on.
Status lock_refuse_if_on(LedgerContext& context);

} // namespace kesra
