// Mail texts: one mail template filled for one ledger record ({name}, {password}, {sha256},
// {created}, {size}, {note}), and the size text it uses. Not the templates themselves (the
// settings model keeps them) and not the clipboard copy of the result.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "kesra/i18n.hpp"
#include "kesra/ledger_record.hpp"
#include "kesra/secret.hpp"

namespace kesra {

// The body with each placeholder replaced; anything else in braces stays as written. The result
// may hold the password, so it is a secret buffer. Never fails.
SecretString mail_render(std::string_view body, const LedgerRecord& record, std::optional<std::string_view> password,
                         Language language);

// "512 B", "1.5 KB", "10 KB", "1024 TB": one decimal below 10, none from 10 on.
std::string mail_size_text(std::uint64_t bytes);

// An RFC 3339 time shown as "2026/10/31 15:30" at the UTC offset in force at `now` (local time);
// the stored text unchanged when it does not parse.
std::string mail_created_text(std::string_view stored, std::time_t now);

} // namespace kesra
