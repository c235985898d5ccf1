// What the quick panel derives from its jobs: which rows want a password, have stopped or failed,
// whether everything has ended well (the panel then closes by itself) and whether it needs the
// user's eyes. Pure, so that each rule is tested on its own.
import type { Settings } from "../api/wire";
import type { JobRecord } from "./stores/jobs-reducer";

// The parts of a job the panel's rules read, for each kind.
export type Row = JobRecord extends infer R
  ? R extends JobRecord
    ? Pick<R, "kind" | "status" | "error" | "outcome" | "saveAnswer">
    : never
  : never;

export const wantsPassword = (job: Row): boolean =>
  job.kind === "extract" && job.status === "error" && (job.error?.code === "NO_PASSWORD" || job.error?.code === "WRONG_PASSWORD");

export const isStopped = (job: Row): boolean => job.status === "error" && job.error?.code === "CANCELLED";

export const isFailed = (job: Row): boolean => job.status === "error" && job.error?.code !== "CANCELLED";

export const isActive = (job: Row): boolean => job.status === "running" || job.status === "waiting";

// An extraction that offers to keep its password and has had no answer yet.
export const keepUnanswered = (job: Row): boolean =>
  job.kind === "extract" && job.status === "done" && !!job.outcome?.save_token && !job.saveAnswer;

export interface PanelState {
  closing: boolean;
  panelErrors: number;
  questionPending: boolean;
}

export function allDone(jobs: readonly Row[], panel: PanelState): boolean {
  return (
    jobs.length > 0 &&
    !panel.closing &&
    panel.panelErrors === 0 &&
    !panel.questionPending &&
    !jobs.some((j) => isActive(j) || isFailed(j) || keepUnanswered(j))
  );
}

export function attention(jobs: readonly Row[]): boolean {
  return jobs.some((j) => wantsPassword(j) || (j.status === "error" && j.error?.code === "LEDGER_LOCKED"));
}

// The back end opens the folder itself after extracting unless the archive's own folder is used.
export function extractFolderHidden(settings: Pick<Settings, "extract">): boolean {
  return settings.extract.open_folder === true && settings.extract.destination !== "beside";
}

// The seconds left of a copy countdown, to the next whole second up; null once it has run out or
// when it belongs to another record.
export function copySecondsLeft(clip: { id: string; until: number } | null, recordId: string, nowMs: number): number | null {
  if (!clip || clip.id !== recordId || clip.until <= nowMs) return null;
  return Math.ceil((clip.until - nowMs) / 1000);
}
