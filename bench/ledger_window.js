// The ledger view in the real Kesra-ZIP window over a large ledger, timed inside the page (its own
// clock and animation frames, so the driver's round trips do not count):
//   - opening the view to its first page painted, the first time and again;
//   - a keystroke in the search field (the last of a word typed at once) to its results painted;
//   - "Show more" to the next 200 rows painted, four times, to 1,000 rows;
//   - scrolling down those 1,000 rows: the longest frame and the frames over 50 ms; then the same
//     rows drawn once and never again, scrolled alike: what the engine alone costs a frame;
//   - beside both, the processor time the page's main thread spent a frame, which the machine's
//     load does not stretch as it does the frames.
// Each of the layouts asked for in turn: the cards in a window narrower than 1,100 px, the table
// in a wider one. Prints one line "figures {json}" with the figures by layout. Run by ledger_window.sh, which brings the display, the
// keyring, the filled data folder and the driver.
//   node bench/ledger_window.js --driver URL --app PATH --queries a,b,c [--runs N] [--layouts cards,table]
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { WebDriver } from "../app/frontend/tests/page/webdriver.js";

const { values } = parseArgs({
  options: {
    driver: { type: "string" },
    app: { type: "string" },
    queries: { type: "string", default: "travel,photos,budget,wedding,garden" },
    runs: { type: "string", default: "5" },
    layouts: { type: "string", default: "cards,table" },
    scrolls: { type: "string", default: "1" },
  },
});
const runs = Number(values.runs);
const layouts = values.layouts.split(",");
// Passes down the loaded rows, each from the top; the frames of all of them count.
const scrolls = Math.max(1, Number(values.scrolls));
// The cards at the main window's first size, the table as wide as it needs, as high.
const WIDTH = { cards: 760, table: 1180 };
const queries = values.queries.split(",");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, probe, ms = 120000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if ((await probe().catch(() => false)) === true) return;
    await sleep(50);
  }
  throw new Error(`${what} did not happen`);
}

// Arms a watch in the page: once a load that began no earlier than `after` ms past
// window.__benchFrom has ended and the view shows rows (or, with `query`, the search field holds
// it), window.__benchTook becomes the time from __benchFrom to the next frame (the one that shows
// it). The driver runs one command at a time, so the action comes between arming and collecting.
const ARM = `
  const [query, after] = arguments;
  const done = () => query === null ? document.querySelector("[data-record]") !== null : document.querySelector("[data-ledger-search]").value === query;
  const loading = () => document.querySelector("[data-ledger-loading]") !== null;
  let began = false;
  window.__benchTook = null;
  window.__benchFrom = performance.now();
  const watch = () => {
    if (loading()) {
      if (performance.now() >= window.__benchFrom + after) began = true;
    } else if (began && done()) {
      observer.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => { window.__benchTook = performance.now() - window.__benchFrom; }));
    }
  };
  const observer = new MutationObserver(watch);
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });`;

async function timed(query, act, after = 0) {
  await driver.execute(ARM, [query, after]);
  await act();
  let took = null;
  await until("the timed change", async () => (took = await driver.execute("return window.__benchTook;")) !== null);
  return took;
}

// Rows loaded (the footer's count); only those near the view are drawn.
const rows = () => driver.execute("return Number(document.querySelector('[data-showing]')?.dataset.showing ?? 0);");
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) / 2)];
const round = (x) => Math.round(x * 10) / 10;

// The main thread of each web process on this private display, and its processor time (user and
// system) in ms; the page's is the one that spent the most over a pass.
const TICK_MS = 1000 / Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
function webProcesses() {
  const found = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      if (readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`DISPLAY=${process.env.DISPLAY}`)) found.push(pid);
    } catch {
      // Gone meanwhile, or another user's.
    }
  }
  return found;
}
function mainThreadMs(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8").split(") ")[1].split(" ");
    return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
  } catch {
    return NaN;
  }
}
async function withMainThread(pass) {
  const pids = webProcesses();
  const before = pids.map(mainThreadMs);
  const result = await pass();
  const spent = Math.max(...pids.map((pid, i) => mainThreadMs(pid) - before[i]).filter(Number.isFinite));
  return { result, spent: Number.isFinite(spent) ? spent : null };
}
const addSpent = (sum, spent) => (sum === null || spent === null ? null : sum + spent);
const perFrame = (ms, frames) => (ms === null || frames === 0 ? null : round(ms / frames));

const driver = new WebDriver(values.driver);
const byLayout = {};
try {
  await driver.newSession({ "webkitgtk:browserOptions": { binary: values.app, args: ["--automation"] } });
  await driver.setTimeouts({ script: 120000 });
  await until("the frame", () => driver.execute("return document.querySelector('[data-frame] [data-nav=ledger]') !== null;"));
  for (const layout of layouts) byLayout[layout] = await measure(layout);
} finally {
  await driver.deleteSession();
}
console.log(`figures ${JSON.stringify(byLayout)}`);

async function measure(layout) {
  const figures = {};
  await driver.setWindowRect({ width: WIDTH[layout], height: 600 });
  await until("the window's width", () => driver.execute("return Math.abs(window.innerWidth - arguments[0]) < 60;", [WIDTH[layout]]));

  // Opening the view: each time from another screen, until the fresh first page is shown.
  const open = [];
  for (let i = 0; i <= runs; i++) {
    await driver.execute("document.querySelector('[data-nav=archive]').click();");
    await until("the other screen", () => driver.execute("return document.querySelector('[data-ledger-view]') === null;"));
    open.push(
      await timed(null, () =>
        driver.execute("window.__benchFrom = performance.now(); document.querySelector('[data-nav=ledger]').click();"),
      ),
    );
  }
  figures.rows = await rows();
  const count = () => driver.execute("return document.querySelector('[data-ledger-count]')?.textContent.trim() ?? null;");
  const whole = await count();
  figures.openFirst = round(open[0]);
  figures.openAgain = round(median(open.slice(1)));

  // The first page's command alone through the page's bridge, without rendering.
  const command = [];
  for (let i = 0; i < runs; i++) {
    command.push(
      await driver.executeAsync(
        `const finish = arguments[arguments.length - 1];
         const from = performance.now();
         window.__kesraInvoke("ledger_page", { query: "", encrypted: null, format: null, sort: "created_at", descending: true, offset: 0, limit: 200 })
           .then(() => finish(performance.now() - from), () => finish(-1));`,
      ),
    );
  }
  figures.command = round(median(command));

  // A word typed at once; the time runs from its last keydown, and the load that counts begins
  // after the 120 ms wait.
  await driver.execute(
    `document.querySelector("[data-ledger-search]").addEventListener("keydown", () => { window.__benchFrom = performance.now(); });`,
  );
  const field = await driver.find("[data-ledger-search]");
  const clearSearch = async () => {
    await driver.execute("const f = document.querySelector('[data-ledger-search]'); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));");
    // The unfiltered count, so that the refresh after the wait has been applied.
    await until("the whole ledger again", async () =>
      (await driver.execute("return document.querySelector('[data-ledger-loading]') === null;")) && (await count()) === whole && (await rows()) === 200,
    );
  };
  const search = [];
  for (const query of [...queries, ...queries].slice(0, Math.max(runs, queries.length))) {
    await clearSearch();
    search.push(await timed(query, () => driver.sendKeys(field, query), 110));
  }
  figures.keystroke = round(median(search));
  figures.keystrokeMax = round(Math.max(...search));

  // Back to the whole ledger, then four pages more.
  await clearSearch();
  const more = [];
  for (let i = 0; i < 4; i++) {
    const want = 200 * (i + 2);
    more.push(
      await driver.executeAsync(
        `const finish = arguments[arguments.length - 1];
         const from = performance.now();
         document.querySelector("[data-show-more]").click();
         const look = () => Number(document.querySelector("[data-showing]")?.dataset.showing ?? 0) >= arguments[0]
           ? requestAnimationFrame(() => requestAnimationFrame(() => finish(performance.now() - from)))
           : requestAnimationFrame(look);
         look();`,
        [want],
      ),
    );
  }
  figures.showMore = more.map(round);
  figures.nodes = await driver.execute("return document.getElementsByTagName('*').length;");

  // Scrolling the 1,000 rows, three rows a frame, once or more (KESRA_BENCH_SCROLLS).
  const passes = [];
  let scrollCpu = 0;
  for (let i = 0; i < scrolls; i++) {
    if (i > 0) {
      // Back at the top, with its rows drawn, before the next pass.
      await driver.execute("document.querySelector('[data-view]').scrollTop = 0;");
      await until("the top again", () =>
        driver.execute("return document.querySelector('[data-view]').scrollTop === 0 && document.querySelector('[data-record]')?.getBoundingClientRect().bottom > 0;"),
      );
      await sleep(1000);
    }
    const { result, spent } = await withMainThread(scrollPass);
    passes.push(result);
    scrollCpu = addSpent(scrollCpu, spent);
  }
  const scroll = { ...passes.at(-1), frames: passes.flatMap((p) => p.frames), script: passes.flatMap((p) => p.script), layout: passes.flatMap((p) => p.layout) };
  figures.longestByPass = passes.map((p) => round(Math.max(...p.frames)));
  figures.drawn = scroll.drawn;
  figures.scrollScript = round(median(scroll.script));
  figures.scrollScriptMax = round(Math.max(...scroll.script));
  figures.scrollLayout = round(median(scroll.layout));
  figures.scrollLayoutMax = round(Math.max(...scroll.layout));
  figures.scrollFrames = scroll.frames.length;
  figures.rowHeight = round(scroll.rowHeight);
  figures.longestFrame = round(Math.max(...scroll.frames));
  figures.framesOver50 = scroll.frames.filter((f) => f > 50).length;
  figures.medianFrame = round(median(scroll.frames));
  figures.scrollCpu = perFrame(scrollCpu, scroll.frames.length);
  figures.layout = await driver.execute("return document.querySelector('[data-ledger-view]')?.dataset.layout ?? null;");

  // The engine's own share: the same rows drawn once and left, as many as were loaded, scrolled
  // alike; what the windowed list adds to a frame is the difference.
  const still = [];
  let stillCpu = 0;
  const loaded = await rows();
  for (let i = 0; i < scrolls; i++) {
    await sleep(1000);
    const { result, spent } = await withMainThread(() => stillPass(scroll.rowHeight, loaded));
    still.push(...result);
    stillCpu = addSpent(stillCpu, spent);
  }
  await driver.execute("window.__benchStill?.undo();");
  figures.stillLongest = round(Math.max(...still));
  figures.stillMedian = round(median(still));
  figures.stillOver50 = still.filter((f) => f > 50).length;
  figures.stillCpu = perFrame(stillCpu, still.length);
  return figures;
}

// One pass down a copy of the list that is never redrawn: the drawn rows repeated to `count`, in
// place of the list, in the same scrolling screen, three rows a frame.
function stillPass(rowHeight, count) {
  return driver.executeAsync(
    `const [rowHeight, count] = arguments;
     const finish = arguments[arguments.length - 1];
     const scroller = document.querySelector("[data-view]");
     if (!window.__benchStill) {
       const rows = [...document.querySelectorAll("[data-window-row]")];
       const list = rows[0].parentElement;
       // The table's box holds the list's height; the cards' list holds its own.
       const holder = list.tagName === "TABLE" ? list.parentElement : list;
       const box = holder.cloneNode(false);
       box.style.minHeight = "";
       const copy = holder === list ? box : box.appendChild(list.cloneNode(false));
       for (const child of list.children) if (!child.hasAttribute("data-window-row") && child.getAttribute("aria-hidden") !== "true") copy.append(child.cloneNode(true));
       for (let i = 0; i < count; i++) copy.append(rows[i % rows.length].cloneNode(true));
       holder.style.display = "none";
       holder.after(box);
       window.__benchStill = { undo: () => { box.remove(); holder.style.display = ""; window.__benchStill = null; } };
     }
     scroller.scrollTop = 0;
     const end = rowHeight * (count - 1);
     const frames = [];
     let last = null;
     const tick = (now) => {
       if (last !== null) frames.push(now - last);
       last = now;
       if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1 || scroller.scrollTop >= end) return finish(frames);
       scroller.scrollTop += 3 * rowHeight;
       requestAnimationFrame(tick);
     };
     requestAnimationFrame(() => requestAnimationFrame(tick));`,
    [rowHeight, count],
  );
}

// One pass down the loaded rows from the top, three rows a frame (the rows' height is the median
// of those drawn): the frames' times, and where the time of each went.
function scrollPass() {
  return driver.executeAsync(
    `const finish = arguments[arguments.length - 1];
     const scroller = document.querySelector("[data-view]");
     const heights = [...document.querySelectorAll("[data-record]")].map((e) => (e.closest("[data-window-row]") ?? e).getBoundingClientRect().height).sort((a, b) => a - b);
     const rowHeight = heights[Math.floor((heights.length - 1) / 2)];
     const loaded = Number(document.querySelector("[data-showing]").dataset.showing);
     const end = rowHeight * (loaded - 1);
     const step = 3 * rowHeight;
     scroller.scrollTop = 0;
     // Where a frame's time goes: the page's scroll handling with the list's update (from the first
     // scroll listener to the microtasks after the last), then style and layout forced at once.
     const script = [], layout = [];
     let began = 0;
     const capture = () => { began = performance.now(); };
     const after = () => queueMicrotask(() => {
       const t1 = performance.now();
       void document.body.offsetHeight;
       script.push(t1 - began);
       layout.push(performance.now() - t1);
     });
     window.addEventListener("scroll", capture, { capture: true });
     scroller.addEventListener("scroll", after);
     const frames = [];
     let last = null;
     const tick = (now) => {
       if (last !== null) frames.push(now - last);
       last = now;
       if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1 || scroller.scrollTop >= end) { window.removeEventListener("scroll", capture, { capture: true }); scroller.removeEventListener("scroll", after); return finish({ frames, script, layout, rowHeight, drawn: document.querySelectorAll("[data-record]").length }); }
       scroller.scrollTop += step;
       requestAnimationFrame(tick);
     };
     requestAnimationFrame(tick);`);
}
