// The organisation rules: the 13 keys in their order, the rules in force, comparing an edit with
// them, the policy file's content and the summary both views show.
import type { PolicyStatus } from "../api/wire";
import { t } from "./i18n/language.svelte";

// The 13 rules of a policy, without what the back end adds about them.
export type Rules = Omit<PolicyStatus, "locked" | "ignored" | "password_mode"> & { password_mode: "random" | "manual" | null };

export const RULE_KEYS: readonly (keyof Rules)[] = [
  "disallow_no_password",
  "password_mode",
  "min_password_length",
  "always_verify",
  "disable_purge",
  "disable_external_tools",
  "disable_ledger_unlock",
  "hide_support_links",
  "hide_from_capture",
  "disable_update_check",
  "backup_folder",
  "require_ledger_lock",
  "ledger_lock_max_grace_secs",
];

export type SwitchRule =
  | "disallow_no_password"
  | "always_verify"
  | "disable_purge"
  | "disable_external_tools"
  | "disable_ledger_unlock"
  | "hide_support_links"
  | "hide_from_capture"
  | "disable_update_check"
  | "require_ledger_lock";

export function emptyRules(): Rules {
  return {
    disallow_no_password: false,
    password_mode: null,
    min_password_length: null,
    always_verify: false,
    disable_purge: false,
    disable_external_tools: false,
    disable_ledger_unlock: false,
    hide_support_links: false,
    hide_from_capture: false,
    disable_update_check: false,
    backup_folder: null,
    require_ledger_lock: false,
    ledger_lock_max_grace_secs: null,
  };
}

const wholeOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : null);

// The empty rules overlaid with the same keys of a policy (a policy file's or the one in force);
// a value of another type counts as unset.
export function rulesOf(policy: Partial<PolicyStatus> | Record<string, unknown> | null | undefined): Rules {
  const rules = emptyRules();
  if (!policy || typeof policy !== "object") return rules;
  const p = policy as Record<string, unknown>;
  for (const key of RULE_KEYS) {
    const value = p[key];
    switch (key) {
      case "password_mode":
        rules.password_mode = value === "random" || value === "manual" ? value : null;
        break;
      case "min_password_length":
      case "ledger_lock_max_grace_secs":
        rules[key] = wholeOrNull(value);
        break;
      case "backup_folder":
        rules.backup_folder = typeof value === "string" ? value : null;
        break;
      default:
        rules[key] = value === true;
    }
  }
  return rules;
}

export const rulesInForce = (policy: PolicyStatus | null): Rules => rulesOf(policy);

export function unchanged(edited: Rules, inForce: Rules): boolean {
  return RULE_KEYS.every((key) => edited[key] === inForce[key]);
}

// The committed text of the shortest-length field: a number clamped to 8..64, anything else 8.
export function shortestLength(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isFinite(n) ? Math.min(64, Math.max(8, n)) : 8;
}

export function backupFolderOf(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

// The members of the machine's policy file, in its order, for the rules that are set.
export function policyMembers(rules: Rules): Record<string, number | string> {
  const out: Record<string, number | string> = {};
  if (rules.disallow_no_password) out.DisallowNoPassword = 1;
  if (rules.password_mode !== null) out.PasswordMode = rules.password_mode;
  if (rules.min_password_length !== null && rules.min_password_length !== 0) out.MinPasswordLength = rules.min_password_length;
  if (rules.always_verify) out.AlwaysVerify = 1;
  if (rules.disable_purge) out.DisablePurge = 1;
  if (rules.disable_external_tools) out.DisableExternalTools = 1;
  if (rules.disable_ledger_unlock) out.DisableLedgerUnlock = 1;
  if (rules.hide_support_links) out.HideSupportLinks = 1;
  if (rules.hide_from_capture) out.HideFromCapture = 1;
  if (rules.disable_update_check) out.DisableUpdateCheck = 1;
  if (rules.require_ledger_lock) out.RequireLedgerLock = 1;
  if (rules.ledger_lock_max_grace_secs !== null) out.LedgerLockMaxGraceSecs = rules.ledger_lock_max_grace_secs;
  if (rules.backup_folder !== null && rules.backup_folder !== "") out.BackupFolder = rules.backup_folder;
  return out;
}

export const setsAnyRule = (rules: Rules): boolean => Object.keys(policyMembers(rules)).length > 0;

export const policyFileContent = (rules: Rules): string => JSON.stringify(policyMembers(rules), null, 2);

export function policySummary(rules: Rules): string[] {
  const out: string[] = [];
  if (rules.disallow_no_password) out.push(t("polNoPassword"));
  if (rules.password_mode !== null) {
    out.push(t("polMethod", { method: t(rules.password_mode === "manual" ? "polTyped" : "polGenerated") }));
  }
  if (rules.min_password_length !== null && rules.min_password_length !== 0) {
    out.push(t("polMinLength", { min_password_length: rules.min_password_length }));
  }
  if (rules.always_verify) out.push(t("polVerify"));
  if (rules.disable_purge) out.push(t("polPurge"));
  if (rules.disable_external_tools) out.push(t("polTools"));
  if (rules.disable_ledger_unlock) out.push(t("polLedgerUnlock"));
  if (rules.hide_support_links) out.push(t("polLinks"));
  if (rules.hide_from_capture) out.push(t("polCapture"));
  if (rules.disable_update_check) out.push(t("polUpdates"));
  if (rules.backup_folder !== null && rules.backup_folder !== "") out.push(t("polBackup", { backup_folder: rules.backup_folder }));
  if (rules.require_ledger_lock) out.push(t("polLock"));
  if (rules.ledger_lock_max_grace_secs !== null) out.push(t("polGrace", { secs: rules.ledger_lock_max_grace_secs }));
  return out;
}

export const GRACE_CHOICES: readonly { value: number; label: "orgEveryTime" | "org1Minute" | "org5Minutes" | "org15Minutes" | "org1Hour" }[] = [
  { value: 0, label: "orgEveryTime" },
  { value: 60, label: "org1Minute" },
  { value: 300, label: "org5Minutes" },
  { value: 900, label: "org15Minutes" },
  { value: 3600, label: "org1Hour" },
];
