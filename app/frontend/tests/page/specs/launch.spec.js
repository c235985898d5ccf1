// Launch requests in the main window: a burst is collected once, 400 ms after the last request;
// extract keeps duplicates, compress does not; the first organisation file wins; PDFs come before
// compression; nothing is taken while the ledger is not ready; a failing step does not stop the
// steps after it, nor does an archive that cannot start keep back the others.
import assert from "node:assert/strict";
import { calls, openArchive, settle, toasts } from "../archive-page.js";

function queue(page, request) {
  return page.eval((r) => {
    const fake = window.__kesraTest.fake;
    fake.state.launchQueue ??= [];
    fake.state.launchQueue.push({ label: "main", request: r });
    fake.emit("shell://request");
  }, request);
}

const advance = (page, ms) => page.eval((m) => window.__kesraTest.clock.advance(m), ms);
const takes = async (page) => (await calls(page, "take_launch_requests")).length;

export default [
  {
    name: "ten compress requests within 400 ms are taken once, each path once; extract keeps a repeated archive",
    async run(page, { lang }) {
      await openArchive(page, lang);
      await page.eval(() => window.__kesraTest.clock.freeze());
      await advance(page, 400);
      await settle(page);
      const before = await takes(page);
      for (let i = 0; i < 10; i++) {
        await queue(page, { kind: "compress", paths: [`/home/u/f${i % 3}.txt`] });
        await advance(page, 350);
      }
      await settle(page);
      assert.equal(await takes(page), before);
      await advance(page, 50);
      await settle(page);
      await settle(page);
      assert.equal(await takes(page), before + 1);
      assert.deepEqual((await calls(page, "compress_start")).map((a) => a.paths), [["/home/u/f0.txt", "/home/u/f1.txt", "/home/u/f2.txt"]]);

      await queue(page, { kind: "extract", paths: ["/home/u/a.zip", "/home/u/a.zip"] });
      await advance(page, 400);
      await settle(page);
      await settle(page);
      assert.deepEqual((await calls(page, "extract_start")).map((a) => a.path), ["/home/u/a.zip", "/home/u/a.zip"]);
    },
  },
  {
    name: "one collection: the first organisation file, the PDFs on their screen, then the compression screen",
    async run(page, { lang, shot }) {
      await openArchive(page, lang, "compress-main");
      await page.eval(() => window.__kesraTest.clock.freeze());
      await queue(page, { kind: "org", paths: ["/home/u/first.krorg"] });
      await queue(page, { kind: "org", paths: ["/home/u/second.krorg"] });
      await queue(page, { kind: "compress", paths: ["/home/u/notes.txt"] });
      await queue(page, { kind: "pdf_protect", paths: ["/home/u/a.pdf", "/home/u/a.pdf"] });
      await queue(page, { kind: "list", paths: ["/home/u/b.zip"] });
      await advance(page, 400);
      await page.waitFor("the compression screen", () => window.__kesraTest.app.page.staging.staged.length === 1);
      const state = await page.eval(() => {
        const p = window.__kesraTest.app.page;
        const order = window.__kesraTest.fake.calls.map((c) => c.cmd).filter((c) => c === "pdf_inspect" || c === "archive_input");
        return { org: p.status.orgFilePath, view: p.status.view, pdfs: p.pdfStaging.staged.map((e) => e.path), staged: [...p.staging.staged], order };
      });
      assert.deepEqual(state, {
        org: "/home/u/first.krorg",
        view: "archive",
        pdfs: ["/home/u/a.pdf"],
        staged: ["/home/u/notes.txt"],
        order: ["pdf_inspect", "archive_input"],
      });
      assert.equal((await calls(page, "compress_start")).length, 0);
      await shot("launch-staged");
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "nothing is taken while the ledger is not ready",
    async run(page, { lang }) {
      await page.goto({ lang, scenario: "problem-corrupt" });
      await page.waitFor("the problem screen", () => document.querySelector("[data-screen=problem]") !== null);
      await page.eval(() => window.__kesraTest.clock.freeze());
      await queue(page, { kind: "extract", paths: ["/home/u/a.zip"] });
      await advance(page, 1000);
      await settle(page);
      assert.equal(await takes(page), 0);
    },
  },
  {
    name: "a failing step shows its toast and the steps after it still run",
    async run(page, { lang }) {
      await openArchive(page, lang);
      await page.eval(() => window.__kesraTest.clock.freeze());
      await page.eval(() => window.__kesraTest.fake.failNext("identify_files", { code: "INPUT_NOT_FOUND", message: "input not found: /home/u/gone" }));
      await queue(page, { kind: "inspect", paths: ["/home/u/gone"] });
      await queue(page, { kind: "extract", paths: ["/home/u/a.zip"] });
      await advance(page, 400);
      await page.waitFor("the extraction", () => window.__kesraTest.fake.callsOf("extract_start").length === 1);
      assert.ok((await toasts(page)).includes(lang === "en" ? "The input file was not found." : "入力ファイルが見つかりません。"));
    },
  },
  {
    name: "an archive that cannot start shows its own toast and the archives after it still start",
    async run(page, { lang }) {
      await openArchive(page, lang);
      await page.eval(() => window.__kesraTest.clock.freeze());
      await page.eval(() => window.__kesraTest.fake.world.missing.push("/home/u/gone.zip", "/home/u/lost.zip"));
      for (const path of ["/home/u/a.zip", "/home/u/gone.zip", "/home/u/c.zip"]) await queue(page, { kind: "extract", paths: [path] });
      await queue(page, { kind: "extract_to", dir: "/home/u/to", paths: ["/home/u/lost.zip", "/home/u/d.zip"], flat: false });
      await advance(page, 400);
      await page.waitFor("every extraction", () => window.__kesraTest.fake.callsOf("extract_start").length === 5);
      await settle(page);
      const started = await page.eval(() => window.__kesraTest.app.page.jobs.jobs.map((j) => j.inputs[0]));
      assert.deepEqual([...started].sort(), ["/home/u/a.zip", "/home/u/c.zip", "/home/u/d.zip"]);
      const notFound = lang === "en" ? "The input file was not found." : "入力ファイルが見つかりません。";
      assert.equal((await toasts(page)).filter((t) => t === notFound).length, 2);
    },
  },
];
