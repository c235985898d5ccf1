// The list window: an archive's entries without extracting it, the cut at 5000 entries, hidden
// names, encrypted entries, formats that cannot be listed, the name filter, several archives with
// their choice, the title, and a late answer for an archive no longer chosen.
import assert from "node:assert/strict";
import { calls, settle, text } from "../archive-page.js";

const TEXT = {
  en: {
    total7000: "· 7,000 items",
    truncated: "Showing only the first 5,000 items (7,000 in all)",
    hidden: "File names are encrypted too, so the list cannot be shown.",
    encrypted: "Encrypted",
    entryLock: "Encrypted",
    noMatch: "No matching items",
    unsupported: "The contents of this format cannot be listed (ZIP, 7z and RAR are supported)",
    notFound: "The input file was not found.",
    loading: "Loading…",
    filter: "Filter by name",
  },
  ja: {
    total7000: "· 7,000 項目",
    truncated: "先頭の 5,000 項目だけ表示しています（全部で 7,000 項目）",
    hidden: "ファイル名も暗号化されているため、一覧を表示できません。",
    encrypted: "暗号化あり",
    entryLock: "暗号化",
    noMatch: "該当する項目がありません",
    unsupported: "この形式の中身は一覧できません（ZIP・7z・RAR に対応しています）",
    notFound: "入力ファイルが見つかりません。",
    loading: "読み込み中…",
    filter: "名前で絞り込み",
  },
};

// Entries named in order: every 50th a folder, every `encryptedEvery`-th file encrypted.
function generated(count, encryptedEvery = 0) {
  const entries = Array.from({ length: count }, (_, i) => ({
    path: i % 50 === 0 ? `folder-${i / 50}/` : `folder-${Math.floor(i / 50)}/file-${i}.txt`,
    size: i % 50 === 0 ? 0 : 1000 + i,
    is_dir: i % 50 === 0,
    encrypted: encryptedEvery > 0 && i % 50 !== 0 && i % encryptedEvery === 0,
  }));
  return { format: "zip", entries, encrypted: encryptedEvery > 0 };
}

const LISTINGS = {
  "/home/u/big.zip": generated(7000),
  "/home/u/some-locked.zip": { ...generated(12, 5), format: "zip" },
  "/home/u/secret.7z": { format: "seven_zip", names_hidden: true, total: 40 },
  "/home/u/disk.iso": { fails: { code: "UNSUPPORTED_FORMAT", message: "unsupported format: iso" } },
  "/home/u/small.rar": {
    format: "rar",
    entries: [
      { path: "<b>bold</b>.txt", size: 3, is_dir: false, encrypted: false },
      { path: "Docs/", size: 0, is_dir: true, encrypted: false },
    ],
  },
};

async function openList(page, lang, paths, scenario = "default") {
  await page.goto({ label: "list", lang, scenario });
  await page.eval((listings) => (window.__kesraTest.fake.state.listings = listings), LISTINGS);
  if (paths) await hand(page, paths);
}

async function hand(page, paths) {
  await page.eval((p) => {
    const fake = window.__kesraTest.fake;
    (fake.state.launchQueue ??= []).push({ label: "list", request: { kind: "list", paths: p } });
    fake.emit("shell://request");
    window.__kesraTest.clock.advance(250);
  }, paths);
  await settle(page);
}

const rowCount = (page) => page.eval(() => document.querySelectorAll("[data-list-entry]").length);

async function filter(page, value) {
  await page.fill("[data-list-filter]", value);
  await settle(page);
}

export default [
  {
    name: "7000 entries: the count, 5000 rows, the cut note; the filter by name, of spaces and of nothing",
    async run(page, { lang, shot }) {
      await openList(page, lang, ["/home/u/big.zip"]);
      await page.waitFor("the rows", () => document.querySelectorAll("[data-list-entry]").length > 0);
      assert.equal(await text(page, "[data-list-total]"), TEXT[lang].total7000);
      assert.equal(await rowCount(page), 5000);
      assert.equal(await text(page, "[data-list-truncated]"), TEXT[lang].truncated);
      assert.equal(await text(page, "[data-list-heading]"), "big.zip");
      assert.deepEqual((await calls(page, "popup_title")).at(-1), { name: "big.zip" });
      await shot("list-big");
      await filter(page, "FILE-49");
      assert.equal(await rowCount(page), 109);
      await filter(page, "   ");
      assert.equal(await rowCount(page), 5000);
      await filter(page, "nothing-like-this");
      assert.equal(await rowCount(page), 0);
      assert.equal(await text(page, "[data-list-no-match]"), TEXT[lang].noMatch);
      assert.equal(await text(page, "[data-list-total]"), TEXT[lang].total7000);
      await shot("list-no-match");
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "hidden names show only their box; encrypted entries are marked; names are text; the same archive twice is one choice",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openList(page, lang, ["/home/u/secret.7z"]);
      await page.waitFor("the box", () => document.querySelector("[data-list-names-hidden]") !== null);
      assert.equal(await text(page, "[data-list-names-hidden]"), TEXT[lang].hidden);
      assert.equal(await page.eval(() => document.querySelector("[data-list-info], [data-list-entries]")), null);
      await shot("list-names-hidden");
      assert.deepEqual(await page.axe(), []);
      // A second batch adds to the choice and does not load while something is shown.
      await hand(page, ["/home/u/some-locked.zip", "/home/u/secret.7z", "/home/u/small.rar"]);
      assert.deepEqual(
        await page.eval(() => [...document.querySelectorAll("[data-list-choice] option")].map((o) => o.textContent.trim())),
        ["secret.7z", "some-locked.zip", "small.rar"],
      );
      assert.equal((await calls(page, "archive_list")).length, 1);
      await page.eval(() => {
        const select = document.querySelector("[data-list-choice]");
        select.value = "1";
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await settle(page);
      assert.equal(await text(page, "[data-list-encrypted]"), TEXT[lang].encrypted);
      const locks = await page.eval(() =>
        [...document.querySelectorAll("[data-list-entry]")].filter((r) => r.querySelector("[data-entry-lock]")).map((r) => r.textContent.replace(/\s+/g, " ").trim()),
      );
      assert.deepEqual(locks, ["folder-0/file-5.txt 1005 B", "folder-0/file-10.txt 1010 B"]);
      assert.equal(await page.eval(() => document.querySelector("[data-entry-lock]").getAttribute("aria-label")), TEXT[lang].entryLock);
      assert.deepEqual((await calls(page, "popup_title")).at(-1), { name: "some-locked.zip" });
      await shot("list-encrypted");
      assert.deepEqual(await page.axe(), []);
      await page.eval(() => {
        const select = document.querySelector("[data-list-choice]");
        select.value = "2";
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await settle(page);
      assert.equal(await page.eval(() => document.querySelector("[data-list-entry] b")), null);
      assert.equal(await text(page, "[data-list-entry]"), "<b>bold</b>.txt 3 B");
    },
  },
  {
    name: "a format that cannot be listed and a missing file show their texts; without a request it keeps loading",
    async run(page, { lang, shot }) {
      await openList(page, lang, null);
      await page.eval(() => window.__kesraTest.clock.advance(250));
      await settle(page);
      assert.equal(await text(page, "[data-list-loading]"), TEXT[lang].loading);
      assert.deepEqual((await calls(page, "popup_title")).at(-1), { name: null });
      await hand(page, ["/home/u/disk.iso"]);
      assert.equal(await text(page, "[data-list-error]"), TEXT[lang].unsupported);
      await shot("list-unsupported");
      assert.deepEqual(await page.axe(), []);
      await hand(page, ["/home/u/gone.zip"]);
      await page.eval(() => {
        const select = document.querySelector("[data-list-choice]");
        select.value = "1";
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await settle(page);
      const missing = await text(page, "[data-list-error]");
      assert.equal(missing, TEXT[lang].notFound);
    },
  },
  {
    name: "switching archives while an answer is held shows only the archive chosen last",
    async run(page, { lang }) {
      await openList(page, lang, null);
      // The answer for big.zip waits until the test lets it go.
      await page.eval(() => {
        const fake = window.__kesraTest.fake;
        fake.hold("archive_list", (args) => args.path === "/home/u/big.zip");
        window.__releaseBig = () => fake.release("archive_list");
      });
      await hand(page, ["/home/u/big.zip", "/home/u/small.rar"]);
      assert.equal(await text(page, "[data-list-loading]"), TEXT[lang].loading);
      await page.eval(() => {
        const select = document.querySelector("[data-list-choice]");
        select.value = "1";
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await settle(page);
      assert.equal(await rowCount(page), 2);
      await page.eval(() => window.__releaseBig());
      await settle(page);
      assert.equal(await rowCount(page), 2);
      assert.equal(await page.eval(() => document.querySelector("[data-list-truncated]")), null);
    },
  },
];
