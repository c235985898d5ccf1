// The ledger's records and entry pages as the back end sends them.

export interface Restrictions {
  no_print: boolean;
  no_copy: boolean;
  no_modify: boolean;
}

export interface LedgerRecord {
  id: string;
  status: "ok" | "pending" | "failed" | "interrupted";
  label: string;
  source_path: string;
  output_path: string;
  zip_size: number | null;
  entry_count: number | null;
  note: string;
  created_at: string;
  sha256: string | null;
  verified: boolean;
  encrypted: boolean;
  purged_at: string | null;
  kind: "created" | "extracted";
  format: "zip" | "pdf";
  restrictions: Restrictions;
  recovered_at: string | null;
}

export interface EntryItem {
  path: string;
  size: number | null;
  is_dir: boolean;
}

export interface EntriesPage {
  total: number;
  items: EntryItem[];
  source: "ledger" | "archive" | "none";
}

export interface HashCheck {
  matches: boolean;
  sha256: string;
  expected: string | null;
}

export const isExtracted = (r: LedgerRecord): boolean => r.kind === "extracted";
export const isPdf = (r: LedgerRecord): boolean => r.format === "pdf";
// The record's own file: the archive for a record made when extracting, else the saved output.
export const fileOf = (r: LedgerRecord): string => (isExtracted(r) ? r.source_path : r.output_path);
export const canPassOn = (r: LedgerRecord): boolean => !isExtracted(r) && r.status === "ok";
export const hasRestrictions = (r: LedgerRecord): boolean =>
  !!r.restrictions && (r.restrictions.no_print || r.restrictions.no_copy || r.restrictions.no_modify);
