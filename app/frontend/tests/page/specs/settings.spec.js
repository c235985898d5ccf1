// The settings screen's frame: categories and their requests, the search and its ring, the narrow
// list with its history entry, About with the documents and links, the settings file's export and
// import, and the update section.
import assert from "node:assert/strict";
import { calls, noToasts, settle, text } from "../archive-page.js";
import { openSettings, showCategory, shown, toastsOf } from "../settings-page.js";

const TEXT = {
  en: {
    categories: [
      "Compress",
      "Extract",
      "PDF",
      "Protecting passwords",
      "Ledger and backups",
      "File manager",
      "Sharing and mail texts",
      "Notifications and jobs",
      "Appearance and language",
      "Organisation",
      "About this app",
    ],
    about: "About this app",
    version: "Kesra-ZIP 0.1.0 (build 4, fake)",
    versionPortable: "Kesra-ZIP 0.1.0 (build 4, fake) (portable)",
    data: "Data: /home/kesra/.local/share/KesraZip",
    notices: "internal error: THIRD-PARTY-NOTICES.html was not found next to the app",
    search: "Search settings",
    crumb: "About this app",
    settingsFile: "Settings file",
    nothing: "Nothing found",
    back: "Back to all settings",
    summaries: {
      compress: "Generated, next to the original",
      protect: "Identity check off, copies cleared after 30 s",
      shell: "7 items shown",
      about: "Kesra-ZIP 0.1.0",
    },
    exported: "Settings exported",
    imported: "Settings imported",
    unsupported: "This device does not support checking for updates yet.",
    denied: "Checking for updates has been turned off by your administrator.",
    idle: "The download site's version list is checked only when you press the button",
    newVersion: "A new version is available",
  },
  ja: {
    categories: [
      "圧縮",
      "展開",
      "PDF",
      "パスワードの守り方",
      "台帳とバックアップ",
      "ファイルマネージャー",
      "共有とメール文面",
      "通知と同時作業",
      "表示と言語",
      "組織の管理",
      "このアプリについて",
    ],
    about: "このアプリについて",
    version: "Kesra-ZIP 0.1.0（ビルド 4、fake）",
    versionPortable: "Kesra-ZIP 0.1.0（ビルド 4、fake）（ポータブル版）",
    data: "データ: /home/kesra/.local/share/KesraZip",
    notices: "internal error: THIRD-PARTY-NOTICES.html was not found next to the app",
    search: "設定を検索",
    crumb: "このアプリについて",
    settingsFile: "設定ファイル",
    nothing: "見つかりませんでした",
    back: "設定の一覧へ戻る",
    summaries: {
      compress: "ランダム生成・元と同じ場所",
      protect: "本人確認：オフ・コピーは 30 秒で消去",
      shell: "7 項目を表示",
      about: "Kesra-ZIP 0.1.0",
    },
    exported: "設定を書き出しました",
    imported: "設定を読み込みました",
    unsupported: "このデバイスでは、まだアップデートの確認に対応していません。",
    denied: "管理者の設定で、アップデートの確認が止められています。",
    idle: "ボタンを押したときだけ、配布サイトの版の一覧を確かめます",
    newVersion: "新しい版があります",
  },
};

const navCategories = (page) =>
  page.eval(() => {
    const status = window.__kesraTest.app.page.status;
    return { items: status.settingsItems.map((i) => i.label), current: status.settingsCurrent, request: status.settingsCategory };
  });

const resultRows = (page) =>
  page.eval(() =>
    [...document.querySelectorAll("[data-result]")].map((b) => [...b.querySelectorAll("span")].map((s) => s.textContent.trim())),
  );

export default [
  {
    name: "the categories reach the navigation, a request selects one, a hidden one is cleared",
    async run(page, { lang, shot }) {
      await openSettings(page, lang);
      assert.deepEqual(await navCategories(page), { items: TEXT[lang].categories, current: "compress", request: null });
      await (await page.byRole("button", TEXT[lang].about)).click();
      await page.waitFor("the About page", () => document.querySelector("[data-settings-page=about]") !== null);
      assert.equal((await navCategories(page)).current, "about");
      assert.equal(await text(page, "[data-settings-category] h2"), TEXT[lang].about);
      await shot("about");
      assert.deepEqual(await page.axe(), []);
      // Leaving and coming back keeps the category.
      await page.click("[data-nav=archive]");
      await page.click("[data-nav=settings]");
      await page.waitFor("the settings screen", () => document.querySelector("[data-settings-screen]") !== null);
      assert.equal(await shown(page), "about");

      await openSettings(page, lang, "portable");
      const portable = await navCategories(page);
      assert.deepEqual(portable.items, TEXT[lang].categories.filter((_, i) => i !== 5 && i !== 9));
      for (const hidden of ["org", "shell", "nonsense"]) {
        await page.eval((c) => (window.__kesraTest.app.page.status.settingsCategory = c), hidden);
        await page.waitFor("the request to clear", () => window.__kesraTest.app.page.status.settingsCategory === null);
        assert.equal(await shown(page), "compress");
      }
      await showCategory(page, "about");
      assert.equal(await text(page, "[data-about-version] > div"), TEXT[lang].versionPortable);
      await shot("about-portable");
    },
  },
  {
    name: "About: version, data folder, links, the documents and a missing one's toast",
    async run(page, { lang }) {
      await openSettings(page, lang);
      await showCategory(page, "about");
      assert.equal(await text(page, "[data-about-version] > div"), TEXT[lang].version);
      assert.equal(await text(page, "[data-about-version] > div + div"), TEXT[lang].data);
      assert.deepEqual(await page.eval(() => [...document.querySelectorAll("[data-link]")].map((b) => b.textContent.trim())), [
        lang === "en" ? "Open" : "開く",
        "X",
        "note",
      ]);
      assert.ok(await page.eval(() => document.querySelector("[data-links-note]") !== null));
      await page.click("[data-link=note]");
      await page.click("[data-doc=eula]");
      await settle(page);
      assert.deepEqual(await calls(page, "support_link_open"), [{ kind: "note" }]);
      assert.deepEqual(await toastsOf(page), []);
      await page.click("[data-doc=notices]");
      await settle(page);
      assert.deepEqual(await calls(page, "open_license_doc"), [{ doc: "eula" }, { doc: "notices" }]);
      assert.deepEqual(await toastsOf(page), [{ kind: "error", title: TEXT[lang].notices, description: null }]);
      await noToasts(page);

      // Without links (or when asking fails) no link row and no note; no build shows no build part.
      for (const scenario of ["links-none+no-build", "links-failing+no-build"]) {
        await openSettings(page, lang, scenario);
        await showCategory(page, "about");
        assert.deepEqual(
          await page.eval(() => [document.querySelectorAll("[data-link]").length, document.querySelector("[data-links-note]")]),
          [0, null],
        );
        assert.equal(await text(page, "[data-about-version] > div"), "Kesra-ZIP 0.1.0");
      }
    },
  },
  {
    name: "search: full-width letters find a row, the hit rings its row for a while, spaces show the page",
    async run(page, { lang, shot }) {
      await openSettings(page, lang);
      assert.deepEqual(
        await page.eval(() => ["aria-label", "placeholder"].map((a) => document.querySelector("[data-settings-search]").getAttribute(a))),
        [TEXT[lang].search, TEXT[lang].search],
      );
      await page.fill("[data-settings-search]", "ＪＳＯＮ");
      await page.waitFor("the results", () => document.querySelectorAll("[data-result]").length > 0);
      const rows = await resultRows(page);
      assert.deepEqual(rows[0].slice(0, 2), [TEXT[lang].crumb, TEXT[lang].settingsFile]);
      await shot("search-results");
      assert.deepEqual(await page.axe(), []);
      await page.click("[data-result=about]");
      const ringed = await page.waitFor("the ring", () => document.querySelector("[data-search-ring]")?.textContent.trim() ?? null);
      assert.ok(ringed.startsWith(TEXT[lang].settingsFile), ringed);
      assert.ok(await page.eval(() => document.querySelector("[data-search-ring]").matches("[data-settings-row]")));
      assert.equal(await page.eval(() => document.querySelector("[data-settings-search]").value), "");
      await shot("search-ring");
      // The ring goes again after its two seconds.
      await page.waitFor("the ring to go", () => document.querySelector("[data-search-ring]") === null);

      await page.fill("[data-settings-search]", "   ");
      await settle(page);
      assert.deepEqual(await page.eval(() => [document.querySelector("[data-settings-nothing]"), document.querySelectorAll("[data-result]").length]), [null, 0]);
      assert.equal(await shown(page), "about");
      await page.fill("[data-settings-search]", "qqqzzz");
      assert.equal(await page.waitFor("nothing found", () => document.querySelector("[data-settings-nothing]")?.textContent.trim()), TEXT[lang].nothing);
      await page.click("[data-settings-search-clear]");
      await settle(page);
      assert.deepEqual(await page.eval(() => [document.querySelector("[data-settings-search]").value, document.querySelector("[data-settings-nothing]")]), ["", null]);
    },
  },
  {
    name: "narrow: the list with summaries, a category pushes one history entry, back and leaving take it",
    async run(page, { lang, shot }) {
      await openSettings(page, lang);
      await page.resize(600, 600);
      await page.waitFor("the category list", () => document.querySelector("[data-category]") !== null);
      const summaries = await page.eval(() =>
        Object.fromEntries([...document.querySelectorAll("[data-category]")].map((b) => [b.dataset.category, b.querySelector("[data-summary]")?.textContent.trim() ?? null])),
      );
      for (const [id, summary] of Object.entries(TEXT[lang].summaries)) assert.equal(summaries[id], summary, id);
      assert.equal(summaries.org, null);
      await shot("narrow-list");
      assert.deepEqual(await page.axe(), []);
      const before = await page.eval(() => history.length);
      await page.click("[data-category=about]");
      await page.waitFor("the About page", () => document.querySelector("[data-settings-page=about]") !== null);
      assert.deepEqual(await page.eval(() => [history.length, history.state?.kesrazipSettings ?? null]), [before + 1, true]);
      assert.equal(await page.eval(() => document.querySelector("[data-settings-back]").getAttribute("aria-label")), TEXT[lang].back);
      assert.equal(await page.eval(() => document.querySelector("[data-settings-search]")), null);
      await shot("narrow-page");
      // The system's back returns to the list, still in the settings view.
      await page.eval(() => history.back());
      await page.waitFor("the list again", () => document.querySelector("[data-category]") !== null);
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.view), "settings");
      // The header's back does the same.
      await page.click("[data-category=extract]");
      await page.waitFor("the Extract page", () => document.querySelector("[data-settings-category=extract]") !== null);
      await page.click("[data-settings-back]");
      await page.waitFor("the list again", () => document.querySelector("[data-category]") !== null);
      assert.equal(await page.eval(() => history.state?.kesrazipSettings ?? null), null);
      // Leaving the view with a category open takes its entry back.
      await page.click("[data-category=about]");
      await page.waitFor("the About page", () => history.state?.kesrazipSettings === true);
      await page.click("[data-nav=archive]");
      await page.waitFor("the entry to go", () => history.state?.kesrazipSettings !== true);
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.view), "archive");
      await page.resize(760, 600);
    },
  },
  {
    name: "the settings file: a cancelled export sends nothing, export and import toast, a newer file changes nothing",
    async run(page, { lang }) {
      await openSettings(page, lang);
      await showCategory(page, "about");
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer(null));
      await page.click("[data-settings-export]");
      await settle(page);
      assert.deepEqual([await calls(page, "settings_export"), await toastsOf(page)], [[], []]);
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/home/u/kesra-zip-settings.json"));
      await page.click("[data-settings-export]");
      await page.waitFor("the export toast", () => window.__kesraTest.toasts.length > 0);
      assert.deepEqual(await toastsOf(page), [{ kind: "success", title: TEXT[lang].exported, description: "/home/u/kesra-zip-settings.json" }]);
      const envelope = await page.eval(() => JSON.parse(window.__kesraTest.fake.world.files["/home/u/kesra-zip-settings.json"]));
      assert.deepEqual([envelope.format, envelope.export_version], ["kesrazip-settings", 1]);
      await noToasts(page);
      await page.eval(() => (window.__kesraTest.toasts.length = 0));

      // A newer file: the refusal, and the settings stay.
      await page.eval(() => {
        const fake = window.__kesraTest.fake;
        fake.world.files["/home/u/newer.json"] = JSON.stringify({ format: "kesrazip-settings", export_version: 9, settings: { theme: "dark" } });
        fake.queueDialogAnswer("/home/u/newer.json");
      });
      const gets = (await calls(page, "settings_get")).length;
      const theme = await page.eval(() => window.__kesraTest.fake.world.settings.theme);
      await page.click("[data-settings-import]");
      await page.waitFor("the refusal", () => window.__kesraTest.toasts.length > 0);
      const [refusal] = await toastsOf(page);
      assert.equal(refusal.kind, "error");
      assert.ok(refusal.title.includes("this settings file is from a newer Kesra-ZIP"), refusal.title);
      assert.equal((await calls(page, "settings_get")).length, gets);
      assert.equal(await page.eval(() => window.__kesraTest.fake.world.settings.theme), theme);
      await noToasts(page);
      await page.eval(() => (window.__kesraTest.toasts.length = 0));

      // The exported file comes back in: everything reloads and the toast names the file.
      await page.eval(() => {
        window.__kesraTest.fake.world.settings.notify.on_complete = false;
        window.__kesraTest.fake.queueDialogAnswer("/home/u/kesra-zip-settings.json");
      });
      await page.click("[data-settings-import]");
      await page.waitFor("the import toast", () => window.__kesraTest.toasts.length > 0);
      assert.deepEqual(await toastsOf(page), [{ kind: "success", title: TEXT[lang].imported, description: "kesra-zip-settings.json" }]);
      assert.deepEqual(await page.eval(() => [window.__kesraTest.app.page.settings.value.notify.on_complete, window.__kesraTest.fake.callsOf("policy_status").length > 1]), [true, true]);
    },
  },
  {
    name: "the update section: only while offered, its failures under the row, the dialog of a newer version",
    async run(page, { lang, shot }) {
      await openSettings(page, lang);
      await showCategory(page, "about");
      assert.equal(await page.eval(() => document.querySelector("[data-update-section]")), null);
      for (const [scenario, line] of [
        ["update-offered+policy-no-update", TEXT[lang].denied],
        ["update-offered", TEXT[lang].unsupported],
      ]) {
        await openSettings(page, lang, scenario);
        await showCategory(page, "about");
        assert.equal(await text(page, "[data-update-line]"), TEXT[lang].idle);
        await page.click("[data-update-check]");
        await page.waitFor("the failure line", () => document.querySelector("[data-update-line]").classList.contains("text-danger"));
        assert.equal(await text(page, "[data-update-line]"), line);
        assert.equal(await page.eval(() => document.querySelector("[role=dialog]")), null);
      }
      await shot("update-failed");
      // Where a check could answer: a newer version opens the dialog.
      await page.eval(() =>
        window.__kesraTest.fake.handle("update_check", () => ({ status: "newer", version: "0.2.0", build: 9, has_notes: true, can_install: true, manual_reason: null })),
      );
      await page.click("[data-update-check]");
      await page.waitFor("the dialog", () => document.querySelector("[data-update-dialog]") !== null);
      assert.equal(await text(page, "[data-update-dialog] [role=heading]"), TEXT[lang].newVersion);
      assert.deepEqual(await page.eval(() => [...document.querySelectorAll("[data-update-button]")].map((b) => b.dataset.updateButton)), ["notes", "later", "install"]);
      await shot("update-dialog");
      assert.deepEqual(await page.axe(), []);
      await page.click("[data-update-button=install]");
      await page.waitFor("the install failure", () => document.querySelectorAll("[data-update-button]").length === 1);
      assert.equal(await page.eval(() => document.querySelector("[data-update-button]").dataset.updateButton), "close");
      await page.click("[data-update-button=close]");
      await page.waitFor("the dialog to close", () => document.querySelector("[data-update-dialog]") === null);
      assert.equal(await text(page, "[data-update-line]"), TEXT[lang].unsupported);
    },
  },
  {
    name: "the settings screen in the dark, wide and narrow",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openSettings(page, lang, "update-offered");
      await showCategory(page, "about");
      await shot("about");
      assert.deepEqual(await page.axe(), []);
      await page.fill("[data-settings-search]", "zip");
      await page.waitFor("the results", () => document.querySelectorAll("[data-result]").length > 0);
      await shot("search-results");
      await page.click("[data-settings-search-clear]");
      await page.resize(600, 600);
      await page.waitFor("the category list", () => document.querySelector("[data-category]") !== null);
      await shot("narrow-list");
      assert.deepEqual(await page.axe(), []);
      await page.resize(760, 600);
    },
  },
];
