// The ledger list's search and paging: a search without a match, the filters' request keys, the
// debounced search, Show more and texts that look like markup.
import assert from "node:assert/strict";
import { calls, ID, loadedCount, openLedger, pause, settled, showMore, text } from "../ledger-page.js";

const T = {
  en: {
    all: "1,250 in all",
    noMatch: 'No records match "zzqqy"',
    conditions: "No records match the conditions",
    showing: "Showing 200 of 1,250",
    showing400: "Showing 400 of 1,250",
  },
  ja: {
    all: "全 1,250 件",
    noMatch: "「zzqqy」に一致する記録はありません",
    conditions: "条件に一致する記録はありません",
    showing: "1,250 件中 200 件を表示",
    showing400: "1,250 件中 400 件を表示",
  },
};

export default [
  {
    name: 'a search without a match, a filter alone, the filters\' request keys, and "abc" typed quickly sends one request 120 ms after the last key',
    async run(page, { lang, shot }) {
      await openLedger(page, lang);
      await page.fill("[data-ledger-search]", "zzqqy");
      await page.waitFor("the empty state", () => document.querySelector("[data-ledger-empty]") !== null);
      assert.equal(await text(page, "[data-ledger-empty] h2"), T[lang].noMatch);
      assert.equal(await text(page, "[data-ledger-count]"), lang === "en" ? "0 matches" : "0 件が一致");
      await shot("ledger-no-match");
      assert.deepEqual(await page.axe(), []);
      await page.fill("[data-ledger-search]", "");
      await page.waitFor("the rows again", () => document.querySelector("[data-record]") !== null);
      await page.eval(() => {
        const select = document.querySelector('[data-filter="format"]');
        select.value = "pdf";
        select.dispatchEvent(new Event("change", { bubbles: true }));
        const pw = document.querySelector('[data-filter="password"]');
        pw.value = "without";
        pw.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await settled(page);
      const asked = (await calls(page, "ledger_page")).at(-1);
      assert.deepEqual([asked.query, asked.encrypted, asked.format], ["", false, "pdf"]);
      // The rows are the PDFs without a password, none other.
      const wanted = await page.eval(() =>
        window.__kesraTest.fake.world.ledger.filter((r) => r.format === "pdf" && !r.encrypted).map((r) => r.id).sort(),
      );
      assert.ok(wanted.length > 0);
      await page.waitFor(
        "the PDFs without a password",
        (w) => JSON.stringify([...document.querySelectorAll("[data-record]")].map((r) => r.dataset.record).sort()) === JSON.stringify(w),
        wanted,
      );
      // With none of them left, the filter alone finds nothing and says so.
      await page.eval(() => {
        const fake = window.__kesraTest.fake;
        fake.world.ledger = fake.world.ledger.filter((r) => !(r.format === "pdf" && !r.encrypted));
        const pw = document.querySelector('[data-filter="password"]');
        for (const v of ["with", "without"]) {
          pw.value = v;
          pw.dispatchEvent(new Event("change", { bubbles: true }));
        }
      });
      await page.waitFor("the empty list's heading", (s) => document.querySelector(s) !== null, "[data-ledger-empty] h2");
      assert.equal(await text(page, "[data-ledger-empty] h2"), T[lang].conditions);
      // "abc" typed quickly sends one request 120 ms after the last key, with the filters kept.
      await page.eval(() => window.__kesraTest.clock.freeze());
      const before = (await calls(page, "ledger_page")).length;
      await page.click("[data-ledger-search]");
      await page.keys("a", "b", "c");
      await pause(page);
      await page.eval(() => window.__kesraTest.clock.advance(119));
      await pause(page);
      assert.equal((await calls(page, "ledger_page")).length, before);
      await page.eval(() => window.__kesraTest.clock.advance(1));
      await settled(page);
      const typed = (await calls(page, "ledger_page")).slice(before);
      assert.deepEqual(typed.map((a) => [a.query, a.format]), [["abc", "pdf"]]);
    },
  },
  {
    name: "the first 200 of 1,250; Show more appends the next page; markup in labels and notes stays text",
    async run(page, { lang }) {
      await openLedger(page, lang, { width: 1200, height: 700 });
      assert.equal(await text(page, "[data-ledger-count]"), T[lang].all);
      assert.equal(await text(page, "[data-showing]"), T[lang].showing);
      assert.equal(await loadedCount(page), 200);
      await showMore(page);
      await page.waitFor("400 rows", () => window.__kesraTest.app.page.ledger.results.length === 400);
      assert.equal(await text(page, "[data-showing]"), T[lang].showing400);
      const asked = (await calls(page, "ledger_page")).at(-1);
      assert.deepEqual([asked.offset, asked.limit], [200, 200]);
      // The button was brought into view; the rows at the top are drawn again on the way back.
      await page.eval(() => (document.querySelector("[data-view]").scrollTop = 0));
      await page.waitFor("row 8 drawn", (id) => document.querySelector(`[data-record="${id}"]`) !== null, ID(8));
      const odd = await page.eval((id) => {
        const row = document.querySelector(`[data-record="${id}"]`);
        return {
          label: row.querySelector("[data-record-label]").textContent,
          note: row.querySelector("[data-note-line]").textContent,
          injected: window.__injected ?? null,
          images: row.querySelectorAll("img, b").length,
        };
      }, ID(8));
      assert.equal(odd.label, '<img src=x onerror="window.__injected=1">report\nsecond line.zip');
      assert.ok(odd.note.startsWith("line one\nline two <b>bold</b>"), odd.note);
      assert.deepEqual([odd.injected, odd.images], [null, 0]);
    },
  },
  {
    name: "only rows near the view are drawn; open details and the focus survive scrolling away and back; Tab reaches rows drawn late",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openLedger(page, lang, { width: 1200, height: 700 });
      await showMore(page);
      await page.waitFor("400 rows", () => window.__kesraTest.app.page.ledger.results.length === 400 && !window.__kesraTest.app.page.ledger.loadingMore);
      const drawn = () => page.eval(() => [...document.querySelectorAll("[data-record]")].map((e) => e.dataset.record));
      const scrollTo = (where) =>
        page.eval((w) => {
          const main = document.querySelector("[data-view]");
          main.scrollTop = w === "end" ? main.scrollHeight : w;
        }, where);
      const lastId = await page.eval(() => window.__kesraTest.app.page.ledger.results.at(-1).id);
      // The drawn rows that do not show their own record at their own place in the list (the row
      // index counts the open row above, drawn or not; the card's place does not).
      const misplaced = () =>
        page.eval((opened) => {
          const results = window.__kesraTest.app.page.ledger.results;
          const at = new Map(results.map((r, i) => [r.id, i]));
          const open = [at.get(opened)];
          return [...document.querySelectorAll("[data-record]")]
            .filter((row) => {
              const i = at.get(row.dataset.record);
              if (i === undefined || row.querySelector("[data-record-label]").textContent !== results[i].label) return true;
              const card = row.closest("li[aria-posinset]");
              if (card) return card.getAttribute("aria-posinset") !== String(i + 1);
              return row.getAttribute("aria-rowindex") !== String(2 + i + open.filter((o) => o < i).length);
            })
            .map((row) => row.dataset.record);
        }, ID(1));
      for (const layout of ["table", "cards"]) {
        if (layout === "cards") await page.resize(760, 700);
        await page.waitFor("the layout", (l) => document.querySelector("[data-ledger-view]").dataset.layout === l, layout);
        await scrollTo(0);
        await page.waitFor("the first row drawn", (id) => document.querySelector(`[data-record="${id}"]`) !== null, ID(0));
        const first = await drawn();
        assert.ok(first.length >= 5 && first.length < 100, `${layout}: ${first.length} rows drawn`);
        const ids = await page.eval(() => window.__kesraTest.app.page.ledger.results.map((r) => r.id));
        assert.deepEqual(first, ids.slice(0, first.length));
        if (layout === "table") {
          // The header is row 1 and a row's index counts the open ones above it.
          assert.equal(await page.eval(() => document.querySelector("[data-ledger-table]").getAttribute("aria-rowcount")), "401");
        }

        // Details open on row 1, the focus on row 0's toggle; then to the end and back.
        if (layout === "table") await page.click(`[data-record="${ID(1)}"] [data-details-toggle]`);
        await page.waitFor("the details", (id) => document.getElementById(`ledger-details-${id}`) !== null, ID(1));
        if (layout === "table") {
          assert.equal(await page.eval((id) => document.querySelector(`[data-record="${id}"]`).getAttribute("aria-rowindex"), ID(2)), "5");
          assert.equal(await page.eval(() => document.querySelector("[data-ledger-table]").getAttribute("aria-rowcount")), "402");
        }
        // A password shown in another row, then the focus on row 0's toggle.
        const revealed = await page.eval(
          (skip) => {
            const made = new Set(window.__kesraTest.app.page.ledger.results.filter((r) => r.kind === "created").map((r) => r.id));
            const button = [...document.querySelectorAll("[data-record] [data-password-display] button[aria-pressed]")].find((b) => {
              const id = b.closest("[data-record]").dataset.record;
              return made.has(id) && !skip.includes(id);
            });
            button.click();
            return button.closest("[data-record]").dataset.record;
          },
          [ID(0), ID(1)],
        );
        await page.waitFor("the password shown", (id) => document.querySelector(`[data-record="${id}"] [data-password-text]`) !== null, revealed);
        const password = await page.eval((id) => document.querySelector(`[data-record="${id}"] [data-password-text]`).textContent, revealed);
        await page.eval((id) => document.querySelector(`[data-record="${id}"] [data-details-toggle]`).focus({ preventScroll: true }), ID(0));

        // Scrolled a little at a time, down and back up, the row elements that leave the view are
        // given to the records coming into it; whatever a record shows goes with the record.
        const markRows = () => page.eval(() => document.querySelectorAll("[data-record]").forEach((e) => (e.__showed = e.dataset.record)));
        const recycled = (way) =>
          page.waitFor(`${layout}: a row element given another record on the way ${way}`, () =>
            [...document.querySelectorAll("[data-record]")].some((e) => e.__showed && e.__showed !== e.dataset.record),
          );
        const glide = (by) =>
          page.eval(
            (px) =>
              new Promise((done) => {
                const main = document.querySelector("[data-view]");
                let left = Math.abs(px);
                const step = () => {
                  if (left <= 0) return done(null);
                  const d = Math.min(60, left);
                  left -= d;
                  main.scrollTop += Math.sign(px) * d;
                  requestAnimationFrame(step);
                };
                requestAnimationFrame(step);
              }),
            by,
          );
        // The rows drawn cover the view: the last one drawn reaches below it.
        const covered = () =>
          page.waitFor("the view covered", () => {
            const rows = [...document.querySelectorAll("[data-window-row]")];
            const view = document.querySelector("[data-view]").getBoundingClientRect();
            return rows.length > 0 && rows.at(-1).getBoundingClientRect().bottom >= view.bottom;
          });
        const shownState = () =>
          page.eval(() => ({
            expanded: [...document.querySelectorAll('[data-record] [data-details-toggle][aria-expanded="true"]')].map((b) => b.closest("[data-record]").dataset.record),
            details: [...document.querySelectorAll('[id^="ledger-details-"]')].map((d) => d.id.slice("ledger-details-".length)),
            passwords: [...document.querySelectorAll("[data-record] [data-password-text]")].map((e) => [e.closest("[data-record]").dataset.record, e.textContent]),
            focus: document.activeElement?.closest("[data-record]")?.dataset.record ?? null,
            focusIsToggle: document.activeElement?.matches("[data-details-toggle]") ?? false,
          }));
        await markRows();
        await glide(6000);
        await covered();
        await recycled("down");
        assert.deepEqual(await misplaced(), [], `${layout}: scrolled down a little at a time`);
        assert.deepEqual(await shownState(), { expanded: [], details: [], passwords: [], focus: ID(0), focusIsToggle: true }, `${layout}: scrolled down`);
        await markRows();
        await glide(-7000);
        await page.waitFor("row 1 back", (id) => document.querySelector(`[data-record="${id}"]`) !== null, ID(1));
        await covered();
        await recycled("up");
        assert.deepEqual(await misplaced(), [], `${layout}: scrolled back up a little at a time`);
        // The password was masked as its row left; row 1's details are open again, in its own row.
        assert.deepEqual(await shownState(), { expanded: [ID(1)], details: [ID(1)], passwords: [], focus: ID(0), focusIsToggle: true }, `${layout}: back up`);
        assert.notEqual(password, "");
        await scrollTo("end");
        await page.waitFor("the last row drawn", (id) => document.querySelector(`[data-record="${id}"]`) !== null, lastId);
        const away = await drawn();
        assert.deepEqual(await misplaced(), [], `${layout}: at the end`);
        assert.ok(!away.includes(ID(1)), `${layout}: row 1 still drawn at the end`);
        assert.ok(away.includes(ID(0)), `${layout}: the focused row was taken away`);
        assert.equal(await page.eval((id) => document.activeElement?.closest("[data-record]")?.dataset.record ?? null, ID(0)), ID(0));
        assert.equal(await text(page, "[data-showing]"), T[lang].showing400);
        await scrollTo(0);
        await page.waitFor("row 1 again", (id) => document.querySelector(`[data-record="${id}"]`) !== null, ID(1));
        assert.equal(await page.eval((id) => document.querySelector(`[data-record="${id}"] [data-details-toggle]`).getAttribute("aria-expanded"), ID(1)), "true");
        assert.ok(await page.eval((id) => document.getElementById(`ledger-details-${id}`) !== null, ID(1)));
        assert.deepEqual(await misplaced(), [], `${layout}: back at the top`);
        // Halfway and back: the rows drawn anew on the way show theirs too.
        await scrollTo(await page.eval(() => document.querySelector("[data-view]").scrollHeight / 2));
        await page.waitFor("rows drawn halfway", (id) => document.querySelector(`[data-record="${id}"]`) === null, ID(1));
        assert.deepEqual(await misplaced(), [], `${layout}: halfway`);
        await scrollTo(0);
        await page.waitFor("row 1 once more", (id) => document.querySelector(`[data-record="${id}"]`) !== null, ID(1));
        assert.deepEqual(await misplaced(), [], `${layout}: at the top once more`);
        await shot(`ledger-${layout}-open`);

        // The last control of the last row drawn, then Tab: the next row is drawn as the focus
        // brings its neighbour into view, and the focus moves into it.
        const edge = await page.eval(() => {
          const rows = [...document.querySelectorAll("[data-record]")];
          const last = rows.at(-1);
          const controls = [...last.querySelectorAll("button:not([disabled])")];
          controls.at(-1).focus();
          return last.dataset.record;
        });
        const next = ids[ids.indexOf(edge) + 1];
        await page.waitFor("the next row drawn", (id) => document.querySelector(`[data-record="${id}"]`) !== null, next);
        await page.keys("Tab");
        assert.equal(await page.eval(() => document.activeElement?.closest("[data-record]")?.dataset.record ?? null), next);
        assert.deepEqual(await page.axe(), []);
      }
    },
  },
];
