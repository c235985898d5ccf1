// The operation commands as the back end answers them: what an input is, the items of a
// compress-each, the starts (played by the fake's jobs), the name and command previews, and the
// file manager's reveal.
import type { CompressOpts } from "../../../src/api/commands.gen";
import { now } from "../../../src/lib/clock";
import { CommandFailure, type FakeShell, type Handlers } from "../fake-shell";
import { jobId, type FakeJob } from "../jobs";
import { pdfOutcomeOf } from "./pdfidentify";
import { templateProblem } from "./settings";

const invalid = (message: string) => new CommandFailure({ code: "INVALID_ARGUMENT", message: `invalid argument: ${message}` });

const FORMATS: Record<string, string> = { zip: "ZIP", "7z": "7z", rar: "RAR", tar: "tar", gz: "gzip", bz2: "bzip2", xz: "xz", zst: "Zstandard", cab: "CAB" };

const base = (p: string) => p.split("/").filter(Boolean).pop() ?? p;
const parent = (p: string) => p.split("/").filter(Boolean).slice(-2, -1)[0] ?? "";
const dir = (p: string) => p.slice(0, Math.max(1, p.lastIndexOf("/")));
const stem = (p: string) => base(p).replace(/\.[^.]+$/, "") || base(p);

function formatOf(fake: FakeShell, path: string): string | null {
  if (Object.hasOwn(fake.world.archives, path)) return fake.world.archives[path];
  if (Object.hasOwn(fake.world.folders, path)) return null;
  const m = /\.([A-Za-z0-9]+)$/.exec(path);
  return m ? (FORMATS[m[1].toLowerCase()] ?? null) : null;
}

function needPaths(paths: string[]): void {
  if (paths.length === 0) throw invalid("no input given");
}

const pad = (n: number) => String(n).padStart(2, "0");

export function previewName(fake: FakeShell, paths: string[], template: string | null): string {
  const given = template ?? "{date}-{time}_{name}_{hash}";
  const problem = templateProblem(given) ?? (/[\u0000-\u001f\u007f]/.test(given) ? "must not contain control characters" : null);
  if (problem) throw invalid(`file name template: ${problem}`);
  const d = new Date(now());
  const date = `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}`;
  const time = `${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`;
  const first = paths.length ? stem(paths[0]) : "";
  const name =
    paths.length > 1 ? (fake.lang === "en" ? `${first} and ${paths.length - 1} more` : `${first}ほか${paths.length - 1}件`) : first;
  const values: Record<string, string> = {
    name,
    date,
    time,
    datetime: `${date}-${time}`,
    year: String(d.getFullYear()),
    month: pad(d.getMonth() + 1),
    day: pad(d.getDate()),
    hour: pad(d.getHours()),
    minute: pad(d.getMinutes()),
    hash: "xxxxxxxx",
    id: "00000000",
    count: String(Math.max(1, paths.length)),
    parent: paths.length ? parent(paths[0]) : "",
  };
  const filled = (given === "" ? "{name}" : given).replace(/\{([a-z]+)\}/g, (_, token: string) => values[token] ?? "");
  return `${filled.replace(/[/\\:*?"<>|]/g, "_")}.zip`;
}

// A word the POSIX shell takes as it stands.
export function shellQuote(word: string): string {
  return `'${word.replace(/'/g, "'\\''")}'`;
}

const DEFAULT_TEMPLATE = "{date}-{time}_{name}_{hash}";

export function commandLine(fake: FakeShell, paths: string[], opts: CompressOpts): string {
  if (paths.length === 0) return "";
  const s = fake.world.settings;
  const words = [shellQuote("/usr/lib/kesra-zip/kesra-zip-cli"), "compress"];
  for (const p of paths) words.push("-i", shellQuote(p));
  const outDir =
    typeof opts.out_dir === "string" && opts.out_dir
      ? opts.out_dir
      : s.output.location === "folder" && s.output.folder
        ? s.output.folder
        : dir(paths[0]);
  words.push("--out-dir", shellQuote(outDir));
  const template = typeof opts.name_template === "string" ? opts.name_template : s.output.name_template;
  if (template !== DEFAULT_TEMPLATE) words.push("--name-template", shellQuote(template));
  const mode = (opts.mode as string) ?? s.password.mode;
  if (mode === "manual" || mode === "fixed") words.push("--pass-stdin");
  else if (mode === "none") words.push("--no-password");
  else {
    words.push("--length", String(opts.length ?? s.password.length));
    if ((opts.symbols ?? s.password.symbols) === true) words.push("--symbols");
    if ((opts.exclude_lookalikes ?? s.password.exclude_lookalikes) !== true) words.push("--allow-lookalikes");
  }
  if ((opts.verify ?? s.verify) === false) words.push("--no-verify");
  words.push("--level", String(opts.level ?? s.compression));
  if ((opts.stamp ?? s.stamp_uuid) === false) words.push("--no-stamp");
  if (typeof opts.note === "string" && opts.note) words.push("--note", shellQuote(opts.note));
  if (opts.purge === true) words.push("--purge");
  words.push("--json");
  return words.join(" ");
}

let records = 0;
const recordId = () => `11111111-2222-4333-8444-${String(++records).padStart(12, "0")}`;

function password(): string {
  const alphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  let text = "";
  for (let i = 0; i < 20; i++) text += alphabet[(i * 7 + records * 13) % alphabet.length];
  return text;
}

// What a job that ran through reports, by kind.
export function outcomeOf(fake: FakeShell, job: FakeJob): Record<string, unknown> {
  if (job.kind.startsWith("pdf")) return pdfOutcomeOf(fake, job);
  const opts = (job.args.opts ?? {}) as Record<string, unknown>;
  const mode = (opts.mode as string) ?? fake.world.settings.password.mode;
  const report = (input: string[]) => {
    const id = recordId();
    const encrypted = mode !== "none";
    fake.world.records[id] = { password: encrypted ? password() : null, kept: false };
    const outDir = typeof opts.out_dir === "string" && opts.out_dir ? opts.out_dir : dir(input[0]);
    return {
      id,
      output: `${outDir}/${previewName(fake, input, (opts.name_template as string) ?? null).replace("xxxxxxxx", "3fa9c1d2")}`,
      entries: 12,
      bytes_in: 4_200_000,
      bytes_out: 1_300_000,
      password_generated: mode === "random",
      encrypted,
      verified: opts.verify !== false,
      sha256: "3fa9c1d2".repeat(8),
      warnings: [],
      purge: opts.purge === true ? { done: true, trashed: [...input], kept: [], reason: null, snapshot: null } : null,
    };
  };
  if (job.kind === "compress") return report(job.inputs);
  if (job.kind === "compress_each") {
    const items = eachItemsOf(fake, job.inputs);
    return {
      total: items.length,
      succeeded: items.length,
      failed: 0,
      cancelled: false,
      items: items.map((input) => ({ input, outcome: report([input]), error: null })),
    };
  }
  const path = job.inputs[0] ?? "";
  return {
    dest: `${dir(path)}/${stem(path)}`,
    entries: 3,
    bytes: 52_000,
    matched: job.args.manualPassword ? "manual" : "ledger_by_stamp",
    record_id: null,
    format: "zip",
    ledger_source: null,
    encrypted: true,
    integrity: "authenticated",
    tool: null,
    renamed: [],
  };
}

function eachItemsOf(fake: FakeShell, paths: string[]): string[] {
  if (paths.length === 1 && Object.hasOwn(fake.world.folders, paths[0])) {
    return fake.world.folders[paths[0]]
      .filter((n) => !n.startsWith(".kesrazip-"))
      .sort()
      .map((n) => `${paths[0]}/${n}`);
  }
  return paths.filter((p, i) => paths.indexOf(p) === i);
}

function mustExist(fake: FakeShell, paths: string[]): void {
  for (const p of paths) if (fake.world.missing.includes(p)) throw new CommandFailure({ code: "INPUT_NOT_FOUND", message: `input not found: ${p}` });
}

function checkOpts(fake: FakeShell, opts: CompressOpts): void {
  if (opts.mode === "fixed" && !fake.world.defaults.zip) {
    throw invalid("No default password is set. Enter one under Compress in Settings");
  }
  if (opts.mode === "manual") {
    const p = opts.manual_password;
    if (typeof p !== "string" || !/^[\x20-\x7e]{1,128}$/.test(p)) throw invalid("manual passwords must be 1-128 printable ASCII characters");
  }
  if (opts.purge === true && opts.verify === false) throw invalid("moving the originals to the Trash requires verification");
}

export const operationHandlers: Handlers = {
  archive_input: (args, fake) => (args.paths.length === 1 ? formatOf(fake, args.paths[0]) : null),
  each_items: (args, fake) => {
    needPaths(args.paths);
    if (args.paths.length === 1 && fake.world.folders[args.paths[0]]?.length === 0) {
      throw invalid(`the folder is empty: ${args.paths[0]}`);
    }
    return eachItemsOf(fake, args.paths);
  },
  compress_start: (args, fake) => {
    needPaths(args.paths);
    checkOpts(fake, args.opts);
    return fake.jobs.start("compress", args.paths, args);
  },
  compress_each_start: (args, fake) => {
    needPaths(args.paths);
    checkOpts(fake, args.opts);
    return fake.jobs.start("compress_each", args.paths, args);
  },
  extract_start: (args, fake) => {
    mustExist(fake, [args.path]);
    return fake.jobs.start("extract", [args.path], args);
  },
  name_preview: (args, fake) => previewName(fake, args.paths, args.template ?? null),
  cli_preview: (args, fake) => commandLine(fake, args.paths, args.opts),
  extracted_save: (args, fake) => {
    const at = fake.world.saveTokens.indexOf(args.token);
    if (at < 0) throw invalid("no password to keep for this extraction");
    fake.world.saveTokens.splice(at, 1);
    return null;
  },
  reveal_in_folder: (args, fake) => {
    mustExist(fake, [args.path]);
    fake.state.revealed = [...((fake.state.revealed as string[]) ?? []), args.path];
    return null;
  },
  clipboard_files: () => [],
  jobs_snapshot: (_args, fake) => fake.jobs.registered().map((j) => fake.jobs.view(j)),
  job_describe: (args, fake) => {
    const job = fake.jobs.all.get(args.jobId);
    if (!job) return null;
    job.title = args.title;
    job.inputs = args.inputs ?? job.inputs;
    fake.emit("job://described", fake.jobs.view(job));
    return null;
  },
  job_cancel: (args, fake) => {
    fake.jobs.cancel(args.jobId);
    return null;
  },
  job_start_now: (args, fake) => fake.jobs.startNow(args.jobId),
  job_confirm: (args, fake) => {
    fake.jobs.answerConfirm(args.jobId, args.proceed);
    return null;
  },
  job_conflict: (args, fake) => {
    const choice = typeof args.choice === "string" ? args.choice : Object.keys(args.choice)[0];
    fake.jobs.answerConflict(args.jobId, choice, args.all);
    return null;
  },
};

export { jobId };
