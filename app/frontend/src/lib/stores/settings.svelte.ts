// The page's copy of the settings and the machine policy. Every change goes out as a merge patch
// of only the changed keys, computed against the settings as stored at that moment; after every
// load and change the theme and the language follow.
import type { PolicyStatus, Settings } from "../../api/wire";
import { toCommandError, type Commands } from "../commands";
import { t } from "../i18n/language.svelte";
import type { OpenDialogOptions, DialogFilter } from "../shell";
import type { ThemeMode } from "../theme";
import { showToast } from "../ui/toast";

export const FRONT_END_DEFAULTS: Settings = {
  version: 2,
  password: { mode: "random", length: 20, symbols: false, exclude_lookalikes: true },
  output: {
    location: "beside_input",
    folder: null,
    name_template: "{date}-{time}_{name}_{hash}",
    open_folder: true,
    last_ask_dir: null,
  },
  verify: true,
  compression: "fast",
  stamp_uuid: true,
  clipboard: { auto_copy: true, clear_after_secs: 30 },
  reveal_remask_secs: 10,
  reveal_hide_from_capture: false,
  theme: "system",
  ui: { language: "auto" },
  backup: { auto_dir: null, keep: 30 },
  shell: {
    compress_mode: "panel",
    extract_mode: "panel",
    pdf_mode: "panel",
    confirm_archive_input: true,
    confirm_each: true,
    hidden_items: [],
  },
  extract: {
    open_folder: true,
    destination: "beside",
    folder: null,
    last_ask_dir: null,
    remember: "ask",
    on_conflict: "rename_new",
    overwrite_only_newer: false,
    overwrite_confirm: true,
    smart_single: true,
    names: { tidy: true, skip_mac_files: true },
  },
  ledger_unlock: { enabled: true },
  mail: { templates: [] },
  notify: { on_complete: true, minimized_progress: true },
  jobs: { mode: "queue", max_parallel: 2 },
  pdf: {
    password_mode: "ask",
    length: 20,
    symbols: false,
    exclude_lookalikes: true,
    name_template: "{name}",
    unprotect_template: "{name}",
    verify: true,
    stamp_uuid: true,
    restrictions: { no_print: false, no_copy: false, no_modify: false },
    ask_when_only_pdf: false,
    output: { location: "beside_input", folder: null, open_folder: true, last_ask_dir: null },
  },
  onboarding_dismissed: false,
  banner_snooze: null,
};

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
const NO_DIFFERENCE = Symbol("no difference");

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function diff(a: unknown, b: unknown): unknown {
  if (isRecord(a) && isRecord(b)) {
    const patch: Record<string, unknown> = {};
    for (const key of Object.keys(b)) {
      const d = diff(a[key], b[key]);
      if (d !== NO_DIFFERENCE) patch[key] = d;
    }
    for (const key of Object.keys(a)) if (!(key in b)) patch[key] = null;
    return Object.keys(patch).length ? patch : NO_DIFFERENCE;
  }
  if (JSON.stringify(a ?? null) === JSON.stringify(b ?? null)) return NO_DIFFERENCE;
  return b === undefined ? null : b;
}

// The JSON merge patch from `before` to `after`: nothing when they are equal.
export function mergePatch(before: unknown, after: unknown): Record<string, Json> | null {
  const d = diff(before, after);
  if (d === NO_DIFFERENCE) return null;
  return (isRecord(d) ? d : {}) as Record<string, Json>;
}

export type RevealOutcome =
  | { kind: "opened" }
  | { kind: "location"; text: string }
  | { kind: "missing" }
  | { kind: "error"; message: string };

export type Destination = "extract" | "compress" | "pdf";

export interface SettingsHost {
  commands: Commands;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  setTheme(mode: ThemeMode): void;
  applyLanguage(): Promise<void>;
}

export class SettingsStore {
  value = $state<Settings>(structuredClone(FRONT_END_DEFAULTS));
  loaded = $state(false);
  policy = $state<PolicyStatus | null>(null);

  constructor(private readonly host: SettingsHost) {}

  async load(): Promise<void> {
    try {
      this.policy = await this.host.commands.policyStatus();
    } catch {
      this.policy = null;
    }
    this.value = await this.host.commands.settingsGet();
    this.loaded = true;
    await this.follow();
  }

  async update(change: (draft: Settings) => void): Promise<void> {
    const stored = await this.host.commands.settingsGet();
    const draft = structuredClone(stored);
    change(draft);
    const patch = mergePatch(stored, draft);
    this.value = patch ? await this.host.commands.settingsPatch({ patch }) : stored;
    await this.follow();
  }

  async updateQuietly(change: (draft: Settings) => void): Promise<void> {
    await this.update(change).catch(() => {});
  }

  applyTheme(mode: ThemeMode): void {
    this.host.setTheme(mode);
  }

  afterJobDefaults(): { on_complete: boolean; auto_copy: boolean } {
    return { on_complete: this.value.notify.on_complete, auto_copy: this.value.clipboard.auto_copy };
  }

  isLocked(key: string): boolean {
    return this.policy?.locked.includes(key) ?? false;
  }

  isPasswordModeAllowed(mode: string): boolean {
    const required = this.policy?.password_mode;
    if (required) return mode === required || (required === "manual" && mode === "fixed");
    return !(mode === "none" && this.policy?.disallow_no_password);
  }

  minPasswordLength(): number {
    return this.policy?.min_password_length ?? 8;
  }

  // The folder asked for an "ask" destination; false when the user cancelled, nothing when no
  // question is due.
  async askOutputFolder(destination: Destination): Promise<string | false | null> {
    const s = this.value;
    const due =
      destination === "extract"
        ? s.extract.destination === "ask"
        : destination === "compress"
          ? s.output.location === "ask"
          : s.pdf.output.location === "ask";
    if (!due) return null;
    const start =
      destination === "extract"
        ? s.extract.last_ask_dir
        : destination === "compress"
          ? s.output.last_ask_dir
          : s.pdf.output.last_ask_dir;
    const chosen = await this.pickFolder("output", start);
    if (!chosen) return false;
    await this.updateQuietly((draft) => {
      if (destination === "extract") draft.extract.last_ask_dir = chosen;
      else if (destination === "compress") draft.output.last_ask_dir = chosen;
      else draft.pdf.output.last_ask_dir = chosen;
    });
    return chosen;
  }

  async pickFiles(filters: DialogFilter[] = [], multiple = true): Promise<string[]> {
    const answer = await this.host.openDialog({ multiple, filters });
    if (answer === null) return [];
    return Array.isArray(answer) ? answer : [answer];
  }

  // The kind ("input" or "output") matters only where the system picker replaces the dialog.
  async pickFolder(_kind: "input" | "output" = "output", start?: string | null): Promise<string | null> {
    const answer = await this.host.openDialog({ directory: true, multiple: false, defaultPath: start ?? undefined });
    if (Array.isArray(answer)) return answer[0] ?? null;
    return answer;
  }

  private async follow(): Promise<void> {
    this.applyTheme(this.value.theme);
    await this.host.applyLanguage();
  }
}

export async function revealOutcome(commands: Commands, path: string): Promise<RevealOutcome> {
  try {
    const answer = await commands.revealInFolder({ path });
    return answer ? { kind: "location", text: answer } : { kind: "opened" };
  } catch (failure) {
    const error = toCommandError(failure);
    return error.code === "INPUT_NOT_FOUND" ? { kind: "missing" } : { kind: "error", message: error.message };
  }
}

export async function revealAndReport(commands: Commands, path: string): Promise<RevealOutcome> {
  const outcome = await revealOutcome(commands, path);
  if (outcome.kind === "location") {
    showToast({ kind: "plain", title: t("noAppCanOpen"), description: t("locationLine", { text: outcome.text }) });
  } else if (outcome.kind === "missing") {
    showToast({ kind: "error", title: t("fileNotFound"), description: t("fileMoved") });
  } else if (outcome.kind === "error") {
    showToast({ kind: "error", title: outcome.message });
  }
  return outcome;
}

export function revealOutcomeText(outcome: RevealOutcome): string | null {
  switch (outcome.kind) {
    case "opened":
      return null;
    case "location":
      return t("noAppLocation", { text: outcome.text });
    case "missing":
      return t("titleWithDetail", { title: t("fileNotFound"), detail: t("fileMoved") });
    case "error":
      return outcome.message;
  }
}
