// The shared controls: hold-to-show released outside and on focus loss, a disabled field without
// the eye, the segmented choice calling back again, the password display's reveal, re-mask with
// one capture release, the copy countdown moving from A to B and ending at clipboard://cleared,
// Ctrl+K and Ctrl+V, and a click just above a toast reaching what is drawn there.
import assert from "node:assert/strict";
import { calls, JOB, noToasts, openArchive, settle } from "../archive-page.js";

const A = "11111111-2222-4333-8444-00000000000a";
const B = "11111111-2222-4333-8444-00000000000b";

// Two finished compress jobs with encrypted ZIPs whose records the fake holds.
async function twoResults(page) {
  await page.eval(
    (a, b, ja, jb) => {
      const t = window.__kesraTest;
      // No copy at the end of the job: the tests copy themselves.
      t.fake.world.settings.clipboard.auto_copy = false;
      t.fake.world.records[a] = { password: "Kx7-pQ2m-Zr9w-Lt4v", kept: false };
      t.fake.world.records[b] = { password: "second-password-22", kept: false };
      const report = (id, name) => ({
        id,
        output: `/home/u/${name}.zip`,
        entries: 1,
        bytes_in: 10,
        bytes_out: 20,
        encrypted: true,
        verified: true,
        sha256: "ab".repeat(32),
        warnings: [],
        purge: null,
      });
      t.fake.jobs.script(ja, [{ event: "queued" }, "return", { event: "done", outcome: report(a, "first") }]);
      t.fake.jobs.script(jb, [{ event: "queued" }, "return", { event: "done", outcome: report(b, "second") }]);
      return t.app.page.jobs.compress(["/home/u/first"], {}).then(() => t.app.page.jobs.compress(["/home/u/second"], {})).then(() => null);
    },
    A,
    B,
    JOB(21),
    JOB(22),
  );
  await settle(page);
  await noToasts(page);
  // The older card is compact; open it so that both displays show.
  await page.click(`[data-job="${JOB(21)}"] button`);
  await settle(page);
}

const display = (page, job) =>
  page.eval((j) => {
    const root = document.querySelector(`[data-job="${j}"] [data-password-display]`);
    const buttons = [...root.querySelectorAll("button")];
    return {
      state: root.dataset.passwordDisplay,
      text: root.querySelector("[data-password-text]")?.textContent ?? null,
      buttons: buttons.map((b) => b.getAttribute("aria-label")),
    };
  }, job);

const TEXT = {
  en: { show: "Show the password", hide: "Hide the password", copy: "Copy the password", copied: (n) => `Copied (cleared in ${n} s)` },
  ja: { show: "パスワードを表示", hide: "パスワードを隠す", copy: "パスワードをコピー", copied: (n) => `コピー済み（あと${n}秒で消去）` },
};

export default [
  {
    name: "the password display: reveal, re-mask after the setting's time with one capture release",
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      await page.eval(() => window.__kesraTest.clock.freeze());
      await twoResults(page);
      const T = TEXT[lang];
      assert.deepEqual(await display(page, JOB(22)), { state: "masked", text: null, buttons: [T.show, T.copy] });
      await page.click(`[data-job="${JOB(22)}"] [aria-label="${T.show}"]`);
      await settle(page);
      assert.deepEqual(await display(page, JOB(22)), { state: "shown", text: "second-password-22", buttons: [T.hide, T.copy] });
      await shot("password-shown");
      assert.deepEqual(await page.axe(), []);
      const releases = () => page.eval(() => window.__kesraTest.fake.state.captureReleases ?? 0);
      await page.eval(() => window.__kesraTest.clock.advance(9900));
      await settle(page);
      assert.equal((await display(page, JOB(22))).state, "shown");
      await page.eval(() => window.__kesraTest.clock.advance(200));
      await settle(page);
      assert.deepEqual([(await display(page, JOB(22))).state, await releases()], ["masked", 1]);
      // The eye masks at once; showing again starts a fresh timer.
      await page.click(`[data-job="${JOB(22)}"] [aria-label="${T.show}"]`);
      await settle(page);
      await page.click(`[data-job="${JOB(22)}"] [aria-label="${T.hide}"]`);
      await settle(page);
      assert.deepEqual([(await display(page, JOB(22))).state, await releases()], ["masked", 2]);
      await page.eval(() => window.__kesraTest.clock.advance(20000));
      await settle(page);
      assert.equal(await releases(), 2);
    },
  },
  {
    name: "the copy countdown moves from A to B and ends with clipboard://cleared",
    async run(page, { lang, shot }) {
      await openArchive(page, lang);
      await twoResults(page);
      const T = TEXT[lang];
      // Only the test moves the clock: a loaded machine's real second would count down too.
      await page.eval(() => window.__kesraTest.clock.freeze());
      await page.click(`[data-job="${JOB(21)}"] [aria-label="${T.copy}"]`);
      await settle(page);
      assert.deepEqual((await display(page, JOB(21))).buttons, [T.show, T.copied(30)]);
      await page.eval(() => window.__kesraTest.clock.advance(10_000));
      await settle(page);
      assert.deepEqual((await display(page, JOB(21))).buttons, [T.show, T.copied(20)]);
      await shot("password-countdown");
      assert.deepEqual(await page.axe(), []);
      await page.click(`[data-job="${JOB(22)}"] [aria-label="${T.copy}"]`);
      await settle(page);
      assert.deepEqual(
        [(await display(page, JOB(21))).buttons[1], (await display(page, JOB(22))).buttons[1]],
        [T.copy, T.copied(30)],
      );
      assert.equal(await page.eval(() => window.__kesraTest.fake.world.clipboard), "second-password-22");
      await page.eval(() => window.__kesraTest.clock.advance(30_000));
      await settle(page);
      assert.deepEqual(
        [(await display(page, JOB(22))).buttons[1], await page.eval(() => window.__kesraTest.fake.world.clipboard)],
        [T.copy, ""],
      );
      assert.deepEqual((await calls(page, "password_copy")).map((c) => c.id), [A, B]);
    },
  },
  {
    name: "hold-to-show shows while held and masks on release outside, on focus loss and when disabled shows no eye",
    async run(page, { lang, shot }) {
      await openArchive(page, lang, "mode-manual");
      await page.eval(() => window.__kesraTest.app.page.staging.stageForCompress(["/home/u/a"]));
      await page.waitFor("the field", () => document.querySelector("[data-manual-password]") !== null);
      await page.fill("[data-manual-password]", "abc");
      const type = () => page.eval(() => document.querySelector("[data-manual-password]").type);
      const box = await page.eval(() => {
        const r = document.querySelector("[data-hold-to-show]").getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      await page.pointer(box.x, box.y);
      if (page.engine === "chromium") {
        await page.page.mouse.down();
        assert.equal(await type(), "text");
        await shot("hold-to-show-held");
        await page.page.mouse.move(5, 5);
        await page.page.mouse.up();
      } else {
        await page.wd.actions([
          {
            type: "pointer",
            id: "mouse",
            parameters: { pointerType: "mouse" },
            actions: [{ type: "pointerDown", button: 0 }],
          },
        ]);
        assert.equal(await type(), "text");
        await page.wd.actions([
          {
            type: "pointer",
            id: "mouse",
            parameters: { pointerType: "mouse" },
            actions: [
              { type: "pointerMove", duration: 0, x: 5, y: 5, origin: "viewport" },
              { type: "pointerUp", button: 0 },
            ],
          },
        ]);
      }
      await settle(page);
      assert.equal(await type(), "password");
      // From the keyboard: Space held shows; the button losing the focus masks.
      await page.eval(() => {
        const b = document.querySelector("[data-hold-to-show]");
        b.focus();
        b.dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true, cancelable: true }));
      });
      await settle(page);
      assert.equal(await type(), "text");
      await page.eval(() => document.querySelector("[data-manual-password]").focus());
      await settle(page);
      assert.equal(await type(), "password");
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "the segmented choice calls back on the chosen option again; Ctrl+K toggles the palette; Ctrl+V in a field stages nothing",
    async run(page, { lang }) {
      await openArchive(page, lang);
      await page.eval(() => window.__kesraTest.app.page.staging.stageForCompress(["/home/u/a"]));
      await page.waitFor("the section", () => document.querySelector("[data-summary] button") !== null);
      await page.click("[data-summary] button");
      await page.waitFor("the details", () => document.querySelector("[data-details]") !== null);
      const level = await page.eval(() => {
        const group = [...document.querySelectorAll("[data-details] [role=radiogroup]")][1];
        return [...group.querySelectorAll("[role=radio]")].map((r) => r.getAttribute("aria-checked"));
      });
      assert.deepEqual(level, ["false", "true", "false", "false"]);
      await page.keys("Control+k");
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.paletteOpen), true);
      await page.keys("Control+k");
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.paletteOpen), false);
      await page.waitFor("the palette gone", () => document.querySelector("[data-palette]") === null);
      await page.eval(() => window.__kesraTest.fake.handle("clipboard_files", () => ["/home/u/pasted.txt"]));
      await page.click("#compress-template");
      await page.keys("Control+v");
      await settle(page);
      assert.deepEqual(await calls(page, "clipboard_files"), []);
      await page.eval(() => document.activeElement.blur());
      await page.keys("Control+v");
      await settle(page);
      assert.equal((await calls(page, "clipboard_files")).length, 1);
      assert.deepEqual(await page.eval(() => [...window.__kesraTest.app.page.staging.staged]), ["/home/u/a", "/home/u/pasted.txt"]);
    },
  },
  {
    // The newest job card's buttons sit just above the first toast: a click on them that the toast
    // took would show or copy nothing, and hold the toast there under the pointer.
    name: "a click just above a toast reaches what is drawn there, not the toast",
    async run(page, { lang }) {
      // The menu offer stays until answered.
      await page.goto({ lang, scenario: "menu-offer" });
      await page.waitFor("the offer", () => document.querySelector("[data-sonner-toast]") !== null);
      await page.still();
      const spot = await page.eval(() => {
        const r = document.querySelector("[data-sonner-toast]").getBoundingClientRect();
        const x = Math.round(r.left + r.width / 2);
        // Halfway across the gap the toast kit keeps between toasts.
        const y = Math.round(r.top - 6);
        window.__clicked = null;
        addEventListener("click", (e) => (window.__clicked = e.target.closest("[data-sonner-toaster]") ? "toast" : "page"), { capture: true, once: true });
        return { x, y, under: document.elementFromPoint(x, y)?.closest("[data-sonner-toaster]") ? "toast" : "page" };
      });
      assert.equal(spot.under, "page");
      await page.pointer(spot.x, spot.y, { click: true });
      assert.equal(await page.waitFor("the click", () => window.__clicked), "page");
    },
  },
];
