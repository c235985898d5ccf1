// The app lock across restarts, and its check over an open dialog and the palette.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check, driver, invoke, LONG_MS, screenOf, until, values } from "../harness.js";
import { clickText, saveScreenshot, showSettingsCategory, type, typeKeys } from "../page.js";

export async function lockTexts() {
  const lang = await driver.execute("return document.documentElement.lang;");
  return lang === "en"
    ? { protect: "Protecting passwords", passcode: "4-digit passcode", minute: "1 minute", everyTime: "Every time", full: "Full backup (for moving)", tries: (n) => `After ${n} more ${n === 1 ? "mistake" : "mistakes"}` }
    : { protect: "パスワードの守り方", passcode: "4 桁のパスコード", minute: "1 分", everyTime: "毎回", full: "丸ごとバックアップ（移行用）", tries: (n) => `あと ${n} 回` };
}

export async function openLockCard() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const T = await lockTexts();
  await driver.click(await driver.find('[data-nav="settings"]'));
  await clickText("nav button, nav a, [role=tab], button", T.protect);
  await until("the lock card", () => driver.execute("return document.querySelector('[data-lock-settings] [role=radiogroup]') !== null;"));
  return T;
}

async function lockSetScenario() {
  const T = await openLockCard();
  await clickText("[data-lock-settings] [role=radio]", T.passcode);
  await until("the passcode dialog", () => driver.execute("return document.querySelector('#lock-settings-new') !== null;"));
  await type("#lock-settings-new", values.passcode);
  await type("#lock-settings-again", values.passcode);
  await driver.click(await driver.find("[data-lock-passcode-dialog] [data-dialog-footer] button:last-child"));
  await until("the lock on", async () => {
    const r = await invoke("lock_status");
    return r.ok && r.value.on && r.value.method === "passcode";
  });
  check("the passcode lock set in Settings is on in the back end", true);
}

async function lockHoldsScenario() {
  const status = await invoke("lock_status");
  check("the lock holds after the restart", status.ok && status.value.on && status.value.method === "passcode" && !status.value.in_grace, status);
  // The ledger list the window loads at start meets the lock, which asks for the check at once.
  await until("the frame", async () => (await screenOf()) === "frame");
  const T = await lockTexts();
  await until("the lock screen at start", () => driver.execute("return document.querySelector('[data-lock-screen=check]') !== null;"));
  const wrong = values.passcode === "0000" ? "1111" : "0000";
  for (let i = 0; i < 2; i++) {
    await type("#lock-passcode", wrong + "\uE007");
    // The check runs after the key press returns: the back end counts it, then the page shows it.
    const expected = 4 - i;
    let left;
    await until(`the count after wrong passcode ${i + 1}`, async () => {
      left = (await invoke("lock_status")).value?.tries_left;
      if (left !== expected) return { tries_left: left };
      return driver.execute("return document.querySelector('[data-lock-error]')?.textContent.includes(arguments[0]) ?? false;", [T.tries(left)]);
    }).then(
      () => check(`wrong passcode ${i + 1} shows the back end's count (${left})`, true),
      (e) => check(`wrong passcode ${i + 1} shows the back end's count`, false, String(e)),
    );
  }
  await type("#lock-passcode", values.passcode + "\uE007");
  await until("the lock screen closed", () => driver.execute("return document.querySelector('[data-lock-screen]') === null;"));
  check("the right passcode passes the check", true);

  // A change of the lock's period needs a check of its own.
  await openLockCard();
  await clickText("[data-lock-settings] [role=radio]", T.minute);
  await until("the lock screen for the change", () => driver.execute("return document.querySelector('[data-lock-screen=check]') !== null;"));
  await type("#lock-passcode", values.passcode + "\uE007");
  await until("the lock screen closed after the change", () => driver.execute("return document.querySelector('[data-lock-screen]') === null;"));
  await until("the new period", async () => (await invoke("lock_status")).value?.grace_secs === 60);
  check("the change is made", true);
}

// Passes the check the lock screen asks for now, the passcode typed into its field.
export async function passCheck(what) {
  await until(`the lock screen ${what}`, () => driver.execute("return document.querySelector('[data-lock-screen=check]') !== null;"));
  await type("#lock-passcode", values.passcode + "\uE007");
  await until(`the lock screen closed ${what}`, () => driver.execute("return document.querySelector('[data-lock-screen]') === null;"));
}

async function lockOverDialogScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  await passCheck("at start");
  const T = await openLockCard();
  await clickText("[data-lock-settings] [role=radio]", T.everyTime);
  await passCheck("for the change");
  await until("the lock asking every time", async () => (await invoke("lock_status")).value?.grace_secs === 0);

  const exported = join(values.data, "..", "moved.kesrabackup");
  writeFileSync(values.dialogs, JSON.stringify([exported]));
  await showSettingsCategory("backup");
  await clickText("[data-settings-page=backup] button", T.full);
  await until("the backup dialog", () => driver.execute("return document.querySelector('[data-backup-dialog=export]') !== null;"));
  await driver.click(await driver.find("[data-backup-dialog] [data-choose-file]"));
  await until("the chosen path", () => driver.execute("return document.querySelector('[data-backup-path]')?.value === arguments[0];", [exported]));
  for (const selector of ["#backup-passphrase", "#backup-confirmation"]) await driver.sendKeys(await driver.find(selector), "a smoke passphrase");
  // Even "every time" leaves the ledger open a few seconds after a check; the export comes after.
  await until("the unlocked moment over", async () => (await invoke("lock_status")).value?.in_grace === false, LONG_MS);
  await driver.click(await driver.find("[data-backup-confirm]"));

  await checkOnTop("the open dialog", "[data-backup-dialog] [data-dialog-footer]", "asks");
  await typeKeys([...values.passcode, "\uE007"]);
  await until("the lock screen closed", () => driver.execute("return document.querySelector('[data-lock-screen]') === null;"));
  await until("the exported file", async () => existsSync(exported) && readFileSync(exported).length > 0, LONG_MS).then(
    () => check("after the passcode the export goes on and writes the file", true),
    (e) => check("after the passcode the export goes on and writes the file", false, String(e)),
  );
  await until("the dialog closed", () => driver.execute("return document.querySelector('[data-backup-dialog]') === null;"));

  await until("the unlocked moment over again", async () => (await invoke("lock_status")).value?.in_grace === false, LONG_MS);
  await driver.actions([
    { type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "k" }, { type: "keyUp", value: "k" }, { type: "keyUp", value: "\uE009" }] },
  ]);
  await checkOnTop("the palette", "[data-palette-input]", "palette");
  await typeKeys([...values.passcode, "\uE007"]);
  await until("the palette's field with the keys again", () =>
    driver.execute("return document.querySelector('[data-lock-screen]') === null && document.activeElement?.matches('[data-palette-input]') === true;"),
  ).then(
    () => check("after the check the palette's field has the keys again", true),
    (e) => check("after the check the palette's field has the keys again", false, String(e)),
  );
}

// The check stands over `beneath`: its passcode field has the focus and the pointer, `below` does not.
export async function checkOnTop(beneath, below, shot) {
  const top = () =>
    driver.execute(
      `const field = document.querySelector("#lock-passcode");
      if (!field || document.activeElement !== field) return false;
      const at = (el) => { const b = el.getBoundingClientRect(); return document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2); };
      const under = document.querySelector(arguments[0]);
      return field.contains(at(field)) && under !== null && !under.contains(at(under));`,
      [below],
    );
  const name = `the check stands above ${beneath}, the passcode field focused`;
  await until(name, top).then(
    () => check(name, true),
    async (e) => check(name, false, { error: String(e), active: await driver.execute("return document.activeElement?.outerHTML.slice(0, 120) ?? null;") }),
  );
  const look = await driver.execute("return {lang: document.documentElement.lang || 'ja', dark: document.documentElement.classList.contains('dark')};");
  await saveScreenshot(`smoke-lock-over-dialog-${shot}-${look.lang}-${look.dark ? "dark" : "light"}`);
}

export const scenarios = {
  "lock-set": lockSetScenario,
  "lock-holds": lockHoldsScenario,
  "lock-over-dialog": lockOverDialogScenario,
};
