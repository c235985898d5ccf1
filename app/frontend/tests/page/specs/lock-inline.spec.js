// The identity check met by a command on the locked ledger: in the main window the ledger's own
// "Check" after a given-up check, and in the quick window the compact check inside the row of the
// extract that met the lock, each followed by the command sent once more.
import assert from "node:assert/strict";
import { calls, JOB, text } from "../archive-page.js";
import { fitShot, launch, openQuick } from "../quick-page.js";
import { PASSCODE } from "../passcode.js";

const LOCKED = [{ event: "queued" }, "return", { event: "started" }, { event: "error", code: "LEDGER_LOCKED", message: "the ledger is locked: confirm it is you first" }];
const T = {
  en: {
    cancel: "Cancel",
    check: "Check",
    before: "Checks that it is really you before the ledger is used.",
    tries: "Wrong passcode. After 4 more mistakes, you cannot enter it for a while.",
    label: "Passcode (4 digits)",
  },
  ja: {
    cancel: "キャンセル",
    check: "確かめる",
    before: "台帳を使う前に、本人であることを確かめます。",
    tries: "パスコードが違います。あと 4 回まちがえると、しばらく入力できません。",
    label: "パスコード（数字 4 桁）",
  },
};

const lockState = (page) => page.eval(() => document.querySelector("[data-lock-screen]")?.dataset.lockScreen ?? "closed");
const waitLock = (page, state) =>
  page.waitFor(`the lock screen in ${state}`, (s) => (document.querySelector("[data-lock-screen]")?.dataset.lockScreen ?? "closed") === s, state);

export default [
  {
    name: "main window: a check given up on the ledger's screen leaves its Check, which asks again and then loads the rows",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "lock-passcode" });
      await page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
      await waitLock(page, "check");
      // Nothing of the ledger shows while the check asks.
      assert.equal(await page.eval(() => document.querySelectorAll("[data-record]").length), 0);
      await (await page.byRole("button", T[lang].cancel)).click();
      await waitLock(page, "closed");
      // The ledger's screen asks again when it is shown; given up there, its own Check stays.
      await page.click("[data-nav=ledger]");
      await waitLock(page, "check");
      assert.equal(await page.eval(() => document.querySelectorAll("[data-record]").length), 0);
      await (await page.byRole("button", T[lang].cancel)).click();
      await waitLock(page, "closed");
      await page.waitFor("the ledger's own Check", () => document.querySelector("[data-ledger-locked]") !== null);
      assert.equal(await page.eval(() => document.querySelectorAll("[data-record]").length), 0);
      await shot("ledger-locked");
      const asked = (await calls(page, "ledger_page")).length;
      await page.click("[data-ledger-unlock]");
      await waitLock(page, "check");
      await page.fill("#lock-passcode", PASSCODE);
      await page.keys("Enter");
      await waitLock(page, "closed");
      await page.waitFor("the rows", () => document.querySelector("[data-record]") !== null);
      assert.ok((await calls(page, "ledger_page")).length >= asked + 2, "the page asked again after the check");
      assert.equal(await page.eval(() => document.querySelector("[data-ledger-locked]")), null);
      assert.equal(await lockState(page), "closed");
    },
  },
  {
    name: "quick window: an extract that met the lock shows the check in its row; a wrong passcode says so, the right one runs it again",
    async run(page, { lang, shot }) {
      await openQuick(page, lang, "lock-passcode");
      await launch(page, [{ kind: "extract", paths: ["/home/u/photos.zip"] }], [[JOB(61), LOCKED]]);
      await page.waitFor("the check in the row", () => document.querySelector("[data-quick-job] [data-inline-lock]") !== null);
      assert.equal(await text(page, "[data-inline-lock] > p"), T[lang].before);
      const input = (await page.byRole("textbox", T[lang].label)).selector;
      // The Check button waits for four digits.
      assert.equal(await page.eval(() => document.querySelector("[data-inline-lock] button[type=submit]").disabled), true);
      await page.fill(input, "0000");
      await page.click("[data-inline-lock] button[type=submit]");
      await page.waitFor("the wrong passcode", (want) => document.querySelector("[data-inline-lock] [role=alert]")?.textContent.trim() === want, T[lang].tries);
      assert.equal((await calls(page, "extract_start")).length, 1);
      await fitShot(page, shot, "quick-inline-lock-wrong");
      assert.deepEqual(await page.axe(), []);
      await page.fill(input, PASSCODE);
      await page.click("[data-inline-lock] button[type=submit]");
      await page.waitFor("the extract sent once more", () => window.__kesraTest.fake.callsOf("extract_start").length === 2);
      await page.waitFor("the check gone from the row", () => document.querySelector("[data-inline-lock]") === null);
      const [first, again] = await calls(page, "extract_start");
      assert.equal(again.path, first.path);
      assert.equal(await page.eval(() => window.__kesraTest.fake.callsOf("lock_verify_passcode").at(-1).args.code), PASSCODE);
    },
  },
];
