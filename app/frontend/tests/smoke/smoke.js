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
//   pdf       PDFs chosen through the dialog queue are encrypted each with its own AES-256 password
//             (qpdf) that the CLI reveals; a restrictions-only PDF's owner password is copied to the
//             clipboard; a copy without the password made with the ledger's password opens without
//             one (qpdf --check).
//   identify  a second start with --identify FILE opens the identify window titled after the file.
//   launch    a second start with --compress DIR stages DIR in the main window ("main" compress mode).
//   settings  a switch changed in Settings reaches settings.json; a key the CLI imported meanwhile
//             survives the window's next patch; "Export" writes the envelope to the path the dialog
//             queue (--dialogs) gives; "English" turns the whole window English.
//   lock-set  a passcode lock set in Settings (--passcode) reaches the back end;
//   lock-holds  run after lock-set on the same data folder: the lock holds after the restart, a
//             change raises the lock screen, wrong passcodes count as the back end says and the
//             right one passes the check.
//   recovery  a fresh data folder opens the first-run dialog; the recovery key written through it
//             (--dialogs: the key's path, then the backup folder) begins with "KRRK" and the chosen
//             folder receives a snapshot.
//   restore   a damaged ledger file shows the problem screen in the stored theme; "Restore from a
//             full backup" with the backup the CLI (--cli) wrote earlier (--dialogs) and its
//             --passphrase brings the main layout back, the damaged file kept, and the CLI finds the
//             records of the files in --input.
//   portable-setup  a copy of the program beside a portable.ini (--app), its data in --data beside
//             it, starts on the set-up screen and takes --passphrase;
//   portable-unlock  run after portable-setup: the next start asks for it, a wrong one is refused
//             and the right one opens the main layout.
//   quick     a second start with --compress DIR ("panel" compress mode, --input DIR) shows the
//             quick window framed by nothing, 12 px from the right and bottom edges, on top, outside
//             the task bar and unfocused; once its job is done the window is as high as the panel,
//             its buttons inside; its ZIP is made and the panel closes by itself.
//   list      a second start with --list ARCHIVE (--input) opens the list window titled after the
//             archive with the entries 7zz lists.
//   progress  minimising the main window while the file the dialog queue (--dialogs) gives is
//             compressed brings up the progress window with the job's row; its "Stop" ends the job.
//   org       a second start with --org FILE opens the dialog with the file's rules; with no
//             administrator prompt on this desktop "Apply to this PC" shows the back end's error and
//             applies nothing.
//   ledger    archives made by the CLI (--cli) from the folders under --input are listed, found by a
//             word of their note and six hexadecimal digits of their hash, with their stored entries;
//             a note saved in the window shows in the CLI's search; "Check this ZIP" through the
//             dialog queue (--dialogs) tells the other archive from its own; "Copy the email text"
//             copies the filled default template; Ctrl+K, the name and Enter copy the password the
//             CLI reveals.
//   memory    passwords leave the window's process: after a reveal, a copy whose clipboard was
//             cleared, calls the door refused and the strength meter's calls, the whole of the
//             window's process in /proc/PID/mem (its heap, stacks, libraries' data, WebKit's own
//             allocator and JavaScriptCore's heap) holds no copy of them (polled to a deadline);
//             the web process's copies are counted and printed.
//   node tests/smoke/smoke.js --scenario NAME --driver http://127.0.0.1:PORT --app <Kesra-ZIP>
//        --screens <folder> [--dialog-answer PATH] [--expect-lang ja|en] [--data DIR] [--answers FILE]
//        [--passphrase TEXT]
// The desktop (Xvfb, openbox, bus and keyring) and the driver are the caller's; the driver starts the
// program with --automation.
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, readSync, writeFileSync } from "node:fs";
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
    input: { type: "string" },
    passcode: { type: "string" },
    passphrase: { type: "string" },
    "expect-problem": { type: "string" },
  },
});
if (!values.driver || !values.app || !values.screens) {
  console.error("usage: smoke.js --driver URL --app PATH --screens FOLDER [--dialog-answer PATH]");
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Every poll ends at a deadline, however loaded the machine: the one for what the page does, and a
// longer one for what the real program does meanwhile (a start, a job on real files).
const DEADLINE_MS = 20000;
const LONG_MS = 3 * DEADLINE_MS;
const checks = [];
function check(name, ok, detail) {
  checks.push({ name, ok });
  console.log(`${ok ? "ok" : "FAILED"} ${name}${ok ? "" : `: ${JSON.stringify(detail)}`}`);
}

async function until(what, probe, ms = DEADLINE_MS) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await probe().catch((e) => ({ error: String(e) }));
    if (last === true) return true;
    await sleep(100);
  }
  throw new Error(`${what} did not happen within ${ms / 1000} s: ${JSON.stringify(last)}`);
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
  const answers = {};
  for (const cmd of READ_ONLY) {
    const r = await invoke(cmd);
    check(`${cmd} answers`, r.ok, r);
    answers[cmd] = r.value;
  }
  writeFileSync(values.answers, JSON.stringify(answers, null, 2));
}

const run = promisify(execFile);
const clipboardText = () =>
  run("xclip", ["-o", "-selection", "clipboard"], { timeout: 5000 }).then(
    (r) => r.stdout,
    () => "",
  );

// Clicks the element in the middle of the view, clear of a sticky header or a toast in a corner.
async function press(selector) {
  await driver.execute('document.querySelector(arguments[0])?.scrollIntoView({ block: "center", inline: "center" });', [selector]);
  await driver.click(await driver.find(selector));
}

async function clickText(selector, text) {
  const ok = await driver.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim().includes(arguments[1]));
     if (!el) return false;
     // In the middle of the view, clear of a sticky header or a toast in a corner.
     el.scrollIntoView({ block: "center", inline: "center" });
     el.setAttribute("data-smoke-click", "1"); return true;`,
    [selector, text],
  );
  if (!ok) throw new Error(`nothing ${selector} reads ${text}`);
  await driver.click(await driver.find('[data-smoke-click="1"]'));
  await driver.execute('document.querySelector("[data-smoke-click]")?.removeAttribute("data-smoke-click");');
}

// The newest record of the ledger and the password the CLI (--cli) reveals for it.
async function newestRecord() {
  const records = await invoke("ledger_page", { query: "", encrypted: null, format: null, sort: "created_at", descending: true, offset: 0, limit: 1 });
  const record = records.ok ? (records.value.rows[0] ?? null) : null;
  return { records, record, revealed: await cliReveal([record?.id ?? "-"]) };
}

// The result's notice slides up into the corner just after the card and may come to lie over its
// buttons: the click waits until no notice moves and the button's middle is its own, and the page
// must have had it on the button. A notice that came between the look and the click took it; the
// pointer then rests on the notice, which keeps it there, so it moves away before the next try.
async function clickUncovered(selector) {
  const end = Date.now() + DEADLINE_MS;
  for (;;) {
    await until("the button uncovered", () =>
      driver.execute(
        `const sel = arguments[0];
         const b = document.querySelector(sel);
         if (!b) return false;
         const moving = document
           .getAnimations()
           .some((a) => a.playState === "running" && a.effect?.target?.closest?.("[data-sonner-toaster]"));
         if (moving) return false;
         const r = b.getBoundingClientRect();
         const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
         if (hit === null || !b.contains(hit)) return false;
         window.__smokeClickOff?.();
         window.__smokeClick = null;
         const seen = (e) => {
           window.__smokeClick = e.target instanceof Element && e.target.closest(sel) ? "on" : String(e.target?.outerHTML ?? e.target).slice(0, 120);
         };
         document.addEventListener("click", seen, { capture: true, once: true });
         window.__smokeClickOff = () => document.removeEventListener("click", seen, { capture: true });
         return true;`,
        [selector],
      ),
    );
    try {
      await driver.click(await driver.find(selector));
    } catch (error) {
      if (!/element click intercepted/.test(String(error)) || Date.now() > end) throw error;
      continue;
    }
    let landed = null;
    await until("the click", async () => (landed = await driver.execute("return window.__smokeClick ?? null;")) !== null);
    if (landed === "on") return;
    if (Date.now() > end) throw new Error(`the click on ${selector} reached ${landed}`);
    await driver.actions([
      { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", duration: 0, x: 1, y: 1, origin: "viewport" }] },
    ]);
  }
}

const testZip = (zip, password) =>
  run("7zz", ["t", `-p${password}`, zip ?? "-"], { timeout: 60000 }).then(
    (r) => r.stdout,
    (e) => `7zz failed: ${e.message}`,
  );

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

// A one-page PDF that qpdf writes out properly (status 3: it warned about the hand-made input).
async function writePdf(path) {
  const raw = `${path}.raw`;
  writeFileSync(
    raw,
    ["%PDF-1.7", "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj", "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj",
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj", "trailer << /Root 1 0 R >>", "%%EOF", ""].join("\n"),
  );
  await run("qpdf", [raw, path]).catch((e) => {
    if (e.code !== 3) throw e;
  });
}

const qpdf = (args) =>
  run("qpdf", args, { timeout: 30000 }).then(
    (r) => ({ code: 0, out: r.stdout }),
    (e) => ({ code: e.code, out: `${e.stdout ?? ""}${e.stderr ?? ""}` }),
  );

const cliReveal = (args) =>
  run(values.cli, ["reveal", ...args], { env: { ...process.env, KESRAZIP_DATA_DIR: values.data } }).then(
    (r) => r.stdout.trim(),
    (e) => `reveal failed: ${e.message}`,
  );

async function recordOf(output) {
  const page = await invoke("ledger_page", { query: "", encrypted: null, format: null, sort: "created_at", descending: true, offset: 0, limit: 20 });
  return page.ok ? (page.value.rows.find((r) => r.output_path === output) ?? null) : null;
}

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

// A second start of the program with these arguments, handed over to the running one.
const secondStart = (args) =>
  run(values.app, args, { timeout: 30000, env: { ...process.env, KESRAZIP_DATA_DIR: values.data } }).then(
    () => null,
    (e) => e.message,
  );

async function identifyScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const lang = await driver.execute("return document.documentElement.lang;");
  const file = values.input;
  const name = file.split("/").pop();
  const title = lang === "en" ? `${name} - What is this file?` : `${name} - 何のファイルか調べる`;
  const failed = await secondStart(["--identify", file]);
  check("the second start hands the file over", failed === null, failed);
  const shown = await windowTitled(title);
  check("the identify window is titled after the file", true);
  await checkFocused(shown.id, "the identify window", "identify");
  // Its card, where the driver reaches the window.
  if (await switchToRoot("identify")) {
    await until("the card", () => driver.execute("return document.querySelector('[data-identification]') !== null;"));
    check("the identify window shows the card", true);
  }
}

async function launchScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const dir = values.input;
  const failed = await secondStart(["--compress", dir]);
  check("the second start hands the folder over", failed === null, failed);
  await until(
    "the folder staged in the main window",
    () => driver.execute("return [...document.querySelectorAll('[data-staged-list] [title]')].map((e) => e.getAttribute('title')).includes(arguments[0]);", [dir]),
    LONG_MS,
  );
  check("the folder is staged for compression", true);
}

const storedSettings = () => JSON.parse(readFileSync(join(values.data, "settings.json"), "utf8"));

// Chooses a category in the side navigation's list under Settings, by its label in either language.
const CATEGORY_LABELS = {
  notify: ["Notifications and jobs", "通知と同時作業"],
  about: ["About this app", "このアプリについて"],
  display: ["Appearance and language", "表示と言語"],
};

async function showSettingsCategory(id) {
  const marked = await driver.execute(
    `const b = [...document.querySelectorAll("nav ul ul button")].find((e) => arguments[0].includes(e.textContent.trim()));
     if (!b) return false; b.setAttribute("data-smoke-click", "1"); return true;`,
    [CATEGORY_LABELS[id]],
  );
  if (!marked) throw new Error(`no settings category ${id} in the navigation`);
  await driver.click(await driver.find('[data-smoke-click="1"]'));
  await driver.execute('document.querySelector("[data-smoke-click]")?.removeAttribute("data-smoke-click");');
  await until(`the ${id} settings`, () =>
    driver.execute("return document.querySelector(`[data-settings-category=\"${arguments[0]}\"]`) !== null;", [id]),
  );
}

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

async function lockTexts() {
  const lang = await driver.execute("return document.documentElement.lang;");
  return lang === "en"
    ? { protect: "Protecting passwords", passcode: "4-digit passcode", minute: "1 minute", tries: (n) => `After ${n} more ${n === 1 ? "mistake" : "mistakes"}` }
    : { protect: "パスワードの守り方", passcode: "4 桁のパスコード", minute: "1 分", tries: (n) => `あと ${n} 回` };
}

async function openLockCard() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const T = await lockTexts();
  await driver.click(await driver.find('[data-nav="settings"]'));
  await clickText("nav button, nav a, [role=tab], button", T.protect);
  await until("the lock card", () => driver.execute("return document.querySelector('[data-lock-settings] [role=radiogroup]') !== null;"));
  return T;
}

async function type(selector, text) {
  const el = await driver.find(selector);
  await driver.clear(el);
  await driver.sendKeys(el, text);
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

// The desktop's managed windows as the window manager lists them (shown or minimised), with titles.
async function xWindows() {
  const list = await run("xprop", ["-root", "_NET_CLIENT_LIST"], { timeout: 5000 }).then((r) => r.stdout, () => "");
  const windows = [];
  for (const id of list.match(/0x[0-9a-f]+/gi) ?? []) {
    const name = await run("xprop", ["-id", id, "_NET_WM_NAME"], { timeout: 5000 }).then(
      (r) => /= "(.*)"\s*$/.exec(r.stdout)?.[1] ?? null,
      () => null,
    );
    windows.push({ id: parseInt(id, 16), name });
  }
  return windows;
}

// The window titled exactly so, once the window manager shows it.
async function windowTitled(title, ms = LONG_MS) {
  let found = null;
  await until(`the window "${title}"`, async () => {
    const windows = await xWindows();
    found = windows.find((w) => w.name === title) ?? null;
    return found !== null || windows.map((w) => w.name);
  }, ms);
  return found;
}

const windowGone = (id, what, ms = LONG_MS) =>
  until(what, async () => !(await xWindows()).some((w) => w.id === id), ms);

// The value of one X property as xprop prints it (after "=", or after ":" for a window), or null.
async function xValue(args, property) {
  const out = await run("xprop", [...args, property], { timeout: 5000 }).then((r) => r.stdout, () => "");
  if (/:\s+not found\.\s*$/.test(out)) return null;
  return /^[^=:]*[=:]\s*(.*)$/m.exec(out)?.[1] ?? null;
}

async function xNumbers(args, property) {
  const value = await xValue(args, property);
  return value === null ? null : value.split(",").map((v) => Number(v.trim()));
}

const xState = async (id) => ((await xValue(["-id", String(id)], "_NET_WM_STATE")) ?? "").split(",").map((s) => s.trim()).filter(Boolean);

async function activeWindow() {
  const id = /0x[0-9a-f]+/i.exec((await xValue(["-root"], "_NET_ACTIVE_WINDOW")) ?? "")?.[0];
  return id ? parseInt(id, 16) : 0;
}

// window_ready shows a window with the focus once its page is laid out; the late fallback for a
// page that has not reported within 4 s does not. A loaded machine's first page load can take that
// long, so a window whose page finished loading after 3 s is not held to the focus.
const checkFocused = (id, what, root) =>
  until(`${what} with the focus`, async () => (await activeWindow()) === id).then(
    () => check(`${what} takes the focus`, true),
    async (e) => {
      const loaded = (await switchToRoot(root))
        ? await driver.execute("return performance.getEntriesByType('navigation')[0]?.loadEventEnd ?? 0;").catch(() => 0)
        : 0;
      if (loaded >= 3000) check(`${what} takes the focus (shown by the late fallback: its page loaded in ${Math.round(loaded)} ms)`, true);
      else check(`${what} takes the focus`, false, `${String(e)}; page loaded in ${Math.round(loaded)} ms`);
    },
  );

// Where a window stands on the screen, its window manager frame included.
async function outerGeometry(id) {
  const info = await run("xwininfo", ["-id", String(id)], { timeout: 5000 }).then((r) => r.stdout, () => "");
  const field = (name) => Number(new RegExp(`${name}:\\s*(-?\\d+)`).exec(info)?.[1]);
  const extents = await xNumbers(["-id", String(id)], "_NET_FRAME_EXTENTS");
  const [left, right, top, bottom] = extents ?? [0, 0, 0, 0];
  return {
    x: field("Absolute upper-left X") - left,
    y: field("Absolute upper-left Y") - top,
    width: field("Width") + left + right,
    height: field("Height") + top + bottom,
    inner: field("Width"),
    innerHeight: field("Height"),
    frame: extents && { left, right, top, bottom },
  };
}

// The driver's window whose page mounted this root, made the current one; false when none.
async function switchToRoot(root) {
  const handles = await driver.request("GET", driver.s("/window/handles")).catch(() => []);
  for (const handle of Array.isArray(handles) ? handles : []) {
    await driver.request("POST", driver.s("/window"), { handle }).catch(() => null);
    const mounted = await driver.execute("return document.querySelector('[data-root]')?.dataset.root ?? null;").catch(() => null);
    if (mounted === root) return true;
  }
  return false;
}

// Without a GPU the window paints without compositing, and the engine takes a screenshot at the
// page's next paint, which a page at rest never makes: a spot that changes without changing a
// pixel keeps it painting until the screenshot is taken.
async function saveScreenshot(name) {
  const dir = join(values.screens, "app");
  mkdirSync(dir, { recursive: true });
  await driver.execute(
    `const spot = document.createElement("div");
     spot.dataset.smokeRepaint = "";
     spot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
     document.body.appendChild(spot);
     let n = 0;
     const step = () => {
       if (!spot.isConnected) return;
       spot.style.backgroundColor = n++ % 2 ? "rgba(0, 0, 0, 0)" : "rgba(255, 255, 255, 0)";
       requestAnimationFrame(step);
     };
     step();`,
  );
  try {
    writeFileSync(join(dir, `${name}.png`), Buffer.from(await driver.screenshot(), "base64"));
  } finally {
    await driver.execute("document.querySelector('[data-smoke-repaint]')?.remove();").catch(() => {});
  }
}

// The least and largest sizes the window manager lets the user give a window, as [width, height].
async function sizeHints(id) {
  const out = await run("xprop", ["-id", String(id), "WM_NORMAL_HINTS"], { timeout: 5000 }).then((r) => r.stdout, () => "");
  const pair = (what) => {
    const m = new RegExp(`${what} size: (\\d+) by (\\d+)`).exec(out);
    return m ? [Number(m[1]), Number(m[2])] : null;
  };
  return { min: pair("minimum"), max: pair("maximum") };
}

// The quick panel against its window: the panel's content height, the page's viewport and the
// lowest button's bottom edge (CSS pixels), and the window's inner height on the screen.
async function panelFit(id) {
  const page = await driver.execute(
    `const p = document.querySelector("[data-root=quick]");
     const bottoms = [...p.querySelectorAll("button")].map((b) => b.getBoundingClientRect().bottom);
     return { panel: Math.ceil(p.scrollHeight), viewport: innerHeight, buttons: Math.ceil(Math.max(0, ...bottoms)), scale: devicePixelRatio };`,
  );
  return { ...page, window: (await outerGeometry(id)).innerHeight };
}

const fits = (f) => f.window === Math.round(Math.min(f.panel, 480) * f.scale) && Math.round(f.viewport * f.scale) === f.window;

// The panel grows when its row turns to the result and the window follows it a moment later; until
// the page has drawn at the new size a picture shows a band of nothing. Waits until the window is as
// high as the panel and the page as high as the window, and stays so over two drawn frames.
async function settledPanel(id) {
  let fit = null;
  await until("the quick window as high as its panel", async () => {
    fit = await panelFit(id);
    if (!fits(fit)) return fit;
    await settle(driver, "return new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));");
    const again = await panelFit(id);
    return JSON.stringify(again) === JSON.stringify(fit) || again;
  }).catch(() => {});
  return fit;
}

async function quickScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const before = new Set((await xWindows()).map((w) => w.id));
  const dir = values.input;
  const failed = await secondStart(["--compress", dir]);
  check("the second start hands the folder over", failed === null, failed);
  let quick = null;
  await until("the quick window shown", async () => {
    const windows = await xWindows();
    quick = windows.find((w) => !before.has(w.id)) ?? null;
    return quick !== null || windows;
  });
  const [ax, ay, aw, ah] = (await xNumbers(["-root"], "_NET_WORKAREA")) ?? [0, 0, 1280, 800];
  // The panel grows once the request's row is laid out; each placement keeps the corner.
  let placed = null;
  await until("the panel in the corner", async () => {
    placed = await outerGeometry(quick.id);
    return (ax + aw - (placed.x + placed.width) === 12 && ay + ah - (placed.y + placed.height) === 12) || placed;
  }).then(
    () => check("the quick window stands 12 px from the right and bottom edges", true),
    (e) => check("the quick window stands 12 px from the right and bottom edges", false, String(e)),
  );
  console.log(`the quick window: ${JSON.stringify(placed)} in the work area ${[ax, ay, aw, ah]}`);
  check("the quick window is 360 px wide", placed.inner === 360, placed);
  // A title bar would make the top of the frame thicker than its bottom.
  check("the quick window has no title bar", placed.frame !== null && placed.frame.top === placed.frame.bottom, placed.frame);
  const state = await xState(quick.id);
  check("the quick window stays on top", state.includes("_NET_WM_STATE_ABOVE"), state);
  check("the quick window is outside the task bar", state.includes("_NET_WM_STATE_SKIP_TASKBAR"), state);
  const active = await activeWindow();
  check("the quick window does not take the focus", active !== quick.id, { active, quick: quick.id });

  // Its job ends well and the panel closes by itself after its bar has run.
  if (await switchToRoot("quick")) {
    await until("the panel's job done", () => driver.execute("return document.querySelector('[data-quick-state=done]') !== null;"), LONG_MS);
    const fit = await settledPanel(quick.id);
    check("the quick window follows its panel's height", fit !== null && fits(fit), fit);
    check("the panel's buttons lie inside the window", fit !== null && fit.buttons <= fit.viewport, fit);
    const hints = await sizeHints(quick.id);
    const size = JSON.stringify([placed.inner, fit?.window]);
    check("the quick window cannot be resized by hand", JSON.stringify(hints.min) === size && JSON.stringify(hints.max) === size, hints);
    await saveScreenshot("smoke-quick-window");
  }
  await windowGone(quick.id, "the quick window closed by itself", LONG_MS).then(
    () => check("the quick window closes by itself once its job is done", true),
    (e) => check("the quick window closes by itself once its job is done", false, String(e)),
  );
  await switchToRoot("main");
  const { record, revealed } = await newestRecord();
  const tested = await testZip(record?.output_path, revealed);
  check("the panel's job made the ZIP the ledger holds", /Everything is Ok/.test(tested), { record, tested });
}

async function listScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const lang = await driver.execute("return document.documentElement.lang;");
  const archive = values.input;
  const name = archive.split("/").pop();
  const listed = await run("7zz", ["l", "-slt", archive], { timeout: 30000 }).then((r) => r.stdout, () => "");
  const want = [...listed.matchAll(/^Path = (.*)$/gm)].map((m) => m[1]).filter((p) => p !== archive).sort();
  const failed = await secondStart(["--list", archive]);
  check("the second start hands the archive over", failed === null, failed);
  const list = await windowTitled(lang === "en" ? `${name} - Contents` : `${name} - 中身を確認`);
  check("the list window is titled after the archive", true);
  await checkFocused(list.id, "the list window", "list");
  check("the driver reaches the list window", await switchToRoot("list"), null);
  let shown = null;
  await until("the entries", async () => {
    shown = await driver.execute("return [...document.querySelectorAll('[data-list-entry] [title]')].map((e) => e.getAttribute('title'));");
    return shown.length === want.length || shown;
  }).catch(() => {});
  const normal = (paths) => paths.map((p) => p.replace(/\/$/, "")).sort();
  check("the list window shows the archive's entries", JSON.stringify(normal(shown ?? [])) === JSON.stringify(normal(want)), { shown, want });
}

async function progressScenario() {
  const inputs = JSON.parse(readFileSync(values.dialogs, "utf8"))[0];
  await until("the frame", async () => (await screenOf()) === "frame");
  const lang = await driver.execute("return document.documentElement.lang;");
  const T = lang === "en"
    ? { compressFiles: "Compress files", title: "Kesra-ZIP progress" }
    : { compressFiles: "ファイルを圧縮", title: "Kesra-ZIP の進捗" };
  const main = (await xWindows()).find((w) => w.name === "Kesra-ZIP");
  check("the main window is on the desktop", main !== undefined, await xWindows());
  await clickText("button", T.compressFiles);
  await until("the staged file", () => driver.execute("return document.querySelectorAll('[data-staged-list] li').length === arguments[0];", [inputs.length]));
  await driver.click(await driver.find("[data-start]"));
  await until("the running card", () => driver.execute("return document.querySelector('[data-job-card=running]') !== null;"));
  const job = await driver.execute("return document.querySelector('[data-job-card=running]').dataset.job;");
  await run("xdotool", ["windowminimize", String(main.id)], { timeout: 5000 });
  const progress = await windowTitled(T.title);
  check("minimising the main window brings up the progress window", progress !== null, null);
  check("the driver reaches the progress window", await switchToRoot("progress"), null);
  await until("the job's row", () => driver.execute("return document.querySelector(`[data-mini-row=\"${arguments[0]}\"]`) !== null;", [job])).then(
    () => check("the progress window shows the running job's row", true),
    (e) => check("the progress window shows the running job's row", false, String(e)),
  );
  console.log(`the row: ${await driver.execute("return document.querySelector('[data-mini-line]')?.textContent ?? null;")}`);
  await saveScreenshot("smoke-progress-window");
  // "Stop" there ends the job, and with no job left the window goes.
  await press(`[data-mini-row="${job}"] [data-mini-stop]`);
  await windowGone(progress.id, "the progress window gone after the job stopped").then(
    () => check("the progress window's Stop ends the job and the window goes", true),
    (e) => check("the progress window's Stop ends the job and the window goes", false, String(e)),
  );
  await switchToRoot("main");
  await invoke("show_main_window");
  await until("the stopped card", () => driver.execute("return document.querySelector(`[data-job=\"${arguments[0]}\"]`)?.dataset.jobCard === 'error';", [job])).then(
    () => check("the main window's card shows the job stopped", true),
    (e) => check("the main window's card shows the job stopped", false, String(e)),
  );
}

async function orgScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const lang = await driver.execute("return document.documentElement.lang;");
  const T = lang === "en"
    ? ["ZIPs without a password cannot be created", "Random passwords are 12 or more characters", "Checking for updates: off"]
    : ["パスワードなしの ZIP を作れない", "ランダムパスワードは 12 桁以上", "更新の確認：しない"];
  const file = join(values.data, "..", "rules.krorg");
  const written = await invoke("org_export", {
    policy: { disallow_no_password: true, min_password_length: 12, disable_update_check: true },
    dest: file,
  });
  check("the back end writes the organisation file", written.ok && existsSync(file), written);
  const policyBefore = await invoke("policy_status");
  const failed = await secondStart(["--org", file]);
  check("the second start hands the file over", failed === null, failed);
  let rules = null;
  await until("the dialog with the file's rules", async () => {
    rules = await driver.execute("return [...document.querySelectorAll('[data-org-preview-rules] li')].map((e) => e.textContent.trim());");
    return rules.length > 0 || rules;
  }).catch(() => {});
  check("--org opens the dialog with the file's rules", JSON.stringify(rules) === JSON.stringify(T), { rules, want: T });
  // No administrator prompt runs here: the back end's refusal becomes the toast.
  await press("[data-org-dialog-apply]");
  let toast = null;
  await until("the error toast", async () => {
    toast = await driver.execute("return document.querySelector('[data-sonner-toast][data-type=error]')?.textContent ?? null;");
    return toast !== null;
  }).catch(() => {});
  const preview = await invoke("org_preview", { path: file });
  const refusal = await invoke("org_apply", { path: file, sha256: preview.value?.sha256 ?? "" });
  const message = refusal.ok ? null : JSON.parse(refusal.error).message;
  check("Apply to this PC shows the back end's error", typeof message === "string" && (toast ?? "").includes(message), { toast, refusal });
  const open = await driver.execute("return document.querySelector('[data-org-dialog]') !== null && document.querySelector('[data-org-dialog-apply]')?.disabled === false;");
  check("the dialog stays open", open === true, open);
  const policyAfter = await invoke("policy_status");
  // The back end's objects come in no fixed order of keys.
  const sorted = (value) => JSON.stringify(value, (_, v) => (v && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort()) : v));
  check("nothing is applied", policyAfter.ok && sorted(policyAfter) === sorted(policyBefore), { policyBefore, policyAfter });
  console.log(`the toast: ${toast}`);
}

const cliJson = (args) =>
  run(values.cli, ["--json", ...args], { env: { ...process.env, KESRAZIP_DATA_DIR: values.data } }).then((r) => JSON.parse(r.stdout));

// The first default mail template in either language, as a fresh settings file holds it.
const DEFAULT_MAIL = [
  "File name: {name}\n\nHash: {sha256}\n\nI will tell you the password by another route.\n\nCreated with Kesra-ZIP.",
  "ファイル名:{name}\n\nハッシュ値:{sha256}\n\nパスワードは別の方法でお知らせします。\n\nKesra-ZIPで作成されました。",
];

const shownRecords = () =>
  driver.execute("return [...document.querySelectorAll('[data-record]')].map((e) => e.dataset.record).sort();");

async function ledgerSearch(text, want, what) {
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

// Copies of each text in the memory a process can write (its UTF-8 bytes, and UTF-16 as a page
// string may hold them), read from /proc/PID/mem; read-only maps of files are left out. Each copy is
// named by the place that holds it: glibc's main heap, a glibc arena of another thread, a stack, a
// library's own data, or another anonymous map (WebKit's own allocator, JavaScriptCore's heap).
function memoryCopies(pid, texts) {
  const needles = texts.flatMap((t) => [
    { bytes: Buffer.from(t, "utf8"), form: "utf8" },
    { bytes: Buffer.from(t, "utf16le"), form: "utf16" },
  ]);
  const longest = Math.max(...needles.map((n) => n.bytes.length));
  let smaps;
  try {
    smaps = readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n");
  } catch {
    return null;
  }
  const regions = [];
  for (const line of smaps) {
    const m = /^([0-9a-f]+)-([0-9a-f]+) (r)([w-])[x-][ps] [0-9a-f]+ [0-9a-f:]+ (\d+)\s*(.*)$/.exec(line);
    if (m) {
      const name = m[6];
      const file = m[5] !== "0" && !name.startsWith("[") && !name.startsWith("/memfd:");
      const special = ["[vvar]", "[vsyscall]", "[vvar_vclock]", "[vdso]"].includes(name);
      regions.push({ start: BigInt("0x" + m[1]), end: BigInt("0x" + m[2]), name: name || "anon", file, skip: special || (file && m[4] !== "w"), rss: 0 });
    } else if (regions.length && line.startsWith("Rss:")) {
      regions[regions.length - 1].rss = Number(line.split(/\s+/)[1]);
    }
  }
  const fd = openSync(`/proc/${pid}/mem`, "r");
  const word = Buffer.alloc(8);
  const readWord = (at) => {
    try {
      return readSync(fd, word, 0, 8, at) === 8 ? word.readBigUInt64LE(0) : null;
    } catch {
      return null;
    }
  };
  // Where each thread's stack pointer stands, for the threads that sleep in a call.
  const stackPointers = [];
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      const fields = readFileSync(`/proc/${pid}/task/${tid}/syscall`, "utf8").trim().split(" ");
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
      if (fields.length >= 9) stackPointers.push({ sp: BigInt(fields[7]), name });
    }
  } catch {
    // a thread that ended meanwhile
  }
  const arenaSpan = 64n << 20n;
  const place = (r, address) => {
    if (r.name === "[heap]") return "glibc heap";
    if (r.name === "[stack]") return "main stack";
    const thread = stackPointers.find(({ sp }) => sp >= r.start && sp < r.end);
    if (thread) return `stack of ${thread.name}`;
    if (r.file) return `data of ${r.name.split("/").pop()}`;
    // A block glibc mapped on its own: a map whose first chunk header says so, at the map's size.
    const header = readWord(r.start + 8n);
    if (header !== null && (header & 2n) === 2n && (header & ~7n) === r.end - r.start) return "glibc block";
    // A glibc arena's heaps start at a multiple of 64 MiB with a header whose first word points
    // at its arena, just past the first heap's header (48 bytes).
    const base = address & ~(arenaSpan - 1n);
    if (base >= r.start) {
      const arena = readWord(base);
      if (arena !== null && ((arena - 48n) & (arenaSpan - 1n)) === 0n) return "glibc arena";
    }
    return r.name === "anon" ? "other anonymous map" : r.name;
  };
  const found = [];
  const chunk = Buffer.alloc(8 << 20);
  try {
    for (const r of regions) {
      if (r.skip || r.rss === 0) continue;
      for (let at = r.start; at < r.end; ) {
        const want = Number(r.end - at < BigInt(chunk.length) ? r.end - at : BigInt(chunk.length));
        let got = 0;
        try {
          got = readSync(fd, chunk, 0, want, at);
        } catch {
          break;
        }
        if (got <= 0) break;
        const view = chunk.subarray(0, got);
        const last = got === want && at + BigInt(got) < r.end;
        // Overlapping reads: a text across two chunks is found once, in the later one.
        const step = last ? Math.max(got - longest + 1, 1) : got;
        for (const { bytes, form } of needles) {
          for (let k = view.indexOf(bytes); k >= 0 && k < step; k = view.indexOf(bytes, k + 1)) {
            const address = at + BigInt(k);
            found.push({ place: place(r, address), form, address: address.toString(16), map: `${r.start.toString(16)}+${(r.end - r.start) >> 10n}K` });
          }
        }
        at += BigInt(step);
      }
    }
  } finally {
    closeSync(fd);
  }
  return found;
}

// The copies counted by place.
function byPlace(copies) {
  const counts = {};
  for (const c of copies ?? []) counts[c.place] = (counts[c.place] ?? 0) + 1;
  return counts;
}

// The window's process (the program the driver started) and its web processes.
function programProcesses() {
  const parentOf = (pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch {
      return -1;
    }
  };
  const argvOf = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    } catch {
      return [];
    }
  };
  const pids = readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map(Number);
  const windows = pids.filter((p) => {
    const argv = argvOf(p);
    return argv[0] === values.app && argv.includes("--automation");
  });
  const web = pids.filter((p) => windows.includes(parentOf(p)) && /WebKitWebProcess$/.test(argvOf(p)[0] ?? ""));
  return { window: windows[0] ?? null, web };
}


// Polls until no place of the window's process holds any of the texts: secrets reach it sealed
// from the page, so that WebKit's allocator and JavaScriptCore's heap there (which give back memory
// unwiped) never see one, and the program wipes what it opens. The counts of both processes by
// place at the end, the window's first count, and how long it took; the web process's copies
// (page strings live until its engine collects them) are counted and printed, not asserted.
async function windowForgets(what, texts, ms = DEADLINE_MS) {
  const started = Date.now();
  const { window, web } = programProcesses();
  const first = memoryCopies(window, texts);
  // When each scan ended (ms after the first began) and what it found.
  const scans = [[Date.now() - started, first?.length]];
  let last = first;
  while (!(last && last.length === 0) && Date.now() - started < ms) {
    await sleep(250);
    last = memoryCopies(window, texts);
    scans.push([Date.now() - started, last?.length]);
  }
  const inWeb = web.flatMap((p) => memoryCopies(p, texts) ?? []);
  const figures = {
    window: last?.length, windowFirst: first?.length, web: inWeb.length, ms: Date.now() - started,
    windowPlaces: byPlace(last), windowFirstPlaces: byPlace(first), webPlaces: byPlace(inWeb), scans,
    where: last, firstWhere: first,
  };
  console.log(`memory ${what}: ${JSON.stringify(figures)}`);
  check(`${what}: no place of the window's process holds a copy`, window !== null && last?.length === 0, figures);
  return figures;
}

// A text no page or program holds by chance, made from a seed that is not it.
const marker = (seed, n) => `kz${n}-${[...seed].reverse().join("")}-${n}`;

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

const SCENARIOS = {
  shell: shellScenario,
  start: startScenario,
  keyring: keyringScenario,
  language: languageScenario,
  damaged: damagedScenario,
  banner: bannerScenario,
  contract: contractScenario,
  "compress-extract": compressExtractScenario,
  pdf: pdfScenario,
  identify: identifyScenario,
  launch: launchScenario,
  settings: settingsScenario,
  "lock-set": lockSetScenario,
  "lock-holds": lockHoldsScenario,
  recovery: recoveryScenario,
  restore: restoreScenario,
  "portable-setup": portableSetupScenario,
  "portable-unlock": portableUnlockScenario,
  quick: quickScenario,
  list: listScenario,
  progress: progressScenario,
  org: orgScenario,
  ledger: ledgerScenario,
  memory: memoryScenario,
};

const driver = new WebDriver(values.driver);
try {
  const scenario = SCENARIOS[values.scenario];
  if (!scenario) throw new Error(`no scenario ${values.scenario}`);
  await driver.newSession({ "webkitgtk:browserOptions": { binary: values.app, args: ["--automation"] } });
  await driver.setTimeouts({ script: LONG_MS });
  await until("the root mounting", () => driver.execute("return !!document.querySelector('[data-root]');"));
  await scenario();
  // The last change reaches the screen two frames after the page made it.
  await settle(driver, "return new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));");
  const look = await driver.execute(
    "return {lang: document.documentElement.lang || 'ja', dark: document.documentElement.classList.contains('dark')};",
  );
  await saveScreenshot(`smoke-${values.scenario}-${look.lang}-${look.dark ? "dark" : "light"}`);
  writeSheet(values.screens);
} catch (error) {
  check("the smoke run", false, String(error?.stack ?? error));
} finally {
  await driver.deleteSession();
}

const failed = checks.filter((c) => !c.ok).length;
console.log(`${checks.length - failed} passed, ${failed} failed (app)`);
process.exit(failed ? 1 : 0);
