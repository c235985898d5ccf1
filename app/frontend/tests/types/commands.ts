// Type checks of the command API, run by tsc alone: every line marked @ts-expect-error must fail to
// compile, so that a renamed key, a misspelt command or a wrong type in a fake handler or a call
// breaks the build instead of a page test.
import { COMMAND_NAMES, type CommandArgs, type CommandName } from "../../src/api/commands.gen";
import { outcomeOf, type JobRecord } from "../../src/lib/stores/jobs-reducer";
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

// Answers are the command's declared answer.
export const ready: Promise<null> = fake.invoke("window_ready");
// @ts-expect-error window_ready answers null
export const notReady: Promise<string> = fake.invoke("window_ready");
export const rerun: Promise<{ started: number; failed: { path: string; code: string }[] }> = fake.invoke("queue_rerun");
// @ts-expect-error queue_rerun answers what it started and what failed, not a count
export const rerunCount: Promise<number> = fake.invoke("queue_rerun");
export const banner = fake.invoke("banner_get").then((b) => (b?.kind === "auto_backup_failed" ? b.error : null));

// Listeners take only the events the back end sends, each with its payload.
fake.listen("job://progress", (p) => p.done + p.total);
fake.listen("job://done", (p) => (p.kind === "extract" ? p.outcome.dest : p.outcome));
fake.listen("clipboard://cleared", () => undefined);
// @ts-expect-error nothing sends update://progress
fake.listen("update://progress", () => undefined);
// @ts-expect-error a payload key the event does not have
fake.listen("job://progress", (p) => p.percent);
// @ts-expect-error the fake too sends only declared events
fake.emit("job://finished", {});

// A job record is one of its kind, with that kind's outcome.
export function outputOf(record: JobRecord): string | undefined {
  if (record.kind === "compress") return record.outcome?.output;
  if (record.kind === "extract") return record.outcome?.dest;
  // @ts-expect-error an unprotected PDF's report has no entries
  if (record.kind === "pdf_unprotect") return record.outcome?.entries;
  return outcomeOf(record, "pdf_protect")?.output;
}
// @ts-expect-error the outcome bags by kind are gone
export const oldBag = (record: JobRecord) => record.compress;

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
