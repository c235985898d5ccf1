// The app status store of a page: the back end's status, the ledger status, the banner, the default
// password flags, the clipboard countdown and the main window's own flags. Nothing here refreshes by
// time alone.
import type { AppStatus, Banner, DefaultPasswordStatus, KesraStatus } from "../../api/wire";
import { toCommandError, type CommandError, type Commands } from "../commands";
import { now } from "../clock";
import { shaped } from "../shape";
import type { Listen, Unlisten } from "../shell";

export type View = "archive" | "pdf" | "ledger" | "settings";

export interface SettingsItem {
  id: string;
  label: string;
}

// The status a failed app_status stands for: not ready, carrying the failure.
export function standaloneStatus(error: CommandError): AppStatus {
  return {
    version: "?",
    build: 0,
    commit: "",
    update_offered: false,
    web_links: false,
    theme: null,
    ready: false,
    error,
    data_dir: "",
    cli_available: false,
    effects: false,
    mode: "installed",
    problem: "other",
    can_reset: false,
  };
}

// Any other kind reads as a failed backup; a missing error is an empty text.
export function bannerOf(answer: unknown): Banner | null {
  if (typeof answer !== "object" || answer === null) return null;
  const { kind, error } = answer as { kind?: unknown; error?: unknown };
  if (kind === "recovery_key_missing") return { kind };
  return { kind: "auto_backup_failed", error: typeof error === "string" ? error : "" };
}

const STATUS_DEFAULTS: AppStatus = {
  version: "",
  build: 0,
  commit: "",
  ready: false,
  error: null,
  data_dir: "",
  cli_available: false,
  effects: false,
  mode: "installed",
  problem: null,
  can_reset: false,
  update_offered: false,
  web_links: false,
  theme: null,
};

// The status as the page reads it; an error without both a code and a message is INTERNAL.
export function statusOf(answer: unknown): AppStatus {
  const status = shaped(STATUS_DEFAULTS, answer, ["error"]);
  const error = (answer as { error?: unknown } | null)?.error;
  if (status.error !== null || typeof error === "string") status.error = toCommandError(status.error ?? error);
  if (status.mode !== "portable") status.mode = "installed";
  return status;
}

const KESRA_DEFAULTS: KesraStatus = {
  data_dir: "",
  records: 0,
  recovery_key_created_at: null,
  auto_backup_dir: null,
  last_auto_backup_at: null,
  last_auto_backup_error: null,
  unreadable_settings: null,
  other_ledger_snapshots: [],
};

export interface StatusHost {
  commands: Commands;
  listen: Listen;
  root: HTMLElement;
}

export class AppStatusStore {
  view = $state<View>("archive");
  status = $state<AppStatus | null>(null);
  paletteOpen = $state(false);
  clip = $state<{ id: string; until: number } | null>(null);
  kesra = $state<KesraStatus | null>(null);
  banner = $state<Banner | null>(null);
  onboardingOpen = $state(false);
  settingsCategory = $state<string | null>(null);
  defaultPassword = $state<DefaultPasswordStatus>({ zip: false, pdf: false });
  settingsItems = $state<SettingsItem[]>([]);
  settingsCurrent = $state("compress");
  // An organisation file handed over from outside, waiting for its apply dialog.
  orgFilePath = $state<string | null>(null);
  private clipboardListened = false;

  constructor(private readonly host: StatusHost) {}

  openSettings(category: string | null = null): void {
    this.settingsCategory = category;
    this.view = "settings";
  }

  async loadStatus(): Promise<AppStatus> {
    try {
      this.status = statusOf(await this.host.commands.appStatus());
    } catch (failure) {
      this.status = standaloneStatus(toCommandError(failure));
    }
    this.host.root.setAttribute("data-effects", this.status.effects === true ? "mica" : "none");
    return this.status;
  }

  async refreshKesra(): Promise<void> {
    const c = this.host.commands;
    try {
      const [kesra, banner, defaults] = await Promise.all([c.kesraStatus(), c.bannerGet(), c.defaultPasswordStatus()]);
      this.kesra = shaped(KESRA_DEFAULTS, kesra);
      this.banner = bannerOf(banner);
      this.defaultPassword = { zip: defaults?.zip === true, pdf: defaults?.pdf === true };
    } catch {
      this.kesra = null;
      this.banner = null;
    }
  }

  async snoozeBanner(): Promise<void> {
    await this.host.commands.bannerSnooze();
    await this.refreshKesra();
  }

  listenClipboard(): void {
    if (this.clipboardListened) return;
    this.clipboardListened = true;
    this.host.listen("clipboard://cleared", () => {
      this.clip = null;
    });
  }

  async copyPassword(id: string): Promise<number> {
    const answer = await this.host.commands.passwordCopy({ id });
    const secs = Number(answer?.clear_in_secs) || 0;
    this.startClip(id, secs);
    return secs;
  }

  startClip(id: string, secs: number): void {
    this.clip = { id, until: now() + secs * 1000 };
  }
}
