import { describe, expect, it, vi } from "vitest";
import { createWebKitShell, makeInvoke, type MessageHandler } from "../../src/lib/bridge";
import type { DragEvent } from "../../src/lib/shell";

function handler(reply: (msg: { cmd: string; args: Record<string, unknown> }) => Promise<unknown>) {
  const posted: { cmd: string; args: Record<string, unknown> }[] = [];
  const h: MessageHandler = {
    postMessage: (msg) => {
      posted.push(msg);
      return reply(msg);
    },
  };
  return { h, posted };
}

describe("invoke over the message handler", () => {
  it("posts {cmd, args} and resolves the value of an ok reply", async () => {
    const { h, posted } = handler(async () => ({ ok: true, value: [1, 2] }));
    const invoke = makeInvoke(() => h);
    await expect(invoke("jobs_snapshot")).resolves.toEqual([1, 2]);
    await invoke("job_cancel", { jobId: "x" });
    expect(posted).toEqual([
      { cmd: "jobs_snapshot", args: {} },
      { cmd: "job_cancel", args: { jobId: "x" } },
    ]);
  });

  it.each([
    ["an ErrorDto", { ok: false, error: { code: "LEDGER_LOCKED", message: "ledger is locked" } }],
    ["a shell refusal text", { ok: false, error: "Command plugin:window|show not allowed by ACL" }],
  ])("throws the error of a failed reply: %s", async (_name, reply) => {
    const { h } = handler(async () => reply);
    await expect(makeInvoke(() => h)("x")).rejects.toEqual(reply.error);
  });

  it("passes WebKit's own bare-string rejection through", async () => {
    const { h } = handler(() => Promise.reject("handler gone"));
    await expect(makeInvoke(() => h)("x")).rejects.toBe("handler gone");
  });

  it("refuses replies that are no reply and a missing handler", async () => {
    const { h } = handler(async () => 42);
    await expect(makeInvoke(() => h)("x")).rejects.toMatch(/malformed reply/);
    await expect(makeInvoke(() => undefined)("x")).rejects.toMatch(/not reachable/);
  });
});

describe("the WebKit shell", () => {
  function fakeWindow(label?: unknown) {
    const { h, posted } = handler(async () => ({ ok: true, value: null }));
    const win = { webkit: { messageHandlers: { kesra: h } }, __kesraLabel: label } as unknown as Window;
    return { win, posted };
  }

  it("takes the label the shell set and falls back to main", () => {
    expect(createWebKitShell(fakeWindow("quick").win).label).toBe("quick");
    expect(createWebKitShell(fakeWindow(undefined).win).label).toBe("main");
    expect(createWebKitShell(fakeWindow(7).win).label).toBe("main");
  });

  it("delivers dispatched events to listeners until they stop", () => {
    const { win } = fakeWindow("main");
    const shell = createWebKitShell(win);
    const seen: unknown[] = [];
    const stop = shell.listen("job://done", (p) => seen.push(p));
    shell.listen("job://done", () => {
      throw new Error("a failing listener does not stop the others");
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    win.__kesraEvents!.dispatch("job://done", { job_id: "a" });
    win.__kesraEvents!.dispatch("job://error", { job_id: "b" });
    stop();
    win.__kesraEvents!.dispatch("job://done", { job_id: "c" });
    error.mockRestore();
    expect(seen).toEqual([{ job_id: "a" }]);
  });

  it("turns the four drag events into one stream", () => {
    const { win } = fakeWindow("main");
    const shell = createWebKitShell(win);
    const seen: DragEvent[] = [];
    const stop = shell.onDragDrop((e) => seen.push(e));
    const d = win.__kesraEvents!;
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
