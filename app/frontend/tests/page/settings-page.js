// What the settings page test files share: opening the settings view and reading what it shows.
import { settle } from "./archive-page.js";

export async function openSettings(page, lang, scenario = "default") {
  await page.goto({ lang, scenario });
  await page.waitFor("the frame", () => document.querySelector("[data-nav=settings]") !== null);
  await page.click("[data-nav=settings]");
  await page.waitFor("the settings screen", () => document.querySelector("[data-settings-screen]") !== null);
  await settle(page);
}

// Selects a category as the side navigation does.
export async function showCategory(page, id) {
  await page.eval((c) => (window.__kesraTest.app.page.status.settingsCategory = c), id);
  await page.waitFor(`the ${id} page`, (c) => document.querySelector(`[data-settings-category="${c}"]`) !== null, id);
  await settle(page);
}

export const shown = (page) => page.eval(() => document.querySelector("[data-settings-category]")?.dataset.settingsCategory ?? null);

export const toastsOf = (page) => page.eval(() => window.__kesraTest.toasts.map((t) => ({ kind: t.kind, title: t.title, description: t.description ?? null })));
