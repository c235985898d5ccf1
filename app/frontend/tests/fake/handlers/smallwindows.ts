// The small windows' commands as the back end answers them: the progress window's rows, an
// archive's listing, and the jobs handed to and back from the quick panel; the file-manager
// integration with its portable refusal; organisation files, their preview, export and apply
// (which in this rig never gets past the administrator prompt unless a test lets it). A test sets
// what they answer in fake.state (mini, listings, handed, orgFiles, adminRefusal) and world.shell.
import type { JobView, MiniProgressRow, PolicyRules } from "../../../src/api/commands.gen";
import { emptyRules } from "../../../src/lib/org";
import type { ShellStatus } from "../../../src/api/wire";
import { CommandFailure, type ErrorDto, type FakeShell, type Handlers, unlessFails } from "../fake-shell";

export const MINI_ROWS = 3;
export const LIST_LIMIT = 5000;

export interface FakeListing {
  format: string;
  total?: number;
  entries?: { path: string; size: number; is_dir: boolean; encrypted: boolean }[];
  names_hidden?: boolean;
  encrypted?: boolean;
}

const listings = (fake: FakeShell) => (fake.state.listings ??= {}) as Record<string, FakeListing | { fails: { code: string; message: string } }>;

export const smallWindowHandlers: Handlers = {
  // The jobs that started first; the rest only counted.
  mini_progress: (_args, fake) => {
    const rows = (fake.state.mini ?? []) as MiniProgressRow[];
    return { rows: rows.slice(0, MINI_ROWS), more: Math.max(0, rows.length - MINI_ROWS) };
  },
  archive_list: (args, fake) => {
    const found = listings(fake)[args.path];
    if (!found) throw new CommandFailure({ code: "INPUT_NOT_FOUND", message: `input not found: ${args.path}` });
    const listing = unlessFails(found);
    const entries = listing.names_hidden ? [] : (listing.entries ?? []);
    return {
      format: listing.format,
      total: listing.total ?? entries.length,
      entries: entries.slice(0, LIST_LIMIT),
      truncated: entries.length > LIST_LIMIT,
      names_hidden: listing.names_hidden === true,
      encrypted: listing.encrypted === true || listing.names_hidden === true,
      skipped: 0,
    };
  },
  panel_take_jobs: (_args, fake) => {
    const handed = (fake.state.handed ?? []) as JobView[];
    fake.state.handed = [];
    return handed;
  },
  panel_release: (args, fake) => {
    fake.state.released = [...((fake.state.released ?? []) as string[]), ...args.jobIds];
    return null;
  },
};

function shellOf(fake: FakeShell): ShellStatus {
  return unlessFails(fake.world.shell);
}

function refuseWhenPortable(fake: FakeShell): void {
  const status = fake.world.status;
  if (!("fails" in status) && status.mode === "portable") {
    throw new CommandFailure({
      code: "INVALID_ARGUMENT",
      message: "invalid argument: Explorer integration is not available in the portable version",
    });
  }
}

export interface FakeOrgFile {
  policy: Record<string, unknown>;
  ignored: string[];
}

const orgFiles = (fake: FakeShell) => (fake.state.orgFiles ??= {}) as Record<string, FakeOrgFile | { fails: ErrorDto }>;

// The administrator prompt: CANCELLED when dismissed, else what the test set; nothing is applied
// while a refusal is set (the default: no prompt program runs here).
function admin(fake: FakeShell, policy: Record<string, unknown>): void {
  const refusal = (fake.state.adminRefusal ?? { code: "CANCELLED", message: "cancelled" }) as ErrorDto | "none";
  if (refusal !== "none") throw new CommandFailure(refusal);
  fake.state.applied = policy;
  const current = fake.world.policy;
  fake.world.policy = { ...("fails" in current ? {} : current), ...(policy as object), locked: [], ignored: [] } as typeof current;
}

const sha = (path: string) => Array.from({ length: 64 }, (_, i) => "0123456789abcdef"[(path.length * 7 + i) % 16]).join("");

Object.assign(smallWindowHandlers, {
  shell_set: (args, fake) => {
    const shell = shellOf(fake);
    refuseWhenPortable(fake);
    if (!shell.managed) shell.classic_menu = args.classicMenu;
    return structuredClone(shell);
  },
  shell_set_associations: (args, fake) => {
    const shell = shellOf(fake);
    refuseWhenPortable(fake);
    if (!shell.managed) shell.associations = args.on;
    return structuredClone(shell);
  },
  org_preview: (args, fake) => {
    const file = orgFiles(fake)[args.path];
    if (!file) throw new CommandFailure({ code: "INPUT_NOT_FOUND", message: `input not found: ${args.path}` });
    const readable = unlessFails(file);
    // The back end writes every rule, those the file leaves out at their defaults.
    const policy = { ...emptyRules(), ...structuredClone(readable.policy) } as PolicyRules;
    return { policy, ignored: [...readable.ignored], sha256: sha(args.path) };
  },
  org_apply: (args, fake) => {
    const file = orgFiles(fake)[args.path];
    if (!file || "fails" in file) throw new CommandFailure({ code: "INPUT_NOT_FOUND", message: `input not found: ${args.path}` });
    if (args.sha256 !== sha(args.path)) {
      throw new CommandFailure({ code: "INVALID_ARGUMENT", message: "invalid argument: the file changed after the preview" });
    }
    admin(fake, file.policy);
    return null;
  },
  org_apply_policy: (args, fake) => {
    admin(fake, args.policy as Record<string, unknown>);
    return null;
  },
  org_export: (args, fake) => {
    fake.state.exported = { dest: args.dest, policy: args.policy };
    return null;
  },
} satisfies Handlers);
