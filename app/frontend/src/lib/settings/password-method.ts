// The choice of how new ZIPs or PDFs get their password, the length field's rule and what deleting
// a default password does to the stored method. Views hold the state; these are the decisions.
import type { Settings } from "../../api/wire";
import type { MessageKey } from "../i18n/messages";

export type PasswordKind = "zip" | "pdf";
export type MethodValue = "ask" | "none" | "random" | "fixed" | "manual";

export const MAX_LENGTH = 64;

const METHOD_LABELS: Record<MethodValue, MessageKey> = {
  ask: "methodChooseEachTime",
  none: "methodNone",
  random: "modeGenerated",
  fixed: "modeDefault",
  manual: "modeAsk",
};

export function methodLabel(mode: MethodValue): MessageKey {
  return METHOD_LABELS[mode];
}

// The options the segmented choice offers, in order. PDF offers "manual" only to show a mode
// already stored; ZIP offers what the machine policy allows.
export function methodOptions(
  kind: PasswordKind,
  storedPdfMode: string,
  allowed: (mode: string) => boolean,
): MethodValue[] {
  if (kind === "pdf") {
    const options: MethodValue[] = ["ask", "none", "random", "fixed"];
    return storedPdfMode === "manual" ? [...options, "manual"] : options;
  }
  return (["none", "random", "fixed", "manual"] as const).filter((m) => allowed(m));
}

export function storedMode(settings: Settings, kind: PasswordKind): MethodValue {
  return kind === "zip" ? settings.password.mode : settings.pdf.password_mode;
}

// "Default password" stays shown while the user is about to save the first one.
export function shownMode(stored: MethodValue, pending: boolean, hasDefault: boolean): MethodValue {
  return pending && !hasDefault ? "fixed" : stored;
}

// What a click on an option does: choosing "Default password" with none stored only waits for one.
export function chooseMethod(mode: MethodValue, hasDefault: boolean): { pending: boolean; store: MethodValue | null } {
  if (mode === "fixed" && !hasDefault) return { pending: true, store: null };
  return { pending: false, store: mode };
}

// The word of the policy badge: from the stored mode, whichever kind the block shows.
export function lockedMethodWord(stored: MethodValue): MessageKey {
  return stored === "manual" || stored === "fixed" ? "methodYouChoose" : "modeGenerated";
}

// The mode stored once the default password of this kind is gone; null when it stays.
export function modeAfterDelete(kind: PasswordKind, stored: MethodValue): MethodValue | null {
  if (stored !== "fixed") return null;
  return kind === "zip" ? "random" : "ask";
}

// The length field's change: what the field shows afterwards and what is stored (null: nothing).
export function lengthFromField(text: string, stored: number, min: number): { show: number; store: number | null } {
  const value = Math.round(Number(text));
  if (text.trim() === "" || !Number.isFinite(value)) return { show: stored, store: null };
  const clamped = Math.min(MAX_LENGTH, Math.max(min, value));
  return { show: clamped, store: clamped === stored ? null : clamped };
}
