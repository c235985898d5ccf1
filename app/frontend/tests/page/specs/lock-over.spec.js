// The lock screen raised from inside another dialog, with the lock asking every time: it stands
// above that dialog, the palette and the toasts, the keys reach its passcode field (also when the
// lock's status comes late), and what it interrupted goes on after the check; Cancel leaves the
// dialog as it was.
import assert from "node:assert/strict";
import { PASSCODE } from "../passcode.js";

const TEXT = {
  en: {
    full: "Full backup (for moving)",
    fromFull: "Restore from a full backup",
    exported: "Backup exported",
    restored: "Ledger restored",
    cancel: "Cancel",
    needsCheck: "The identity check is on for this device. Before restoring, it checks that it is really you.",
  },
  ja: {
    full: "丸ごとバックアップ（移行用）",
    fromFull: "丸ごとバックアップから復元",
    exported: "バックアップを書き出しました",
    restored: "台帳を復元しました",
    cancel: "キャンセル",
    needsCheck: "このデバイスでは本人確認がオンです。復元する前に、本人であることを確かめます。",
  },
};

const calls = (page, cmd) => page.eval((c) => window.__kesraTest.fake.callsOf(c).map((x) => x.args), cmd);
const lockState = (page) => page.eval(() => document.querySelector("[data-lock-screen]")?.dataset.lockScreen ?? "closed");
const toastSeen = (page, title) => page.waitFor(`the toast ${title}`, (x) => window.__kesraTest.toasts.some((t) => t.title === x), title);

// The frame with the ledger loaded while the check still held, which then ends: from here on every
// ledger command asks.
async function lockedFrame(page, lang, view = null) {
  await page.goto({ lang, scenario: "onboarding-dismissed+lock-passcode+lock-every-time+lock-in-grace" });
  await page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
  if (view) await page.eval((v) => (window.__kesraTest.app.page.status.view = v), view);
  await page.waitFor("the ledger list", () => window.__kesraTest.fake.callsOf("ledger_page").length > 0);
  await page.settle();
  await page.eval(() => (window.__kesraTest.fake.world.lockBook.graceUntil = 0));
}

// The backup dialog the settings' button opens, its file chosen and its passphrase typed.
async function fillBackupDialog(page, button, path, passphrase) {
  await page.eval(() => window.__kesraTest.app.page.status.openSettings("backup"));
  await page.waitFor("the backup page", () => document.querySelector('[data-settings-page="backup"]') !== null);
  await (await page.byRole("button", button)).click();
  await page.waitFor("the backup dialog", () => document.querySelector("[data-backup-dialog]") !== null);
  await page.eval((p) => window.__kesraTest.fake.queueDialogAnswer(p), path);
  await page.click("[data-backup-dialog] [data-choose-file]");
  await page.waitFor("the chosen path", (p) => document.querySelector("[data-backup-path]")?.value === p, path);
  await page.fill("#backup-passphrase", passphrase);
  if (await page.eval(() => document.querySelector("#backup-confirmation") !== null)) await page.fill("#backup-confirmation", passphrase);
}

// What sends the locked command runs with the lock's status held back, as a slow back end answers
// it: the screen opens before it knows that a passcode is asked for.
async function raiseWithLateStatus(page, action) {
  await page.eval(() => window.__kesraTest.fake.hold("lock_status"));
  await action();
  await page.waitFor("the lock screen", () => document.querySelector("[data-lock-screen]")?.dataset.lockScreen === "check");
  await page.settle();
  await page.eval(() => window.__kesraTest.fake.release("lock_status"));
}

// The screen is the top of the page: its own centre is its own, and over the toasts and the
// dialog beneath, the dimmed backdrop takes the pointer; its passcode field has the focus.
async function promptOnTop(page) {
  await page.waitFor("the passcode field focused", () => document.activeElement?.id === "lock-passcode");
  await page.still();
  const top = await page.eval(() => {
    const at = (el) => {
      const b = el.getBoundingClientRect();
      return document.elementFromPoint(b.x + b.width / 2, b.y + Math.min(b.height / 2, 12));
    };
    const screen = document.querySelector("[data-lock-screen]");
    const below = [...document.querySelectorAll("[data-sonner-toast], [data-backup-dialog] [data-dialog-footer], [data-palette-input]")];
    return {
      own: screen.contains(at(screen.querySelector("#lock-passcode"))),
      coveredBelow: below.map((el) => !el.contains(at(el)) && !screen.contains(at(el))),
    };
  });
  assert.equal(top.own, true, "the passcode field is under the pointer");
  assert.ok(top.coveredBelow.every(Boolean), `the backdrop covers what is beneath: ${JSON.stringify(top.coveredBelow)}`);
}

async function typePasscode(page) {
  await page.keys(...PASSCODE.split(""));
  assert.equal(await page.eval(() => document.querySelector("#lock-passcode").value), PASSCODE);
  await page.keys("Enter");
  await page.waitFor("the lock screen closed", () => document.querySelector("[data-lock-screen]") === null);
}

const backupFields = (page) =>
  page.eval(() => {
    const d = document.querySelector("[data-backup-dialog]");
    const confirm = d?.querySelector("[data-backup-confirm]");
    return d && {
      passphrase: d.querySelector("#backup-passphrase").value,
      confirmation: d.querySelector("#backup-confirmation")?.value ?? null,
      error: d.querySelector("[data-backup-error]")?.textContent.trim() ?? null,
      confirm: confirm.textContent.trim(),
      enabled: !confirm.disabled,
    };
  });

export default [
  {
    name: "asking every time, a check given up for one password takes the rows, dates and notes off the screen",
    async run(page, { lang, shot }) {
      await lockedFrame(page, lang, "ledger");
      await page.waitFor("the rows", () => document.querySelectorAll("[data-record]").length > 0);
      const shown = await page.eval(() => {
        const first = window.__kesraTest.app.page.ledger.results[0];
        return { id: first.id, label: first.label };
      });
      await page.eval((id) => {
        window.__copied = undefined;
        window.__kesraTest.app.page.status.copyPassword(id).then(
          () => (window.__copied = "copied"),
          (e) => (window.__copied = e.code),
        );
      }, shown.id);
      await page.waitFor("the lock screen", () => document.querySelector("[data-lock-screen]")?.dataset.lockScreen === "check");
      await promptOnTop(page);
      await (await page.byRole("button", TEXT[lang].cancel)).click();
      await page.waitFor("the copy refused", () => window.__copied === "LEDGER_LOCKED");
      await page.waitFor("the locked panel", () => document.querySelector("[data-ledger-locked]") !== null);
      const left = await page.eval((label) => ({
        rows: document.querySelectorAll("[data-record]").length,
        label: document.querySelector("[data-ledger-view]").textContent.includes(label),
      }), shown.label);
      assert.deepEqual(left, { rows: 0, label: false });
      await shot("rows-hidden");
      assert.deepEqual(await page.axe("[data-ledger-view]"), []);

      // Its Check asks again and brings the rows back.
      await page.click("[data-ledger-unlock]");
      await promptOnTop(page);
      await typePasscode(page);
      await page.waitFor("the rows again", () => document.querySelectorAll("[data-record]").length > 0);
    },
  },
  {
    name: "a full backup's export asks above its dialog and a toast, takes the typed passcode and goes on; Cancel keeps the dialog",
    async run(page, { lang, shot }) {
      await lockedFrame(page, lang);
      await fillBackupDialog(page, TEXT[lang].full, "/media/usb/move.kesrabackup", "1234567890");
      const typed = await backupFields(page);
      // A toast stands in the corner when the check comes.
      await page.eval(() => window.__kesraTest.showToast({ kind: "info", title: "Saved in the background", duration: "infinite" }));

      await raiseWithLateStatus(page, () => page.click("[data-backup-confirm]"));
      await promptOnTop(page);
      await shot("export-asks");
      await page.resize(1400, 900);
      await page.still();
      await shot("export-asks-wide");
      await page.resize(760, 600);

      // Cancel: the dialog as it was, nothing written.
      await (await page.byRole("button", TEXT[lang].cancel)).click();
      await page.waitFor("the dialog ready again", () => !document.querySelector("[data-backup-confirm]").disabled);
      assert.deepEqual(await backupFields(page), typed);
      assert.equal(await lockState(page), "closed");
      assert.equal((await calls(page, "backup_export")).length, 1);
      assert.equal(await page.eval(() => window.__kesraTest.fake.world.recovery.written["/media/usb/move.kesrabackup"] ?? null), null);
      await shot("export-cancelled");

      await raiseWithLateStatus(page, () => page.click("[data-backup-confirm]"));
      await promptOnTop(page);
      await typePasscode(page);
      await toastSeen(page, TEXT[lang].exported);
      await page.waitFor("the dialog closed", () => document.querySelector("[data-backup-dialog]") === null);
      assert.equal(await page.eval(() => window.__kesraTest.fake.world.recovery.written["/media/usb/move.kesrabackup"]), "KRBK");
      assert.equal((await calls(page, "backup_export")).length, 3);
    },
  },
  {
    name: "a restore from a full backup asks above its dialog and restores after the check; Cancel keeps the passphrase",
    async run(page, { lang, shot }) {
      await lockedFrame(page, lang);
      await fillBackupDialog(page, TEXT[lang].fromFull, "/media/usb/old.kesrabackup", "backup passphrase");
      await page.click("[data-replace-row] [role=switch]");

      await raiseWithLateStatus(page, () => page.click("[data-backup-confirm]"));
      await promptOnTop(page);
      await shot("restore-asks");
      await (await page.byRole("button", TEXT[lang].cancel)).click();
      await page.waitFor("the dialog ready again", () => !document.querySelector("[data-backup-confirm]").disabled);
      const kept = await backupFields(page);
      assert.deepEqual([kept.passphrase, kept.error], ["backup passphrase", TEXT[lang].needsCheck]);
      assert.equal(await page.eval(() => document.querySelector("[data-replace-row] [role=switch]").getAttribute("aria-checked")), "true");

      await raiseWithLateStatus(page, () => page.click("[data-backup-confirm]"));
      await promptOnTop(page);
      await typePasscode(page);
      await toastSeen(page, TEXT[lang].restored);
      await page.waitFor("the dialog closed", () => document.querySelector("[data-backup-dialog]") === null);
      const sent = await calls(page, "backup_import");
      // Each Restore sent once, and the second once more after its check.
      assert.equal(sent.length, 3);
      assert.deepEqual(sent[2], sent[0]);
    },
  },
  {
    name: "Ctrl+K asks above the palette; after the check the palette lists the records and takes the typing",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await lockedFrame(page, lang);
      await raiseWithLateStatus(page, async () => {
        await page.keys("Control+k");
        await page.waitFor("the palette", () => document.querySelector("[data-palette-input]") !== null);
      });
      await promptOnTop(page);
      await shot("palette-asks");
      // Escape gives up the check only: the palette stays, with the keys in its field.
      await page.keys("Escape");
      await page.waitFor("the lock screen closed", () => document.querySelector("[data-lock-screen]") === null);
      await page.waitFor("the search field focused", () => document.activeElement?.matches("[data-palette-input]") === true);
      assert.equal(await page.eval(() => document.querySelectorAll("[data-palette-record]").length), 0);
      await raiseWithLateStatus(page, () => page.keys("q"));
      await promptOnTop(page);
      await typePasscode(page);
      await page.waitFor("the search field focused", () => document.activeElement?.matches("[data-palette-input]") === true);
      await page.waitFor("the search answered", () => window.__kesraTest.fake.callsOf("ledger_search").filter((c) => c.args.query === "q").length === 2);
      await page.keys("Backspace");
      await page.waitFor("the records listed", () => document.querySelectorAll("[data-palette-record]").length === 20);
      assert.equal(await page.eval(() => document.querySelector("[data-palette-input]").value), "");
      await shot("palette-after-check");
    },
  },
];
