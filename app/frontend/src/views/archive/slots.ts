// Places later screens fill in: the identification runner and its results, the format help of an
// unsupported archive, and the share menu of a new ZIP. Until then they do nothing and show
// nothing.
import type { Component } from "svelte";
import ShareMenu from "../../lib/ui/ShareMenu.svelte";

export interface IdentifySlot {
  run(paths: string[]): Promise<void>;
  // Whether identification results are on the screen (the drop zone turns compact).
  hasResults(): boolean;
  results: Component | null;
  card: Component<{ identification: unknown }> | null;
}

export const identifySlot: IdentifySlot = {
  run: async () => {},
  hasResults: () => false,
  results: null,
  card: null,
};

export interface CardSlots {
  // The help panel of an unsupported format, with its retry.
  formatHelp: Component<{ format: unknown; changed: boolean; onRetry: () => void }> | null;
  // unsupportedFormatTitle of a format and the code.
  formatTitle: ((format: unknown, code: string) => string) | null;
  // The sharing panel of a new ZIP.
  share: Component<{ path: string; recordId: string; encrypted?: boolean }> | null;
}

export const cardSlots: CardSlots = { formatHelp: null, formatTitle: null, share: ShareMenu };
