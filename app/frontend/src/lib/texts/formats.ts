// The wording of a format of the back end's catalogue, and of a refusal to extract it.
import { t } from "../i18n/language.svelte";
import type { MessageKey } from "../i18n/messages";

export type ToolId = "seven_zip" | "un_rar" | "inno_unp";

export interface ToolRecord {
  id: ToolId | string;
  name: string;
  // The program's usual file name.
  exe: string;
  // Whether the tool is offered on this operating system.
  available: boolean;
}

export type FormatKind = "archive" | "compressed" | "self_extracting" | "installer" | "disk_image" | "not_archive";

export interface FormatRow {
  id: string;
  name: string;
  kind: FormatKind | string;
  builtin: "yes" | "planned" | "no" | string;
  tools: ToolRecord[];
}

export interface ToolCandidate {
  path: string;
  version: string | null;
  version_ok: boolean;
  signer: string | null;
}

// One element of the external_tools answer.
export interface ToolView {
  tool: ToolRecord;
  formats: FormatRow[];
  record: { path: string; version: string | null; signer: string | null; formats: string[] } | null;
  changed: boolean;
  candidates: ToolCandidate[];
}

const KIND_WORDS: Record<string, MessageKey> = {
  archive: "fmtArchive",
  compressed: "fmtCompressed",
  self_extracting: "fmtSelfExtracting",
  installer: "fmtInstaller",
  disk_image: "fmtDiskImage",
};

const NOT_ARCHIVE_NAMES: Record<string, MessageKey> = {
  executable: "fmtExecutable",
  ole_document: "fmtOleDocument",
  unknown: "fmtUnknown",
};

// A row as it may come from an error or an answer: missing members read as empty.
export function formatRowOf(value: unknown): FormatRow {
  const row = (typeof value === "object" && value !== null ? value : {}) as Partial<Record<keyof FormatRow, unknown>>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const tools = Array.isArray(row.tools)
    ? row.tools
        .filter((x): x is Record<string, unknown> => typeof x === "object" && x !== null)
        .map((x) => ({ id: text(x.id), name: text(x.name), exe: text(x.exe), available: x.available === true }))
    : [];
  return { id: text(row.id), name: text(row.name), kind: text(row.kind), builtin: text(row.builtin), tools };
}

export function formatLabel(row: FormatRow): string {
  if (row.kind === "not_archive") {
    const key = Object.hasOwn(NOT_ARCHIVE_NAMES, row.id) ? NOT_ARCHIVE_NAMES[row.id] : null;
    return key ? t(key) : row.name;
  }
  // A kind of a later catalogue reads as an archive rather than as its bare identifier.
  const word = t(Object.hasOwn(KIND_WORDS, row.kind) ? KIND_WORDS[row.kind] : "fmtArchive");
  return t("fmtKindIn", { kind: word, name: row.name });
}

export function unsupportedFormatTitle(row: FormatRow, code = "UNSUPPORTED_FORMAT"): string {
  const f = formatLabel(row);
  if (code === "EXTERNAL_TOOL_CHANGED") return t("fmtTitleChanged", { f });
  if (row.kind === "not_archive") return t("fmtTitleNotArchive", { f });
  return t("fmtTitleUnsupported", { f });
}

// Which parts the help panel of a format shows.
export interface FormatHelpParts {
  notArchive: boolean;
  planned: boolean;
  tools: boolean;
  noWay: boolean;
  changedLine: boolean;
}

export function formatHelpParts(row: FormatRow, changed: boolean): FormatHelpParts {
  if (row.kind === "not_archive") return { notArchive: true, planned: false, tools: false, noWay: false, changedLine: false };
  const planned = row.builtin === "planned";
  const tools = row.tools.length > 0;
  return { notArchive: false, planned, tools, noWay: !tools && !planned, changedLine: tools && changed };
}
