// The update check and install as the About page drives them: the phase, the last answer, the
// failure text and what the row and the dialog show for them.
import { toCommandError, type Commands } from "../commands";
import { t } from "../i18n/language.svelte";
import type { MessageKey } from "../i18n/messages";

export type UpdatePhase = "idle" | "checking" | "done" | "downloading" | "starting";

export interface UpdateResult {
  status: string;
  version: string;
  build: number | null;
  has_notes: boolean;
  can_install: boolean;
  manual_reason: string | null;
}

export interface UpdateHost {
  commands: Pick<Commands, "updateCheck" | "updateInstall" | "updateCancel" | "updateOpenPage">;
}

const FAILURES: Record<string, MessageKey> = {
  CANCELLED: "updStopped",
  POLICY_DENIED: "updPolicy",
  UPDATE_BUSY: "updBusy",
  UPDATE_STALE: "updStale",
  UPDATE_UNSUPPORTED: "updUnsupported",
  UPDATE_DISK: "updDisk",
  UPDATE_LAUNCH: "updLaunch",
  UPDATE_UNVERIFIED: "updUnverified",
};

const NETWORK: Record<string, MessageKey> = { offline: "updOffline", timeout: "updTimeout", tls: "updTls" };

const MANUAL: Record<string, MessageKey> = {
  portable: "updManualPortable",
  msi: "updManualMsi",
  no_file: "updManualNoFile",
  unknown: "updManualUnknown",
};

export function updateFailureText(failure: unknown): string {
  const { code, message } = toCommandError(failure);
  if (code === "UPDATE_NETWORK") return t(Object.hasOwn(NETWORK, message) ? NETWORK[message] : "updNetwork");
  return t(Object.hasOwn(FAILURES, code) ? FAILURES[code] : "updFailed");
}

function resultOf(answer: unknown): UpdateResult {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  return {
    status: typeof a.status === "string" ? a.status : "",
    version: typeof a.version === "string" ? a.version : "",
    build: typeof a.build === "number" ? a.build : null,
    has_notes: a.has_notes === true,
    can_install: a.can_install === true,
    manual_reason: typeof a.manual_reason === "string" ? a.manual_reason : null,
  };
}

export type UpdateBody =
  | { kind: "error"; text: string }
  | { kind: "progress"; text: string; percent: number }
  | { kind: "major" }
  | { kind: "ask" }
  | { kind: "manual"; text: string };

export type UpdateButton = "notes" | "later" | "install" | "close" | "site" | "stop";

export class UpdateFlow {
  phase = $state<UpdatePhase>("idle");
  result = $state<UpdateResult | null>(null);
  error = $state<string | null>(null);
  dialogOpen = $state(false);

  constructor(private readonly host: UpdateHost) {}

  async check(): Promise<void> {
    this.phase = "checking";
    this.error = null;
    this.result = null;
    try {
      const result = resultOf(await this.host.commands.updateCheck());
      this.result = result;
      this.phase = "done";
      if (result.status !== "up_to_date") this.dialogOpen = true;
    } catch (failure) {
      this.error = updateFailureText(failure);
      this.phase = "idle";
    }
  }

  async install(): Promise<void> {
    this.phase = "downloading";
    this.error = null;
    try {
      await this.host.commands.updateInstall();
      this.phase = "starting";
    } catch (failure) {
      this.error = updateFailureText(failure);
      this.phase = "done";
      this.result = null;
      this.dialogOpen = true;
    }
  }

  stop(): void {
    this.host.commands.updateCancel().catch(() => {});
  }

  openPage(notes: boolean): void {
    this.host.commands.updateOpenPage({ notes }).catch(() => {});
  }

  // The muted line under "Updates", and whether it is a failure.
  get line(): { text: string; danger: boolean } {
    if (this.phase === "checking") return { text: t("toolsChecking"), danger: false };
    if (this.error !== null && !this.dialogOpen) return { text: this.error, danger: true };
    if (this.phase === "done" && this.result?.status === "up_to_date") return { text: t("updLatest"), danger: false };
    return { text: t("updIdleLine"), danger: false };
  }

  get title(): string {
    if (this.result?.status === "new_major") return t("updMajorTitle");
    return t(this.error !== null ? "updErrorTitle" : "updNewTitle");
  }

  get description(): string {
    const r = this.result;
    return r?.version ? t("updVersion", { version: r.version, build: r.build ?? 0 }) : "";
  }

  get body(): UpdateBody | null {
    if (this.error !== null) return { kind: "error", text: this.error };
    if (this.phase === "downloading" || this.phase === "starting") {
      // The back end tells no download progress.
      return { kind: "progress", text: t(this.phase === "starting" ? "updStarting" : "updDownloading"), percent: 0 };
    }
    const r = this.result;
    if (r?.status === "new_major") return { kind: "major" };
    if (r?.can_install) return { kind: "ask" };
    if (r) {
      const reason = r.manual_reason;
      return { kind: "manual", text: reason && Object.hasOwn(MANUAL, reason) ? t(MANUAL[reason]) : "" };
    }
    return null;
  }

  buttons(linksAllowed: boolean): UpdateButton[] {
    if (this.phase === "downloading") return ["stop"];
    if (this.phase === "starting") return [];
    const r = this.result;
    const ok = this.error === null;
    const out: UpdateButton[] = [];
    if (r?.has_notes && ok && linksAllowed) out.push("notes");
    if (r?.can_install && ok) out.push("later", "install");
    else if (r && ok) out.push("close", ...(linksAllowed ? (["site"] as const) : []));
    else out.push("close");
    return out;
  }
}
