// The real bridge over what the window shell puts into every view before the page runs:
// __kesraInvoke (which carries the view's token to the shell), __kesraEvents and __kesraLabel.
// The shell's invoke resolves with the command's value and rejects with its error (an ErrorDto or
// the shell's text); WebKit itself rejects with a bare string when the reply never came.
import { EventHub, listenDragDrop, shellCommands, type Invoke, type Shell } from "./shell";

export type ShellInvoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export interface ShellEvents {
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<unknown>;
}

declare global {
  interface Window {
    __kesraInvoke?: ShellInvoke;
    __kesraEvents?: ShellEvents;
    __kesraLabel?: string;
  }
}

export function makeInvoke(target: () => ShellInvoke | undefined): Invoke {
  return (async (cmd: string, args: Record<string, unknown> = {}) => {
    const invoke = target();
    if (typeof invoke !== "function") throw "the window shell is not reachable from this page";
    return await invoke(cmd, args);
  }) as Invoke;
}

export function createWebKitShell(win: Window = window): Shell {
  const hub = new EventHub();
  // The shell learns of each event name once; the page keeps its own listeners.
  const asked = new Set<string>();
  const listen: Shell["listen"] = (name, handler) => {
    const stop = hub.listen(name, handler);
    if (!asked.has(name)) {
      asked.add(name);
      const events = win.__kesraEvents;
      if (events) {
        events.listen(name, (e) => hub.dispatch(name, e.payload)).catch((error: unknown) => {
          asked.delete(name);
          console.error(`listening to ${name} failed`, error);
        });
      }
    }
    return stop;
  };
  const invoke = makeInvoke(() => win.__kesraInvoke);
  return {
    invoke,
    listen,
    label: typeof win.__kesraLabel === "string" ? win.__kesraLabel : "main",
    ...shellCommands(invoke),
    onDragDrop: (handler) => listenDragDrop(listen, handler),
  };
}
