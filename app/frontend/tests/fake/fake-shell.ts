// The fake window shell of the page tests and unit tests: no real back end can run inside a plain
// browser, so commands go to handlers written after the back end's documented answers. It logs
// every call, emits events, answers dialogs from a queue and injects drops and failures.
import type { CommandArgs, CommandName } from "../../src/api/commands.gen";
import {
  EventHub,
  listenDragDrop,
  shellCommands,
  type Invoke,
  type InvokeName,
  type Shell,
} from "../../src/lib/shell";
import { backendHandlers } from "./handlers";

export interface ErrorDto {
  code: string;
  message: string;
  entry?: string;
  reason?: string;
  pdf_reason?: string;
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// A back-end command as the fake answers it, taking the command's arguments from the table.
export type Handler<K extends CommandName = CommandName> = (args: CommandArgs[K], fake: FakeShell) => unknown;
export type Handlers = { [K in CommandName]?: Handler<K> };
type AnyHandler = (args: unknown, fake: FakeShell) => unknown;

export interface FakeOptions {
  label?: string;
  lang?: "ja" | "en";
  scenario?: string;
}

// The window commands the shell implements; the dialogs are answered from the queue.
const WINDOW_COMMANDS = new Set(["set_theme", "set_focus", "hide", "close"]);

export class CommandFailure {
  constructor(readonly error: ErrorDto | string) {}
}

export class FakeShell implements Shell {
  readonly label: string;
  readonly lang: "ja" | "en";
  readonly scenario: string;
  readonly calls: Call[] = [];
  readonly handlers = new Map<string, AnyHandler>();
  readonly dialogAnswers: unknown[] = [];
  readonly windowState = { theme: undefined as string | null | undefined, focused: false, hidden: false, closed: false };
  readonly state: Record<string, unknown> = {};
  private readonly failures = new Map<string, { error: ErrorDto | string; times: number }>();
  private readonly hub = new EventHub();

  constructor(options: FakeOptions = {}) {
    this.label = options.label ?? "main";
    this.lang = options.lang ?? "ja";
    this.scenario = options.scenario ?? "default";
    for (const [name, handler] of Object.entries(backendHandlers)) this.handlers.set(name, handler as AnyHandler);
    Object.assign(this, shellCommands(this.invoke));
  }

  // Later issues and single tests add or replace back-end commands here.
  handle<K extends CommandName>(cmd: K, handler: Handler<K>): void {
    this.handlers.set(cmd, handler as AnyHandler);
  }

  // The next `times` calls of cmd fail with error (an ErrorDto, or a text as the shell refuses).
  failNext(cmd: InvokeName, error: ErrorDto | string, times = 1): void {
    this.failures.set(cmd, { error, times });
  }

  queueDialogAnswer(answer: string | string[] | null): void {
    this.dialogAnswers.push(answer);
  }

  emit(name: string, payload?: unknown): void {
    this.hub.dispatch(name, payload);
  }

  drop(paths: string[], position = { x: 10, y: 10 }): void {
    this.emit("drag://enter", { paths, position });
    this.emit("drag://over", { position });
    this.emit("drag://drop", { paths, position });
  }

  callsOf(cmd: InvokeName): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  readonly invoke: Invoke = ((cmd: string, args?: Record<string, unknown>) => this.answer(cmd, args ?? {})) as Invoke;

  private async answer(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args: structuredClone(args) });
    // Answers come later, as over the real message channel.
    await Promise.resolve();
    const failure = this.failures.get(cmd);
    if (failure) {
      if (--failure.times <= 0) this.failures.delete(cmd);
      throw failure.error;
    }
    if (cmd.startsWith("plugin:")) return this.shellCommand(cmd, args);
    const handler = this.handlers.get(cmd);
    if (!handler) throw { code: "INTERNAL", message: `internal error: unknown command ${cmd}` } satisfies ErrorDto;
    try {
      return await handler(args, this);
    } catch (error) {
      if (error instanceof CommandFailure) throw error.error;
      throw error;
    }
  }

  listen(name: string, handler: (payload: unknown) => void) {
    return this.hub.listen(name, handler);
  }

  // The same wire names and arguments as the real bridge.
  declare setTheme: Shell["setTheme"];
  declare setFocus: Shell["setFocus"];
  declare hide: Shell["hide"];
  declare close: Shell["close"];
  declare openDialog: Shell["openDialog"];
  declare saveDialog: Shell["saveDialog"];
  onDragDrop: Shell["onDragDrop"] = (handler) => listenDragDrop((n, h) => this.listen(n, h), handler);

  private shellCommand(cmd: string, args: Record<string, unknown>): unknown {
    const [plugin, command] = cmd.slice("plugin:".length).split("|");
    if (plugin === "window" && WINDOW_COMMANDS.has(command)) {
      if (command === "set_theme") this.windowState.theme = (args.value ?? null) as string | null;
      if (command === "set_focus") this.windowState.focused = true;
      if (command === "hide") this.windowState.hidden = true;
      if (command === "close") this.windowState.closed = true;
      return null;
    }
    if (plugin === "dialog" && (command === "open" || command === "save")) {
      if (this.dialogAnswers.length === 0) throw `no dialog answer queued for ${cmd}`;
      return this.dialogAnswers.shift();
    }
    throw `Command ${cmd} not allowed by ACL`;
  }
}

export function fakeFromLocation(search: string): FakeShell {
  const params = new URLSearchParams(search);
  const lang = params.get("lang") === "en" ? "en" : "ja";
  return new FakeShell({
    label: params.get("label") ?? "main",
    lang,
    scenario: params.get("scenario") ?? "default",
  });
}
