// The backup dialog's form: a full backup, a recovery key, and the two ways of restoring, with the
// passcode a backup may carry and the unlock of the present ledger's lock before a restore.
import { now } from "../clock";
import { toCommandError, type CommandError, type Commands } from "../commands";
import { t } from "../i18n/language.svelte";
import type { MessageKey } from "../i18n/messages";
import { isFourDigits, timeOfDay } from "../lock/unlock-prompt.svelte";
import type { OpenDialogOptions, SaveDialogOptions } from "../shell";
import { failureText } from "../texts/errors";
import { showToast } from "../ui/toast";
import { codePoints, SEALING_MINIMUM, utcDate } from "./passphrase.svelte";

export type BackupMode = "export" | "recovery-key" | "import" | "restore-snapshot";

export const isWritingMode = (mode: BackupMode): boolean => mode === "export" || mode === "recovery-key";

export const MODE_TEXTS: Readonly<Record<BackupMode, { title: MessageKey; description: MessageKey; confirm: MessageKey }>> = {
  export: { title: "backupExportTitle", description: "backupExportDescription", confirm: "backupExportConfirm" },
  import: { title: "backupImportTitle", description: "backupImportDescription", confirm: "backupRestoreConfirm" },
  "recovery-key": { title: "backupKeyTitle", description: "backupKeyDescription", confirm: "backupKeyConfirm" },
  "restore-snapshot": {
    title: "backupSnapshotTitle",
    description: "backupSnapshotDescription",
    confirm: "backupRestoreConfirm",
  },
};

export interface FileChoice {
  save: boolean;
  name: string | null;
  filter: MessageKey;
  extension: string;
}

// How "Choose" asks for the first file; `date` is YYYYMMDD in UTC.
export function fileChoice(mode: BackupMode, date: string): FileChoice {
  switch (mode) {
    case "export":
      return { save: true, name: `kesra-zip-${date}.kesrabackup`, filter: "backupFilter", extension: "kesrabackup" };
    case "recovery-key":
      return { save: true, name: recoveryKeyName(date), filter: "recoveryKeyFilter", extension: "kesrakey" };
    case "import":
      return { save: false, name: null, filter: "backupFilter", extension: "kesrabackup" };
    case "restore-snapshot":
      return { save: false, name: null, filter: "recoveryKeyFilter", extension: "kesrakey" };
  }
}

export const recoveryKeyName = (date: string): string => `kesra-zip-recovery-${date}.kesrakey`;

export interface ConfirmInput {
  mode: BackupMode;
  path: string;
  snapshot: string;
  passphrase: string;
  confirmation: string;
  busy: boolean;
}

export const passphraseTooShort = (mode: BackupMode, passphrase: string): boolean =>
  isWritingMode(mode) && passphrase !== "" && codePoints(passphrase) < SEALING_MINIMUM;

export const confirmationDiffers = (passphrase: string, confirmation: string): boolean =>
  confirmation !== "" && confirmation !== passphrase;

export function canConfirm(input: ConfirmInput): boolean {
  if (input.busy || input.path === "" || input.passphrase === "") return false;
  if (input.mode === "restore-snapshot" && input.snapshot === "") return false;
  if (isWritingMode(input.mode)) {
    return codePoints(input.passphrase) >= SEALING_MINIMUM && input.passphrase === input.confirmation;
  }
  return true;
}

// A moment in seconds since 1970 that still lies ahead; 0 and the past mean no wait.
const waitAhead = (value: unknown): number | null =>
  typeof value === "number" && value * 1000 > now() ? value : null;

export type RestoreVerdict =
  | { kind: "restored" }
  | { kind: "needs_check" }
  | { kind: "failed"; error: string }
  | { kind: "passcode"; error: string | null; askOs: boolean };

// What the final answer of a restore leaves the form with.
export function restoreVerdict(answer: unknown): RestoreVerdict {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  switch (a.result) {
    case "restored":
      return { kind: "restored" };
    case "needs_backup_passcode":
      return { kind: "passcode", error: null, askOs: true };
    case "wrong": {
      const until = waitAhead(a.wait_until);
      const error =
        until !== null
          ? t("backupWrongWait", { time: timeOfDay(until) })
          : t("backupWrongTries", { n: Number(a.tries_left) || 0 });
      return { kind: "passcode", error, askOs: false };
    }
    case "waiting": {
      const until = waitAhead(a.wait_until);
      return { kind: "passcode", error: until !== null ? t("backupWaiting", { time: timeOfDay(until) }) : null, askOs: false };
    }
    case "needs_check":
      return { kind: "needs_check" };
    default:
      return { kind: "failed", error: failureText({ code: "INTERNAL", message: "internal error: unexpected answer" }) };
  }
}

// A restore refused because a ledger with records is here and replacing it was not asked for: the
// count it carries (null when the ledger here could not be counted), else undefined. Read by the
// count's presence, whatever the code.
export function recordsInPlace(error: CommandError): number | null | undefined {
  if (!Object.hasOwn(error, "records")) return undefined;
  const records = error.records;
  return typeof records === "number" && Number.isFinite(records) && records >= 0 ? records : null;
}

// The alert of a failure: a backup's own message as sent, else the text of its code.
export function backupFailureText(error: CommandError): string {
  return error.code === "BACKUP_ERROR" ? error.message : failureText(error);
}

export interface BackupHost {
  commands: Commands;
  ask(forChange?: boolean): Promise<boolean>;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
}

const firstPath = (answer: string | string[] | null): string | null =>
  (Array.isArray(answer) ? answer[0] : answer) || null;

export class BackupForm {
  mode = $state<BackupMode>("export");
  forceReplace = $state(false);
  path = $state("");
  snapshot = $state("");
  passphrase = $state("");
  confirmation = $state("");
  replace = $state(false);
  busy = $state(false);
  error = $state<string | null>(null);
  passcodeFlag = $state(false);
  passcode = $state("");
  osCheck = $state(false);
  // The ledger here that a restore would replace, once the back end said it holds records.
  inPlace = $state<{ records: number | null } | null>(null);

  constructor(private readonly host: BackupHost) {}

  get allowed(): boolean {
    return canConfirm(this);
  }

  // Every time the dialog opens or closes.
  reset(mode: BackupMode, forceReplace: boolean): void {
    this.mode = mode;
    this.forceReplace = forceReplace;
    this.path = "";
    this.snapshot = "";
    this.passphrase = "";
    this.confirmation = "";
    this.replace = false;
    this.error = null;
    this.passcodeFlag = false;
    this.passcode = "";
    this.inPlace = null;
  }

  // The dialog asks whether to replace the ledger here while the switch stays on.
  get askingReplace(): boolean {
    return this.inPlace !== null && this.replace && !this.forceReplace;
  }

  async chooseFile(): Promise<void> {
    const choice = fileChoice(this.mode, utcDate());
    const filters = [{ name: t(choice.filter), extensions: [choice.extension] }];
    const chosen = choice.save
      ? await this.host.saveDialog({ defaultPath: choice.name ?? undefined, filters })
      : firstPath(await this.host.openDialog({ multiple: false, filters }));
    if (chosen) {
      this.path = chosen;
      this.inPlace = null;
    }
  }

  async chooseSnapshot(): Promise<void> {
    const answer = await this.host.openDialog({
      multiple: false,
      filters: [{ name: t("automaticBackup"), extensions: ["db"] }],
    });
    const chosen = firstPath(answer);
    if (chosen) this.snapshot = chosen;
  }

  // True when the work is done and the dialog may close.
  async confirm(): Promise<boolean> {
    if (!this.allowed) return false;
    this.busy = true;
    this.error = null;
    let done = false;
    // A check given up (LEDGER_LOCKED after the unlock prompt) leaves the form as it was.
    let checkGivenUp = false;
    try {
      const { commands } = this.host;
      if (this.mode === "export") {
        await commands.backupExport({ path: this.path, passphrase: this.passphrase });
        showToast({ kind: "success", title: t("backupExported"), description: t("backupExportedLine") });
        done = true;
      } else if (this.mode === "recovery-key") {
        await commands.recoveryKeyExport({ path: this.path, passphrase: this.passphrase });
        showToast({ kind: "success", title: t("recoveryKeyCreated"), description: t("backupKeyCreatedLine") });
        done = true;
      } else if (await this.restore()) {
        showToast({ kind: "success", title: t("backupRestored") });
        done = true;
      }
    } catch (failure) {
      const error = toCommandError(failure);
      checkGivenUp = error.code === "LEDGER_LOCKED" && isWritingMode(this.mode);
      const records = isWritingMode(this.mode) ? undefined : recordsInPlace(error);
      if (records !== undefined) {
        // Its own question rather than the refusal: the switch goes on, the next submit replaces.
        this.inPlace = { records };
        this.replace = true;
      } else if (!checkGivenUp) this.error = backupFailureText(error);
    } finally {
      this.busy = false;
      // A failed restore keeps what was typed: the usual cause (a ledger in place, a switch left
      // off) is mended beside the field, not in it.
      if (!checkGivenUp) {
        if (done || (isWritingMode(this.mode) && !this.passcodeFlag)) this.passphrase = "";
        this.confirmation = "";
      }
    }
    return done;
  }

  // The device check in place of the backup's passcode; true when the restore went through.
  async checkWithOs(): Promise<boolean> {
    this.busy = true;
    this.error = null;
    let done = false;
    try {
      const answer = (await this.host.commands.lockVerifyOs({ forChange: true })) as { result?: unknown } | null;
      if (answer?.result !== "verified") {
        if (answer?.result === "unavailable") this.error = t("backupOsUnavailable");
        return false;
      }
      this.passcodeFlag = false;
      if (await this.restore()) {
        showToast({ kind: "success", title: t("backupRestored") });
        this.passphrase = "";
        done = true;
      }
    } catch (failure) {
      this.error = backupFailureText(toCommandError(failure));
    } finally {
      this.busy = false;
    }
    return done;
  }

  private source(): Record<string, unknown> {
    return this.mode === "import"
      ? { kind: "backup", path: this.path }
      : { kind: "snapshot", key: this.path, snapshot: this.snapshot };
  }

  private async restore(): Promise<boolean> {
    if (this.passcodeFlag && !isFourDigits(this.passcode)) {
      this.error = t("enterFourDigits");
      return false;
    }
    const args = {
      source: this.source(),
      passphrase: this.passphrase,
      replace: this.forceReplace || this.replace,
      backupPasscode: this.passcodeFlag ? this.passcode : null,
    };
    let answer: unknown = await this.host.commands.backupImport(args);
    if ((answer as { result?: unknown } | null)?.result === "needs_check" && (await this.host.ask())) {
      answer = await this.host.commands.backupImport({ ...args, backupPasscode: null });
    }
    this.passcode = "";
    const verdict = restoreVerdict(answer);
    if (verdict.kind === "restored") {
      this.passcodeFlag = false;
      return true;
    }
    if (verdict.kind === "needs_check" || verdict.kind === "failed") {
      this.error = verdict.kind === "failed" ? verdict.error : t("backupNeedsCheck");
      return false;
    }
    this.passcodeFlag = true;
    this.error = verdict.error;
    if (verdict.askOs) this.osCheck = await this.osAvailable();
    return false;
  }

  private async osAvailable(): Promise<boolean> {
    try {
      const status = (await this.host.commands.lockOsStatus()) as { available?: unknown } | null;
      return status?.available === true;
    } catch {
      return false;
    }
  }
}
