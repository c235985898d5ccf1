// The extraction-password prompt with a second failed job queued behind the first: closing it by
// Escape, by the corner button or by a click outside shows the second, and the second can be
// closed the same way.
import assert from "node:assert/strict";
import { JOB, openArchive } from "../archive-page.js";

const CLOSE = { en: "Close", ja: "閉じる" };

const promptText = (page) =>
  page.eval(() => document.querySelector("[data-password-prompt]")?.textContent.replace(/\s+/g, " ") ?? null);

async function fail(page, id, path) {
  await page.eval(
    (i, p) => {
      window.__kesraTest.fake.world.settings.clipboard.auto_copy = false;
      window.__kesraTest.fake.jobs.script(i, [{ event: "queued" }, "return", { event: "error", code: "NO_PASSWORD", message: "no password" }]);
      return window.__kesraTest.app.page.jobs.extract(p).then(() => null);
    },
    id,
    path,
  );
}

async function waitPromptFor(page, name) {
  try {
    await page.waitFor(`the prompt for ${name}`, (n) => {
      const d = document.querySelector("[data-password-prompt]");
      return d !== null && d.textContent.includes(n) && document.activeElement?.getAttribute("type") === "password";
    }, name);
  } catch (e) {
    const seen = await page.eval(() => ({
      prompt: document.querySelector("[data-password-prompt]")?.textContent.replace(/\s+/g, " ") ?? null,
      focus: document.activeElement?.outerHTML.slice(0, 120) ?? null,
    }));
    throw new Error(`${e.message}; on screen: ${JSON.stringify(seen)}`);
  }
}

const WAYS = {
  escape: (page) => page.keys("Escape"),
  corner: async (page, lang) => page.click(`[data-password-prompt] button[aria-label="${CLOSE[lang]}"]`),
  outside: (page) => page.pointer(4, 4, { click: true }),
};

export default Object.entries(WAYS).map(([way, close]) => ({
  name: `closing a queued password prompt by ${way} shows the next one`,
  async run(page, { lang, shot }) {
    await openArchive(page, lang);
    await fail(page, JOB(31), "/home/u/first.zip");
    await fail(page, JOB(32), "/home/u/second.zip");
    await waitPromptFor(page, "first.zip");
    await close(page, lang);
    await waitPromptFor(page, "second.zip");
    assert.ok(!(await promptText(page)).includes("first.zip"));
    if (way === "escape") await shot("second-prompt");
    await close(page, lang);
    await page.waitFor("the prompt to close", () => document.querySelector("[data-password-prompt]") === null);
    // Both cards keep their password button for a later try, and it opens the prompt again.
    for (const id of [JOB(31), JOB(32)]) {
      await page.waitFor("the card's password button", (i) => document.querySelector(`[data-job="${i}"] [data-remedy="password"]`) !== null, id);
    }
    await page.click(`[data-job="${JOB(32)}"] [data-remedy="password"] button`);
    await waitPromptFor(page, "second.zip");
  },
}));
