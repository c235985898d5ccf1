// The lock settings card: how to check (the options by the policy and the device), the passcode
// dialog, the unlocked period under the policy's maximum, and a change that needs a fresh check.
import assert from "node:assert/strict";
import { PASSCODE } from "../passcode.js";

const TEXT = {
  en: {
    how: "How to check",
    none: "None",
    passcode: "4-digit passcode",
    onlyPasscode: "The device identity check is not available on this device, so only the passcode can be chosen.",
    required: "Your organization's administrator turned this on. It cannot be turned off.",
    grace: ["Every time", "1 minute", "5 minutes", "15 minutes", "1 hour", "Until the app is closed"],
    graceHint: "It also checks again after the screen is locked or the device sleeps.",
    limited: "The time without a check is limited to the maximum set by your administrator (300 s).",
    cancel: "Cancel",
    set: "Set",
    check: "Check",
    differ: "The two passcodes differ.",
    on: "The identity check is on.",
    off: "The identity check is off.",
    changed: "Changed.",
    changePasscode: "Change the passcode",
    forChange: "Checks that it is really you before settings are changed.",
    denied: "This operation is not allowed by the administrator settings on this PC.",
  },
  ja: {
    how: "確かめ方",
    none: "なし",
    passcode: "4 桁のパスコード",
    onlyPasscode: "このデバイスではデバイスの本人確認が使えないため、パスコードだけ選べます。",
    required: "組織の管理者がオンにしています。オフにはできません。",
    grace: ["毎回", "1 分", "5 分", "15 分", "1 時間", "アプリを閉じるまで"],
    graceHint: "画面をロックしたときやスリープしたときも、次は改めて確かめます。",
    limited: "確認を省く時間は、管理者が決めた上限（300 秒）までです。",
    cancel: "キャンセル",
    set: "設定する",
    check: "確かめる",
    differ: "2 つのパスコードが違います。",
    on: "本人確認をオンにしました。",
    off: "本人確認をオフにしました。",
    changed: "変更しました。",
    changePasscode: "パスコードを変える",
    forChange: "設定を変える前に、本人であることを確かめます。",
    denied: "この PC の管理者の設定で、この操作は許可されていません。",
  },
};

async function openCard(page, lang, scenario) {
  await page.goto({ lang, scenario });
  await page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
  await page.eval(() => window.__kesraTest.app.page.status.openSettings("protect"));
  await page.waitFor("the lock card", () => document.querySelector("[data-lock-settings] [role=radiogroup]") !== null);
}

// The card's rows: title, hint, and each choice's options with the checked one.
const card = (page) =>
  page.eval(() =>
    [...document.querySelectorAll("[data-lock-settings] [data-settings-row]")].map((row) => {
      const group = row.querySelector("[role=radiogroup]");
      return {
        title: row.querySelector(".font-medium")?.textContent.trim(),
        hint: row.querySelector("p")?.textContent.trim() ?? "",
        options: group ? [...group.querySelectorAll("[role=radio]")].map((r) => r.textContent.trim()) : null,
        checked: group?.querySelector("[aria-checked=true]")?.textContent.trim() ?? null,
      };
    }),
  );
const radio = (page, group, label) =>
  page.eval(
    (g, l) => {
      const el = [...document.querySelectorAll("[data-lock-settings] [role=radiogroup]")][g];
      [...el.querySelectorAll("[role=radio]")].find((r) => r.textContent.trim() === l).click();
    },
    group,
    label,
  );
const dialogOpen = (page) => page.eval(() => document.querySelector("[data-lock-passcode-dialog]") !== null);
const calls = (page, cmd) => page.eval((c) => window.__kesraTest.fake.callsOf(c).length, cmd);
const waitToast = (page, title, kind = "success") =>
  page.waitFor(`the toast ${title}`, (x, k) => window.__kesraTest.toasts.some((t) => t.title === x && t.kind === k), title, kind);
const settle = (page) => page.settle(30);

export default [
  {
    name: "on Linux None or the passcode; a cancelled passcode dialog leaves it off, differing passcodes are refused",
    async run(page, { lang, shot }) {
      await openCard(page, lang, "default");
      const rows = await card(page);
      assert.deepEqual(rows, [{ title: TEXT[lang].how, hint: TEXT[lang].onlyPasscode, options: [TEXT[lang].none, TEXT[lang].passcode], checked: TEXT[lang].none }]);
      await shot("off");
      assert.deepEqual(await page.axe("[data-lock-settings]"), []);

      await radio(page, 0, TEXT[lang].passcode);
      await page.waitFor("the dialog", () => document.querySelector("[data-lock-passcode-dialog]") !== null);
      assert.equal((await card(page))[0].checked, TEXT[lang].none);
      await (await page.byRole("button", TEXT[lang].cancel)).click();
      await page.waitFor("the dialog closed", () => document.querySelector("[data-lock-passcode-dialog]") === null);
      assert.equal((await card(page))[0].checked, TEXT[lang].none);

      await radio(page, 0, TEXT[lang].passcode);
      await page.waitFor("the dialog", () => document.querySelector("[data-lock-passcode-dialog]") !== null);
      assert.deepEqual([await page.eval(() => document.querySelector("#lock-settings-new").value)], [""]);
      await page.fill("#lock-settings-new", "1234");
      await page.fill("#lock-settings-again", "1243");
      await (await page.byRole("button", TEXT[lang].set)).click();
      await page.waitFor("the error", (x) => document.querySelector("[data-lock-settings-error]")?.textContent.trim() === x, TEXT[lang].differ);
      assert.equal(await calls(page, "lock_enable"), 0);
      await shot("passcode-differ");
      assert.deepEqual(await page.axe("[data-lock-passcode-dialog]"), []);
      await page.fill("#lock-settings-new", "1357");
      await page.fill("#lock-settings-again", "1357");
      await page.keys("Enter");
      await waitToast(page, TEXT[lang].on);
      await page.waitFor("the dialog closed", () => document.querySelector("[data-lock-passcode-dialog]") === null);
      const on = await card(page);
      assert.equal(on[0].checked, TEXT[lang].passcode);
      assert.deepEqual(on[1], { title: on[1].title, hint: TEXT[lang].graceHint, options: TEXT[lang].grace, checked: TEXT[lang].grace[2] });
      assert.equal(on[2].title, TEXT[lang].changePasscode);
      await page.eval(() => window.__kesraTest.dismissToasts());
      await shot("on");
      assert.deepEqual(await page.axe("[data-lock-settings]"), []);
    },
  },
  {
    name: "a grace change without a recent check raises the lock screen for a change, then Changed; a refused one returns",
    async run(page, { lang, shot }) {
      // The ledger list the start-up loads goes through in the unlocked period, which then ends.
      await openCard(page, lang, "lock-passcode+lock-in-grace");
      await page.waitFor("the ledger list", () => window.__kesraTest.fake.callsOf("ledger_page").length > 0);
      await page.eval(() => (window.__kesraTest.fake.world.lockBook.graceUntil = 0));
      await radio(page, 1, TEXT[lang].grace[1]);
      await page.waitFor("the lock screen", () => document.querySelector("[data-lock-screen=check]") !== null);
      assert.ok(await page.eval((x) => document.querySelector("[data-lock-screen]").textContent.includes(x), TEXT[lang].forChange));
      await shot("grace-check");
      await page.fill("#lock-passcode", PASSCODE);
      await page.keys("Enter");
      await waitToast(page, TEXT[lang].changed);
      assert.equal(await calls(page, "lock_set_grace"), 2);
      await page.waitFor("the new period", (x) => document.querySelectorAll("[data-lock-settings] [role=radiogroup]")[1].querySelector("[aria-checked=true]")?.textContent.trim() === x, TEXT[lang].grace[1]);

      // A new passcode needs a check of its own: the lock screen comes over the dialog, which closes
      // once the change is made.
      await page.eval(() => window.__kesraTest.dismissToasts());
      await (await page.byRole("button", TEXT[lang].changePasscode)).click();
      await page.waitFor("the dialog", () => document.querySelector("[data-lock-passcode-dialog]") !== null);
      await page.fill("#lock-settings-new", "1470");
      await page.fill("#lock-settings-again", "1470");
      await page.keys("Enter");
      await page.waitFor("the lock screen", () => document.querySelector("[data-lock-screen=check]") !== null);
      await page.waitFor("the field focused", () => document.activeElement?.id === "lock-passcode");
      await page.fill("#lock-passcode", PASSCODE);
      await page.keys("Enter");
      await page.waitFor("the dialog closed", () => document.querySelector("[data-lock-passcode-dialog]") === null);
      assert.equal(await page.eval(() => window.__kesraTest.fake.world.lockBook.passcode), "1470");
      assert.equal(await page.eval((x) => window.__kesraTest.toasts.filter((t) => t.title === x).length, TEXT[lang].changed), 2);

      // Cancelling the check ends quietly; the choice stays on the stored period.
      await page.eval(() => window.__kesraTest.fake.world.lockBook.changeUntil = 0);
      await radio(page, 1, TEXT[lang].grace[3]);
      await page.waitFor("the lock screen", () => document.querySelector("[data-lock-screen=check]") !== null);
      await page.keys("Escape");
      await page.waitFor("the status read again", (n) => window.__kesraTest.fake.callsOf("lock_status").length >= n, 3);
      await settle(page);
      assert.equal((await card(page))[1].checked, TEXT[lang].grace[1]);
      assert.equal(await page.eval(() => window.__kesraTest.toasts.filter((t) => t.kind === "error").length), 0);

      // A refused change is an error toast, and the choice returns to the stored value.
      await page.eval(() =>
        window.__kesraTest.fake.failNext("lock_set_grace", { code: "POLICY_DENIED", message: "an administrator policy does not allow this (LedgerLockMaxGraceSecs)" }),
      );
      await radio(page, 1, TEXT[lang].grace[4]);
      await waitToast(page, TEXT[lang].denied, "error");
      await settle(page);
      assert.equal((await card(page))[1].checked, TEXT[lang].grace[1]);
    },
  },
  {
    name: "a policy's lock offers no None; Set chooses the method; the period is limited to 300 s",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openCard(page, lang, "lock-required+lock-max-300");
      const rows = await card(page);
      assert.deepEqual(rows[0], { title: rows[0].title, hint: TEXT[lang].required, options: [TEXT[lang].passcode], checked: null });
      assert.equal(rows.length, 2);
      assert.deepEqual(rows[1].options, null);
      await page.eval(() => window.__kesraTest.dismissToasts());
      await page.waitFor("the start's lock screen", () => document.querySelector("[data-lock-screen=setup]") !== null);
      // The start asked already; giving up there leaves the card's Set.
      await page.keys("Escape");
      await page.waitFor("the lock screen closed", () => document.querySelector("[data-lock-screen]") === null);
      await shot("required");
      assert.deepEqual(await page.axe("[data-lock-settings]"), []);
      await (await page.byRole("button", TEXT[lang].set)).click();
      await page.waitFor("the lock screen in setup", () => document.querySelector("[data-lock-screen=setup]") !== null);
      await page.fill("#lock-setup-new", "1357");
      await page.fill("#lock-setup-again", "1357");
      await page.keys("Enter");
      await waitToast(page, TEXT[lang].changed);
      await page.waitFor("the grace row", () => document.querySelectorAll("[data-lock-settings] [role=radiogroup]").length === 2);
      const on = await card(page);
      assert.deepEqual(on[1], { title: on[1].title, hint: TEXT[lang].limited, options: TEXT[lang].grace.slice(0, 3), checked: TEXT[lang].grace[2] });
      assert.deepEqual(on[0].options, [TEXT[lang].passcode]);
      await page.eval(() => window.__kesraTest.dismissToasts());
      await shot("required-limited");
      assert.deepEqual(await page.axe("[data-lock-settings]"), []);
    },
  },
];
