// The quick panel: launch batches with their questions, compress-here, the auto-close bar and
// what holds it, closing while a job runs, a wrong typed password, handed jobs with their
// questions, growth past 480 pixels, and a batch whose failing step does not drop the rest.
import assert from "node:assert/strict";
import { calls, JOB, settle, text } from "../archive-page.js";
import { fitShot, launch, openQuick } from "../quick-page.js";

const TEXT = {
  en: {
    isArchive: "This is an archive (ZIP). Extract it?",
    copied: /^Password copied · cleared in \d+ s$/,
    closing: "The job keeps going if you close this. You will be notified when it finishes.",
    wrong: "Wrong password",
    passwordFor: "Password for photos.zip",
    stopped: "Stopped",
    many: "This archive has 100,000 items. Extract them all?",
    notFound: "The input file was not found.",
    close: "Close",
  },
  ja: {
    isArchive: "圧縮ファイル（ZIP）です。展開しますか？",
    copied: /^パスワードをコピーしました · \d+秒後に消去$/,
    closing: "閉じても作業は続きます。終わったら通知でお知らせします。",
    wrong: "パスワードが違います",
    passwordFor: "photos.zip のパスワード",
    stopped: "中止しました",
    many: "この圧縮ファイルには 100,000 個の項目があります。すべて展開しますか？",
    notFound: "入力ファイルが見つかりません。",
    close: "閉じる",
  },
};

const rows = (page) =>
  page.eval(() =>
    [...document.querySelectorAll("[data-quick-job]")].map((r) => ({
      id: r.dataset.quickJob,
      state: r.dataset.quickState,
      result: r.querySelector("[data-quick-result]")?.textContent.trim() ?? null,
      error: r.querySelector("[data-quick-error]")?.textContent.trim() ?? null,
    })),
  );

const closed = (page) => page.eval(() => window.__kesraTest.fake.windowState.closed);

const RUNNING = [{ event: "queued" }, "return", { event: "started" }, { event: "progress", done: 10, total: 100, phase: "compress" }, "pause"];

export default [
  {
    name: "an archive sent to compress asks first; Cancel leaves no job and closes the panel",
    async run(page, { lang, shot }) {
      await openQuick(page, lang);
      await launch(page, [{ kind: "compress", paths: ["/home/u/photos.zip"] }]);
      await page.waitFor("the question", () => document.querySelector("[data-quick-question=archive]") !== null);
      assert.equal(await text(page, "[data-quick-question=archive] p + p"), TEXT[lang].isArchive);
      assert.equal(await page.eval(() => document.activeElement?.closest("[data-quick-question]") !== null), true);
      assert.equal(await page.eval(() => window.__kesraTest.fake.windowState.focused), true);
      await fitShot(page, shot, "quick-archive-question");
      assert.deepEqual(await page.axe(), []);
      await page.click("[data-quick-question=archive] button:last-child");
      await settle(page);
      assert.deepEqual(await rows(page), []);
      assert.deepEqual(await calls(page, "compress_start"), []);
      assert.equal(await closed(page), true);
    },
  },
  {
    name: "compress-here uses its folder and the defaults; all done runs the bar for 8 s, hovering holds it",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openQuick(page, lang);
      await page.eval(() => window.__kesraTest.clock.freeze());
      await launch(page, [{ kind: "compress_here", dir: "/home/u/out", paths: ["/home/u/notes.txt"] }]);
      await page.waitFor("the job to end", () => document.querySelector("[data-quick-state=done]") !== null);
      const [sent] = await calls(page, "compress_start");
      assert.equal(sent.opts.out_dir, "/home/u/out");
      assert.equal(sent.opts.mode, "random");
      assert.equal(await page.eval(() => document.querySelector("[data-quick-question]")), null);
      await page.waitFor("the copy", () => window.__kesraTest.fake.callsOf("password_copy").length === 1);
      await settle(page);
      assert.match((await rows(page))[0].result, TEXT[lang].copied);
      await fitShot(page, shot, "quick-done");
      assert.deepEqual(await page.axe(), []);
      await page.eval(() => {
        document.activeElement?.blur();
        window.__kesraTest.clock.advance(4000);
      });
      await settle(page);
      assert.equal(await page.eval(() => document.querySelector("[data-quick-bar]")?.dataset.quickBar), "4000");
      await page.eval(() => document.querySelector("[data-root=quick]").dispatchEvent(new PointerEvent("pointerenter")));
      await page.eval(() => window.__kesraTest.clock.advance(6000));
      await settle(page);
      assert.equal(await closed(page), false);
      await page.eval(() => document.querySelector("[data-root=quick]").dispatchEvent(new PointerEvent("pointerleave")));
      await page.eval(() => window.__kesraTest.clock.advance(3900));
      await settle(page);
      assert.equal(await closed(page), false);
      await page.eval(() => window.__kesraTest.clock.advance(100));
      await settle(page);
      assert.equal(await closed(page), true);
    },
  },
  {
    name: "a failed job, a pending question or an unanswered keep-password question keeps the panel open",
    async run(page, { lang }) {
      await openQuick(page, lang);
      await launch(
        page,
        [{ kind: "extract", paths: ["/home/u/kept.zip"] }],
        [[JOB(1), [{ event: "queued" }, "return", { event: "done", outcome: { dest: "/home/u/kept", entries: 1, bytes: 1, matched: "manual", encrypted: true, integrity: "authenticated", renamed: [], save_token: "tok-1" } }]]],
      );
      await page.waitFor("the keep question", () => document.querySelector("[data-keep-row]") !== null);
      await page.eval(() => window.__kesraTest.clock.advance(9000));
      await settle(page);
      assert.equal(await page.eval(() => document.querySelector("[data-quick-bar]")), null);
      assert.equal(await closed(page), false);
      await launch(page, [{ kind: "compress", paths: ["/home/u/second.zip"] }]);
      await page.waitFor("the question", () => document.querySelector("[data-quick-question]") !== null);
      await page.click("[data-keep-row] button:last-child");
      await settle(page);
      await page.eval(() => window.__kesraTest.clock.advance(9000));
      await settle(page);
      assert.equal(await closed(page), false);
      await page.click("[data-quick-question=archive] button:last-child");
      await launch(page, [{ kind: "extract", paths: ["/home/u/broken.zip"] }], [[JOB(2), [{ event: "queued" }, "return", { event: "error", code: "CORRUPT_ARCHIVE", message: "corrupt archive" }]]]);
      await page.waitFor("the failure", () => document.querySelector("[data-quick-error]") !== null);
      await page.eval(() => window.__kesraTest.clock.advance(9000));
      await settle(page);
      assert.equal(await closed(page), false);
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "closing while a job runs hands it back, shows the note, ignores a second click and closes 1.5 s later",
    async run(page, { lang, shot }) {
      await openQuick(page, lang);
      await launch(page, [{ kind: "compress_here", dir: "/home/u/out", paths: ["/home/u/big"] }], [[JOB(3), RUNNING]]);
      await page.waitFor("the running row", () => document.querySelector("[data-quick-state=running]") !== null);
      await page.eval(() => window.__kesraTest.clock.freeze());
      const close = await page.byRole("button", TEXT[lang].close);
      await close.click();
      await settle(page);
      assert.deepEqual(await calls(page, "panel_release"), [{ jobIds: [JOB(3)] }]);
      assert.equal(await text(page, "[data-quick-closing]"), TEXT[lang].closing);
      assert.equal(await page.eval(() => document.querySelector("[data-root=quick] header button").disabled), true);
      await page.keys("Escape");
      await settle(page);
      assert.equal((await calls(page, "panel_release")).length, 1);
      await fitShot(page, shot, "quick-closing");
      assert.deepEqual(await page.axe(), []);
      await page.eval(() => window.__kesraTest.clock.advance(1499));
      assert.equal(await closed(page), false);
      await page.eval(() => window.__kesraTest.clock.advance(1));
      assert.equal(await closed(page), true);
    },
  },
  {
    name: "a wrong typed password shows in danger and takes the focus; the retry uses the typed password",
    async run(page, { lang, shot }) {
      await openQuick(page, lang);
      await launch(page, [{ kind: "extract", paths: ["/home/u/photos.zip"] }], [[JOB(4), [{ event: "queued" }, "return", { event: "error", code: "NO_PASSWORD", message: "no password" }]]]);
      await page.waitFor("the field", () => document.activeElement?.matches("[data-quick-password]"));
      const field = await page.byRole("textbox", TEXT[lang].passwordFor);
      await page.eval(() => window.__kesraTest.fake.jobs.script("00000000-0000-4000-8000-000000000005", [{ event: "queued" }, "return", { event: "error", code: "WRONG_PASSWORD", message: "wrong password" }]));
      await field.fill("not-it");
      await page.keys("Enter");
      await settle(page);
      assert.equal((await calls(page, "extract_start")).at(-1).manualPassword, "not-it");
      await page.waitFor("the wrong password", () => document.querySelector("[data-quick-password-line]")?.classList.contains("text-danger-ink"));
      assert.equal(await text(page, "[data-quick-password-line]"), TEXT[lang].wrong);
      assert.equal(await page.eval(() => document.activeElement?.matches("[data-quick-password]") && document.activeElement.value), "");
      assert.equal((await rows(page)).length, 1);
      await fitShot(page, shot, "quick-wrong-password");
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "panel://take adds the handed rows with their questions; a taller panel keeps asking and scrolls past 480",
    async run(page, { lang, shot }) {
      await openQuick(page, lang);
      const handed = Array.from({ length: 9 }, (_, i) => ({
        job_id: JOB(20 + i),
        kind: "extract",
        title: `archive-${i}.zip`,
        inputs: [`/home/u/archive-${i}.zip`],
        status: i === 0 ? "running" : "waiting",
        confirm: i === 0 ? { count: 100000, exact: true } : null,
        conflict: null,
      }));
      await page.eval((h) => {
        window.__kesraTest.fake.state.handed = h.slice(0, 1);
        window.__kesraTest.fake.emit("panel://take");
      }, handed);
      await settle(page);
      assert.equal(await text(page, `[data-quick-job="${JOB(20)}"] p + p`), TEXT[lang].many);
      await fitShot(page, shot, "quick-handed");
      assert.deepEqual(await page.axe(), []);
      await page.eval((h) => {
        window.__kesraTest.fake.state.handed = h.slice(1);
        window.__kesraTest.fake.emit("panel://take");
      }, handed);
      await settle(page);
      assert.equal((await rows(page)).length, 9);
      await page.waitFor("the growth", () => window.__kesraTest.fake.callsOf("quick_place").at(-1).args.height === 480);
      const heights = (await calls(page, "quick_place")).map((a) => a.height);
      assert.ok(heights.every((h, i) => i === 0 || h >= heights[i - 1]));
      assert.ok(await page.eval(() => {
        const list = document.querySelector("[data-quick-list]");
        return list.scrollHeight > list.clientHeight;
      }));
    },
  },
  {
    name: "a step of a batch that fails adds its error row and the other requests are still handled",
    async run(page, { lang, shot }) {
      await openQuick(page, lang);
      await page.eval(() => window.__kesraTest.fake.world.missing.push("/home/u/gone.zip"));
      await launch(page, [
        { kind: "extract_to", dir: "/home/u/to", paths: ["/home/u/gone.zip", "/home/u/there.zip"], flat: false },
        { kind: "compress_here", dir: "/home/u/out", paths: ["/home/u/notes.txt"] },
      ]);
      await page.waitFor("both jobs", () => document.querySelectorAll("[data-quick-job]").length === 2);
      assert.deepEqual((await calls(page, "extract_start")).map((a) => [a.path, a.destDir]), [
        ["/home/u/gone.zip", "/home/u/to"],
        ["/home/u/there.zip", "/home/u/to"],
      ]);
      assert.equal((await calls(page, "compress_start")).length, 1);
      assert.equal(await text(page, "[data-quick-panel-error] p"), TEXT[lang].notFound);
      await fitShot(page, shot, "quick-panel-error");
      assert.deepEqual(await page.axe(), []);
    },
  },
];
