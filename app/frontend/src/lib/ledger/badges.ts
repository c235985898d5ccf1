// What a ledger row and the list around it show by rule: the badges of a record, the empty state,
// and the count line.
import type { MessageKey } from "../i18n/messages";
import { hasRestrictions, type LedgerRecord } from "./record";

export type BadgeTone = "neutral" | "plain" | "warning" | "danger";

export interface Badge {
  text: MessageKey;
  tone: BadgeTone;
  tip?: MessageKey;
  // For the restrictions badge: the restricted actions, in their fixed order.
  what?: MessageKey[];
}

export function restrictionKeys(r: LedgerRecord): MessageKey[] {
  const keys: MessageKey[] = [];
  if (r.restrictions?.no_print) keys.push("restrictPrinting");
  if (r.restrictions?.no_copy) keys.push("restrictCopying");
  if (r.restrictions?.no_modify) keys.push("restrictEditing");
  return keys;
}

export function badgesOf(r: LedgerRecord): Badge[] {
  const badges: Badge[] = [];
  const pdf = r.format === "pdf";
  if (pdf) badges.push({ text: "navPdf", tone: "neutral" });
  if (pdf && hasRestrictions(r)) badges.push({ text: "badgeRestrictions", tone: "warning", what: restrictionKeys(r) });
  if (r.kind === "extracted") badges.push({ text: "badgeExtracted", tone: "plain" });
  if (r.status === "failed") badges.push({ text: "badgeFailed", tone: "danger" });
  if (r.status === "pending") badges.push({ text: "badgeUnfinished", tone: "warning" });
  if (r.status === "interrupted") badges.push({ text: "badgeInterrupted", tone: "warning", tip: "badgeInterruptedTip" });
  if (r.status === "ok" && r.recovered_at) badges.push({ text: "badgeRecovered", tone: "plain", tip: "badgeRecoveredTip" });
  if (!r.encrypted) badges.push({ text: "noPasswordBadge", tone: "plain" });
  if (r.status === "ok" && !r.verified) badges.push({ text: "notVerifiedBadge", tone: "warning" });
  return badges;
}

export interface ListFilters {
  query: string;
  passwordFilter: string;
  formatFilter: string;
}

const filterSet = (f: ListFilters) => f.passwordFilter !== "all" || f.formatFilter !== "all";

// The count speaks of matches once a word or a filter narrows the list; blanks alone do not.
export const isFiltered = (f: ListFilters): boolean => f.query.trim() !== "" || filterSet(f);

export type Body =
  | { kind: "error" }
  | { kind: "empty"; title: MessageKey; query?: string; line: MessageKey }
  | { kind: "rows" };

export function bodyOf(f: ListFilters, s: { error: unknown; rows: number; loading: boolean }): Body {
  if (s.error) return { kind: "error" };
  if (s.rows > 0 || s.loading) return { kind: "rows" };
  // Here the query counts as typed: blanks alone still match nothing.
  if (f.query !== "") return { kind: "empty", title: "noRecordsMatchQuery", query: f.query, line: "tryAnotherWord" };
  if (filterSet(f)) return { kind: "empty", title: "noRecordsMatchConditions", line: "tryAnotherWord" };
  return { kind: "empty", title: "noRecordsYet", line: "zipsRecordedHere" };
}

export function countOf(f: ListFilters, s: { error: unknown; rows: number; loading: boolean }): MessageKey | null {
  if (s.error || (s.rows === 0 && s.loading)) return null;
  return isFiltered(f) ? "countMatches" : "countInAll";
}
