// The jobs of a page: starts them through the back end, applies the job events to their records
// (jobs-reducer.ts), and forwards the user's answers. Screens, badges and notices read this one
// store; its hooks tell the window's result handlers when a job ends.
import type { CompressOpts, PdfOpts } from "../../api/commands.gen";
import { toCommandError, type Commands } from "../commands";
import { now } from "../clock";
import { baseName } from "../i18n/format";
import { t } from "../i18n/language.svelte";
import type { Listen, Unlisten } from "../shell";
import { isActiveJob } from "../texts/jobs";
import {
  addRecord,
  apply,
  emptyState,
  findJob,
  list,
  outcomeOf,
  runningCount,
  settleStarts,
  viewOf,
  type Effect,
  type EventName,
  type Hook,
  type JobEvent,
  type JobKind,
  type JobRecord,
  type JobView,
  type JobsState,
  type NewRecord,
} from "./jobs-reducer";

export type JobHooks = Partial<Record<Hook, (record: JobRecord) => void>>;

export interface JobsHost {
  commands: Commands;
  listen: Listen;
}

const EVENTS: readonly EventName[] = ["progress", "done", "error", "confirm", "conflict", "queued", "started"];

export function compressTitle(paths: string[]): string {
  const name = paths.length ? baseName(paths[0]) : "";
  return paths.length > 1 ? t("titleAndMore", { name, others: paths.length - 1 }) : name;
}

export function compressEachTitle(paths: string[]): string {
  return paths.length === 1
    ? t("titleEachInside", { name: baseName(paths[0]) })
    : t("titleItemsOneByOne", { count: paths.length });
}

export function pdfProtectTitle(paths: string[]): string {
  return paths.length === 1 ? t("titleEncrypt", { name: baseName(paths[0]) }) : t("titleEncryptMany", { count: paths.length });
}

// A job's title in the page's language of the moment, so that a language switch renames the
// cards too; the stored title (another window's, perhaps) serves only without inputs.
export function jobTitle(record: { kind: JobKind; inputs: readonly string[]; title: string }): string {
  const paths = [...record.inputs];
  if (paths.length === 0) return record.title;
  switch (record.kind) {
    case "compress":
      return compressTitle(paths);
    case "compress_each":
      return compressEachTitle(paths);
    case "pdf_protect":
    case "pdf_protect_each":
      return pdfProtectTitle(paths);
    case "pdf_unprotect":
      return t("titleUnprotect", { name: baseName(paths[0]) });
    default:
      return baseName(paths[0]);
  }
}

// Neither the typed password nor a purge is repeated by a retry.
function retryableOpts(opts: CompressOpts | PdfOpts | undefined): boolean {
  return !!opts && opts.mode !== "manual" && opts.purge !== true;
}

const withoutPassword = <O extends CompressOpts | PdfOpts>(opts: O): O => ({ ...opts, manual_password: null });

export class JobStore {
  // The reducer's state; `jobs` is reactive, the buffer is not drawn.
  jobs = $state<JobRecord[]>([]);
  together = $state(false);
  private readonly state: JobsState;
  private hooks: JobHooks = {};
  private listening = false;

  constructor(private readonly host: JobsHost) {
    const base = emptyState();
    this.state = { ...base, jobs: this.jobs };
    // The reducer works on the reactive list itself.
    Object.defineProperty(this.state, "jobs", { get: () => this.jobs, set: (v: JobRecord[]) => (this.jobs = v) });
  }

  get running(): number {
    return runningCount(this.jobs);
  }

  get runningPdf(): number {
    return runningCount(this.jobs, true);
  }

  get earlyCount(): number {
    return this.state.early.size;
  }

  get inFlight(): number {
    return this.state.inFlight;
  }

  find(id: string): JobRecord | undefined {
    return findJob(this.state, id);
  }

  async init(hooks: JobHooks, { showAll = false }: { showAll?: boolean } = {}): Promise<void> {
    this.hooks = hooks;
    if (this.listening) return;
    this.listening = true;
    if (showAll) {
      this.host.listen("job://described", (payload) => {
        const view = viewOf(payload);
        if (view) this.list(view);
      });
      let views: unknown = [];
      try {
        views = await this.host.commands.jobsSnapshot();
      } catch {
        views = [];
      }
      for (const payload of Array.isArray(views) ? views : []) {
        const view = viewOf(payload);
        if (view) this.list(view);
      }
    }
    for (const name of EVENTS) this.listenFor(name);
  }

  private listenFor<N extends EventName>(name: N): void {
    this.host.listen(`job://${name}`, (payload) => {
      if (typeof payload !== "object" || payload === null) return;
      this.run(apply(this.state, { name, payload } as JobEvent, now()));
    });
  }

  list(view: JobView, listed = true): JobRecord | null {
    const effects: Effect[] = [];
    const record = list(this.state, view, listed, now(), baseName, effects);
    this.run(effects);
    return record;
  }

  async starting<T>(action: () => Promise<T>): Promise<T> {
    this.state.inFlight++;
    try {
      return await action();
    } finally {
      this.state.inFlight--;
      const effects: Effect[] = [];
      settleStarts(this.state, now(), baseName, effects);
      this.run(effects);
    }
  }

  private async startJob(
    spec: Omit<NewRecord, "id" | "listed">,
    send: () => Promise<unknown>,
    together = true,
  ): Promise<JobRecord> {
    const record = await this.starting(async () => {
      const id = await send();
      if (typeof id !== "string" || id === "") throw { code: "INTERNAL", message: "the start gave no job id" };
      const effects: Effect[] = [];
      const added = addRecord(this.state, { ...spec, id, listed: false }, now(), effects);
      this.run(effects);
      return added;
    });
    this.host.commands.jobDescribe({ jobId: record.id, title: record.title, inputs: [...record.inputs] }).catch(() => {});
    if (together) await this.applyTogether(record);
    return record;
  }

  private async applyTogether(record: JobRecord): Promise<void> {
    if (!this.together) return;
    this.together = false;
    await this.startNow(record).catch(() => false);
  }

  compress(paths: string[], opts: CompressOpts): Promise<JobRecord> {
    return this.startJob(
      { kind: "compress", title: compressTitle(paths), inputs: paths, opts: withoutPassword(opts) },
      () => this.host.commands.compressStart({ paths, opts }),
    );
  }

  compressEach(paths: string[], opts: CompressOpts): Promise<JobRecord> {
    return this.startJob(
      { kind: "compress_each", title: compressEachTitle(paths), inputs: paths, opts: withoutPassword(opts) },
      () => this.host.commands.compressEachStart({ paths, opts }),
    );
  }

  extract(
    path: string,
    manualPassword: string | null = null,
    destDir: string | null = null,
    flat: boolean | null = null,
  ): Promise<JobRecord> {
    return this.startJob({ kind: "extract", title: baseName(path), inputs: [path], destDir, flat }, () =>
      this.host.commands.extractStart({ path, destDir, manualPassword, flat }),
    );
  }

  pdfProtect(paths: string[], opts: PdfOpts): Promise<JobRecord> {
    const kind: JobKind = paths.length === 1 ? "pdf_protect" : "pdf_protect_each";
    return this.startJob({ kind, title: pdfProtectTitle(paths), inputs: paths, pdfOpts: withoutPassword(opts) }, () =>
      this.host.commands.pdfProtectStart({ paths, opts }),
    );
  }

  pdfUnprotect(path: string, password: string | null): Promise<JobRecord> {
    return this.startJob(
      { kind: "pdf_unprotect", title: t("titleUnprotect", { name: baseName(path) }), inputs: [path] },
      () => this.host.commands.pdfUnprotectStart({ path, password, outDir: null }),
      false,
    );
  }

  trackExtract(id: string, path: string, destDir: string | null, flat: boolean | null): JobRecord {
    const effects: Effect[] = [];
    const record =
      this.find(id) ??
      addRecord(this.state, { id, kind: "extract", title: baseName(path), inputs: [path], destDir, flat, listed: false }, now(), effects);
    this.run(effects);
    return record;
  }

  async startNow(record: JobRecord): Promise<boolean> {
    const answer = await this.host.commands.jobStartNow({ jobId: record.id });
    if (answer === "started") {
      const held = this.find(record.id);
      if (held && held.status === "waiting") held.status = "running";
    }
    return answer !== "full";
  }

  cancel(id: string): void {
    this.host.commands.jobCancel({ jobId: id }).catch(() => {});
  }

  async answer(record: JobRecord, proceed: boolean): Promise<void> {
    const held = this.find(record.id);
    if (held) delete held.confirm;
    await this.host.commands.jobConfirm({ jobId: record.id, proceed });
  }

  async answerConflict(record: JobRecord, choice: "overwrite" | "keep_both" | "skip", all: boolean): Promise<void> {
    const held = this.find(record.id);
    if (held) delete held.conflict;
    await this.host.commands.jobConflict({ jobId: record.id, choice, all });
  }

  async answerSave(record: JobRecord, keep: boolean): Promise<void> {
    const held = this.find(record.id) ?? record;
    const token = outcomeOf(held, "extract")?.save_token;
    if (!token || held.saveAnswer) return;
    try {
      await this.host.commands.extractedSave({ token, save: keep });
      held.saveAnswer = keep ? "kept" : "skipped";
    } catch {
      held.saveAnswer = "failed";
    }
  }

  async answerPdfSave(record: JobRecord, keep: boolean): Promise<void> {
    const held = this.find(record.id) ?? record;
    const token = outcomeOf(held, "pdf_unprotect")?.save_token;
    if (typeof token !== "string" || !token || held.saveAnswer) return;
    try {
      await this.host.commands.pdfPasswordSave({ token, save: keep });
      held.saveAnswer = keep ? "kept" : "skipped";
    } catch {
      held.saveAnswer = "failed";
    }
  }

  dismiss(id: string): JobRecord[] {
    const removed = this.jobs.filter((j) => j.id === id);
    this.jobs = this.jobs.filter((j) => j.id !== id);
    return removed.map((r) => $state.snapshot(r) as JobRecord);
  }

  clearFinished(): JobRecord[] {
    const removed = this.jobs.filter((j) => !isActiveJob(j));
    this.jobs = this.jobs.filter((j) => isActiveJob(j));
    return removed.map((r) => $state.snapshot(r) as JobRecord);
  }

  restore(records: JobRecord[]): void {
    const known = new Set(this.jobs.map((j) => j.id));
    const back = records.filter((r) => !known.has(r.id) && known.add(r.id));
    this.jobs = [...this.jobs, ...back].sort((a, b) => b.startedAt - a.startedAt);
  }

  canRetry(record: JobRecord): boolean {
    switch (record.kind) {
      case "pdf_unprotect":
      case "extract":
        return record.inputs.length > 0;
      case "pdf_protect":
      case "pdf_protect_each":
        return retryableOpts(record.pdfOpts);
      case "compress":
      case "compress_each":
        return retryableOpts(record.opts);
    }
  }

  async retry(record: JobRecord): Promise<JobRecord | null> {
    if (!this.canRetry(record)) return null;
    const r = $state.snapshot(record) as JobRecord;
    this.dismiss(r.id);
    switch (r.kind) {
      case "pdf_protect":
      case "pdf_protect_each":
        return this.pdfProtect(r.inputs, r.pdfOpts ?? {});
      case "pdf_unprotect":
        return this.pdfUnprotect(r.inputs[0], null);
      case "compress":
        return this.compress(r.inputs, r.opts ?? {});
      case "compress_each":
        return this.compressEach(r.inputs, r.opts ?? {});
      case "extract":
        return this.extract(r.inputs[0], null, r.destDir, r.flat);
    }
  }

  private run(effects: Effect[]): void {
    for (const effect of effects) {
      if ("identify" in effect) void this.identify(effect.identify);
      else {
        try {
          this.hooks[effect.hook]?.(effect.record);
        } catch (error) {
          console.error(`the job hook ${effect.hook} failed`, toCommandError(error));
        }
      }
    }
  }

  private async identify(record: JobRecord): Promise<void> {
    try {
      const answer = await this.host.commands.identifyFiles({ paths: [record.inputs[0]] });
      const first = Array.isArray(answer) ? (answer[0] as { identified?: unknown } | undefined) : undefined;
      const held = this.find(record.id);
      const identified = first?.identified;
      if (held?.error && typeof identified === "object" && identified !== null) held.error.identified = identified as never;
    } catch {
      // The card shows the error without the identification.
    }
  }
}
