// Opening the ledger again from a screen shown in its place: the answer becomes the status, so the
// screen follows a changed problem; a ready ledger runs the start-up again.
import { toCommandError } from "../commands";
import { t } from "../i18n/language.svelte";
import type { MessageKey } from "../i18n/messages";
import type { Page } from "../page";
import { statusOf } from "../stores/status.svelte";
import { failureText } from "../texts/errors";

// The line to show when the ledger is not back (`notYet`, or the failure's text), else null.
export async function reopenLedger(
  page: Pick<Page, "status" | "commands">,
  notYet: MessageKey,
  onRecovered: () => Promise<void>,
): Promise<string | null> {
  try {
    const answer = statusOf(await page.commands.kesraReopen());
    page.status.status = answer;
    if (!answer.ready) return t(notYet);
    await onRecovered();
    return null;
  } catch (failure) {
    return failureText(toCommandError(failure));
  }
}
