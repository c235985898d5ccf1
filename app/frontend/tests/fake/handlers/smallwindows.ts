// The small windows' commands as the back end answers them: the progress window's rows, an
// archive's listing, and the jobs handed to and back from the quick panel. A test sets what they
// answer in fake.state (mini, listings, handed).
import { CommandFailure, type FakeShell, type Handlers } from "../fake-shell";

export const MINI_ROWS = 3;
export const LIST_LIMIT = 5000;

export interface FakeListing {
  format: string;
  total?: number;
  entries?: { path: string; size: number; is_dir: boolean; encrypted: boolean }[];
  names_hidden?: boolean;
  encrypted?: boolean;
}

// A listing of `count` entries named in order, every `encryptedEvery`-th one encrypted.
export function generatedListing(count: number, encryptedEvery = 0): FakeListing {
  const entries = Array.from({ length: count }, (_, i) => ({
    path: i % 50 === 0 ? `folder-${i / 50}/` : `folder-${Math.floor(i / 50)}/file-${i}.txt`,
    size: i % 50 === 0 ? 0 : 1000 + i,
    is_dir: i % 50 === 0,
    encrypted: encryptedEvery > 0 && i % 50 !== 0 && i % encryptedEvery === 0,
  }));
  return { format: "zip", entries, encrypted: encryptedEvery > 0 };
}

const listings = (fake: FakeShell) => (fake.state.listings ??= {}) as Record<string, FakeListing | { fails: { code: string; message: string } }>;

export const smallWindowHandlers: Handlers = {
  // The jobs that started first; the rest only counted.
  mini_progress: (_args, fake) => {
    const rows = (fake.state.mini ?? []) as unknown[];
    return { rows: rows.slice(0, MINI_ROWS), more: Math.max(0, rows.length - MINI_ROWS) };
  },
  archive_list: (args, fake) => {
    const found = listings(fake)[args.path];
    if (!found) throw new CommandFailure({ code: "INPUT_NOT_FOUND", message: `input not found: ${args.path}` });
    if ("fails" in found) throw new CommandFailure(found.fails);
    const entries = found.names_hidden ? [] : (found.entries ?? []);
    return {
      format: found.format,
      total: found.total ?? entries.length,
      entries: entries.slice(0, LIST_LIMIT),
      truncated: entries.length > LIST_LIMIT,
      names_hidden: found.names_hidden === true,
      encrypted: found.encrypted === true || found.names_hidden === true,
    };
  },
  panel_take_jobs: (_args, fake) => {
    const handed = (fake.state.handed ?? []) as unknown[];
    fake.state.handed = [];
    return handed;
  },
  panel_release: (args, fake) => {
    fake.state.released = [...((fake.state.released ?? []) as string[]), ...args.jobIds];
    return null;
  },
};
