/// <reference types="node" />
// The fake's answers against the real program's: FrontendSmoke.Contract writes the answers of the
// read-only start-up commands to the file KESRA_REAL_ANSWERS names and runs this file; without it
// there is nothing to compare.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { FakeShell } from "../fake/fake-shell";

const file = process.env.KESRA_REAL_ANSWERS;

// Where two answers differ in their keys or in the types of their values; null stands for any type.
export function shapeDifferences(real: unknown, fake: unknown, path = "$"): string[] {
  if (real === null || fake === null) return [];
  const kind = (v: unknown) => (Array.isArray(v) ? "array" : typeof v);
  if (kind(real) !== kind(fake)) return [`${path}: ${kind(real)} here, ${kind(fake)} in the fake`];
  if (Array.isArray(real) && Array.isArray(fake)) {
    return real.length && fake.length ? shapeDifferences(real[0], fake[0], `${path}[0]`) : [];
  }
  if (typeof real !== "object") return [];
  const r = real as Record<string, unknown>;
  const f = fake as Record<string, unknown>;
  const out: string[] = [];
  for (const key of Object.keys(r)) if (!(key in f)) out.push(`${path}.${key}: missing in the fake`);
  for (const key of Object.keys(f)) if (!(key in r)) out.push(`${path}.${key}: missing in the program`);
  for (const key of Object.keys(r)) if (key in f) out.push(...shapeDifferences(r[key], f[key], `${path}.${key}`));
  return out;
}

describe("the fake against the real program", () => {
  it("compares shapes key by key and type by type", () => {
    expect(shapeDifferences({ a: 1, b: [{ c: "x" }], d: null }, { a: 2, b: [{ c: "y" }], d: "z" })).toEqual([]);
    expect(shapeDifferences({ a: 1, e: true }, { a: "1", f: true })).toEqual([
      "$.e: missing in the fake",
      "$.f: missing in the program",
      "$.a: number here, string in the fake",
    ]);
  });

  it.skipIf(!file)("each read-only command answers as the fake does", async () => {
    const real = JSON.parse(readFileSync(file as string, "utf8")) as Record<string, unknown>;
    const fake = new FakeShell({ lang: "en" });
    for (const [cmd, answer] of Object.entries(real)) {
      const expected = await (fake.invoke as (c: string) => Promise<unknown>)(cmd);
      expect(shapeDifferences(answer, expected), cmd).toEqual([]);
    }
  });
});
