// A record's details: the lines of a ZIP, a PDF and an extraction, the entries preview with Show
// all, the note editor, the hash check, and the entries dialog's paging.
import assert from "node:assert/strict";
import { calls, ID, openDetails, openLedger, pause, text } from "../ledger-page.js";

const T = {
  en: {
    pages: "12 pages",
    showAll: "Show all (21 items)",
    addNote: "Add a note",
    checkZip: "Check this ZIP",
    checkArchive: "Check this archive",
    matches: "Matches the ledger's record (unchanged since when created)",
    differs: "Does not match. It is a different file, or it was changed after it was created.",
    fromArchive: "This list was read from the archive",
    count: "5,321 items",
    open: "Open details",
    close: "Close details",
  },
  ja: {
    pages: "12 ページ",
    showAll: "すべて表示（21 項目）",
    addNote: "メモを追加",
    checkZip: "このZIPを照合",
    checkArchive: "この圧縮ファイルを照合",
    matches: "台帳の記録と一致しました（作成時から変更なし）",
    differs: "一致しません。別のファイルか、作成後に変更されています。",
    fromArchive: "圧縮ファイルから読み取った一覧です",
    count: "5,321 項目",
    open: "詳細を開く",
    close: "詳細を閉じる",
  },
};

const details = (page, n) =>
  page.eval((id) => {
    const region = document.getElementById(`ledger-details-${id}`);
    return {
      terms: [...region.querySelectorAll("dt")].map((d) => d.textContent.trim()),
      values: [...region.querySelectorAll("dd")].map((d) => d.textContent.replace(/\s+/g, " ").trim()),
      preview: region.querySelectorAll("[data-preview] li").length,
      check: region.querySelector("[data-check]")?.textContent.trim() ?? null,
      share: region.querySelector("[data-share-menu]") !== null,
    };
  }, ID(n));

const records = (page) => page.eval(() => window.__kesraTest.app.page.ledger.results);

export default [
  {
    name: "a ZIP's details: the toggle's state, 20 of 21 entries and Show all",
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { width: 1200, height: 800, scenario: "ledger-size-30" });
      const toggle = `[data-record="${ID(0)}"] [data-details-toggle]`;
      const before = await page.eval((s) => {
        const b = document.querySelector(s);
        return [b.getAttribute("aria-expanded"), b.getAttribute("aria-controls"), b.getAttribute("aria-label")];
      }, toggle);
      assert.deepEqual(before, ["false", `ledger-details-${ID(0)}`, T[lang].open]);
      await openDetails(page, 0);
      const after = await page.eval((s) => [document.querySelector(s).getAttribute("aria-expanded"), document.querySelector(s).getAttribute("aria-label")], toggle);
      assert.deepEqual(after, ["true", T[lang].close]);
      await page.waitFor("the preview", (id) => document.querySelector(`#ledger-details-${id} [data-preview]`) !== null, ID(0));
      const d = await details(page, 0);
      assert.equal(d.preview, 20);
      assert.equal(await text(page, `#ledger-details-${ID(0)} [data-show-all]`), T[lang].showAll);
      assert.equal(d.check, T[lang].checkZip);
      assert.equal(d.share, true);
      assert.deepEqual((await calls(page, "record_entries")).map((a) => [a.offset, a.limit, a.filter]), [[0, 20, ""]]);
      await shot("details-zip");
      assert.deepEqual(await page.axe(), []);
      // Closed and opened again, the preview is kept; a refresh keeps the details open.
      await page.click(toggle);
      await openDetails(page, 0);
      await page.eval(() => window.__kesraTest.app.page.ledger.refresh({ keepLoaded: true }));
      await pause(page);
      assert.equal(await page.eval((id) => document.getElementById(`ledger-details-${id}`) !== null, ID(0)), true);
      assert.equal((await calls(page, "record_entries")).length, 1);
    },
  },
  {
    name: "a PDF has no Originals and counts pages; an extraction names its archive",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { width: 1200, height: 800, scenario: "ledger-size-30" });
      await openDetails(page, 1);
      const pdf = await details(page, 1);
      assert.ok(!pdf.terms.includes(lang === "en" ? "Originals" : "元ファイル"), pdf.terms.join());
      assert.equal(pdf.values[pdf.terms.indexOf("PDF")], T[lang].pages);
      await shot("details-pdf");
      assert.deepEqual(await page.axe(), []);
      await page.click(`[data-record="${ID(1)}"] [data-details-toggle]`);
      await openDetails(page, 2);
      await page.waitFor("the preview", (id) => document.querySelector(`#ledger-details-${id} [data-preview]`) !== null, ID(2));
      const extracted = await details(page, 2);
      assert.deepEqual(extracted.terms.slice(1, 3), lang === "en" ? ["Archive", "Extracted to"] : ["圧縮ファイル", "展開先"]);
      assert.equal(extracted.check, T[lang].checkArchive);
      assert.equal(extracted.share, false);
      assert.ok(extracted.values.join(" ").includes(T[lang].fromArchive));
      assert.equal(await page.eval((id) => document.querySelector(`[data-record="${id}"] [data-share-menu]`), ID(2)), null);
      await shot("details-extracted");
      assert.deepEqual(await page.axe(), []);
      // Neither a failed record nor one without a hash can be checked or passed on.
      await openDetails(page, 3);
      assert.equal(await page.eval((id) => document.querySelector(`#ledger-details-${id} [data-check]`).disabled, ID(3)), true);
      assert.equal(await page.eval((id) => document.querySelector(`[data-record="${id}"] [data-share-menu]`), ID(3)), null);
    },
  },
  {
    name: "the note: Escape keeps the old one though the field loses focus; Enter saves an emptied one",
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { scenario: "ledger-size-30" });
      await openDetails(page, 0);
      await page.waitFor("the preview", (id) => document.querySelector(`#ledger-details-${id} [data-preview]`) !== null, ID(0));
      await shot("details-cards");
      const button = `#ledger-details-${ID(0)} [data-note-button]`;
      const editor = `#ledger-details-${ID(0)} [data-note-editor]`;
      await page.click(button);
      await page.waitFor("the editor with the focus", (s) => document.activeElement === document.querySelector(s), editor);
      assert.equal(await page.eval((s) => document.querySelector(s).value, editor), "family trip");
      await page.keys("End", "x", "y", "Escape");
      await page.waitFor("the button again", (s) => document.querySelector(s) !== null, button);
      assert.equal(await text(page, button), "family trip");
      assert.deepEqual(await calls(page, "note_update"), []);
      await page.click(button);
      await page.waitFor("the editor", (s) => document.activeElement === document.querySelector(s), editor);
      await page.fill(editor, "");
      await page.keys("Enter");
      await page.waitFor("the saved note", (s) => window.__kesraTest.fake.callsOf("note_update").length === 1 && document.querySelector(s) !== null, button);
      await page.waitFor("Add a note", (s, want) => document.querySelector(s)?.textContent.trim() === want, button, T[lang].addNote);
      assert.deepEqual(await calls(page, "note_update"), [{ id: ID(0), note: "" }]);
      // A failed save keeps the note and says why.
      await page.eval(() => window.__kesraTest.fake.failNext("note_update", { code: "DB_ERROR", message: "database error: database is locked" }));
      await page.click(button);
      await page.waitFor("the editor", (s) => document.activeElement === document.querySelector(s), editor);
      await page.fill(editor, "a\n<b>note</b>");
      await page.eval(() => document.activeElement.blur());
      await page.waitFor("the error toast", () => window.__kesraTest.toasts.some((t) => t.title === "database error: database is locked"));
      assert.equal(await text(page, button), T[lang].addNote);
      assert.equal((await calls(page, "note_update")).length, 2);
    },
  },
  {
    name: "a mismatching, then a matching hash check",
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { width: 1200, height: 800, scenario: "ledger-size-30" });
      await openDetails(page, 0);
      const own = (await records(page))[0].output_path;
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/home/kesra/Downloads/other.zip"));
      await page.click(`#ledger-details-${ID(0)} [data-check]`);
      await page.waitFor("the mismatch", (id) => document.querySelector(`#ledger-details-${id} [data-check-result="mismatch"]`) !== null, ID(0));
      assert.equal(await text(page, `#ledger-details-${ID(0)} [data-check-result]`), T[lang].differs);
      await shot("details-mismatch");
      await page.eval((p) => window.__kesraTest.fake.queueDialogAnswer(p), own);
      await page.click(`#ledger-details-${ID(0)} [data-check]`);
      await page.waitFor("the match", (id) => document.querySelector(`#ledger-details-${id} [data-check-result="match"]`) !== null, ID(0));
      assert.equal(await text(page, `#ledger-details-${ID(0)} [data-check-result]`), T[lang].matches);
      assert.deepEqual((await calls(page, "verify_file_hash")).map((a) => a.path), ["/home/kesra/Downloads/other.zip", own]);
      assert.deepEqual(await page.axe(), []);
      // Cancelling the chooser changes nothing.
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer(null));
      await page.click(`#ledger-details-${ID(0)} [data-check]`);
      await pause(page);
      assert.equal((await calls(page, "verify_file_hash")).length, 2);
      assert.equal(await page.eval((id) => document.querySelector(`#ledger-details-${id} [data-check-result="match"]`) !== null, ID(0)), true);
    },
  },
  {
    name: "the entries dialog: one request 150 ms after typing, and a jump to row 5000 loads pages 24 and 25",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { width: 1200, height: 800, scenario: "ledger-size-30" });
      await openDetails(page, 9);
      await page.waitFor("Show all", (id) => document.querySelector(`#ledger-details-${id} [data-show-all]`) !== null, ID(9));
      await page.click(`#ledger-details-${ID(9)} [data-show-all]`);
      await page.waitFor("the list", () => document.querySelector("[data-entries-list] [data-entry-row] span[title]") !== null);
      assert.equal(await text(page, "[data-entries-count]"), T[lang].count);
      await shot("entries-dialog");
      assert.deepEqual(await page.axe(), []);
      const paged = async () => (await calls(page, "record_entries")).filter((a) => a.limit === 200).map((a) => [a.filter, a.offset / 200]);
      assert.deepEqual(await paged(), [["", 0]]);
      await page.eval(() => {
        const list = document.querySelector("[data-entries-list]");
        list.scrollTop = 5000 * 28;
        list.dispatchEvent(new Event("scroll"));
      });
      await page.waitFor("row 5000", () => document.querySelector('[data-entry-row="5000"] span[title]') !== null);
      assert.deepEqual(await paged(), [["", 0], ["", 24], ["", 25]]);
      await page.eval(() => window.__kesraTest.clock.freeze());
      await page.click("[data-entries-filter]");
      await page.keys("f", "i", "l", "e", "-", "9");
      await pause(page);
      await page.eval(() => window.__kesraTest.clock.advance(149));
      await pause(page);
      assert.equal((await paged()).length, 3);
      await page.eval(() => window.__kesraTest.clock.advance(1));
      await page.waitFor("the filtered list", () => document.querySelector("[data-entry-row='0'] span[title]")?.title === "folder-0/file-9.txt");
      assert.deepEqual((await paged()).slice(3), [["file-9", 0]]);
      await page.keys("Escape");
      await page.waitFor("the dialog gone", () => document.querySelector("[data-entries-list]") === null);
    },
  },
];
