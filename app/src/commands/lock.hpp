// The app lock's commands: its status and the OS check's availability, the passcode and OS
// verifications, turning the lock on and off, the unlocked-period setting, the proof of
// ownership by a backup or recovery key, and starting over with a new ledger after five wrong
// passcodes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/context.hpp"
#include "commands/door.hpp"
#include "kesra/ledger_lock.hpp"

namespace kesra::app {

// A passcode try's answer: {"result", "tries_left" when wrong, "wait_until" when wrong or
// waiting}. The outcome is the lock's or a backup import's, whose kinds share those names.
template <class Outcome> std::string passcode_try_text(const Outcome& outcome, std::string_view result) {
    nlohmann::ordered_json answer;
    answer["result"] = result;
    if (outcome.kind == Outcome::Kind::wrong)
        answer["tries_left"] = outcome.tries_left;
    if (outcome.kind == Outcome::Kind::wrong || outcome.kind == Outcome::Kind::waiting)
        answer["wait_until"] = outcome.wait_until;
    return answer.dump();
}

struct LockVerifyPasscodeArgs {
    SecretString code;
    std::optional<bool> for_change;
    static constexpr auto fields() {
        return std::array{field<&LockVerifyPasscodeArgs::code>("code"),
                          field<&LockVerifyPasscodeArgs::for_change>("forChange")};
    }
};

struct LockVerifyOsArgs {
    std::optional<bool> for_change;
    static constexpr auto fields() { return std::array{field<&LockVerifyOsArgs::for_change>("forChange")}; }
};

// LockMethod's words in its order; "none" is refused by the command itself.
inline constexpr std::array<std::string_view, 3> kLockMethodWords{"none", "os", "passcode"};

struct LockEnableArgs {
    LockMethod method = LockMethod::none;
    std::optional<SecretString> passcode;
    std::optional<SecretString> confirm;
    static constexpr auto fields() {
        return std::array{field<&LockEnableArgs::method>("method", kLockMethodWords),
                          field<&LockEnableArgs::passcode>("passcode"), field<&LockEnableArgs::confirm>("confirm")};
    }
};

struct LockSetGraceArgs {
    std::int64_t secs = 0;
    static constexpr auto fields() { return std::array{field<&LockSetGraceArgs::secs>("secs")}; }
};

struct LockRecoveryProofArgs {
    std::string path;
    SecretString passphrase;
    static constexpr auto fields() {
        return std::array{field<&LockRecoveryProofArgs::path>("path", PathRule::input),
                          field<&LockRecoveryProofArgs::passphrase>("passphrase")};
    }
};

// Passes when the lock is off (read twice) or, when it is on for any reason, by taking the change
// window; LEDGER_LOCKED otherwise. What turning the lock off and setting its grace length need.
Status lock_change_gate(AppState& state, LedgerContext& ledger);

namespace commands {

Result<Answer> lock_status(CommandContext& context, const NoArgs& args);
Result<Answer> lock_os_status(CommandContext& context, const NoArgs& args);
Result<Answer> lock_verify_passcode(CommandContext& context, const LockVerifyPasscodeArgs& args);
Result<Answer> lock_verify_os(CommandContext& context, const LockVerifyOsArgs& args);
Result<Answer> lock_enable(CommandContext& context, const LockEnableArgs& args);
Result<Answer> lock_disable(CommandContext& context, const NoArgs& args);
Result<Answer> lock_set_grace(CommandContext& context, const LockSetGraceArgs& args);
Result<Answer> lock_recovery_proof(CommandContext& context, const LockRecoveryProofArgs& args);
// From the main window only, with no job registered and nobody else holding the ledger: the old
// ledger moved to a quarantine folder (its path answered), a new one with the lock off in its place.
Result<Answer> lock_start_over(CommandContext& context, const NoArgs& args);

} // namespace commands
} // namespace kesra::app
