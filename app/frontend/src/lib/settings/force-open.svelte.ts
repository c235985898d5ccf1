// The category whose Advanced block must open next: set by a search hit, taken by the block.
const slot = $state<{ id: string | null }>({ id: null });

export const forceOpen = {
  get id(): string | null {
    return slot.id;
  },
  request(id: string): void {
    slot.id = id;
  },
  // True once for the block named in the slot, which is then empty again.
  take(id: string): boolean {
    if (slot.id !== id) return false;
    slot.id = null;
    return true;
  },
};
