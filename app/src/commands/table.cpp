// The command table: one row per command, sorted by name.
#include <algorithm>
#include <array>

#include "commands/answers.hpp"
#include "commands/app.hpp"
#include "commands/archive_list.hpp"
#include "commands/backup.hpp"
#include "commands/compress.hpp"
#include "commands/default_passwords.hpp"
#include "commands/door.hpp"
#include "commands/extract.hpp"
#include "commands/file_hash.hpp"
#include "commands/files.hpp"
#include "commands/integration.hpp"
#include "commands/jobs.hpp"
#include "commands/launch.hpp"
#include "commands/ledger.hpp"
#include "commands/ledger_unlock.hpp"
#include "commands/links.hpp"
#include "commands/lock.hpp"
#include "commands/org.hpp"
#include "commands/pdf.hpp"
#include "commands/policy.hpp"
#include "commands/previews.hpp"
#include "commands/settings.hpp"
#include "commands/support.hpp"
#include "commands/tools.hpp"
#include "commands/update.hpp"
#include "commands/window_commands.hpp"

namespace kesra::app {
namespace {

// The mark is the one plain argument of command() besides the name, while the argument struct and
// the handler are template arguments. Moving a command between M and T therefore changes only its
// row; a handler takes the same context and arguments under either mark. The rows with M in this
// family do little work of their own: open_tool_page asks the policy and then opens an address,
// strength_for_policy works from a length and two flags, and update_cancel returns an empty answer
// at once.
constexpr Runs M = Runs::main_thread;
// The outside extractor commands show what belongs under this mark: external_tools searches for
// installed copies, external_tool_enable may wait for the user in a file dialog and then examines
// the chosen program, and identify_files looks at up to fifty files in one call. Saving settings
// counts too, so external_tool_disable and external_tool_forget carry T although their own edits
// are small. When a handler with M gains file access, a dialog or a settings write, look at its
// mark again.
constexpr Runs T = Runs::task;

// A row ties the wire name to an argument struct and a handler, and the struct must be the one the
// handler takes as its second parameter. Structs may be shared: ToolArgs serves both
// external_tool_forget and open_tool_page, and NoArgs stands for a command without arguments. The
// name is a separate string, so renaming a handler does not rename the command. The array's length
// is deduced, so no count needs care, but a new command needs its header above, a row in its
// sorted place and an entry at the same position in wire::kAnswers.
constexpr std::array kCommands{
    command<NoArgs, commands::app_locale>("app_locale", M),
    command<NoArgs, commands::app_status>("app_status", M),
    command<PathsArgs, commands::archive_input>("archive_input", T),
    command<PathArgs, commands::archive_list>("archive_list", T),
    command<NoArgs, commands::auto_backup_now>("auto_backup_now", T),
    command<BackupFileArgs, commands::backup_export>("backup_export", T),
    command<BackupImportArgs, commands::backup_import>("backup_import", T),
    command<NoArgs, commands::banner_get>("banner_get", M),
    command<NoArgs, commands::banner_snooze>("banner_snooze", T),
    // A snapshot of a large ledger takes long: a task, not the main thread.
    command<NoArgs, commands::capture_release>("capture_release", M),
    command<CliPreviewArgs, commands::cli_preview>("cli_preview", M),
    command<NoArgs, commands::clipboard_files>("clipboard_files", M),
    command<CompressStartArgs, commands::compress_each_start>("compress_each_start", T),
    command<CompressStartArgs, commands::compress_start>("compress_start", T),
    command<PathArgs, commands::copy_file_to_clipboard>("copy_file_to_clipboard", M),
    command<DefaultPasswordKindArgs, commands::default_password_clear>("default_password_clear", T),
    command<DefaultPasswordKindArgs, commands::default_password_reveal>("default_password_reveal", M),
    command<DefaultPasswordSetArgs, commands::default_password_set>("default_password_set", T),
    command<NoArgs, commands::default_password_status>("default_password_status", M),
    command<PathsArgs, commands::each_items>("each_items", T),
    command<FormatArgs, commands::external_tool_disable>("external_tool_disable", T),
    command<ToolEnableArgs, commands::external_tool_enable>("external_tool_enable", T),
    command<ToolArgs, commands::external_tool_forget>("external_tool_forget", T),
    command<NoArgs, commands::external_tools>("external_tools", T),
    command<ExtractStartArgs, commands::extract_start>("extract_start", T),
    command<ExtractedPasswordRevealArgs, commands::extracted_password_reveal>("extracted_password_reveal", T),
    command<SaveAnswerArgs, commands::extracted_save>("extracted_save", T),
    command<PathsArgs, commands::identify_files>("identify_files", T),
    command<PathsArgs, commands::inspect_in_popup>("inspect_in_popup", T),
    command<NoArgs, commands::interrupted_notice_take>("interrupted_notice_take", T),
    command<JobIdArgs, commands::job_cancel>("job_cancel", M),
    command<JobConfirmArgs, commands::job_confirm>("job_confirm", M),
    // "skip" is a conflict answer of the job questions too.
    command<JobConflictArgs, commands::job_conflict>("job_conflict", M),
    command<JobDescribeArgs, commands::job_describe>("job_describe", T),
    command<JobIdArgs, commands::job_start_now>("job_start_now", M),
    command<NoArgs, commands::jobs_snapshot>("jobs_snapshot", M),
    command<NoArgs, commands::kesra_reopen>("kesra_reopen", T),
    command<NoArgs, commands::kesra_reset>("kesra_reset", T),
    command<NoArgs, commands::kesra_status>("kesra_status", M),
    command<LedgerPageArgs, commands::ledger_page>("ledger_page", M),
    command<LedgerSearchArgs, commands::ledger_search>("ledger_search", M),
    command<RecordIdArgs, commands::ledger_unlock_source>("ledger_unlock_source", M),
    command<LedgerUnlockStartArgs, commands::ledger_unlock_start>("ledger_unlock_start", T),
    command<NoArgs, commands::ledger_unlock_status>("ledger_unlock_status", T),
    command<NoArgs, commands::linux_menu_add>("linux_menu_add", T),
    command<NoArgs, commands::linux_menu_offer>("linux_menu_offer", T),
    command<NoArgs, commands::lock_disable>("lock_disable", T),
    command<LockEnableArgs, commands::lock_enable>("lock_enable", T),
    command<NoArgs, commands::lock_os_status>("lock_os_status", T),
    command<LockRecoveryProofArgs, commands::lock_recovery_proof>("lock_recovery_proof", T),
    command<LockSetGraceArgs, commands::lock_set_grace>("lock_set_grace", T),
    command<NoArgs, commands::lock_start_over>("lock_start_over", T),
    command<NoArgs, commands::lock_status>("lock_status", T),
    command<LockVerifyOsArgs, commands::lock_verify_os>("lock_verify_os", T),
    command<LockVerifyPasscodeArgs, commands::lock_verify_passcode>("lock_verify_passcode", T),
    command<MailCopyArgs, commands::mail_copy>("mail_copy", T),
    command<NoArgs, commands::mail_presets>("mail_presets", M),
    command<MailPreviewArgs, commands::mail_preview>("mail_preview", M),
    command<NoArgs, commands::mini_progress>("mini_progress", M),
    command<NamePreviewArgs, commands::name_preview>("name_preview", M),
    command<NoteUpdateArgs, commands::note_update>("note_update", T),
    command<NoArgs, commands::open_default_apps>("open_default_apps", T),
    command<GuideLinkArgs, commands::open_guide_link>("open_guide_link", M),
    command<LicenseDocArgs, commands::open_license_doc>("open_license_doc", T),
    command<NoArgs, commands::open_policies_folder>("open_policies_folder", M),
    command<ToolArgs, commands::open_tool_page>("open_tool_page", M),
    command<OrgApplyArgs, commands::org_apply>("org_apply", T),
    command<OrgApplyPolicyArgs, commands::org_apply_policy>("org_apply_policy", T),
    command<OrgExportArgs, commands::org_export>("org_export", T),
    command<PathArgs, commands::org_preview>("org_preview", T),
    command<RecordIdArgs, commands::owner_password_copy>("owner_password_copy", T),
    command<RecordIdArgs, commands::owner_password_reveal>("owner_password_reveal", M),
    command<PanelReleaseArgs, commands::panel_release>("panel_release", M),
    command<NoArgs, commands::panel_take_jobs>("panel_take_jobs", M),
    command<RecordIdArgs, commands::password_copy>("password_copy", T),
    command<RecordIdArgs, commands::password_reveal>("password_reveal", M),
    command<PathArgs, commands::pdf_candidates>("pdf_candidates", T),
    command<PathArgs, commands::pdf_inspect>("pdf_inspect", T),
    command<SaveAnswerArgs, commands::pdf_password_save>("pdf_password_save", T),
    command<PdfProtectStartArgs, commands::pdf_protect_start>("pdf_protect_start", T),
    command<PdfUnprotectStartArgs, commands::pdf_unprotect_start>("pdf_unprotect_start", T),
    command<PickDocumentsArgs, commands::pick_documents>("pick_documents", T),
    command<NoArgs, commands::policy_status>("policy_status", M),
    command<PopupTitleArgs, commands::popup_title>("popup_title", M),
    command<PortableChangeArgs, commands::portable_change_passphrase>("portable_change_passphrase", T),
    command<PortablePassphraseArgs, commands::portable_create>("portable_create", T),
    command<NoArgs, commands::portable_has_passphrase>("portable_has_passphrase", T),
    command<PortablePassphraseArgs, commands::portable_unlock>("portable_unlock", T),
    command<NoArgs, commands::queue_rerun>("queue_rerun", M),
    command<QuickPlaceArgs, commands::quick_place>("quick_place", M),
    command<RecordEntriesArgs, commands::record_entries>("record_entries", T),
    command<BackupFileArgs, commands::recovery_key_export>("recovery_key_export", T),
    command<PathArgs, commands::reveal_in_folder>("reveal_in_folder", T),
    command<RecordIdArgs, commands::saved_password_delete>("saved_password_delete", T),
    command<NoArgs, commands::saved_passwords>("saved_passwords", M),
    command<NoArgs, commands::saved_passwords_delete_all>("saved_passwords_delete_all", T),
    command<LocaleHintArgs, commands::set_os_locale_hint>("set_os_locale_hint", M),
    command<SavePathArgs, commands::settings_export>("settings_export", T),
    command<NoArgs, commands::settings_get>("settings_get", M),
    command<PathArgs, commands::settings_import>("settings_import", T),
    command<SettingsPatchArgs, commands::settings_patch>("settings_patch", T),
    command<PathArgs, commands::share_file>("share_file", T),
    command<ShellSetArgs, commands::shell_set>("shell_set", T),
    command<ShellSetAssociationsArgs, commands::shell_set_associations>("shell_set_associations", T),
    command<NoArgs, commands::shell_status>("shell_status", T),
    command<NoArgs, commands::show_main_window>("show_main_window", T),
    command<PathsArgs, commands::stage_in_main>("stage_in_main", T),
    command<StrengthForPasswordArgs, commands::strength_for_password>("strength_for_password", M),
    command<StrengthForPolicyArgs, commands::strength_for_policy>("strength_for_policy", M),
    command<SupportLinkArgs, commands::support_link_open>("support_link_open", M),
    command<NoArgs, commands::support_links_status>("support_links_status", M),
    command<NoArgs, commands::take_launch_requests>("take_launch_requests", M),
    command<NoArgs, commands::take_shared>("take_shared", T),
    command<NoArgs, commands::update_cancel>("update_cancel", M),
    command<NoArgs, commands::update_check>("update_check", T),
    command<NoArgs, commands::update_install>("update_install", T),
    command<UpdateOpenPageArgs, commands::update_open_page>("update_open_page", M),
    command<VerifyFileHashArgs, commands::verify_file_hash>("verify_file_hash", T),
    command<NoArgs, commands::window_ready>("window_ready", M),
};

// Both checks run while compiling, so a misplaced row stops the build. Names compare character by
// character, and the underscore comes before the small letters: external_tool_forget stands before
// external_tools, and job_start_now before jobs_snapshot. The order check alone lets two equal
// neighbours pass. The second check compares the lists pair by pair and also fails when their
// lengths differ, so a command added, removed or renamed here needs the same change in
// wire::kAnswers, at the same position.
static_assert(std::is_sorted(kCommands.begin(), kCommands.end(),
                             [](const Command& a, const Command& b) { return a.name < b.name; }));
// Every command declares its answer, and only the commands do.
static_assert(std::equal(kCommands.begin(), kCommands.end(), wire::kAnswers.begin(), wire::kAnswers.end(),
                         [](const Command& c, const wire::Named& a) { return c.name == a.name; }));

} // namespace

// The array has internal linkage, so this function is the way other sources reach the rows. The
// span owns nothing and points into a constant with static storage, so callers may keep it for the
// whole run and read it from several threads without a lock. Its rows come in the checked name
// order, which a search by halves can rely on. The rows cannot be changed through it; a command is
// added or removed in the array itself.
std::span<const Command> command_table() { return kCommands; }

} // namespace kesra::app
