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
// What the back end sends: each command's answer and each event's payload.
export interface AppStatus {
  version: string;
  build: number;
  commit: string;
  ready: boolean;
  error: ErrorRecord | null;
  data_dir: string;
  cli_available: boolean;
  effects: boolean;
  mode: "installed" | "portable";
  problem: "key_missing" | "corrupt" | "locked" | "newer" | "key_store" | "io" | "other" | "disk_full" | "keyring_missing" | "keyring_no_default" | "keyring_locked" | null;
  can_reset: boolean;
  update_offered: boolean;
  web_links: boolean;
  theme: "system" | "light" | "dark" | null;
}
export interface ErrorRecord {
  code: string;
  message: string;
  entry?: string;
  reason?: string;
  pdf_reason?: string;
  records?: number | null;
  identified?: Record<string, unknown> | null;
}
export interface ImportRestored {
  result: "restored" | "needs_check" | "needs_backup_passcode";
}
export interface ImportWrong {
  result: "wrong";
  tries_left: number;
  wait_until: number;
}
export interface ImportWaiting {
  result: "waiting";
  wait_until: number;
}
export interface BannerRecoveryKeyMissing {
  kind: "recovery_key_missing";
}
export interface BannerAutoBackupFailed {
  kind: "auto_backup_failed";
  error: string;
}
export interface DefaultPasswordStatus {
  zip: boolean;
  pdf: boolean;
}
export interface StoredTool {
  id: string;
  path: string;
  pins: PinnedFile[];
  version: string | null;
  signer: string | null;
  formats: string[];
}
export interface PinnedFile {
  name: string;
  sha256: string;
}
export interface ToolView {
  tool: ToolInfo;
  formats: FormatRow[];
  record: StoredTool | null;
  changed: boolean;
  candidates: ToolCandidate[];
}
export interface ToolInfo {
  id: string;
  name: string;
  url: string;
  min_version: number[] | null;
  companions: string[];
  exe: string;
  names: string[];
  available: boolean;
}
export interface FormatRow {
  id: string;
  name: string;
  kind: string;
  builtin: string;
  tools: ToolInfo[];
}
export interface ToolCandidate {
  path: string;
  version: string | null;
  version_ok: boolean;
  signer: string | null;
}
export interface UnlockRevealed {
  result: "revealed";
  password: string;
}
export interface UnlockUnavailable {
  result: "unavailable";
  reason: string;
}
export interface UnlockCancelled {
  result: "cancelled";
}
export interface InterruptedNotice {
  interrupted: number;
  recovered: number;
  not_run: number;
}
export interface JobView {
  job_id: string;
  kind: "compress" | "compress_each" | "extract" | "pdf_protect" | "pdf_protect_each" | "pdf_unprotect";
  title: string;
  inputs: string[];
  status: "running" | "waiting";
  confirm: ConfirmQuestion | null;
  conflict: ConflictQuestion | null;
}
export interface ConfirmQuestion {
  count: number;
  exact: boolean;
}
export interface ConflictQuestion {
  name: string;
}
export interface KesraStatus {
  data_dir: string;
  records: number;
  recovery_key_created_at: string | null;
  auto_backup_dir: string | null;
  last_auto_backup_at: string | null;
  last_auto_backup_error: string | null;
  unreadable_settings: string | null;
  other_ledger_snapshots: string[];
}
export interface LedgerPage {
  rows: LedgerRecord[];
  total: number;
}
export interface LedgerRecord {
  id: string;
  status: "ok" | "pending" | "failed" | "interrupted";
  label: string;
  source_path: string;
  output_path: string;
  zip_size: number | null;
  entry_count: number | null;
  note: string;
  created_at: string;
  sha256: string | null;
  verified: boolean;
  encrypted: boolean;
  purged_at: string | null;
  kind: "created" | "extracted";
  format: "zip" | "pdf";
  restrictions: Restrictions;
  recovered_at: string | null;
}
export interface Restrictions {
  no_print: boolean;
  no_copy: boolean;
  no_modify: boolean;
}
export interface UnlockSource {
  name: string;
  created_at: string;
}
export interface UnlockStarted {
  result: "started";
  job_id: string;
}
export interface UnlockStatus {
  available: boolean;
  reason: string | null;
  built_in: boolean;
}
export interface ShellStatus {
  supported: boolean;
  platform: string;
  managed: boolean;
  classic_menu: boolean;
  send_to: boolean;
  associations: boolean;
}
export interface LockStatusView {
  on: boolean;
  method: "none" | "os" | "passcode";
  needs_method: boolean;
  grace_secs: number;
  tries_left: number;
  wait_until: number;
  may_start_over: boolean;
  in_grace: boolean;
  os_available: boolean;
  os_reason: string | null;
  required: boolean;
  policy_only: boolean;
  max_grace_secs: number | null;
}
export interface OsLockStatus {
  available: boolean;
  reason: string | null;
}
export interface OsCheckDone {
  result: "verified" | "cancelled";
}
export interface OsCheckUnavailable {
  result: "unavailable";
  reason: string;
}
export interface PasscodeAccepted {
  result: "accepted";
}
export interface PasscodeWrong {
  result: "wrong";
  tries_left: number;
  wait_until: number;
}
export interface PasscodeWaiting {
  result: "waiting";
  wait_until: number;
}
export interface PasscodeNotPasscode {
  result: "not_passcode";
}
export interface ClipboardClear {
  clear_in_secs: number | null;
}
export interface MiniProgress {
  rows: MiniProgressRow[];
  more: number;
}
export interface MiniProgressRow {
  job_id: string;
  kind: "compress" | "compress_each" | "extract" | "pdf_protect" | "pdf_protect_each" | "pdf_unprotect";
  title: string;
  phase: "compress" | "verify" | "hash" | "extract" | "purge" | null;
  done: number;
  total: number;
  eta_secs: number | null;
  waiting: boolean;
  queued: boolean;
}
export interface OrgPreview {
  policy: Record<string, unknown>;
  ignored: string[];
  sha256: string;
}
export interface PdfCandidates {
  info: PdfInfo;
  id_hint: string | null;
  rows: LedgerRecord[];
}
export interface PdfInfo {
  size: number;
  pages: number;
  version: string;
  encrypted: boolean;
  handler: string | null;
  open_without_password: boolean;
  signed: boolean;
  pdfa: boolean;
  xfa: boolean;
  has_forms: boolean;
}
export interface PolicyStatus {
  disallow_no_password: boolean;
  password_mode: string | null;
  min_password_length: number | null;
  always_verify: boolean;
  disable_purge: boolean;
  disable_external_tools: boolean;
  disable_ledger_unlock: boolean;
  hide_support_links: boolean;
  hide_from_capture: boolean;
  disable_update_check: boolean;
  backup_folder: string | null;
  require_ledger_lock: boolean;
  ledger_lock_max_grace_secs: number | null;
  locked: string[];
  ignored: string[];
}
export interface ReplayOutcome {
  started: number;
  failed: ReplayFailure[];
}
export interface ReplayFailure {
  kind: string;
  path: string;
  code: string;
  message: string;
}
export interface EntriesPage {
  total: number;
  items: EntryItem[];
  source: "ledger" | "archive" | "none";
}
export interface EntryItem {
  path: string;
  size: number | null;
  is_dir: boolean;
}
export interface SavedPassword {
  id: string;
  label: string;
  archives: number;
  created_at: string;
  last_used_at: string | null;
  use_count: number;
}
export interface Settings {
  version: number;
  password: PasswordSettings;
  output: OutputSettings;
  verify: boolean;
  compression: "store" | "fast" | "normal" | "max";
  stamp_uuid: boolean;
  clipboard: ClipboardSettings;
  reveal_remask_secs: number;
  reveal_hide_from_capture: boolean;
  theme: "system" | "light" | "dark";
  ui: UiSettings;
  backup: BackupSettings;
  shell: ShellSettings;
  extract: ExtractSettings;
  pdf: PdfSettings;
  ledger_unlock: LedgerUnlockSettings;
  mail: MailSettings;
  notify: NotifySettings;
  jobs: JobsSettings;
  external_tools?: unknown[];
  onboarding_dismissed: boolean;
  banner_snooze: BannerSnooze | null;
}
export interface PasswordSettings {
  mode: "random" | "manual" | "fixed" | "none";
  length: number;
  symbols: boolean;
  exclude_lookalikes: boolean;
}
export interface OutputSettings {
  location: "beside_input" | "folder" | "ask";
  folder: string | null;
  name_template: string;
  open_folder: boolean;
  last_ask_dir: string | null;
}
export interface ClipboardSettings {
  auto_copy: boolean;
  clear_after_secs: number;
}
export interface UiSettings {
  language: "auto" | "ja" | "en";
}
export interface BackupSettings {
  auto_dir: string | null;
  keep: number;
}
export interface ShellSettings {
  compress_mode: "panel" | "main" | "background";
  extract_mode: "panel" | "main" | "background";
  pdf_mode: "panel" | "main" | "background";
  confirm_archive_input: boolean;
  confirm_each: boolean;
  hidden_items: string[];
}
export interface ExtractSettings {
  open_folder: boolean;
  destination: "beside" | "folder" | "ask";
  folder: string | null;
  last_ask_dir: string | null;
  remember: "ask" | "auto" | "never";
  on_conflict: "rename_new" | "rename_old" | "overwrite";
  overwrite_only_newer: boolean;
  overwrite_confirm: boolean;
  smart_single: boolean;
  names: ExtractNames;
}
export interface ExtractNames {
  tidy: boolean;
  skip_mac_files: boolean;
}
export interface PdfSettings {
  password_mode: "ask" | "none" | "random" | "manual" | "fixed";
  length: number;
  symbols: boolean;
  exclude_lookalikes: boolean;
  name_template: string;
  unprotect_template: string;
  verify: boolean;
  stamp_uuid: boolean;
  restrictions: Restrictions;
  ask_when_only_pdf: boolean;
  output: PdfOutputSettings;
}
export interface PdfOutputSettings {
  location: "beside_input" | "folder" | "ask";
  folder: string | null;
  open_folder: boolean;
  last_ask_dir: string | null;
}
export interface LedgerUnlockSettings {
  enabled: boolean;
}
export interface MailSettings {
  templates: MailTemplate[];
}
export interface MailTemplate {
  name: string;
  body: string;
  kind: "both" | "zip" | "pdf";
}
export interface NotifySettings {
  on_complete: boolean;
  minimized_progress: boolean;
}
export interface JobsSettings {
  mode: "queue" | "parallel";
  max_parallel: number;
}
export interface BannerSnooze {
  until: string;
  backup_error_since: string | null;
}
export interface Strength {
  bits: number;
  gpu1: CrackEstimate;
  gpu100: CrackEstimate;
  weak: boolean;
}
export interface CrackEstimate {
  log10_seconds: number;
  unit: string;
  amount: number;
}
export interface SupportLinksStatus {
  site: boolean;
  social: string[];
  support: boolean;
}
export interface FileHashCheck {
  matches: boolean;
  sha256: string;
  expected: string | null;
}
export interface DragPayload {
  paths: string[];
  position: DragPosition;
}
export interface DragPosition {
  x: number;
  y: number;
}
export interface JobCandidate {
  job_id: string;
  done: number;
  total: number;
}
export interface JobConfirm {
  job_id: string;
  count: number;
  exact: boolean;
}
export interface JobConflict {
  job_id: string;
  name: string;
}
export interface CompressDone {
  job_id: string;
  kind: "compress";
  outcome: CompressReport;
  after: AfterJob;
}
export interface CompressReport {
  id: string;
  output: string;
  entries: number;
  bytes_in: number;
  bytes_out: number;
  password_generated: boolean;
  encrypted: boolean;
  verified: boolean;
  sha256: string;
  warnings: string[];
  purge: PurgeReport | null;
}
export interface PurgeReport {
  done: boolean;
  trashed: string[];
  kept: string[];
  reason: PurgeReason | null;
  snapshot: string | null;
}
export interface PurgeReason {
  code: string;
  message: string;
}
export interface AfterJob {
  on_complete: boolean;
  auto_copy: boolean;
}
export interface CompressEachDone {
  job_id: string;
  kind: "compress_each";
  outcome: CompressEachReport;
  after: AfterJob;
}
export interface CompressEachReport {
  total: number;
  succeeded: number;
  failed: number;
  cancelled: boolean;
  items: CompressEachItem[];
}
export interface CompressEachItem {
  input: string;
  outcome: CompressReport | null;
  error: ErrorBrief | null;
}
export interface ErrorBrief {
  code: string;
  message: string;
  pdf_reason?: string;
}
export interface ExtractDone {
  job_id: string;
  kind: "extract";
  outcome: ExtractReport;
  after: AfterJob;
}
export interface ExtractReport {
  dest: string;
  entries: number;
  bytes: number;
  matched: string | null;
  record_id: string | null;
  format: string | null;
  ledger_source: string | null;
  encrypted: boolean;
  integrity: string;
  tool: string | null;
  renamed: Renamed[];
  skipped_mac?: number;
  skipped_links?: string[];
  save_pending?: boolean;
  conflicts?: ConflictCounts;
  save_token?: string;
}
export interface Renamed {
  from: string;
  to: string;
}
export interface ConflictCounts {
  overwritten: number;
  renamed_old: number;
  in_use: number;
  not_newer: number;
  skipped: number;
}
export interface PdfProtectDone {
  job_id: string;
  kind: "pdf_protect";
  outcome: PdfReport;
  after: AfterJob;
}
export interface PdfReport {
  id: string;
  output: string;
  pages: number;
  bytes_in: number;
  bytes_out: number;
  password_generated: boolean;
  encrypted: boolean;
  restrictions: Restrictions;
  verified: boolean;
  sha256: string;
  warnings: string[];
  purge: PurgeReport | null;
}
export interface PdfProtectEachDone {
  job_id: string;
  kind: "pdf_protect_each";
  outcome: PdfEachReport;
  after: AfterJob;
}
export interface PdfEachReport {
  total: number;
  succeeded: number;
  failed: number;
  cancelled: boolean;
  items: PdfEachItem[];
}
export interface PdfEachItem {
  input: string;
  outcome: PdfReport | null;
  error: ErrorBrief | null;
}
export interface PdfUnprotectDone {
  job_id: string;
  kind: "pdf_unprotect";
  outcome: UnprotectReport;
  after: AfterJob;
}
export interface UnprotectReport {
  output: string;
  pages: number;
  sha256: string;
  verified: boolean;
  matched_record: string | null;
  save_pending: boolean;
  opened_as_owner: boolean;
  save_token?: string;
}
export interface JobErrorPayload {
  job_id: string;
  kind: "compress" | "compress_each" | "extract" | "pdf_protect" | "pdf_protect_each" | "pdf_unprotect";
  code: string;
  message: string;
  format: Record<string, unknown> | null;
  reason: string | null;
  entry: string | null;
  identified: Record<string, unknown> | null;
  pdf_reason: string | null;
  after: AfterJob;
}
export interface JobProgress {
  job_id: string;
  phase: "compress" | "verify" | "hash" | "extract" | "purge" | null;
  done: number;
  total: number;
  current: string;
}
export interface JobIdPayload {
  job_id: string;
}
export interface CommandAnswers {
  "app_locale": "ja" | "en";
  "app_status": AppStatus;
  "archive_input": string | null;
  "archive_list": Record<string, unknown>;
  "auto_backup_now": null;
  "backup_export": null;
  "backup_import": ImportRestored | ImportWrong | ImportWaiting;
  "banner_get": BannerRecoveryKeyMissing | BannerAutoBackupFailed | null;
  "banner_snooze": null;
  "capture_release": null;
  "cli_preview": string;
  "clipboard_files": string[];
  "compress_each_start": string;
  "compress_start": string;
  "copy_file_to_clipboard": null;
  "default_password_clear": null;
  "default_password_reveal": string | null;
  "default_password_set": null;
  "default_password_status": DefaultPasswordStatus;
  "each_items": string[];
  "external_tool_disable": null;
  "external_tool_enable": StoredTool | null;
  "external_tool_forget": null;
  "external_tools": ToolView[];
  "extract_start": string;
  "extracted_password_reveal": UnlockRevealed | UnlockUnavailable | UnlockCancelled;
  "extracted_save": string | null;
  "identify_files": (Record<string, unknown>)[];
  "inspect_in_popup": null;
  "interrupted_notice_take": InterruptedNotice;
  "job_cancel": null;
  "job_confirm": null;
  "job_conflict": null;
  "job_describe": null;
  "job_start_now": "started" | "not_waiting" | "full";
  "jobs_snapshot": JobView[];
  "kesra_reopen": AppStatus;
  "kesra_reset": string;
  "kesra_status": KesraStatus;
  "ledger_page": LedgerPage;
  "ledger_search": LedgerRecord[];
  "ledger_unlock_source": UnlockSource | null;
  "ledger_unlock_start": UnlockStarted | UnlockUnavailable | UnlockCancelled;
  "ledger_unlock_status": UnlockStatus;
  "linux_menu_add": ShellStatus;
  "linux_menu_offer": boolean;
  "lock_disable": LockStatusView;
  "lock_enable": LockStatusView;
  "lock_os_status": OsLockStatus;
  "lock_recovery_proof": boolean;
  "lock_set_grace": LockStatusView;
  "lock_start_over": string;
  "lock_status": LockStatusView;
  "lock_verify_os": OsCheckDone | OsCheckUnavailable;
  "lock_verify_passcode": PasscodeAccepted | PasscodeWrong | PasscodeWaiting | PasscodeNotPasscode;
  "mail_copy": ClipboardClear;
  "mail_presets": Record<string, unknown>;
  "mail_preview": string;
  "mini_progress": MiniProgress;
  "name_preview": string;
  "note_update": null;
  "open_default_apps": null;
  "open_guide_link": null;
  "open_license_doc": null;
  "open_policies_folder": null;
  "open_tool_page": null;
  "org_apply": null;
  "org_apply_policy": null;
  "org_export": null;
  "org_preview": OrgPreview;
  "owner_password_copy": ClipboardClear;
  "owner_password_reveal": string;
  "panel_release": null;
  "panel_take_jobs": JobView[];
  "password_copy": ClipboardClear;
  "password_reveal": string;
  "pdf_candidates": PdfCandidates;
  "pdf_inspect": PdfInfo;
  "pdf_password_save": string | null;
  "pdf_protect_start": string;
  "pdf_unprotect_start": string;
  "pick_documents": null;
  "policy_status": PolicyStatus;
  "popup_title": null;
  "portable_change_passphrase": null;
  "portable_create": null;
  "portable_has_passphrase": boolean;
  "portable_unlock": null;
  "queue_rerun": ReplayOutcome;
  "quick_place": null;
  "record_entries": EntriesPage;
  "recovery_key_export": null;
  "reveal_in_folder": null;
  "saved_password_delete": number;
  "saved_passwords": SavedPassword[];
  "saved_passwords_delete_all": number;
  "set_os_locale_hint": null;
  "settings_export": null;
  "settings_get": Settings;
  "settings_import": Settings;
  "settings_patch": Settings;
  "share_file": null;
  "shell_set": ShellStatus;
  "shell_set_associations": ShellStatus;
  "shell_status": ShellStatus;
  "show_main_window": null;
  "stage_in_main": null;
  "strength_for_password": Strength;
  "strength_for_policy": Strength;
  "support_link_open": null;
  "support_links_status": SupportLinksStatus;
  "take_launch_requests": (Record<string, unknown>)[];
  "take_shared": string[];
  "update_cancel": null;
  "update_check": null;
  "update_install": null;
  "update_open_page": null;
  "verify_file_hash": FileHashCheck;
  "window_ready": null;
}
export interface EventPayloads {
  "clipboard://cleared": null;
  "drag://drop": DragPayload;
  "drag://enter": DragPayload;
  "drag://leave": DragPayload;
  "drag://over": DragPayload;
  "job://candidate": JobCandidate;
  "job://confirm": JobConfirm;
  "job://conflict": JobConflict;
  "job://described": JobView;
  "job://done": CompressDone | CompressEachDone | ExtractDone | PdfProtectDone | PdfProtectEachDone | PdfUnprotectDone;
  "job://error": JobErrorPayload;
  "job://progress": JobProgress;
  "job://queued": JobIdPayload;
  "job://started": JobIdPayload;
  "panel://take": null;
  "shell://request": null;
}
export type EventName = keyof EventPayloads;
export const EVENT_NAMES: readonly EventName[] = [
  "clipboard://cleared",
  "drag://drop",
  "drag://enter",
  "drag://leave",
  "drag://over",
  "job://candidate",
  "job://confirm",
  "job://conflict",
  "job://described",
  "job://done",
  "job://error",
  "job://progress",
  "job://queued",
  "job://started",
  "panel://take",
  "shell://request",
];
