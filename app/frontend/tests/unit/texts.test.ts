import { afterEach, describe, expect, it } from "vitest";
import { fill, setLanguage, t } from "../../src/lib/i18n/language.svelte";
import { messages, type Text } from "../../src/lib/i18n/messages";
import { baseName, formatAgo, namePieces, formatBytes, formatNumber, percentOf, shortId, speedText } from "../../src/lib/i18n/format";
import { ARCHIVE_REASON_TEXTS, CODE_TEXTS, errorText, failureAction, PDF_REASON_TEXTS } from "../../src/lib/texts/errors";
import * as jobs from "../../src/lib/texts/jobs";
import { isFourDigits, timeOfDay } from "../../src/lib/lock/unlock-prompt.svelte";
import { englishForCount, pluralTemplates } from "../../src/lib/i18n/plural";

afterEach(() => setLanguage("ja"));

const placeholders = (s: string) => [...s.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe("the catalogue", () => {
  const tables: [string, Record<string, Text>][] = [
    ["messages", messages],
    ["codes", CODE_TEXTS],
    ["pdf reasons", PDF_REASON_TEXTS],
    ["phases", jobs.PHASE_TEXTS],
    ["kept reasons", jobs.KEPT_REASON_TEXTS],
    ["extraction", jobs.EXTRACT_TEXTS],
    ["conflicts", jobs.CONFLICT_TEXTS],
    ["compress each", jobs.EACH_TEXTS],
    ["many entries", jobs.MANY_ENTRIES_TEXTS],
    ["guess times", jobs.GUESS_TIME_TEXTS],
    ...Object.entries(ARCHIVE_REASON_TEXTS).flatMap(([k, v]): [string, Record<string, Text>][] => [
      [`archive ${k}`, { named: v.named, ...(v.unnamed ? { unnamed: v.unnamed } : {}) }],
    ]),
  ];
  it.each(tables)("%s: both languages, the same placeholders", (_name, table) => {
    for (const [key, text] of Object.entries(table)) {
      expect(text.en.trim(), key).not.toBe("");
      expect(text.ja.trim(), key).not.toBe("");
      expect(placeholders(text.ja), key).toEqual(placeholders(text.en));
    }
  });
});

describe("English counts of one", () => {
  const tables: Record<string, Text>[] = [messages, CODE_TEXTS, jobs.EACH_TEXTS, jobs.EXTRACT_TEXTS, jobs.GUESS_TIME_TEXTS];
  const english = new Set(tables.flatMap((table) => Object.values(table).map((text) => text.en)));

  it("every template with a singular form is a text of the catalogue", () => {
    for (const template of pluralTemplates()) expect(english.has(template), template).toBe(true);
  });

  it.each([
    ["pdfPages", { count: 1 }, "1 page", "1 ページ"],
    ["pdfPages", { count: 2 }, "2 pages", "2 ページ"],
    ["countMatches", { total: "1" }, "1 match", "1 件が一致"],
    ["countMatches", { total: "11" }, "11 matches", "11 件が一致"],
    ["savedPwUsage", { archives: 1, count: 3 }, "1 archive · used 3 times", "1件の圧縮ファイル・3回使用"],
    ["savedPwUsage", { archives: 2, count: 1 }, "2 archives · used 1 time", "2件の圧縮ファイル・1回使用"],
    ["lockWrongTries", { n: 1 }, "Wrong passcode. After 1 more mistake, you cannot enter it for a while.", null],
  ] as const)("%s with %j", (key, params, en, ja) => {
    if (!(key in messages)) return expect.unreachable(`no message ${key}`);
    setLanguage("en");
    expect(t(key as keyof typeof messages, params)).toBe(en);
    setLanguage("ja");
    if (ja !== null) expect(t(key as keyof typeof messages, params)).toBe(ja);
  });

  it("leaves a template it does not know, and a count written with grouping, alone", () => {
    expect(englishForCount("{n} things", { n: 1 })).toBe("{n} things");
    expect(englishForCount("{n} items shown", { n: "1,000" })).toBe("{n} items shown");
  });
});

describe("languages", () => {
  it.each([
    ["en", "en"],
    ["ja", "ja"],
    ["EN", "ja"],
    ["fr", "ja"],
    ["", "ja"],
    [null, "ja"],
  ])("setLanguage(%j) gives %s and marks the page", (given, language) => {
    expect(setLanguage(given)).toBe(language);
    expect(document.documentElement.lang).toBe(language);
    expect(t("loading")).toBe(language === "en" ? "Loading" : "読み込み中");
  });

  it("fills placeholders in one pass, so a value that looks like one stays literal", () => {
    expect(fill("{a} and {b}", { a: "{b}", b: "x" })).toBe("{b} and x");
    expect(fill("{missing} stays", {})).toBe("{missing} stays");
    setLanguage("en");
    expect(t("damagedSettings", { path: "/tmp/{password}" })).toContain("kept at /tmp/{password} (");
  });
});

describe("formatters", () => {
  it.each([
    ["20261217-101500_Photos_3fa9c1d2.zip", ["20261217-", "101500_", "Photos_", "3fa9c1d2.zip"]],
    ["report.final.pdf", ["report.final.pdf"]],
    ["_lead", ["_", "lead"]],
    ["plain", ["plain"]],
  ])("namePieces(%j) breaks after _ and -", (name, pieces) => {
    expect(namePieces(name)).toEqual(pieces);
    expect(namePieces(name).join("")).toBe(name);
  });

  it.each([
    [undefined, "—"],
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10240, "10 KB"],
    [12 * 1024, "12 KB"],
    [1048576, "1.0 MB"],
    [3 * 1048576, "3.0 MB"],
    [2048 * 1024 ** 4, "2048 TB"],
  ])("formatBytes(%s) is %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    [59, "en", "Just now"],
    [60, "en", "1 min ago"],
    [3599, "en", "59 min ago"],
    [3600, "en", "1 h ago"],
    [86400, "en", "1 d ago"],
    [86400, "ja", "1日前"],
    [-30, "en", "Just now"],
  ])("formatAgo %s s back in %s", (secs, language, text) => {
    setLanguage(language);
    const nowMs = Date.parse("2026-12-17T12:00:00Z");
    expect(formatAgo(new Date(nowMs - secs * 1000).toISOString(), nowMs)).toBe(text);
  });

  it("formatAgo from a week on, and of an unparsable time", () => {
    setLanguage("en");
    const nowMs = Date.parse("2026-12-17T12:00:00Z");
    const week = new Date(nowMs - 7 * 86400 * 1000).toISOString();
    expect(formatAgo(week, nowMs)).toMatch(/2026/);
    expect(formatAgo("not a time", nowMs)).toBe("not a time");
  });

  it("the small helpers", () => {
    expect(percentOf(5, 0)).toBe(0);
    expect(percentOf(150, 100)).toBe(100);
    expect(percentOf(1, 3)).toBe(33);
    expect(speedText(1_000_000, 499)).toBeNull();
    expect(speedText(0, 1000)).toBeNull();
    expect(speedText(2048, 1000)).toBe("2.0 KB/s");
    expect(shortId("0123456789abcdef")).toBe("01234567");
    expect(shortId("")).toBe("—");
    expect(baseName("/home/a/b.zip")).toBe("b.zip");
    expect(baseName("C:\\x\\y\\")).toBe("y");
    expect(baseName("/")).toBe("/");
    setLanguage("en");
    expect(formatNumber(1234567)).toBe("1,234,567");
    setLanguage("ja");
    expect(formatNumber(1234567)).toBe("1,234,567");
  });
});

describe("error texts", () => {
  it.each([
    ["PDF_REFUSED", "refused", { pdf_reason: "signed" }, "It is not encrypted because it has a digital signature. Encrypt the original document before it is signed."],
    ["PDF_REFUSED", "the PDF is refused", {}, "the PDF is refused"],
    ["UNSUPPORTED_ARCHIVE", "m", { reason: "unrecognized", identified: { confidence: "likely" } }, "It is not an archive, so it cannot be extracted."],
    ["UNSUPPORTED_ARCHIVE", "m", { reason: "unrecognized", identified: { confidence: "certain" } }, "It is not an archive, so it cannot be extracted."],
    ["UNSUPPORTED_ARCHIVE", "m", { reason: "unrecognized", identified: { confidence: "unknown" } }, "No structure that can be read as an archive was found. It is not an archive, or the end of the file is missing."],
    ["UNSAFE_ARCHIVE", "m", { reason: "ratio", entry: "big.bin" }, 'The compression ratio of "big.bin" is abnormally high and it would become extremely large when extracted (suspected ZIP bomb). Extraction was stopped.'],
    ["UNSAFE_ARCHIVE", "m", { reason: "ratio" }, "The compression ratio is abnormally high and it would become extremely large when extracted (suspected ZIP bomb). Extraction was stopped."],
    ["UNSAFE_ARCHIVE", "m", { reason: "link" }, "This archive contains a link (a symbolic link, a junction, or a hard link that points outside the archive). It could change files outside the destination, so extraction was stopped."],
    ["UNSAFE_ARCHIVE", "m", { reason: "damaged" }, "Extraction was stopped because the archive is unsafe."],
    ["UNSAFE_ARCHIVE", "m", { reason: "external_check" }, "The files written by the external tool did not pass the check afterwards (for example, hidden data streams). Extraction was stopped."],
    ["EXTERNAL_TOOL_FAILED", "7-Zip ended with 2", {}, "Extraction with the external tool failed: 7-Zip ended with 2"],
    ["INTERNAL", "internal error: exactly this", {}, "internal error: exactly this"],
    ["BACKUP_ERROR", "backup contents are inconsistent", {}, "backup contents are inconsistent"],
    ["WRONG_PASSWORD", "wrong password", null, "Wrong password."],
  ])("%s %j %j", (code, message, details, text) => {
    setLanguage("en");
    expect(errorText(code, message, details)).toBe(text);
  });

  it("names the entry in Japanese brackets", () => {
    expect(errorText("UNSAFE_ARCHIVE", "m", { reason: "duplicate", entry: "a.txt" })).toBe(
      "「a.txt」という同じ名前の項目が 2 つ以上あります。どちらを残すか決められないため、展開を中止しました。",
    );
    expect(errorText("UNSAFE_ARCHIVE", "m", { reason: "external_check" })).toContain("書き出したものが");
  });

  it.each([
    ["extract", "WRONG_PASSWORD", false, true, "password"],
    ["extract", "NO_PASSWORD", false, false, "password"],
    ["compress", "WRONG_PASSWORD", false, true, "retry"],
    ["compress", "WRONG_PASSWORD", false, false, "dismiss"],
    ["extract", "CORRUPT_ARCHIVE", true, true, "guide"],
    ["extract", "INSUFFICIENT_SPACE", false, true, "reveal"],
    ["extract", "INPUT_NOT_FOUND", false, true, "dismiss"],
  ])("failureAction(%s, %s, guide %s, retry %s) is %s", (kind, code, guide, retry, action) => {
    expect(failureAction(kind, code, guide, retry)).toBe(action);
  });
});

describe("job texts", () => {
  it("phase labels", () => {
    setLanguage("en");
    expect(jobs.phaseLabel(null, "pdf_protect")).toBe("Encrypting");
    expect(jobs.phaseLabel("compress", "pdf_protect_each")).toBe("Encrypting");
    expect(jobs.phaseLabel("verify", "pdf_protect")).toBe("Verifying");
    expect(jobs.phaseLabel(null, "extract")).toBe("Verifying and extracting");
    expect(jobs.phaseLabel(null, "compress")).toBe("Preparing");
    expect(jobs.phaseLabel("hash", "compress")).toBe("Calculating the hash");
  });

  it("kept reasons, tools, integrity and conflicts", () => {
    setLanguage("en");
    expect(jobs.keptReasonText("SOMETHING_NEW", "the back end's text")).toBe("the back end's text");
    expect(jobs.keptReasonText("CANCELLED", "x")).toBe("Kept, because it was canceled.");
    expect(jobs.integrityText({ integrity: "external", tool: "un_rar" })).toBe("Extracted with UnRAR · Kesra-ZIP checked only names and sizes");
    expect(jobs.integrityText({ integrity: "external", tool: null })).toBe("Extracted with External tool · Kesra-ZIP checked only names and sizes");
    expect(jobs.integrityText({ integrity: "authenticated", matched: "ledger_search" })).toBe("Opened with another password from the ledger");
    expect(jobs.integrityText({ integrity: "checksum", encrypted: true })).toBe("Decrypted with the password you typed · checksum matches");
    expect(jobs.integrityText({ integrity: "none" })).toBe("Not encrypted · no damage check (this format has no check data)");
    expect(jobs.conflictLines({ overwritten: 2, skipped: 1 })).toEqual(["Overwritten: 2", "Skipped: 1"]);
    expect(jobs.conflictLines(null)).toEqual([]);
    expect(jobs.passwordSourceText("manual")).toBe("Opened with the password you typed");
    expect(jobs.passwordSourceText(null)).toBeNull();
  });

  it("compress-each, many entries and guess times", () => {
    setLanguage("en");
    expect(jobs.compressEachSummary({ total: 1200, succeeded: 1199, failed: 1, cancelled: true })).toBe(
      "Created 1,199 of 1,200 · 1 failed · Stopped partway",
    );
    expect(jobs.compressEachSummary({ total: 2, succeeded: 2, failed: 0, cancelled: false })).toBe("Created 2 of 2");
    expect(jobs.compressEachConfirmText("photos", 1500)).toBe(
      "Makes 1,500 items in photos into separate ZIPs (1,500). 1,500 records are added to the ledger too.",
    );
    expect(jobs.compressEachConfirmText(null, 3)).toBe("Makes 3 selected items into separate ZIPs (3). 3 records are added to the ledger too.");
    expect(jobs.manyEntriesQuestion(100001, false)).toBe("There are more than 100,001 items. Keep extracting?");
    expect(jobs.guessTimeText({ unit: "days", amount: 3 })).toBe("about 3 days");
    expect(jobs.guessTimeText({ unit: "eons", amount: 3 })).toBe("Practically impossible (a billion years or more)");
    setLanguage("ja");
    expect(jobs.guessTimeText({ unit: "many_years", amount: 0 })).toBe("1万年以上");
  });

  it.each([
    ["a.TGZ", true],
    ["a.zip.txt", false],
    ["b.7z", true],
    ["noext", false],
    ["x.tar.zst", true],
  ])("looksLikeArchive(%s) is %s", (name, yes) => {
    expect(jobs.looksLikeArchive(name)).toBe(yes);
  });

  it("active jobs", () => {
    expect(["running", "waiting", "done", "failed"].map((status) => jobs.isActiveJob({ status }))).toEqual([true, true, false, false]);
  });
});

describe("lock rules", () => {
  it.each([
    ["1234", true],
    ["0000", true],
    ["12a4", false],
    ["123", false],
    ["12345", false],
    ["１２３４", false],
    ["1234\n", false],
  ])("isFourDigits(%j) is %s", (text, yes) => {
    expect(isFourDigits(text)).toBe(yes);
  });

  it("timeOfDay gives hour and minute of the local time, written as the page's language writes it", () => {
    const at = new Date(2026, 11, 17, 21, 5).getTime() / 1000;
    setLanguage("ja");
    expect(timeOfDay(at)).toBe("21:05");
    setLanguage("en");
    expect(timeOfDay(at)).toBe("09:05 PM");
  });
});
