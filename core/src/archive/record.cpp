/*
 * Marks a record ok in the ledger, then adds the input's entries under the same id, both on the
 * one connection that a single ledger.write call hands to its callback.
 */
#include "kesra/archive_record.hpp"

namespace kesra {
namespace {

Status insert_entries(SqlConnection& conn, const Uuid& id, const InputSource& input) {
    const auto entries = input.entries();
    // An input without entries counts as success, and no writer is started for it.
    if (entries.empty())
        return ok_status();
    KESRA_TRY_ASSIGN(writer, RecordEntryWriter::start(conn, id));
    for (const InputEntry& entry : entries)
        KESRA_TRY(writer.add(entry.name, entry.size, entry.is_dir));
    return ok_status();
}

} // namespace

Status ledger_record_archive(Ledger& ledger, const Uuid& id, const RecordCompletion& completion,
                             const InputSource& input) {
    return ledger.write([&](SqlConnection& conn) -> Status {
        KESRA_TRY(ledger_mark_record_ok(conn, id, completion));
        return insert_entries(conn, id, input);
    });
}

} // namespace kesra
