// The ledger list: table and cards by the window's width, the empty ledger, a search without a
// match, the load error with Reload, the debounced search, sorting, paging and texts that look like
// markup.
import assert from "node:assert/strict";
import { calls, ID, openLedger, pause, settled, shownIds, text } from "../ledger-page.js";

const T = {
  en: {
    title: "Password ledger",
    all: "1,250 in all",
    zero: "0 in all",
    noneYet: "No records yet",
    noMatch: 'No records match "zzqqy"',
    conditions: "No records match the conditions",
    showing: "Showing 200 of 1,250",
    showing400: "Showing 400 of 1,250",
    headers: ["Details", "Created", "File name after compressing", "Size", "Password", "Hash"],
    reload: "Reload",
    failed: "Could not load the ledger: ",
  },
  ja: {
    title: "パスワード台帳",
    all: "全 1,250 件",
    zero: "全 0 件",
    noneYet: "まだ記録がありません",
    noMatch: "「zzqqy」に一致する記録はありません",
    conditions: "条件に一致する記録はありません",
    showing: "1,250 件中 200 件を表示",
    showing400: "1,250 件中 400 件を表示",
    headers: ["詳細", "圧縮日時", "圧縮後のファイル名", "サイズ", "パスワード", "ハッシュ"],
    reload: "再読み込み",
    failed: "台帳を読み込めませんでした：",
  },
};

const layout = (page) => page.eval(() => document.querySelector("[data-ledger-view]").dataset.layout);
const sortState = (page) =>
  page.eval(() => Object.fromEntries([...document.querySelectorAll("th[aria-sort]")].map((th) => [th.querySelector("[data-sort-header]").dataset.sortHeader, th.getAttribute("aria-sort")])));

export default [
  {
    name: "the table in the dark",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { scenario: "ledger-size-30" });
      await shot("ledger-cards");
      assert.deepEqual(await page.axe(), []);
      await page.resize(1200, 700);
      await page.waitFor("the table", () => document.querySelector("[data-ledger-table]") !== null);
      await shot("ledger-table");
    },
  },
  {
    name: "cards below 1100 pixels, the table from there, swapped live without a reload",
    async run(page, { lang, shot }) {
      await openLedger(page, lang);
      assert.equal(await text(page, "[data-ledger-view] h1"), T[lang].title);
      assert.equal(await layout(page), "cards");
      assert.equal(await page.eval(() => document.activeElement?.hasAttribute("data-ledger-search")), true);
      assert.equal(await text(page, "[data-ledger-count]"), T[lang].all);
      assert.equal(await text(page, "[data-showing]"), T[lang].showing);
      assert.equal((await shownIds(page)).length, 200);
      assert.equal(await page.eval(() => document.querySelector("[data-sort-select]") !== null), true);
      await shot("ledger-cards");
      assert.deepEqual(await page.axe(), []);
      const before = (await calls(page, "ledger_page")).length;
      await page.resize(1200, 700);
      await page.waitFor("the table", () => document.querySelector("[data-ledger-table]") !== null);
      const headers = await page.eval(() => [...document.querySelectorAll("[data-ledger-table] thead th")].map((th) => th.textContent.trim()));
      assert.deepEqual(headers, T[lang].headers);
      assert.deepEqual(await sortState(page), { created_at: "descending", label: "none", zip_size: "none" });
      assert.equal(await page.eval(() => document.querySelector("[data-sort-select]")), null);
      await shot("ledger-table");
      assert.deepEqual(await page.axe(), []);
      await page.resize(760, 600);
      await page.waitFor("the cards", () => document.querySelector("[data-ledger-cards]") !== null);
      assert.equal((await calls(page, "ledger_page")).length, before);
    },
  },
  {
    name: "Name sorts A to Z then Z to A, Size starts with the largest; the card select and direction",
    async run(page, { lang }) {
      await openLedger(page, lang, { width: 1200, height: 700 });
      await page.waitFor("the table", () => document.querySelector("[data-ledger-table]") !== null);
      const last = async () => (await calls(page, "ledger_page")).at(-1);
      for (const [key, state, descending] of [
        ["label", "ascending", false],
        ["label", "descending", true],
        ["zip_size", "descending", true],
      ]) {
        await page.click(`[data-sort-header="${key}"]`);
        await settled(page);
        const asked = await last();
        assert.deepEqual([asked.sort, asked.descending, asked.offset, asked.limit], [key, descending, 0, 200]);
        assert.equal((await sortState(page))[key], state);
      }
      const sizes = await page.eval(() => window.__kesraTest.app.page.ledger.results.slice(0, 3).map((r) => r.zip_size));
      assert.ok(sizes[0] >= sizes[1] && sizes[1] >= sizes[2], String(sizes));
      await page.resize(760, 600);
      await page.waitFor("the cards", () => document.querySelector("[data-sort-direction]") !== null);
      assert.equal(await page.eval(() => document.querySelector("[data-sort-select]").value), "zip_size");
      await page.click("[data-sort-direction]");
      await settled(page);
      assert.deepEqual([(await last()).sort, (await last()).descending], ["zip_size", false]);
      assert.equal(await page.eval(() => document.querySelector("[data-sort-direction]").dataset.sortDirection), "ascending");
    },
  },
  {
    name: "an empty ledger shows No records yet and 0 in all",
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { scenario: "ledger-empty" });
      assert.equal(await text(page, "[data-ledger-empty] h2"), T[lang].noneYet);
      assert.equal(await text(page, "[data-ledger-count]"), T[lang].zero);
      assert.equal(await page.eval(() => document.querySelector("[data-ledger-footer]")), null);
      await shot("ledger-empty");
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "a search without a match, a filter alone, and the filters' request keys",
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
    },
  },
  {
    name: '"abc" typed quickly sends one request 120 ms after the last key',
    async run(page, { lang }) {
      await openLedger(page, lang);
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
      const asked = (await calls(page, "ledger_page")).slice(before);
      assert.deepEqual(asked.map((a) => a.query), ["abc"]);
    },
  },
  {
    name: "a failed load shows the alert with Reload, which loads again",
    async run(page, { lang, shot }) {
      await page.goto({ lang });
      await page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
      await page.eval(() =>
        window.__kesraTest.fake.failNext("ledger_page", { code: "DB_ERROR", message: "database error: disk I/O error" }),
      );
      await page.click('[data-nav="ledger"]');
      await page.waitFor("the alert", () => document.querySelector("[data-ledger-error]") !== null);
      const alert = await text(page, "[data-ledger-error] p");
      assert.ok(alert.startsWith(T[lang].failed), alert);
      assert.equal(await text(page, "[data-ledger-count]"), "");
      await shot("ledger-error");
      assert.deepEqual(await page.axe(), []);
      await (await page.byRole("button", T[lang].reload)).click();
      await page.waitFor("the rows", () => document.querySelector("[data-record]") !== null);
      assert.equal(await page.eval(() => document.querySelector("[data-ledger-error]")), null);
    },
  },
  {
    name: "Show more appends the next page; markup in labels and notes stays text",
    async run(page, { lang }) {
      await openLedger(page, lang, { width: 1200, height: 700 });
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
