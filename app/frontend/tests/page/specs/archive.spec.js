// The Compress / Extract screen's drop zone and staging: the boxes and their save lines, the
// highlight of the target under a drag, what a drop does by where it lands, the question dialogs
// (their focus, Escape), and that no drop acts on the problem screen.
import assert from "node:assert/strict";
import { calls, dropOn, noToasts, openArchive, settle, staged, text } from "../archive-page.js";

const TEXT = {
  en: {
    compress: "Compress",
    compressTarget: "You can also drop files here to Compress",
    line: "Password: Generated · Save to: Same place as the original",
    extractLine: "Extract to: Same place as the archive",
    isArchive: "a.zip is an archive (ZIP)",
    extract: "Extract",
    each: "Make separate ZIPs?",
    eachText: "Makes 12 items in Photos into separate ZIPs (12). 12 records are added to the ledger too.",
    putInOne: "Put them in one",
  },
  ja: {
    compress: "圧縮",
    compressTarget: "ここにドロップして圧縮",
    line: "パスワード：ランダム生成 · 保存先：元と同じ場所",
    extractLine: "展開先：圧縮ファイルと同じ場所",
    isArchive: "a.zip は圧縮ファイル（ZIP）です",
    extract: "展開する",
    each: "別々の ZIP にしますか？",
    eachText: "Photos の中の 12 項目を、それぞれ別の ZIP にします（12 個）。台帳にも 12 件記録されます。",
    putInOne: "1 つにまとめる",
  },
};

const dialog = (page) =>
  page.eval(() => {
    const d = document.querySelector("[role=dialog]");
    return d && { title: d.querySelector("[role=heading]")?.textContent.trim(), focused: document.activeElement?.textContent.trim() };
  });

export default [
  {
    name: "the drop zone: boxes, their lines, the highlight under a drag and the inspect strip",
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      assert.equal(await text(page, "[data-save-line=\"compress\"] span"), TEXT[lang].line);
      assert.equal(await text(page, "[data-save-line=\"extract\"] span"), TEXT[lang].extractLine);
      assert.ok(await page.eval(() => document.querySelector("[data-drop-hint]") !== null));
      await shot("drop-zone");
      assert.deepEqual(await page.axe(), []);
      // A drag over the compress box marks it and shows the strip.
      await page.eval(() => {
        const r = document.querySelector('[data-drop-target="compress"]').getBoundingClientRect();
        const position = { x: r.left + 20, y: r.top + 20 };
        window.__kesraTest.fake.emit("drag://enter", { paths: ["/home/u/a.txt"], position });
        window.__kesraTest.fake.emit("drag://over", { position });
      });
      await settle(page);
      assert.equal(await text(page, "#drop-compress-title"), TEXT[lang].compressTarget);
      assert.ok(await page.eval(() => document.querySelector('[data-drop-target="inspect"]') !== null));
      await shot("drop-zone-dragging");
      assert.deepEqual(await page.axe(), []);
      await page.eval(() => window.__kesraTest.fake.emit("drag://leave", {}));
      await settle(page);
      assert.equal(await text(page, "#drop-compress-title"), TEXT[lang].compress);
      // "Change" opens the settings at their category.
      await page.click("[data-save-line=\"compress\"] button");
      await page.waitFor("the compress settings", () => document.querySelector('[data-settings-category="compress"]') !== null);
      assert.deepEqual(
        await page.eval(() => [window.__kesraTest.app.page.status.view, window.__kesraTest.app.page.status.settingsCategory]),
        ["settings", null],
      );
    },
  },
  {
    name: "drops by where they land: archives outside the boxes extract, a mix is staged, a path stays once",
    async run(page, { lang }) {
      await openArchive(page, lang);
      await dropOn(page, null, ["/home/u/a.zip", "/home/u/b.7z"]);
      assert.deepEqual((await calls(page, "extract_start")).map((a) => a.path), ["/home/u/a.zip", "/home/u/b.7z"]);
      assert.deepEqual(await staged(page), []);
      await dropOn(page, null, ["/home/u/a.zip", "/home/u/notes.txt"]);
      assert.deepEqual(await staged(page), ["/home/u/a.zip", "/home/u/notes.txt"]);
      await dropOn(page, '[data-drop-target="compress"]', ["/home/u/notes.txt", "/home/u/c.txt"]);
      assert.deepEqual(await staged(page), ["/home/u/a.zip", "/home/u/notes.txt", "/home/u/c.txt"]);
      // A drop without usable paths stages nothing.
      await dropOn(page, '[data-drop-target="compress"]', []);
      assert.equal((await staged(page)).length, 3);
      // The extract box extracts whatever lands on it.
      await dropOn(page, '[data-drop-target="extract"]', ["/home/u/d.rar"]);
      assert.deepEqual((await calls(page, "extract_start")).map((a) => a.path).slice(-1), ["/home/u/d.rar"]);
    },
  },
  {
    name: "one ZIP on the compress box starts without the question; outside, the question asks and Escape cancels",
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      await dropOn(page, '[data-drop-target="compress"]', ["/home/u/a.zip"]);
      await page.click("[data-start]");
      await settle(page);
      assert.deepEqual(await calls(page, "archive_input"), []);
      assert.deepEqual((await calls(page, "compress_start")).map((a) => a.paths), [["/home/u/a.zip"]]);

      await dropOn(page, null, ["/home/u/a.zip", "/home/u/b.txt"]);
      await page.click('[data-staged-list] [aria-label*="b.txt"]');
      await page.click("[data-start]");
      await page.waitFor("the question", () => document.querySelector("[role=dialog]") !== null);
      await settle(page);
      assert.deepEqual(await dialog(page), { title: TEXT[lang].isArchive, focused: TEXT[lang].extract });
      await shot("question-archive");
      assert.deepEqual(await page.axe(), []);
      await page.keys("Escape");
      await page.waitFor("the dialog to close", () => document.querySelector("[role=dialog]") === null);
      await settle(page);
      assert.equal((await calls(page, "compress_start")).length, 1);
      assert.equal((await calls(page, "extract_start")).length, 0);
      assert.deepEqual(await staged(page), ["/home/u/a.zip"]);
    },
  },
  {
    name: "a folder of 12 asks with its name and 12; Escape starts nothing, Put them in one makes one ZIP",
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      await page.eval(() => {
        window.__kesraTest.fake.world.folders["/home/u/Photos"] = Array.from({ length: 12 }, (_, i) => `p${i}.jpg`);
      });
      await dropOn(page, '[data-drop-target="compress"]', ["/home/u/Photos"]);
      await page.click("[data-start-each]");
      await page.waitFor("the question", () => document.querySelector("[role=dialog]") !== null);
      await settle(page);
      assert.deepEqual(await dialog(page), { title: TEXT[lang].each, focused: TEXT[lang].putInOne });
      assert.equal(await text(page, "[role=dialog] [role=heading] + *"), TEXT[lang].eachText);
      await shot("question-each");
      assert.deepEqual(await page.axe(), []);
      await page.keys("Escape");
      await page.waitFor("the dialog to close", () => document.querySelector("[role=dialog]") === null);
      await settle(page);
      assert.deepEqual([await calls(page, "compress_start"), await calls(page, "compress_each_start")], [[], []]);
      assert.deepEqual(await staged(page), ["/home/u/Photos"]);
      await page.click("[data-start-each]");
      await page.waitFor("the question", () => document.querySelector("[role=dialog]") !== null);
      await (await page.byRole("button", TEXT[lang].putInOne)).click();
      await settle(page);
      assert.deepEqual((await calls(page, "compress_start")).map((a) => a.paths), [["/home/u/Photos"]]);
      assert.deepEqual(await staged(page), []);
    },
  },
  {
    name: "staged folders, an empty one too, show a folder icon and files a file icon",
    async run(page, { lang }) {
      await openArchive(page, lang);
      await page.eval(() => {
        const folders = window.__kesraTest.fake.world.folders;
        folders["/home/u/Photos"] = ["p1.jpg", "p2.jpg"];
        folders["/home/u/Empty"] = [];
      });
      await dropOn(page, '[data-drop-target="compress"]', ["/home/u/Photos", "/home/u/notes.txt", "/home/u/Empty"]);
      const icons = () =>
        [...document.querySelectorAll("[data-staged-list] li")].map(
          (li) => `${li.querySelector("[title]").getAttribute("title")} ${li.querySelector("[data-staged-folder]") ? "folder" : "file"}`,
        );
      await page.waitFor("the folder icons", () => document.querySelectorAll("[data-staged-folder]").length === 2);
      await settle(page);
      assert.deepEqual(await page.eval(icons), ["/home/u/Photos folder", "/home/u/notes.txt file", "/home/u/Empty folder"]);
      await page.click('[data-staged-list] [aria-label*="Photos"]');
      await dropOn(page, '[data-drop-target="compress"]', ["/home/u/Photos"]);
      await page.waitFor("the folder icons", () => document.querySelectorAll("[data-staged-folder]").length === 2);
      await settle(page);
      assert.deepEqual(await page.eval(icons), ["/home/u/notes.txt file", "/home/u/Empty folder", "/home/u/Photos folder"]);
    },
  },
  {
    name: "a drop on the ledger screen switches to this screen; no drop acts on the problem screen",
    async run(page, { lang }) {
      await openArchive(page, lang);
      await page.eval(() => (window.__kesraTest.app.page.status.view = "ledger"));
      await settle(page);
      await page.eval(() => window.__kesraTest.fake.drop(["/home/u/x.txt"]));
      await settle(page);
      assert.deepEqual(
        [await page.eval(() => window.__kesraTest.app.page.status.view), await staged(page)],
        ["archive", ["/home/u/x.txt"]],
      );
      await page.goto({ lang, scenario: "problem-corrupt" });
      await page.waitFor("the problem screen", () => document.querySelector('[data-screen="problem"]') !== null);
      await page.eval(() => window.__kesraTest.fake.drop(["/home/u/a.zip", "/home/u/y.txt"]));
      await settle(page);
      assert.deepEqual([await staged(page), await calls(page, "extract_start")], [[], []]);
    },
  },
  {
    name: "the screen in the dark: drop zone, compress section with its details and purge warning, cards and a dialog",
    async run(page, { lang, shot }) {
      await openArchive(page, lang, "theme-dark");
      await page.waitFor("the dark theme", () => document.documentElement.classList.contains("dark"));
      await shot("dark-drop-zone", "dark");
      assert.deepEqual(await page.axe(), []);
      await dropOn(page, '[data-drop-target="compress"]', ["/home/u/Photos", "/home/u/report.txt"]);
      await page.click("[data-summary] button");
      await page.click("[data-switch=\"purge\"]");
      await settle(page);
      await shot("dark-compress", "dark");
      assert.deepEqual(await page.axe(), []);
      await page.click("[data-purge-confirm]");
      await page.eval(() => (window.__kesraTest.fake.world.settings.clipboard.auto_copy = false));
      await page.click("[data-start]");
      await settle(page);
      await page.eval(() => {
        const t = window.__kesraTest;
        t.fake.jobs.script("00000000-0000-4000-8000-000000000031", [
          { event: "queued" },
          "return",
          { event: "progress", done: 300, total: 1000, current: "docs/plan.odt", phase: "extract" },
          "pause",
        ]);
        t.fake.jobs.script("00000000-0000-4000-8000-000000000032", [
          { event: "queued" },
          "return",
          { event: "error", code: "AUTH_FAILED", message: "authentication failed" },
        ]);
        return t.app.page.jobs
          .extract("/home/u/plan.zip")
          .then(() => t.app.page.jobs.extract("/home/u/bad.zip"))
          .then(() => null);
      });
      await settle(page);
      await page.eval(() => document.querySelector("main").scrollTo(0, 0));
      await shot("dark-cards", "dark");
      assert.deepEqual(await page.axe("main"), []);
      await noToasts(page);
      await dropOn(page, null, ["/home/u/a.zip", "/home/u/b.txt"]);
      await page.click('[data-staged-list] [aria-label*="b.txt"]');
      await page.click("[data-start]");
      await page.waitFor("the question", () => document.querySelector("[role=dialog]") !== null);
      await settle(page);
      await shot("dark-question", "dark");
      assert.deepEqual(await page.axe(), []);
      await page.keys("Escape");
    },
  },
];
