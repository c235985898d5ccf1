// The ledger and backup settings and the backup dialog they open: the recovery key line, the
// automatic backup's folder and its run, full backups and both restores with the backup's passcode
// and the present ledger's lock, and the portable passphrase.
import assert from "node:assert/strict";
import { PASSCODE_TEXTS } from "../passcode.js";

const TEXT = {
  en: {
    created: "Created (",
    notCreated: "Not created. If the device fails, you lose every password",
    create: "Create",
    createAgain: "Create again",
    off: "Off",
    last: "· last ",
    failed: "Failed: the backup folder is not writable",
    choose: "Choose a folder",
    done: "Backup done",
    full: "Full backup (for moving)",
    snapshot: "Restore with the recovery key",
    fromFull: "Restore from a full backup",
    exportTitle: "Back up the whole ledger",
    exported: "Backup exported",
    mismatch: "Does not match",
    ...PASSCODE_TEXTS.en,
    waiting: (time) => `Because of repeated mistakes, you cannot enter it until ${time}.`,
    inPlace: (n) => `Replace the current ledger?|The ledger on this device holds ${n} ${n === "1" ? "record" : "records"}. Restoring puts the backup's ledger in its place; the current one is kept as .bak.`,
    uncounted: "Replace the current ledger?|The ledger on this device could not be opened to count its records. Restoring puts the backup's ledger in its place; the current one is kept as .bak.",
    replaceConfirm: "Replace and restore",
    restoreConfirm: "Restore",
    wrongPassphrase: "backup error: wrong passphrase, or the backup file is corrupted",
    restored: "Ledger restored",
    replace: "Replace the current ledger",
    portable: "Portable version",
    change: "Change",
    changed: "Passphrase changed",
    wrong: "The passphrase is wrong, or the key file is damaged.",
    cancel: "Cancel",
  },
  ja: {
    created: "作成済み（",
    notCreated: "未作成 — デバイスが故障すると全パスワードを失います",
    create: "作成",
    createAgain: "作り直す",
    off: "オフ",
    last: "· 最終 ",
    failed: "失敗: the backup folder is not writable",
    choose: "フォルダを選択",
    done: "バックアップしました",
    full: "丸ごとバックアップ（移行用）",
    snapshot: "回復キーで復元",
    fromFull: "丸ごとバックアップから復元",
    exportTitle: "台帳を丸ごとバックアップ",
    exported: "バックアップを書き出しました",
    mismatch: "一致しません",
    ...PASSCODE_TEXTS.ja,
    waiting: (time) => `まちがいが続いたため、${time} まで入力できません。`,
    inPlace: (n) => `現在の台帳を置き換えますか？|このデバイスの台帳には ${n} 件の記録があります。復元すると、バックアップの台帳に置き換わります（現在の台帳は .bak として残ります）。`,
    uncounted: "現在の台帳を置き換えますか？|このデバイスの台帳を開けず、記録の数を確かめられませんでした。復元すると、バックアップの台帳に置き換わります（現在の台帳は .bak として残ります）。",
    replaceConfirm: "置き換えて復元する",
    restoreConfirm: "復元する",
    wrongPassphrase: "backup error: wrong passphrase, or the backup file is corrupted",
    restored: "台帳を復元しました",
    replace: "現在の台帳を置き換える",
    portable: "ポータブル版",
    change: "変更",
    changed: "パスフレーズを変更しました",
    wrong: "パスフレーズが違うか、鍵ファイルが壊れています。",
    cancel: "キャンセル",
  },
};

// The page itself; the navigation around it is the frame's.
const PAGE = '[data-settings-category="backup"]';
const calls = (page, cmd) => page.eval((c) => window.__kesraTest.fake.callsOf(c).map((x) => x.args), cmd);
const toastTitles = (page) => page.eval(() => window.__kesraTest.toasts.map((t) => t.title));
async function openPage(page, lang, scenario) {
  await page.goto({ lang, scenario: `onboarding-dismissed+${scenario}` });
  await page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
  await page.eval(() => window.__kesraTest.app.page.status.openSettings("backup"));
  await page.waitFor("the backup page", () => document.querySelector('[data-settings-page="backup"]') !== null);
}
const pageState = (page) =>
  page.eval(() => {
    const root = document.querySelector('[data-settings-page="backup"]');
    const has = (s) => root.querySelector(s) !== null;
    return {
      key: root.querySelector("[data-key-button]").textContent.trim(),
      keyLine: root.querySelector("[data-settings-row] p").textContent.trim(),
      line: root.querySelector("[data-backup-line]").textContent.trim(),
      failed: root.querySelector("[data-backup-failed]")?.textContent.trim() ?? null,
      now: has("[data-backup-now]"),
      off: has("[data-backup-off]"),
      choose: has("[data-choose-folder]"),
      badge: has("[data-lock-badge]"),
      keep: root.querySelector("[data-backup-keep]").value,
      portable: document.querySelector('[data-settings-category="backup"]').textContent.includes("Portable") ||
        document.querySelector('[data-settings-category="backup"]').textContent.includes("ポータブル"),
    };
  });
const dialogState = (page) =>
  page.eval(() => {
    const d = document.querySelector("[data-backup-dialog]");
    if (!d) return null;
    return {
      mode: d.dataset.backupDialog,
      path: d.querySelector("[data-backup-path]").value,
      passphrase: d.querySelector("#backup-passphrase").value,
      invalid: d.querySelector("#backup-passphrase").getAttribute("aria-invalid"),
      mismatch: d.querySelector("#backup-mismatch")?.textContent.trim() ?? null,
      confirm: !d.querySelector("[data-backup-confirm]").disabled,
      passcode: d.querySelector("[data-backup-passcode]") !== null,
      replace: d.querySelector("[data-replace-row]") !== null,
      switchOn: d.querySelector("[data-replace-row] [role=switch]")?.getAttribute("aria-checked") === "true",
      question: [...(d.querySelector("[data-replace-question]")?.querySelectorAll("p") ?? [])].map((p) => p.textContent.replace(/\s+/g, " ").trim()).join("|") || null,
      confirmText: d.querySelector("[data-backup-confirm]").textContent.trim(),
      error: d.querySelector("[data-backup-error]")?.textContent.trim() ?? null,
    };
  });
const openDialog = async (page, name) => {
  await (await page.byRole("button", name)).click();
  await page.waitFor("the backup dialog", () => document.querySelector("[data-backup-dialog]") !== null);
};
const choose = async (page, path, selector = "[data-choose-file]") => {
  await page.eval((p) => window.__kesraTest.fake.queueDialogAnswer(p), path);
  await page.click(selector);
  await page.waitFor("the chosen path", (p) => [...document.querySelectorAll("[data-backup-dialog] input[readonly]")].some((i) => i.value === p), path);
};
const timeAt = (page, secs) =>
  page.eval((s) => new Date(s * 1000).toLocaleTimeString(document.documentElement.lang === "en" ? "en-US" : "ja-JP", { hour: "2-digit", minute: "2-digit" }), secs);

export default [
  {
    name: "the page: the recovery key line, the folder line and its buttons, a folder the policy sets",
    async run(page, { lang, shot }) {
      await openPage(page, lang, "backup-last");
      const shown = await pageState(page);
      assert.equal(shown.key, TEXT[lang].createAgain);
      assert.ok(shown.keyLine.startsWith(TEXT[lang].created), shown.keyLine);
      assert.ok(shown.line.startsWith(`/media/backup ${TEXT[lang].last}`), shown.line);
      assert.deepEqual([shown.now, shown.off, shown.choose, shown.badge, shown.keep, shown.portable], [true, true, true, false, "30", false]);
      await shot("settings");
      assert.deepEqual(await page.axe(PAGE), []);

      await openPage(page, lang, "no-recovery-key+policy-backup-folder");
      const locked = await pageState(page);
      assert.deepEqual([locked.key, locked.keyLine], [TEXT[lang].create, TEXT[lang].notCreated]);
      assert.deepEqual([locked.line, locked.now, locked.off, locked.choose, locked.badge], ["/srv/backups", true, false, false, true]);
      await shot("settings-policy");
      assert.deepEqual(await page.axe(PAGE), []);

      // No folder: no "Now", no "Off"; the number kept is stored on choosing.
      await openPage(page, lang, "default");
      const none = await pageState(page);
      assert.deepEqual([none.line, none.now, none.off, none.choose], [TEXT[lang].off, false, false, true]);
      await page.eval(() => {
        const select = document.querySelector("[data-backup-keep]");
        select.value = "100";
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await page.waitFor("the patch", () => window.__kesraTest.fake.callsOf("settings_patch").length > 0);
      assert.deepEqual((await calls(page, "settings_patch")).at(-1), { patch: { backup: { keep: 100 } } });
    },
  },
  {
    name: "choosing a folder stores it and runs a backup; a refused change runs none; a failure shows",
    async run(page, { lang, shot }) {
      await openPage(page, lang, "default");
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/media/usb/kesra-backups"));
      await (await page.byRole("button", TEXT[lang].choose)).click();
      await page.waitFor("the toast", (x) => window.__kesraTest.toasts.some((t) => t.title === x), TEXT[lang].done);
      const toast = await page.eval(() => window.__kesraTest.toasts.at(-1));
      assert.match(toast.description, /^\/media\/usb\/kesra-backups\/kesra-\d{8}-\d{6}\.db$/);
      await page.waitFor("the last line", (x) => document.querySelector("[data-backup-line]").textContent.includes(x), TEXT[lang].last.trim());
      assert.deepEqual((await calls(page, "settings_patch"))[0], { patch: { backup: { auto_dir: "/media/usb/kesra-backups" } } });
      await shot("settings-backed-up");

      // The folder's change is refused: the old folder keeps no new backup.
      await page.eval(() =>
        window.__kesraTest.fake.failNext("settings_patch", { code: "POLICY_DENIED", message: "BackupFolder" }),
      );
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/elsewhere"));
      await (await page.byRole("button", TEXT[lang].choose)).click();
      await page.waitFor("the error toast", () => window.__kesraTest.toasts.at(-1).kind === "error");
      assert.equal((await calls(page, "auto_backup_now")).length, 1);

      // "Off" stores nothing; "Now" goes with the folder.
      await (await page.byRole("button", TEXT[lang].off)).click();
      await page.waitFor("off", () => document.querySelector("[data-backup-now]") === null);
      assert.deepEqual((await calls(page, "settings_patch")).at(-1), { patch: { backup: { auto_dir: null } } });

      await openPage(page, lang, "backup-dir+auto-backup-failing");
      await (await page.byRole("button", lang === "en" ? "Now" : "今すぐ")).click();
      await page.waitFor("the failed line", () => document.querySelector("[data-backup-failed]") !== null);
      assert.equal((await pageState(page)).failed, TEXT[lang].failed);
      assert.equal((await page.eval(() => window.__kesraTest.toasts.at(-1))).kind, "error");
      await shot("settings-backup-failed");
    },
  },
  {
    name: "a full backup: the file proposed, the passphrase rules, the toast",
    async run(page, { lang, shot }) {
      await openPage(page, lang, "default");
      await openDialog(page, TEXT[lang].full);
      assert.equal(await page.eval(() => document.querySelector("[data-backup-dialog] [data-dialog-title]").textContent), TEXT[lang].exportTitle);
      await choose(page, "/media/usb/move.kesrabackup");
      const save = (await calls(page, "plugin:dialog|save"))[0].options;
      assert.match(save.defaultPath, /^kesra-zip-\d{8}\.kesrabackup$/);
      assert.deepEqual(save.filters, [{ name: lang === "en" ? "Kesra-ZIP backup" : "Kesra-ZIP バックアップ", extensions: ["kesrabackup"] }]);
      await page.fill("#backup-passphrase", "123456789");
      await page.fill("#backup-confirmation", "123456789");
      let state = await dialogState(page);
      assert.deepEqual([state.invalid, state.confirm], ["true", false]);
      await page.fill("#backup-passphrase", "1234567890");
      state = await dialogState(page);
      assert.deepEqual([state.invalid, state.mismatch, state.confirm], [null, TEXT[lang].mismatch, false]);
      await shot("export-mismatch");
      assert.deepEqual(await page.axe("[data-backup-dialog]"), []);
      await page.fill("#backup-confirmation", "1234567890");
      assert.equal((await dialogState(page)).confirm, true);
      await page.keys("Enter");
      await page.waitFor("closed", () => document.querySelector("[data-backup-dialog]") === null);
      assert.deepEqual(await calls(page, "backup_export"), [{ path: "/media/usb/move.kesrabackup", passphrase: "1234567890" }]);
      assert.ok((await toastTitles(page)).includes(TEXT[lang].exported));
    },
  },
  {
    name: "a long chosen path shows its end, the file's own name, and the whole path as its tooltip",
    async run(page, { lang, shot }) {
      await openPage(page, lang, "backup-last");
      await openDialog(page, TEXT[lang].fromFull);
      const path = `/media/usb/${"archive-of-the-office/".repeat(6)}ledger-of-the-year.kesrabackup`;
      await choose(page, path);
      const field = "[data-backup-dialog] input[readonly]";
      assert.equal(await page.eval((s) => document.querySelector(s).title, field), path);
      await page.waitFor(
        "the path's end in view",
        (s) => {
          const input = document.querySelector(s);
          return input.scrollWidth > input.clientWidth && input.scrollLeft + input.clientWidth >= input.scrollWidth - 1;
        },
        field,
      );
      await shot("restore-long-path");
    },
  },
  {
    name: "a restore from settings: the replace switch, the backup's passcode, tries and the wait",
    async run(page, { lang, shot }) {
      await openPage(page, lang, "backup-passcode");
      await openDialog(page, TEXT[lang].fromFull);
      assert.equal((await dialogState(page)).replace, true);
      await choose(page, "/media/usb/old.kesrabackup");
      assert.deepEqual((await calls(page, "plugin:dialog|open")).at(-1).options.filters, [
        { name: lang === "en" ? "Kesra-ZIP backup" : "Kesra-ZIP バックアップ", extensions: ["kesrabackup"] },
      ]);
      await page.fill("#backup-passphrase", "backup passphrase");
      await page.keys("Enter");
      // The ledger here holds records: the dialog asks in its own words, with their count, and
      // keeps the passphrase; its button now replaces.
      await page.waitFor("the question", () => document.querySelector("[data-replace-question]") !== null);
      let asked = await dialogState(page);
      assert.deepEqual(
        [asked.question, asked.switchOn, asked.passphrase, asked.error, asked.confirmText],
        [TEXT[lang].inPlace("12"), true, "backup passphrase", null, TEXT[lang].replaceConfirm],
      );
      await shot("restore-replace-question");
      assert.deepEqual(await page.axe("[data-backup-dialog]"), []);
      // The switch turned off takes the question back.
      await (await page.byRole("switch", TEXT[lang].replace)).click();
      asked = await dialogState(page);
      assert.deepEqual([asked.question, asked.confirmText], [null, TEXT[lang].restoreConfirm]);
      await (await page.byRole("switch", TEXT[lang].replace)).click();
      await page.click("[data-backup-confirm]");
      await page.waitFor("the passcode box", () => document.querySelector("[data-backup-passcode]") !== null);
      let state = await dialogState(page);
      assert.deepEqual([state.passphrase, state.error], ["backup passphrase", null]);
      // Linux has no device check: its button is absent.
      assert.equal(await page.eval(() => document.querySelector("[data-backup-passcode] button")), null);
      await shot("restore-passcode");
      assert.deepEqual(await page.axe("[data-backup-dialog]"), []);

      assert.deepEqual((await calls(page, "backup_import")).map((c) => c.replace), [false, true]);
      const sent = async () => (await calls(page, "backup_import")).length;
      const before = await sent();
      await page.fill("#backup-passcode", "123");
      await page.keys("Enter");
      await page.waitFor("the four-digit text", (x) => document.querySelector("[data-backup-error]")?.textContent.trim() === x, TEXT[lang].four);
      assert.equal(await sent(), before);
      assert.equal(await page.eval(() => document.querySelector("#backup-passcode").inputMode), "numeric");
      assert.equal(await page.eval(() => document.querySelector("#backup-passcode").maxLength), 4);

      for (let left = 4; left >= 1; left--) {
        await page.fill("#backup-passcode", "1111");
        await page.keys("Enter");
        await page.waitFor("the tries", (x) => document.querySelector("[data-backup-error]")?.textContent.trim() === x, TEXT[lang].tries(left));
      }
      await page.fill("#backup-passcode", "1111");
      await page.keys("Enter");
      const wait = await page.waitFor("the wait", () => window.__kesraTest.fake.world.recovery.backupPasscodeWait || 0);
      const time = await timeAt(page, wait);
      await page.waitFor("the wait text", (x) => document.querySelector("[data-backup-error]")?.textContent.trim() === x, TEXT[lang].until(time));
      await shot("restore-wait");
      await page.fill("#backup-passcode", "2468");
      await page.keys("Enter");
      await page.waitFor("the waiting text", (x) => document.querySelector("[data-backup-error]")?.textContent.trim() === x, TEXT[lang].waiting(time));

      // Reopening empties every field, the passcode box with it.
      await (await page.byRole("button", TEXT[lang].cancel)).click();
      await page.waitFor("the dialog closed", () => document.querySelector("[data-backup-dialog]") === null);
      await page.eval(() => window.__kesraTest.dismissToasts());
      await openDialog(page, TEXT[lang].fromFull);
      state = await dialogState(page);
      assert.deepEqual([state.path, state.passphrase, state.passcode, state.error], ["", "", false, null]);
      assert.equal(await page.eval(() => document.querySelector("[data-replace-row] [role=switch]").getAttribute("aria-checked")), "false");
    },
  },
  {
    name: "a restore into a ledger without records needs no switch; the passphrase is answered before the ledger here",
    async run(page, { lang, shot }) {
      await openPage(page, lang, "first-start");
      await openDialog(page, TEXT[lang].fromFull);
      await choose(page, "/media/usb/old.kesrabackup");
      await page.fill("#backup-passphrase", "backup passphrase");
      await page.keys("Enter");
      await page.waitFor("restored", (x) => window.__kesraTest.toasts.some((t) => t.title === x), TEXT[lang].restored);
      assert.deepEqual((await calls(page, "backup_import")).map((c) => c.replace), [false]);

      // Over records: a wrong passphrase says so, not that a ledger is here.
      await openPage(page, lang, "default");
      await openDialog(page, TEXT[lang].fromFull);
      await choose(page, "/media/usb/old.kesrabackup");
      await page.fill("#backup-passphrase", "not the passphrase");
      await page.keys("Enter");
      await page.waitFor("the error", () => document.querySelector("[data-backup-error]") !== null);
      const wrong = await dialogState(page);
      assert.deepEqual([wrong.error, wrong.question, wrong.switchOn], [TEXT[lang].wrongPassphrase, null, false]);
      await shot("restore-wrong-passphrase");

      // A ledger here that could not be counted is asked about all the same.
      await page.eval(() =>
        window.__kesraTest.fake.failNext("backup_import", {
          code: "BACKUP_ERROR",
          message: "backup error: the ledger on this device cannot be opened to see what it holds; restoring replaces it and keeps it as a .bak copy",
          records: null,
        }),
      );
      await page.fill("#backup-passphrase", "backup passphrase");
      await page.keys("Enter");
      await page.waitFor("the question", () => document.querySelector("[data-replace-question]") !== null);
      const uncounted = await dialogState(page);
      assert.deepEqual([uncounted.question, uncounted.error, uncounted.switchOn], [TEXT[lang].uncounted, null, true]);
      await page.resize(1400, 900);
      await page.still();
      await shot("restore-uncounted-wide");
      await page.resize(760, 600);
      await page.keys("Enter");
      await page.waitFor("restored", (x) => window.__kesraTest.toasts.some((t) => t.title === x), TEXT[lang].restored);
      assert.deepEqual((await calls(page, "backup_import")).map((c) => c.replace), [false, false, true]);
    },
  },
  {
    name: "a restore under the present ledger's lock raises the lock screen and is sent once more",
    async run(page, { lang, shot }) {
      await openPage(page, lang, "lock-passcode+lock-in-grace");
      await openDialog(page, TEXT[lang].snapshot);
      await choose(page, "/keys/kesra-zip-recovery-20261201.kesrakey");
      assert.deepEqual((await calls(page, "plugin:dialog|open")).at(-1).options.filters, [
        { name: lang === "en" ? "Kesra-ZIP recovery key" : "Kesra-ZIP 回復キー", extensions: ["kesrakey"] },
      ]);
      assert.equal((await dialogState(page)).confirm, false);
      await choose(page, "/media/backup/kesra-20261216-210500.db", "[data-choose-snapshot]");
      assert.deepEqual((await calls(page, "plugin:dialog|open")).at(-1).options.filters, [
        { name: lang === "en" ? "Automatic backup" : "自動バックアップ", extensions: ["db"] },
      ]);
      await page.fill("#backup-passphrase", "backup passphrase");
      await page.click("[data-replace-row] [role=switch]");
      // The grace ends only now: what the page asked at start went through.
      await page.eval(() => (window.__kesraTest.fake.world.lockBook.graceUntil = 0));
      await page.click("[data-backup-confirm]");
      await page.waitFor("the lock screen", () => document.querySelector("[data-lock-screen]") !== null);
      await shot("restore-lock-screen");
      await page.fill("#lock-passcode", "2468");
      await page.keys("Enter");
      await page.waitFor("restored", (x) => window.__kesraTest.toasts.some((t) => t.title === x), TEXT[lang].restored);
      const sent = await calls(page, "backup_import");
      assert.equal(sent.length, 2);
      assert.deepEqual(sent[0], sent[1]);
      assert.deepEqual(sent[0].source, {
        kind: "snapshot",
        key: "/keys/kesra-zip-recovery-20261201.kesrakey",
        snapshot: "/media/backup/kesra-20261216-210500.db",
      });
      await page.waitFor("the dialog closed", () => document.querySelector("[data-backup-dialog]") === null);
    },
  },
  {
    name: "the portable passphrase: no current field for an empty one, a wrong one keeps the dialog",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openPage(page, lang, "portable-no-passphrase");
      assert.equal((await pageState(page)).portable, true);
      await shot("settings");
      assert.deepEqual(await page.axe(PAGE), []);
      await (await page.byRole("button", TEXT[lang].change)).click();
      await page.waitFor("the dialog", () => document.querySelector("[data-passphrase-dialog]") !== null);
      const empty = await page.eval(() => ({
        current: document.querySelector("[data-current-passphrase]") !== null,
        warning: document.querySelector("[data-empty-warning]") !== null,
        enabled: !document.querySelector("[data-change-submit]").disabled,
      }));
      assert.deepEqual(empty, { current: false, warning: true, enabled: true });
      await shot("portable-passphrase-empty");
      assert.deepEqual(await page.axe("[data-passphrase-dialog]"), []);
      await page.fill("[data-new-passphrase]", "abc");
      assert.equal(await page.eval(() => document.querySelector("[data-change-submit]").disabled), true);
      await page.eval(() => window.__kesraTest.clock.advance(250));
      await page.waitFor("the weak warning", () => document.querySelector("[data-weak-warning]") !== null);
      await page.fill("[data-new-confirmation]", "abc");
      await shot("portable-passphrase-weak");
      await page.keys("Enter");
      await page.waitFor("changed", (x) => window.__kesraTest.toasts.some((t) => t.title === x), TEXT[lang].changed);
      assert.deepEqual(await calls(page, "portable_change_passphrase"), [{ old: "", new: "abc" }]);

      // Now with a passphrase: the current one is asked, and a wrong one keeps the dialog.
      await (await page.byRole("button", TEXT[lang].change)).click();
      await page.waitFor("the current field", () => document.querySelector("[data-current-passphrase]") !== null);
      assert.equal(await page.eval(() => document.querySelector("[data-change-submit]").disabled), true);
      await page.fill("[data-current-passphrase]", "not it");
      await page.fill("[data-new-passphrase]", "a new one");
      await page.fill("[data-new-confirmation]", "a new one");
      await page.keys("Enter");
      await page.waitFor("the error", (x) => window.__kesraTest.toasts.some((t) => t.title === x), TEXT[lang].wrong);
      const after = await page.eval(() => [...document.querySelectorAll("[data-passphrase-dialog] input")].map((i) => i.value));
      assert.deepEqual(after, ["", "", ""]);
    },
  },
];
