// The ledger view's memory as its rows accumulate, in Chromium over the page-test build and its
// fake ledger of 1,250 records: after each "Show more", then leaving the view and coming back, then
// searching and clearing, each after a garbage collection. Prints the script heap, the DOM nodes and
// the event listeners (the renderer's own counts), beside the rows loaded and drawn, so that growth per row and anything kept after
// the rows are gone show.
//   node bench/ledger_rows_memory.js <dist-pagetest>
import { serve } from "../app/frontend/tests/page/server.js";
import { openPage } from "../app/frontend/tests/page/page.js";

const server = await serve(process.argv[2]);
const page = await openPage("chromium", server.origin, {});
const cdp = await page.page.context().newCDPSession(page.page);
await cdp.send("Performance.enable");
async function measure(label) {
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
  const [rows, drawn] = await page.eval(() => [window.__kesraTest.app.page.ledger.results.length, document.querySelectorAll("[data-record]").length]);
  console.log(
    `  ${label.padEnd(22)} ${String(rows).padStart(6)} ${String(drawn).padStart(6)} ${(m.JSHeapUsedSize / 1048576).toFixed(1).padStart(9)} ${String(m.Nodes).padStart(8)} ${String(m.JSEventListeners).padStart(10)}`,
  );
  return { rows, heap: m.JSHeapUsedSize, nodes: m.Nodes };
}

try {
  console.log("ledger view in Chromium (page rig, fake ledger of 1,250 records)");
  console.log(`  ${"".padEnd(22)} ${"rows".padStart(6)} ${"drawn".padStart(6)} ${"heap MiB".padStart(9)} ${"nodes".padStart(8)} ${"listeners".padStart(10)}`);
  await page.goto({ lang: "en", scenario: "default" });
  await page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
  const empty = await measure("before the view");
  await page.click('[data-nav="ledger"]');
  await page.waitFor("the first page", () => window.__kesraTest.app.page.ledger.results.length === 200 && document.querySelector("[data-record]") !== null);
  const first = await measure("first page");
  let last = first;
  for (let i = 1; await page.eval(() => document.querySelector("[data-show-more]") !== null); i++) {
    // Scrolled to as a person does, then pressed where it is: the rig's click goes to where the
    // button stood two frames before, and the list above it may still be drawing its last rows
    // (the footer moves once their measured heights replace the estimate), so that under load
    // it can land on a row instead.
    await page.eval(() => {
      const button = document.querySelector("[data-show-more]");
      button.scrollIntoView({ block: "nearest" });
      button.click();
    });
    await page.waitFor("the next page", (n) => window.__kesraTest.app.page.ledger.results.length > n && !window.__kesraTest.app.page.ledger.loadingMore, last.rows);
    last = await measure(`show more ${i}`);
  }
  const perRow = (last.heap - first.heap) / (last.rows - first.rows);
  for (let i = 1; i <= 3; i++) {
    await page.click('[data-nav="archive"]');
    await page.waitFor("the view gone", () => document.querySelector("[data-ledger-view]") === null);
    await measure(`away ${i}`);
    await page.click('[data-nav="ledger"]');
    await page.waitFor("the view back", () => document.querySelector("[data-record]") !== null && !window.__kesraTest.app.page.ledger.loading);
    await measure(`back ${i}`);
  }
  for (let i = 1; i <= 3; i++) {
    await page.fill("[data-ledger-search]", "report");
    await page.waitFor("the search", () => window.__kesraTest.app.page.ledger.query === "report" && !window.__kesraTest.app.page.ledger.loading);
    await page.fill("[data-ledger-search]", "");
    await page.waitFor("the whole list", () => window.__kesraTest.app.page.ledger.query === "" && window.__kesraTest.app.page.ledger.results.length === 200);
    await page.waitFor("the refresh", () => !window.__kesraTest.app.page.ledger.loading);
    await measure(`search and clear ${i}`);
  }
  console.log(`  per row: ${(perRow / 1024).toFixed(1)} KiB of script heap, ${((last.nodes - first.nodes) / (last.rows - first.rows)).toFixed(0)} DOM nodes (the view empty: ${empty.nodes} nodes)`);
} finally {
  await page.close();
  await server.close?.();
}
process.exit(0);
