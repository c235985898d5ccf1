// The page's language: one value per page, "ja" until start-up fixes it from the back end's answer.
// Every text is a pair; `t` picks the page language's form and fills its {name} placeholders.
import type { Language } from "../../api/wire";
import { messages, type MessageKey, type Text } from "./messages";
import { englishForCount } from "./plural";

const state = $state<{ language: Language }>({ language: "ja" });

// Only the exact text "en" gives English.
export function setLanguage(text: unknown): Language {
  const language: Language = text === "en" ? "en" : "ja";
  state.language = language;
  if (typeof document !== "undefined") document.documentElement.lang = language;
  return language;
}

export function currentLanguage(): Language {
  return state.language;
}

export function formattingTag(language: Language = state.language): "ja-JP" | "en-US" {
  return language === "ja" ? "ja-JP" : "en-US";
}

export type Params = Record<string, string | number>;

// One pass: a value that itself looks like a placeholder stays as it is.
export function fill(template: string, params: Params = {}): string {
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}

export function pick(text: Text, params?: Params, language: Language = state.language): string {
  if (language !== "en") return fill(text.ja, params);
  return fill(params ? englishForCount(text.en, params) : text.en, params);
}

export function t(key: MessageKey, params?: Params, language?: Language): string {
  return pick(messages[key], params, language);
}

// The options of a choice, each value named by its message in the page language, in the order given.
export function choiceOptions<V extends string>(labels: Record<V, MessageKey>): { value: V; label: string }[] {
  return (Object.keys(labels) as V[]).map((value) => ({ value, label: t(labels[value]) }));
}
