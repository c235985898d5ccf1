// The start of a page: the root by the window's label, the language before the first frame,
// window_ready after it, a language change that rebuilds the views and keeps the stores, and the
// main window's choice of screen.
import assert from "node:assert/strict";

const TEXT = {
  en: { loading: "Loading", problem: "The ledger could not be loaded", reload: "Reload the ledger", ledger: "Ledger" },
  ja: { loading: "読み込み中", problem: "台帳を読み込めませんでした", reload: "台帳を再読み込みする", ledger: "台帳" },
};

const calls = (page, cmd) => page.eval((c) => window.__kesraTest.fake.callsOf(c).length, cmd);
const rootOf = (page) => page.eval(() => document.querySelector("[data-root]")?.getAttribute("data-root"));
const screenOf = (page) =>
  page.waitFor("a screen", () => document.querySelector('[data-screen]:not([data-screen="loading"]), [data-frame]') && {
    screen: document.querySelector("[data-screen]")?.getAttribute("data-screen") ?? "frame",
    text: document.querySelector("[data-root]").textContent,
  });
// Two frames more than the page waits.
const settle = (page) =>
  page.eval(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));

export default [
  {
    name: "the label chooses the root; main, list and identify send window_ready after their first frame",
    async run(page, { lang }) {
      for (const [label, root, ready] of [
        ["main", "main", 1],
        ["no-such-window", "main", 1],
        ["list", "list", 1],
        ["identify", "identify", 1],
        ["quick", "quick", 0],
        ["progress", "progress", 0],
      ]) {
        await page.goto({ label, lang });
        assert.equal(await rootOf(page), root, label);
        await settle(page);
        assert.equal(await calls(page, "window_ready"), ready, `${label} window_ready`);
        const order = await page.eval(() => window.__kesraTest.fake.calls.map((c) => c.cmd));
        assert.equal(order[0], "app_locale", `${label} asks the language first`);
      }
    },
  },
  {
    name: "the language is fixed before the first view is built",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "hold-app_locale" }, { mounted: false });
      await settle(page);
      assert.equal(await page.eval(() => document.querySelector("[data-root]")), null);
      await page.eval(() => window.__kesraTest.fake.release("app_locale"));
      await page.waitMounted();
      assert.equal(await page.eval(() => document.documentElement.lang), lang);
      const nav = await screenOf(page);
      assert.ok(nav.text.includes(TEXT[lang].ledger), nav.text);
      await shot("first-frame");
    },
  },
  {
    name: "a failing or odd language answer gives Japanese",
    async run(page, { lang }) {
      for (const scenario of ["locale-failing", "locale-text-failure", "locale-odd"]) {
        await page.goto({ lang, scenario });
        assert.equal(await page.eval(() => document.documentElement.lang), "ja", scenario);
        assert.ok((await screenOf(page)).text.includes(TEXT.ja.ledger), scenario);
      }
    },
  },
  {
    name: "a language change rebuilds the views and keeps the stores",
    async run(page, { lang }) {
      await page.goto({ lang });
      await screenOf(page);
      await (await page.byRole("button", TEXT[lang].ledger)).click();
      const other = lang === "en" ? "ja" : "en";
      await page.eval(
        (l) => window.__kesraTest.app.page.settings.update((draft) => (draft.ui.language = l)),
        other,
      );
      await page.waitFor("the other language", (l) => document.documentElement.lang === l, other);
      const after = await page.waitFor("the rebuilt frame", () => {
        const current = document.querySelector('[aria-current="page"]');
        return current && { view: current.getAttribute("data-nav"), text: current.textContent.trim() };
      });
      assert.deepEqual(after, { view: "ledger", text: TEXT[other].ledger });
      const patches = await page.eval(() => window.__kesraTest.fake.callsOf("settings_patch").map((c) => c.args));
      assert.deepEqual(patches, [{ patch: { ui: { language: other } } }]);
      // The start-up checks belong to the page's start: the rebuilt root does not run them again
      // (with the lock on they would ask for the identity check).
      assert.equal(await calls(page, "app_status"), 1);
    },
  },
  {
    name: "the main window shows a spinner, then the screen its status calls for",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "hold-app_status" });
      const spinner = await page.byRole("status", TEXT[lang].loading);
      assert.ok(spinner.selector);
      await shot("loading");
      assert.deepEqual(await page.axe(), []);
      await page.eval(() => window.__kesraTest.fake.release("app_status"));
      assert.equal((await screenOf(page)).screen, "frame");

      for (const [scenario, mode] of [
        ["portable-locked", "locked"],
        ["portable-setup", "setup"],
      ]) {
        await page.goto({ lang, scenario });
        assert.equal((await screenOf(page)).screen, "portable", scenario);
        assert.equal(await page.eval(() => document.querySelector("[data-portable-mode]").dataset.portableMode), mode);
      }
      await shot("portable-setup");
    },
  },
  {
    name: "a failed status, a ledger problem or a failed settings load shows the problem screen",
    async run(page, { lang, shot }) {
      const cases = [
        ["status-failing", "INTERNAL", "other"],
        ["settings-failing", "IO_ERROR", "other"],
        ["problem-key_missing", "KEY_MISSING", "key_missing"],
        ["problem-corrupt", "DB_ERROR", "corrupt"],
        ["problem-io", "IO_ERROR", "io"],
      ];
      for (const [scenario, code, problem] of cases) {
        await page.goto({ lang, scenario });
        const screen = await screenOf(page);
        assert.equal(screen.screen, "problem", scenario);
        const shown = await page.eval(() => ({
          code: document.querySelector("[data-problem-code]").dataset.problemCode,
          problem: document.querySelector("[data-problem]").dataset.problem,
          nav: document.querySelector("nav") !== null,
        }));
        assert.deepEqual(shown, { code, problem, nav: false }, scenario);
        if (scenario === "status-failing") {
          assert.equal(await page.eval(() => window.__kesraTest.app.page.status.status.problem), "other");
          await shot("problem");
          assert.deepEqual(await page.axe(), []);
        }
      }
      // The reload runs the checks again; with the settings readable now, the frame shows.
      await page.goto({ lang, scenario: "settings-failing" });
      await screenOf(page);
      await page.eval(() => (window.__kesraTest.fake.world.settingsFail = null));
      await (await page.byRole("button", TEXT[lang].reload)).click();
      await page.waitFor("the frame", () => document.querySelector("[data-frame]") !== null);
      assert.equal(await calls(page, "app_status"), 2);
      assert.equal(await calls(page, "settings_get"), 2);
    },
  },
];
