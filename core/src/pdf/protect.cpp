// The protect job. The order of its steps is the point: the policy before anything else, the
// refusals before anything is written, the pending record before the ".part" file, the checks
// before the final name, and a record that is never left pending while this process can settle it.
#include "kesra/pdf_protect.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>


#include "kesra/auto_backup.hpp"
#include "kesra/compress_inputs.hpp"
#include "kesra/crypto.hpp"
#include "kesra/file_hash.hpp"
#include "kesra/job_steps.hpp"
#include "kesra/ledger_own_files.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/password.hpp"
#include "kesra/pdf_encrypt.hpp"
#include "kesra/pdf_job_ledger.hpp"
#include "kesra/pdf_stamp.hpp"
#include "kesra/pdf_verify.hpp"
#include "kesra/space_claim.hpp"
#include "kesra/utf8.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"

namespace kesra {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 1 << 20;

// The lossy text is for the ledger only; opening and placing files keeps using the path itself,
// whose bytes need not be UTF-8.
std::string display(const fs::path& p) {
    return utf8_lossy(p.native());
}

SecretBytes secret_bytes(const SecretString& s) {
    return SecretBytes(s.bytes());
}

bool restricts_anything(const PdfRestrictions& r) {
    return r.no_print || r.no_copy || r.no_modify;
}

// The order decides which reason is reported when several apply: a file that is both encrypted and
// signed is refused as already encrypted. The first two refusals are final, the last two give way
// to the matching accept option.
std::optional<PdfIssue> content_refusal(const PdfInfo& info, const PdfProtectOptions& options) {
    if (info.encrypted)
        return PdfIssue{PdfIssueReason::already_encrypted, "the PDF already has a password"};
    if (info.signed_)
        return PdfIssue{PdfIssueReason::signed_,
                        "the PDF has a digital signature; encrypting it would break the signature"};
    if (info.pdfa && !options.accept_pdfa)
        return PdfIssue{PdfIssueReason::pdfa_needs_confirmation,
                        "the PDF claims PDF/A conformance; encrypting it ends that"};
    if (info.xfa && !options.accept_xfa)
        return PdfIssue{PdfIssueReason::xfa_needs_confirmation,
                        "the PDF has XFA forms that some viewers cannot show once it is encrypted"};
    return std::nullopt;
}

// The open password of the choice; empty for none.
Result<SecretString> open_password(const PasswordChoice& choice) {
    if (const auto* generate = std::get_if<GeneratePassword>(&choice))
        return password_generate(generate->options);
    if (const auto* manual = std::get_if<ManualPassword>(&choice)) {
        KESRA_TRY(password_check_manual(manual->password.view()));
        return manual->password.clone();
    }
    // No password is a valid choice here, not an error. The caller reads the empty string as
    // "opens without a password" when it fills the record and the report.
    return SecretString();
}

// Only the last extension goes: "a.b.pdf" gives "a.b". The fallback keeps the name template from
// receiving an empty name.
std::string file_stem_text(const fs::path& input) {
    std::string stem = utf8_lossy(input.filename().stem().native());
    return stem.empty() ? std::string("document") : stem;
}

std::string parent_text(const fs::path& input) {
    return input_parent_name(std::span<const fs::path>(&input, 1));
}

Status record_purge(Ledger& ledger, const Uuid& id, const PurgeReport& report) {
    const std::string summary = report.reason ? "stopped (" + report.reason->code + "): the source PDF was kept"
                                              : std::string("moved the source PDF to the Trash");
    return ledger.write([&](SqlConnection& conn) -> Status {
        // The purge time is set only when the purge was done, while the event is written in both
        // cases, so a stopped purge leaves its reason in the history.
        if (report.done)
            KESRA_TRY(ledger_set_purged_at(conn, id));
        return ledger_insert_event(conn, id, EventKind::purge, summary);
    });
}

// The source to the Trash, when it still is what was protected and the written copy is untouched.
PurgeReport purge_source(LedgerContext& context, const fs::path& input, const std::array<std::uint8_t, 32>& digest,
                         const OutputWatch& output, JobReporter& reporter, const CancelFlag& cancel,
                         const MachinePolicy& policy) {
    const fs::path inputs[] = {input};
    auto walked = source_walk_inputs(inputs);
    // From here on a failure becomes a purge report instead of an error: the encrypted copy
    // already exists, and the caller still has to record why the source stayed.
    if (!walked.ok())
        return purge_report_changed(input, walked.error().message());
    const auto entries = walked->entries();
    const auto file = std::find_if(entries.begin(), entries.end(), [](const InputEntry& e) { return !e.is_dir; });
    if (file == entries.end())
        return purge_report_changed(input, "the source could not be read");
    // The digest is tied to the name the walk gave the file, since the purge looks at walked
    // entries and not at the input path.
    const EntryDigest digests[] = {{file->name, digest}};
    FreedesktopTrash home_trash;
    // The local trash is only the fallback for a context without a bin; it has to outlive the
    // purge call below, which holds a reference to it.
    RecycleBin& bin = context.recycle_bin ? *context.recycle_bin : home_trash;
    Ledger& ledger = context.ledger;
    const PurgeSnapshot snapshot = [&ledger, &policy]() { return backup_before_purge(ledger, policy); };
    return purge_originals(*walked, digests, bin, snapshot, reporter, cancel, &output);
}

// What the job needs after the output is in place. The digest stays zeroed unless a purge was
// asked for and the source read the same before and after loading.
struct Protected {
    PdfReport report;
    std::array<std::uint8_t, 32> purge_digest{};
};

// Everything between the claim scope's start and the purge; the caller runs the backup step.
Result<Protected> protect(Ledger& ledger, const PdfProtectOptions& options, JobReporter& reporter,
                          const CancelFlag& cancel) {
    // Without verification nothing would have compared the copy with the source, so the source
    // must not go. This is settled before any file is read.
    if (options.purge && !options.verify)
        return CoreError::invalid_argument("moving the original to the Trash requires verification");
    KESRA_TRY_ASSIGN(plan, pdf_output_path(options.output));
    // Names from the template end in ".pdf", as none of the data directory's own files does.
    if (plan.file)
        KESRA_TRY(own_files_check(ledger.dir(), *plan.file));
    if (options.purge)
        KESRA_TRY(purge_output_folder_check(plan.dir));
    // A restriction alone is enough to go on: the user password is then empty and only the
    // generated owner password protects the settings.
    if (std::holds_alternative<NoPassword>(options.password) && !restricts_anything(options.restrictions))
        return CoreError::pdf_refused({PdfIssueReason::nothing_to_do, "no password and no restriction was asked for"});

    Protected out;
    std::optional<std::array<std::uint8_t, 32>> first_digest;
    // This digest is taken before the load and the second one after it, so the two enclose the
    // read from which the copy is made.
    if (options.purge) {
        KESRA_TRY_ASSIGN(digest, pdf_source_digest(options.input));
        first_digest = digest;
    }
    KESRA_TRY_ASSIGN(loaded, pdf_inspect_header(options.input, kPdfSizeLimit));
    if (first_digest) {
        // A source that changed while it was read matches no digest: the purge then keeps it.
        auto again = pdf_source_digest(options.input);
        if (again.ok() && *again == *first_digest)
            out.purge_digest = *first_digest;
    }
    // The size is kept now because the document is moved into the write step further down.
    const std::uint64_t bytes_in = loaded.size();
    const PdfInfo info = pdf_inspect_document(loaded, bytes_in);
    if (auto refused = content_refusal(info, options))
        return CoreError::pdf_refused(std::move(*refused));
    // Written as it is, a document without them opens nowhere, and its re-reading would prove nothing.
    const std::optional<std::uint64_t> pages = pdf_page_count(loaded);
    if (!pages)
        return CoreError::pdf_refused({PdfIssueReason::corrupt, std::string(kPdfNoPageTree)});
    // The input size stands in for the output size, which is not known yet. The claim belongs to
    // the scope opened in pdf_protect_job.
    space_claim_register(plan.dir, bytes_in);

    KESRA_TRY_ASSIGN(user, open_password(options.password));
    // The owner password is drawn to differ from the user password. If they were equal, whoever
    // opens the file would hold owner rights and the restrictions would mean nothing;
    // pdf_protect_file refuses such a pair.
    KESRA_TRY_ASSIGN(owner, password_generate_distinct(user.view()));
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    const NamingTime now = naming_local_now();

    PendingRecord pending;
    pending.id = id;
    // With a template the final name is unknown until the output has been hashed, so the label is
    // an ellipsis and the output path is the folder. The completion replaces both.
    pending.label = plan.file ? utf8_lossy(plan.file->filename().native()) : std::string(text_ellipsis());
    pending.source_path = display(options.input);
    pending.output_path = display(plan.file ? *plan.file : plan.dir);
    pending.note = options.note;
    // Cloned, because the original is still needed for the encryption request.
    pending.password = user.clone();
    pending.password_origin =
        std::holds_alternative<GeneratePassword>(options.password) ? PasswordOrigin::generated : PasswordOrigin::manual;
    pending.stamped = options.stamp;
    // This tells whether opening the file takes a password. A file with restrictions only is
    // recorded as false, although its contents are encrypted too.
    pending.encrypted = !user.empty();
    pending.owner_password = owner.clone();
    pending.restrictions = options.restrictions;

    // From here a pending record exists that holds both passwords, so a file that gets written can
    // still be opened if the process dies. Each later outcome has to settle it through the job.
    KESRA_TRY_ASSIGN(job, JobRecord::begin(ledger, pending, RecordFormat::pdf, EventKind::pdf_protect));

    PdfProtectRequest request;
    request.stem = file_stem_text(options.input);
    request.parent = parent_text(options.input);
    request.when = now;
    request.dir = plan.dir;
    request.file = plan.file;
    request.name_template = plan.name_template;
    request.pages = *pages;
    request.record_id = id;
    request.restrictions = options.restrictions;
    request.stamp = options.stamp;
    request.verify = options.verify;
    request.user_password = secret_bytes(user);
    request.owner_password = secret_bytes(owner);
    request.input_size = bytes_in;

    // The loaded document is given away here and must not be used afterwards; the page count, size
    // and inspection results were taken before.
    auto written = pdf_protect_file(request, std::move(loaded), reporter, cancel, &job.journal());
    if (!written.ok()) {
        // The record is settled as failed before the error is passed on, otherwise it would stay
        // pending.
        job.fail();
        return std::move(written).error();
    }

    RecordCompletion completion;
    completion.label = written->output.has_filename() ? utf8_lossy(written->output.filename().native()) : "";
    completion.output_path = display(written->output);
    completion.fingerprint = written->fingerprint;
    completion.sha256 = written->sha256;
    completion.verified = options.verify;
    // The record type is shared with other formats: here the zip size is the size of the written
    // PDF, the entry count is its pages and the uncompressed total is the source size.
    completion.zip_size = written->bytes_out;
    completion.entry_count = *pages;
    completion.total_uncompressed = bytes_in;
    KESRA_TRY(job.complete(ledger_complete_record_tx(ledger, id, completion)));

    PdfReport& report = out.report;
    report.id = id;
    report.output = written->output;
    report.pages = *pages;
    report.bytes_in = bytes_in;
    report.bytes_out = written->bytes_out;
    report.password_generated = std::holds_alternative<GeneratePassword>(options.password);
    report.encrypted = !user.empty();
    report.restrictions = options.restrictions;
    report.verified = options.verify;
    report.sha256 = written->sha256;
    // Reaching this point with either flag set means the caller accepted it, as content_refusal
    // would have stopped the job; the report still mentions it.
    if (info.pdfa)
        report.warnings.emplace_back("pdfa");
    if (info.xfa)
        report.warnings.emplace_back("xfa");
    return out;
}

Status check_cancel(const CancelFlag& cancel) {
    if (cancel.load())
        return CoreError::cancelled();
    return ok_status();
}

} // namespace

// Reads the file in chunks of 1 MiB, so its size does not decide the memory used. A read of zero
// bytes is the end, and an empty file yields the digest of no data.
Result<std::array<std::uint8_t, 32>> pdf_source_digest(const fs::path& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return CoreError::io_errno(errno);
    std::vector<std::uint8_t> buf(kChunk);
    crypto::Sha256 hash;
    for (;;) {
        KESRA_TRY_ASSIGN(n, util::read_full(fd.get(), buf));
        if (n == 0)
            break;
        // Only the bytes just read are hashed; the last chunk is usually shorter than the buffer,
        // which still holds older data behind it.
        hash.update({buf.data(), n});
    }
    return hash.finish();
}

// Writes to a temporary file, checks it, hashes it and only then gives it its final name. The
// document is consumed. The journal may be null, in which case neither the temporary path nor the
// chosen name is noted.
Result<PdfProtectOutcome> pdf_protect_file(const PdfProtectRequest& request, LoadedPdf document, JobReporter& reporter,
                                           const CancelFlag& cancel, JournalGuard* journal) {
    // The temporary file is created in the target folder, so that placing it later is a rename
    // within one file system and not a copy.
    auto created = util::TempFile::create(request.dir, 0600, util::TempName::kesrazip_part);
    if (!created.ok())
        return std::move(created).error();
    util::TempFile temp = std::move(created).value();
    // Noted before any content is written, so that the journal already knows the file if the
    // process stops halfway.
    if (journal)
        journal_set_path(*journal, temp.path());

    std::optional<std::array<std::uint8_t, 16>> stamp;
    if (request.stamp)
        stamp = request.record_id.bytes;
    std::optional<PdfDigestMap> source_digests;
    if (request.verify) {
        // The digests must be taken before the id is set and the encryption added, since they
        // describe the source that the written file is compared with.
        KESRA_TRY_ASSIGN(digests, pdf_object_digests(document));
        source_digests = std::move(digests);
    }
    KESRA_TRY(check_cancel(cancel));
    reporter.set_phase(JobPhase::compress);
    reporter.set_total(request.input_size);
    if (request.user_password == request.owner_password)
        return CoreError::internal("the owner password must differ from the user password");

    // Declared outside the block because the fingerprint is computed from it after the encryption
    // state is gone.
    std::vector<std::uint8_t> u;
    {
        // The document and its file key live only for the write.
        LoadedPdf doc = std::move(document);
        KESRA_TRY(pdf_set_id(doc, stamp));
        KESRA_TRY_ASSIGN(encryption,
                         pdf_encrypt(doc, request.user_password, request.owner_password, request.restrictions));
        u.assign(encryption.u().begin(), encryption.u().end());
        KESRA_TRY(pdf_write_fd(doc, &encryption, temp.fd()));
    }
    reporter.advance(request.input_size);
    KESRA_TRY(check_cancel(cancel));

    // The descriptor is closed before the checks, which open the file again by its path and so
    // read what was really written.
    KESRA_TRY_ASSIGN(bytes_out, temp.close_written());

    reporter.set_phase(JobPhase::verify);
    reporter.set_total(bytes_out);
    if (request.verify) {
        const PdfVerifyParams params{request.user_password, request.owner_password, stamp, request.restrictions,
                                     request.pages};
        KESRA_TRY(pdf_verify_protected(temp.path(), *source_digests, params));
    } else {
        // Even without full verification the file has to open with the user password and show the
        // expected number of pages before it gets a final name.
        KESRA_TRY(pdf_reopen_check(temp.path(), request.user_password, request.pages));
    }
    // The map is no longer needed, so its memory is released before the hashing.
    source_digests.reset();
    reporter.advance(bytes_out);
    KESRA_TRY(check_cancel(cancel));

    reporter.set_phase(JobPhase::hash);
    reporter.set_total(bytes_out);
    // Hashing comes before naming because a template may use the hash, and the journal callback
    // receives it as well.
    KESRA_TRY_ASSIGN(sha256, file_sha256(temp.path(), reporter, cancel));
    // The fingerprint comes from the U value that was written into the file, so a lookup by
    // fingerprint can lead from the PDF back to its record.
    KESRA_TRY_ASSIGN(fingerprint, pdf_stamp_digest(u));

    OutputNameRequest naming;
    naming.exact = request.file;
    naming.folder = request.dir;
    naming.name_template = request.name_template;
    naming.fallback_template = std::string(kPdfProtectTemplate);
    naming.context.when = request.when;
    naming.context.name = request.stem;
    naming.context.hash = sha256;
    naming.context.parent = request.parent;
    naming.context.id = request.record_id;
    naming.context.count = request.pages;
    naming.extension = "pdf";
    if (journal)
        naming.on_chosen = journal_placing_callback(*journal, sha256, fingerprint, request.verify);
    // The rename never replaces a file, so one that appeared after pdf_output_path checked the
    // target is kept. The second callback discards the temporary file.
    KESRA_TRY_ASSIGN(final_path, naming_free_output_name(
                                     naming,
                                     [&](const fs::path& to) { return temp.place(to, util::RenameMode::no_replace); },
                                     [&] { temp.discard(); }));
    // The rename changes the folder, not the file, so the folder is synced for the new name to
    // survive a crash.
    util::sync_folder(final_path.has_parent_path() ? final_path.parent_path() : fs::path("."));
    return PdfProtectOutcome{std::move(final_path), std::move(fingerprint), std::move(sha256), bytes_out};
}

Result<PdfReport> pdf_protect_job(LedgerContext& context, PdfProtectOptions&& options, JobReporter& reporter,
                                  const CancelFlag& cancel, const MachinePolicy& policy) {
    // The job owns the request: its manual password is wiped when the job returns, whichever way.
    PdfProtectOptions request = std::move(options);
    // The policy is checked before the space claim, the ledger and the input are touched, so a
    // forbidden request leaves no trace there.
    KESRA_TRY(job_policy_check(policy, request.password, request.verify, request.purge));

    const SpaceClaimScope claim_scope;
    Ledger& ledger = context.ledger;
    auto protected_ = protect(ledger, request, reporter, cancel);
    // The backup runs before the result is looked at, because a failed attempt may also have added
    // a record to the ledger.
    auto_backup_step(ledger, policy);
    KESRA_TRY_ASSIGN(done, std::move(protected_));
    PdfReport report = std::move(done.report);
    if (!request.purge)
        return report;

    // The watch has to start before the purge, which uses it to tell whether the written copy was
    // touched in the meantime.
    const OutputWatch written(report.output);
    PurgeReport purged = purge_source(context, request.input, done.purge_digest, written, reporter, cancel, policy);
    const std::optional<CoreError> touched = purge_output_touched(purged, written);
    // The outcome is recorded and backed up before any error is returned, so the history shows the
    // purge even when the output was touched. If both went wrong, the ledger error is the one
    // returned.
    const Status recorded = record_purge(ledger, report.id, purged);
    auto_backup_step(ledger, policy);
    KESRA_TRY(recorded);
    if (touched)
        return *touched;
    report.purge = std::move(purged);
    return report;
}

Result<PdfReport> pdf_protect_job(LedgerContext& context, PdfProtectOptions&& options, JobReporter& reporter,
                                  const CancelFlag& cancel) {
    return pdf_protect_job(context, std::move(options), reporter, cancel, policy_load_system());
}

} // namespace kesra
