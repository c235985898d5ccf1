// The fake back end's world and the fixtures that `?scenario=` picks before the page starts. Names
// combine with "+": "no-recovery-key+menu-offer". Each area's handlers read and change the world.
import { emptyRules } from "../../src/lib/org";
import type {
  AppStatus,
  InterruptedNotice,
  KesraStatus,
  LockStatusView,
  PolicyStatus,
  Settings,
  ShellStatus,
  SupportLinksStatus,
} from "../../src/api/wire";
import type { SavedPasswordRow } from "../../src/lib/settings/saved-passwords";
import { FRONT_END_DEFAULTS } from "../../src/lib/stores/settings.svelte";
import type { ErrorDto } from "./fake-shell";
import { fakeLedger, type FakeLedgerRecord } from "./ledger-data";

export interface World {
  // app_locale: the answer under the "auto" language setting, or a failure.
  locale: { answer: string } | { fails: ErrorDto | string };
  status: AppStatus | { fails: ErrorDto | string };
  policy: PolicyStatus | { fails: ErrorDto };
  settings: Settings;
  settingsFail: ErrorDto | null;
  kesra: KesraStatus;
  // When the running automatic-backup failure began.
  backupErrorSince: string | null;
  interrupted: InterruptedNotice;
  menu: { asked: boolean; installed: boolean; offerable: boolean; addFails: ErrorDto | null };
  defaults: { zip: boolean; pdf: boolean };
  lock: LockStatusView;
  lockBook: LockBook;
  // The file system the operations see: folders with their entries, archives by path with their
  // format's name (else by extension), and paths that are gone.
  folders: Record<string, string[]>;
  archives: Record<string, string | null>;
  missing: string[];
  // Ledger records made by the jobs: their passwords, and the clipboard's text.
  records: Record<string, { password: string | null; kept: boolean }>;
  clipboard: string;
  // Offers to keep an extraction's password, by token.
  saveTokens: string[];
  // The ledger's records, newest first (their passwords also in `records`).
  ledger: FakeLedgerRecord[];
  // The file-manager integration, the maker's links and the shipped documents that are missing.
  shell: ShellStatus | { fails: ErrorDto };
  links: SupportLinksStatus | { fails: ErrorDto };
  missingDocs: string[];
  // Text files by path: what settings_export writes and settings_import reads.
  files: Record<string, string>;
  // Settings pages: the stored default passwords' texts (null: the fake's sample when one is
  // stored), the passwords kept from extractions, a snapshot that cannot be written and the
  // external tools as `external_tools` lists them.
  defaultTexts: { zip: string | null; pdf: string | null };
  savedPasswords: SavedPasswordRow[];
  snapshotFails: boolean;
  tools: FakeToolView[];
  // The ledger's safeguards: the portable key file, backups and restores, reopening.
  recovery: RecoveryWorld;
}

export interface FakeToolView {
  tool: { id: string; name: string; exe: string; available: boolean; [key: string]: unknown };
  formats: { id: string; name: string; kind: string; builtin: string; tools: unknown[] }[];
  record: { path: string; version: string | null; signer: string | null; formats: string[]; [key: string]: unknown } | null;
  changed: boolean;
  candidates: { path: string; version: string | null; version_ok: boolean; signer: string | null }[];
}

const SEVEN_ZIP = { id: "seven_zip", name: "7-Zip", url: "https://www.7-zip.org/download.html", exe: "7zz", available: true };
const INNO_UNP = { id: "inno_unp", name: "innounp", url: "https://innounp.sourceforge.net/", exe: "innounp.exe", available: false };

// 7-Zip found in ~/.local/bin and not turned on; innounp, which this system cannot run.
export function baseTools(): FakeToolView[] {
  const row = (id: string, name: string, kind: string, tools: unknown[]) => ({ id, name, kind, builtin: "no", tools });
  return [
    {
      tool: SEVEN_ZIP,
      formats: [row("lzh", "LZH", "archive", [SEVEN_ZIP]), row("iso", "ISO", "disk_image", [SEVEN_ZIP]), row("nsis", "NSIS", "installer", [SEVEN_ZIP])],
      record: null,
      changed: false,
      candidates: [{ path: "/home/kesra/.local/bin/7zz", version: "25.01", version_ok: true, signer: null }],
    },
    {
      tool: INNO_UNP,
      formats: [row("inno_setup", "Inno Setup", "installer", [INNO_UNP])],
      record: null,
      changed: false,
      candidates: [],
    },
  ];
}

export function savedSample(): SavedPasswordRow[] {
  return [
    { id: "5b3c1a10-0000-4000-8000-000000000001", label: "invoice-2026-11.zip", archives: 3, created_at: "2026-11-02T08:15:00Z", last_used_at: "2026-12-10T14:05:00Z", use_count: 7 },
    { id: "5b3c1a10-0000-4000-8000-000000000002", label: "a-very-long-archive-name-from-a-partner-company-quarterly-report-final-v2.7z", archives: 1, created_at: "2026-10-20T10:00:00Z", last_used_at: null, use_count: 0 },
  ];
}

// The ledger's safeguards: the portable key file, backups and restores, reopening.
export interface RecoveryWorld {
  // The portable key file's passphrase ("" for none), or null before the copy is set up.
  portablePassphrase: string | null;
  // What each kesra_reopen finds, in turn: "ready" or a scenario name such as "problem-io".
  reopen: string[];
  // Answers backup_import gives in turn before it restores; an entry with `fails` is a failure.
  imports: (Record<string, unknown> | { fails: ErrorDto })[];
  // The passphrase of every backup and recovery key the fake reads.
  backupPassphrase: string;
  // The passcode of a backup made under a passcode lock, its wrong entries and its wait.
  backupPasscode: string | null;
  backupPasscodeWrong: number;
  backupPasscodeWait: number;
  // A restored ledger whose lock needs a method chosen.
  restoredNeedsMethod: boolean;
  // The automatic backup's failure, when it fails.
  autoBackupFails: string | null;
  // Files the commands wrote: path to the sealed file's magic.
  written: Record<string, string>;
}

export const PORTABLE_PASSPHRASE = "carry it safely";
export const BACKUP_PASSPHRASE = "backup passphrase";

export function baseRecovery(): RecoveryWorld {
  return {
    portablePassphrase: null,
    reopen: [],
    imports: [],
    backupPassphrase: BACKUP_PASSPHRASE,
    backupPasscode: null,
    backupPasscodeWrong: 0,
    backupPasscodeWait: 0,
    restoredNeedsMethod: false,
    autoBackupFails: null,
    written: {},
  };
}

export const DATA_DIR = "/home/kesra/.local/share/KesraZip";

export function baseStatus(): AppStatus {
  return {
    version: "0.1.0",
    build: 4,
    commit: "fake",
    ready: true,
    error: null,
    data_dir: DATA_DIR,
    cli_available: true,
    effects: false,
    mode: "installed",
    problem: null,
    can_reset: false,
    update_offered: false,
    web_links: true,
    theme: "system",
  };
}

export function noPolicy(): PolicyStatus {
  return { ...emptyRules(), locked: [], ignored: [] };
}

// The back end's own defaults (which differ from the front end's in a few keys).
export function backendSettings(): Settings {
  const s = structuredClone(FRONT_END_DEFAULTS);
  s.pdf.name_template = "{name}_暗号化";
  s.pdf.unprotect_template = "{name}_解除";
  s.password.mode = "random";
  s.mail.templates = [
    { name: "For sending the file", body: "File name: {name}\n\nHash: {sha256}", kind: "both" },
    { name: "For sending the password", body: "File name: {name}\n\nPassword: {password}", kind: "both" },
  ];
  s.external_tools = [];
  return s;
}

export function lockOff(): LockStatusView {
  return {
    on: false,
    method: "none",
    needs_method: false,
    grace_secs: 300,
    tries_left: 5,
    wait_until: 0,
    may_start_over: false,
    in_grace: false,
    os_available: false,
    os_reason: "unsupported",
    required: false,
    policy_only: false,
    max_grace_secs: null,
  };
}

function withLedger(world: World, ledger: FakeLedgerRecord[]): void {
  for (const r of world.ledger) delete world.records[r.id];
  world.ledger = ledger;
  for (const r of ledger) world.records[r.id] = { password: r.password, kept: r.kind === "extracted" };
}

// What the back end keeps of the lock beyond its status: the passcode, the wrong entries in a row
// and the wait they brought, when the unlocked period and the change window end (ms on the page's
// clock), and the waits' first length and maximum in seconds.
export interface LockBook {
  passcode: string | null;
  wrong: number;
  waitUntil: number;
  graceUntil: number;
  changeUntil: number;
  waitBase: number;
  waitMax: number;
  startOvers: number;
}

// The passcode of the "lock-passcode" scenario.
export const FAKE_PASSCODE = "2468";

export function lockBook(): LockBook {
  return { passcode: null, wrong: 0, waitUntil: 0, graceUntil: 0, changeUntil: 0, waitBase: 300, waitMax: 3600, startOvers: 0 };
}

export function baseWorld(lang: "ja" | "en"): World {
  const world: World = {
    locale: { answer: lang },
    status: baseStatus(),
    policy: noPolicy(),
    settings: backendSettings(),
    settingsFail: null,
    kesra: {
      data_dir: DATA_DIR,
      records: 12,
      recovery_key_created_at: "2026-12-01T09:30:00Z",
      auto_backup_dir: null,
      last_auto_backup_at: null,
      last_auto_backup_error: null,
      unreadable_settings: null,
      other_ledger_snapshots: [],
    },
    backupErrorSince: null,
    interrupted: { interrupted: 0, recovered: 0, not_run: 0 },
    menu: { asked: false, installed: false, offerable: false, addFails: null },
    defaults: { zip: false, pdf: false },
    lock: lockOff(),
    lockBook: lockBook(),
    folders: {},
    archives: {},
    missing: [],
    records: {},
    clipboard: "",
    saveTokens: [],
    ledger: [],
    shell: { supported: true, platform: "linux", managed: false, classic_menu: true, send_to: false, associations: false },
    links: { site: true, social: ["x", "note"], support: false },
    missingDocs: ["notices"],
    files: {},
    defaultTexts: { zip: null, pdf: null },
    savedPasswords: [],
    snapshotFails: false,
    tools: baseTools(),
    recovery: baseRecovery(),
  };
  withLedger(world, fakeLedger(lang));
  return world;
}

// The ledger problems as the back end reports them: its problem kind and the opening error.
const PROBLEMS: Record<string, { error: ErrorDto; canReset: boolean }> = {
  key_missing: {
    error: { code: "KEY_MISSING", message: "the ledger's key was not found in the secret store" },
    canReset: true,
  },
  corrupt: { error: { code: "DB_ERROR", message: "database error: file is not a database" }, canReset: true },
  locked: { error: { code: "DB_ERROR", message: "database error: the ledger is in use by another program" }, canReset: false },
  newer: { error: { code: "DB_ERROR", message: "database error: the ledger's schema version 9 is newer than 8" }, canReset: false },
  key_store: { error: { code: "INTERNAL", message: "internal error: the secret store could not be read" }, canReset: false },
  io: { error: { code: "IO_ERROR", message: "I/O error: permission denied: " + DATA_DIR }, canReset: false },
  other: { error: { code: "INTERNAL", message: "internal error: the ledger could not be opened" }, canReset: true },
  // A keyring that cannot keep the key at all, in the core's words.
  keyring_missing: {
    error: { code: "KEYSTORE_ERROR", message: "keystore error: no Secret Service is running to keep the ledger's key; install and start one (on Debian: gnome-keyring, KeePassXC (keepassxc) with its Secret Service integration turned on, or KWallet (kwalletmanager)), then try again" },
    canReset: false,
  },
  keyring_no_default: {
    error: { code: "KEYSTORE_ERROR", message: "keystore error: the Secret Service has no default keyring to keep the ledger's key in; create one or unlock the login keyring (log out and in again, or use the keyring manager, such as Seahorse), then try again" },
    canReset: false,
  },
  keyring_locked: {
    error: { code: "KEYSTORE_ERROR", message: "keystore error: the keyring is locked and was not unlocked; unlock it (log out and in again, or use the keyring manager, such as Seahorse), then try again" },
    canReset: false,
  },
};

export const PROBLEM_KINDS = Object.keys(PROBLEMS);

function notReady(world: World, error: ErrorDto, problem: AppStatus["problem"], canReset: boolean): void {
  const mode = "fails" in world.status ? "installed" : world.status.mode;
  world.status = { ...baseStatus(), mode, ready: false, error, problem, can_reset: canReset };
}

function setPolicy(world: World, change: (p: PolicyStatus) => void): void {
  const policy = "fails" in world.policy ? noPolicy() : world.policy;
  change(policy);
  world.policy = policy;
}

type Fixture = (world: World, ...numbers: number[]) => void;

const FIXTURES: Record<string, Fixture> = {
  "locale-failing": (w) => (w.locale = { fails: { code: "INTERNAL", message: "internal error: no locale" } }),
  "locale-text-failure": (w) => (w.locale = { fails: "the window shell is not reachable from this page" }),
  "locale-odd": (w) => (w.locale = { answer: "EN" }),
  "status-failing": (w) =>
    (w.status = { fails: { code: "INTERNAL", message: "internal error: the status could not be read" } }),
  "portable-setup": (w) => {
    w.status = { ...baseStatus(), mode: "portable" };
    notReady(w, { code: "PORTABLE_SETUP", message: "" }, null, false);
  },
  "portable-locked": (w) => {
    w.status = { ...baseStatus(), mode: "portable" };
    w.recovery.portablePassphrase = PORTABLE_PASSPHRASE;
    notReady(w, { code: "PORTABLE_LOCKED", message: "" }, null, false);
  },
  "policy-manual": (w) =>
    setPolicy(w, (p) => {
      p.password_mode = "manual";
      p.locked.push("password.mode");
    }),
  "policy-no-none": (w) => setPolicy(w, (p) => (p.disallow_no_password = true)),
  "policy-min12": (w) =>
    setPolicy(w, (p) => {
      p.min_password_length = 12;
      p.locked.push("password.length");
    }),
  "policy-verify": (w) =>
    setPolicy(w, (p) => {
      p.always_verify = true;
      p.locked.push("verify");
    }),
  "policy-failing": (w) => (w.policy = { fails: { code: "INTERNAL", message: "internal error: no policy" } }),
  "settings-damaged": (w) => (w.kesra.unreadable_settings = `${DATA_DIR}/settings.json.unreadable`),
  "settings-failing": (w) =>
    (w.settingsFail = { code: "IO_ERROR", message: "I/O error: settings.json: permission denied" }),
  interrupted: (w, interrupted = 0, recovered = 0, notRun = 0) =>
    (w.interrupted = { interrupted, recovered, not_run: notRun }),
  "menu-offer": (w) => (w.menu.offerable = true),
  "menu-add-failing": (w) => (w.menu.addFails = { code: "INTERNAL", message: "internal error: Nemo is not installed" }),
  "no-recovery-key": (w) => (w.kesra.recovery_key_created_at = null),
  "onboarding-dismissed": (w) => (w.settings.onboarding_dismissed = true),
  "backup-failed": (w) => {
    w.kesra.auto_backup_dir = "/media/backup";
    w.kesra.last_auto_backup_error = "the backup folder /media/backup is not writable";
    w.backupErrorSince = "2026-12-15T08:00:00Z";
  },
  "theme-system": (w) => (w.settings.theme = "system"),
  "theme-light": (w) => (w.settings.theme = "light"),
  "theme-dark": (w) => (w.settings.theme = "dark"),
  // An error text that looks like markup: it must show as text.
  "backup-failed-markup": (w) => {
    FIXTURES["backup-failed"](w);
    w.kesra.last_auto_backup_error = '<img src=x onerror="window.__injected=1"> {password}';
  },
  "default-zip-password": (w) => (w.defaults.zip = true),
  "mode-none": (w) => (w.settings.password.mode = "none"),
  "mode-manual": (w) => (w.settings.password.mode = "manual"),
  "mode-fixed": (w) => (w.settings.password.mode = "fixed"),
  "output-ask": (w) => (w.settings.output.location = "ask"),
  "policy-random": (w) =>
    setPolicy(w, (p) => {
      p.password_mode = "random";
      p.locked.push("password.mode");
    }),
  "policy-no-purge": (w) =>
    setPolicy(w, (p) => {
      p.disable_purge = true;
      p.locked.push("purge");
    }),
  "only-pdf-question": (w) => (w.settings.pdf.ask_when_only_pdf = true),
  "jobs-parallel": (w) => (w.settings.jobs.mode = "parallel"),
  // The app lock: a restored ledger without a method, one the policy requires, a passcode lock (and
  // a ledger still in its unlocked period, or one that asks every time), the device check, the
  // policy's maximum, and the waits after five wrong passcodes shortened from minutes to seconds.
  "lock-needs-method": (w) => (w.lock = { ...lockOff(), on: true, needs_method: true }),
  "lock-required": (w) => {
    setPolicy(w, (p) => (p.require_ledger_lock = true));
    w.lock = { ...lockOff(), on: true, needs_method: true, required: true, policy_only: true };
  },
  "lock-passcode": (w) => {
    w.lock = { ...lockOff(), on: true, method: "passcode" };
    w.lockBook.passcode = FAKE_PASSCODE;
  },
  "lock-in-grace": (w) => (w.lockBook.graceUntil = Number.POSITIVE_INFINITY),
  "lock-every-time": (w) => (w.lock = { ...w.lock, grace_secs: 0 }),
  "lock-os": (w) => (w.lock = { ...w.lock, os_available: true, os_reason: null }),
  "lock-max": (w, secs = 300) => {
    setPolicy(w, (p) => (p.ledger_lock_max_grace_secs = secs));
    w.lock = { ...w.lock, max_grace_secs: secs, grace_secs: Math.min(w.lock.grace_secs, secs) };
  },
  "lock-short-waits": (w) => Object.assign(w.lockBook, { waitBase: 5, waitMax: 60 }),

  // PDF screen, identification and external tools: also a 7-Zip too old to use, and UnRAR for RAR.
  "tools-found": (w) => {
    const unrar = { id: "un_rar", name: "UnRAR", url: "https://www.rarlab.com/", exe: "unrar", available: true };
    w.tools[0].candidates.push({ path: "/usr/bin/7z", version: "16.02", version_ok: false, signer: null });
    w.tools[0].formats.push({ id: "rar", name: "RAR", kind: "archive", builtin: "no", tools: [w.tools[0].tool, unrar] });
    w.tools.splice(1, 0, {
      tool: unrar,
      formats: [{ id: "rar", name: "RAR", kind: "archive", builtin: "no", tools: [w.tools[0].tool, unrar] }],
      record: null,
      changed: false,
      candidates: [{ path: "/usr/bin/unrar", version: null, version_ok: true, signer: null }],
    });
  },
  "pdf-default-password": (w) => (w.defaults.pdf = true),
  "compress-main": (w) => (w.settings.shell.compress_mode = "main"),
  "pdf-mode-none": (w) => (w.settings.pdf.password_mode = "none"),
  "pdf-output-ask": (w) => (w.settings.pdf.output.location = "ask"),
  "pdf-verify-off": (w) => (w.settings.pdf.verify = false),
  "no-web-links": (w) => {
    if ("ready" in w.status) w.status.web_links = false;
  },

  // Settings screen: the integration, links, the portable mode, updates and settings files.
  "shell-failing": (w) => (w.shell = { fails: { code: "INTERNAL", message: "internal error: no shell status" } }),
  "shell-menu-off": (w) => {
    if (!("fails" in w.shell)) w.shell.classic_menu = false;
  },
  "links-none": (w) => (w.links = { site: false, social: [], support: false }),
  "links-failing": (w) => (w.links = { fails: { code: "INTERNAL", message: "internal error: no links" } }),
  "update-offered": (w) => {
    if (!("fails" in w.status)) w.status.update_offered = true;
  },
  "policy-no-update": (w) => setPolicy(w, (p) => (p.disable_update_check = true)),
  "no-build": (w) => {
    if (!("fails" in w.status)) {
      w.status.build = 0;
      w.status.commit = "";
    }
  },
  // Settings pages
  "pdf-mode-fixed": (w) => (w.settings.pdf.password_mode = "fixed"),
  "pdf-mode-manual": (w) => (w.settings.pdf.password_mode = "manual"),
  // Stored elsewhere: values no list entry offers.
  "clear-unlisted": (w) => (w.settings.clipboard.clear_after_secs = 45),
  "jobs-unlisted": (w) => (w.settings.jobs.max_parallel = 9),
  "saved-passwords": (w) => (w.savedPasswords = savedSample()),
  "snapshot-failing": (w) => (w.snapshotFails = true),
  "mail-five": (w) =>
    (w.settings.mail.templates = [1, 2, 3, 4, 5].map((n) => ({ name: `Text ${n}`, body: `File name: {name} (${n})`, kind: "both" }))),
  "mail-one": (w) =>
    (w.settings.mail.templates = [{ name: "Everything", body: "File name: {name}\nPassword: {password}", kind: "zip" }]),
  "mail-markup": (w) =>
    (w.settings.mail.templates = [{ name: "<b>bold</b>", body: '<img src=x onerror="window.__injected=1"> {password}', kind: "both" }]),
  "tools-in-use": (w) => {
    const seven = w.tools[0];
    seven.record = { id: "seven_zip", path: "/home/kesra/.local/bin/7zz", pins: [], version: "25.01", signer: null, formats: ["lzh", "iso", "udf"] };
  },
  "tools-changed": (w) => {
    FIXTURES["tools-in-use"](w);
    w.tools[0].changed = true;
  },
  "policy-no-tools": (w) =>
    setPolicy(w, (p) => {
      p.disable_external_tools = true;
      p.locked.push("external_tools");
    }),
  // The ledger's safeguards
  // A portable copy: no file-manager integration, and its key file under a passphrase.
  portable: (w) => {
    if (!("fails" in w.status)) w.status.mode = "portable";
    if (!("fails" in w.shell)) w.shell.supported = false;
    w.recovery.portablePassphrase = PORTABLE_PASSPHRASE;
  },
  "portable-no-passphrase": (w) => {
    FIXTURES.portable(w);
    w.recovery.portablePassphrase = "";
  },
  "backup-passcode": (w) => (w.recovery.backupPasscode = "2468"),
  "restored-needs-method": (w) => (w.recovery.restoredNeedsMethod = true),
  "auto-backup-failing": (w) => (w.recovery.autoBackupFails = "the backup folder is not writable"),
  "backup-dir": (w) => (w.settings.backup.auto_dir = "/media/backup"),
  "backup-last": (w) => {
    w.settings.backup.auto_dir = "/media/backup";
    w.kesra.auto_backup_dir = "/media/backup";
    w.kesra.last_auto_backup_at = "2026-12-16T21:05:00Z";
  },
  "policy-backup-folder": (w) =>
    setPolicy(w, (p) => {
      p.backup_folder = "/srv/backups";
      p.locked.push("backup.auto_dir");
    }),
  "first-start": (w) => {
    w.kesra.recovery_key_created_at = null;
    w.kesra.records = 0;
  },

  // The ledger view: an empty ledger, the newest n records only, and mail texts of each kind.
  "ledger-empty": (w) => withLedger(w, []),
  "ledger-size": (w, n = 0) => withLedger(w, w.ledger.slice(0, n)),
  "mail-kinds": (w) =>
    (w.settings.mail.templates = [
      { name: "ZIP only", body: "File name: {name}\n\nPassword: {password}", kind: "zip" },
      { name: "PDF only", body: "File name: {name}\n\nPassword: {password}", kind: "pdf" },
      { name: "Hash only", body: "File name: {name}\n\nHash: {sha256}", kind: "both" },
    ]),
  "mail-none": (w) => (w.settings.mail.templates = []),
};

// "interrupted-2-0-3" is the fixture "interrupted" with the numbers 2, 0 and 3; "problem-corrupt"
// is the ledger problem "corrupt".
export function applyScenario(world: World, scenario: string): string[] {
  const unknown: string[] = [];
  for (const name of scenario.split("+").filter((n) => n && n !== "default")) {
    if (name.startsWith("problem-") && Object.hasOwn(PROBLEMS, name.slice(8))) {
      const kind = name.slice(8) as NonNullable<AppStatus["problem"]>;
      notReady(world, PROBLEMS[kind].error, kind, PROBLEMS[kind].canReset);
      continue;
    }
    const m = /^([a-z0-9-]+?)((?:-\d+)*)$/.exec(name);
    const fixture = m && Object.hasOwn(FIXTURES, m[1]) ? FIXTURES[m[1]] : null;
    if (!fixture) {
      unknown.push(name);
      continue;
    }
    fixture(world, ...(m?.[2] ?? "").split("-").filter(Boolean).map(Number));
  }
  return unknown;
}
