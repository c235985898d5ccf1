// What a PDF job card says: its stage, the restrictions set, a warning of the encryption, and
// which one step a failure offers.
import { joinList, percentOf } from "../i18n/format";
import { t } from "../i18n/language.svelte";
import type { JobRecord } from "../stores/jobs-reducer";

export interface PdfRestrictions {
  no_print?: boolean;
  no_copy?: boolean;
  no_modify?: boolean;
}

export function pdfStageText(record: Pick<JobRecord, "kind" | "phase" | "done" | "total">): string {
  const stage = record.phase === "verify" ? t("pdfChecking") : record.phase === "hash" ? t("pdfStageHash") : t("pdfStageEncrypt");
  if (record.total > 0 && record.kind !== "pdf_protect_each") return `${stage} · ${percentOf(record.done, record.total)}%`;
  return stage;
}

export function hasRestriction(r: PdfRestrictions | null | undefined): boolean {
  return !!r && (r.no_print === true || r.no_copy === true || r.no_modify === true);
}

export function restrictionsWhat(r: PdfRestrictions): string {
  const what = [
    ...(r.no_print ? [t("pdfWhatPrint")] : []),
    ...(r.no_copy ? [t("pdfWhatCopy")] : []),
    ...(r.no_modify ? [t("pdfWhatModify")] : []),
  ];
  return joinList(what);
}

export function pdfWarningText(warning: string): string {
  if (warning === "pdfa") return t("pdfWarnPdfa");
  if (warning === "xfa") return t("pdfWarnXfa");
  return warning;
}

export type PdfFailureAction = "password" | "retry" | "close";

export function pdfFailureAction(kind: string, code: string, pdfReason: string | null | undefined, canRetry: boolean): PdfFailureAction {
  if (kind === "pdf_unprotect" && (code === "NO_PASSWORD" || code === "WRONG_PASSWORD")) return "password";
  if (canRetry && code !== "CANCELLED" && !pdfReason) return "retry";
  return "close";
}
