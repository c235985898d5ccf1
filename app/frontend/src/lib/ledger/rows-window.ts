// The ledger list's virtual window over rows of varying height: heights measured by record id, an
// estimate for rows not drawn yet, and for a visible band of the list the rows to draw with the
// space left above and below them.

// A row to draw, with the space of the rows not drawn just above it.
export interface DrawnRow {
  index: number;
  gap: number;
}

export interface RowWindow {
  // The rows meeting the band; the kept row may lie outside them.
  first: number;
  end: number;
  rows: DrawnRow[];
  below: number;
  // The part of the list the band's rows cover, in pixels from its top.
  top: number;
  bottom: number;
}

export const NO_ROWS: RowWindow = { first: 0, end: 0, rows: [], below: 0, top: 0, bottom: 0 };

export class RowHeights {
  private readonly byId = new Map<string, number>();
  private sum = 0;
  private held: number | null = null;

  constructor(private readonly fallback: number) {}

  // Returns whether the height changed; an unusable one is ignored.
  set(id: string, height: number): boolean {
    if (!Number.isFinite(height) || height <= 0) return false;
    const old = this.byId.get(id);
    if (old !== undefined && Math.abs(old - height) < 0.5) return false;
    this.sum += height - (old ?? 0);
    this.byId.set(id, height);
    return true;
  }

  measured(id: string): number | undefined {
    return this.byId.get(id);
  }

  // Unmeasured rows are taken to be as tall as the measured ones on average; once held, that
  // average stays, so that the space of the rows not drawn does not shift what is in view.
  estimate(): number {
    if (this.held !== null) return this.held;
    return this.byId.size === 0 ? this.fallback : this.sum / this.byId.size;
  }

  hold(): void {
    if (this.held === null && this.byId.size > 0) this.held = this.sum / this.byId.size;
  }

  of(id: string): number {
    return this.byId.get(id) ?? this.estimate();
  }

  // Rows that left the list forget their height.
  keepOnly(ids: Iterable<string>): void {
    const kept = new Set(ids);
    for (const [id, h] of [...this.byId]) {
      if (!kept.has(id)) {
        this.byId.delete(id);
        this.sum -= h;
      }
    }
    if (this.byId.size === 0) this.held = null;
  }
}

// A run of rows by index, `end` not included.
export interface Span {
  first: number;
  end: number;
}

// Where each row starts, in pixels from the list's top; the last entry is the whole list's height.
export function topsOf(ids: readonly string[], heightOf: (id: string) => number): Float64Array {
  const tops = new Float64Array(ids.length + 1);
  for (let i = 0; i < ids.length; i++) tops[i + 1] = tops[i] + heightOf(ids[i]);
  return tops;
}

// The rows meeting [top, bottom): at least one, the last when the band lies below the end.
export function spanMeeting(tops: Float64Array, top: number, bottom: number): Span {
  const n = tops.length - 1;
  if (n <= 0) return { first: 0, end: 0 };
  // The first row whose bottom is below the band's top, and the first one starting at or past its bottom.
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] <= top) lo = mid + 1;
    else hi = mid;
  }
  let end = lo;
  while (end < n && tops[end] < bottom) end++;
  return { first: lo, end: Math.max(end, lo + 1) };
}

// The drawn rows of `span`, and the row at `keep` (the one holding the focus) wherever it is, with
// the space of the rows not drawn between them; -1 keeps none.
export function drawnWindow(tops: Float64Array, span: Span, keep = -1): RowWindow {
  const n = tops.length - 1;
  const first = Math.min(Math.max(0, span.first), n);
  const end = Math.min(Math.max(first, span.end), n);
  if (end === first) return NO_ROWS;
  const rows: DrawnRow[] = [];
  if (keep >= 0 && keep < first) {
    rows.push({ index: keep, gap: tops[keep] });
    rows.push({ index: first, gap: tops[first] - tops[keep + 1] });
  } else {
    rows.push({ index: first, gap: tops[first] });
  }
  for (let i = first + 1; i < end; i++) rows.push({ index: i, gap: 0 });
  let last = end;
  if (keep >= end && keep < n) {
    rows.push({ index: keep, gap: tops[keep] - tops[end] });
    last = keep + 1;
  }
  return { first, end, rows, below: tops[n] - tops[last], top: tops[first], bottom: tops[end] };
}

// The next rows to draw, from those drawn: every row in `view` at once (the drawn rows given up
// when the view lies apart from them), then at most `step` more toward `wanted`, on the side where
// fewer are drawn beyond the view first. Rows outside `limit` give way to the rows added, as many
// as were added: a row leaving and a row coming in the same step is a row element given another
// record (`RowSlots`) rather than one taken away and one built. Building rows is what costs a
// frame its time, so the drawn part grows a few rows a step ahead of the view rather than all at
// once. `view` lies within `wanted`, and `wanted` within `limit`.
export function nextSpan(drawn: Span, view: Span, wanted: Span, limit: Span, step: number): Span {
  let { first, end } = drawn;
  let had = end - first;
  if (had <= 0 || end < view.first || first > view.end) {
    first = view.first;
    end = view.end;
    had = 0;
  } else {
    first = Math.min(first, view.first);
    end = Math.max(end, view.end);
  }
  let left = step;
  const growBelow = () => {
    const more = Math.min(left, Math.max(0, wanted.end - end));
    end += more;
    left -= more;
  };
  const growAbove = () => {
    const more = Math.min(left, Math.max(0, first - wanted.first));
    first -= more;
    left -= more;
  };
  if (end - view.end <= view.first - first) {
    growBelow();
    growAbove();
  } else {
    growAbove();
    growBelow();
  }
  const drop = Math.max(0, end - first - had);
  const above = Math.min(drop, Math.max(0, limit.first - first));
  first += above;
  end -= Math.min(drop - above, Math.max(0, end - limit.end));
  return { first, end };
}

// Which row element shows which drawn record. A record that stays drawn keeps its element; a
// record coming into view takes the element of one that left, so that scrolling changes the text
// of a few rows instead of building new ones. When more records come than stay (a jump far down
// the list), the newcomers get elements of their own: recycled ones would have to move around the
// few that stay, and a row that moves loses the focus it holds. When none stays (new search
// results), nothing moves: the elements are given out in their order.
export class RowSlots {
  private order: { id: string; key: number }[] = [];
  private nextKey = 0;

  // The key of the element for each of the drawn ids, in their order.
  place(ids: readonly string[]): number[] {
    const before = new Map(this.order.map((s) => [s.id, s.key]));
    const wanted = new Set(ids);
    let staying = 0;
    for (const id of ids) if (before.has(id)) staying++;
    const free = staying === 0 || staying > ids.length - staying ? this.order.filter((s) => !wanted.has(s.id)).map((s) => s.key) : [];
    let reused = 0;
    const keys = ids.map((id) => before.get(id) ?? (reused < free.length ? free[reused++] : this.nextKey++));
    this.order = ids.map((id, i) => ({ id, key: keys[i] }));
    return keys;
  }
}
