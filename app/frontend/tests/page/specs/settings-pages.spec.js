// The settings category pages drawn: every page with and without a policy, checked by axe and
// walked by Tab; the theme and the language taking effect at once.
import assert from "node:assert/strict";
import { text } from "../archive-page.js";
import { choose, openAdvanced, openCategory, patches, showCategory, tabRing } from "../settings-page.js";

const PAGES = ["compress", "extract", "pdf", "protect", "share", "notify", "display"];

const TEXT = {
  en: {
    english: "English",
    dark: "Dark",
    languages: ["Automatic (device language)", "日本語", "English"],
  },
  ja: {
    english: "English",
    dark: "ダーク",
    languages: ["自動（デバイスの言語）", "日本語", "English"],
  },
};

export default [
  {
    name: "every page, with and without a policy, passes axe and rings every control it reaches by Tab",
    async run(page, { lang, shot }) {
      const runs = [
        ["default-zip-password", PAGES],
        ["policy-manual+policy-min12+policy-verify+policy-no-tools", ["compress", "extract", "pdf"]],
      ];
      for (const [scenario, ids] of runs) {
        await openCategory(page, lang, ids[0], scenario);
        for (const id of ids) {
          await showCategory(page, id);
          if (["compress", "extract", "pdf"].includes(id)) await openAdvanced(page, id);
          // Tall enough for the whole page on the screenshot.
          const height = await page.eval(() => document.querySelector("main").scrollHeight + 40);
          await page.resize(760, Math.min(height, 2400));
          await shot(`page-${id}${scenario.startsWith("policy") ? "-policy" : ""}`);
          await page.resize(760, 600);
          assert.deepEqual(await page.axe("main"), [], `${id} ${scenario}`);
          // Rings do not depend on the language: one walk is enough.
          if (scenario.startsWith("policy") || lang !== "en") continue;
          const reached = await tabRing(page, "main");
          assert.ok(reached.length >= 2, `${id}: ${JSON.stringify(reached)}`);
          assert.deepEqual(reached.filter((r) => !r.ring), [], id);
        }
      }
    },
  },
  {
    name: "English turns the page English at once and the language choice keeps its own names; Dark switches the window",
    async run(page, { lang, shot }) {
      await openCategory(page, lang, "display");
      const T = TEXT[lang];
      const scope = '[data-settings-page="display"] [data-settings-row]:nth-child(2)';
      await choose(page, scope, T.english);
      await page.waitFor("the English page", () => document.documentElement.lang === "en");
      assert.deepEqual(await page.eval((s) => [...document.querySelectorAll(`${s} [role=radio]`)].map((r) => r.textContent.trim()), scope), TEXT.en.languages);
      assert.equal(await text(page, '[data-settings-page="display"] h3'), "Show");
      assert.deepEqual(await patches(page), [{ ui: { language: "en" } }]);
      await choose(page, '[data-settings-page="display"] [data-settings-row]:nth-child(1)', TEXT.en.dark);
      assert.equal(await page.eval(() => window.__kesraTest.fake.windowState.theme), "dark");
      assert.equal(await page.eval(() => document.documentElement.classList.contains("dark")), true);
      await shot("display-english-dark", "dark");
      assert.deepEqual(await page.axe("main"), []);
    },
  },
];
