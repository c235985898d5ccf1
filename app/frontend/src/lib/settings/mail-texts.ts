// The mail-text editor's rules: the placeholders it offers, putting one in over the selection,
// what deleting leaves selected, when saving is possible and when the one-email warning shows.
import type { MailTemplate } from "../../api/wire";
import type { MessageKey } from "../i18n/messages";

export const MAIL_LIMIT = 5;

export const PLACEHOLDERS: readonly { token: string; label: MessageKey }[] = [
  { token: "{name}", label: "fileName" },
  { token: "{password}", label: "password" },
  { token: "{sha256}", label: "mailHash" },
  { token: "{created}", label: "mailCreated" },
  { token: "{size}", label: "mailSize" },
  { token: "{note}", label: "mailNote" },
];

// The body with [start, end) replaced by the placeholder, and the caret right after it.
export function insertPlaceholder(
  body: string,
  start: number | null,
  end: number | null,
  token: string,
): { body: string; caret: number } {
  const from = Math.max(0, Math.min(start ?? body.length, body.length));
  const to = Math.max(from, Math.min(end ?? body.length, body.length));
  return { body: body.slice(0, from) + token + body.slice(to), caret: from + token.length };
}

export function indexAfterDelete(selected: number, remaining: number): number {
  return Math.max(0, Math.min(selected, remaining - 1));
}

export function mailChanged(working: readonly MailTemplate[], stored: readonly MailTemplate[]): boolean {
  return JSON.stringify(working) !== JSON.stringify(stored);
}

export function mailSaveBlocked(working: readonly MailTemplate[], stored: readonly MailTemplate[]): boolean {
  return !mailChanged(working, stored) || working.some((m) => m.name.trim() === "");
}

// Only a lone text can send everything in one email; with a second one the user has a choice.
export function oneEmailWarning(working: readonly MailTemplate[]): boolean {
  if (working.length !== 1) return false;
  const body = working[0].body;
  return body.includes("{password}") && (body.includes("{name}") || body.includes("{sha256}"));
}

// A template as the back end answers it, with a kind of the three words.
export function templateOf(value: unknown): MailTemplate | null {
  if (typeof value !== "object" || value === null) return null;
  const { name, body, kind } = value as Record<string, unknown>;
  if (typeof name !== "string" || typeof body !== "string") return null;
  return { name, body, kind: kind === "zip" || kind === "pdf" ? kind : "both" };
}
