// The default passwords kept in the ledger, one for new ZIP archives and one for protected PDFs,
// that the "fixed" password modes use: which are stored, revealing one behind the app lock, and
// storing or clearing one (also behind the lock, so that nobody at a locked program swaps them).
#pragma once

#include <array>
#include <string_view>

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

enum class DefaultPasswordKind : std::uint8_t { zip, pdf };
inline constexpr std::array<std::string_view, 2> kDefaultPasswordKindWords{"zip", "pdf"};

struct DefaultPasswordKindArgs {
    DefaultPasswordKind kind = DefaultPasswordKind::zip;
    static constexpr auto fields() {
        return std::array{field<&DefaultPasswordKindArgs::kind>("kind", kDefaultPasswordKindWords)};
    }
};

struct DefaultPasswordSetArgs {
    DefaultPasswordKind kind = DefaultPasswordKind::zip;
    SecretString password;
    static constexpr auto fields() {
        return std::array{field<&DefaultPasswordSetArgs::kind>("kind", kDefaultPasswordKindWords),
                          field<&DefaultPasswordSetArgs::password>("password")};
    }
};

namespace commands {

// {"zip": stored, "pdf": stored}; no lock gate.
Result<Answer> default_password_status(CommandContext& context, const NoArgs& args);
// The stored password, or null.
Result<Answer> default_password_reveal(CommandContext& context, const DefaultPasswordKindArgs& args);
Result<Answer> default_password_set(CommandContext& context, const DefaultPasswordSetArgs& args);
// Clearing one that is not stored succeeds.
Result<Answer> default_password_clear(CommandContext& context, const DefaultPasswordKindArgs& args);

} // namespace commands
} // namespace kesra::app
