// One Page for every page test file, over either engine: playwright-core driving Debian's Chromium, or our
// WebDriver client driving WebKitWebDriver and MiniBrowser under Xvfb.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { WebDriver } from "./webdriver.js";

const require = createRequire(import.meta.url);
// Every wait of the page tests ends at this deadline, not after a count of tries: on a loaded
// machine each try takes longer.
export const DEADLINE_MS = 20000;
const POLL_MS = 50;
export const delay = (ms) => new Promise((r) => setTimeout(r, ms));

const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
export const CHROMIUM = "/usr/bin/chromium";
export const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// Logical sizes of the five windows.
const WINDOW_SIZES = {
  main: [760, 600],
  quick: [360, 160],
  list: [560, 520],
  identify: [480, 560],
  progress: [360, 120],
};

function query({ label = "main", lang = "ja", scenario = "default" } = {}) {
  return `?${new URLSearchParams({ label, lang, scenario })}`;
}

// Finds the element of a role and accessible name, marks it and returns its selector.
function markByRole(role, name, ref) {
  const implicit = {
    button: "button,input[type=button],input[type=submit]",
    link: "a[href]",
    textbox: "input:not([type]),input[type=text],input[type=password],textarea",
    checkbox: "input[type=checkbox]",
    heading: "h1,h2,h3,h4,h5,h6",
    img: "img[alt]",
    main: "main",
    dialog: "dialog",
  };
  const nameOf = (el) => {
    const by = el.getAttribute("aria-labelledby");
    if (by) return by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? "").join(" ").trim();
    return (el.getAttribute("aria-label") ?? el.getAttribute("alt") ?? el.textContent ?? "").trim();
  };
  const candidates = [...document.querySelectorAll(`[role="${role}"]${implicit[role] ? "," + implicit[role] : ""}`)];
  const el = candidates.find((c) => {
    const explicit = c.getAttribute("role");
    return (!explicit || explicit === role) && (name === undefined || nameOf(c) === name);
  });
  if (!el) return null;
  el.setAttribute("data-page-ref", ref);
  return `[data-page-ref="${ref}"]`;
}

async function runAxe(selector) {
  // Colours are measured as drawn: a toast or a dialog still fading in would read as too faint.
  // What moves comes to rest first, for a few seconds at most (endless spinners aside).
  const moving = () =>
    document.getAnimations().some((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity);
  for (const end = Date.now() + 5000; moving() && Date.now() < end; ) await new Promise((rest) => setTimeout(rest, 50));
  const result = await window.axe.run(selector ? document.querySelector(selector) : document, {
    resultTypes: ["violations"],
  });
  return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")) }));
}

class BasePage {
  constructor(engine, origin, variant) {
    this.engine = engine;
    this.origin = origin;
    this.variant = variant;
    this.refs = 0;
  }

  url(params) {
    return `${this.origin}/test.html${query(params)}`;
  }

  // Waits for the page's start to have mounted the root; with `mounted` false only for the page's
  // script (its start may be held on purpose).
  async waitMounted(mounted = true) {
    if (!mounted) await this.waitFor("the page's script", () => Boolean(window.__kesraTest));
    else await this.waitFor("the page's root", () => Boolean(window.__kesraTest?.app && document.querySelector("[data-root]")));
  }

  // Polls fn in the page until it returns a truthy value, which it returns; fails at the deadline.
  async waitFor(what, fn, ...args) {
    let last;
    const end = Date.now() + DEADLINE_MS;
    for (;;) {
      last = await this.eval(fn, ...args);
      if (last) return last;
      if (Date.now() > end) throw new Error(`${what} did not happen within ${DEADLINE_MS / 1000} s (last: ${JSON.stringify(last)})`);
      await delay(POLL_MS);
    }
  }

  // Until what the page set going has run its course: at least `ms` passed in the page for its own
  // turns (and the fake's answers, which come on microtasks), the fake's jobs played every turn they
  // scheduled, and the page drew two frames after that.
  settle(ms = 60) {
    return this.waitFor(
      "the page to settle",
      (m) =>
        new Promise((r) =>
          setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => r(window.__kesraTest?.fake.quiet() ?? true))), m),
        ),
      ms,
    );
  }

  // Until no finite animation or transition runs (toasts sliding in, a dialog fading), so that a
  // screenshot or a contrast check sees what stands still.
  still() {
    return this.waitFor("the animations to end", () =>
      document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity),
    );
  }

  // Whether the page still runs a script: false once its browser's session has ended.
  alive() {
    return this.eval(() => true).then(
      (v) => v === true,
      () => false,
    );
  }

  async byRole(role, name) {
    const selector = await this.eval(markByRole, role, name, String(++this.refs));
    if (!selector) throw new Error(`no ${role} named ${JSON.stringify(name)}`);
    const page = this;
    return {
      selector,
      click: () => page.click(selector),
      fill: (text) => page.fill(selector, text),
    };
  }

  async axe(selector) {
    if (!(await this.eval(() => Boolean(window.axe)))) await this.inject(AXE_SOURCE);
    return this.eval(runAxe, selector ?? null);
  }
}

class ChromiumPage extends BasePage {
  static async open(origin, variant) {
    const { chromium } = await import("playwright-core");
    const browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      timeout: DEADLINE_MS,
      args: ["--no-sandbox", "--disable-background-networking", "--disable-component-update"],
    });
    const context = await browser.newContext({
      colorScheme: variant.dark ? "dark" : "light",
      reducedMotion: variant.reducedMotion ? "reduce" : "no-preference",
      viewport: { width: 760, height: 600 },
    });
    const page = new ChromiumPage("chromium", origin, variant);
    page.browser = browser;
    context.setDefaultTimeout(DEADLINE_MS);
    page.page = await context.newPage();
    return page;
  }

  async goto(params = {}, { mounted = true } = {}) {
    const [w, h] = WINDOW_SIZES[params.label ?? "main"] ?? WINDOW_SIZES.main;
    await this.page.setViewportSize({ width: w, height: h });
    await this.page.goto(this.url(params));
    await this.waitMounted(mounted);
  }

  async reload() {
    await this.page.reload();
    await this.waitMounted();
  }

  async resize(width, height) {
    await this.page.setViewportSize({ width, height });
  }

  // Runs in the page as a string, which the engine's own evaluation lets past the policy.
  eval(fn, ...args) {
    return this.page.evaluate(`(${fn.toString()}).apply(null, ${JSON.stringify(args)})`);
  }

  inject(source) {
    return this.page.evaluate(source);
  }

  click(selector) {
    return this.page.click(selector);
  }

  fill(selector, text) {
    return this.page.fill(selector, text);
  }

  async keys(...keys) {
    for (const key of keys) await this.page.keyboard.press(key);
  }

  async pointer(x, y, { click = false } = {}) {
    await this.page.mouse.move(x, y);
    if (click) await this.page.mouse.click(x, y);
  }

  async screenshot(path) {
    mkdirSync(dirname(path), { recursive: true });
    await this.page.screenshot({ path });
  }

  close() {
    return this.browser.close();
  }
}

const KEYS = {
  Enter: "\uE007",
  Tab: "\uE004",
  Escape: "\uE00C",
  Backspace: "\uE003",
  ArrowLeft: "\uE012",
  ArrowUp: "\uE013",
  ArrowRight: "\uE014",
  ArrowDown: "\uE015",
  Home: "\uE011",
  End: "\uE010",
  Space: " ",
  Control: "\uE009",
  Shift: "\uE008",
  Alt: "\uE00A",
};

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Whether the process itself listens on the loopback port. A port found free may be taken by another
// run a moment later; a driver, or a browser's inspector, that could not have it would leave us
// talking to that other run's.
function listens(pid, port) {
  const inodes = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let rows = [];
    try {
      rows = readFileSync(table, "utf8").split("\n").slice(1);
    } catch {
      continue;
    }
    for (const row of rows) {
      const f = row.trim().split(/\s+/);
      if (f.length > 9 && f[3] === "0A" && parseInt(f[1].split(":").at(-1), 16) === port) inodes.add(f[9]);
    }
  }
  if (inodes.size === 0) return false;
  let fds = [];
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return false;
  }
  return fds.some((fd) => {
    try {
      const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      return target.startsWith("socket:[") && inodes.has(target.slice(8, -1));
    } catch {
      return false;
    }
  });
}

// The browser the driver started answers its automation on the inspector port the driver gave it.
function browserOwnsInspector(driverPid) {
  let children = [];
  try {
    for (const task of readdirSync(`/proc/${driverPid}/task`)) {
      children.push(...readFileSync(`/proc/${driverPid}/task/${task}/children`, "utf8").trim().split(/\s+/).filter(Boolean));
    }
  } catch {
    return false;
  }
  return children.some((pid) => {
    try {
      const server = readFileSync(`/proc/${pid}/environ`, "utf8")
        .split("\0")
        .find((v) => v.startsWith("WEBKIT_INSPECTOR_SERVER="));
      return server !== undefined && listens(Number(pid), Number(server.split(":").at(-1)));
    } catch {
      return false;
    }
  });
}

// One X server for every WebKit page of a run.
let xvfb = null;
export async function startXvfb() {
  if (xvfb) return xvfb.display;
  const proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    proc.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    proc.once("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  xvfb = { proc, display };
  return display;
}

export function stopXvfb() {
  xvfb?.proc.kill();
  xvfb = null;
}

class WebKitPage extends BasePage {
  static async open(origin, variant) {
    const display = await startXvfb();
    // The engine takes the system's scheme and motion from GTK: a dark theme, and the animation
    // setting of a settings file in a private config folder.
    const config = mkdtempSync(join(tmpdir(), "kesra-webkit-"));
    mkdirSync(join(config, "gtk-3.0"));
    writeFileSync(
      join(config, "gtk-3.0", "settings.ini"),
      `[Settings]\ngtk-enable-animations=${variant.reducedMotion ? "false" : "true"}\n` +
        `gtk-application-prefer-dark-theme=${variant.dark ? "true" : "false"}\n`,
    );
    const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: config, HOME: config };
    if (variant.dark) env.GTK_THEME = "Adwaita:dark";
    else delete env.GTK_THEME;
    // A run whose driver or browser lost its port to another run is given up for a new one.
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: "ignore" });
      const ended = new Promise((r) => driver.once("exit", () => r(true)));
      const running = () => driver.exitCode === null && driver.signalCode === null;
      let own = false;
      for (const end = Date.now() + DEADLINE_MS; Date.now() < end && running(); await delay(POLL_MS)) {
        if ((own = listens(driver.pid, port))) break;
      }
      const wd = new WebDriver(`http://127.0.0.1:${port}`);
      let lost = own ? null : new Error(`the driver did not listen on port ${port} itself`);
      if (own) {
        try {
          await wd.newSession({
            browserName: "MiniBrowser",
            "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] },
          });
          if (!browserOwnsInspector(driver.pid)) lost = new Error("the browser did not listen on its inspector port itself");
        } catch (error) {
          // A browser that could not have its inspector port ends the session's start.
          lost = error;
        }
        if (!lost) {
          await wd.setTimeouts({ script: 30000, pageLoad: 30000 });
          const page = new WebKitPage("webkit", origin, variant);
          Object.assign(page, { driver, wd, config });
          return page;
        }
        await wd.deleteSession().catch(() => {});
      }
      driver.kill();
      await Promise.race([ended, delay(DEADLINE_MS)]);
      if (attempt === 5) {
        rmSync(config, { recursive: true, force: true });
        throw new Error(`five browsers in a row did not start on ports of their own: ${lost.message ?? lost}`);
      }
    }
  }

  async goto(params = {}, { mounted = true } = {}) {
    const [w, h] = WINDOW_SIZES[params.label ?? "main"] ?? WINDOW_SIZES.main;
    // The page starts at the window's size, as in the program (a resize after the start would
    // lay out again what was measured before it). The browser's own frame and toolbar take their
    // share of the window, measured on the first page.
    if (!this.chrome) {
      await this.wd.navigate(this.url(params));
      await this.waitMounted(false);
      const [iw, ih] = await this.eval(() => [window.innerWidth, window.innerHeight]);
      const rect = await this.wd.request("GET", this.wd.s("/window/rect"));
      this.chrome = { width: rect.width - iw, height: rect.height - ih };
    }
    const [tw, th] = await this.sizeWindow(w, h);
    // The window takes its size a moment later; the page still shown tells when.
    await this.waitFor(`the window's size ${tw}x${th}`, (x, y) => window.innerWidth === x && window.innerHeight === y, tw, th);
    await this.wd.navigate(this.url(params));
    await this.waitMounted(mounted);
  }

  // Asks for a page of width x height and answers the page size the window took: the browser's
  // toolbar keeps the window from going narrower than its own width (about 450 px), so a small
  // window's page is as narrow as that allows.
  async sizeWindow(width, height) {
    const got = await this.wd.setWindowRect({ width: width + this.chrome.width, height: height + this.chrome.height }).catch(() => null);
    if (!got || typeof got.width !== "number") return [width, height];
    return [got.width - this.chrome.width, got.height - this.chrome.height];
  }

  async resize(width, height) {
    const [iw, ih] = await this.eval(() => [window.innerWidth, window.innerHeight]);
    const rect = await this.wd.request("GET", this.wd.s("/window/rect"));
    const asked = { width: rect.width + width - iw, height: rect.height + height - ih };
    // The driver answers with the window's new size, which stays larger than asked below the
    // window's least size; the page learns of it a moment later.
    const got = await this.wd.setWindowRect(asked).catch(() => asked);
    const wanted = width + (got?.width ?? asked.width) - asked.width;
    await this.waitFor(`the page's width ${wanted}`, (w) => window.innerWidth === w, wanted);
  }

  async reload() {
    await this.wd.request("POST", this.wd.s("/refresh"), {});
    await this.waitMounted();
  }

  async eval(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn.toString()}).apply(null, ${JSON.stringify(args)}))
        .then((v) => done({ ok: true, v: v === undefined ? null : v }), (e) => done({ ok: false, e: String(e) }));`;
    const r = await this.wd.executeAsync(script);
    if (!r.ok) throw new Error(r.e);
    return r.v;
  }

  async inject(source) {
    await this.wd.execute(`${source}\n;return true;`);
  }

  // Counts the page's input events from here on, so that an action can wait until the page has
  // them: the driver may answer before the engine has handled what it sent.
  async watchInput() {
    await this.eval(() => {
      const w = window;
      if (!w.__pageInput) {
        w.__pageInput = { click: 0, keydown: 0 };
        for (const type of ["click", "keydown"]) addEventListener(type, () => w.__pageInput[type]++, { capture: true });
      }
      w.__pageInput.click = 0;
      w.__pageInput.keydown = 0;
    });
  }

  // Until the page has had `count` events of `type` (a page that was replaced meanwhile counts).
  inputSeen(type, count, what) {
    return this.waitFor(what, (t, n) => !window.__pageInput || window.__pageInput[t] >= n, type, count);
  }

  // As Playwright does: the target is enabled and stands still over two frames before the click
  // (a moving one takes the click where it was), the click waits while something else (a closing
  // dialog's overlay) is over the target, which WebKitWebDriver refuses at once, and it returns
  // once the page has had the click.
  async click(selector) {
    await this.waitFor(
      `${selector} to be enabled and still`,
      (s) =>
        new Promise((r) => {
          const rect = () => {
            const el = document.querySelector(s);
            if (!el || el.matches(":disabled")) return null;
            el.scrollIntoView({ block: "nearest", inline: "nearest" });
            const b = el.getBoundingClientRect();
            return b.width > 0 && b.height > 0 ? [b.x, b.y, b.width, b.height].join() : null;
          };
          const first = rect();
          requestAnimationFrame(() => requestAnimationFrame(() => r(first !== null && first === rect())));
        }),
      selector,
    );
    await this.watchInput();
    for (const end = Date.now() + DEADLINE_MS; ; ) {
      try {
        await this.wd.click(await this.wd.find(selector));
        break;
      } catch (e) {
        if (Date.now() > end || e.value?.error !== "element not interactable") throw e;
        await delay(100);
      }
    }
    await this.inputSeen("click", 1, `the click on ${selector}`);
  }

  // As a person does: the old text selected and typed over. The driver's own clear would take the
  // focus away and fire only "change", which a field read on input never sees (and an editor that
  // closes on blur is gone before the typing).
  async fill(selector, text) {
    const el = await this.wd.find(selector);
    await this.eval((s) => {
      const field = document.querySelector(s);
      field.focus();
      field.select?.();
    }, selector);
    // WebKitWebDriver refuses an empty text; a Backspace deletes the selection.
    if (text === "") await this.keys("Backspace");
    else {
      await this.watchInput();
      await this.wd.sendKeys(el, text);
      await this.waitFor(
        `the typing into ${selector}`,
        (s, t, n) => !window.__pageInput || window.__pageInput.keydown >= n || document.querySelector(s)?.value === t,
        selector,
        text,
        [...text].length,
      );
    }
  }

  // A key, or a chord such as "Control+k" as Playwright names it.
  async keys(...keys) {
    const actions = keys.flatMap((k) => {
      const parts = k.length > 1 && k.includes("+") ? k.split("+") : [k];
      const values = parts.map((p) => KEYS[p] ?? p);
      return [
        ...values.map((value) => ({ type: "keyDown", value })),
        ...values.reverse().map((value) => ({ type: "keyUp", value })),
      ];
    });
    await this.watchInput();
    await this.wd.actions([{ type: "key", id: "keyboard", actions }]);
    await this.inputSeen("keydown", actions.length / 2, `the keys ${keys.join(" ")}`);
  }

  async pointer(x, y, { click = false } = {}) {
    const actions = [{ type: "pointerMove", duration: 0, x: Math.round(x), y: Math.round(y), origin: "viewport" }];
    if (click) actions.push({ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 });
    await this.wd.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }]);
  }

  async screenshot(path) {
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, Buffer.from(await this.wd.screenshot(), "base64"));
  }

  // The driver goes also when its session has already ended.
  async close() {
    try {
      await this.wd.deleteSession();
    } finally {
      this.driver.kill();
      rmSync(this.config, { recursive: true, force: true });
    }
  }
}

export const ENGINES = { chromium: ChromiumPage, webkit: WebKitPage };

export function openPage(engine, origin, variant = {}) {
  const Page = ENGINES[engine];
  if (!Page) throw new Error(`unknown engine ${engine}`);
  return Page.open(origin, { dark: false, reducedMotion: false, ...variant });
}
