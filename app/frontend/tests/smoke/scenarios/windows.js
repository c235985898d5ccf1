// The small windows: the quick panel and the progress window.
import { readFileSync } from "node:fs";
import { check, driver, invoke, LONG_MS, run, screenOf, until, values } from "../harness.js";
import { clickText, press, saveScreenshot, switchToRoot } from "../page.js";
import { newestRecord, secondStart, testZip } from "../programs.js";
import { activeWindow, windowGone, windowTitled, xNumbers, xState, xWindows } from "../x11.js";
import { fits, outerGeometry, settledPanel, sizeHints } from "../geometry.js";

async function quickScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const before = new Set((await xWindows()).map((w) => w.id));
  const dir = values.input;
  const failed = await secondStart(["--compress", dir]);
  check("the second start hands the folder over", failed === null, failed);
  let quick = null;
  await until("the quick window shown", async () => {
    const windows = await xWindows();
    quick = windows.find((w) => !before.has(w.id)) ?? null;
    return quick !== null || windows;
  });
  const [ax, ay, aw, ah] = (await xNumbers(["-root"], "_NET_WORKAREA")) ?? [0, 0, 1280, 800];
  // The panel grows once the request's row is laid out; each placement keeps the corner.
  let placed = null;
  await until("the panel in the corner", async () => {
    placed = await outerGeometry(quick.id);
    return (ax + aw - (placed.x + placed.width) === 12 && ay + ah - (placed.y + placed.height) === 12) || placed;
  }).then(
    () => check("the quick window stands 12 px from the right and bottom edges", true),
    (e) => check("the quick window stands 12 px from the right and bottom edges", false, String(e)),
  );
  console.log(`the quick window: ${JSON.stringify(placed)} in the work area ${[ax, ay, aw, ah]}`);
  check("the quick window is 360 px wide", placed.inner === 360, placed);
  // A title bar would make the top of the frame thicker than its bottom.
  check("the quick window has no title bar", placed.frame !== null && placed.frame.top === placed.frame.bottom, placed.frame);
  const state = await xState(quick.id);
  check("the quick window stays on top", state.includes("_NET_WM_STATE_ABOVE"), state);
  check("the quick window is outside the task bar", state.includes("_NET_WM_STATE_SKIP_TASKBAR"), state);
  const active = await activeWindow();
  check("the quick window does not take the focus", active !== quick.id, { active, quick: quick.id });

  // Its job ends well and the panel closes by itself after its bar has run.
  if (await switchToRoot("quick")) {
    await until("the panel's job done", () => driver.execute("return document.querySelector('[data-quick-state=done]') !== null;"), LONG_MS);
    const fit = await settledPanel(quick.id);
    check("the quick window follows its panel's height", fit !== null && fits(fit), fit);
    check("the panel's buttons lie inside the window", fit !== null && fit.buttons <= fit.viewport, fit);
    const hints = await sizeHints(quick.id);
    const size = JSON.stringify([placed.inner, fit?.window]);
    check("the quick window cannot be resized by hand", JSON.stringify(hints.min) === size && JSON.stringify(hints.max) === size, hints);
    await saveScreenshot("smoke-quick-window");
  }
  await windowGone(quick.id, "the quick window closed by itself", LONG_MS).then(
    () => check("the quick window closes by itself once its job is done", true),
    (e) => check("the quick window closes by itself once its job is done", false, String(e)),
  );
  await switchToRoot("main");
  const { record, revealed } = await newestRecord();
  const tested = await testZip(record?.output_path, revealed);
  check("the panel's job made the ZIP the ledger holds", /Everything is Ok/.test(tested), { record, tested });
}

async function progressScenario() {
  const inputs = JSON.parse(readFileSync(values.dialogs, "utf8"))[0];
  await until("the frame", async () => (await screenOf()) === "frame");
  const lang = await driver.execute("return document.documentElement.lang;");
  const T = lang === "en"
    ? { compressFiles: "Compress files", title: "Kesra-ZIP progress" }
    : { compressFiles: "ファイルを圧縮", title: "Kesra-ZIP の進捗" };
  const main = (await xWindows()).find((w) => w.name === "Kesra-ZIP");
  check("the main window is on the desktop", main !== undefined, await xWindows());
  await clickText("button", T.compressFiles);
  await until("the staged file", () => driver.execute("return document.querySelectorAll('[data-staged-list] li').length === arguments[0];", [inputs.length]));
  await driver.click(await driver.find("[data-start]"));
  await until("the running card", () => driver.execute("return document.querySelector('[data-job-card=running]') !== null;"));
  const job = await driver.execute("return document.querySelector('[data-job-card=running]').dataset.job;");
  await run("xdotool", ["windowminimize", String(main.id)], { timeout: 5000 });
  const progress = await windowTitled(T.title);
  check("minimising the main window brings up the progress window", progress !== null, null);
  check("the driver reaches the progress window", await switchToRoot("progress"), null);
  await until("the job's row", () => driver.execute("return document.querySelector(`[data-mini-row=\"${arguments[0]}\"]`) !== null;", [job])).then(
    () => check("the progress window shows the running job's row", true),
    (e) => check("the progress window shows the running job's row", false, String(e)),
  );
  console.log(`the row: ${await driver.execute("return document.querySelector('[data-mini-line]')?.textContent ?? null;")}`);
  await saveScreenshot("smoke-progress-window");
  // "Stop" there ends the job, and with no job left the window goes.
  await press(`[data-mini-row="${job}"] [data-mini-stop]`);
  await windowGone(progress.id, "the progress window gone after the job stopped").then(
    () => check("the progress window's Stop ends the job and the window goes", true),
    (e) => check("the progress window's Stop ends the job and the window goes", false, String(e)),
  );
  await switchToRoot("main");
  await invoke("show_main_window");
  await until("the stopped card", () => driver.execute("return document.querySelector(`[data-job=\"${arguments[0]}\"]`)?.dataset.jobCard === 'error';", [job])).then(
    () => check("the main window's card shows the job stopped", true),
    (e) => check("the main window's card shows the job stopped", false, String(e)),
  );
}

export const scenarios = {
  quick: quickScenario,
  progress: progressScenario,
};
