// "What is this file?": the results in the main window (a photo with its apps, a program whose
// guide cautions, a mismatch without extension, a folder, a missing file, an unknown file), the
// links hidden without web links, and the identify window with its title and "Checking…".
import assert from "node:assert/strict";
import { calls, openArchive, settle, text } from "../archive-page.js";

const TEXT = {
  en: {
    folder: "Folders cannot be checked. Choose the files inside.",
    missing: "The input file was not found.",
    caution: "Run it only if you trust where it came from.",
    program: "Opening it runs it as a program.",
    mismatch: "The extension (.) and the contents do not agree. The contents are Archive. Do not open it just because of its extension.",
    unknown: "File of an unknown type",
    unknownConfidence: "Could not be identified",
    photo: "JPEG (JPEG image)",
    sources: "Apache Tika (image/jpeg) / PRONOM fmt/43",
    checking: "Checking…",
  },
  ja: {
    folder: "フォルダーは調べられません。中のファイルを選んでください。",
    missing: "入力ファイルが見つかりません。",
    caution: "出どころを信頼できるときだけ実行してください。",
    program: "開くとプログラムとして実行されます。",
    mismatch: "拡張子（.）と中身が食い違っています。中身は圧縮ファイルです。拡張子を信じて開かないでください。",
    unknown: "種類を判別できないファイル",
    unknownConfidence: "判別できず",
    photo: "JPEG（JPEG image）",
    sources: "Apache Tika（image/jpeg） / PRONOM fmt/43",
    checking: "調べています…",
  },
};

const PATHS = ["/home/u/photo.jpg", "/home/u/setup.exe", "/home/u/mismatch", "/home/u/Docs", "/home/u/gone.txt", "/home/u/blob.bin"];

async function identifyInMain(page, lang, scenario = "default") {
  await openArchive(page, lang, scenario);
  await page.eval(() => {
    const fake = window.__kesraTest.fake;
    fake.world.folders["/home/u/Docs"] = ["a.txt"];
    fake.world.missing.push("/home/u/gone.txt");
  });
  await page.eval((p) => window.__kesraTest.fake.queueDialogAnswer(p), PATHS);
  await (await page.byRole("button", lang === "en" ? "What is this file?" : "何のファイルか調べる")).click();
  await page.waitFor("the results", () => document.querySelectorAll("[data-identify-item]").length === 6);
}

const item = (page, n) =>
  page.eval((i) => {
    const el = document.querySelectorAll("[data-identify-item]")[i];
    const q = (s) => el.querySelector(s)?.textContent.replace(/\s+/g, " ").trim() ?? null;
    return {
      name: q("[data-identified-name]"),
      error: q("[data-identify-error]"),
      warnings: [...el.querySelectorAll("[data-warning]")].map((w) => w.textContent.trim()),
      caution: q("[data-caution]"),
      badges: el.querySelectorAll("[data-tone=accent]").length,
      details: el.querySelector("[data-details]") !== null,
      basis: el.querySelector("[data-basis]") !== null,
      links: [...el.querySelectorAll("[data-guide-link]")].map((b) => b.title),
      plain: [...el.querySelectorAll("[data-guide-app]")].map((b) => b.textContent.trim()),
      hosts: el.querySelector("[data-guide-apps]")?.textContent.includes("apps.microsoft.com") ?? false,
    };
  }, n);

function queue(page, label, request) {
  return page.eval(
    (l, r) => {
      const fake = window.__kesraTest.fake;
      fake.state.launchQueue ??= [];
      fake.state.launchQueue.push({ label: l, request: r });
      if (l === fake.label) fake.emit("shell://request");
    },
    label,
    request,
  );
}

export default [
  {
    name: "results in the main window: folder and missing texts, caution for the program, mismatch, unknown, sources",
    async run(page, { lang, shot }) {
      await identifyInMain(page, lang);
      assert.deepEqual((await calls(page, "identify_files")).at(-1).paths, PATHS);
      const photo = await item(page, 0);
      assert.equal(photo.name, TEXT[lang].photo);
      assert.deepEqual([photo.badges, photo.details, photo.basis, photo.links, photo.plain.length, photo.hosts], [1, true, true, ["https://apps.microsoft.com/detail/photos"], 1, true]);
      assert.equal(await page.eval(() => document.querySelector("[data-references]")?.textContent.trim()), TEXT[lang].sources);
      const program = await item(page, 1);
      assert.deepEqual([program.caution, program.warnings.includes(TEXT[lang].program)], [TEXT[lang].caution, false]);
      assert.deepEqual((await item(page, 2)).warnings, [TEXT[lang].mismatch]);
      assert.equal((await item(page, 3)).error, TEXT[lang].folder);
      assert.equal((await item(page, 4)).error, TEXT[lang].missing);
      const unknown = await item(page, 5);
      assert.deepEqual([unknown.name, unknown.badges, unknown.details, unknown.basis], [TEXT[lang].unknown, 0, false, false]);
      assert.equal(await page.eval(() => [...document.querySelectorAll("[data-confidence]")].at(-1).textContent.trim()), TEXT[lang].unknownConfidence);
      await shot("identify-results");
      assert.deepEqual(await page.axe(), []);
      // A guide link goes through the back end only.
      await page.click("[data-guide-link]");
      await settle(page);
      assert.deepEqual(await calls(page, "open_guide_link"), [{ url: "https://apps.microsoft.com/detail/photos" }]);
      // Closing the result clears it, and the drop zone is tall again.
      await page.click('[data-identify-results="main"] header button');
      await settle(page);
      assert.equal(await page.eval(() => document.querySelector("[data-identify-results]")), null);
    },
  },
  {
    name: "without web links the apps are plain text with no host; the card in a failed extraction",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await identifyInMain(page, lang, "no-web-links");
      const photo = await item(page, 0);
      assert.deepEqual([photo.links, photo.plain.length, photo.hosts], [[], 2, false]);
      await shot("identify-results-no-links");
      assert.deepEqual(await page.axe(), []);
      await page.click('[data-identify-results="main"] header button');
      // An extraction that fails on a file that is no archive shows its identification.
      await page.eval(() => {
        const fake = window.__kesraTest.fake;
        fake.jobs.script("00000000-0000-4000-8000-000000000601", [
          { event: "queued" },
          "return",
          { event: "error", code: "UNSUPPORTED_FORMAT", message: "unsupported format", reason: "unrecognized", format: { id: "unknown", name: "Unknown", kind: "not_archive", builtin: "no", tools: [] } },
        ]);
        return window.__kesraTest.app.page.jobs.extract("/home/u/setup.exe");
      });
      await page.waitFor("the identification box", () => document.querySelector("[data-identification-box] [data-identification]") !== null);
      assert.equal(await text(page, "[data-identification-box] [data-caution]"), TEXT[lang].caution);
      await page.eval(() => window.__kesraTest.dismissToasts());
      await shot("identify-job-card");
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "the identify window: Checking… without requests, the file's name with one result, the generic title with two",
    async run(page, { lang, shot }) {
      await page.goto({ lang, label: "identify" });
      await settle(page);
      await page.settle(300);
      assert.equal(await text(page, "[data-identify-checking]"), TEXT[lang].checking);
      await shot("identify-window-checking");
      assert.deepEqual(await page.axe(), []);
      await queue(page, "identify", { kind: "inspect", paths: ["/home/u/photo.jpg"] });
      await queue(page, "identify", { kind: "list", paths: ["/home/u/a.zip"] });
      await page.waitFor("one result", () => document.querySelectorAll("[data-identify-item]").length === 1);
      await settle(page);
      assert.equal(await page.eval(() => window.__kesraTest.fake.state.title), "photo.jpg");
      assert.equal(await page.eval(() => document.querySelector('[data-identify-results="popup"] header button')), null);
      await shot("identify-window-one");
      assert.deepEqual(await page.axe(), []);
      await queue(page, "identify", { kind: "inspect", paths: ["/home/u/setup.exe", "/home/u/blob.bin"] });
      await page.waitFor("two results", () => document.querySelectorAll("[data-identify-item]").length === 2);
      await settle(page);
      assert.equal(await page.eval(() => window.__kesraTest.fake.state.title), null);
      await shot("identify-window-two");
      assert.deepEqual(await page.axe(), []);
      await (await page.byRole("button", lang === "en" ? "Open Kesra-ZIP" : "Kesra-ZIP を開く")).click();
      await settle(page);
      assert.equal((await calls(page, "show_main_window")).length, 1);
    },
  },
];
