import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../../src/lib/i18n/language.svelte";
import { addArchives, filterEntries, formatLabel, listingOf, listPaths } from "../../src/lib/archive-listing";
import { emptyGroups } from "../../src/lib/launch";
import { miniLine, miniProgressOf, miniTitle, remainingText } from "../../src/lib/mini-progress";
import { allDone, attention, copySecondsLeft, extractFolderHidden } from "../../src/lib/quick";
import { handleQuickBatch } from "../../src/lib/quick-launch";
import type { JobRecord } from "../../src/lib/stores/jobs-reducer";

afterEach(() => setLanguage("ja"));

describe("the progress window's texts", () => {
  it.each([
    [45, "en", " · about 45 s left"],
    [59, "en", " · about 59 s left"],
    [60, "en", " · about 1 min left"],
    [61, "en", " · about 2 min left"],
    [0, "en", " · about 0 s left"],
    [null, "en", ""],
    [45, "ja", " · 残り約45秒"],
    [61, "ja", " · 残り約2分"],
    [null, "ja", ""],
  ] as const)("%s seconds in %s", (eta, lang, text) => {
    setLanguage(lang);
    expect(remainingText(eta)).toBe(text);
  });

  it.each([
    ["extract", "", "en", "Extract"],
    ["compress", "", "en", "Compress"],
    ["compress_each", "", "en", "Compress"],
    ["pdf_protect", "", "ja", "圧縮"],
    ["extract", "", "ja", "展開"],
    ["extract", "a.zip", "en", "a.zip"],
  ])("a %s row titled %j reads %j (%s)", (kind, title, lang, shown) => {
    setLanguage(lang as "en" | "ja");
    expect(miniTitle({ kind, title })).toBe(shown);
  });

  it("a line: the phase, the percent only once the total is known, then the time left", () => {
    setLanguage("en");
    const row = { job_id: "j", kind: "compress", title: "", phase: "compress", done: 50, total: 200, eta_secs: 61, waiting: false, queued: false };
    expect(miniLine(row)).toBe("Compressing 25% · about 2 min left");
    expect(miniLine({ ...row, total: 0, done: 0, eta_secs: null })).toBe("Compressing");
  });

  it("an answer of another shape is no answer; odd rows are left out", () => {
    expect(miniProgressOf(null)).toBeNull();
    expect(miniProgressOf({ rows: "x" })).toBeNull();
    const answer = miniProgressOf({
      rows: [{ job_id: "a", done: -3, total: "9", eta_secs: "5" }, { job_id: "" }, 7, { job_id: "a" }],
      more: -1,
    });
    expect(answer).toEqual({
      rows: [{ job_id: "a", kind: "compress", title: "", phase: null, done: 0, total: 0, eta_secs: null, waiting: false, queued: false }],
      more: 0,
    });
  });
});

describe("the list window", () => {
  const entries = listingOf({
    format: "zip",
    total: 3,
    entries: [
      { path: "Photos/", size: 0, is_dir: true, encrypted: false },
      { path: "Photos/Beach.JPG", size: 10, is_dir: false, encrypted: true },
      { path: "notes.txt", size: 5, is_dir: false, encrypted: false },
    ],
  }).entries;

  it.each([
    ["", ["Photos/", "Photos/Beach.JPG", "notes.txt"]],
    ["   ", ["Photos/", "Photos/Beach.JPG", "notes.txt"]],
    ["  beach ", ["Photos/Beach.JPG"]],
    ["PHOTOS", ["Photos/", "Photos/Beach.JPG"]],
    ["zzz", []],
    ["<b>", []],
  ])("the filter %j keeps %j", (filter, kept) => {
    expect(filterEntries(entries, filter).map((e) => e.path)).toEqual(kept);
  });

  it.each([
    ["zip", "en", "ZIP"],
    ["zip_sfx", "en", "ZIP (self-extracting)"],
    ["zip_sfx", "ja", "ZIP（自己展開）"],
    ["seven_zip", "en", "7z"],
    ["rar", "ja", "RAR"],
    ["iso", "en", "iso"],
  ])("the format %s reads %j (%s)", (format, lang, label) => {
    setLanguage(lang as "en" | "ja");
    expect(formatLabel(format)).toBe(label);
  });

  it("archives keep the first place of a path; only list requests count", () => {
    expect(addArchives(["/a.zip", "/b.7z"], ["/b.7z", "/c.rar", "/a.zip", "/c.rar", ""])).toEqual(["/a.zip", "/b.7z", "/c.rar"]);
    expect(
      listPaths([
        { kind: "list", paths: ["/a.zip", 3] },
        { kind: "extract", paths: ["/x.zip"] },
        null,
        { kind: "list", paths: "/y.zip" },
        { kind: "list", paths: ["/b.7z"] },
      ]),
    ).toEqual(["/a.zip", "/b.7z"]);
    expect(listPaths({ kind: "list" })).toEqual([]);
  });

  it("a listing of another shape shows nothing odd: missing fields take their empty values, repeated paths show once", () => {
    expect(listingOf({ entries: [{ path: "a" }, { path: "a" }, { size: 3 }] })).toEqual({
      format: "",
      total: 1,
      entries: [{ path: "a", size: 0, is_dir: false, encrypted: false }],
      truncated: false,
      names_hidden: false,
      encrypted: false,
    });
  });
});

type Row = Pick<JobRecord, "kind" | "status" | "error" | "extract" | "saveAnswer">;
const err = (code: string) => ({ code, message: "", format: null, reason: null, entry: null, identified: null, pdf_reason: null });
const job = (status: JobRecord["status"], extra: Partial<Row> = {}): Row => ({ kind: "compress", status, ...extra });
const extractDone = (token: string | undefined, saveAnswer?: JobRecord["saveAnswer"]): Row => ({
  kind: "extract",
  status: "done",
  extract: { dest: "/d", entries: 1, bytes: 1, matched: null, encrypted: true, integrity: "crc", renamed: [], save_token: token },
  saveAnswer,
});

describe("the quick panel", () => {
  const calm = { closing: false, panelErrors: 0, questionPending: false };
  it.each([
    ["no job", [], calm, false],
    ["one done", [job("done")], calm, true],
    ["done and stopped", [job("done"), job("error", { error: err("CANCELLED") })], calm, true],
    ["one running", [job("done"), job("running")], calm, false],
    ["one waiting", [job("waiting")], calm, false],
    ["one failed", [job("done"), job("error", { error: err("IO_ERROR") })], calm, false],
    ["a password wanted", [job("error", { kind: "extract", error: err("NO_PASSWORD") })], calm, false],
    ["closing", [job("done")], { ...calm, closing: true }, false],
    ["a panel error", [job("done")], { ...calm, panelErrors: 1 }, false],
    ["a question pending", [job("done")], { ...calm, questionPending: true }, false],
    ["a keep-password question unanswered", [extractDone("tok")], calm, false],
    ["a keep-password question answered", [extractDone("tok", "skipped")], calm, true],
    ["an extraction without the question", [extractDone(undefined)], calm, true],
  ] as const)("all done with %s: %s", (_name, jobs, panel, expected) => {
    expect(allDone(jobs as readonly Row[], panel)).toBe(expected);
  });

  it.each([
    [[job("error", { kind: "extract", error: err("NO_PASSWORD") })], true],
    [[job("error", { kind: "extract", error: err("WRONG_PASSWORD") })], true],
    [[job("error", { kind: "compress", error: err("WRONG_PASSWORD") })], false],
    [[job("error", { error: err("LEDGER_LOCKED") })], true],
    [[job("error", { error: err("IO_ERROR") }), job("done")], false],
    [[job("running")], false],
  ] as const)("attention %#", (jobs, expected) => {
    expect(attention(jobs as readonly Row[])).toBe(expected);
  });

  it.each([
    [true, "beside", false],
    [true, "folder", true],
    [true, "ask", true],
    [false, "folder", false],
  ] as const)("open the folder %s, destination %s: the folder button hidden %s", (open_folder, destination, hidden) => {
    expect(extractFolderHidden({ extract: { open_folder, destination } as never })).toBe(hidden);
  });

  it.each([
    [{ id: "r", until: 10_000 }, "r", 0, 10],
    [{ id: "r", until: 10_000 }, "r", 9_001, 1],
    [{ id: "r", until: 10_000 }, "r", 10_000, null],
    [{ id: "r", until: 10_000 }, "other", 0, null],
    [null, "r", 0, null],
  ] as const)("the copy countdown %#", (clip, id, nowMs, left) => {
    expect(copySecondsLeft(clip, id, nowMs)).toBe(left);
  });

  it("a failing step of a batch adds its error and the other files are still handled", async () => {
    const done: string[] = [];
    const fail = (what: string) => async () => {
      throw { code: "INPUT_NOT_FOUND", message: `input not found: ${what}` };
    };
    const host = {
      settings: { load: async () => {}, askOutputFolder: async () => null },
      jobs: {
        extract: async (path: string, _pw: string | null, dir: string | null) => {
          if (path === "/bad.zip") throw { code: "INPUT_NOT_FOUND", message: "input not found: /bad.zip" };
          done.push(`extract ${path} -> ${dir}`);
          return {} as JobRecord;
        },
      },
      staging: {
        fromShell: fail("compress"),
        fromShellEach: async (paths: string[]) => void done.push(`each ${paths.join(",")}`),
        compressDropped: async (dir: string, paths: string[]) => void done.push(`here ${dir} ${paths.join(",")}`),
        compressEachDropped: async () => {},
      },
      pdf: { fromShell: async (paths: string[]) => void done.push(`pdf ${paths.join(",")}`) },
    };
    const batch = {
      ...emptyGroups(),
      compress: ["/a.txt"],
      compressEach: ["/dir"],
      extract: ["/bad.zip", "/ok.zip"],
      pdfProtect: ["/x.pdf"],
      extractTo: [{ dir: "/to", paths: ["/bad.zip", "/y.7z"], flat: true }],
      compressHere: [{ dir: "/here", paths: ["/b.txt"] }],
    };
    const errors = await handleQuickBatch(host as never, batch);
    expect(errors.map((e) => e.message)).toEqual(["input not found: compress", "input not found: /bad.zip", "input not found: /bad.zip"]);
    expect(done).toEqual(["each /dir", "extract /ok.zip -> null", "pdf /x.pdf", "extract /y.7z -> /to", "here /here /b.txt"]);
  });

  it("a cancelled folder question starts no extraction", async () => {
    const started: string[] = [];
    const host = {
      settings: { load: async () => {}, askOutputFolder: async () => false as const },
      jobs: { extract: async (path: string) => void started.push(path) },
      staging: {},
      pdf: {},
    };
    expect(await handleQuickBatch(host as never, { ...emptyGroups(), extract: ["/a.zip"] })).toEqual([]);
    expect(started).toEqual([]);
  });
});
