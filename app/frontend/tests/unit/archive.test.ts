import { describe, expect, it } from "vitest";
import { CommandLayer } from "../../src/lib/commands";
import {
  allowedMethods,
  freshDraft,
  insertAt,
  modeWhenAdding,
  startBlocked,
  strengthLevel,
  strengthSegments,
  summaryText,
  toCompressOpts,
  type CompressDraft,
  type PolicyView,
} from "../../src/lib/compress-opts";
import { percentOf } from "../../src/lib/i18n/format";
import { secondsLeft, stageCounter, stageLine, timeLeftText } from "../../src/lib/job-progress";
import { pdfDraftSource } from "../../src/lib/pdf-opts";
import { addRecord, emptyState, type JobKind } from "../../src/lib/stores/jobs-reducer";
import { JobStore } from "../../src/lib/stores/jobs.svelte";
import { LedgerUnlockStore, PasswordAskQueue } from "../../src/lib/stores/questions.svelte";
import { SettingsStore } from "../../src/lib/stores/settings.svelte";
import { ArchiveStaging, PdfStaging } from "../../src/lib/stores/staging.svelte";
import { FRONT_END_DEFAULTS } from "../../src/lib/stores/settings.svelte";
import { FakeShell } from "../fake/fake-shell";
import { jobId } from "../fake/jobs";
import { englishEachTest } from "./rig";

englishEachTest();

function policy(over: { locked?: string[]; min?: number; allowed?: (m: string) => boolean } = {}): PolicyView {
  return {
    isLocked: (k) => (over.locked ?? []).includes(k),
    isPasswordModeAllowed: over.allowed ?? (() => true),
    minPasswordLength: () => over.min ?? 8,
  };
}

const draft = (over: Partial<CompressDraft> = {}): CompressDraft => ({ ...freshDraft(structuredClone(FRONT_END_DEFAULTS)), ...over });

describe("the options sent with a start", () => {
  it.each([
    ["a length below the policy's minimum goes up to it", draft({ mode: "random", length: 10 }), policy({ min: 16 }), { length: 16 }],
    ["a length above it stays", draft({ length: 30 }), policy({ min: 16 }), { length: 30 }],
    ["purge forces verify", draft({ verify: false, purge: true }), policy(), { verify: true, purge: true }],
    ["a locked verify forces it", draft({ verify: false }), policy({ locked: ["verify"] }), { verify: true }],
    ["verify off stays off", draft({ verify: false }), policy(), { verify: false }],
    ["a locked purge sends none", draft({ purge: true }), policy({ locked: ["purge"] }), { purge: false, verify: true }],
    ["the typed password only in manual", draft({ mode: "random", manualPassword: "abc" }), policy(), { manual_password: null }],
    ["manual sends it", draft({ mode: "manual", manualPassword: "abc" }), policy(), { manual_password: "abc" }],
    ["an empty template goes out empty", draft({ nameTemplate: "" }), policy(), { name_template: "" }],
    ["no folder is null", draft({ outDir: "" }), policy(), { out_dir: null }],
  ])("%s", (_name, d, p, expected) => {
    const opts = toCompressOpts(d, p);
    expect(opts).toMatchObject(expected);
    expect(Object.keys(opts).sort()).toEqual(
      ["mode", "manual_password", "length", "symbols", "exclude_lookalikes", "verify", "level", "stamp", "note", "purge", "out_dir", "name_template"].sort(),
    );
  });

  it("the strength request keeps the draft's own length (the screen asks with it, not the raised one)", () => {
    const d = draft({ mode: "random", length: 10 });
    expect([toCompressOpts(d, policy({ min: 16 })).length, d.length]).toEqual([16, 10]);
  });
});

describe("what blocks the start", () => {
  const base = { busy: false, defaultZipPassword: true, previewError: null };
  it.each([
    ["nothing", {}, {}, false],
    ["busy", {}, { busy: true }, true],
    ["an empty manual password", { mode: "manual", manualPassword: "" }, {}, true],
    ["a manual password with a character outside space to tilde", { mode: "manual", manualPassword: "pass\u00e9" }, {}, true],
    ["a manual password with a line break", { mode: "manual", manualPassword: "ab\ncd" }, {}, true],
    ["a manual password of 129 characters", { mode: "manual", manualPassword: "a".repeat(129) }, {}, true],
    ["a manual password of 128", { mode: "manual", manualPassword: "a".repeat(128) }, {}, false],
    ["the default password missing", { mode: "fixed" }, { defaultZipPassword: false }, true],
    ["purge not confirmed", { purge: true, confirmPurge: false }, {}, true],
    ["purge confirmed", { purge: true, confirmPurge: true }, {}, false],
    ["a template the back end refused", {}, { previewError: "invalid argument: file name template: unclosed {" }, true],
  ] as const)("%s", (_n, d, over, blocked) => {
    expect(startBlocked({ ...base, ...over, draft: draft(d as Partial<CompressDraft>) })).toBe(blocked);
  });
});

describe("methods and the Add a password switch", () => {
  const settings = new SettingsStore({ commands: {} as never, openDialog: async () => null, setTheme: () => {}, applyLanguage: async () => {} });
  const withPolicy = (p: Partial<NonNullable<SettingsStore["policy"]>>) => {
    settings.policy = { ...(settings.policy ?? ({ locked: [], ignored: [] } as never)), password_mode: null, disallow_no_password: false, ...p } as never;
    return settings;
  };
  it.each([
    ["no policy", {}, ["random", "fixed", "manual", "none"]],
    ["no archives without a password", { disallow_no_password: true }, ["random", "fixed", "manual"]],
    ["the policy's random", { password_mode: "random" }, ["random"]],
    ["the policy's manual allows the default password too", { password_mode: "manual" }, ["fixed", "manual"]],
  ])("%s", (_n, p, methods) => {
    expect(allowedMethods(withPolicy(p))).toEqual(methods);
  });

  it.each([
    ["random", {}, "random"],
    ["none", {}, "random"],
    ["none", { password_mode: "manual" }, "manual"],
    ["fixed", {}, "fixed"],
  ] as const)("turned on with the setting %s and %j gives %s", (setting, p, mode) => {
    expect(modeWhenAdding(setting, withPolicy(p))).toBe(mode);
  });
});

describe("strength levels", () => {
  const YEAR = Math.log10(31557600);
  const at = (l: number) => ({ bits: 1, gpu1: { log10_seconds: l, unit: "x", amount: 1 }, gpu100: { log10_seconds: l, unit: "x", amount: 1 } });
  it.each([
    ["under a day", Math.log10(86400) - 0.01, 0, ["danger", "muted", "muted", "muted"]],
    ["a day", Math.log10(86400), 1, ["danger", "muted", "muted", "muted"]],
    ["a year", YEAR, 2, ["warning", "warning", "muted", "muted"]],
    ["10^4 years", YEAR + 4, 3, ["success", "success", "success", "muted"]],
    ["10^9 years", YEAR + 9, 4, ["success", "success", "success", "success"]],
  ])("%s", (_n, l, level, segments) => {
    expect(strengthLevel(at(l))).toBe(level);
    expect(strengthSegments(level)).toEqual(segments);
  });
});

describe("the summary line", () => {
  it.each([
    [{ mode: "random", length: 24, symbols: true }, {}, "Random, 24 characters · with symbols · Fast · Verified · Same folder as the original"],
    [{ mode: "manual", verify: false }, {}, "A password you type · Fast · Not verified · Same folder as the original"],
    [{ mode: "none", verify: false, purge: true, level: "max" }, {}, "No password · Smallest · Verified · Same folder as the original · Originals go to the Trash"],
    [{ mode: "fixed" }, { location: "folder", folder: "/srv/zips" }, "Default password · Fast · Verified · zips"],
    [{ mode: "fixed", outDir: "/tmp/out" }, { location: "ask" }, "Default password · Fast · Verified · out"],
    [{ mode: "fixed", level: "odd" }, { location: "ask" }, "Default password · odd · Verified · Choose where to save when creating"],
  ] as const)("%j with the output %j", (d, output, text) => {
    const settings = structuredClone(FRONT_END_DEFAULTS);
    Object.assign(settings.output, output);
    expect(summaryText(draft(d as Partial<CompressDraft>), settings)).toBe(text);
  });
});

describe("the stage line", () => {
  const record = (over: Record<string, unknown>) => {
    const s = emptyState();
    const r = addRecord(s, { id: jobId(1), kind: "compress", title: "t", inputs: [], listed: false }, 0);
    Object.assign(r, over);
    return r;
  };
  it.each([
    ["hash", true, "(3/4)"],
    ["hash", false, "(3/3)"],
    ["purge", true, "(4/4)"],
    [null, false, "(1/3)"],
    ["verify", false, "(2/3)"],
  ] as const)("phase %s with purge %s shows %s", (phase, purge, text) => {
    const c = stageCounter(phase, purge);
    expect(`(${c.stageIndex}/${c.purge})`).toBe(text);
  });

  it("1,000,000 of 3,000,000 after 2 s of a phase leaves about 4 s", () => {
    expect(secondsLeft(1_000_000, 3_000_000, 2000)).toBe(4);
    expect(timeLeftText(1_000_000, 3_000_000, 2000)).toBe("About 4 s left");
    expect(timeLeftText(1, 1000, 1000)).toBe("About 17 min left");
    expect(timeLeftText(999, 1000, 1000)).toBeNull();
  });

  it("total 0 shows no percent and no time left; the first 500 ms of a phase show no speed", () => {
    expect(stageLine(record({ phase: "compress", done: 0, total: 0, opts: {} }), 10_000)).toBe("Compressing(1/3)");
    expect(stageLine(record({ phase: "verify", done: 1000, total: 4000, phaseStartedAt: 9_600 }), 10_000)).toBe(
      "Verifying(2/3) · 25% · About 2 s left",
    );
    expect(stageLine(record({ phase: "verify", done: 1024, total: 4096, phaseStartedAt: 9_000, opts: { purge: true } }), 10_000)).toBe(
      "Verifying(2/4) · 25% · 1.0 KB/s · About 3 s left",
    );
  });

  it("done above total shows 100 %", () => {
    expect(percentOf(5, 3)).toBe(100);
  });

  it("a token goes in at the remembered caret, clamped to the text", () => {
    expect(insertAt("abc", 1, "{x}")).toEqual({ text: "a{x}bc", caret: 4 });
    expect(insertAt("abc", 99, "_")).toEqual({ text: "abc_", caret: 4 });
    expect(insertAt("abc", -3, "-")).toEqual({ text: "-abc", caret: 1 });
  });
});

async function stagingOver(fake: FakeShell) {
  const commands = new CommandLayer(fake.invoke).commands;
  const settings = new SettingsStore({ commands, openDialog: (o) => fake.openDialog(o), setTheme: () => {}, applyLanguage: async () => {} });
  await settings.load();
  const jobs = new JobStore({ commands, listen: (n, h) => fake.listen(n, h) });
  await jobs.init({});
  let view = "archive";
  const host = { commands, settings, jobs, setView: (v: string) => (view = v as never) };
  const staging = new ArchiveStaging(host as never);
  const pdf = new PdfStaging(host as never, pdfDraftSource(settings, () => false));
  staging.pdf = pdf;
  const unlock = new LedgerUnlockStore({ commands, jobs, listen: (n, h) => fake.listen(n, h) });
  return { staging, pdf, jobs, settings, unlock, view: () => view };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("staging", () => {
  it("a .zip and a .7z outside the boxes extract both; a .zip and a .txt are staged", async () => {
    const fake = new FakeShell();
    const { staging } = await stagingOver(fake);
    await staging.accept(["/d/a.zip", "/d/b.7z"]);
    expect(fake.callsOf("extract_start").map((c) => c.args.path)).toEqual(["/d/a.zip", "/d/b.7z"]);
    expect(staging.staged).toEqual([]);
    await staging.accept(["/d/a.zip", "/d/notes.txt"]);
    expect([staging.staged, staging.stagedToCompress]).toEqual([["/d/a.zip", "/d/notes.txt"], false]);
  });

  it("one ZIP on the compress box starts without the is-an-archive question", async () => {
    const fake = new FakeShell();
    const { staging } = await stagingOver(fake);
    await staging.stageForCompress(["/d/a.zip"]);
    await staging.start();
    expect(fake.callsOf("archive_input")).toHaveLength(0);
    expect(fake.callsOf("compress_start")[0].args.paths).toEqual(["/d/a.zip"]);
    expect(staging.staged).toEqual([]);
  });

  it("a pasted .zip and .txt with the .txt removed asks whether to extract the ZIP", async () => {
    const fake = new FakeShell();
    const { staging } = await stagingOver(fake);
    await staging.accept(["/d/a.zip", "/d/b.txt"]);
    staging.remove("/d/b.txt");
    const started = staging.start();
    await tick();
    expect(staging.question).toEqual({ path: "/d/a.zip", format: "ZIP" });
    staging.answer("extract");
    await started;
    expect(fake.callsOf("extract_start").map((c) => c.args.path)).toEqual(["/d/a.zip"]);
    expect(staging.staged).toEqual([]);
  });

  it("a folder of 12 asks with its name and 12; Put them in one makes one ZIP of the folder", async () => {
    const fake = new FakeShell();
    fake.world.folders["/d/Photos"] = Array.from({ length: 12 }, (_, i) => `p${i}.jpg`);
    const { staging } = await stagingOver(fake);
    await staging.stageForCompress(["/d/Photos"]);
    const started = staging.startEach();
    await tick();
    await tick();
    expect(staging.eachQuestion).toEqual({ folder: "Photos", count: 12 });
    staging.answerEach("one");
    await started;
    expect(fake.callsOf("compress_start")[0].args.paths).toEqual(["/d/Photos"]);
    expect(fake.callsOf("compress_each_start")).toHaveLength(0);
  });

  it("compress-each of a folder holding one ZIP asks whether to extract that entry", async () => {
    const fake = new FakeShell();
    fake.world.folders["/d/In"] = ["only.zip"];
    const { staging } = await stagingOver(fake);
    const started = staging.compressEach(["/d/In"]);
    await tick();
    await tick();
    expect(staging.question).toEqual({ path: "/d/In/only.zip", format: "ZIP" });
    staging.answer("cancel");
    expect(await started).toBe(false);
  });

  it("asking again answers the open question cancel", async () => {
    const fake = new FakeShell();
    const { staging } = await stagingOver(fake);
    const first = staging.ask(["/d/a.zip"]);
    await tick();
    const second = staging.ask(["/d/b.zip"]);
    expect(await first).toBe("cancel");
    await tick();
    staging.answer("compress");
    expect(await second).toBe("compress");
  });

  it("a path staged twice stays once; a drop without usable paths stages nothing", async () => {
    const fake = new FakeShell();
    const { staging } = await stagingOver(fake);
    await staging.stageForCompress(["/d/a", "/d/a"]);
    await staging.stageForCompress(["/d/a", "/d/b"]);
    await staging.accept(["", ""]);
    expect(staging.staged).toEqual(["/d/a", "/d/b"]);
  });

  it("a cancelled folder question keeps everything staged", async () => {
    const fake = new FakeShell({ scenario: "output-ask" });
    const { staging } = await stagingOver(fake);
    await staging.stageForCompress(["/d/a"]);
    staging.draft.note = "kept";
    fake.queueDialogAnswer(null);
    await staging.start();
    expect([staging.staged, staging.draft.note, fake.callsOf("compress_start").length]).toEqual([["/d/a"], "kept", 0]);
    fake.queueDialogAnswer("/srv/out");
    await staging.start();
    expect(fake.callsOf("compress_start")[0].args.opts).toMatchObject({ out_dir: "/srv/out", note: "kept" });
    expect(fake.world.settings.output.last_ask_dir).toBe("/srv/out");
  });

  it("only PDFs with the question on: zip stages them for compressing, pdf moves them to the PDF screen", async () => {
    const fake = new FakeShell({ scenario: "only-pdf-question" });
    fake.handle("pdf_inspect", () => ({ encrypted: false, signed: false }));
    const { staging, pdf, view } = await stagingOver(fake);
    let asked = staging.stageForCompress(["/d/a.pdf", "/d/B.PDF"]);
    await tick();
    pdf.answerOnly("zip");
    await asked;
    expect([staging.staged, staging.stagedToCompress]).toEqual([["/d/a.pdf", "/d/B.PDF"], true]);
    staging.clear();
    asked = staging.stageForCompress(["/d/c.pdf"]);
    await tick();
    pdf.answerOnly("pdf");
    await asked;
    expect([view(), pdf.staged.map((e) => [e.path, e.state]), staging.staged]).toEqual(["pdf", [["/d/c.pdf", "ok"]], []]);
  });

  it("stageWithPassword turns no password into a generated one", async () => {
    const fake = new FakeShell({ scenario: "mode-none" });
    const { staging } = await stagingOver(fake);
    staging.stageWithPassword(["/d/a", "/d/a", "/d/b"]);
    expect([staging.draft.mode, staging.staged, staging.stagedToCompress]).toEqual(["random", ["/d/a", "/d/b"], true]);
  });
});

describe("the password questions", () => {
  it("two failures queue two prompts; submitting starts a new job with the password and closes the last", async () => {
    const fake = new FakeShell();
    const { jobs, unlock } = await stagingOver(fake);
    const asks = new PasswordAskQueue(jobs, unlock);
    const one = jobs.list({ job_id: jobId(1), kind: "extract", title: "", inputs: ["/d/one.zip"], status: "running", confirm: null, conflict: null }, false)!;
    const two = jobs.list({ job_id: jobId(2), kind: "extract", title: "", inputs: ["/d/two.zip"], status: "running", confirm: null, conflict: null }, false)!;
    one.error = { code: "NO_PASSWORD", message: "", format: null, reason: null, entry: null, identified: null, pdf_reason: null };
    two.error = { ...one.error, code: "WRONG_PASSWORD" };
    asks.ask(one);
    asks.ask(two);
    asks.ask(one);
    expect([asks.current?.job.id, asks.current?.error, asks.waiting.length]).toEqual([jobId(1), null, 1]);
    asks.next();
    expect([asks.current?.job.id, asks.current?.error]).toEqual([jobId(2), "Wrong password."]);
    await asks.submit("");
    expect(asks.current?.job.id).toBe(jobId(2));
    await asks.submit("hunter2");
    expect(asks.current).toBeNull();
    expect(fake.callsOf("extract_start")[0].args).toMatchObject({ path: "/d/two.zip", manualPassword: "hunter2" });
    expect(jobs.find(jobId(2))).toBeUndefined();
  });

  it("a job the ledger's passwords failed to open is asked with its own message", async () => {
    const fake = new FakeShell();
    fake.handle("ledger_unlock_start", () => ({ result: "started", job_id: jobId(5) }));
    const { jobs, unlock } = await stagingOver(fake);
    const asks = new PasswordAskQueue(jobs, unlock);
    expect(await unlock.start("/d/x.zip", null, null)).toEqual({ result: "started", job_id: jobId(5) });
    const record = jobs.find(jobId(5))!;
    record.error = { code: "WRONG_PASSWORD", message: "", format: null, reason: null, entry: null, identified: null, pdf_reason: null };
    expect(unlock.failedMessage(record)).toBe("None of the ledger's passwords opened it. Enter the password.");
    asks.ask(record);
    expect(asks.current?.error).toBe("None of the ledger's passwords opened it. Enter the password.");
  });

  it("on this system the offer is unavailable with no text, and a failed status reads the same", async () => {
    const fake = new FakeShell();
    const { unlock } = await stagingOver(fake);
    await unlock.init();
    expect(unlock.status).toEqual({ available: false, reason: "disabled", built_in: false });
    fake.failNext("ledger_unlock_status", { code: "INTERNAL", message: "x" });
    unlock.status = { available: true, reason: "", built_in: true };
    await unlock.refresh();
    expect(unlock.status.available).toBe(false);
  });
});

describe("the main window's job results", () => {
  async function handlersOver(scenario = "default") {
    const { resultHandlers, resultSlots } = await import("../../src/lib/job-results");
    const { AppStatusStore } = await import("../../src/lib/stores/status.svelte");
    const { shownToasts } = await import("../../src/lib/ui/toast");
    const fake = new FakeShell({ scenario, lang: "en" });
    const { jobs, settings } = await stagingOver(fake);
    const commands = new CommandLayer(fake.invoke).commands;
    const status = new AppStatusStore({ commands, listen: (n, h) => fake.listen(n, h), root: document.createElement("html") });
    const asked: string[] = [];
    let refreshed = 0;
    resultSlots.refreshLedger = () => refreshed++;
    const hooks = resultHandlers({ commands, status, settings, jobs, askPassword: (r) => asked.push(r.id) });
    shownToasts.length = 0;
    return { fake, jobs, status, hooks, asked, toasts: shownToasts, refreshed: () => refreshed };
  }
  const rec = (jobs: JobStore, kind: JobKind, over: Record<string, unknown>) => {
    const r = jobs.list({ job_id: jobId(40), kind, title: "", inputs: ["/d/a"], status: "running", confirm: null, conflict: null }, false)!;
    Object.assign(r, over);
    return r;
  };

  it("auto copy with the notice off copies the new password without a toast and starts the countdown", async () => {
    const h = await handlersOver();
    h.fake.world.records["11111111-2222-4333-8444-0000000000aa"] = { password: "pw", kept: false };
    const r = rec(h.jobs, "compress", {
      after: { on_complete: false, auto_copy: true },
      outcome: { id: "11111111-2222-4333-8444-0000000000aa", encrypted: true },
    });
    h.hooks.onCompressed?.(r);
    await tick();
    await tick();
    expect([h.status.clip?.id, h.toasts.length, h.refreshed(), h.fake.world.clipboard]).toEqual([
      "11111111-2222-4333-8444-0000000000aa",
      0,
      1,
      "pw",
    ]);
  });

  it.each([
    ["NO_PASSWORD", "extract", { asked: 1, toasts: 0 }],
    ["WRONG_PASSWORD", "extract", { asked: 1, toasts: 0 }],
    ["CANCELLED", "extract", { asked: 0, toasts: 0 }],
    ["CORRUPT_ARCHIVE", "extract", { asked: 0, toasts: 1 }],
    ["NO_PASSWORD", "compress", { asked: 0, toasts: 1 }],
  ] as const)("a failure %s of a %s job", async (code, kind, expected) => {
    const h = await handlersOver();
    const r = rec(h.jobs, kind, { error: { code, message: "m", format: null, reason: null, entry: null, identified: null, pdf_reason: null } });
    h.hooks.onFailed?.(r);
    expect({ asked: h.asked.length, toasts: h.toasts.length }).toEqual(expected);
  });

  it("an extraction with a typed password tells so; a listed job's end only refreshes", async () => {
    const h = await handlersOver();
    const r = rec(h.jobs, "extract", { after: { on_complete: true, auto_copy: false }, outcome: { dest: "/d/a", matched: "manual" } });
    h.hooks.onExtracted?.(r);
    expect(h.toasts.map((t) => [t.title, t.description, t.action?.label])).toEqual([
      ["Extracted", "Opened with the password you typed", "Open the extraction folder"],
    ]);
    h.hooks.onListedEnd?.(r);
    expect([h.toasts.length, h.refreshed()]).toEqual([1, 1]);
  });
});
