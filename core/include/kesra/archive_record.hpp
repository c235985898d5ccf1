// The ledger's record of a finished archive: the compress job's pending record turned "ok" with the
// archive's final name, fingerprint, hash, sizes and counts, together with its entry list in
// record_entries, in one transaction. Not for creating the pending record or marking it failed
// (ledger_records.hpp), nor for extraction records.
#pragma once

#include "kesra/compress_inputs.hpp"
#include "kesra/ledger.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/result.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

// Marks the pending record `id` ok with `completion` and stores one record_entries row per entry
// of `input` (idx from 0 in entry order; folders with size 0 and is_dir 1). Locks the ledger itself
// and runs in one BEGIN IMMEDIATE transaction: on any failure nothing of the call remains and the
// record is still pending. Errors: DB_ERROR ("record {id} not found" when there is no such record).
Status ledger_record_archive(Ledger& ledger, const Uuid& id, const RecordCompletion& completion,
                             const InputSource& input);

} // namespace kesra
