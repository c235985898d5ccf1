// What the page asks of the window shell. The real bridge (entry-app.ts) and the fake of the page
// tests (tests/fake/) both implement it; nothing else of the shell is ever called.
import type { CommandAnswers, CommandArgs, CommandName, EventName, EventPayloads } from "../api/commands.gen";

// A listener of one of the events the back end declares, given that event's payload.
export type EventHandler<E extends EventName = EventName> = (payload: EventPayloads[E]) => void;
export type Unlisten = () => void;
// Listening for a name the back end never sends does not compile.
export type Listen = <E extends EventName>(name: E, handler: EventHandler<E>) => Unlisten;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type WindowTheme = "light" | "dark" | null;

// A physical-pixel position, as the shell reports drops.
export interface DragPosition {
  x: number;
  y: number;
}

export type DragEvent =
  | { type: "enter"; paths: string[]; position: DragPosition }
  | { type: "over"; position: DragPosition }
  | { type: "drop"; paths: string[]; position: DragPosition }
  | { type: "leave" };

// The shell's own window and dialog commands, which the command table does not hold.
export type ShellCommand = `plugin:${string}`;
export type InvokeName = CommandName | ShellCommand;

// The arguments of a call: the command's record from the table, which may be left out when none of
// its keys is required.
export type InvokeArgs<C extends InvokeName> = C extends CommandName
  ? {} extends CommandArgs[C]
    ? [args?: CommandArgs[C]]
    : [args: CommandArgs[C]]
  : [args?: Record<string, unknown>];

// The answer of a call: the command's declared answer; unknown for the shell's own commands.
export type InvokeResult<C extends InvokeName> = C extends CommandName ? CommandAnswers[C] : unknown;

export type Invoke = <C extends InvokeName>(cmd: C, ...args: InvokeArgs<C>) => Promise<InvokeResult<C>>;

export interface Shell {
  invoke: Invoke;
  listen: Listen;
  readonly label: string;
  setTheme(theme: WindowTheme): Promise<void>;
  setFocus(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  onDragDrop(handler: (event: DragEvent) => void): Unlisten;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
}

// The one channel the shell needs from the page: it calls dispatch(name, payload) for every event,
// and the page keeps its listeners itself.
export class EventHub {
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();

  listen<E extends EventName>(name: E, handler: EventHandler<E>): Unlisten {
    let set = this.handlers.get(name);
    if (!set) {
      set = new Set();
      this.handlers.set(name, set);
    }
    // The shell sends each name with its declared payload.
    const untyped = handler as (payload: unknown) => void;
    set.add(untyped);
    return () => {
      set.delete(untyped);
    };
  }

  dispatch(name: string, payload: unknown): void {
    // A copy, so a handler that stops listening does not skip its neighbours.
    for (const handler of [...(this.handlers.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(`handler of ${name} failed`, error);
      }
    }
  }
}

export const DRAG_EVENTS = ["drag://enter", "drag://over", "drag://leave", "drag://drop"] as const;

// Turns the shell's four drop events into one typed stream.
export function listenDragDrop(
  listen: Listen,
  handler: (event: DragEvent) => void,
): Unlisten {
  const stops = DRAG_EVENTS.map((name) =>
    listen(name, (payload) => {
      const p = (payload ?? {}) as { paths?: unknown; position?: unknown };
      const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string") : [];
      const pos = (p.position ?? {}) as { x?: unknown; y?: unknown };
      const position = { x: Number(pos.x) || 0, y: Number(pos.y) || 0 };
      switch (name) {
        case "drag://enter":
          return handler({ type: "enter", paths, position });
        case "drag://over":
          return handler({ type: "over", position });
        case "drag://drop":
          return handler({ type: "drop", paths, position });
        default:
          return handler({ type: "leave" });
      }
    }),
  );
  return () => stops.forEach((stop) => stop());
}

// The shell commands the page uses, on top of any invoke function.
export function shellCommands(invoke: Invoke) {
  return {
    setTheme: async (theme: WindowTheme) => {
      await invoke("plugin:window|set_theme", { value: theme });
    },
    setFocus: async () => {
      await invoke("plugin:window|set_focus", {});
    },
    hide: async () => {
      await invoke("plugin:window|hide", {});
    },
    close: async () => {
      await invoke("plugin:window|close", {});
    },
    openDialog: async (options: OpenDialogOptions) =>
      (await invoke("plugin:dialog|open", { options })) as string | string[] | null,
    saveDialog: async (options: SaveDialogOptions) => (await invoke("plugin:dialog|save", { options })) as string | null,
  };
}
