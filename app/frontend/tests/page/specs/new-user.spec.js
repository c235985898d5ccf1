// What a new user met on screen: names and sentences broken inside words, Latin text set in a
// fixed-width face, a cut-off placeholder, a too-short passphrase with no word why, a see-through
// sticky toolbar, job titles left in the old language, and the ledger readable behind the identity
// check, with only "Reload" after giving it up.
import assert from "node:assert/strict";
import { JOB, openArchive } from "../archive-page.js";
import { openLedger } from "../ledger-page.js";
import { choose, openCategory } from "../settings-page.js";

const TEXT = {
  en: {
    tooShort: (n) => `The passphrase needs at least 10 characters (${n} so far).`,
    twoFiles: "a.txt and 1 more",
    locked: "An identity check is required before the ledger is used.",
    check: "Check",
    english: "English",
    japanese: "日本語",
  },
  ja: {
    tooShort: (n) => `パスフレーズは10文字以上にしてください（いまは${n}文字）。`,
    twoFiles: "a.txt ほか1件",
    locked: "台帳を使う前に、本人確認が必要です。",
    check: "確かめる",
    english: "English",
    japanese: "日本語",
  },
};

// Pieces of text that a line break cuts: words of the element's text nodes (or, with `nodes`, each
// text node whole) that take more than one line box.
function cutPieces(selector, nodes) {
  const el = document.querySelector(selector);
  if (!el) return null;
  const cut = [];
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const spans = nodes ? [[0, node.length]] : [...node.data.matchAll(/\S+/g)].map((m) => [m.index, m.index + m[0].length]);
    for (const [from, to] of spans) {
      const range = document.createRange();
      range.setStart(node, from);
      range.setEnd(node, to);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (tops.size > 1) cut.push(node.data.slice(from, to));
    }
  }
  return cut;
}

const lineCount = (page, selector) =>
  page.eval((s) => {
    const el = document.querySelector(s);
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
  }, selector);

const alpha = (color) => {
  const m = /rgba?\(([^)]+)\)/.exec(color);
  if (!m) return 1;
  const parts = m[1].split(/[ ,/]+/).filter(Boolean);
  return parts.length > 3 ? Number(parts[3]) : 1;
};

export default [
  {
    name: "a narrow ledger row breaks a file name only between its pieces, and a narrow line only between words",
    async run(page, { lang, shot }) {
      await openLedger(page, lang);
      await page.waitFor("a row", () => document.querySelector("[data-record-label]") !== null);
      // Narrower than any name, so that every label must wrap somewhere.
      await page.eval(() => document.querySelector("[data-record-label]").setAttribute("style", "max-width: 9em"));
      assert.ok((await lineCount(page, "[data-record-label]")) > 1);
      assert.deepEqual(await page.eval(cutPieces, "[data-record-label]", true), []);
      await shot("narrow-label");

      await openCategory(page, lang, "pdf");
      await page.waitFor("the destination line", () => document.querySelector("[data-destination-line]") !== null);
      await page.eval(() => document.querySelector("[data-destination-line]").setAttribute("style", "max-width: 14em"));
      if (lang === "en") {
        assert.ok((await lineCount(page, "[data-destination-line]")) > 1);
        assert.deepEqual(await page.eval(cutPieces, "[data-destination-line]", false), []);
      }
    },
  },
  {
    name: "Latin letters are set in a proportional face on a page of either language",
    async run(page, { lang }) {
      await openArchive(page, lang);
      const widths = await page.eval(() => {
        const probe = (text) => {
          const span = document.createElement("span");
          span.textContent = text;
          span.style.cssText = "position: absolute; white-space: nowrap; display: inline-block";
          document.querySelector("[data-archive-view]").append(span);
          const w = span.getBoundingClientRect().width;
          span.remove();
          return w;
        };
        return { narrow: probe("iiiiiiiiii"), wide: probe("MMMMMMMMMM") };
      });
      assert.ok(widths.wide > widths.narrow * 1.5, JSON.stringify(widths));
    },
  },
  {
    name: "the first run's folder placeholder wraps whole, and a short passphrase says why Create stays off",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "first-start" });
      await page.waitFor("the first-run dialog", () => document.querySelector("[data-first-run]") !== null);
      await page.fill("[data-first-passphrase]", "short");
      await page.waitFor("the reason", (x) => document.querySelector("[data-too-short]")?.textContent.trim() === x, TEXT[lang].tooShort(5));
      assert.equal(await page.eval(() => document.querySelector("[data-first-passphrase]").getAttribute("aria-invalid")), "true");
      await shot("passphrase-too-short");
      await page.fill("[data-first-passphrase]", "long enough now");
      await page.waitFor("the reason to go", () => document.querySelector("[data-too-short]") === null);

      // The dialog's key part, as it shows once the key is made.
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/media/usb/kesra-zip-recovery.kesrakey"));
      await page.click("[data-choose-key]");
      await page.waitFor("the key path", () => document.querySelector("[data-key-path]").value !== "");
      await page.fill("[data-first-confirmation]", "long enough now");
      await page.waitFor("Create enabled", () => !document.querySelector("[data-create-key]").disabled);
      await page.click("[data-create-key]");
      await page.waitFor("step 2", () => document.querySelector("[data-path-placeholder]") !== null && document.querySelector("[data-backup-folder]") !== null);
      await page.resize(600, 600);
      const fits = await page.eval(() => {
        const hint = document.querySelector("[data-path-placeholder]");
        const field = document.querySelector("[data-backup-folder]").getBoundingClientRect();
        const box = hint.getBoundingClientRect();
        return { text: hint.textContent, inside: box.left >= field.left - 1 && box.right <= field.right + 1 && box.bottom <= field.bottom + 1, clipped: hint.scrollWidth > hint.clientWidth + 1 };
      });
      assert.equal(fits.inside && !fits.clipped, true, JSON.stringify(fits));
      await shot("step-2-narrow");
    },
  },
  {
    name: "the ledger's sticky toolbar is opaque over the rows scrolled under it",
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { height: 420 });
      await page.eval(() => (document.querySelector("main[data-view]").scrollTop = 400));
      const bar = await page.eval(() => getComputedStyle(document.querySelector("[data-ledger-toolbar]")).backgroundColor);
      assert.equal(alpha(bar), 1, bar);
      await shot("toolbar-over-rows");
    },
  },
  {
    name: "a job card's title follows a language switch",
    async run(page, { lang }) {
      await openArchive(page, lang);
      await page.eval((i) => {
        window.__kesraTest.fake.jobs.script(i, [{ event: "queued" }, "return", "pause"]);
        return window.__kesraTest.app.page.jobs.compress(["/home/u/a.txt", "/home/u/b.txt"], {}).then(() => null);
      }, JOB(41));
      const title = (l) => page.waitFor(`the title in ${l}`, (i, x) => document.querySelector(`[data-job="${i}"]`)?.textContent.includes(x), JOB(41), TEXT[l].twoFiles);
      await title(lang);
      const other = lang === "ja" ? "en" : "ja";
      await page.eval((l) => window.__kesraTest.app.page.settings.update((d) => (d.ui.language = l)), other);
      await page.waitFor("the other language", (l) => document.documentElement.lang === l, other);
      await title(other);
    },
  },
  {
    name: "with the lock asking, no row of the ledger is on screen; giving up offers the check again",
    async run(page, { lang, shot }) {
      await page.goto({ lang, scenario: "lock-passcode" });
      await page.waitFor("the lock screen", () => document.querySelector('[data-lock-screen="check"]') !== null);
      // The check is modal: the view changes behind it, as a launch request would change it.
      await page.eval(() => (window.__kesraTest.app.page.status.view = "ledger"));
      await page.waitFor("the ledger view", () => document.querySelector("[data-ledger-view]") !== null);
      assert.equal(await page.eval(() => document.querySelectorAll("[data-record]").length), 0);
      assert.ok(await page.eval(() => document.querySelector("[data-ledger-hidden]") !== null));
      await shot("ledger-behind-check");
      await page.keys("Escape");
      await page.waitFor("the way to check again", () => document.querySelector("[data-ledger-locked]") !== null);
      assert.equal(await page.eval(() => document.querySelector("[data-ledger-error]")), null);
      assert.ok((await page.eval(() => document.querySelector("[data-ledger-locked]").textContent)).includes(TEXT[lang].locked));
      await shot("ledger-check-given-up");
      await (await page.byRole("button", TEXT[lang].check)).click();
      await page.waitFor("the lock screen again", () => document.querySelector('[data-lock-screen="check"]') !== null);
      await page.fill("#lock-passcode", "2468");
      await page.keys("Enter");
      await page.waitFor("the rows", () => document.querySelectorAll("[data-record]").length > 0);
      await page.waitFor("the count", () => document.querySelector("[data-ledger-count]")?.textContent.trim() !== "");
      // Rows already on screen, and their count, go while the check asks again (a grace period
      // ending, a session lock).
      await page.eval(() => void window.__kesraTest.app.page.prompt.ask(false));
      await page.waitFor("the rows hidden behind the check", () =>
        document.querySelectorAll("[data-record]").length === 0 && document.querySelector("[data-ledger-hidden]") !== null &&
        document.querySelector("[data-ledger-count]")?.textContent.trim() === "");
    },
  },
  {
    name: "switching the language asks for no identity check and starts nothing again",
    async run(page, { lang }) {
      await page.goto({ lang, scenario: "lock-passcode" });
      await page.waitFor("the lock screen", () => document.querySelector('[data-lock-screen="check"]') !== null);
      await page.keys("Escape");
      await page.waitFor("the lock screen to close", () => document.querySelector("[data-lock-screen]") === null);
      await openCategory(page, lang, "display", "lock-passcode");
      await page.waitFor("the lock screen", () => document.querySelector('[data-lock-screen="check"]') !== null);
      await page.keys("Escape");
      await page.waitFor("the lock screen to close", () => document.querySelector("[data-lock-screen]") === null);
      const before = await page.eval(() => ["app_status", "ledger_page"].map((c) => window.__kesraTest.fake.callsOf(c).length));
      await page.eval(() => document.querySelector("[data-frame]").setAttribute("data-old-frame", ""));
      const scope = '[data-settings-page="display"] [data-settings-row]:nth-child(2)';
      await choose(page, scope, lang === "ja" ? TEXT.ja.english : TEXT.en.japanese);
      const other = lang === "ja" ? "en" : "ja";
      await page.waitFor("the page rebuilt in the other language", (l) =>
        document.documentElement.lang === l && document.querySelector("[data-frame]") !== null && document.querySelector("[data-old-frame]") === null, other);
      await page.waitFor("the settings page again", () => document.querySelector('[data-settings-page="display"]') !== null);
      // What a rebuild would start again has had its turn to be sent.
      await page.settle();
      const after = await page.eval(() => ["app_status", "ledger_page"].map((c) => window.__kesraTest.fake.callsOf(c).length));
      assert.deepEqual(after, before);
      assert.equal(await page.eval(() => window.__kesraTest.app.page.prompt.current), null);
      assert.equal(await page.eval(() => document.querySelector("[data-lock-screen]")), null);
    },
  },
  {
    name: "the ledger behind the check, the given-up check and a too-short passphrase, dark, narrow and wide",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      for (const [width, name] of [[600, "narrow"], [1400, "wide"]]) {
        await page.goto({ lang, scenario: "lock-passcode" });
        await page.resize(width, 700);
        await page.waitFor("the lock screen", () => document.querySelector('[data-lock-screen="check"]') !== null);
        await page.eval(() => (window.__kesraTest.app.page.status.view = "ledger"));
        await page.waitFor("the ledger hidden", () => document.querySelector("[data-ledger-hidden]") !== null);
        await shot(`ledger-behind-check-${name}`);
        await page.keys("Escape");
        await page.waitFor("the way to check again", () => document.querySelector("[data-ledger-locked]") !== null);
        await shot(`ledger-check-given-up-${name}`);
      }
      await page.goto({ lang, scenario: "first-start" });
      await page.resize(600, 700);
      await page.waitFor("the first-run dialog", () => document.querySelector("[data-first-run]") !== null);
      await page.fill("[data-first-passphrase]", "short");
      await page.waitFor("the reason", () => document.querySelector("[data-too-short]") !== null);
      await shot("passphrase-too-short-narrow");
    },
  },
];
