import { describe, expect, it } from "vitest";
import type { MailTemplate } from "../../src/api/wire";
import { CommandLayer } from "../../src/lib/commands";
import { setLanguage } from "../../src/lib/i18n/language.svelte";
import {
  indexAfterDelete,
  insertPlaceholder,
  mailSaveBlocked,
  oneEmailWarning,
  templateOf,
} from "../../src/lib/settings/mail-texts";
import {
  chooseMethod,
  lengthFromField,
  lockedMethodWord,
  methodOptions,
  modeAfterDelete,
  shownMode,
} from "../../src/lib/settings/password-method";
import { savedRowsOf, savedUsageLine } from "../../src/lib/settings/saved-passwords";
import { FakeShell } from "../fake/fake-shell";
import { englishEachTest } from "./rig";

englishEachTest();

describe("the password-method choice", () => {
  const all = () => true;
  const noNone = (m: string) => m !== "none";
  it.each([
    ["zip", "ask", all, ["none", "random", "fixed", "manual"]],
    ["zip", "ask", noNone, ["random", "fixed", "manual"]],
    ["pdf", "ask", noNone, ["ask", "none", "random", "fixed"]],
    ["pdf", "manual", all, ["ask", "none", "random", "fixed", "manual"]],
  ] as const)("%s with the stored PDF mode %s offers its options", (kind, pdfMode, allowed, options) => {
    expect(methodOptions(kind, pdfMode, allowed)).toEqual(options);
  });

  it.each([
    // mode chosen, a default stored, what happens, the mode shown after it
    ["fixed", false, { pending: true, store: null }, "fixed"],
    ["fixed", true, { pending: false, store: "fixed" }, "fixed"],
    ["random", false, { pending: false, store: "random" }, "random"],
    ["ask", false, { pending: false, store: "ask" }, "ask"],
  ] as const)("choosing %s (default stored: %s)", (mode, stored, outcome, shown) => {
    const result = chooseMethod(mode, stored);
    expect(result).toEqual(outcome);
    expect(shownMode(result.store ?? "none", result.pending, stored)).toBe(shown);
  });

  it("shows the stored mode again once a default exists or the pending choice is gone", () => {
    expect(shownMode("random", true, true)).toBe("random");
    expect(shownMode("random", false, false)).toBe("random");
  });

  it.each([
    ["manual", "methodYouChoose"],
    ["fixed", "methodYouChoose"],
    ["random", "modeGenerated"],
    ["ask", "modeGenerated"],
    ["none", "modeGenerated"],
  ] as const)("a locked block with the stored mode %s reads %s", (mode, key) => {
    expect(lockedMethodWord(mode)).toBe(key);
  });

  it.each([
    ["zip", "fixed", "random"],
    ["pdf", "fixed", "ask"],
    ["zip", "manual", null],
    ["pdf", "random", null],
  ] as const)("deleting the %s default with the mode %s stores %s", (kind, mode, after) => {
    expect(modeAfterDelete(kind, mode)).toBe(after);
  });
});

describe("the length field", () => {
  it.each([
    // typed, stored, minimum, shown, stored afterwards
    ["5", 20, 12, 12, 12],
    ["5", 12, 12, 12, null],
    ["abc", 20, 8, 20, null],
    ["", 20, 8, 20, null],
    ["   ", 20, 8, 20, null],
    ["20", 20, 8, 20, null],
    ["24.6", 20, 8, 25, 25],
    ["99", 20, 8, 64, 64],
    ["1e9", 20, 8, 64, 64],
    ["Infinity", 20, 8, 20, null],
  ])("%j over %i (minimum %i) shows %i and stores %j", (typed, stored, min, shown, store) => {
    expect(lengthFromField(typed, stored, min)).toEqual({ show: shown, store });
  });
});

describe("the mail-text editor", () => {
  it.each([
    // body, selection, placeholder, result, caret
    ["Dear word here", [5, 9], "{password}", "Dear {password} here", 15],
    ["abc", [null, null], "{name}", "abc{name}", 9],
    ["abc", [0, 0], "{name}", "{name}abc", 6],
    ["abc", [2, 99], "{size}", "ab{size}", 8],
    ["abc", [3, 1], "{note}", "abc{note}", 9],
  ] as const)("%j with %j and %s", (body, [start, end], token, result, caret) => {
    expect(insertPlaceholder(body, start, end, token)).toEqual({ body: result, caret });
  });

  it.each([
    [0, 0, 0],
    [4, 4, 3],
    [2, 4, 2],
    [0, 3, 0],
  ])("deleting at %i with %i left selects %i", (selected, remaining, next) => {
    expect(indexAfterDelete(selected, remaining)).toBe(next);
  });

  const m = (name: string, body = "x", kind: MailTemplate["kind"] = "both"): MailTemplate => ({ name, body, kind });
  it.each([
    ["unchanged", [m("a")], [m("a")], true],
    ["a changed body", [m("a", "y")], [m("a")], false],
    ["a name of spaces", [m("   ", "y")], [m("a")], true],
    ["an empty list, changed", [], [m("a")], false],
    ["a changed kind", [m("a", "x", "zip")], [m("a")], false],
  ])("saving with %s blocked: %s", (_what, working, stored, blocked) => {
    expect(mailSaveBlocked(working, stored)).toBe(blocked);
  });

  it.each([
    ["{password} and {name}", 1, true],
    ["{password} and {sha256}", 1, true],
    ["{password} alone", 1, false],
    ["{name} and {sha256}", 1, false],
    ["{password} and {name}", 2, false],
  ])("the one-email warning for %j among %i texts: %s", (body, count, warned) => {
    const list = [m("a", body), m("b", "{name}")].slice(0, count);
    expect(oneEmailWarning(list)).toBe(warned);
  });

  it("reads a template of the back end, with an unknown kind as both", () => {
    expect(templateOf({ name: "n", body: "b", kind: "pdf" })).toEqual(m("n", "b", "pdf"));
    expect(templateOf({ name: "n", body: "b", kind: "odd" })).toEqual(m("n", "b"));
    expect(templateOf({ name: "n" })).toBeNull();
    expect(templateOf(null)).toBeNull();
  });
});

describe("the saved passwords", () => {
  it("reads rows and writes their usage line in both languages", () => {
    const rows = savedRowsOf([
      { id: "x", label: "a.zip", archives: 3, created_at: "2026-11-02T08:15:00Z", last_used_at: null, use_count: 7 },
      "not a row",
      { label: "no id" },
    ]);
    expect(rows).toHaveLength(1);
    expect(savedUsageLine(rows[0])).toBe("3 archives · used 7 times ・ Not used yet");
    setLanguage("ja");
    expect(savedUsageLine(rows[0])).toBe("3件の圧縮ファイル・7回使用 ・ まだ使っていません");
    expect(savedRowsOf({ rows: [] })).toEqual([]);
  });
});

describe("the fake back end of the settings pages", () => {
  const over = (scenario = "default", lang: "ja" | "en" = "en") => {
    const fake = new FakeShell({ scenario, lang });
    return { fake, commands: new CommandLayer(fake.invoke).commands };
  };

  it("previews eight bullets for the password and refuses a template without texts", async () => {
    const { commands } = over();
    expect(await commands.mailPreview({ template: { name: "n", body: "pw {password}", kind: "both" } })).toBe("pw ••••••••");
    await expect(commands.mailPreview({ template: { name: "n" } })).rejects.toMatchObject({ code: "INTERNAL" });
  });

  it("deletes nothing when the snapshot cannot be written", async () => {
    const { fake, commands } = over("saved-passwords+snapshot-failing");
    await expect(commands.savedPasswordsDeleteAll()).rejects.toMatchObject({ code: "IO_ERROR" });
    expect(fake.world.savedPasswords).toHaveLength(2);
  });

  it("arms the capture guard only when a default password comes back", async () => {
    const { fake, commands } = over();
    expect(await commands.defaultPasswordReveal({ kind: "zip" })).toBeNull();
    await commands.defaultPasswordSet({ kind: "zip", password: "Secret 1" });
    expect(await commands.defaultPasswordReveal({ kind: "zip" })).toBe("Secret 1");
    expect(fake.state.captureArms).toBe(1);
    await expect(commands.defaultPasswordSet({ kind: "pdf", password: "café" })).rejects.toMatchObject({
      code: "INVALID_ARGUMENT",
    });
  });
});
