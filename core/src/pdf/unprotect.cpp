// The unprotect job. Ledger reads and writes each take the connection for themselves; the PDF work
// between them holds no lock. Every candidate password lives in a wiping buffer and goes away with
// the job.
#include "kesra/auto_backup.hpp"
#include "kesra/pdf_unprotect.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "kesra/compress_inputs.hpp"
#include "kesra/file_hash.hpp"
#include "kesra/journal.hpp"
#include "kesra/ledger_own_files.hpp"
#include "kesra/output_names.hpp"
#include "kesra/pdf_decrypt.hpp"
#include "kesra/pdf_encrypt.hpp"
#include "kesra/pdf_job_ledger.hpp"
#include "kesra/pdf_stamp.hpp"
#include "kesra/pdf_verify.hpp"
#include "kesra/space_claim.hpp"
#include "kesra/utf8.hpp"
#include "util/atomic_file.hpp"

namespace kesra {
namespace {

namespace fs = std::filesystem;

std::string display(const fs::path& p) {
    return utf8_lossy(p.native());
}

Status check_cancel(const CancelFlag& cancel) {
    if (cancel.load())
        return CoreError::cancelled();
    return ok_status();
}

// The passwords to try, in order, and the record each came from (none for the typed one).
struct Candidates {
    // Both lists grow only through add, so one index fits both. With a typed password and a record
    // holding both passwords, records is {none, id, id}, and a match at index 2 means the record's
    // user password.
    std::vector<SecretBytes> passwords;
    std::vector<std::optional<Uuid>> records;

    void add(const SecretString& password, const std::optional<Uuid>& record) {
        passwords.emplace_back(password.bytes());
        records.push_back(record);
    }
};

// Gathers what pdf_remove_password will try: the typed password first, then for each matching
// record its owner password before its user password. An empty result is not an error here; the
// job reports it once the file has refused to open.
Result<Candidates> collect_candidates(Ledger& ledger, const PdfUnprotectRequest& request, const PdfTrailerId& marks) {
    Candidates out;
    if (request.typed_password)
        out.add(*request.typed_password, std::nullopt);
    // The ledger is not touched at all in this mode, so only a typed password can open the file.
    if (request.ledger == PdfLedgerAccess::unused)
        return out;
    std::optional<Uuid> stamped;
    // The 16 bytes that pdf_set_id can stamp as the first /ID element are looked up as a record's
    // Uuid, next to the fingerprint.
    if (marks.id)
        stamped = Uuid{*marks.id};
    KESRA_TRY_ASSIGN(records, ledger_pdf_password_records(ledger, stamped, marks.fingerprint));
    // Told before any password leaves the ledger.
    if (!records.empty() && request.ledger == PdfLedgerAccess::locked)
        return CoreError::ledger_locked();
    for (const Uuid& id : records) {
        KESRA_TRY_ASSIGN(passwords, ledger_record_passwords(ledger, id));
        if (passwords.owner && !passwords.owner->empty())
            out.add(*passwords.owner, id);
        if (passwords.user)
            out.add(*passwords.user, id);
    }
    return out;
}

Result<std::uint64_t> input_size(const fs::path& input) {
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return CoreError::input_not_found(input);
        return CoreError::io_errno(errno);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// Gives the name used in output templates: "a.b.pdf" becomes "a.b", and a path without a file name
// becomes "document".
std::string file_stem_text(const fs::path& input) {
    std::string stem = utf8_lossy(input.filename().stem().native());
    return stem.empty() ? std::string("document") : stem;
}

struct Copy {
    fs::path output;
    std::string sha256;
};

// Writes the decrypted document (consumed) into its final file through a journaled ".part" file.
Result<Copy> write_copy(Ledger& ledger, const PdfUnprotectRequest& request, const PdfOutputPlan& plan,
                        LoadedPdf document, std::uint64_t pages, std::uint64_t size, JobReporter& reporter,
                        const CancelFlag& cancel) {
    // The digests have to be taken now, since the document is given up once it has been written.
    std::optional<PdfDigestMap> source_digests;
    if (request.verify) {
        KESRA_TRY_ASSIGN(digests, pdf_object_digests(document));
        source_digests = std::move(digests);
    }
    auto created = util::TempFile::create(plan.dir, 0600, util::TempName::kesrazip_part);
    if (!created.ok())
        return std::move(created).error();
    util::TempFile temp = std::move(created).value();
    Note note = Note::for_this_process();
    note.path = temp.path();
    JournalGuard journal = journal_begin(ledger.dir(), std::move(note));

    {
        // Moving the document into this block releases it before the copy is loaded, so the two
        // are not held at the same time.
        LoadedPdf doc = std::move(document);
        KESRA_TRY(pdf_write_fd(doc, nullptr, temp.fd()));
    }
    reporter.advance(size);
    KESRA_TRY_ASSIGN(written, temp.close_written());

    reporter.set_phase(JobPhase::verify);
    reporter.set_total(written);
    {
        // The copy is read back from disk, with the largest possible limit so that its size is no
        // reason to refuse it. The encryption check runs for every job, the object comparison only
        // when the request asks for it.
        KESRA_TRY_ASSIGN(copy, pdf_inspect_header(temp.path(), std::numeric_limits<std::uint64_t>::max()));
        if (pdf_inspect_document(copy, copy.size()).encrypted)
            return CoreError::internal("pdf verification failed: the copy is still encrypted");
        if (source_digests) {
            KESRA_TRY_ASSIGN(copy_digests, pdf_object_digests(copy));
            if (!pdf_objects_equal(*source_digests, copy_digests))
                return CoreError::internal("pdf verification failed: the objects differ");
        }
    }
    reporter.advance(written);
    reporter.set_phase(JobPhase::hash);
    reporter.set_total(written);
    // Hashing comes before naming because the name template may use the hash. It covers the
    // temporary file, whose bytes are final by now.
    KESRA_TRY_ASSIGN(sha256, file_sha256(temp.path(), reporter, cancel));

    KESRA_TRY_ASSIGN(name_id, Uuid::new_v4());
    OutputNameRequest naming;
    naming.exact = plan.file;
    naming.folder = plan.dir;
    naming.name_template = plan.name_template;
    naming.fallback_template = std::string(kPdfUnprotectTemplate);
    naming.context.when = naming_local_now();
    naming.context.name = file_stem_text(request.input);
    naming.context.hash = sha256;
    naming.context.parent = input_parent_name(std::span<const fs::path>(&request.input, 1));
    naming.context.id = name_id;
    naming.context.count = pages;
    naming.extension = "pdf";
    KESRA_TRY_ASSIGN(final_path, naming_free_output_name(
                                     naming,
                                     [&](const fs::path& to) { return temp.place(to, util::RenameMode::no_replace); },
                                     [&] { temp.discard(); }));
    // Syncing the folder makes the new name durable before the journal entry is dropped. In the
    // other order a crash in between could leave a file that no entry mentions. A bare file name
    // has no parent path, so the current folder is synced.
    util::sync_folder(final_path.has_parent_path() ? final_path.parent_path() : fs::path("."));
    journal_guard_drop(std::move(journal));
    return Copy{std::move(final_path), std::move(sha256)};
}

} // namespace

// Runs the job in a fixed order: settle the output, identify the file, collect passwords, decrypt,
// write and check the copy, then update the ledger. The ledger records an unprotect only after
// write_copy has put the file in place, so a failed or cancelled copy leaves no such entry.
Result<PdfUnprotectReport> pdf_unprotect_job(Ledger& ledger, PdfUnprotectRequest request, JobReporter& reporter,
                                             const CancelFlag& cancel) {
    KESRA_TRY_ASSIGN(plan, pdf_output_path(request.output));
    // Names from the template end in ".pdf", as none of the data directory's own files does.
    if (plan.file)
        KESRA_TRY(own_files_check(ledger.dir(), *plan.file));
    KESRA_TRY_ASSIGN(size, input_size(request.input));
    KESRA_TRY_ASSIGN(marks, pdf_trailer_id(request.input));
    KESRA_TRY_ASSIGN(candidates, collect_candidates(ledger, request, marks));

    const SpaceClaimScope claim_scope;
    // The size of the input stands in for that of the copy, which is not known yet.
    space_claim_register(plan.dir, size);
    reporter.set_phase(JobPhase::compress);
    reporter.set_total(size);

    auto removed = pdf_remove_password(request.input, candidates.passwords);
    if (!removed.ok()) {
        // A wrong password with nothing to try means that the file needs one and none was at hand,
        // which gets an error of its own.
        if (removed.error().code() == ErrorCode::WrongPassword && candidates.passwords.empty())
            return CoreError::no_password_candidate();
        return std::move(removed).error();
    }
    // pdf_remove_password takes no cancel flag, so a request made during it is noticed here,
    // before a temporary file exists.
    KESRA_TRY(check_cancel(cancel));
    PdfRemoveOutcome opened = std::move(removed).value();
    // The pages are counted before the document is moved into write_copy.
    const std::uint64_t pages = pdf_inspect_document(opened.document, opened.document.size()).pages;

    KESRA_TRY_ASSIGN(copy,
                     write_copy(ledger, request, plan, std::move(opened.document), pages, size, reporter, cancel));

    std::optional<Uuid> matched_record;
    // The index of the matching password finds its record; for the typed password that entry is
    // empty.
    if (opened.matched)
        matched_record = candidates.records[*opened.matched];
    KESRA_TRY(ledger_record_pdf_unprotect(ledger, matched_record, opened.opened_as_owner ? "owner" : "user"));
    // The copy is already in place, so failing to mark the record as used does not fail the job.
    if (matched_record)
        (void)ledger_mark_used_locked(ledger, *matched_record);

    PdfUnprotectReport report;
    report.output = std::move(copy.output);
    report.pages = pages;
    report.sha256 = std::move(copy.sha256);
    report.verified = request.verify;
    report.matched_record = matched_record;
    report.opened_as_owner = opened.opened_as_owner;
    // The typed password, when there is one, is always the first candidate.
    const bool typed_opened = request.typed_password && opened.matched == std::size_t{0};
    if (typed_opened && request.keep == PdfKeepPassword::at_once) {
        // If keeping the password fails, the job still succeeds and matched_record stays empty.
        auto kept = pdf_record_password(ledger, request.input, *request.typed_password, display(report.output));
        if (kept.ok())
            report.matched_record = *kept;
    } else if (typed_opened && request.keep == PdfKeepPassword::ask_later) {
        report.save_pending = true;
    }
    auto_backup_step(ledger);
    return report;
}

// Stores a password for a file only after the file has opened with it; a wrong one returns the
// error before anything is written. A file whose hash is already known gets its existing record
// back instead of a second one.
Result<Uuid> pdf_record_password(Ledger& ledger, const fs::path& path, const SecretString& password,
                                 std::string_view output_path) {
    NullJobReporter quiet;
    const CancelFlag never{false};
    KESRA_TRY_ASSIGN(sha256, file_sha256(path, quiet, never));
    KESRA_TRY_ASSIGN(existing, ledger_record_by_sha256(ledger, sha256));

    const SecretBytes candidate[] = {SecretBytes(password.bytes())};
    KESRA_TRY_ASSIGN(proven, pdf_remove_password(path, candidate));
    if (existing) {
        // A record of this very file: an owner password it lacks is kept there, not dropped.
        if (proven.opened_as_owner)
            KESRA_TRY(ledger_set_owner_password(ledger, *existing, password));
        (void)ledger_mark_used_locked(ledger, *existing);
        return *existing;
    }
    KESRA_TRY_ASSIGN(marks, pdf_trailer_id(path));
    KESRA_TRY_ASSIGN(size, input_size(path));

    PdfPasswordRecord record;
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    record.id = id;
    record.label = path.has_filename() ? utf8_lossy(path.filename().native()) : std::string();
    record.source_path = display(path);
    record.output_path = std::string(output_path);
    // The password is filed under the role in which it opened the file, and the other field stays
    // unset.
    if (proven.opened_as_owner)
        record.owner_password = password.clone();
    else
        record.password = password.clone();
    // A file without a /U string has no fingerprint and is recorded with an empty one.
    record.fingerprint = marks.fingerprint.value_or("");
    record.sha256 = sha256;
    record.size = size;
    record.pages = pdf_inspect_document(proven.document, proven.document.size()).pages;
    record.restrictions = proven.restrictions;
    KESRA_TRY(ledger_insert_pdf_record(ledger, record));
    return id;
}

} // namespace kesra
