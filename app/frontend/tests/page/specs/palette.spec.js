// The search palette: the newest records on opening and Enter copying the first, the jump items,
// the arrow keys, Ctrl+K where the ledger is not ready, and an older answer that comes late.
import assert from "node:assert/strict";
import { calls, ID, noToasts, pause, settled, text, toasts } from "../ledger-page.js";

const T = {
  en: { goArchive: "Compress / Extract", copied: (l) => `Copied the password of ${l}`, clears: "It will be cleared in 30 s" },
  ja: { goArchive: "圧縮・展開", copied: (l) => `${l} のパスワードをコピーしました`, clears: "30秒後に消去します" },
};

async function openFrame(page, lang, scenario = "default") {
  await page.goto({ lang, scenario });
  await page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
}

async function openPalette(page) {
  await page.keys("Control+k");
  await page.waitFor("the palette", () => document.querySelector("[data-palette-input]") !== null);
}

const highlighted = (page) =>
  page.eval(() => {
    const item = document.querySelector("[data-palette] [data-command-item][data-selected]");
    return item ? { value: item.getAttribute("data-value"), text: item.textContent.replace(/\s+/g, " ").trim() } : null;
  });

// The records listed, the first of them highlighted and the search field focused: the keys move
// from there. The highlight comes a moment after the items, once the list has taken them in, and
// the focus once the dialog has taken it; a key before that goes elsewhere.
const firstHighlighted = (page, count) =>
  page.waitFor(
    `${count} results with the first highlighted and the field focused`,
    (n) => {
      const items = document.querySelectorAll("[data-palette-record]");
      return items.length === n && items[0].hasAttribute("data-selected") && document.activeElement?.matches("[data-palette-input]") === true;
    },
    count,
  );

const recordItems = (page) => page.eval(() => [...document.querySelectorAll("[data-palette-record]")].map((e) => e.dataset.paletteRecord));

export default [
  {
    name: "the palette in the dark",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openFrame(page, lang);
      await openPalette(page);
      await page.waitFor("the results", () => document.querySelectorAll("[data-palette-record]").length === 20);
      await shot("palette");
      assert.deepEqual(await page.axe(), []);
      assert.equal(await text(page, "[data-palette] [data-command-group-heading]"), lang === "en" ? "Ledger" : "台帳");
    },
  },
  {
    name: "opening lists the 20 newest with the first highlighted; Enter copies its password",
    async run(page, { lang, shot }) {
      await openFrame(page, lang);
      await openPalette(page);
      await firstHighlighted(page, 20);
      assert.deepEqual(await recordItems(page), Array.from({ length: 20 }, (_, i) => ID(i)));
      assert.equal((await highlighted(page)).value, ID(0));
      assert.deepEqual((await calls(page, "ledger_search")).at(-1), { query: "", limit: 20, encrypted: null });
      await shot("palette");
      assert.deepEqual(await page.axe(), []);
      const label = await page.eval(() => window.__kesraTest.fake.world.ledger[0].label);
      await page.keys("Enter");
      await page.waitFor("the palette closed", () => !window.__kesraTest.app.page.status.paletteOpen);
      await page.waitFor("the toast", () => window.__kesraTest.toasts.some((t) => t.kind === "success"));
      assert.deepEqual((await toasts(page)).at(-1), { kind: "success", title: T[lang].copied(label), description: T[lang].clears });
      const clip = await page.eval(() => [window.__kesraTest.fake.world.clipboard, window.__kesraTest.fake.world.ledger[0].password]);
      assert.equal(clip[0], clip[1]);
    },
  },
  {
    name: "arrow keys move the highlight; a settings category opens its page",
    async run(page, { lang }) {
      await openFrame(page, lang, "ledger-size-2");
      await openPalette(page);
      await firstHighlighted(page, 2);
      await page.keys("ArrowDown");
      assert.equal((await highlighted(page)).value, ID(1));
      await page.keys("ArrowDown", "ArrowDown");
      assert.equal((await highlighted(page)).value, "go-ledger");
      await page.keys("ArrowUp");
      assert.equal((await highlighted(page)).value, "go-archive");
      for (let i = 0; i < 4; i++) await page.keys("ArrowDown");
      const item = await highlighted(page);
      assert.equal(item.value, lang === "en" ? "settings-extract Settings Extract" : "settings-extract 設定 展開");
      await page.keys("Enter");
      await page.waitFor("the settings", () => window.__kesraTest.app.page.status.view === "settings");
      await page.waitFor("the extract page", () => window.__kesraTest.app.page.status.settingsCurrent === "extract");
    },
  },
  {
    name: "an empty ledger highlights Compress / Extract, and Enter goes there",
    async run(page, { lang, shot }) {
      await openFrame(page, lang, "ledger-empty");
      await page.click('[data-nav="pdf"]');
      await openPalette(page);
      await page.waitFor("the search answered", () => window.__kesraTest.fake.callsOf("ledger_search").length === 1);
      await pause(page);
      assert.deepEqual(await highlighted(page), { value: "go-archive", text: T[lang].goArchive });
      assert.deepEqual(await recordItems(page), []);
      await shot("palette-empty");
      assert.deepEqual(await page.axe(), []);
      await page.keys("Enter");
      await page.waitFor("the archive screen", () => window.__kesraTest.app.page.status.view === "archive");
    },
  },
  {
    name: '"photos" then Open the ledger fills the ledger\'s search',
    async run(page, { lang }) {
      await openFrame(page, lang);
      await page.click("[data-search]");
      await page.waitFor("the palette", () => document.querySelector("[data-palette-input]") !== null);
      await page.fill("[data-palette-input]", "photos");
      await page.waitFor("the search", () => window.__kesraTest.fake.callsOf("ledger_search").some((c) => c.args.query === "photos"));
      await page.eval(() => document.querySelector('[data-palette] [data-command-item][data-value="go-ledger"]').click());
      await page.waitFor("the ledger view", () => document.querySelector("[data-ledger-search]") !== null);
      await page.waitFor("the search sent", () => window.__kesraTest.fake.callsOf("ledger_page").some((c) => c.args.query === "photos"));
      await settled(page);
      assert.equal(await page.eval(() => document.querySelector("[data-ledger-search]").value), "photos");
      const labels = await page.eval(() => window.__kesraTest.app.page.ledger.results.map((r) => r.label + r.note + r.source_path));
      assert.ok(labels.length > 0 && labels.every((l) => l.toLowerCase().includes("photos")), labels.slice(0, 3).join());
      // Closing cleared the text: the palette opens empty again.
      await openPalette(page);
      assert.equal(await page.eval(() => document.querySelector("[data-palette-input]").value), "");
      await page.keys("Escape");
      await page.waitFor("the palette closed", () => !window.__kesraTest.app.page.status.paletteOpen);
    },
  },
  {
    name: "Ctrl+K on the ledger problem screen does nothing",
    async run(page, { lang }) {
      await page.goto({ lang, scenario: "problem-corrupt" });
      await page.waitFor("the problem screen", () => document.querySelector('[data-screen="problem"]') !== null);
      await page.keys("Control+k");
      await pause(page);
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.paletteOpen), false);
      assert.equal(await page.eval(() => document.querySelector("[data-palette]")), null);
    },
  },
  {
    name: "an older search answering late does not replace the newer results, so Enter copies a match",
    async run(page, { lang }) {
      await openFrame(page, lang);
      await page.eval(() => {
        const fake = window.__kesraTest.fake;
        const answer = fake.handlers.get("ledger_search");
        fake.handle("ledger_search", (args, f) =>
          args.query === "contract" ? new Promise((resolve) => (window.__late = () => resolve(answer(args, f)))) : answer(args, f),
        );
      });
      await openPalette(page);
      await page.fill("[data-palette-input]", "contract");
      await page.waitFor("the held search", () => typeof window.__late === "function");
      await page.fill("[data-palette-input]", "photos");
      await page.waitFor("the photos results", () => {
        const items = [...document.querySelectorAll("[data-palette-record]")];
        return items.length > 0 && items.every((e) => e.textContent.includes("photos"));
      });
      const photos = await recordItems(page);
      await page.eval(() => window.__late());
      await pause(page);
      assert.deepEqual(await recordItems(page), photos);
      assert.equal((await highlighted(page)).value, photos[0]);
      await noToasts(page);
      await page.keys("Enter");
      await page.waitFor("the copy", () => window.__kesraTest.toasts.some((t) => t.kind === "success"));
      const copied = await page.eval((id) => {
        const w = window.__kesraTest.fake.world;
        return [w.clipboard, w.ledger.find((r) => r.id === id).password ?? ""];
      }, photos[0]);
      assert.equal(copied[0], copied[1]);
    },
  },
];
