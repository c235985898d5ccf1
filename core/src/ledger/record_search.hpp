// What the record query reads besides the records table: one index per sort order of the record
// list, so that a page walks an index instead of sorting every row, and the search table, a narrow
// copy of each record's three searched texts and its filter values, 32 records to a row, that
// triggers keep in step with records. A search reads the few thousand search rows instead of every
// record, and once a connection keeps them, finds full-text terms there too. Beside them a partial
// index of the records with a blob in a searched column. All belong to no schema version: an
// opening that finds them missing makes them, and because triggers live in the file, every build
// that writes the ledger keeps them current.
// Internal to the ledger module.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/ledger.hpp"

namespace kesra::ledger {

// The sort indexes, named for INDEXED BY: records(created_at), records(label COLLATE NOCASE) and
// records(COALESCE(zip_size, -1)), and the same three behind format, for the list of one format.
// Each, read forwards or backwards, gives one sort order of the record list with its rowid
// tie-break.
inline constexpr std::string_view kPageIndexCreated = "idx_records_page_created";
inline constexpr std::string_view kPageIndexLabel = "idx_records_page_label";
inline constexpr std::string_view kPageIndexSize = "idx_records_page_size";
inline constexpr std::string_view kPageIndexFormatCreated = "idx_records_page_format_created";
inline constexpr std::string_view kPageIndexFormatLabel = "idx_records_page_format_label";
inline constexpr std::string_view kPageIndexFormatSize = "idx_records_page_format_size";

// Makes the sort indexes, the search table and its triggers when any is missing, and fills the
// search table anew when it or one of its triggers was missing. Nothing is written when all exist.
Status ensure_query_support(SqlConnection& conn);

// A set of record rowids, as one 64-bit mask per group of 64 rowids (rowid >> 6).
class RowSet {
public:
    // From rowids in any order; duplicates count once.
    static RowSet of(std::vector<std::int64_t> rowids);

    std::uint64_t size() const { return size_; }
    bool contains(std::int64_t rowid) const;
    // The members of the group `group` as a mask of rowid & 63.
    std::uint64_t mask(std::int64_t group) const;
    // The members in ascending order.
    std::vector<std::int64_t> rowids() const;
    // The groups that have members, ascending.
    const std::vector<std::int64_t>& groups() const { return groups_; }

private:
    friend Result<RowSet> search_table_scan(SqlConnection&, std::uint8_t, const std::vector<std::string>&,
                                            const RowSet*);
    friend Result<struct FullTextRows> full_text_rows(SqlConnection&, std::uint8_t, const std::vector<std::string>&,
                                                      const std::vector<std::string>&, const std::string&);
    // Adds a group above every group so far.
    void append(std::int64_t group, std::uint64_t mask);
    // Builds the dense masks when the groups are close together.
    void index();

    std::vector<std::int64_t> groups_; // ascending
    std::vector<std::uint64_t> masks_; // one per group, never 0
    std::uint64_t size_ = 0;
    // For a compact range of groups, the masks by group - first group.
    std::int64_t dense_first_ = 0;
    std::vector<std::uint64_t> dense_;
};

// What a connection keeps between record queries, so as not to read the same rows again: the
// search rows that a search by short terms read (tens of megabytes at a million records), and the
// order of the record list along a sort index for deep pages. It is good while the database is as
// the connection saw it: no other connection committed since (the file's data version) and this
// one changed no row (its total of changes). It holds the searched texts and rowids, never a
// password, and goes when the connection closes.
struct KeptSearch;
struct KeptState {
    std::shared_ptr<const KeptSearch> search;
    // Rowids in the ascending order of a walk, by the walk's statement and parameter.
    std::map<std::string, std::vector<std::int64_t>> orders;
    // The number of records, of every format and of each (by RecordFormat + 1).
    std::array<std::optional<std::uint64_t>, 3> counts;
    std::size_t bytes = 0; // of what is kept; at most kKeptBytesMax

    unsigned int data_version = 0;
    std::int64_t own_changes = -1;
};
inline constexpr std::size_t kKeptBytesMax = std::size_t{256} << 20;

// The connection's kept state, emptied first when the database changed since it was filled; null
// when the engine cannot tell, and while this connection is inside a write (which it may roll
// back). Begins the read transaction if none is open: call it inside the query's own (a
// savepoint), so that what is kept and what the query reads are one snapshot.
Result<std::shared_ptr<KeptState>> kept_state(SqlConnection& conn);

// The rows a part of a pass over every kept search row takes, where the pass runs its parts on
// several threads; 0 (the default) lets each pass choose. For tests, which put a part's bounds
// between any two rows.
void set_pass_part_rows(std::size_t rows);

// Search-table flags: which values a record has for the two filters of a record query. A record
// whose column holds something else has neither flag of that filter.
inline constexpr std::uint8_t kFlagEncrypted = 1;   // encrypted = 1
inline constexpr std::uint8_t kFlagUnencrypted = 2; // encrypted = 0
inline constexpr std::uint8_t kFlagZip = 4;         // format = 'zip'
inline constexpr std::uint8_t kFlagPdf = 8;         // format = 'pdf'

// The records that have every flag of `required`, whose label, note or source path matches
// LIKE '%term%' ESCAPE '\' for every one of `short_terms` (each term taken literally), and, when
// `within` is given, that are in it. DB_ERROR when the engine fails or a search row is damaged.
Result<RowSet> search_table_scan(SqlConnection& conn, std::uint8_t required,
                                 const std::vector<std::string>& short_terms, const RowSet* within);

// The records that match the full-text expression `match`, the phrases `full_terms` (each of 3
// characters or more, in any order). `filtered` tells that they are also those with every flag of
// `required` that match every one of `short_terms`, as search_table_scan finds them; else the
// caller filters them so. The index gives its records in the order of their rowids: when this
// connection keeps the search rows and every term is ASCII, it is read only while it finds few,
// and the kept texts answer for the records after the last it gave, except for the few whose
// texts it reads otherwise than the kept texts show (a blob, a character its case folding turns
// into ASCII): those it is asked one by one.
struct FullTextRows {
    RowSet set;
    bool filtered = false;
};
Result<FullTextRows> full_text_rows(SqlConnection& conn, std::uint8_t required,
                                    const std::vector<std::string>& short_terms,
                                    const std::vector<std::string>& full_terms, const std::string& match);

} // namespace kesra::ledger
