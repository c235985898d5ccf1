// Copies through the web view's own clipboard (hashes, commands, organisation texts; passwords go
// through the back end). A refusal is said in the page's language; the engine's reason is English.
import { t } from "./i18n/language.svelte";
import { showToast } from "./ui/toast";

export async function copyInPage(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    showToast({ kind: "error", title: t("copyRefused") });
    return false;
  }
}
