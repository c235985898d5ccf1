import { describe, expect, it, vi } from "vitest";
import { CommandLayer } from "../../src/lib/commands";
import {
  addRecord,
  apply,
  emptyState,
  EARLY_JOBS,
  list,
  settleStarts,
  type JobEvent,
  type JobsState,
  type JobView,
} from "../../src/lib/stores/jobs-reducer";
import { JobStore } from "../../src/lib/stores/jobs.svelte";
import { FakeShell } from "../fake/fake-shell";
import { jobId } from "../fake/jobs";
import { englishEachTest } from "./rig";

const base = (p: string) => p.split("/").pop() ?? p;
// A payload as the test writes it, in part.
const ev = (name: JobEvent["name"], job_id: string, rest: Record<string, unknown> = {}): JobEvent =>
  ({ name, payload: { job_id, ...rest } }) as JobEvent;
const view = (job_id: string, rest: Partial<JobView> = {}): JobView => ({
  job_id,
  kind: "compress",
  title: "",
  inputs: ["/home/u/Photos"],
  status: "running",
  confirm: null,
  conflict: null,
  ...rest,
});
const A = jobId(1);
const B = jobId(2);

function inFlight(): JobsState {
  const s = emptyState();
  s.inFlight = 1;
  return s;
}

function add(s: JobsState, id: string, now = 0, listed = false) {
  return addRecord(s, { id, kind: "compress", title: "t", inputs: ["/x"], listed }, now);
}

describe("the job reducer", () => {
  it("a record made after job://queued came early shows waiting, not running", () => {
    const s = inFlight();
    apply(s, ev("queued", A), 0);
    expect(add(s, A).status).toBe("waiting");
  });

  it("buffered progress keeps only the newest; the record shows its values", () => {
    const s = inFlight();
    for (let i = 1; i <= 10; i++) apply(s, ev("progress", A, { done: i, total: 10, current: `f${i}`, phase: "compress" }), i);
    expect(s.early.get(A)?.events).toHaveLength(1);
    const r = add(s, A, 20);
    expect([r.done, r.total, r.current, r.phase]).toEqual([10, 10, "f10", "compress"]);
  });

  it("events with no start in flight are dropped; a later listing starts from zero", () => {
    const s = emptyState();
    apply(s, ev("progress", A, { done: 5, total: 9 }), 0);
    expect(s.early.size).toBe(0);
    const r = list(s, view(A), true, 1, base);
    expect([r?.done, r?.total]).toEqual([0, 0]);
  });

  it("holds at most 16 jobs; an entry older than 30 s goes at the next buffered event", () => {
    const s = inFlight();
    for (let i = 0; i < EARLY_JOBS; i++) apply(s, ev("queued", jobId(100 + i)), 0);
    apply(s, ev("queued", jobId(200)), 0);
    expect(s.early.has(jobId(200))).toBe(false);
    expect(s.early.size).toBe(16);
    apply(s, ev("queued", jobId(201)), 30_001);
    expect([...s.early.keys()]).toEqual([jobId(201)]);
  });

  it("keeps at most 64 events of one job", () => {
    const s = inFlight();
    for (let i = 0; i < 70; i++) apply(s, ev(i % 2 ? "queued" : "started", A), 0);
    expect(s.early.get(A)?.events).toHaveLength(64);
  });

  it.each([
    ["queued", "running", "waiting"],
    ["queued", "done", "done"],
    ["started", "waiting", "running"],
    ["progress", "waiting", "running"],
    ["started", "error", "error"],
  ] as const)("%s turns %s into %s", (name, from, to) => {
    const s = emptyState();
    const r = add(s, A);
    r.status = from;
    apply(s, ev(name, A, { done: 1, total: 2 }), 5);
    expect(r.status).toBe(to);
  });

  it("a new phase restarts the phase clock; done and total follow the event", () => {
    const s = emptyState();
    const r = add(s, A, 0);
    apply(s, ev("progress", A, { done: 2, total: 4, phase: "compress" }), 100);
    apply(s, ev("progress", A, { done: 3, total: 4, phase: "compress" }), 200);
    expect(r.phaseStartedAt).toBe(100);
    apply(s, ev("progress", A, { done: 1, total: 4, phase: "verify" }), 300);
    expect([r.phase, r.phaseStartedAt, r.done]).toEqual(["verify", 300, 1]);
  });

  it("the end clears the questions, stores the outcome by kind and names the hook", () => {
    const s = emptyState();
    const r = add(s, A);
    apply(s, ev("confirm", A, { count: 100000, exact: true }), 0);
    expect(r.confirm).toEqual({ count: 100000, exact: true });
    const effects = apply(s, ev("done", A, { kind: "compress", outcome: { id: "x" }, after: { on_complete: true, auto_copy: false } }), 9);
    expect([r.status, r.confirm, r.outcome, r.after, r.finishedAt]).toEqual([
      "done",
      undefined,
      { id: "x" },
      { on_complete: true, auto_copy: false },
      9,
    ]);
    expect(effects.map((e) => ("hook" in e ? e.hook : "identify"))).toEqual(["onCompressed"]);
  });

  it.each([
    ["compress_each", "onCompressedEach"],
    ["pdf_protect", "onPdfDone"],
    ["pdf_protect_each", "onPdfDone"],
    ["pdf_unprotect", "onPdfDone"],
    ["extract", "onExtracted"],
  ] as const)("a done of kind %s keeps its outcome and calls %s", (kind, hook) => {
    const s = emptyState();
    const r = addRecord(s, { id: A, kind, title: "t", inputs: ["/x"], listed: false }, 0);
    const effects = apply(s, ev("done", A, { kind, outcome: { n: 1 } }), 0);
    expect([r.kind, r.outcome]).toEqual([kind, { n: 1 }]);
    expect(effects).toEqual([{ hook, record: r }]);
  });

  it("an end of another kind than the job's keeps no outcome and calls that kind's hook", () => {
    const s = emptyState();
    const r = add(s, A);
    const effects = apply(s, ev("done", A, { kind: "extract", outcome: { n: 1 } }), 0);
    expect([r.status, r.outcome]).toEqual(["done", undefined]);
    expect(effects).toEqual([{ hook: "onExtracted", record: r }]);
  });

  it("a listed job's end calls only onListedEnd, its error too", () => {
    const s = emptyState();
    list(s, view(A), true, 0, base);
    list(s, view(B), true, 0, base);
    const hooks = [
      ...apply(s, ev("done", A, { kind: "compress", outcome: {} }), 1),
      ...apply(s, ev("error", B, { code: "INTERNAL", message: "x" }), 1),
    ].map((e) => ("hook" in e ? e.hook : "identify"));
    expect(hooks).toEqual(["onListedEnd", "onListedEnd"]);
  });

  it("a hand-over of a listed job makes it this window's own", () => {
    const s = emptyState();
    list(s, view(A, { kind: "compress" }), true, 0, base);
    list(s, view(A, { conflict: { name: "a.txt" } }), false, 1, base);
    expect(s.jobs[0].conflict).toEqual({ name: "a.txt" });
    expect(apply(s, ev("done", A, { kind: "compress", outcome: {} }), 2).map((e) => "hook" in e && e.hook)).toEqual(["onCompressed"]);
  });

  it("a listing takes the view's title, else the first input's name, and its waiting state and questions", () => {
    const s = emptyState();
    list(s, view(A, { title: "", status: "waiting", confirm: { count: 5, exact: false } }), true, 0, base);
    expect([s.jobs[0].title, s.jobs[0].status, s.jobs[0].confirm]).toEqual(["Photos", "waiting", { count: 5, exact: false }]);
  });

  it("an extraction refused as an unsupported format without an identification asks what the file is", () => {
    const s = emptyState();
    addRecord(s, { id: A, kind: "extract", title: "x", inputs: ["/a.bin"], listed: false }, 0);
    const effects = apply(s, ev("error", A, { code: "UNSUPPORTED_FORMAT", message: "m", format: { id: "x", name: "X", kind: "k" } }), 0);
    expect(effects.some((e) => "identify" in e)).toBe(true);
    expect(s.jobs[0].error).toMatchObject({ code: "UNSUPPORTED_FORMAT", format: { name: "X" }, reason: null });
  });

  it("events of an ended job or of no job change nothing", () => {
    const s = emptyState();
    const r = add(s, A);
    apply(s, ev("done", A, { kind: "compress", outcome: { id: "1" } }), 0);
    apply(s, ev("queued", A), 1);
    apply(s, ev("started", A), 1);
    apply(s, ev("progress", jobId(77), { done: 5 }), 1);
    expect([r.status, s.jobs.length, s.early.size]).toEqual(["done", 1, 0]);
  });

  // A job that a file manager starts while this window starts one of its own is listed once the
  // start has ended, with what happened to it meanwhile.
  it("a listing during a start is held and listed afterwards, replaying its events, its end included", () => {
    const s = inFlight();
    expect(list(s, view(B, { title: "From the file manager" }), true, 0, base)).toBeNull();
    apply(s, ev("progress", B, { done: 1, total: 2, phase: "compress" }), 1);
    apply(s, ev("done", B, { kind: "compress", outcome: { id: "r" } }), 2);
    apply(s, ev("queued", A), 2);
    add(s, A, 3);
    s.inFlight = 0;
    const effects: ReturnType<typeof apply> = [];
    settleStarts(s, 4, base, effects);
    const listed = s.jobs.find((j) => j.id === B);
    expect(listed).toMatchObject({ title: "From the file manager", listed: true, status: "done", outcome: { id: "r" } });
    expect(effects.map((e) => "hook" in e && e.hook)).toEqual(["onListedEnd"]);
    expect(s.early.size).toBe(0);
  });

  it("a held listing of the starting window's own job lists nothing twice", () => {
    const s = inFlight();
    list(s, view(A), true, 0, base);
    add(s, A, 1);
    s.inFlight = 0;
    settleStarts(s, 2, base);
    expect(s.jobs.map((j) => j.id)).toEqual([A]);
  });
});

function storeOver(fake: FakeShell) {
  const commands = new CommandLayer(fake.invoke).commands;
  return new JobStore({ commands, listen: (n, h) => fake.listen(n, h) });
}

const settle = () => new Promise((r) => setTimeout(r, 5));

describe("the job store", () => {
  englishEachTest();

  it("names its starts", async () => {
    const fake = new FakeShell({ lang: "en" });
    const jobs = storeOver(fake);
    await jobs.init({});
    const titles = [
      (await jobs.compress(["/d/Photos"], {})).title,
      (await jobs.compress(["/d/a.txt", "/d/b.txt", "/d/c.txt"], {})).title,
      (await jobs.compressEach(["/d/Photos"], {})).title,
      (await jobs.compressEach(["/d/a", "/d/b"], {})).title,
      (await jobs.extract("/d/x.zip")).title,
    ];
    expect(titles).toEqual(["Photos", "a.txt and 2 more", "Each item inside Photos", "2 items, one by one", "x.zip"]);
  });

  it("a start keeps the options without the typed password and describes the job to the other windows", async () => {
    const fake = new FakeShell({ lang: "en" });
    const jobs = storeOver(fake);
    await jobs.init({});
    const r = await jobs.compress(["/d/a"], { mode: "manual", manual_password: "secret" });
    expect(r.opts).toEqual({ mode: "manual", manual_password: null });
    expect(fake.callsOf("compress_start")[0].args.opts).toMatchObject({ manual_password: "secret" });
    expect(fake.callsOf("job_describe")[0].args).toEqual({ jobId: r.id, title: "a", inputs: ["/d/a"] });
  });

  it("job://queued before the start's answer leaves the new record waiting", async () => {
    const fake = new FakeShell();
    const jobs = storeOver(fake);
    await jobs.init({});
    fake.jobs.script(A, [{ event: "queued" }, { event: "progress", done: 1, total: 3, phase: "compress" }, { event: "queued" }, "return", "pause"]);
    const r = await jobs.compress(["/d/a"], {});
    expect([r.status, r.done, r.total, jobs.earlyCount]).toEqual(["waiting", 1, 3, 0]);
  });

  it("with together set, only the first of two starts is started at once", async () => {
    const fake = new FakeShell();
    fake.jobs.queueing = true;
    const jobs = storeOver(fake);
    await jobs.init({});
    jobs.together = true;
    const first = await jobs.compress(["/d/a"], {});
    const second = await jobs.compress(["/d/b"], {});
    expect(fake.callsOf("job_start_now").map((c) => c.args.jobId)).toEqual([first.id]);
    expect([jobs.together, second.status]).toEqual([false, "waiting"]);
  });

  it.each([
    ["not_waiting", true],
    ["full", false],
    ["started", true],
  ] as const)("startNow answered %s gives %s", async (answer, result) => {
    const fake = new FakeShell();
    fake.jobs.queueing = true;
    fake.jobs.full = answer === "full";
    const jobs = storeOver(fake);
    await jobs.init({});
    const r = await jobs.compress(["/d/a"], {});
    if (answer === "not_waiting") fake.jobs.all.get(r.id)!.status = "running";
    expect(await jobs.startNow(r)).toBe(result);
    expect(r.status).toBe(answer === "started" ? "running" : "waiting");
  });

  it("answers clear the question at once and send it; cancel ends the job with CANCELLED", async () => {
    const fake = new FakeShell();
    const jobs = storeOver(fake);
    const failed = vi.fn();
    await jobs.init({ onFailed: failed });
    fake.jobs.script(A, [{ event: "queued" }, "return", { event: "conflict", name: "a.txt" }, { event: "done" }]);
    const r = await jobs.extract("/d/x.zip");
    await settle();
    expect(r.conflict).toEqual({ name: "a.txt" });
    const sent = jobs.answerConflict(r, "skip", true);
    expect(r.conflict).toBeUndefined();
    await sent;
    expect(fake.callsOf("job_conflict")[0].args).toEqual({ jobId: A, choice: "skip", all: true });
    fake.jobs.script(B, [{ event: "queued" }, "return", "pause"]);
    const second = await jobs.extract("/d/y.zip");
    jobs.cancel(second.id);
    await settle();
    expect([second.status, second.error?.code]).toEqual(["error", "CANCELLED"]);
    expect(failed).toHaveBeenCalledWith(second);
  });

  it("clearFinished keeps active jobs, restore adds back in start order and never twice", async () => {
    const fake = new FakeShell();
    fake.jobs.queueing = true;
    const jobs = storeOver(fake);
    await jobs.init({});
    const active = await jobs.compress(["/d/a"], {});
    expect(jobs.clearFinished()).toEqual([]);
    jobs.list(view(jobId(9), { status: "running" }));
    jobs.find(jobId(9))!.status = "done";
    const removed = jobs.clearFinished();
    expect(removed.map((r) => r.id)).toEqual([jobId(9)]);
    jobs.restore([...removed, ...removed]);
    jobs.restore(removed);
    expect(jobs.jobs.map((j) => j.id).sort()).toEqual([active.id, jobId(9)].sort());
  });

  it.each([
    ["compress", { mode: "random", purge: false }, true],
    ["compress", { mode: "manual", purge: false }, false],
    ["compress", { mode: "random", purge: true }, false],
    ["compress_each", undefined, false],
    ["extract", undefined, true],
  ] as const)("a %s job with %j can be retried: %s", (kind, opts, retry) => {
    const fake = new FakeShell();
    const jobs = storeOver(fake);
    const r = jobs.list(view(A, { kind }), false)!;
    if (opts) r.opts = { ...opts };
    expect(jobs.canRetry(r)).toBe(retry);
  });

  it("the described event of another window lists its job; the listing after a start of its own comes once it ended", async () => {
    const fake = new FakeShell();
    const jobs = storeOver(fake);
    const listedEnd = vi.fn();
    await jobs.init({ onListedEnd: listedEnd }, { showAll: true });
    fake.hold("compress_start");
    const starting = jobs.compress(["/d/a"], {});
    await settle();
    fake.emit("job://described", view(B, { title: "Background" }));
    fake.emit("job://done", { job_id: B, kind: "compress", outcome: { id: "z" } });
    expect(jobs.find(B)).toBeUndefined();
    fake.release("compress_start");
    await starting;
    expect(jobs.find(B)).toMatchObject({ title: "Background", status: "done", listed: true });
    expect(listedEnd).toHaveBeenCalledTimes(1);
  });
});
