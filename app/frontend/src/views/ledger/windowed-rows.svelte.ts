// Draws only the ledger rows near the visible part of the scrolling screen. The list's container
// finds the element that scrolls and follows its scrolling and size; each drawn row reports its
// height; the row holding the focus stays drawn, so that a focused control or an open note editor
// is never taken away from under the keyboard.
//
// Building rows is what costs a frame its time, and a scrolled page that changes its height costs
// the engine a whole repaint. So the rows in view are drawn at once, those around them a few at a
// time, a frame's share at each frame while the scrolling rests, rows far behind give their
// elements to those coming (or are dropped when the view jumps), and the container keeps the
// height it was given while the rows inside it come and go: the space above the first drawn row
// is exact, and what the estimate of the rows not yet drawn below was off by stays at the bottom
// until the last row is drawn.
import { flushSync, untrack } from "svelte";
import type { Attachment } from "svelte/attachments";
import { nextFrame } from "../../lib/frames";
import { drawnWindow, nextSpan, NO_ROWS, RowHeights, RowSlots, spanMeeting, topsOf, type RowWindow, type Span } from "../../lib/ledger/rows-window";

// Rows added in one step, and how long the steps of one frame may take, in milliseconds.
const STEP = 2;
const BUDGET = 6;
// While the view scrolls, rows are built only as they come into view: each row inserted costs the
// frame the engine's style, layout and painting, so rows built ahead in the same frames push them
// past their time. The rows ahead are built once the scrolling has rested this long.
const SCROLLING_MS = 150;

function scrollerOf(node: Element): HTMLElement | null {
  for (let e = node.parentElement; e; e = e.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(e).overflowY)) return e;
  }
  return null;
}

interface DrawnSpan extends Span {
  // The list the span was drawn for.
  ids: readonly string[];
}

export class WindowedRows {
  private readonly heights: RowHeights;
  private version = $state(0);
  private span = $state.raw<DrawnSpan>({ first: 0, end: 0, ids: [] });
  private focusedId = $state<string | null>(null);
  // The rows' height the container keeps, and where in the container the first row starts.
  private held = $state(0);
  private heldWith = 0;
  private offset = $state(0);
  // The container's border and padding below the rows.
  private inset = 0;
  // The visible part, in pixels from the top of the list's first row; a screenful until measured.
  private band = { top: 0, bottom: typeof window === "undefined" ? 800 : window.innerHeight };
  private width = 0;
  private start: { node: Element; edge: "top" | "bottom" } | null = null;
  private container: HTMLElement | null = null;
  private scroller: HTMLElement | null = null;
  private bumpQueued = false;
  private stopPump: (() => void) | null = null;
  // Frames to leave alone first: a new list paints its first screenful before more is built.
  private rest = 0;
  private scrolledAt = -Infinity;
  private readonly rows = new Map<Element, string>();
  // Rows drawn but not measured yet, and whether the view was at the very end of the scrolling.
  private readonly fresh = new Set<Element>();
  private atEnd = false;
  private observer: ResizeObserver | null = null;

  private readonly tops = $derived.by(() => {
    void this.version;
    return topsOf(this.ids(), (id) => this.heights.of(id));
  });

  readonly window: RowWindow = $derived.by(() => {
    const ids = this.ids();
    if (ids.length === 0) return NO_ROWS;
    const keep = this.focusedId === null ? -1 : ids.indexOf(this.focusedId);
    return drawnWindow(this.tops, this.current(), keep);
  });

  // The drawn rows by the key of the element that shows each (see `RowSlots`): the keys in order,
  // and the row's index in the list by key.
  private readonly slots = new RowSlots();
  readonly placed: { keys: number[]; index: Map<number, number> } = $derived.by(() => {
    const ids = this.ids();
    const rows = this.window.rows;
    const keys = this.slots.place(rows.map((d) => ids[d.index]));
    return { keys, index: new Map(keys.map((key, k) => [key, rows[k].index])) };
  });

  // The container's least height: the held one, and the rows' own once the last one is drawn. Rows
  // reaching further make the container grow all the same.
  readonly height: number = $derived.by(() => {
    const n = this.ids().length;
    const rows = this.window.end >= n ? this.tops[n] : this.held;
    return this.offset + rows + this.inset;
  });

  constructor(
    private readonly ids: () => string[],
    estimate: number,
    // Drawn ahead of the visible part, in pixels either side, and given up beyond that as rows
    // are added.
    private readonly ahead: number,
  ) {
    this.heights = new RowHeights(estimate);
    $effect(() => this.heights.keepOnly(this.ids()));
    // Another list, or more of it: its height is taken afresh, and the rows around the view follow
    // frame by frame.
    $effect(() => {
      void this.ids();
      untrack(() => {
        this.rebase();
        this.rest = 1;
        this.schedule();
      });
    });
    $effect(() => () => this.stopPump?.());
  }

  private rebase() {
    this.held = this.tops[this.ids().length] ?? 0;
    this.heldWith = this.heights.estimate();
  }

  // The drawn rows for the list as it is now. When the list changed, the rows drawn stay drawn if
  // they stand in it in the same order (more rows loaded, a record added above); otherwise only the
  // rows in view are drawn, so that new results show after building a screenful.
  private current(): Span {
    const ids = this.ids();
    const s = this.span;
    if (s.ids === ids) return s;
    const count = s.end - s.first;
    if (count > 0) {
      const at = ids.indexOf(s.ids[s.first]);
      if (at >= 0 && ids[at + count - 1] === s.ids[s.end - 1]) return { first: at, end: at + count };
    }
    return spanMeeting(this.tops, this.band.top, this.band.bottom);
  }

  // Moves the drawn rows by up to `step` rows; returns whether they changed.
  private advance(step: number): boolean {
    const ids = this.ids();
    if (ids.length === 0) return false;
    const now = this.current();
    // At the very end of the scrolling the last rows are in view, wherever the estimates of the rows
    // above put them.
    const whole = this.tops[ids.length];
    const { top, bottom } = this.atEnd ? { top: whole - (this.band.bottom - this.band.top), bottom: whole } : this.band;
    const view = spanMeeting(this.tops, top, bottom);
    const wanted = spanMeeting(this.tops, top - this.ahead, bottom + this.ahead);
    const next = nextSpan(now, view, wanted, wanted, step);
    const moved = next.first !== now.first || next.end !== now.end;
    if (moved || this.span.ids !== ids) this.span = { ...next, ids };
    return moved;
  }

  private schedule = () => {
    if (this.stopPump === null) this.stopPump = nextFrame(this.pump);
  };

  // A frame's share of rows: steps until the budget is spent, then again at the next frame.
  private pump = () => {
    this.stopPump = null;
    if (!this.start) return;
    if (this.rest > 0) {
      this.rest--;
      this.schedule();
      return;
    }
    const began = performance.now();
    if (began - this.scrolledAt < SCROLLING_MS) {
      this.schedule();
      return;
    }
    let moved = this.advance(STEP);
    while (moved) {
      flushSync();
      if (performance.now() - began >= BUDGET) break;
      moved = this.advance(STEP);
    }
    if (moved) this.schedule();
  };

  // Where the visible part lies now; the rows coming into view are drawn at once.
  private follow = () => {
    if (!this.start) return;
    const top = this.start.node.getBoundingClientRect()[this.start.edge];
    const view = this.scroller ? this.scroller.getBoundingClientRect() : { top: 0, height: window.innerHeight };
    this.band = { top: view.top - top, bottom: view.top - top + view.height };
    const scroller = this.scroller;
    this.atEnd = scroller !== null && scroller.scrollHeight > scroller.clientHeight && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
    if (this.container) {
      const box = this.container.getBoundingClientRect();
      if (Math.abs(top - box.top - this.offset) >= 0.5) this.offset = top - box.top;
      // Another width lays the rows out anew: their height is taken afresh.
      if (Math.abs(box.width - this.width) >= 0.5) {
        this.width = box.width;
        this.rebase();
      }
    }
    this.advance(0);
    this.schedule();
  };

  // Only scrolling holds the pump back; sizes and measuring do not.
  private scrolled = () => {
    this.scrolledAt = performance.now();
    this.follow();
  };

  // Heights are measured as the layout settles; applying them waits for the next task, so that the
  // rows they bring are observed in a later round rather than in a loop of resize notifications. A
  // row above the view that turns out taller or shorter than the space it took moves what is shown
  // by the difference, which the scrolling takes back before the frame is painted.
  private measure = (entries: ResizeObserverEntry[]) => {
    let changed = false;
    let drawn = false;
    let shift = 0;
    const viewTop = this.scroller ? this.scroller.getBoundingClientRect().top : 0;
    for (const entry of entries) {
      const id = this.rows.get(entry.target);
      if (id === undefined) continue;
      if (this.fresh.delete(entry.target)) drawn = true;
      const box = entry.target.getBoundingClientRect();
      const before = this.heights.of(id);
      if (!this.heights.set(id, box.height)) continue;
      changed = true;
      if (box.top < viewTop) shift += box.height - before;
    }
    const scroller = this.scroller;
    // Scrolled to the end, the view stays at the end while the rows drawn there take their height.
    if (scroller && drawn && this.atEnd) scroller.scrollTop = scroller.scrollHeight;
    else if (scroller && shift !== 0) scroller.scrollTop += shift;
    if (!changed || this.bumpQueued) return;
    this.bumpQueued = true;
    setTimeout(() => {
      this.bumpQueued = false;
      this.heights.hold();
      this.version++;
      // The first rows measured set the estimate of all the others.
      if (this.heights.estimate() !== this.heldWith) this.rebase();
      this.follow();
    }, 0);
  };

  // On the list's container: scrolling, resizing and where the focus is. Attachments run in an
  // effect, so what they read of the rows is read untracked: they are set up once. The engine's own
  // keeping of the scrolled place is turned off while the list is shown, which would take back the
  // same difference a second time.
  readonly list: Attachment<HTMLElement> = (node) => {
    this.container = node;
    const style = getComputedStyle(node);
    this.inset = (parseFloat(style.borderBottomWidth) || 0) + (parseFloat(style.paddingBottom) || 0);
    this.scroller = scrollerOf(node);
    const target: EventTarget = this.scroller ?? window;
    const scroller = this.scroller;
    const anchoring = scroller?.style.getPropertyValue("overflow-anchor") ?? "";
    scroller?.style.setProperty("overflow-anchor", "none");
    const sizes = new ResizeObserver(this.follow);
    sizes.observe(node);
    if (scroller) sizes.observe(scroller);
    this.observer = new ResizeObserver(this.measure);
    for (const row of this.rows.keys()) this.observer.observe(row);
    const focusIn = (e: FocusEvent) => {
      const row = (e.target as Element | null)?.closest?.("[data-window-row]");
      this.focusedId = row instanceof HTMLElement ? (row.dataset.windowRow ?? null) : null;
    };
    const focusOut = (e: FocusEvent) => {
      const next = e.relatedTarget as Node | null;
      if (!next || !node.contains(next)) this.focusedId = null;
    };
    target.addEventListener("scroll", this.scrolled, { passive: true });
    node.addEventListener("focusin", focusIn);
    node.addEventListener("focusout", focusOut);
    untrack(this.follow);
    return () => {
      target.removeEventListener("scroll", this.scrolled);
      node.removeEventListener("focusin", focusIn);
      node.removeEventListener("focusout", focusOut);
      sizes.disconnect();
      this.observer?.disconnect();
      this.observer = null;
      this.scroller = null;
      this.container = null;
      this.stopPump?.();
      this.stopPump = null;
      if (anchoring) scroller?.style.setProperty("overflow-anchor", anchoring);
      else scroller?.style.removeProperty("overflow-anchor");
    };
  };

  // On the element whose top (or bottom) edge is the top of the list's first row.
  origin(edge: "top" | "bottom"): Attachment<Element> {
    return (node) => {
      const origin = { node, edge };
      this.start = origin;
      untrack(this.follow);
      return () => {
        if (this.start === origin) this.start = null;
      };
    };
  }

  // On each drawn row, with the record id it shows (also in `data-window-row`, for the focus). A
  // row element given another record is observed anew, so that the new record's height is taken
  // even when it is the same as the old one's.
  row(id: string): Attachment<HTMLElement> {
    return (node) => this.observeRow(node, id);
  }

  private observeRow(node: HTMLElement, id: string) {
    this.rows.set(node, id);
    this.fresh.add(node);
    this.observer?.observe(node);
    return () => {
      this.observer?.unobserve(node);
      this.rows.delete(node);
      this.fresh.delete(node);
    };
  }
}
