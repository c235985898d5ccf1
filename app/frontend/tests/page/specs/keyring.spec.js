// The main window when no keyring can keep the ledger's key: no Secret Service, one without a
// default collection, one left locked. Each is its own screen that says what is missing and what
// to do, with a try again; never the damaged-ledger screen and never a restore or a reset.
import assert from "node:assert/strict";

const TEXT = {
  en: {
    titles: {
      keyring_missing: "No keyring is running",
      keyring_no_default: "The keyring has no default collection",
      keyring_locked: "The keyring is locked",
    },
    bodies: {
      keyring_missing: ["Secret Service", "Install one of these packages"],
      keyring_no_default: ["default collection", "log out and in again", "keyring manager"],
      keyring_locked: ["locked", "not unlocked", "log out and in again"],
    },
    tryAgain: "Try again",
    notYet: "The keyring still cannot keep the ledger's key.",
    details: "Details",
    kept: "Nothing has been changed: your files and the ledger are left as they are.",
  },
  ja: {
    titles: {
      keyring_missing: "キーリングが動いていません",
      keyring_no_default: "キーリングに既定のコレクションがありません",
      keyring_locked: "キーリングがロックされています",
    },
    bodies: {
      keyring_missing: ["Secret Service", "パッケージ"],
      keyring_no_default: ["既定のコレクション", "ログインし直す", "管理ツール"],
      keyring_locked: ["ロック", "解除されませんでした", "ログインし直す"],
    },
    tryAgain: "もう一度試す",
    notYet: "まだキーリングに台帳の鍵を保管できません。",
    details: "詳しい情報",
    kept: "何も変更していません。ファイルと台帳はそのままです。",
  },
};

const keyringScreen = (page) =>
  page.waitFor("the keyring screen", () => document.querySelector('[data-screen="keyring"]') !== null);
const card = (page) =>
  page.eval(() => {
    const main = document.querySelector('[data-screen="keyring"]');
    return {
      problem: main.dataset.problem,
      title: main.querySelector("h1").textContent.trim(),
      body: main.querySelector("[data-keyring-body]").textContent.trim(),
      kept: main.querySelector("[data-keyring-kept]").textContent.trim(),
      packages: [...main.querySelectorAll("[data-package]")].map((p) => p.dataset.package),
      actions: [...main.querySelectorAll("[data-action]")].map((b) => b.dataset.action),
      problemScreen: document.querySelector('[data-screen="problem"]') !== null,
      error: main.querySelector("[data-error-line]")?.textContent.trim() ?? null,
    };
  });

export default [
  {
    name: "each keyring state: its own title and words, the packages only when there is no service, a try again and nothing to restore",
    async run(page, { lang, shot }) {
      for (const problem of ["keyring_missing", "keyring_no_default", "keyring_locked"]) {
        await page.goto({ lang, scenario: `problem-${problem}` });
        await keyringScreen(page);
        const shown = await card(page);
        assert.equal(shown.problem, problem);
        assert.equal(shown.title, TEXT[lang].titles[problem]);
        for (const words of TEXT[lang].bodies[problem]) assert.ok(shown.body.includes(words), `${problem}: ${shown.body}`);
        assert.equal(shown.kept, TEXT[lang].kept);
        assert.deepEqual(
          shown.packages,
          problem === "keyring_missing" ? ["gnome-keyring", "keepassxc", "kwalletmanager"] : [],
        );
        assert.deepEqual(shown.actions, ["try-again"]);
        assert.equal(shown.problemScreen, false);
        await shot(`keyring-${problem}`);
        assert.deepEqual(await page.axe(), []);
      }
    },
  },
  {
    name: "try again: still missing says so, a keyring that turned locked follows, a ready one opens the main layout",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "problem-keyring_missing" });
      await keyringScreen(page);
      await page.eval(() => (window.__kesraTest.fake.world.recovery.reopen = ["problem-keyring_locked", "ready"]));
      await (await page.byRole("button", TEXT[lang].tryAgain)).click();
      await page.waitFor("the error line", () => document.querySelector("[data-error-line]") !== null);
      const after = await card(page);
      assert.equal(after.problem, "keyring_locked");
      assert.equal(after.title, TEXT[lang].titles.keyring_locked);
      assert.equal(after.error, TEXT[lang].notYet);
      await shot("keyring-not-yet");

      // The details hold the back end's own words.
      await (await page.byRole("button", TEXT[lang].details)).click();
      const details = await page.eval(() => document.querySelector("[data-details]").textContent);
      assert.ok(details.includes("KEYSTORE_ERROR: keystore error: the keyring is locked"), details);

      await (await page.byRole("button", TEXT[lang].tryAgain)).click();
      await page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
      assert.equal(await page.eval(() => window.__kesraTest.fake.callsOf("kesra_reopen").length), 2);
    },
  },
];
