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
  { category: "compress", title: "rowPassword" },
  { category: "compress", title: "rowCompressSaveTo", hint: "hintCompressBeside", desktopOnly: true },
  { category: "compress", title: "rowOpenAfterCreating", desktopOnly: true },
  { category: "compress", title: "rowFileName" },
  { category: "compress", title: "rowAskArchiveInput", hint: "hintAskArchiveInput", desktopOnly: true },
  { category: "compress", title: "rowCompressionLevel", advanced: true },
  { category: "compress", title: "rowVerifyAfterCreating", hint: "hintVerifyAfterCreating", advanced: true },
  { category: "compress", title: "rowStampZip", hint: "hintStampZip", advanced: true },
  { category: "extract", title: "rowExtractTo", desktopOnly: true },
  { category: "extract", title: "rowUsedPasswords", hint: "hintUsedPasswords" },
  { category: "extract", title: "rowOpenAfterExtracting", desktopOnly: true },
  { category: "extract", title: "rowTidyNames", hint: "hintTidyNames", advanced: true },
  { category: "extract", title: "rowSkipMacFiles", hint: "hintSkipMacFiles", advanced: true },
  { category: "extract", title: "rowExternalTools", advanced: true, desktopOnly: true },
  { category: "pdf", title: "rowPassword" },
  { category: "pdf", title: "rowPdfSaveTo" },
  { category: "pdf", title: "rowPdfEncryptedName" },
  { category: "pdf", title: "rowPdfUnprotectedName" },
  { category: "pdf", title: "rowAskOnlyPdf", hint: "hintAskOnlyPdf" },
  { category: "pdf", title: "rowPdfRestrictions" },
  { category: "pdf", title: "rowPdfCompare", hint: "hintPdfCompare", advanced: true },
  { category: "pdf", title: "rowPdfMarker", hint: "hintPdfMarker", advanced: true },
  { category: "protect", title: "rowIdentityCheck" },
  { category: "protect", title: "rowAutoCopy" },
  { category: "protect", title: "rowClearClipboard", hint: "hintClearClipboard" },
  { category: "protect", title: "rowRemask", hint: "hintRemask" },
  { category: "protect", title: "rowHideFromCapture", desktopOnly: true },
  { category: "protect", title: "rowKeepPasswords", hint: "hintKeepPasswords" },
  { category: "backup", title: "rowRecoveryKey" },
  { category: "backup", title: "rowAutoBackup" },
  { category: "backup", title: "rowBackupsToKeep" },
  { category: "backup", title: "rowFullBackup" },
  { category: "backup", title: "rowRestoreKey" },
  { category: "backup", title: "rowRestoreFull" },
  { category: "shell", title: "rowRightClickMenu", desktopOnly: true },
  { category: "shell", title: "rowMenuItems", hint: "hintMenuItems", desktopOnly: true },
  { category: "shell", title: "rowDragItems", desktopOnly: true },
  { category: "shell", title: "rowSendTo", hint: "hintSendTo", desktopOnly: true },
  { category: "shell", title: "rowOpenWith", desktopOnly: true },
  { category: "shell", title: "rowShellStarted", advanced: true, desktopOnly: true },
  { category: "share", title: "emailTextSection" },
  { category: "notify", title: "rowNotifyDone", hint: "hintNotifyDone" },
  { category: "notify", title: "rowMinimizedProgress", hint: "hintMinimizedProgress", desktopOnly: true },
  { category: "notify", title: "rowJobsOverlap" },
  { category: "display", title: "rowTheme" },
  { category: "display", title: "rowLanguage" },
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
