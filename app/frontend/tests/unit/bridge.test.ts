import { describe, expect, it, vi } from "vitest";
import { createWebKitShell, makeInvoke, type ShellInvoke } from "../../src/lib/bridge";
import type { DragEvent } from "../../src/lib/shell";

// Stands in for what the shell injects: invoke with its token, and events dispatched in batches
// to the listeners registered through it.
function shellGlobals(reply: (msg: { cmd: string; args: Record<string, unknown> }) => Promise<unknown>) {
  const posted: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners: { event: string; fn: (e: { event: string; payload: unknown }) => void }[] = [];
  const invoke: ShellInvoke = (cmd, args) => {
    posted.push({ cmd, args });
    return reply({ cmd, args });
  };
  const events = {
    listen: async (event: string, fn: (e: { event: string; payload: unknown }) => void) => {
      listeners.push({ event, fn });
      return listeners.length;
    },
    dispatch: (event: string, payload: unknown) => {
      for (const l of listeners) if (l.event === event) l.fn({ event, payload });
    },
  };
  return { invoke, events, posted, listeners };
}

describe("invoke through the shell's function", () => {
  it("passes cmd and args and resolves the command's value", async () => {
    const { invoke: target, posted } = shellGlobals(async () => [1, 2]);
    const invoke = makeInvoke(() => target);
    await expect(invoke("jobs_snapshot")).resolves.toEqual([1, 2]);
    await invoke("job_cancel", { jobId: "x" });
    expect(posted).toEqual([
      { cmd: "jobs_snapshot", args: {} },
      { cmd: "job_cancel", args: { jobId: "x" } },
    ]);
  });

  it.each([
    ["an ErrorDto", { code: "LEDGER_LOCKED", message: "ledger is locked" }],
    ["a shell refusal text", "Command plugin:window|show not allowed by ACL"],
    ["WebKit's own bare string", "handler gone"],
  ])("throws the shell's rejection as it is: %s", async (_name, error) => {
    const { invoke } = shellGlobals(() => Promise.reject(error));
    await expect(makeInvoke(() => invoke)("jobs_snapshot")).rejects.toEqual(error);
  });

  it("refuses when the shell is missing", async () => {
    await expect(makeInvoke(() => undefined)("jobs_snapshot")).rejects.toMatch(/not reachable/);
  });
});

describe("the WebKit shell", () => {
  function fakeWindow(label?: unknown) {
    const g = shellGlobals(async () => null);
    const win = { __kesraInvoke: g.invoke, __kesraEvents: g.events, __kesraLabel: label } as unknown as Window;
    return { win, ...g };
  }

  it("takes the label the shell set and falls back to main", () => {
    expect(createWebKitShell(fakeWindow("quick").win).label).toBe("quick");
    expect(createWebKitShell(fakeWindow(undefined).win).label).toBe("main");
    expect(createWebKitShell(fakeWindow(7).win).label).toBe("main");
  });

  it("delivers dispatched events to listeners until they stop", () => {
    const { win, events, listeners } = fakeWindow("main");
    const shell = createWebKitShell(win);
    const seen: unknown[] = [];
    const stop = shell.listen("job://done", (p) => seen.push(p));
    shell.listen("job://done", () => {
      throw new Error("a failing listener does not stop the others");
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    events.dispatch("job://done", { job_id: "a" });
    events.dispatch("job://error", { job_id: "b" });
    stop();
    events.dispatch("job://done", { job_id: "c" });
    error.mockRestore();
    expect(seen).toEqual([{ job_id: "a" }]);
    // The shell is asked once per event name, however many listeners the page has.
    expect(listeners.map((l) => l.event)).toEqual(["job://done"]);
  });

  it("turns the four drag events into one stream", () => {
    const { win, events: d } = fakeWindow("main");
    const shell = createWebKitShell(win);
    const seen: DragEvent[] = [];
    const stop = shell.onDragDrop((e) => seen.push(e));
    d.dispatch("drag://enter", { paths: ["/a", 3], position: { x: 5, y: 6 } });
    d.dispatch("drag://over", { position: { x: 7, y: 8 } });
    d.dispatch("drag://leave", null);
    d.dispatch("drag://drop", { paths: ["/b"], position: { x: 1, y: 2 } });
    stop();
    d.dispatch("drag://drop", { paths: ["/c"], position: { x: 1, y: 2 } });
    expect(seen).toEqual([
      { type: "enter", paths: ["/a"], position: { x: 5, y: 6 } },
      { type: "over", position: { x: 7, y: 8 } },
      { type: "leave" },
      { type: "drop", paths: ["/b"], position: { x: 1, y: 2 } },
    ]);
  });

  it("sends the shell commands under their plugin names", async () => {
    const { win, posted } = fakeWindow("quick");
    const shell = createWebKitShell(win);
    await shell.setTheme(null);
    await shell.setTheme("dark");
    await shell.setFocus();
    await shell.hide();
    await shell.close();
    await shell.openDialog({ multiple: true, filters: [{ name: "ZIP", extensions: ["zip"] }] });
    await shell.saveDialog({ defaultPath: "kesra-zip-settings.json" });
    expect(posted).toEqual([
      { cmd: "plugin:window|set_theme", args: { value: null } },
      { cmd: "plugin:window|set_theme", args: { value: "dark" } },
      { cmd: "plugin:window|set_focus", args: {} },
      { cmd: "plugin:window|hide", args: {} },
      { cmd: "plugin:window|close", args: {} },
      { cmd: "plugin:dialog|open", args: { options: { multiple: true, filters: [{ name: "ZIP", extensions: ["zip"] }] } } },
      { cmd: "plugin:dialog|save", args: { options: { defaultPath: "kesra-zip-settings.json" } } },
    ]);
  });
});
