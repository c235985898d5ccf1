// A ledger row's SHA-256 button and a PDF record's owner password: the hash copied by the page
// itself (the browsers' clipboard is replaced by a recorder here, as no desktop clipboard is
// reachable from a test page), a refused copy, a record without a hash, and the owner password's
// eye revealing and masking again.
import assert from "node:assert/strict";
import { calls, ID, noToasts, openDetails, openLedger, toasts } from "../ledger-page.js";

const OWNER = "OwnR-5tq8-Xz2L-vN7p-Kc4M";
const T = {
  en: {
    copied: "SHA-256 copied",
    refused: "Could not copy to the clipboard",
    tip: (h) => `SHA-256: ${h} (click to copy)`,
    noHash: "No hash",
    owner: "Owner password",
    hidden: "Owner password (hidden)",
  },
  ja: {
    copied: "SHA-256 をコピーしました",
    refused: "クリップボードにコピーできませんでした",
    tip: (h) => `SHA-256: ${h}（クリックでコピー）`,
    noHash: "ハッシュなし",
    owner: "所有者パスワード",
    hidden: "所有者パスワード（非表示）",
  },
};

// The page's clipboard, replaced: what it was given, or a refusal.
const recordClipboard = (page, refuse = false) =>
  page.eval((r) => {
    window.__written = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: {
        writeText: (text) => (r ? Promise.reject(new Error("Write permission denied.")) : (window.__written.push(text), Promise.resolve())),
      },
    });
  }, refuse);

export default [
  {
    name: "the SHA-256 button copies the whole hash with a toast; a refused copy says why; a record without a hash offers none",
    async run(page, { lang }) {
      const t = T[lang];
      // The hash button is a column of the wide table.
      await openLedger(page, lang, { width: 1200, height: 700 });
      const hash = await page.eval((id) => window.__kesraTest.fake.world.ledger.find((r) => r.id === id).sha256, ID(0));
      const button = `[data-record="${ID(0)}"] [data-hash-button]`;
      assert.equal(await page.eval((s) => document.querySelector(s).title, button), t.tip(hash));
      await recordClipboard(page);
      await page.click(button);
      await page.waitFor("the copy", () => window.__written.length === 1);
      assert.deepEqual(await page.eval(() => window.__written), [hash]);
      await page.waitFor("the toast", (want) => window.__kesraTest.toasts.some((x) => x.title === want), t.copied);
      assert.deepEqual((await toasts(page)).at(-1), { kind: "success", title: t.copied, description: null });
      await noToasts(page);

      await recordClipboard(page, true);
      await page.click(button);
      await page.waitFor("the error toast", () => window.__kesraTest.toasts.some((x) => x.kind === "error"));
      assert.equal((await toasts(page)).filter((x) => x.title === t.copied).length, 1);
      // In the page's language: the engine's reason is English whatever the page speaks.
      assert.deepEqual((await toasts(page)).at(-1), { kind: "error", title: t.refused, description: null });
      await noToasts(page);

      // public_flyers.zip has no hash: its button is off and says so.
      const none = `[data-record="${ID(7)}"] [data-hash-button]`;
      await page.eval((s) => document.querySelector(s).scrollIntoView({ block: "center" }), none);
      assert.deepEqual(await page.eval((s) => [document.querySelector(s).disabled, document.querySelector(s).title], none), [true, t.noHash]);
    },
  },
  {
    name: "a PDF record's owner password: masked, its eye reveals it from the back end and masks it again, releasing the guard",
    async run(page, { lang, shot }) {
      const t = T[lang];
      await openLedger(page, lang);
      await page.eval((id, owner) => ((window.__kesraTest.fake.state.owners ??= {})[id] = { owner }), ID(1), OWNER);
      await openDetails(page, 1);
      const box = `#ledger-details-${ID(1)} [data-owner-password]`;
      await page.waitFor("the owner password", (s) => document.querySelector(s) !== null, box);
      assert.equal(await page.eval((s) => document.querySelector(s).dataset.ownerPassword, box), "masked");
      assert.equal(await page.eval((s) => document.querySelector(`${s} [role=img]`).getAttribute("aria-label"), box), t.hidden);
      assert.deepEqual(await calls(page, "owner_password_reveal"), []);
      const eye = `${box} button[aria-pressed]`;
      assert.equal(await page.eval((s) => document.querySelector(s).getAttribute("aria-label"), eye), t.owner);
      assert.equal(await page.eval((s) => document.querySelector(s).getAttribute("aria-pressed"), eye), "false");
      await page.click(eye);
      await page.waitFor("the owner password shown", (s) => document.querySelector(`${s} [data-owner-password-text]`) !== null, box);
      assert.equal(await page.eval((s) => document.querySelector(`${s} [data-owner-password-text]`).textContent.trim(), box), OWNER);
      assert.equal(await page.eval((s) => document.querySelector(s).getAttribute("aria-pressed"), eye), "true");
      assert.deepEqual(await calls(page, "owner_password_reveal"), [{ id: ID(1) }]);
      await shot("owner-password-shown");
      assert.deepEqual(await page.axe(), []);
      const released = (await calls(page, "capture_release")).length;
      await page.click(eye);
      await page.waitFor("masked again", (s) => document.querySelector(s).dataset.ownerPassword === "masked", box);
      assert.equal(await page.eval((s, o) => document.querySelector(s).textContent.includes(o), box, OWNER), false);
      await page.waitFor("the guard released", (n) => window.__kesraTest.fake.callsOf("capture_release").length > n, released);
    },
  },
];
