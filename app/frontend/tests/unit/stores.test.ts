import { describe, expect, it } from "vitest";
import { CommandLayer } from "../../src/lib/commands";
import { interruptedNotice, menuOffer, damagedSettingsNotice } from "../../src/lib/notices";
import { mergePatch, revealOutcome, revealOutcomeText, SettingsStore } from "../../src/lib/stores/settings.svelte";
import { AppStatusStore, bannerOf, statusOf } from "../../src/lib/stores/status.svelte";
import { shownToasts } from "../../src/lib/ui/toast";
import { FakeShell } from "../fake/fake-shell";
import { englishEachTest } from "./rig";

function pageOver(fake: FakeShell) {
  const commands = new CommandLayer(fake.invoke).commands;
  const themes: string[] = [];
  let languages = 0;
  const settings = new SettingsStore({
    commands,
    openDialog: (o) => fake.openDialog(o),
    setTheme: (m) => themes.push(m),
    applyLanguage: async () => {
      languages++;
    },
  });
  const root = document.createElement("html");
  const status = new AppStatusStore({ commands, listen: (n, h) => fake.listen(n, h), root });
  return { commands, settings, status, themes, root, languages: () => languages };
}

englishEachTest({ clearToasts: true });

describe("the merge patch", () => {
  it.each([
    ["equal records", { a: 1, b: { c: [1, 2] } }, { a: 1, b: { c: [1, 2] } }, null],
    ["one changed key in its section", { a: 1, b: { c: 1, d: 2 } }, { a: 1, b: { c: 1, d: 3 } }, { b: { d: 3 } }],
    ["a cleared key", { extract: { folder: "/x", on: true } }, { extract: { folder: null, on: true } }, { extract: { folder: null } }],
    ["a key gone", { a: 1, b: 2 }, { a: 1 }, { b: null }],
    ["a new key", { a: 1 }, { a: 1, n: { x: 1 } }, { n: { x: 1 } }],
    ["a changed list whole", { mail: { templates: [{ n: 1 }, { n: 2 }] } }, { mail: { templates: [{ n: 1 }, { n: 3 }] } }, { mail: { templates: [{ n: 1 }, { n: 3 }] } }],
  ])("%s", (_name, before, after, patch) => {
    expect(mergePatch(before, after)).toEqual(patch);
  });
});

describe("the settings store", () => {
  it("loads the policy and the settings, then follows theme and language; a failed policy is none", async () => {
    const fake = new FakeShell({ scenario: "policy-failing+theme-dark" });
    const p = pageOver(fake);
    await p.settings.load();
    expect(p.settings.loaded).toBe(true);
    expect(p.settings.policy).toBeNull();
    expect(p.settings.value.theme).toBe("dark");
    expect(p.themes).toEqual(["dark"]);
    expect(p.languages()).toBe(1);
    expect([p.settings.isLocked("verify"), p.settings.isPasswordModeAllowed("none"), p.settings.minPasswordLength()]).toEqual([false, true, 8]);
  });

  it("a failed load leaves the value and loaded as they were", async () => {
    const fake = new FakeShell({ scenario: "settings-failing" });
    const p = pageOver(fake);
    await expect(p.settings.load()).rejects.toMatchObject({ code: "IO_ERROR" });
    expect(p.settings.loaded).toBe(false);
    expect(p.settings.value.password.mode).toBe("random"); // the defaults: a password is generated
  });

  it("an update sends only the changed keys, nothing when nothing changed, and always follows", async () => {
    const fake = new FakeShell();
    const p = pageOver(fake);
    await p.settings.update((d) => (d.verify = true));
    expect(fake.callsOf("settings_patch")).toHaveLength(0);
    expect(p.themes).toHaveLength(1);
    expect(p.languages()).toBe(1);
    fake.world.settings.extract.folder = "/srv/out";
    await p.settings.update((d) => (d.extract.folder = null));
    await p.settings.update((d) => (d.mail.templates[1].body = "Password: {password}"));
    expect(fake.callsOf("settings_patch").map((c) => c.args.patch)).toEqual([
      { extract: { folder: null } },
      { mail: { templates: [fake.world.settings.mail.templates[0], { ...fake.world.settings.mail.templates[1] }] } },
    ]);
    expect(p.settings.value.mail.templates[1].body).toBe("Password: {password}");
  });

  it("a refused update reaches the caller and keeps the value", async () => {
    const fake = new FakeShell();
    const p = pageOver(fake);
    await p.settings.load();
    await expect(p.settings.update((d) => (d.password.length = 99))).rejects.toEqual({
      code: "INVALID_ARGUMENT",
      message: "invalid argument: password length must be 8..=64",
    });
    expect(p.settings.value.password.length).toBe(20);
    await expect(p.settings.updateQuietly((d) => (d.jobs.max_parallel = 9))).resolves.toBeUndefined();
  });

  it.each([
    ["policy-manual", ["manual", "fixed"], 8],
    ["policy-no-none", ["random", "manual", "fixed"], 8],
    ["policy-min12", ["random", "manual", "fixed", "none"], 12],
    ["default", ["random", "manual", "fixed", "none"], 8],
  ])("policy %s allows %j with a shortest length of %i", async (scenario, allowed, min) => {
    const p = pageOver(new FakeShell({ scenario }));
    await p.settings.load();
    expect(["random", "manual", "fixed", "none"].filter((m) => p.settings.isPasswordModeAllowed(m))).toEqual(allowed);
    expect(p.settings.minPasswordLength()).toBe(min);
    expect(p.settings.isLocked("password.mode")).toBe(scenario === "policy-manual");
  });

  it("asks for a folder only when the setting says ask, and remembers the answer", async () => {
    const fake = new FakeShell();
    const p = pageOver(fake);
    await p.settings.load();
    expect(await p.settings.askOutputFolder("extract")).toBeNull();
    expect(fake.callsOf("plugin:dialog|open")).toHaveLength(0);
    fake.world.settings.extract.destination = "ask";
    await p.settings.load();
    fake.queueDialogAnswer(null);
    expect(await p.settings.askOutputFolder("extract")).toBe(false);
    fake.queueDialogAnswer("/srv/chosen");
    expect(await p.settings.askOutputFolder("extract")).toBe("/srv/chosen");
    expect(fake.world.settings.extract.last_ask_dir).toBe("/srv/chosen");
    expect(fake.callsOf("plugin:dialog|open").at(-1)?.args).toEqual({ options: { directory: true, multiple: false } });
  });

  it.each([
    [null, { kind: "opened" }, null],
    ["/srv/a.zip", { kind: "location", text: "/srv/a.zip" }, "No app can open it. Location: /srv/a.zip"],
    [{ code: "INPUT_NOT_FOUND", message: "input not found: /x" }, { kind: "missing" }, "File not found (It was moved or deleted. The ledger's record is unchanged.)"],
    [{ code: "INTERNAL", message: "internal error: dbus" }, { kind: "error", message: "internal error: dbus" }, "internal error: dbus"],
  ])("reveal answered %j", async (answer, outcome, text) => {
    const fake = new FakeShell();
    fake.handle("reveal_in_folder", () => {
      if (answer && typeof answer === "object") throw answer;
      return answer;
    });
    const got = await revealOutcome(pageOver(fake).commands, "/srv/a.zip");
    expect(got).toEqual(outcome);
    expect(revealOutcomeText(got)).toBe(text);
  });
});

describe("the status store", () => {
  it("a failed status stands alone, not ready, carrying the failure", async () => {
    const p = pageOver(new FakeShell({ scenario: "status-failing" }));
    const status = await p.status.loadStatus();
    expect(status).toMatchObject({ ready: false, version: "?", problem: "other", mode: "installed", can_reset: false });
    expect(status.error).toEqual({ code: "INTERNAL", message: "internal error: the status could not be read" });
    expect(p.root.getAttribute("data-effects")).toBe("none");
  });

  it("refreshes ledger status, banner and default passwords together; a failure hides them", async () => {
    const fake = new FakeShell({ scenario: "no-recovery-key" });
    fake.world.defaults.zip = true;
    const p = pageOver(fake);
    await p.status.refreshKesra();
    expect([p.status.banner, p.status.defaultPassword, p.status.kesra?.records]).toEqual([
      { kind: "recovery_key_missing" },
      { zip: true, pdf: false },
      12,
    ]);
    fake.failNext("banner_get", { code: "DB_ERROR", message: "database error" });
    await p.status.refreshKesra();
    expect([p.status.banner, p.status.kesra, p.status.defaultPassword]).toEqual([null, null, { zip: true, pdf: false }]);
  });

  it.each([
    [null, null],
    ["text", null],
    [{ kind: "recovery_key_missing" }, { kind: "recovery_key_missing" }],
    [{ kind: "auto_backup_failed" }, { kind: "auto_backup_failed", error: "" }],
    [{ kind: "something_new", error: "disk full" }, { kind: "auto_backup_failed", error: "disk full" }],
  ])("banner payload %j", (payload, banner) => {
    expect(bannerOf(payload)).toEqual(banner);
  });

  it("the clipboard countdown starts with a copy and ends with the event", async () => {
    const fake = new FakeShell();
    fake.handle("password_copy", () => ({ clear_in_secs: 30 }));
    const p = pageOver(fake);
    p.status.listenClipboard();
    p.status.listenClipboard();
    const before = Date.now();
    expect(await p.status.copyPassword("0f8e4a52-1c3b-4d2e-9a7f-2b6c8d0e1f34")).toBe(30);
    expect(p.status.clip?.id).toBe("0f8e4a52-1c3b-4d2e-9a7f-2b6c8d0e1f34");
    expect(p.status.clip!.until).toBeGreaterThanOrEqual(before + 30000);
    fake.emit("clipboard://cleared");
    expect(p.status.clip).toBeNull();
  });
});

describe("the start-up notices", () => {
  const lastToast = () => shownToasts.at(-1);

  it.each([
    ["interrupted-0-0-0", null],
    ["interrupted-2-0-3", { lines: 2, action: "Run again" }],
    ["interrupted-2-1-0", { lines: 2, action: "View the ledger" }],
    ["interrupted-0-1-0", { lines: 1, action: undefined }],
  ])("%s", async (scenario, expected) => {
    const fake = new FakeShell({ scenario });
    const p = pageOver(fake);
    await interruptedNotice(p);
    if (expected === null) {
      expect(shownToasts).toHaveLength(0);
      return;
    }
    const toast = lastToast()!;
    expect(toast).toMatchObject({ kind: "warning", title: "Some jobs stopped when the app last closed", duration: 20000 });
    expect(toast.description?.split("\n")).toHaveLength(expected.lines);
    expect(toast.action?.label).toBe(expected.action);
    toast.action?.onClick();
    await new Promise((r) => setTimeout(r, 0));
    if (expected.action === "Run again") expect(fake.callsOf("queue_rerun")).toHaveLength(1);
    if (expected.action === "View the ledger") expect(p.status.view).toBe("ledger");
  });

  it("the menu offer comes once; Add reports its outcome", async () => {
    const fake = new FakeShell({ scenario: "menu-offer" });
    const p = pageOver(fake);
    await menuOffer(p);
    await menuOffer(p);
    expect(shownToasts.map((t) => t.title)).toEqual(["Add Kesra-ZIP to the right-click menu?"]);
    expect(shownToasts[0]).toMatchObject({ duration: "infinite", cancel: { label: "Don't add" } });
    shownToasts[0].action?.onClick();
    await new Promise((r) => setTimeout(r, 0));
    expect(lastToast()).toMatchObject({ kind: "success", title: "Added to the right-click menu" });
    const failing = pageOver(new FakeShell({ scenario: "menu-offer+menu-add-failing" }));
    await menuOffer(failing);
    lastToast()?.action?.onClick();
    await new Promise((r) => setTimeout(r, 0));
    expect(lastToast()).toMatchObject({ kind: "error", title: "internal error: Nemo is not installed" });
  });

  it("a failing offer counts as none; the damaged-settings notice names the kept file for 15 s", async () => {
    const fake = new FakeShell({ scenario: "menu-offer" });
    fake.failNext("linux_menu_offer", "the shell went away");
    await menuOffer(pageOver(fake));
    expect(shownToasts).toHaveLength(0);
    damagedSettingsNotice({ unreadable_settings: "/d/settings.json.bad" } as never);
    expect(lastToast()).toMatchObject({ kind: "warning", duration: 15000 });
    expect(lastToast()?.title).toContain("The original file is kept at /d/settings.json.bad (");
  });
});

describe("odd payloads", () => {
  it.each([
    ["nothing", null, { ready: false, version: "", error: null, mode: "installed" }],
    ["a text for ready", { ready: "yes", version: "0.1.0" }, { ready: false, version: "0.1.0" }],
    ["a bare error", { ready: false, error: "it broke" }, { ready: false, error: { code: "INTERNAL", message: "it broke" } }],
    ["an odd mode and problem", { ready: true, mode: "cloud", problem: 3 }, { ready: true, mode: "installed", problem: null }],
  ])("a status with %s keeps the defaults of what is missing or odd", (_name, payload, expected) => {
    expect(statusOf(payload)).toMatchObject(expected);
  });

  it("a ledger status keeps its defaults", async () => {
    const fake = new FakeShell();
    fake.handle("kesra_status", () => ({ records: "many", unreadable_settings: 7, recovery_key_created_at: null }));
    const p = pageOver(fake);
    await p.status.refreshKesra();
    expect(p.status.kesra).toMatchObject({ records: 0, unreadable_settings: null, recovery_key_created_at: null, data_dir: "" });
  });
});
