// A text in English and Japanese, with named placeholders: what every catalogue holds.
export interface Text {
  readonly en: string;
  readonly ja: string;
}

// A text that is the same in both languages.
export const same = (text: string): Text => ({ en: text, ja: text });

// A table of texts by key: each is checked to hold both languages, and the keys stay as written.
export const catalogue = <K extends string>(texts: Record<K, Text>): Record<K, Text> => texts;
