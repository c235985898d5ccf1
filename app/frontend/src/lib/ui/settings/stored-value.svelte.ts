// What a control bound to a stored setting shows: the stored value, and once a change settles
// (stored, refused or withheld) the stored value again, so that a refused change falls back.
export class StoredValue<V> {
  shown = $state<V>(undefined as V);
  readonly #read: () => V;

  // Made while a component initialises: the shown value follows the stored one before each update.
  constructor(read: () => V) {
    this.#read = read;
    $effect.pre(() => {
      this.shown = read();
    });
  }

  async settle(change: () => Promise<unknown> | void): Promise<void> {
    try {
      await change();
    } finally {
      this.shown = this.#read();
    }
  }
}
