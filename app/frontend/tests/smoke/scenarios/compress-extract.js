// Files compressed through the dialog and extracted again.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check, driver, LONG_MS, screenOf, until, values } from "../harness.js";
import { clickText, clickUncovered } from "../page.js";
import { clipboardText, newestRecord, testZip } from "../programs.js";

async function compressExtractScenario() {
  const inputs = JSON.parse(readFileSync(values.dialogs, "utf8"))[0];
  await until("the frame", async () => (await screenOf()) === "frame");
  const lang = await driver.execute("return document.documentElement.lang;");
  const T = lang === "en"
    ? { compressFiles: "Compress files", createZip: "Create ZIP", extractFile: "Extract a file", show: "Show the password", copy: "Copy the password" }
    : { compressFiles: "ファイルを圧縮", createZip: "ZIP を作成", extractFile: "ファイルを展開", show: "パスワードを表示", copy: "パスワードをコピー" };
  await clickText("button", T.compressFiles);
  await until("the staged files", () => driver.execute("return document.querySelectorAll('[data-staged-list] li').length === arguments[0];", [inputs.length]));
  await driver.click(await driver.find("[data-start]"));
  await until(
    "the compress card's result",
    () => driver.execute("return document.querySelector('[data-compress-result]') !== null;"),
    LONG_MS,
  );
  const job = await driver.execute(
    "const c = document.querySelector('[data-compress-result] [title$=\".zip\"]'); return c && c.getAttribute('title');",
  );
  check("the card names the new ZIP", typeof job === "string" && job.endsWith(".zip"), job);
  const { records, record, revealed } = await newestRecord();
  check("the ledger holds the ZIP", record?.output_path === job, records);
  const tested = await testZip(job, revealed);
  check("7zz tests the ZIP with the ledger's password", /Everything is Ok/.test(tested), tested);
  await clickUncovered(`[data-compress-result] [aria-label="${T.show}"]`);
  await until("the shown password", () =>
    driver.execute("return document.querySelector('[data-password-text]')?.textContent === arguments[0];", [revealed]),
  );
  check("Show the password shows it", true);
  await clickUncovered(`[data-compress-result] [aria-label="${T.copy}"]`);
  await until("the copy on the clipboard", async () => (await clipboardText()) === revealed);
  check("the copy reaches the clipboard", true);
  await until("the clipboard cleared", async () => (await clipboardText()) !== revealed);
  check("the copy is gone after the clearing time", true);
  // The shell reads its dialog queue at each dialog: the next answer is the new ZIP.
  writeFileSync(values.dialogs, JSON.stringify([job]));
  await clickText("button", T.extractFile);
  await until(
    "the extract card's result",
    () => driver.execute("return document.querySelector('[data-extract-result]') !== null;"),
    LONG_MS,
  );
  const dest = await driver.execute("return document.querySelector('[data-extract-result] [title]')?.getAttribute('title') ?? null;");
  const same = [];
  for (const input of inputs) {
    const name = input.split("/").pop();
    same.push(existsSync(join(dest, name)) && readFileSync(join(dest, name)).equals(readFileSync(input)));
  }
  check("the extracted files match the originals", same.length > 0 && same.every(Boolean), { dest, same });
}

export const scenarios = {
  "compress-extract": compressExtractScenario,
};
