// The operating system's identity check before the ledger's saved passwords are used: whether it
// can be offered, and one verification with a prompt text. This system offers none, so the built-in
// check answers "unsupported" and "unavailable" ("disabled") at once without showing anything; a
// test build installs its own check in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesra::app {

// Why the availability check says no, in wire order.
enum class OsCheckReason : std::uint8_t {
    unsupported,
    device_not_present,
    not_configured,
    disabled_by_policy,
    device_busy,
    unknown,
};

// Why the identity check cannot be used, in wire order.
enum class UnlockUnavailable : std::uint8_t {
    disabled,
    device_not_present,
    not_configured,
    disabled_by_policy,
    device_busy,
    ledger_closed,
    unknown,
};

// "disabled", "device_not_present", ...
std::string_view unlock_unavailable_name(UnlockUnavailable reason);
// "unsupported" is "disabled"; every other reason keeps its name.
UnlockUnavailable unlock_unavailable_from(OsCheckReason reason);

struct IdentityCheckOutcome {
    enum class Kind : std::uint8_t { verified, cancelled, unavailable };
    Kind kind = Kind::unavailable;
    std::uint8_t detail = 0; // verified: what the check tells
    UnlockUnavailable reason = UnlockUnavailable::disabled;
};

class IdentityCheck {
public:
    virtual ~IdentityCheck() = default;
    // None when the check can be offered.
    virtual std::optional<OsCheckReason> os_availability_task() = 0;
    // Asks the user, in the window of `label`, with `prompt`.
    virtual IdentityCheckOutcome os_verify_task(const std::string& label, const std::string& prompt) = 0;
};

// The check to use: the one given (AppState's; tests put their own), or the built-in one for none.
std::shared_ptr<IdentityCheck> identity_check(std::shared_ptr<IdentityCheck> given);

} // namespace kesra::app
