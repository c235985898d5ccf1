// The main window's frame: the navigation column with its items, current page and version line,
// the narrow rail below 640 pixels with its tooltips and names, the settings categories and the
// search buttons.
import assert from "node:assert/strict";

const TEXT = {
  en: {
    items: ["Compress / Extract", "PDF", "Ledger", "Settings"],
    search: "Search the ledger",
    searchRail: "Search the ledger (Ctrl+K)",
    categories: "Settings categories",
    settings: ["Compress", "Extract"],
  },
  ja: {
    items: ["圧縮・展開", "PDF", "台帳", "設定"],
    search: "台帳を検索",
    searchRail: "台帳を検索（Ctrl+K）",
    categories: "設定の分類",
    settings: ["圧縮", "展開"],
  },
};

const frame = (page, form) => page.waitFor(`the ${form} frame`, (f) => document.querySelector(`[data-frame="${f}"]`) !== null, form);

function navState() {
  const nav = document.querySelector("nav");
  const items = [...nav.querySelectorAll("[data-nav]")];
  return {
    name: nav.getAttribute("aria-label"),
    items: items.map((b) => (b.getAttribute("aria-label") ?? b.textContent).trim()),
    titles: items.map((b) => b.getAttribute("title")),
    current: items.filter((b) => b.getAttribute("aria-current") === "page").map((b) => b.dataset.nav),
    view: document.querySelector("[data-view]").dataset.view,
    version: document.querySelector("[data-version-line]")?.textContent.trim() ?? null,
    icon: nav.querySelector("img")?.getAttribute("title") ?? null,
  };
}

export default [
  {
    name: "the wide column: items in order, the current page, the version line and the search",
    async run(page, { lang, shot }) {
      await page.goto({ lang });
      await frame(page, "wide");
      const start = await page.eval(navState);
      assert.deepEqual(start, {
        name: lang === "en" ? "Main" : "メイン",
        items: TEXT[lang].items,
        titles: [null, null, null, null],
        current: ["archive"],
        view: "archive",
        version: "v0.1.0",
        icon: null,
      });
      await shot("frame-wide");
      assert.deepEqual(await page.axe(), []);
      await (await page.byRole("button", TEXT[lang].items[2])).click();
      const after = await page.eval(navState);
      assert.deepEqual([after.current, after.view], [["ledger"], "ledger"]);
      const search = await page.eval(() =>
        [...document.querySelectorAll("[data-search] span, [data-search] kbd")].map((e) => e.textContent.trim()),
      );
      assert.deepEqual(search, [TEXT[lang].search, "Ctrl K"]);
      await page.click("[data-search]");
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.paletteOpen), true);
    },
  },
  {
    name: "the settings categories under Settings",
    async run(page, { lang, shot }) {
      await page.goto({ lang });
      await frame(page, "wide");
      await (await page.byRole("button", TEXT[lang].items[3])).click();
      const categories = (name) => {
        const list = document.querySelector(`nav ul[aria-label="${name}"]`);
        return list && [...list.querySelectorAll("button")].map((b) => [b.textContent.trim(), b.getAttribute("aria-current")]);
      };
      const group = await page.waitFor("the categories", categories, TEXT[lang].categories);
      assert.deepEqual(group.slice(0, 3), [[TEXT[lang].settings[0], "true"], [TEXT[lang].settings[1], null], ["PDF", null]]);
      await shot("frame-settings");
      await (await page.byRole("button", TEXT[lang].settings[1])).click();
      await page.waitFor("the request to be taken", () => window.__kesraTest.app.page.status.settingsCategory === null);
      assert.deepEqual((await page.eval(categories, TEXT[lang].categories)).slice(0, 2), [[TEXT[lang].settings[0], null], [TEXT[lang].settings[1], "true"]]);
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.settingsCurrent), "extract");
    },
  },
  {
    name: "below 640 pixels a rail of icons with tooltips and names",
    async run(page, { lang, shot }) {
      await page.goto({ lang });
      await frame(page, "wide");
      await page.resize(600, 600);
      await frame(page, "rail");
      const rail = await page.eval(navState);
      assert.deepEqual(rail, {
        name: lang === "en" ? "Main" : "メイン",
        items: TEXT[lang].items,
        titles: TEXT[lang].items,
        current: ["archive"],
        view: "archive",
        version: null,
        icon: "Kesra-ZIP v0.1.0",
      });
      const search = await page.byRole("button", TEXT[lang].searchRail);
      assert.equal(await page.eval((s) => document.querySelector(s).title, search.selector), TEXT[lang].searchRail);
      await shot("frame-rail");
      assert.deepEqual(await page.axe(), []);
      await (await page.byRole("button", TEXT[lang].items[1])).click();
      assert.deepEqual((await page.eval(navState)).current, ["pdf"]);
      await page.resize(760, 600);
      await frame(page, "wide");
      // The view lives in the store: the wide column shows the same current page.
      assert.deepEqual((await page.eval(navState)).current, ["pdf"]);
    },
  },
  {
    name: "the frame in the dark, wide and narrow",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "no-recovery-key+onboarding-dismissed" });
      await frame(page, "wide");
      await page.waitFor("the banner", () => document.querySelector("[data-banner]") !== null);
      await shot("frame-wide");
      assert.deepEqual(await page.axe(), []);
      await page.resize(600, 600);
      await frame(page, "rail");
      await shot("frame-rail");
    },
  },
];
