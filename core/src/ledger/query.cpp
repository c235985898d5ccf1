// Record pages and searches, in two steps: which records match (every record, or a set of rowids
// from the hash index, the full-text index and the search table, whose rows a connection keeps and
// then also finds full-text terms in), which gives the total, and then the page, read along the
// index of its sort order (or along the order a deep page kept, see KeptState in
// record_search.hpp). The statements are kept prepared on the connection. The only text that comes from the caller
// travels as bound parameters: full-text terms each as a quoted FTS5 string, hash prefixes as
// plain text; short terms are matched in our own code as LIKE matches them (record_search.hpp).
// The LIMIT and OFFSET numbers and the rowids written into statements are our own integers.
#include "kesra/ledger_query.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "kesra/hex.hpp"
#include "kesra/ledger_passwords.hpp"
#include "kesra/utf8.hpp"
#include "ledger/record_search.hpp"
#include "util/ascii_case.hpp"
#include "util/enum_names.hpp"
#include "util/text_trim.hpp"

namespace kesra {
namespace {

constexpr std::array<std::string_view, 3> kSortNames{"created_at", "label", "zip_size"};

constexpr std::string_view kColumns = "r.id, r.status, r.label, r.source_path, r.output_path, r.zip_size, "
                                      "r.entry_count, r.note, r.created_at, r.sha256, r.verified, r.encrypted, "
                                      "r.purged_at, r.kind, r.format, r.pdf_restrictions, r.recovered_at";

// Terms of fewer characters cannot be found through the trigram index.
constexpr std::size_t kFullTextTermChars = 3;
constexpr std::size_t kHashPrefixMinBytes = 6;
// Each short term is one more look at every search row; a query may hold this many.
constexpr std::size_t kMaxShortTerms = 32000;

// ---- choosing the records

// The records a query selects: every record, or every record of one format (no words, no hash,
// no other filter); or a set, whose members all have `format` when it is given.
struct Selection {
    bool all = false;
    std::optional<RecordFormat> format;
    ledger::RowSet set;
};

// The lowered text when it may be the beginning of a SHA-256, else nullopt.
std::optional<std::string> hash_prefix(std::string_view query) {
    const std::string_view trimmed = detail::trim_white_space(query);
    if (trimmed.size() < kHashPrefixMinBytes || !std::all_of(trimmed.begin(), trimmed.end(), is_hex_digit))
        return std::nullopt;
    return util::ascii_lowered(trimmed);
}

// The hash search as a range of the sha256 index: stored hashes are hexadecimal, so the
// texts that begin with the prefix are those from the prefix up to the prefix with its last digit
// raised by one ('9' becomes ':', 'f' becomes 'g'). A LIKE would read every record instead.
std::string hash_range_end(std::string prefix) {
    prefix.back() = static_cast<char>(prefix.back() + 1);
    return prefix;
}

// A hash kept as it was written (a recovered journal keeps a tool's upper case) is found too: the
// second range is the prefix in upper case.
constexpr std::string_view kHashRanges = "((sha256 >= ?1 AND sha256 < ?2) OR (sha256 >= ?3 AND sha256 < ?4))";

std::string upper_hex(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

Status bind_hash_ranges(SqlStatement& stmt, const std::string& prefix) {
    KESRA_TRY(stmt.bind_text(1, prefix));
    KESRA_TRY(stmt.bind_text(2, hash_range_end(prefix)));
    KESRA_TRY(stmt.bind_text(3, upper_hex(prefix)));
    return stmt.bind_text(4, hash_range_end(upper_hex(prefix)));
}

Result<bool> any_hash_begins_with(SqlConnection& conn, const std::string& prefix) {
    KESRA_TRY_ASSIGN(stmt,
                     conn.prepare_kept("SELECT EXISTS(SELECT 1 FROM records WHERE " + std::string(kHashRanges) + ")"));
    KESRA_TRY(bind_hash_ranges(stmt, prefix));
    KESRA_TRY_ASSIGN(row, stmt.step());
    return row && stmt.column_int64(0) != 0;
}

struct Term {
    std::string_view text;
    std::size_t chars = 0;
};

// The query split at white space and at NUL, which FTS5 and LIKE would take for the end of their
// text; an invalid UTF-8 byte counts as one character of a term.
std::vector<Term> split_terms(std::string_view query) {
    std::vector<Term> terms;
    std::size_t start = 0;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < query.size()) {
        const std::size_t at = i;
        const auto cp = utf8_next(query, i);
        if (cp && (*cp == 0 || detail::is_white_space(*cp))) {
            if (chars > 0)
                terms.push_back({query.substr(start, at - start), chars});
            chars = 0;
            start = i;
        } else {
            ++chars;
        }
    }
    if (chars > 0)
        terms.push_back({query.substr(start), chars});
    return terms;
}

// An FTS5 string: the term in double quotes, each double quote inside doubled. Inside a string
// FTS5 gives no character a meaning, so * - ^ ( ) : NEAR AND OR NOT stay literal text.
void append_fts_string(std::string& out, std::string_view term) {
    out += '"';
    for (char c : term) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::uint8_t filter_flags(const RecordQuery& q) {
    std::uint8_t flags = 0;
    if (q.encrypted)
        flags |= *q.encrypted ? ledger::kFlagEncrypted : ledger::kFlagUnencrypted;
    if (q.format)
        flags |= *q.format == RecordFormat::pdf ? ledger::kFlagPdf : ledger::kFlagZip;
    return flags;
}

Result<ledger::RowSet> rows_of(SqlStatement& stmt) {
    std::vector<std::int64_t> rowids;
    for (;;) {
        KESRA_TRY_ASSIGN(row, stmt.step());
        if (!row)
            break;
        rowids.push_back(stmt.column_int64(0));
    }
    return ledger::RowSet::of(std::move(rowids));
}

// The records whose hash begins with the prefix, within the filters.
Result<ledger::RowSet> hash_rows(SqlConnection& conn, const RecordQuery& q, const std::string& prefix) {
    std::string sql = "SELECT r.rowid FROM records r WHERE " + std::string(kHashRanges);
    if (q.encrypted)
        sql += *q.encrypted ? " AND r.encrypted = 1" : " AND r.encrypted = 0";
    if (q.format)
        sql += " AND r.format = ?5";
    KESRA_TRY_ASSIGN(stmt, conn.prepare_kept(sql));
    KESRA_TRY(bind_hash_ranges(stmt, prefix));
    if (q.format)
        KESRA_TRY(stmt.bind_text(5, record_format_name(*q.format)));
    return rows_of(stmt);
}

// Word search: the full-text terms through the index, the short terms and the filters through
// the search table, which holds exactly the records there are.
Result<Selection> word_rows(SqlConnection& conn, const RecordQuery& q) {
    const std::vector<Term> terms = split_terms(q.query);
    std::string match;
    std::vector<std::string> full_terms, short_terms;
    std::unordered_set<std::string_view> seen; // a term given twice asks nothing more
    for (const Term& t : terms) {
        if (t.chars >= kFullTextTermChars) {
            if (!match.empty())
                match += ' ';
            append_fts_string(match, t.text);
            full_terms.emplace_back(t.text);
        } else if (seen.insert(t.text).second) {
            short_terms.emplace_back(t.text);
        }
    }
    if (short_terms.size() > kMaxShortTerms)
        return CoreError::invalid_argument("too many different search words of one or two characters (at most " +
                                           std::to_string(kMaxShortTerms) + ")");
    const std::uint8_t flags = filter_flags(q);
    Selection out;
    out.format = q.format;
    if (match.empty() && short_terms.empty() && !q.encrypted) {
        out.all = true;
        return out;
    }
    std::optional<ledger::RowSet> matched;
    if (!match.empty()) {
        // The index requires every phrase.
        KESRA_TRY_ASSIGN(found, ledger::full_text_rows(conn, flags, short_terms, full_terms, match));
        if (found.filtered) {
            out.set = std::move(found.set);
            return out;
        }
        matched = std::move(found.set);
    }
    KESRA_TRY_ASSIGN(set, ledger::search_table_scan(conn, flags, short_terms, matched ? &*matched : nullptr));
    out.set = std::move(set);
    return out;
}

Result<Selection> select_rows(SqlConnection& conn, const RecordQuery& q) {
    if (auto prefix = hash_prefix(q.query)) {
        // Looks at every record, whatever the filters: a prefix that some hash has is never a word.
        KESRA_TRY_ASSIGN(found, any_hash_begins_with(conn, *prefix));
        if (found) {
            KESRA_TRY_ASSIGN(set, hash_rows(conn, q, *prefix));
            Selection out;
            out.format = q.format;
            out.set = std::move(set);
            return out;
        }
    }
    return word_rows(conn, q);
}

// ---- the page

std::string ordering(const RecordQuery& q) {
    const std::string d = q.descending ? "DESC" : "ASC";
    switch (q.sort) {
    case RecordSort::label:
        return "r.label COLLATE NOCASE " + d + ", r.rowid " + d;
    case RecordSort::zip_size:
        return "COALESCE(r.zip_size, -1) " + d + ", r.rowid " + d;
    case RecordSort::created_at:
        break;
    }
    return "r.created_at " + d + ", r.rowid " + d;
}

// The index that gives the ordering, read forwards or backwards, over every record or behind the
// format.
std::string_view page_index(const RecordQuery& q, bool by_format) {
    switch (q.sort) {
    case RecordSort::label:
        return by_format ? ledger::kPageIndexFormatLabel : ledger::kPageIndexLabel;
    case RecordSort::zip_size:
        return by_format ? ledger::kPageIndexFormatSize : ledger::kPageIndexSize;
    case RecordSort::created_at:
        break;
    }
    return by_format ? ledger::kPageIndexFormatCreated : ledger::kPageIndexCreated;
}

Status bind_format(SqlStatement& stmt, const Selection& sel) {
    return sel.format ? stmt.bind_text(1, record_format_name(*sel.format)) : ok_status();
}

// Sets up to this size are sorted as they are; larger ones are found along the sort index.
constexpr std::uint64_t kSortedSetMax = 256;
// A page this deep or deeper keeps the order of its walk (see KeptState): the next deep page in
// that order then costs its own rows, not every row before it.
constexpr std::uint64_t kKeepOrderFrom = 256;

std::string ordering_of(const RecordQuery& q, bool descending) {
    RecordQuery up = q;
    up.descending = descending;
    return ordering(up);
}

// The walk's rowids in ascending order, kept by the connection or, for a deep page, read now and
// kept; null when neither.
Result<const std::vector<std::int64_t>*> kept_order(SqlConnection& conn, const RecordQuery& q, const Selection& sel,
                                                    std::uint64_t records) {
    KESRA_TRY_ASSIGN(kept, ledger::kept_state(conn));
    if (!kept)
        return nullptr;
    const std::string walk = "SELECT r.rowid FROM records r INDEXED BY " +
                             std::string(page_index(q, sel.format.has_value())) +
                             (sel.format ? " WHERE r.format = ?1" : "") + " ORDER BY " + ordering_of(q, false);
    const std::string key = walk + (sel.format ? "\n" + std::string(record_format_name(*sel.format)) : "");
    if (const auto it = kept->orders.find(key); it != kept->orders.end())
        return &it->second;
    const std::size_t bytes = records * sizeof(std::int64_t);
    if (q.offset < kKeepOrderFrom || kept->bytes + bytes > ledger::kKeptBytesMax)
        return nullptr;
    KESRA_TRY_ASSIGN(stmt, conn.prepare_kept(walk));
    KESRA_TRY(bind_format(stmt, sel));
    std::vector<std::int64_t> order;
    order.reserve(static_cast<std::size_t>(records));
    for (;;) {
        KESRA_TRY_ASSIGN(row, stmt.step());
        if (!row)
            break;
        order.push_back(stmt.column_int64(0));
    }
    kept->bytes += order.size() * sizeof(std::int64_t);
    return &kept->orders.emplace(key, std::move(order)).first->second;
}

std::string rowid_list(const std::vector<std::int64_t>& rowids, std::size_t begin, std::size_t end) {
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin)
            out += ',';
        out += std::to_string(rowids[i]);
    }
    return out;
}

// The rowids of the page, in page order. LIMIT and OFFSET are our own clamped integers; SQLite's
// OFFSET is signed, and no ledger holds 2^63 rows, so the clamp changes no page.
Result<std::vector<std::int64_t>> page_rowids(SqlConnection& conn, const RecordQuery& q, const Selection& sel,
                                              std::uint64_t total) {
    const std::uint64_t offset = std::min<std::uint64_t>(q.offset, std::numeric_limits<std::int64_t>::max());
    if (sel.all || sel.set.size() > kSortedSetMax) {
        // Every record of the selection's format, or of all, lies on the walk.
        KESRA_TRY_ASSIGN(order, kept_order(conn, q, sel, sel.all ? total : 0));
        if (order) {
            std::vector<std::int64_t> out;
            const std::size_t n = order->size();
            const auto at = [&](std::size_t i) { return (*order)[q.descending ? n - 1 - i : i]; };
            if (sel.all) {
                for (std::uint64_t i = offset; i < n && out.size() < q.limit; ++i)
                    out.push_back(at(static_cast<std::size_t>(i)));
                return out;
            }
            std::uint64_t seen = 0;
            for (std::size_t i = 0; i < n && out.size() < q.limit; ++i)
                if (sel.set.contains(at(i)) && seen++ >= offset)
                    out.push_back(at(i));
            return out;
        }
    }
    const std::string order = " ORDER BY " + ordering(q);
    const std::string walk = "SELECT r.rowid FROM records r INDEXED BY " +
                             std::string(page_index(q, sel.format.has_value())) +
                             (sel.format ? " WHERE r.format = ?1" : "") + order;
    std::vector<std::int64_t> out;
    const auto read = [&](SqlStatement& stmt) -> Status {
        for (;;) {
            KESRA_TRY_ASSIGN(row, stmt.step());
            if (!row)
                return ok_status();
            out.push_back(stmt.column_int64(0));
        }
    };
    if (sel.all) {
        // The page's numbers are bound, so that one prepared walk serves every page.
        KESRA_TRY_ASSIGN(stmt, conn.prepare_kept(walk + " LIMIT ?2 OFFSET ?3"));
        KESRA_TRY(bind_format(stmt, sel));
        KESRA_TRY(stmt.bind_int64(2, static_cast<std::int64_t>(q.limit)));
        KESRA_TRY(stmt.bind_int64(3, static_cast<std::int64_t>(offset)));
        KESRA_TRY(read(stmt));
        return out;
    }
    if (sel.set.size() <= kSortedSetMax) {
        KESRA_TRY_ASSIGN(stmt, conn.prepare("SELECT r.rowid FROM records r WHERE r.rowid IN (" +
                                            rowid_list(sel.set.rowids(), 0, sel.set.size()) + ")" + order + " LIMIT " +
                                            std::to_string(q.limit) + " OFFSET " + std::to_string(offset)));
        KESRA_TRY(read(stmt));
        return out;
    }
    // Along the sort index, keeping the members from the offset on.
    KESRA_TRY_ASSIGN(stmt, conn.prepare_kept(walk));
    KESRA_TRY(bind_format(stmt, sel));
    std::uint64_t seen = 0;
    while (out.size() < q.limit && seen < sel.set.size()) {
        KESRA_TRY_ASSIGN(row, stmt.step());
        if (!row)
            break;
        const std::int64_t rowid = stmt.column_int64(0);
        if (sel.set.contains(rowid) && seen++ >= offset)
            out.push_back(rowid);
    }
    return out;
}

// The count walks a whole index (milliseconds at a million records), so the connection keeps it
// while the database stays as it was.
Result<std::uint64_t> count_all(SqlConnection& conn, const Selection& sel) {
    KESRA_TRY_ASSIGN(kept, ledger::kept_state(conn));
    const std::size_t slot = sel.format ? 1 + static_cast<std::size_t>(*sel.format) : 0;
    if (kept && kept->counts[slot])
        return *kept->counts[slot];
    KESRA_TRY_ASSIGN(stmt, conn.prepare_kept(sel.format ? "SELECT count(*) FROM records r WHERE r.format = ?1"
                                                        : "SELECT count(*) FROM records r"));
    KESRA_TRY(bind_format(stmt, sel));
    KESRA_TRY_ASSIGN(row, stmt.step());
    if (!row)
        return CoreError::db("the count of records returned no row");
    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(stmt.column_int64(0), 0));
    if (kept)
        kept->counts[slot] = count;
    return count;
}

// ---- reading a row

const char* storage_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "an integer";
    case SQLITE_FLOAT:
        return "a real number";
    case SQLITE_TEXT:
        return "text";
    case SQLITE_BLOB:
        return "a blob";
    default:
        return "NULL";
    }
}

// Reads the columns of kColumns by their position, refusing values of the wrong storage type.
class RowReader {
public:
    explicit RowReader(const SqlStatement& stmt) : stmt_(stmt) {}

    Result<std::string> text(int column) const {
        KESRA_TRY(expect(column, SQLITE_TEXT, "text"));
        return stmt_.column_text(column);
    }
    Result<std::optional<std::string>> optional_text(int column) const { return or_null(column, &RowReader::text); }
    Result<std::int64_t> integer(int column) const {
        KESRA_TRY(expect(column, SQLITE_INTEGER, "an integer"));
        return stmt_.column_int64(column);
    }
    Result<std::optional<std::int64_t>> optional_integer(int column) const {
        return or_null(column, &RowReader::integer);
    }

private:
    bool null(int column) const { return stmt_.column_is_null(column); }

    // None for NULL, else the value as `read` reads it.
    template <class T> Result<std::optional<T>> or_null(int column, Result<T> (RowReader::*read)(int) const) const {
        if (null(column))
            return std::optional<T>();
        KESRA_TRY_ASSIGN(value, (this->*read)(column));
        return std::optional<T>(std::move(value));
    }

    Status expect(int column, int type, const char* wanted) const {
        const int found = sqlite3_column_type(stmt_.handle(), column);
        if (found == type)
            return ok_status();
        return CoreError::db(std::string("column ") + sqlite3_column_name(stmt_.handle(), column) + " holds " +
                             storage_name(found) + " where " + wanted + " belongs");
    }

    const SqlStatement& stmt_;
};

// A stored name read back as its value; `what` names the column in the refusal.
template <class E>
Result<E> stored_name(std::optional<E> (*from_name)(std::string_view), const std::string& text, std::string_view what) {
    if (const std::optional<E> value = from_name(text))
        return *value;
    return CoreError::db("unknown record " + std::string(what) + ": " + text);
}

Result<LedgerRecord> read_record(const SqlStatement& stmt) {
    const RowReader row(stmt);
    LedgerRecord r;
    KESRA_TRY_ASSIGN(id_text, row.text(0));
    KESRA_TRY_ASSIGN(status_text, row.text(1));
    KESRA_TRY_ASSIGN(kind_text, row.text(13));
    KESRA_TRY_ASSIGN(format_text, row.text(14));
    auto id = Uuid::parse(id_text);
    if (!id)
        return CoreError::db("stored record id is not a UUID: " + id_text);
    r.id = *id;
    KESRA_TRY_ASSIGN(status, stored_name(&record_status_from_name, status_text, "status"));
    r.status = status;
    KESRA_TRY_ASSIGN(label, row.text(2));
    KESRA_TRY_ASSIGN(source_path, row.text(3));
    KESRA_TRY_ASSIGN(output_path, row.text(4));
    KESRA_TRY_ASSIGN(zip_size, row.optional_integer(5));
    KESRA_TRY_ASSIGN(entry_count, row.optional_integer(6));
    KESRA_TRY_ASSIGN(note, row.text(7));
    KESRA_TRY_ASSIGN(created_at, row.text(8));
    KESRA_TRY_ASSIGN(sha256, row.optional_text(9));
    KESRA_TRY_ASSIGN(verified, row.integer(10));
    KESRA_TRY_ASSIGN(encrypted, row.integer(11));
    KESRA_TRY_ASSIGN(purged_at, row.optional_text(12));
    r.label = std::move(label);
    r.source_path = std::move(source_path);
    r.output_path = std::move(output_path);
    r.zip_size = zip_size;
    r.entry_count = entry_count;
    r.note = std::move(note);
    r.created_at = std::move(created_at);
    r.sha256 = std::move(sha256);
    r.verified = verified != 0;
    r.encrypted = encrypted != 0;
    r.purged_at = std::move(purged_at);
    KESRA_TRY_ASSIGN(kind, stored_name(&record_kind_from_name, kind_text, "kind"));
    r.kind = kind;
    KESRA_TRY_ASSIGN(format, stored_name(&record_format_from_name, format_text, "format"));
    r.format = format;
    KESRA_TRY_ASSIGN(bits, row.integer(15));
    r.restrictions = PdfRestrictions::from_bits(bits);
    KESRA_TRY_ASSIGN(recovered_at, row.optional_text(16));
    r.recovered_at = std::move(recovered_at);
    return r;
}

// The records of the page in page order, one prepared lookup by rowid each.
Status read_rows(SqlConnection& conn, const std::vector<std::int64_t>& rowids, std::vector<LedgerRecord>& rows) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare_kept("SELECT " + std::string(kColumns) + " FROM records r WHERE r.rowid = ?1"));
    rows.reserve(rows.size() + rowids.size());
    for (const std::int64_t rowid : rowids) {
        KESRA_TRY(stmt.reset());
        KESRA_TRY(stmt.bind_int64(1, rowid));
        KESRA_TRY_ASSIGN(row, stmt.step());
        if (!row)
            continue;
        KESRA_TRY_ASSIGN(record, read_record(stmt));
        rows.push_back(std::move(record));
    }
    return ok_status();
}

} // namespace

Status ReadScope::begin() {
    // Inside a transaction every read sees its one state already: a savepoint would add nothing
    // but two statements.
    if (conn_.in_transaction())
        return ok_status();
    KESRA_TRY_ASSIGN(stmt, conn_.prepare_kept("SAVEPOINT kesra_read"));
    KESRA_TRY(stmt.step());
    open_ = true;
    return ok_status();
}

ReadScope::~ReadScope() {
    if (!open_)
        return;
    auto stmt = conn_.prepare_kept("RELEASE kesra_read");
    // A transaction of its own left open would hide every later commit from this connection.
    if ((!stmt.ok() || !stmt->step().ok()) && conn_.in_transaction())
        (void)conn_.exec("ROLLBACK");
}

std::string_view record_sort_name(RecordSort s) {
    return kSortNames[static_cast<std::size_t>(s)];
}

std::optional<RecordSort> record_sort_from_name(std::string_view name) {
    return detail::enum_from_name<RecordSort>(kSortNames, name);
}

// Count and page read one snapshot of the database: inside the caller's transaction, or inside a
// read transaction of their own.
Result<RecordPage> ledger_query_records(SqlConnection& conn, const RecordQuery& q) {
    ReadScope scope(conn);
    KESRA_TRY(scope.begin());
    KESRA_TRY_ASSIGN(selection, select_rows(conn, q));
    RecordPage page;
    if (selection.all) {
        KESRA_TRY_ASSIGN(total, count_all(conn, selection));
        page.total = total;
    } else {
        page.total = selection.set.size();
    }
    if (q.limit == 0 || q.offset >= page.total)
        return page;
    KESRA_TRY_ASSIGN(rowids, page_rowids(conn, q, selection, page.total));
    KESRA_TRY(read_rows(conn, rowids, page.rows));
    return page;
}

Result<std::optional<LedgerRecord>> ledger_record_by_id(SqlConnection& conn, const Uuid& id) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare_kept("SELECT " + std::string(kColumns) + " FROM records r WHERE r.id=?1"));
    KESRA_TRY(stmt.bind_text(1, id.to_string()));
    KESRA_TRY_ASSIGN(row, stmt.step());
    if (!row)
        return std::optional<LedgerRecord>();
    KESRA_TRY_ASSIGN(record, read_record(stmt));
    return std::optional<LedgerRecord>(std::move(record));
}

Result<std::optional<LedgerRecord>> ledger_record_by_id_locked(Ledger& ledger, const Uuid& id) {
    LedgerGuard guard = ledger.lock();
    return ledger_record_by_id(guard.conn(), id);
}

Status ledger_record_kind(Ledger& ledger, const Uuid& id, RecordKind expected) {
    KESRA_TRY_ASSIGN(record, ledger_record_by_id_locked(ledger, id));
    if (!record)
        return CoreError::invalid_argument("no ledger record with id " + id.to_string());
    if (record->kind != expected)
        return CoreError::invalid_argument("record " + id.to_string() + " is a " +
                                           std::string(record_kind_name(record->kind)) + " row");
    return ok_status();
}

Result<SecretString> ledger_reveal_for_record(Ledger& ledger, const Uuid& id, bool owner) {
    KESRA_TRY(ledger_record_kind(ledger, id, RecordKind::extracted));
    if (owner)
        return ledger_reveal_owner_password(ledger, id);
    return ledger_reveal_password(ledger, id, PasswordHandOut::reveal);
}

} // namespace kesra
