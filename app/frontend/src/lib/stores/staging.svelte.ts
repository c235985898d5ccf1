// What happens to paths that reach the page: staged for compressing, extracted, or staged as PDFs.
// A question to the user is a promise that its dialog settles; asking again answers the open
// question of the same kind "cancel" first, and so does closing its dialog.
import { SvelteSet } from "svelte/reactivity";
import type { PdfOpts } from "../../api/commands.gen";
import type { Settings } from "../../api/wire";
import { toCommandError, type CommandError, type Commands } from "../commands";
import { freshDraft, toCompressOpts, type CompressDraft, type PolicyView } from "../compress-opts";
import { baseName } from "../i18n/format";
import type { BlockedReason, PdfDraft } from "../pdf-opts";
import { looksLikeArchive } from "../texts/jobs";
import type { Destination } from "./settings.svelte";
import type { JobStore } from "./jobs.svelte";
import type { View } from "./status.svelte";

export type ArchiveChoice = "extract" | "compress" | "cancel";
export type EachChoice = "each" | "one" | "cancel";
export type OnlyChoice = "pdf" | "zip" | "cancel";
export type DropTarget = "main" | "compress" | "extract" | "inspect";

export interface StagingSettings extends PolicyView {
  value: Settings;
  askOutputFolder(destination: Destination): Promise<string | false | null>;
}

export interface StagingHost {
  commands: Commands;
  settings: StagingSettings;
  jobs: JobStore;
  setView(view: View): void;
}

interface Pending<Q, A> {
  question: Q;
  settle: (answer: A) => void;
}

// One open question of a kind at a time.
class QuestionSlot<Q, A> {
  open = $state<Pending<Q, A> | null>(null);

  constructor(private readonly cancelled: A) {}

  ask(question: Q): Promise<A> {
    this.answer(this.cancelled);
    return new Promise<A>((settle) => {
      this.open = { question, settle };
    });
  }

  answer(choice: A): void {
    const open = this.open;
    this.open = null;
    open?.settle(choice);
  }
}

export const isPdf = (path: string) => /\.pdf$/i.test(path);

export class ArchiveStaging {
  staged = $state<string[]>([]);
  // The staged paths the back end lists as folders, so that the list can show them as such.
  readonly folders = new SvelteSet<string>();
  draft: CompressDraft = $state(undefined as unknown as CompressDraft);
  stagedToCompress = $state(false);
  dragging = $state(false);
  dropTarget = $state<DropTarget>("main");
  private readonly archiveSlot = new QuestionSlot<{ path: string; format: string }, ArchiveChoice>("cancel");
  private readonly eachSlot = new QuestionSlot<{ folder: string | null; count: number }, EachChoice>("cancel");
  // Set by the window that has a PDF screen.
  pdf: PdfStaging | null = null;

  constructor(private readonly host: StagingHost) {
    this.draft = freshDraft(host.settings.value);
  }

  get question() {
    return this.archiveSlot.open?.question ?? null;
  }

  get eachQuestion() {
    return this.eachSlot.open?.question ?? null;
  }

  answer(choice: ArchiveChoice): void {
    this.archiveSlot.answer(choice);
  }

  answerEach(choice: EachChoice): void {
    this.eachSlot.answer(choice);
  }

  freshDraft(): CompressDraft {
    return freshDraft(this.host.settings.value);
  }

  opts() {
    return toCompressOpts(this.draft, this.host.settings);
  }

  async ask(paths: string[]): Promise<ArchiveChoice> {
    let format: unknown = null;
    try {
      format = await this.host.commands.archiveInput({ paths });
    } catch {
      format = null;
    }
    if (typeof format !== "string" || format === "" || paths.length === 0) return "compress";
    return this.archiveSlot.ask({ path: paths[0], format });
  }

  private stage(paths: string[]): void {
    const fresh = paths.filter((p, i) => typeof p === "string" && p !== "" && paths.indexOf(p) === i && !this.staged.includes(p));
    if (fresh.length === 0) return;
    if (this.staged.length === 0) this.draft = this.freshDraft();
    this.staged = [...this.staged, ...fresh];
    this.findFolders(fresh);
  }

  // A folder is what the back end lists as entries, or refuses as an empty folder; a file comes
  // back as itself. A failure leaves the path shown as a file.
  private findFolders(paths: string[]): void {
    for (const path of paths) {
      this.host.commands.eachItems({ paths: [path] }).then(
        (items) => {
          const listed = Array.isArray(items) ? items : [];
          if (this.staged.includes(path) && !(listed.length === 1 && listed[0] === path)) this.folders.add(path);
        },
        (failure: unknown) => {
          const error = toCommandError(failure);
          if (this.staged.includes(path) && error.code === "INVALID_ARGUMENT" && error.message.includes("the folder is empty")) this.folders.add(path);
        },
      );
    }
  }

  // Compresses into one ZIP, or one per item; false when the folder question was cancelled.
  private async compressWith(paths: string[], draft: CompressDraft, each: boolean): Promise<boolean> {
    const opts = toCompressOpts(draft, this.host.settings);
    if (opts.out_dir === null) {
      const folder = await this.host.settings.askOutputFolder("compress");
      if (folder === false) return false;
      opts.out_dir = folder;
    }
    if (each) await this.host.jobs.compressEach(paths, opts);
    else await this.host.jobs.compress(paths, opts);
    return true;
  }

  // With `onFailure`, an archive that cannot start is reported there and the rest still start.
  async extractAll(paths: string[], onFailure?: (failure: unknown) => void): Promise<void> {
    if (paths.length === 0) return;
    const folder = await this.host.settings.askOutputFolder("extract");
    if (folder === false) return;
    await this.extractEach(paths, folder, null, onFailure);
  }

  private async extractEach(paths: string[], destDir: string | null, flat: boolean | null, onFailure?: (failure: unknown) => void) {
    for (const path of paths) {
      try {
        await this.host.jobs.extract(path, null, destDir, flat);
      } catch (failure) {
        if (!onFailure) throw failure;
        onFailure(failure);
      }
    }
  }

  async compressEach(paths: string[], draft: CompressDraft = this.freshDraft()): Promise<boolean> {
    const items = await this.host.commands.eachItems({ paths });
    const list = Array.isArray(items) ? (items as string[]) : [];
    if (list.length === 1) {
      const choice = await this.ask(list);
      if (choice === "extract") {
        await this.extractAll(list);
        return true;
      }
      if (choice === "cancel") return false;
      return this.compressWith(list, draft, false);
    }
    if (this.host.settings.value.shell.confirm_each) {
      const folder = paths.length === 1 && !list.includes(paths[0]) ? baseName(paths[0]) : null;
      const choice = await this.eachSlot.ask({ folder, count: list.length });
      if (choice === "cancel") return false;
      if (choice === "one") return this.compressWith(paths, draft, false);
    }
    return this.compressWith(paths, draft, true);
  }

  async accept(paths: string[]): Promise<void> {
    const usable = paths.filter((p) => typeof p === "string" && p !== "");
    if (usable.length === 0) return;
    if (usable.every(looksLikeArchive)) await this.extractAll(usable);
    else this.stage(usable);
  }

  async stageForCompress(paths: string[]): Promise<void> {
    const usable = paths.filter((p) => typeof p === "string" && p !== "");
    if (usable.length === 0) return;
    if (this.host.settings.value.pdf.ask_when_only_pdf && usable.every(isPdf) && this.pdf) {
      const choice = await this.pdf.ask(usable);
      if (choice === "pdf") {
        this.host.setView("pdf");
        await this.pdf.accept(usable);
        return;
      }
      if (choice === "cancel") return;
    }
    if (this.staged.length === 0) this.stagedToCompress = true;
    this.stage(usable);
  }

  async start(): Promise<void> {
    const paths = [...this.staged];
    if (paths.length === 0) return;
    const choice = this.stagedToCompress ? "compress" : await this.ask(paths);
    if (choice === "cancel") return;
    if (choice === "extract") {
      this.clear();
      await this.extractAll(paths);
      return;
    }
    if (await this.compressWith(paths, $state.snapshot(this.draft), false)) this.clear();
  }

  async startEach(): Promise<void> {
    if (this.staged.length === 0) return;
    if (await this.compressEach([...this.staged], $state.snapshot(this.draft))) this.clear();
  }

  async quick(paths: string[]): Promise<void> {
    await this.compressWith(paths, this.freshDraft(), false);
  }

  async fromShell(paths: string[], toMain: boolean): Promise<void> {
    const choice = await this.ask(paths);
    if (choice === "extract") await this.extractAll(paths);
    else if (choice === "compress") {
      if (toMain) this.stage(paths);
      else await this.quick(paths);
    }
  }

  async fromShellEach(paths: string[], toMain: boolean): Promise<void> {
    if (toMain) this.stage(paths);
    else await this.compressEach(paths);
  }

  async extractDropped(dir: string, paths: string[], flat: boolean | null, onFailure?: (failure: unknown) => void): Promise<void> {
    await this.extractEach(paths, dir, flat, onFailure);
  }

  async compressDropped(dir: string, paths: string[], toMain: boolean): Promise<void> {
    if (toMain) {
      await this.stageForCompress(paths);
      this.draft.outDir = dir;
      return;
    }
    await this.compressWith(paths, { ...this.freshDraft(), outDir: dir }, false);
  }

  async compressEachDropped(dir: string, paths: string[], toMain: boolean): Promise<void> {
    if (toMain) {
      await this.stageForCompress(paths);
      this.draft.outDir = dir;
      return;
    }
    await this.compressEach(paths, { ...this.freshDraft(), outDir: dir });
  }

  stageWithPassword(paths: string[]): void {
    const draft = this.freshDraft();
    if (draft.mode === "none") draft.mode = "random";
    this.draft = draft;
    this.staged = paths.filter((p, i) => p !== "" && paths.indexOf(p) === i);
    this.stagedToCompress = true;
    this.folders.clear();
    this.findFolders(this.staged);
  }

  remove(path: string): void {
    this.staged = this.staged.filter((p) => p !== path);
    this.folders.delete(path);
    if (this.staged.length === 0) this.stagedToCompress = false;
  }

  clear(): void {
    this.staged = [];
    this.folders.clear();
    this.stagedToCompress = false;
    this.draft = this.freshDraft();
  }
}

export interface PdfInfo {
  size?: number;
  pages?: number;
  version?: string;
  encrypted?: boolean;
  handler?: string | null;
  open_without_password?: boolean;
  signed?: boolean;
  pdfa?: boolean;
  xfa?: boolean;
  has_forms?: boolean;
  [key: string]: unknown;
}

export interface PdfEntry {
  path: string;
  state: "reading" | "ok" | "error";
  info?: PdfInfo;
  knownRows?: number;
  error?: CommandError;
}

// The PDF staging reads its fresh draft, options and blocked reason from the screen's rules.
export interface PdfDraftSource {
  fresh(): PdfDraft;
  opts(draft: PdfDraft): PdfOpts;
  blocked(draft: PdfDraft, encryptable: readonly PdfInfo[]): BlockedReason | null;
}

export class PdfStaging {
  staged = $state<PdfEntry[]>([]);
  draft: PdfDraft = $state(undefined as unknown as PdfDraft);
  notPdf = $state(0);
  private readonly onlySlot = new QuestionSlot<{ paths: string[] }, OnlyChoice>("cancel");

  constructor(
    private readonly host: StagingHost,
    readonly source: PdfDraftSource,
  ) {
    this.draft = source.fresh();
  }

  get blocked(): BlockedReason | null {
    return this.source.blocked(this.draft, this.encryptable.map((e) => e.info ?? {}));
  }

  get onlyQuestion() {
    return this.onlySlot.open?.question ?? null;
  }

  get encryptable(): PdfEntry[] {
    return this.staged.filter((e) => e.state === "ok" && !e.info?.encrypted && !e.info?.signed);
  }

  ask(paths: string[]): Promise<OnlyChoice> {
    return this.onlySlot.ask({ paths });
  }

  answerOnly(choice: OnlyChoice): void {
    this.onlySlot.answer(choice);
  }

  async accept(paths: string[]): Promise<void> {
    const known = new Set(this.staged.map((e) => e.path));
    const fresh = paths.filter((p, i) => isPdf(p) && paths.indexOf(p) === i && !known.has(p));
    this.notPdf = paths.filter((p) => !isPdf(p)).length;
    if (fresh.length === 0) return;
    if (this.staged.length === 0) this.draft = this.source.fresh();
    this.staged = [...this.staged, ...fresh.map((path): PdfEntry => ({ path, state: "reading" }))];
    await Promise.all(fresh.map((path) => this.inspect(path)));
  }

  private async inspect(path: string): Promise<void> {
    try {
      const info = (await this.host.commands.pdfInspect({ path })) as PdfEntry["info"];
      let knownRows: number | undefined;
      if (info?.encrypted) {
        try {
          const found = (await this.host.commands.pdfCandidates({ path })) as { rows?: unknown[] } | null;
          if (Array.isArray(found?.rows)) knownRows = found.rows.length;
        } catch {
          knownRows = undefined;
        }
      }
      const entry = this.staged.find((e) => e.path === path);
      if (entry) Object.assign(entry, { state: "ok", info, knownRows });
    } catch (failure) {
      const entry = this.staged.find((e) => e.path === path);
      if (entry) Object.assign(entry, { state: "error", error: toCommandError(failure) });
    }
  }

  remove(path: string): void {
    this.staged = this.staged.filter((e) => e.path !== path);
    if (this.staged.length === 0) this.draft = this.source.fresh();
  }

  clear(): void {
    this.staged = [];
    this.notPdf = 0;
    this.draft = this.source.fresh();
  }

  async start(): Promise<void> {
    if (this.blocked !== null) return;
    const paths = this.encryptable.map((e) => e.path);
    if (paths.length === 0) return;
    const folder = await this.host.settings.askOutputFolder("pdf");
    if (folder === false) return;
    await this.host.jobs.pdfProtect(paths, { ...this.source.opts($state.snapshot(this.draft)), out_dir: folder });
    this.staged = this.staged.filter((e) => !paths.includes(e.path));
    if (this.staged.length === 0) this.clear();
  }

  // A copy without the password; a failed job that asked for the password gives way to it.
  async unprotect(path: string, password: string | null, replaces: string | null = null): Promise<void> {
    await this.host.jobs.pdfUnprotect(path, password);
    if (this.staged.some((e) => e.path === path)) this.remove(path);
    if (replaces) this.host.jobs.dismiss(replaces);
  }

  async fromShell(paths: string[]): Promise<void> {
    const folder = await this.host.settings.askOutputFolder("pdf");
    if (folder === false) return;
    await this.host.jobs.pdfProtect(paths, { out_dir: folder });
  }
}
