// The lock screen of the main window: the passcode check with its counted tries and waits, the
// recovery file, setting how to check, the last-resort start over, giving up in every state, and
// the command or job that met the locked ledger sent once more after a passed check.
import assert from "node:assert/strict";
import { PASSCODE, PASSCODE_TEXTS } from "../passcode.js";

const LOCKED = { code: "LEDGER_LOCKED", message: "the ledger is locked: confirm it is you first" };
const TEXT = {
  en: {
    check: "Check",
    cancel: "Cancel",
    set: "Set",
    ...PASSCODE_TEXTS.en,
    forgot: "If you forgot the passcode",
    choose: "Choose…",
    notThis: "This file does not belong to this ledger.",
    differ: "The two passcodes differ.",
    changed: "Changed.",
    restored: "Restored. Choose how the identity check works.",
    onlyPasscode: "The device identity check is not available on this device, so only the passcode can be chosen.",
    startOverLink: "Start a new ledger (last resort)",
    phrase: "Start a new ledger",
    wait: (s) => `Please wait ${s} s`,
    startNew: "Start a new one",
    startedOver: "Started with a new ledger. The previous ledger was moved to the quarantine folder: ",
    forChange: "Checks that it is really you before settings are changed.",
  },
  ja: {
    check: "確かめる",
    cancel: "キャンセル",
    set: "設定する",
    ...PASSCODE_TEXTS.ja,
    forgot: "パスコードを忘れたとき",
    choose: "選ぶ…",
    notThis: "このファイルは、この台帳のものではありません。",
    differ: "2 つのパスコードが違います。",
    changed: "変更しました。",
    restored: "復元しました。本人確認の確かめ方を選んでください。",
    onlyPasscode: "このデバイスではデバイスの本人確認が使えないため、パスコードだけ選べます。",
    startOverLink: "台帳を作り直す（最後の手段）",
    phrase: "台帳を作り直す",
    wait: (s) => `${s} 秒お待ちください`,
    startNew: "作り直す",
    startedOver: "新しい台帳で始めました。前の台帳は隔離フォルダーに移しました：",
    forChange: "設定を変える前に、本人であることを確かめます。",
  },
};

const frame = (page) => page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
const screenState = (page) => page.eval(() => document.querySelector("[data-lock-screen]")?.dataset.lockScreen ?? "closed");
const waitState = (page, state) =>
  page.waitFor(`the lock screen in ${state}`, (s) => (document.querySelector("[data-lock-screen]")?.dataset.lockScreen ?? "closed") === s, state);
const errorText = (page) => page.eval(() => document.querySelector("[data-lock-error]")?.textContent.trim() ?? null);
const waitError = (page, text) =>
  page.waitFor(`the error ${text}`, (x) => document.querySelector("[data-lock-error]")?.textContent.trim() === x, text);
const calls = (page, cmd) => page.eval((c) => window.__kesraTest.fake.callsOf(c).length, cmd);
const settle = (page) => page.settle(30);
// Opens a question as a caller does; its answer lands in window.__lockAnswer.
const ask = (page, forChange = false) =>
  page.eval((f) => {
    window.__lockAnswer = undefined;
    window.__kesraTest.app.page.prompt.ask(f).then((a) => (window.__lockAnswer = a));
  }, forChange);
const answer = (page) => page.waitFor("the answer", () => window.__lockAnswer !== undefined && { value: window.__lockAnswer });
const localTime = (page, secs) =>
  page.eval((s) => new Date(s * 1000).toLocaleTimeString(document.documentElement.lang === "en" ? "en-US" : "ja-JP", { hour: "2-digit", minute: "2-digit" }), secs);

async function enterPasscode(page, code, lang, how = "button") {
  await page.fill("#lock-passcode", code);
  if (how === "enter") await page.keys("Enter");
  else await (await page.byRole("button", TEXT[lang].check)).click();
  await settle(page);
}

async function toSetupByRecovery(page, lang) {
  await (await page.byRole("button", TEXT[lang].forgot)).click();
  await waitState(page, "recovery");
  await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/home/kesra/kesra-recovery-20261201.kesrakey"));
  await (await page.byRole("button", TEXT[lang].choose)).click();
  await page.waitFor("the chosen path", () => document.querySelector("#lock-recovery-path")?.value !== "");
  await page.fill("#lock-recovery-passphrase", "a long passphrase");
  await page.keys("Enter");
  await waitState(page, "setup");
}

export default [
  {
    name: "wrong passcodes count down, the fifth shows the wait as a time of day until it passes; the command runs once more",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "lock-passcode+lock-short-waits" });
      await frame(page);
      const before = await calls(page, "kesra_status");
      await page.eval((e) => {
        window.__kesraTest.fake.failNext("kesra_status", e);
        void window.__kesraTest.app.page.status.refreshKesra();
      }, LOCKED);
      await waitState(page, "check");
      await page.waitFor("the field focused", () => document.activeElement?.id === "lock-passcode");
      assert.deepEqual(
        await page.eval(() => {
          const f = document.querySelector("#lock-passcode");
          return [f.type, f.inputMode, f.autocomplete, f.maxLength];
        }),
        ["password", "numeric", "off", 4],
      );
      await shot("check");
      assert.deepEqual(await page.axe(), []);

      for (const typed of ["12a4", "123"]) {
        await enterPasscode(page, typed, lang, "enter");
        assert.equal(await errorText(page), TEXT[lang].four, typed);
      }
      assert.equal(await page.eval(() => document.querySelector("#lock-passcode").getAttribute("aria-invalid")), "true");
      assert.equal(await calls(page, "lock_verify_passcode"), 0);
      await shot("check-four-digits");

      for (const left of [4, 3, 2, 1]) {
        await enterPasscode(page, "0000", lang);
        await waitError(page, TEXT[lang].tries(left));
      }
      await shot("check-one-try-left");
      await enterPasscode(page, "0000", lang);
      const until = await page.eval(() => window.__kesraTest.fake.world.lockBook.waitUntil);
      await waitError(page, TEXT[lang].until(await localTime(page, until)));
      assert.equal(await page.eval(() => document.querySelector("#lock-passcode").disabled), true);
      // The start over is offered now that no tries are left.
      assert.ok(await page.byRole("button", TEXT[lang].startOverLink));
      await shot("check-waiting");
      assert.deepEqual(await page.axe(), []);

      await page.eval(() => window.__kesraTest.clock.advance(5000));
      await page.waitFor("the field enabled again", () => !document.querySelector("#lock-passcode").disabled);
      await enterPasscode(page, PASSCODE, lang, "enter");
      await waitState(page, "closed");
      await page.waitFor("the command sent once more", (n) => window.__kesraTest.fake.callsOf("kesra_status").length === n, before + 2);
      assert.deepEqual(
        await page.eval(() => window.__kesraTest.fake.callsOf("lock_verify_passcode").map((c) => c.args.forChange)),
        Array(6).fill(false),
      );
    },
  },
  {
    name: "a recovery file of another ledger is refused, the right one leads to setup; Escape and Cancel in every state",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "lock-passcode" });
      await frame(page);

      // Escape gives up from the check, Cancel there too.
      await ask(page);
      await waitState(page, "check");
      await page.keys("Escape");
      assert.deepEqual(await answer(page), { value: false });
      await ask(page);
      await waitState(page, "check");
      // A request for a change while this one is open is answered false at once.
      assert.equal(await page.eval(() => window.__kesraTest.app.page.prompt.ask(true)), false);
      await (await page.byRole("button", TEXT[lang].cancel)).click();
      assert.deepEqual(await answer(page), { value: false });

      await ask(page);
      await waitState(page, "check");
      await (await page.byRole("button", TEXT[lang].forgot)).click();
      await waitState(page, "recovery");
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/home/kesra/other-ledger.kesrakey"));
      await (await page.byRole("button", TEXT[lang].choose)).click();
      await page.waitFor("the chosen path", () => document.querySelector("#lock-recovery-path")?.value !== "");
      assert.deepEqual((await page.eval(() => window.__kesraTest.fake.callsOf("plugin:dialog|open")[0].args.options.filters))[0].extensions, [
        "kesrakey",
        "kesrabackup",
      ]);
      await page.fill("#lock-recovery-passphrase", "a long passphrase");
      await (await page.byRole("button", TEXT[lang].check)).click();
      await waitError(page, TEXT[lang].notThis);
      assert.equal(await page.eval(() => document.querySelector("#lock-recovery-passphrase").value), "");
      await shot("recovery-other-ledger");
      assert.deepEqual(await page.axe(), []);
      // Cancel goes back to the check; Escape from recovery gives up.
      await (await page.byRole("button", TEXT[lang].cancel)).click();
      await waitState(page, "check");
      assert.equal(await errorText(page), null);
      await (await page.byRole("button", TEXT[lang].forgot)).click();
      await waitState(page, "recovery");
      await page.keys("Escape");
      assert.deepEqual(await answer(page), { value: false });

      // The right file leads to setup; Escape there gives up too.
      await ask(page);
      await waitState(page, "check");
      await toSetupByRecovery(page, lang);
      await page.keys("Escape");
      assert.deepEqual(await answer(page), { value: false });

      // Setup: differing passcodes are refused in the page, the right ones set the lock.
      await ask(page);
      await waitState(page, "check");
      assert.equal(await page.eval(() => document.querySelector("#lock-recovery-path")), null, "a new question clears the fields");
      await toSetupByRecovery(page, lang);
      assert.equal(await page.eval(() => document.querySelector("[role=radiogroup]")), null);
      await page.fill("#lock-setup-new", "1234");
      await page.fill("#lock-setup-again", "1243");
      await (await page.byRole("button", TEXT[lang].set)).click();
      await waitError(page, TEXT[lang].differ);
      assert.equal(await calls(page, "lock_enable"), 0);
      await shot("setup-differ");
      assert.deepEqual(await page.axe(), []);
      await page.fill("#lock-setup-new", "1357");
      await page.fill("#lock-setup-again", "1357");
      await page.keys("Enter");
      assert.deepEqual(await answer(page), { value: true });
      await page.waitFor("the toast", (x) => window.__kesraTest.toasts.some((t) => t.title === x), TEXT[lang].changed);
      assert.equal(await page.eval(() => window.__kesraTest.fake.world.lockBook.passcode), "1357");
    },
  },
  {
    name: "a restored ledger opens in setup after the toast; a setup refused for a check returns to the check and stays",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "lock-needs-method" });
      await waitState(page, "setup");
      assert.ok(await page.eval((x) => window.__kesraTest.toasts.some((t) => t.title === x && t.kind === "info"), TEXT[lang].restored));
      assert.equal(await page.eval(() => window.__kesraTest.app.page.prompt.current?.forChange), true);
      assert.equal(await page.eval(() => document.querySelector("[role=radiogroup]")), null);
      assert.ok(await page.eval((x) => document.querySelector("[data-lock-screen]").textContent.includes(x), TEXT[lang].onlyPasscode));
      await page.eval(() => window.__kesraTest.dismissToasts());
      await shot("setup-restored");
      assert.deepEqual(await page.axe(), []);

      await page.eval((e) => window.__kesraTest.fake.failNext("lock_enable", e), LOCKED);
      await page.fill("#lock-setup-new", "1357");
      await page.fill("#lock-setup-again", "1357");
      await (await page.byRole("button", TEXT[lang].set)).click();
      await waitState(page, "check");
      // The status read again still says a method is wanted: the screen stays at the check.
      await page.eval(() => window.__kesraTest.app.page.prompt.refresh());
      await settle(page);
      assert.equal(await screenState(page), "check");
      assert.equal(await errorText(page), null);
      assert.equal(await page.eval(() => document.querySelector("[data-lock-note]") !== null), true);
      await shot("check-after-refused-setup");
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "start over waits 10 s and wants the phrase exactly; its toast's Set opens the settings",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "lock-passcode" });
      await frame(page);
      await page.eval(() => window.__kesraTest.clock.freeze());
      await ask(page);
      await waitState(page, "check");
      for (let i = 0; i < 5; i++) await enterPasscode(page, "0000", lang);
      await page.waitFor("no tries left", () => window.__kesraTest.app.page.prompt.status?.tries_left === 0);
      await shot("check-waiting");
      await (await page.byRole("button", TEXT[lang].startOverLink)).click();
      await waitState(page, "start_over");
      await page.waitFor("the records count", () => document.querySelector("[data-lock-screen]").textContent.includes(" 12 "));
      const button = () =>
        page.eval(() => {
          const b = [...document.querySelectorAll("[data-dialog-footer] button")].at(-1);
          return { text: b.textContent.trim(), disabled: b.disabled };
        });
      await page.fill("#lock-start-over-phrase", TEXT[lang].phrase);
      assert.deepEqual(await button(), { text: TEXT[lang].wait(10), disabled: true });
      await shot("start-over-countdown");
      await page.eval(() => window.__kesraTest.clock.advance(9000));
      assert.deepEqual(await button(), { text: TEXT[lang].wait(1), disabled: true });
      await page.eval(() => window.__kesraTest.clock.advance(1000));
      assert.deepEqual(await button(), { text: TEXT[lang].startNew, disabled: false });
      for (const typed of [lang === "en" ? "start a new ledger" : "台帳を 作り直す", ` ${TEXT[lang].phrase}`]) {
        await page.fill("#lock-start-over-phrase", typed);
        assert.equal((await button()).disabled, true, typed);
      }
      await page.fill("#lock-start-over-phrase", TEXT[lang].phrase);
      await shot("start-over-ready");
      assert.deepEqual(await page.axe(), []);
      // Cancel goes back and stops the countdown; the link starts it anew.
      await (await page.byRole("button", TEXT[lang].cancel)).click();
      await waitState(page, "check");
      await (await page.byRole("button", TEXT[lang].startOverLink)).click();
      await waitState(page, "start_over");
      await page.fill("#lock-start-over-phrase", TEXT[lang].phrase);
      assert.deepEqual(await button(), { text: TEXT[lang].wait(10), disabled: true });
      await page.eval(() => window.__kesraTest.clock.advance(10000));
      await (await page.byRole("button", TEXT[lang].startNew)).click();
      assert.deepEqual(await answer(page), { value: false });
      const toast = await page.waitFor("the start-over toast", (x) => window.__kesraTest.toasts.find((t) => t.title.startsWith(x)), TEXT[lang].startedOver);
      assert.equal(toast.duration, 20000);
      assert.equal(toast.kind, "success");
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.view), "archive");
      // The toast slides in before its button takes a click.
      await page.waitFor(
        "the toast on screen",
        (x) => {
          const shown = [...document.querySelectorAll("[data-sonner-toast]")].find((t) => t.textContent.includes(x));
          shown?.querySelector("[data-button]")?.setAttribute("data-start-over-set", "");
          return !!shown;
        },
        TEXT[lang].startedOver,
      );
      await page.still();
      await page.click("[data-start-over-set]");
      await page.waitFor("the settings", () => window.__kesraTest.app.page.status.view === "settings");
    },
  },
  {
    name: "a job that met the locked ledger runs again after a passed check; a check for a change says so",
    async run(page, { lang, shot }) {
      // The ledger list the start-up loads goes through in the unlocked period, which then ends.
      await page.goto({ lang, scenario: "lock-passcode+lock-in-grace" });
      await frame(page);
      await page.waitFor("the ledger list", () => window.__kesraTest.fake.callsOf("ledger_page").length > 0);
      await page.eval(() => (window.__kesraTest.fake.world.lockBook.graceUntil = 0));
      await page.eval(() => {
        window.__kesraTest.fake.world.settings.clipboard.auto_copy = false;
        window.__kesraTest.fake.jobs.script("00000000-0000-4000-8000-000000000042", [
          { event: "queued" },
          "return",
          { event: "started" },
          { event: "error", code: "LEDGER_LOCKED", message: "the ledger is locked: confirm it is you first" },
        ]);
        return window.__kesraTest.app.page.jobs.compress(["/home/kesra/a.txt"], {}).then(() => null);
      });
      await waitState(page, "check");
      assert.equal(await calls(page, "compress_start"), 1);
      await enterPasscode(page, PASSCODE, lang);
      await waitState(page, "closed");
      await page.waitFor("the job run again", () => window.__kesraTest.fake.callsOf("compress_start").length === 2);

      await ask(page, true);
      await waitState(page, "check");
      assert.ok(await page.eval((x) => document.querySelector("[data-lock-screen]").textContent.includes(x), TEXT[lang].forChange));
      await shot("check-for-change");
      await enterPasscode(page, PASSCODE, lang);
      assert.deepEqual(await answer(page), { value: true });
      assert.equal(await page.eval(() => window.__kesraTest.fake.callsOf("lock_verify_passcode").at(-1).args.forChange), true);
    },
  },
];
