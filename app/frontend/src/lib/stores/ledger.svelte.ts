// The ledger list of a window: the query, the filters, the sort and the rows loaded so far. Only the
// newest refresh's answers count (a generation counter); the search waits 120 ms after the last
// key, filters and sorting load at once.
import type { CommandArgs } from "../../api/commands.gen";
import { after } from "../clock";
import { toCommandError, type CommandError, type Commands } from "../commands";
import type { LedgerRecord } from "../ledger/record";

export type PasswordFilter = "all" | "with" | "without";
export type FormatFilter = "all" | "zip" | "pdf";
export type SortKey = "created_at" | "label" | "zip_size";

export const PAGE_ROWS = 200;
export const MAX_ROWS = 1000;
export const SEARCH_WAIT_MS = 120;

export interface PageQuery {
  query: string;
  passwordFilter: PasswordFilter;
  formatFilter: FormatFilter;
  sort: SortKey;
  descending: boolean;
}

export function pageRequest(q: PageQuery, offset: number, limit: number): CommandArgs["ledger_page"] {
  return {
    query: q.query,
    encrypted: q.passwordFilter === "all" ? null : q.passwordFilter === "with",
    format: q.formatFilter === "all" ? null : q.formatFilter,
    sort: q.sort,
    descending: q.descending,
    offset,
    limit,
  };
}

// A refresh keeping the loaded rows asks for as many, within one page and the back end's maximum.
export function refreshLimit(loaded: number, keepLoaded: boolean): number {
  return keepLoaded ? Math.min(MAX_ROWS, Math.max(PAGE_ROWS, loaded)) : PAGE_ROWS;
}

// Names start A to Z; dates and sizes start with the newest or largest.
export function nextSort(current: { sort: SortKey; descending: boolean }, key: SortKey) {
  if (key === current.sort) return { sort: key, descending: !current.descending };
  return { sort: key, descending: key !== "label" };
}

interface PageAnswer {
  rows: LedgerRecord[];
  total: number;
}

function pageOf(answer: unknown): PageAnswer {
  const a = (answer ?? {}) as { rows?: unknown; total?: unknown };
  const rows = Array.isArray(a.rows) ? (a.rows as LedgerRecord[]) : [];
  const total = typeof a.total === "number" && a.total >= 0 ? a.total : rows.length;
  return { rows, total };
}

export class LedgerPageStore {
  query = $state("");
  passwordFilter = $state<PasswordFilter>("all");
  formatFilter = $state<FormatFilter>("all");
  sort = $state<SortKey>("created_at");
  descending = $state(true);
  // Rows are replaced, never changed in place: a deep proxy over every loaded record would cost
  // each drawn row a signal per field.
  results = $state.raw<LedgerRecord[]>([]);
  total = $state(0);
  loading = $state(false);
  loadingMore = $state(false);
  error = $state<CommandError | null>(null);
  readonly hasMore = $derived(this.results.length < this.total);

  private generation = 0;
  private stopWait: (() => void) | null = null;

  constructor(private readonly host: { commands: Commands }) {}

  setQuery(text: string): void {
    this.query = text;
    this.stopWait?.();
    this.stopWait = after(SEARCH_WAIT_MS, () => {
      this.stopWait = null;
      void this.refresh();
    });
  }

  setPasswordFilter(value: PasswordFilter): void {
    this.passwordFilter = value;
    void this.refresh();
  }

  setFormatFilter(value: FormatFilter): void {
    this.formatFilter = value;
    void this.refresh();
  }

  sortBy(key: SortKey): void {
    const next = nextSort(this, key);
    this.sort = next.sort;
    this.descending = next.descending;
    void this.refresh();
  }

  async refresh({ keepLoaded = false }: { keepLoaded?: boolean } = {}): Promise<void> {
    const mine = ++this.generation;
    this.loading = true;
    const limit = refreshLimit(this.results.length, keepLoaded);
    try {
      const page = pageOf(await this.host.commands.ledgerPage(pageRequest(this, 0, limit)));
      if (mine !== this.generation) return;
      this.results = page.rows;
      this.total = page.total;
      this.error = null;
    } catch (failure) {
      if (mine === this.generation) this.error = toCommandError(failure);
    } finally {
      if (mine === this.generation) this.loading = false;
    }
  }

  async loadMore(): Promise<void> {
    if (this.loadingMore || !this.hasMore) return;
    const mine = this.generation;
    this.loadingMore = true;
    try {
      const page = pageOf(await this.host.commands.ledgerPage(pageRequest(this, this.results.length, PAGE_ROWS)));
      if (mine !== this.generation) return;
      if (page.rows.length === 0) {
        this.total = this.results.length;
        return;
      }
      const known = new Set(this.results.map((r) => r.id));
      const fresh = page.rows.filter((r) => !known.has(r.id) && known.add(r.id));
      this.results = [...this.results, ...fresh];
      this.total = page.total;
    } catch (failure) {
      if (mine === this.generation) this.error = toCommandError(failure);
    } finally {
      this.loadingMore = false;
    }
  }

  // The ledger closed again (a check given up): the rows loaded while it was open go from the
  // screen, as if the list had met the lock, and answers still on their way are dropped.
  hideLocked(): void {
    this.generation++;
    this.results = [];
    this.total = 0;
    this.loading = false;
    this.loadingMore = false;
    this.error = { code: "LEDGER_LOCKED", message: "the ledger is locked: confirm it is you first" };
  }

  // A failure goes to the caller; the row keeps its old note.
  async updateNote(id: string, note: string): Promise<void> {
    await this.host.commands.noteUpdate({ id, note });
    if (this.results.some((r) => r.id === id)) this.results = this.results.map((r) => (r.id === id ? { ...r, note } : r));
  }
}
