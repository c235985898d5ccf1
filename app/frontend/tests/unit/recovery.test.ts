import { describe, expect, it } from "vitest";
import { CommandLayer } from "../../src/lib/commands";
import { t } from "../../src/lib/i18n/language.svelte";
import { timeOfDay } from "../../src/lib/lock/unlock-prompt.svelte";
import {
  BackupForm,
  canConfirm,
  fileChoice,
  restoreVerdict,
  type BackupMode,
  type ConfirmInput,
} from "../../src/lib/recovery/backup-form.svelte";
import { codePoints, utcDate, WeakHint, WEAK_BITS } from "../../src/lib/recovery/passphrase.svelte";
import { isResetWord, problemCodeOf, PROBLEM_TEXTS } from "../../src/lib/recovery/problem";
import { keyringProblemOf } from "../../src/lib/recovery/keyring";
import { shownToasts } from "../../src/lib/ui/toast";
import { FakeShell } from "../fake/fake-shell";
import { BACKUP_PASSPHRASE } from "../fake/scenarios";
import { englishEachTest, frozenClockEachTest } from "./rig";

const clock = frozenClockEachTest();
englishEachTest({ clearToasts: true });

describe("the keyring screen's states", () => {
  it.each([
    [{ problem: "keyring_missing" }, "keyring_missing"],
    [{ problem: "keyring_no_default" }, "keyring_no_default"],
    [{ problem: "keyring_locked" }, "keyring_locked"],
    [{ problem: "key_store" }, null],
    [{ problem: "key_missing" }, null],
    [{ problem: null }, null],
    [null, null],
  ] as const)("the keyring state of %j is %s, and a ledger problem none", (status, state) => {
    expect(keyringProblemOf(status as never)).toBe(state);
  });

  it("a keyring state is no ledger problem: the problem screen would call it other", () => {
    expect(problemCodeOf({ problem: "keyring_locked" }, { code: "KEYSTORE_ERROR", message: "m" })).toBe("other");
  });
});

describe("the problem screen's table", () => {
  it.each([
    ["key_missing", "The ledger's key was not found", "The ledger's key is missing", "restore", true],
    ["corrupt", "The ledger could not be loaded", "The ledger file is damaged.", "restore", true],
    ["locked", "The ledger could not be loaded", "Another program (such as kesra-zip-cli)", "reload", true],
    ["newer", "This ledger was made by a newer version of Kesra-ZIP", "Update Kesra-ZIP", "reload", false],
    ["key_store", "The ledger could not be loaded", "The key storage", "reload", true],
    ["io", "The ledger could not be loaded", "The data folder cannot be read", "reload", true],
    ["other", "The ledger could not be loaded", "Choose what to do.", null, true],
    ["disk_full", "The disk is full", "The disk that holds the data folder has no free space", "reload", false],
  ] as const)("%s: title, body, primary button and the restore offer", (code, title, body, primary, restore) => {
    const row = PROBLEM_TEXTS[code];
    expect(t(row.title)).toBe(title);
    expect(t(row.body).startsWith(body)).toBe(true);
    expect(row.primary).toBe(primary);
    expect(row.restore).toBe(restore);
  });

  it.each([
    [{ problem: "io" }, null, "io"],
    [{ problem: null }, { code: "KEY_MISSING", message: "m" }, "key_missing"],
    [{ problem: null }, { code: "INTERNAL", message: "m" }, "other"],
    [null, null, "other"],
    [{ problem: "unheard-of" }, null, "other"],
  ] as const)("the code of %j with %j is %s", (status, error, code) => {
    expect(problemCodeOf(status as never, error)).toBe(code);
  });

  it.each([
    ["Reset", "en", true],
    ["  Reset \t", "en", true],
    ["reset", "en", false],
    ["RESET", "en", false],
    ["Reset now", "en", false],
    ["Re set", "en", false],
    ["", "en", false],
    ["初期化", "ja", true],
    [" 初期化 ", "ja", true],
    ["Reset", "ja", false],
    ["初期化 する", "ja", false],
  ] as const)("the reset word %j in %s: %s", (typed, language, yes) => {
    expect(isResetWord(typed, language)).toBe(yes);
  });
});

describe("passphrase rules", () => {
  const ten = "🔑".repeat(10);
  it("counts code points, not UTF-16 units", () => {
    expect(ten.length).toBe(20);
    expect(codePoints(ten)).toBe(10);
    expect(codePoints("é")).toBe(1);
  });

  const base: ConfirmInput = { mode: "export", path: "/b.kesrabackup", snapshot: "", passphrase: "", confirmation: "", busy: false };
  it.each<[string, Partial<ConfirmInput>, boolean]>([
    ["ten one-code-point emoji that match", { passphrase: ten, confirmation: ten }, true],
    ["nine characters", { passphrase: "🔑".repeat(9) + "", confirmation: "🔑".repeat(9) }, false],
    ["nine ASCII characters", { passphrase: "123456789", confirmation: "123456789" }, false],
    ["ten that differ", { passphrase: "0123456789", confirmation: "0123456788" }, false],
    ["no path", { path: "", passphrase: ten, confirmation: ten }, false],
    ["busy", { busy: true, passphrase: ten, confirmation: ten }, false],
    ["a recovery key the same way", { mode: "recovery-key", passphrase: ten, confirmation: ten }, true],
    ["a restore with any passphrase", { mode: "import", passphrase: "x" }, true],
    ["a restore without one", { mode: "import", passphrase: "" }, false],
    ["a snapshot restore without the snapshot", { mode: "restore-snapshot", passphrase: "x" }, false],
    ["a snapshot restore with both files", { mode: "restore-snapshot", passphrase: "x", snapshot: "/k.db" }, true],
  ])("confirming %s: %s", (_name, change, allowed) => {
    expect(canConfirm({ ...base, ...change })).toBe(allowed);
  });

  it.each<[BackupMode, boolean, string | null, string, string]>([
    ["export", true, "kesra-zip-20261231.kesrabackup", "Kesra-ZIP backup", "kesrabackup"],
    ["recovery-key", true, "kesra-zip-recovery-20261231.kesrakey", "Kesra-ZIP recovery key", "kesrakey"],
    ["import", false, null, "Kesra-ZIP backup", "kesrabackup"],
    ["restore-snapshot", false, null, "Kesra-ZIP recovery key", "kesrakey"],
  ])("choosing the file in %s", (mode, save, name, filter, extension) => {
    const choice = fileChoice(mode, "20261231");
    expect({ save: choice.save, name: choice.name, filter: t(choice.filter), extension: choice.extension }).toEqual({
      save,
      name,
      filter,
      extension,
    });
  });

  it("proposed names use the date in UTC", () => {
    // 23:30 on 31 December in UTC is already the next day east of it and not yet west of it.
    expect(utcDate(Date.UTC(2026, 11, 31, 23, 30))).toBe("20261231");
    expect(utcDate(Date.UTC(2027, 0, 1, 0, 5))).toBe("20270101");
  });
});

describe("the weak hint", () => {
  function hintOver(answers: Record<string, number | "fail">) {
    const asked: string[] = [];
    const hint = new WeakHint(async (text) => {
      asked.push(text);
      const answer = answers[text];
      if (answer === "fail") throw { code: "INTERNAL", message: "x" };
      return { bits: answer };
    });
    return { hint, asked };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("rates only the text typed last, 250 ms after it, against 10 × log2 10 bits", async () => {
    expect(WEAK_BITS).toBeCloseTo(33.22, 2);
    const { hint, asked } = hintOver({ abc: 20, abcd: 33.2, "abcd long enough": 33.3 });
    hint.change("abc");
    clock().advance(200);
    hint.change("abcd");
    clock().advance(249);
    expect(asked).toEqual([]);
    clock().advance(1);
    await settle();
    expect(asked).toEqual(["abcd"]);
    expect(hint.weak).toBe(true);
    // Typing on keeps the warning until the next answer.
    hint.change("abcd long enough");
    expect(hint.weak).toBe(true);
    clock().advance(250);
    await settle();
    expect(hint.weak).toBe(false);
  });

  it("an answer for an older text is ignored; an empty field and a failure clear the flag", async () => {
    let release: (v: unknown) => void = () => {};
    const hint = new WeakHint(() => new Promise((r) => (release = r)));
    hint.change("old");
    clock().advance(250);
    hint.change("newer text");
    release({ bits: 5 });
    await settle();
    expect(hint.weak).toBe(false);

    const failing = hintOver({ weak: 3, odd: "fail" });
    failing.hint.change("weak");
    clock().advance(250);
    await settle();
    expect(failing.hint.weak).toBe(true);
    failing.hint.change("");
    expect(failing.hint.weak).toBe(false);
    failing.hint.change("weak");
    clock().advance(250);
    await settle();
    failing.hint.change("odd");
    clock().advance(250);
    await settle();
    expect(failing.hint.weak).toBe(false);
    expect(failing.asked).toEqual(["weak", "weak", "odd"]);
  });
});

describe("restore answers", () => {
  const at = (secs: number) => Math.floor(clock().now() / 1000) + secs;
  it.each<[string, () => unknown, string, string | null | (() => string)]>([
    ["restored", () => ({ result: "restored" }), "restored", null],
    ["needs_check", () => ({ result: "needs_check" }), "needs_check", null],
    ["needs_backup_passcode", () => ({ result: "needs_backup_passcode" }), "passcode", null],
    [
      "wrong with tries left",
      () => ({ result: "wrong", tries_left: 2, wait_until: 0 }),
      "passcode",
      "Wrong passcode. After 2 more mistakes, you cannot enter it for a while.",
    ],
    [
      "wrong with a wait ahead",
      () => ({ result: "wrong", tries_left: 0, wait_until: at(300) }),
      "passcode",
      () => `Wrong passcode. You cannot enter it until ${timeOfDay(at(300))}.`,
    ],
    [
      "wrong with a wait already over",
      () => ({ result: "wrong", tries_left: 0, wait_until: at(-60) }),
      "passcode",
      "Wrong passcode. After 0 more mistakes, you cannot enter it for a while.",
    ],
    [
      "waiting",
      () => ({ result: "waiting", wait_until: at(600) }),
      "passcode",
      () => `Because of repeated mistakes, you cannot enter it until ${timeOfDay(at(600))}.`,
    ],
    ["waiting for nothing", () => ({ result: "waiting", wait_until: 0 }), "passcode", null],
    ["an unknown answer", () => ({ result: "maybe" }), "failed", "internal error: unexpected answer"],
  ])("%s", (_name, answer, kind, error) => {
    const verdict = restoreVerdict(answer());
    expect(verdict.kind).toBe(kind);
    expect("error" in verdict ? verdict.error : null).toBe(typeof error === "function" ? error() : error);
  });
});

describe("the backup form", () => {
  function formOver(scenario = "default", asks: boolean[] = []) {
    const fake = new FakeShell({ scenario, lang: "en" });
    const asked: boolean[] = [];
    const ask = async (forChange = false) => {
      asked.push(forChange);
      const passed = asks.shift() ?? false;
      if (passed) fake.world.lockBook.graceUntil = Number.POSITIVE_INFINITY;
      return passed;
    };
    // The page's layer asks the same prompt before it sends a locked command once more.
    const layer = new CommandLayer(fake.invoke);
    layer.registerUnlockPrompt(ask);
    const form = new BackupForm({
      commands: layer.commands,
      ask,
      openDialog: (o) => fake.openDialog(o),
      saveDialog: (o) => fake.saveDialog(o),
    });
    return { fake, form, asked };
  }
  const imports = (fake: FakeShell) => fake.callsOf("backup_import").map((c) => c.args);

  it("a restore under the present ledger's lock asks once and sends once more with no passcode", async () => {
    const { fake, form, asked } = formOver("lock-passcode", [true]);
    form.reset("import", true);
    form.path = "/b.kesrabackup";
    form.passphrase = BACKUP_PASSPHRASE;
    await expect(form.confirm()).resolves.toBe(true);
    expect(asked).toEqual([false]);
    const source = { kind: "backup", path: "/b.kesrabackup" };
    expect(imports(fake)).toEqual([
      { source, passphrase: BACKUP_PASSPHRASE, replace: true, backupPasscode: null },
      { source, passphrase: BACKUP_PASSPHRASE, replace: true, backupPasscode: null },
    ]);
    expect(shownToasts.map((s) => s.title)).toEqual(["Ledger restored"]);
    expect(form.passphrase).toBe("");
  });

  it("a check given up shows the identity-check text and sends nothing more", async () => {
    const { fake, form } = formOver("lock-passcode", [false]);
    form.reset("import", false);
    form.path = "/b.kesrabackup";
    form.passphrase = BACKUP_PASSPHRASE;
    await expect(form.confirm()).resolves.toBe(false);
    expect(imports(fake)).toHaveLength(1);
    expect(form.error).toBe(
      "The identity check is on for this device. Before restoring, it checks that it is really you.",
    );
  });

  it("a backup's passcode: kept passphrase, four digits or nothing sent, tries, then the wait", async () => {
    const { fake, form } = formOver("backup-passcode+problem-corrupt");
    form.reset("restore-snapshot", true);
    form.path = "/k.kesrakey";
    form.snapshot = "/auto/kesra-1.db";
    form.passphrase = BACKUP_PASSPHRASE;
    await form.confirm();
    expect(form.passcodeFlag).toBe(true);
    expect(form.passphrase).toBe(BACKUP_PASSPHRASE);
    expect(form.error).toBeNull();
    expect(form.osCheck).toBe(false);

    for (const typed of ["123", "12a4", "１２３４"]) {
      form.passcode = typed;
      await form.confirm();
      expect(form.error, typed).toBe("Enter 4 digits.");
    }
    expect(imports(fake)).toHaveLength(1);

    const errors: (string | null)[] = [];
    for (let i = 0; i < 5; i++) {
      form.passcode = "1111";
      await form.confirm();
      errors.push(form.error);
      expect(form.passcode).toBe("");
    }
    const waitUntil = fake.world.recovery.backupPasscodeWait;
    expect(errors).toEqual([
      "Wrong passcode. After 4 more mistakes, you cannot enter it for a while.",
      "Wrong passcode. After 3 more mistakes, you cannot enter it for a while.",
      "Wrong passcode. After 2 more mistakes, you cannot enter it for a while.",
      "Wrong passcode. After 1 more mistake, you cannot enter it for a while.",
      `Wrong passcode. You cannot enter it until ${timeOfDay(waitUntil)}.`,
    ]);
    form.passcode = "2468";
    await form.confirm();
    expect(form.error).toBe(`Because of repeated mistakes, you cannot enter it until ${timeOfDay(waitUntil)}.`);
    clock().advance(301_000);
    form.passcode = "2468";
    await expect(form.confirm()).resolves.toBe(true);
    expect(imports(fake).at(-1)).toMatchObject({
      source: { kind: "snapshot", key: "/k.kesrakey", snapshot: "/auto/kesra-1.db" },
      backupPasscode: "2468",
      replace: true,
    });
    expect(form.passcodeFlag).toBe(false);
  });

  it("failures: a backup's own message as sent, other codes by their text, a locked ledger at once", async () => {
    const { fake, form, asked } = formOver("default", [true]);
    form.reset("import", false);
    form.path = "/b.kesrabackup";
    form.passphrase = BACKUP_PASSPHRASE;
    await form.confirm();
    // A ledger with records here: no alert, the question with the count, the switch turned on and
    // the passphrase kept for the next try.
    expect([form.error, form.inPlace, form.replace, form.askingReplace]).toEqual([null, { records: 12 }, true, true]);
    expect(form.passphrase).toBe(BACKUP_PASSPHRASE);
    // Read by the count whatever the code is named; a count that is not one is "uncounted".
    for (const [code, records, expected] of [
      ["LEDGER_IN_PLACE", 3, 3],
      ["BACKUP_ERROR", null, null],
      ["BACKUP_ERROR", "many", null],
    ] as const) {
      form.reset("import", false);
      form.path = "/b.kesrabackup";
      form.passphrase = BACKUP_PASSPHRASE;
      fake.failNext("backup_import", { code, message: "backup error: a ledger is here", records } as never);
      await form.confirm();
      expect([form.error, form.inPlace]).toEqual([null, { records: expected }]);
    }
    // The switch turned off takes the question back; a wrong passphrase says so, with the switch on.
    form.replace = false;
    expect(form.askingReplace).toBe(false);
    form.reset("import", false);
    form.path = "/b.kesrabackup";
    form.passphrase = "not it";
    form.replace = true;
    await form.confirm();
    expect(form.error).toBe("backup error: wrong passphrase, or the backup file is corrupted");
    expect(form.inPlace).toBe(null);
    form.passphrase = BACKUP_PASSPHRASE;
    fake.failNext("backup_import", { code: "LEDGER_LOCKED", message: "the ledger is locked: confirm it is you first" });
    await form.confirm();
    expect(form.error).toBe("An identity check is required before the ledger is used.");
    expect(asked).toEqual([]);
    expect(form.passphrase).toBe(BACKUP_PASSPHRASE);
  });

  it("writing: the toasts, the files proposed, and the unlock-and-retry of a locked export", async () => {
    const { fake, form, asked } = formOver("lock-passcode", [true]);
    form.reset("export", false);
    fake.queueDialogAnswer("/media/usb/move.kesrabackup");
    clock().advance(0);
    await form.chooseFile();
    expect(fake.callsOf("plugin:dialog|save")[0].args).toMatchObject({
      options: {
        defaultPath: `kesra-zip-${utcDate()}.kesrabackup`,
        filters: [{ name: "Kesra-ZIP backup", extensions: ["kesrabackup"] }],
      },
    });
    form.passphrase = form.confirmation = "a long passphrase";
    await expect(form.confirm()).resolves.toBe(true);
    expect(asked).toEqual([false]);
    expect(fake.world.recovery.written).toEqual({ "/media/usb/move.kesrabackup": "KRBK" });
    expect(shownToasts.at(-1)).toMatchObject({
      title: "Backup exported",
      description: "Keep the passphrase safe, in a different place.",
    });
    expect([form.passphrase, form.confirmation]).toEqual(["", ""]);

    form.reset("recovery-key", false);
    fake.queueDialogAnswer(null);
    await form.chooseFile();
    expect(form.path).toBe("");
    fake.queueDialogAnswer("/keys/k.kesrakey");
    await form.chooseFile();
    form.passphrase = form.confirmation = "0123456789";
    await expect(form.confirm()).resolves.toBe(true);
    expect(shownToasts.at(-1)).toMatchObject({ title: "Recovery key created" });
    expect(fake.world.recovery.written["/keys/k.kesrakey"]).toBe("KRRK");
  });

  it("opening again empties every field, the passcode box included", async () => {
    const { form } = formOver("backup-passcode+problem-corrupt");
    form.reset("import", true);
    form.path = "/b.kesrabackup";
    form.passphrase = BACKUP_PASSPHRASE;
    await form.confirm();
    form.passcode = "12";
    form.replace = true;
    expect(form.passcodeFlag).toBe(true);
    form.reset("import", true);
    expect({
      path: form.path,
      snapshot: form.snapshot,
      passphrase: form.passphrase,
      confirmation: form.confirmation,
      replace: form.replace,
      error: form.error,
      passcodeFlag: form.passcodeFlag,
      passcode: form.passcode,
    }).toEqual({
      path: "",
      snapshot: "",
      passphrase: "",
      confirmation: "",
      replace: false,
      error: null,
      passcodeFlag: false,
      passcode: "",
    });
  });
});
