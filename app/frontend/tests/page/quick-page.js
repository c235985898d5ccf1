// The quick panel's window in page tests: opening it, handing it launch requests as the back end
// queues them, and screenshots at the height the panel placed itself at.
import { settle } from "./archive-page.js";

export async function openQuick(page, lang, scenario = "default") {
  await page.goto({ label: "quick", lang, scenario });
  await page.waitFor("the first placement", () => window.__kesraTest.fake.callsOf("quick_place").length > 0);
}

// Requests for this window, as the back end queues them, collected by the intake; `scripts` gives
// jobs their events ([id, steps] pairs).
export async function launch(page, requests, scripts = []) {
  await page.eval(
    (r, s) => {
      const t = window.__kesraTest;
      for (const [id, steps] of s) t.fake.jobs.script(id, steps);
      (t.fake.state.launchQueue ??= []).push(...r.map((request) => ({ label: "quick", request })));
      t.fake.emit("shell://request");
      t.clock.advance(400);
    },
    requests,
    scripts,
  );
  await settle(page);
}

// A screenshot at the panel's own height, then back to the test's size.
export async function fitShot(page, shot, name) {
  const placed = await page.eval(() => window.__kesraTest.fake.state.placed);
  await page.resize(360, placed.height);
  await shot(name);
  await page.resize(360, 480);
}
