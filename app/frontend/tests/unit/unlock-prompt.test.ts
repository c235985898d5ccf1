import { describe, expect, it } from "vitest";
import { CommandLayer } from "../../src/lib/commands";
import { UnlockPrompt } from "../../src/lib/lock/unlock-prompt.svelte";
import { FakeShell } from "../fake/fake-shell";

function promptOver(fake: FakeShell) {
  return new UnlockPrompt(new CommandLayer(fake.invoke));
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("the unlock prompt", () => {
  it("opens one question, reads the lock status, and answers every waiter alike", async () => {
    const fake = new FakeShell({ scenario: "lock-passcode" });
    const prompt = promptOver(fake);
    const first = prompt.ask();
    const second = prompt.ask();
    expect(second).toBe(first);
    await expect(prompt.ask(true)).resolves.toBe(false);
    expect(prompt.current).toEqual({ forChange: false });
    await tick();
    expect(prompt.status?.method).toBe("passcode");
    prompt.finish(true);
    await expect(Promise.all([first, second])).resolves.toEqual([true, true]);
    expect(prompt.current).toBeNull();
  });

  it("a given-up question answers false, and the next ask opens a new one", async () => {
    const prompt = promptOver(new FakeShell());
    const given = prompt.ask(true);
    expect(prompt.current).toEqual({ forChange: true });
    prompt.finish(false);
    await expect(given).resolves.toBe(false);
    const next = prompt.ask();
    expect(next).not.toBe(given);
    prompt.finish(true);
    await expect(next).resolves.toBe(true);
  });

  it("a failing lock status leaves the status empty", async () => {
    const fake = new FakeShell();
    fake.failNext("lock_status", { code: "DB_ERROR", message: "database error" });
    const prompt = promptOver(fake);
    await expect(prompt.refresh()).resolves.toBeNull();
    expect(prompt.status).toBeNull();
    await expect(prompt.refresh()).resolves.toMatchObject({ on: false, method: "none" });
  });

  it("install registers the ask with the command layer", async () => {
    const fake = new FakeShell();
    const layer = new CommandLayer(fake.invoke);
    const prompt = new UnlockPrompt(layer);
    fake.failNext("kesra_status", { code: "LEDGER_LOCKED", message: "locked" });
    const call = layer.commands.kesraStatus().catch((error: unknown) => error);
    await tick();
    expect(prompt.current).toBeNull();
    expect(await call).toMatchObject({ code: "LEDGER_LOCKED" });
    prompt.install();
    fake.failNext("kesra_status", { code: "LEDGER_LOCKED", message: "locked" });
    const retried = layer.commands.kesraStatus();
    await tick();
    expect(prompt.current).toEqual({ forChange: false });
    prompt.finish(true);
    await expect(retried).resolves.toMatchObject({ records: 12 });
  });
});
