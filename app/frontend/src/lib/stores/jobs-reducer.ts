// The job records of a page and the events applied to them, without any I/O: the store around it
// (jobs.svelte.ts) sends the commands and calls the hooks these functions name.
//
// Events can come before the start command has answered with the job's id; while a start is in
// flight they wait in the early buffer and are replayed when the record is made. A listing of a job
// of another window that comes while a start is in flight waits there too, and is listed once no
// start is in flight any more, so that such a job is neither lost nor listed as another window's.
import type {
  CompressEachReport,
  CompressOpts,
  CompressReport,
  EventPayloads,
  ExtractReport,
  JobView,
  PdfOpts,
} from "../../api/commands.gen";
import { isActiveJob } from "../texts/jobs";

export type { CompressEachReport, CompressReport, ExtractReport, JobView };

// A job's end as the back end declares it: one record per kind, its outcome that kind's report.
type JobDone = EventPayloads["job://done"];
export type JobKind = JobDone["kind"];
export type JobOutcome<K extends JobKind = JobKind> = Extract<JobDone, { kind: K }>["outcome"];
export type JobStatus = "running" | "waiting" | "done" | "error";
export type JobPhase = "compress" | "verify" | "hash" | "extract" | "purge";

export interface JobError {
  code: string;
  message: string;
  format: FormatInfo | null;
  reason: string | null;
  entry: string | null;
  identified: Identified | null;
  pdf_reason: string | null;
}

// What the identification said of a file (its full shape belongs to the identify screen).
export interface Identified {
  confidence?: string;
  [key: string]: unknown;
}

export interface FormatInfo {
  id: string;
  name: string;
  kind: string;
  builtin?: boolean;
  tools?: unknown;
}

export interface After {
  on_complete: boolean;
  auto_copy: boolean;
}

interface JobBase {
  id: string;
  title: string;
  inputs: string[];
  opts?: CompressOpts;
  pdfOpts?: PdfOpts;
  destDir: string | null;
  flat: boolean | null;
  listed: boolean;
  status: JobStatus;
  phase: JobPhase | null;
  phaseStartedAt: number;
  startedAt: number;
  finishedAt?: number;
  done: number;
  total: number;
  current: string;
  confirm?: { count: number; exact: boolean };
  conflict?: { name: string };
  after?: After | null;
  error?: JobError;
  saveAnswer?: "kept" | "skipped" | "failed";
}

// A job of each kind, with the outcome its end brought.
export type JobRecord = { [K in JobKind]: JobBase & { kind: K; outcome?: JobOutcome<K> } }[JobKind];
export type JobOf<K extends JobKind> = Extract<JobRecord, { kind: K }>;

// The outcome of a job of that kind, once it has ended with one.
export function outcomeOf<K extends JobKind>(record: JobRecord, kind: K): JobOutcome<K> | undefined {
  return record.kind === kind ? (record.outcome as JobOutcome<K> | undefined) : undefined;
}

export type EventName = "queued" | "started" | "progress" | "confirm" | "conflict" | "done" | "error";
// A job event with its declared payload.
export type JobEvent = { [N in EventName]: { name: N; payload: EventPayloads[`job://${N}`] } }[EventName];

export type Hook = "onCompressed" | "onCompressedEach" | "onPdfDone" | "onExtracted" | "onFailed" | "onListedEnd";

// What the store does after a change: call a hook, or ask what an unsupported file is.
export type Effect = { hook: Hook; record: JobRecord } | { identify: JobRecord };

export interface EarlyEntry {
  first: number;
  events: JobEvent[];
  // A listing that came while a start was in flight.
  view?: JobView;
}

export interface JobsState {
  jobs: JobRecord[];
  early: Map<string, EarlyEntry>;
  inFlight: number;
}

export const EARLY_JOBS = 16;
export const EARLY_EVENTS = 64;
export const EARLY_LIFE_MS = 30_000;

export function emptyState(): JobsState {
  return { jobs: [], early: new Map(), inFlight: 0 };
}

const KINDS: readonly JobKind[] = ["compress", "compress_each", "extract", "pdf_protect", "pdf_protect_each", "pdf_unprotect"];
const PHASES: readonly JobPhase[] = ["compress", "verify", "hash", "extract", "purge"];

export function kindOf(text: unknown): JobKind {
  return KINDS.includes(text as JobKind) ? (text as JobKind) : "extract";
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function findJob(state: JobsState, id: string): JobRecord | undefined {
  return state.jobs.find((j) => j.id === id);
}

export function runningCount(jobs: readonly JobRecord[], pdf?: boolean): number {
  return jobs.filter((j) => isActiveJob(j) && (pdf === undefined || j.kind.startsWith("pdf") === pdf)).length;
}

export interface NewRecord {
  id: string;
  kind: JobKind;
  title: string;
  inputs: string[];
  listed: boolean;
  opts?: CompressOpts;
  pdfOpts?: PdfOpts;
  destDir?: string | null;
  flat?: boolean | null;
  // A listing's own state, taken before any replayed event.
  status?: "running" | "waiting";
  confirm?: { count: number; exact: boolean } | null;
  conflict?: { name: string } | null;
}

// Forgets the early events: all of them when no start is in flight, else those past their life.
export function purgeEarly(state: JobsState, now: number): void {
  for (const [id, entry] of state.early) {
    if (state.inFlight === 0 || now - entry.first > EARLY_LIFE_MS) state.early.delete(id);
  }
}

// Adds a record at the front and replays what the buffer held for it. Returns the record as it
// sits in the list (a reactive list hands back its own proxy).
export function addRecord(
  state: JobsState,
  spec: NewRecord,
  now: number,
  effects: Effect[] = [],
  replay: JobEvent[] = [],
): JobRecord {
  const record: JobRecord = {
    id: spec.id,
    kind: spec.kind,
    title: spec.title,
    inputs: [...spec.inputs],
    destDir: spec.destDir ?? null,
    flat: spec.flat ?? null,
    listed: spec.listed,
    status: spec.status ?? "running",
    phase: null,
    phaseStartedAt: now,
    startedAt: now,
    done: 0,
    total: 0,
    current: "",
  };
  if (spec.opts) record.opts = spec.opts;
  if (spec.pdfOpts) record.pdfOpts = spec.pdfOpts;
  if (spec.confirm) record.confirm = { ...spec.confirm };
  if (spec.conflict) record.conflict = { ...spec.conflict };
  state.jobs.unshift(record);
  const taken = state.early.get(spec.id);
  state.early.delete(spec.id);
  purgeEarly(state, now);
  const added = state.jobs[0];
  for (const event of [...replay, ...(taken?.events ?? [])]) applyToRecord(added, event, now, effects);
  return added;
}

// Keeps an event of a job the list does not hold yet, while a start is in flight: its start may
// answer after the job's first events.
function buffer(state: JobsState, id: string, event: JobEvent | null, now: number, view?: JobView): void {
  if (state.inFlight === 0) return;
  purgeEarly(state, now);
  let entry = state.early.get(id);
  if (!entry) {
    if (state.early.size >= EARLY_JOBS) return;
    entry = { first: now, events: [] };
    state.early.set(id, entry);
  }
  if (view) {
    entry.view = view;
    return;
  }
  if (!event) return;
  const last = entry.events[entry.events.length - 1];
  if (event.name === "progress" && last?.name === "progress") entry.events[entry.events.length - 1] = event;
  else if (entry.events.length < EARLY_EVENTS) entry.events.push(event);
}

export function errorOf(payload: EventPayloads["job://error"]): JobError {
  return {
    code: str(payload.code) || "INTERNAL",
    message: str(payload.message),
    format: isRecord(payload.format) ? (payload.format as unknown as FormatInfo) : null,
    reason: textOrNull(payload.reason),
    entry: textOrNull(payload.entry),
    identified: isRecord(payload.identified) ? (payload.identified as Identified) : null,
    pdf_reason: textOrNull(payload.pdf_reason),
  };
}

function afterOf(v: unknown): After | null {
  if (!isRecord(v)) return null;
  return { on_complete: v.on_complete === true, auto_copy: v.auto_copy === true };
}

function applyToRecord(record: JobRecord, event: JobEvent, now: number, effects: Effect[]): void {
  switch (event.name) {
    case "queued":
      if (record.status === "running") record.status = "waiting";
      return;
    case "started":
      if (record.status === "waiting") {
        record.status = "running";
        record.startedAt = now;
        record.phaseStartedAt = now;
      }
      return;
    case "progress": {
      const p = event.payload;
      if (record.status === "waiting") record.status = "running";
      const phase = PHASES.includes(p.phase as JobPhase) ? (p.phase as JobPhase) : null;
      if (phase !== record.phase) {
        record.phase = phase;
        record.phaseStartedAt = now;
      }
      record.done = num(p.done);
      record.total = num(p.total);
      record.current = str(p.current);
      return;
    }
    case "confirm":
      record.confirm = { count: num(event.payload.count), exact: event.payload.exact === true };
      return;
    case "conflict":
      record.conflict = { name: str(event.payload.name) };
      return;
    case "done": {
      const p = event.payload;
      delete record.confirm;
      delete record.conflict;
      record.status = "done";
      record.finishedAt = now;
      record.after = afterOf(p.after);
      const kind = str(p.kind);
      // The end names the kind the job was started as; its outcome is that kind's report.
      if (p.kind === record.kind) Object.assign(record, { outcome: p.outcome });
      if (record.listed) effects.push({ hook: "onListedEnd", record });
      else if (kind === "compress") effects.push({ hook: "onCompressed", record });
      else if (kind === "compress_each") effects.push({ hook: "onCompressedEach", record });
      else if (kind.startsWith("pdf")) effects.push({ hook: "onPdfDone", record });
      else effects.push({ hook: "onExtracted", record });
      return;
    }
    case "error":
      delete record.confirm;
      delete record.conflict;
      record.status = "error";
      record.finishedAt = now;
      record.after = afterOf(event.payload.after);
      record.error = errorOf(event.payload);
      effects.push({ hook: record.listed ? "onListedEnd" : "onFailed", record });
      if (
        record.kind === "extract" &&
        record.error.code === "UNSUPPORTED_FORMAT" &&
        !record.error.identified &&
        record.inputs.length > 0
      ) {
        effects.push({ identify: record });
      }
      return;
  }
}

// Applies one event; effects collects what the store is to do.
export function apply(state: JobsState, event: JobEvent, now: number, effects: Effect[] = []): Effect[] {
  const id = str(event.payload.job_id);
  const record = findJob(state, id);
  if (!record) buffer(state, id, event, now);
  else applyToRecord(record, event, now, effects);
  return effects;
}

const titleOrInput = (view: JobView, baseName: (p: string) => string) =>
  view.title || (view.inputs.length ? baseName(view.inputs[0]) : "");

export function viewOf(payload: unknown): JobView | null {
  if (!isRecord(payload) || typeof payload.job_id !== "string" || payload.job_id === "") return null;
  const inputs = Array.isArray(payload.inputs) ? payload.inputs.filter((x): x is string => typeof x === "string") : [];
  const confirm = isRecord(payload.confirm) ? { count: num(payload.confirm.count), exact: payload.confirm.exact === true } : null;
  const conflict = isRecord(payload.conflict) ? { name: str(payload.conflict.name) } : null;
  return {
    job_id: payload.job_id,
    kind: kindOf(payload.kind),
    title: str(payload.title),
    inputs,
    status: payload.status === "waiting" ? "waiting" : "running",
    confirm,
    conflict,
  };
}

// Adds a job learned from a listing (listed true) or handed over to this window (false).
export function list(
  state: JobsState,
  view: JobView,
  listed: boolean,
  now: number,
  baseName: (p: string) => string,
  effects: Effect[] = [],
  replay: JobEvent[] = [],
): JobRecord | null {
  const known = findJob(state, view.job_id);
  if (known) {
    if (!listed) known.listed = false;
    if (view.confirm) known.confirm = { ...view.confirm };
    if (view.conflict) known.conflict = { ...view.conflict };
    return known;
  }
  if (listed && state.inFlight > 0) {
    buffer(state, view.job_id, null, now, view);
    return null;
  }
  return addRecord(
    state,
    {
      id: view.job_id,
      kind: kindOf(view.kind),
      title: titleOrInput(view, baseName),
      inputs: view.inputs,
      listed,
      status: view.status,
      confirm: view.confirm,
      conflict: view.conflict,
    },
    now,
    effects,
    replay,
  );
}

// When the last start in flight has ended: the listings held meanwhile are listed, with the events
// that came for them, before the buffer is emptied.
export function settleStarts(state: JobsState, now: number, baseName: (p: string) => string, effects: Effect[] = []): void {
  if (state.inFlight > 0) return;
  const held = [...state.early.values()].filter((e) => e.view);
  state.early.clear();
  for (const entry of held) {
    const view = entry.view as JobView;
    if (!findJob(state, view.job_id)) list(state, view, true, now, baseName, effects, entry.events);
  }
}
