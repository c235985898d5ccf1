// The extract settings: the overwrite boxes following the conflict choice, the external tools with
// their chips and reloads, and the policy badge in their place.
import assert from "node:assert/strict";
import { calls, noToasts, settle, text, toasts } from "../archive-page.js";
import { checkedOption, choose, commit, fakeState, openAdvanced, openCategory, patches, showCategory, stored, tabRing } from "../settings-page.js";

const PAGES = ["compress", "extract", "pdf", "protect", "share", "notify", "display"];

const TEXT = {
  en: {
    setFolder: "A set folder",
    beside: "Same place",
    photo: "/home/user/work/photo.jpg",
    unclosed: "invalid argument: file name template: unclosed {",
    fixed: "Default password",
    saved: "Default password saved",
    deleted: "Default password deleted",
    overwrite: "Overwrite",
    unused: "Not in use (1 found on this PC)",
    english: "English",
    dark: "Dark",
    languages: ["Automatic (device language)", "日本語", "English"],
  },
  ja: {
    setFolder: "決めたフォルダ",
    beside: "同じ場所",
    photo: "/home/user/work/写真.jpg",
    unclosed: "invalid argument: file name template: unclosed {",
    fixed: "規定のパスワード",
    saved: "規定のパスワードを保存しました",
    deleted: "規定のパスワードを削除しました",
    overwrite: "上書きする",
    unused: "使っていません（この PC に 1 件あります）",
    english: "English",
    dark: "ダーク",
    languages: ["自動（デバイスの言語）", "日本語", "English"],
  },
};

const value = (page, selector) => page.eval((s) => document.querySelector(s)?.value ?? null, selector);
const exists = (page, selector) => page.eval((s) => document.querySelector(s) !== null, selector);
const DEST = '[data-destination-block="compress"]';

export default [
  {
    name: "extract: the overwrite boxes follow the choice; removing a tool's format reloads the list; a policy leaves only the badge",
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
