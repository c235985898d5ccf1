// The quick panel's rows of the other kinds of work: a PDF protected from the file manager (one and
// several), the separate ZIPs of compress-each with a failed item, and an extraction of a format
// Kesra-ZIP does not extract with its two ways on.
import assert from "node:assert/strict";
import { calls, EACH_HALF_DONE, JOB, settle, text } from "../archive-page.js";
import { fitShot, launch, openQuick } from "../quick-page.js";

const LZH = { id: "lzh", name: "LZH", kind: "archive", builtin: "planned", tools: [{ id: "seven_zip", name: "7-Zip", exe: "7zz", available: true }] };
const T = {
  en: {
    saved: "The password was saved in the ledger",
    copied: /^Password copied · cleared in \d+ s$/,
    copyAgain: "Copy again",
    openFolder: "Open the destination folder",
    pdfEach: "Encrypted 1. 1 failed.",
    each: "Created 1 of 2 · 1 failed",
    failedItem: (name) => `${name}: `,
    unsupported: "Unsupported format: An archive in LZH format",
    toMakeItWork: "To make it work",
    learnMore: "Learn more",
    createTwo: "Create 2 ZIPs",
  },
  ja: {
    saved: "パスワードは台帳に保存しました",
    copied: /^パスワードをコピーしました · \d+秒後に消去$/,
    copyAgain: "もう一度コピー",
    openFolder: "保存先フォルダを開く",
    pdfEach: "1 件を暗号化しました。失敗は 1 件です。",
    each: "2 件中 1 件を作成 · 1 件失敗",
    failedItem: (name) => `${name}：`,
    unsupported: "非対応の形式です：LZH 形式の圧縮ファイル",
    toMakeItWork: "対応させるには",
    learnMore: "詳しく見る",
    createTwo: "2 個の ZIP を作成",
  },
};

const rowDone = (page, what) => page.waitFor(what, () => document.querySelector("[data-quick-job][data-quick-state=done] [data-quick-result]") !== null);
const buttonsOf = (page, row) =>
  page.eval((s) => [...document.querySelectorAll(`${s} button`)].map((b) => b.textContent.replace(/\s+/g, " ").trim()), row);
const failureLines = (page) =>
  page.eval(() => [...document.querySelectorAll("[data-quick-job] p.text-danger-ink")].map((p) => ({ text: p.textContent.trim(), title: p.title })));

export default [
  {
    name: "a PDF protected from the file manager: the copy line and Copy again; several PDFs: the count line in warning and the failed item with its path",
    async run(page, { lang, shot }) {
      await openQuick(page, lang);
      await page.eval(() => (window.__kesraTest.fake.world.settings.clipboard.auto_copy = false));
      await launch(page, [{ kind: "pdf_protect", paths: ["/home/u/report.pdf"] }]);
      await rowDone(page, "the protected PDF");
      const [started] = await calls(page, "pdf_protect_start");
      assert.deepEqual(started.paths, ["/home/u/report.pdf"]);
      assert.equal(await text(page, "[data-quick-result]"), T[lang].saved);
      assert.deepEqual(await buttonsOf(page, "[data-quick-job]"), [T[lang].copyAgain, T[lang].openFolder]);
      await (await page.byRole("button", T[lang].copyAgain)).click();
      await page.waitFor("the copy line", () => /\d/.test(document.querySelector("[data-quick-result]")?.textContent ?? ""));
      assert.match(await text(page, "[data-quick-result]"), T[lang].copied);
      await fitShot(page, shot, "quick-pdf-protected");

      await openQuick(page, lang);
      await launch(page, [{ kind: "pdf_protect", paths: ["/home/u/a.pdf", "/home/u/signed.pdf"] }]);
      await rowDone(page, "the protected PDFs");
      assert.deepEqual((await calls(page, "pdf_protect_start")).at(-1).paths, ["/home/u/a.pdf", "/home/u/signed.pdf"]);
      assert.equal(await text(page, "[data-quick-result]"), T[lang].pdfEach);
      assert.equal(await page.eval(() => document.querySelector("[data-quick-result]").classList.contains("text-warning-ink")), true);
      const [failed] = await failureLines(page);
      assert.ok(failed.text.startsWith(T[lang].failedItem("signed.pdf")), failed.text);
      assert.equal(failed.title, "/home/u/signed.pdf");
      await (await page.byRole("button", T[lang].openFolder)).click();
      await page.waitFor("the folder shown", () => window.__kesraTest.fake.callsOf("reveal_in_folder").length > 0);
      assert.deepEqual((await calls(page, "reveal_in_folder")).map((a) => a.path), ["/home/u/a_protected.pdf"]);
      await fitShot(page, shot, "quick-pdf-each");
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "compress-each from the file manager: several items ask first; Create 2 ZIPs gives the summary with the failed item and the first result's folder",
    async run(page, { lang, shot }) {
      await openQuick(page, lang);
      await launch(page, [{ kind: "compress_each", paths: ["/home/u/a.txt", "/home/u/b.txt"] }], [[JOB(71), [{ event: "queued" }, "return", { event: "started" }, { event: "done", outcome: EACH_HALF_DONE }]]]);
      // Several items ask first whether to make one ZIP or separate ones.
      await page.waitFor("the separate-ZIPs question", () => document.querySelector("[data-quick-question=each]") !== null);
      assert.deepEqual(await calls(page, "compress_each_start"), []);
      await (await page.byRole("button", T[lang].createTwo)).click();
      await settle(page);
      await rowDone(page, "the compress-each row");
      assert.deepEqual((await calls(page, "compress_each_start")).at(-1).paths, ["/home/u/a.txt", "/home/u/b.txt"]);
      assert.equal(await text(page, "[data-quick-result]"), T[lang].each);
      assert.equal(await page.eval(() => document.querySelector("[data-quick-result]").classList.contains("text-warning-ink")), true);
      const lines = await failureLines(page);
      assert.equal(lines.length, 1);
      assert.ok(lines[0].text.startsWith(T[lang].failedItem("b.txt")), lines[0].text);
      assert.equal(lines[0].title, "/home/u/b.txt");
      await (await page.byRole("button", T[lang].openFolder)).click();
      await page.waitFor("the folder shown", () => window.__kesraTest.fake.callsOf("reveal_in_folder").length > 0);
      assert.deepEqual((await calls(page, "reveal_in_folder")).map((a) => a.path), ["/home/u/a.zip"]);
      await fitShot(page, shot, "quick-compress-each");
    },
  },
  {
    name: "an extraction of an unsupported format: its title, Learn more asks the identify window for the file, To make it work opens the offer",
    async run(page, { lang, shot }) {
      await openQuick(page, lang);
      await launch(page, [{ kind: "extract", paths: ["/home/u/old.lzh"] }], [[JOB(72), [{ event: "queued" }, "return", { event: "error", code: "UNSUPPORTED_FORMAT", message: "unsupported format", format: LZH }]]]);
      await page.waitFor("the failed row", () => document.querySelector("[data-quick-job] [data-quick-error]") !== null);
      assert.equal(await text(page, "[data-quick-error]"), T[lang].unsupported);
      assert.deepEqual(await buttonsOf(page, "[data-quick-job]"), [T[lang].toMakeItWork, T[lang].learnMore]);
      await fitShot(page, shot, "quick-unsupported");
      assert.deepEqual(await page.axe(), []);
      await (await page.byRole("button", T[lang].learnMore)).click();
      await page.waitFor("the identify window asked", () => window.__kesraTest.fake.callsOf("inspect_in_popup").length === 1);
      assert.deepEqual((await calls(page, "inspect_in_popup"))[0].paths, ["/home/u/old.lzh"]);
      await (await page.byRole("button", T[lang].toMakeItWork)).click();
      await page.waitFor("the offer in the row", () => document.querySelector("[data-quick-job] [data-format-help]") !== null);
      assert.equal(await text(page, "[data-quick-error]"), T[lang].unsupported);
    },
  },
];
