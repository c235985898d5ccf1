// What the settings page specs share: opening the settings view or a category, the fake's calls and
// state, and the texts of the page's controls.
import { settle } from "./archive-page.js";

export async function openSettings(page, lang, scenario = "default") {
  await page.goto({ lang, scenario });
  await page.waitFor("the frame", () => document.querySelector("[data-nav=settings]") !== null);
  await page.click("[data-nav=settings]");
  await page.waitFor("the settings screen", () => document.querySelector("[data-settings-screen]") !== null);
  await settle(page);
}

export const shown = (page) => page.eval(() => document.querySelector("[data-settings-category]")?.dataset.settingsCategory ?? null);

export const toastsOf = (page) => page.eval(() => window.__kesraTest.toasts.map((t) => ({ kind: t.kind, title: t.title, description: t.description ?? null })));

export async function openCategory(page, lang, category, scenario = "default") {
  await page.goto({ lang, scenario });
  await page.waitFor("the main frame", () => document.querySelector("[data-frame]") !== null);
  await showCategory(page, category);
}

// Another category in the open settings view, as the side navigation asks for it.
export async function showCategory(page, category) {
  await page.eval((c) => window.__kesraTest.app.page.status.openSettings(c), category);
  await page.waitFor(`the ${category} page`, (c) => document.querySelector(`[data-settings-category="${c}"]`) !== null, category);
  await settle(page);
}

// The settings as the fake back end holds them.
export const stored = (page) => page.eval(() => structuredClone(window.__kesraTest.fake.world.settings));

export const patches = (page) => page.eval(() => window.__kesraTest.fake.callsOf("settings_patch").map((c) => c.args.patch));

export const fakeState = (page, key) => page.eval((k) => window.__kesraTest.fake.state[k] ?? 0, key);

// Opens the page's Advanced block when it is closed.
export async function openAdvanced(page, id) {
  const open = await page.eval((i) => document.querySelector(`[data-advanced="${i}"] > button`).getAttribute("aria-expanded"), id);
  if (open !== "true") await page.click(`[data-advanced="${id}"] > button`);
  await settle(page);
}

// Every element the Tab key reaches in the settings page, with whether it draws a focus ring.
export async function tabRing(page, selector) {
  // The walk starts at the top of the area, whatever was clicked last.
  await page.eval((sel) => {
    const area = document.querySelector(sel);
    area.setAttribute("tabindex", "-1");
    area.focus();
    area.removeAttribute("tabindex");
  }, selector);
  const seen = [];
  for (let i = 0; i < 80; i++) {
    await page.keys("Tab");
    const step = await page.eval((sel) => {
      const el = document.activeElement;
      if (!el || !el.closest(sel)) return null;
      const style = getComputedStyle(el);
      const ring = (style.outlineStyle !== "none" && style.outlineWidth !== "0px") || style.boxShadow !== "none";
      return { ring, what: el.getAttribute("aria-label") || el.textContent.trim().slice(0, 30) || el.tagName };
    }, selector);
    if (step === null) {
      if (seen.length > 0) break;
      continue;
    }
    seen.push(step);
  }
  return seen;
}

// Clicks the option of a segmented choice (or a tab, a button) inside `scope` by its text.
export async function choose(page, scope, label, role = "radio") {
  const ref = await page.eval(
    (s, l, r) => {
      const el = [...document.querySelectorAll(`${s} [role="${r}"], ${s} ${r === "button" ? "button" : "[data-none]"}`)].find(
        (e) => e.textContent.trim() === l,
      );
      if (!el) return null;
      el.setAttribute("data-choose", "1");
      return true;
    },
    scope,
    label,
    role,
  );
  if (!ref) throw new Error(`no ${role} ${JSON.stringify(label)} in ${scope}`);
  await page.click('[data-choose="1"]');
  await page.eval(() => document.querySelector('[data-choose="1"]')?.removeAttribute("data-choose"));
  await settle(page);
}

// The checked option of the segmented choice in `scope`.
export const checkedOption = (page, scope) =>
  page.eval((s) => document.querySelector(`${s} [role=radio][aria-checked=true]`)?.textContent.trim() ?? null, scope);

// Sets a native field's value and sends its change event, as a commit of the user's typing does.
export async function commit(page, selector, value) {
  await page.eval(
    (s, v) => {
      const el = document.querySelector(s);
      el.value = v;
      el.dispatchEvent(new Event("input", { bubbles: true }));
      el.dispatchEvent(new Event("change", { bubbles: true }));
    },
    selector,
    value,
  );
  await settle(page);
}

// The switch of a row by its accessible name, with its state and its row's hint; null when none.
export const switchOf = (page, name) =>
  page.eval((n) => {
    const el = [...document.querySelectorAll("[role=switch]")].find((s) => s.getAttribute("aria-label") === n);
    if (!el) return null;
    const hint = el.closest("[data-settings-row]")?.querySelector("p")?.textContent.trim() ?? null;
    return { checked: el.getAttribute("aria-checked") === "true", disabled: el.disabled, hint };
  }, name);

// Clicks the switch of that accessible name.
export async function clickSwitch(page, name) {
  await page.eval((n) => {
    for (const s of document.querySelectorAll("[data-switch-pick]")) s.removeAttribute("data-switch-pick");
    [...document.querySelectorAll("[role=switch]")].find((s) => s.getAttribute("aria-label") === n).setAttribute("data-switch-pick", "");
  }, name);
  await page.click("[data-switch-pick]");
}
