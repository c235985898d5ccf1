// What the quick panel does with one batch of launch requests from a file manager; it handles
// the compress, extract and PDF-protect kinds and leaves the others. Each step runs
// whatever an earlier one did: the requests have already left the back end's queue, so a failure
// only adds its own error and the other files are still handled.
import { toCommandError, type CommandError } from "./commands";
import type { LaunchGroups } from "./launch";
import type { JobStore } from "./stores/jobs.svelte";
import type { Destination } from "./stores/settings.svelte";
import type { ArchiveStaging, PdfStaging } from "./stores/staging.svelte";

export interface QuickLaunchHost {
  settings: { load(): Promise<void>; askOutputFolder(destination: Destination): Promise<string | false | null> };
  jobs: Pick<JobStore, "extract">;
  staging: ArchiveStaging;
  pdf: PdfStaging;
}

export async function handleQuickBatch(host: QuickLaunchHost, batch: LaunchGroups): Promise<CommandError[]> {
  const errors: CommandError[] = [];
  const step = async (work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (failure) {
      errors.push(toCommandError(failure));
    }
  };
  const { staging, pdf } = host;
  await step(() => host.settings.load());
  if (batch.compress.length) await step(() => staging.fromShell(batch.compress, false));
  if (batch.compressEach.length) await step(() => staging.fromShellEach(batch.compressEach, false));
  if (batch.extract.length) {
    let folder: string | false | null = false;
    await step(async () => (folder = await host.settings.askOutputFolder("extract")));
    if (folder !== false) for (const path of batch.extract) await step(() => host.jobs.extract(path, null, folder || null));
  }
  if (batch.pdfProtect.length) await step(() => pdf.fromShell(batch.pdfProtect));
  for (const r of batch.extractTo) for (const path of r.paths) await step(() => host.jobs.extract(path, null, r.dir, r.flat));
  for (const r of batch.compressHere) await step(() => staging.compressDropped(r.dir, r.paths, false));
  for (const r of batch.compressEachHere) await step(() => staging.compressEachDropped(r.dir, r.paths, false));
  return errors;
}
