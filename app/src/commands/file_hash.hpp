// Whether a file on disk is still the one a ledger record knows: its SHA-256 against the record's.
#pragma once

#include <array>
#include <string>

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

struct VerifyFileHashArgs {
    RecordId id;
    std::string path;
    static constexpr auto fields() {
        return std::array{field<&VerifyFileHashArgs::id>("id"),
                          field<&VerifyFileHashArgs::path>("path", PathRule::input)};
    }
};

namespace commands {

// {"matches", "sha256", "expected"}; the lock gate and the record are checked before the file is
// opened.
Result<Answer> verify_file_hash(CommandContext& context, const VerifyFileHashArgs& args);

} // namespace commands
} // namespace kesra::app
