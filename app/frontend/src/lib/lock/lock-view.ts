// What the lock screen and the inline prompt show for a lock status, and the texts of a check's
// answer; pure, so that every case is tested without a page.
import type { LockStatusView, OsCheckOutcome, PasscodeOutcome } from "../../api/wire";
import { t } from "../i18n/language.svelte";
import { isFourDigits, timeOfDay } from "./unlock-prompt.svelte";

// A reported wait still running: 0 or a moment past means none.
export function waitingAt(status: LockStatusView | null, nowMs: number): boolean {
  return !!status && status.wait_until > 0 && status.wait_until * 1000 > nowMs;
}

export interface CheckParts {
  note: string | null;
  osButton: "primary" | "secondary" | null;
  rightAway: boolean;
  passcodeForm: boolean;
  forgotLink: boolean;
  startOverLink: boolean;
}

// The check state's body; without a status only the way to recovery is left.
export function checkParts(status: LockStatusView | null, main: boolean): CheckParts {
  if (!status) {
    return { note: null, osButton: null, rightAway: false, passcodeForm: false, forgotLink: true, startOverLink: false };
  }
  const osShown =
    status.os_available && (status.method === "os" || status.needs_method || status.tries_left === 0 || !status.on);
  const osPrimary = status.method === "os" || status.needs_method;
  return {
    note: status.needs_method ? t(status.policy_only ? "needsMethodPolicy" : "lockNoMethod") : null,
    osButton: osShown ? (osPrimary ? "primary" : "secondary") : null,
    rightAway: osShown && status.method === "passcode" && status.tries_left === 0,
    passcodeForm: status.method === "passcode" && !status.needs_method,
    forgotLink: !status.policy_only,
    startOverLink: main && status.may_start_over,
  };
}

export interface InlineParts {
  passcodeForm: boolean;
  osButton: boolean;
}

export function inlineParts(status: LockStatusView | null): InlineParts {
  if (!status || status.needs_method) return { passcodeForm: false, osButton: false };
  return {
    passcodeForm: status.method === "passcode",
    osButton: status.os_available && (status.method === "os" || status.tries_left === 0),
  };
}

// The error line after a passcode attempt that did not pass; null for none.
export function passcodeOutcomeText(outcome: PasscodeOutcome): string | null {
  switch (outcome.result) {
    case "wrong":
      return outcome.wait_until > 0
        ? t("lockWrongUntil", { time: timeOfDay(outcome.wait_until) })
        : t("lockWrongTries", { n: String(outcome.tries_left) });
    case "waiting":
      return t("lockWaitingUntil", { time: timeOfDay(outcome.wait_until) });
    default:
      return null;
  }
}

export function osOutcomeText(outcome: OsCheckOutcome): string | null {
  return outcome.result === "unavailable" ? t("lockDeviceUnusable") : null;
}

// The phrase that confirms a start over, in the page's language, typed exactly.
export function startOverConfirmed(typed: string): boolean {
  return typed === t("lockStartOverTitle");
}

// Why a new passcode and its repetition cannot be sent; null when they can.
export function newPasscodeError(passcode: string, again: string): string | null {
  if (!isFourDigits(passcode)) return t("lockEnterFourDigits");
  return passcode === again ? null : t("lockPasscodesDiffer");
}
