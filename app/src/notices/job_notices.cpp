/*
 * Turns the end of a job into at most one desktop notice, or into a request for a password window.
 * The job's entry is taken from the notice map first, and a job without one ends there. A failed
 * job is then worded by its error code, a finished one by its kind and the counts or names in its
 * JSON outcome. The map's pending count stays raised from the take until the notice has been
 * handled, password copy included.
 */
#include "notices/job_notices.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "notices/clipboard_copy.hpp"
#include "kesra/i18n.hpp"
#include "jobs/questions.hpp"
#include "jobs/views.hpp"
#include "notices/notifications.hpp"
#include "shell/shell.hpp"

namespace kesra::app {

namespace {

using json = OrderedJson;

// This reader and the two below give a default for a missing member or one of another type, so an
// unexpected outcome yields a poorer notice and not an exception.
std::string member_text(const json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool member_bool(const json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}
// Only a number stored as unsigned counts. A negative or fractional value, or one assigned from a
// signed integer, gives 0.
std::uint64_t member_count(const json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// Keeps the program alive while a taken notice is being shown: take_entry raises the count the
// exit waiter reads, and it drops only when the listener is done.
struct NoticeRelease {
    // Does not raise the count itself: it takes over the one take_entry left raised, and so may be
    // made only after a notice was really taken.
    explicit NoticeRelease(NoticeMap& map) : map_(map) {}
    ~NoticeRelease() { --map_.pending; }
    NoticeRelease(const NoticeRelease&) = delete;
    NoticeRelease& operator=(const NoticeRelease&) = delete;

private:
    NoticeMap& map_;
};

// The job's entry of the notice map, taken once; nothing when the job has none.
std::optional<JobNotice> take_entry(NoticeMap& map, const Uuid& id) {
    // Raised before the take lowers it, so that the count never passes through zero.
    ++map.pending;
    // From a count of 1 for this job, the raise makes 2, the take leaves 1, and NoticeRelease
    // brings it to 0. When nothing is taken, the raise is undone here and no release may follow.
    std::optional<JobNotice> notice = job_notice_take(map, id);
    if (!notice)
        --map.pending;
    return notice;
}

// Picks the sentence for an error code from a table, in which several codes may share one text. A
// code without a row gets the general hint to open the program for details.
std::string failure_reason(ErrorCode code, std::string_view kind, Language lang) {
    struct Row {
        ErrorCode::Value code;
        TextId text;
    };
    static constexpr Row kRows[] = {
        {ErrorCode::AuthenticationFailed, TextId::text_integrity_failed},
        {ErrorCode::PdfRefused, TextId::text_pdf_cannot_encrypt},
        {ErrorCode::PolicyDenied, TextId::text_not_allowed_by_admin},
        {ErrorCode::LedgerLocked, TextId::text_identity_check_required},
        {ErrorCode::UnsafeArchive, TextId::text_stopped_unsafe},
        {ErrorCode::InputNotFound, TextId::text_file_not_found},
        {ErrorCode::CorruptArchive, TextId::text_file_damaged},
        {ErrorCode::TooManyEntries, TextId::text_stopped_too_many_items},
        {ErrorCode::InsufficientSpace, TextId::text_disk_full},
        {ErrorCode::UnsupportedFormat, TextId::text_format_unsupported},
        {ErrorCode::UnsupportedArchive, TextId::text_format_unsupported},
    };
    for (const auto& row : kRows) {
        // A locked ledger during an extraction skips its row and falls through to the general
        // text, because the identity check wording is meant for the other kinds.
        if (code == row.code && !(code == ErrorCode::LedgerLocked && kind == "extract"))
            return text(row.text, lang);
    }
    return text(TextId::text_open_for_details, lang);
}

// "compress" and "pdf_protect": one file made, its password saved and perhaps copied.
void one_file_done(AppState& state, const json& outcome, const AfterJob& after, bool pdf, Language lang) {
    // Shows the output's display name, not its full path.
    const std::string name = path_display_name(member_text(outcome, "output"));
    std::string reason;
    if (member_bool(outcome, "encrypted")) {
        reason = text(TextId::text_password_saved, lang);
        // The copy is made whether or not a completion notice was asked for, since the two
        // settings are independent.
        if (after.auto_copy) {
            const auto id = Uuid::parse(member_text(outcome, "id"));
            const auto handle = ledger_handle(state);
            // Without an open ledger or a readable record id there is nothing to copy from. An
            // internal error with no message stands for that case, so it takes the same path as a
            // failed copy.
            const auto* ledger = std::get_if<LedgerHandle>(&handle);
            const auto copied = id && ledger ? copy_record_password(state, **ledger, *id)
                                             : Result<std::uint32_t>(CoreError::internal(""));
            // Told even when on_complete is off, because the user expects to find the password on
            // the clipboard. This notice replaces the completion notice, so the job still shows
            // only one.
            if (!copied.ok()) {
                show_notification(text(TextId::text_copy_password_failed, lang),
                                  i18n_fill(text(TextId::text_see_in_ledger, lang), {{"name", name}}));
                return;
            }
            // The delay comes from the copy itself, so the notice names the same number of seconds
            // that the clearing uses.
            const std::string secs = std::to_string(*copied);
            reason = i18n_fill(text(TextId::text_password_copied_clears, lang), {{"secs", secs}});
        }
    } else {
        reason = text(pdf ? TextId::text_restrictions_recorded : TextId::text_no_password_recorded, lang);
    }
    if (after.on_complete)
        show_notification(text(pdf ? TextId::text_pdf_encrypted : TextId::text_zip_created, lang), name + "\n" + reason);
}

// "compress_each" and "pdf_protect_each": a failure is told whatever on_complete says.
void each_done(const json& outcome, const AfterJob& after, bool pdf, Language lang) {
    const std::string total = std::to_string(member_count(outcome, "total"));
    const std::string ok = std::to_string(member_count(outcome, "succeeded"));
    const std::uint64_t failed = member_count(outcome, "failed");
    // With 5 files of which 1 failed, the summary carries total 5, ok 4 and failed 1. The return
    // keeps a success notice from following it.
    if (failed > 0) {
        const std::string f = std::to_string(failed);
        show_notification(text(pdf ? TextId::text_some_pdfs_failed : TextId::text_some_zips_failed, lang),
                          text(pdf ? TextId::text_pdfs_partial_summary : TextId::text_zips_partial_summary, lang,
                               {.total = total, .ok = ok, .failed = f}));
        return;
    }
    if (!after.on_complete)
        return;
    const TextId body = pdf ? TextId::text_pdfs_encrypted_count : TextId::text_zips_created_count;
    show_notification(text(pdf ? TextId::text_pdfs_encrypted : TextId::text_compressed_each, lang),
                      i18n_fill(text(body, lang), {{"total", total}}));
}

void error_notice(AppState& state, const JobNotice& notice, const CoreError& error) {
    const ErrorCode code = error.code();
    // A cancelled job ends without a notice.
    if (code == ErrorCode::Cancelled)
        return;
    // These errors mean that a password or an unlocked ledger is needed, so the archive's path
    // goes to the hook and no notice is shown. Where no hook is set, the job ends silently.
    if (code == ErrorCode::NoPasswordCandidate || code == ErrorCode::WrongPassword ||
        (code == ErrorCode::LedgerLocked && notice.kind == "extract")) {
        if (state.notice_hooks && state.notice_hooks->ask_password)
            state.notice_hooks->ask_password(state, notice.path);
        return;
    }
    const Language lang = app_language(state);
    // The prefix covers both "pdf_protect" and "pdf_protect_each". Everything that is neither that
    // nor "extract" is worded as a compression.
    const TextId summary = notice.kind == "extract"           ? TextId::text_could_not_extract
                           : notice.kind.starts_with("pdf") ? TextId::text_could_not_encrypt_pdf
                                                            : TextId::text_could_not_compress;
    show_notification(text(summary, lang),
                      i18n_fill("{name} · {reason}", {{"name", path_display_name(notice.path)},
                                                      {"reason", failure_reason(code, notice.kind, lang)}}));
}

void done_notice(AppState& state, const JobNotice& notice, const json& outcome, const AfterJob& after) {
    // A finished job is announced only while the ledger can be reached; error_notice has no such
    // condition.
    if (!std::holds_alternative<LedgerHandle>(ledger_handle(state)))
        return;
    const Language lang = app_language(state);
    // An outcome that is missing or not an object becomes an empty one, so the readers fall back
    // to empty text, false and 0.
    const json& o = outcome.is_object() ? outcome : json::object();
    if (notice.kind == "compress" || notice.kind == "pdf_protect")
        return one_file_done(state, o, after, notice.kind == "pdf_protect", lang);
    if (notice.kind == "compress_each" || notice.kind == "pdf_protect_each")
        return each_done(o, after, notice.kind == "pdf_protect_each", lang);
    // Any kind not handled above is worded as an extraction, from the archive's name to the
    // destination's.
    if (after.on_complete)
        show_notification(text(TextId::text_extracted, lang),
                          path_display_name(notice.path) + " \u2192 " + path_display_name(member_text(o, "dest")));
}

} // namespace

void job_end_notice(AppState& state, const JobEnd& end) {
    const auto notice = take_entry(state.notices, end.id);
    if (!notice)
        return;
    // Made before either branch, so the count drops on every way out, an exception included.
    const NoticeRelease release(state.notices);
    if (end.error)
        return error_notice(state, *notice, *end.error);
    done_notice(state, *notice, end.outcome.value_or(json()), end.after);
}

} // namespace kesra::app
