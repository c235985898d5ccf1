// The compress draft and what follows from it: the options record sent with a start, the rules
// that block the start, the methods the machine policy allows, the summary line and the strength
// level of an estimate.
import type { CompressOpts } from "../api/commands.gen";
import type { PasswordMode, PolicyStatus, Settings } from "../api/wire";
import { baseName } from "./i18n/format";
import { t } from "./i18n/language.svelte";
import type { MessageKey } from "./i18n/messages";

export type Level = "store" | "fast" | "normal" | "max";

export interface CompressDraft {
  mode: PasswordMode;
  manualPassword: string;
  length: number;
  symbols: boolean;
  excludeLookalikes: boolean;
  verify: boolean;
  level: Level;
  stamp: boolean;
  note: string;
  purge: boolean;
  confirmPurge: boolean;
  outDir: string;
  nameTemplate: string;
}

// A purge always reads the archive back first; the back end holds the same rule, the page shows it.
export function purgeVerifies(verify: boolean, purge: boolean): boolean {
  return verify || purge;
}

// What of the machine policy the options read (the settings store answers these).
export interface PolicyView {
  isLocked(key: string): boolean;
  isPasswordModeAllowed(mode: string): boolean;
  minPasswordLength(): number;
  policy?: PolicyStatus | null;
}

export function freshDraft(s: Settings): CompressDraft {
  return {
    mode: s.password.mode,
    manualPassword: "",
    length: s.password.length,
    symbols: s.password.symbols,
    excludeLookalikes: s.password.exclude_lookalikes,
    verify: s.verify,
    level: s.compression,
    stamp: s.stamp_uuid,
    note: "",
    purge: false,
    confirmPurge: false,
    outDir: "",
    nameTemplate: s.output.name_template,
  };
}

// Every field but the exact output path, which only the back end's own callers set.
export function toCompressOpts(draft: CompressDraft, policy: PolicyView): CompressOpts {
  return {
    mode: draft.mode,
    manual_password: draft.mode === "manual" ? draft.manualPassword : null,
    length: Math.max(draft.length, policy.minPasswordLength()),
    symbols: draft.symbols,
    exclude_lookalikes: draft.excludeLookalikes,
    verify: purgeVerifies(draft.verify, draft.purge) || policy.isLocked("verify"),
    level: draft.level,
    stamp: draft.stamp,
    note: draft.note,
    purge: policy.isLocked("purge") ? false : draft.purge,
    out_dir: draft.outDir === "" ? null : draft.outDir,
    name_template: draft.nameTemplate,
  };
}

// 1 to 128 characters, each from the space to the tilde; the back end holds the same rule.
export function manualPasswordValid(password: string): boolean {
  return password.length >= 1 && password.length <= 128 && /^[\x20-\x7e]+$/.test(password);
}

export interface BlockInputs {
  busy: boolean;
  draft: CompressDraft;
  defaultZipPassword: boolean;
  previewError: string | null;
}

export function startBlocked({ busy, draft, defaultZipPassword, previewError }: BlockInputs): boolean {
  return (
    busy ||
    (draft.mode === "manual" && !manualPasswordValid(draft.manualPassword)) ||
    (draft.mode === "fixed" && !defaultZipPassword) ||
    (draft.purge && !draft.confirmPurge) ||
    previewError !== null
  );
}

export const METHODS: readonly PasswordMode[] = ["random", "fixed", "manual", "none"];

export function allowedMethods(policy: PolicyView): PasswordMode[] {
  return METHODS.filter((m) => policy.isPasswordModeAllowed(m));
}

// The mode the "Add a password" switch sets when it is turned on.
export function modeWhenAdding(settingMode: PasswordMode, policy: PolicyView): PasswordMode {
  if (settingMode !== "none") return settingMode;
  return policy.isPasswordModeAllowed("random") ? "random" : "manual";
}

export const LEVELS: readonly { value: Level; label: MessageKey; hint: MessageKey }[] = [
  { value: "store", label: "levelStore", hint: "hintStore" },
  { value: "fast", label: "levelFast", hint: "hintFast" },
  { value: "normal", label: "levelNormal", hint: "hintNormal" },
  { value: "max", label: "levelMax", hint: "hintMax" },
];

export function levelLabel(level: string): string {
  const known = LEVELS.find((l) => l.value === level);
  return known ? t(known.label) : level;
}

export function levelHint(level: string): string {
  const known = LEVELS.find((l) => l.value === level);
  return known ? t(known.hint) : "";
}

export function summaryText(draft: CompressDraft, settings: Settings): string {
  const method =
    draft.mode === "random"
      ? t("summaryRandom", { d: draft.length, symbols: draft.symbols ? t("summarySymbols") : "" })
      : draft.mode === "manual"
        ? t("summaryManual")
        : draft.mode === "fixed"
          ? t("summaryFixed")
          : t("summaryNone");
  const destination = draft.outDir
    ? baseName(draft.outDir)
    : settings.output.location === "folder" && settings.output.folder
      ? baseName(settings.output.folder)
      : settings.output.location === "ask"
        ? t("summaryAsk")
        : t("summaryBeside");
  const verified = purgeVerifies(draft.verify, draft.purge);
  const parts = [method, levelLabel(draft.level), verified ? t("summaryVerified") : t("summaryNotVerified"), destination];
  if (draft.purge) parts.push(t("summaryPurge"));
  return parts.join(" · ");
}

export interface CrackTime {
  log10_seconds: number;
  unit: string;
  amount: number;
}

export interface StrengthEstimate {
  bits: number;
  gpu1: CrackTime;
  gpu100: CrackTime;
  weak?: boolean;
}

export type Tone = "danger" | "warning" | "success" | "muted";

const DAY = Math.log10(86400);
const YEAR = Math.log10(31557600);
// A time exactly at a bound (10^9 years worked out in logarithms) counts as reaching it.
const EPSILON = 1e-9;

export function strengthLevel(estimate: StrengthEstimate): 0 | 1 | 2 | 3 | 4 {
  const l = Number(estimate.gpu100?.log10_seconds);
  if (!Number.isFinite(l) || l < DAY - EPSILON) return 0;
  const years = l - YEAR;
  if (years < -EPSILON) return 1;
  if (years < 4 - EPSILON) return 2;
  if (years < 9 - EPSILON) return 3;
  return 4;
}

const LEVEL_TONES: readonly Tone[] = ["danger", "danger", "warning", "success", "success"];

// The four segments of the meter, filled in the level's colour up to the level (at least one).
export function strengthSegments(level: number): Tone[] {
  return [0, 1, 2, 3].map((i) => (i < Math.max(level, 1) ? LEVEL_TONES[level] : "muted"));
}

export const STRENGTH_LABELS: readonly MessageKey[] = ["strength0", "strength1", "strength2", "strength3", "strength4"];

export interface TemplateToken {
  token: string;
  label: MessageKey;
  example: string | MessageKey;
  translated?: boolean;
}

export const TEMPLATE_TOKENS: readonly TemplateToken[] = [
  { token: "{name}", label: "tokenName", example: "exampleName", translated: true },
  { token: "{date}", label: "tokenDate", example: "20261031" },
  { token: "{time}", label: "tokenTime", example: "153000" },
  { token: "{datetime}", label: "tokenDatetime", example: "20261031-153000" },
  { token: "{year}", label: "tokenYear", example: "2026" },
  { token: "{month}", label: "tokenMonth", example: "10" },
  { token: "{day}", label: "tokenDay", example: "31" },
  { token: "{hour}", label: "tokenHour", example: "15" },
  { token: "{minute}", label: "tokenMinute", example: "30" },
  { token: "{hash}", label: "tokenHash", example: "3fa9c1d2" },
  { token: "{id}", label: "tokenId", example: "7c1e2a90" },
  { token: "{count}", label: "tokenCount", example: "12" },
  { token: "{parent}", label: "tokenParent", example: "exampleParent", translated: true },
];

// Text put in at a remembered caret, clamped to the text; gives the new text and caret.
export function insertAt(text: string, caret: number, insert: string): { text: string; caret: number } {
  const at = Math.max(0, Math.min(caret, text.length));
  return { text: text.slice(0, at) + insert + text.slice(at), caret: at + insert.length };
}
