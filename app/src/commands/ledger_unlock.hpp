// The commands around the operating system's identity check before saved passwords are used:
// whether it can be offered, an extraction that tries every saved password (after the check, or in
// the app lock's unlocked period), the reveal of an extracted record's password after the check,
// and the name and time of the record whose saved password opened an archive.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

// What the unlocked period stands in for as the source of a saved-password search.
inline constexpr std::uint8_t kUnlockedPeriodSource = 3;

struct LedgerUnlockStartArgs {
    std::string path;
    std::optional<std::string> dest_dir;
    std::optional<bool> flat;
    static constexpr auto fields() {
        return std::array{field<&LedgerUnlockStartArgs::path>("path", PathRule::input),
                          field<&LedgerUnlockStartArgs::dest_dir>("destDir", PathRule::input),
                          field<&LedgerUnlockStartArgs::flat>("flat")};
    }
};

struct ExtractedPasswordRevealArgs {
    RecordId id;
    std::optional<bool> owner;
    static constexpr auto fields() {
        return std::array{field<&ExtractedPasswordRevealArgs::id>("id"),
                          field<&ExtractedPasswordRevealArgs::owner>("owner")};
    }
};

namespace commands {

Result<Answer> ledger_unlock_status(CommandContext& context, const NoArgs& args);
Result<Answer> ledger_unlock_start(CommandContext& context, const LedgerUnlockStartArgs& args);
Result<Answer> extracted_password_reveal(CommandContext& context, const ExtractedPasswordRevealArgs& args);
Result<Answer> ledger_unlock_source(CommandContext& context, const RecordIdArgs& args);

} // namespace commands
} // namespace kesra::app
