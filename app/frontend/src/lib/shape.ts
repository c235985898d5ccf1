// Answers of the back end read against the record the page expects: a field that is missing or of
// another type keeps its default, so a short or odd payload never reaches a view as something else.
// A field whose default is null takes null or a text (or an object where `objects` names it).
export function shaped<T extends object>(defaults: T, answer: unknown, objects: readonly (keyof T)[] = []): T {
  const out = { ...defaults };
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return out;
  const given = answer as Record<string, unknown>;
  for (const key of Object.keys(defaults) as (keyof T & string)[]) {
    const value = given[key];
    const base = defaults[key];
    const kind = base === null ? (objects.includes(key) ? "object" : "string") : typeof base;
    const fits = base === null && value === null ? true : typeof value === kind && !Array.isArray(value) && value !== null;
    if (fits) out[key] = value as T[typeof key];
  }
  return out;
}
