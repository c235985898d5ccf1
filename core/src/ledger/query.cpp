// Record pages and searches. The statement is put together from fixed pieces; the only text that
// comes from the caller travels as bound parameters: full-text terms each as a quoted FTS5 string,
// short terms as escaped LIKE patterns, hash prefixes as plain text. The LIMIT and OFFSET numbers
// are our own clamped integers.
#include "kesra/ledger_query.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "kesra/ledger_passwords.hpp"
#include "kesra/utf8.hpp"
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
// Every short term is one bound parameter, and SQLite takes at most 32766 of them.
constexpr std::size_t kMaxShortTerms = 32000;

// ---- building the statement

struct Clauses {
    std::string text; // the source and condition clauses
    std::vector<std::string> params;
};

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The lowered text when it may be the beginning of a SHA-256, else nullopt.
std::optional<std::string> hash_prefix(std::string_view query) {
    const std::string_view trimmed = detail::trim_white_space(query);
    if (trimmed.size() < kHashPrefixMinBytes || !std::all_of(trimmed.begin(), trimmed.end(), is_hex_digit))
        return std::nullopt;
    std::string lowered(trimmed);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

// The hash search as a range of the sha256 index: stored hashes are lower-case hexadecimal, so the
// texts that begin with the prefix are those from the prefix up to the prefix with its last digit
// raised by one ('9' becomes ':', 'f' becomes 'g'). A LIKE would read every record instead.
std::string hash_range_end(std::string prefix) {
    prefix.back() = static_cast<char>(prefix.back() + 1);
    return prefix;
}

Result<bool> any_hash_begins_with(SqlConnection& conn, const std::string& prefix) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare("SELECT EXISTS(SELECT 1 FROM records WHERE sha256 >= ?1 AND sha256 < ?2)"));
    KESRA_TRY(stmt.bind_text(1, prefix));
    KESRA_TRY(stmt.bind_text(2, hash_range_end(prefix)));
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

std::string like_contains(std::string_view term) {
    std::string out = "%";
    for (char c : term) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

// One condition per short term: the terms' conditions joined with AND as a balanced tree, so that
// the depth of the expression grows with the logarithm of their number, not with the number.
// Each pattern is one numbered parameter, used by all three of its LIKEs.
void append_short_terms(std::string& text, std::size_t first_param, std::size_t begin, std::size_t end) {
    if (end - begin == 1) {
        const std::string n = "?" + std::to_string(first_param + begin);
        text += "(r.label LIKE " + n + " ESCAPE '\\' OR r.note LIKE " + n + " ESCAPE '\\' OR r.source_path LIKE " + n +
                " ESCAPE '\\')";
        return;
    }
    const std::size_t middle = begin + (end - begin) / 2;
    text += '(';
    append_short_terms(text, first_param, begin, middle);
    text += " AND ";
    append_short_terms(text, first_param, middle, end);
    text += ')';
}

Status word_clauses(std::string_view query, Clauses& out) {
    const std::vector<Term> terms = split_terms(query);
    std::string match;
    for (const Term& t : terms) {
        if (t.chars < kFullTextTermChars)
            continue;
        if (!match.empty())
            match += ' ';
        append_fts_string(match, t.text);
    }
    if (match.empty()) {
        out.text = "FROM records r WHERE 1=1";
    } else {
        out.text = "FROM records_fts f JOIN records r ON r.rowid = f.rowid WHERE records_fts MATCH ?";
        out.params.push_back(std::move(match));
    }
    // A term given twice asks nothing more.
    std::vector<std::string> patterns;
    std::unordered_set<std::string> seen;
    for (const Term& t : terms) {
        if (t.chars >= kFullTextTermChars)
            continue;
        std::string pattern = like_contains(t.text);
        if (seen.insert(pattern).second)
            patterns.push_back(std::move(pattern));
    }
    if (patterns.empty())
        return ok_status();
    if (patterns.size() > kMaxShortTerms)
        return CoreError::invalid_argument("too many different search words of one or two characters (at most " +
                                           std::to_string(kMaxShortTerms) + ")");
    // Parameters after these, written as a plain "?", take the next numbers.
    out.text += " AND ";
    append_short_terms(out.text, out.params.size() + 1, 0, patterns.size());
    for (std::string& p : patterns)
        out.params.push_back(std::move(p));
    return ok_status();
}

Result<Clauses> build_clauses(SqlConnection& conn, const RecordQuery& q) {
    Clauses out;
    bool by_hash = false;
    if (auto prefix = hash_prefix(q.query)) {
        // Looks at every record, whatever the filters: a prefix that some hash has is never a word.
        KESRA_TRY_ASSIGN(found, any_hash_begins_with(conn, *prefix));
        if (found) {
            out.text = "FROM records r WHERE r.sha256 >= ? AND r.sha256 < ?";
            std::string end = hash_range_end(*prefix);
            out.params.push_back(std::move(*prefix));
            out.params.push_back(std::move(end));
            by_hash = true;
        }
    }
    if (!by_hash)
        KESRA_TRY(word_clauses(q.query, out));
    if (q.encrypted)
        out.text += *q.encrypted ? " AND r.encrypted = 1" : " AND r.encrypted = 0";
    if (q.format) {
        out.text += " AND r.format = ?";
        out.params.emplace_back(record_format_name(*q.format));
    }
    return out;
}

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

Result<SqlStatement> prepare_bound(SqlConnection& conn, const std::string& sql,
                                   const std::vector<std::string>& params) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(sql));
    for (std::size_t i = 0; i < params.size(); ++i)
        KESRA_TRY(stmt.bind_text(static_cast<int>(i + 1), params[i]));
    return stmt;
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
    Result<std::optional<std::string>> optional_text(int column) const {
        if (null(column))
            return std::optional<std::string>();
        KESRA_TRY_ASSIGN(value, text(column));
        return std::optional<std::string>(std::move(value));
    }
    Result<std::int64_t> integer(int column) const {
        KESRA_TRY(expect(column, SQLITE_INTEGER, "an integer"));
        return stmt_.column_int64(column);
    }
    Result<std::optional<std::int64_t>> optional_integer(int column) const {
        if (null(column))
            return std::optional<std::int64_t>();
        KESRA_TRY_ASSIGN(value, integer(column));
        return std::optional<std::int64_t>(value);
    }

private:
    bool null(int column) const { return stmt_.column_is_null(column); }

    Status expect(int column, int type, const char* wanted) const {
        const int found = sqlite3_column_type(stmt_.handle(), column);
        if (found == type)
            return ok_status();
        return CoreError::db(std::string("column ") + sqlite3_column_name(stmt_.handle(), column) + " holds " +
                             storage_name(found) + " where " + wanted + " belongs");
    }

    const SqlStatement& stmt_;
};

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
    auto status = record_status_from_name(status_text);
    if (!status)
        return CoreError::db("unknown record status: " + status_text);
    r.status = *status;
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
    auto kind = record_kind_from_name(kind_text);
    if (!kind)
        return CoreError::db("unknown record kind: " + kind_text);
    r.kind = *kind;
    auto format = record_format_from_name(format_text);
    if (!format)
        return CoreError::db("unknown record format: " + format_text);
    r.format = *format;
    KESRA_TRY_ASSIGN(bits, row.integer(15));
    r.restrictions = PdfRestrictions::from_bits(bits);
    KESRA_TRY_ASSIGN(recovered_at, row.optional_text(16));
    r.recovered_at = std::move(recovered_at);
    return r;
}

// The rows of one page. The page is chosen by rowid first, so that the sort and the skipped rows
// carry only the sort keys; the page's own rows are then read whole and put in the same order
// (the ordering ends with the rowid, so it is total).
Status read_page(SqlConnection& conn, const Clauses& clauses, const RecordQuery& q, std::vector<LedgerRecord>& rows) {
    // SQLite's OFFSET is signed; no ledger holds 2^63 rows, so the clamp changes no page.
    const std::uint64_t offset = std::min<std::uint64_t>(q.offset, std::numeric_limits<std::int64_t>::max());
    const std::string order = ordering(q);
    const std::string sql = "SELECT " + std::string(kColumns) + " FROM records r WHERE r.rowid IN (SELECT r.rowid " +
                            clauses.text + " ORDER BY " + order + " LIMIT " + std::to_string(q.limit) + " OFFSET " +
                            std::to_string(offset) + ") ORDER BY " + order;
    KESRA_TRY_ASSIGN(stmt, prepare_bound(conn, sql, clauses.params));
    for (;;) {
        KESRA_TRY_ASSIGN(row, stmt.step());
        if (!row)
            break;
        KESRA_TRY_ASSIGN(record, read_record(stmt));
        rows.push_back(std::move(record));
    }
    return ok_status();
}

} // namespace

std::string_view record_sort_name(RecordSort s) {
    return kSortNames[static_cast<std::size_t>(s)];
}

std::optional<RecordSort> record_sort_from_name(std::string_view name) {
    return detail::enum_from_name<RecordSort>(kSortNames, name);
}

Result<RecordPage> ledger_query_records(SqlConnection& conn, const RecordQuery& q) {
    KESRA_TRY_ASSIGN(clauses, build_clauses(conn, q));

    RecordPage page;
    if (q.limit > 0) {
        KESRA_TRY(read_page(conn, clauses, q, page.rows));
        // A page that stops short of its limit reaches the end of the list, so it tells the total.
        if (page.rows.size() < q.limit && (!page.rows.empty() || q.offset == 0)) {
            page.total = q.offset + page.rows.size();
            return page;
        }
    }
    KESRA_TRY_ASSIGN(count, prepare_bound(conn, "SELECT COUNT(*) " + clauses.text, clauses.params));
    KESRA_TRY_ASSIGN(row, count.step());
    if (!row)
        return CoreError::db("the count of records returned no row");
    page.total = static_cast<std::uint64_t>(std::max<std::int64_t>(count.column_int64(0), 0));
    return page;
}

Result<std::optional<LedgerRecord>> ledger_record_by_id(SqlConnection& conn, const Uuid& id) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare("SELECT " + std::string(kColumns) + " FROM records r WHERE r.id=?1"));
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
