// The sort indexes and the search table of the record query (see record_search.hpp).
//
// A search row holds the records whose rowid >> 5 is its `chunk`, in any order:
//   heads  two characters per record: '0' + (rowid & 31), '0' + its flags;
//   texts  per record, in the same order: label, note and source path, each followed by a NUL.
//          Each is what LIKE reads of the column: lower-cased by SQLite's lower() (which folds
//          ASCII letters only, as LIKE does) and cut at its first NUL; a NULL, and a blob where
//          LIKE does not match blobs, is kept as nothing.
// An insert appends its record to its row; a delete, or an update of a kept column, builds the
// rows of the records concerned again. A short term matches as LIKE '%term%' does: a term of ASCII
// characters is a byte search in the lower-cased text (LIKE compares such characters byte by byte,
// folding ASCII case), any other term goes through sqlite3_strlike, the engine's own LIKE.
// A full-text term of ASCII characters (3 or more) is the same byte search: the trigram index
// matches a phrase where the case-folded text holds it, and in the kept texts ASCII bytes are
// what the index reads as ASCII characters, lower-cased, up to the first NUL (where its tokenizer
// stops too). Only two things make the index see more: a blob (the index reads it as text, the
// search row keeps nothing of it) and a character its folding turns into ASCII; the few records
// with either are asked of the index itself.
// Where a connection keeps the rows, each record has a signature beside its texts (see sign_of)
// that sorts out most records before any text is read, and a search over every row runs in parts
// on idle workers of the shared pool beside the caller (see in_parts).
#include "ledger/record_search.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "util/work_pool.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kesra::ledger {
namespace {

constexpr int kGroupBits = 6; // RowSet: 64 rowids to a mask
constexpr int kChunkBits = 5; // search table: 32 records to a row, which then mostly fits one page
constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
constexpr std::size_t kParts = 3;
constexpr unsigned char kHeadBase = '0';
// A search within at most this many groups looks them up instead of reading every row.
constexpr std::size_t kLookUpGroups = 32;

// ---- the SQL

// One searched column of the row `row` ("new.", "old." or "") as the search table keeps it.
std::string part(std::string_view row, std::string_view column) {
    const std::string c = std::string(row) + std::string(column);
    const std::string b = "CAST(lower(" + c + ") AS BLOB)";
    return "CASE WHEN " + c + " IS NULL OR (typeof(" + c +
           ") = 'blob' AND sqlite_compileoption_used('LIKE_DOESNT_MATCH_BLOBS')) THEN x'' WHEN instr(" + b +
           ", x'00') > 0 THEN substr(" + b + ", 1, instr(" + b + ", x'00') - 1) ELSE " + b + " END";
}

std::string head(std::string_view row) {
    const std::string r(row);
    return "char(48 + (" + r + "rowid & 31), 48 + CASE WHEN " + r + "encrypted = 1 THEN 1 ELSE 0 END + CASE WHEN " + r +
           "encrypted = 0 THEN 2 ELSE 0 END + CASE WHEN " + r + "format = 'zip' THEN 4 ELSE 0 END + CASE WHEN " + r +
           "format = 'pdf' THEN 8 ELSE 0 END)";
}

std::string texts(std::string_view row) {
    return part(row, "label") + " || x'00' || " + part(row, "note") + " || x'00' || " + part(row, "source_path") +
           " || x'00'";
}

// The statements that build the search row of the group `group` (an SQL expression) from records.
std::string rebuild_group(const std::string& group) {
    return "DELETE FROM records_search WHERE chunk = " + group +
           ";\n  INSERT INTO records_search(chunk, heads, texts) SELECT " + group + ", group_concat(" + head("") +
           ", ''), group_concat(" + texts("") + ", '') FROM records WHERE rowid BETWEEN (" + group + ") << 5 AND ((" +
           group + ") << 5) + 31 HAVING count(*) > 0;\n";
}

// The sort indexes with what they index.
struct PageIndex {
    std::string_view name;
    std::string_view columns;
};
constexpr std::array<PageIndex, 6> kPageIndexes = {{
    {kPageIndexCreated, "created_at"},
    {kPageIndexLabel, "label COLLATE NOCASE"},
    {kPageIndexSize, "COALESCE(zip_size, -1)"},
    {kPageIndexFormatCreated, "format, created_at"},
    {kPageIndexFormatLabel, "format, label COLLATE NOCASE"},
    {kPageIndexFormatSize, "format, COALESCE(zip_size, -1)"},
}};
constexpr std::array<std::string_view, 4> kSearchObjects = {"records_search", "records_search_ai", "records_search_ad",
                                                            "records_search_au"};
// The search rows' heads alone, in chunk order: a search without short terms (filters, the
// records a full-text match found) reads these few pages instead of every row's texts.
constexpr std::string_view kSearchHeadsIndex = "idx_records_search_heads";
// The records with a searched column that holds a blob, which LIKE never matches (so the search
// table keeps nothing of it) and the full-text index reads as text: almost always none.
constexpr std::string_view kBlobIndex = "idx_records_search_blobs";
constexpr std::string_view kBlobCondition =
    "typeof(label) = 'blob' OR typeof(note) = 'blob' OR typeof(source_path) = 'blob'";

std::string support_sql() {
    std::string sql;
    for (const PageIndex& index : kPageIndexes)
        sql += "CREATE INDEX IF NOT EXISTS " + std::string(index.name) + " ON records(" + std::string(index.columns) +
               ");\n";
    return sql +
           "CREATE TABLE IF NOT EXISTS records_search(\n"
           "  chunk INTEGER PRIMARY KEY,\n"
           "  heads TEXT NOT NULL,\n"
           "  texts BLOB NOT NULL\n"
           ");\n"
           "CREATE INDEX IF NOT EXISTS " +
           std::string(kSearchHeadsIndex) + " ON records_search(chunk, heads);\nCREATE INDEX IF NOT EXISTS " +
           std::string(kBlobIndex) + " ON records(id) WHERE " + std::string(kBlobCondition) + ";\n";
}

std::string fill_sql() {
    return "DELETE FROM records_search;\nINSERT INTO records_search(chunk, heads, texts) SELECT rowid >> 5, "
           "group_concat(" +
           head("") + ", ''), group_concat(" + texts("") + ", '') FROM records GROUP BY rowid >> 5;\n";
}

std::string trigger_sql() {
    return "CREATE TRIGGER IF NOT EXISTS records_search_ai AFTER INSERT ON records BEGIN\n"
           "  INSERT INTO records_search(chunk, heads, texts) VALUES(new.rowid >> 5, " +
           head("new.") + ", " + texts("new.") +
           ")\n"
           "    ON CONFLICT(chunk) DO UPDATE SET heads = heads || excluded.heads, texts = texts || excluded.texts;\n"
           "END;\n"
           "CREATE TRIGGER IF NOT EXISTS records_search_ad AFTER DELETE ON records BEGIN\n  " +
           rebuild_group("old.rowid >> 5") +
           "END;\n"
           "CREATE TRIGGER IF NOT EXISTS records_search_au AFTER UPDATE ON records\n"
           "  WHEN old.rowid IS NOT new.rowid OR old.label IS NOT new.label OR old.note IS NOT new.note\n"
           "    OR old.source_path IS NOT new.source_path OR old.format IS NOT new.format\n"
           "    OR old.encrypted IS NOT new.encrypted BEGIN\n  " +
           rebuild_group("old.rowid >> 5") + "  " + rebuild_group("new.rowid >> 5") + "END;\n";
}

Result<std::int64_t> present(SqlConnection& conn, const std::vector<std::string_view>& names) {
    std::string sql = "SELECT count(*) FROM sqlite_master WHERE name IN (";
    for (std::size_t i = 0; i < names.size(); ++i)
        sql += (i ? ", ?" : "?") + std::to_string(i + 1);
    sql += ")";
    KESRA_TRY_ASSIGN(stmt, conn.prepare(sql));
    for (std::size_t i = 0; i < names.size(); ++i)
        KESRA_TRY(stmt.bind_text(static_cast<int>(i + 1), names[i]));
    KESRA_TRY_ASSIGN(row, stmt.step());
    return row ? stmt.column_int64(0) : 0;
}

// ---- reading search rows

CoreError damaged(std::int64_t chunk) {
    return CoreError::db("search table row " + std::to_string(chunk) + " is damaged");
}

// One search row, read in place.
struct SearchRow {
    std::size_t count = 0; // records
    std::array<std::uint8_t, kChunkSize> low;
    std::array<std::uint8_t, kChunkSize> flags;
    const std::uint8_t* texts = nullptr;
    std::size_t texts_size = 0;
    std::array<std::uint32_t, kChunkSize * kParts> nuls; // the NUL after each text, by locate_texts

    // Where the texts of record i begin; start(count) is the end of the row.
    std::uint32_t start(std::size_t i) const {
        return i == 0 ? 0 : i == count ? static_cast<std::uint32_t>(texts_size) : nuls[kParts * i - 1] + 1;
    }
    std::uint32_t text(std::size_t i, std::size_t part) const {
        return part == 0 ? start(i) : nuls[kParts * i + part - 1] + 1;
    }
};

bool read_heads(std::string_view heads, SearchRow& row) {
    if (heads.size() % 2 != 0 || heads.size() / 2 > kChunkSize)
        return false;
    row.count = heads.size() / 2;
    for (std::size_t i = 0; i < row.count; ++i) {
        row.low[i] = static_cast<std::uint8_t>(static_cast<unsigned char>(heads[2 * i]) - kHeadBase);
        row.flags[i] = static_cast<std::uint8_t>(static_cast<unsigned char>(heads[2 * i + 1]) - kHeadBase);
        if (row.low[i] >= kChunkSize || row.flags[i] > 15)
            return false;
    }
    return true;
}

// Finds the NUL after each text: exactly three per record, the last one ending the row.
bool locate_texts(SearchRow& row) {
    const std::uint8_t* t = row.texts;
    const std::size_t size = row.texts_size;
    const std::size_t want = row.count * kParts;
    if (size == 0 || t[size - 1] != 0)
        return false;
    std::size_t found = 0;
    const auto add = [&](std::size_t at) {
        if (found == want)
            return false;
        row.nuls[found++] = static_cast<std::uint32_t>(at);
        return true;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        auto nuls = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)), zero)));
        for (; nuls != 0; nuls &= nuls - 1)
            if (!add(i + static_cast<std::size_t>(std::countr_zero(nuls))))
                return false;
    }
#endif
    for (; i < size; ++i)
        if (t[i] == 0 && !add(i))
            return false;
    return found == want;
}

// The first place at or after `p` where `needle` (two bytes or more) begins and ends before `end`:
// its first and last bytes found together, then the bytes between compared.
const std::uint8_t* find_needle(const std::uint8_t* p, const std::uint8_t* end, std::string_view needle) {
    const std::size_t n = needle.size();
    const std::size_t gap = n - 1;
    const auto a = static_cast<std::uint8_t>(needle[0]);
    const auto b = static_cast<std::uint8_t>(needle[gap]);
    const auto rest_matches = [&](const std::uint8_t* at) {
        return n <= 2 || std::memcmp(at + 1, needle.data() + 1, n - 2) == 0;
    };
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    while (static_cast<std::size_t>(end - p) >= 16 + gap) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + gap));
        auto hits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(y, vb))));
        for (; hits != 0; hits &= hits - 1) {
            const std::uint8_t* at = p + std::countr_zero(hits);
            if (rest_matches(at))
                return at;
        }
        p += 16;
    }
#endif
    for (; static_cast<std::size_t>(end - p) >= n; ++p)
        if (p[0] == a && p[gap] == b && rest_matches(p))
            return p;
    return nullptr;
}

// ---- signatures of the kept texts

// Beside each record's kept texts a connection keeps its signature, 256 bits: which ASCII bytes
// the texts hold (bytes 0-63 and 64-127, exactly) and a filter of the pairs of ASCII bytes that
// follow each other in them (128 bits, a bit for each pair's hash). A byte search for an ASCII
// needle can succeed only in a record whose signature has every bit of the needle's own
// signature, so the signatures pass over most records without reading their texts, and answer a
// needle of one byte alone.
constexpr std::size_t kSignWords = 4;
using Sign = std::array<std::uint64_t, kSignWords>;

// A kept row as a search over every row reads it, from the arrays KeptSearch keeps beside the
// rows: its texts, where each record's begin, and its records' signatures word by word.
struct KeptRow {
    std::size_t count = 0;
    const std::uint8_t* texts = nullptr;
    const std::uint32_t* starts = nullptr; // record i's texts begin at starts[i]; starts[count] ends them
    std::array<const std::uint64_t*, kSignWords> signs{}; // signs[w][i]: word w of record i's signature
};

std::size_t pair_bit(std::uint8_t a, std::uint8_t b) {
    return (((std::uint32_t{a} << 7) | b) * 0x9e3779b1u) >> 25; // 0 to 127
}

// The signature of the bytes [p, end); a NUL or a byte from 0x80 on adds nothing and ends a pair.
Sign sign_of(const std::uint8_t* p, const std::uint8_t* end) {
    Sign sign{};
    std::uint8_t before = 0;
    for (; p < end; ++p) {
        const std::uint8_t c = *p;
        if (c == 0 || c >= 0x80) {
            before = 0;
            continue;
        }
        sign[c >> 6] |= std::uint64_t{1} << (c & 63);
        if (before != 0) {
            const std::size_t bit = pair_bit(before, c);
            sign[2 + (bit >> 6)] |= std::uint64_t{1} << (bit & 63);
        }
        before = c;
    }
    return sign;
}

// One term, ready to be matched: a short term as LIKE '%term%' matches it, or a full-text term of
// ASCII characters as the trigram index matches it, which in a text that holds no character its
// case folding turns into an ASCII one is the same byte search in the lower-cased text.
struct ShortTerm {
    bool ascii = false;
    std::string needle;  // ascii: the term lower-cased
    std::string pattern; // otherwise: '%' + the term escaped with '\' + '%'
    // ascii: the bits of the kept texts' signatures (see sign_of) that a record holding the needle
    // has, as (word, bits) for each word with any; a one-byte needle is found by its byte's bit.
    std::array<std::pair<std::size_t, std::uint64_t>, kSignWords> sign{};
    std::size_t sign_words = 0;
};

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

ShortTerm prepare_term(const std::string& term, bool full_text) {
    ShortTerm t;
    t.ascii = (full_text || term.size() <= 2) && is_ascii(term);
    if (t.ascii) {
        for (char c : term)
            t.needle += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        const auto* n = reinterpret_cast<const std::uint8_t*>(t.needle.data());
        const Sign sign = sign_of(n, n + t.needle.size());
        for (std::size_t w = 0; w < kSignWords; ++w)
            if (sign[w] != 0)
                t.sign[t.sign_words++] = {w, sign[w]};
        return t;
    }
    t.pattern = "%";
    for (char c : term) {
        if (c == '%' || c == '_' || c == '\\')
            t.pattern += '\\';
        t.pattern += c;
    }
    t.pattern += '%';
    return t;
}

// The records of a row that have every flag of `required` and whose rowid & 31 is in `allowed`, as
// a mask over the row's records, from their rowids' low bits and their flags.
std::uint64_t flagged(std::size_t count, const std::uint8_t* low, const std::uint8_t* flags, std::uint8_t required,
                      std::uint64_t allowed) {
    if (required == 0 && (allowed & 0xffffffffu) == 0xffffffffu)
        return (std::uint64_t{1} << count) - 1;
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < count; ++i)
        out |= static_cast<std::uint64_t>((flags[i] & required) == required && (allowed >> low[i] & 1)) << i;
    return out;
}

// The records of `places` (a mask over a row's records) as a mask of their rowids & 31.
std::uint64_t members_of(const std::uint8_t* low, std::uint64_t places) {
    std::uint64_t members = 0;
    for (; places != 0; places &= places - 1)
        members |= std::uint64_t{1} << low[static_cast<std::size_t>(std::countr_zero(places))];
    return members;
}

// The records of `candidates` (a mask over the row's records) whose signatures have every bit of
// each ASCII term's: those in which the terms can match.
std::uint64_t screen(const std::vector<ShortTerm>& terms, const KeptRow& row, std::uint64_t candidates) {
    for (const ShortTerm& term : terms) {
        if (candidates == 0)
            break;
        // The bits a record lacks, over the words of the term's signature only: the others are
        // not read at all.
        const std::size_t words = term.sign_words;
        std::array<const std::uint64_t*, kSignWords> of{};
        std::array<std::uint64_t, kSignWords> bits{};
        for (std::size_t w = 0; w < words; ++w) {
            of[w] = row.signs[term.sign[w].first];
            bits[w] = term.sign[w].second;
        }
        std::uint64_t pass = 0;
        for (std::size_t i = 0; i < row.count; ++i) {
            std::uint64_t lacks = 0;
            for (std::size_t w = 0; w < words; ++w)
                lacks |= ~of[w][i] & bits[w];
            pass |= static_cast<std::uint64_t>(lacks == 0) << i;
        }
        candidates &= pass;
    }
    return candidates;
}

// The records of `candidates` (a mask over a row's records) whose texts hold the ASCII term's
// needle, in the row's texts where record i's begin at start(i) and start(count) ends them.
template <class Start>
std::uint64_t find_term(const ShortTerm& term, const std::uint8_t* texts, std::size_t count, Start start,
                        std::uint64_t candidates) {
    std::uint64_t found = 0;
    const std::uint8_t* end = texts + start(count);
    const auto first = static_cast<std::uint8_t>(term.needle[0]);
    const auto find_in = [&](const std::uint8_t* from, const std::uint8_t* to) {
        return term.needle.size() == 1
                   ? static_cast<const std::uint8_t*>(std::memchr(from, first, static_cast<std::size_t>(to - from)))
                   : find_needle(from, to, term.needle);
    };
    // A few candidates (what an earlier term or the screen left) are searched each in its own
    // texts only.
    if (static_cast<std::size_t>(std::popcount(candidates)) * 4 < count) {
        for (std::uint64_t c = candidates; c != 0; c &= c - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(c));
            if (find_in(texts + start(i), texts + start(i + 1)))
                found |= std::uint64_t{1} << i;
        }
        return found;
    }
    // The term holds no NUL, so a hit lies within one text.
    std::uint64_t left = candidates;
    while (left != 0) {
        auto i = static_cast<std::size_t>(std::countr_zero(left));
        const std::uint8_t* hit = find_in(texts + start(i), end);
        if (!hit)
            break;
        const auto at = static_cast<std::uint32_t>(hit - texts);
        while (start(i + 1) <= at)
            ++i;
        found |= candidates & (std::uint64_t{1} << i);
        left &= ~std::uint64_t{0} << i << 1; // the candidates after record i
    }
    return found;
}

// The records of `candidates` (a mask over the row's records) in which the term matches. With
// `kept`, the row's kept form, the candidates have been screened by the term: its texts are read
// from there, and a term of one ASCII byte has been found already.
std::uint64_t match_term(const ShortTerm& term, const SearchRow& row, std::uint64_t candidates,
                         const KeptRow* kept = nullptr) {
    std::uint64_t found = 0;
    if (!term.ascii) {
        for (std::uint64_t c = candidates; c != 0; c &= c - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(c));
            for (std::size_t p = 0; p < kParts; ++p) {
                if (sqlite3_strlike(term.pattern.c_str(), reinterpret_cast<const char*>(row.texts + row.text(i, p)),
                                    '\\') == 0) {
                    found |= std::uint64_t{1} << i;
                    break;
                }
            }
        }
        return found;
    }
    if (kept && term.needle.size() == 1)
        return candidates;
    // The kept form's arrays lie in the order of a pass over every row; the row itself is not
    // read then at all.
    return kept ? find_term(
                      term, kept->texts, kept->count, [kept](std::size_t i) { return kept->starts[i]; }, candidates)
                : find_term(
                      term, row.texts, row.count, [&row](std::size_t i) { return row.start(i); }, candidates);
}

// Whether the texts of record i hold a character that the full-text index's case folding turns
// into an ASCII letter (the Kelvin sign becomes k, the long s becomes s: no other does), read as
// the index's tokenizer reads bytes: a lead byte takes every continuation byte after it, whatever
// their number. There the index matches ASCII terms that the lower-cased text does not show.
bool folds_into_ascii(const SearchRow& row, std::size_t i) {
    const std::uint8_t* p = row.texts + row.start(i);
    const std::uint8_t* end = row.texts + row.start(i + 1);
    while (p < end) {
        std::uint32_t c = *p++;
        if (c < 0xc0)
            continue;
        c = c < 0xe0   ? c - 0xc0
            : c < 0xf0 ? c - 0xe0
            : c < 0xf8 ? c - 0xf0
            : c < 0xfc ? c - 0xf8
            : c < 0xfe ? c - 0xfc
                       : 0;
        while (p < end && (*p & 0xc0) == 0x80)
            c = (c << 6) + (0x3f & *p++);
        if (c == 0x212a || c == 0x17f) // the Kelvin sign and the long s, folded to k and s
            return true;
    }
    return false;
}

// The records of the row (a mask over its records) for which folds_into_ascii holds.
std::uint32_t fold_uncertain(const SearchRow& row) {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < row.count; ++i) {
        // Most texts are ASCII: only a byte from 0xc0 on can begin such a character.
        const std::uint8_t* p = row.texts + row.start(i);
        const std::uint8_t* end = row.texts + row.start(i + 1);
        if (std::find_if(p, end, [](std::uint8_t b) { return b >= 0xc0; }) != end && folds_into_ascii(row, i))
            mask |= std::uint32_t{1} << i;
    }
    return mask;
}

} // namespace

// What KeptState keeps of the search table: every row parsed, with its texts, where the row points,
// and for each row the records whose texts the full-text index reads otherwise (fold_uncertain).
struct KeptSearch {
    std::vector<std::int64_t> chunks;
    std::vector<SearchRow> rows;     // pointing into `texts`
    std::vector<std::uint8_t> texts; // the rows' texts one after another
    std::vector<std::uint32_t> uncertain;
    // The rows again in arrays that a search over every row reads front to back: for each row its
    // number of records and where its texts begin; for each record, by row * kChunkSize + its
    // place in the row, its rowid's low bits, its flags, and its signature word by word; and
    // where each record's texts begin, by row * (kChunkSize + 1) (see KeptRow).
    std::vector<std::uint8_t> counts;
    std::vector<std::size_t> text_at;
    std::vector<std::uint8_t> low, flags;
    std::array<std::vector<std::uint64_t>, kSignWords> signs;
    std::vector<std::uint32_t> starts;

    // Adds a row whose heads and texts are in place.
    void add(std::int64_t chunk, const SearchRow& row) {
        chunks.push_back(chunk);
        rows.push_back(row);
        text_at.push_back(texts.size());
        texts.insert(texts.end(), row.texts, row.texts + row.texts_size);
        uncertain.push_back(fold_uncertain(row));
        counts.push_back(static_cast<std::uint8_t>(row.count));
        for (std::size_t i = 0; i < kChunkSize; ++i) {
            const bool in = i < row.count;
            low.push_back(in ? row.low[i] : 0);
            flags.push_back(in ? row.flags[i] : 0);
            const Sign sign = in ? sign_of(row.texts + row.start(i), row.texts + row.start(i + 1)) : Sign{};
            for (std::size_t w = 0; w < kSignWords; ++w)
                signs[w].push_back(sign[w]);
        }
        for (std::size_t i = 0; i <= kChunkSize; ++i)
            starts.push_back(row.start(std::min(i, row.count)));
    }
    // Points the rows at their kept texts, once every row was added, and gives back what the
    // arrays took beyond their size while they grew.
    void settle() {
        texts.shrink_to_fit();
        for (auto& words : signs)
            words.shrink_to_fit();
        starts.shrink_to_fit();
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i].texts = texts.data() + text_at[i];
    }
    // What a row costs kept.
    static std::size_t bytes_of(const SearchRow& row) {
        return sizeof(SearchRow) + row.texts_size + 2 * sizeof(std::int64_t) + sizeof(std::uint32_t) + 1 +
               kChunkSize * (2 + sizeof(Sign)) + (kChunkSize + 1) * sizeof(std::uint32_t);
    }

    KeptRow row(std::size_t r) const {
        KeptRow out;
        out.count = counts[r];
        out.texts = texts.data() + text_at[r];
        out.starts = starts.data() + r * (kChunkSize + 1);
        for (std::size_t w = 0; w < kSignWords; ++w)
            out.signs[w] = signs[w].data() + r * kChunkSize;
        return out;
    }
};

// ---- RowSet

void RowSet::append(std::int64_t group, std::uint64_t mask) {
    if (mask == 0)
        return;
    if (!groups_.empty() && groups_.back() == group) {
        size_ += static_cast<std::uint64_t>(std::popcount(mask & ~masks_.back()));
        masks_.back() |= mask;
        return;
    }
    groups_.push_back(group);
    masks_.push_back(mask);
    size_ += static_cast<std::uint64_t>(std::popcount(mask));
}

void RowSet::index() {
    dense_.clear();
    if (groups_.empty())
        return;
    const auto span = static_cast<std::uint64_t>(groups_.back()) - static_cast<std::uint64_t>(groups_.front());
    // Dense when that costs at most a few times the sparse form.
    if (span > 4 * groups_.size() + 4096)
        return;
    dense_first_ = groups_.front();
    dense_.assign(span + 1, 0);
    for (std::size_t i = 0; i < groups_.size(); ++i)
        dense_[static_cast<std::uint64_t>(groups_[i]) - static_cast<std::uint64_t>(dense_first_)] = masks_[i];
}

RowSet RowSet::of(std::vector<std::int64_t> rowids) {
    // The full-text index gives its rowids in order already.
    if (!std::is_sorted(rowids.begin(), rowids.end()))
        std::sort(rowids.begin(), rowids.end());
    RowSet set;
    std::size_t i = 0;
    while (i < rowids.size()) {
        const std::int64_t group = rowids[i] >> kGroupBits;
        std::uint64_t mask = 0;
        for (; i < rowids.size() && rowids[i] >> kGroupBits == group; ++i)
            mask |= std::uint64_t{1} << (rowids[i] & 63);
        set.append(group, mask);
    }
    set.index();
    return set;
}

std::uint64_t RowSet::mask(std::int64_t group) const {
    if (!dense_.empty()) {
        if (group < dense_first_)
            return 0;
        const auto at = static_cast<std::uint64_t>(group) - static_cast<std::uint64_t>(dense_first_);
        return at < dense_.size() ? dense_[at] : 0;
    }
    const auto it = std::lower_bound(groups_.begin(), groups_.end(), group);
    return it != groups_.end() && *it == group ? masks_[static_cast<std::size_t>(it - groups_.begin())] : 0;
}

bool RowSet::contains(std::int64_t rowid) const {
    return (mask(rowid >> kGroupBits) >> (rowid & 63) & 1) != 0;
}

std::vector<std::int64_t> RowSet::rowids() const {
    std::vector<std::int64_t> out;
    out.reserve(size_);
    for (std::size_t i = 0; i < groups_.size(); ++i)
        for (std::uint64_t m = masks_[i]; m != 0; m &= m - 1)
            out.push_back(groups_[i] * 64 + std::countr_zero(m));
    return out;
}

// ---- opening

Status ensure_query_support(SqlConnection& conn) {
    std::vector<std::string_view> all(kSearchObjects.begin(), kSearchObjects.end());
    for (const PageIndex& index : kPageIndexes)
        all.push_back(index.name);
    all.push_back(kSearchHeadsIndex);
    all.push_back(kBlobIndex);
    KESRA_TRY_ASSIGN(found, present(conn, all));
    if (found == static_cast<std::int64_t>(all.size()))
        return ok_status();
    return conn.transaction([&]() -> Status {
        // Looked at again inside the write transaction: another opener may have been first.
        KESRA_TRY_ASSIGN(search, present(conn, {kSearchObjects.begin(), kSearchObjects.end()}));
        KESRA_TRY(conn.exec(support_sql()));
        if (search != static_cast<std::int64_t>(kSearchObjects.size()))
            KESRA_TRY(conn.exec(fill_sql()));
        return conn.exec(trigger_sql());
    });
}

// ---- searching

namespace {

// ---- what a connection keeps

std::mutex g_kept_mutex;
std::unordered_map<sqlite3*, std::shared_ptr<KeptState>> g_kept;

// SQLite calls this when the connection closes (see kept_state).
void forget_kept(void* db) {
    const std::lock_guard lock(g_kept_mutex);
    g_kept.erase(static_cast<sqlite3*>(db));
}

void no_op(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_null(ctx);
}

// ---- a pass over every kept row, on several threads

// Threads besides the caller's that a pass asks of the shared pool, at most.
constexpr std::size_t kPassHelpers = 5;
// A part of a pass takes at least this many rows (about 8,000 records): fewer cost more to hand
// out than to read.
constexpr std::size_t kMinPartRows = 256;
std::atomic<std::size_t> g_part_rows{0}; // set_pass_part_rows

// Runs body(begin, end) over ranges of rows that together cover [0, rows) once each, on the
// calling thread and on idle workers of the shared pool. The caller takes ranges too and waits
// only for those a worker began: a pool busy with an archive job leaves the caller more to do,
// never a queue to wait for, and a worker that comes late finds nothing left. body must not throw.
void in_parts(std::size_t rows, const std::function<void(std::size_t, std::size_t)>& body) {
    util::WorkPool& pool = util::WorkPool::shared();
    const std::size_t threads = 1 + std::min(kPassHelpers, pool.threads() - 1);
    std::size_t per = g_part_rows.load(std::memory_order_relaxed);
    if (per == 0)
        per = std::max(kMinPartRows, (rows + 4 * threads - 1) / (4 * threads));
    struct Pass {
        const std::function<void(std::size_t, std::size_t)>* body = nullptr;
        std::size_t rows = 0, per = 0, parts = 0;
        std::atomic<std::size_t> next{0}, done{0};
        std::mutex mutex;
        std::condition_variable finished;

        void take() {
            for (std::size_t p = next.fetch_add(1); p < parts; p = next.fetch_add(1)) {
                (*body)(p * per, std::min(rows, (p + 1) * per));
                if (done.fetch_add(1) + 1 == parts) {
                    const std::lock_guard lock(mutex);
                    finished.notify_all();
                }
            }
        }
    };
    const auto pass = std::make_shared<Pass>();
    pass->body = &body;
    pass->rows = rows;
    pass->per = per;
    pass->parts = (rows + per - 1) / per;
    for (std::size_t i = 1; i < std::min(threads, pass->parts); ++i)
        pool.submit([pass] { pass->take(); });
    pass->take();
    std::unique_lock lock(pass->mutex);
    pass->finished.wait(lock, [&] { return pass->done.load() == pass->parts; });
}

// A row's 32 records are one half of a RowSet group.
std::int64_t group_of(std::int64_t chunk) {
    return chunk >> (kGroupBits - kChunkBits);
}
int shift_of(std::int64_t chunk) {
    return static_cast<int>(chunk & 1) * static_cast<int>(kChunkSize);
}
// The rowids & 31 of the row `chunk` that are in `set`, as a mask.
std::uint64_t half_of(const RowSet& set, std::int64_t chunk) {
    return set.size() == 0 ? std::uint64_t{0} : set.mask(group_of(chunk)) >> shift_of(chunk) & 0xffffffffu;
}

} // namespace

void set_pass_part_rows(std::size_t rows) {
    g_part_rows.store(rows, std::memory_order_relaxed);
}

Result<std::shared_ptr<KeptState>> kept_state(SqlConnection& conn) {
    // The read transaction begins here at the latest, so that the data version read next is that
    // of the rows the query sees.
    KESRA_TRY_ASSIGN(begin, conn.prepare_kept("SELECT 1 FROM records LIMIT 1"));
    KESRA_TRY_ASSIGN(any_row, begin.step());
    (void)any_row;
    sqlite3* db = conn.handle();
    if (sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE)
        return std::shared_ptr<KeptState>();
    unsigned int version = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        return std::shared_ptr<KeptState>();
    const sqlite3_int64 own = sqlite3_total_changes64(db);
    const std::lock_guard lock(g_kept_mutex);
    auto it = g_kept.find(db);
    if (it == g_kept.end()) {
        // A function whose destructor SQLite runs when the connection closes, so that what is
        // kept goes with it.
        if (sqlite3_create_function_v2(db, "kesra_kept_query_rows", 0, SQLITE_UTF8, db, no_op, nullptr, nullptr,
                                       forget_kept) != SQLITE_OK)
            return std::shared_ptr<KeptState>();
        it = g_kept.emplace(db, nullptr).first;
    }
    if (!it->second || it->second->data_version != version || it->second->own_changes != own) {
        it->second = std::make_shared<KeptState>();
        it->second->data_version = version;
        it->second->own_changes = own;
    }
    return it->second;
}

Result<RowSet> search_table_scan(SqlConnection& conn, std::uint8_t required,
                                 const std::vector<std::string>& short_terms, const RowSet* within) {
    std::vector<ShortTerm> terms;
    terms.reserve(short_terms.size());
    for (const std::string& t : short_terms)
        terms.push_back(prepare_term(t, false));

    RowSet out;
    if (within && within->size() == 0)
        return out;

    const auto allowed_of = [&](std::int64_t chunk) { return within ? half_of(*within, chunk) : ~std::uint64_t{0}; };

    // A few groups are looked up one by one; more are met on one pass over every row, from what
    // this connection kept when it can, else from the table: its heads alone through their index
    // when no short term needs the texts.
    const bool by_group = within && within->groups().size() <= kLookUpGroups;
    std::shared_ptr<KeptState> kept;
    if (!by_group) {
        KESRA_TRY_ASSIGN(state, kept_state(conn));
        kept = std::move(state);
    }
    if (kept && kept->search) {
        // Each row's members, found in parts, then joined in the rows' order.
        const KeptSearch& k = *kept->search;
        std::vector<std::uint64_t> members(k.rows.size());
        in_parts(k.rows.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                const std::uint64_t allowed = allowed_of(k.chunks[r]);
                if (allowed == 0)
                    continue;
                const std::size_t at = r * kChunkSize;
                const KeptRow row = k.row(r);
                std::uint64_t candidates =
                    screen(terms, row, flagged(row.count, &k.low[at], &k.flags[at], required, allowed));
                for (const ShortTerm& t : terms)
                    if (candidates != 0)
                        candidates &= match_term(t, k.rows[r], candidates, &row);
                members[r] = members_of(&k.low[at], candidates) << shift_of(k.chunks[r]);
            }
        });
        for (std::size_t r = 0; r < k.rows.size(); ++r)
            out.append(group_of(k.chunks[r]), members[r]);
        out.index();
        return out;
    }

    // One search row, parsed: its records that pass the filters, `within` and every short term
    // join `out`. A damaged row counts only where the search needs what is damaged.
    const auto admit = [&](std::int64_t chunk, const SearchRow& row, bool heads_ok, bool texts_ok) -> Status {
        const std::uint64_t allowed = allowed_of(chunk);
        if (allowed == 0)
            return ok_status();
        if (!heads_ok)
            return damaged(chunk);
        std::uint64_t candidates = flagged(row.count, row.low.data(), row.flags.data(), required, allowed);
        if (candidates != 0 && !terms.empty()) {
            if (!texts_ok)
                return damaged(chunk);
            for (const ShortTerm& t : terms)
                if (candidates != 0)
                    candidates &= match_term(t, row, candidates);
        }
        out.append(group_of(chunk), members_of(row.low.data(), candidates) << shift_of(chunk));
        return ok_status();
    };

    // A pass that reads the texts keeps every row, parsed, for the next search; a damaged row
    // keeps nothing.
    std::shared_ptr<KeptSearch> keep = kept && !terms.empty() ? std::make_shared<KeptSearch>() : nullptr;
    std::size_t keep_bytes = 0;
    std::string sql = terms.empty()
                          ? "SELECT chunk, heads FROM records_search INDEXED BY " + std::string(kSearchHeadsIndex)
                          : std::string("SELECT chunk, heads, texts FROM records_search");
    if (by_group)
        sql += " WHERE chunk BETWEEN ?1 AND ?1 + 1";
    KESRA_TRY_ASSIGN(stmt, conn.prepare_kept(sql));
    std::size_t looked_up = 0;
    // Binds the next group to look up; false when none is left.
    const auto look_up_next = [&]() -> Result<bool> {
        if (looked_up == within->groups().size())
            return false;
        KESRA_TRY(stmt.reset());
        KESRA_TRY(stmt.bind_int64(1, within->groups()[looked_up++] << (kGroupBits - kChunkBits)));
        return true;
    };
    if (by_group)
        KESRA_TRY(look_up_next());
    SearchRow r;
    for (;;) {
        KESRA_TRY_ASSIGN(more, stmt.step());
        if (!more) {
            if (!by_group)
                break;
            KESRA_TRY_ASSIGN(again, look_up_next());
            if (!again)
                break;
            continue;
        }
        sqlite3_stmt* s = stmt.handle();
        const std::int64_t chunk = sqlite3_column_int64(s, 0);
        const auto* heads = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        const bool heads_ok = heads && read_heads({heads, static_cast<std::size_t>(sqlite3_column_bytes(s, 1))}, r);
        bool texts_ok = false;
        if (!terms.empty() && heads_ok) {
            r.texts = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 2));
            r.texts_size = static_cast<std::size_t>(sqlite3_column_bytes(s, 2));
            texts_ok = r.texts && locate_texts(r);
        }
        if (keep) {
            keep_bytes += KeptSearch::bytes_of(r);
            if (heads_ok && texts_ok && kept->bytes + keep_bytes <= kKeptBytesMax) {
                keep->add(chunk, r);
            } else {
                keep.reset();
            }
        }
        KESRA_TRY(admit(chunk, r, heads_ok, texts_ok));
    }
    if (keep) {
        // The texts are in place now: point the rows at them.
        keep->settle();
        kept->bytes += keep_bytes;
        kept->search = std::move(keep);
    }
    out.index();
    return out;
}

Result<FullTextRows> full_text_rows(SqlConnection& conn, std::uint8_t required,
                                    const std::vector<std::string>& short_terms,
                                    const std::vector<std::string>& full_terms, const std::string& match) {
    // More records asked of the index one by one than this cost more than the index's own search.
    constexpr std::size_t kMaxAsked = 4096;
    // The index costs about 25 times what the kept texts cost per record it finds, per record
    // looked at: it goes on while it has found fewer than one record in 25 of those it passed, and
    // for no longer than a quarter of what the kept texts cost (several phrases cost the index
    // more than the few records they find together).
    constexpr std::uint64_t kIndexShare = 25;
    constexpr std::uint64_t kIndexAtLeast = 512;
    constexpr std::chrono::nanoseconds kKeptCostPerRecord{20};

    KESRA_TRY_ASSIGN(index, conn.prepare_kept("SELECT rowid FROM records_fts WHERE records_fts MATCH ?1"));
    KESRA_TRY(index.bind_text(1, match));
    // The rowids the index gives, and whether it gave them all. Where it stops changes only which
    // of the two answers for which records, never the answer.
    const auto read_index =
        [&](std::optional<std::size_t> kept_records) -> Result<std::pair<std::vector<std::int64_t>, bool>> {
        const auto started = std::chrono::steady_clock::now();
        const auto budget = kKeptCostPerRecord * static_cast<std::int64_t>(kept_records.value_or(0)) / 4;
        std::vector<std::int64_t> rowids;
        for (;;) {
            KESRA_TRY_ASSIGN(row, index.step());
            if (!row)
                return std::pair(std::move(rowids), true);
            rowids.push_back(index.column_int64(0));
            if (!kept_records)
                continue;
            const auto passed = static_cast<std::uint64_t>(std::max<std::int64_t>(rowids.back(), 0));
            if ((rowids.size() >= kIndexAtLeast && rowids.size() * kIndexShare > passed) ||
                (rowids.size() % 64 == 0 && std::chrono::steady_clock::now() - started > budget))
                return std::pair(std::move(rowids), false);
        }
    };

    std::shared_ptr<KeptState> kept;
    if (std::all_of(full_terms.begin(), full_terms.end(), [](const std::string& t) { return is_ascii(t); })) {
        KESRA_TRY_ASSIGN(state, kept_state(conn));
        kept = std::move(state);
    }
    if (!kept || !kept->search) {
        KESRA_TRY_ASSIGN(all, read_index(std::nullopt));
        return FullTextRows{RowSet::of(std::move(all.first)), false};
    }
    const KeptSearch& k = *kept->search;
    std::size_t uncertain = 0;
    for (const std::uint32_t m : k.uncertain)
        uncertain += static_cast<std::size_t>(std::popcount(m));
    std::vector<std::int64_t> blob_rows;
    {
        KESRA_TRY_ASSIGN(stmt, conn.prepare_kept("SELECT rowid FROM records INDEXED BY " + std::string(kBlobIndex) +
                                                 " WHERE " + std::string(kBlobCondition)));
        for (;;) {
            KESRA_TRY_ASSIGN(row, stmt.step());
            if (!row || uncertain + blob_rows.size() > kMaxAsked)
                break;
            blob_rows.push_back(stmt.column_int64(0));
        }
    }
    const bool may_ask = uncertain + blob_rows.size() <= kMaxAsked;
    std::size_t records = 0;
    for (const std::uint8_t n : k.counts)
        records += n;
    KESRA_TRY_ASSIGN(first, read_index(may_ask ? std::optional<std::size_t>(records) : std::nullopt));
    if (first.second) // the index found few: its records go through the filters and short terms
        return FullTextRows{RowSet::of(std::move(first.first)), false};
    // The index answered for every record up to the last it gave; the kept texts answer for the
    // records after it.
    const std::int64_t last = first.first.back();
    const RowSet indexed = RowSet::of(std::move(first.first));
    const RowSet blobs = RowSet::of(std::move(blob_rows));

    // The longest full-text term first: it leaves the fewest records for the others.
    std::vector<ShortTerm> full;
    for (const std::string& t : full_terms)
        full.push_back(prepare_term(t, true));
    std::stable_sort(full.begin(), full.end(),
                     [](const ShortTerm& a, const ShortTerm& b) { return a.needle.size() > b.needle.size(); });
    std::vector<ShortTerm> shorts;
    for (const std::string& t : short_terms)
        shorts.push_back(prepare_term(t, false));

    // Each row's members, and the records of it whose answer the index has to give, found in
    // parts; then the index asked about those, and the rows joined, in the rows' order.
    std::vector<std::uint64_t> members(k.rows.size());
    std::vector<std::uint32_t> doubts(k.rows.size());
    in_parts(k.rows.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            const std::int64_t chunk = k.chunks[r];
            const std::int64_t base = chunk << kChunkBits;
            const std::uint8_t* low = &k.low[r * kChunkSize];
            const std::uint64_t blob_low = half_of(blobs, chunk);
            const std::uint64_t indexed_low = base <= last ? half_of(indexed, chunk) : 0;
            const std::uint64_t passing =
                flagged(k.counts[r], low, &k.flags[r * kChunkSize], required, ~std::uint64_t{0});
            std::uint64_t candidates = 0, covered = 0, doubtful = 0;
            // The common row: every record of it after the index's last, none with a blob.
            const bool after_index = base > last && blob_low == 0;
            if (after_index) {
                candidates = passing;
                doubtful = passing & k.uncertain[r];
            }
            for (std::uint64_t p = after_index ? 0 : passing; p != 0; p &= p - 1) {
                const auto i = static_cast<std::size_t>(std::countr_zero(p));
                const std::uint64_t bit = std::uint64_t{1} << i;
                if (base + low[i] <= last) {
                    if (indexed_low >> low[i] & 1)
                        covered |= bit;
                    continue;
                }
                candidates |= bit;
                if ((k.uncertain[r] >> i & 1) || (blob_low >> low[i] & 1))
                    doubtful |= bit;
            }
            // The screen first, which every term's match needs, then the texts of what it left.
            const KeptRow row = k.row(r);
            std::uint64_t sure = screen(full, row, candidates & ~doubtful);
            const std::uint64_t may = screen(shorts, row, covered | sure | doubtful);
            sure &= may;
            for (const ShortTerm& t : full)
                if (sure != 0)
                    sure &= match_term(t, k.rows[r], sure, &row);
            std::uint64_t left = (covered | sure | doubtful) & may;
            for (const ShortTerm& t : shorts)
                if (left != 0)
                    left &= match_term(t, k.rows[r], left, &row);
            members[r] = members_of(low, left & ~doubtful);
            doubts[r] = static_cast<std::uint32_t>(left & doubtful);
        }
    });
    std::optional<SqlStatement> ask;
    RowSet out;
    for (std::size_t r = 0; r < k.rows.size(); ++r) {
        const std::int64_t chunk = k.chunks[r];
        const std::uint8_t* low = &k.low[r * kChunkSize];
        std::uint64_t found_members = members[r];
        for (std::uint32_t d = doubts[r]; d != 0; d &= d - 1) {
            const std::uint8_t at = low[std::countr_zero(d)];
            if (!ask) {
                KESRA_TRY_ASSIGN(
                    stmt, conn.prepare_kept("SELECT 1 FROM records_fts WHERE records_fts MATCH ?1 AND rowid = ?2"));
                ask.emplace(std::move(stmt));
            }
            KESRA_TRY(ask->reset());
            KESRA_TRY(ask->bind_text(1, match));
            KESRA_TRY(ask->bind_int64(2, (chunk << kChunkBits) | at));
            KESRA_TRY_ASSIGN(found, ask->step());
            if (found)
                found_members |= std::uint64_t{1} << at;
        }
        out.append(group_of(chunk), found_members << shift_of(chunk));
    }
    out.index();
    return FullTextRows{std::move(out), true};
}

} // namespace kesra::ledger
