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
//   compress-extract  files chosen through the dialog queue (--dialogs, whose first answer they are)
//             become an encrypted ZIP that 7zz tests with the password the CLI (--cli) reveals; the
//             card shows and copies that password, the copy is cleared after 5 s, and the ZIP
//             extracts again with the ledger's password.
//   recovery  a fresh data folder opens the first-run dialog; the recovery key written through it
//             (--dialogs: the key's path, then the backup folder) begins with "KRRK" and the chosen
//             folder receives a snapshot.
//   node tests/smoke/smoke.js --scenario NAME --driver http://127.0.0.1:PORT --app <Kesra-ZIP>
//        --screens <folder> [--dialog-answer PATH] [--expect-lang ja|en] [--data DIR] [--answers FILE]
// A scenario first asks for the commands it needs; while any answers "not built yet" it exits 77
// and names them. The desktop (Xvfb, openbox, bus and keyring) and the driver are the caller's; the
// driver starts the program with --automation.
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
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
    dialogs: { type: "string" },
    cli: { type: "string" },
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

// The commands of the Compress / Extract screen, each asked with arguments that start nothing.
const NONE = "00000000-0000-4000-8000-000000000000";
const COMPRESS_EXTRACT = [
  ["compress_start", { paths: [], opts: {} }],
  ["compress_each_start", { paths: [], opts: {} }],
  ["each_items", { paths: [] }],
  ["name_preview", { paths: [], template: "{name}" }],
  ["cli_preview", { paths: [], opts: {} }],
  ["extract_start", { path: "", dest: null, destDir: null, manualPassword: null, flat: null }],
  ["extracted_save", { token: NONE, save: false }],
  ["ledger_unlock_status", {}],
  ["ledger_unlock_start", { path: "", destDir: null, flat: null }],
  ["ledger_unlock_source", { id: NONE }],
  ["extracted_password_reveal", { id: NONE, owner: false }],
  ["password_reveal", { id: NONE }],
  ["password_copy", { id: NONE }],
  ["capture_release", {}],
  ["strength_for_policy", { length: 20, symbols: false, excludeLookalikes: true }],
  ["strength_for_password", { password: "x" }],
  ["archive_input", { paths: [] }],
  ["reveal_in_folder", { path: "/nonexistent-kesra-smoke" }],
  ["clipboard_files", {}],
];

const run = promisify(execFile);
const clipboardText = () =>
  run("xclip", ["-o", "-selection", "clipboard"], { timeout: 5000 }).then(
    (r) => r.stdout,
    () => "",
  );

async function clickText(selector, text) {
  const ok = await driver.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim().includes(arguments[1]));
     if (!el) return false; el.setAttribute("data-smoke-click", "1"); return true;`,
    [selector, text],
  );
  if (!ok) throw new Error(`nothing ${selector} reads ${text}`);
  await driver.click(await driver.find('[data-smoke-click="1"]'));
  await driver.execute('document.querySelector("[data-smoke-click]")?.removeAttribute("data-smoke-click");');
}

async function compressExtractScenario() {
  await need(COMPRESS_EXTRACT);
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
    60000,
  );
  const job = await driver.execute(
    "const c = document.querySelector('[data-compress-result] [title$=\".zip\"]'); return c && c.getAttribute('title');",
  );
  check("the card names the new ZIP", typeof job === "string" && job.endsWith(".zip"), job);
  const records = await invoke("ledger_page", { query: "", encrypted: null, format: null, sort: "created_at", descending: true, offset: 0, limit: 1 });
  const record = records.ok ? records.value.rows[0] : null;
  check("the ledger holds the ZIP", record?.output_path === job, records);
  const revealed = await run(values.cli, ["reveal", record.id], { env: { ...process.env, KESRAZIP_DATA_DIR: values.data } }).then(
    (r) => r.stdout.trim(),
    (e) => `reveal failed: ${e.message}`,
  );
  const tested = await run("7zz", ["t", `-p${revealed}`, job], { timeout: 60000 }).then(
    (r) => r.stdout,
    (e) => `7zz failed: ${e.message}`,
  );
  check("7zz tests the ZIP with the ledger's password", /Everything is Ok/.test(tested), tested);
  await driver.click(await driver.find(`[data-compress-result] [aria-label="${T.show}"]`));
  await until("the shown password", () =>
    driver.execute("return document.querySelector('[data-password-text]')?.textContent === arguments[0];", [revealed]),
  );
  check("Show the password shows it", true);
  await driver.click(await driver.find(`[data-compress-result] [aria-label="${T.copy}"]`));
  await until("the copy on the clipboard", async () => (await clipboardText()) === revealed);
  check("the copy reaches the clipboard", true);
  await until("the clipboard cleared", async () => (await clipboardText()) !== revealed, 15000);
  check("the copy is gone after the clearing time", true);
  // The shell reads its dialog queue at each dialog: the next answer is the new ZIP.
  writeFileSync(values.dialogs, JSON.stringify([job]));
  await clickText("button", T.extractFile);
  await until(
    "the extract card's result",
    () => driver.execute("return document.querySelector('[data-extract-result]') !== null;"),
    60000,
  );
  const dest = await driver.execute("return document.querySelector('[data-extract-result] [title]')?.getAttribute('title') ?? null;");
  const same = [];
  for (const input of inputs) {
    const name = input.split("/").pop();
    same.push(existsSync(join(dest, name)) && readFileSync(join(dest, name)).equals(readFileSync(input)));
  }
  check("the extracted files match the originals", same.length > 0 && same.every(Boolean), { dest, same });
}

async function recoveryScenario() {
  await need(["app_status", "settings_get", "policy_status", "kesra_status", "banner_get", "default_password_status"]);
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
  await until("step 2", () => driver.execute("return document.querySelector('[data-backup-folder]') !== null;"), 30000);
  const magic = existsSync(keyPath) ? readFileSync(keyPath).subarray(0, 4).toString("latin1") : null;
  check('the recovery key begins with "KRRK"', magic === "KRRK", magic);
  await driver.click(await driver.find("[data-choose-folder]"));
  await until("the folder", async () => (await value("[data-backup-folder]")) === folder);
  await driver.click(await driver.find("[data-first-run-done]"));
  await until("the dialog closed", () => driver.execute("return document.querySelector('[data-first-run]') === null;"), 30000);
  const snapshots = readdirSync(folder).filter((name) => /^kesra-.*\.db$/.test(name));
  check("the chosen folder receives a snapshot", snapshots.length === 1, readdirSync(folder));
}

const SCENARIOS = {
  shell: shellScenario,
  start: startScenario,
  language: languageScenario,
  damaged: damagedScenario,
  banner: bannerScenario,
  contract: contractScenario,
  "compress-extract": compressExtractScenario,
  recovery: recoveryScenario,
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
