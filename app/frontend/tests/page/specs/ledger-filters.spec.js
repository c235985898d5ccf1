// The ledger list's search and paging: a search without a match, the filters' request keys, the
// debounced search, Show more and texts that look like markup.
import assert from "node:assert/strict";
import { calls, ID, openLedger, pause, settled, shownIds, text } from "../ledger-page.js";

const T = {
  en: {
    all: "1,250 in all",
    noMatch: 'No records match "zzqqy"',
    conditions: "No records match the conditions",
    showing: "Showing 200 of 1,250",
    showing400: "Showing 400 of 1,250",
  },
  ja: {
    all: "全 1,250 件",
    noMatch: "「zzqqy」に一致する記録はありません",
    conditions: "条件に一致する記録はありません",
    showing: "1,250 件中 200 件を表示",
    showing400: "1,250 件中 400 件を表示",
  },
};

export default [
  {
    name: 'a search without a match, a filter alone, the filters\' request keys, and "abc" typed quickly sends one request 120 ms after the last key',
    async run(page, { lang, shot }) {
      await openLedger(page, lang);
      await page.fill("[data-ledger-search]", "zzqqy");
      await page.waitFor("the empty state", () => document.querySelector("[data-ledger-empty]") !== null);
      assert.equal(await text(page, "[data-ledger-empty] h2"), T[lang].noMatch);
      assert.equal(await text(page, "[data-ledger-count]"), lang === "en" ? "0 matches" : "0 件が一致");
      await shot("ledger-no-match");
      assert.deepEqual(await page.axe(), []);
      await page.fill("[data-ledger-search]", "");
      await page.waitFor("the rows again", () => document.querySelector("[data-record]") !== null);
      await page.eval(() => {
        const select = document.querySelector('[data-filter="format"]');
        select.value = "pdf";
        select.dispatchEvent(new Event("change", { bubbles: true }));
        const pw = document.querySelector('[data-filter="password"]');
        pw.value = "without";
        pw.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await settled(page);
      const asked = (await calls(page, "ledger_page")).at(-1);
      assert.deepEqual([asked.query, asked.encrypted, asked.format], ["", false, "pdf"]);
      const body = await text(page, "[data-ledger-empty] h2");
      if (body !== null) assert.equal(body, T[lang].conditions);
      // "abc" typed quickly sends one request 120 ms after the last key, with the filters kept.
      await page.eval(() => window.__kesraTest.clock.freeze());
      const before = (await calls(page, "ledger_page")).length;
      await page.click("[data-ledger-search]");
      await page.keys("a", "b", "c");
      await pause(page);
      await page.eval(() => window.__kesraTest.clock.advance(119));
      await pause(page);
      assert.equal((await calls(page, "ledger_page")).length, before);
      await page.eval(() => window.__kesraTest.clock.advance(1));
      await settled(page);
      const typed = (await calls(page, "ledger_page")).slice(before);
      assert.deepEqual(typed.map((a) => [a.query, a.format]), [["abc", "pdf"]]);
    },
  },
  {
    name: "the first 200 of 1,250; Show more appends the next page; markup in labels and notes stays text",
    async run(page, { lang }) {
      await openLedger(page, lang, { width: 1200, height: 700 });
      assert.equal(await text(page, "[data-ledger-count]"), T[lang].all);
      assert.equal(await text(page, "[data-showing]"), T[lang].showing);
      assert.equal((await shownIds(page)).length, 200);
      await page.click("[data-show-more]");
      await page.waitFor("400 rows", () => document.querySelectorAll("[data-record]").length === 400);
      assert.equal(await text(page, "[data-showing]"), T[lang].showing400);
      const asked = (await calls(page, "ledger_page")).at(-1);
      assert.deepEqual([asked.offset, asked.limit], [200, 200]);
      const odd = await page.eval((id) => {
        const row = document.querySelector(`[data-record="${id}"]`);
        return {
          label: row.querySelector("[data-record-label]").textContent,
          note: row.querySelector("[data-note-line]").textContent,
          injected: window.__injected ?? null,
          images: row.querySelectorAll("img, b").length,
        };
      }, ID(8));
      assert.equal(odd.label, '<img src=x onerror="window.__injected=1">report\nsecond line.zip');
      assert.ok(odd.note.startsWith("line one\nline two <b>bold</b>"), odd.note);
      assert.deepEqual([odd.injected, odd.images], [null, 0]);
    },
  },
];
