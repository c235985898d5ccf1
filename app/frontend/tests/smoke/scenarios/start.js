// The start: the shell and its policy, the first screen, the keyring, the language, a damaged
// settings file, the banner and the start's read-only answers.
import { execFile } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { check, DEADLINE_MS, driver, invoke, screenOf, settle, sleep, until, values } from "../harness.js";
import { saveScreenshot } from "../page.js";

async function shellScenario() {
  const where = await driver.execute(
    "return {href: location.href, label: window.__kesraLabel, root: document.querySelector('[data-root]').dataset.root};",
  );
  check("the page comes from our scheme", where.href.startsWith("kesra://app/"), where);
  check("the page knows its label", where.label === "main" && where.root === "main", where);

  const inline = await settle(
    driver,
    `return new Promise((resolve) => {
       // The refusal is reported on a later turn; a script let through has run at once.
       document.addEventListener("securitypolicyviolation", () => resolve({ ran: window.__inlineRan === true, refused: true }), { once: true });
       const s = document.createElement("script");
       s.textContent = "window.__inlineRan = true;";
       document.head.appendChild(s);
       setTimeout(() => resolve({ ran: window.__inlineRan === true, refused: false }), arguments[0]);
     });`,
    [DEADLINE_MS],
  );
  check("an inline script does not run", inline.ok && !inline.value.ran && inline.value.refused, inline);

  const theme = await settle(driver, `return window.__kesraInvoke("plugin:window|set_theme", { value: null });`);
  check("the shell answers an allowed command", theme.ok && theme.value === null, theme);
  const show = await settle(driver, `return window.__kesraInvoke("plugin:window|show", {});`);
  check("the shell refuses a command outside the table", !show.ok && /not allowed/.test(show.error), show);
  if (values["dialog-answer"]) {
    const dialog = await settle(driver, `return window.__kesraInvoke("plugin:dialog|open", { options: {} });`);
    check("a file dialog answers from the test's queue", dialog.ok && dialog.value === values["dialog-answer"], dialog);
  }

  const opened = await driver.execute("return window.open('kesra://app/index.html') === null;");
  check("window.open opens nothing", opened === true, opened);
  await driver.execute("window.__stayed = true;");
  for (const url of ["https://example.invalid/", "file:///etc/hostname"]) {
    await driver.execute("location.href = arguments[0];", [url]).catch(() => {});
    await sleep(700);
    const after = await driver.execute("return {href: location.href, stayed: window.__stayed === true};");
    check(`navigation to ${url} is refused`, after.href.startsWith("kesra://app/") && after.stayed, after);
  }

  // A click is a user gesture, which the clipboard asks for.
  const text = `kesra-smoke-${process.pid}`;
  await driver.execute(
    `const b = document.createElement("button");
     b.id = "smoke-copy"; b.textContent = "copy";
     b.style.cssText = "position:fixed;left:8px;top:8px;z-index:99";
     b.onclick = () => navigator.clipboard.writeText(arguments[0]).then(
       () => { window.__copied = "ok"; }, (e) => { window.__copied = String(e); });
     document.body.appendChild(b);`,
    [text],
  );
  await driver.click(await driver.find("#smoke-copy"));
  let copied = null;
  await until("the copy", async () => {
    copied = await driver.execute("return window.__copied ?? null;");
    return copied !== null;
  }).catch(() => {});
  const read = await promisify(execFile)("xclip", ["-o", "-selection", "clipboard"], { timeout: 5000 }).catch(
    (e) => ({ stdout: `xclip failed: ${e.message}` }),
  );
  check("a click's clipboard write reaches the clipboard", copied === "ok" && read.stdout === text, {
    copied,
    read: read.stdout,
  });

}

async function startScenario() {
  const state = await driver.execute(
    "return {root: document.querySelector('[data-root]').dataset.root, visible: document.visibilityState, focus: document.hasFocus()};",
  );
  check("the main root mounts", state.root === "main", state);
  // window_ready shows the window and gives it the focus; the 4 s fallback would leave it unfocused.
  await until("the window shown with the focus", () =>
    driver.execute("return document.visibilityState === 'visible' && document.hasFocus();"),
  ).then(
    () => check("window_ready shows the window with the focus", true),
    (e) => check("window_ready shows the window with the focus", false, String(e)),
  );
  const ready = await invoke("window_ready");
  check("window_ready answers", ready.ok, ready);
  await until("a screen", async () => (await screenOf()) !== null);
  const status = await invoke("app_status");
  const screen = await screenOf();
  const want = status.ok && status.value.ready ? "frame" : "problem";
  check("the main window shows the screen of its status", screen === want || screen === "portable", { screen, status });
}

// No keyring can keep the ledger's key: the window opens on the keyring screen of the state the
// back end reports, with a try again and nothing to restore or reset; trying again stays there.
async function keyringScenario() {
  const want = values["expect-problem"];
  await until("a screen", async () => (await screenOf()) !== null);
  const status = await invoke("app_status");
  check("the back end reports the keyring's state", status.ok && status.value.problem === want && status.value.can_reset === false, status);
  await until("the keyring screen", async () => (await screenOf()) === "keyring").then(
    () => check("the window shows the keyring screen", true),
    (e) => check("the window shows the keyring screen", false, String(e)),
  );
  const card = await driver.execute(
    `const m = document.querySelector('[data-screen="keyring"]');
     return m && {problem: m.dataset.problem, title: m.querySelector("h1").textContent.trim(),
                  actions: [...m.querySelectorAll("[data-action]")].map((b) => b.dataset.action)};`,
  );
  check("the screen is that state's, with only a try again", card?.problem === want && card.actions.join() === "try-again", card);
  await driver.execute(`document.querySelector('[data-action="try-again"]').click();`);
  await until("the try's answer", () => driver.execute("return !!document.querySelector('[data-error-line]');"));
  check("trying again with the keyring as it was keeps the screen", (await screenOf()) === "keyring");
  const lang = await driver.execute("return document.documentElement.lang || 'ja';");
  await saveScreenshot(`smoke-keyring-${want}-${lang}`);
}

async function languageScenario() {
  const want = values["expect-lang"];
  const lang = await driver.execute("return document.documentElement.lang;");
  check(`the page starts in ${want}`, lang === want, lang);
  await until("the frame", async () => (await screenOf()) === "frame");
  const label = await driver.execute("return document.querySelector('[data-nav=\"ledger\"]').textContent.trim();");
  check("the frame speaks it", label === (want === "en" ? "Ledger" : "台帳"), label);
}

async function damagedScenario() {
  const status = await invoke("kesra_status");
  const kept = status.ok ? status.value.unreadable_settings : null;
  check("the back end names the kept settings file", typeof kept === "string" && kept.length > 0, status);
  await until("the notice naming it", () =>
    driver.execute(
      "return [...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.textContent.includes(arguments[0]));",
      [kept],
    ),
  ).then(
    () => check("the damaged-settings notice names the kept file", true),
    (e) => check("the damaged-settings notice names the kept file", false, String(e)),
  );
}

async function bannerScenario() {
  await until("the recovery-key banner", () =>
    driver.execute("return document.querySelector('[data-banner=\"recovery_key_missing\"]') !== null;"),
  );
  await driver.click(await driver.find("[data-banner] button:last-of-type"));
  await until("the banner gone", () => driver.execute("return document.querySelector('[data-banner]') === null;"));
  const file = join(values.data, "settings.json");
  const stored = existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
  check("closing the banner stores the snooze", typeof stored?.banner_snooze?.until === "string", stored?.banner_snooze);
}

// The read-only commands of the start-up, answered by the real program.
export const READ_ONLY = [
  "app_status",
  "app_locale",
  "settings_get",
  "policy_status",
  "kesra_status",
  "banner_get",
  "default_password_status",
  "lock_status",
];

async function contractScenario() {
  const answers = {};
  for (const cmd of READ_ONLY) {
    const r = await invoke(cmd);
    check(`${cmd} answers`, r.ok, r);
    answers[cmd] = r.value;
  }
  writeFileSync(values.answers, JSON.stringify(answers, null, 2));
}

export const scenarios = {
  shell: shellScenario,
  start: startScenario,
  keyring: keyringScenario,
  language: languageScenario,
  damaged: damagedScenario,
  banner: bannerScenario,
  contract: contractScenario,
};
