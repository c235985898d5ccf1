// The one way a settings control stores its value: one merge patch per change, then the ledger
// status again (some settings show there). Failures end in a toast; the caller never sees one.
import type { Settings } from "../../api/wire";
import { toCommandError } from "../commands";
import { usePage, type Page } from "../page";
import { failureText } from "../texts/errors";
import { showToast } from "../ui/toast";

export type SettingChange = (draft: Settings) => void;

// The names of an object's stored flags: the keys whose values are booleans.
export type FlagOf<G> = { [K in keyof G]: G[K] extends boolean ? K : never }[keyof G];

export async function changeSetting(change: SettingChange, page: Pick<Page, "settings" | "status"> = usePage()): Promise<void> {
  try {
    await page.settings.update(change);
    await page.status.refreshKesra();
  } catch (failure) {
    showToast({ kind: "error", title: failureText(toCommandError(failure)) });
  }
}
