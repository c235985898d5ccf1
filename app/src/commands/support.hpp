// The small helpers of the forms: how strong the passwords of a generator policy are, and how
// strong one typed password is. Neither reads the ledger, the settings or the app lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "commands/context.hpp"
#include "commands/door.hpp"
#include "kesra/password.hpp"

namespace kesra::app {

struct StrengthForPolicyArgs {
    std::uint64_t length = 0;
    bool symbols = false;
    bool exclude_lookalikes = false;
    static constexpr auto fields() {
        return std::array{field<&StrengthForPolicyArgs::length>("length"),
                          field<&StrengthForPolicyArgs::symbols>("symbols"),
                          field<&StrengthForPolicyArgs::exclude_lookalikes>("excludeLookalikes")};
    }
};

struct StrengthForPasswordArgs {
    SecretString password;
    static constexpr auto fields() { return std::array{field<&StrengthForPasswordArgs::password>("password")}; }
};

// {"bits", "gpu1": {"log10_seconds", "unit", "amount"}, "gpu100": {...}, "weak"}, each double as
// the shortest text that reads back as the same value.
std::string strength_text(const CrackTime& strength);

namespace commands {

Result<Answer> strength_for_policy(CommandContext& context, const StrengthForPolicyArgs& args);
Result<Answer> strength_for_password(CommandContext& context, const StrengthForPasswordArgs& args);

} // namespace commands
} // namespace kesra::app
