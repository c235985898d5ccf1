// The answers of the commands, typed by hand as the views read them; a command missing here
// answers unknown until a view needs its shape.
import type { CommandError } from "../lib/commands";

export type Language = "ja" | "en";

// A keyring that cannot keep the ledger's key at all: no Secret Service, no default collection, or
// one left locked. The page shows them apart from the ledger's own problems.
export type KeyringProblem = "keyring_missing" | "keyring_no_default" | "keyring_locked";

export interface AppStatus {
  version: string;
  build: number;
  commit: string;
  ready: boolean;
  error: CommandError | null;
  data_dir: string;
  cli_available: boolean;
  effects: boolean;
  mode: "installed" | "portable";
  problem: "key_missing" | "corrupt" | "locked" | "newer" | "key_store" | "io" | "other" | "disk_full" | KeyringProblem | null;
  can_reset: boolean;
  update_offered: boolean;
  web_links: boolean;
  // The stored theme, read without the ledger; null from a back end that does not send it.
  theme: "system" | "light" | "dark" | null;
}

export interface KesraStatus {
  data_dir: string;
  records: number;
  recovery_key_created_at: string | null;
  auto_backup_dir: string | null;
  last_auto_backup_at: string | null;
  last_auto_backup_error: string | null;
  unreadable_settings: string | null;
  // Snapshots in the backup folders that are not older copies of this ledger: never pruned.
  other_ledger_snapshots: string[];
}

export type Banner = { kind: "recovery_key_missing" } | { kind: "auto_backup_failed"; error: string };

export interface DefaultPasswordStatus {
  zip: boolean;
  pdf: boolean;
}

export interface InterruptedNotice {
  interrupted: number;
  recovered: number;
  not_run: number;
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

// The file-manager integration as the back end reports it.
export interface ShellStatus {
  supported: boolean;
  platform: string;
  managed: boolean;
  classic_menu: boolean;
  send_to: boolean;
  associations: boolean;
}

export interface SupportLinksStatus {
  site: boolean;
  social: string[];
}
export type PasscodeOutcome =
  | { result: "accepted" }
  | { result: "wrong"; tries_left: number; wait_until: number }
  | { result: "waiting"; wait_until: number }
  | { result: "not_passcode" };

export type OsCheckOutcome = { result: "verified" } | { result: "cancelled" } | { result: "unavailable"; reason: string };

export type PasswordMode = "random" | "manual" | "fixed" | "none";
export type OutputLocation = "beside_input" | "folder" | "ask";

export interface MailTemplate {
  name: string;
  body: string;
  kind: "both" | "zip" | "pdf";
}

export interface Settings {
  version: number;
  password: { mode: PasswordMode; length: number; symbols: boolean; exclude_lookalikes: boolean };
  output: {
    location: OutputLocation;
    folder: string | null;
    name_template: string;
    open_folder: boolean;
    last_ask_dir: string | null;
  };
  verify: boolean;
  compression: "store" | "fast" | "normal" | "max";
  stamp_uuid: boolean;
  clipboard: { auto_copy: boolean; clear_after_secs: number };
  reveal_remask_secs: number;
  reveal_hide_from_capture: boolean;
  theme: "system" | "light" | "dark";
  ui: { language: "auto" | "ja" | "en" };
  backup: { auto_dir: string | null; keep: number };
  shell: {
    compress_mode: "panel" | "main" | "background";
    extract_mode: "panel" | "main" | "background";
    pdf_mode: "panel" | "main" | "background";
    confirm_archive_input: boolean;
    confirm_each: boolean;
    hidden_items: string[];
  };
  extract: {
    open_folder: boolean;
    destination: "beside" | "folder" | "ask";
    folder: string | null;
    last_ask_dir: string | null;
    remember: "ask" | "auto" | "never";
    on_conflict: "rename_new" | "rename_old" | "overwrite";
    overwrite_only_newer: boolean;
    overwrite_confirm: boolean;
    smart_single: boolean;
    names: { tidy: boolean; skip_mac_files: boolean };
  };
  pdf: {
    password_mode: "ask" | "none" | "random" | "manual" | "fixed";
    length: number;
    symbols: boolean;
    exclude_lookalikes: boolean;
    name_template: string;
    unprotect_template: string;
    verify: boolean;
    stamp_uuid: boolean;
    restrictions: { no_print: boolean; no_copy: boolean; no_modify: boolean };
    ask_when_only_pdf: boolean;
    output: { location: OutputLocation; folder: string | null; open_folder: boolean; last_ask_dir: string | null };
  };
  ledger_unlock: { enabled: boolean };
  mail: { templates: MailTemplate[] };
  notify: { on_complete: boolean; minimized_progress: boolean };
  jobs: { mode: "queue" | "parallel"; max_parallel: number };
  external_tools?: unknown[];
  onboarding_dismissed: boolean;
  banner_snooze: { until: string; backup_error_since: string | null } | null;
}

export interface CommandResults {
  window_ready: null;
  popup_title: null;
  show_main_window: null;
  stage_in_main: null;
  inspect_in_popup: null;
  quick_place: null;
  take_launch_requests: unknown[];
  app_locale: string;
  app_status: AppStatus;
  kesra_status: KesraStatus;
  banner_get: Banner | null;
  banner_snooze: null;
  default_password_status: DefaultPasswordStatus;
  interrupted_notice_take: InterruptedNotice;
  queue_rerun: number;
  policy_status: PolicyStatus;
  linux_menu_offer: boolean;
  linux_menu_add: unknown;
  lock_status: LockStatusView;
  shell_status: ShellStatus;
  support_links_status: SupportLinksStatus;
  lock_enable: LockStatusView;
  lock_disable: LockStatusView;
  lock_set_grace: LockStatusView;
  lock_verify_passcode: PasscodeOutcome;
  lock_verify_os: OsCheckOutcome;
  lock_recovery_proof: boolean;
  lock_start_over: string;
  settings_get: Settings;
  settings_patch: Settings;
  password_copy: { clear_in_secs: number };
  reveal_in_folder: string | null;
  capture_release: null;
}
