// Ledger records as the compact JSON text of records_to_json, written straight into a buffer: a
// page of rows through a JSON tree costs a good part of its query. The bytes are those of
// json_text(records_to_json(records)), escapes and replaced bytes included.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "kesra/ledger_record.hpp"
#include "kesra/secret.hpp"

namespace kesra {

// Appends "[", the records joined by ",", "]".
void records_json_append(std::string& out, std::span<const LedgerRecord> records);
void records_json_append(SecretString& out, std::span<const LedgerRecord> records);

// Room for the records' text when none of their texts needs an escape: what to reserve, so that a
// buffer grows at most once more.
std::size_t records_json_room(std::span<const LedgerRecord> records);

} // namespace kesra
