// The fake window shell of the page tests and unit tests: no real back end can run inside a plain
// browser, so commands go to handlers written after the back end's documented answers. It logs
// every call, emits events, answers dialogs from a queue and injects drops and failures.
import {
  COMMAND_FIELDS,
  type CommandAnswers,
  type CommandArgs,
  type CommandName,
  type ErrorRecord,
  type EventName,
  type FieldSpec,
} from "../../src/api/commands.gen";
import {
  EventHub,
  listenDragDrop,
  shellCommands,
  type Invoke,
  type InvokeName,
  type Listen,
  type Shell,
} from "../../src/lib/shell";
import { backendHandlers } from "./handlers";
import { FakeJobs } from "./jobs";
import { applyScenario, baseWorld, type World } from "./scenarios";

// The error record the back end refuses with.
export type ErrorDto = ErrorRecord;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// A back-end command as the fake answers it, taking the command's arguments from the table.
// It answers what the back end declares for the command.
export type Handler<K extends CommandName = CommandName> = (
  args: CommandArgs[K],
  fake: FakeShell,
) => CommandAnswers[K] | Promise<CommandAnswers[K]>;
// A test's own answer, which may also be one the back end never sends, to try the page's defences.
export type TestHandler<K extends CommandName = CommandName> = (args: CommandArgs[K], fake: FakeShell) => unknown;
export type Handlers = { [K in CommandName]?: Handler<K> };
type AnyHandler = (args: unknown, fake: FakeShell) => unknown;

export interface FakeOptions {
  label?: string;
  lang?: "ja" | "en";
  scenario?: string;
}

const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

function isRecordId(v: unknown): boolean {
  if (typeof v !== "string") return false;
  let text = v.startsWith("urn:uuid:") ? v.slice(9) : v;
  if (text.length === 38 && text.startsWith("{") && text.endsWith("}")) text = text.slice(1, 37);
  return UUID.test(text) || /^[0-9a-fA-F]{32}$/.test(text);
}

const isObject = (v: unknown) => typeof v === "object" && v !== null && !Array.isArray(v);
const strings = (v: unknown) => Array.isArray(v) && v.every((x) => typeof x === "string");
const oneKeyNull = (v: unknown): string | null => {
  if (!isObject(v)) return null;
  const keys = Object.keys(v as object);
  return keys.length === 1 && (v as Record<string, unknown>)[keys[0]] === null ? keys[0] : null;
};

// Whether a value holds for a field, as the door's readers decide.
function holds(f: FieldSpec, v: unknown): boolean {
  switch (f.kind) {
    case "text":
    case "secret":
      return typeof v === "string";
    case "uuid":
      return typeof v === "string" && UUID.test(v);
    case "record_id":
      return isRecordId(v);
    case "uuids":
      return Array.isArray(v) && v.every((x) => typeof x === "string" && UUID.test(x));
    case "whole":
      return Number.isInteger(v) && (v as number) >= 0;
    case "whole32":
      return Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 4294967295;
    case "signed_whole":
      return Number.isInteger(v);
    case "number":
      return typeof v === "number";
    case "boolean":
      return typeof v === "boolean";
    case "paths":
    case "texts":
      return strings(v);
    case "object":
      return isObject(v);
    case "array":
      return Array.isArray(v);
    case "record":
      return isObject(v) || Array.isArray(v);
    case "any":
      return true;
    case "choice": {
      const word = typeof v === "string" ? v : oneKeyNull(v);
      return word !== null && ["overwrite", "keep_both", "skip"].includes(word);
    }
    case "words": {
      const word = typeof v === "string" ? v : f.wordObject ? oneKeyNull(v) : null;
      return word !== null && (f.words ?? []).includes(word);
    }
  }
}

function expectedText(f: FieldSpec): string {
  const texts: Record<string, string> = {
    text: "a string",
    secret: "a string",
    uuid: "a UUID",
    record_id: "a UUID",
    uuids: "a list of UUIDs",
    whole: "a whole number",
    whole32: "a whole number of at most 4294967295",
    signed_whole: "an integer",
    number: "a number",
    boolean: "a boolean",
    paths: "a list of paths",
    texts: "a list of strings",
    object: "an object",
    array: "an array",
    any: "a value",
    choice: "one of `overwrite`, `keep_both`, `skip`",
  };
  return f.kind === "words" ? `one of ${(f.words ?? []).join("|")}` : texts[f.kind];
}

// The shell's text for the first field that does not hold, as the door refuses a call; keys the row
// does not name are left alone.
export function refusalOf(cmd: CommandName, args: Record<string, unknown>): string | null {
  for (const f of COMMAND_FIELDS[cmd]) {
    const value = args[f.key];
    const absent = value === undefined || (value === null && f.kind !== "any");
    const where = `invalid args \`${f.key}\` for command \`${cmd}\`: `;
    if (absent) {
      if (!f.nullable) return `${where}command ${cmd} missing required key ${f.key}`;
      continue;
    }
    if (!holds(f, value)) return `${where}expected ${expectedText(f)}`;
  }
  return null;
}

// The window commands the shell implements; the dialogs are answered from the queue.
const WINDOW_COMMANDS = new Set(["set_theme", "set_focus", "hide", "close"]);

// The page's session keeps the list across the spec's page loads, for the runner to read at its end.
export const UNHANDLED_KEY = "kesra-fake-unhandled";
function noteUnhandled(cmd: string): void {
  try {
    const store = globalThis.sessionStorage;
    if (!store) return;
    const seen: string[] = JSON.parse(store.getItem(UNHANDLED_KEY) ?? "[]");
    if (!seen.includes(cmd)) store.setItem(UNHANDLED_KEY, JSON.stringify([...seen, cmd]));
  } catch {
    // No storage (a unit test's runtime): the fake's own list is enough there.
  }
}

export class CommandFailure {
  constructor(readonly error: ErrorDto | string) {}
}

// A part of the world that a scenario can make fail: its failure is thrown, else it stands as it is.
export function unlessFails<T extends object, F extends ErrorDto | string>(part: T | { fails: F }): T {
  if ("fails" in part) throw new CommandFailure(part.fails as F);
  return part as T;
}

export class FakeShell implements Shell {
  readonly label: string;
  readonly lang: "ja" | "en";
  readonly scenario: string;
  readonly calls: Call[] = [];
  // Commands the page sent that no handler answers: the page runner fails the spec for each, so a
  // screen never passes on a silently refused call.
  readonly unhandled: string[] = [];
  readonly handlers = new Map<string, AnyHandler>();
  readonly dialogAnswers: unknown[] = [];
  readonly windowState = { theme: undefined as string | null | undefined, focused: false, hidden: false, closed: false };
  readonly state: Record<string, unknown> = {};
  // The back end's data as the scenario set it up; the handlers read and change it.
  readonly world: World;
  readonly unknownScenarios: string[];
  readonly jobs: FakeJobs = new FakeJobs(this);
  private readonly holding = new Set<string>();
  private readonly holdingWhen = new Map<string, (args: Record<string, unknown>) => boolean>();
  private readonly held = new Map<string, (() => void)[]>();
  private readonly failures = new Map<string, { error: ErrorDto | string; times: number }>();
  private readonly hub = new EventHub();

  constructor(options: FakeOptions = {}) {
    this.label = options.label ?? "main";
    this.lang = options.lang ?? "ja";
    this.scenario = options.scenario ?? "default";
    this.world = baseWorld(this.lang);
    // "hold-app_status" keeps that command's answers until the test releases them.
    const names = this.scenario.split("+");
    for (const name of names.filter((n) => n.startsWith("hold-"))) this.hold(name.slice(5) as InvokeName);
    this.unknownScenarios = applyScenario(this.world, names.filter((n) => !n.startsWith("hold-")).join("+"));
    for (const [name, handler] of Object.entries(backendHandlers)) this.handlers.set(name, handler as AnyHandler);
    Object.assign(this, shellCommands(this.invoke));
  }

  // Later issues and single tests add or replace back-end commands here.
  handle<K extends CommandName>(cmd: K, handler: TestHandler<K>): void {
    this.handlers.set(cmd, handler as AnyHandler);
  }

  // The next `times` calls of cmd fail with error (an ErrorDto, or a text as the shell refuses).
  failNext(cmd: InvokeName, error: ErrorDto | string, times = 1): void {
    this.failures.set(cmd, { error, times });
  }

  // Calls of cmd wait, unanswered, until release(cmd); with `when`, only the calls it picks.
  hold(cmd: InvokeName, when?: (args: Record<string, unknown>) => boolean): void {
    if (when) this.holdingWhen.set(cmd, when);
    else this.holding.add(cmd);
  }

  release(cmd: InvokeName): void {
    this.holding.delete(cmd);
    this.holdingWhen.delete(cmd);
    for (const go of this.held.get(cmd) ?? []) go();
    this.held.delete(cmd);
  }

  queueDialogAnswer(answer: string | string[] | null): void {
    this.dialogAnswers.push(answer);
  }

  // Only a name the back end sends; the payload as a test writes it, whole or in part.
  emit(name: EventName, payload?: unknown): void {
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

  // No job has a turn to come: what the page does next waits for the test. (Answers need no count:
  // they come on later microtasks, which all run before the next timer.)
  quiet(): boolean {
    return this.jobs.turnsToCome === 0;
  }

  private async answer(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args: structuredClone(args) });
    // Answers come later, as over the real message channel.
    await Promise.resolve();
    if (this.holding.has(cmd) || this.holdingWhen.get(cmd)?.(args)) {
      await new Promise<void>((go) => {
        const waiting = this.held.get(cmd) ?? [];
        waiting.push(go);
        this.held.set(cmd, waiting);
      });
    }
    const failure = this.failures.get(cmd);
    if (failure) {
      if (--failure.times <= 0) this.failures.delete(cmd);
      throw failure.error;
    }
    if (cmd.startsWith("plugin:")) return this.shellCommand(cmd, args);
    const inTable = Object.hasOwn(COMMAND_FIELDS, cmd);
    if (inTable) {
      const refusal = refusalOf(cmd as CommandName, args);
      if (refusal) throw refusal;
    }
    const handler = this.handlers.get(cmd);
    if (!handler) {
      if (!this.unhandled.includes(cmd)) this.unhandled.push(cmd);
      noteUnhandled(cmd);
      const message = inTable ? `internal error: the fake back end has no handler for ${cmd}` : `internal error: unknown command ${cmd}`;
      throw { code: "INTERNAL", message } satisfies ErrorDto;
    }
    try {
      return await handler(args, this);
    } catch (error) {
      if (error instanceof CommandFailure) throw error.error;
      throw error;
    }
  }

  listen: Listen = (name, handler) => this.hub.listen(name, handler);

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
