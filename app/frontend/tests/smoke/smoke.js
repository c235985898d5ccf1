// The embedded page in the real Kesra-ZIP window, driven by WebKitWebDriver, one scenario a run:
//   shell     the page loads from our scheme under the policy, knows its label, reaches the shell,
//             and stays on our page;
//   start     the main root mounts and window_ready shows the window with the focus; the main
//             window shows the screen its status calls for;
//   language  the language the back end decides (--expect-lang) from the first frame;
//   damaged   a settings file that could not be read gives the notice naming the kept file;
//   banner    closing the recovery-key banner stores the snooze;
//   contract  the read-only commands answer with the keys and types the fake gives (--answers FILE
//             receives them; the front end's contract test compares).
//   node tests/smoke/smoke.js --scenario NAME --driver http://127.0.0.1:PORT --app <Kesra-ZIP>
//        --screens <folder> [--dialog-answer PATH] [--expect-lang ja|en] [--data DIR] [--answers FILE]
// A scenario first asks for the commands it needs; while any answers "not built yet" it exits 77
// and names them. The desktop (Xvfb, openbox, bus and keyring) and the driver are the caller's; the
// driver starts the program with --automation.
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { promisify } from "node:util";
import { WebDriver } from "../page/webdriver.js";
import { writeSheet } from "../page/sheet.js";

const { values } = parseArgs({
  options: {
    driver: { type: "string" },
    app: { type: "string" },
    screens: { type: "string" },
    scenario: { type: "string", default: "shell" },
    "dialog-answer": { type: "string" },
    "expect-lang": { type: "string" },
    data: { type: "string" },
    answers: { type: "string" },
  },
});
const SKIPPED = 77;
if (!values.driver || !values.app || !values.screens) {
  console.error("usage: smoke.js --driver URL --app PATH --screens FOLDER [--dialog-answer PATH]");
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const checks = [];
function check(name, ok, detail) {
  checks.push({ name, ok });
  console.log(`${ok ? "ok" : "FAILED"} ${name}${ok ? "" : `: ${JSON.stringify(detail)}`}`);
}

async function until(what, probe, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await probe().catch((e) => ({ error: String(e) }));
    if (last === true) return true;
    await sleep(100);
  }
  throw new Error(`${what} did not happen: ${JSON.stringify(last)}`);
}

// A promise in the page, settled into {ok, value} or {ok: false, error}.
function settle(driver, body, args = []) {
  return driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => { ${body} }).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done({ ok: false, error: typeof error === "string" ? error : JSON.stringify(error) }));`,
    args,
  );
}

// The page's own invoke, answered or refused, settled into {ok, value} or {ok: false, error}.
const invoke = (cmd, args = {}) =>
  settle(driver, "return window.__kesraInvoke(arguments[0], arguments[1]);", [cmd, args]);

// The commands of the list that still answer "not built yet" (asked with their argument records).
async function unbuilt(commands) {
  const missing = [];
  for (const [cmd, args] of commands) {
    const r = await invoke(cmd, args ?? {});
    if (!r.ok && /not built yet/.test(r.error)) missing.push(cmd);
  }
  return missing;
}

class Skip extends Error {}
async function need(commands) {
  const missing = await unbuilt(commands.map((c) => (Array.isArray(c) ? c : [c, {}])));
  if (missing.length) throw new Skip(`not built yet: ${missing.join(", ")}`);
}

const screenOf = () =>
  driver.execute(
    `const s = document.querySelector('[data-screen]:not([data-screen="loading"])');
     const f = document.querySelector("[data-frame]");
     return s ? s.dataset.screen : f ? "frame" : null;`,
  );

async function shellScenario() {
  const where = await driver.execute(
    "return {href: location.href, label: window.__kesraLabel, root: document.querySelector('[data-root]').dataset.root};",
  );
  check("the page comes from our scheme", where.href.startsWith("kesra://app/"), where);
  check("the page knows its label", where.label === "main" && where.root === "main", where);

  const inline = await settle(
    driver,
    `return new Promise((resolve) => {
       let refused = false;
       document.addEventListener("securitypolicyviolation", () => { refused = true; }, { once: true });
       const s = document.createElement("script");
       s.textContent = "window.__inlineRan = true;";
       document.head.appendChild(s);
       setTimeout(() => resolve({ ran: window.__inlineRan === true, refused }), 300);
     });`,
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
  if (!status.ok && /not built yet/.test(status.error)) {
    const code = await driver.execute("return document.querySelector('[data-problem-code]')?.dataset.problemCode ?? null;");
    check("without app_status the main window shows the problem screen", screen === "problem" && code === "INTERNAL", {
      screen,
      code,
    });
  } else {
    const want = status.ok && status.value.ready ? "frame" : "problem";
    check("the main window shows the screen of its status", screen === want || screen === "portable", { screen, status });
  }
}

async function languageScenario() {
  await need(["app_locale", "app_status", "settings_get", "policy_status", "kesra_status", "banner_get", "default_password_status"]);
  const want = values["expect-lang"];
  const lang = await driver.execute("return document.documentElement.lang;");
  check(`the page starts in ${want}`, lang === want, lang);
  await until("the frame", async () => (await screenOf()) === "frame");
  const label = await driver.execute("return document.querySelector('[data-nav=\"ledger\"]').textContent.trim();");
  check("the frame speaks it", label === (want === "en" ? "Ledger" : "台帳"), label);
}

async function damagedScenario() {
  await need(["app_status", "settings_get", "policy_status", "kesra_status", "banner_get", "default_password_status"]);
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
  await need(["app_status", "settings_get", "policy_status", "kesra_status", "banner_get", "default_password_status"]);
  await until("the recovery-key banner", () =>
    driver.execute("return document.querySelector('[data-banner=\"recovery_key_missing\"]') !== null;"),
  );
  await driver.click(await driver.find("[data-banner] button:last-of-type"));
  await until("the banner gone, or the snooze refused", () =>
    driver.execute(
      "return document.querySelector('[data-banner]') === null || [...document.querySelectorAll('[data-sonner-toast]')].some((t) => /not built yet/.test(t.textContent));",
    ),
  );
  const refused = await driver.execute("return document.querySelector('[data-banner]') !== null;");
  if (refused) throw new Skip("not built yet: banner_snooze");
  const file = join(values.data, "settings.json");
  const stored = existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
  check("closing the banner stores the snooze", typeof stored?.banner_snooze?.until === "string", stored?.banner_snooze);
}

// The read-only commands of the start-up, answered by the real program.
const READ_ONLY = [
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
  await need(READ_ONLY);
  const answers = {};
  for (const cmd of READ_ONLY) {
    const r = await invoke(cmd);
    check(`${cmd} answers`, r.ok, r);
    answers[cmd] = r.value;
  }
  writeFileSync(values.answers, JSON.stringify(answers, null, 2));
}

const SCENARIOS = {
  shell: shellScenario,
  start: startScenario,
  language: languageScenario,
  damaged: damagedScenario,
  banner: bannerScenario,
  contract: contractScenario,
};

const driver = new WebDriver(values.driver);
let skipped = null;
try {
  const scenario = SCENARIOS[values.scenario];
  if (!scenario) throw new Error(`no scenario ${values.scenario}`);
  await driver.newSession({ "webkitgtk:browserOptions": { binary: values.app, args: ["--automation"] } });
  await driver.setTimeouts({ script: 15000 });
  await until("the root mounting", () => driver.execute("return !!document.querySelector('[data-root]');"));
  await scenario();
  // The last change reaches the screen a moment after the page made it.
  await sleep(400);
  const look = await driver.execute(
    "return {lang: document.documentElement.lang || 'ja', dark: document.documentElement.classList.contains('dark')};",
  );
  const dir = join(values.screens, "app");
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, `smoke-${values.scenario}-${look.lang}-${look.dark ? "dark" : "light"}.png`),
    Buffer.from(await driver.screenshot(), "base64"),
  );
  writeSheet(values.screens);
} catch (error) {
  if (error instanceof Skip) skipped = error.message;
  else check("the smoke run", false, String(error?.stack ?? error));
} finally {
  await driver.deleteSession();
}

const failed = checks.filter((c) => !c.ok).length;
if (skipped && !failed) {
  console.log(skipped);
  process.exit(SKIPPED);
}
console.log(`${checks.length - failed} passed, ${failed} failed (app)`);
process.exit(failed ? 1 : 0);
