// Job cards from scripted events: waiting with Start now and the limit warning, running with an
// indeterminate bar, the many-entries and name-conflict boxes, the compress and extract results
// with their details, the remedies of failures, clearing finished jobs with undo, two password
// prompts in a row, and the frame's badges.
import assert from "node:assert/strict";
import { calls, JOB, openArchive, settle, text, toasts } from "../archive-page.js";

const TEXT = {
  en: {
    waiting: "Waiting",
    limit: "The limit of jobs that can run at once has been reached. Waiting for another job to finish.",
    startNow: "Start now",
    skip: "Skip",
    applyAll: "Apply to all the rest",
    cont: "Continue extracting",
    many: "This archive has 100,000 items. Extract them all?",
    purgeDone: "Moved 2 original items to the Trash (you can restore them from there)",
    purgeKept: "The ZIP was created. Kept, because the originals changed after compressing.",
    clear: "Clear finished jobs",
    cleared: "Cleared 2 finished jobs from the list (the files are untouched)",
    enter: "Enter a password",
    prompt: "Enter the password",
    cancel: "Cancel",
    extract: "Extract",
    wrong: "Wrong password.",
    noPassword: "The ledger has no password for photos.7z. Enter the password.",
  },
  ja: {
    waiting: "待機中",
    limit: "同時に動かせる数の上限です。ほかの作業が終わるのを待っています。",
    startNow: "すぐ始める",
    skip: "スキップ",
    applyAll: "以降すべてに適用",
    cont: "展開を続ける",
    many: "この圧縮ファイルには 100,000 個の項目があります。すべて展開しますか？",
    purgeDone: "元ファイル 2 項目をゴミ箱へ移しました（ゴミ箱から戻せます）",
    purgeKept: "ZIP は作成しました。圧縮のあとで元ファイルが変わったため、残しました。",
    clear: "完了履歴を消去",
    cleared: "完了した 2 件を一覧から消去しました（ファイルはそのままです）",
    enter: "パスワードを入力",
    prompt: "パスワードを入力",
    cancel: "キャンセル",
    extract: "展開",
    wrong: "パスワードが違います。",
    noPassword: "photos.7z のパスワードが台帳にありません。パスワードを入力してください。",
  },
};

const card = (page, id) =>
  page.eval((i) => {
    const c = document.querySelector(`[data-job="${i}"]`);
    return c && { state: c.dataset.jobCard, line: c.querySelector("[data-status-line]")?.textContent.trim() ?? null };
  }, id);

// Starts a job of the page's store with the fake playing these steps.
async function start(page, method, args, id, steps) {
  await page.eval(
    (m, a, i, s) => {
      // The scripted reports name records the fake does not hold: nothing is copied at their end.
      window.__kesraTest.fake.world.settings.clipboard.auto_copy = false;
      window.__kesraTest.fake.jobs.script(i, s);
      return window.__kesraTest.app.page.jobs[m](...a).then(() => null);
    },
    method,
    args,
    id,
    steps,
  );
  await settle(page);
}

const compressReport = (over = {}) => ({
  id: "11111111-2222-4333-8444-000000000001",
  output: "/home/u/20261217-101500_Photos_3fa9c1d2.zip",
  entries: 12,
  bytes_in: 4200000,
  bytes_out: 1300000,
  encrypted: true,
  verified: true,
  sha256: "3fa9c1d2".repeat(8),
  warnings: [],
  purge: null,
  ...over,
});

export default [
  {
    name: "a card's life: waiting with Start now and the limit warning, running indeterminate, then its result",
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      await page.eval(() => window.__kesraTest.clock.freeze());
      await page.eval(() => (window.__kesraTest.fake.jobs.full = true));
      await start(page, "compress", [["/home/u/Photos"], {}], JOB(1), [
        { event: "queued" },
        "return",
        "pause",
        { event: "progress", done: 0, total: 0, current: "", phase: "compress" },
        "pause",
        { event: "progress", done: 1000000, total: 3000000, current: "Photos/img 01.jpg", phase: "compress" },
        "pause",
        { event: "done", outcome: compressReport({ purge: { done: true, trashed: ["/home/u/a", "/home/u/b"], kept: [], reason: null } }) },
      ]);
      assert.deepEqual(await card(page, JOB(1)), { state: "waiting", line: TEXT[lang].waiting });
      await (await page.byRole("button", TEXT[lang].startNow)).click();
      await settle(page);
      assert.equal(await text(page, "[data-limit-warning]"), TEXT[lang].limit);
      await shot("card-waiting");
      assert.deepEqual(await page.axe(), []);
      await page.eval(() => {
        window.__kesraTest.fake.jobs.full = false;
      });
      await (await page.byRole("button", TEXT[lang].startNow)).click();
      await settle(page);
      assert.equal(await page.eval(() => document.querySelector("[data-limit-warning]")), null);
      const bar = await page.eval(() => {
        const b = document.querySelector("[role=progressbar]");
        return { now: b.getAttribute("aria-valuenow"), state: b.dataset.state ?? null };
      });
      assert.equal(bar.now, null);
      await shot("card-running-indeterminate");
      await page.eval(() => window.__kesraTest.clock.advance(2000));
      await page.eval((i) => window.__kesraTest.fake.jobs.advance(i), JOB(1));
      await settle(page);
      const line = (await card(page, JOB(1))).line;
      assert.match(line, lang === "en" ? /\(1\/3\) · 33% · 488 KB\/s · About 4 s left$/ : /（1\/3） · 33% · 488 KB\/s · 残り約4秒$/);
      await shot("card-running");
      assert.deepEqual(await page.axe(), []);
      await page.eval((i) => window.__kesraTest.fake.jobs.advance(i), JOB(1));
      await settle(page);
      assert.equal((await card(page, JOB(1))).state, "done");
      assert.equal(await text(page, '[data-purge-line="done"]'), TEXT[lang].purgeDone);
      assert.ok(await page.eval(() => document.querySelector('[data-password-display="masked"]') !== null));
      await shot("card-compress-done");
      // The result's toast may still be fading in, half transparent: the card is what is checked here.
      assert.deepEqual(await page.axe("main"), []);
    },
  },
  {
    name: "the many-entries and name-conflict boxes: Apply to all the rest with Skip sends skip and true",
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      await start(page, "extract", ["/home/u/big.zip"], JOB(2), [
        { event: "queued" },
        "return",
        { event: "progress", done: 10, total: 100, current: "a/b.txt", phase: "extract" },
        { event: "confirm", count: 100000, exact: true },
        { event: "conflict", name: "report <b>final</b>.txt" },
        { event: "done", outcome: { dest: "/home/u/big", entries: 3, bytes: 5000, matched: "manual", encrypted: true, integrity: "authenticated", renamed: [{ from: "a:b.txt", to: "a_b.txt" }], skipped_links: ["link1"], save_token: "22222222-2222-4222-8222-222222222222" } },
      ]);
      await settle(page);
      assert.equal(await text(page, "[data-confirm-box] p"), TEXT[lang].many);
      await shot("card-confirm");
      assert.deepEqual(await page.axe(), []);
      await (await page.byRole("button", TEXT[lang].cont)).click();
      await settle(page);
      assert.deepEqual(await calls(page, "job_confirm"), [{ jobId: JOB(2), proceed: true }]);
      assert.ok((await text(page, "[data-conflict-box] p")).includes("report <b>final</b>.txt"));
      await shot("card-conflict");
      assert.deepEqual(await page.axe(), []);
      await page.click("[data-conflict-box] input[type=checkbox]");
      await (await page.byRole("button", TEXT[lang].skip)).click();
      await settle(page);
      assert.deepEqual(await calls(page, "job_conflict"), [{ jobId: JOB(2), choice: "skip", all: true }]);
      assert.equal((await card(page, JOB(2))).state, "done");
      await page.eval(() => document.querySelectorAll("details").forEach((d) => (d.open = true)));
      assert.ok(await page.eval(() => document.querySelector("[data-renamed]").textContent.includes("a:b.txt → a_b.txt")));
      assert.ok(await page.eval(() => document.querySelector("[data-skipped-links]").textContent.includes("link1")));
      assert.ok(await page.eval(() => document.querySelector("[data-keep-row]") !== null));
      // The result's toast stands in the corner: the view moved the question clear of it, so its
      // buttons take the pointer.
      await page.still();
      await page.waitFor("the keep buttons clear of the toast", () =>
        document.querySelector("[data-sonner-toast][data-visible=true]:not([data-removed=true])") !== null &&
        [...document.querySelectorAll("[data-keep-row] button")].every((b) => {
          const box = b.getBoundingClientRect();
          const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
          return box.bottom <= window.innerHeight && b.contains(hit);
        }),
      );
      await shot("card-extract-done");
      // The "Extracted" toast is still fading in; the screen itself is checked.
      assert.deepEqual(await page.axe("main"), []);
    },
  },
  {
    name: "a purge that kept the originals, the remedies of failures, and clearing finished jobs with undo",
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      await start(page, "compress", [["/home/u/a", "/home/u/b"], {}], JOB(3), [
        { event: "queued" },
        "return",
        { event: "done", outcome: compressReport({ encrypted: false, verified: false, purge: { done: false, trashed: ["/home/u/a"], kept: ["/home/u/b"], reason: { code: "CHANGED_SINCE_COMPRESSED", message: "" } } }) },
      ]);
      assert.ok((await text(page, '[data-purge-line="kept"]')).startsWith(TEXT[lang].purgeKept));
      await start(page, "extract", ["/home/u/locked.zip"], JOB(4), [
        { event: "queued" },
        "return",
        { event: "error", code: "CORRUPT_ARCHIVE", message: "corrupt archive: bad header" },
      ]);
      await start(page, "compress", [["/home/u/c"], { mode: "random" }], JOB(5), [
        { event: "queued" },
        "return",
        { event: "error", code: "INSUFFICIENT_SPACE_X", message: "disk full <script>" },
      ]);
      const remedies = await page.eval(() => [...document.querySelectorAll("[data-remedy]")].map((r) => r.dataset.remedy));
      assert.deepEqual(remedies, ["retry", "reveal"]);
      assert.ok((await card(page, JOB(5))).line.includes("disk full <script>"));
      await shot("card-errors");
      // An earlier result's toast may still be fading out, half transparent: the screen is checked.
      assert.deepEqual(await page.axe("main"), []);
      // The retry dismisses the failed card and starts the same work again.
      await page.click(`[data-job="${JOB(5)}"] [data-remedy] button`);
      await settle(page);
      assert.equal((await calls(page, "compress_start")).length, 3);
      assert.equal(await card(page, JOB(5)), null);
      // The older finished compress job is compact; clearing removes the finished ones, undo brings them back.
      await start(page, "extract", ["/home/u/slow.zip"], JOB(6), [{ event: "queued" }, "return", { event: "progress", done: 1, total: 9, phase: "extract" }, "pause"]);
      const before = await page.eval(() => window.__kesraTest.app.page.jobs.jobs.length);
      await (await page.byRole("button", TEXT[lang].clear)).click();
      await settle(page);
      const cleared = await page.eval(() => window.__kesraTest.toasts.at(-1));
      const after = await page.eval(() => window.__kesraTest.app.page.jobs.jobs.map((j) => j.status));
      assert.ok(after.every((s) => s === "running" || s === "waiting"), JSON.stringify(after));
      assert.equal(cleared.title, TEXT[lang].cleared.replace("2", String(before - after.length)));
      await page.eval(() => window.__kesraTest.toasts.at(-1).action.onClick());
      await settle(page);
      assert.equal(await page.eval(() => window.__kesraTest.app.page.jobs.jobs.length), before);
    },
  },
  {
    name: "two password failures queue two prompts; Cancel shows the second, submitting it starts a new job",
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      await start(page, "extract", ["/home/u/one.zip"], JOB(7), [{ event: "queued" }, "return", { event: "error", code: "NO_PASSWORD", message: "no password" }]);
      await start(page, "extract", ["/home/u/two.zip"], JOB(8), [{ event: "queued" }, "return", { event: "error", code: "WRONG_PASSWORD", message: "wrong password" }]);
      await page.waitFor("the prompt", () => document.querySelector("[data-password-prompt]") !== null);
      await settle(page);
      assert.ok((await text(page, "[data-password-prompt]")).includes("one.zip"));
      assert.equal(await page.eval(() => document.activeElement?.getAttribute("type")), "password");
      await shot("prompt-password");
      assert.deepEqual(await page.axe(), []);
      await page.click("[data-dialog-footer] button");
      await settle(page);
      assert.ok((await text(page, "[data-password-prompt]")).includes("two.zip"));
      assert.equal(await text(page, "#extract-password-error"), TEXT[lang].wrong);
      await page.fill("[data-password-prompt] input[type=password]", "s3cret pass");
      await page.keys("Enter");
      await page.waitFor("the prompt to close", () => document.querySelector("[data-password-prompt]") === null);
      assert.deepEqual((await calls(page, "extract_start")).at(-1), { path: "/home/u/two.zip", dest: null, destDir: null, manualPassword: "s3cret pass", flat: null });
      // The first failed card still offers its password button.
      assert.ok(await page.eval((i) => document.querySelector(`[data-job="${i}"] [data-remedy="password"]`) !== null, JOB(7)));
      // No toast tells the password failures; a cancelled job tells nothing.
      assert.deepEqual((await toasts(page)).filter((t) => /password|パスワード/.test(t)), []);
    },
  },
  {
    name: "a missing password names the archive on its card, whatever its format",
    async run(page, { lang }) {
      await openArchive(page, lang);
      await start(page, "extract", ["/home/u/photos.7z"], JOB(9), [{ event: "queued" }, "return", { event: "error", code: "NO_PASSWORD", message: "no password" }]);
      await page.waitFor("the prompt", () => document.querySelector("[data-password-prompt]") !== null);
      await settle(page);
      const line = (await card(page, JOB(9))).line;
      assert.equal(line, TEXT[lang].noPassword);
      assert.ok(!line.includes("ZIP"), line);
    },
  },
  {
    name: "badges count active jobs by area, a waiting one included",
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      await page.eval(() => (window.__kesraTest.fake.jobs.queueing = true));
      for (const [n, path] of [[11, "/home/u/a.pdf"], [12, "/home/u/b.pdf"]]) {
        await page.eval(
          (id, p) => {
            window.__kesraTest.fake.handle("pdf_protect_start", (args, fake) => fake.jobs.start("pdf_protect", args.paths, args));
            window.__kesraTest.fake.jobs.script(id, [{ event: "queued" }, "return", "pause"]);
            return window.__kesraTest.app.page.jobs.pdfProtect([p], {}).then(() => null);
          },
          JOB(n),
          path,
        );
      }
      await start(page, "extract", ["/home/u/x.zip"], JOB(13), [{ event: "queued" }, "return", "pause"]);
      const badges = await page.eval(() =>
        Object.fromEntries([...document.querySelectorAll("[data-badge]")].map((b) => [b.dataset.badge, b.textContent.trim()])),
      );
      assert.deepEqual(badges, { archive: "1", pdf: "2" });
      await shot("badges");
    },
  },
];
