// The fake back end's jobs: each start registers a job, emits job://queued before its id is
// answered, then plays its script one event per turn of the event loop. A question waits for its
// answer, "pause" waits for advance(), and a cancel ends the job with CANCELLED (a multi-item job
// with a done event marked cancelled), as the back end does.
import { after } from "../../src/lib/clock";
import type { JobEvent } from "../../src/lib/stores/jobs-reducer";
import type { FakeShell } from "./fake-shell";
import { outcomeOf } from "./handlers/operations";

export type Step =
  | { event: "queued" | "started" | "progress" | "confirm" | "conflict" | "candidate" | "done" | "error"; [key: string]: unknown }
  | "return"
  | "pause";

export interface FakeJob {
  id: string;
  kind: string;
  title: string;
  inputs: string[];
  status: "running" | "waiting";
  confirm: { count: number; exact: boolean } | null;
  conflict: { name: string } | null;
  args: Record<string, unknown>;
  steps: Step[];
  at: number;
  ended: boolean;
  answers: unknown[];
}

const MULTI = new Set(["compress_each", "pdf_protect_each"]);
let serial = 0;

export function jobId(n: number): string {
  return `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
}

export class FakeJobs {
  readonly all = new Map<string, FakeJob>();
  // Scripts for the next starts, with the ids they get.
  private readonly scripts: { id: string; steps: Step[] }[] = [];
  // Whether a start now waits behind the running jobs, and whether job_start_now finds no slot.
  queueing = false;
  full = false;
  // What the default script ends with, by kind.
  outcome: (job: FakeJob) => Record<string, unknown> = (job) => outcomeOf(this.fake, job);
  // Turns of a script scheduled and not yet played.
  turnsToCome = 0;

  constructor(private readonly fake: FakeShell) {}

  // The next start gets this id and plays these steps; events before "return" come before the
  // start's answer.
  script(id: string, steps: Step[]): void {
    this.scripts.push({ id, steps });
  }

  registered(): FakeJob[] {
    return [...this.all.values()].filter((j) => !j.ended);
  }

  view(job: FakeJob) {
    return {
      job_id: job.id,
      kind: job.kind,
      title: job.title,
      inputs: job.inputs,
      status: job.status,
      confirm: job.confirm,
      conflict: job.conflict,
    };
  }

  // Registers a job and plays it; the answer is its id, after the events before "return".
  async start(kind: string, inputs: string[], args: Record<string, unknown>): Promise<string> {
    const scripted = this.scripts.shift();
    const id = scripted?.id ?? jobId(++serial + 1000);
    const steps: Step[] = scripted?.steps ?? [
      { event: "queued" },
      "return",
      ...(this.queueing ? ["pause" as const] : []),
      { event: "progress", done: 0, total: 0, current: "", phase: kind.startsWith("extract") ? "extract" : "compress" },
      { event: "done" },
    ];
    const job: FakeJob = {
      id,
      kind,
      title: "",
      inputs,
      status: "running",
      confirm: null,
      conflict: null,
      args,
      steps: [...steps],
      at: this.all.size,
      ended: false,
      answers: [],
    };
    this.all.set(id, job);
    while (job.steps.length && job.steps[0] !== "return") {
      const step = job.steps.shift() as Step;
      if (step !== "pause" && step !== "return") this.play(job, step);
    }
    if (job.steps[0] === "return") job.steps.shift();
    this.later(job);
    return id;
  }

  // Goes on after a "pause".
  advance(id: string): void {
    const job = this.all.get(id);
    if (job && !job.ended) this.later(job);
  }

  emit(id: string, event: JobEvent["name"] | "candidate", payload: Record<string, unknown> = {}): void {
    this.fake.emit(`job://${event}`, { job_id: id, ...payload });
  }

  private later(job: FakeJob): void {
    this.turnsToCome++;
    setTimeout(() => {
      this.turnsToCome--;
      this.run(job);
    }, 0);
  }

  private run(job: FakeJob): void {
    if (job.ended || job.confirm || job.conflict) return;
    const step = job.steps.shift();
    if (step === undefined || step === "return") return;
    if (step === "pause") return;
    this.play(job, step);
    if (!job.ended && !job.confirm && !job.conflict) this.later(job);
  }

  private play(job: FakeJob, step: Exclude<Step, "return" | "pause">): void {
    const { event, ...payload } = step;
    switch (event) {
      case "queued":
        job.status = "waiting";
        break;
      case "started":
      case "progress":
        job.status = "running";
        break;
      case "confirm":
        job.confirm = { count: Number(payload.count) || 0, exact: payload.exact === true };
        break;
      case "conflict":
        job.conflict = { name: String(payload.name ?? "") };
        break;
      case "done":
        this.end(job);
        this.emit(job.id, "done", {
          kind: job.kind,
          outcome: payload.outcome ?? this.outcome(job),
          after: payload.after ?? this.after(),
        });
        return;
      case "error":
        this.end(job);
        this.emit(job.id, "error", {
          kind: job.kind,
          code: "INTERNAL",
          message: "",
          format: null,
          entry: null,
          after: this.after(),
          ...payload,
        });
        return;
    }
    this.emit(job.id, event, payload);
  }

  private end(job: FakeJob): void {
    job.ended = true;
    job.confirm = null;
    job.conflict = null;
  }

  private after() {
    const s = this.fake.world.settings;
    return { on_complete: s.notify.on_complete, auto_copy: s.clipboard.auto_copy };
  }

  cancel(id: string): void {
    const job = this.all.get(id);
    if (!job || job.ended) return;
    if (MULTI.has(job.kind)) {
      const outcome = { ...this.outcome(job), cancelled: true };
      this.play(job, { event: "done", outcome });
    } else this.play(job, { event: "error", code: "CANCELLED", message: "cancelled" });
  }

  answerConfirm(id: string, proceed: boolean): void {
    const job = this.all.get(id);
    if (!job?.confirm) return;
    job.answers.push({ proceed });
    job.confirm = null;
    if (!proceed) this.play(job, { event: "error", code: "CANCELLED", message: "cancelled" });
    else this.advance(id);
  }

  answerConflict(id: string, choice: unknown, all: boolean): void {
    const job = this.all.get(id);
    if (!job?.conflict) return;
    job.answers.push({ choice, all });
    job.conflict = null;
    this.advance(id);
  }

  startNow(id: string): "started" | "full" | "not_waiting" {
    const job = this.all.get(id);
    if (!job || job.ended || job.status !== "waiting") return "not_waiting";
    if (this.full) return "full";
    job.status = "running";
    this.emit(id, "started");
    this.advance(id);
    return "started";
  }
}

// The clearing of a copied password after its time, on the page's clock.
export function clearLater(fake: FakeShell, secs: number, text: string): void {
  after(secs * 1000, () => {
    if (fake.world.clipboard !== text) return;
    fake.world.clipboard = "";
    fake.emit("clipboard://cleared");
  });
}
