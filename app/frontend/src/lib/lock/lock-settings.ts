// The lock settings' choices for a lock status: how to check, and how long the ledger stays open
// after a check under the policy's maximum.
import type { LockStatusView } from "../../api/wire";
import { t } from "../i18n/language.svelte";
import type { MessageKey } from "../i18n/messages";

export type LockMethod = LockStatusView["method"];

export function methodOptions(status: LockStatusView): { value: LockMethod; label: string }[] {
  const options: { value: LockMethod; label: string }[] = [];
  if (!status.required) options.push({ value: "none", label: t("lockMethodNone") });
  if (status.os_available || status.method === "os") options.push({ value: "os", label: t("lockMethodOs") });
  options.push({ value: "passcode", label: t("lockMethodPasscode") });
  return options;
}

export function selectedMethod(status: LockStatusView): LockMethod {
  return status.on ? status.method : "none";
}

const GRACE: [number, MessageKey][] = [
  [0, "lockGraceEveryTime"],
  [60, "lockGrace1Minute"],
  [300, "lockGrace5Minutes"],
  [900, "lockGrace15Minutes"],
  [3600, "lockGrace1Hour"],
  [-1, "lockGraceUntilClosed"],
];

export function graceChoices(maxSecs: number | null): { value: number; label: string }[] {
  return GRACE.filter(([secs]) => maxSecs === null || (secs !== -1 && secs <= maxSecs)).map(([value, key]) => ({
    value,
    label: t(key),
  }));
}

// A period without a label of its own counts as "until the app is closed".
export function selectedGrace(secs: number): number {
  return GRACE.some(([value]) => value === secs) ? secs : -1;
}

export function methodHint(status: LockStatusView | null): string {
  if (status?.required) return t("lockRequiredHint");
  if (status && !status.os_available) return t("lockOnlyPasscode");
  return t("lockIntro");
}
