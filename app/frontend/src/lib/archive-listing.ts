// What the list window shows of one archive: the listing as the back end gives it, the format's
// label, the name filter and the set of archives handed to the window.
import { t } from "./i18n/language.svelte";

export interface ListEntry {
  path: string;
  size: number;
  is_dir: boolean;
  encrypted: boolean;
}

export interface Listing {
  format: string;
  total: number;
  entries: ListEntry[];
  truncated: boolean;
  names_hidden: boolean;
  encrypted: boolean;
}

function entryOf(raw: unknown): ListEntry | null {
  if (typeof raw !== "object" || raw === null) return null;
  const e = raw as Record<string, unknown>;
  if (typeof e.path !== "string") return null;
  return {
    path: e.path,
    size: typeof e.size === "number" && Number.isFinite(e.size) ? e.size : 0,
    is_dir: e.is_dir === true,
    encrypted: e.encrypted === true,
  };
}

// Entries keep their order; a path given twice is shown once, since rows are keyed by path.
export function listingOf(answer: unknown): Listing {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const seen = new Set<string>();
  const entries = (Array.isArray(a.entries) ? a.entries : [])
    .map(entryOf)
    .filter((e): e is ListEntry => e !== null && !seen.has(e.path) && !!seen.add(e.path));
  return {
    format: typeof a.format === "string" ? a.format : "",
    total: typeof a.total === "number" && Number.isFinite(a.total) ? a.total : entries.length,
    entries,
    truncated: a.truncated === true,
    names_hidden: a.names_hidden === true,
    encrypted: a.encrypted === true,
  };
}

export function formatLabel(format: string): string {
  switch (format) {
    case "zip":
      return "ZIP";
    case "zip_sfx":
      return t("listZipSfx");
    case "seven_zip":
      return "7z";
    case "rar":
      return "RAR";
    default:
      return format;
  }
}

export function filterEntries(entries: readonly ListEntry[], filter: string): readonly ListEntry[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return entries;
  return entries.filter((e) => e.path.toLowerCase().includes(needle));
}

// The old list, then the new paths; the first occurrence of a path keeps its place.
export function addArchives(archives: readonly string[], paths: readonly string[]): string[] {
  const out: string[] = [];
  for (const p of [...archives, ...paths]) if (typeof p === "string" && p !== "" && !out.includes(p)) out.push(p);
  return out;
}

// The paths of the `list` requests among what take_launch_requests gave, in order.
export function listPaths(requests: unknown): string[] {
  if (!Array.isArray(requests)) return [];
  return requests.flatMap((r) => {
    const req = r as { kind?: unknown; paths?: unknown } | null;
    return req?.kind === "list" && Array.isArray(req.paths) ? req.paths.filter((p): p is string => typeof p === "string") : [];
  });
}
