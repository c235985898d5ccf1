// What one page holds once: its shell, command layer, stores, unlock prompt and theme follower.
// The stores live outside the view tree, so a language switch rebuilds the views and keeps them.
import { layer, type CommandLayer, type Commands } from "./commands";
import { setLanguage } from "./i18n/language.svelte";
import { pdfDraftSource } from "./pdf-opts";
import { UnlockPrompt } from "./lock/unlock-prompt.svelte";
import type { Listen, Shell } from "./shell";
import { resultSlots } from "./job-results";
import { IdentifyStore } from "./stores/identify.svelte";
import { JobStore } from "./stores/jobs.svelte";
import { LedgerPageStore } from "./stores/ledger.svelte";
import { LedgerUnlockStore, PasswordAskQueue } from "./stores/questions.svelte";
import { SettingsStore } from "./stores/settings.svelte";
import { ArchiveStaging, PdfStaging } from "./stores/staging.svelte";
import { AppStatusStore } from "./stores/status.svelte";
import type { ThemeFollower } from "./theme";

export interface Page {
  shell: Shell;
  layer: CommandLayer;
  commands: Commands;
  status: AppStatusStore;
  settings: SettingsStore;
  prompt: UnlockPrompt;
  theme: ThemeFollower;
  jobs: JobStore;
  // The ledger list; `ledger.refresh()` is the one call that reloads it.
  ledger: LedgerPageStore;
  staging: ArchiveStaging;
  pdfStaging: PdfStaging;
  identify: IdentifyStore;
  unlock: LedgerUnlockStore;
  asks: PasswordAskQueue;
}

let current: Page | null = null;

// The language the back end decides; a failure or any other answer gives Japanese.
export async function applyBackendLanguage(commands: Commands): Promise<void> {
  let answer: unknown = "ja";
  try {
    answer = await commands.appLocale();
  } catch {
    answer = "ja";
  }
  setLanguage(answer);
}

export function createPage(shell: Shell, theme: ThemeFollower, root: HTMLElement): Page {
  layer.bind(shell.invoke);
  const commands = layer.commands;
  const listen: Listen = (name, handler) => shell.listen(name, handler);
  const status = new AppStatusStore({ commands, listen, root });
  const settings = new SettingsStore({
    commands,
    openDialog: (options) => shell.openDialog(options),
    setTheme: (mode) => theme.set(mode),
    applyLanguage: () => applyBackendLanguage(commands),
  });
  const jobs = new JobStore({ commands, listen });
  const stagingHost = { commands, settings, jobs, setView: (view: Page["status"]["view"]) => (status.view = view) };
  const staging = new ArchiveStaging(stagingHost);
  const pdfStaging = new PdfStaging(stagingHost, pdfDraftSource(settings, () => status.defaultPassword.pdf));
  staging.pdf = pdfStaging;
  const ledger = new LedgerPageStore({ commands });
  // A job that ended reloads the list with the rows loaded so far.
  resultSlots.refreshLedger = () => void ledger.refresh({ keepLoaded: true });
  const unlock = new LedgerUnlockStore({ commands, jobs, listen });
  const prompt = new UnlockPrompt(layer);
  // A check given up while the lock holds the ledger hides what the list showed from before it.
  prompt.onGivenUp((lock) => {
    if (!lock || (lock.on && !lock.needs_method && !lock.in_grace)) ledger.hideLocked();
  });
  const page: Page = {
    shell,
    layer,
    commands,
    theme,
    status,
    settings,
    prompt,
    jobs,
    ledger,
    staging,
    pdfStaging,
    identify: new IdentifyStore(commands),
    unlock,
    asks: new PasswordAskQueue(jobs, unlock),
  };
  current = page;
  return page;
}

export function usePage(): Page {
  if (!current) throw new Error("the page has not started");
  return current;
}
