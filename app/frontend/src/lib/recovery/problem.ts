// What the ledger problem screen says and offers for each kind of problem, and the word that
// confirms a reset.
import type { AppStatus, KeyringProblem, Language } from "../../api/wire";
import type { CommandError } from "../commands";
import { t } from "../i18n/language.svelte";
import type { MessageKey } from "../i18n/messages";

export type ProblemCode = Exclude<NonNullable<AppStatus["problem"]>, KeyringProblem>;
export type ProblemPrimary = "restore" | "reload" | null;

export interface ProblemTexts {
  title: MessageKey;
  body: MessageKey;
  primary: ProblemPrimary;
  restore: boolean;
}

export const PROBLEM_TEXTS: Readonly<Record<ProblemCode, ProblemTexts>> = {
  key_missing: { title: "problemKeyMissingTitle", body: "problemKeyMissingBody", primary: "restore", restore: true },
  corrupt: { title: "problemTitle", body: "problemCorruptBody", primary: "restore", restore: true },
  locked: { title: "problemTitle", body: "problemLockedBody", primary: "reload", restore: true },
  newer: { title: "problemNewerTitle", body: "problemNewerBody", primary: "reload", restore: false },
  key_store: { title: "problemTitle", body: "problemKeyStoreBody", primary: "reload", restore: true },
  io: { title: "problemTitle", body: "problemIoBody", primary: "reload", restore: true },
  other: { title: "problemTitle", body: "problemOtherBody", primary: null, restore: true },
  disk_full: { title: "problemDiskFullTitle", body: "problemDiskFullBody", primary: "reload", restore: false },
};

// The status's own problem kind; without one, a missing key by its error code, else "other".
export function problemCodeOf(status: Pick<AppStatus, "problem"> | null, error: CommandError | null): ProblemCode {
  const problem = status?.problem;
  if (problem && Object.hasOwn(PROBLEM_TEXTS, problem)) return problem as ProblemCode;
  return error?.code === "KEY_MISSING" ? "key_missing" : "other";
}

// The exact word of the language, in its case; spaces around it do not count.
export function isResetWord(typed: string, language?: Language): boolean {
  return typed.trim() === t("resetWord", {}, language);
}
