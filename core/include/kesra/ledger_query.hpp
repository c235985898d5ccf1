// Reading records: the ledger window's pages, searches by words of the label, note or source path
// or by the beginning of a file's SHA-256, single-record lookups, the kind check before a reveal,
// and the reveal path of extracted records. Every result leaves as LedgerRecord, without passwords.
// Not here: writing records (their life-cycle writes), password lookups (ledger_passwords.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/ledger.hpp"
#include "kesra/ledger_record.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

// A read transaction for the life of the scope (a savepoint; inside a transaction, that one): every
// read in it sees one state of the ledger. The connection's mutex must be held for as long.
class ReadScope {
public:
    explicit ReadScope(SqlConnection& conn) : conn_(conn) {}
    Status begin();
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    SqlConnection& conn_;
    bool open_ = false;
};

// The order of a page; the names are the wire names of a ledger page request.
enum class RecordSort : std::uint8_t { created_at, label, zip_size };

std::string_view record_sort_name(RecordSort s);
std::optional<RecordSort> record_sort_from_name(std::string_view name);

struct RecordQuery {
    // Words (all must match) or, from 6 hexadecimal digits on, the beginning of a SHA-256.
    std::string query;
    std::uint64_t offset = 0;
    std::uint32_t limit = 0;
    std::optional<bool> encrypted;
    std::optional<RecordFormat> format;
    RecordSort sort = RecordSort::created_at;
    bool descending = false;
};

struct RecordPage {
    std::vector<LedgerRecord> rows;
    // Every row that matches the query and the filters, whatever the offset and limit.
    std::uint64_t total = 0;
};

// ---- on the connection; the caller holds the ledger lock

// One page of the matching records and their total. User text reaches the database only as bound
// parameters; search words reach the full-text index only as quoted strings, so no text a user
// types can change or break the query. An offset past the end gives no rows and the full total.
// DB_ERROR for an engine failure or a row that does not convert (unknown status, kind or format,
// a column of the wrong type, an id that is not a UUID); no partial page is returned.
Result<RecordPage> ledger_query_records(SqlConnection& conn, const RecordQuery& query);

// The record with the id; nullopt when there is none.
Result<std::optional<LedgerRecord>> ledger_record_by_id(SqlConnection& conn, const Uuid& id);

// ---- on the ledger; these lock the connection themselves

Result<std::optional<LedgerRecord>> ledger_record_by_id_locked(Ledger& ledger, const Uuid& id);

// Succeeds when the record exists and has the expected kind. INVALID_ARGUMENT "no ledger record
// with id {}" or "record {} is a {} row" (the record's actual kind).
Status ledger_record_kind(Ledger& ledger, const Uuid& id, RecordKind expected);

// The password (or, with `owner`, the PDF owner password) of an extracted record, handed out for
// display with its "reveal" event; a created record is refused before any password is read.
Result<SecretString> ledger_reveal_for_record(Ledger& ledger, const Uuid& id, bool owner);

} // namespace kesra
