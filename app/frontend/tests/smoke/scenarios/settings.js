// Settings against settings.json and the CLI.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check, driver, run, screenOf, until, values } from "../harness.js";
import { showSettingsCategory } from "../page.js";
import { storedSettings } from "../programs.js";

async function settingsScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  await driver.click(await driver.find("[data-nav=settings]"));
  await until("the settings screen", () => driver.execute("return document.querySelector('[data-settings-screen]') !== null;"));
  await showSettingsCategory("notify");
  const toggles = await driver.execute("return document.querySelectorAll('[data-settings-page=notify] [role=switch]').length;");
  check("the notification settings page has its switches", toggles > 0, toggles);
  if (toggles === 0) return;
  const flip = async () => {
    const before = await driver.execute("return document.querySelector('[data-settings-page=notify] [role=switch]').getAttribute('aria-checked');");
    await driver.click(await driver.find("[data-settings-page=notify] [role=switch]"));
    await until("the stored switch", async () => storedSettings().notify?.on_complete === (before !== "true"));
  };
  await flip();
  check("a switch changed in the window reaches settings.json", storedSettings().notify.on_complete === false, storedSettings().notify);

  // The CLI imports a file meanwhile; the window's next patch carries only its own key.
  const imported = join(values.data, "..", "imported.json");
  const edited = { ...storedSettings(), jobs: { mode: "parallel", max_parallel: 3 } };
  writeFileSync(imported, JSON.stringify({ format: "kesrazip-settings", export_version: 1, settings: edited }));
  const env = { ...process.env, KESRAZIP_DATA_DIR: values.data };
  const cli = await run(values.cli, ["settings", "import", "-i", imported], { env }).then(() => "", (e) => e.message);
  check("the CLI imports the settings file", cli === "", cli);
  await flip();
  const after = storedSettings();
  check("the imported key survives the window's next patch", after.jobs?.max_parallel === 3 && after.notify.on_complete === true, after);

  // Export through the dialog queue.
  const exported = join(values.data, "..", "exported-settings.json");
  writeFileSync(values.dialogs, JSON.stringify([exported]));
  await showSettingsCategory("about");
  await driver.click(await driver.find("[data-settings-export]"));
  await until("the exported file", async () => existsSync(exported));
  const envelope = JSON.parse(readFileSync(exported, "utf8"));
  check("Export writes the envelope", envelope.format === "kesrazip-settings" && envelope.export_version === 1, {
    format: envelope.format,
    export_version: envelope.export_version,
  });

  // The language choice turns the whole window English.
  await showSettingsCategory("display");
  // The driver calls this radio not interactable in the real window; the page's own click runs
  // the same handler.
  await driver.execute(
    `const r = [...document.querySelectorAll("[data-settings-page=display] [role=radio]")].find((e) => e.textContent.trim() === "English");
     r.scrollIntoView({ block: "center", inline: "center" }); r.click();`,
  );
  await until("the English window", () =>
    driver.execute("return document.documentElement.lang === 'en' && document.querySelector('[data-nav=\"ledger\"]').textContent.trim() === 'Ledger';"),
  ).then(
    () => check("English in Settings turns the whole window English", true),
    (e) => check("English in Settings turns the whole window English", false, String(e)),
  );
}

export const scenarios = {
  settings: settingsScenario,
};
