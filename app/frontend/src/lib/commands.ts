// The one way from the page to the back end: a method per command (the command's name in lower
// camel case) that sends the command with every key of its row, the front end's defaults filled in,
// and the rule that turns "the ledger is locked" into one question to the user and one retry.
import { COMMAND_FIELDS, COMMAND_NAMES, type CommandArgs, type CommandName, type ErrorRecord } from "../api/commands.gen";
import type { Invoke, InvokeResult } from "./shell";

// The back end's error record; its optional keys are present where the back end knows them. A
// job's failure also names what the file was found to be.
export interface CommandError extends ErrorRecord {
  identified?: { confidence?: string } | null;
}

// The failure itself when it carries both a code and a message, else INTERNAL with its text.
export function toCommandError(failure: unknown): CommandError {
  if (typeof failure === "object" && failure !== null && "code" in failure && "message" in failure) {
    return failure as CommandError;
  }
  let text: string;
  if (failure instanceof Error) text = failure.message;
  else if (typeof failure === "object" && failure !== null) {
    try {
      text = JSON.stringify(failure);
    } catch {
      text = String(failure);
    }
  } else text = String(failure);
  return { code: "INTERNAL", message: text };
}

export type AskUnlock = (forChange: boolean) => Promise<boolean>;

// A check that guards a change of the lock's own settings.
const FOR_CHANGE: ReadonlySet<CommandName> = new Set(["lock_enable", "lock_disable", "lock_set_grace"]);
// Their callers handle the locked ledger themselves.
const NEVER_RETRIED: ReadonlySet<CommandName> = new Set(["backup_import", "lock_start_over"]);

// What the front end fills in when the caller gives nothing; every other key the row takes as
// nullable goes out as null.
const DEFAULTS: { [C in CommandName]?: Partial<CommandArgs[C]> } = {
  job_describe: { inputs: [] },
  ledger_search: { limit: 200, encrypted: null },
  lock_verify_passcode: { forChange: false },
  lock_verify_os: { forChange: false },
};

type Camel<S extends string> = S extends `${infer Head}_${infer Tail}` ? `${Head}${Capitalize<Camel<Tail>>}` : S;
type Method<C extends CommandName> = {} extends CommandArgs[C]
  ? (args?: CommandArgs[C]) => Promise<InvokeResult<C>>
  : (args: CommandArgs[C]) => Promise<InvokeResult<C>>;
export type Commands = { [C in CommandName as Camel<C>]: Method<C> };

export function camelName(name: string): string {
  return name.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());
}

// The argument object as it goes out: the caller's values over the defaults, null for the rest.
export function argumentsOf<C extends CommandName>(cmd: C, given: Partial<CommandArgs[C]> | undefined) {
  const args: Record<string, unknown> = { ...(DEFAULTS[cmd] ?? {}), ...(given ?? {}) };
  if (cmd === "extract_start") args.dest = null;
  for (const field of COMMAND_FIELDS[cmd]) {
    if (field.nullable && args[field.key] === undefined) args[field.key] = null;
  }
  return args as CommandArgs[C];
}

export class CommandLayer {
  private ask: AskUnlock | null = null;
  readonly commands: Commands;

  constructor(private invoke: Invoke | null = null) {
    const methods: Record<string, unknown> = {};
    for (const name of COMMAND_NAMES) {
      methods[camelName(name)] = (args?: Record<string, unknown>) => this.call(name, args as never);
    }
    this.commands = methods as Commands;
  }

  // The page's shell, set once at start.
  bind(invoke: Invoke): void {
    this.invoke = invoke;
  }

  registerUnlockPrompt(ask: AskUnlock | null): void {
    this.ask = ask;
  }

  async call<C extends CommandName>(cmd: C, given?: Partial<CommandArgs[C]>): Promise<InvokeResult<C>> {
    const args = argumentsOf(cmd, given);
    if (cmd === "capture_release") {
      await this.send(cmd, args).catch(() => null);
      return null as InvokeResult<C>;
    }
    try {
      return await this.send(cmd, args);
    } catch (failure) {
      const error = toCommandError(failure);
      if (error.code !== "LEDGER_LOCKED" || !this.ask || NEVER_RETRIED.has(cmd)) throw error;
      const passed = await this.ask(FOR_CHANGE.has(cmd));
      if (!passed) throw error;
    }
    try {
      return await this.send(cmd, args);
    } catch (failure) {
      throw toCommandError(failure);
    }
  }

  private send<C extends CommandName>(cmd: C, args: CommandArgs[C]): Promise<InvokeResult<C>> {
    if (!this.invoke) return Promise.reject({ code: "INTERNAL", message: "the page has no shell yet" });
    const invoke = this.invoke as (cmd: C, args: CommandArgs[C]) => Promise<InvokeResult<C>>;
    return invoke(cmd, args);
  }
}

// The page's own layer: one per page, bound to the shell at start.
export const layer = new CommandLayer();
export const commands = layer.commands;
export const registerUnlockPrompt = (ask: AskUnlock | null) => layer.registerUnlockPrompt(ask);
