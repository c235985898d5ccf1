// The share menu: the mail texts a record's format offers with their full-list index, a text with
// and without the password, the password alone, the refusals, and the same menu in a finished
// compress job's card.
import assert from "node:assert/strict";
import { JOB, openArchive } from "../archive-page.js";
import { calls, ID, noToasts, openLedger, pause, toasts } from "../ledger-page.js";

const T = {
  en: { copied: "Email text copied", clears: "It contains the password, so it will be cleared in 30 s", pw: "Password copied", pwClears: "It will be cleared in 30 s", only: "Copy the password only", mail: (n) => `Copy the email text: ${n}` },
  ja: { copied: "メール文面をコピーしました", clears: "パスワードを含むため 30 秒後に消去します", pw: "パスワードをコピーしました", pwClears: "30秒後に消去します", only: "パスワードだけコピー", mail: (n) => `メール文面をコピー：${n}` },
};

// WebKit's driver scrolls a button out of sight only to the window's edge, under the sticky
// toolbar or the toasts; a person brings it into the middle, with the toasts closed.
async function openMenu(page, n, trigger = `[data-record="${ID(n)}"] [data-share-menu]`) {
  await noToasts(page);
  await page.eval((s) => document.querySelector(s).scrollIntoView({ block: "center" }), trigger);
  await page.click(trigger);
  await page.waitFor("the menu", () => document.querySelector("[data-share-items]") !== null);
  return page.eval(() => [...document.querySelectorAll("[data-share-items] [role=menuitem]")].map((e) => e.textContent.trim()));
}

async function choose(page, label) {
  await page.eval((l) => [...document.querySelectorAll("[data-share-items] [role=menuitem]")].find((e) => e.textContent.trim() === l).click(), label);
  await page.waitFor("the menu closed", () => document.querySelector("[data-share-items]") === null);
  await pause(page);
}

// The menu's parts in order (a separator as "|"), and whether each item's text is drawn whole.
const menuLayout = (page) =>
  page.eval(() =>
    [...document.querySelector("[data-share-items]").children].map((e) => {
      if (e.getAttribute("role") === "separator") return "|";
      const span = e.querySelector("span");
      return { text: e.textContent.trim(), whole: span.scrollWidth <= span.clientWidth && span.getBoundingClientRect().right <= e.getBoundingClientRect().right };
    }),
  );

export default [
  {
    name: "the separator stands before the mail texts; long template names are drawn whole and the icon's tip beside it at both widths",
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { scenario: "ledger-size-30" });
      for (const [width, height] of [[760, 600], [1400, 900]]) {
        await page.resize(width, height);
        await page.settle();
        await openMenu(page, 0);
        await page.still();
        const layout = await menuLayout(page);
        assert.deepEqual(
          layout.map((x) => (x === "|" ? x : x.text)),
          ["|", T[lang].mail("For sending the file"), T[lang].mail("For sending the password"), T[lang].only],
        );
        assert.ok(layout.every((x) => x === "|" || x.whole), JSON.stringify(layout));
        await shot(`share-menu-${width}`);
        await page.keys("Escape");
        await page.waitFor("the menu closed", () => document.querySelector("[data-share-items]") === null);

        // The icon's tip comes up right beside it, and goes with the pointer.
        const trigger = `[data-record="${ID(1)}"] [data-share-menu]`;
        const at = await page.eval((s) => {
          const b = document.querySelector(s).getBoundingClientRect();
          return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
        }, trigger);
        await page.pointer(at.x, at.y);
        const near = await page.waitFor(
          "the tip beside its button",
          (s) => {
            const tip = document.querySelector("[data-tip]");
            if (!tip || tip.hidden) return null;
            const b = document.querySelector(s).getBoundingClientRect();
            const r = tip.getBoundingClientRect();
            const gap = Math.max(r.top - b.bottom, b.top - r.bottom, 0);
            const across = Math.min(r.right, b.right + 4) - Math.max(r.left, b.left - 4) > 0;
            return { text: tip.textContent, gap, across, role: tip.getAttribute("role") };
          },
          trigger,
        );
        assert.ok(near.gap <= 8 && near.across, JSON.stringify(near));
        assert.deepEqual([near.text, near.role], [lang === "en" ? "Share" : "共有", "tooltip"]);
        await shot(`share-tip-${width}`);
        await page.pointer(5, 5);
        await page.waitFor("the tip gone", () => document.querySelector("[data-tip]").hidden);
      }
      await page.resize(760, 600);
    },
  },
  {
    name: "a PDF offers its own and both kinds; a text with the password starts the countdown",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { scenario: "ledger-size-30+mail-kinds" });
      const items = await openMenu(page, 1);
      assert.deepEqual(items, [T[lang].mail("PDF only"), T[lang].mail("Hash only"), T[lang].only]);
      await shot("share-menu");
      assert.deepEqual(await page.axe(), []);
      await choose(page, T[lang].mail("PDF only"));
      assert.deepEqual(await calls(page, "mail_copy"), [{ id: ID(1), index: 1 }]);
      assert.deepEqual((await toasts(page)).at(-1), { kind: "success", title: T[lang].copied, description: T[lang].clears });
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.clip?.id), ID(1));
      // A ZIP offers the ZIP kind; a body without the password copies without a countdown.
      await page.eval(() => (window.__kesraTest.app.page.status.clip = null));
      assert.deepEqual(await openMenu(page, 0), [T[lang].mail("ZIP only"), T[lang].mail("Hash only"), T[lang].only]);
      await choose(page, T[lang].mail("Hash only"));
      assert.deepEqual((await calls(page, "mail_copy")).at(-1), { id: ID(0), index: 2 });
      assert.deepEqual((await toasts(page)).at(-1), { kind: "success", title: T[lang].copied, description: null });
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.clip), null);
    },
  },
  {
    name: "the password alone; no such item without a password; the refusals",
    async run(page, { lang }) {
      await openLedger(page, lang, { scenario: "ledger-size-30" });
      await openMenu(page, 0);
      await choose(page, T[lang].only);
      assert.deepEqual((await toasts(page)).at(-1), { kind: "success", title: T[lang].pw, description: T[lang].pwClears });
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.clip?.id), ID(0));
      const plain = await openMenu(page, 7);
      assert.ok(!plain.includes(T[lang].only) && plain.length === 2, plain.join());
      await page.keys("Escape");
      for (const [error, title] of [
        [{ code: "INVALID_ARGUMENT", message: "invalid argument: no mail template 7" }, "invalid argument: no mail template 7"],
        [{ code: "INPUT_NOT_FOUND", message: "input not found: /x.zip" }, lang === "en" ? "File not found" : "ファイルが見つかりません"],
      ]) {
        await page.eval((e) => window.__kesraTest.fake.failNext("mail_copy", e), error);
        await openMenu(page, 0);
        await choose(page, T[lang].mail("For sending the file"));
        assert.equal((await toasts(page)).at(-1).title, title);
      }
    },
  },
  {
    name: "a compress card offers the ZIP and both kinds and copies; an unencrypted result has no password item",
    async run(page, { lang, shot }) {
      await openArchive(page, lang, "ledger-size-30+mail-kinds");
      const clip = () => page.eval(() => [window.__kesraTest.fake.world.clipboard, window.__kesraTest.app.page.status.clip?.id ?? null]);
      const trigger = (j) => `[data-job="${j}"] [data-compress-result] [data-share-menu]`;
      // The card reports one of the fake ledger's records, so that the back end's mail text has a
      // record to fill. An older card folds up, so each is done before the next.
      const finish = async (job, id, encrypted) => {
        await page.eval(
          (j, i, enc) => {
            window.__kesraTest.fake.world.settings.clipboard.auto_copy = false;
            window.__kesraTest.fake.jobs.script(j, [
              { event: "queued" },
              "return",
              { event: "progress", done: 0, total: 0, current: "", phase: "compress" },
              {
                event: "done",
                outcome: { id: i, output: `/home/u/photos-${enc}.zip`, entries: 3, bytes_in: 9000, bytes_out: 4000, encrypted: enc, verified: true, sha256: "3fa9c1d2".repeat(8), warnings: [], purge: null },
              },
            ]);
            return window.__kesraTest.app.page.jobs.compress(["/home/u/Photos"], {}).then(() => null);
          },
          job,
          id,
          encrypted,
        );
        await page.waitFor("the card's share button", (s) => document.querySelector(s) !== null, trigger(job));
      };
      await finish(JOB(41), ID(0), true);
      assert.equal(await page.eval((s) => document.querySelector(s).dataset.shareMenu, trigger(JOB(41))), ID(0));
      assert.deepEqual(await openMenu(page, 0, trigger(JOB(41))), [T[lang].mail("ZIP only"), T[lang].mail("Hash only"), T[lang].only]);
      await shot("share-compress-card");
      assert.deepEqual(await page.axe(), []);
      await choose(page, T[lang].mail("ZIP only"));
      assert.deepEqual(await calls(page, "mail_copy"), [{ id: ID(0), index: 0 }]);
      const password = await page.eval((id) => window.__kesraTest.fake.world.ledger.find((r) => r.id === id).password, ID(0));
      assert.deepEqual(await clip(page), [`File name: 20261217-090000_${lang === "en" ? "photos" : "写真"}_3fa9c1d2.zip\n\nPassword: ${password}`, ID(0)]);
      assert.deepEqual((await toasts(page)).at(-1), { kind: "success", title: T[lang].copied, description: T[lang].clears });
      // Without a password the same text copies without one and starts no countdown.
      await page.eval(() => (window.__kesraTest.app.page.status.clip = null));
      await finish(JOB(42), ID(7), false);
      assert.deepEqual(await openMenu(page, 0, trigger(JOB(42))), [T[lang].mail("ZIP only"), T[lang].mail("Hash only")]);
      await choose(page, T[lang].mail("ZIP only"));
      assert.deepEqual((await calls(page, "mail_copy")).at(-1), { id: ID(7), index: 0 });
      assert.deepEqual(await clip(page), ["File name: public_flyers.zip\n\nPassword: ", null]);
      assert.deepEqual((await toasts(page)).at(-1), { kind: "success", title: T[lang].copied, description: null });
    },
  },
];
