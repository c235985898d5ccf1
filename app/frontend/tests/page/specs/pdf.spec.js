// The PDF screen and its job cards: adding PDFs (not-PDFs counted, duplicates once), what a signed
// PDF shows, the options and the records they send, the blocked reasons, the password dialog, and
// each PDF card state with its next step.
import assert from "node:assert/strict";
import { calls, JOB, noToasts, settle, text } from "../archive-page.js";

const TEXT = {
  en: {
    title: "Encrypt a PDF",
    notAdded: "Files that are not PDFs were not added: 1",
    restrict: "To use no password, choose at least one restriction.",
    purge: "To move the original PDFs to the Trash, tick the confirmation.",
    encrypt2: "Encrypt 2",
    has: "The ledger has this PDF's password.",
    hasNot: "The ledger does not have this PDF's password.",
    restricted: "Restrictions added (opens without a password)",
    restrictions: "Restrictions: printing",
    each: "Encrypted 2. 1 failed.",
    encrypting: "Encrypting",
    enter: "Enter a password",
    close: "Close",
    kept: "Kept in the ledger.",
    signedRefusal: "signed.pdf: It is not encrypted because it has a digital signature. Encrypt the original document before it is signed.",
  },
  ja: {
    title: "PDF を暗号化",
    notAdded: "PDF ではないファイルは追加しませんでした：1 件",
    restrict: "パスワードなしにするには、制限をひとつ以上選んでください。",
    purge: "元の PDF をゴミ箱へ移すには、確認にチェックを入れてください。",
    encrypt2: "2 件を暗号化する",
    has: "台帳にこの PDF のパスワードがあります。",
    hasNot: "台帳にこの PDF のパスワードはありません。",
    restricted: "制限をつけました（パスワードなしで開けます）",
    restrictions: "制限：印刷",
    each: "2 件を暗号化しました。失敗は 1 件です。",
    encrypting: "暗号化中",
    enter: "パスワードを入力",
    close: "閉じる",
    kept: "台帳に残しました。",
    signedRefusal: "signed.pdf: 電子署名があるため暗号化しません。署名前の元の文書で暗号化してください。",
  },
};

async function openPdf(page, lang, scenario = "default") {
  await page.goto({ lang, scenario });
  await page.waitFor("the main frame", () => document.querySelector("[data-nav=pdf]") !== null);
  await page.click("[data-nav=pdf]");
  await page.waitFor("the PDF screen", () => document.querySelector("[data-pdf-view]") !== null);
}

async function add(page, paths) {
  await page.eval((p) => window.__kesraTest.app.page.pdfStaging.accept(p), paths);
  await settle(page);
}

// Screenshots show what the step is about.
const into = (page, selector) => page.eval((s) => document.querySelector(s)?.scrollIntoView({ block: "start" }), selector);

const entries = (page) =>
  page.eval(() => [...document.querySelectorAll("[data-pdf-entry]")].map((e) => [e.dataset.path, e.dataset.pdfEntry]));
const startDisabled = (page) => page.eval(() => document.querySelector("[data-pdf-start]")?.disabled ?? null);
const lastOpts = async (page) => (await calls(page, "pdf_protect_start")).at(-1)?.opts;
const cardOf = (page, id) =>
  page.eval((i) => {
    const c = document.querySelector(`[data-job="${i}"]`);
    return c && { state: c.dataset.pdfCard, line: c.querySelector("[data-status-line]")?.textContent.trim(), remedy: c.querySelector("[data-remedy]")?.dataset.remedy ?? null };
  }, id);

// How much taller the options card is than what it holds. A card laid out too tall at first loses
// the strip at its next layout, and with the view scrolled to its end everything in it then moves
// down under the pointer.
const optionsSlack = (page) =>
  page.eval(() => {
    const card = document.querySelector("[data-pdf-options]");
    const box = card.getBoundingClientRect();
    const style = getComputedStyle(card);
    const end = card.lastElementChild.getBoundingClientRect().bottom + parseFloat(style.paddingBottom) + parseFloat(style.borderBottomWidth);
    return Math.round(box.bottom - end);
  });

export default [
  {
    name: "adding: the empty screen, a.PDF, b.txt and a.PDF again give one entry and the count 1, Remove all",
    async run(page, { lang, shot }) {
      await openPdf(page, lang);
      assert.equal(await text(page, "[data-pdf-view] h1"), TEXT[lang].title);
      assert.equal(await page.eval(() => document.querySelector("[data-pdf-drop]").dataset.pdfDrop), "tall");
      await shot("pdf-empty");
      assert.deepEqual(await page.axe(), []);
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer(["/home/u/a.PDF", "/home/u/b.txt", "/home/u/a.PDF"]));
      await page.click("[data-pdf-choose]");
      await settle(page);
      const filters = await page.eval(() => window.__kesraTest.fake.calls.filter((c) => c.cmd === "plugin:dialog|open").map((c) => c.args.options.filters));
      assert.deepEqual(filters.at(-1)[0].extensions, ["pdf"]);
      assert.deepEqual(await entries(page), [["/home/u/a.PDF", "ok"]]);
      assert.equal(await text(page, "[data-not-pdf]"), TEXT[lang].notAdded);
      await add(page, ["/home/u/signed.pdf", "/home/u/locked.pdf", "/home/u/broken.pdf", "/home/u/pdfa.pdf"]);
      assert.deepEqual((await entries(page)).map((e) => e[1]), ["ok", "ok", "ok", "error", "ok"]);
      assert.equal(await page.eval(() => document.querySelector("[data-pdf-drop]").dataset.pdfDrop), "compact");
      await into(page, "[data-pdf-list]");
      await shot("pdf-filled");
      assert.deepEqual(await page.axe(), []);
      // A failed inspection stays on its entry and is not encryptable.
      assert.equal(await page.eval(() => window.__kesraTest.app.page.pdfStaging.encryptable.length), 2);
      await page.click("[data-pdf-remove-all]");
      await settle(page);
      assert.deepEqual(await entries(page), []);
      assert.equal(await page.eval(() => document.querySelector("[data-not-pdf]")), null);
    },
  },
  {
    name: "options: a signed PDF alone has none; restrictions only needs a restriction and sends it; purge sends verify",
    async run(page, { lang, shot }) {
      await openPdf(page, lang);
      await add(page, ["/home/u/signed.pdf"]);
      assert.equal(await page.eval(() => document.querySelector("[data-pdf-options]")), null);
      assert.ok(await page.eval(() => document.querySelector("[data-pdf-signed-line]") !== null));
      await page.click('[data-path="/home/u/signed.pdf"] button[aria-label]');
      await add(page, ["/home/u/report.pdf"]);
      await (await page.byRole("radio", lang === "en" ? "No password (restrictions only)" : "パスワードなし（制限だけ）")).click();
      await settle(page);
      assert.equal(await startDisabled(page), true);
      assert.equal(await text(page, "[data-pdf-blocked]"), TEXT[lang].restrict);
      await into(page, "[data-pdf-options]");
      await shot("pdf-options-blocked");
      assert.deepEqual(await page.axe(), []);
      await page.click('[data-restriction="noPrint"]');
      await settle(page);
      assert.equal(await startDisabled(page), false);
      await page.click("[data-pdf-start]");
      await settle(page);
      assert.deepEqual(await lastOpts(page), {
        mode: "random",
        restrict_only: true,
        manual_password: null,
        no_print: true,
        no_copy: false,
        no_modify: false,
        accept_pdfa: false,
        accept_xfa: false,
        note: "",
        purge: false,
        verify: null,
        out_dir: null,
      });
      // The started PDF left the list, and the card shows the restrictions.
      assert.deepEqual(await entries(page), []);
      await page.waitFor("the card to finish", () => document.querySelector("[data-pdf-card=done]") !== null);
      const card = await cardOf(page, (await page.eval(() => window.__kesraTest.app.page.jobs.jobs[0].id)));
      assert.ok(card.line.startsWith(TEXT[lang].restricted), card.line);
      assert.ok((await text(page, "[data-restrictions-line]")).startsWith(TEXT[lang].restrictions));
      assert.ok(await page.eval(() => document.querySelector("[data-owner-password]") !== null));
      await noToasts(page);
      await into(page, "[data-pdf-jobs]");
      await shot("pdf-card-restricted");
      assert.deepEqual(await page.axe(), []);

      // Purge: blocked until confirmed, then verify goes out as true.
      await add(page, ["/home/u/other.pdf"]);
      await page.click('[data-switch="pdf-purge"]');
      await settle(page);
      assert.equal(await text(page, "[data-pdf-blocked]"), TEXT[lang].purge);
      await page.click("[data-pdf-purge-confirm]");
      await settle(page);
      await into(page, "[data-pdf-purge-warning]");
      await shot("pdf-options-purge");
      assert.deepEqual(await page.axe(), []);
      await page.click("[data-pdf-start]");
      await settle(page);
      assert.deepEqual([(await lastOpts(page)).purge, (await lastOpts(page)).verify], [true, true]);
    },
  },
  {
    name: "PDF/A: two encryptable PDFs, one PDF/A, stay blocked until the tick; manual needs its password",
    async run(page, { lang, shot }) {
      await openPdf(page, lang, "pdf-default-password");
      await add(page, ["/home/u/plain.pdf", "/home/u/pdfa.pdf"]);
      assert.equal(await text(page, "[data-pdf-start]"), TEXT[lang].encrypt2);
      assert.equal(await startDisabled(page), true);
      // "confirm" explains itself by the checkbox on screen.
      assert.equal(await page.eval(() => document.querySelector("[data-pdf-blocked]")), null);
      await into(page, '[data-accept="pdfa"]');
      // Under load the engine may handle a click after the driver has answered: wait for its effect.
      await page.click('[data-accept="pdfa"]');
      await page.waitFor("the tick", () => document.querySelector('[data-accept="pdfa"]').checked);
      await settle(page);
      assert.equal(await startDisabled(page), false);
      await into(page, "[data-pdf-options]");
      await (await page.byRole("radio", lang === "en" ? "Ask each time" : "毎回指定")).click();
      await page.waitFor("the password field", () => document.querySelector("[data-pdf-manual]") !== null);
      assert.equal(await startDisabled(page), true);
      await page.fill("[data-pdf-manual]", "Tr0ub4dor&3");
      await settle(page);
      await into(page, "[data-pdf-options]");
      await shot("pdf-options-manual");
      assert.deepEqual(await page.axe(), []);
      await page.click("[data-pdf-start]");
      await settle(page);
      const opts = await lastOpts(page);
      assert.deepEqual([opts.mode, opts.manual_password, opts.accept_pdfa, opts.verify], ["manual", "Tr0ub4dor&3", true, null]);
      assert.deepEqual((await calls(page, "pdf_protect_start")).at(-1).paths, ["/home/u/plain.pdf", "/home/u/pdfa.pdf"]);
    },
  },
  {
    name: "the options card fits what it holds from its first layout, so nothing moves under the pointer",
    async run(page, { lang }) {
      await openPdf(page, lang, "pdf-default-password");
      await add(page, ["/home/u/plain.pdf", "/home/u/pdfa.pdf"]);
      // Measured before anything on the card is touched: a change on it lays it out again.
      assert.equal(await optionsSlack(page), 0, "just added");
      await page.click('[data-accept="pdfa"]');
      await page.waitFor("the tick", () => document.querySelector('[data-accept="pdfa"]').checked);
      await settle(page);
      assert.equal(await optionsSlack(page), 0, "after the tick");
      await page.click('[data-pdf-options] [role=radio]:nth-child(2)');
      await page.waitFor("the password field", () => document.querySelector("[data-pdf-manual]") !== null);
      await settle(page);
      assert.equal(await optionsSlack(page), 0, "with the password field");
    },
  },
  {
    name: "the unprotect dialog: known rows send a null password; a wrong password offers Enter a password, which replaces the job",
    async run(page, { lang, shot }) {
      await openPdf(page, lang);
      await add(page, ["/home/u/known-locked.pdf", "/home/u/locked.pdf"]);
      await page.click('[data-path="/home/u/known-locked.pdf"] [data-pdf-unprotect]');
      await page.waitFor("the dialog", () => document.querySelector("[data-pdf-password-dialog]") !== null);
      assert.equal(await text(page, "#pdf-password-known"), TEXT[lang].has);
      assert.equal(await page.eval(() => document.querySelector("[data-pdf-password-submit]").disabled), false);
      await shot("pdf-password-dialog");
      assert.deepEqual(await page.axe(), []);
      await page.click("[data-pdf-password-submit]");
      await settle(page);
      assert.deepEqual((await calls(page, "pdf_unprotect_start")).at(-1), { path: "/home/u/known-locked.pdf", password: null, outDir: null });

      await page.click('[data-path="/home/u/locked.pdf"] [data-pdf-unprotect]');
      await page.waitFor("the dialog", () => document.querySelector("[data-pdf-password-dialog]") !== null);
      assert.equal(await text(page, "#pdf-password-known"), TEXT[lang].hasNot);
      assert.equal(await page.eval(() => document.querySelector("[data-pdf-password-submit]").disabled), true);
      await page.fill("[data-pdf-password-dialog] input", "wrong");
      await page.keys("Enter");
      await page.waitFor("the failed card", () => document.querySelector("[data-pdf-card=error]") !== null);
      const failed = await page.eval(() => document.querySelector("[data-pdf-card=error]").dataset.job);
      assert.equal((await cardOf(page, failed)).remedy, "password");
      await noToasts(page);
      await into(page, "[data-pdf-jobs]");
      await shot("pdf-card-wrong-password");
      assert.deepEqual(await page.axe(), []);
      await page.click(`[data-job="${failed}"] [data-remedy] button`);
      await page.waitFor("the dialog", () => document.querySelector("[data-pdf-password-dialog]") !== null);
      assert.equal(await text(page, "#pdf-password-known"), TEXT[lang].hasNot);
      await page.fill("[data-pdf-password-dialog] input", "right");
      await page.click("[data-pdf-password-submit]");
      await page.waitFor("the keep row", () => document.querySelector("[data-keep-row]") !== null);
      assert.equal(await cardOf(page, failed), null);
      await noToasts(page);
      await into(page, "[data-pdf-jobs]");
      await shot("pdf-card-unprotected");
      assert.deepEqual(await page.axe(), []);
      await page.click("[data-keep-row] button");
      await page.waitFor("the answer", () => document.querySelector("[data-keep-answer]") !== null);
      assert.equal(await text(page, "[data-keep-answer]"), TEXT[lang].kept);
    },
  },
  {
    name: "PDF cards: refusals first, no percentage for protect-each, an owner copy moves the countdown, a PDF reason offers only Close",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openPdf(page, lang);
      // A running protect-each shows its stage without a percentage.
      await page.eval((id) => {
        window.__kesraTest.fake.jobs.script(id, [
          { event: "queued" },
          "return",
          { event: "progress", done: 1, total: 3, current: "/home/u/a.pdf", phase: "compress" },
          "pause",
        ]);
      }, JOB(501));
      await add(page, ["/home/u/a.pdf", "/home/u/signed.pdf", "/home/u/b.pdf", "/home/u/c.pdf"]);
      await page.click("[data-pdf-start]");
      await page.waitFor("the running card", () => document.querySelector("[data-pdf-card=running]") !== null);
      assert.equal((await cardOf(page, JOB(501))).line, TEXT[lang].encrypting);
      await into(page, "[data-pdf-jobs]");
      await shot("pdf-card-running");
      assert.deepEqual(await page.axe(), []);
      await page.click(`[data-job="${JOB(501)}"] header button`);
      await page.waitFor("the cancel", (id) => document.querySelector(`[data-job="${id}"][data-pdf-card=done]`) !== null, JOB(501));
      await page.eval((id) => window.__kesraTest.app.page.jobs.dismiss(id), JOB(501));

      // Each: the refused PDF's line first, then the boxes.
      await page.eval(() => window.__kesraTest.app.page.jobs.pdfProtect(["/home/u/a.pdf", "/home/u/signed.pdf", "/home/u/b.pdf"], { mode: "random", no_print: true }));
      await page.waitFor("the each card", () => document.querySelector('[data-pdf-result="each"]') !== null);
      const each = await page.eval(() => {
        const r = document.querySelector('[data-pdf-result="each"]');
        return { first: r.firstElementChild.dataset.eachRefused !== undefined, refused: r.querySelector("[data-each-refused]").textContent.trim(), boxes: r.querySelectorAll("[data-each-box]").length, line: r.closest("[data-pdf-card]").querySelector("[data-status-line]").textContent.trim() };
      });
      assert.deepEqual(each, { first: true, refused: TEXT[lang].signedRefusal, boxes: 2, line: TEXT[lang].each });
      await noToasts(page);
      await into(page, "[data-pdf-jobs]");
      await shot("pdf-card-each");
      assert.deepEqual(await page.axe(), []);

      // The owner copy starts the countdown on the record's password display, not on its own.
      const box = '[data-pdf-result="each"] [data-each-box]';
      await page.click(`${box} [data-owner-password] button[title]`);
      await page.waitFor("the countdown", (b) => document.querySelector(`${b} [data-countdown]`) !== null, box);
      assert.equal(await page.eval((b) => document.querySelector(`${b} [data-owner-password] [data-countdown]`), box), null);

      // A refusal with a PDF reason offers only Close.
      await page.eval((id) => {
        window.__kesraTest.fake.jobs.script(id, [
          { event: "queued" },
          "return",
          { event: "error", code: "PDF_REFUSED", message: "the PDF was refused", pdf_reason: "pdfa_needs_confirmation" },
        ]);
        return window.__kesraTest.app.page.jobs.pdfProtect(["/home/u/d.pdf"], { mode: "random" });
      }, JOB(502));
      await page.waitFor("the refused card", (id) => document.querySelector(`[data-job="${id}"][data-pdf-card=error]`) !== null, JOB(502));
      assert.equal((await cardOf(page, JOB(502))).remedy, "close");
      await noToasts(page);
      await into(page, "[data-pdf-jobs]");
      await shot("pdf-card-refused");
      assert.deepEqual(await page.axe(), []);
      await page.click(`[data-job="${JOB(502)}"] [data-remedy] button`);
      await settle(page);
      assert.equal(await cardOf(page, JOB(502)), null);
    },
  },
];
