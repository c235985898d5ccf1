// English words that change for a count of one. Keyed by the English template; each rule names the
// placeholder that holds the count and the piece of the template to write instead when it is 1.
// Japanese has no plural, so only English templates are listed.
type Rule = readonly [placeholder: string, plural: string, singular: string];

const RULES: Record<string, readonly Rule[]> = {
  "{count} pages": [["count", "pages", "page"]],
  "{total} matches": [["total", "matches", "match"]],
  "Show all ({total} items)": [["total", "items", "item"]],
  "{total} items{source}": [["total", "items", "item"]],
  "· {total} items": [["total", "items", "item"]],
  "{entries} items · {bytes_in} → {bytes_out}": [["entries", "items", "item"]],
  "{entries} items · {bytes}": [["entries", "items", "item"]],
  "· {staged} items": [["staged", "items", "item"]],
  "After creating, the following {staged} items go to the Trash": [["staged", "items go", "item goes"]],
  "{n} items shown": [["n", "items", "item"]],
  "{n} items in {folder}": [["n", "items", "item"]],
  "{n} selected items": [["n", "items", "item"]],
  "Makes {what} into separate ZIPs ({n}). {n2} records are added to the ledger too.": [
    ["n2", "records are", "record is"],
  ],
  "{count} items were saved under a different name (names with characters Windows cannot use or invisible characters, names that differ only in letter case, and so on)":
    [["count", "items were", "item was"]],
  "{archives} archives · used {count} times": [
    ["archives", "archives", "archive"],
    ["count", "times", "time"],
  ],
  "The ledger on this device holds {count} records. Restoring puts the backup's ledger in its place; the current one is kept as .bak.":
    [["count", "records", "record"]],
  "Wrong passcode. After {n} more mistakes, you cannot enter it for a while.": [["n", "mistakes", "mistake"]],
  'The current ledger can no longer be used from the app (the file stays in the quarantine folder). The {count} records it holds will not be in the new ledger. Please try "If you forgot the passcode" first.':
    [["count", "records", "record"]],
  "about {amount} days": [["amount", "days", "day"]],
  "about {amount} years": [["amount", "years", "year"]],
};

const isOne = (value: string | number | undefined) => value !== undefined && String(value).trim() === "1";

// The template with the singular words put in where their count is 1.
export function englishForCount(template: string, params: Record<string, string | number>): string {
  const rules = Object.hasOwn(RULES, template) ? RULES[template] : undefined;
  if (!rules) return template;
  let out = template;
  for (const [name, plural, singular] of rules) {
    if (!isOne(params[name])) continue;
    // The first such word after the placeholder.
    const hole = `{${name}}`;
    const at = out.indexOf(hole);
    if (at < 0) continue;
    const from = out.indexOf(plural, at + hole.length);
    if (from >= 0) out = out.slice(0, from) + singular + out.slice(from + plural.length);
  }
  return out;
}

export const pluralTemplates = (): string[] => Object.keys(RULES);
