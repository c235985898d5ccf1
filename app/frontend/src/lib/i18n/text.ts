// A text in English and Japanese, with named placeholders: what every catalogue holds.
export interface Text {
  readonly en: string;
  readonly ja: string;
}

// A text that is the same in both languages.
export const same = (text: string): Text => ({ en: text, ja: text });
