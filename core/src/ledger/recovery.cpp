// Start-up recovery of interrupted jobs. Each dead journal is settled on its own: its leftover
// removed, then its record in one short transaction, then the journal file. Whatever fails leaves
// that journal for the next start; nothing after the open fails the opening.
#include "kesra/ledger_recovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "kesra/clock.hpp"
#include "kesra/file_hash.hpp"
#include "kesra/i18n.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/json.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/utf8.hpp"

namespace kesra {
namespace fs = std::filesystem;

namespace {

// Settles the records of jobs whose process died, before the caller gets its ledger.
// ledger_recover_interrupted walks the journal files one by one. For each dead writer's journal it
// checks the disk for the finished output, and that answer picks one of two updates, both limited
// to records still pending. Outcomes add up in one Counts, which goes into a stored notice after
// the last journal. The mark and notice functions take a bare connection and open no transaction
// themselves; here they run inside Ledger::write.
constexpr std::uint32_t kNewestJournalVersion = 1;

// The status test in the WHERE makes a repeat harmless: a record settled earlier matches no row,
// so its values and times stay. ?8 fills both recovered_at and updated_at, so the two are equal
// after a recovery.
constexpr char kMarkRecoveredSql[] =
    "UPDATE records SET status='ok', label=?2, output_path=?3, fingerprint=?4, sha256=?5,\n"
    "                verified=?6, zip_size=?7, recovered_at=?8, updated_at=?8\n"
    "         WHERE id=?1 AND status='pending'";
constexpr char kMarkInterruptedSql[] =
    "UPDATE records SET status='interrupted', updated_at=?2 WHERE id=?1 AND status='pending'";

// Stored as the event's detail. Both outcomes use the event kind reconciled, so this text is what
// tells them apart.
constexpr std::string_view kDetailRecovered = "recovered";
constexpr std::string_view kDetailInterrupted = "interrupted";

// Reads the change count straight after the step, before another statement on this connection can
// replace it. False means that no row had both the id and the pending status; it is not an error.
Result<bool> one_row(SqlConnection& conn, SqlStatement& stmt) {
    KESRA_TRY(stmt.step());
    return conn.changes() == 1;
}

// Compares digests whose hex letters may differ in case. Texts of different lengths are unequal.
// The casts are needed because std::tolower is undefined for negative char values.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The output is in place when the target is a regular file (following links) whose whole content
// hashes to the journal's digest. The verified flag does not count; any failure means no.
bool output_in_place(const RecordNote& record) {
    if (!record.placing)
        return false;
    const Placing& placing = *record.placing;
    struct stat st {};
    // Turns down directories, pipes and devices before any read; opening a pipe with no writer
    // could block the start.
    if (::stat(placing.target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    NullJobReporter quiet;
    const CancelFlag never{false};
    const auto digest = file_sha256(placing.target, quiet, never);
    return digest.ok() && equal_ignoring_ascii_case(*digest, placing.sha256);
}

// unchanged means that the record was no longer pending or does not exist: no event, no count, but
// the journal still goes.
enum class Settled : std::uint8_t { unchanged, recovered, interrupted };

// Settles the journal's record in one transaction, with its "reconciled" event when a row changed.
Result<Settled> settle_record(Ledger& ledger, const RecordNote& record, bool in_place) {
    // in_place may be true only when record.placing is set, since the placing is dereferenced
    // here. output_in_place ensures that by answering false without one.
    return ledger.write([&](SqlConnection& conn) -> Result<Settled> {
        Result<bool> changed = in_place ? ledger_mark_recovered(conn, record.id, *record.placing)
                                        : ledger_mark_interrupted(conn, record.id);
        KESRA_TRY_ASSIGN(one, std::move(changed));
        if (!one)
            return Settled::unchanged;
        KESRA_TRY(ledger_insert_event(conn, record.id, EventKind::reconciled,
                                      in_place ? kDetailRecovered : kDetailInterrupted));
        return in_place ? Settled::recovered : Settled::interrupted;
    });
}

struct Counts {
    std::uint32_t interrupted = 0;
    std::uint32_t recovered = 0;
};

// Tests against the maximum less b, so the test itself cannot wrap. With a = 4294967290 and b = 10
// the limit is 4294967285, a is above it, and the result is 4294967295 instead of 4.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// One journal file: either handled and removed, or left as it is.
void recover_journal(Ledger& ledger, const fs::path& file, Counts& counts) {
    const auto note = journal_read(file);
    // A journal of a higher version stays untouched, as its fields may mean something this build
    // does not know.
    if (!note.ok() || note->v > kNewestJournalVersion)
        return;
    if (note->pid == static_cast<std::uint32_t>(::getpid()) || journal_writer_alive(*note))
        return;
    // Comes before the record is settled: on failure the record stays pending and the journal
    // stays, so the next start can try both again.
    if (!journal_remove_leftover(*note).ok())
        return;
    if (!note->record) {
        ::unlink(file.c_str());
        return;
    }
    // Hashes the whole file before the write transaction begins, so a large output does not hold
    // up other writers of the ledger.
    const bool in_place = output_in_place(*note->record);
    const auto settled = settle_record(ledger, *note->record, in_place);
    if (!settled.ok())
        return;
    // If an earlier start committed the record but did not get to remove the journal, the result
    // here is unchanged. The job is then not counted twice, and the journal is removed below.
    if (*settled == Settled::recovered)
        counts.recovered = saturating_add(counts.recovered, 1);
    else if (*settled == Settled::interrupted)
        counts.interrupted = saturating_add(counts.interrupted, 1);
    ::unlink(file.c_str());
}

void save_notice(Ledger& ledger, const Counts& counts) {
    // Nothing to add: no transaction, so a busy ledger does not delay the start.
    if (counts.interrupted == 0 && counts.recovered == 0)
        return;
    (void)ledger.write(
        [&](SqlConnection& conn) { return interrupted_notice_save(conn, counts.interrupted, counts.recovered, 0); });
}

} // namespace

Result<bool> ledger_mark_recovered(SqlConnection& conn, const Uuid& id, const Placing& placing) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(kMarkRecoveredSql));
    const std::string now = clock_now_text();
    const std::string label = utf8_lossy(placing.target.filename().native());
    const std::string output = utf8_lossy(placing.target.native());
    struct stat st {};
    // A failed stat gives size 0 and does not stop the recovery.
    const std::int64_t size =
        ::stat(placing.target.c_str(), &st) == 0 && st.st_size >= 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    KESRA_TRY(stmt.bind_text(1, id.to_string()));
    KESRA_TRY(stmt.bind_text(2, label));
    KESRA_TRY(stmt.bind_text(3, output));
    KESRA_TRY(stmt.bind_text(4, placing.fingerprint));
    KESRA_TRY(stmt.bind_text(5, placing.sha256));
    KESRA_TRY(stmt.bind_int64(6, placing.verified ? 1 : 0));
    KESRA_TRY(stmt.bind_int64(7, size));
    KESRA_TRY(stmt.bind_text(8, now));
    return one_row(conn, stmt);
}

Result<bool> ledger_mark_interrupted(SqlConnection& conn, const Uuid& id) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(kMarkInterruptedSql));
    KESRA_TRY(stmt.bind_text(1, id.to_string()));
    KESRA_TRY(stmt.bind_text(2, clock_now_text()));
    return one_row(conn, stmt);
}

Result<InterruptedNotice> interrupted_notice_from_json(std::string_view text) {
    KESRA_TRY_ASSIGN(doc, json::parse(text));
    const bool positional = doc.is_array();
    if (!doc.is_object() && !positional)
        return CoreError::invalid_argument("interrupted notice: not an object or an array");
    if (positional && doc.items().size() != 3)
        return CoreError::invalid_argument("interrupted notice: an array of " + std::to_string(doc.items().size()) +
                                           " elements, expected 3");
    InterruptedNotice notice;
    std::size_t position = 0;
    // Reads one count from either form. An array is read by position, so the three calls below
    // must keep their order: [2,1,0] gives interrupted 2, recovered 1, not_run 0. In an object a
    // missing optional key leaves the field as it was.
    const auto count = [&](std::string_view key, bool required, std::uint32_t& out) -> Status {
        const json::Value* v = positional ? &doc.items()[position++] : doc.last(key);
        if (!v) {
            if (required)
                return CoreError::invalid_argument("interrupted notice: missing key " + json::quote(key));
            return ok_status();
        }
        const auto n = v->as_u64();
        if (!n || *n > std::numeric_limits<std::uint32_t>::max())
            return CoreError::invalid_argument("interrupted notice: " + std::string(key) + ": " +
                                               json::type_mismatch(*v, "an unsigned 32-bit integer"));
        out = static_cast<std::uint32_t>(*n);
        return ok_status();
    };
    KESRA_TRY(count("interrupted", true, notice.interrupted));
    KESRA_TRY(count("recovered", true, notice.recovered));
    KESRA_TRY(count("not_run", false, notice.not_run));
    return notice;
}

// Writes the object form with all three keys, which interrupted_notice_from_json reads back.
std::string interrupted_notice_to_json(const InterruptedNotice& notice) {
    return "{\"interrupted\":" + std::to_string(notice.interrupted) +
           ",\"recovered\":" + std::to_string(notice.recovered) + ",\"not_run\":" + std::to_string(notice.not_run) +
           "}";
}

// Adds to the stored notice instead of replacing it: stored counts 2, 1, 0 and a call with 1, 0, 0
// give 3, 1, 0. Call it inside a write transaction, because it reads the value and then writes the
// sum.
Status interrupted_notice_save(SqlConnection& conn, std::uint32_t interrupted, std::uint32_t recovered,
                               std::uint32_t not_run) {
    if (interrupted == 0 && recovered == 0 && not_run == 0)
        return ok_status();
    KESRA_TRY_ASSIGN(stored_text, ledger_meta_get(conn, kMetaInterruptedNotice));
    InterruptedNotice sum;
    if (stored_text) {
        // A damaged value is replaced by this start's counts.
        if (auto stored = interrupted_notice_from_json(*stored_text); stored.ok())
            sum = *stored;
    }
    sum.interrupted = saturating_add(sum.interrupted, interrupted);
    sum.recovered = saturating_add(sum.recovered, recovered);
    sum.not_run = saturating_add(sum.not_run, not_run);
    return ledger_meta_set(conn, kMetaInterruptedNotice, interrupted_notice_to_json(sum));
}

// Uses the cache inside the context's ledger, which ledger_recover_interrupted has already filled
// once.
Settings settings_load_cached(LedgerContext& context) {
    return settings_load_cached(context.data_dir, context.ledger.settings_cache());
}

Result<LedgerContext> ledger_recover_interrupted(const fs::path& data_dir, std::shared_ptr<SecretStore> store) {
    if (!store)
        return CoreError::invalid_argument("no secret store to open the ledger with");
    KESRA_TRY_ASSIGN(ledger, ledger_open(data_dir, *store));

    Counts counts;
    // A failed listing skips the recovery and the opening goes on with zero counts.
    if (auto journals = journal_list(data_dir); journals.ok()) {
        for (const fs::path& file : *journals)
            recover_journal(ledger, file, counts);
    }
    save_notice(ledger, counts);

    // The stamp is taken before the load. If the file changes between the two, the cache holds
    // newer settings under an older stamp, never old settings under a new one.
    const auto stamp = settings_file_stamp(data_dir / kSettingsFileName);
    Settings settings = settings_load(data_dir);
    ledger.settings_cache().store(settings, stamp);

    return LedgerContext{std::move(ledger), data_dir, std::move(store), std::make_shared<FreedesktopTrash>()};
}

} // namespace kesra
