// The PDF settings page: the two file names each stored by its own Save, a refused name kept as
// typed, the three restriction switches, and the comparison after writing with and without the
// policy that holds it on.
import assert from "node:assert/strict";
import { noToasts, settle, text } from "../archive-page.js";
import { clickSwitch, openAdvanced, openCategory, patches, stored, switchOf, toastsOf } from "../settings-page.js";

const T = {
  en: {
    unclosed: "invalid argument: file name template: unclosed {",
    verifyHint: "Opens the written PDF again with its password and checks that all the contents match the original.",
    locked: "Always on (set by your administrator)",
    restrictions: ["Restrict printing", "Restrict copying", "Restrict editing"],
  },
  ja: {
    unclosed: "invalid argument: file name template: unclosed {",
    verifyHint: "書いた PDF をパスワードで開き直し、すべての中身が元と同じか確かめます。",
    locked: "常にオン（管理者によって設定されています）",
    restrictions: ["印刷を禁止", "コピーを禁止", "編集を禁止"],
  },
};

const FIELD = { name: "#settings-pdf-name", unprotect: "#settings-pdf-unprotect" };
const SAVE = { name: '[data-pdf-name-save="name"]', unprotect: '[data-pdf-name-save="unprotect"]' };

const value = (page, s) => page.eval((sel) => document.querySelector(sel).value, s);
const disabled = (page, s) => page.eval((sel) => document.querySelector(sel).disabled, s);

export default [
  {
    name: "the two names: the stored defaults, each Save waits for a change and stores only its own name, a refused name stays as typed",
    async run(page, { lang, shot }) {
      await openCategory(page, lang, "pdf");
      assert.equal(await value(page, FIELD.name), "{name}_暗号化");
      assert.equal(await value(page, FIELD.unprotect), "{name}_解除");
      assert.deepEqual([await disabled(page, SAVE.name), await disabled(page, SAVE.unprotect)], [true, true]);
      await page.fill(FIELD.name, "{name}_locked");
      await page.waitFor("the first Save to be enabled", (s) => !document.querySelector(s).disabled, SAVE.name);
      assert.equal(await disabled(page, SAVE.unprotect), true);
      await page.click(SAVE.name);
      await page.waitFor("the stored name", () => window.__kesraTest.fake.world.settings.pdf.name_template === "{name}_locked");
      await page.waitFor("the first Save to be disabled again", (s) => document.querySelector(s).disabled, SAVE.name);
      assert.equal((await stored(page)).pdf.unprotect_template, "{name}_解除");
      assert.deepEqual((await patches(page)).at(-1), { pdf: { name_template: "{name}_locked" } });
      // A name the back end refuses: its toast, nothing stored, the field and its Save as they were.
      await page.fill(FIELD.unprotect, "{name");
      await page.click(SAVE.unprotect);
      await page.waitFor("the error toast", (want) => window.__kesraTest.toasts.some((t) => t.title === want), T[lang].unclosed);
      await settle(page);
      assert.deepEqual((await toastsOf(page)).at(-1), { kind: "error", title: T[lang].unclosed, description: null });
      assert.equal((await stored(page)).pdf.unprotect_template, "{name}_解除");
      assert.equal(await value(page, FIELD.unprotect), "{name");
      assert.equal(await disabled(page, SAVE.unprotect), false);
      await shot("settings-pdf-refused-name");
      await noToasts(page);
      await page.fill(FIELD.unprotect, "{name}_open");
      await page.click(SAVE.unprotect);
      await page.waitFor("the second stored name", () => window.__kesraTest.fake.world.settings.pdf.unprotect_template === "{name}_open");
      await page.waitFor("the second Save to be disabled again", (s) => document.querySelector(s).disabled, SAVE.unprotect);
      assert.equal((await stored(page)).pdf.name_template, "{name}_locked");
    },
  },
  {
    name: "the restriction switches: each stores its own key; a refused change shows the stored state again",
    async run(page, { lang }) {
      await openCategory(page, lang, "pdf");
      const [print, copy, edit] = T[lang].restrictions;
      const keys = [
        [print, "no_print"],
        [copy, "no_copy"],
        [edit, "no_modify"],
      ];
      const restrictions = async () => (await stored(page)).pdf.restrictions;
      assert.deepEqual(await restrictions(), { no_print: false, no_copy: false, no_modify: false });
      const want = { no_print: false, no_copy: false, no_modify: false };
      for (const [name, key] of keys) {
        await clickSwitch(page, name);
        want[key] = true;
        await page.waitFor(`${key} stored`, (k) => window.__kesraTest.fake.world.settings.pdf.restrictions[k] === true, key);
        await page.waitFor(`${name} on`, (n) => [...document.querySelectorAll("[role=switch]")].find((s) => s.getAttribute("aria-label") === n)?.getAttribute("aria-checked") === "true", name);
        assert.deepEqual(await restrictions(), want);
      }
      await page.eval(() => window.__kesraTest.fake.failNext("settings_patch", { code: "IO_ERROR", message: "I/O error: settings.json: permission denied" }));
      await clickSwitch(page, copy);
      await page.waitFor("the error toast", () => window.__kesraTest.toasts.some((t) => t.kind === "error"));
      await settle(page);
      assert.equal((await switchOf(page, copy)).checked, true);
      assert.deepEqual(await restrictions(), want);
      await noToasts(page);
      await clickSwitch(page, copy);
      await page.waitFor("no_copy stored off", () => window.__kesraTest.fake.world.settings.pdf.restrictions.no_copy === false);
      assert.deepEqual(await restrictions(), { ...want, no_copy: false });
    },
  },
  {
    name: "the comparison after writing: its own hint and a stored toggle; held on by the policy it is disabled and says so",
    async run(page, { lang, shot }) {
      const row = lang === "en" ? "Compare with the original PDF after writing" : "書いたあとに元の PDF と照合する";
      await openCategory(page, lang, "pdf");
      await openAdvanced(page, "pdf");
      await page.waitFor("the comparison switch", () => document.querySelector("[data-switch=pdf-verify]") !== null);
      assert.deepEqual(await switchOf(page, row), { checked: true, disabled: false, hint: T[lang].verifyHint });
      await clickSwitch(page, row);
      await page.waitFor("verify stored off", () => window.__kesraTest.fake.world.settings.pdf.verify === false);
      await page.waitFor("the switch off", () => document.querySelector("[data-switch=pdf-verify]").getAttribute("aria-checked") === "false");

      await openCategory(page, lang, "pdf", "policy-verify");
      await openAdvanced(page, "pdf");
      await page.waitFor("the comparison switch", () => document.querySelector("[data-switch=pdf-verify]") !== null);
      assert.deepEqual(await switchOf(page, row), { checked: true, disabled: true, hint: T[lang].locked });
      assert.equal(await text(page, "[data-settings-page=pdf]").then((t) => t.includes(T[lang].verifyHint)), false);
      await shot("settings-pdf-verify-locked");
    },
  },
  {
    name: "at the window's first size (760 x 600) nothing scrolls sideways, with the advanced options open too",
    async run(page, { lang, shot }) {
      await openCategory(page, lang, "pdf");
      // Every box that scrolls, and what sticks out of it: the page itself, the settings area.
      const sideways = () =>
        page.eval(() => {
          const out = [];
          for (const el of [document.scrollingElement, ...document.querySelectorAll("*")]) {
            const style = getComputedStyle(el);
            const scrolls = el === document.scrollingElement || ["auto", "scroll"].includes(style.overflowX);
            if (!scrolls || el.scrollWidth <= el.clientWidth + 1) continue;
            const edge = el.getBoundingClientRect().left + el.clientWidth;
            const wide = [...el.querySelectorAll("*")]
              .filter((c) => c.getBoundingClientRect().right > edge + 1)
              .map((c) => `${c.tagName.toLowerCase()}.${[...c.classList].slice(0, 3).join(".")} "${c.textContent.trim().slice(0, 30)}"`)
              .slice(0, 3);
            out.push(`${el.tagName.toLowerCase()} ${el.scrollWidth} > ${el.clientWidth}: ${wide.join(", ")}`);
          }
          return out;
        });
      assert.deepEqual(await sideways(), []);
      await shot("settings-pdf-760x600");
      await openAdvanced(page, "pdf");
      assert.deepEqual(await sideways(), []);
    },
  },
];
