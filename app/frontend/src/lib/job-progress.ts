// The stage line of a running job card: the phase, the compress stage counter, the percent, the
// speed and the time left, all worked out from the record and the time since its phase began.
import { percentOf, speedText } from "./i18n/format";
import { t } from "./i18n/language.svelte";
import type { JobRecord } from "./stores/jobs-reducer";
import { phaseLabel } from "./texts/jobs";

const STAGES: Record<string, number> = { compress: 1, verify: 2, hash: 3, purge: 4, extract: 1 };

export function stageCounter(phase: string | null, purge: boolean): { stageIndex: number; purge: number } {
  return { stageIndex: (phase && STAGES[phase]) || 1, purge: purge ? 4 : 3 };
}

// Seconds left at the current rate, or null when there is nothing to tell.
export function secondsLeft(done: number, total: number, elapsedMs: number): number | null {
  if (!(done > 0) || !(total > 0)) return null;
  const rate = done / (Math.max(1, elapsedMs) / 1000);
  const left = Math.max(0, total - done) / rate;
  return left < 1 ? null : left;
}

export function timeLeftText(done: number, total: number, elapsedMs: number): string | null {
  const left = secondsLeft(done, total, elapsedMs);
  if (left === null) return null;
  if (left < 60) return t("secondsLeft", { left: Math.ceil(left) });
  return t("minutesLeft", { left: Math.ceil(left / 60) });
}

export function stageLine(record: JobRecord, nowMs: number): string {
  const elapsed = Math.max(1, nowMs - record.phaseStartedAt);
  let head = phaseLabel(record.phase, record.kind);
  if (record.kind === "compress") {
    head += t("stageCounter", stageCounter(record.phase, record.opts?.purge === true));
  }
  const parts = [head];
  if (record.total > 0) parts.push(`${percentOf(record.done, record.total)}%`);
  if (record.kind !== "compress_each") {
    const speed = speedText(record.done, elapsed);
    if (speed) parts.push(speed);
  }
  const left = timeLeftText(record.done, record.total, elapsed);
  if (left) parts.push(left);
  return parts.join(" · ");
}
