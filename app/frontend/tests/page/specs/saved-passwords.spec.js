// The saved-passwords dialog from the extract settings: the list with its usage lines, "Show"
// ending in the identity-check toast, deleting one row and reloading, deleting all behind its
// confirmation, the snapshot toast when nothing could be deleted, and the empty list.
import assert from "node:assert/strict";
import { calls, noToasts, settle, text, toasts } from "../archive-page.js";
import { openCategory } from "../settings-page.js";

const TEXT = {
  en: {
    unavailable:
      "The identity check is not available on this device, so passwords used for extracting cannot be shown. You can still copy them.",
    snapshot: "Could not delete. The snapshot may not have been saved.",
    empty: "There are no saved passwords.",
    confirm: "Deletes 2 saved passwords. A snapshot of the ledger is saved before they are deleted.",
    usage: /^3 archives · used 7 times ・ Last used: 12\/10\/2026, \d\d:\d\d (AM|PM)$/,
    show: "Show",
  },
  ja: {
    unavailable: "このデバイスでは本人確認ができないため、展開で使ったパスワードは表示できません。コピーはできます。",
    snapshot: "削除できませんでした。スナップショットを保存できなかった可能性があります。",
    empty: "保存済みのパスワードはありません。",
    confirm: "保存済みのパスワード 2 件を削除します。削除の前に台帳のスナップショットを保存します。",
    usage: /^3件の圧縮ファイル・7回使用 ・ 最後に使った日：2026\/12\/10 \d\d:\d\d$/,
    show: "表示",
  },
};

async function openDialog(page, lang, scenario) {
  await openCategory(page, lang, "extract", scenario);
  await page.click("[data-saved-open]");
  await page.waitFor("the dialog", () => document.querySelector("[data-saved-passwords]") !== null);
  await settle(page);
}

const rows = (page) => page.eval(() => [...document.querySelectorAll("[data-saved-row]")].map((r) => r.dataset.savedRow));
const disabled = (page, sel) => page.eval((s) => document.querySelector(s)?.disabled ?? null, sel);

export default [
  {
    name: "the list, Show ending in the identity-check toast, and one row deleted with a reload",
    async run(page, { lang, shot }) {
      await openDialog(page, lang, "saved-passwords");
      assert.equal((await rows(page)).length, 2);
      assert.match(await text(page, "[data-saved-row] p"), TEXT[lang].usage);
      await shot("saved-passwords");
      assert.deepEqual(await page.axe("[data-saved-passwords]"), []);
      await page.click("[data-saved-show]");
      await settle(page);
      assert.ok((await toasts(page)).includes(TEXT[lang].unavailable));
      assert.deepEqual(
        [await text(page, "[data-saved-show]"), await page.eval(() => document.querySelector("[data-saved-password]") !== null)],
        [TEXT[lang].show, false],
      );
      await noToasts(page);
      const loads = (await calls(page, "saved_passwords")).length;
      await page.click("[data-saved-delete]");
      await settle(page);
      assert.deepEqual(await calls(page, "saved_password_delete"), [{ id: "5b3c1a10-0000-4000-8000-000000000001" }]);
      assert.deepEqual([(await calls(page, "saved_passwords")).length, await rows(page)], [loads + 1, ["5b3c1a10-0000-4000-8000-000000000002"]]);
    },
  },
  {
    name: "delete all asks first and empties the list; a snapshot that fails deletes nothing and says so",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openDialog(page, lang, "saved-passwords+snapshot-failing");
      await page.click("[data-saved-delete]");
      await settle(page);
      assert.ok((await toasts(page)).includes(TEXT[lang].snapshot));
      assert.equal((await rows(page)).length, 2);
      await noToasts(page);
      await page.eval(() => (window.__kesraTest.fake.world.snapshotFails = false));
      await page.click("[data-saved-delete-all]");
      await settle(page);
      assert.equal(await text(page, "[data-saved-confirm]"), TEXT[lang].confirm);
      assert.deepEqual(await calls(page, "saved_passwords_delete_all"), []);
      await shot("saved-passwords-confirm");
      assert.deepEqual(await page.axe("[data-saved-passwords]"), []);
      await page.click("[data-saved-confirm-delete]");
      await settle(page);
      assert.equal((await calls(page, "saved_passwords_delete_all")).length, 1);
      assert.deepEqual([await text(page, "[data-saved-empty]"), await disabled(page, "[data-saved-delete-all]")], [TEXT[lang].empty, true]);
      assert.equal(await page.eval(() => document.querySelector("[data-saved-confirm]")), null);
      await shot("saved-passwords-empty");
    },
  },
];
