// The entries dialog's virtual list: which rows to render at a scroll position and which pages of
// entries they need.
export const ROW_HEIGHT = 28;
export const VIEW_HEIGHT = 420;
export const OVERSCAN = 10;
export const PAGE_SIZE = 200;

export interface RowRange {
  first: number;
  end: number;
}

export function rowsToRender(scrollTop: number, total: number): RowRange {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const end = Math.min(total, Math.ceil((scrollTop + VIEW_HEIGHT) / ROW_HEIGHT) + OVERSCAN);
  return { first, end: Math.max(first, end) };
}

// The pages under the rendered rows that are neither loaded nor on their way.
export function pagesToLoad(range: RowRange, total: number, has: (page: number) => boolean): number[] {
  if (total === 0) return [];
  const from = Math.floor(range.first / PAGE_SIZE);
  const to = Math.floor(Math.max(range.first, range.end - 1) / PAGE_SIZE);
  const pages: number[] = [];
  for (let p = from; p <= to; p++) if (!has(p)) pages.push(p);
  return pages;
}
