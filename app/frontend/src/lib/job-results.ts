// What the main window does when one of its jobs ends: refresh the ledger, copy a new password,
// and tell the user, by the after-job settings the end event carried (else the current ones).
import { toCommandError } from "./commands";
import { t } from "./i18n/language.svelte";
import { revealAndReport } from "./stores/settings.svelte";
import { outcomeOf, type After, type JobRecord } from "./stores/jobs-reducer";
import type { JobHooks, JobStore } from "./stores/jobs.svelte";
import type { AppStatusStore } from "./stores/status.svelte";
import type { SettingsStore } from "./stores/settings.svelte";
import type { Commands } from "./commands";
import { compressEachSummary, passwordSourceText } from "./texts/jobs";
import { failureText } from "./texts/errors";
import { showToast } from "./ui/toast";

export interface ResultHost {
  commands: Commands;
  status: AppStatusStore;
  settings: SettingsStore;
  jobs: JobStore;
  // Extractions that want a password go to the password prompt.
  askPassword(record: JobRecord): void;
}

// Filled in by the page's stores and the main root: the ledger list's refresh keeping the rows
// loaded, and for a LEDGER_LOCKED failure of a job that can run again, the unlock prompt and then
// the retry, true when it took the failure; while empty the failure shows as any other.
export const resultSlots: {
  refreshLedger: (() => void) | null;
  retryAfterUnlock: ((record: JobRecord) => boolean) | null;
} = { refreshLedger: null, retryAfterUnlock: null };

function afterOf(record: JobRecord, host: ResultHost): After {
  return record.after ?? host.settings.afterJobDefaults();
}

function refresh(host: ResultHost): void {
  resultSlots.refreshLedger?.();
  void host.status.refreshKesra();
}

export function resultHandlers(host: ResultHost): JobHooks {
  return {
    onCompressed: (record) => {
      refresh(host);
      const { on_complete, auto_copy } = afterOf(record, host);
      const report = outcomeOf(record, "compress");
      if (!report?.encrypted) {
        if (on_complete) showToast({ kind: "success", title: t("zipCreated"), description: t("zipNoPassword") });
        return;
      }
      if (!auto_copy) {
        if (on_complete) showToast({ kind: "success", title: t("encryptedZipCreated") });
        return;
      }
      host.status.copyPassword(report.id).then(
        (secs) => {
          if (on_complete) {
            showToast({ kind: "success", title: t("encryptedZipCreated"), description: t("passwordCopied", { secs }) });
          }
        },
        (failure) => showToast({ kind: "error", title: failureText(toCommandError(failure)) }),
      );
    },
    onCompressedEach: (record) => {
      refresh(host);
      const each = outcomeOf(record, "compress_each");
      if (!each) return;
      const title = compressEachSummary(each);
      if (each.failed > 0) showToast({ kind: "warning", title });
      else if (afterOf(record, host).on_complete) showToast({ kind: "success", title });
    },
    onPdfDone: (record) => {
      refresh(host);
      if (!afterOf(record, host).on_complete) return;
      if (record.kind === "pdf_protect_each") {
        const failed = record.outcome?.failed ?? 0;
        showToast({ kind: failed > 0 ? "warning" : "success", title: t("pdfEachSummary", { ok: record.outcome?.succeeded ?? 0, failed }) });
      } else if (record.kind === "pdf_protect") {
        const encrypted = record.outcome?.encrypted === true;
        showToast({ kind: "success", title: t(encrypted ? "pdfEncrypted" : "pdfRestricted") });
      } else showToast({ kind: "success", title: t("pdfUnprotected") });
    },
    onExtracted: (record) => {
      if (!afterOf(record, host).on_complete) return;
      const extract = outcomeOf(record, "extract");
      const dest = extract?.dest;
      showToast({
        kind: "success",
        title: t("extracted"),
        description: passwordSourceText(extract?.matched) ?? undefined,
        action: dest ? { label: t("openExtractionFolder"), onClick: () => void revealAndReport(host.commands, dest) } : undefined,
      });
    },
    onFailed: (record) => {
      const error = record.error;
      if (!error) return;
      if (record.kind === "extract" && (error.code === "NO_PASSWORD" || error.code === "WRONG_PASSWORD")) {
        host.askPassword(record);
        return;
      }
      if (error.code === "CANCELLED") return;
      if (error.code === "LEDGER_LOCKED" && host.jobs.canRetry(record) && resultSlots.retryAfterUnlock?.(record)) return;
      showToast({ kind: "error", title: failureText(error) });
    },
    onListedEnd: () => refresh(host),
  };
}
