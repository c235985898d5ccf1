// What a person does on the page: clicks clear of what covers them, typing, the window the driver
// works in, and a screenshot of it.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { DEADLINE_MS, driver, until, values } from "./harness.js";

// Clicks the element in the middle of the view, clear of a sticky header or a toast in a corner.
export async function press(selector) {
  await driver.execute('document.querySelector(arguments[0])?.scrollIntoView({ block: "center", inline: "center" });', [selector]);
  await driver.click(await driver.find(selector));
}

export async function clickText(selector, text) {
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

// The result's notice slides up into the corner just after the card and may come to lie over its
// buttons: the click waits until no notice moves and the button's middle is its own, and the page
// must have had it on the button. A notice that came between the look and the click took it; the
// pointer then rests on the notice, which keeps it there, so it moves away before the next try.
export async function clickUncovered(selector) {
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

// Chooses a category in the side navigation's list under Settings, by its label in either language.
export const CATEGORY_LABELS = {
  notify: ["Notifications and jobs", "通知と同時作業"],
  about: ["About this app", "このアプリについて"],
  display: ["Appearance and language", "表示と言語"],
  backup: ["Ledger and backups", "台帳とバックアップ"],
};

export async function showSettingsCategory(id) {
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

export async function type(selector, text) {
  const el = await driver.find(selector);
  await driver.clear(el);
  await driver.sendKeys(el, text);
}

// Typed as a person types, into whatever has the keys.
export function typeKeys(values) {
  const keys = values.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  return driver.actions([{ type: "key", id: "keyboard", actions: keys }]);
}

// The driver's window whose page mounted this root, made the current one; false when none.
export async function switchToRoot(root) {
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
export async function saveScreenshot(name) {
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
