// The main window while the ledger cannot be used: the problem screen for each kind of problem, its
// reload, reset, restore and details; and the portable copy's set-up and unlock screens.
import assert from "node:assert/strict";
import { calls } from "../archive-page.js";

const TEXT = {
  en: {
    reload: "Reload the ledger",
    snapshot: "Restore from the recovery key and an automatic backup",
    full: "Restore from a full backup",
    reset: "Reset the ledger and start",
    notYet: "It cannot be loaded yet.",
    details: "Details",
    hide: "Hide the details",
    openData: "Open the data folder",
    word: "Reset",
    resetAndStart: "Reset and start",
    couldNotReset: "Could not reset: ",
    kept: "The current ledger file, which can no longer be opened, is kept as .bak.",
    restore: "Restore",
    restored: "Ledger restored",
    needsMethod: "Restored. Choose how the identity check works.",
    create: "Create and start",
    unlock: "Unlock",
    mismatch: "Does not match",
    weak: "This passphrase is easy to guess.",
    without: "Use without a passphrase",
    withoutOne: "Use without one",
    back: "Back",
    wrong: "The passphrase is wrong, or the key file is damaged.",
  },
  ja: {
    reload: "台帳を再読み込みする",
    snapshot: "回復キーと自動バックアップから復元",
    full: "丸ごとバックアップから復元",
    reset: "台帳を初期化して開始する",
    notYet: "まだ読み込めません。",
    details: "詳しい情報",
    hide: "詳しい情報を閉じる",
    openData: "データフォルダを開く",
    word: "初期化",
    resetAndStart: "初期化して開始する",
    couldNotReset: "初期化できませんでした：",
    kept: "開けなくなった現在の台帳ファイルは .bak として残します。",
    restore: "復元する",
    restored: "台帳を復元しました",
    needsMethod: "復元しました。本人確認の確かめ方を選んでください。",
    create: "作成して開始",
    unlock: "解錠",
    mismatch: "一致しません",
    weak: "このパスフレーズは推測されやすいです。",
    without: "パスフレーズなしで使う",
    withoutOne: "なしで使う",
    back: "戻る",
    wrong: "パスフレーズが違うか、鍵ファイルが壊れています。",
  },
};

const problemScreen = (page) => page.waitFor("the problem screen", () => document.querySelector('[data-screen="problem"]') !== null);
const frame = (page) => page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
// The card as a person reads it: the heading, the body, the buttons with the one in primary style.
const card = (page) =>
  page.eval(() => {
    const main = document.querySelector('[data-screen="problem"]');
    const actions = [...main.querySelectorAll("[data-action]")];
    return {
      problem: main.dataset.problem,
      title: main.querySelector("h1").textContent.trim(),
      body: main.querySelector("[data-problem-body]").textContent.trim(),
      actions: actions.map((b) => b.dataset.action),
      primary: actions.filter((b) => b.className.includes("bg-accent-strong")).map((b) => b.dataset.action),
      error: main.querySelector("[data-error-line]")?.textContent.trim() ?? null,
    };
  });
const disabled = (page, selector) => page.eval((s) => document.querySelector(s)?.disabled ?? null, selector);

export default [
  {
    name: "each problem: its title, body, buttons and primary button; no restore for a newer ledger",
    async run(page, { lang, shot }) {
      const cases = [
        ["key_missing", ["reload", "restore-snapshot", "import", "reset"], ["restore-snapshot"]],
        ["corrupt", ["reload", "restore-snapshot", "import", "reset"], ["restore-snapshot"]],
        ["locked", ["reload", "restore-snapshot", "import"], ["reload"]],
        ["newer", ["reload"], ["reload"]],
        ["key_store", ["reload", "restore-snapshot", "import"], ["reload"]],
        ["io", ["reload", "restore-snapshot", "import"], ["reload"]],
        ["other", ["reload", "restore-snapshot", "import", "reset"], []],
      ];
      const titles = new Set();
      for (const [problem, actions, primary] of cases) {
        await page.goto({ lang, scenario: `problem-${problem}` });
        await problemScreen(page);
        const shown = await card(page);
        assert.deepEqual(
          { problem: shown.problem, actions: shown.actions, primary: shown.primary },
          { problem, actions, primary },
        );
        assert.notEqual(shown.body, "", problem);
        titles.add(shown.title);
        await shot(`problem-${problem}`);
      }
      // Three titles for seven problems: key missing, newer, and the common one.
      assert.equal(titles.size, 3);
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "a reload still not ready says so and follows the new problem; a ready one shows the main layout",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "problem-locked" });
      await problemScreen(page);
      await page.eval(() => (window.__kesraTest.fake.world.recovery.reopen = ["problem-io", "ready"]));
      await (await page.byRole("button", TEXT[lang].reload)).click();
      await page.waitFor("the error line", () => document.querySelector("[data-error-line]") !== null);
      const after = await card(page);
      assert.equal(after.problem, "io");
      assert.equal(after.error, TEXT[lang].notYet);
      await shot("problem-not-yet");
      assert.deepEqual(await page.axe(), []);
      await (await page.byRole("button", TEXT[lang].reload)).click();
      await frame(page);
      assert.equal((await calls(page, "kesra_reopen")).length, 2);

      // A failing reopen is an error line with its text.
      await page.goto({ lang, scenario: "problem-key_store" });
      await problemScreen(page);
      await page.eval(() =>
        window.__kesraTest.fake.failNext("kesra_reopen", { code: "INTERNAL", message: "internal error: no reopen" }),
      );
      await (await page.byRole("button", TEXT[lang].reload)).click();
      await page.waitFor("the error line", () => document.querySelector("[data-error-line]") !== null);
      assert.equal((await card(page)).error, "internal error: no reopen");
    },
  },
  {
    name: "reset: the exact word only, trimmed; a refusal is an error line; a reset opens the new ledger",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "problem-corrupt" });
      await problemScreen(page);
      await (await page.byRole("button", TEXT[lang].reset)).click();
      await page.waitFor("the reset dialog", () => document.querySelector("[data-reset-dialog]") !== null);
      const word = TEXT[lang].word;
      for (const [typed, allowed] of [
        [word.toLowerCase() === word ? `${word}x` : word.toLowerCase(), false],
        [`${word} now`, false],
        [`  ${word}  `, true],
      ]) {
        await page.fill("[data-reset-word]", typed);
        assert.equal(await disabled(page, "[data-reset-confirm]"), !allowed, JSON.stringify(typed));
      }
      await shot("reset-confirm");
      // The card under the dimmed backdrop is out of reach; the dialog is what is read.
      assert.deepEqual(await page.axe("[data-reset-dialog]"), []);
      await page.eval(() =>
        window.__kesraTest.fake.failNext("kesra_reset", {
          code: "INVALID_ARGUMENT",
          message: "invalid argument: the ledger can only be started over when it cannot be opened",
        }),
      );
      await page.keys("Enter");
      await page.waitFor("the error line", () => document.querySelector("[data-error-line]") !== null);
      assert.equal(
        (await card(page)).error,
        `${TEXT[lang].couldNotReset}invalid argument: the ledger can only be started over when it cannot be opened`,
      );
      await page.waitFor("the reset dialog closed", () => document.querySelector("[data-reset-dialog]") === null);

      // Cancel empties the field.
      await (await page.byRole("button", TEXT[lang].reset)).click();
      await page.waitFor("the reset dialog", () => document.querySelector("[data-reset-word]") !== null);
      assert.equal(await page.eval(() => document.querySelector("[data-reset-word]").value), "");
      await page.fill("[data-reset-word]", word);
      await (await page.byRole("button", TEXT[lang].resetAndStart)).click();
      await frame(page);
      assert.equal((await calls(page, "kesra_reset")).length, 2);
      // The new ledger has no recovery key: the first run opens.
      await page.waitFor("the first-run dialog", () => document.querySelector("[data-first-run]") !== null);
    },
  },
  {
    name: "details: the error's code and message, the ledger's place and its folder; a failed status",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "status-failing" });
      await problemScreen(page);
      const shown = await card(page);
      assert.deepEqual([shown.problem, shown.actions], ["other", ["reload", "restore-snapshot", "import"]]);
      await (await page.byRole("button", TEXT[lang].details)).click();
      const details = await page.eval(() => document.querySelector("[data-details]").textContent);
      assert.ok(details.includes("INTERNAL: internal error: the status could not be read"), details);
      // A failed status knows no data folder.
      assert.equal(await page.eval(() => document.querySelector("[data-details] button")), null);

      await page.goto({ lang, scenario: "problem-io" });
      await problemScreen(page);
      await (await page.byRole("button", TEXT[lang].details)).click();
      assert.ok(await page.byRole("button", TEXT[lang].hide));
      const io = await page.eval(() => document.querySelector("[data-details]").textContent);
      assert.ok(io.includes("IO_ERROR: I/O error: permission denied: /home/kesra/.local/share/KesraZip"), io);
      assert.ok(io.includes("/home/kesra/.local/share/KesraZip"));
      await shot("problem-details");
      assert.deepEqual(await page.axe(), []);
      await page.eval(() => window.__kesraTest.fake.handle("reveal_in_folder", () => null));
      await (await page.byRole("button", TEXT[lang].openData)).click();
      await page.waitFor("the reveal", () => window.__kesraTest.fake.callsOf("reveal_in_folder").length === 1);
      assert.deepEqual(await calls(page, "reveal_in_folder"), [{ path: "/home/kesra/.local/share/KesraZip" }]);
    },
  },
  {
    name: "restoring from the problem screen always replaces, without a switch, and opens the ledger",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "problem-key_missing+restored-needs-method" });
      await problemScreen(page);
      await (await page.byRole("button", TEXT[lang].full)).click();
      await page.waitFor("the backup dialog", () => document.querySelector("[data-backup-dialog]") !== null);
      const dialog = await page.eval(() => ({
        mode: document.querySelector("[data-backup-dialog]").dataset.backupDialog,
        switch: document.querySelector("[data-replace-row]") !== null,
        kept: document.querySelector("[data-kept-note]")?.textContent.trim(),
      }));
      assert.deepEqual(dialog, { mode: "import", switch: false, kept: TEXT[lang].kept });
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/media/usb/kesra-zip-20261201.kesrabackup"));
      await page.click("[data-choose-file]");
      await page.waitFor("the path", () => document.querySelector("[data-backup-path]").value !== "");
      await page.fill("#backup-passphrase", "backup passphrase");
      await shot("problem-restore");
      await (await page.byRole("button", TEXT[lang].restore)).click();
      await frame(page);
      const sent = await calls(page, "backup_import");
      assert.deepEqual(sent, [
        {
          source: { kind: "backup", path: "/media/usb/kesra-zip-20261201.kesrabackup" },
          passphrase: "backup passphrase",
          replace: true,
          backupPasscode: null,
        },
      ]);
      assert.ok((await page.eval(() => window.__kesraTest.toasts.map((t) => t.title))).includes(TEXT[lang].restored));
      // The restored ledger's lock has no method yet: the start-up asks for one.
      await page.waitFor("the lock set-up", () => document.querySelector("[data-lock-screen]") !== null);
      assert.ok((await page.eval(() => window.__kesraTest.toasts.map((t) => t.title))).includes(TEXT[lang].needsMethod));
    },
  },
  {
    name: "the problem screen in the dark",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      for (const problem of ["key_missing", "newer"]) {
        await page.goto({ lang, scenario: `problem-${problem}` });
        await problemScreen(page);
        await shot(`problem-${problem}`);
        assert.deepEqual(await page.axe(), []);
      }
      await (await page.byRole("button", TEXT[lang].details)).click();
      await shot("problem-details");
    },
  },
  {
    // The settings cannot be read without the ledger, and a new machine's web storage keeps no
    // theme: the status carries the stored one.
    name: "the problem screen takes the stored theme over the system's, with nothing kept in the page",
    variant: { dark: false },
    async run(page, { lang, shot }) {
      for (const [theme, dark] of [
        ["dark", true],
        ["light", false],
        ["system", false],
      ]) {
        await page.goto({ lang, scenario: "problem-key_missing" });
        await page.eval(() => localStorage.clear());
        await page.goto({ lang, scenario: `problem-key_missing+theme-${theme}` });
        await problemScreen(page);
        await page.waitFor(`the ${theme} theme`, (d) => document.documentElement.classList.contains("dark") === d, dark);
        if (dark) {
          await shot("problem-stored-dark");
          assert.deepEqual(await page.axe(), []);
        }
      }
    },
  },
  {
    name: "the problem screen's buttons hold their whole texts at the narrow and the wide width",
    async run(page, { lang, shot }) {
      for (const width of [600, 1400]) {
        await page.goto({ lang, scenario: "problem-key_missing" });
        await page.resize(width, 800);
        await problemScreen(page);
        const cut = await page.eval(() =>
          [...document.querySelectorAll('[data-screen="problem"] [data-action]')]
            .filter((b) => {
              const style = getComputedStyle(b);
              const room = b.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
              const range = document.createRange();
              range.selectNodeContents(b);
              const text = range.getBoundingClientRect();
              const box = b.getBoundingClientRect();
              return text.width > room + 1 || text.left < box.left || text.right > box.right;
            })
            .map((b) => b.textContent.trim()),
        );
        assert.deepEqual(cut, [], `buttons whose text overflows at ${width} px`);
        await shot(`problem-buttons-${width}`);
      }
    },
  },
  {
    name: "portable set-up: a mismatch, the weak warning that never blocks, then the ledger opens",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "portable-setup" });
      await page.waitFor("the set-up form", () => document.querySelector('[data-portable-mode="setup"]') !== null);
      assert.equal(await page.eval(() => document.activeElement?.hasAttribute("data-portable-passphrase")), true);
      assert.equal(await disabled(page, "[data-portable-submit]"), true);
      await page.fill("[data-portable-passphrase]", "abc");
      await page.fill("[data-portable-confirmation]", "abd");
      const mismatch = await page.eval(() => document.querySelector("#portable-mismatch")?.textContent.trim());
      assert.equal(mismatch, TEXT[lang].mismatch);
      assert.equal(await disabled(page, "[data-portable-submit]"), true);
      await page.eval(() => window.__kesraTest.clock.advance(250));
      await page.waitFor("the weak warning", () => document.querySelector("[data-weak-warning]") !== null);
      assert.ok((await page.eval(() => document.querySelector("[data-weak-warning]").textContent)).startsWith(TEXT[lang].weak));
      await page.fill("[data-portable-confirmation]", "abc");
      assert.equal(await disabled(page, "[data-portable-submit]"), false);
      await shot("portable-setup-weak");
      assert.deepEqual(await page.axe(), []);
      // Only the text still in the field was rated.
      assert.deepEqual((await calls(page, "strength_for_password")).at(-1), { password: "abc" });
      await page.keys("Enter");
      await frame(page);
      assert.deepEqual(await calls(page, "portable_create"), [{ passphrase: "abc" }]);
    },
  },
  {
    name: "portable set-up without a passphrase: the warning box, Back, and Use without one",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "portable-setup" });
      await page.waitFor("the set-up form", () => document.querySelector('[data-portable-mode="setup"]') !== null);
      await (await page.byRole("button", TEXT[lang].without)).click();
      assert.ok(await page.byRole("group", TEXT[lang].without));
      await shot("portable-without");
      assert.deepEqual(await page.axe(), []);
      await (await page.byRole("button", TEXT[lang].back)).click();
      assert.ok(await page.byRole("button", TEXT[lang].without));
      assert.equal(await page.eval(() => document.querySelector("[data-without-box]")), null);
      assert.deepEqual(await calls(page, "portable_create"), []);
      await (await page.byRole("button", TEXT[lang].without)).click();
      await (await page.byRole("button", TEXT[lang].withoutOne)).click();
      await frame(page);
      assert.deepEqual(await calls(page, "portable_create"), [{ passphrase: "" }]);
    },
  },
  {
    name: "portable unlock: a wrong passphrase is an error and empties the field; the right one opens",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "portable-locked" });
      await page.waitFor("the unlock form", () => document.querySelector('[data-portable-mode="locked"]') !== null);
      await shot("portable-unlock");
      await page.fill("[data-portable-passphrase]", "not it");
      await page.keys("Enter");
      await page.waitFor("the error", () => document.querySelector("[data-portable-error]") !== null);
      assert.equal(await page.eval(() => document.querySelector("[data-portable-error]").textContent.trim()), TEXT[lang].wrong);
      assert.equal(await page.eval(() => document.querySelector("[data-portable-passphrase]").value), "");
      await shot("portable-unlock-wrong");
      assert.deepEqual(await page.axe(), []);
      await page.fill("[data-portable-passphrase]", "carry it safely");
      await (await page.byRole("button", TEXT[lang].unlock)).click();
      await frame(page);
    },
  },
];
