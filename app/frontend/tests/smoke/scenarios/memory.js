// Passwords leave the window's memory.
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { check, driver, screenOf, until, values } from "../harness.js";
import { cliJson, clipboardText, cliReveal } from "../programs.js";
import { marker, programProcesses, windowForgets } from "../memory-scan.js";

async function memoryScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const { window } = programProcesses();
  check("the window's process is found", window !== null, programProcesses());
  const dir = values.input;
  const made = [];
  for (const name of ["reveal", "copy"]) {
    const out = await cliJson(["compress", "-i", join(dir, name), "-o", join(dir, "out", `${name}.zip`)]);
    made.push({ id: out.id, password: await cliReveal([out.id]) });
  }
  const [revealed, copied] = made;
  check("the CLI records both archives", made.every((m) => typeof m.id === "string" && m.password.length >= 8), made.map((m) => m.id));

  // The reveal as the card makes it: the page holds the text while it shows it, then drops it.
  const reveal = () =>
    driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__kesraInvoke("password_reveal", { id: arguments[0] }).then(
         (p) => { const n = p.length; p = null; return window.__kesraInvoke("capture_release", {}).then(() => done(n)); },
         (e) => done(JSON.stringify(e)));`,
      [revealed.id],
    );
  const shown = await reveal();
  check("password_reveal answers the password", shown === revealed.password.length, shown);
  await windowForgets("password_reveal", [revealed.password]);

  // The copy, once its clipboard has been cleared (5 s in this data folder's settings).
  const answer = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__kesraInvoke("password_copy", { id: arguments[0] }).then((v) => done(v), (e) => done(JSON.stringify(e)));`,
    [copied.id],
  );
  check("password_copy answers its clearing time", answer?.clear_in_secs === 5, answer);
  await until("the copy on the clipboard", async () => (await clipboardText()) === copied.password);
  await until("the clipboard cleared", async () => (await clipboardText()) !== copied.password, 30000);
  await windowForgets("password_copy", [copied.password]);

  // Calls the door refuses, each with a secret: before the bad field, after it, inside a value of
  // the wrong type, inside a record. The page makes the secrets from a seed, so that they never
  // pass the driver (whose session runs through the window's process).
  const seed = randomBytes(12).toString("hex");
  const secrets = Array.from({ length: 8 }, (_, i) => marker(seed, i));
  const answers = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const marker = ${marker.toString()};
     const s = Array.from({ length: 8 }, (_, i) => marker(arguments[0], i));
     const refused = [
       ["backup_export", { path: 42, passphrase: s[0] }],
       ["backup_import", { source: { kind: "backup", path: "/nonexistent-kesra-smoke" }, passphrase: s[1], replace: "yes" }],
       ["default_password_set", { kind: "none-such", password: s[2] }],
       ["lock_verify_passcode", { code: s[3], forChange: "yes" }],
       ["lock_recovery_proof", { path: 7, passphrase: s[4] }],
       ["portable_change_passphrase", { old: s[5], new: 5 }],
       ["strength_for_password", { password: [s[6]] }],
       ["pdf_unprotect_start", { path: "/nonexistent-kesra-smoke.pdf", password: s[7], outDir: 9 }],
     ];
     Promise.all(refused.map(([cmd, args]) => window.__kesraInvoke(cmd, args).then(() => "answered", (e) => typeof e === "string" ? "refused" : JSON.stringify(e))))
       .then(done);`,
    [seed],
  );
  check("the door refuses every call", answers.length === 8 && answers.every((a) => a === "refused"), answers);
  await windowForgets("refused calls", secrets);

  // Calls the door takes: the strength meter's, as the user types a password (the estimator
  // works on its own copies of it).
  const typedSeed = randomBytes(12).toString("hex");
  const typed = Array.from({ length: 4 }, (_, i) => marker(typedSeed, i));
  const strengths = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const marker = ${marker.toString()};
     const s = Array.from({ length: 4 }, (_, i) => marker(arguments[0], i));
     Promise.all(s.map((password) => window.__kesraInvoke("strength_for_password", { password }).then(
       (v) => typeof v === "object" && v !== null ? "answered" : JSON.stringify(v), (e) => JSON.stringify(e))))
       .then(done);`,
    [typedSeed],
  );
  check("the strength meter answers every call", strengths.length === 4 && strengths.every((a) => a === "answered"), strengths);
  await windowForgets("strength calls", typed);

  // A new page load agrees a key of its own and numbers its calls afresh: the window still reveals.
  await driver.execute("location.reload();");
  await until("the frame after the reload", async () => (await driver.execute("return !!document.querySelector('[data-root]');")) && (await screenOf()) === "frame");
  const again = await reveal();
  check("after a reload password_reveal still answers the password", again === revealed.password.length, again);
  await windowForgets("password_reveal after a reload", [revealed.password]);
}

export const scenarios = {
  memory: memoryScenario,
};
