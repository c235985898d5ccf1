// The file-manager menu items in their canonical order, which of them this system shows, and the
// stored list of hidden keys rewritten after a switch changes.
import type { MessageKey } from "./i18n/messages";

export const MENU_ITEMS = [
  "compress",
  "compress_each",
  "extract",
  "identify",
  "list",
  "pdf_protect",
  "pdf_unprotect",
  "drop_extract_here",
  "drop_extract_to",
  "drop_compress",
  "drop_compress_each",
] as const;

export type MenuItem = (typeof MENU_ITEMS)[number];

// The right-drag items belong to other systems: no switch here, but their keys keep their place.
export const SHOWN_ITEMS: readonly { key: MenuItem; label: MessageKey }[] = [
  { key: "compress", label: "fmItemCompress" },
  { key: "compress_each", label: "fmItemCompressEach" },
  { key: "extract", label: "fmItemExtract" },
  { key: "identify", label: "fmItemIdentify" },
  { key: "list", label: "fmItemList" },
  { key: "pdf_protect", label: "fmItemPdfProtect" },
  { key: "pdf_unprotect", label: "fmItemPdfUnprotect" },
];

// The hidden keys after one switch: the members of the canonical list that are hidden, in its order.
export function hiddenAfter(hidden: readonly string[], key: string, shown: boolean): string[] {
  const set = new Set(hidden);
  if (shown) set.delete(key);
  else set.add(key);
  return MENU_ITEMS.filter((k) => set.has(k));
}

export function everythingHidden(hidden: readonly string[]): boolean {
  return SHOWN_ITEMS.every((item) => hidden.includes(item.key));
}
