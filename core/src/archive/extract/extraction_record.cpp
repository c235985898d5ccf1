/*
 * Records a finished extraction in the ledger, keyed by the archive's SHA-256. The archive is
 * hashed before the ledger is locked; a known hash only marks the existing record as used, while a
 * new one gets a fresh id and a full record stored with its password. Each lock lives in its own
 * small block, so it is released before the next ledger call.
 */
#include "kesra/extraction_record.hpp"

#include <sys/stat.h>

#include "kesra/archive_fingerprint.hpp"
#include "kesra/file_hash.hpp"
#include "kesra/ledger_passwords.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/utf8.hpp"

namespace kesra {
namespace {

// Bytes that are not valid UTF-8 are replaced, so the text may not lead back to the file.
std::string path_text(const std::filesystem::path& p) {
    return utf8_lossy(p.native());
}

} // namespace

Status ledger_insert_extracted(Ledger& ledger, const ExtractedRecord& r, const SecretString& password) {
    return ledger.write([&](SqlConnection& conn) { return ledger_insert_extracted_record(conn, r, password); });
}

Result<Uuid> ledger_record_extraction(Ledger& ledger, const std::filesystem::path& archive, const ExtractReport& report,
                                      const SecretString& password) {
    NullJobReporter quiet;
    const CancelFlag never{false};
    KESRA_TRY_ASSIGN(sha256, file_sha256(archive, quiet, never));
    std::optional<Uuid> known;
    {
        auto guard = ledger.lock();
        KESRA_TRY_ASSIGN(found, ledger_find_by_sha256(guard.conn(), sha256));
        known = found;
    }
    // An archive already known keeps its record: the new report and password are not stored.
    if (known) {
        auto guard = ledger.lock();
        (void)ledger_mark_used(guard.conn(), *known); // a failure leaves the record as it was
        return *known;
    }
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    ExtractedRecord r;
    r.id = id;
    r.label = path_text(archive.filename());
    r.source_path = path_text(archive);
    r.output_path = path_text(report.dest);
    KESRA_TRY_ASSIGN(fingerprint, archive_fingerprint(archive));
    r.fingerprint = std::move(fingerprint);
    r.sha256 = std::move(sha256);
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0)
        return CoreError::io_errno(errno);
    r.zip_size = static_cast<std::uint64_t>(st.st_size);
    r.entry_count = report.entries;
    r.total_uncompressed = report.bytes;
    KESRA_TRY(ledger_insert_extracted(ledger, r, password));
    return id;
}

// A failed lookup and a record without a password both give none, so callers cannot tell them
// apart.
std::optional<SecretString> ledger_password_by_id_locked(Ledger& ledger, const Uuid& id) {
    auto guard = ledger.lock();
    auto pw = ledger_password_by_id(guard.conn(), id);
    if (!pw.ok() || !*pw)
        return std::nullopt;
    return std::move(**pw);
}

} // namespace kesra
