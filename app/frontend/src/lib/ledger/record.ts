// The ledger's records and entry pages as the back end sends them.

import type { EntriesPage, EntryItem, FileHashCheck, LedgerRecord, Restrictions } from "../../api/commands.gen";

export type { EntriesPage, EntryItem, LedgerRecord, Restrictions };

export type HashCheck = FileHashCheck;

export const isExtracted = (r: LedgerRecord): boolean => r.kind === "extracted";
export const isPdf = (r: LedgerRecord): boolean => r.format === "pdf";
// The record's own file: the archive for a record made when extracting, else the saved output.
export const fileOf = (r: LedgerRecord): string => (isExtracted(r) ? r.source_path : r.output_path);
export const canPassOn = (r: LedgerRecord): boolean => !isExtracted(r) && r.status === "ok";
export const hasRestrictions = (r: LedgerRecord): boolean =>
  !!r.restrictions && (r.restrictions.no_print || r.restrictions.no_copy || r.restrictions.no_modify);
