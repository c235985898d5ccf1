// The app-lock state. The status takes the larger count and the later wait of the meta values and
// the marker, and a marker that is on keeps the lock on, so a replaced or restored kesra.db gives
// neither new tries nor an open ledger.
#include "kesra/ledger_lock.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "kesra/crypto.hpp"
#include "kesra/json.hpp"
#include "kesra/ledger_writes.hpp"
#include "util/enum_names.hpp"

namespace kesra {

namespace {

// The grace values accepted from the ledger, in seconds. -1 stands outside the scale:
// lock_status_from treats it as longer than any limit a policy sets.
constexpr std::array<std::int64_t, 6> kGraceChoices{-1, 0, 60, 300, 900, 3600};
constexpr std::int64_t kFirstWaitSecs = 300;
constexpr std::int64_t kMaxWaitSecs = 3600;
constexpr std::size_t kPasscodeDigits = 4;
constexpr std::array<std::string_view, 4> kMethodNames{"none", "os", "passcode", "unrecognised"};
constexpr std::array<std::string_view, 4> kOutcomeNames{"accepted", "wrong", "waiting", "not_passcode"};

// The whole text has to be the number: "12x", an empty text and a value too large for T all give
// nothing.
template <class T> std::optional<T> parse_whole(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// Decimal unsigned, one optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    // from_chars accepts no "+", so it is taken off here; a second one, as in "++5", still fails.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '-')
        return std::nullopt;
    return parse_whole<std::uint32_t>(text);
}

// Decimal signed, one optional leading "+" or "-".
std::optional<std::int64_t> parse_i64(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars would read the "-" itself, so "+-5" has to be refused here.
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    return parse_whole<std::int64_t>(text);
}

// No entry means no lock, but text that is not a known name becomes `unrecognised`, which keeps
// the lock on. Damaged text therefore does not open the ledger.
LockMethod method_from_text(const std::optional<std::string>& text) {
    if (!text)
        return LockMethod::none;
    return detail::enum_from_name<LockMethod>(kMethodNames, *text).value_or(LockMethod::unrecognised);
}

bool is_four_digits(std::string_view code) {
    return code.size() == kPasscodeDigits &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The wait after the f-th consecutive failure: none before the fifth, then 300 s doubling to 3600 s.
std::int64_t wait_after(std::uint32_t f, std::int64_t now) {
    if (f < kLockFreeTries)
        return 0;
    // The cap of 16 keeps the shift in range for any count, as 300 << 16 still fits easily. From
    // kLockFreeTries failures on the waits are 300, 600, 1200 and 2400 s; the next would be 4800
    // and is held at 3600.
    const std::uint32_t doublings = std::min<std::uint32_t>(f - kLockFreeTries, 16);
    const std::int64_t secs = std::min(kFirstWaitSecs << doublings, kMaxWaitSecs);
    // If the sum would overflow, the wait ends at the largest time there is instead of wrapping
    // round to a past one.
    return now > std::numeric_limits<std::int64_t>::max() - secs ? std::numeric_limits<std::int64_t>::max()
                                                                 : now + secs;
}

std::uint32_t larger_failures(const LockMeta& meta, const std::optional<Marker>& marker) {
    return marker ? std::max(meta.failures, marker->failures) : meta.failures;
}

// Without a marker a negative stored time is raised to 0, which means no wait.
std::int64_t later_wait(const LockMeta& meta, const std::optional<Marker>& marker) {
    return marker ? std::max(meta.wait_until, marker->wait_until) : std::max<std::int64_t>(meta.wait_until, 0);
}

} // namespace

std::string_view lock_method_name(LockMethod m) {
    return detail::enum_name(kMethodNames, m);
}

std::string_view passcode_outcome_name(PasscodeOutcome::Kind k) {
    return detail::enum_name(kOutcomeNames, k);
}

// Absent entries keep the defaults of LockMeta; the handling of unreadable ones differs by field,
// as they carry different risks.
LockMeta lock_meta_parse(const std::optional<std::string>& method, const std::optional<std::string>& failures,
                         const std::optional<std::string>& wait_until, const std::optional<std::string>& grace_secs,
                         std::optional<std::string> passcode) {
    LockMeta meta;
    meta.method = method_from_text(method);
    // An unreadable count is taken as kLockFreeTries, so damaging the entry does not win back free
    // tries: the next wrong code already brings a wait.
    if (failures)
        meta.failures = parse_u32(*failures).value_or(kLockFreeTries);
    if (wait_until)
        meta.wait_until = parse_i64(*wait_until).value_or(0);
    if (grace_secs) {
        const auto g = parse_i64(*grace_secs);
        // A grace outside the fixed choices is ignored and the default stays.
        if (g && std::find(kGraceChoices.begin(), kGraceChoices.end(), *g) != kGraceChoices.end())
            meta.grace_secs = *g;
    }
    meta.passcode = std::move(passcode);
    return meta;
}

// Anything that cannot be read as a marker gives one that is on with zero counts, so damage can
// keep the lock on but not take it off. Only "on" is required; absent counts keep their defaults,
// while a count of the wrong type makes the whole marker damaged.
Marker lock_marker_parse(std::span<const std::uint8_t> bytes) {
    const Marker damaged{true, 0, 0};
    const auto doc = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!doc.ok() || !doc->is_object())
        return damaged;
    Marker marker;
    const json::Value* on = doc->last("on");
    if (!on || !on->is_bool())
        return damaged;
    marker.on = *on->as_bool();
    if (const json::Value* f = doc->last("failures")) {
        const auto n = f->as_u64();
        if (!n || *n > std::numeric_limits<std::uint32_t>::max())
            return damaged;
        marker.failures = static_cast<std::uint32_t>(*n);
    }
    if (const json::Value* w = doc->last("wait_until")) {
        const auto n = w->as_i64();
        if (!n)
            return damaged;
        marker.wait_until = *n;
    }
    return marker;
}

// The values are a boolean and two integers, so no escaping is needed. The keys have to stay the
// ones lock_marker_parse looks up.
std::string lock_marker_json(const Marker& marker) {
    return std::string("{\"on\":") + (marker.on ? "true" : "false") +
           ",\"failures\":" + std::to_string(marker.failures) + ",\"wait_until\":" + std::to_string(marker.wait_until) +
           "}";
}

LockPolicy lock_policy_from(const MachinePolicy& policy) {
    LockPolicy p;
    p.required = policy.require_ledger_lock;
    // Left empty when the machine policy sets no limit, which lock_status_from reads as no cap on
    // the grace.
    if (policy.ledger_lock_max_grace_secs)
        p.max_grace_secs = static_cast<std::int64_t>(*policy.ledger_lock_max_grace_secs);
    return p;
}

// Combines the ledger's values, the marker and the policy without reading or writing anything
// itself. `needs_method` tells that the lock is on but has no usable way to open it.
LockStatus lock_status_from(const LockMeta& meta, const std::optional<Marker>& marker, const LockPolicy& policy) {
    LockStatus s;
    // Either source is enough. With a replaced kesra.db the method is none, but a marker that is
    // on still leads into the branch below.
    const bool set_up = meta.method != LockMethod::none || (marker && marker->on);
    if (set_up) {
        s.on = true;
        s.policy_only = false;
        switch (meta.method) {
        case LockMethod::os:
            s.method = LockMethod::os;
            s.needs_method = false;
            break;
        case LockMethod::passcode:
            s.method = LockMethod::passcode;
            // The passcode method without a stored passcode leaves nothing to compare with, so the
            // lock stays on and a method has to be set again.
            s.needs_method = !meta.passcode.has_value();
            break;
        case LockMethod::none:
        case LockMethod::unrecognised:
            s.method = LockMethod::none;
            s.needs_method = true;
            break;
        }
    } else {
        // Nothing was set up, so the three flags follow the policy together: a required lock is
        // on, lacks a method and exists by policy only.
        s.on = s.needs_method = s.policy_only = policy.required;
        s.method = LockMethod::none;
    }
    s.required = policy.required;
    s.max_grace_secs = policy.max_grace_secs;
    s.grace_secs = meta.grace_secs;
    if (policy.max_grace_secs) {
        const std::int64_t g = *policy.max_grace_secs;
        // The grace is lowered to the limit, never raised. With a limit of 300, a grace of 900 or
        // -1 becomes 300 and one of 60 stays.
        if (!(meta.grace_secs != -1 && meta.grace_secs < g))
            s.grace_secs = g;
    }
    s.failures = larger_failures(meta, marker);
    s.wait_until = later_wait(meta, marker);
    return s;
}

// The first entry that cannot be read ends the load with its error. That is not the same as an
// absent entry, which lock_meta_parse takes as unset.
Result<LockMeta> lock_meta_load(SqlConnection& conn) {
    KESRA_TRY_ASSIGN(method, ledger_meta_get(conn, kMetaLockMethod));
    KESRA_TRY_ASSIGN(failures, ledger_meta_get(conn, kMetaLockFailures));
    KESRA_TRY_ASSIGN(wait_until, ledger_meta_get(conn, kMetaLockWaitUntil));
    KESRA_TRY_ASSIGN(grace, ledger_meta_get(conn, kMetaLockGraceSecs));
    KESRA_TRY_ASSIGN(passcode, ledger_meta_get(conn, kMetaLockPasscode));
    return lock_meta_parse(method, failures, wait_until, grace, std::move(passcode));
}

Result<std::optional<Marker>> lock_marker_read(SecretStore& store) {
    auto read = store.get(kLockMarkerEntry);
    // A portable marker that no longer opens (sealed under another passphrase by a change cut
    // short) is damaged: the lock stays on rather than every status failing.
    if (!read.ok() && read.error().code() == ErrorCode::UnlockFailed)
        return std::optional<Marker>(Marker{true, 0, 0});
    KESRA_TRY_ASSIGN(bytes, std::move(read));
    // No marker at all is an ordinary state and leaves the decision to the ledger's values and the
    // policy.
    if (!bytes)
        return std::optional<Marker>();
    return std::optional<Marker>(lock_marker_parse(bytes->bytes()));
}

Result<LockStatus> lock_status_compute(SqlConnection& conn, SecretStore& store, const LockPolicy& policy) {
    KESRA_TRY_ASSIGN(meta, lock_meta_load(conn));
    KESRA_TRY_ASSIGN(marker, lock_marker_read(store));
    return lock_status_from(meta, marker, policy);
}

Result<LockStatus> lock_status_with_policy(SqlConnection& conn, SecretStore& store) {
    return lock_status_compute(conn, store, lock_policy_from(policy_load_system()));
}

// Writes the same counts to the ledger and to the marker. Both are needed because the status takes
// the larger: resetting only one would leave the old count and wait in force.
Status lock_store_counters(SqlConnection& conn, SecretStore& store, bool on, std::uint32_t failures,
                           std::int64_t wait_until) {
    KESRA_TRY(ledger_meta_set(conn, kMetaLockFailures, std::to_string(failures)));
    KESRA_TRY(ledger_meta_set(conn, kMetaLockWaitUntil, std::to_string(wait_until)));
    const std::string marker = lock_marker_json(Marker{on, failures, wait_until});
    return store.set(kLockMarkerEntry, crypto::as_bytes(marker));
}

// Checks one try and stores its outcome in both places. The order matters: method, then wait, then
// code, so a try made during a wait neither tests the code nor adds to the count.
Result<PasscodeOutcome> lock_check_passcode(SqlConnection& conn, SecretStore& store, const SecretString& passcode,
                                            std::int64_t now) {
    using Kind = PasscodeOutcome::Kind;
    KESRA_TRY_ASSIGN(meta, lock_meta_load(conn));
    KESRA_TRY_ASSIGN(marker, lock_marker_read(store));
    // Without a passcode to compare with, nothing is counted or written.
    if (meta.method != LockMethod::passcode || !meta.passcode)
        return PasscodeOutcome{Kind::not_passcode, 0, 0};

    const std::int64_t wait_until = later_wait(meta, marker);
    // The wait is over once `now` reaches `wait_until`; at equal times a try is already allowed.
    if (wait_until > now)
        return PasscodeOutcome{Kind::waiting, 0, wait_until};

    const std::string_view code = passcode.view();
    // The cheap form check comes first and spares the costly Argon2 run for input that cannot
    // match. Such input still counts as a wrong try below.
    if (is_four_digits(code) && crypto::argon2_phc_verify(*meta.passcode, crypto::as_bytes(code))) {
        // The marker is written as on: a right passcode clears the counts but does not turn the
        // lock off.
        KESRA_TRY(lock_store_counters(conn, store, true, 0, 0));
        return PasscodeOutcome{Kind::accepted, 0, 0};
    }

    const std::uint32_t before = larger_failures(meta, marker);
    // The count stays at its maximum instead of wrapping to 0, which would give new free tries.
    const std::uint32_t f = before == std::numeric_limits<std::uint32_t>::max() ? before : before + 1;
    const std::int64_t new_wait = wait_after(f, now);
    KESRA_TRY(lock_store_counters(conn, store, true, f, new_wait));
    // The first wrong try leaves kLockFreeTries - 1; at kLockFreeTries and beyond it is 0, and the
    // test keeps the unsigned subtraction from wrapping.
    const std::uint32_t tries_left = f <= kLockFreeTries ? kLockFreeTries - f : 0;
    return PasscodeOutcome{Kind::wrong, tries_left, new_wait};
}

Result<LockStatus> lock_clear_failures(SqlConnection& conn, SecretStore& store) {
    // Computed with a default policy, not the machine's, so that a lock demanded only by policy is
    // not written into the marker as one that was set up and would outlast the policy.
    KESRA_TRY_ASSIGN(plain, lock_status_compute(conn, store, LockPolicy{}));
    KESRA_TRY(lock_store_counters(conn, store, plain.on, 0, 0));
    return lock_status_with_policy(conn, store);
}

// Method, passcode and marker all have to go: a marker left on would keep the lock on by itself.
// The status returned may still be on when the machine policy requires a lock.
Result<LockStatus> lock_turn_off(SqlConnection& conn, SecretStore& store) {
    KESRA_TRY(ledger_meta_set(conn, kMetaLockMethod, lock_method_name(LockMethod::none)));
    KESRA_TRY(lock_delete_passcode(conn));
    KESRA_TRY(lock_store_counters(conn, store, false, 0, 0));
    return lock_status_with_policy(conn, store);
}

Status lock_delete_passcode(SqlConnection& conn) {
    return ledger_meta_delete(conn, kMetaLockPasscode);
}

Result<LockStatus> ledger_lock_status(LedgerContext& context) {
    if (!context.store)
        return CoreError::invalid_argument("no secret store");
    // The guard is held until the status is complete, as the connection is used through it.
    LedgerGuard guard = context.ledger.lock();
    return lock_status_with_policy(guard.conn(), *context.store);
}

Result<LockStatus> lock_reset_failures(LedgerContext& context) {
    if (!context.store)
        return CoreError::invalid_argument("no secret store");
    // The reading of the old state and the storing of the new counts happen inside one write call.
    return context.ledger.write([&](SqlConnection& conn) { return lock_clear_failures(conn, *context.store); });
}

Result<PasscodeOutcome> ledger_check_passcode(LedgerContext& context, const SecretString& passcode, std::int64_t now) {
    if (!context.store)
        return CoreError::invalid_argument("no secret store");
    // The count is read, compared and stored inside one write call, and the caller supplies `now`,
    // so the waits depend on its clock.
    return context.ledger.write(
        [&](SqlConnection& conn) { return lock_check_passcode(conn, *context.store, passcode, now); });
}

// For operations that must not run while a lock is set. It looks only at whether the lock is on,
// not at a passcode entered before, and a status that cannot be read also comes back as an error,
// not as permission.
Status lock_refuse_if_on(LedgerContext& context) {
    KESRA_TRY_ASSIGN(status, ledger_lock_status(context));
    if (status.on)
        return CoreError::ledger_locked();
    return ok_status();
}

} // namespace kesra
