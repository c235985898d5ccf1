/// <reference types="node" />
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { COMMAND_FIELDS, COMMAND_NAMES, type CommandName } from "../../src/api/commands.gen";
import { camelName, CommandLayer, toCommandError, type Commands } from "../../src/lib/commands";
import { UnlockPrompt } from "../../src/lib/lock/unlock-prompt.svelte";
import { FakeShell } from "../fake/fake-shell";

const LOCKED = { code: "LEDGER_LOCKED", message: "the ledger is locked: confirm it is you first" };

function layerOver(fake: FakeShell) {
  const layer = new CommandLayer(fake.invoke);
  return { layer, commands: layer.commands };
}

// An ask that answers as told and counts how often it was asked, and with which flag.
function asker(answer: boolean) {
  const asked: boolean[] = [];
  return { asked, ask: async (forChange: boolean) => (asked.push(forChange), answer) };
}

describe("toCommandError", () => {
  it.each([
    ["an error record stays itself", { code: "WRONG_PASSWORD", message: "wrong password", entry: "a" }, null],
    ["a plain text", "the window shell is not reachable", { code: "INTERNAL", message: "the window shell is not reachable" }],
    ["a code without a message", { code: "X" }, { code: "INTERNAL", message: '{"code":"X"}' }],
    ["an Error", new Error("boom"), { code: "INTERNAL", message: "boom" }],
    ["nothing", undefined, { code: "INTERNAL", message: "undefined" }],
  ])("%s", (_name, failure, expected) => {
    const error = toCommandError(failure);
    if (expected === null) expect(error).toBe(failure);
    else expect(error).toEqual(expected);
  });
});

describe("the command table", () => {
  // The generated file read as text, as the door's rows write it: key, optional mark, type.
  const text = readFileSync(join(process.cwd(), "src/api/commands.gen.ts"), "utf8");
  const rows = new Map<string, { key: string; nullable: boolean }[]>();
  for (const m of text.matchAll(/^ {2}([a-z_]+): (Record<string, never>|\{ (.*) \});$/gm)) {
    const fields = m[3] ? [...m[3].matchAll(/(?:^|; )([A-Za-z0-9]+)(\??): /g)].map((f) => ({ key: f[1], nullable: f[2] === "?" })) : [];
    rows.set(m[1], fields);
  }

  it("has one method per command, named in lower camel case", () => {
    const { commands } = layerOver(new FakeShell());
    expect(rows.size).toBe(COMMAND_NAMES.length);
    for (const name of COMMAND_NAMES) expect(typeof (commands as Record<string, unknown>)[camelName(name)]).toBe("function");
    expect(camelName("take_launch_requests")).toBe("takeLaunchRequests");
    expect(camelName("kesra_status")).toBe("kesraStatus");
  });

  it("sends every key of the row, null only where the row allows it", async () => {
    const fake = new FakeShell();
    const { commands } = layerOver(fake);
    for (const name of COMMAND_NAMES) {
      const required = Object.fromEntries(
        (rows.get(name) ?? []).filter((f) => !f.nullable).map((f) => [f.key, `value of ${f.key}`]),
      );
      await (commands as unknown as Record<string, (a: unknown) => Promise<unknown>>)[camelName(name)](required).catch(() => {});
      const sent = fake.calls.at(-1);
      expect(sent?.cmd).toBe(name);
      const keys = (rows.get(name) ?? []).map((f) => f.key).sort();
      expect(Object.keys(sent?.args ?? {}).sort(), name).toEqual(keys);
      for (const f of rows.get(name) ?? []) {
        if (sent?.args[f.key] === null) expect(f.nullable, `${name}.${f.key}`).toBe(true);
      }
      expect(COMMAND_FIELDS[name as CommandName].map((f) => f.key).sort()).toEqual(keys);
    }
  });

  it.each([
    ["extract_start", { path: "/a.zip" }, { path: "/a.zip", dest: null, destDir: null, manualPassword: null, flat: null }],
    ["extract_start", { path: "/a.zip", dest: "/x", destDir: "/d", flat: true }, { path: "/a.zip", dest: null, destDir: "/d", manualPassword: null, flat: true }],
    ["job_describe", { jobId: "j", title: "t" }, { jobId: "j", title: "t", inputs: [] }],
    ["ledger_search", { query: "q" }, { query: "q", limit: 200, encrypted: null }],
    ["lock_enable", { method: "os" }, { method: "os", passcode: null, confirm: null }],
    ["lock_verify_passcode", { code: "1234" }, { code: "1234", forChange: false }],
    ["lock_verify_os", {}, { forChange: false }],
    ["backup_import", { source: { kind: "backup", path: "/b" }, passphrase: "p", replace: false }, { source: { kind: "backup", path: "/b" }, passphrase: "p", replace: false, backupPasscode: null }],
    ["pdf_unprotect_start", { path: "/a.pdf", password: "x" }, { path: "/a.pdf", password: "x", outDir: null }],
  ] as [CommandName, Record<string, unknown>, Record<string, unknown>][])("%s fills its defaults", async (name, given, sent) => {
    const fake = new FakeShell();
    const { layer } = layerOver(fake);
    await layer.call(name, given as never).catch(() => {});
    expect(fake.calls.at(-1)?.args).toEqual(sent);
  });

  it("capture_release never fails towards its caller", async () => {
    const fake = new FakeShell();
    fake.failNext("capture_release", { code: "INTERNAL", message: "boom" });
    await expect(layerOver(fake).commands.captureRelease()).resolves.toBeNull();
  });
});

describe("the locked-ledger rule", () => {
  // Fails with LEDGER_LOCKED `times` times, then answers.
  function lockedFake(cmd: CommandName, times = 1) {
    const fake = new FakeShell();
    fake.failNext(cmd, LOCKED, times);
    fake.handle(cmd, () => "answer" as never);
    return fake;
  }

  it.each([
    ["kesra_status", false],
    ["lock_enable", true],
    ["lock_disable", true],
    ["lock_set_grace", true],
  ] as [CommandName, boolean][])("%s asks (for a change: %s) and is sent once more", async (cmd, forChange) => {
    const fake = lockedFake(cmd);
    const { layer } = layerOver(fake);
    const { asked, ask } = asker(true);
    layer.registerUnlockPrompt(ask);
    const args = cmd === "lock_enable" ? { method: "passcode", passcode: "1234", confirm: "1234" } : cmd === "lock_set_grace" ? { secs: 60 } : {};
    await expect(layer.call(cmd, args as never)).resolves.toBe("answer");
    expect(asked).toEqual([forChange]);
    expect(fake.callsOf(cmd).map((c) => c.args)).toEqual([args, args]);
  });

  it.each([
    ["no prompt registered (every window but main)", null, "kesra_status"],
    ["backup_import", true, "backup_import"],
    ["lock_start_over", true, "lock_start_over"],
    ["the prompt given up", false, "kesra_status"],
  ] as [string, boolean | null, CommandName][])("the first failure reaches the caller: %s", async (_name, answer, cmd) => {
    const fake = lockedFake(cmd);
    const { layer } = layerOver(fake);
    const a = answer === null ? null : asker(answer);
    if (a) layer.registerUnlockPrompt(a.ask);
    const args = cmd === "backup_import" ? { source: {}, passphrase: "p", replace: false } : {};
    await expect(layer.call(cmd, args as never)).rejects.toEqual(LOCKED);
    expect(fake.callsOf(cmd)).toHaveLength(1);
    expect(a?.asked ?? []).toEqual(answer === false ? [false] : []);
  });

  it("a second LEDGER_LOCKED reaches the caller without a second prompt", async () => {
    const fake = lockedFake("kesra_status", 2);
    const { layer } = layerOver(fake);
    const { asked, ask } = asker(true);
    layer.registerUnlockPrompt(ask);
    await expect(layer.call("kesra_status")).rejects.toEqual(LOCKED);
    expect(asked).toEqual([false]);
    expect(fake.callsOf("kesra_status")).toHaveLength(2);
  });

  it("three failures at once share one question and all retry; a change check meanwhile is refused", async () => {
    const fake = new FakeShell();
    const failing = new Set(["kesra_status", "banner_get", "settings_get", "lock_disable"]);
    for (const cmd of ["kesra_status", "banner_get", "settings_get", "lock_disable"] as CommandName[]) {
      fake.handle(cmd, () => {
        if (failing.has(cmd)) throw { ...LOCKED };
        return cmd as never;
      });
    }
    const layer = new CommandLayer(fake.invoke);
    const prompt = new UnlockPrompt(layer);
    prompt.install();
    const c: Commands = layer.commands;
    const three = [c.kesraStatus(), c.bannerGet(), c.settingsGet()];
    await new Promise((r) => setTimeout(r, 10));
    expect(prompt.current).toEqual({ forChange: false });
    await expect(c.lockDisable()).rejects.toEqual(LOCKED);
    failing.clear();
    prompt.finish(true);
    await expect(Promise.all(three)).resolves.toEqual(["kesra_status", "banner_get", "settings_get"]);
    expect(prompt.current).toBeNull();
    expect(fake.callsOf("lock_status")).toHaveLength(1);
  });
});
