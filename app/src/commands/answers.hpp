// What each command of the table answers, one row per command, sorted by name as the table is
// (table.cpp checks at compile time that the two name the same commands). A refusal is the error
// record and is not listed; a row's type is what the page gets when the call succeeds.
#pragma once

#include <array>

#include "commands/wire_types.hpp"

namespace kesra::app::wire {

// ---- Records several answers and events share

inline constexpr Record kErrorRecord{"ErrorRecord",
                                     {{"code", text},
                                      {"message", text},
                                      optional("entry", text),
                                      optional("reason", text),
                                      optional("pdf_reason", text),
                                      optional("records", nullable(whole)),
                                      optional("identified", nullable(object))}};
// The short form of an error, for one input inside a batch report. It has no entry, reason,
// records or identified, so code that handles both forms can count on code and message alone.
inline constexpr Record kErrorBrief{"ErrorBrief", {{"code", text}, {"message", text}, optional("pdf_reason", text)}};
// Shared by the PDF report, the ledger row and the PDF settings, so a flag added here changes all
// three on the wire. The flags are phrased as prohibitions: true means the action is denied, and
// three times false means no restriction.
inline constexpr Record kRestrictions{"Restrictions", {{"no_print", boolean}, {"no_copy", boolean}, {"no_modify", boolean}}};
// Has to stand before kPurgeReport, which names it in its own initializer: a constexpr value can
// be built only from constants already defined. The same rule fixes the order of the nested
// records all through this header.
inline constexpr Record kPurgeReason{"PurgeReason", {{"code", text}, {"message", text}}};
// trashed and kept are separate lists, so a purge that got through some of its files can name both
// groups. reason and snapshot are null when there is none to give, and the keys are still listed
// as present.
inline constexpr Record kPurgeReport{"PurgeReport",
                                     {{"done", boolean},
                                      {"trashed", texts},
                                      {"kept", texts},
                                      {"reason", nullable(record(kPurgeReason))},
                                      {"snapshot", nullable(text)}}};
// No row of kAnswers names this record. compress_start answers with a job id, and the report
// belongs to the finished job. A null purge stands apart from a purge that ran and has done false.
inline constexpr Record kCompressReport{"CompressReport",
                                        {{"id", uuid},
                                         {"output", text},
                                         {"entries", whole},
                                         {"bytes_in", whole},
                                         {"bytes_out", whole},
                                         {"password_generated", boolean},
                                         {"encrypted", boolean},
                                         {"verified", boolean},
                                         {"sha256", text},
                                         {"warnings", texts},
                                         {"purge", nullable(record(kPurgeReport))}}};
// Differs from CompressReport in counting pages where that one counts entries, and in carrying the
// restrictions. The remaining fields have the same names and types, so a change to one of the
// shared ones usually belongs in both records.
inline constexpr Record kPdfReport{"PdfReport",
                                   {{"id", uuid},
                                    {"output", text},
                                    {"pages", whole},
                                    {"bytes_in", whole},
                                    {"bytes_out", whole},
                                    {"password_generated", boolean},
                                    {"encrypted", boolean},
                                    {"restrictions", record(kRestrictions)},
                                    {"verified", boolean},
                                    {"sha256", text},
                                    {"warnings", texts},
                                    {"purge", nullable(record(kPurgeReport))}}};
// One pair for each renamed item in ExtractReport's list. An extraction that renamed nothing can
// send an empty list, as the field there is neither optional nor nullable.
inline constexpr Record kRenamed{"Renamed", {{"from", text}, {"to", text}}};
// Five separate counts, one for each way a name conflict ended. They are plain numbers, so an
// outcome that did not occur is sent as 0 and not left out; it is the whole record that
// ExtractReport marks as optional.
inline constexpr Record kConflictCounts{"ConflictCounts",
                                        {{"overwritten", whole},
                                         {"renamed_old", whole},
                                         {"in_use", whole},
                                         {"not_newer", whole},
                                         {"skipped", whole}}};
// Uses two different marks for a missing value: nullable fields such as matched and format, and
// optional ones such as skipped_mac and conflicts. A reader should treat them differently, since
// null is a value under a key and optional is a property of the key itself. save_token is optional
// while save_pending is a separate flag, and nothing in the types ties the two together.
inline constexpr Record kExtractReport{"ExtractReport",
                                       {{"dest", text},
                                        {"entries", whole},
                                        {"bytes", whole},
                                        {"matched", nullable(text)},
                                        {"record_id", nullable(uuid)},
                                        {"format", nullable(text)},
                                        {"ledger_source", nullable(uuid)},
                                        {"encrypted", boolean},
                                        {"integrity", text},
                                        {"tool", nullable(text)},
                                        {"renamed", list(kRenamed)},
                                        optional("skipped_mac", whole),
                                        optional("skipped_links", texts),
                                        optional("save_pending", boolean),
                                        optional("conflicts", record(kConflictCounts)),
                                        optional("save_token", uuid)}};
// Here save_pending is a required field, whereas ExtractReport has it as optional; code shared
// between the two reports has to allow for the weaker form. opened_as_owner tells which of a PDF's
// two passwords opened it, as PDF encryption knows a user and an owner password.
inline constexpr Record kUnprotectReport{"UnprotectReport",
                                         {{"output", text},
                                          {"pages", whole},
                                          {"sha256", text},
                                          {"verified", boolean},
                                          {"matched_record", nullable(uuid)},
                                          {"save_pending", boolean},
                                          {"opened_as_owner", boolean},
                                          optional("save_token", uuid)}};
// One input of a batch: its report (a CompressReport or a PdfReport) or its error.
inline constexpr Record kCompressEachItem{"CompressEachItem",
                                          {{"input", text},
                                           {"outcome", nullable(record(kCompressReport))},
                                           {"error", nullable(record(kErrorBrief))}}};
// The counts stand beside the list and are not derived from it by the types. cancelled is needed
// as a field of its own because a batch that was stopped can still hold finished items, which its
// counts alone would not explain.
inline constexpr Record kCompressEachReport{"CompressEachReport",
                                            {{"total", whole},
                                             {"succeeded", whole},
                                             {"failed", whole},
                                             {"cancelled", boolean},
                                             {"items", list(kCompressEachItem)}}};
// Repeats the shape of CompressEachItem with a PdfReport as the outcome. Both outcome and error
// are nullable and always listed, so the page tells success from failure by which of them is not
// null, for example outcome null and error with a code.
inline constexpr Record kPdfEachItem{"PdfEachItem",
                                     {{"input", text},
                                      {"outcome", nullable(record(kPdfReport))},
                                      {"error", nullable(record(kErrorBrief))}}};
// Matches CompressEachReport field for field except for the type of its items. Keeping the names
// equal lets one piece of page code read the totals of both batches.
inline constexpr Record kPdfEachReport{"PdfEachReport",
                                       {{"total", whole},
                                        {"succeeded", whole},
                                        {"failed", whole},
                                        {"cancelled", boolean},
                                        {"items", list(kPdfEachItem)}}};

// exact goes with count: when it is false, the number is not to be shown as a precise total.
inline constexpr Record kConfirmQuestion{"ConfirmQuestion", {{"count", whole}, {"exact", boolean}}};
// Asks about a single name, unlike ConfirmQuestion, which carries a count. JobView has a nullable
// place for each of the two, so the page finds out which question is open by looking at both.
inline constexpr Record kConflictQuestion{"ConflictQuestion", {{"name", text}}};
// These words are the values of kind in JobView and MiniProgressRow. They are not command names:
// compress_start starts a job of kind compress, and pdf_protect_each is a kind although kAnswers
// has no pdf_protect_each_start row.
inline constexpr Type kJobKind =
    words<"compress", "compress_each", "extract", "pdf_protect", "pdf_protect_each", "pdf_unprotect">;
// Used by MiniProgressRow alone, where it is wrapped in nullable. A job between phases or not yet
// in one can therefore be sent without an invented word.
inline constexpr Type kJobPhase = words<"compress", "verify", "hash", "extract", "purge">;
// The view of a job that jobs_snapshot and panel_take_jobs list. status has no word for a
// finished, failed or cancelled job, so an ended job cannot be described with this record.
inline constexpr Record kJobView{"JobView",
                                 {{"job_id", uuid},
                                  {"kind", kJobKind},
                                  {"title", text},
                                  {"inputs", texts},
                                  {"status", words<"running", "waiting">},
                                  {"confirm", nullable(record(kConfirmQuestion))},
                                  {"conflict", nullable(record(kConflictQuestion))}}};

// ---- The answers

// A ledger record as the ledger's table shows it.
inline constexpr Record kLedgerRow{"LedgerRecord",
                                   {{"id", uuid},
                                    {"status", words<"ok", "pending", "failed", "interrupted">},
                                    {"label", text},
                                    {"source_path", text},
                                    {"output_path", text},
                                    {"zip_size", nullable(whole)},
                                    {"entry_count", nullable(whole)},
                                    {"note", text},
                                    {"created_at", text},
                                    {"sha256", nullable(text)},
                                    {"verified", boolean},
                                    {"encrypted", boolean},
                                    {"purged_at", nullable(text)},
                                    {"kind", words<"created", "extracted">},
                                    {"format", words<"zip", "pdf">},
                                    {"restrictions", record(kRestrictions)},
                                    {"recovered_at", nullable(text)}}};
// total is sent beside the rows because the rows are one page: with 50 rows and a total of 120,
// the page can tell that 70 more records exist.
inline constexpr Record kLedgerPage{"LedgerPage", {{"rows", list(kLedgerRow)}, {"total", whole}}};

// Answers app_status and kesra_reopen alike, so the page can use one handler for both. problem is
// a closed list of words to branch on, while error carries the full error record with its text; a
// new kind of problem needs a word here first. theme spells out its three words because kTheme is
// declared further down, so a theme added there has to be added here as well.
inline constexpr Record kAppStatus{"AppStatus",
                                   {{"version", text},
                                    {"build", whole},
                                    {"commit", text},
                                    {"ready", boolean},
                                    {"error", nullable(record(kErrorRecord))},
                                    {"data_dir", text},
                                    {"cli_available", boolean},
                                    {"effects", boolean},
                                    {"mode", words<"installed", "portable">},
                                    {"problem", nullable(words<"key_missing", "corrupt", "locked", "newer", "key_store",
                                                               "io", "other", "disk_full", "keyring_missing",
                                                               "keyring_no_default", "keyring_locked">)},
                                    {"can_reset", boolean},
                                    {"update_offered", boolean},
                                    {"web_links", boolean},
                                    {"theme", nullable(words<"system", "light", "dark">)}}};
// The times and the backup error are nullable, which keeps a backup that never happened apart from
// one with a date. The error is a field of a successful answer: a failed automatic backup does not
// turn kesra_status itself into a refusal.
inline constexpr Record kKesraStatus{"KesraStatus",
                                     {{"data_dir", text},
                                      {"records", whole},
                                      {"recovery_key_created_at", nullable(text)},
                                      {"auto_backup_dir", nullable(text)},
                                      {"last_auto_backup_at", nullable(text)},
                                      {"last_auto_backup_error", nullable(text)},
                                      {"unreadable_settings", nullable(text)},
                                      // Snapshots in the backup folders that are not older copies of
                                      // this ledger: never pruned.
                                      {"other_ledger_snapshots", texts}}};
// Its kind has a single permitted word. That makes it the tag by which a reader of banner_get
// tells this record from BannerAutoBackupFailed, so the words of the two have to stay different.
inline constexpr Record kBannerRecoveryKey{"BannerRecoveryKeyMissing", {{"kind", words<"recovery_key_missing">}}};
// The second form of the banner_get answer, with the error text as its extra field. The row is
// nullable too, so the page has three cases to handle: null, recovery_key_missing and
// auto_backup_failed.
inline constexpr Record kBannerBackupFailed{"BannerAutoBackupFailed",
                                            {{"kind", words<"auto_backup_failed">}, {"error", text}}};
// One flag for each output format and no password in either. The password itself travels only in
// the answer of default_password_reveal, so asking for this status puts no secret on the wire.
inline constexpr Record kDefaultPasswordStatus{"DefaultPasswordStatus", {{"zip", boolean}, {"pdf", boolean}}};
// The row interrupted_notice_take is not nullable, so having nothing to report has to show in the
// numbers: three zeros, not null.
inline constexpr Record kInterruptedNotice{"InterruptedNotice",
                                           {{"interrupted", whole}, {"recovered", whole}, {"not_run", whole}}};
// kind and code are open text here, not closed lists of words, so a reader needs a default branch
// for values it does not know.
inline constexpr Record kReplayFailure{"ReplayFailure",
                                       {{"kind", text}, {"path", text}, {"code", text}, {"message", text}}};
// Items that fail do not make queue_rerun itself fail. With three items of which one is refused,
// the answer can be started 2 and one entry in failed; a page that looks only for an error record
// would miss it.
inline constexpr Record kReplayOutcome{"ReplayOutcome", {{"started", whole}, {"failed", list(kReplayFailure)}}};
// The nullable fields separate a limit that is not set from a limit with a value:
// min_password_length null is no minimum from the policy, 12 is one. password_mode is open text
// and not kPasswordMode, so its value is not held to the four words of the settings. locked and
// ignored are lists of names and may be empty.
inline constexpr Record kPolicyStatus{"PolicyStatus",
                                      {{"disallow_no_password", boolean},
                                       {"password_mode", nullable(text)},
                                       {"min_password_length", nullable(whole)},
                                       {"always_verify", boolean},
                                       {"disable_purge", boolean},
                                       {"disable_external_tools", boolean},
                                       {"disable_ledger_unlock", boolean},
                                       {"hide_support_links", boolean},
                                       {"hide_from_capture", boolean},
                                       {"disable_update_check", boolean},
                                       {"backup_folder", nullable(text)},
                                       {"require_ledger_lock", boolean},
                                       {"ledger_lock_max_grace_secs", nullable(whole)},
                                       {"locked", texts},
                                       {"ignored", texts}}};
// Four rows answer with this view through kLockAnswer, so after lock_enable, lock_disable or
// lock_set_grace the page already has the new state and need not ask for lock_status. grace_secs
// and wait_until are signed, so their readers must accept values below zero; max_grace_secs is not
// signed and uses null instead to say that there is no limit.
inline constexpr Record kLockStatusView{"LockStatusView",
                                        {{"on", boolean},
                                         {"method", words<"none", "os", "passcode">},
                                         {"needs_method", boolean},
                                         {"grace_secs", signed_whole},
                                         {"tries_left", whole},
                                         {"wait_until", signed_whole},
                                         {"may_start_over", boolean},
                                         {"in_grace", boolean},
                                         {"os_available", boolean},
                                         {"os_reason", nullable(text)},
                                         {"required", boolean},
                                         {"policy_only", boolean},
                                         {"max_grace_secs", nullable(whole)}}};
// The same two facts as os_available and os_reason in LockStatusView, under shorter names. Code
// that reads both answers has to map the names.
inline constexpr Record kOsLockStatus{"OsLockStatus", {{"available", boolean}, {"reason", nullable(text)}}};
// The first of four forms of the lock_verify_passcode answer. They share the key result, and the
// words under it differ, so the page reads result before it touches a field that only some of the
// forms have.
inline constexpr Record kPasscodeAccepted{"PasscodeAccepted", {{"result", words<"accepted">}}};
// A wrong passcode is an answer and not a refusal, so the call succeeds and this record brings the
// numbers for the next step. For example, result wrong with tries_left 4 tells the page to ask
// again.
inline constexpr Record kPasscodeWrong{"PasscodeWrong",
                                       {{"result", words<"wrong">}, {"tries_left", whole}, {"wait_until", signed_whole}}};
// Has no tries_left, unlike PasscodeWrong. A page that shows the remaining tries has to keep the
// earlier number or hide it while the answer is waiting.
inline constexpr Record kPasscodeWaiting{"PasscodeWaiting", {{"result", words<"waiting">}, {"wait_until", signed_whole}}};
// The constant, the record and the word on the wire are named differently here; the page sees
// not_passcode, and that is the string to match.
inline constexpr Record kPasscodeNotSet{"PasscodeNotPasscode", {{"result", words<"not_passcode">}}};
// The page also takes the outcomes of a system whose check runs; this one's never does.
inline constexpr Record kOsCheckDone{"OsCheckDone", {{"result", words<"verified", "cancelled">}}};
// A separate record because it needs a reason, which the verified and cancelled answers do not
// carry. The reason is required, so this form always has a text to go with it.
inline constexpr Record kOsCheckUnavailable{"OsCheckUnavailable", {{"result", words<"unavailable">}, {"reason", text}}};
// The answer of shell_status and also of shell_set, shell_set_associations and linux_menu_add. The
// three that make a change thus return the state as it stands afterwards, which the page can show
// in place of what it asked for.
inline constexpr Record kShellStatus{"ShellStatus",
                                     {{"supported", boolean},
                                      {"platform", text},
                                      {"managed", boolean},
                                      {"classic_menu", boolean},
                                      {"send_to", boolean},
                                      {"associations", boolean}}};
// social is a list of texts while its neighbours are flags, so an empty list plays the part that
// false plays for site and support.
inline constexpr Record kSupportLinksStatus{"SupportLinksStatus", {{"site", boolean}, {"social", texts}, {"support", boolean}}};
// The answer of the copy commands, reached through kClearIn. It tells when the clipboard will be
// cleared and does not contain what was copied; null means that no clearing is due, which differs
// from 0 seconds.
inline constexpr Record kClipboardClear{"ClipboardClear", {{"clear_in_secs", nullable(whole)}}};
// matches is a plain boolean even though expected may be null, so the two are read together: false
// beside a null expected does not show that two hashes differ.
inline constexpr Record kFileHashCheck{"FileHashCheck", {{"matches", boolean}, {"sha256", text}, {"expected", nullable(text)}}};
// Three words share this one record because none of them needs a further field. ImportWrong and
// ImportWaiting carry numbers and are records of their own, and backup_import joins all three
// under the key result.
inline constexpr Record kRestored{"ImportRestored", {{"result", words<"restored", "needs_check", "needs_backup_passcode">}}};
// The same fields as PasscodeWrong under another record name. The two belong to different
// commands, so one can gain a field without changing the other's answer.
inline constexpr Record kImportWrong{"ImportWrong",
                                     {{"result", words<"wrong">}, {"tries_left", whole}, {"wait_until", signed_whole}}};
// Together with the words of ImportRestored and ImportWrong this gives backup_import five possible
// values of result: restored, needs_check, needs_backup_passcode, wrong and waiting. A new word
// must differ from these, or the forms can no longer be told apart.
inline constexpr Record kImportWaiting{"ImportWaiting", {{"result", words<"waiting">}, {"wait_until", signed_whole}}};
// Shared by extracted_password_reveal and ledger_unlock_start, so a field added here reaches the
// page through both.
inline constexpr Record kUnlockUnavailable{"UnlockUnavailable", {{"result", words<"unavailable">}, {"reason", text}}};
// A cancelled prompt is a normal result and not an error, so the page can return to where it was
// without showing a message.
inline constexpr Record kUnlockCancelled{"UnlockCancelled", {{"result", words<"cancelled">}}};
// The success form of ledger_unlock_start. The job id is wrapped in a record here, while the other
// start commands answer with the bare uuid, because this row also has to express unavailable and
// cancelled.
inline constexpr Record kUnlockStarted{"UnlockStarted", {{"result", words<"started">}, {"job_id", uuid}}};
// Carries the password as plain text to the page. Whoever adds logging or storing of answers has
// to leave this record out, along with the rows whose names end in _reveal.
inline constexpr Record kUnlockRevealed{"UnlockRevealed", {{"result", words<"revealed">}, {"password", text}}};
// reason is nullable here and required in UnlockUnavailable: a status can be available with
// nothing to explain, while a refusal has to say why.
inline constexpr Record kUnlockStatus{"UnlockStatus",
                                      {{"available", boolean}, {"reason", nullable(text)}, {"built_in", boolean}}};
// ledger_unlock_source wraps this in nullable, so no source is shown by null and not by an empty
// name.
inline constexpr Record kUnlockSource{"UnlockSource", {{"name", text}, {"created_at", text}}};
// A null size is an unknown or missing size and must not be shown as 0, which is the true size of
// an empty file. is_dir is a flag of its own, so a directory need not be guessed from the path or
// the size.
inline constexpr Record kEntry{"EntryItem", {{"path", text}, {"size", nullable(whole)}, {"is_dir", boolean}}};
// total may exceed the number of items, since this is one page of them. source tells where the
// list came from, and its word none lets an empty answer be told from an archive that has no
// entries.
inline constexpr Record kEntriesPage{"EntriesPage",
                                     {{"total", whole}, {"items", list(kEntry)}, {"source", words<"ledger", "archive", "none">}}};
// Describes a saved password without containing it; id is what a later command can name it by.
// archives is a count and not a list, and last_used_at is null for one not used so far, which goes
// with a use_count of 0.
inline constexpr Record kSavedPassword{"SavedPassword",
                                       {{"id", uuid},
                                        {"label", text},
                                        {"archives", whole},
                                        {"created_at", text},
                                        {"last_used_at", nullable(text)},
                                        {"use_count", whole}}};
// encrypted and open_without_password are two questions and not opposites. A PDF that has only an
// owner password is encrypted and still opens without one, so both can be true at once.
inline constexpr Record kPdfInfo{"PdfInfo",
                                 {{"size", whole},
                                  {"pages", whole},
                                  {"version", text},
                                  {"encrypted", boolean},
                                  {"handler", nullable(text)},
                                  {"open_without_password", boolean},
                                  {"signed", boolean},
                                  {"pdfa", boolean},
                                  {"xfa", boolean},
                                  {"has_forms", boolean}}};
// Bundles the inspection result with the ledger rows that may fit the file, so the page needs no
// second call to pdf_inspect. id_hint is null when no record id is suggested, and rows can still
// hold candidates then.
inline constexpr Record kPdfCandidates{"PdfCandidates",
                                       {{"info", record(kPdfInfo)}, {"id_hint", nullable(uuid)}, {"rows", list(kLedgerRow)}}};
// The time is sent as a base-10 logarithm because it can leave the range of a double: 400 is an
// ordinary number, while 10 to the power 400 would overflow. As an example, 6 stands for a million
// seconds, about 11.6 days. unit and amount give the same time in a form made for display.
inline constexpr Record kCrackEstimate{"CrackEstimate", {{"log10_seconds", number}, {"unit", text}, {"amount", whole}}};
// Both strength commands return this one shape, so the page draws a typed password and a
// generation policy with the same code. weak is decided before the answer is sent, which keeps the
// threshold out of the page.
inline constexpr Record kStrength{"Strength",
                                  {{"bits", number},
                                   {"gpu1", record(kCrackEstimate)},
                                   {"gpu100", record(kCrackEstimate)},
                                   {"weak", boolean}}};
// done and total are raw counts, so the page works out the share itself: 30 of 120 is 25 percent.
// eta_secs is null while no estimate exists. queued and waiting are separate flags, as a job that
// has not begun differs from one that has stopped for an answer.
inline constexpr Record kMiniProgressRow{"MiniProgressRow",
                                         {{"job_id", uuid},
                                          {"kind", kJobKind},
                                          {"title", text},
                                          {"phase", nullable(kJobPhase)},
                                          {"done", whole},
                                          {"total", whole},
                                          {"eta_secs", nullable(whole)},
                                          {"waiting", boolean},
                                          {"queued", boolean}}};
// more counts the jobs that the rows leave out. With three rows and more 2, five jobs are under
// way in all, and the page can say so without receiving the other two.
inline constexpr Record kMiniProgress{"MiniProgress", {{"rows", list(kMiniProgressRow)}, {"more", whole}}};
// policy is declared as a bare object, so its fields are not described here and a change in them
// will not show up in this header.
inline constexpr Record kOrgPreview{"OrgPreview", {{"policy", object}, {"ignored", texts}, {"sha256", text}}};

// The external programs a format may be extracted with, and the copies found of them.
inline constexpr Record kToolInfo{"ToolInfo",
                                  {{"id", text},
                                   {"name", text},
                                   {"url", text},
                                   {"min_version", nullable(list(whole))},
                                   {"companions", texts},
                                   {"exe", text},
                                   {"names", texts},
                                   {"available", boolean}}};
// Holds its tools in full and not as ids, so a tool that serves several formats appears once under
// each of them. id is the field to compare when looking for the same tool.
inline constexpr Record kFormatRow{"FormatRow",
                                   {{"id", text}, {"name", text}, {"kind", text}, {"builtin", text}, {"tools", list(kToolInfo)}}};
// One file name with its hash. StoredTool holds a list of these, as a tool can consist of a
// program and companion files that have to match as well.
inline constexpr Record kPinnedFile{"PinnedFile", {{"name", text}, {"sha256", text}}};
// What is kept about an enabled tool. version and signer are nullable because a program may reveal
// neither, so the pins are the part that identifies the files.
inline constexpr Record kStoredTool{"StoredTool",
                                    {{"id", text},
                                     {"path", text},
                                     {"pins", list(kPinnedFile)},
                                     {"version", nullable(text)},
                                     {"signer", nullable(text)},
                                     {"formats", texts}}};
// version_ok is a plain boolean although version may be null, so a copy whose version could not be
// read still gets a verdict. The page should go by version_ok and not compare versions itself.
inline constexpr Record kToolCandidate{"ToolCandidate",
                                       {{"path", text}, {"version", nullable(text)}, {"version_ok", boolean}, {"signer", nullable(text)}}};
// Combines the fixed description of a tool, the stored record and the copies found. record is null
// for a tool that has not been enabled, which is the case in which the candidates matter; changed
// has a meaning only next to a record.
inline constexpr Record kToolView{"ToolView",
                                  {{"tool", record(kToolInfo)},
                                   {"formats", list(kFormatRow)},
                                   {"record", nullable(record(kStoredTool))},
                                   {"changed", boolean},
                                   {"candidates", list(kToolCandidate)}}};

// The stored settings as the page reads and patches them.
inline constexpr Type kPasswordMode = words<"random", "manual", "fixed", "none">;
// Used for the general output and the PDF output. The extraction settings have a similar choice,
// but its first word is beside and not beside_input, so the two lists cannot be swapped.
inline constexpr Type kOutputLocation = words<"beside_input", "folder", "ask">;
// The same three words as in AppStatus, where the field may also be null. In Settings it may not,
// so system is the word for having no preference.
inline constexpr Type kTheme = words<"system", "light", "dark">;
// The three modes in ShellSettings share this list, so a word added here becomes valid for
// compressing, extracting and PDF work at once.
inline constexpr Type kOpenMode = words<"panel", "main", "background">;
// length, symbols and exclude_lookalikes are present in every mode, also in those that generate
// nothing. Switching from random to manual and back therefore keeps the earlier choices.
inline constexpr Record kPasswordSettings{"PasswordSettings",
                                          {{"mode", kPasswordMode},
                                           {"length", whole},
                                           {"symbols", boolean},
                                           {"exclude_lookalikes", boolean}}};
// Nothing in the types ties location to folder: location can be folder while the folder itself is
// null, and the page has to cope with that pair. last_ask_dir is a separate field, so a directory
// picked in a dialog does not overwrite the fixed folder.
inline constexpr Record kOutputSettings{"OutputSettings",
                                        {{"location", kOutputLocation},
                                         {"folder", nullable(text)},
                                         {"name_template", text},
                                         {"open_folder", boolean},
                                         {"last_ask_dir", nullable(text)}}};
// clear_after_secs is the stored preference and is never null, unlike clear_in_secs in
// ClipboardClear, which reports what will happen after one particular copy.
inline constexpr Record kClipboardSettings{"ClipboardSettings", {{"auto_copy", boolean}, {"clear_after_secs", whole}}};
// auto is a valid setting but not a valid locale: app_locale answers only ja or en. Code that
// needs the language in use has to ask there and not read this field.
inline constexpr Record kUiSettings{"UiSettings", {{"language", words<"auto", "ja", "en">}}};
// A null auto_dir means that no folder is chosen, and keep stays stored beside it, so the number
// survives while automatic backups have nowhere to go.
inline constexpr Record kBackupSettings{"BackupSettings", {{"auto_dir", nullable(text)}, {"keep", whole}}};
// hidden_items names what is hidden and not what is shown. An item added in a later release is
// thus visible until someone hides it.
inline constexpr Record kShellSettings{"ShellSettings",
                                       {{"compress_mode", kOpenMode},
                                        {"extract_mode", kOpenMode},
                                        {"pdf_mode", kOpenMode},
                                        {"confirm_archive_input", boolean},
                                        {"confirm_each", boolean},
                                        {"hidden_items", texts}}};
// Nested as names inside ExtractSettings, so a patch of either flag has to address it one level
// deeper than the other extraction settings.
inline constexpr Record kExtractNames{"ExtractNames", {{"tidy", boolean}, {"skip_mac_files", boolean}}};
// on_conflict has no word for asking; the question before an overwrite is the separate flag
// overwrite_confirm. remember does have ask, beside auto and never. The lists look alike but are
// independent, so check the words of the very field before adding a case.
inline constexpr Record kExtractSettings{"ExtractSettings",
                                         {{"open_folder", boolean},
                                          {"destination", words<"beside", "folder", "ask">},
                                          {"folder", nullable(text)},
                                          {"last_ask_dir", nullable(text)},
                                          {"remember", words<"ask", "auto", "never">},
                                          {"on_conflict", words<"rename_new", "rename_old", "overwrite">},
                                          {"overwrite_only_newer", boolean},
                                          {"overwrite_confirm", boolean},
                                          {"smart_single", boolean},
                                          {"names", record(kExtractNames)}}};
// Leaves out name_template, which OutputSettings has: PDF work needs two templates, one for
// protecting and one for unprotecting, and both stand in PdfSettings.
inline constexpr Record kPdfOutputSettings{"PdfOutputSettings",
                                           {{"location", kOutputLocation},
                                            {"folder", nullable(text)},
                                            {"open_folder", boolean},
                                            {"last_ask_dir", nullable(text)}}};
// password_mode adds ask to the four words of kPasswordMode and is therefore spelled out here.
// verify and stamp_uuid also exist at the top level of Settings, so the PDF values are separate
// and changing one pair leaves the other as it was.
inline constexpr Record kPdfSettings{"PdfSettings",
                                     {{"password_mode", words<"ask", "none", "random", "manual", "fixed">},
                                      {"length", whole},
                                      {"symbols", boolean},
                                      {"exclude_lookalikes", boolean},
                                      {"name_template", text},
                                      {"unprotect_template", text},
                                      {"verify", boolean},
                                      {"stamp_uuid", boolean},
                                      {"restrictions", record(kRestrictions)},
                                      {"ask_when_only_pdf", boolean},
                                      {"output", record(kPdfOutputSettings)}}};
// A record with one flag, so the section can gain fields later without changing the type of
// ledger_unlock in Settings.
inline constexpr Record kLedgerUnlockSettings{"LedgerUnlockSettings", {{"enabled", boolean}}};
// kind limits a template to one format or allows both. The words zip and pdf are those of the
// ledger row's format, so the two can be compared directly.
inline constexpr Record kMailTemplate{"MailTemplate", {{"name", text}, {"body", text}, {"kind", words<"both", "zip", "pdf">}}};
// The templates form a list without ids, and the type does not demand different names. A reader
// that looks one up by name has to decide what to do with two that are equal.
inline constexpr Record kMailSettings{"MailSettings", {{"templates", list(kMailTemplate)}}};
// Two independent flags: progress for a minimized window can be on while the notice at completion
// is off.
inline constexpr Record kNotifySettings{"NotifySettings", {{"on_complete", boolean}, {"minimized_progress", boolean}}};
// max_parallel is stored in queue mode as well, so returning to parallel brings the earlier number
// back. A reader has to look at mode first.
inline constexpr Record kJobsSettings{"JobsSettings", {{"mode", words<"queue", "parallel">}, {"max_parallel", whole}}};
// until is required, so a snooze without an end cannot be written; no snooze at all is the null
// that Settings allows for the whole record.
inline constexpr Record kBannerSnooze{"BannerSnooze", {{"until", text}, {"backup_error_since", nullable(text)}}};
// The whole settings tree, with external_tools as its one optional field and its items left open
// as any. The other keys are required, so a new setting has to be filled in wherever this answer
// is built. reveal_hide_from_capture is the flag that CaptureGuard::arm looks at before it counts
// a reveal.
inline constexpr Record kSettings{"Settings",
                                  {{"version", whole},
                                   {"password", record(kPasswordSettings)},
                                   {"output", record(kOutputSettings)},
                                   {"verify", boolean},
                                   {"compression", words<"store", "fast", "normal", "max">},
                                   {"stamp_uuid", boolean},
                                   {"clipboard", record(kClipboardSettings)},
                                   {"reveal_remask_secs", whole},
                                   {"reveal_hide_from_capture", boolean},
                                   {"theme", kTheme},
                                   {"ui", record(kUiSettings)},
                                   {"backup", record(kBackupSettings)},
                                   {"shell", record(kShellSettings)},
                                   {"extract", record(kExtractSettings)},
                                   {"pdf", record(kPdfSettings)},
                                   {"ledger_unlock", record(kLedgerUnlockSettings)},
                                   {"mail", record(kMailSettings)},
                                   {"notify", record(kNotifySettings)},
                                   {"jobs", record(kJobsSettings)},
                                   optional("external_tools", list(any)),
                                   {"onboarding_dismissed", boolean},
                                   {"banner_snooze", nullable(record(kBannerSnooze))}}};

// Reading, importing and patching all answer with the complete settings. After a patch of one
// field the page can replace its whole copy, which also picks up values that were adjusted on the
// way.
inline constexpr Type kSettingsAnswer = record(kSettings);
// One name for the four lock rows, so they cannot drift apart when the view changes.
inline constexpr Type kLockAnswer = record(kLockStatusView);
// The bare job id, which the page matches with job_id in JobView and MiniProgressRow. The answer
// says that the job was started and nothing about how it ends.
inline constexpr Type kJobStarted = uuid;
inline constexpr Type kClearIn = record(kClipboardClear);
// Null when no password is set. The name marks a row whose text is a secret; archive_input has the
// same type written out, as its text is none.
inline constexpr Type kSecretOrNone = nullable(text);

// The array takes its length from the rows, so adding one needs no number changed. Rows with null
// answer nothing beyond success. The order is by character and an underscore sorts before small
// letters: extract_start precedes extracted_password_reveal, and job_start_now precedes
// jobs_snapshot. A new command needs its row here and in the command table, or the compile-time
// comparison of the two fails.
inline constexpr std::array kAnswers{
    Named{"app_locale", words<"ja", "en">},
    Named{"app_status", record(kAppStatus)},
    Named{"archive_input", nullable(text)},
    Named{"archive_list", object},
    Named{"auto_backup_now", null},
    Named{"backup_export", null},
    Named{"backup_import", variants<kRestored, kImportWrong, kImportWaiting>},
    Named{"banner_get", nullable(variants<kBannerRecoveryKey, kBannerBackupFailed>)},
    Named{"banner_snooze", null},
    Named{"capture_release", null},
    Named{"cli_preview", text},
    Named{"clipboard_files", texts},
    Named{"compress_each_start", kJobStarted},
    Named{"compress_start", kJobStarted},
    Named{"copy_file_to_clipboard", null},
    Named{"default_password_clear", null},
    Named{"default_password_reveal", kSecretOrNone},
    Named{"default_password_set", null},
    Named{"default_password_status", record(kDefaultPasswordStatus)},
    Named{"each_items", texts},
    Named{"external_tool_disable", null},
    Named{"external_tool_enable", nullable(record(kStoredTool))},
    Named{"external_tool_forget", null},
    Named{"external_tools", list(kToolView)},
    Named{"extract_start", kJobStarted},
    Named{"extracted_password_reveal", variants<kUnlockRevealed, kUnlockUnavailable, kUnlockCancelled>},
    Named{"extracted_save", nullable(uuid)},
    Named{"identify_files", list(object)},
    Named{"inspect_in_popup", null},
    Named{"interrupted_notice_take", record(kInterruptedNotice)},
    Named{"job_cancel", null},
    Named{"job_confirm", null},
    Named{"job_conflict", null},
    Named{"job_describe", null},
    Named{"job_start_now", words<"started", "not_waiting", "full">},
    Named{"jobs_snapshot", list(kJobView)},
    Named{"kesra_reopen", record(kAppStatus)},
    Named{"kesra_reset", text},
    Named{"kesra_status", record(kKesraStatus)},
    Named{"ledger_page", record(kLedgerPage)},
    Named{"ledger_search", list(kLedgerRow)},
    Named{"ledger_unlock_source", nullable(record(kUnlockSource))},
    Named{"ledger_unlock_start", variants<kUnlockStarted, kUnlockUnavailable, kUnlockCancelled>},
    Named{"ledger_unlock_status", record(kUnlockStatus)},
    Named{"linux_menu_add", record(kShellStatus)},
    Named{"linux_menu_offer", boolean},
    Named{"lock_disable", kLockAnswer},
    Named{"lock_enable", kLockAnswer},
    Named{"lock_os_status", record(kOsLockStatus)},
    Named{"lock_recovery_proof", boolean},
    Named{"lock_set_grace", kLockAnswer},
    Named{"lock_start_over", text},
    Named{"lock_status", kLockAnswer},
    Named{"lock_verify_os", variants<kOsCheckDone, kOsCheckUnavailable>},
    Named{"lock_verify_passcode", variants<kPasscodeAccepted, kPasscodeWrong, kPasscodeWaiting, kPasscodeNotSet>},
    Named{"mail_copy", kClearIn},
    Named{"mail_presets", object},
    Named{"mail_preview", text},
    Named{"mini_progress", record(kMiniProgress)},
    Named{"name_preview", text},
    Named{"note_update", null},
    Named{"open_default_apps", null},
    Named{"open_guide_link", null},
    Named{"open_license_doc", null},
    Named{"open_policies_folder", null},
    Named{"open_tool_page", null},
    Named{"org_apply", null},
    Named{"org_apply_policy", null},
    Named{"org_export", null},
    Named{"org_preview", record(kOrgPreview)},
    Named{"owner_password_copy", kClearIn},
    Named{"owner_password_reveal", text},
    Named{"panel_release", null},
    Named{"panel_take_jobs", list(kJobView)},
    Named{"password_copy", kClearIn},
    Named{"password_reveal", text},
    Named{"pdf_candidates", record(kPdfCandidates)},
    Named{"pdf_inspect", record(kPdfInfo)},
    Named{"pdf_password_save", nullable(uuid)},
    Named{"pdf_protect_start", kJobStarted},
    Named{"pdf_unprotect_start", kJobStarted},
    Named{"pick_documents", null},
    Named{"policy_status", record(kPolicyStatus)},
    Named{"popup_title", null},
    Named{"portable_change_passphrase", null},
    Named{"portable_create", null},
    Named{"portable_has_passphrase", boolean},
    Named{"portable_unlock", null},
    Named{"queue_rerun", record(kReplayOutcome)},
    Named{"quick_place", null},
    Named{"record_entries", record(kEntriesPage)},
    Named{"recovery_key_export", null},
    Named{"reveal_in_folder", null},
    Named{"saved_password_delete", whole},
    Named{"saved_passwords", list(kSavedPassword)},
    Named{"saved_passwords_delete_all", whole},
    Named{"set_os_locale_hint", null},
    Named{"settings_export", null},
    Named{"settings_get", kSettingsAnswer},
    Named{"settings_import", kSettingsAnswer},
    Named{"settings_patch", kSettingsAnswer},
    Named{"share_file", null},
    Named{"shell_set", record(kShellStatus)},
    Named{"shell_set_associations", record(kShellStatus)},
    Named{"shell_status", record(kShellStatus)},
    Named{"show_main_window", null},
    Named{"stage_in_main", null},
    Named{"strength_for_password", record(kStrength)},
    Named{"strength_for_policy", record(kStrength)},
    Named{"support_link_open", null},
    Named{"support_links_status", record(kSupportLinksStatus)},
    Named{"take_launch_requests", list(object)},
    Named{"take_shared", texts},
    Named{"update_cancel", null},
    Named{"update_check", null},
    Named{"update_install", null},
    Named{"update_open_page", null},
    Named{"verify_file_hash", record(kFileHashCheck)},
    Named{"window_ready", null},
};
// Stops the build when a row is out of place, so a misplaced command is found here and not at run
// time. Sorting compress_start before compress_each_start, for instance, would fail, as e comes
// before s.
static_assert(sorted_names(kAnswers));

} // namespace kesra::app::wire
