// The progress window's rows as the back end polls them, and the texts made from them.
import { percentOf } from "./i18n/format";
import { t } from "./i18n/language.svelte";
import { phaseLabel } from "./texts/jobs";

export interface MiniRow {
  job_id: string;
  kind: string;
  title: string;
  phase: string | null;
  done: number;
  total: number;
  eta_secs: number | null;
  waiting: boolean;
  queued: boolean;
}

export interface MiniProgress {
  rows: MiniRow[];
  more: number;
}

const whole = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

function rowOf(raw: unknown): MiniRow | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.job_id !== "string" || r.job_id === "") return null;
  return {
    job_id: r.job_id,
    kind: typeof r.kind === "string" ? r.kind : "compress",
    title: typeof r.title === "string" ? r.title : "",
    phase: typeof r.phase === "string" ? r.phase : null,
    done: whole(r.done),
    total: whole(r.total),
    eta_secs: typeof r.eta_secs === "number" && Number.isFinite(r.eta_secs) && r.eta_secs >= 0 ? r.eta_secs : null,
    waiting: r.waiting === true,
    queued: r.queued === true,
  };
}

// An answer of another shape is no answer: the rows on screen stay.
export function miniProgressOf(answer: unknown): MiniProgress | null {
  if (typeof answer !== "object" || answer === null || !Array.isArray((answer as MiniProgress).rows)) return null;
  const a = answer as { rows: unknown[]; more?: unknown };
  const seen = new Set<string>();
  const rows = a.rows.map(rowOf).filter((r): r is MiniRow => r !== null && !seen.has(r.job_id) && !!seen.add(r.job_id));
  return { rows, more: whole(a.more) };
}

export function remainingText(etaSecs: number | null): string {
  if (etaSecs === null) return "";
  if (etaSecs < 60) return t("miniSecondsLeft", { secs: etaSecs });
  return t("miniMinutesLeft", { secs: Math.ceil(etaSecs / 60) });
}

export function miniTitle(row: Pick<MiniRow, "title" | "kind">): string {
  if (row.title !== "") return row.title;
  return row.kind === "extract" ? t("miniExtract") : t("miniCompress");
}

export function miniLine(row: MiniRow): string {
  const percent = row.total > 0 ? ` ${percentOf(row.done, row.total)}%` : "";
  return `${phaseLabel(row.phase, row.kind)}${percent}${remainingText(row.eta_secs)}`;
}
