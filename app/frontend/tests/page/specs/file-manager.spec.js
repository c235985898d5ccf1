// The file-manager settings on the settings screen: the menu and open-with switches from the
// back end's status (user menus, managed by the package), the items with their notes and the
// stored order of hidden keys, the start modes, and the portable refusal.
import assert from "node:assert/strict";
import { calls, forgetToasts, settle, text, toasts } from "../archive-page.js";


const TEXT = {
  en: {
    menuOff: "The right-click menu is off, so these are not used now",
    allOff: "Everything is off, so the menu shows nothing",
    managed: "Installed from the package (deb): Nemo and Dolphin cannot hide items (Thunar and Nautilus can)",
    list: "View contents",
    panelHint:
      "Shows progress and the result in a small panel at a corner of the screen, and closes when done. On Wayland the desktop chooses where it appears and gives it the focus",
    background: "No window",
    refusal: "invalid argument: Explorer integration is not available in the portable version",
    advanced: "Advanced",
  },
  ja: {
    menuOff: "右クリックメニューがオフのため、いまは使われません",
    allOff: "すべてオフのため、メニューには何も表示されません",
    managed: "パッケージ（deb）で入れた場合、Nemo と Dolphin では項目を選べません（Thunar と Nautilus には効きます）",
    list: "中身を確認",
    panelHint: "画面の隅に小さなパネルで進み具合と結果を表示し、終わると閉じます。Wayland では表示する場所とフォーカスはデスクトップが決めます",
    background: "画面を出さない",
    refusal: "invalid argument: Explorer integration is not available in the portable version",
    advanced: "詳細設定",
  },
};

const SEVEN = ["compress", "compress_each", "extract", "identify", "list", "pdf_protect", "pdf_unprotect"];

async function openShell(page, lang, { shell = {}, hidden = null, portable = false } = {}) {
  await page.goto({ lang });
  await page.waitFor("the frame", () => document.querySelector("[data-view]") !== null);
  await page.eval(
    (s, h, p) => {
      const t = window.__kesraTest;
      t.fake.world.shell = { supported: true, platform: "linux", managed: false, classic_menu: true, send_to: false, associations: false, ...s };
      if (h) t.fake.world.settings.shell.hidden_items = h;
      if (p) {
        // The back end reports no integration in portable mode; the section is opened anyway to
        // show what its choices and switches do there.
        t.fake.world.status.mode = "portable";
        t.app.page.status.status = { ...t.app.page.status.status, mode: "portable" };
      }
      return t.app.page.settings.load().then(() => t.app.page.status.openSettings("shell"));
    },
    shell,
    hidden,
    portable,
  );
  await page.waitFor("the section", () => document.querySelector("[data-settings-page=shell]") !== null);
  await settle(page);
}

const state = (page) =>
  page.eval(() => ({
    menu: document.querySelector("[data-fm-menu]").getAttribute("aria-checked"),
    menuDisabled: document.querySelector("[data-fm-menu]").disabled,
    associations: document.querySelector("[data-fm-associations]").getAttribute("aria-checked"),
    items: [...document.querySelectorAll("[data-fm-item]")].map((s) => [s.dataset.fmItem, s.getAttribute("aria-checked"), s.disabled]),
    notes: [...document.querySelectorAll("[data-fm-note]")].map((n) => n.textContent.trim()),
  }));

const stored = (page) => page.eval(() => window.__kesraTest.fake.world.settings.shell.hidden_items);

export default [
  {
    name: "user menus: switching the menu off and on, items hidden in canonical order with the right-drag keys kept",
    async run(page, { lang, shot }) {
      await openShell(page, lang, { hidden: ["drop_compress", "list", "drop_extract_here"] });
      let s = await state(page);
      assert.equal(s.menu, "true");
      assert.equal(s.associations, "false");
      assert.deepEqual(s.items.find((i) => i[0] === "list"), ["list", "false", false]);
      await shot("file-manager");
      assert.deepEqual(await page.axe("[data-settings-page=shell]"), []);
      await page.click('[data-fm-item="compress"]');
      await settle(page);
      assert.deepEqual(await stored(page), ["compress", "list", "drop_extract_here", "drop_compress"]);
      await page.click('[data-fm-item="list"]');
      await settle(page);
      assert.deepEqual(await stored(page), ["compress", "drop_extract_here", "drop_compress"]);
      await page.click("[data-fm-menu]");
      await settle(page);
      assert.deepEqual((await calls(page, "shell_set")).at(-1), { classicMenu: false, sendTo: false });
      s = await state(page);
      assert.equal(s.menu, "false");
      assert.ok(s.items.every((i) => i[2] === true));
      assert.deepEqual(s.notes, [TEXT[lang].menuOff]);
      await page.click("[data-fm-associations]");
      await settle(page);
      assert.deepEqual((await calls(page, "shell_set_associations")).at(-1), { on: true });
      assert.equal((await state(page)).associations, "true");
    },
  },
  {
    name: "everything hidden warns while the menu is on; the menu off replaces the warning",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openShell(page, lang, { hidden: [...SEVEN, "drop_compress_each"] });
      assert.deepEqual((await state(page)).notes, [TEXT[lang].allOff]);
      await shot("file-manager-all-off");
      assert.deepEqual(await page.axe("[data-settings-page=shell]"), []);
      await openShell(page, lang, { hidden: SEVEN, shell: { classic_menu: false } });
      assert.deepEqual((await state(page)).notes, [TEXT[lang].menuOff]);
    },
  },
  {
    name: "managed by the package: both switches on and disabled, the package texts",
    async run(page, { lang, shot }) {
      await openShell(page, lang, { shell: { managed: true, classic_menu: true, associations: true } });
      const s = await state(page);
      assert.equal(s.menu, "true");
      assert.equal(s.menuDisabled, true);
      assert.equal(s.associations, "true");
      assert.deepEqual(s.notes, [TEXT[lang].managed]);
      const hints = await page.eval(() =>
        [...document.querySelectorAll("[data-settings-row] p")].slice(0, 3).map((p) => p.textContent.trim()),
      );
      assert.equal(hints[0], hints[2]);
      await shot("file-manager-managed");
      assert.deepEqual(await page.axe("[data-settings-page=shell]"), []);
    },
  },
  {
    name: "portable: the start modes offer no 'No window' and the integration switches are refused with the back end's message",
    async run(page, { lang, shot }) {
      await openShell(page, lang, { portable: true });
      // The block remembers being open from an earlier run.
      if (!(await page.eval(() => document.querySelector("[data-advanced=shell] [role=radio]") !== null))) {
        await (await page.byRole("button", TEXT[lang].advanced)).click();
        await settle(page);
      }
      const options = await page.eval(() => [...document.querySelectorAll("[data-advanced=shell] [role=radio]")].map((r) => r.textContent.trim()));
      assert.equal(options.length, 6);
      assert.ok(!options.includes(TEXT[lang].background));
      assert.equal(await text(page, "[data-fm-mode-hint=compress_mode]"), TEXT[lang].panelHint);
      await page.click("[data-advanced=shell] [role=radio]:nth-child(2)");
      await settle(page);
      assert.equal(await page.eval(() => window.__kesraTest.fake.world.settings.shell.compress_mode), "main");
      await shot("file-manager-portable");
      assert.deepEqual(await page.axe("[data-settings-page=shell]"), []);
      await forgetToasts(page);
      await page.click("[data-fm-menu]");
      await settle(page);
      assert.deepEqual(await toasts(page), [TEXT[lang].refusal]);
      assert.equal((await state(page)).menu, "true");
    },
  },
];
