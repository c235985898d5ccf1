#include "kesra/archive_record.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace kesra {
namespace {

constexpr char kInsertEntrySql[] = "INSERT INTO record_entries(record_id, idx, path, size, is_dir) "
                                   "VALUES(?1, ?2, ?3, ?4, ?5)";

Status insert_entries(SqlConnection& conn, const std::string& id, const InputSource& input) {
    const auto entries = input.entries();
    if (entries.empty())
        return ok_status();
    KESRA_TRY_ASSIGN(stmt, conn.prepare(kInsertEntrySql));
    std::int64_t idx = 0;
    for (const InputEntry& entry : entries) {
        // SQLite integers are signed; a size past that range must not wrap.
        if (entry.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return CoreError::db("integer too large for the ledger: " + std::to_string(entry.size));
        KESRA_TRY(stmt.bind_text(1, id));
        KESRA_TRY(stmt.bind_int64(2, idx));
        KESRA_TRY(stmt.bind_text(3, entry.name));
        KESRA_TRY(stmt.bind_int64(4, entry.is_dir ? 0 : static_cast<std::int64_t>(entry.size)));
        KESRA_TRY(stmt.bind_int64(5, entry.is_dir ? 1 : 0));
        KESRA_TRY(stmt.step());
        KESRA_TRY(stmt.reset());
        ++idx;
    }
    return ok_status();
}

} // namespace

Status ledger_record_archive(Ledger& ledger, const Uuid& id, const RecordCompletion& completion,
                             const InputSource& input) {
    return ledger.write([&](SqlConnection& conn) -> Status {
        KESRA_TRY(ledger_mark_record_ok(conn, id, completion));
        return insert_entries(conn, id.to_string(), input);
    });
}

} // namespace kesra
