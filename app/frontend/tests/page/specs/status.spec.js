// The app status in the main window: the banner of a missing recovery key or a failed backup, its
// snooze, and the notices of the start-up checks (damaged settings, interrupted work, menu offer).
import assert from "node:assert/strict";

const TEXT = {
  en: {
    recovery: "No recovery key has been created. If the device fails, you lose every password in the ledger.",
    backup: "Automatic backup failed: ",
    create: "Create now",
    check: "Check settings",
    close: "Close (you will be reminded again in 7 days)",
    interrupted: "Some jobs stopped when the app last closed",
    runAgain: "Run again",
    offer: "Add Kesra-ZIP to the right-click menu?",
    add: "Add",
    dontAdd: "Don't add",
    added: "Added to the right-click menu",
  },
  ja: {
    recovery: "回復キーが未作成です。デバイスが故障すると、台帳のパスワードをすべて失います。",
    backup: "自動バックアップに失敗しました: ",
    create: "今すぐ作成",
    check: "設定を確認",
    close: "閉じる（7 日後にもう一度お知らせします）",
    interrupted: "前回の終了時に止まった作業があります",
    runAgain: "もう一度実行",
    offer: "右クリックに Kesra-ZIP を追加しますか？",
    add: "追加する",
    dontAdd: "追加しない",
    added: "右クリックに追加しました",
  },
};

const frame = (page) => page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
const banner = (page) =>
  page.eval(() => {
    const el = document.querySelector('[role="alert"][data-banner]');
    return el && { kind: el.dataset.banner, text: el.querySelector("p").textContent.trim() };
  });
const toastTitles = (page) => page.eval(() => window.__kesraTest.toasts.map((t) => t.title));
// The toasts on screen, as the toast area shows them.
const shownToasts = (page) =>
  page.eval(() => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent));
const waitToast = (page, text) =>
  page.waitFor(`the toast ${text}`, (x) => [...document.querySelectorAll("[data-sonner-toast]")].some((t) => t.textContent.includes(x)), text);

export default [
  {
    name: "the recovery-key banner: its action, its close button and the snooze of 7 days",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "no-recovery-key" });
      await frame(page);
      await page.waitFor("the banner", () => document.querySelector("[data-banner]") !== null);
      assert.deepEqual(await banner(page), { kind: "recovery_key_missing", text: TEXT[lang].recovery });
      await shot("banner-recovery");
      assert.deepEqual(await page.axe(), []);
      // Without a recovery key and not dismissed, the start opened the first-run dialog; the button
      // opens it again.
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.onboardingOpen), true);
      await page.eval(() => (window.__kesraTest.app.page.status.onboardingOpen = false));
      await page.waitFor("the dialog closed", () => document.querySelector("[data-first-run]") === null);
      await (await page.byRole("button", TEXT[lang].create)).click();
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.onboardingOpen), true);
      await page.waitFor("the first-run dialog", () => document.querySelector("[data-first-run]") !== null);
      await page.keys("Escape");
      await page.waitFor("the dialog closed", () => document.querySelector("[data-first-run]") === null);

      const close = await page.byRole("button", TEXT[lang].close);
      assert.equal(await page.eval((s) => document.querySelector(s).title, close.selector), TEXT[lang].close);
      await close.click();
      await page.waitFor("the banner gone", () => document.querySelector("[data-banner]") === null);
      assert.equal(await page.eval(() => window.__kesraTest.fake.callsOf("banner_snooze").length), 1);
      // Seven days on, the banner is due again at the next refresh.
      await page.eval(() => {
        window.__kesraTest.clock.advance(7 * 86400 * 1000 + 1000);
        return window.__kesraTest.app.page.status.refreshKesra();
      });
      await page.waitFor("the banner back", () => document.querySelector("[data-banner]") !== null);

      // A dismissed first run stays closed; the banner still shows.
      await page.goto({ lang, scenario: "no-recovery-key+onboarding-dismissed" });
      await page.waitFor("the banner", () => document.querySelector("[data-banner]") !== null);
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.onboardingOpen), false);
    },
  },
  {
    name: "the failed-backup banner shows the error as text; a failed snooze is an error toast",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "backup-failed-markup" });
      await frame(page);
      await page.waitFor("the banner", () => document.querySelector("[data-banner]") !== null);
      const shown = await banner(page);
      assert.equal(shown.kind, "auto_backup_failed");
      assert.equal(shown.text, `${TEXT[lang].backup}<img src=x onerror="window.__injected=1"> {password}`);
      assert.equal(await page.eval(() => document.querySelector("[data-banner] img") === null && !window.__injected), true);
      assert.ok(await page.byRole("button", TEXT[lang].check));
      await page.eval(() =>
        window.__kesraTest.fake.failNext("banner_snooze", { code: "INTERNAL", message: "internal error: settings.json is read-only" }),
      );
      await (await page.byRole("button", TEXT[lang].close)).click();
      await waitToast(page, "internal error: settings.json is read-only");
      assert.ok(await banner(page), "the banner stays");
      await shot("banner-backup-failed");
    },
  },
  {
    name: "the failed-backup banner and the notices in the dark",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "backup-failed+interrupted-2-0-3+menu-offer" });
      await frame(page);
      await page.waitFor("the banner", () => document.querySelector("[data-banner]") !== null);
      await waitToast(page, TEXT[lang].interrupted);
      await waitToast(page, TEXT[lang].offer);
      await page.still();
      await shot("banner-backup-failed");
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "no interrupted work, no notice; 2/0/3 gives two lines and Run again sends queue_rerun",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "interrupted-0-0-0" });
      await frame(page);
      await page.waitFor("the notice command", () => window.__kesraTest.fake.callsOf("interrupted_notice_take").length === 1);
      await page.settle(200);
      assert.deepEqual(await toastTitles(page), []);

      await page.goto({ lang, scenario: "interrupted-2-0-3" });
      await waitToast(page, TEXT[lang].interrupted);
      const notice = await page.eval(() => window.__kesraTest.toasts.at(-1));
      assert.equal(notice.description.split("\n").length, 2);
      assert.equal(notice.duration, 20000);
      await shot("notice-interrupted");
      await (await page.byRole("button", TEXT[lang].runAgain)).click();
      await page.waitFor("queue_rerun", () => window.__kesraTest.fake.callsOf("queue_rerun").length === 1);

      await page.goto({ lang, scenario: "interrupted-0-1-0" });
      await waitToast(page, TEXT[lang].interrupted);
      const one = await page.eval(() => window.__kesraTest.toasts.at(-1));
      assert.equal(one.description.split("\n").length, 1);
      assert.ok(!one.action, "no action");
    },
  },
  {
    name: "the menu offer once: Add adds, Don't add only closes; damaged settings for 15 s",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "menu-offer+settings-damaged" });
      await waitToast(page, TEXT[lang].offer);
      await waitToast(page, "/settings.json.unreadable");
      const damaged = await page.eval(() => window.__kesraTest.toasts.find((t) => t.title.includes("settings.json.unreadable")));
      assert.deepEqual([damaged.kind, damaged.duration], ["warning", 15000]);
      // The toasts slide in; axe reads the colours once they stand still.
      await page.still();
      await shot("notices");
      assert.deepEqual(await page.axe(), []);
      await (await page.byRole("button", TEXT[lang].add)).click();
      await waitToast(page, TEXT[lang].added);
      assert.equal(await page.eval(() => window.__kesraTest.fake.callsOf("linux_menu_add").length), 1);
      // A language change builds the views again but not the page's start: the offer is not asked
      // for again.
      const other = lang === "en" ? "ja" : "en";
      await page.eval((l) => window.__kesraTest.app.page.settings.update((d) => (d.ui.language = l)), other);
      await page.waitFor("the other language", (l) => document.documentElement.lang === l && document.querySelector("[data-frame]") !== null, other);
      await page.settle(200);
      assert.equal(await page.eval(() => window.__kesraTest.fake.callsOf("linux_menu_offer").length), 1);
      assert.equal((await toastTitles(page)).filter((t) => t === TEXT.en.offer || t === TEXT.ja.offer).length, 1);

      await page.goto({ lang, scenario: "menu-offer" });
      await waitToast(page, TEXT[lang].offer);
      await (await page.byRole("button", TEXT[lang].dontAdd)).click();
      await page.waitFor("the offer closed", (x) => ![...document.querySelectorAll("[data-sonner-toast]")].some((t) => t.textContent.includes(x)), TEXT[lang].offer);
      assert.equal(await page.eval(() => window.__kesraTest.fake.callsOf("linux_menu_add").length), 0);
      assert.deepEqual((await shownToasts(page)).length, 0);
    },
  },
];
