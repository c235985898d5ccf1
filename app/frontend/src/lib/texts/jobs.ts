// Texts that every window says alike about jobs and files: phases, kept originals, how an archive
// was opened and checked, name conflicts, compress-each, the many-entries question, guess times.
import { formatNumber } from "../i18n/format";
import { pick } from "../i18n/language.svelte";
import { catalogue, type Text } from "../i18n/text";

export const PHASE_TEXTS = catalogue({
  encrypting: { en: "Encrypting", ja: "暗号化中" },
  compress: { en: "Compressing", ja: "圧縮中" },
  verify: { en: "Verifying", ja: "検証中" },
  hash: { en: "Calculating the hash", ja: "ハッシュ計算中" },
  extract: { en: "Verifying and extracting", ja: "認証して展開中" },
  purge: { en: "Comparing with the originals", ja: "元ファイルと照合中" },
  preparing: { en: "Preparing", ja: "準備中" },
});

export function phaseLabel(phase: string | null | undefined, kind: string): string {
  if (kind.startsWith("pdf") && (phase === "compress" || !phase)) return pick(PHASE_TEXTS.encrypting);
  if (phase && Object.hasOwn(PHASE_TEXTS, phase)) return pick(PHASE_TEXTS[phase as keyof typeof PHASE_TEXTS]);
  if (!phase && kind === "compress") return pick(PHASE_TEXTS.preparing);
  return pick(PHASE_TEXTS.extract);
}

export const KEPT_REASON_TEXTS: Readonly<Record<string, Text>> = {
  NOT_FILESYSTEM_INPUT: {
    en: "This input cannot be moved to the Trash.",
    ja: "この入力はゴミ箱に移せません。",
  },
  SKIPPED_ITEMS: {
    en: "The original folder was kept because something did not go into the ZIP (such as the target of a shortcut).",
    ja: "ZIP に入らなかったもの（ショートカットの先など）があるため、元のフォルダーを残しました。",
  },
  CHANGED_SINCE_COMPRESSED: {
    en: "Kept, because the originals changed after compressing.",
    ja: "圧縮のあとで元ファイルが変わったため、残しました。",
  },
  NOT_LOCAL_FIXED_DRIVE: {
    en: "Kept, because items on a network or removable drive do not go to the Trash.",
    ja: "ネットワークや取り外せるドライブのものはゴミ箱に入らないため、残しました。",
  },
  RECYCLE_BIN_OFF: {
    en: "Kept, because the Trash is turned off for this drive (set to delete immediately).",
    ja: "このドライブではゴミ箱が使われない設定（すぐに削除）のため、残しました。",
  },
  RECYCLE_BIN_UNKNOWN: {
    en: "Kept, because the home folder's Trash could not be found.",
    ja: "ホームフォルダーのゴミ箱が見つからないため、残しました。",
  },
  TOO_LARGE_FOR_RECYCLE_BIN: {
    en: "Kept, because it is larger than the Trash.",
    ja: "ゴミ箱より大きいため、残しました。",
  },
  UNSUPPORTED_OS: {
    en: "It cannot be moved to the Trash on this OS yet.",
    ja: "この OS では、まだゴミ箱に移せません。",
  },
  OTHER_FILESYSTEM: {
    en: "Kept, because it is on a different drive from the home folder's Trash.",
    ja: "ホームフォルダーのゴミ箱と別のドライブにあるため、残しました。",
  },
  SNAPSHOT_FAILED: {
    en: "Kept, because the ledger snapshot could not be written.",
    ja: "台帳のスナップショットを書けなかったため、残しました。",
  },
  CANCELLED: { en: "Kept, because it was canceled.", ja: "キャンセルしたため、残しました。" },
  TRASH_FAILED: {
    en: "Moving to the Trash failed partway.",
    ja: "ゴミ箱への移動が途中で失敗しました。",
  },
};

export function keptReasonText(code: string, fallback: string): string {
  return Object.hasOwn(KEPT_REASON_TEXTS, code) ? pick(KEPT_REASON_TEXTS[code]) : fallback;
}

export const EXTRACT_TEXTS = catalogue({
  fromLedger: { en: "Opened with a password from the ledger", ja: "台帳のパスワードで開きました" },
  fromLedgerSearch: { en: "Opened with another password from the ledger", ja: "台帳の別のパスワードで開きました" },
  typed: { en: "Opened with the password you typed", ja: "入力したパスワードで開きました" },
  externalTool: { en: "External tool", ja: "外部ツール" },
  external: {
    en: "Extracted with {tool} · Kesra-ZIP checked only names and sizes",
    ja: "{tool} で展開 · Kesra-ZIP は名前と大きさだけを確かめました",
  },
  decryptedTyped: {
    en: "Decrypted with the password you typed · checksum matches",
    ja: "入力したパスワードで復号 · チェックサム一致",
  },
  checksum: { en: "Not encrypted · checksum matches", ja: "暗号化なし · チェックサム一致" },
  noCheck: {
    en: "Not encrypted · no damage check (this format has no check data)",
    ja: "暗号化なし · 破損の確認なし（この形式には確認用のデータがありません）",
  },
  direct: {
    en: 'Extracted directly into this location. Names that already exist were saved with "(2)" added (nothing was overwritten)',
    ja: "この場所に直接展開しました。すでにある名前は「(2)」をつけて保存しました（上書きはしていません）",
  },
  renamed: {
    en: "{count} items were saved under a different name (names with characters Windows cannot use or invisible characters, names that differ only in letter case, and so on)",
    ja: "{count} 件を別の名前で保存しました（Windows で使えない文字や見えない文字を含む名前、大文字・小文字だけが違う名前など）",
  },
  macFiles: { en: "Did not create {count} of Mac's extra files", ja: "Mac の付属ファイル {count} 件は作りませんでした" },
  links: {
    en: "For safety, {count} link(s) were not created. Everything else was extracted",
    ja: "安全のため、リンク {count} 件は作りませんでした。ほかはすべて展開しました",
  },
});

export function passwordSourceText(matched: string | null | undefined): string | null {
  if (matched === "ledger_by_stamp" || matched === "ledger_by_fingerprint") return pick(EXTRACT_TEXTS.fromLedger);
  if (matched === "ledger_search") return pick(EXTRACT_TEXTS.fromLedgerSearch);
  if (matched === "manual") return pick(EXTRACT_TEXTS.typed);
  return null;
}

const TOOL_NAMES: Readonly<Record<string, string>> = { seven_zip: "7-Zip", un_rar: "UnRAR", inno_unp: "innounp" };

export function toolName(tool: string | null | undefined): string {
  return tool && Object.hasOwn(TOOL_NAMES, tool) ? TOOL_NAMES[tool] : pick(EXTRACT_TEXTS.externalTool);
}

export interface ExtractionResult {
  integrity?: string | null;
  matched?: string | null;
  encrypted?: boolean;
  tool?: string | null;
}

export function integrityText(result: ExtractionResult): string | null {
  if (result.integrity === "authenticated") return passwordSourceText(result.matched);
  if (result.integrity === "external") return pick(EXTRACT_TEXTS.external, { tool: toolName(result.tool) });
  if (result.encrypted) return pick(EXTRACT_TEXTS.decryptedTyped);
  if (result.integrity === "checksum") return pick(EXTRACT_TEXTS.checksum);
  return pick(EXTRACT_TEXTS.noCheck);
}

export const directExtractionNote = (): string => pick(EXTRACT_TEXTS.direct);
export const renamedCountText = (count: number): string => pick(EXTRACT_TEXTS.renamed, { count: formatNumber(count) });
export const macFilesCountText = (count: number): string => pick(EXTRACT_TEXTS.macFiles, { count: formatNumber(count) });
export const linksCountText = (count: number): string => pick(EXTRACT_TEXTS.links, { count: formatNumber(count) });

export const CONFLICT_TEXTS = catalogue({
  overwritten: { en: "Overwritten: {count}", ja: "上書き：{count}件" },
  renamed_old: { en: "Old ones renamed: {count}", ja: "古いほうの名前を変更：{count}件" },
  in_use: { en: "Saved under another name because it was in use: {count}", ja: "使用中のため別の名前で保存：{count}件" },
  not_newer: { en: "Not overwritten because it was not newer: {count}", ja: "新しくないため上書きせず：{count}件" },
  skipped: { en: "Skipped: {count}", ja: "スキップ：{count}件" },
});

export type ConflictTallies = Partial<Record<keyof typeof CONFLICT_TEXTS, number>>;

export function conflictLines(tallies: ConflictTallies | null | undefined): string[] {
  if (!tallies) return [];
  return (Object.keys(CONFLICT_TEXTS) as (keyof typeof CONFLICT_TEXTS)[])
    .filter((key) => (tallies[key] ?? 0) > 0)
    .map((key) => pick(CONFLICT_TEXTS[key], { count: formatNumber(tallies[key] ?? 0) }));
}

export const EACH_TEXTS = catalogue({
  confirm: {
    en: "Makes {what} into separate ZIPs ({n}). {n2} records are added to the ledger too.",
    ja: "{what}を、それぞれ別の ZIP にします（{n} 個）。台帳にも {n2} 件記録されます。",
  },
  inFolder: { en: "{n} items in {folder}", ja: "{folder} の中の {n} 項目" },
  selected: { en: "{n} selected items", ja: "選んだ {n} 項目" },
  created: { en: "Created {succeeded} of {total}", ja: "{total} 件中 {succeeded} 件を作成" },
  failed: { en: "{failed} failed", ja: "{failed} 件失敗" },
  stopped: { en: "Stopped partway", ja: "途中で止めました" },
});

export function compressEachConfirmText(folder: string | null | undefined, count: number): string {
  const n = formatNumber(count);
  const what = folder ? pick(EACH_TEXTS.inFolder, { n, folder }) : pick(EACH_TEXTS.selected, { n });
  return pick(EACH_TEXTS.confirm, { what, n, n2: n });
}

export interface EachSummary {
  total: number;
  succeeded: number;
  failed: number;
  cancelled: boolean;
}

export function compressEachSummary(result: EachSummary): string {
  const parts = [
    pick(EACH_TEXTS.created, { succeeded: formatNumber(result.succeeded), total: formatNumber(result.total) }),
  ];
  if (result.failed > 0) parts.push(pick(EACH_TEXTS.failed, { failed: result.failed }));
  if (result.cancelled) parts.push(pick(EACH_TEXTS.stopped));
  return parts.join(" · ");
}

export const MANY_ENTRIES_TEXTS = catalogue({
  exact: { en: "This archive has {n} items. Extract them all?", ja: "この圧縮ファイルには {n} 個の項目があります。すべて展開しますか？" },
  atLeast: {
    en: "There are more than {n} items. Keep extracting?",
    ja: "項目が {n} 個を超えました。続けて展開しますか？",
  },
});

export function manyEntriesQuestion(count: number, exact: boolean): string {
  return pick(exact ? MANY_ENTRIES_TEXTS.exact : MANY_ENTRIES_TEXTS.atLeast, { n: formatNumber(count) });
}

export const GUESS_TIME_TEXTS = catalogue({
  instant: { en: "a moment", ja: "一瞬" },
  seconds: { en: "about {amount} s", ja: "約{amount}秒" },
  minutes: { en: "about {amount} min", ja: "約{amount}分" },
  hours: { en: "about {amount} h", ja: "約{amount}時間" },
  days: { en: "about {amount} days", ja: "約{amount}日" },
  years: { en: "about {amount} years", ja: "約{amount}年" },
  many_years: { en: "10,000 years or more", ja: "1万年以上" },
  impossible: { en: "Practically impossible (a billion years or more)", ja: "事実上不可能（10億年以上）" },
});

export function guessTimeText(estimate: { unit: string; amount: number }): string {
  const key = Object.hasOwn(GUESS_TIME_TEXTS, estimate.unit)
    ? (estimate.unit as keyof typeof GUESS_TIME_TEXTS)
    : "impossible";
  return pick(GUESS_TIME_TEXTS[key], { amount: estimate.amount });
}

// Also the filter of the archive file picker.
export const ARCHIVE_EXTENSIONS: readonly string[] = [
  "zip", "7z", "rar", "tar", "gz", "tgz", "bz2", "tbz", "tbz2", "xz", "txz", "zst", "tzst", "cab", "iso", "lzh", "lha", "arj",
];
const ARCHIVE_EXTENSION_SET = new Set(ARCHIVE_EXTENSIONS);

export function looksLikeArchive(name: string): boolean {
  const m = /\.([A-Za-z0-9]+)$/.exec(name);
  return m !== null && ARCHIVE_EXTENSION_SET.has(m[1].toLowerCase());
}

export function isActiveJob(job: { status: string }): boolean {
  return job.status === "running" || job.status === "waiting";
}
