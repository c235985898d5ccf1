// The extract settings: the overwrite boxes following the conflict choice, the external tools with
// their chips and reloads, and the policy badge in their place.
import assert from "node:assert/strict";
import { calls, settle, text } from "../archive-page.js";
import { openAdvanced, openCategory, patches } from "../settings-page.js";

const TEXT = {
  en: {
    unused: "Not in use (1 found on this PC)",
  },
  ja: {
    unused: "使っていません（この PC に 1 件あります）",
  },
};

const exists = (page, selector) => page.eval((s) => document.querySelector(s) !== null, selector);

export default [
  {
    name: "extract: the overwrite boxes follow the choice; removing a tool's format reloads the list; a policy leaves only the badge",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      const T = TEXT[lang];
      await openCategory(page, lang, "extract", "tools-in-use");
      const boxes = () => page.eval(() => [...document.querySelectorAll("[data-overwrite-option]")].map((b) => [b.checked, b.disabled]));
      assert.deepEqual(await boxes(), [[false, true], [true, true]]);
      await page.click('[data-conflict="overwrite"]');
      await settle(page);
      assert.deepEqual([await patches(page), await boxes()], [[{ extract: { on_conflict: "overwrite" } }], [[false, false], [true, false]]]);
      await page.click('[data-overwrite-option="overwrite_only_newer"]');
      await settle(page);
      assert.deepEqual((await patches(page)).at(-1), { extract: { overwrite_only_newer: true } });
      await openAdvanced(page, "extract");
      const chips = () => page.eval(() => [...document.querySelectorAll("[data-chip]")].map((c) => c.firstChild.textContent.trim()));
      assert.match((await chips())[0], /LZH/);
      assert.equal((await chips())[2], "udf");
      await shot("extract-tools");
      const loads = (await calls(page, "external_tools")).length;
      await page.click('[data-chip-remove="lzh"]');
      await settle(page);
      assert.deepEqual(await calls(page, "external_tool_disable"), [{ format: "lzh" }]);
      assert.equal((await calls(page, "external_tools")).length, loads + 1);
      assert.equal((await chips()).length, 2);
      await page.click("[data-tool-forget]");
      await settle(page);
      assert.equal(await text(page, '[data-tool="seven_zip"] [data-tool-unused]'), T.unused);
      await openCategory(page, lang, "extract", "tools-in-use+policy-no-tools");
      await openAdvanced(page, "extract");
      assert.deepEqual([await exists(page, "[data-tools-locked] [data-lock-badge]"), await exists(page, "[data-external-tools]")], [true, false]);
    },
  },
];
