// PDFs protected, restricted and unprotected through the PDF screen.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { check, driver, LONG_MS, screenOf, until, values } from "../harness.js";
import { clickText, press } from "../page.js";
import { clipboardText, cliReveal, qpdf, recordOf, writePdf } from "../programs.js";

async function pdfScenario() {
  const dir = values.input;
  const inputs = [join(dir, "letter.pdf"), join(dir, "memo.pdf")];
  for (const p of [...inputs, join(dir, "terms.pdf")]) await writePdf(p);
  await until("the frame", async () => (await screenOf()) === "frame");
  const lang = await driver.execute("return document.documentElement.lang;");
  const T = lang === "en"
    ? { choose: "Choose PDFs", none: "No password (restrictions only)", print: "Restrict printing" }
    : { choose: "PDF を選ぶ", none: "パスワードなし（制限だけ）", print: "印刷を禁止" };
  await driver.click(await driver.find("[data-nav=pdf]"));
  await until("the PDF screen", () => driver.execute("return document.querySelector('[data-pdf-view]') !== null;"));

  // Two PDFs, each with its own password.
  writeFileSync(values.dialogs, JSON.stringify([inputs]));
  await clickText("button", T.choose);
  await until("two inspected PDFs", () => driver.execute("return document.querySelectorAll('[data-pdf-entry=ok]').length === 2;"));
  await driver.click(await driver.find("[data-pdf-start]"));
  await until("the protect-each card", () => driver.execute("return document.querySelectorAll('[data-each-box]').length === 2;"), LONG_MS);
  const outputs = await driver.execute("return [...document.querySelectorAll('[data-each-box] span[title]')].map((s) => s.getAttribute('title'));");
  const passwords = [];
  for (const output of outputs) {
    const record = await recordOf(output);
    const password = record ? await cliReveal([record.id]) : "no record";
    passwords.push(password);
    const shown = await qpdf([`--password=${password}`, "--show-encryption", output]);
    check(`${output.split("/").pop()} is encrypted with AES-256`, shown.code === 0 && /AESv3|AES-256/.test(shown.out), shown);
    const without = await qpdf(["--requires-password", output]);
    check(`${output.split("/").pop()} needs its password`, without.code === 0, without);
    const opened = await qpdf([`--password=${password}`, "--check", output]);
    check(`${output.split("/").pop()} opens with the revealed password`, opened.code === 0 || opened.code === 3, opened);
  }
  check("each PDF has its own password", passwords.length === 2 && passwords[0] !== passwords[1], passwords.length);

  // A restrictions-only PDF: its owner password reaches the clipboard.
  writeFileSync(values.dialogs, JSON.stringify([[join(dir, "terms.pdf")]]));
  await clickText("button", T.choose);
  await until("the inspected PDF", () => driver.execute("return document.querySelectorAll('[data-pdf-entry=ok]').length === 1;"));
  await clickText("[role=radio]", T.none);
  await clickText("label", T.print);
  await driver.click(await driver.find("[data-pdf-start]"));
  await until("the restricted card", () => driver.execute("return document.querySelector('[data-pdf-result=protect] [data-owner-password]') !== null;"), LONG_MS);
  const restricted = await driver.execute("return document.querySelector('[data-pdf-result=protect] [data-output-row] span[title]').getAttribute('title');");
  const record = await recordOf(restricted);
  const owner = record ? await cliReveal([record.id, "--owner"]) : "no record";
  await press("[data-pdf-result=protect] [data-owner-password] button[title]");
  await until("the owner password on the clipboard", async () => (await clipboardText()) === owner);
  check("the owner password copy reaches the clipboard", true);
  // qpdf: 3 is encrypted but opening without a password.
  const plain = await qpdf(["--requires-password", restricted]);
  check("the restrictions-only PDF opens without a password", plain.code === 3, plain);

  // A copy without the password, with the ledger's password.
  writeFileSync(values.dialogs, JSON.stringify([[outputs[0]]]));
  await clickText("button", T.choose);
  await until("the encrypted PDF", () => driver.execute("return document.querySelector('[data-pdf-unprotect]') !== null;"));
  await press("[data-pdf-unprotect]");
  await until("the enabled dialog", () => driver.execute("return document.querySelector('[data-pdf-password-submit]')?.disabled === false;"));
  await press("[data-pdf-password-submit]");
  await until("the unprotect card", () => driver.execute("return document.querySelector('[data-pdf-result=unprotect] span[title]') !== null;"), LONG_MS);
  const copy = await driver.execute("return document.querySelector('[data-pdf-result=unprotect] span[title]').getAttribute('title');");
  const checked = await qpdf(["--check", copy]);
  check("the copy opens without a password", checked.code === 0 || checked.code === 3, checked);
  // 2 is not encrypted at all.
  const stillNeeds = await qpdf(["--requires-password", copy]);
  check("the copy is not encrypted", stillNeeds.code === 2, stillNeeds);
}

export const scenarios = {
  pdf: pdfScenario,
};
