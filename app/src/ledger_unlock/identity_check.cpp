/*
 * Turns the reasons why an identity check cannot be used into their wire names, and supplies a
 * check that refuses at once when the caller has none. An availability reason is first mapped to
 * an unlock reason, whose value then picks the name from a table.
 */
#include "ledger_unlock/identity_check.hpp"

#include <array>
#include <utility>

namespace kesra::app {
namespace {

// Indexed by the enum value, so the order must match UnlockUnavailable: ledger_closed is 5 and
// finds the sixth name. A new enumerator needs its name at the same position.
constexpr std::array<std::string_view, 7> kUnavailableNames{
    "disabled", "device_not_present", "not_configured", "disabled_by_policy", "device_busy", "ledger_closed",
    "unknown"};

// Nothing here can check who sits in front of the screen.
class NoIdentityCheck final : public IdentityCheck {
public:
    // unlock_unavailable_from turns this into disabled, the same reason os_verify_task gives.
    std::optional<OsCheckReason> os_availability_task() override { return OsCheckReason::unsupported; }
    IdentityCheckOutcome os_verify_task(const std::string&, const std::string&) override {
        return {.kind = IdentityCheckOutcome::Kind::unavailable, .reason = UnlockUnavailable::disabled};
    }
};

} // namespace

std::string_view unlock_unavailable_name(UnlockUnavailable reason) {
    return kUnavailableNames[static_cast<std::size_t>(reason)];
}

UnlockUnavailable unlock_unavailable_from(OsCheckReason reason) {
    switch (reason) {
    case OsCheckReason::unsupported:
        return UnlockUnavailable::disabled;
    case OsCheckReason::device_not_present:
        return UnlockUnavailable::device_not_present;
    case OsCheckReason::not_configured:
        return UnlockUnavailable::not_configured;
    case OsCheckReason::disabled_by_policy:
        return UnlockUnavailable::disabled_by_policy;
    case OsCheckReason::device_busy:
        return UnlockUnavailable::device_busy;
    case OsCheckReason::unknown:
        break;
    }
    return UnlockUnavailable::unknown;
}

std::shared_ptr<IdentityCheck> identity_check(std::shared_ptr<IdentityCheck> given) {
    // Made once; calls that bring no check of their own share it.
    static const auto built_in = std::make_shared<NoIdentityCheck>();
    return given ? std::move(given) : built_in;
}

} // namespace kesra::app
