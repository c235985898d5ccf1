import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { TestClock, useClock, systemClock } from "../../src/lib/clock";
import { CommandLayer } from "../../src/lib/commands";
import { setLanguage, t } from "../../src/lib/i18n/language.svelte";
import { badgesOf, bodyOf, countOf } from "../../src/lib/ledger/badges";
import { pagesToLoad, rowsToRender, ROW_HEIGHT } from "../../src/lib/ledger/entries-window";
import type { LedgerRecord } from "../../src/lib/ledger/record";
import { drawnWindow, NO_ROWS, nextSpan, RowHeights, RowSlots, spanMeeting, topsOf, type RowWindow, type Span } from "../../src/lib/ledger/rows-window";
import { offeredTemplates } from "../../src/lib/mail-templates";
import { LedgerPageStore, nextSort, pageRequest, refreshLimit, type PageQuery } from "../../src/lib/stores/ledger.svelte";
import { FakeShell } from "../fake/fake-shell";
import { matching } from "../fake/handlers/ledgerview";
import { recordIdOf } from "../fake/ledger-data";


// The rows meeting the band [top, bottom), and the row at `keep` wherever it is, as the list draws them.
function windowOf(ids: readonly string[], heightOf: (id: string) => number, top: number, bottom: number, keep = -1): RowWindow {
  if (ids.length === 0) return NO_ROWS;
  const tops = topsOf(ids, heightOf);
  return drawnWindow(tops, spanMeeting(tops, top, bottom), keep);
}

// The rows meeting [top, bottom) found row by row: at least one, the last when the band lies below the end.
function linearSpan(tops: Float64Array, top: number, bottom: number): Span {
  const n = tops.length - 1;
  let first = 0;
  while (first < n - 1 && tops[first + 1] <= top) first++;
  let end = first;
  while (end < n && tops[end] < bottom) end++;
  return { first, end: Math.max(end, first + 1) };
}

beforeEach(() => setLanguage("en"));
afterEach(() => {
  setLanguage("ja");
  useClock(systemClock);
});

const row = (n: number): LedgerRecord => ({
  id: recordIdOf(n),
  status: "ok",
  label: `r${n}.zip`,
  source_path: "",
  output_path: "",
  zip_size: n,
  entry_count: 1,
  note: "",
  created_at: "2026-12-01T00:00:00Z",
  sha256: null,
  verified: true,
  encrypted: true,
  purged_at: null,
  kind: "created",
  format: "zip",
  restrictions: { no_print: false, no_copy: false, no_modify: false },
  recovered_at: null,
});
const rows = (from: number, count: number) => Array.from({ length: count }, (_, i) => row(from + i));

// A ledger_page whose answers the test gives, in any order.
function heldPages() {
  const fake = new FakeShell({ lang: "en" });
  const asked: { args: Record<string, unknown>; answer: (rows: LedgerRecord[], total: number) => void; fail: () => void }[] = [];
  fake.handle(
    "ledger_page",
    (args) =>
      new Promise((resolve, reject) =>
        asked.push({
          args,
          answer: (r, total) => resolve({ rows: r, total }),
          fail: () => reject({ code: "DB_ERROR", message: "database error: disk I/O error" }),
        }),
      ),
  );
  const store = new LedgerPageStore({ commands: new CommandLayer(fake.invoke).commands });
  const turn = () => new Promise((r) => setTimeout(r, 0));
  return { fake, store, asked, turn };
}

describe("the ledger page store", () => {
  it("an older refresh that answers after a newer one changes nothing", async () => {
    const { store, asked, turn } = heldPages();
    const first = store.refresh();
    const second = store.refresh();
    await turn();
    asked[1].answer(rows(0, 3), 3);
    await second;
    asked[0].answer(rows(100, 7), 7);
    await first;
    expect([store.results.map((r) => r.zip_size), store.total, store.loading]).toEqual([[0, 1, 2], 3, false]);
    // An outdated failure is ignored too.
    const third = store.refresh();
    const fourth = store.refresh();
    await turn();
    asked[2].fail();
    await third;
    expect(store.loading).toBe(true);
    asked[3].answer(rows(0, 2), 2);
    await fourth;
    expect([store.error, store.total, store.loading]).toEqual([null, 2, false]);
  });

  it("a Show more started before a refresh is dropped; a second one while it runs does nothing", async () => {
    const { store, asked, turn } = heldPages();
    const start = store.refresh();
    await turn();
    asked[0].answer(rows(0, 200), 450);
    await start;
    const more = store.loadMore();
    void store.loadMore();
    await turn();
    expect(asked.length).toBe(2);
    expect([asked[1].args.offset, asked[1].args.limit]).toEqual([200, 200]);
    const again = store.refresh();
    await turn();
    asked[1].answer(rows(200, 200), 450);
    await more;
    expect([store.results.length, store.loadingMore]).toEqual([200, false]);
    asked[2].answer(rows(0, 5), 5);
    await again;
    expect(store.results.length).toBe(5);
  });

  it("appends only rows not loaded yet; an empty page sets the total to the rows loaded", async () => {
    const { store, asked, turn } = heldPages();
    const start = store.refresh();
    await turn();
    asked[0].answer(rows(0, 200), 500);
    await start;
    const more = store.loadMore();
    await turn();
    asked[1].answer([...rows(198, 4), row(203), row(203)], 500);
    await more;
    expect(store.results.slice(198).map((r) => r.zip_size)).toEqual([198, 199, 200, 201, 203]);
    expect([store.total, store.hasMore]).toEqual([500, true]);
    const empty = store.loadMore();
    await turn();
    asked[2].answer([], 500);
    await empty;
    expect([store.total, store.hasMore]).toEqual([203, false]);
  });

  it("a failed refresh keeps the rows and sets the error until a later load succeeds", async () => {
    const { store, asked, turn } = heldPages();
    const start = store.refresh();
    await turn();
    asked[0].answer(rows(0, 4), 4);
    await start;
    const failing = store.refresh();
    await turn();
    asked[1].fail();
    await failing;
    expect([store.results.length, store.error?.code, store.loading]).toEqual([4, "DB_ERROR", false]);
  });

  it.each([
    [0, false, 200],
    [250, false, 200],
    [0, true, 200],
    [150, true, 200],
    [250, true, 250],
    [1200, true, 1000],
  ])("with %i rows loaded and keepLoaded %s a refresh asks for %i", (loaded, keep, limit) => {
    expect(refreshLimit(loaded, keep)).toBe(limit);
  });

  it("a job's refresh after Show more asks for every row loaded", async () => {
    const fake = new FakeShell({ lang: "en" });
    const store = new LedgerPageStore({ commands: new CommandLayer(fake.invoke).commands });
    await store.refresh();
    await store.loadMore();
    await store.refresh({ keepLoaded: true });
    expect(fake.callsOf("ledger_page").map((c) => [c.args.offset, c.args.limit])).toEqual([
      [0, 200],
      [200, 200],
      [0, 400],
    ]);
    expect(store.results.length).toBe(400);
  });

  it("typing quickly sends one request 120 ms after the last key", async () => {
    const clock = new TestClock();
    clock.freeze();
    useClock(clock);
    const fake = new FakeShell({ lang: "en" });
    const store = new LedgerPageStore({ commands: new CommandLayer(fake.invoke).commands });
    for (const text of ["a", "ab", "abc"]) {
      store.setQuery(text);
      clock.advance(50);
    }
    expect(fake.callsOf("ledger_page")).toEqual([]);
    clock.advance(69);
    expect(fake.callsOf("ledger_page")).toEqual([]);
    clock.advance(1);
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.callsOf("ledger_page").map((c) => c.args.query)).toEqual(["abc"]);
  });

  it("a note saved changes the loaded row; a failed save keeps the old note", async () => {
    const fake = new FakeShell({ lang: "en" });
    const store = new LedgerPageStore({ commands: new CommandLayer(fake.invoke).commands });
    await store.refresh();
    const id = store.results[0].id;
    await store.updateNote(id, "");
    expect(store.results[0].note).toBe("");
    fake.failNext("note_update", { code: "DB_ERROR", message: "database error: database is locked" });
    await expect(store.updateNote(id, "new")).rejects.toMatchObject({ code: "DB_ERROR" });
    expect(store.results[0].note).toBe("");
  });
});

describe("requests and sorting", () => {
  const base: PageQuery = { query: " photos ", passwordFilter: "all", formatFilter: "all", sort: "created_at", descending: true };
  it.each([
    ["all", "all", null, null],
    ["with", "zip", true, "zip"],
    ["without", "pdf", false, "pdf"],
  ] as const)("password %s and type %s ask encrypted %s and format %s", (pw, fmt, encrypted, format) => {
    expect(pageRequest({ ...base, passwordFilter: pw, formatFilter: fmt }, 400, 200)).toEqual({
      query: " photos ",
      encrypted,
      format,
      sort: "created_at",
      descending: true,
      offset: 400,
      limit: 200,
    });
  });

  it("Name first sorts A to Z, then Z to A; Size and Date start with the largest and newest", () => {
    let s = { sort: "created_at" as const, descending: true } as ReturnType<typeof nextSort>;
    const steps: [string, boolean][] = [];
    for (const key of ["label", "label", "zip_size", "zip_size", "created_at", "created_at"] as const) {
      s = nextSort(s, key);
      steps.push([s.sort, s.descending]);
    }
    expect(steps).toEqual([
      ["label", false],
      ["label", true],
      ["zip_size", true],
      ["zip_size", false],
      ["created_at", true],
      ["created_at", false],
    ]);
  });
});

describe("badges, the empty state and the count", () => {
  const shown = (r: LedgerRecord) =>
    badgesOf(r).map((b) => [b.what ? t(b.text, { what: b.what.map((k) => t(k)).join(t("listSeparator")) }) : t(b.text), b.tone]);
  it.each([
    ["a plain ZIP", {}, []],
    ["a PDF with only no_copy", { format: "pdf", restrictions: { no_print: false, no_copy: true, no_modify: false } }, [["PDF", "neutral"], ["Restrictions: copying", "warning"]]],
    ["a PDF with every restriction", { format: "pdf", restrictions: { no_print: true, no_copy: true, no_modify: true } }, [["PDF", "neutral"], ["Restrictions: printing, copying, editing", "warning"]]],
    ["restrictions on a ZIP", { restrictions: { no_print: true, no_copy: false, no_modify: false } }, []],
    ["ok, recovered and not verified", { recovered_at: "2026-12-02T00:00:00Z", verified: false }, [["Checked at startup", "plain"], ["Not verified", "warning"]]],
    ["an extraction without a password", { kind: "extracted", encrypted: false }, [["Recorded when extracting", "plain"], ["No password", "plain"]]],
    ["failed and not verified", { status: "failed", verified: false }, [["Creation failed", "danger"]]],
    ["pending", { status: "pending", verified: false }, [["Unfinished", "warning"]]],
    ["interrupted and recovered", { status: "interrupted", recovered_at: "2026-12-02T00:00:00Z" }, [["Interrupted", "warning"]]],
  ] as [string, Partial<LedgerRecord>, string[][]][])("%s", (_name, change, badges) => {
    expect(shown({ ...row(1), ...change })).toEqual(badges);
  });

  it("the Japanese list separator joins the restrictions", () => {
    setLanguage("ja");
    expect(shown({ ...row(1), format: "pdf", restrictions: { no_print: true, no_copy: false, no_modify: true } })[1][0]).toBe("制限：印刷、編集");
  });

  it("the interrupted and recovered badges explain themselves", () => {
    const tips = [{ status: "interrupted" }, { recovered_at: "2026-12-02T00:00:00Z" }].map((c) => badgesOf({ ...row(1), ...c } as LedgerRecord)[0].tip);
    expect(tips).toEqual(["badgeInterruptedTip", "badgeRecoveredTip"]);
  });

  const f = (query = "", passwordFilter = "all", formatFilter = "all") => ({ query, passwordFilter, formatFilter });
  it.each([
    ["an empty ledger", f(), { error: null, rows: 0, loading: false }, "noRecordsYet", "countInAll"],
    ["the first load", f(), { error: null, rows: 0, loading: true }, "rows", null],
    ["a query without a match", f("xyz"), { error: null, rows: 0, loading: false }, "noRecordsMatchQuery", "countMatches"],
    ["blanks alone", f("  "), { error: null, rows: 0, loading: false }, "noRecordsMatchQuery", "countInAll"],
    ["a filter alone", f("", "without"), { error: null, rows: 0, loading: false }, "noRecordsMatchConditions", "countMatches"],
    ["rows while a refresh runs", f("a", "all", "pdf"), { error: null, rows: 3, loading: true }, "rows", "countMatches"],
    ["an error over rows", f(), { error: { code: "DB_ERROR" }, rows: 3, loading: false }, "error", null],
  ] as const)("%s", (_name, filters, state, body, count) => {
    const b = bodyOf(filters, state);
    expect(b.kind === "empty" ? b.title : b.kind).toBe(body);
    expect(countOf(filters, state)).toBe(count);
  });
});

describe("the entries window", () => {
  it.each([
    ["the top", 0, 10_000, { first: 0, end: 25 }, [], [0]],
    ["row 5000", 5000 * ROW_HEIGHT, 10_000, { first: 4990, end: 5025 }, [], [24, 25]],
    ["row 5000 with page 24 loaded", 5000 * ROW_HEIGHT, 10_000, { first: 4990, end: 5025 }, [24], [25]],
    ["the end of a short list", 300, 30, { first: 0, end: 30 }, [], [0]],
    ["an empty list", 0, 0, { first: 0, end: 0 }, [], []],
  ])("%s", (_name, scroll, total, range, loaded, pages) => {
    const r = rowsToRender(scroll, total);
    expect(r).toEqual(range);
    expect(pagesToLoad(r, total, (p) => (loaded as number[]).includes(p))).toEqual(pages);
  });
});

describe("the ledger rows' window", () => {
  const ids = Array.from({ length: 1000 }, (_, i) => `r${i}`);
  const heights = (measured: Record<string, number>, fallback = 50) => {
    const h = new RowHeights(fallback);
    for (const [id, v] of Object.entries(measured)) h.set(id, v);
    return h;
  };

  // The window in short: the band's rows, the space above the first drawn row and below the last,
  // and the kept row outside the band with the space just above it.
  const short = (w: RowWindow) => {
    const outside = w.rows.filter((r) => r.index < w.first || r.index >= w.end);
    const inside = w.rows.filter((r) => r.index >= w.first && r.index < w.end);
    expect(inside.map((r) => r.index)).toEqual(Array.from({ length: w.end - w.first }, (_, k) => w.first + k));
    expect(inside.slice(1).every((r) => r.gap === 0)).toBe(true);
    return { first: w.first, end: w.end, above: w.rows[0].gap, below: w.below, kept: outside.map((r) => [r.index, r.gap]) };
  };

  it.each([
    // name, measured heights, band top, band bottom, focused row, expected
    ["the top with nothing measured", {}, 0, 500, -1, { first: 0, end: 10, above: 0, below: 990 * 50, kept: [] }],
    ["a band across row edges", {}, 75, 175, -1, { first: 1, end: 4, above: 50, below: 996 * 50, kept: [] }],
    ["an open row above is counted at its height", { r0: 450, r1: 50, r2: 50, r3: 50 }, 500, 600, -1, { first: 2, end: 4, above: 500, below: 996 * 150, kept: [] }],
    ["below the end draws the last row", {}, 1e9, 1e9 + 10, -1, { first: 999, end: 1000, above: 999 * 50, below: 0, kept: [] }],
    ["a focused row in the band changes nothing", {}, 0, 500, 4, { first: 0, end: 10, above: 0, below: 990 * 50, kept: [] }],
    // Row 3 first, then rows 500 and 501 after the 496 rows between.
    ["a focused row far above stays drawn alone", {}, 25_000, 25_100, 3, { first: 500, end: 502, above: 150, below: 498 * 50, kept: [[3, 150]] }],
    ["a focused row far below stays drawn alone", {}, 0, 100, 700, { first: 0, end: 2, above: 0, below: 299 * 50, kept: [[700, 698 * 50]] }],
  ] as const)("%s", (_name, measured, top, bottom, keep, want) => {
    const h = heights(measured);
    expect(short(windowOf(ids, (id) => h.of(id), top, bottom, keep))).toEqual(want);
  });

  it("takes unmeasured rows as tall as the measured ones on average, and forgets rows that left", () => {
    const h = heights({ r0: 40, r1: 60, r2: 200 });
    expect(h.of("r9")).toBe(100);
    // Unusable and unchanged heights change nothing.
    expect([h.set("r1", 0), h.set("r1", Number.NaN), h.set("r1", 60.2), h.set("r1", 80)]).toEqual([false, false, false, true]);
    h.keepOnly(["r1", "r2"]);
    expect([h.measured("r0"), h.of("r9")]).toEqual([undefined, 140]);
    // Held, the estimate no longer follows new measurements, until the list is left empty.
    h.hold();
    h.set("r3", 1000);
    expect(h.of("r9")).toBe(140);
    h.keepOnly([]);
    expect(h.of("r9")).toBe(50);
    h.set("r4", 30);
    expect(h.of("r9")).toBe(30);
  });

  it("keeps the space of the rows not drawn: above, drawn and below add up to the whole list", () => {
    const h = heights({ r10: 333, r500: 17, r999: 90 });
    const whole = ids.reduce((sum, id) => sum + h.of(id), 0);
    for (const [top, keep] of [[0, -1], [480, 900], [12_345, 2], [40_000, 998], [whole - 10, 0]]) {
      const w = windowOf(ids, (id) => h.of(id), top, top + 600, keep);
      const drawn = w.rows.reduce((sum, r) => sum + r.gap + h.of(ids[r.index]), 0);
      expect(drawn + w.below).toBeCloseTo(whole, 6);
      expect(w.rows.map((r) => r.index)).toEqual([...w.rows.map((r) => r.index)].sort((a, b) => a - b));
      expect(w.end).toBeGreaterThan(w.first);
      // What the band's rows cover, which decides when they are drawn anew.
      expect(w.top).toBeCloseTo(ids.slice(0, w.first).reduce((sum, id) => sum + h.of(id), 0), 6);
      expect(w.bottom - w.top).toBeCloseTo(ids.slice(w.first, w.end).reduce((sum, id) => sum + h.of(id), 0), 6);
      expect(w.top).toBeLessThanOrEqual(Math.max(0, top));
      expect(w.bottom >= top + 600 || w.end === ids.length).toBe(true);
    }
    expect(windowOf([], () => 50, 0, 100)).toEqual({ first: 0, end: 0, rows: [], below: 0, top: 0, bottom: 0 });
  });
});

describe("the drawn rows growing toward the view", () => {
  const span = (first: number, end: number): Span => ({ first, end });
  // The view meets rows 100-110, 20 rows either side are wanted, and rows beyond 40 are dropped.
  const view = span(100, 110);
  const wanted = span(80, 130);
  const limit = span(60, 150);

  it.each([
    // name, drawn, step, expected
    ["nothing drawn: the view at once, then the step below it", span(0, 0), 4, span(100, 114)],
    ["a view apart from the drawn rows gives them up", span(300, 340), 4, span(100, 114)],
    ["a view partly drawn is drawn whole", span(104, 120), 0, span(100, 120)],
    ["the side with fewer rows beyond the view grows first", span(90, 112), 4, span(90, 116)],
    ["whichever side that is", span(90, 128), 4, span(86, 128)],
    ["the rest of the step goes to the other side", span(82, 128), 4, span(80, 130)],
    ["rows beyond the limit stay while none are added", span(40, 170), 4, span(40, 170)],
    ["as many rows beyond the limit go as are added", span(56, 104), 4, span(60, 114)],
    ["rows drawn for the view count as added", span(40, 108), 4, span(46, 114)],
    ["the wanted rows drawn: nothing more", span(80, 130), 4, span(80, 130)],
    ["a step of 0 only draws the view", span(95, 105), 0, span(95, 110)],
  ] as const)("%s", (_name, drawn, step, want) => {
    expect(nextSpan(drawn, view, wanted, limit, step)).toEqual(want);
  });

  it("comes to cover the wanted rows within the limit step by step from any start, and stays there", () => {
    for (const start of [span(0, 0), span(100, 101), span(55, 65), span(129, 200), span(60, 150)]) {
      let drawn: Span = start;
      for (let i = 0; i < 100; i++) {
        const next = nextSpan(drawn, view, wanted, limit, 3);
        // Every step draws the view, stays within the limit and adds at most the step.
        expect(next.first <= view.first && next.end >= view.end).toBe(true);
        expect(next.first >= limit.first && next.end <= limit.end).toBe(true);
        const clipped = { first: Math.max(drawn.first, limit.first), end: Math.min(drawn.end, limit.end) };
        const overlaps = clipped.end > clipped.first && clipped.end >= view.first && clipped.first <= view.end;
        if (overlaps) expect(next.end - next.first - (Math.max(clipped.end, view.end) - Math.min(clipped.first, view.first))).toBeLessThanOrEqual(3);
        drawn = next;
      }
      expect(drawn.first <= wanted.first && drawn.end >= wanted.end).toBe(true);
      expect(nextSpan(drawn, view, wanted, limit, 3)).toEqual(drawn);
    }
  });

  it("trades rows far behind a view moving down for rows ahead of it, keeping as many drawn", () => {
    let drawn: Span = span(100, 110);
    const counts: number[] = [];
    for (let at = 100; at < 400; at++) {
      const v = span(at, at + 10);
      const next = nextSpan(drawn, v, span(at - 20, at + 30), span(at - 40, at + 50), 3);
      if (at > 150) {
        // Settled: every row added below is one given up above.
        expect(next.first - drawn.first).toBe(next.end - drawn.end);
      }
      counts.push(next.end - next.first);
      drawn = next;
    }
    expect(Math.max(...counts)).toBeLessThanOrEqual(90);
    expect(counts.at(-1)).toBe(counts[60]);
  });

  it("finds the rows meeting a band as the linear walk does, and the window of a span", () => {
    const ids = Array.from({ length: 300 }, (_, i) => `r${i}`);
    const heightOf = (id: string) => 20 + (Number(id.slice(1)) % 7) * 13;
    const tops = topsOf(ids, heightOf);
    for (const [top, bottom] of [[-50, 10], [0, 600], [1234.5, 1900], [tops[299] - 1, tops[300] + 500], [1e9, 1e9 + 1]]) {
      const linear = linearSpan(tops, top, bottom);
      const found = spanMeeting(tops, top, bottom);
      expect([found.first, found.end]).toEqual([linear.first, linear.end]);
    }
    // The window of a span keeps the space of the rows not drawn, with a kept row outside it.
    const w = drawnWindow(tops, span(100, 120), 250);
    expect(w.rows.map((r) => r.index)).toEqual([...Array.from({ length: 20 }, (_, k) => 100 + k), 250]);
    expect(w.rows[0].gap).toBe(tops[100]);
    expect(w.rows.at(-1)?.gap).toBe(tops[250] - tops[120]);
    expect(w.below).toBe(tops[300] - tops[251]);
    expect(drawnWindow(topsOf([], heightOf), span(0, 5))).toEqual({ first: 0, end: 0, rows: [], below: 0, top: 0, bottom: 0 });
  });
});

describe("the share menu's templates", () => {
  const templates = [
    { name: "zip", body: "", kind: "zip" as const },
    { name: "pdf", body: "", kind: "pdf" as const },
    { name: "both", body: "", kind: "both" as const },
    { name: "no kind", body: "" },
  ];
  it.each([
    ["pdf", [[1, "pdf"], [2, "both"], [3, "no kind"]]],
    ["zip", [[0, "zip"], [2, "both"], [3, "no kind"]]],
  ] as const)("a %s record offers its own kind and both, with their full-list index", (format, offered) => {
    expect(offeredTemplates(templates, format).map((o) => [o.index, o.name])).toEqual(offered);
  });
});

describe("the fake ledger's matching", () => {
  const fake = new FakeShell({ lang: "en" });
  it.each([
    ["every long word", "family trip", (r: { note: string }) => r.note.includes("family trip")],
    ["a short word as a part, ignoring case", "PH", (r: { label: string; note: string; source_path: string }) => /ph/i.test(r.label + r.note + r.source_path)],
    ["a hash prefix", "3FA9C1", (r: { sha256: string | null }) => r.sha256?.startsWith("3fa9c1") === true],
  ])("%s", (_name, query, wanted) => {
    const found = matching(fake, query, null, null);
    expect(found.length).toBeGreaterThan(0);
    expect(found.length).toBe(fake.world.ledger.filter(wanted as (r: unknown) => boolean).length);
  });
});

describe("the row elements given to the drawn records", () => {
  const range = (first: number, end: number) => Array.from({ length: end - first }, (_, k) => `r${first + k}`);
  // Places each list in turn and returns, for the last one, which records took the element of
  // which record before it (null for a new element).
  const reused = (...lists: string[][]) => {
    const slots = new RowSlots();
    let owner = new Map<number, string>();
    let from: (string | null)[] = [];
    for (const ids of lists) {
      const keys = slots.place(ids);
      expect(new Set(keys).size).toBe(keys.length);
      from = keys.map((key) => owner.get(key) ?? null);
      owner = new Map(keys.map((key, i) => [key, ids[i]]));
    }
    return Object.fromEntries(lists.at(-1)!.map((id, i) => [id, from[i]]));
  };

  it.each([
    // name, lists placed in turn, expected owners before for the last list
    ["the first rows get new elements", [range(0, 3)], { r0: null, r1: null, r2: null }],
    ["records that stay keep theirs", [range(0, 3), range(0, 4)], { r0: "r0", r1: "r1", r2: "r2", r3: null }],
    ["scrolling down gives the rows coming below the elements of those gone above", [range(0, 5), range(2, 7)], { r2: "r2", r3: "r3", r4: "r4", r5: "r0", r6: "r1" }],
    ["scrolling up the other way", [range(2, 7), range(0, 5)], { r0: "r5", r1: "r6", r2: "r2", r3: "r3", r4: "r4" }],
    ["a kept row far above stays in its element", [["r1", ...range(10, 14)], ["r1", ...range(12, 16)]], { r1: "r1", r12: "r12", r13: "r13", r14: "r10", r15: "r11" }],
    ["fewer records drawn: the rest are given up", [range(0, 5), range(1, 4)], { r1: "r1", r2: "r2", r3: "r3" }],
    // As many coming as staying, or more: new elements, so that the few staying are not moved.
    ["a jump far away takes new elements", [range(0, 4), range(2, 6)], { r2: "r2", r3: "r3", r4: null, r5: null }],
    ["a jump with only the kept row staying", [["r0", ...range(1, 5)], ["r0", ...range(500, 504)]], { r0: "r0", r500: null, r501: null, r502: null, r503: null }],
    ["a list with none of the drawn records takes their elements in order", [range(0, 5), range(100, 103)], { r100: "r0", r101: "r1", r102: "r2" }],
    ["an element given up is not given out again later", [range(0, 6), range(1, 6), range(1, 7)], { r1: "r1", r2: "r2", r3: "r3", r4: "r4", r5: "r5", r6: null }],
  ] as const)("%s", (_name, lists, want) => {
    expect(reused(...lists.map((l) => [...l]))).toEqual(want);
  });
});
