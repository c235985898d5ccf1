// The mail-text editor: five texts disable both Add buttons, deleting the last leaves "There is no
// text." and saves an empty list, a name of spaces blocks Save, a placeholder replaces the selected
// word, the preview hides the password, markup stays text, and "Restore default" brings the page
// language's texts, stored only by Save.
import assert from "node:assert/strict";
import { calls, settle, text, toasts } from "../archive-page.js";
import { choose, openCategory, patches } from "../settings-page.js";

const TEXT = {
  en: { none: "There is no text.", saved: "Email text saved", first: "For sending the file" },
  ja: { none: "文面がありません。", saved: "メール文面を保存しました", first: "ファイル送付用" },
};

const editor = (page) =>
  page.eval(() => ({
    tabs: [...document.querySelectorAll("[data-mail-tabs] [role=tab]")].map((t) => t.textContent.trim()),
    add: document.querySelector("[data-mail-add]").disabled,
    addSingle: document.querySelector("[data-mail-add-single]").disabled,
    save: document.querySelector("[data-mail-save]").disabled,
    warning: document.querySelector("[data-mail-warning]") !== null,
  }));

export default [
  {
    name: "five texts disable both Add buttons; deleting down to none shows the empty line and saves an empty list",
    async run(page, { lang, shot }) {
      await openCategory(page, lang, "share", "mail-five");
      const five = await editor(page);
      assert.deepEqual([five.tabs.length, five.add, five.addSingle, five.save], [5, true, true, true]);
      await shot("mail-five");
      assert.deepEqual(await page.axe("main"), []);
      for (let i = 0; i < 5; i++) {
        await page.click("[data-mail-delete]");
        await settle(page);
      }
      assert.equal(await text(page, "[data-mail-none]"), TEXT[lang].none);
      assert.deepEqual(await editor(page), { tabs: [], add: false, addSingle: false, save: false, warning: false });
      await shot("mail-none");
      await page.click("[data-mail-save]");
      await settle(page);
      assert.deepEqual(await patches(page), [{ mail: { templates: [] } }]);
      assert.ok((await toasts(page)).includes(TEXT[lang].saved));
      assert.equal((await editor(page)).save, true);
    },
  },
  {
    name: "a name of spaces blocks Save; a placeholder replaces the selected word; the lone all-in-one text warns",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openCategory(page, lang, "share", "mail-one");
      assert.deepEqual([(await editor(page)).warning, (await editor(page)).tabs], [true, []]);
      assert.equal(await text(page, "[data-mail-preview]"), "File name: 20261031-153000_" + (lang === "en" ? "photos" : "写真") + "_3fa9c1d2.zip Password: ••••••••");
      await shot("mail-one-email");
      await page.fill("[data-mail-name]", "   ");
      await settle(page);
      assert.equal((await editor(page)).save, true);
      await page.fill("[data-mail-name]", "Mine");
      await page.fill("[data-mail-body]", "Dear word here");
      await page.eval(() => document.querySelector("[data-mail-body]").setSelectionRange(5, 9));
      await page.click('[data-placeholder="{password}"]');
      await settle(page);
      assert.deepEqual(
        await page.eval(() => {
          const b = document.querySelector("[data-mail-body]");
          return [b.value, document.activeElement === b, b.selectionStart];
        }),
        ["Dear {password} here", true, 15],
      );
      assert.equal(await text(page, "[data-mail-preview]"), "Dear •••••••• here");
      // A second text ends the warning; "Add" takes the presets' blank text and selects it.
      await page.fill("[data-mail-body]", "{name} {password}");
      await page.click("[data-mail-add]");
      await settle(page);
      const two = await editor(page);
      assert.deepEqual([two.tabs.length, two.warning], [2, false]);
      assert.equal(await page.eval(() => document.querySelector("[data-mail-tabs] [aria-selected=true]").textContent.trim()), lang === "en" ? "New text" : "新しい文面");
      await page.click("[data-mail-save]");
      await settle(page);
      assert.deepEqual(await patches(page), [
        {
          mail: {
            templates: [
              { name: "Mine", body: "{name} {password}", kind: "zip" },
              lang === "en" ? { name: "New text", body: "File name: {name}", kind: "both" } : { name: "新しい文面", body: "ファイル名:{name}", kind: "both" },
            ],
          },
        },
      ]);
    },
  },
  {
    name: "markup in a name or body shows as text; Restore default brings the page language's texts, stored only by Save",
    async run(page, { lang }) {
      await openCategory(page, lang, "share", "mail-markup");
      assert.equal(await page.eval(() => document.querySelector("[data-mail-name]").value), "<b>bold</b>");
      assert.equal(await page.eval(() => document.querySelector("[data-mail-preview]").textContent), '<img src=x onerror="window.__injected=1"> ••••••••');
      assert.equal(await page.eval(() => window.__injected ?? null), null);
      await page.click("[data-mail-restore]");
      await settle(page);
      assert.equal((await editor(page)).tabs[0], TEXT[lang].first);
      assert.deepEqual([await patches(page), (await calls(page, "mail_presets")).length], [[], 1]);
      await choose(page, "[data-mail-current]", "PDF");
      await page.click("[data-mail-save]");
      await settle(page);
      const saved = (await patches(page))[0].mail.templates;
      assert.deepEqual([saved.length, saved[0].name, saved[0].kind], [2, TEXT[lang].first, "pdf"]);
    },
  },
];
