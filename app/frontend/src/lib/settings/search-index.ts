// The settings search: a fixed index of row titles in page order, matched term by term as plain
// text after normalising.
import { t } from "../i18n/language.svelte";
import type { MessageKey } from "../i18n/messages";
import type { CategoryId } from "./categories";
import { normalizeText } from "./normalize";

export interface SearchEntry {
  category: CategoryId;
  title: MessageKey;
  hint?: MessageKey;
  // The row sits in its page's Advanced block.
  advanced?: boolean;
  // The row does not exist on Android.
  desktopOnly?: boolean;
}

export const SEARCH_INDEX: readonly SearchEntry[] = [
  { category: "compress", title: "password" },
  { category: "compress", title: "compressSaveToBlock", hint: "compressBeside", desktopOnly: true },
  { category: "compress", title: "openFolderAfterCreating", desktopOnly: true },
  { category: "compress", title: "fileName" },
  { category: "compress", title: "compressConfirmArchiveRow", hint: "compressConfirmArchiveHint", desktopOnly: true },
  { category: "compress", title: "compressionLevel", advanced: true },
  { category: "compress", title: "verifyAfter", hint: "hintVerifyAfterCreating", advanced: true },
  { category: "compress", title: "compressStampRow", hint: "compressStampHint", advanced: true },
  { category: "extract", title: "extractToTitle", desktopOnly: true },
  { category: "extract", title: "savedPwTitle", hint: "savedPwLine" },
  { category: "extract", title: "extractOpenFolder", desktopOnly: true },
  { category: "extract", title: "extractTidyRow", hint: "extractTidyHint", advanced: true },
  { category: "extract", title: "extractMacRow", hint: "hintSkipMacFiles", advanced: true },
  { category: "extract", title: "extractToolsSection", advanced: true, desktopOnly: true },
  { category: "pdf", title: "password" },
  { category: "pdf", title: "saveToSection" },
  { category: "pdf", title: "pdfEncryptedName" },
  { category: "pdf", title: "pdfUnprotectedName" },
  { category: "pdf", title: "pdfAskOnlyPdf", hint: "pdfAskOnlyPdfHint" },
  { category: "pdf", title: "pdfRestrictionsSection" },
  { category: "pdf", title: "pdfVerifyRow", hint: "pdfVerifyHint", advanced: true },
  { category: "pdf", title: "pdfStampRow", hint: "pdfStampHint", advanced: true },
  { category: "protect", title: "lockSettingsTitle" },
  { category: "protect", title: "clipAutoCopyRow" },
  { category: "protect", title: "clipClearRow", hint: "clipClearHint" },
  { category: "protect", title: "remaskRow", hint: "remaskHint" },
  { category: "protect", title: "rowHideFromCapture", desktopOnly: true },
  { category: "protect", title: "keepPwSection", hint: "keepPwLine" },
  { category: "backup", title: "recoveryKey" },
  { category: "backup", title: "automaticBackup" },
  { category: "backup", title: "backupKeep" },
  { category: "backup", title: "backupFull" },
  { category: "backup", title: "backupSnapshotTitle" },
  { category: "backup", title: "restoreFromFullBackup" },
  { category: "shell", title: "fmMenu", desktopOnly: true },
  { category: "shell", title: "fmItems", hint: "fmItemsHint", desktopOnly: true },
  { category: "shell", title: "rowDragItems", desktopOnly: true },
  { category: "shell", title: "rowSendTo", hint: "hintSendTo", desktopOnly: true },
  { category: "shell", title: "fmAssociations", desktopOnly: true },
  { category: "shell", title: "fmModes", advanced: true, desktopOnly: true },
  { category: "share", title: "mailTabs" },
  { category: "notify", title: "notifyDoneRow", hint: "notifyDoneHint" },
  { category: "notify", title: "notifyMinimizedRow", hint: "notifyMinimizedHint", desktopOnly: true },
  { category: "notify", title: "jobsOverlap" },
  { category: "display", title: "displayTheme" },
  { category: "display", title: "displayLanguage" },
  { category: "about", title: "licenseAgreement", hint: "licenseAgreementHint" },
  { category: "about", title: "thirdPartyLicenses", hint: "thirdPartyLicensesHint" },
  { category: "about", title: "settingsFile", hint: "settingsFileHint" },
];

export interface SearchResult {
  category: CategoryId;
  title: string;
  hint: string;
  advanced: boolean;
}

// The entries every term of `query` occurs in, in index order; a query without terms finds none.
export function searchSettings(
  query: string,
  visible: readonly CategoryId[],
  android = false,
  index: readonly SearchEntry[] = SEARCH_INDEX,
): SearchResult[] {
  const terms = normalizeText(query).split(/\s+/u).filter((term) => term !== "");
  if (terms.length === 0) return [];
  const results: SearchResult[] = [];
  for (const entry of index) {
    if (!visible.includes(entry.category) || (android && entry.desktopOnly)) continue;
    const title = t(entry.title);
    const hint = entry.hint ? t(entry.hint) : "";
    const haystack = normalizeText(`${title} ${hint}`);
    if (terms.every((term) => haystack.includes(term)))
      results.push({ category: entry.category, title, hint, advanced: entry.advanced === true });
  }
  return results;
}
