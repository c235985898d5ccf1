// The run's arguments, its driver and checks, and the waits every scenario polls with.
import { execFile } from "node:child_process";
import { parseArgs, promisify } from "node:util";
import { WebDriver } from "../page/webdriver.js";

export const { values } = parseArgs({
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

export const driver = new WebDriver(values.driver);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every poll ends at a deadline, however loaded the machine: the one for what the page does, and a
// longer one for what the real program does meanwhile (a start, a job on real files).
export const DEADLINE_MS = 20000;
export const LONG_MS = 3 * DEADLINE_MS;

export const checks = [];

export function check(name, ok, detail) {
  checks.push({ name, ok });
  console.log(`${ok ? "ok" : "FAILED"} ${name}${ok ? "" : `: ${JSON.stringify(detail)}`}`);
}

export async function until(what, probe, ms = DEADLINE_MS) {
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
export function settle(driver, body, args = []) {
  return driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => { ${body} }).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done({ ok: false, error: typeof error === "string" ? error : JSON.stringify(error) }));`,
    args,
  );
}

// The page's own invoke, answered or refused, settled into {ok, value} or {ok: false, error}.
export const invoke = (cmd, args = {}) =>
  settle(driver, "return window.__kesraInvoke(arguments[0], arguments[1]);", [cmd, args]);

export const screenOf = () =>
  driver.execute(
    `const s = document.querySelector('[data-screen]:not([data-screen="loading"])');
     const f = document.querySelector("[data-frame]");
     return s ? s.dataset.screen : f ? "frame" : null;`,
  );

export const run = promisify(execFile);
