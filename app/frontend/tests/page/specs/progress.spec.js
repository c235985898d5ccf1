// The progress window: at most three rows polled from the back end and the count of the rest,
// waiting, queued and running rows with their lines, Stop, Hide, and the first placement.
import assert from "node:assert/strict";
import { calls, JOB, settle } from "../archive-page.js";

const TEXT = {
  en: {
    header: "Kesra-ZIP · working",
    more: "and 2 more",
    attention: "Your attention is needed. Click to go back to the window",
    waiting: "Waiting",
    running: "Compressing 40% · about 2 min left",
    extract: "Extract",
    hide: "Hide",
  },
  ja: {
    header: "Kesra-ZIP · 処理中",
    more: "ほか 2 件",
    attention: "確認が必要です。クリックすると画面に戻ります",
    waiting: "待機中",
    running: "圧縮中 40% · 残り約2分",
    extract: "展開",
    hide: "隠す",
  },
};

const row = (n, extra) => ({
  job_id: JOB(n),
  kind: "compress",
  title: `job-${n}.zip`,
  phase: "compress",
  done: 0,
  total: 0,
  eta_secs: null,
  waiting: false,
  queued: false,
  ...extra,
});

const FIVE = [
  row(1, { done: 40, total: 100, eta_secs: 61 }),
  row(2, { kind: "extract", title: "", phase: "extract", waiting: true }),
  row(3, { queued: true }),
  row(4),
  row(5),
];

const rows = (page) =>
  page.eval(() =>
    [...document.querySelectorAll("[data-mini-row]")].map((r) => ({
      title: r.querySelector("[data-mini-title]")?.textContent.trim(),
      line: r.querySelector("[data-mini-line]")?.textContent.trim() ?? null,
      attention: r.querySelector("[data-mini-attention]")?.textContent.trim() ?? null,
      bar: r.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow") ?? null,
      indeterminate: r.querySelector(".indeterminate-bar") !== null,
    })),
  );

async function openWith(page, lang, list) {
  await page.goto({ label: "progress", lang });
  await page.waitFor("the first placement", () => window.__kesraTest.fake.callsOf("quick_place").length > 0);
  await page.eval((l) => {
    window.__kesraTest.fake.state.mini = l;
    window.__kesraTest.clock.advance(500);
  }, list);
  await settle(page);
}

async function fitShot(page, shot, name) {
  const placed = await page.eval(() => window.__kesraTest.fake.state.placed);
  await page.resize(360, placed.height);
  await shot(name);
}

const spec = (variant) => ({
  name: `five jobs: three rows, the count of the rest, and each row's kind of line${variant ? " (dark)" : ""}`,
  variant,
  async run(page, { lang, shot }) {
    await openWith(page, lang, FIVE);
    const first = await page.eval(() => window.__kesraTest.fake.callsOf("quick_place")[0].args);
    assert.equal(first.show, true);
    assert.ok(first.height >= 1 && Number.isInteger(first.height));
    assert.equal(await page.eval(() => document.querySelector("[data-root=progress] header button").textContent.trim()), TEXT[lang].header);
    const shown = await rows(page);
    assert.equal(shown.length, 3);
    assert.deepEqual(shown[0], { title: "job-1.zip", line: TEXT[lang].running, attention: null, bar: "40", indeterminate: false });
    assert.deepEqual(shown[1], { title: TEXT[lang].extract, line: null, attention: TEXT[lang].attention, bar: null, indeterminate: false });
    assert.equal(shown[2].line, TEXT[lang].waiting);
    assert.equal(shown[2].bar, null);
    assert.equal(await page.eval(() => document.querySelector("[data-mini-more]")?.textContent.trim()), TEXT[lang].more);
    // The window grew with its rows: a later placement does not show it again.
    await page.waitFor("the growth to be placed", () => window.__kesraTest.fake.callsOf("quick_place").length > 1);
    assert.ok((await calls(page, "quick_place")).slice(1).every((a) => a.show === false));
    await fitShot(page, shot, "progress-five");
    assert.deepEqual(await page.axe(), []);
  },
});

export default [
  spec(undefined),
  spec({ dark: true }),
  {
    name: "a total of 0 is indeterminate without a percent; a failed poll keeps the rows",
    async run(page, { lang }) {
      await openWith(page, lang, [row(7, { phase: null, eta_secs: null })]);
      const [only] = await rows(page);
      assert.equal(only.indeterminate, true);
      assert.equal(only.bar, null);
      assert.ok(!/%/.test(only.line));
      await page.eval(() => {
        const t = window.__kesraTest;
        t.fake.failNext("mini_progress", { code: "INTERNAL", message: "internal error: busy" });
        t.clock.advance(500);
      });
      await settle(page);
      assert.equal((await rows(page)).length, 1);
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "Stop on a queued row cancels that job; the attention link and the title bring the main window back; Hide and Escape hide",
    async run(page, { lang }) {
      await openWith(page, lang, FIVE);
      await page.click(`[data-mini-row="${JOB(3)}"] [data-mini-stop]`);
      await settle(page);
      assert.deepEqual(await calls(page, "job_cancel"), [{ jobId: JOB(3) }]);
      await page.click("[data-mini-attention]");
      await page.click(`[data-mini-row="${JOB(1)}"] [data-mini-title]`);
      await settle(page);
      assert.equal((await calls(page, "show_main_window")).length, 2);
      await (await page.byRole("button", TEXT[lang].hide)).click();
      await settle(page);
      assert.equal(await page.eval(() => window.__kesraTest.fake.windowState.hidden), true);
      await page.eval(() => (window.__kesraTest.fake.windowState.hidden = false));
      await page.keys("Escape");
      await settle(page);
      assert.equal(await page.eval(() => window.__kesraTest.fake.windowState.hidden), true);
    },
  },
  {
    name: "a failed first placement leaves the window hidden and unfollowed",
    async run(page, { lang }) {
      await page.goto({ label: "progress", lang, scenario: "hold-mini_progress" });
      await page.eval((two) => {
        const t = window.__kesraTest;
        t.fake.failNext("quick_place", { code: "INTERNAL", message: "internal error: no screen" });
        t.fake.state.mini = two;
        t.fake.release("mini_progress");
      }, [row(1), row(2)]);
      await page.waitFor("the first placement", () => window.__kesraTest.fake.calls.some((c) => c.cmd === "quick_place"));
      await page.eval(() => {
        window.__kesraTest.fake.state.mini = [];
        window.__kesraTest.clock.advance(500);
      });
      await settle(page);
      assert.equal((await page.eval(() => window.__kesraTest.fake.calls.filter((c) => c.cmd === "quick_place").length)), 1);
    },
  },
];
