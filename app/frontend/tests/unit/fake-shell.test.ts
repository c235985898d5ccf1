import { describe, expect, it } from "vitest";
import { COMMAND_FIELDS, COMMAND_NAMES } from "../../src/api/commands.gen";
import { FakeShell, fakeFromLocation } from "../fake/fake-shell";
import { queueLaunchRequest } from "../fake/handlers";
import { PROBLEM_KINDS } from "../fake/scenarios";

describe("the fake shell", () => {
  it("reads label, language and scenario from the query", () => {
    const f = fakeFromLocation("?label=identify&lang=en&scenario=empty");
    expect([f.label, f.lang, f.scenario]).toEqual(["identify", "en", "empty"]);
    expect(fakeFromLocation("").label).toBe("main");
    expect(fakeFromLocation("?lang=fr").lang).toBe("ja");
  });

  it("refuses shell commands it does not implement as the shell's ACL does", async () => {
    const f = new FakeShell();
    await expect(f.invoke("plugin:window|show")).rejects.toBe("Command plugin:window|show not allowed by ACL");
    await expect(f.invoke("plugin:clipboard-manager|write_text")).rejects.toMatch(/not allowed by ACL/);
    await f.setTheme(null);
    expect(f.windowState.theme).toBeNull();
  });

  it("answers dialogs from the queue in order and refuses when it is empty", async () => {
    const f = new FakeShell();
    f.queueDialogAnswer(["/a.zip", "/b.zip"]);
    f.queueDialogAnswer(null);
    await expect(f.openDialog({ multiple: true })).resolves.toEqual(["/a.zip", "/b.zip"]);
    await expect(f.saveDialog({})).resolves.toBeNull();
    await expect(f.openDialog({})).rejects.toMatch(/no dialog answer/);
  });

  it("injects failures for a number of calls and logs every call", async () => {
    const f = new FakeShell();
    f.failNext("window_ready", { code: "INTERNAL", message: "boom" }, 2);
    await expect(f.invoke("window_ready")).rejects.toEqual({ code: "INTERNAL", message: "boom" });
    await expect(f.invoke("window_ready")).rejects.toEqual({ code: "INTERNAL", message: "boom" });
    await expect(f.invoke("window_ready")).resolves.toBeNull();
    expect(f.callsOf("window_ready")).toHaveLength(3);
    // @ts-expect-error a name the command table does not hold
    await expect(f.invoke("no_such_command")).rejects.toMatchObject({ code: "INTERNAL" });
  });

  it("keeps launch requests per window and signals the addressed one", async () => {
    const f = new FakeShell({ label: "identify" });
    let signalled = 0;
    f.listen("shell://request", () => signalled++);
    queueLaunchRequest(f, "main", { kind: "compress", paths: ["/x"] });
    queueLaunchRequest(f, "identify", { kind: "inspect", paths: ["/y"] });
    expect(signalled).toBe(1);
    await expect(f.invoke("take_launch_requests")).resolves.toEqual([{ kind: "inspect", paths: ["/y"] }]);
    await expect(f.invoke("take_launch_requests")).resolves.toEqual([]);
    // @ts-expect-error the page may still send a wrong type
    await expect(f.invoke("stage_in_main", { paths: "nope" })).rejects.toBe(
      "invalid args `paths` for command `stage_in_main`: expected a list of paths",
    );
  });

  it("injects a drop as enter, over and drop", () => {
    const f = new FakeShell();
    const seen: string[] = [];
    f.onDragDrop((e) => seen.push(e.type));
    f.drop(["/a"]);
    expect(seen).toEqual(["enter", "over", "drop"]);
  });
});

describe("the fake back end", () => {
  it.each(PROBLEM_KINDS)("the ledger problem %s: not ready, with its error, and the reset where allowed", async (kind) => {
    const f = new FakeShell({ scenario: `problem-${kind}` });
    const status = (await f.invoke("app_status")) as { ready: boolean; problem: string; can_reset: boolean; error: { code: string } };
    expect([status.ready, status.problem, status.can_reset]).toEqual([false, kind, ["key_missing", "corrupt", "other"].includes(kind)]);
    await expect(f.invoke("settings_get")).rejects.toEqual(status.error);
  });

  it.each([
    [{ password: { length: 7 } }, "invalid argument: password length must be 8..=64"],
    [{ clipboard: { clear_after_secs: 601 } }, "invalid argument: clipboard clear time must be 5-600 seconds"],
    [{ output: { name_template: "{name" } }, "invalid argument: file name template: unclosed {"],
    [{ output: { name_template: "{nope}" } }, "invalid argument: file name template: unknown token {nope}"],
    [{ output: { location: "folder" } }, "invalid argument: choose an output folder or save next to the input"],
    [{ jobs: { max_parallel: 5 } }, "invalid argument: run 1-4 jobs at the same time"],
    [{ theme: "blue" }, "invalid argument: settings: theme must be one of system, light, dark"],
    [{ verify: "yes" }, "invalid argument: settings: verify must be a boolean"],
    [{ ui: null }, "invalid argument: settings: ui must be an object"],
  ])("refuses the patch %j", async (patch, message) => {
    const f = new FakeShell();
    await expect(f.invoke("settings_patch", { patch })).rejects.toEqual({ code: "INVALID_ARGUMENT", message });
  });

  it("keeps the policy's value of a locked setting whatever the patch says", async () => {
    const f = new FakeShell({ scenario: "policy-manual+policy-verify" });
    const after = (await f.invoke("settings_patch", { patch: { password: { mode: "none" }, verify: false } })) as {
      password: { mode: string };
      verify: boolean;
    };
    expect([after.password.mode, after.verify]).toEqual(["manual", true]);
  });

  it("holds a command's answers until released", async () => {
    const f = new FakeShell({ scenario: "hold-app_status" });
    let answered = false;
    const pending = f.invoke("app_status").then(() => (answered = true));
    await new Promise((r) => setTimeout(r, 10));
    expect(answered).toBe(false);
    f.release("app_status");
    await pending;
    expect(answered).toBe(true);
  });

  it("refuses arguments as the door does, and refuses loudly a command it has no handler for", async () => {
    const f = new FakeShell();
    // A text where a UUID belongs: the types cannot tell.
    await expect(f.invoke("job_cancel", { jobId: "not-a-uuid" })).rejects.toBe(
      "invalid args `jobId` for command `job_cancel`: expected a UUID",
    );
    // @ts-expect-error a required key left out
    await expect(f.invoke("lock_set_grace", {})).rejects.toBe(
      "invalid args `secs` for command `lock_set_grace`: command lock_set_grace missing required key secs",
    );
    await expect(f.invoke("default_password_clear", { kind: "rar" as "zip" })).rejects.toBe(
      "invalid args `kind` for command `default_password_clear`: expected one of zip|pdf",
    );
    // A command of the table that no handler answers refuses loudly and is kept for the runner.
    f.handlers.delete("app_status");
    await expect(f.invoke("app_status")).rejects.toEqual({
      code: "INTERNAL",
      message: "internal error: the fake back end has no handler for app_status",
    });
    await expect(f.invoke("app_status")).rejects.toMatchObject({ code: "INTERNAL" });
    expect(f.unhandled).toEqual(["app_status"]);
    expect(f.unknownScenarios).toEqual([]);
    expect(new FakeShell({ scenario: "menu-offer+no-such-fixture" }).unknownScenarios).toEqual(["no-such-fixture"]);
  });

  it("the banner follows the back end's rule, the snooze and the clock", async () => {
    const f = new FakeShell({ scenario: "backup-failed" });
    await expect(f.invoke("banner_get")).resolves.toMatchObject({ kind: "auto_backup_failed" });
    await f.invoke("banner_snooze");
    await expect(f.invoke("banner_get")).resolves.toBeNull();
    // A new failure that began after the snooze shows at once.
    f.world.backupErrorSince = "2026-12-16T10:00:00Z";
    await expect(f.invoke("banner_get")).resolves.toMatchObject({ kind: "auto_backup_failed" });
  });
});
