// The first-run dialog: the recovery key, then the automatic backup folder; opened at the first
// start and from the banner, and marked as seen however it closes.
import assert from "node:assert/strict";
import { calls } from "../archive-page.js";

const TEXT = {
  en: {
    later: "Later",
    create: "Create a recovery key",
    created: "Recovery key created",
    done: "Done",
    on: "Automatic backup turned on",
    check: "Check settings",
    mismatch: "Does not match",
  },
  ja: {
    later: "後で",
    create: "回復キーを作成",
    created: "回復キーを作成しました",
    done: "完了",
    on: "自動バックアップを有効にしました",
    check: "設定を確認",
    mismatch: "一致しません",
  },
};

const dialog = (page) => page.waitFor("the first-run dialog", () => document.querySelector("[data-first-run]") !== null);
const closed = (page) => page.waitFor("the dialog closed", () => document.querySelector("[data-first-run]") === null);
const steps = (page) =>
  page.eval(() =>
    [...document.querySelectorAll("[data-first-run] [data-step]")].map((s) => ({
      done: s.dataset.stepDone === "true",
      current: s.getAttribute("aria-current") === "step",
    })),
  );
const createEnabled = (page) => page.eval(() => !document.querySelector("[data-create-key]").disabled);
const dismissed = (page) => page.eval(() => window.__kesraTest.fake.world.settings.onboarding_dismissed);

export default [
  {
    name: "at the first start it opens on step 1; Later marks it as seen",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "first-start" });
      await dialog(page);
      assert.deepEqual(await steps(page), [
        { done: false, current: true },
        { done: false, current: false },
      ]);
      assert.equal(await page.eval(() => document.querySelector("[data-first-run] ol").getAttribute("aria-label")), lang === "en" ? "Steps" : "手順");
      await shot("step-1");
      assert.deepEqual(await page.axe("[data-first-run]"), []);
      await (await page.byRole("button", TEXT[lang].later)).click();
      await closed(page);
      await page.waitFor("the patch", () => window.__kesraTest.fake.world.settings.onboarding_dismissed === true);
      assert.deepEqual((await calls(page, "settings_patch")).at(-1), { patch: { onboarding_dismissed: true } });
      // Escape closes it too; a second closing sends nothing more.
      await page.eval(() => (window.__kesraTest.app.page.status.onboardingOpen = true));
      await dialog(page);
      await page.keys("Escape");
      await closed(page);
      assert.equal((await calls(page, "settings_patch")).length, 1);
    },
  },
  {
    name: "step 1: the file proposed, the passphrase rules in code points, then step 2 with its check mark",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "first-start" });
      await dialog(page);
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/media/usb/kesra-zip-recovery.kesrakey"));
      await page.click("[data-choose-key]");
      await page.waitFor("the key path", () => document.querySelector("[data-key-path]").value !== "");
      const save = (await calls(page, "plugin:dialog|save"))[0].options;
      assert.match(save.defaultPath, /^kesra-zip-recovery-\d{8}\.kesrakey$/);
      assert.equal(save.filters[0].extensions[0], "kesrakey");

      await page.fill("[data-first-passphrase]", "123456789");
      await page.fill("[data-first-confirmation]", "123456789");
      assert.equal(await createEnabled(page), false);
      await page.fill("[data-first-passphrase]", "1234567890");
      assert.equal(await page.eval(() => document.querySelector("#first-run-mismatch")?.textContent.trim()), TEXT[lang].mismatch);
      assert.equal(await createEnabled(page), false);
      await shot("step-1-mismatch");
      // Ten emoji of one code point each are ten characters.
      const ten = "🔑🗝🔒🔓📁📂💾📀🧷📎";
      await page.eval((v) => {
        for (const sel of ["[data-first-passphrase]", "[data-first-confirmation]"]) {
          const input = document.querySelector(sel);
          input.value = v;
          input.dispatchEvent(new Event("input", { bubbles: true }));
        }
      }, ten);
      assert.equal(await createEnabled(page), true);
      await (await page.byRole("button", TEXT[lang].create)).click();
      await page.waitFor("step 2", () => document.querySelector("[data-backup-folder]") !== null);
      assert.deepEqual(await calls(page, "recovery_key_export"), [{ path: "/media/usb/kesra-zip-recovery.kesrakey", passphrase: ten }]);
      assert.ok((await page.eval(() => window.__kesraTest.toasts.map((t) => t.title))).includes(TEXT[lang].created));
      assert.deepEqual(await steps(page), [
        { done: true, current: false },
        { done: false, current: true },
      ]);
      await shot("step-2");
      assert.deepEqual(await page.axe("[data-first-run]"), []);

      // Done without a folder sends nothing and closes.
      const before = await page.eval(() => window.__kesraTest.fake.calls.length);
      await (await page.byRole("button", TEXT[lang].done)).click();
      await closed(page);
      const after = await page.eval((n) => window.__kesraTest.fake.calls.slice(n).map((c) => c.cmd), before);
      assert.ok(!after.includes("auto_backup_now"), after.join());
      // Only the dialog's closing is stored.
      assert.deepEqual((await calls(page, "settings_patch")).map((c) => c.patch), [{ onboarding_dismissed: true }]);
    },
  },
  {
    name: "from the banner with a key: step 2; a failed backup keeps it open, the second Done closes it",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "backup-failed+auto-backup-failing" });
      await page.waitFor("the banner", () => document.querySelector("[data-banner]") !== null);
      assert.equal(await page.eval(() => document.querySelector("[data-first-run]")), null);
      await (await page.byRole("button", TEXT[lang].check)).click();
      await dialog(page);
      assert.deepEqual(await steps(page), [
        { done: true, current: false },
        { done: false, current: true },
      ]);
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/mnt/nas/kesra"));
      await page.click("[data-choose-folder]");
      await page.waitFor("the folder", () => document.querySelector("[data-backup-folder]").value === "/mnt/nas/kesra");
      assert.equal((await calls(page, "settings_patch")).length, 0);
      await shot("step-2-folder");
      assert.deepEqual(await page.axe("[data-first-run]"), []);
      await (await page.byRole("button", TEXT[lang].done)).click();
      await page.waitFor("the error toast", () => window.__kesraTest.toasts.some((t) => t.kind === "error"));
      assert.ok(await page.eval(() => document.querySelector("[data-first-run]") !== null), "still open");
      assert.deepEqual((await calls(page, "settings_patch"))[0], { patch: { backup: { auto_dir: "/mnt/nas/kesra" } } });
      assert.equal((await calls(page, "auto_backup_now")).length, 1);
      await shot("step-2-failed");
      await (await page.byRole("button", TEXT[lang].done)).click();
      await closed(page);
      assert.equal((await calls(page, "auto_backup_now")).length, 1);
      assert.equal(await dismissed(page), true);

      // A backup that works: the folder is saved, the backup runs, the toast says so.
      await page.goto({ lang, scenario: "no-recovery-key" });
      await dialog(page);
      await page.eval(() => (window.__kesraTest.fake.world.kesra.recovery_key_created_at = "2026-12-01T09:30:00Z"));
      await page.eval(() => window.__kesraTest.app.page.status.refreshKesra());
      await (await page.byRole("button", lang === "en" ? "Next" : "次へ")).click();
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/mnt/nas/kesra"));
      await page.click("[data-choose-folder]");
      await page.waitFor("the folder", () => document.querySelector("[data-backup-folder]").value === "/mnt/nas/kesra");
      await (await page.byRole("button", TEXT[lang].done)).click();
      await closed(page);
      assert.ok((await page.eval(() => window.__kesraTest.toasts.map((t) => t.title))).includes(TEXT[lang].on));
      assert.equal((await calls(page, "auto_backup_now")).length, 1);
    },
  },
];
