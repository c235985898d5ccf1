// The notices the main window shows once per run of its start-up checks: a settings file that
// could not be read, work the last run left unfinished, and the offer of the right-click menu.
import type { KesraStatus } from "../api/wire";
import { toCommandError } from "./commands";
import { t } from "./i18n/language.svelte";
import type { Page } from "./page";
import { failureText } from "./texts/errors";
import { showToast } from "./ui/toast";

export function damagedSettingsNotice(kesra: KesraStatus | null): void {
  const path = kesra?.unreadable_settings;
  if (!path) return;
  showToast({ kind: "warning", title: t("damagedSettings", { path }), duration: 15000 });
}

export async function interruptedNotice(page: Pick<Page, "commands" | "status">): Promise<void> {
  let counts;
  try {
    counts = await page.commands.interruptedNoticeTake();
  } catch {
    return;
  }
  const n = (v: unknown) => (typeof v === "number" && v > 0 ? v : 0);
  const interrupted = n(counts?.interrupted);
  const recovered = n(counts?.recovered);
  const notRun = n(counts?.not_run);
  const lines: string[] = [];
  if (interrupted) lines.push(t("interruptedLine", { count: interrupted }));
  if (recovered) lines.push(t("recoveredLine", { count: recovered }));
  if (notRun) lines.push(t("notRunLine", { count: notRun }));
  if (lines.length === 0) return;
  const action = notRun
    ? { label: t("runAgain"), onClick: () => void page.commands.queueRerun().catch(() => {}) }
    : interrupted
      ? { label: t("viewLedger"), onClick: () => (page.status.view = "ledger") }
      : undefined;
  showToast({
    kind: "warning",
    title: t("interruptedTitle"),
    description: lines.join("\n"),
    duration: 20000,
    action,
  });
}

export async function menuOffer(page: Pick<Page, "commands">): Promise<void> {
  let offered = false;
  try {
    offered = (await page.commands.linuxMenuOffer()) === true;
  } catch {
    offered = false;
  }
  if (!offered) return;
  showToast({
    kind: "plain",
    title: t("menuOfferTitle"),
    description: t("menuOfferDescription"),
    duration: "infinite",
    action: {
      label: t("menuAdd"),
      onClick: () => {
        page.commands.linuxMenuAdd().then(
          () => showToast({ kind: "success", title: t("menuAdded") }),
          (failure) => showToast({ kind: "error", title: failureText(toCommandError(failure)) }),
        );
      },
    },
    cancel: { label: t("menuDontAdd"), onClick: () => {} },
  });
}
