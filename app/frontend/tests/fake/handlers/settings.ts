// Status, language, settings, banner and notices, as the back end answers them: settings patches
// are merged, type-checked and validated with the back end's messages, and the policy's locked
// keys keep the policy's values.
import type { CommandAnswers } from "../../../src/api/commands.gen";
import type { Settings } from "../../../src/api/wire";
import { now } from "../../../src/lib/clock";
import { CommandFailure, type FakeShell, type Handlers, unlessFails } from "../fake-shell";

const DAY_MS = 86_400_000;

export function iso(ms: number): string {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, "Z");
}

function invalid(message: string): CommandFailure {
  return new CommandFailure({ code: "INVALID_ARGUMENT", message: `invalid argument: ${message}` });
}

// The ledger's opening error while it is not open.
function needLedger(fake: FakeShell): void {
  const status = fake.world.status;
  if ("fails" in status) return;
  if (!status.ready && status.error) throw new CommandFailure(status.error);
}

const WORDS: Record<string, readonly string[]> = {
  "password.mode": ["random", "manual", "fixed", "none"],
  "output.location": ["beside_input", "folder", "ask"],
  compression: ["store", "fast", "normal", "max"],
  theme: ["system", "light", "dark"],
  "ui.language": ["auto", "ja", "en"],
  "shell.compress_mode": ["panel", "main", "background"],
  "shell.extract_mode": ["panel", "main", "background"],
  "shell.pdf_mode": ["panel", "main", "background"],
  "extract.destination": ["beside", "folder", "ask"],
  "extract.remember": ["ask", "auto", "never"],
  "extract.on_conflict": ["rename_new", "rename_old", "overwrite"],
  "pdf.password_mode": ["ask", "none", "random", "manual", "fixed"],
  "pdf.output.location": ["beside_input", "folder", "ask"],
  "jobs.mode": ["queue", "parallel"],
};
// Keys whose value may be null (the rest take their own type only).
const NULLABLE = new Set([
  "output.folder",
  "output.last_ask_dir",
  "backup.auto_dir",
  "extract.folder",
  "extract.last_ask_dir",
  "pdf.output.folder",
  "pdf.output.last_ask_dir",
  "banner_snooze",
]);
// Changed only through their own commands.
const OWN_COMMANDS = new Set(["external_tools", "banner_snooze"]);

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function kindOf(v: unknown): string {
  return v === null ? "null" : Array.isArray(v) ? "array" : typeof v;
}

// Merges the patch into the stored record, refusing a value of the wrong type or outside its words.
function mergeChecked(stored: Record<string, unknown>, patch: Record<string, unknown>, prefix = ""): void {
  for (const [key, value] of Object.entries(patch)) {
    const path = prefix + key;
    if (!Object.hasOwn(stored, key)) throw invalid(`settings: unknown key ${path}`);
    if (OWN_COMMANDS.has(path)) continue;
    const before = stored[key];
    if (isRecord(before) && !NULLABLE.has(path)) {
      if (!isRecord(value)) throw invalid(`settings: ${path} must be an object`);
      mergeChecked(before, value, `${path}.`);
      continue;
    }
    if (value === null) {
      if (!NULLABLE.has(path)) throw invalid(`settings: ${path} must not be null`);
      stored[key] = null;
      continue;
    }
    const expected = NULLABLE.has(path) && before === null ? "string" : kindOf(before);
    if (kindOf(value) !== expected) throw invalid(`settings: ${path} must be a ${expected}`);
    if (Object.hasOwn(WORDS, path) && !WORDS[path].includes(value as string)) {
      throw invalid(`settings: ${path} must be one of ${WORDS[path].join(", ")}`);
    }
    if (typeof value === "number" && !Number.isInteger(value)) throw invalid(`settings: ${path} must be an integer`);
    stored[key] = structuredClone(value);
  }
}

const TEMPLATE_FORBIDDEN = ["/", "\\", ":", "*", "?", '"', "<", ">", "|"];
const TOKENS = new Set(["name", "date", "time", "datetime", "year", "month", "day", "hour", "minute", "hash", "id", "count", "parent"]);

export function templateProblem(template: string): string | null {
  if ([...template].length > 120) return "at most 120 characters";
  if (TEMPLATE_FORBIDDEN.some((c) => template.includes(c))) return `must not contain ${TEMPLATE_FORBIDDEN.join(" ")}`;
  const open = template.lastIndexOf("{");
  if (open >= 0 && template.indexOf("}", open) < 0) return "unclosed {";
  for (const m of template.matchAll(/\{([^}]*)\}/g)) if (!TOKENS.has(m[1])) return `unknown token {${m[1]}}`;
  return null;
}

// The checks every save makes, with the back end's messages.
export function settingsProblem(s: Settings): string | null {
  const inRange = (v: number, lo: number, hi: number) => v >= lo && v <= hi;
  if (!inRange(s.password.length, 8, 64) || !inRange(s.pdf.length, 8, 64)) return "password length must be 8..=64";
  if (!inRange(s.clipboard.clear_after_secs, 5, 600)) return "clipboard clear time must be 5-600 seconds";
  if (!inRange(s.reveal_remask_secs, 3, 300)) return "re-mask time must be 3-300 seconds";
  for (const template of [s.output.name_template, s.pdf.name_template, s.pdf.unprotect_template]) {
    const problem = templateProblem(template);
    if (problem) return `file name template: ${problem}`;
  }
  if (s.output.location === "folder" && !s.output.folder) return "choose an output folder or save next to the input";
  if (s.pdf.output.location === "folder" && !s.pdf.output.folder) return "choose a folder for PDFs or save next to the PDF";
  if (s.extract.destination === "folder" && !s.extract.folder) {
    return "choose a folder to extract to or extract next to the archive";
  }
  if (s.mail.templates.length > 5) return "mail template: at most 5 templates";
  for (const m of s.mail.templates) {
    const n = [...m.name].length;
    if (n < 1 || n > 30) return "mail template: a name of 1-30 characters";
    if ([...m.body].length > 2000) return "mail template: at most 2000 characters";
  }
  if (!inRange(s.jobs.max_parallel, 1, 4)) return "run 1-4 jobs at the same time";
  if (!inRange(s.backup.keep, 1, 1000)) return "keep 1-1000 automatic backups";
  return null;
}

// The settings with the machine policy applied.
export function effectiveSettings(fake: FakeShell): Settings {
  const s = structuredClone(fake.world.settings);
  const policy = fake.world.policy;
  if ("fails" in policy) return s;
  if (policy.password_mode === "random" || policy.password_mode === "manual") s.password.mode = policy.password_mode;
  if (policy.min_password_length !== null) s.password.length = Math.max(s.password.length, policy.min_password_length);
  if (policy.always_verify) s.verify = true;
  if (policy.backup_folder !== null) s.backup.auto_dir = policy.backup_folder;
  return s;
}

export const settingsHandlers: Handlers = {
  app_status: (_args, fake) => {
    // As the back end: the theme comes from the settings file, ledger or not.
    return { ...structuredClone(unlessFails(fake.world.status)), theme: fake.world.settings.theme };
  },
  app_locale: (_args, fake) => {
    const language = fake.world.settings.ui.language;
    if (language === "ja" || language === "en") return language;
    return unlessFails(fake.world.locale).answer as CommandAnswers["app_locale"];
  },
  settings_get: (_args, fake) => {
    needLedger(fake);
    if (fake.world.settingsFail) throw new CommandFailure(fake.world.settingsFail);
    return effectiveSettings(fake);
  },
  settings_patch: (args, fake) => {
    needLedger(fake);
    const next = structuredClone(fake.world.settings) as unknown as Record<string, unknown>;
    const patch = args.patch;
    // As the back end: only an object of the settings to change is a patch.
    if (typeof patch !== "object" || patch === null || Array.isArray(patch))
      throw invalid("settings: invalid type, expected an object of the settings to change");
    mergeChecked(next, patch as Record<string, unknown>);
    const problem = settingsProblem(next as unknown as Settings);
    if (problem) throw invalid(problem);
    fake.world.settings = next as unknown as Settings;
    return effectiveSettings(fake);
  },
  kesra_status: (_args, fake) => {
    needLedger(fake);
    return structuredClone(fake.world.kesra);
  },
  banner_get: (_args, fake) => {
    needLedger(fake);
    const { kesra, backupErrorSince, settings } = fake.world;
    const snooze = settings.banner_snooze;
    const snoozed = snooze !== null && Date.parse(snooze.until) > now();
    if (kesra.last_auto_backup_error) {
      if (!(snoozed && snooze?.backup_error_since === backupErrorSince)) {
        return { kind: "auto_backup_failed", error: kesra.last_auto_backup_error };
      }
    } else if (!kesra.recovery_key_created_at && !snoozed) {
      return { kind: "recovery_key_missing" };
    }
    return null;
  },
  banner_snooze: (_args, fake) => {
    needLedger(fake);
    fake.world.settings.banner_snooze = {
      until: iso(now() + 7 * DAY_MS),
      backup_error_since: fake.world.kesra.last_auto_backup_error ? fake.world.backupErrorSince : null,
    };
    return null;
  },
  default_password_status: (_args, fake) => {
    needLedger(fake);
    return { ...fake.world.defaults };
  },
  interrupted_notice_take: (_args, fake) => {
    needLedger(fake);
    const taken = { ...fake.world.interrupted };
    // The ledger's part is forgotten once taken; the queued work stays until it runs again.
    fake.world.interrupted = { interrupted: 0, recovered: 0, not_run: taken.not_run };
    return taken;
  },
  queue_rerun: (_args, fake) => {
    const started = fake.world.interrupted.not_run;
    fake.world.interrupted.not_run = 0;
    return { started, failed: [] };
  },
};
