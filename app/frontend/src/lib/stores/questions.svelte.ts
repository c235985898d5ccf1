// The prompts behind failed extractions: the queue of password questions, the offer to open an
// archive with the ledger's passwords, and the reveal of passwords kept from extracting, both
// behind the system's identity check.
import { toCommandError, type Commands } from "../commands";
import { t } from "../i18n/language.svelte";
import type { MessageKey } from "../i18n/messages";
import type { Listen, Unlisten } from "../shell";
import { failureText } from "../texts/errors";
import { showToast } from "../ui/toast";
import type { JobRecord } from "./jobs-reducer";
import type { JobStore } from "./jobs.svelte";

export interface UnlockStatus {
  available: boolean;
  reason: string;
  built_in: boolean;
}

const UNAVAILABLE: UnlockStatus = { available: false, reason: "disabled", built_in: false };

const REASONS: Record<string, MessageKey> = {
  not_configured: "reasonNotConfigured",
  device_not_present: "reasonNoDevice",
  disabled_by_policy: "reasonPolicy",
  device_busy: "reasonBusy",
  unknown: "reasonUnknown",
};

export function reasonText(reason: string | null | undefined): string | null {
  return reason && Object.hasOwn(REASONS, reason) ? t(REASONS[reason]) : null;
}

const wantsPassword = (code: string | undefined) => code === "NO_PASSWORD" || code === "WRONG_PASSWORD";

export interface QuestionsHost {
  commands: Commands;
  jobs: JobStore;
  listen: Listen;
}

export type StartOutcome =
  | { result: "started"; job_id: string }
  | { result: "cancelled" }
  | { result: "unavailable"; reason: string };

export class LedgerUnlockStore {
  status = $state<UnlockStatus>({ ...UNAVAILABLE });
  candidates = $state<Record<string, { done: number; total: number }>>({});
  unlockJobs = $state<string[]>([]);
  private listening = false;

  constructor(private readonly host: QuestionsHost) {}

  async init(): Promise<void> {
    if (!this.listening) {
      this.listening = true;
      this.host.listen("job://candidate", (payload) => {
        const p = (payload ?? {}) as { job_id?: unknown; done?: unknown; total?: unknown };
        if (typeof p.job_id !== "string" || !this.host.jobs.find(p.job_id)) return;
        this.candidates[p.job_id] = { done: Number(p.done) || 0, total: Number(p.total) || 0 };
      });
      const forget = (payload: unknown) => {
        const id = (payload as { job_id?: unknown } | null)?.job_id;
        if (typeof id === "string") delete this.candidates[id];
      };
      this.host.listen("job://done", forget);
      this.host.listen("job://error", forget);
    }
    await this.refresh();
  }

  async refresh(): Promise<void> {
    try {
      const answer = (await this.host.commands.ledgerUnlockStatus()) as Partial<UnlockStatus> | null;
      this.status = answer
        ? { available: answer.available === true, reason: String(answer.reason ?? "disabled"), built_in: answer.built_in === true }
        : { ...UNAVAILABLE };
    } catch {
      this.status = { ...UNAVAILABLE };
    }
  }

  async start(path: string, destDir: string | null, flat: boolean | null): Promise<StartOutcome> {
    const jobs = this.host.jobs;
    const outcome = (await jobs.starting(async () => {
      const answer = (await this.host.commands.ledgerUnlockStart({ path, destDir, flat })) as StartOutcome;
      if (answer?.result === "started" && typeof answer.job_id === "string") {
        this.unlockJobs = [...this.unlockJobs.filter((id) => jobs.find(id)), answer.job_id];
        jobs.trackExtract(answer.job_id, path, destDir, flat);
      }
      return answer;
    })) as StartOutcome;
    if (outcome?.result !== "started") await this.refresh();
    return outcome;
  }

  failedMessage(record: JobRecord): string | null {
    return this.unlockJobs.includes(record.id) && wantsPassword(record.error?.code) ? t("noneOpened") : null;
  }
}

export interface AskItem {
  job: JobRecord;
  error: string | null;
}

export class PasswordAskQueue {
  current = $state<AskItem | null>(null);
  waiting = $state<AskItem[]>([]);

  constructor(
    private readonly jobs: JobStore,
    private readonly unlock: LedgerUnlockStore,
  ) {}

  ask(record: JobRecord): void {
    if (this.current?.job.id === record.id || this.waiting.some((w) => w.job.id === record.id)) return;
    const error = this.unlock.failedMessage(record) ?? (record.error?.code === "WRONG_PASSWORD" ? t("wrongPassword") : null);
    const item = { job: record, error };
    if (!this.current) this.current = item;
    else this.waiting = [...this.waiting, item];
  }

  next(): void {
    const [first, ...rest] = this.waiting;
    this.current = first ?? null;
    this.waiting = rest;
  }

  async submit(password: string): Promise<void> {
    const item = this.current;
    if (!item || password === "") return;
    this.next();
    const job = item.job;
    this.jobs.dismiss(job.id);
    try {
      await this.jobs.extract(job.inputs[0], password, job.destDir, job.flat);
    } catch (failure) {
      showToast({ kind: "error", title: failureText(toCommandError(failure)) });
    }
  }
}

// The reveal hook of the password display for passwords kept from an extraction.
export async function revealExtractionPassword(commands: Commands, id: string, owner: boolean): Promise<string | null> {
  const answer = (await commands.extractedPasswordReveal({ id, owner })) as
    | { result: "revealed"; password: string }
    | { result: "cancelled" }
    | { result: "unavailable"; reason?: string }
    | null;
  if (answer?.result === "revealed") return answer.password;
  if (answer?.result === "cancelled") {
    showToast({ kind: "plain", title: t("checkCancelled") });
    return null;
  }
  const reason = (answer as { reason?: string } | null)?.reason;
  showToast({ kind: "error", title: reasonText(reason) ?? t("checkUnavailable") });
  return null;
}
