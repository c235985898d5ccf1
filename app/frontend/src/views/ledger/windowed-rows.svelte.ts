// Draws only the ledger rows near the visible part of the scrolling screen. The list's container
// finds the element that scrolls and follows its scrolling and size; each drawn row reports its
// height; the row holding the focus stays drawn, so that a focused control or an open note editor
// is never taken away from under the keyboard.
import { untrack } from "svelte";
import type { Attachment } from "svelte/attachments";
import { afterFrames } from "../../lib/frames";
import { NO_ROWS, RowHeights, windowOf, type RowWindow } from "../../lib/ledger/rows-window";

// How far beyond the visible part rows are drawn, in pixels either side, and how close the visible
// part may come to the edge of what is drawn before the rows are drawn anew: redrawing is what
// costs a scrolling frame its time, so it happens in steps of several rows.
const MARGIN = 2000;
const SLACK = 500;
// A list just loaded is painted first with a narrow margin, which is widened once that is shown.
const FIRST_MARGIN = 300;

function scrollerOf(node: Element): HTMLElement | null {
  for (let e = node.parentElement; e; e = e.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(e).overflowY)) return e;
  }
  return null;
}

export class WindowedRows {
  private readonly heights: RowHeights;
  private version = $state(0);
  private band = $state({ top: 0, bottom: 0 });
  private focusedId = $state<string | null>(null);
  private start: { node: Element; edge: "top" | "bottom" } | null = null;
  private scroller: HTMLElement | null = null;
  private bumpQueued = false;
  private readonly rows = new Map<Element, string>();
  private observer: ResizeObserver | null = null;
  // The first id of the list the margin was widened for.
  private grownFor = $state<string | undefined>(undefined);

  readonly window: RowWindow = $derived.by(() => {
    void this.version;
    const ids = this.ids();
    if (ids.length === 0) return NO_ROWS;
    const keep = this.focusedId === null ? -1 : ids.indexOf(this.focusedId);
    const margin = ids[0] === this.grownFor ? MARGIN : FIRST_MARGIN;
    return windowOf(ids, (id) => this.heights.of(id), this.band.top - margin, this.band.bottom + margin, keep);
  });

  constructor(
    private readonly ids: () => string[],
    estimate: number,
  ) {
    this.heights = new RowHeights(estimate);
    $effect(() => this.heights.keepOnly(this.ids()));
    // Another list (a new search, sort or filter): widen the margin after its first rows are shown.
    $effect(() => {
      const first = this.ids()[0];
      if (first === undefined || first === untrack(() => this.grownFor)) return;
      let live = true;
      void afterFrames(2).then(() =>
        setTimeout(() => {
          if (live) this.grownFor = first;
        }, 0),
      );
      return () => {
        live = false;
      };
    });
    // After the drawn rows change, the band may have moved with them (content above, a new layout).
    $effect(() => {
      void this.window;
      untrack(this.follow);
    });
  }

  // The visible part of the scrolling element, in pixels from the top of the list's first row.
  private follow = () => {
    if (!this.start) return;
    const top = this.start.node.getBoundingClientRect()[this.start.edge];
    const view = this.scroller ? this.scroller.getBoundingClientRect() : { top: 0, height: window.innerHeight };
    const band = { top: view.top - top, bottom: view.top - top + view.height };
    const drawn = this.window;
    const covered = drawn.rows.length > 0 && drawn.top <= Math.max(0, band.top - SLACK) && (drawn.end === this.ids().length || drawn.bottom >= band.bottom + SLACK);
    if (covered) return;
    if (Math.abs(band.top - this.band.top) >= 1 || Math.abs(band.bottom - this.band.bottom) >= 1) this.band = band;
  };

  // Heights are measured as the layout settles; applying them waits for the next task, so that the
  // rows they bring are observed in a later round rather than in a loop of resize notifications.
  private measure = (entries: ResizeObserverEntry[]) => {
    let changed = false;
    for (const entry of entries) {
      const id = this.rows.get(entry.target);
      if (id !== undefined && this.heights.set(id, entry.target.getBoundingClientRect().height)) changed = true;
    }
    if (!changed || this.bumpQueued) return;
    this.bumpQueued = true;
    setTimeout(() => {
      this.bumpQueued = false;
      this.heights.hold();
      this.version++;
      this.follow();
    }, 0);
  };

  // On the list's container: scrolling, resizing and where the focus is.
  readonly list: Attachment<HTMLElement> = (node) => {
    this.scroller = scrollerOf(node);
    const target: EventTarget = this.scroller ?? window;
    const sizes = new ResizeObserver(this.follow);
    sizes.observe(node);
    if (this.scroller) sizes.observe(this.scroller);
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
    target.addEventListener("scroll", this.follow, { passive: true });
    node.addEventListener("focusin", focusIn);
    node.addEventListener("focusout", focusOut);
    this.follow();
    return () => {
      target.removeEventListener("scroll", this.follow);
      node.removeEventListener("focusin", focusIn);
      node.removeEventListener("focusout", focusOut);
      sizes.disconnect();
      this.observer?.disconnect();
      this.observer = null;
      this.scroller = null;
    };
  };

  // On the element whose top (or bottom) edge is the top of the list's first row.
  origin(edge: "top" | "bottom"): Attachment<Element> {
    return (node) => {
      const origin = { node, edge };
      this.start = origin;
      this.follow();
      return () => {
        if (this.start === origin) this.start = null;
      };
    };
  }

  // On each drawn row, with the record id it shows.
  row(id: string): Attachment<HTMLElement> {
    return (node) => {
      node.dataset.windowRow = id;
      this.rows.set(node, id);
      this.observer?.observe(node);
      return () => {
        this.observer?.unobserve(node);
        this.rows.delete(node);
      };
    };
  }
}
