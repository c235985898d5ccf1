import { describe, expect, it } from "vitest";
import type { LockStatusView } from "../../src/api/wire";
import { CommandLayer } from "../../src/lib/commands";
import { setLanguage } from "../../src/lib/i18n/language.svelte";
import { checkParts, inlineParts, newPasscodeError, passcodeOutcomeText, startOverConfirmed, waitingAt } from "../../src/lib/lock/lock-view";
import { graceChoices, methodHint, methodOptions, selectedGrace, selectedMethod } from "../../src/lib/lock/lock-settings";
import { CLOSED, lockStep, type LockEvent, type LockMachine, type LockScreenState } from "../../src/lib/lock/transitions";
import { FakeShell } from "../fake/fake-shell";
import { FAKE_PASSCODE, lockOff } from "../fake/scenarios";
import { englishEachTest, frozenClockEachTest } from "./rig";

englishEachTest();

const at = (state: LockScreenState, setupRefused = false): LockMachine => ({ state, setupRefused });

describe("the lock screen's states", () => {
  // From, event, to (with the setup-refused flag), and the answer when the question ends.
  const table: [LockMachine, LockEvent, LockMachine, boolean?][] = [
    [CLOSED, { kind: "opened" }, at("check")],
    [at("check", true), { kind: "opened" }, at("check", true)],
    [at("setup"), { kind: "opened" }, at("setup")],
    [at("check"), { kind: "status", needsMethod: true }, at("setup")],
    [at("check"), { kind: "status", needsMethod: false }, at("check")],
    [at("check", true), { kind: "status", needsMethod: true }, at("check", true)],
    [at("recovery"), { kind: "status", needsMethod: true }, at("recovery")],
    [at("check"), { kind: "forgot" }, at("recovery")],
    [at("check"), { kind: "startOver" }, at("start_over")],
    [at("check"), { kind: "accepted" }, CLOSED, true],
    [at("check"), { kind: "verified", needsMethod: false }, CLOSED, true],
    [at("check"), { kind: "verified", needsMethod: true }, at("setup")],
    [at("check"), { kind: "cancel" }, CLOSED, false],
    [at("check", true), { kind: "dismissed" }, CLOSED, false],
    [at("recovery"), { kind: "proof", matches: true }, at("setup")],
    [at("recovery"), { kind: "proof", matches: false }, at("recovery")],
    [at("recovery"), { kind: "cancel" }, at("check")],
    [at("setup"), { kind: "cancel" }, at("check")],
    [at("start_over"), { kind: "cancel" }, at("check")],
    [at("recovery"), { kind: "dismissed" }, CLOSED, false],
    [at("setup"), { kind: "dismissed" }, CLOSED, false],
    [at("start_over"), { kind: "dismissed" }, CLOSED, false],
    [at("setup"), { kind: "enabled" }, CLOSED, true],
    [at("setup"), { kind: "enableLocked" }, at("check", true)],
    [at("start_over"), { kind: "startedOver" }, CLOSED, false],
    // Events of another state change nothing.
    [at("setup"), { kind: "accepted" }, at("setup")],
    [at("recovery"), { kind: "enabled" }, at("recovery")],
    [at("check"), { kind: "proof", matches: true }, at("check")],
    [CLOSED, { kind: "dismissed" }, CLOSED],
    [CLOSED, { kind: "cancel" }, CLOSED],
  ];
  it.each(table)("%o on %o gives %o", (from, event, to, answer) => {
    const next = lockStep(from, event);
    expect({ state: next.state, setupRefused: next.setupRefused }).toEqual(to);
    expect(next.answer).toBe(answer);
  });

  it("a refused setup holds at the check until a new question opens", () => {
    let m: LockMachine = lockStep(at("setup"), { kind: "enableLocked" });
    m = lockStep(m, { kind: "status", needsMethod: true });
    expect(m).toEqual(at("check", true));
    m = lockStep(lockStep(m, { kind: "cancel" }), { kind: "opened" });
    expect(lockStep(m, { kind: "status", needsMethod: true }).state).toBe("setup");
  });
});

const view = (change: Partial<LockStatusView>): LockStatusView => ({ ...lockOff(), ...change });

describe("what the check shows", () => {
  const passcode = { on: true, method: "passcode" as const };
  const table: [string, LockStatusView | null, boolean, Partial<ReturnType<typeof checkParts>>][] = [
    ["no status: only the way to recovery", null, true, { passcodeForm: false, osButton: null, forgotLink: true, startOverLink: false }],
    ["a passcode on Linux", view(passcode), true, { passcodeForm: true, osButton: null, rightAway: false, note: null }],
    [
      "no tries left on Linux: neither the device button nor its line; start over in the main window",
      view({ ...passcode, tries_left: 0, may_start_over: true, os_available: false }),
      true,
      { passcodeForm: true, osButton: null, rightAway: false, startOverLink: true },
    ],
    [
      "no tries left with the device check: its line and a secondary button",
      view({ ...passcode, tries_left: 0, may_start_over: true, os_available: true }),
      false,
      { osButton: "secondary", rightAway: true, startOverLink: false },
    ],
    ["tries left with the device check: no button", view({ ...passcode, tries_left: 3, os_available: true }), true, { osButton: null }],
    ["the device method: primary, no form", view({ on: true, method: "os", os_available: true }), true, { osButton: "primary", passcodeForm: false }],
    [
      "a restored ledger: the note, no form",
      view({ on: true, needs_method: true }),
      true,
      { note: "No way to check has been chosen. Please choose again.", passcodeForm: false, forgotLink: true },
    ],
    [
      "the policy's lock: its note, no recovery link",
      view({ on: true, needs_method: true, policy_only: true, os_available: true }),
      true,
      {
        note: "Your organization's settings require an identity check before the ledger is used. Choose how to check.",
        osButton: "primary",
        forgotLink: false,
      },
    ],
  ];
  it.each(table)("%s", (_name, status, main, expected) => {
    expect(checkParts(status, main)).toMatchObject(expected);
  });

  it.each([
    [null, { passcodeForm: false, osButton: false }],
    [view({ on: true, method: "passcode" }), { passcodeForm: true, osButton: false }],
    [view({ on: true, method: "passcode", tries_left: 0, os_available: true }), { passcodeForm: true, osButton: true }],
    [view({ on: true, method: "os", os_available: true, needs_method: true }), { passcodeForm: false, osButton: false }],
  ])("the inline prompt for %o", (status, expected) => {
    expect(inlineParts(status)).toEqual(expected);
  });

  it.each([
    [0, false],
    [1_000, false],
    [2_000, false],
    [2_001, true],
  ])("a wait until %i s at 2000 s is running: %s", (until, running) => {
    expect(waitingAt(view({ wait_until: until }), 2_000_000)).toBe(running);
  });

  it.each([
    ["1234", "1234", null],
    ["1234", "1243", "The two passcodes differ."],
    ["12a4", "12a4", "Enter 4 digits."],
    ["123", "123", "Enter 4 digits."],
    ["１２３４", "１２３４", "Enter 4 digits."],
    ["12345", "12345", "Enter 4 digits."],
  ])("a new passcode %s repeated as %s: %s", (passcode, again, error) => {
    expect(newPasscodeError(passcode, again)).toBe(error);
  });

  it("the texts of a passcode answer, and the start-over phrase in exact case", () => {
    expect(passcodeOutcomeText({ result: "wrong", tries_left: 1, wait_until: 0 })).toBe(
      "Wrong passcode. After 1 more mistake, you cannot enter it for a while.",
    );
    expect(passcodeOutcomeText({ result: "wrong", tries_left: 0, wait_until: 1_800_000_000 })).toMatch(/^Wrong passcode\. You cannot enter it until \d\d:\d\d/);
    expect(passcodeOutcomeText({ result: "waiting", wait_until: 1_800_000_000 })).toMatch(/^Because of repeated mistakes/);
    expect(passcodeOutcomeText({ result: "not_passcode" })).toBeNull();
    expect(["Start a new ledger", "start a new ledger", "Start a new ledger ", "Start  a new ledger"].map(startOverConfirmed)).toEqual([
      true,
      false,
      false,
      false,
    ]);
    setLanguage("ja");
    expect(startOverConfirmed("台帳を作り直す")).toBe(true);
    expect(startOverConfirmed("Start a new ledger")).toBe(false);
  });
});

describe("the fake back end's lock", () => {
  const clock = frozenClockEachTest();

  const over = (scenario: string) => {
    const fake = new FakeShell({ scenario });
    return { fake, commands: new CommandLayer(fake.invoke).commands };
  };

  it("counts five tries, then waits of 300 s doubling to 3600 s, and a right passcode resets them", async () => {
    const { commands } = over("lock-passcode");
    const nowSecs = () => Math.floor(clock().now() / 1000);
    const answers = [];
    for (let i = 0; i < 4; i++) answers.push(await commands.lockVerifyPasscode({ code: "0000" }));
    expect(answers.map((a) => a.result === "wrong" && [a.tries_left, a.wait_until])).toEqual([
      [4, 0],
      [3, 0],
      [2, 0],
      [1, 0],
    ]);
    const waits = [];
    for (const _ of [1, 2, 3, 4, 5, 6]) {
      const a = await commands.lockVerifyPasscode({ code: "0000" });
      expect(a).toMatchObject({ result: "wrong", tries_left: 0 });
      waits.push((a as { wait_until: number }).wait_until - nowSecs());
      expect(await commands.lockVerifyPasscode({ code: FAKE_PASSCODE })).toMatchObject({ result: "waiting" });
      clock().advance(waits.at(-1)! * 1000);
    }
    expect(waits).toEqual([300, 600, 1200, 2400, 3600, 3600]);
    expect(await commands.lockStatus()).toMatchObject({ tries_left: 0, may_start_over: true });
    expect(await commands.lockVerifyPasscode({ code: FAKE_PASSCODE })).toEqual({ result: "accepted" });
    expect(await commands.lockStatus()).toMatchObject({ tries_left: 5, wait_until: 0, may_start_over: false, in_grace: true });
  });

  it("the short waits last seconds", async () => {
    const { commands } = over("lock-passcode+lock-short-waits");
    for (let i = 0; i < 4; i++) await commands.lockVerifyPasscode({ code: "0000" });
    const fifth = await commands.lockVerifyPasscode({ code: "0000" });
    expect((fifth as { wait_until: number }).wait_until - Math.floor(clock().now() / 1000)).toBe(5);
  });

  it("a change needs a check for a change within 120 s, used up by the change", async () => {
    const { commands } = over("lock-passcode");
    await expect(commands.lockSetGrace({ secs: 60 })).rejects.toMatchObject({ code: "LEDGER_LOCKED" });
    await commands.lockVerifyPasscode({ code: FAKE_PASSCODE });
    await expect(commands.lockSetGrace({ secs: 60 })).rejects.toMatchObject({ code: "LEDGER_LOCKED" });
    await commands.lockVerifyPasscode({ code: FAKE_PASSCODE, forChange: true });
    expect(await commands.lockSetGrace({ secs: 60 })).toMatchObject({ grace_secs: 60 });
    await expect(commands.lockDisable()).rejects.toMatchObject({ code: "LEDGER_LOCKED" });
    await commands.lockVerifyPasscode({ code: FAKE_PASSCODE, forChange: true });
    clock().advance(120_001);
    await expect(commands.lockDisable()).rejects.toMatchObject({ code: "LEDGER_LOCKED" });
  });

  it.each([
    ["an unknown period", "", 120, { code: "INVALID_ARGUMENT", message: "invalid argument: unknown grace period" }],
    ["above the maximum", "+lock-max-300", 900, { code: "POLICY_DENIED" }],
    ["until closed under a maximum", "+lock-max-300", -1, { code: "POLICY_DENIED" }],
  ])("the unlocked period refuses %s", async (_name, extra, secs, error) => {
    const { commands } = over(`default${extra}`);
    await expect(commands.lockSetGrace({ secs })).rejects.toMatchObject(error);
  });

  it("the lock turns on without a check while off, the policy's lock cannot be turned off", async () => {
    const { commands } = over("default");
    await expect(commands.lockEnable({ method: "passcode", passcode: "1234", confirm: "1243" })).rejects.toMatchObject({
      message: "invalid argument: the two passcodes differ",
    });
    await expect(commands.lockEnable({ method: "os" })).rejects.toMatchObject({ code: "INVALID_ARGUMENT" });
    expect(await commands.lockEnable({ method: "passcode", passcode: "1234", confirm: "1234" })).toMatchObject({
      on: true,
      method: "passcode",
      grace_secs: 300,
    });
    const required = over("lock-required").commands;
    await expect(required.lockDisable()).rejects.toMatchObject({ code: "POLICY_DENIED" });
    expect(await required.lockEnable({ method: "passcode", passcode: "1357", confirm: "1357" })).toMatchObject({
      on: true,
      needs_method: false,
      policy_only: false,
      required: true,
    });
  });

  it("start over only after five wrong passcodes, and leaves a ledger without a lock", async () => {
    const { fake, commands } = over("lock-passcode");
    await expect(commands.lockStartOver()).rejects.toMatchObject({ code: "INTERNAL" });
    for (let i = 0; i < 5; i++) await commands.lockVerifyPasscode({ code: "0000" });
    expect(await commands.lockStartOver()).toMatch(/quarantine/);
    expect(await commands.lockStatus()).toMatchObject({ on: false, method: "none", tries_left: 5 });
    expect(fake.world.kesra.records).toBe(0);
  });
});

describe("the lock settings' choices", () => {
  const labels = (options: { label: string }[]) => options.map((o) => o.label);
  it.each([
    ["Linux, off", view({}), ["None", "4-digit passcode"], "none"],
    ["Linux, a passcode", view({ on: true, method: "passcode" }), ["None", "4-digit passcode"], "passcode"],
    ["required by the policy: no None", view({ on: true, needs_method: true, required: true }), ["4-digit passcode"], "none"],
    ["the device check available", view({ os_available: true }), ["None", "Device identity check", "4-digit passcode"], "none"],
    ["the device check set but gone", view({ on: true, method: "os" }), ["None", "Device identity check", "4-digit passcode"], "os"],
    ["off with a method left over", view({ on: false, method: "passcode" }), ["None", "4-digit passcode"], "none"],
  ])("%s", (_name, status, options, selected) => {
    expect(labels(methodOptions(status))).toEqual(options);
    expect(selectedMethod(status)).toBe(selected);
  });

  it.each([
    [null, [0, 60, 300, 900, 3600, -1]],
    [300, [0, 60, 300]],
    [3600, [0, 60, 300, 900, 3600]],
    [0, [0]],
  ])("under a maximum of %s the periods are %o", (max, values) => {
    expect(graceChoices(max).map((c) => c.value)).toEqual(values);
  });

  it("a period without a label counts as until closed; the hints by policy and device", () => {
    expect([300, 120, -1].map(selectedGrace)).toEqual([300, -1, -1]);
    expect(labels(graceChoices(300))).toEqual(["Every time", "1 minute", "5 minutes"]);
    expect(methodHint(view({ required: true }))).toBe("Your organization's administrator turned this on. It cannot be turned off.");
    expect(methodHint(view({}))).toBe("The device identity check is not available on this device, so only the passcode can be chosen.");
    expect(methodHint(view({ os_available: true }))).toMatch(/^Before the ledger's list or passwords are used/);
    expect(methodHint(null)).toMatch(/^Before the ledger's list or passwords are used/);
  });
});
