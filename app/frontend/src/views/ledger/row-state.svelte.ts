// What each ledger row keeps while it stays in the list: open details, the note editor, the last
// hash check, the entries preview and the entries dialog. The view holds them by record id, so a
// refresh or a change of layout keeps them.
import { getContext, setContext } from "svelte";
import type { EntriesPage, HashCheck } from "../../lib/ledger/record";

export class RowState {
  open = $state(false);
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

  of(id: string): RowState {
    let state = this.byId.get(id);
    if (!state) {
      state = new RowState();
      this.byId.set(id, state);
    }
    return state;
  }

  // Rows that left the list forget their state.
  keepOnly(ids: Iterable<string>): void {
    const kept = new Set(ids);
    for (const id of [...this.byId.keys()]) if (!kept.has(id)) this.byId.delete(id);
  }
}

const KEY = Symbol("ledger-rows");
export const provideRowStates = (states: RowStates) => setContext(KEY, states);
export const rowStates = (): RowStates => getContext<RowStates>(KEY);
