// The ledger list's layouts: table and cards by the window's width (light and dark), sorting, the
// empty ledger and the load error with Reload. The search, filters and paging are in
// ledger-filters.spec.js, so that the two run side by side.
import assert from "node:assert/strict";
import { calls, computedRole, ID, openLedger, settled, text } from "../ledger-page.js";

const T = {
  en: {
    title: "Password ledger",
    zero: "0 in all",
    noneYet: "No records yet",
    headers: ["Details", "Created", "File name after compressing", "Size", "Password", "Hash"],
    reload: "Reload",
    failed: "Could not load the ledger: ",
  },
  ja: {
    title: "パスワード台帳",
    zero: "全 0 件",
    noneYet: "まだ記録がありません",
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
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "the table, its header, rows and cells, an open record's details among them, are a table's to assistive technology",
    async run(page, { lang }) {
      await openLedger(page, lang, { scenario: "ledger-size-30", width: 1200, height: 700 });
      await page.waitFor("the table", () => document.querySelector("[data-ledger-table]") !== null);
      await page.click(`[data-record="${ID(1)}"] [data-details-toggle]`);
      await page.waitFor("the details", (id) => document.getElementById(`ledger-details-${id}`) !== null, ID(1));
      const rec = `[data-ledger-table] [data-record="${ID(1)}"]`;
      const details = `${rec} + tr`;
      const roles = {};
      for (const [what, selector] of Object.entries({
        table: "[data-ledger-table]",
        header: "[data-ledger-table] thead tr",
        sortable: "[data-ledger-table] th[aria-sort]",
        row: rec,
        cell: `${rec} > td:nth-child(3)`,
        details,
        detailsCell: `${details} > td:nth-child(2)`,
      }))
        roles[what] = await computedRole(page, selector);
      assert.deepEqual(roles, { table: "table", header: "row", sortable: "columnheader", row: "row", cell: "cell", details: "row", detailsCell: "cell" });
    },
  },
  {
    name: "cards below 1100 pixels and the table from there, swapped live; Name sorts A to Z then Z to A, Size starts with the largest",
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { scenario: "ledger-size-30" });
      assert.equal(await text(page, "[data-ledger-view] h1"), T[lang].title);
      assert.equal(await layout(page), "cards");
      assert.equal(await page.eval(() => document.activeElement?.hasAttribute("data-ledger-search")), true);
      assert.equal(await page.eval(() => document.querySelector("[data-sort-select]") !== null), true);
      await shot("ledger-cards");
      assert.deepEqual(await page.axe(), []);
      const asked = async () => (await calls(page, "ledger_page")).length;
      const before = await asked();
      await page.resize(1200, 700);
      await page.waitFor("the table", () => document.querySelector("[data-ledger-table]") !== null);
      const headers = await page.eval(() => [...document.querySelectorAll("[data-ledger-table] thead th")].map((th) => th.textContent.trim()));
      assert.deepEqual(headers, T[lang].headers);
      assert.deepEqual(await sortState(page), { created_at: "descending", label: "none", zip_size: "none" });
      assert.equal(await page.eval(() => document.querySelector("[data-sort-select]")), null);
      assert.equal(await asked(), before);
      await shot("ledger-table");
      assert.deepEqual(await page.axe(), []);
      const last = async () => (await calls(page, "ledger_page")).at(-1);
      for (const [key, state, descending] of [
        ["label", "ascending", false],
        ["label", "descending", true],
        ["zip_size", "descending", true],
      ]) {
        await page.click(`[data-sort-header="${key}"]`);
        await settled(page);
        const sent = await last();
        assert.deepEqual([sent.sort, sent.descending, sent.offset, sent.limit], [key, descending, 0, 200]);
        assert.equal((await sortState(page))[key], state);
      }
      const sizes = await page.eval(() => window.__kesraTest.app.page.ledger.results.slice(0, 3).map((r) => r.zip_size));
      assert.ok(sizes[0] >= sizes[1] && sizes[1] >= sizes[2], String(sizes));
      // Back to cards without a reload, the sort kept in the select; the direction button turns it.
      const sorted = await asked();
      await page.resize(760, 600);
      await page.waitFor("the cards", () => document.querySelector("[data-sort-direction]") !== null);
      assert.equal(await asked(), sorted);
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
];
