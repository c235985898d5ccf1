import { describe, expect, it } from "vitest";
import type { Settings } from "../../src/api/wire";
import { CommandLayer } from "../../src/lib/commands";
import { setLanguage } from "../../src/lib/i18n/language.svelte";
import { emptyGroups, groupRequests, mainLaunchHandler, startLaunchIntake, type LaunchGroups, type MainLaunchHost } from "../../src/lib/launch";
import { blockedReason, freshPdfDraft, toPdfOpts, type PdfDraft } from "../../src/lib/pdf-opts";
import { IdentifyStore, identificationOf } from "../../src/lib/stores/identify.svelte";
import { FRONT_END_DEFAULTS } from "../../src/lib/stores/settings.svelte";
import { formatHelpParts, formatLabel, formatRowOf, unsupportedFormatTitle } from "../../src/lib/texts/formats";
import { confidenceText, identifiedName, KIND_IDS, kindName, referenceLines, shownWarnings, warningText } from "../../src/lib/texts/identify";
import { pdfFailureAction, pdfStageText, restrictionsWhat } from "../../src/lib/texts/pdf-jobs";
import { FakeShell } from "../fake/fake-shell";
import { queueLaunchRequest } from "../fake/handlers";
import { englishEachTest, frozenClockEachTest } from "./rig";

englishEachTest();

const settingsWith = (pdf: Partial<Settings["pdf"]>): Settings => {
  const base = structuredClone(FRONT_END_DEFAULTS) as Settings;
  return { ...base, pdf: { ...base.pdf, ...pdf } };
};

const draft = (over: Partial<PdfDraft> = {}): PdfDraft => ({ ...freshPdfDraft(settingsWith({})), ...over });

describe("the PDF draft", () => {
  it.each([
    ["ask", "random", false],
    ["none", "random", true],
    ["random", "random", false],
    ["manual", "manual", false],
    ["fixed", "fixed", false],
  ] as const)("the setting %s gives the mode %s, restrict only %s", (setting, mode, restrictOnly) => {
    const d = freshPdfDraft(settingsWith({ password_mode: setting, restrictions: { no_print: true, no_copy: false, no_modify: true } }));
    expect([d.mode, d.restrictOnly, d.noPrint, d.noCopy, d.noModify, d.acceptPdfa, d.purge]).toEqual([mode, restrictOnly, true, false, true, false, false]);
  });

  const plain = [{ pdfa: false, xfa: false }];
  // The first reason that holds wins: each row also breaks every later rule.
  it.each([
    ["none", draft({ restrictOnly: true, purge: true }), [], false],
    ["restrict", draft({ restrictOnly: true, mode: "manual", purge: true }), [{ pdfa: true }], false],
    ["manual", draft({ mode: "manual", purge: true }), [{ xfa: true }], false],
    ["fixed", draft({ mode: "fixed", purge: true }), [{ pdfa: true }], false],
    [null, draft({ mode: "fixed" }), plain, true],
    ["confirm", draft({ purge: true }), [{ pdfa: false }, { pdfa: true }], false],
    ["confirm", draft({ acceptPdfa: true, purge: true }), [{ pdfa: true, xfa: true }], false],
    ["purge", draft({ acceptPdfa: true, acceptXfa: true, purge: true }), [{ pdfa: true, xfa: true }], false],
    [null, draft({ purge: true, confirmPurge: true }), plain, false],
    [null, draft({ restrictOnly: true, noPrint: true, mode: "manual" }), plain, false],
  ] as const)("blocked %s", (reason, d, encryptable, hasDefault) => {
    expect(blockedReason(d, encryptable, hasDefault)).toBe(reason);
  });

  it("the options record: the manual password only for manual with a password, verify only with purge", () => {
    const restrictOnly = toPdfOpts(draft({ restrictOnly: true, noPrint: true, mode: "manual", manualPassword: "abc" }), false);
    expect(restrictOnly).toMatchObject({ mode: "manual", restrict_only: true, no_print: true, manual_password: null, verify: null, purge: false, out_dir: null });
    expect(toPdfOpts(draft({ mode: "manual", manualPassword: "abc" }), false).manual_password).toBe("abc");
    expect(toPdfOpts(draft({ mode: "random", manualPassword: "abc" }), false).manual_password).toBeNull();
    expect(toPdfOpts(draft({ purge: true }), false)).toMatchObject({ purge: true, verify: true });
    // A policy that locks purge sends no purge, and so no forced verification.
    expect(toPdfOpts(draft({ purge: true }), true)).toMatchObject({ purge: false, verify: null });
    expect(Object.keys(toPdfOpts(draft(), false)).sort()).toEqual(
      ["accept_pdfa", "accept_xfa", "manual_password", "mode", "no_copy", "no_modify", "no_print", "note", "out_dir", "purge", "restrict_only", "verify"],
    );
  });
});

describe("PDF job texts", () => {
  it.each([
    ["pdf_protect", "verify", 5, 10, "Checking · 50%"],
    ["pdf_protect", "hash", 1, 4, "Calculating the hash · 25%"],
    ["pdf_protect", "compress", 0, 0, "Encrypting"],
    ["pdf_protect_each", "compress", 1, 3, "Encrypting"],
    ["pdf_unprotect", null, 3, 3, "Encrypting · 100%"],
  ] as const)("%s in %s at %i of %i says %s", (kind, phase, done, total, text) => {
    expect(pdfStageText({ kind, phase, done, total })).toBe(text);
  });

  it("restrictions are listed in order", () => {
    expect(restrictionsWhat({ no_print: true, no_modify: true })).toBe("printing, editing");
    setLanguage("ja");
    expect(restrictionsWhat({ no_print: true, no_copy: true, no_modify: true })).toBe("印刷、コピー、編集");
  });

  it.each([
    ["pdf_unprotect", "WRONG_PASSWORD", null, true, "password"],
    ["pdf_unprotect", "NO_PASSWORD", null, false, "password"],
    ["pdf_protect", "WRONG_PASSWORD", null, true, "retry"],
    ["pdf_protect", "PDF_REFUSED", "pdfa_needs_confirmation", true, "close"],
    ["pdf_protect", "CANCELLED", null, true, "close"],
    ["pdf_protect", "INTERNAL", null, false, "close"],
    ["pdf_unprotect", "INTERNAL", null, true, "retry"],
  ] as const)("%s failing with %s (reason %s, retry %s) offers %s", (kind, code, reason, canRetry, action) => {
    expect(pdfFailureAction(kind, code, reason, canRetry)).toBe(action);
  });
});

describe("launch grouping", () => {
  it("paths go to their groups; duplicates are removed or kept by group", () => {
    const g = groupRequests([
      { kind: "compress", paths: ["/a", "/b"] },
      { kind: "compress", paths: ["/b", "/c", "/a"] },
      { kind: "compress_each", paths: ["/e", "/e"] },
      { kind: "extract", paths: ["/x.zip", "/x.zip"] },
      { kind: "inspect", paths: ["/i", "/i"] },
      { kind: "stage", paths: ["/s", "/s"] },
      { kind: "org", paths: ["/1.krorg"] },
      { kind: "org", paths: ["/1.krorg", "/2.krorg"] },
      { kind: "extract_to", dir: "/out", paths: ["/x.zip"], flat: true },
      { kind: "extract_to", dir: "/out", paths: ["/x.zip"] },
      { kind: "compress_here", dir: "/d", paths: ["/a"] },
      { kind: "compress_each_here", dir: "/d", paths: ["/a"] },
      { kind: "pdf_protect", paths: ["/p.pdf", "/p.pdf"] },
      { kind: "pdf_unprotect", paths: ["/q.pdf", "/q.pdf"] },
    ]);
    expect(g).toEqual({
      compress: ["/a", "/b", "/c"],
      compressEach: ["/e"],
      extract: ["/x.zip", "/x.zip"],
      inspect: ["/i", "/i"],
      stage: ["/s"],
      org: ["/1.krorg", "/1.krorg", "/2.krorg"],
      extractTo: [
        { dir: "/out", paths: ["/x.zip"], flat: true },
        { dir: "/out", paths: ["/x.zip"], flat: null },
      ],
      compressHere: [{ dir: "/d", paths: ["/a"] }],
      compressEachHere: [{ dir: "/d", paths: ["/a"] }],
      pdfProtect: ["/p.pdf"],
      pdfUnprotect: ["/q.pdf"],
    } satisfies LaunchGroups);
  });

  it.each([
    ["a list request", [{ kind: "list", paths: ["/a.zip"] }]],
    ["an unknown kind", [{ kind: "format_disk", paths: ["/"] }]],
    ["no paths", [{ kind: "compress" }, { kind: "extract", paths: [] }, { kind: "inspect", paths: [3, null, ""] }]],
    ["a folder kind without its folder", [{ kind: "extract_to", paths: ["/a.zip"] }, { kind: "compress_here", dir: 5, paths: ["/a"] }]],
    ["not requests at all", [null, "compress", 7]],
    ["no list", { kind: "compress", paths: ["/a"] }],
  ])("%s gives nothing", (_name, requests) => {
    expect(groupRequests(requests)).toEqual(emptyGroups());
  });
});

describe("the launch intake", () => {
  const clock = frozenClockEachTest();

  const flush = async () => {
    for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
  };

  function intake(fake: FakeShell, ready: () => boolean = () => true) {
    const commands = new CommandLayer(fake.invoke).commands;
    const handled: LaunchGroups[] = [];
    const stop = startLaunchIntake({ commands, listen: (n, h) => fake.listen(n, h) }, (g) => void handled.push(g), ready);
    return { handled, stop };
  }

  it("ten compress requests less than 400 ms apart are taken once, each path once", async () => {
    const fake = new FakeShell();
    const { handled, stop } = intake(fake);
    clock().advance(400);
    await flush();
    expect(fake.callsOf("take_launch_requests")).toHaveLength(1);
    for (let i = 0; i < 10; i++) {
      queueLaunchRequest(fake, "main", { kind: "compress", paths: [`/f${i % 4}`] });
      clock().advance(399);
    }
    await flush();
    expect(fake.callsOf("take_launch_requests")).toHaveLength(1);
    clock().advance(1);
    await flush();
    expect(fake.callsOf("take_launch_requests")).toHaveLength(2);
    expect(handled.map((g) => g.compress)).toEqual([["/f0", "/f1", "/f2", "/f3"]]);
    stop();
  });

  it("while not ready nothing is taken; the next request after that collects the earlier ones too", async () => {
    const fake = new FakeShell();
    let ready = false;
    const { handled, stop } = intake(fake, () => ready);
    queueLaunchRequest(fake, "main", { kind: "extract", paths: ["/a.zip"] });
    clock().advance(400);
    await flush();
    expect(fake.callsOf("take_launch_requests")).toHaveLength(0);
    ready = true;
    queueLaunchRequest(fake, "main", { kind: "extract", paths: ["/b.zip"] });
    queueLaunchRequest(fake, "list", { kind: "list", paths: ["/c.zip"] });
    clock().advance(400);
    await flush();
    expect(handled.map((g) => g.extract)).toEqual([["/a.zip", "/b.zip"]]);
    // The list window's request stays queued for it.
    expect((fake.state.launchQueue as unknown[]).length).toBe(1);
    stop();
    queueLaunchRequest(fake, "main", { kind: "extract", paths: ["/d.zip"] });
    clock().advance(400);
    await flush();
    expect(fake.callsOf("take_launch_requests")).toHaveLength(1);
  });

  it("a failed take handles nothing and the intake goes on", async () => {
    const fake = new FakeShell();
    fake.failNext("take_launch_requests", { code: "INTERNAL", message: "internal error: no queue" });
    const { handled, stop } = intake(fake);
    clock().advance(400);
    await flush();
    queueLaunchRequest(fake, "main", { kind: "inspect", paths: ["/a"] });
    clock().advance(400);
    await flush();
    expect(handled.map((g) => g.inspect)).toEqual([["/a"]]);
    stop();
  });
});

describe("the main window's launch handling", () => {
  function host(failing: string[] = []) {
    const log: string[] = [];
    const failures: string[] = [];
    const step = (name: string) => async (...args: unknown[]) => {
      log.push(`${name} ${JSON.stringify(args, (_, v: unknown) => (typeof v === "function" ? "onFailure" : v))}`);
      if (failing.includes(name)) throw { code: "INPUT_NOT_FOUND", message: `input not found: ${name}` };
    };
    const h: MainLaunchHost = {
      setView: (v) => void log.push(`view ${v}`),
      setOrgFile: (p) => void log.push(`org ${p}`),
      loadSettings: step("settings"),
      settings: () => ({ shell: { compress_mode: "main" }, password: { mode: "random" } }),
      identify: step("identify"),
      pdf: { accept: step("pdf") },
      staging: {
        stageWithPassword: (p) => void log.push(`stage ${JSON.stringify([p])}`),
        fromShell: step("compress"),
        fromShellEach: step("compressEach"),
        extractAll: step("extract"),
        extractDropped: step("extractTo"),
        compressDropped: step("compressHere"),
        compressEachDropped: step("compressEachHere"),
      },
      fail: (f) => void failures.push((f as { message: string }).message),
    };
    return { h, log, failures };
  }

  const all = (): LaunchGroups => ({
    ...emptyGroups(),
    org: ["/1.krorg", "/2.krorg"],
    pdfProtect: ["/p.pdf"],
    pdfUnprotect: ["/q.pdf"],
    inspect: ["/i"],
    stage: ["/s"],
    compress: ["/c"],
    compressEach: ["/e"],
    extract: ["/x.zip", "/x.zip"],
    extractTo: [{ dir: "/out", paths: ["/y.zip"], flat: false }],
    compressHere: [{ dir: "/d", paths: ["/h"] }],
    compressEachHere: [{ dir: "/d", paths: ["/k"] }],
  });

  it("runs the steps in order: the first organisation file, the PDFs, then the archive groups", async () => {
    const { h, log } = host();
    await mainLaunchHandler(h)(all());
    expect(log).toEqual([
      "org /1.krorg",
      "view pdf",
      "settings []",
      'pdf [["/p.pdf","/q.pdf"]]',
      "view archive",
      "settings []",
      'identify [["/i"]]',
      'stage [["/s"]]',
      'compress [["/c"],true]',
      'compressEach [["/e"],true]',
      'extract [["/x.zip","/x.zip"],"onFailure"]',
      'extractTo ["/out",["/y.zip"],false,"onFailure"]',
      'compressHere ["/d",["/h"],true]',
      'compressEachHere ["/d",["/k"],true]',
    ]);
  });

  it("a failing step shows its own failure and the later steps still run", async () => {
    const { h, log, failures } = host(["identify", "extract"]);
    await mainLaunchHandler(h)({ ...emptyGroups(), inspect: ["/gone"], extract: ["/a.zip"], compressHere: [{ dir: "/d", paths: ["/h"] }] });
    expect(failures).toEqual(["input not found: identify", "input not found: extract"]);
    expect(log.at(-1)).toBe('compressHere ["/d",["/h"],true]');
  });

  it("only PDFs leave the view on the PDF screen", async () => {
    const { h, log } = host();
    await mainLaunchHandler(h)({ ...emptyGroups(), pdfProtect: ["/p.pdf"] });
    expect(log.filter((l) => l.startsWith("view"))).toEqual(["view pdf"]);
  });
});

describe("the identify store", () => {
  const answer = (paths: string[]) => paths.map((path) => ({ path, identified: { kind: "image", confidence: "certain", name: "JPEG" }, error: null }));

  it("an empty list sends nothing and changes nothing", async () => {
    const sent: string[][] = [];
    const store = new IdentifyStore({ identifyFiles: async ({ paths }) => (sent.push(paths), answer(paths)) as never });
    await store.run([]);
    expect([sent, store.results, store.skipped, store.busy]).toEqual([[], [], 0, false]);
  });

  it("65 paths of which 60 are distinct send the first 50 distinct and skip 10", async () => {
    const sent: string[][] = [];
    const store = new IdentifyStore({ identifyFiles: async ({ paths }) => (sent.push(paths), answer(paths)) as never });
    const distinct = Array.from({ length: 60 }, (_, i) => `/f${i}`);
    await store.run([...distinct.slice(0, 5), ...distinct]);
    expect(sent).toEqual([distinct.slice(0, 50)]);
    expect([store.results.length, store.skipped, store.busy]).toEqual([50, 10, false]);
  });

  it("a failed request keeps the old results, takes the new skipped count and passes the failure on", async () => {
    let fail = false;
    const store = new IdentifyStore({
      identifyFiles: async ({ paths }) => {
        if (fail) throw { code: "INTERNAL", message: "internal error" };
        return answer(paths) as never;
      },
    });
    await store.run(["/a"]);
    fail = true;
    await expect(store.run(Array.from({ length: 52 }, (_, i) => `/g${i}`))).rejects.toMatchObject({ code: "INTERNAL" });
    expect([store.results.map((r) => r.path), store.skipped, store.busy]).toEqual([["/a"], 2, false]);
    store.clear();
    expect([store.results, store.skipped]).toEqual([[], 0]);
  });

  it("an answer that is not a record reads as empty; an item without identification is an error", async () => {
    const store = new IdentifyStore({
      identifyFiles: async () => [{ path: "/a", identified: null, error: { code: "INVALID_ARGUMENT", message: "folder" } }, { path: "/b" }, "x"] as never,
    });
    await store.run(["/a", "/b"]);
    expect(store.results.map((r) => [r.path, r.error?.code ?? null, r.identified])).toEqual([
      ["/a", "INVALID_ARGUMENT", null],
      ["/b", "INTERNAL", null],
      ["", "INTERNAL", null],
    ]);
  });
});

describe("identify texts", () => {
  it("each of the 20 kinds has a label of its own in both languages", () => {
    expect(KIND_IDS).toHaveLength(20);
    expect(new Set(KIND_IDS.map(kindName)).size).toBe(20);
    setLanguage("ja");
    expect(new Set(KIND_IDS.map(kindName)).size).toBe(20);
  });

  it("an unknown kind is Other; the labels follow the language", () => {
    expect([kindName("hologram"), kindName(""), kindName("disk_image"), kindName("model")]).toEqual(["Other", "Other", "Disk image", "3D / CAD"]);
    setLanguage("ja");
    expect([kindName("executable"), kindName("nope")]).toEqual(["プログラム", "その他"]);
  });

  it.each([
    [{ confidence: "unknown", name: "JPEG", short_name: "JPG" }, "File of an unknown type"],
    [{ confidence: "certain", name: "JPEG image", short_name: "JPEG" }, "JPEG (JPEG image)"],
    [{ confidence: "likely", name: "ZIP", short_name: "ZIP" }, "ZIP"],
    [{ confidence: "certain", name: "Plain text", short_name: null }, "Plain text"],
  ])("the title of %j is %s", (id, title) => {
    expect(identifiedName(id)).toBe(title);
  });

  it.each([
    ["certain", "Identified from the signature in its contents"],
    ["likely", "Probably (weak evidence)"],
    ["unknown", "Could not be identified"],
    ["surely", "Could not be identified"],
  ])("confidence %s", (c, text) => {
    expect(confidenceText(c)).toBe(text);
  });

  it("warnings: a missing extension leaves a lone dot, an unknown warning has no line, a caution replaces the program warning", () => {
    expect(warningText("extension_mismatch", { file_extension: null, kind: "archive" })).toBe(
      "The extension (.) and the contents do not agree. The contents are Archive. Do not open it just because of its extension.",
    );
    expect(warningText("shiny", { file_extension: "x", kind: "image" })).toBeNull();
    const program = identificationOf({ kind: "executable", warnings: ["executable", "double_extension", "shiny"], guide: null });
    expect(shownWarnings(program)).toEqual([
      "Opening it runs it as a program.",
      "The name has two extensions (for example photo.jpg.exe). This is a trick used to hide the real type.",
    ]);
    const cautioned = identificationOf({ ...program, guide: { about: { en: "", ja: "" }, windows: [], caution: { en: "Careful", ja: "注意" } } });
    expect(shownWarnings(cautioned)).toEqual([
      "The name has two extensions (for example photo.jpg.exe). This is a trick used to hide the real type.",
    ]);
  });

  it.each([
    ["tika:image/jpeg; pronom:fmt/43;;", ["Apache Tika (image/jpeg)", "PRONOM fmt/43"]],
    [" spec:ISO 32000-2 ; ; plain words ;x:y", ["Specification: ISO 32000-2", "plain words", "x:y"]],
    ["tika:a:b", ["Apache Tika (a:b)"]],
    ["", []],
  ])("the reference %j", (reference, lines) => {
    expect(referenceLines(reference)).toEqual(lines);
  });
});

describe("format wording", () => {
  const row = (kind: string, id = "lzh", name = "LZH", builtin = "no", tools: unknown[] = []) =>
    formatRowOf({ id, name, kind, builtin, tools });

  it.each([
    ["archive", "lzh", "An archive in LZH format", "LZH 形式の圧縮ファイル"],
    ["compressed", "lzh", "A single compressed file in LZH format", "LZH 形式の圧縮ファイル（単体）"],
    ["self_extracting", "lzh", "A self-extracting file in LZH format", "LZH 形式の自己展開ファイル"],
    ["installer", "lzh", "An installer in LZH format", "LZH 形式のインストーラー"],
    ["disk_image", "lzh", "A disk image in LZH format", "LZH 形式のディスクイメージ"],
    ["not_archive", "executable", "regular executable", "通常の実行ファイル"],
    ["not_archive", "ole_document", "document such as Office 97-2003", "Office 97-2003 などの文書"],
    ["not_archive", "unknown", "file of an unknown format", "形式を判別できないファイル"],
    ["not_archive", "lzh", "LZH", "LZH"],
  ])("%s %s reads %s", (kind, id, en, ja) => {
    expect(formatLabel(row(kind, id))).toBe(en);
    setLanguage("ja");
    expect(formatLabel(row(kind, id))).toBe(ja);
  });

  it("writes the article in lower case within a sentence, and leaves other labels alone", () => {
    expect(formatLabel(row("installer"), true)).toBe("an installer in LZH format");
    expect(formatLabel(row("not_archive", "executable"), true)).toBe("regular executable");
    setLanguage("ja");
    expect(formatLabel(row("installer"), true)).toBe("LZH 形式のインストーラー");
  });

  it.each([
    ["archive", "UNSUPPORTED_FORMAT", "Unsupported format: An archive in LZH format"],
    ["archive", "EXTERNAL_TOOL_CHANGED", "An external tool needs to be checked: An archive in LZH format"],
    ["not_archive", "UNSUPPORTED_FORMAT", "Cannot be extracted because of this: LZH"],
    ["not_archive", "EXTERNAL_TOOL_CHANGED", "An external tool needs to be checked: LZH"],
    ["disk_image", undefined, "Unsupported format: A disk image in LZH format"],
  ])("a %s row with %s is titled %s", (kind, code, title) => {
    expect(unsupportedFormatTitle(row(kind), code)).toBe(title);
  });

  const tool = { id: "seven_zip", name: "7-Zip", exe: "7zz", available: true };
  it.each([
    ["not an archive, even with tools", row("not_archive", "executable", "EXE", "planned", [tool]), true, { notArchive: true, planned: false, tools: false, noWay: false, changedLine: false }],
    ["planned without tools", row("archive", "arj", "ARJ", "planned"), false, { notArchive: false, planned: true, tools: false, noWay: false, changedLine: false }],
    ["planned with tools", row("archive", "lzh", "LZH", "planned", [tool]), false, { notArchive: false, planned: true, tools: true, noWay: false, changedLine: false }],
    ["changed tool", row("archive", "rar", "RAR", "no", [tool]), true, { notArchive: false, planned: false, tools: true, noWay: false, changedLine: true }],
    ["no way at all", row("installer", "x", "X", "no"), false, { notArchive: false, planned: false, tools: false, noWay: true, changedLine: false }],
  ])("help for %s", (_name, r, changed, parts) => {
    expect(formatHelpParts(r, changed)).toEqual(parts);
  });
});
