// The settings screen's commands as the back end answers them: the file-manager status, the
// maker's links, the shipped documents, the settings file and the update commands, which never
// succeed on this system.
import type { Settings } from "../../../src/api/wire";
import { CommandFailure, type FakeShell, type Handlers, unlessFails } from "../fake-shell";
import { effectiveSettings, settingsProblem } from "./settings";

const EXPORT_FORMAT = "kesrazip-settings";
const EXPORT_VERSION = 1;
const EXPORT_MAX_BYTES = 1024 * 1024;

const invalid = (message: string) => new CommandFailure({ code: "INVALID_ARGUMENT", message: `invalid argument: ${message}` });
const NOT_SETTINGS = "not a Kesra-ZIP settings file";

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function exported(fake: FakeShell): string {
  const s = structuredClone(fake.world.settings);
  s.external_tools = [];
  s.banner_snooze = null;
  s.onboarding_dismissed = false;
  s.backup.auto_dir = null;
  return JSON.stringify({ format: EXPORT_FORMAT, export_version: EXPORT_VERSION, settings: s }, null, 2);
}

// The envelope's settings, refused with the back end's messages.
function imported(text: string | undefined, path: string): Settings {
  if (text === undefined) throw new CommandFailure({ code: "IO_ERROR", message: `I/O error: ${path}: No such file or directory` });
  if (new TextEncoder().encode(text).length > EXPORT_MAX_BYTES) throw invalid(`${NOT_SETTINGS} (too large)`);
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw invalid(NOT_SETTINGS);
  }
  if (!isRecord(doc) || doc.format !== EXPORT_FORMAT || !Number.isInteger(doc.export_version) || !isRecord(doc.settings))
    throw invalid(NOT_SETTINGS);
  if ((doc.export_version as number) > EXPORT_VERSION) throw invalid("this settings file is from a newer Kesra-ZIP");
  return doc.settings as unknown as Settings;
}

function updateRefusal(fake: FakeShell): CommandFailure {
  const policy = fake.world.policy;
  if (!("fails" in policy) && policy.disable_update_check)
    return new CommandFailure({ code: "POLICY_DENIED", message: "DisableUpdateCheck" });
  return new CommandFailure({ code: "UPDATE_UNSUPPORTED", message: "not on this system yet" });
}

export const settingsFrameHandlers: Handlers = {
  shell_status: (_args, fake) => structuredClone(unlessFails(fake.world.shell)),
  support_links_status: (_args, fake) => ({ ...structuredClone(unlessFails(fake.world.links)), support: false }),
  support_link_open: (args, fake) => {
    const links = fake.world.links;
    const kind = typeof args.kind === "string" ? args.kind : Object.keys(args.kind)[0];
    if ("fails" in links || !(kind === "site" ? links.site : links.social.includes(kind)))
      throw new CommandFailure({ code: "INTERNAL", message: "internal error: no such link" });
    return null;
  },
  open_license_doc: (args, fake) => {
    const doc = typeof args.doc === "string" ? args.doc : Object.keys(args.doc)[0];
    if (fake.world.missingDocs.includes(doc)) {
      const file = doc === "eula" ? "EULA.txt" : "THIRD-PARTY-NOTICES.html";
      throw new CommandFailure({ code: "INTERNAL", message: `internal error: ${file} was not found next to the app` });
    }
    return null;
  },
  settings_export: (args, fake) => {
    fake.world.files[args.path] = exported(fake);
    return null;
  },
  settings_import: (args, fake) => {
    const incoming = imported(fake.world.files[args.path], args.path);
    const stored = fake.world.settings;
    const merged = { ...structuredClone(stored), ...structuredClone(incoming) } as Settings;
    // The keys bound to this machine stay as stored.
    merged.external_tools = stored.external_tools;
    merged.banner_snooze = stored.banner_snooze;
    merged.onboarding_dismissed = stored.onboarding_dismissed;
    merged.backup = { ...merged.backup, auto_dir: stored.backup.auto_dir };
    merged.ledger_unlock = { ...stored.ledger_unlock };
    if (merged.password.mode === "fixed" && !fake.world.defaults.zip) merged.password.mode = "random";
    if (merged.pdf.password_mode === "fixed" && !fake.world.defaults.pdf) merged.pdf.password_mode = "random";
    const problem = settingsProblem(merged);
    if (problem) throw invalid(problem);
    fake.world.settings = merged;
    return effectiveSettings(fake);
  },
  update_check: (_args, fake) => {
    throw updateRefusal(fake);
  },
  update_install: (_args, fake) => {
    throw updateRefusal(fake);
  },
  update_cancel: () => null,
  update_open_page: () => null,
};
