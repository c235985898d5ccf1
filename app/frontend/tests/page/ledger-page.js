// What the ledger view's page test files share: opening the view at a width, the rows shown, the
// fake's calls and its records.

export const ID = (n) => `22222222-3333-4444-8555-${String(n).padStart(12, "0")}`;

export async function openLedger(page, lang, { scenario = "default", width = 760, height = 600 } = {}) {
  await page.goto({ lang, scenario });
  await page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
  if (width !== 760 || height !== 600) await page.resize(width, height);
  await page.click('[data-nav="ledger"]');
  await page.waitFor("the ledger view", () => document.querySelector("[data-ledger-view]") !== null);
  await settled(page);
}

// The list has loaded: no first page is running.
export const settled = (page) =>
  page.waitFor("the list to load", () => {
    const store = window.__kesraTest.app.page.ledger;
    return !store.loading && !store.loadingMore;
  });

export const calls = (page, cmd) => page.eval((c) => window.__kesraTest.fake.callsOf(c).map((x) => x.args), cmd);

export const text = (page, selector) =>
  page.eval((s) => document.querySelector(s)?.textContent.replace(/\s+/g, " ").trim() ?? null, selector);

// The rows loaded in the store; only those near the visible part are drawn.
export const loadedCount = (page) => page.eval(() => window.__kesraTest.app.page.ledger.results.length);

export const toasts = (page) =>
  page.eval(() => window.__kesraTest.toasts.map((t) => ({ kind: t.kind, title: t.title, description: t.description ?? null })));

export async function noToasts(page) {
  await page.eval(() => window.__kesraTest.dismissToasts());
  await page.waitFor("the toasts to close", () => document.querySelectorAll("[data-sonner-toast]").length === 0);
}

export const pause = (page, ms = 60) => page.settle(ms);

export async function openDetails(page, n) {
  await page.click(`[data-record="${ID(n)}"] [data-details-toggle]`);
  await page.waitFor("the details", (id) => document.getElementById(`ledger-details-${id}`) !== null, ID(n));
}

// "Show more" once the rows at the end are drawn: their measured heights move the button while
// they are being drawn, and a driver clicks where it saw the button.
export async function showMore(page) {
  await page.eval(() => (document.querySelector("[data-view]").scrollTop = 1e9));
  await page.waitFor("the last row drawn", () => {
    const last = window.__kesraTest.app.page.ledger.results.at(-1);
    return last !== undefined && document.querySelector(`[data-record="${last.id}"]`) !== null;
  });
  await page.click("[data-show-more]");
}

// The role the engine's own accessibility tree gives the element (not the attribute it carries):
// WebKit's through its driver, Chromium's through its protocol.
export async function computedRole(page, selector) {
  if (page.engine === "webkit") {
    const element = await page.wd.find(selector);
    return page.wd.request("GET", page.wd.s(`/element/${element}/computedrole`));
  }
  const session = await page.page.context().newCDPSession(page.page);
  try {
    const { root } = await session.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await session.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    const { nodes } = await session.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
    return nodes[0]?.role?.value ?? null;
  } finally {
    await session.detach();
  }
}
