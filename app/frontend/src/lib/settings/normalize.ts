// The form in which settings titles and queries are compared: NFKC (full-width letters become
// half-width), lower case, and katakana as hiragana, so either kana finds the other.
export function normalizeText(text: string): string {
  const folded = text.normalize("NFKC").toLowerCase();
  let out = "";
  for (const ch of folded) {
    const code = ch.codePointAt(0) ?? 0;
    out += code >= 0x30a1 && code <= 0x30f6 ? String.fromCodePoint(code - 0x60) : ch;
  }
  return out;
}
