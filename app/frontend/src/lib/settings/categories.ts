// The settings categories: which are shown, in which order, and their labels.
import type { ShellStatus } from "../../api/wire";
import { t } from "../i18n/language.svelte";
import type { MessageKey } from "../i18n/messages";

export const CATEGORY_IDS = [
  "compress",
  "extract",
  "pdf",
  "protect",
  "backup",
  "shell",
  "share",
  "notify",
  "display",
  "org",
  "about",
] as const;

export type CategoryId = (typeof CATEGORY_IDS)[number];

export interface Visibility {
  // None until `shell_status` answered; the file-manager category waits for it.
  shell: ShellStatus | null;
  portable: boolean;
}

export function isCategoryId(id: unknown): id is CategoryId {
  return typeof id === "string" && (CATEGORY_IDS as readonly string[]).includes(id);
}

export function visibleCategories({ shell, portable }: Visibility): CategoryId[] {
  return CATEGORY_IDS.filter((id) => {
    if (id === "shell") return shell?.supported === true;
    if (id === "org") return !portable;
    return true;
  });
}

const LABELS: Record<Exclude<CategoryId, "shell">, MessageKey> = {
  compress: "miniCompress",
  extract: "miniExtract",
  pdf: "navPdf",
  protect: "catProtect",
  backup: "catBackup",
  share: "catShare",
  notify: "catNotify",
  display: "catDisplay",
  org: "catOrg",
  about: "catAbout",
};

export function categoryLabel(id: CategoryId, shell: ShellStatus | null): string {
  if (id === "shell") return t(shell && shell.platform !== "linux" ? "fmMenu" : "catShellLinux");
  return t(LABELS[id]);
}
