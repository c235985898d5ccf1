// The Compress / Extract screen's less travelled paths: the only-PDFs question and its three
// answers, the card of separate ZIPs with a failed item, the line of the ledger's passwords being
// tried and the ledger record the password came from, and the order of the next job beside
// running ones.
import assert from "node:assert/strict";
import { calls, dropOn, EACH_HALF_DONE, JOB, noToasts, openArchive, settle, staged, text } from "../archive-page.js";

const T = {
  en: {
    onlyTitle: "Only PDFs",
    encrypt: "Encrypt the PDFs",
    intoZip: "Put them into a ZIP",
    cancel: "Cancel",
    eachLine: "Created 1 of 2 · 1 failed",
    recorded: "Each ZIP's password was recorded in the ledger.",
    openFolder: "Open the destination folder",
    trying: "Trying the ledger's passwords (3 / 40)",
    from: (name) => `Opened with a password from the ledger (from ${name})`,
    opened: "Opened with",
    together: "At the same time",
    oneByOne: "One by one",
    notHere: "Not available here",
  },
  ja: {
    onlyTitle: "PDF だけです",
    encrypt: "PDF を暗号化する",
    intoZip: "ZIP にまとめる",
    cancel: "やめる",
    eachLine: "2 件中 1 件を作成 · 1 件失敗",
    recorded: "パスワードは ZIP ごとに台帳に記録しました。",
    openFolder: "保存先フォルダを開く",
    trying: "台帳のパスワードを試しています（3 / 40）",
    from: (name) => `台帳のパスワード（元：${name}）で開きました`,
    opened: "で開きました",
    together: "同時に",
    oneByOne: "順番に",
    notHere: "この環境では使えません",
  },
};

const PDFS = ["/home/u/a.pdf", "/home/u/b.pdf"];
const dialogTitle = (page) => page.eval(() => document.querySelector("[role=dialog] [role=heading]")?.textContent.trim() ?? null);
const pdfStaged = (page) => page.eval(() => window.__kesraTest.app.page.pdfStaging.staged.map((e) => e.path));
const view = (page) => page.eval(() => window.__kesraTest.app.page.status.view);

async function askOnly(page) {
  await dropOn(page, '[data-drop-target="compress"]', PDFS);
  await page.waitFor("the only-PDFs question", () => document.querySelector("[role=dialog]") !== null);
  await settle(page);
}

async function answer(page, name) {
  await (await page.byRole("button", name)).click();
  await page.waitFor("the dialog to close", () => document.querySelector("[role=dialog]") === null);
  await settle(page);
}

export default [
  {
    name: "only PDFs on the compress box ask first: Cancel stages nothing, Put them into a ZIP stages them, Encrypt the PDFs opens the PDF screen with them",
    async run(page, { lang, shot }) {
      const t = T[lang];
      await openArchive(page, lang, "only-pdf-question");
      await askOnly(page);
      assert.equal(await dialogTitle(page), t.onlyTitle);
      await shot("only-pdfs");
      assert.deepEqual(await page.axe(), []);
      await answer(page, t.cancel);
      assert.deepEqual([await staged(page), await pdfStaged(page), await view(page)], [[], [], "archive"]);

      await askOnly(page);
      await answer(page, t.intoZip);
      assert.deepEqual([await staged(page), await pdfStaged(page), await view(page)], [PDFS, [], "archive"]);

      // Staged ones aside, the next drop of PDFs asks again and can go to the PDF screen.
      await page.eval(() => window.__kesraTest.app.page.staging.clear());
      await askOnly(page);
      await answer(page, t.encrypt);
      await page.waitFor("the PDF screen", () => window.__kesraTest.app.page.status.view === "pdf");
      await page.waitFor("the PDFs read", () => window.__kesraTest.fake.callsOf("pdf_inspect").length === 2);
      assert.deepEqual(await pdfStaged(page), PDFS);
      assert.deepEqual(await staged(page), []);
      // Without the setting, PDFs on the compress box are staged at once.
      await openArchive(page, lang);
      await dropOn(page, '[data-drop-target="compress"]', PDFS);
      assert.equal(await page.eval(() => document.querySelector("[role=dialog]")), null);
      assert.deepEqual(await staged(page), PDFS);
    },
  },
  {
    name: "the card of separate ZIPs: the summary line, the ledger note, the failed item with its path, and the first result's folder",
    async run(page, { lang, shot }) {
      const t = T[lang];
      await openArchive(page, lang);
      await page.eval(
        (id, o) => {
          const t = window.__kesraTest;
          t.fake.jobs.script(id, [{ event: "queued" }, "return", { event: "started" }, { event: "done", outcome: o }]);
          return t.app.page.jobs.compressEach(["/home/u/a.txt", "/home/u/b.txt"], {}).then(() => null);
        },
        JOB(81),
        EACH_HALF_DONE,
      );
      const card = `[data-job="${JOB(81)}"]`;
      await page.waitFor("the finished card", (s) => document.querySelector(`${s} [data-each-result]`) !== null, card);
      assert.equal(await text(page, `${card} [data-status-line]`), t.eachLine);
      const lines = await page.eval(
        (s) => [...document.querySelectorAll(`${s} [data-each-result] p`)].map((p) => ({ text: p.textContent.trim(), title: p.title || null, danger: p.classList.contains("text-danger-ink") })),
        card,
      );
      assert.equal(lines[0].text, t.recorded);
      assert.equal(lines.length, 2);
      assert.ok(lines[1].text.startsWith("b.txt: "), lines[1].text);
      assert.deepEqual([lines[1].title, lines[1].danger], ["/home/u/b.txt", true]);
      await shot("each-card");
      await page.click(`${card} [data-each-result] button`);
      await page.waitFor("the folder shown", () => window.__kesraTest.fake.callsOf("reveal_in_folder").length > 0);
      assert.deepEqual((await calls(page, "reveal_in_folder")).map((a) => a.path), ["/home/u/a.zip"]);
    },
  },
  {
    name: "an extraction trying the ledger's passwords shows the count; opened by one, the card names the record it came from",
    async run(page, { lang, shot }) {
      const t = T[lang];
      await openArchive(page, lang);
      const record = await page.eval(() => {
        const r = window.__kesraTest.fake.world.ledger[3];
        return { id: r.id, label: r.label };
      });
      await page.eval(
        (id, source) => {
          const t = window.__kesraTest;
          t.fake.jobs.script(id, [
            { event: "queued" },
            "return",
            { event: "started" },
            { event: "progress", done: 0, total: 0, phase: "extract" },
            { event: "candidate", done: 3, total: 40 },
            "pause",
            {
              event: "done",
              outcome: {
                dest: "/home/u/foreign",
                entries: 3,
                bytes: 52000,
                matched: "ledger_search",
                record_id: null,
                format: "seven_zip",
                ledger_source: source,
                encrypted: true,
                integrity: "authenticated",
                tool: null,
                renamed: [],
              },
            },
          ]);
          return t.app.page.jobs.extract("/home/u/foreign.7z").then(() => null);
        },
        JOB(82),
        record.id,
      );
      const card = `[data-job="${JOB(82)}"]`;
      await page.waitFor("the candidate line", (s) => document.querySelector(`${s} [data-candidate-line]`) !== null, card);
      assert.equal(await text(page, `${card} [data-candidate-line]`), t.trying);
      await shot("trying-ledger");
      await page.eval((id) => window.__kesraTest.fake.jobs.advance(id), JOB(82));
      await page.waitFor("the finished card", (s) => document.querySelector(`${s} [data-extract-result]`) !== null, card);
      await page.waitFor(
        "the source line",
        (s, want) =>
          [...document.querySelectorAll(`${s} [data-extract-result] *`)].some((e) => e.textContent.trim() === want),
        card,
        t.from(record.label),
      );
      // How it was opened is said once: the record's line takes the place of the general one.
      const said = await page.eval(
        (s, opened) =>
          [...document.querySelectorAll(`${s} [data-extract-result] *`)]
            .filter((e) => e.children.length === 0 || [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()))
            .map((e) => [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join("").trim())
            .filter((line) => line.includes(opened)),
        card,
        t.opened,
      );
      assert.deepEqual(said, [t.from(record.label)]);
      assert.equal(await page.eval((s) => document.querySelector(`${s} [data-candidate-line]`), card), null);
      assert.deepEqual(await calls(page, "ledger_unlock_source"), [{ id: record.id }]);
      await page.still();
      await shot("opened-from-ledger");
    },
  },
  {
    name: "beside a running job in queue mode the order choice shows; At the same time starts the next job at once and then goes back",
    async run(page, { lang }) {
      const t = T[lang];
      await openArchive(page, lang);
      assert.equal(await page.eval(() => document.querySelector("[data-job-order]")), null);
      await page.eval((id) => {
        const t = window.__kesraTest;
        t.fake.jobs.script(id, [{ event: "queued" }, "return", { event: "started" }, { event: "progress", done: 10, total: 100, phase: "compress" }, "pause"]);
        return t.app.page.jobs.compress(["/home/u/first.txt"], {}).then(() => null);
      }, JOB(83));
      await dropOn(page, '[data-drop-target="compress"]', ["/home/u/second.txt"]);
      await page.waitFor("the order choice", () => document.querySelector("[data-job-order] [role=radiogroup]") !== null);
      assert.equal(await page.eval(() => document.querySelector("[data-job-order] [role=radio][aria-checked=true]").textContent.trim()), t.oneByOne);
      await (await page.byRole("radio", t.together)).click();
      await page.waitFor("At the same time chosen", (want) => document.querySelector("[data-job-order] [role=radio][aria-checked=true]")?.textContent.trim() === want, t.together);
      await noToasts(page);
      await page.click("[data-start]");
      await page.waitFor("the second job started at once", () => window.__kesraTest.fake.callsOf("job_start_now").length === 1);
      const second = (await page.eval(() => window.__kesraTest.app.page.jobs.jobs.map((j) => j.id))).find((id) => id !== JOB(83));
      assert.deepEqual(await calls(page, "job_start_now"), [{ jobId: second }]);
      // The choice holds for one job: the next waits its turn again.
      await dropOn(page, '[data-drop-target="compress"]', ["/home/u/third.txt"]);
      await page.waitFor("One by one again", (want) => document.querySelector("[data-job-order] [role=radio][aria-checked=true]")?.textContent.trim() === want, t.oneByOne);
      await noToasts(page);
      await page.click("[data-start]");
      await page.waitFor("the third job", () => window.__kesraTest.fake.callsOf("compress_start").length === 3);
      await settle(page);
      assert.equal((await calls(page, "job_start_now")).length, 1);
    },
  },
  {
    name: "a ZIP without a ledger record: its share menu holds only the disabled Not available here",
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      const outcome = {
        id: null,
        output: "/home/u/plain.zip",
        entries: 2,
        bytes_in: 2000,
        bytes_out: 1500,
        password_generated: false,
        encrypted: false,
        verified: true,
        sha256: "3fa9c1d2".repeat(8),
        warnings: [],
        purge: null,
      };
      await page.eval(
        (id, o) => {
          const t = window.__kesraTest;
          t.fake.jobs.script(id, [{ event: "queued" }, "return", { event: "started" }, { event: "done", outcome: o }]);
          return t.app.page.jobs.compress(["/home/u/plain.txt"], {}).then(() => null);
        },
        JOB(84),
        outcome,
      );
      const card = `[data-job="${JOB(84)}"]`;
      await page.waitFor("the finished card", (s) => document.querySelector(`${s} [data-compress-result] [data-share-menu]`) !== null, card);
      await noToasts(page);
      await page.click(`${card} [data-share-menu]`);
      await page.waitFor("the menu", () => document.querySelector("[data-share-items]") !== null);
      const items = await page.eval(() =>
        [...document.querySelectorAll("[data-share-items] [role=menuitem]")].map((e) => ({ text: e.textContent.trim(), disabled: e.hasAttribute("data-disabled") || e.getAttribute("aria-disabled") === "true" })),
      );
      assert.deepEqual(items, [{ text: T[lang].notHere, disabled: true }]);
      await shot("share-not-here");
      await page.eval(() => [...document.querySelectorAll("[data-share-items] [role=menuitem]")][0].click());
      await settle(page);
      assert.deepEqual([await calls(page, "mail_copy"), await calls(page, "password_copy")], [[], []]);
    },
  },
];
