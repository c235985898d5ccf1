// The command table: one row per command, sorted by name.
#include <algorithm>
#include <array>

#include "commands/app.hpp"
#include "commands/door.hpp"
#include "commands/extract.hpp"
#include "commands/files.hpp"
#include "commands/jobs.hpp"
#include "commands/launch.hpp"
#include "commands/ledger.hpp"
#include "commands/ledger_unlock.hpp"
#include "commands/links.hpp"
#include "commands/lock.hpp"
#include "commands/org.hpp"
#include "commands/pdf.hpp"
#include "commands/policy.hpp"
#include "commands/support.hpp"
#include "commands/tools.hpp"
#include "commands/unbuilt.hpp"
#include "commands/update.hpp"
#include "commands/windows.hpp"

namespace kesra::app {
namespace {

using namespace unbuilt_args;

constexpr Runs M = Runs::main_thread;
constexpr Runs T = Runs::task;

constexpr std::array kCommands{
    unbuilt("app_locale", fields_of<NoArgs>, M),
    unbuilt("app_status", fields_of<NoArgs>, M),
    unbuilt("archive_input", kArchiveInputArgs, T),
    unbuilt("archive_list", kArchiveListArgs, T),
    unbuilt("auto_backup_now", fields_of<NoArgs>, M),
    unbuilt("backup_export", kBackupExportArgs, T),
    unbuilt("backup_import", kBackupImportArgs, T),
    unbuilt("banner_get", fields_of<NoArgs>, M),
    unbuilt("banner_snooze", fields_of<NoArgs>, T),
    command<NoArgs, commands::capture_release>("capture_release", M),
    unbuilt("cli_preview", kCliPreviewArgs, M),
    command<NoArgs, commands::clipboard_files>("clipboard_files", M),
    unbuilt("compress_each_start", kCompressEachStartArgs, T),
    unbuilt("compress_start", kCompressStartArgs, T),
    command<PathArgs, commands::copy_file_to_clipboard>("copy_file_to_clipboard", M),
    unbuilt("default_password_clear", kDefaultPasswordClearArgs, T),
    unbuilt("default_password_reveal", kDefaultPasswordRevealArgs, M),
    unbuilt("default_password_set", kDefaultPasswordSetArgs, T),
    unbuilt("default_password_status", fields_of<NoArgs>, M),
    unbuilt("each_items", kEachItemsArgs, T),
    command<FormatArgs, commands::external_tool_disable>("external_tool_disable", T),
    command<ToolEnableArgs, commands::external_tool_enable>("external_tool_enable", T),
    command<ToolArgs, commands::external_tool_forget>("external_tool_forget", T),
    command<NoArgs, commands::external_tools>("external_tools", T),
    command<ExtractStartArgs, commands::extract_start>("extract_start", T),
    command<ExtractedPasswordRevealArgs, commands::extracted_password_reveal>("extracted_password_reveal", T),
    command<SaveAnswerArgs, commands::extracted_save>("extracted_save", T),
    command<PathsArgs, commands::identify_files>("identify_files", T),
    command<PathsArgs, commands::inspect_in_popup>("inspect_in_popup", T),
    unbuilt("interrupted_notice_take", fields_of<NoArgs>, T),
    command<JobIdArgs, commands::job_cancel>("job_cancel", M),
    command<JobConfirmArgs, commands::job_confirm>("job_confirm", M),
    // "skip" is a conflict answer of the job questions too.
    command<JobConflictArgs, commands::job_conflict>("job_conflict", M),
    command<JobDescribeArgs, commands::job_describe>("job_describe", T),
    command<JobIdArgs, commands::job_start_now>("job_start_now", M),
    command<NoArgs, commands::jobs_snapshot>("jobs_snapshot", M),
    unbuilt("kesra_reopen", fields_of<NoArgs>, T),
    unbuilt("kesra_reset", fields_of<NoArgs>, T),
    unbuilt("kesra_status", fields_of<NoArgs>, M),
    command<LedgerPageArgs, commands::ledger_page>("ledger_page", M),
    command<LedgerSearchArgs, commands::ledger_search>("ledger_search", M),
    command<UnlockSourceArgs, commands::ledger_unlock_source>("ledger_unlock_source", M),
    command<LedgerUnlockStartArgs, commands::ledger_unlock_start>("ledger_unlock_start", T),
    command<NoArgs, commands::ledger_unlock_status>("ledger_unlock_status", T),
    unbuilt("linux_menu_add", fields_of<NoArgs>, M),
    unbuilt("linux_menu_offer", fields_of<NoArgs>, M),
    command<NoArgs, commands::lock_disable>("lock_disable", T),
    command<LockEnableArgs, commands::lock_enable>("lock_enable", T),
    command<NoArgs, commands::lock_os_status>("lock_os_status", T),
    command<LockRecoveryProofArgs, commands::lock_recovery_proof>("lock_recovery_proof", T),
    command<LockSetGraceArgs, commands::lock_set_grace>("lock_set_grace", T),
    unbuilt("lock_start_over", fields_of<NoArgs>, T),
    command<NoArgs, commands::lock_status>("lock_status", T),
    command<LockVerifyOsArgs, commands::lock_verify_os>("lock_verify_os", T),
    command<LockVerifyPasscodeArgs, commands::lock_verify_passcode>("lock_verify_passcode", T),
    command<MailCopyArgs, commands::mail_copy>("mail_copy", T),
    command<NoArgs, commands::mail_presets>("mail_presets", M),
    command<MailPreviewArgs, commands::mail_preview>("mail_preview", M),
    command<NoArgs, commands::mini_progress>("mini_progress", M),
    unbuilt("name_preview", kNamePreviewArgs, M),
    command<NoteUpdateArgs, commands::note_update>("note_update", T),
    unbuilt("open_default_apps", fields_of<NoArgs>, M),
    command<GuideLinkArgs, commands::open_guide_link>("open_guide_link", M),
    command<LicenseDocArgs, commands::open_license_doc>("open_license_doc", T),
    command<NoArgs, commands::open_policies_folder>("open_policies_folder", M),
    command<ToolArgs, commands::open_tool_page>("open_tool_page", M),
    command<OrgApplyArgs, commands::org_apply>("org_apply", T),
    command<OrgApplyPolicyArgs, commands::org_apply_policy>("org_apply_policy", T),
    command<OrgExportArgs, commands::org_export>("org_export", T),
    command<OrgPreviewArgs, commands::org_preview>("org_preview", T),
    command<PasswordRecordArgs, commands::owner_password_copy>("owner_password_copy", T),
    command<PasswordRecordArgs, commands::owner_password_reveal>("owner_password_reveal", M),
    command<PanelReleaseArgs, commands::panel_release>("panel_release", M),
    command<NoArgs, commands::panel_take_jobs>("panel_take_jobs", M),
    command<PasswordRecordArgs, commands::password_copy>("password_copy", T),
    command<PasswordRecordArgs, commands::password_reveal>("password_reveal", M),
    command<PathArgs, commands::pdf_candidates>("pdf_candidates", T),
    command<PathArgs, commands::pdf_inspect>("pdf_inspect", T),
    command<SaveAnswerArgs, commands::pdf_password_save>("pdf_password_save", T),
    unbuilt("pdf_protect_start", kPdfProtectStartArgs, T),
    command<PdfUnprotectStartArgs, commands::pdf_unprotect_start>("pdf_unprotect_start", T),
    unbuilt("pick_documents", kPickDocumentsArgs, T),
    command<NoArgs, commands::policy_status>("policy_status", M),
    command<PopupTitleArgs, commands::popup_title>("popup_title", M),
    unbuilt("portable_change_passphrase", kPortableChangePassphraseArgs, T),
    unbuilt("portable_create", kPortableCreateArgs, T),
    unbuilt("portable_has_passphrase", fields_of<NoArgs>, T),
    unbuilt("portable_unlock", kPortableUnlockArgs, T),
    command<NoArgs, commands::queue_rerun>("queue_rerun", M),
    command<QuickPlaceArgs, commands::quick_place>("quick_place", M),
    command<RecordEntriesArgs, commands::record_entries>("record_entries", T),
    unbuilt("recovery_key_export", kRecoveryKeyExportArgs, T),
    command<PathArgs, commands::reveal_in_folder>("reveal_in_folder", T),
    command<PasswordRecordArgs, commands::saved_password_delete>("saved_password_delete", T),
    command<NoArgs, commands::saved_passwords>("saved_passwords", M),
    command<NoArgs, commands::saved_passwords_delete_all>("saved_passwords_delete_all", T),
    command<LocaleHintArgs, commands::set_os_locale_hint>("set_os_locale_hint", M),
    unbuilt("settings_export", kSettingsExportArgs, T),
    unbuilt("settings_get", fields_of<NoArgs>, M),
    unbuilt("settings_import", kSettingsImportArgs, T),
    unbuilt("settings_patch", kSettingsPatchArgs, T),
    command<PathArgs, commands::share_file>("share_file", T),
    unbuilt("shell_set", kShellSetArgs, M),
    unbuilt("shell_set_associations", kShellSetAssociationsArgs, M),
    unbuilt("shell_status", fields_of<NoArgs>, M),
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
    unbuilt("verify_file_hash", kVerifyFileHashArgs, T),
    command<NoArgs, commands::window_ready>("window_ready", M),
};

static_assert(std::is_sorted(kCommands.begin(), kCommands.end(),
                             [](const Command& a, const Command& b) { return a.name < b.name; }));

} // namespace

std::span<const Command> command_table() { return kCommands; }

} // namespace kesra::app
