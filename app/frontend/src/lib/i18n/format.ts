// The shared formatters of numbers, sizes, dates, relative times and names.
import { now } from "../clock";
import { formattingTag, t } from "./language.svelte";

// Building a formatter is far dearer than using one: one per language.
const numberFormats = new Map<string, Intl.NumberFormat>();

export function formatNumber(value: number): string {
  const tag = formattingTag();
  let format = numberFormats.get(tag);
  if (!format) {
    format = new Intl.NumberFormat(tag);
    numberFormats.set(tag, format);
  }
  return format.format(value);
}

const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return "—";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const shown = value < 10 && unit > 0 ? value.toFixed(1) : String(Math.round(value));
  return `${shown} ${UNITS[unit]}`;
}

// Stored times are fixed-format UTC texts; anything else is shown as it stands.
function parseTime(text: string): number | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

const dateFormats = new Map<string, Intl.DateTimeFormat>();

export function formatDateTime(text: string): string {
  const ms = parseTime(text);
  if (ms === null) return text;
  const tag = formattingTag();
  let format = dateFormats.get(tag);
  if (!format) {
    format = new Intl.DateTimeFormat(tag, {
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
    });
    dateFormats.set(tag, format);
  }
  return format.format(ms);
}

export function formatAgo(text: string, nowMs: number = now()): string {
  const ms = parseTime(text);
  if (ms === null) return text;
  const diff = Math.floor((nowMs - ms) / 1000);
  if (diff < 60) return t("justNow");
  if (diff < 3600) return t("minAgo", { diff: Math.floor(diff / 60) });
  if (diff < 86400) return t("hoursAgo", { diff: Math.floor(diff / 3600) });
  if (diff < 604800) return t("daysAgo", { diff: Math.floor(diff / 86400) });
  return formatDateTime(text);
}

export function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : path;
}

export function percentOf(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.round((done / total) * 100));
}

export function speedText(bytes: number, elapsedMs: number): string | null {
  if (elapsedMs < 500 || !(bytes > 0)) return null;
  return `${formatBytes(bytes / (elapsedMs / 1000))}/s`;
}

export function shortId(id: string | null | undefined): string {
  return id ? id.slice(0, 8) : "—";
}

export function joinList(items: string[]): string {
  return items.join(t("listSeparator"));
}


// A file name cut into pieces where a line may break: after "_" and "-", so that a wrapped name
// keeps its words whole and its extension with the last of them.
export function namePieces(name: string): string[] {
  return name.split(/(?<=[_-])/).filter((piece) => piece !== "");
}
