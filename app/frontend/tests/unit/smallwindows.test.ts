import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../../src/lib/i18n/language.svelte";
import { addArchives, filterEntries, formatLabel, listingOf, listPaths } from "../../src/lib/archive-listing";
import { emptyGroups } from "../../src/lib/launch";
import { miniLine, miniProgressOf, miniTitle, remainingText } from "../../src/lib/mini-progress";
import { allDone, attention, copySecondsLeft, extractFolderHidden, type Row } from "../../src/lib/quick";
import { handleQuickBatch } from "../../src/lib/quick-launch";
import {
  backupFolderOf,
  emptyRules,
  policyFileContent,
  policySummary,
  RULE_KEYS,
  rulesOf,
  setsAnyRule,
  shortestLength,
  unchanged,
  type Rules,
} from "../../src/lib/org";
import { everythingHidden, hiddenAfter, SHOWN_ITEMS } from "../../src/lib/shell-items";
import type { JobError, JobKind, JobRecord } from "../../src/lib/stores/jobs-reducer";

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

const err = (code: string) => ({ code, message: "", format: null, reason: null, entry: null, identified: null, pdf_reason: null });
const job = (status: JobRecord["status"], extra: { kind?: JobKind; error?: JobError } = {}): Row =>
  ({ kind: "compress", status, ...extra }) as Row;
const extractDone = (token: string | undefined, saveAnswer?: JobRecord["saveAnswer"]): Row => ({
  kind: "extract",
  status: "done",
  outcome: {
    dest: "/d",
    entries: 1,
    bytes: 1,
    matched: null,
    record_id: null,
    format: "zip",
    ledger_source: null,
    encrypted: true,
    integrity: "crc",
    tool: null,
    renamed: [],
    save_token: token,
  },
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

describe("the file-manager menu items", () => {
  it.each([
    ["hiding keeps the canonical order", ["list", "compress"], "extract", false, ["compress", "extract", "list"]],
    ["showing keeps the right-drag keys", ["drop_compress", "compress", "drop_extract_here"], "compress", true, ["drop_extract_here", "drop_compress"]],
    ["showing one never hidden changes nothing", ["identify"], "list", true, ["identify"]],
    ["a key twice is stored once", ["list", "list"], "pdf_protect", false, ["list", "pdf_protect"]],
    ["unknown keys are not stored", ["mystery", "list"], "compress", false, ["compress", "list"]],
  ])("%s", (_name, hidden, key, shown, stored) => {
    expect(hiddenAfter(hidden, key, shown)).toEqual(stored);
  });

  it("everything is off only when all seven items of this system are hidden", () => {
    const seven = SHOWN_ITEMS.map((i) => i.key);
    expect(everythingHidden(seven)).toBe(true);
    expect(everythingHidden(seven.slice(1))).toBe(false);
    expect(everythingHidden(["drop_compress", "drop_extract_to", "drop_compress_each", "drop_extract_here"])).toBe(false);
  });
});

describe("the organisation rules", () => {
  const set = (change: Partial<Rules>): Rules => ({ ...emptyRules(), ...change });

  it.each([
    ["no rule", {}, {}],
    ["a boolean", { disallow_no_password: true }, { DisallowNoPassword: 1 }],
    ["the method", { password_mode: "manual" }, { PasswordMode: "manual" }],
    ["a length", { min_password_length: 12 }, { MinPasswordLength: 12 }],
    ["a length of 0", { min_password_length: 0 }, {}],
    ["a grace limit of 0", { ledger_lock_max_grace_secs: 0 }, { LedgerLockMaxGraceSecs: 0 }],
    ["an empty folder", { backup_folder: "" }, {}],
    ["a folder", { backup_folder: "/srv/b/%USERNAME%" }, { BackupFolder: "/srv/b/%USERNAME%" }],
  ] as const)("the policy file with %s", (_name, change, members) => {
    expect(JSON.parse(policyFileContent(set(change as Partial<Rules>)))).toEqual(members);
    expect(setsAnyRule(set(change as Partial<Rules>))).toBe(Object.keys(members).length > 0);
  });

  it("the policy file lists its members in the file's order with two-space indentation", () => {
    const all = set({
      backup_folder: "/b",
      ledger_lock_max_grace_secs: 60,
      require_ledger_lock: true,
      password_mode: "random",
      disallow_no_password: true,
      min_password_length: 20,
      disable_update_check: true,
    });
    expect(policyFileContent(all)).toBe(
      '{\n  "DisallowNoPassword": 1,\n  "PasswordMode": "random",\n  "MinPasswordLength": 20,\n  "DisableUpdateCheck": 1,\n' +
        '  "RequireLedgerLock": 1,\n  "LedgerLockMaxGraceSecs": 60,\n  "BackupFolder": "/b"\n}',
    );
  });

  it.each([
    ["en", ["ZIPs without a password cannot be created", 'The only password method is "Typed"', "Random passwords are 16 or more characters", "Automatic ledger backup always on (/b)", "Time without a check after the identity check: at most 0 s"]],
    ["ja", ["パスワードなしの ZIP を作れない", "パスワードの方式は「任意に指定」だけ", "ランダムパスワードは 16 桁以上", "台帳の自動バックアップを常にオン（/b）", "本人確認のあと確認を省く時間：最長 0 秒"]],
  ] as const)("the summary in %s", (lang, lines) => {
    setLanguage(lang);
    const rules = set({ disallow_no_password: true, password_mode: "manual", min_password_length: 16, backup_folder: "/b", ledger_lock_max_grace_secs: 0 });
    expect(policySummary(rules)).toEqual(lines);
    expect(policySummary(emptyRules())).toEqual([]);
  });

  it.each([
    ["5", 8],
    ["100", 64],
    ["", 8],
    ["abc", 8],
    [" 24 ", 24],
  ])("the shortest length %j is stored as %d", (typed, stored) => {
    expect(shortestLength(typed)).toBe(stored);
  });

  it.each([
    ["   ", null],
    ["", null],
    ["  /srv/b  ", "/srv/b"],
  ])("the backup folder %j is stored as %j", (typed, stored) => {
    expect(backupFolderOf(typed)).toBe(stored);
  });

  it("unchanged compares key by key; the rules in force ignore values of another type", () => {
    const inForce = rulesOf({ ...emptyRules(), always_verify: true, password_mode: "other", min_password_length: -1, locked: ["verify"] });
    expect(inForce).toEqual(set({ always_verify: true }));
    expect(unchanged(set({ always_verify: true }), inForce)).toBe(true);
    for (const key of RULE_KEYS) {
      const edited = { ...inForce, [key]: key === "password_mode" ? "random" : typeof inForce[key] === "boolean" ? !inForce[key] : 5 } as Rules;
      expect(unchanged(edited, inForce), key).toBe(false);
    }
    expect(rulesOf(null)).toEqual(emptyRules());
  });
});
