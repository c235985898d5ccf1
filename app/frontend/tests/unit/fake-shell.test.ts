import { describe, expect, it } from "vitest";
import { FakeShell, fakeFromLocation } from "../fake/fake-shell";
import { queueLaunchRequest } from "../fake/handlers";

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
