// Generated from the desktop program's command table; do not edit.
export interface CompressOpts {
  mode?: "random" | "manual" | "fixed" | "none" | { random: null } | { manual: null } | { fixed: null } | { none: null } | null;
  length?: number | null;
  symbols?: boolean | null;
  exclude_lookalikes?: boolean | null;
  manual_password?: string | null;
  output?: string | null;
  out_dir?: string | null;
  name_template?: string | null;
  verify?: boolean | null;
  level?: "store" | "fast" | "normal" | "max" | { store: null } | { fast: null } | { normal: null } | { max: null } | null;
  stamp?: boolean | null;
  note?: string | null;
  purge?: boolean | null;
}
export interface PdfOpts {
  mode?: "ask" | "none" | "random" | "manual" | "fixed" | { ask: null } | { none: null } | { random: null } | { manual: null } | { fixed: null } | null;
  restrict_only?: boolean | null;
  length?: number | null;
  symbols?: boolean | null;
  exclude_lookalikes?: boolean | null;
  manual_password?: string | null;
  out_dir?: string | null;
  name_template?: string | null;
  verify?: boolean | null;
  stamp?: boolean | null;
  note?: string | null;
  no_print?: boolean | null;
  no_copy?: boolean | null;
  no_modify?: boolean | null;
  accept_pdfa?: boolean | null;
  accept_xfa?: boolean | null;
  purge?: boolean | null;
}
export interface CommandArgs {
  app_locale: Record<string, never>;
  app_status: Record<string, never>;
  archive_input: { paths: string[] };
  archive_list: { path: string };
  auto_backup_now: Record<string, never>;
  backup_export: { path: string; passphrase: string };
  backup_import: { source: Record<string, unknown>; passphrase: string; replace: boolean; backupPasscode?: string | null };
  banner_get: Record<string, never>;
  banner_snooze: Record<string, never>;
  capture_release: Record<string, never>;
  cli_preview: { paths: string[]; opts: CompressOpts };
  clipboard_files: Record<string, never>;
  compress_each_start: { paths: string[]; opts: CompressOpts };
  compress_start: { paths: string[]; opts: CompressOpts };
  copy_file_to_clipboard: { path: string };
  default_password_clear: { kind: "zip" | "pdf" };
  default_password_reveal: { kind: "zip" | "pdf" };
  default_password_set: { kind: "zip" | "pdf"; password: string };
  default_password_status: Record<string, never>;
  each_items: { paths: string[] };
  external_tool_disable: { format: "zip" | "zip_sfx" | "seven_zip" | "seven_zip_sfx" | "rar" | "rar_sfx" | "tar" | "gzip" | "bzip2" | "xz" | "zstd" | "cab" | "msi" | "iso" | "lzh" | "arj" | "nsis" | "inno_setup" | "install_shield" | "wix_burn" | "executable" | "ole_document" | "unknown" | { zip: null } | { zip_sfx: null } | { seven_zip: null } | { seven_zip_sfx: null } | { rar: null } | { rar_sfx: null } | { tar: null } | { gzip: null } | { bzip2: null } | { xz: null } | { zstd: null } | { cab: null } | { msi: null } | { iso: null } | { lzh: null } | { arj: null } | { nsis: null } | { inno_setup: null } | { install_shield: null } | { wix_burn: null } | { executable: null } | { ole_document: null } | { unknown: null } };
  external_tool_enable: { tool: "seven_zip" | "un_rar" | "inno_unp" | { seven_zip: null } | { un_rar: null } | { inno_unp: null }; format: "zip" | "zip_sfx" | "seven_zip" | "seven_zip_sfx" | "rar" | "rar_sfx" | "tar" | "gzip" | "bzip2" | "xz" | "zstd" | "cab" | "msi" | "iso" | "lzh" | "arj" | "nsis" | "inno_setup" | "install_shield" | "wix_burn" | "executable" | "ole_document" | "unknown" | { zip: null } | { zip_sfx: null } | { seven_zip: null } | { seven_zip_sfx: null } | { rar: null } | { rar_sfx: null } | { tar: null } | { gzip: null } | { bzip2: null } | { xz: null } | { zstd: null } | { cab: null } | { msi: null } | { iso: null } | { lzh: null } | { arj: null } | { nsis: null } | { inno_setup: null } | { install_shield: null } | { wix_burn: null } | { executable: null } | { ole_document: null } | { unknown: null }; path?: string | null };
  external_tool_forget: { tool: "seven_zip" | "un_rar" | "inno_unp" | { seven_zip: null } | { un_rar: null } | { inno_unp: null } };
  external_tools: Record<string, never>;
  extract_start: { path: string; dest?: string | null; destDir?: string | null; manualPassword?: string | null; flat?: boolean | null };
  extracted_password_reveal: { id: string; owner?: boolean | null };
  extracted_save: { token: string; save: boolean };
  identify_files: { paths: string[] };
  inspect_in_popup: { paths: string[] };
  interrupted_notice_take: Record<string, never>;
  job_cancel: { jobId: string };
  job_confirm: { jobId: string; proceed: boolean };
  job_conflict: { jobId: string; choice: "overwrite" | "keep_both" | "skip" | { overwrite: null } | { keep_both: null } | { skip: null }; all: boolean };
  job_describe: { jobId: string; title: string; inputs?: string[] | null };
  job_start_now: { jobId: string };
  jobs_snapshot: Record<string, never>;
  kesra_reopen: Record<string, never>;
  kesra_reset: Record<string, never>;
  kesra_status: Record<string, never>;
  ledger_page: { query: string; encrypted?: boolean | null; format?: "zip" | "pdf" | null; sort: "created_at" | "label" | "zip_size"; descending: boolean; offset: number; limit: number };
  ledger_search: { query: string; limit?: number | null; encrypted?: boolean | null };
  ledger_unlock_source: { id: string };
  ledger_unlock_start: { path: string; destDir?: string | null; flat?: boolean | null };
  ledger_unlock_status: Record<string, never>;
  linux_menu_add: Record<string, never>;
  linux_menu_offer: Record<string, never>;
  lock_disable: Record<string, never>;
  lock_enable: { method: "none" | "os" | "passcode"; passcode?: string | null; confirm?: string | null };
  lock_os_status: Record<string, never>;
  lock_recovery_proof: { path: string; passphrase: string };
  lock_set_grace: { secs: number };
  lock_start_over: Record<string, never>;
  lock_status: Record<string, never>;
  lock_verify_os: { forChange?: boolean | null };
  lock_verify_passcode: { code: string; forChange?: boolean | null };
  mail_copy: { id: string; index: number };
  mail_presets: Record<string, never>;
  mail_preview: { template: Record<string, unknown> };
  mini_progress: Record<string, never>;
  name_preview: { paths: string[]; template?: string | null };
  note_update: { id: string; note: string };
  open_default_apps: Record<string, never>;
  open_guide_link: { url: string };
  open_license_doc: { doc: "eula" | "notices" | { eula: null } | { notices: null } };
  open_policies_folder: Record<string, never>;
  open_tool_page: { tool: "seven_zip" | "un_rar" | "inno_unp" | { seven_zip: null } | { un_rar: null } | { inno_unp: null } };
  org_apply: { path: string; sha256: string };
  org_apply_policy: { policy: unknown };
  org_export: { policy: unknown; dest: string };
  org_preview: { path: string };
  owner_password_copy: { id: string };
  owner_password_reveal: { id: string };
  panel_release: { jobIds: string[] };
  panel_take_jobs: Record<string, never>;
  password_copy: { id: string };
  password_reveal: { id: string };
  pdf_candidates: { path: string };
  pdf_inspect: { path: string };
  pdf_password_save: { token: string; save: boolean };
  pdf_protect_start: { paths: string[]; opts: PdfOpts };
  pdf_unprotect_start: { path: string; password?: string | null; outDir?: string | null };
  pick_documents: { kind: string };
  policy_status: Record<string, never>;
  popup_title: { name?: string | null };
  portable_change_passphrase: { old: string; new: string };
  portable_create: { passphrase: string };
  portable_has_passphrase: Record<string, never>;
  portable_unlock: { passphrase: string };
  queue_rerun: Record<string, never>;
  quick_place: { height: number; show: boolean };
  record_entries: { id: string; filter: string; offset: number; limit: number };
  recovery_key_export: { path: string; passphrase: string };
  reveal_in_folder: { path: string };
  saved_password_delete: { id: string };
  saved_passwords: Record<string, never>;
  saved_passwords_delete_all: Record<string, never>;
  set_os_locale_hint: { tag?: string | null };
  settings_export: { path: string };
  settings_get: Record<string, never>;
  settings_import: { path: string };
  settings_patch: { patch: unknown };
  share_file: { path: string };
  shell_set: { classicMenu: boolean; sendTo: boolean };
  shell_set_associations: { on: boolean };
  shell_status: Record<string, never>;
  show_main_window: Record<string, never>;
  stage_in_main: { paths: string[] };
  strength_for_password: { password: string };
  strength_for_policy: { length: number; symbols: boolean; excludeLookalikes: boolean };
  support_link_open: { kind: "site" | "x" | "note" | "reddit" | "instagram" | "support" | { site: null } | { x: null } | { note: null } | { reddit: null } | { instagram: null } | { support: null } };
  support_links_status: Record<string, never>;
  take_launch_requests: Record<string, never>;
  take_shared: Record<string, never>;
  update_cancel: Record<string, never>;
  update_check: Record<string, never>;
  update_install: Record<string, never>;
  update_open_page: { notes: boolean };
  verify_file_hash: { id: string; path: string };
  window_ready: Record<string, never>;
}
export type CommandName = keyof CommandArgs;
export const COMMAND_NAMES: readonly CommandName[] = [
  "app_locale",
  "app_status",
  "archive_input",
  "archive_list",
  "auto_backup_now",
  "backup_export",
  "backup_import",
  "banner_get",
  "banner_snooze",
  "capture_release",
  "cli_preview",
  "clipboard_files",
  "compress_each_start",
  "compress_start",
  "copy_file_to_clipboard",
  "default_password_clear",
  "default_password_reveal",
  "default_password_set",
  "default_password_status",
  "each_items",
  "external_tool_disable",
  "external_tool_enable",
  "external_tool_forget",
  "external_tools",
  "extract_start",
  "extracted_password_reveal",
  "extracted_save",
  "identify_files",
  "inspect_in_popup",
  "interrupted_notice_take",
  "job_cancel",
  "job_confirm",
  "job_conflict",
  "job_describe",
  "job_start_now",
  "jobs_snapshot",
  "kesra_reopen",
  "kesra_reset",
  "kesra_status",
  "ledger_page",
  "ledger_search",
  "ledger_unlock_source",
  "ledger_unlock_start",
  "ledger_unlock_status",
  "linux_menu_add",
  "linux_menu_offer",
  "lock_disable",
  "lock_enable",
  "lock_os_status",
  "lock_recovery_proof",
  "lock_set_grace",
  "lock_start_over",
  "lock_status",
  "lock_verify_os",
  "lock_verify_passcode",
  "mail_copy",
  "mail_presets",
  "mail_preview",
  "mini_progress",
  "name_preview",
  "note_update",
  "open_default_apps",
  "open_guide_link",
  "open_license_doc",
  "open_policies_folder",
  "open_tool_page",
  "org_apply",
  "org_apply_policy",
  "org_export",
  "org_preview",
  "owner_password_copy",
  "owner_password_reveal",
  "panel_release",
  "panel_take_jobs",
  "password_copy",
  "password_reveal",
  "pdf_candidates",
  "pdf_inspect",
  "pdf_password_save",
  "pdf_protect_start",
  "pdf_unprotect_start",
  "pick_documents",
  "policy_status",
  "popup_title",
  "portable_change_passphrase",
  "portable_create",
  "portable_has_passphrase",
  "portable_unlock",
  "queue_rerun",
  "quick_place",
  "record_entries",
  "recovery_key_export",
  "reveal_in_folder",
  "saved_password_delete",
  "saved_passwords",
  "saved_passwords_delete_all",
  "set_os_locale_hint",
  "settings_export",
  "settings_get",
  "settings_import",
  "settings_patch",
  "share_file",
  "shell_set",
  "shell_set_associations",
  "shell_status",
  "show_main_window",
  "stage_in_main",
  "strength_for_password",
  "strength_for_policy",
  "support_link_open",
  "support_links_status",
  "take_launch_requests",
  "take_shared",
  "update_cancel",
  "update_check",
  "update_install",
  "update_open_page",
  "verify_file_hash",
  "window_ready",
];
export type FieldKind =
  | "text" | "secret" | "uuid" | "record_id" | "uuids" | "whole" | "whole32" | "signed_whole"
  | "number" | "boolean" | "paths" | "texts" | "object" | "array" | "any" | "choice" | "words" | "record";
export interface FieldSpec {
  readonly key: string;
  readonly kind: FieldKind;
  readonly nullable: boolean;
  readonly words?: readonly string[];
  readonly wordObject?: boolean;
}
// Each command's fields in the order the door reads them.
export const COMMAND_FIELDS: { readonly [K in CommandName]: readonly FieldSpec[] } = {
  app_locale: [],
  app_status: [],
  archive_input: [{ key: "paths", kind: "paths", nullable: false }],
  archive_list: [{ key: "path", kind: "text", nullable: false }],
  auto_backup_now: [],
  backup_export: [{ key: "path", kind: "text", nullable: false }, { key: "passphrase", kind: "secret", nullable: false }],
  backup_import: [{ key: "source", kind: "object", nullable: false }, { key: "passphrase", kind: "secret", nullable: false }, { key: "replace", kind: "boolean", nullable: false }, { key: "backupPasscode", kind: "secret", nullable: true }],
  banner_get: [],
  banner_snooze: [],
  capture_release: [],
  cli_preview: [{ key: "paths", kind: "paths", nullable: false }, { key: "opts", kind: "record", nullable: false }],
  clipboard_files: [],
  compress_each_start: [{ key: "paths", kind: "paths", nullable: false }, { key: "opts", kind: "record", nullable: false }],
  compress_start: [{ key: "paths", kind: "paths", nullable: false }, { key: "opts", kind: "record", nullable: false }],
  copy_file_to_clipboard: [{ key: "path", kind: "text", nullable: false }],
  default_password_clear: [{ key: "kind", kind: "words", nullable: false, words: ["zip", "pdf"] }],
  default_password_reveal: [{ key: "kind", kind: "words", nullable: false, words: ["zip", "pdf"] }],
  default_password_set: [{ key: "kind", kind: "words", nullable: false, words: ["zip", "pdf"] }, { key: "password", kind: "secret", nullable: false }],
  default_password_status: [],
  each_items: [{ key: "paths", kind: "paths", nullable: false }],
  external_tool_disable: [{ key: "format", kind: "words", nullable: false, words: ["zip", "zip_sfx", "seven_zip", "seven_zip_sfx", "rar", "rar_sfx", "tar", "gzip", "bzip2", "xz", "zstd", "cab", "msi", "iso", "lzh", "arj", "nsis", "inno_setup", "install_shield", "wix_burn", "executable", "ole_document", "unknown"], wordObject: true }],
  external_tool_enable: [{ key: "tool", kind: "words", nullable: false, words: ["seven_zip", "un_rar", "inno_unp"], wordObject: true }, { key: "format", kind: "words", nullable: false, words: ["zip", "zip_sfx", "seven_zip", "seven_zip_sfx", "rar", "rar_sfx", "tar", "gzip", "bzip2", "xz", "zstd", "cab", "msi", "iso", "lzh", "arj", "nsis", "inno_setup", "install_shield", "wix_burn", "executable", "ole_document", "unknown"], wordObject: true }, { key: "path", kind: "text", nullable: true }],
  external_tool_forget: [{ key: "tool", kind: "words", nullable: false, words: ["seven_zip", "un_rar", "inno_unp"], wordObject: true }],
  external_tools: [],
  extract_start: [{ key: "path", kind: "text", nullable: false }, { key: "dest", kind: "text", nullable: true }, { key: "destDir", kind: "text", nullable: true }, { key: "manualPassword", kind: "secret", nullable: true }, { key: "flat", kind: "boolean", nullable: true }],
  extracted_password_reveal: [{ key: "id", kind: "record_id", nullable: false }, { key: "owner", kind: "boolean", nullable: true }],
  extracted_save: [{ key: "token", kind: "uuid", nullable: false }, { key: "save", kind: "boolean", nullable: false }],
  identify_files: [{ key: "paths", kind: "paths", nullable: false }],
  inspect_in_popup: [{ key: "paths", kind: "paths", nullable: false }],
  interrupted_notice_take: [],
  job_cancel: [{ key: "jobId", kind: "uuid", nullable: false }],
  job_confirm: [{ key: "jobId", kind: "uuid", nullable: false }, { key: "proceed", kind: "boolean", nullable: false }],
  job_conflict: [{ key: "jobId", kind: "uuid", nullable: false }, { key: "choice", kind: "choice", nullable: false }, { key: "all", kind: "boolean", nullable: false }],
  job_describe: [{ key: "jobId", kind: "uuid", nullable: false }, { key: "title", kind: "text", nullable: false }, { key: "inputs", kind: "texts", nullable: true }],
  job_start_now: [{ key: "jobId", kind: "uuid", nullable: false }],
  jobs_snapshot: [],
  kesra_reopen: [],
  kesra_reset: [],
  kesra_status: [],
  ledger_page: [{ key: "query", kind: "text", nullable: false }, { key: "encrypted", kind: "boolean", nullable: true }, { key: "format", kind: "words", nullable: true, words: ["zip", "pdf"] }, { key: "sort", kind: "words", nullable: false, words: ["created_at", "label", "zip_size"] }, { key: "descending", kind: "boolean", nullable: false }, { key: "offset", kind: "whole", nullable: false }, { key: "limit", kind: "whole32", nullable: false }],
  ledger_search: [{ key: "query", kind: "text", nullable: false }, { key: "limit", kind: "whole32", nullable: true }, { key: "encrypted", kind: "boolean", nullable: true }],
  ledger_unlock_source: [{ key: "id", kind: "record_id", nullable: false }],
  ledger_unlock_start: [{ key: "path", kind: "text", nullable: false }, { key: "destDir", kind: "text", nullable: true }, { key: "flat", kind: "boolean", nullable: true }],
  ledger_unlock_status: [],
  linux_menu_add: [],
  linux_menu_offer: [],
  lock_disable: [],
  lock_enable: [{ key: "method", kind: "words", nullable: false, words: ["none", "os", "passcode"] }, { key: "passcode", kind: "secret", nullable: true }, { key: "confirm", kind: "secret", nullable: true }],
  lock_os_status: [],
  lock_recovery_proof: [{ key: "path", kind: "text", nullable: false }, { key: "passphrase", kind: "secret", nullable: false }],
  lock_set_grace: [{ key: "secs", kind: "signed_whole", nullable: false }],
  lock_start_over: [],
  lock_status: [],
  lock_verify_os: [{ key: "forChange", kind: "boolean", nullable: true }],
  lock_verify_passcode: [{ key: "code", kind: "secret", nullable: false }, { key: "forChange", kind: "boolean", nullable: true }],
  mail_copy: [{ key: "id", kind: "record_id", nullable: false }, { key: "index", kind: "whole", nullable: false }],
  mail_presets: [],
  mail_preview: [{ key: "template", kind: "object", nullable: false }],
  mini_progress: [],
  name_preview: [{ key: "paths", kind: "paths", nullable: false }, { key: "template", kind: "text", nullable: true }],
  note_update: [{ key: "id", kind: "record_id", nullable: false }, { key: "note", kind: "text", nullable: false }],
  open_default_apps: [],
  open_guide_link: [{ key: "url", kind: "text", nullable: false }],
  open_license_doc: [{ key: "doc", kind: "words", nullable: false, words: ["eula", "notices"], wordObject: true }],
  open_policies_folder: [],
  open_tool_page: [{ key: "tool", kind: "words", nullable: false, words: ["seven_zip", "un_rar", "inno_unp"], wordObject: true }],
  org_apply: [{ key: "path", kind: "text", nullable: false }, { key: "sha256", kind: "text", nullable: false }],
  org_apply_policy: [{ key: "policy", kind: "any", nullable: false }],
  org_export: [{ key: "policy", kind: "any", nullable: false }, { key: "dest", kind: "text", nullable: false }],
  org_preview: [{ key: "path", kind: "text", nullable: false }],
  owner_password_copy: [{ key: "id", kind: "record_id", nullable: false }],
  owner_password_reveal: [{ key: "id", kind: "record_id", nullable: false }],
  panel_release: [{ key: "jobIds", kind: "uuids", nullable: false }],
  panel_take_jobs: [],
  password_copy: [{ key: "id", kind: "record_id", nullable: false }],
  password_reveal: [{ key: "id", kind: "record_id", nullable: false }],
  pdf_candidates: [{ key: "path", kind: "text", nullable: false }],
  pdf_inspect: [{ key: "path", kind: "text", nullable: false }],
  pdf_password_save: [{ key: "token", kind: "uuid", nullable: false }, { key: "save", kind: "boolean", nullable: false }],
  pdf_protect_start: [{ key: "paths", kind: "paths", nullable: false }, { key: "opts", kind: "record", nullable: false }],
  pdf_unprotect_start: [{ key: "path", kind: "text", nullable: false }, { key: "password", kind: "secret", nullable: true }, { key: "outDir", kind: "text", nullable: true }],
  pick_documents: [{ key: "kind", kind: "text", nullable: false }],
  policy_status: [],
  popup_title: [{ key: "name", kind: "text", nullable: true }],
  portable_change_passphrase: [{ key: "old", kind: "secret", nullable: false }, { key: "new", kind: "secret", nullable: false }],
  portable_create: [{ key: "passphrase", kind: "secret", nullable: false }],
  portable_has_passphrase: [],
  portable_unlock: [{ key: "passphrase", kind: "secret", nullable: false }],
  queue_rerun: [],
  quick_place: [{ key: "height", kind: "number", nullable: false }, { key: "show", kind: "boolean", nullable: false }],
  record_entries: [{ key: "id", kind: "record_id", nullable: false }, { key: "filter", kind: "text", nullable: false }, { key: "offset", kind: "whole", nullable: false }, { key: "limit", kind: "whole", nullable: false }],
  recovery_key_export: [{ key: "path", kind: "text", nullable: false }, { key: "passphrase", kind: "secret", nullable: false }],
  reveal_in_folder: [{ key: "path", kind: "text", nullable: false }],
  saved_password_delete: [{ key: "id", kind: "record_id", nullable: false }],
  saved_passwords: [],
  saved_passwords_delete_all: [],
  set_os_locale_hint: [{ key: "tag", kind: "text", nullable: true }],
  settings_export: [{ key: "path", kind: "text", nullable: false }],
  settings_get: [],
  settings_import: [{ key: "path", kind: "text", nullable: false }],
  settings_patch: [{ key: "patch", kind: "any", nullable: false }],
  share_file: [{ key: "path", kind: "text", nullable: false }],
  shell_set: [{ key: "classicMenu", kind: "boolean", nullable: false }, { key: "sendTo", kind: "boolean", nullable: false }],
  shell_set_associations: [{ key: "on", kind: "boolean", nullable: false }],
  shell_status: [],
  show_main_window: [],
  stage_in_main: [{ key: "paths", kind: "paths", nullable: false }],
  strength_for_password: [{ key: "password", kind: "secret", nullable: false }],
  strength_for_policy: [{ key: "length", kind: "whole", nullable: false }, { key: "symbols", kind: "boolean", nullable: false }, { key: "excludeLookalikes", kind: "boolean", nullable: false }],
  support_link_open: [{ key: "kind", kind: "words", nullable: false, words: ["site", "x", "note", "reddit", "instagram", "support"], wordObject: true }],
  support_links_status: [],
  take_launch_requests: [],
  take_shared: [],
  update_cancel: [],
  update_check: [],
  update_install: [],
  update_open_page: [{ key: "notes", kind: "boolean", nullable: false }],
  verify_file_hash: [{ key: "id", kind: "record_id", nullable: false }, { key: "path", kind: "text", nullable: false }],
  window_ready: [],
};
