// The real bridge over WebKit's script message handler. The shell answers every message with
// {ok: true, value} or {ok: false, error}; WebKit itself rejects with a bare string when the
// handler is missing or the reply never came.
import { EventHub, listenDragDrop, shellCommands, type Shell } from "./shell";

export interface MessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface Reply {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

function isReply(x: unknown): x is Reply {
  return typeof x === "object" && x !== null && typeof (x as Reply).ok === "boolean";
}

export function makeInvoke(handler: () => MessageHandler | undefined): Shell["invoke"] {
  return async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    const target = handler();
    if (!target) throw "the window shell is not reachable from this page";
    const reply = await target.postMessage({ cmd, args });
    if (!isReply(reply)) throw `malformed reply to ${cmd}`;
    if (!reply.ok) throw reply.error;
    return reply.value as T;
  };
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { kesra?: MessageHandler } };
    __kesraEvents?: { dispatch(name: string, payload: unknown): void };
    __kesraLabel?: string;
  }
}

export function createWebKitShell(win: Window = window): Shell {
  const hub = new EventHub();
  // The shell's user script sets the label before any script of the page runs.
  win.__kesraEvents = { dispatch: (name, payload) => hub.dispatch(name, payload) };
  const invoke = makeInvoke(() => win.webkit?.messageHandlers?.kesra);
  const listen = hub.listen.bind(hub);
  return {
    invoke,
    listen,
    label: typeof win.__kesraLabel === "string" ? win.__kesraLabel : "main",
    ...shellCommands(invoke),
    onDragDrop: (handler) => listenDragDrop(listen, handler),
  };
}
