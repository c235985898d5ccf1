// Type checks of the command API, run by tsc alone: every line marked @ts-expect-error must fail to
// compile, so that a renamed key, a misspelt command or a wrong type in a fake handler or a call
// breaks the build instead of a page test.
import { COMMAND_NAMES, type CommandArgs, type CommandName } from "../../src/api/commands.gen";
import { FakeShell, type Handlers } from "../fake/fake-shell";

const fake = new FakeShell();

// Handlers take the command's own record.
fake.handle("job_cancel", (args) => args.jobId.length);
fake.handle("job_describe", (args) => args.inputs?.length ?? 0);
// @ts-expect-error a key the command does not have
fake.handle("job_cancel", (args) => args.job_id);
// @ts-expect-error a command the table does not hold
fake.handle("job_cancle", () => null);
// @ts-expect-error a key of the wrong type
fake.handle("quick_place", (args) => args.height.toUpperCase());

export const handlers: Handlers = {
  jobs_snapshot: () => [],
  // @ts-expect-error a renamed command
  jobs_snapshots: () => [],
};

// Calls take the command's record too; commands without required keys may leave it out.
void fake.invoke("jobs_snapshot");
void fake.invoke("extract_start", { path: "/a.zip", dest: null });
void fake.invoke("default_password_clear", { kind: "pdf" });
void fake.invoke("plugin:window|set_focus", {});
// @ts-expect-error a required key left out
void fake.invoke("job_cancel", {});
// @ts-expect-error the record left out though a key is required
void fake.invoke("job_cancel");
// @ts-expect-error a wrong type
void fake.invoke("job_confirm", { jobId: "x", proceed: "yes" });
// @ts-expect-error a word outside the fixed ones
void fake.invoke("default_password_clear", { kind: "rar" });
// @ts-expect-error a key a command without any does not take
void fake.invoke("jobs_snapshot", { extra: 1 });
// @ts-expect-error a misspelt command
void fake.invoke("job_cancle", { jobId: "x" });

// The hand-written results type the answers they name.
export const ready: Promise<null> = fake.invoke("window_ready");
// @ts-expect-error window_ready answers null
export const notReady: Promise<string> = fake.invoke("window_ready");

export const names: readonly CommandName[] = COMMAND_NAMES;
export type Every = CommandArgs[CommandName];

// The command layer's methods take the same records, under their camel-case names.
import { layer } from "../../src/lib/commands";
void layer.commands.extractStart({ path: "/a.zip" });
void layer.commands.kesraStatus();
export const status: Promise<{ version: string }> = layer.commands.appStatus();
// @ts-expect-error a required key left out
void layer.commands.jobCancel({});
// @ts-expect-error the snake-case name is not a method
void layer.commands.kesra_status();
// @ts-expect-error a key of the wrong type
void layer.commands.lockSetGrace({ secs: "60" });
