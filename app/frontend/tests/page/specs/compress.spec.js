// The compress section: the summary and its details, purge forcing verify and needing the tick,
// a template the back end refuses, tokens put in at the caret, the strength request after the
// last of quick edits, a cancelled "ask" folder, and a policy that leaves one method.
import assert from "node:assert/strict";
import { calls, dropOn, openArchive, settle, staged, text } from "../archive-page.js";

const TEXT = {
  en: {
    summary: "Random, 20 characters · Fast · Verified · Same folder as the original",
    unknown: "invalid argument: file name template: unknown token {nope}",
    change: "Change",
    tokens: "Available items",
    methods: ["Generated"],
  },
  ja: {
    summary: "ランダム 20桁 · 速度優先 · 検証あり · 元と同じフォルダ",
    unknown: "invalid argument: file name template: unknown token {nope}",
    change: "変更",
    tokens: "使える項目",
    methods: ["ランダム生成"],
  },
};

async function stageTwo(page, lang, scenario) {
  await openArchive(page, lang, scenario);
  await dropOn(page, '[data-drop-target="compress"]', ["/home/u/Photos", "/home/u/report.txt"]);
  await page.waitFor("the compress section", () => document.querySelector("[data-compress-section]") !== null);
  await settle(page);
}

const openDetails = async (page) => {
  if (!(await page.eval(() => document.querySelector("[data-details]") !== null))) {
    await page.click("[data-summary] button");
  }
  await page.waitFor("the details", () => document.querySelector("[data-details]") !== null);
};

const state = (page) =>
  page.eval(() => ({
    start: document.querySelector("[data-start]").disabled,
    each: document.querySelector("[data-start-each]")?.disabled ?? null,
    verify: document.querySelector("[data-switch=\"verify\"]")?.getAttribute("aria-checked") ?? null,
    verifyDisabled: document.querySelector("[data-switch=\"verify\"]")?.disabled ?? null,
    warning: document.querySelector("[data-purge-warning]") !== null,
  }));

export default [
  {
    name: "the section's summary, name preview, details and command preview",
    async run(page, { lang, shot }) {
      await stageTwo(page, lang);
      assert.equal(await text(page, "[data-summary-text]"), TEXT[lang].summary);
      const name = await text(page, "[data-name-preview]");
      assert.match(name, lang === "en" ? /^\d{8}-\d{6}_Photos and 1 more_xxxxxxxx\.zip$/ : /^\d{8}-\d{6}_Photosほか1件_xxxxxxxx\.zip$/);
      await shot("compress-section");
      assert.deepEqual(await page.axe(), []);
      await openDetails(page);
      await settle(page);
      const cli = await text(page, "[data-cli-text]");
      assert.equal(
        cli,
        "'/usr/lib/kesra-zip/kesra-zip-cli' compress -i '/home/u/Photos' -i '/home/u/report.txt' --out-dir '/home/u' --length 20 --level fast --json",
      );
      assert.ok(await page.eval(() => document.querySelector("[data-strength-level]") !== null));
      await shot("compress-details");
      assert.deepEqual(await page.axe(), []);
      // Clear takes everything away, with the section.
      await page.click("[data-compress-section] > div button");
      await settle(page);
      assert.deepEqual([await staged(page), await page.eval(() => document.querySelector("[data-compress-section]") === null)], [[], true]);
    },
  },
  {
    name: "purge forces verify, hides the each button and needs the tick; turning it off and on clears the tick",
    async run(page, { lang, shot }) {
      await stageTwo(page, lang);
      await openDetails(page);
      await page.click("[data-switch=\"purge\"]");
      await settle(page);
      assert.deepEqual(await state(page), { start: true, each: null, verify: "true", verifyDisabled: true, warning: true });
      await page.click("[data-purge-confirm]");
      await settle(page);
      assert.equal((await state(page)).start, false);
      await shot("compress-purge");
      assert.deepEqual(await page.axe(), []);
      await page.click("[data-switch=\"purge\"]");
      await page.click("[data-switch=\"purge\"]");
      await settle(page);
      assert.equal((await state(page)).start, true);
      await page.click("[data-purge-confirm]");
      await page.click("[data-start]");
      await settle(page);
      assert.deepEqual((await calls(page, "compress_start")).map((c) => [c.opts.purge, c.opts.verify]), [[true, true]]);
    },
  },
  {
    name: "an unknown token blocks the start and opens the details with the back end's message",
    async run(page, { lang, shot }) {
      await stageTwo(page, lang);
      await page.eval(() => (window.__kesraTest.app.page.staging.draft.nameTemplate = "{nope}_{name}"));
      await page.waitFor("the details", () => document.querySelector("[data-details]") !== null);
      await settle(page);
      assert.equal(await text(page, "[data-template-hint]"), TEXT[lang].unknown);
      assert.equal(await text(page, "[data-name-preview]"), TEXT[lang].unknown);
      assert.equal((await state(page)).start, true);
      await shot("compress-template-error");
      assert.deepEqual(await page.axe(), []);
      // An empty template is accepted, sent empty, and previews as the name alone.
      await page.eval(() => (window.__kesraTest.app.page.staging.draft.nameTemplate = ""));
      await settle(page);
      assert.equal(await text(page, "[data-name-preview]"), lang === "en" ? "Photos and 1 more.zip" : "Photosほか1件.zip");
      await page.click("[data-start]");
      await settle(page);
      assert.deepEqual((await calls(page, "compress_start")).map((c) => c.opts.name_template), [""]);
    },
  },
  {
    name: "tokens and characters go in at the caret, and the focus comes back to the field",
    async run(page, { lang, shot }) {
      await stageTwo(page, lang);
      await openDetails(page);
      await page.eval(() => (window.__kesraTest.app.page.staging.draft.nameTemplate = "ab"));
      await settle(page);
      await page.click("#compress-template");
      await page.keys("Home", "ArrowRight");
      await page.click('[aria-label="' + (lang === "en" ? "Insert a hyphen" : "ハイフンを入れる") + '"]');
      await settle(page);
      await page.waitFor("the focus back in the field", () => document.activeElement?.id === "compress-template");
      assert.deepEqual(
        await page.eval(() => {
          const f = document.querySelector("#compress-template");
          return [f.value, document.activeElement === f, f.selectionStart];
        }),
        ["a-b", true, 2],
      );
      await (await page.byRole("button", TEXT[lang].tokens)).click();
      await page.waitFor("the token dialog", () => document.querySelector("[data-token]") !== null);
      await settle(page);
      await shot("compress-tokens");
      assert.deepEqual(await page.axe(), []);
      await page.click('[data-token="{date}"]');
      await settle(page);
      assert.equal(await page.eval(() => document.querySelector("#compress-template").value), "a-{date}b");
      assert.ok(await page.eval(() => document.querySelector("[data-token]") !== null), "the dialog stays open");
    },
  },
  {
    name: "two length edits within 120 ms make one strength request, with the draft's own length",
    async run(page, { lang }) {
      await stageTwo(page, lang, "policy-min12");
      await page.eval(() => window.__kesraTest.clock.freeze());
      await openDetails(page);
      await page.eval(() => window.__kesraTest.clock.advance(200));
      await settle(page);
      const before = (await calls(page, "strength_for_policy")).length;
      // Both edits and the moves of the clock in one go, on a clock that only the test moves.
      await page.eval(async () => {
        const t = window.__kesraTest;
        const tick = () => new Promise((r) => setTimeout(r, 0));
        t.app.page.staging.draft.length = 30;
        await tick();
        t.clock.advance(60);
        t.app.page.staging.draft.length = 31;
        await tick();
        t.clock.advance(60);
        await tick();
      });
      assert.equal((await calls(page, "strength_for_policy")).length, before);
      await page.eval(() => window.__kesraTest.clock.advance(70));
      await settle(page);
      assert.deepEqual((await calls(page, "strength_for_policy")).slice(before), [{ length: 31, symbols: false, excludeLookalikes: true }]);
      // Below the policy's minimum the strength is asked for the draft's length, the start sends the minimum.
      await page.eval(() => (window.__kesraTest.app.page.staging.draft.length = 9));
      await settle(page);
      await page.eval(() => window.__kesraTest.clock.advance(130));
      await settle(page);
      assert.equal((await calls(page, "strength_for_policy")).at(-1).length, 9);
      await page.click("[data-start]");
      await settle(page);
      assert.equal((await calls(page, "compress_start"))[0].opts.length, 12);
    },
  },
  {
    name: "a cancelled ask folder keeps everything; a policy requiring random leaves one method with the badge",
    async run(page, { lang, shot }) {
      await stageTwo(page, lang, "output-ask+policy-random");
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer(null));
      await page.click("[data-start]");
      await settle(page);
      assert.deepEqual([await calls(page, "compress_start"), (await staged(page)).length], [[], 2]);
      await openDetails(page);
      const methods = await page.eval(() =>
        [...document.querySelectorAll('[data-details] [role=radiogroup]')][0].querySelectorAll("[role=radio]").length,
      );
      assert.equal(methods, 1);
      assert.ok(await page.eval(() => document.querySelector("[data-details] [data-lock-badge]") !== null));
      assert.equal(await page.eval(() => document.querySelector("[data-switch=\"add-password\"]").disabled), true);
      await shot("compress-policy");
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "manual passwords outside space to tilde mark the field and block the start; the default password needs one stored",
    async run(page, { lang, shot }) {
      await stageTwo(page, lang, "mode-manual");
      await page.fill("[data-manual-password]", "pässword");
      await settle(page);
      assert.deepEqual(
        await page.eval(() => [document.querySelector("[data-manual-password]").getAttribute("aria-invalid"), document.querySelector("[data-start]").disabled]),
        ["true", true],
      );
      await shot("compress-manual-invalid");
      assert.deepEqual(await page.axe(), []);
      await page.fill("[data-manual-password]", "Correct horse 1!");
      await settle(page);
      assert.equal(await page.eval(() => document.querySelector("[data-start]").disabled), false);
      await page.click("[data-start]");
      await settle(page);
      assert.equal((await calls(page, "compress_start"))[0].opts.manual_password, "Correct horse 1!");
      await stageTwo(page, lang, "mode-fixed");
      assert.equal(await page.eval(() => document.querySelector("[data-start]").disabled), true);
      assert.ok(await page.eval(() => document.querySelector("[data-fixed-line]").className.includes("text-danger")));
    },
  },
];
