// The embedded page in the real Kesra-ZIP window, driven by WebKitWebDriver: the page loads from
// our scheme under the policy, knows its label, reaches the shell, and stays on our page.
//   node tests/smoke/smoke.js --driver http://127.0.0.1:PORT --app <Kesra-ZIP> --screens <folder>
//                             [--dialog-answer PATH]
// The desktop (Xvfb, openbox, bus and keyring) and the driver are the caller's; the driver starts
// the program with --automation.
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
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
    "dialog-answer": { type: "string" },
  },
});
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

const driver = new WebDriver(values.driver);
try {
  await driver.newSession({ "webkitgtk:browserOptions": { binary: values.app, args: ["--automation"] } });
  await driver.setTimeouts({ script: 15000 });
  await until("the root mounting", () => driver.execute("return !!document.querySelector('[data-root]');"));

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

  const look = await driver.execute(
    "return {lang: document.documentElement.lang || 'ja', dark: document.documentElement.classList.contains('dark')};",
  );
  const dir = join(values.screens, "app");
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, `smoke-main-${look.lang}-${look.dark ? "dark" : "light"}.png`),
    Buffer.from(await driver.screenshot(), "base64"),
  );
  writeSheet(values.screens);
} catch (error) {
  check("the smoke run", false, String(error?.stack ?? error));
} finally {
  await driver.deleteSession();
}

const failed = checks.filter((c) => !c.ok).length;
console.log(`${checks.length - failed} passed, ${failed} failed (app)`);
process.exit(failed ? 1 : 0);
