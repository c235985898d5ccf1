// The compress and PDF settings: the destination and its folder chooser, the file-name working
// copy with its preview, the password-method block with the default-password editor, the length
// field under a policy, and drop-down lists showing stored values they do not offer.
import assert from "node:assert/strict";
import { calls, noToasts, settle, text, toasts } from "../archive-page.js";
import { checkedOption, choose, commit, fakeState, openCategory, patches, stored } from "../settings-page.js";

const TEXT = {
  en: {
    setFolder: "A set folder",
    beside: "Same place",
    photo: "/home/user/work/photo.jpg",
    unclosed: "invalid argument: file name template: unclosed {",
    fixed: "Default password",
    saved: "Default password saved",
    deleted: "Default password deleted",
  },
  ja: {
    setFolder: "決めたフォルダ",
    beside: "同じ場所",
    photo: "/home/user/work/写真.jpg",
    unclosed: "invalid argument: file name template: unclosed {",
    fixed: "既定のパスワード",
    saved: "既定のパスワードを保存しました",
    deleted: "既定のパスワードを削除しました",
  },
};

const value = (page, selector) => page.eval((s) => document.querySelector(s)?.value ?? null, selector);
const exists = (page, selector) => page.eval((s) => document.querySelector(s) !== null, selector);
const DEST = '[data-destination-block="compress"]';

export default [
  {
    name: "compress: a set folder asks for one and a cancel stores nothing; the working copy outlives a visit; the preview names a Linux photo",
    async run(page, { lang, shot }) {
      await openCategory(page, lang, "compress");
      const T = TEXT[lang];
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer(null));
      await choose(page, DEST, T.setFolder);
      assert.deepEqual([await patches(page), await checkedOption(page, DEST)], [[], T.beside]);
      assert.equal(await exists(page, "[data-open-folder]"), false);
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/home/kesra/Out"));
      await choose(page, DEST, T.setFolder);
      assert.deepEqual(await patches(page), [{ output: { location: "folder", folder: "/home/kesra/Out" } }]);
      assert.deepEqual([await checkedOption(page, DEST), await exists(page, "[data-change-folder]"), await exists(page, "[data-open-folder]")], [T.setFolder, true, true]);
      // The sample is a Linux path in the page language.
      assert.deepEqual((await calls(page, "name_preview")).at(-1), { paths: [T.photo], template: "{date}-{time}_{name}_{hash}" });
      await page.fill("#settings-compress-template", "{name");
      await settle(page);
      assert.equal(await text(page, "[data-template-error]"), T.unclosed);
      assert.equal(await page.eval(() => document.querySelector("[data-template-save]").disabled), true);
      await page.fill("#settings-compress-template", "{name}_x");
      await settle(page);
      assert.equal(await text(page, "[data-template-example]"), lang === "en" ? "e.g. photo_x.zip" : "例: 写真_x.zip");
      await shot("compress-folder");
      await page.eval(() => (window.__kesraTest.app.page.status.settingsCategory = "extract"));
      await page.waitFor("the extract page", () => document.querySelector('[data-settings-page="extract"]') !== null);
      await page.eval(() => (window.__kesraTest.app.page.status.settingsCategory = "compress"));
      await page.waitFor("the compress page", () => document.querySelector('[data-settings-page="compress"]') !== null);
      assert.equal(await value(page, "#settings-compress-template"), "{name}_x");
      await page.click("[data-template-save]");
      await settle(page);
      assert.deepEqual((await patches(page)).at(-1), { output: { name_template: "{name}_x" } });
      assert.equal(await page.eval(() => document.querySelector("[data-template-save]").disabled), true);
    },
  },
  {
    name: "the default password: chosen with none stored it waits for a save; Show reveals and arms the guard, Hide releases it; Delete goes back to random",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openCategory(page, lang, "compress");
      const T = TEXT[lang];
      const block = '[data-method-block="zip"]';
      await choose(page, block, T.fixed);
      assert.deepEqual([await patches(page), (await stored(page)).password.mode], [[], "random"]);
      assert.equal(await exists(page, '[data-default-password="zip"]'), true);
      await page.fill("[data-default-field]", "café");
      await settle(page);
      const field = () =>
        page.eval(() => ({
          invalid: document.querySelector("[data-default-field]").getAttribute("aria-invalid"),
          save: document.querySelector("[data-default-save]").disabled,
          strength: document.querySelector("[data-default-password] [data-strength-level]") !== null,
        }));
      assert.deepEqual(await field(), { invalid: "true", save: true, strength: false });
      await shot("default-password-invalid");
      await page.fill("[data-default-field]", "Tr0ub4dor&3");
      await settle(page);
      assert.deepEqual(await field(), { invalid: "false", save: false, strength: true });
      await page.click("[data-default-save]");
      await settle(page);
      assert.deepEqual(await calls(page, "default_password_set"), [{ kind: "zip", password: "Tr0ub4dor&3" }]);
      assert.deepEqual(await patches(page), [{ password: { mode: "fixed" } }]);
      assert.ok((await toasts(page)).includes(T.saved));
      assert.equal(await value(page, "[data-default-field]"), "");
      // Show on an empty field fetches the stored one and arms the guard; Hide releases it.
      const released = await fakeState(page, "captureReleases");
      await page.click("[data-default-show]");
      await settle(page);
      assert.deepEqual(
        [await value(page, "[data-default-field]"), await page.eval(() => document.querySelector("[data-default-field]").type), await fakeState(page, "captureArms")],
        ["Tr0ub4dor&3", "text", 1],
      );
      await shot("default-password-shown");
      assert.deepEqual(await page.axe("main"), []);
      await page.click("[data-default-show]");
      await settle(page);
      assert.equal((await fakeState(page, "captureReleases")) - released, 1);
      await noToasts(page);
      await page.click("[data-default-delete]");
      await settle(page);
      assert.deepEqual((await patches(page)).at(-1), { password: { mode: "random" } });
      assert.ok((await toasts(page)).includes(T.deleted));
      assert.equal(await exists(page, "[data-random-options]"), true);
      // The PDF kind goes back to "Choose each time".
      await openCategory(page, lang, "pdf", "pdf-default-password+pdf-mode-fixed");
      await page.click('[data-default-password="pdf"] [data-default-delete]');
      await settle(page);
      assert.deepEqual(await patches(page), [{ pdf: { password_mode: "ask" } }]);
    },
  },
  {
    name: "the length field under a minimum of 12, and lists showing stored values they do not offer",
    async run(page, { lang }) {
      await openCategory(page, lang, "compress", "policy-min12");
      await commit(page, "[data-length-field]", "5");
      assert.deepEqual([await value(page, "[data-length-field]"), await patches(page)], ["12", [{ password: { length: 12 } }]]);
      for (const typed of ["abc", ""]) {
        await commit(page, "[data-length-field]", typed);
        assert.equal(await value(page, "[data-length-field]"), "12");
      }
      assert.equal((await patches(page)).length, 1);
      await openCategory(page, lang, "protect", "clear-unlisted");
      const index = (sel) => page.eval((s) => document.querySelector(s).selectedIndex, sel);
      assert.deepEqual([await index('[data-select="clear-after"]'), await index('[data-select="remask"]')], [-1, 1]);
      await commit(page, '[data-select="clear-after"]', "60");
      assert.deepEqual([await patches(page), await index('[data-select="clear-after"]')], [[{ clipboard: { clear_after_secs: 60 } }], 2]);
      await openCategory(page, lang, "notify", "jobs-unlisted");
      assert.equal(await index('[data-select="max-parallel"]'), -1);
    },
  },
];
