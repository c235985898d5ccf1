// The rows of the saved-passwords dialog as the back end lists them, and their usage line.
import type { SavedPassword } from "../../api/commands.gen";
import { formatDateTime } from "../i18n/format";
import { t } from "../i18n/language.svelte";

export type SavedPasswordRow = SavedPassword;

// Rows of a list answer; anything not shaped as a row is left out.
export function savedRowsOf(answer: unknown): SavedPasswordRow[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((r): r is Record<string, unknown> => typeof r === "object" && r !== null && typeof r.id === "string")
    .map((r) => ({
      id: r.id as string,
      label: typeof r.label === "string" ? r.label : "",
      archives: Number(r.archives) || 0,
      created_at: typeof r.created_at === "string" ? r.created_at : "",
      last_used_at: typeof r.last_used_at === "string" ? r.last_used_at : null,
      use_count: Number(r.use_count) || 0,
    }));
}

export function savedUsageLine(row: SavedPasswordRow): string {
  const used = row.last_used_at ? t("savedPwLastUsed", { date: formatDateTime(row.last_used_at) }) : t("savedPwNotUsed");
  return `${t("savedPwUsage", { archives: row.archives, count: row.use_count })} ・ ${used}`;
}
