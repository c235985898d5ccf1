// What the settings page specs share: opening a category, the fake's calls and state, and the
// texts of the page's controls.
import { settle } from "./archive-page.js";

export async function openCategory(page, lang, category, scenario = "default") {
  await page.goto({ lang, scenario });
  await page.waitFor("the main frame", () => document.querySelector("[data-frame]") !== null);
  await page.eval((c) => window.__kesraTest.app.page.status.openSettings(c), category);
  await page.waitFor(`the ${category} page`, (c) => document.querySelector(`[data-settings-page="${c}"]`) !== null, category);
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
  await page.eval(() => document.activeElement?.blur());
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
