// Export and import of the settings file through the system's dialogs. A cancelled dialog sends
// nothing; a refused file changes nothing.
import { toCommandError } from "../commands";
import { baseName } from "../i18n/format";
import { t } from "../i18n/language.svelte";
import type { Page } from "../page";
import type { DialogFilter } from "../shell";
import { failureText } from "../texts/errors";
import { showToast } from "../ui/toast";

type FilePage = Pick<Page, "shell" | "commands" | "settings" | "status">;

const filters = (): DialogFilter[] => [{ name: t("settingsFilter"), extensions: ["json"] }];


function failed(failure: unknown): void {
  showToast({ kind: "error", title: failureText(toCommandError(failure)) });
}

export async function exportSettings(page: FilePage): Promise<void> {
  let path: string | null;
  try {
    path = await page.shell.saveDialog({ defaultPath: "kesra-zip-settings.json", filters: filters() });
  } catch (failure) {
    failed(failure);
    return;
  }
  if (!path) return;
  try {
    await page.commands.settingsExport({ path });
    showToast({ kind: "success", title: t("settingsExported"), description: path });
  } catch (failure) {
    failed(failure);
  }
}

export async function importSettings(page: FilePage): Promise<void> {
  let answer: string | string[] | null;
  try {
    answer = await page.shell.openDialog({ multiple: false, filters: filters() });
  } catch (failure) {
    failed(failure);
    return;
  }
  const path = Array.isArray(answer) ? answer[0] : answer;
  if (!path) return;
  try {
    await page.commands.settingsImport({ path });
  } catch (failure) {
    failed(failure);
    return;
  }
  try {
    await page.settings.load();
    await page.status.refreshKesra();
    showToast({ kind: "success", title: t("settingsImported"), description: baseName(path) });
  } catch (failure) {
    failed(failure);
  }
}
