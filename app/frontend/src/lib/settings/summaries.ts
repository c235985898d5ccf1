// The one-line summary under each settings category in the category list.
import type { KesraStatus, OutputLocation, Settings, ShellStatus } from "../../api/wire";
import { baseName } from "../i18n/format";
import { t } from "../i18n/language.svelte";
import type { MessageKey } from "../i18n/messages";
import type { CategoryId } from "./categories";

export interface SummaryInput {
  settings: Settings;
  // None while `lock_status` has not answered (or failed).
  identityOn: boolean | null;
  kesra: KesraStatus | null;
  shell: ShellStatus | null;
  version: string;
}

const LINUX_ITEMS = ["compress", "compress_each", "extract", "identify", "list", "pdf_protect", "pdf_unprotect"];
const OTHER_ITEMS = [...LINUX_ITEMS, "drop_extract_here", "drop_extract_to", "drop_compress", "drop_compress_each"];

const MODE_TEXTS: Record<string, MessageKey> = {
  none: "methodNone",
  random: "methodRandom",
  fixed: "modeDefault",
  manual: "methodManual",
  ask: "methodChooseEachTime",
};


function place(location: OutputLocation, folder: string | null): string {
  if (location === "folder" && folder) return baseName(folder);
  return location === "ask" ? t("summaryAsksSave") : t("summaryNextOriginal");
}

function modeText(mode: string): string {
  const key = MODE_TEXTS[mode];
  return key ? t(key) : "";
}

function choiceText(value: string, texts: Record<string, string>): string {
  return texts[value] ?? value;
}

function parts(id: CategoryId, input: SummaryInput): string[] {
  const s = input.settings;
  switch (id) {
    case "compress":
      return [modeText(s.password.mode), place(s.output.location, s.output.folder)];
    case "extract":
      if (s.extract.destination === "folder" && s.extract.folder) return [baseName(s.extract.folder)];
      return [s.extract.destination === "ask" ? t("summaryAsksExtract") : t("summaryNextArchive")];
    case "pdf":
      return [modeText(s.pdf.password_mode), place(s.pdf.output.location, s.pdf.output.folder)];
    case "protect":
      return [
        input.identityOn === null ? "" : t(input.identityOn ? "summaryCheckOn" : "summaryCheckOff"),
        t("summaryClearAfter", { n: s.clipboard.clear_after_secs }),
      ];
    case "backup":
      return [
        t(input.kesra?.recovery_key_created_at ? "summaryKeyMade" : "summaryNoKey"),
        t(s.backup.auto_dir ? "summaryAutoOn" : "summaryAutoOff"),
      ];
    case "shell": {
      const linux = (input.shell?.platform ?? "linux") === "linux";
      if (linux && input.shell?.classic_menu !== true) return [t("summaryOff")];
      const hidden = new Set(s.shell.hidden_items);
      const n = (linux ? LINUX_ITEMS : OTHER_ITEMS).filter((item) => !hidden.has(item)).length;
      return [t("summaryItemsShown", { n })];
    }
    case "share":
      return [t("summaryShare")];
    case "notify":
      return [
        t(s.notify.on_complete ? "summaryTells" : "summaryNoTell"),
        s.jobs.mode === "queue" ? t("summaryOneAtATime") : t("summaryUpTo", { n: s.jobs.max_parallel }),
      ];
    case "display": {
      const theme = choiceText(s.theme, { system: t("choiceAuto"), light: t("choiceLight"), dark: t("choiceDark") });
      const language = choiceText(s.ui.language, {
        auto: t("choiceAuto"),
        ja: t("languageJapanese"),
        en: t("languageEnglish"),
      });
      return [t("summaryTheme", { v: theme }), t("summaryLanguage", { v: language })];
    }
    case "org":
      return [];
    case "about":
      return [];
  }
}

function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function categorySummary(id: CategoryId, input: SummaryInput): string {
  if (id === "about") return input.version ? t("productVersion", { version: input.version }) : "";
  return capitalise(
    parts(id, input)
      .filter((p) => p !== "")
      .join(t("summaryJoin")),
  );
}
