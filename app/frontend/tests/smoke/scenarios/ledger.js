// The ledger view over archives the CLI made.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { check, driver, invoke, run, screenOf, until, values } from "../harness.js";
import { press, type } from "../page.js";
import { cliJson, clipboardText, cliReveal } from "../programs.js";

// The first default mail template in either language, as a fresh settings file holds it.
export const DEFAULT_MAIL = [
  "File name: {name}\n\nHash: {sha256}\n\nI will tell you the password by another route.\n\nCreated with Kesra-ZIP.",
  "ファイル名:{name}\n\nハッシュ値:{sha256}\n\nパスワードは別の方法でお知らせします。\n\nKesra-ZIPで作成されました。",
];

export const shownRecords = () =>
  driver.execute("return [...document.querySelectorAll('[data-record]')].map((e) => e.dataset.record).sort();");

export async function ledgerSearch(text, want, what) {
  // Select all and delete: keys, so that the field sees its input (the driver's clear fires none).
  if (text) await type("[data-ledger-search]", text);
  else await driver.sendKeys(await driver.find("[data-ledger-search]"), "\uE009a\uE000\uE003");
  const sorted = [...want].sort();
  await until(`the records for ${what}`, async () => JSON.stringify(await shownRecords()) === JSON.stringify(sorted)).then(
    () => check(`the ledger view finds ${what}`, true),
    async (e) => check(`the ledger view finds ${what}`, false, { error: String(e), shown: await shownRecords() }),
  );
}

async function ledgerScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  // Two archives made by the CLI in this data folder while the window runs.
  const dir = values.input;
  const made = [];
  for (const [name, note] of [
    ["quarterly", "for Hanako, budget review"],
    ["holiday", "trip pictures"],
  ]) {
    const out = await cliJson(["compress", "-i", join(dir, name), "-o", join(dir, "out", `${name}.zip`), "--note", note]);
    made.push({ id: out.id, sha256: out.sha256, output: out.output, label: `${name}.zip`, note });
  }
  const [quarterly, holiday] = made;
  check("the CLI records both archives", made.every((m) => typeof m.id === "string" && /^[0-9a-f]{64}$/.test(m.sha256)), made);

  await driver.click(await driver.find("[data-nav=ledger]"));
  await until("the ledger view", () => driver.execute("return document.querySelector('[data-ledger-view]') !== null;"));
  await until("both records listed", async () => JSON.stringify(await shownRecords()) === JSON.stringify(made.map((m) => m.id).sort()));
  const labels = await driver.execute(
    "return Object.fromEntries([...document.querySelectorAll('[data-record]')].map((e) => [e.dataset.record, e.querySelector('[data-record-label]')?.textContent.trim()]));",
  );
  check("the view lists the CLI's records by their names", made.every((m) => labels[m.id] === m.label), labels);

  await ledgerSearch("hanako", [quarterly.id], "a word of a note");
  await ledgerSearch(holiday.sha256.slice(0, 6), [holiday.id], "six hexadecimal digits of a hash");
  await ledgerSearch("", made.map((m) => m.id), "everything again with an empty search");

  // The details: the entries the ledger stored when compressing, as the archive lists them.
  const details = `[data-record-details="${quarterly.id}"]`;
  await press(`[data-record="${quarterly.id}"] [data-details-toggle]`);
  await until("the entries preview", () => driver.execute("return document.querySelector(arguments[0]) !== null;", [`${details} [data-preview]`]));
  const preview = await driver.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.getAttribute('title'));", [
    `${details} [data-preview] span[title]`,
  ]);
  const listed = (await run("bsdtar", ["-tf", quarterly.output])).stdout.split("\n").filter(Boolean);
  const names = (list) => list.map((p) => p.replace(/\/$/, "")).sort();
  check("the details show the archive's entries", JSON.stringify(names(preview)) === JSON.stringify(names(listed)), { preview, listed });
  const entries = await invoke("record_entries", { id: quarterly.id, filter: "", offset: 0, limit: 20 });
  check("the entries come from the ledger, not the archive", entries.ok && entries.value.source === "ledger", entries);

  // A note saved in the window is what the CLI finds.
  const note = `${quarterly.note}, sent to Taro`;
  await press(`${details} [data-note-button]`);
  await until("the note editor", () => driver.execute("return document.activeElement?.hasAttribute('data-note-editor') ?? false;"));
  await driver.sendKeys(await driver.find(`${details} [data-note-editor]`), ", sent to Taro\uE007");
  await until("the saved note", () =>
    driver.execute("return document.querySelector(arguments[0])?.textContent.trim() === arguments[1];", [`${details} [data-note-button]`, note]),
  );
  const found = await cliJson(["search", "taro"]).catch((e) => ({ error: e.message }));
  check(
    "kesra-zip-cli search finds the note saved in the window",
    found.results?.length === 1 && found.results[0].id === quarterly.id && found.results[0].note === note,
    found,
  );

  // "Check this ZIP": first the other archive, then its own.
  for (const [file, want] of [
    [holiday.output, "mismatch"],
    [quarterly.output, "match"],
  ]) {
    writeFileSync(values.dialogs, JSON.stringify([file]));
    await press(`${details} [data-check]`);
    await until(`the check result ${want}`, () =>
      driver.execute("return document.querySelector(arguments[0])?.dataset.checkResult === arguments[1];", [`${details} [data-check-result]`, want]),
    ).then(
      () => check(`checking ${file.split("/").pop()} against the record gives "${want}"`, true),
      (e) => check(`checking ${file.split("/").pop()} against the record gives "${want}"`, false, String(e)),
    );
  }

  // "Copy the email text" with the first template of a fresh settings file.
  const settings = await invoke("settings_get");
  const template = settings.ok ? settings.value.mail?.templates?.[0] : null;
  check("the first mail template is the default one", DEFAULT_MAIL.includes(template?.body), template);
  await press(`${details} [data-share-menu]`);
  await until("the share menu", () => driver.execute("return document.querySelector(arguments[0]) !== null;", [`${details} [data-template-index="0"]`]));
  await press(`${details} [data-template-index="0"]`);
  const mail = (template?.body ?? "").replaceAll("{name}", quarterly.label).replaceAll("{sha256}", quarterly.sha256);
  await until("the mail text on the clipboard", async () => (await clipboardText()) === mail).then(
    () => check("Copy the email text puts the filled default template on the clipboard", true),
    async (e) => check("Copy the email text puts the filled default template on the clipboard", false, { error: String(e), got: await clipboardText() }),
  );

  // Ctrl+K, the record's name and Enter: the password the CLI reveals.
  await driver.actions([
    { type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "k" }, { type: "keyUp", value: "k" }, { type: "keyUp", value: "\uE009" }] },
  ]);
  await until("the palette", () => driver.execute("return document.activeElement?.hasAttribute('data-palette-input') ?? false;"));
  await driver.sendKeys(await driver.find("[data-palette-input]"), holiday.label);
  await until("the record highlighted", () =>
    driver.execute("return document.querySelector('[data-palette-record][data-selected]')?.dataset.paletteRecord === arguments[0];", [holiday.id]),
  );
  await driver.sendKeys(await driver.find("[data-palette-input]"), "\uE007");
  const password = await cliReveal([holiday.id]);
  await until("the password on the clipboard", async () => (await clipboardText()) === password).then(
    () => check("Ctrl+K, the name and Enter copy the password kesra-zip-cli reveal prints", password.length >= 8),
    (e) => check("Ctrl+K, the name and Enter copy the password kesra-zip-cli reveal prints", false, String(e)),
  );
}

export const scenarios = {
  ledger: ledgerScenario,
};
