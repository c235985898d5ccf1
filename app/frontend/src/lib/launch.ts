// Launch requests of a window: files handed over by a file manager, a second start or another
// window. The back end queues them per window and emits "shell://request"; the intake collects a
// burst once, groups it by kind and gives the groups to the window's own handling.
import { after } from "./clock";
import type { Commands } from "./commands";
import type { Listen, Unlisten } from "./shell";

export interface FolderEntry {
  dir: string;
  paths: string[];
}

export interface ExtractToEntry extends FolderEntry {
  flat: boolean | null;
}

export interface LaunchGroups {
  compress: string[];
  compressEach: string[];
  extract: string[];
  inspect: string[];
  stage: string[];
  org: string[];
  extractTo: ExtractToEntry[];
  compressHere: FolderEntry[];
  compressEachHere: FolderEntry[];
  pdfProtect: string[];
  pdfUnprotect: string[];
}

export type LaunchHandler = (groups: LaunchGroups) => Promise<void> | void;

export interface IntakeHost {
  commands: Pick<Commands, "takeLaunchRequests">;
  listen: Listen;
}

export const INTAKE_DELAY_MS = 400;

const PATH_GROUPS = {
  compress: "compress",
  compress_each: "compressEach",
  extract: "extract",
  inspect: "inspect",
  stage: "stage",
  org: "org",
  pdf_protect: "pdfProtect",
  pdf_unprotect: "pdfUnprotect",
} as const;

// Groups whose paths are taken once, the first occurrence keeping its place.
const DISTINCT: ReadonlySet<keyof LaunchGroups> = new Set(["compress", "compressEach", "stage", "pdfProtect", "pdfUnprotect"]);

export function emptyGroups(): LaunchGroups {
  return {
    compress: [],
    compressEach: [],
    extract: [],
    inspect: [],
    stage: [],
    org: [],
    extractTo: [],
    compressHere: [],
    compressEachHere: [],
    pdfProtect: [],
    pdfUnprotect: [],
  };
}

export function groupsEmpty(groups: LaunchGroups): boolean {
  return Object.values(groups).every((list: unknown[]) => list.length === 0);
}

const pathsOf = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((p): p is string => typeof p === "string" && p !== "") : [];

// A request of an unknown kind, without paths or without its folder is left out.
export function groupRequests(requests: unknown): LaunchGroups {
  const groups = emptyGroups();
  for (const request of Array.isArray(requests) ? requests : []) {
    if (typeof request !== "object" || request === null) continue;
    const { kind, paths: given, dir, flat } = request as Record<string, unknown>;
    const paths = pathsOf(given);
    if (paths.length === 0 || typeof kind !== "string") continue;
    if (Object.hasOwn(PATH_GROUPS, kind)) {
      groups[PATH_GROUPS[kind as keyof typeof PATH_GROUPS]].push(...paths);
      continue;
    }
    if (typeof dir !== "string" || dir === "") continue;
    if (kind === "extract_to") groups.extractTo.push({ dir, paths, flat: typeof flat === "boolean" ? flat : null });
    else if (kind === "compress_here") groups.compressHere.push({ dir, paths });
    else if (kind === "compress_each_here") groups.compressEachHere.push({ dir, paths });
  }
  for (const key of DISTINCT) {
    const list = groups[key] as string[];
    (groups[key] as string[]) = list.filter((p, i) => list.indexOf(p) === i);
  }
  return groups;
}

// Collects 400 ms after the last "shell://request" (and once after it starts), only while ready;
// requests that arrive while not ready stay queued in the back end. Returns the stop.
export function startLaunchIntake(
  host: IntakeHost,
  handler: LaunchHandler,
  ready: () => boolean,
  delayMs: number = INTAKE_DELAY_MS,
): () => void {
  let stopped = false;
  let cancel: (() => void) | null = null;

  async function collect() {
    cancel = null;
    if (stopped || !ready()) return;
    let requests: unknown;
    try {
      requests = await host.commands.takeLaunchRequests();
    } catch {
      // Nothing was taken that can be handled; the next request collects again.
      return;
    }
    const groups = groupRequests(requests);
    if (stopped || groupsEmpty(groups)) return;
    await handler(groups);
  }

  function schedule() {
    cancel?.();
    cancel = after(delayMs, () => void collect().catch((error) => console.error("launch handling failed", error)));
  }

  const unlisten = host.listen("shell://request", () => {
    if (!stopped) schedule();
  });
  schedule();
  return () => {
    stopped = true;
    cancel?.();
    cancel = null;
    unlisten();
  };
}

export interface MainLaunchHost {
  setView(view: "archive" | "pdf"): void;
  setOrgFile(path: string): void;
  loadSettings(): Promise<void>;
  settings(): { shell: { compress_mode: string }; password: { mode: string } };
  identify(paths: string[]): Promise<void>;
  pdf: { accept(paths: string[]): Promise<void> };
  staging: {
    stageWithPassword(paths: string[]): void;
    fromShell(paths: string[], toMain: boolean): Promise<void>;
    fromShellEach(paths: string[], toMain: boolean): Promise<void>;
    extractAll(paths: string[], onFailure?: (failure: unknown) => void): Promise<void>;
    extractDropped(dir: string, paths: string[], flat: boolean | null, onFailure?: (failure: unknown) => void): Promise<void>;
    compressDropped(dir: string, paths: string[], toMain: boolean): Promise<void>;
    compressEachDropped(dir: string, paths: string[], toMain: boolean): Promise<void>;
  };
  fail(failure: unknown): void;
}

const ARCHIVE_GROUPS = ["compress", "compressEach", "extract", "inspect", "stage", "extractTo", "compressHere", "compressEachHere"] as const;

// The main window's handling. Every step runs even when an earlier one failed: the requests are
// already out of the back end's queue, so stopping would lose the rest without a word.
export function mainLaunchHandler(host: MainLaunchHost): LaunchHandler {
  const step = async (work: () => Promise<void> | void) => {
    try {
      await work();
    } catch (failure) {
      host.fail(failure);
    }
  };
  return async (g) => {
    if (g.org.length > 0) host.setOrgFile(g.org[0]);
    if (g.pdfProtect.length > 0 || g.pdfUnprotect.length > 0) {
      host.setView("pdf");
      await step(async () => {
        await host.loadSettings();
        await host.pdf.accept([...g.pdfProtect, ...g.pdfUnprotect]);
      });
    }
    if (!ARCHIVE_GROUPS.some((key) => g[key].length > 0)) return;
    host.setView("archive");
    await step(() => host.loadSettings());
    const toMain = () => {
      const s = host.settings();
      return s.shell.compress_mode === "main" || s.password.mode === "manual";
    };
    const s = host.staging;
    if (g.inspect.length > 0) await step(() => host.identify(g.inspect));
    if (g.stage.length > 0) await step(() => s.stageWithPassword(g.stage));
    if (g.compress.length > 0) await step(() => s.fromShell(g.compress, toMain()));
    if (g.compressEach.length > 0) await step(() => s.fromShellEach(g.compressEach, toMain()));
    // One archive that cannot start does not keep back the others of its group.
    const fail = (failure: unknown) => host.fail(failure);
    if (g.extract.length > 0) await step(() => s.extractAll(g.extract, fail));
    for (const e of g.extractTo) await step(() => s.extractDropped(e.dir, e.paths, e.flat, fail));
    for (const e of g.compressHere) await step(() => s.compressDropped(e.dir, e.paths, toMain()));
    for (const e of g.compressEachHere) await step(() => s.compressEachDropped(e.dir, e.paths, toMain()));
  };
}
