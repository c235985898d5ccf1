// What each ledger row keeps while it stays in the list: open details, the note editor, the last
// hash check, the entries preview and the entries dialog. The view holds them by record id, so a
// refresh or a change of layout keeps them.
import { getContext, setContext } from "svelte";
import { SvelteSet } from "svelte/reactivity";
import type { EntriesPage, HashCheck } from "../../lib/ledger/record";

export class RowState {
  constructor(
    private readonly id: string,
    private readonly opened: SvelteSet<string>,
  ) {}

  get open(): boolean {
    return this.opened.has(this.id);
  }
  set open(value: boolean) {
    if (value) this.opened.add(this.id);
    else this.opened.delete(this.id);
  }
  editing = $state(false);
  editText = $state("");
  check = $state<HashCheck | null>(null);
  checking = $state(false);
  preview = $state<EntriesPage | null>(null);
  previewAsked = false;
  entriesOpen = $state(false);
}

export class RowStates {
  private readonly byId = new Map<string, RowState>();
  // Open rows are also known apart, so that rows not drawn count too.
  private readonly opened = new SvelteSet<string>();

  of(id: string): RowState {
    let state = this.byId.get(id);
    if (!state) {
      state = new RowState(id, this.opened);
      this.byId.set(id, state);
    }
    return state;
  }

  // Rows that left the list forget their state.
  keepOnly(ids: Iterable<string>): void {
    const kept = new Set(ids);
    for (const id of [...this.byId.keys()]) if (!kept.has(id)) this.byId.delete(id);
    for (const id of [...this.opened]) if (!kept.has(id)) this.opened.delete(id);
  }

  get openCount(): number {
    return this.opened.size;
  }

  // For each of the ascending row indexes, how many rows above it are open.
  opensBefore(rows: readonly { id: string }[], indexes: readonly number[]): number[] {
    if (this.opened.size === 0) return indexes.map(() => 0);
    const counts: number[] = [];
    let open = 0;
    let i = 0;
    for (const index of indexes) {
      for (; i < index && i < rows.length; i++) if (this.opened.has(rows[i].id)) open++;
      counts.push(open);
    }
    return counts;
  }
}

const KEY = Symbol("ledger-rows");
export const provideRowStates = (states: RowStates) => setContext(KEY, states);
export const rowStates = (): RowStates => getContext<RowStates>(KEY);
