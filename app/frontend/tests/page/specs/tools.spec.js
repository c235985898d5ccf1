// The help of a format Kesra-ZIP does not extract, on a failed extraction's card: its title, the
// plan, the tools with their official pages, the offer with the copies found here (a too-old one
// cannot be used), a closed chooser, turning a tool on, a changed tool and the policy's refusal.
import assert from "node:assert/strict";
import { calls, openArchive, settle, text } from "../archive-page.js";

const SEVEN_ZIP = { id: "seven_zip", name: "7-Zip", exe: "7zz", available: true };
const UN_RAR = { id: "un_rar", name: "UnRAR", exe: "unrar", available: true };
const LZH = { id: "lzh", name: "LZH", kind: "archive", builtin: "planned", tools: [SEVEN_ZIP] };
const RAR = { id: "rar", name: "RAR", kind: "archive", builtin: "no", tools: [SEVEN_ZIP, UN_RAR] };

const TEXT = {
  en: {
    title: "Unsupported format: A archive in LZH format",
    changedTitle: "An external tool needs to be checked: A archive in RAR format",
    planned: "We plan to make A archive in LZH format extractable in a future version of Kesra-ZIP.",
    tooOld: "· too old to use",
    hint: "Put the Linux version of 7-Zip from its official site (7zz, 25.00 or later) in ~/.local/bin and it will appear here.",
    turnedOn: "Turned on.",
    changed: "The external tool you turned on has since been updated or replaced. If that is fine, check again.",
  },
  ja: {
    title: "非対応の形式です：LZH 形式の圧縮ファイル",
    changedTitle: "外部ツールの確認が必要です：RAR 形式の圧縮ファイル",
    planned: "LZH 形式の圧縮ファイルは、Kesra-ZIP の今後の版で展開できるようにする予定です。",
    tooOld: "· 古い版のため使えません",
    hint: "7-Zip 公式サイトの Linux 版（7zz、25.00 以降）を ~/.local/bin に置くと、ここに表示されます。",
    turnedOn: "有効にしました。",
    changed: "有効にした外部ツールが、その後に更新または差し替えられています。問題なければ、もう一度確認してください。",
  },
};

// An extraction of path that fails with code and the format row; resolves to the card's selector.
async function failedExtraction(page, id, path, code, format) {
  await page.eval(
    (i, p, c, f) => {
      window.__kesraTest.fake.jobs.script(i, [{ event: "queued" }, "return", { event: "error", code: c, message: "unsupported format", format: f }]);
      return window.__kesraTest.app.page.jobs.extract(p);
    },
    id,
    path,
    code,
    format,
  );
  const card = `[data-job="${id}"]`;
  await page.waitFor("the failed card", (s) => document.querySelector(`${s}[data-job-card=error]`) !== null, card);
  await settle(page);
  await page.eval(() => window.__kesraTest.dismissToasts());
  return card;
}

const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

export default [
  {
    name: "a planned format with a tool: the plan, the tool's page, the offer, a too-old copy, a closed chooser, turning on",
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      const card = await failedExtraction(page, id(701), "/home/u/old.lzh", "UNSUPPORTED_FORMAT", LZH);
      assert.equal(await text(page, `${card} [data-status-line]`), TEXT[lang].title);
      await (await page.byRole("button", lang === "en" ? "To make it work" : "対応させるには")).click();
      await page.waitFor("the help", (s) => document.querySelector(`${s} [data-format-help]`) !== null, card);
      assert.equal(await text(page, `${card} [data-planned]`), TEXT[lang].planned);
      assert.equal(await page.eval((s) => document.querySelector(`${s} [data-no-way]`), card), null);
      await shot("tools-help");
      assert.deepEqual(await page.axe(), []);
      // The tool's name opens its page through the back end.
      await page.click(`${card} [data-tool-names] button`);
      await settle(page);
      assert.deepEqual(await calls(page, "open_tool_page"), [{ tool: "seven_zip" }]);

      await (await page.byRole("button", lang === "en" ? "Call it from Kesra-ZIP (for advanced users)" : "Kesra-ZIP から呼び出す（上級者向け）")).click();
      await page.waitFor("the offer's tools", (s) => document.querySelector(`${s} [data-tool=seven_zip]`) !== null, card);
      // Only the tools the format names; the too-old copy cannot be used; the 7-Zip hint.
      assert.equal(await page.eval((s) => document.querySelector(`${s} [data-tool=un_rar]`), card), null);
      const old = `${card} [data-candidate="/usr/bin/7z"]`;
      assert.ok((await text(page, old)).includes(TEXT[lang].tooOld));
      assert.equal(await page.eval((s) => document.querySelector(`${s} button`).disabled, old), true);
      assert.equal(await text(page, `${card} [data-seven-zip-hint]`), TEXT[lang].hint);
      await shot("tools-offer");
      assert.deepEqual(await page.axe(), []);

      // "Choose 7zz…" with the chooser closed changes nothing.
      await page.eval(() => window.__kesraTest.fake.dialogAnswers.push(null));
      await page.click(`${card} [data-tool=seven_zip] > div:last-child button`);
      await settle(page);
      assert.deepEqual((await calls(page, "external_tool_enable")).at(-1), { tool: "seven_zip", format: "lzh", path: null });
      assert.deepEqual(
        await page.eval((s) => [document.querySelector(`${s} [data-tool-error]`), document.querySelector(`${s} [data-tool-enabled]`)], card),
        [null, null],
      );
      await page.click(`${card} [data-candidate="/home/kesra/.local/bin/7zz"] button`);
      await page.waitFor("turned on", (s) => document.querySelector(`${s} [data-tool-enabled]`) !== null, card);
      assert.ok((await text(page, `${card} [data-tool-enabled]`)).startsWith(TEXT[lang].turnedOn));
      await shot("tools-turned-on");
      assert.deepEqual(await page.axe(), []);
      // "Extract again" runs the same extraction.
      await page.click(`${card} [data-tool-enabled] button`);
      await settle(page);
      assert.deepEqual((await calls(page, "extract_start")).map((a) => a.path), ["/home/u/old.lzh", "/home/u/old.lzh"]);
    },
  },
  {
    name: "a changed tool opens the offer at once with its warning; the policy's refusal shows the common text",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      const card = await failedExtraction(page, id(702), "/home/u/film.rar", "EXTERNAL_TOOL_CHANGED", RAR);
      assert.equal(await text(page, `${card} [data-status-line]`), TEXT[lang].changedTitle);
      await page.waitFor("the offer", (s) => document.querySelector(`${s} [data-tool=un_rar]`) !== null, card);
      assert.ok((await text(page, `${card} [data-format-help]`)).includes(TEXT[lang].changed));
      // The hint is for 7-Zip only.
      assert.equal(await page.eval((s) => document.querySelector(`${s} [data-tool=un_rar] [data-seven-zip-hint]`), card), null);
      await page.eval(() => (window.__kesraTest.fake.state.toolRefusal = { code: "POLICY_DENIED", message: "policy denied: external tools" }));
      await page.click(`${card} [data-candidate="/usr/bin/unrar"] button`);
      await page.waitFor("the refusal", (s) => document.querySelector(`${s} [data-tool-error]`) !== null, card);
      const refusal = await text(page, `${card} [data-tool-error]`);
      assert.ok(refusal && !refusal.startsWith("policy denied"), refusal);
      await shot("tools-changed-refused");
      assert.deepEqual(await page.axe(), []);
      // A refusal of the back end's checks shows its own message.
      await page.eval(() => (window.__kesraTest.fake.state.toolRefusal = { code: "INVALID_ARGUMENT", message: "invalid argument: /usr/bin/unrar is not UnRAR" }));
      await page.click(`${card} [data-candidate="/usr/bin/unrar"] button`);
      await page.waitFor("the message", (s) => document.querySelector(`${s} [data-tool-error]`)?.textContent.includes("is not UnRAR"), card);
    },
  },
];
