// The share menu: the mail texts a record's format offers with their full-list index, a text with
// and without the password, the password alone, and the refusals.
import assert from "node:assert/strict";
import { calls, ID, noToasts, openLedger, pause, toasts } from "../ledger-page.js";

const T = {
  en: { copied: "Email text copied", clears: "It contains the password, so it will be cleared in 30 s", pw: "Password copied", pwClears: "It will be cleared in 30 s", only: "Copy the password only", mail: (n) => `Copy the email text: ${n}` },
  ja: { copied: "メール文面をコピーしました", clears: "パスワードを含むため 30 秒後に消去します", pw: "パスワードをコピーしました", pwClears: "30秒後に消去します", only: "パスワードだけコピー", mail: (n) => `メール文面をコピー：${n}` },
};

// The toasts close first: the driver scrolls a button to the window's bottom edge, where they lie.
async function openMenu(page, n) {
  await noToasts(page);
  await page.click(`[data-record="${ID(n)}"] [data-share-menu]`);
  await page.waitFor("the menu", () => document.querySelector("[data-share-items]") !== null);
  return page.eval(() => [...document.querySelectorAll("[data-share-items] [role=menuitem]")].map((e) => e.textContent.trim()));
}

async function choose(page, label) {
  await page.eval((l) => [...document.querySelectorAll("[data-share-items] [role=menuitem]")].find((e) => e.textContent.trim() === l).click(), label);
  await page.waitFor("the menu closed", () => document.querySelector("[data-share-items]") === null);
  await pause(page);
}

export default [
  {
    name: "a PDF offers its own and both kinds; a text with the password starts the countdown",
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { scenario: "ledger-size-30+mail-kinds" });
      const items = await openMenu(page, 1);
      assert.deepEqual(items, [T[lang].mail("PDF only"), T[lang].mail("Hash only"), T[lang].only]);
      await shot("share-menu");
      assert.deepEqual(await page.axe(), []);
      await choose(page, T[lang].mail("PDF only"));
      assert.deepEqual(await calls(page, "mail_copy"), [{ id: ID(1), index: 1 }]);
      assert.deepEqual((await toasts(page)).at(-1), { kind: "success", title: T[lang].copied, description: T[lang].clears });
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.clip?.id), ID(1));
      // A ZIP offers the ZIP kind; a body without the password copies without a countdown.
      await page.eval(() => (window.__kesraTest.app.page.status.clip = null));
      assert.deepEqual(await openMenu(page, 0), [T[lang].mail("ZIP only"), T[lang].mail("Hash only"), T[lang].only]);
      await choose(page, T[lang].mail("Hash only"));
      assert.deepEqual((await calls(page, "mail_copy")).at(-1), { id: ID(0), index: 2 });
      assert.deepEqual((await toasts(page)).at(-1), { kind: "success", title: T[lang].copied, description: null });
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.clip), null);
    },
  },
  {
    name: "the password alone; no such item without a password; the refusals",
    async run(page, { lang }) {
      await openLedger(page, lang, { scenario: "ledger-size-30" });
      await openMenu(page, 0);
      await choose(page, T[lang].only);
      assert.deepEqual((await toasts(page)).at(-1), { kind: "success", title: T[lang].pw, description: T[lang].pwClears });
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.clip?.id), ID(0));
      const plain = await openMenu(page, 7);
      assert.ok(!plain.includes(T[lang].only) && plain.length === 2, plain.join());
      await page.keys("Escape");
      for (const [error, title] of [
        [{ code: "INVALID_ARGUMENT", message: "invalid argument: no mail template 7" }, "invalid argument: no mail template 7"],
        [{ code: "INPUT_NOT_FOUND", message: "input not found: /x.zip" }, lang === "en" ? "File not found" : "ファイルが見つかりません"],
      ]) {
        await page.eval((e) => window.__kesraTest.fake.failNext("mail_copy", e), error);
        await openMenu(page, 0);
        await choose(page, T[lang].mail("For sending the file"));
        assert.equal((await toasts(page)).at(-1).title, title);
      }
    },
  },
];
