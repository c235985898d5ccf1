// What the archive screen and the job cards show from other screens: the identification runner and
// its results, the format help of an unsupported archive, and the share menu of a new ZIP. A place
// left empty does nothing and shows nothing.
import type { Component } from "svelte";
import ShareMenu from "../../lib/ui/ShareMenu.svelte";
import { usePage } from "../../lib/page";
import { formatRowOf, unsupportedFormatTitle } from "../../lib/texts/formats";
import IdentificationCard from "../identify/IdentificationCard.svelte";
import IdentifyResults from "../identify/IdentifyResults.svelte";
import UnsupportedFormatHelp from "../tools/UnsupportedFormatHelp.svelte";

export interface IdentifySlot {
  run(paths: string[]): Promise<void>;
  // Whether identification results are on the screen (the drop zone turns compact).
  hasResults(): boolean;
  results: Component | null;
  card: Component<{ identification: unknown }> | null;
}

export const identifySlot: IdentifySlot = {
  run: (paths) => usePage().identify.run(paths),
  hasResults: () => usePage().identify.results.length > 0,
  results: IdentifyResults as Component,
  card: IdentificationCard,
};

export interface CardSlots {
  // The help panel of an unsupported format, with its retry.
  formatHelp: Component<{ format: unknown; changed: boolean; onRetry: () => void }> | null;
  // unsupportedFormatTitle of a format and the code.
  formatTitle: ((format: unknown, code: string) => string) | null;
  // The sharing panel of a new ZIP.
  share: Component<{ path: string; recordId: string; encrypted?: boolean }> | null;
}

export const cardSlots: CardSlots = {
  formatHelp: UnsupportedFormatHelp,
  formatTitle: (format, code) => unsupportedFormatTitle(formatRowOf(format), code),
  share: ShareMenu,
};
