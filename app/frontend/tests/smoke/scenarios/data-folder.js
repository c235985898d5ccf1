// The data folder's own journeys: the first run, a restore from a full backup and a portable copy.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { check, driver, invoke, LONG_MS, run, screenOf, until, values } from "../harness.js";
import { clickText, press, saveScreenshot, showSettingsCategory, type } from "../page.js";

async function recoveryScenario() {
  const [keyPath, folder] = JSON.parse(readFileSync(values.dialogs, "utf8"));
  const value = (selector) => driver.execute("return document.querySelector(arguments[0])?.value ?? null;", [selector]);
  await until("the first-run dialog", () => driver.execute("return document.querySelector('[data-first-run]') !== null;"));
  check("a fresh data folder opens the first-run dialog", true);
  await driver.click(await driver.find("[data-choose-key]"));
  await until("the key's path", async () => (await value("[data-key-path]")) === keyPath);
  for (const selector of ["[data-first-passphrase]", "[data-first-confirmation]"]) {
    await driver.sendKeys(await driver.find(selector), "a smoke passphrase");
  }
  await driver.click(await driver.find("[data-create-key]"));
  await until("step 2", () => driver.execute("return document.querySelector('[data-backup-folder]') !== null;"), LONG_MS);
  const magic = existsSync(keyPath) ? readFileSync(keyPath).subarray(0, 4).toString("latin1") : null;
  check('the recovery key begins with "KRRK"', magic === "KRRK", magic);
  await driver.click(await driver.find("[data-choose-folder]"));
  await until("the folder", async () => (await value("[data-backup-folder]")) === folder);
  await driver.click(await driver.find("[data-first-run-done]"));
  await until("the dialog closed", () => driver.execute("return document.querySelector('[data-first-run]') === null;"), LONG_MS);
  const snapshots = readdirSync(folder).filter((name) => /^kesra-.*\.db$/.test(name));
  check("the chosen folder receives a snapshot", snapshots.length === 1, readdirSync(folder));
}

async function restoreScenario() {
  const [backup] = JSON.parse(readFileSync(values.dialogs, "utf8"));
  await until("a screen", async () => (await screenOf()) !== null);
  const problem = await driver.execute("return document.querySelector('[data-screen=problem]')?.dataset.problem ?? null;");
  check("a damaged ledger file shows the problem screen", problem !== null, { screen: await screenOf() });
  if (problem === null) return;
  // The settings cannot be read through the ledger now, and the page keeps no theme of its own yet.
  const stored = JSON.parse(readFileSync(join(values.data, "settings.json"), "utf8")).theme ?? "system";
  if (stored !== "system") {
    const dark = await driver.execute("return document.documentElement.classList.contains('dark');");
    check(`the problem screen is drawn in the stored ${stored} theme`, dark === (stored === "dark"), { dark });
  }
  await press('[data-action="import"]');
  await until("the restore dialog", () => driver.execute("return document.querySelector('[data-backup-dialog=import]') !== null;"));
  await press("[data-choose-file]");
  await until("the backup's path", () =>
    driver.execute("return document.querySelector('[data-backup-path]')?.value === arguments[0];", [backup]),
  );
  await type("#backup-passphrase", values.passphrase);
  await press("[data-backup-confirm]");
  await until("the main layout", async () => (await screenOf()) === "frame", LONG_MS).then(
    () => check("the full backup brings the main layout back", true),
    async (e) => {
      const error = await driver.execute("return document.querySelector('[data-backup-error]')?.textContent ?? null;");
      check("the full backup brings the main layout back", false, { error, why: String(e) });
    },
  );
  const kept = readdirSync(values.data).filter((name) => name.startsWith("kesra.db.bak-"));
  check("the damaged file is kept beside the restored one", kept.length === 1, readdirSync(values.data));

  const env = { ...process.env, KESRAZIP_DATA_DIR: values.data };
  const found = await run(values.cli, ["--json", "search", ""], { env }).then(
    (r) => JSON.parse(r.stdout).results.map((rec) => rec.source_path.split("/").pop()).sort(),
    (e) => e.message,
  );
  const want = readdirSync(values.input).sort();
  check("the restored ledger holds the backup's records", JSON.stringify(found) === JSON.stringify(want), { found, want });
}

// A new user's restore: a full backup made on another machine, into the new ledger of a fresh data
// folder, with the dialog's defaults. A wrong passphrase is refused as such first.
async function restoreNewScenario() {
  const [backup] = JSON.parse(readFileSync(values.dialogs, "utf8"));
  await until("the frame", async () => (await screenOf()) === "frame", LONG_MS);
  const look = await driver.execute("return {lang: document.documentElement.lang, dark: document.documentElement.classList.contains('dark')};");
  const tag = `${look.lang}-${look.dark ? "dark" : "light"}`;
  check(`the window is drawn in ${values["expect-lang"]} and the stored theme`, look.lang === values["expect-lang"], look);
  const before = await invoke("ledger_page", { query: "", encrypted: null, format: null, sort: "created_at", descending: true, offset: 0, limit: 10 });
  check("the new ledger holds no records", before.ok && before.value.total === 0, before);
  await saveScreenshot(`smoke-restore-new-empty-${tag}`);

  await press("[data-nav=settings]");
  await until("the settings screen", () => driver.execute("return document.querySelector('[data-settings-screen]') !== null;"));
  await showSettingsCategory("backup");
  await clickText("[data-backup-actions] button", look.lang === "en" ? "Restore from a full backup" : "丸ごとバックアップから復元");
  await until("the restore dialog", () => driver.execute("return document.querySelector('[data-backup-dialog=import]') !== null;"));
  const replace = await driver.execute("return document.querySelector('[data-replace-row] [role=switch]')?.getAttribute('aria-checked') ?? null;");
  check("the replace switch is off by default", replace === "false", replace);
  await press("[data-choose-file]");
  await until("the backup's path", () => driver.execute("return document.querySelector('[data-backup-path]')?.value === arguments[0];", [backup]));

  await type("#backup-passphrase", `not ${values.passphrase}`);
  await press("[data-backup-confirm]");
  const alert = () => driver.execute("return document.querySelector('[data-backup-error]')?.textContent.trim() ?? null;");
  await until("the refusal", async () => (await alert()) !== null, LONG_MS);
  const refusal = await alert();
  check("a wrong passphrase is refused as such, not as a ledger in place", /passphrase|パスフレーズ/.test(refusal) && !/replace|置き換/.test(refusal), refusal);
  await saveScreenshot(`smoke-restore-new-wrong-${tag}`);

  await type("#backup-passphrase", values.passphrase);
  await press("[data-backup-confirm]");
  await until("the dialog closed", () => driver.execute("return document.querySelector('[data-backup-dialog]') === null;"), LONG_MS).then(
    () => check("the right passphrase restores into the new ledger with the defaults", true),
    async (e) => check("the right passphrase restores into the new ledger with the defaults", false, { error: await alert(), why: String(e) }),
  );
  await press("[data-nav=ledger]");
  const want = readdirSync(values.input).sort();
  await until("the restored records listed", () =>
    driver.execute("return document.querySelectorAll('[data-record]').length === arguments[0];", [want.length]), LONG_MS,
  ).then(
    () => check("the ledger view lists the restored records", true),
    (e) => check("the ledger view lists the restored records", false, String(e)),
  );
  await saveScreenshot(`smoke-restore-new-ledger-${tag}`);
  const env = { ...process.env, KESRAZIP_DATA_DIR: values.data };
  const found = await run(values.cli, ["--json", "search", ""], { env }).then(
    (r) => JSON.parse(r.stdout).results.map((rec) => rec.source_path.split("/").pop()).sort(),
    (e) => e.message,
  );
  check("the CLI finds the backup's records in the new data folder", JSON.stringify(found) === JSON.stringify(want), { found, want });
}

async function portableSetupScenario() {
  await until("a screen", async () => (await screenOf()) !== null);
  const mode = await driver.execute("return document.querySelector('[data-screen=portable]')?.dataset.portableMode ?? null;");
  check("the portable copy starts on the set-up screen", mode === "setup", { screen: await screenOf(), mode });
  const status = await invoke("app_status");
  check("its data folder lies beside the program", status.ok && status.value.mode === "portable" && status.value.data_dir === values.data, status);
  if (mode !== "setup") return;
  await type("[data-portable-passphrase]", values.passphrase);
  await type("[data-portable-confirmation]", values.passphrase);
  await press("[data-portable-submit]");
  await until("the main layout", async () => (await screenOf()) === "frame", LONG_MS);
  check("the passphrase set there opens the main layout", true);
  check("the key file is sealed beside the program", existsSync(join(values.data, "kesra.key")), readdirSync(values.data));
}

async function portableUnlockScenario() {
  await until("a screen", async () => (await screenOf()) !== null);
  const mode = await driver.execute("return document.querySelector('[data-screen=portable]')?.dataset.portableMode ?? null;");
  check("the next start asks for the passphrase", mode === "locked", { screen: await screenOf(), mode });
  if (mode !== "locked") return;
  const lang = await driver.execute("return document.documentElement.lang;");
  const wrongText = lang === "en" ? "The passphrase is wrong, or the key file is damaged." : "パスフレーズが違うか、鍵ファイルが壊れています。";
  await type("[data-portable-passphrase]", `not ${values.passphrase}\uE007`);
  // Each try opens the key file through its slow key derivation.
  await until("the refusal", () => driver.execute("return document.querySelector('[data-portable-error]') !== null;"), LONG_MS);
  const refused = await driver.execute(
    `return { error: document.querySelector("[data-portable-error]").textContent.trim(),
              field: document.querySelector("[data-portable-passphrase]").value,
              mode: document.querySelector("[data-screen=portable]")?.dataset.portableMode ?? null };`,
  );
  check("a wrong passphrase is refused and the field emptied", refused.error === wrongText && refused.field === "" && refused.mode === "locked", refused);
  await type("[data-portable-passphrase]", `${values.passphrase}\uE007`);
  await until("the main layout", async () => (await screenOf()) === "frame", LONG_MS).then(
    () => check("the right passphrase opens the main layout", true),
    (e) => check("the right passphrase opens the main layout", false, String(e)),
  );
}

export const scenarios = {
  recovery: recoveryScenario,
  restore: restoreScenario,
  "restore-new": restoreNewScenario,
  "portable-setup": portableSetupScenario,
  "portable-unlock": portableUnlockScenario,
};
