// What the page test files of the Compress / Extract screen share: opening the screen, dropping
// on a box by its place on the screen, the fake's calls, and waiting for the page to settle.

export async function openArchive(page, lang, scenario = "default") {
  await page.goto({ lang, scenario });
  await page.waitFor("the Compress / Extract screen", () => document.querySelector("[data-archive-view]") !== null);
}

// A drop at the centre of the element, in the physical pixels the shell gives (the test pages run
// at a pixel ratio of 1, so the rule is still worked through); null drops outside the boxes.
export async function dropOn(page, selector, paths) {
  await page.eval(
    (sel, p) => {
      const el = sel ? document.querySelector(sel) : document.querySelector("[data-archive-view] header");
      const r = el.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      window.__kesraTest.fake.drop(p, { x: (r.left + r.width / 2) * ratio, y: (r.top + r.height / 2) * ratio });
    },
    selector,
    paths,
  );
  await settle(page);
}

export const calls = (page, cmd) => page.eval((c) => window.__kesraTest.fake.callsOf(c).map((x) => x.args), cmd);

// The fake's answers and the page's redraws come on later turns of the event loop.
export const settle = (page) => page.settle();

// Toasts close, so that none lies over the next click.
export async function noToasts(page) {
  await page.eval(() => window.__kesraTest.dismissToasts());
  await page.waitFor("the toasts to close", () => document.querySelectorAll("[data-sonner-toast]").length === 0);
}

export const staged = (page) =>
  page.eval(() => [...window.__kesraTest.app.page.staging.staged]);

export const jobsOf = (page) =>
  page.eval(() =>
    window.__kesraTest.app.page.jobs.jobs.map((j) => ({ id: j.id, kind: j.kind, status: j.status, title: j.title })),
  );

export const text = (page, selector) => page.eval((s) => document.querySelector(s)?.textContent.replace(/\s+/g, " ").trim() ?? null, selector);

export const toasts = (page) => page.eval(() => window.__kesraTest.toasts.map((t) => t.title));

// The outcome of separate ZIPs made from two inputs: the first made, the second missing.
export const EACH_HALF_DONE = {
  total: 2,
  succeeded: 1,
  failed: 1,
  cancelled: false,
  items: [
    { input: "/home/u/a.txt", outcome: { id: "11111111-2222-4333-8444-000000000001", output: "/home/u/a.zip", encrypted: true }, error: null },
    { input: "/home/u/b.txt", outcome: null, error: { code: "INPUT_NOT_FOUND", message: "input not found: /home/u/b.txt" } },
  ],
};

export const JOB = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
