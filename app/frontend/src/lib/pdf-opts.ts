// The PDF draft and what follows from it: a fresh draft from the settings, the first reason that
// blocks the start, and the options record sent with pdf_protect_start.
import type { PdfOpts } from "../api/commands.gen";
import type { Settings } from "../api/wire";
import { purgeVerifies } from "./compress-opts";

export type PdfMode = "random" | "manual" | "fixed";

export interface PdfDraft {
  mode: PdfMode;
  restrictOnly: boolean;
  manualPassword: string;
  noPrint: boolean;
  noCopy: boolean;
  noModify: boolean;
  acceptPdfa: boolean;
  acceptXfa: boolean;
  note: string;
  purge: boolean;
  confirmPurge: boolean;
}


export type BlockedReason = "none" | "restrict" | "manual" | "fixed" | "confirm" | "purge";

// What the blocked test reads of an encryptable PDF.
export interface PdfFlags {
  pdfa?: unknown;
  xfa?: unknown;
}

export function freshPdfDraft(s: Settings): PdfDraft {
  const setting = s.pdf.password_mode;
  const r = s.pdf.restrictions;
  return {
    mode: setting === "manual" || setting === "fixed" ? setting : "random",
    restrictOnly: setting === "none",
    manualPassword: "",
    noPrint: r.no_print === true,
    noCopy: r.no_copy === true,
    noModify: r.no_modify === true,
    acceptPdfa: false,
    acceptXfa: false,
    note: "",
    purge: false,
    confirmPurge: false,
  };
}

export function blockedReason(draft: PdfDraft, encryptable: readonly PdfFlags[], hasDefaultPassword: boolean): BlockedReason | null {
  if (encryptable.length === 0) return "none";
  if (draft.restrictOnly && !draft.noPrint && !draft.noCopy && !draft.noModify) return "restrict";
  if (!draft.restrictOnly && draft.mode === "manual" && draft.manualPassword === "") return "manual";
  if (!draft.restrictOnly && draft.mode === "fixed" && !hasDefaultPassword) return "fixed";
  const needsPdfa = encryptable.some((e) => e.pdfa === true) && !draft.acceptPdfa;
  const needsXfa = encryptable.some((e) => e.xfa === true) && !draft.acceptXfa;
  if (needsPdfa || needsXfa) return "confirm";
  if (draft.purge && !draft.confirmPurge) return "purge";
  return null;
}

// The folder is the start's to fill in; null leaves the settings' output place in force.
export function toPdfOpts(draft: PdfDraft, purgeLocked: boolean, outDir: string | null = null): PdfOpts {
  const purge = draft.purge && !purgeLocked;
  return {
    mode: draft.mode,
    restrict_only: draft.restrictOnly,
    manual_password: draft.mode === "manual" && !draft.restrictOnly ? draft.manualPassword : null,
    no_print: draft.noPrint,
    no_copy: draft.noCopy,
    no_modify: draft.noModify,
    accept_pdfa: draft.acceptPdfa,
    accept_xfa: draft.acceptXfa,
    note: draft.note,
    purge,
    verify: purgeVerifies(false, purge) || null, // null: as the settings say
    out_dir: outDir,
  };
}

// The rules the PDF staging follows, over the page's settings and default-password state.
export function pdfDraftSource(settings: { value: Settings; isLocked(key: string): boolean }, hasDefaultPassword: () => boolean) {
  return {
    fresh: () => freshPdfDraft(settings.value),
    opts: (draft: PdfDraft) => toPdfOpts(draft, settings.isLocked("purge")),
    blocked: (draft: PdfDraft, encryptable: readonly PdfFlags[]) => blockedReason(draft, encryptable, hasDefaultPassword()),
  };
}
