// The sentence shown for a failure: by error code, by archive-safety reason and by PDF refusal
// reason; the code itself is never shown. Also the follow-up that a failed job offers.
import { pick } from "../i18n/language.svelte";
import { baseName } from "../i18n/format";
import type { Text } from "../i18n/messages";
import type { Language } from "../../api/wire";

export const CODE_TEXTS: Readonly<Record<string, Text>> = {
  INPUT_NOT_FOUND: { en: "The input file was not found.", ja: "入力ファイルが見つかりません。" },
  OUTPUT_EXISTS: {
    en: "A file with the same name already exists (nothing is overwritten).",
    ja: "同名のファイルが既にあります（上書きはしません）。",
  },
  INSUFFICIENT_SPACE: { en: "There is not enough free disk space.", ja: "ディスクの空き容量が足りません。" },
  NO_PASSWORD: {
    en: "The ledger has no password for this ZIP. Enter the password.",
    ja: "台帳にこのZIPのパスワードがありません。パスワードを入力してください。",
  },
  WRONG_PASSWORD: { en: "Wrong password.", ja: "パスワードが違います。" },
  AUTH_FAILED: {
    en: "The data did not pass its integrity check. The file is damaged or has been altered.",
    ja: "データの認証に失敗しました。ファイルが破損しているか、改変されています。",
  },
  UNSAFE_ARCHIVE: {
    en: "Extraction was stopped because the archive is unsafe.",
    ja: "安全でない圧縮ファイルのため展開を中止しました。",
  },
  UNSUPPORTED_ARCHIVE: {
    en: "This archive format is not supported.",
    ja: "この圧縮ファイルの形式には対応していません。",
  },
  CORRUPT_ARCHIVE: {
    en: "The file is damaged, so it cannot be extracted.",
    ja: "ファイルが壊れているため展開できません。",
  },
  KEY_MISSING: {
    en: "The ledger's key was not found. Restore from a backup.",
    ja: "台帳の鍵が見つかりません。バックアップから復元してください。",
  },
  UNLOCK_FAILED: {
    en: "The passphrase is wrong, or the key file is damaged.",
    ja: "パスフレーズが違うか、鍵ファイルが壊れています。",
  },
  LEDGER_LOCKED: {
    en: "An identity check is required before the ledger is used.",
    ja: "台帳を使う前に、本人確認が必要です。",
  },
  CANCELLED: { en: "Canceled.", ja: "キャンセルしました。" },
  TOO_MANY_ENTRIES: {
    en: "Not extracted because there are too many items.",
    ja: "項目の数が多いため、展開しませんでした。",
  },
  EXTERNAL_TOOL_CHANGED: {
    en: "The external tool you turned on has changed. Please check it again.",
    ja: "有効にした外部ツールが変更されています。もう一度確認してください。",
  },
  POLICY_DENIED: {
    en: "This operation is not allowed by the administrator settings on this PC.",
    ja: "この PC の管理者の設定で、この操作は許可されていません。",
  },
  EXTERNAL_TOOL_FAILED: {
    en: "Extraction with the external tool failed: {message}",
    ja: "外部ツールでの展開に失敗しました：{message}",
  },
};

const STOPPED = "Extraction was stopped.";
const LINK_WHAT = "(a symbolic link, a junction, or a hard link that points outside the archive)";
const LINK_JA = "（シンボリックリンク、ジャンクション、圧縮ファイルの外を指すハードリンク）";

// Reasons whose sentence differs with and without an entry have both; {name} is the quoted entry.
interface ReasonText {
  named: Text;
  unnamed?: Text;
}

export const ARCHIVE_REASON_TEXTS: Readonly<Record<string, ReasonText>> = {
  case_collision: {
    named: {
      en: "Other items have names that differ from {name} only in letter case. They would be treated as the same name and one would overwrite the other, so extraction was stopped.",
      ja: "{name}と、大文字・小文字だけが違う名前の項目がほかにもあります。同じ名前として扱われ片方が上書きされるため、展開を中止しました。",
    },
  },
  duplicate: {
    named: {
      en: "Two or more items have the same name, {name}. Which one to keep cannot be decided, so extraction was stopped.",
      ja: "{name}という同じ名前の項目が 2 つ以上あります。どちらを残すか決められないため、展開を中止しました。",
    },
  },
  path_traversal: {
    named: {
      en: '{name} is a name that points outside the destination folder (".." or an absolute path). It could overwrite files elsewhere, so extraction was stopped.',
      ja: "{name}は展開先のフォルダーの外を指す名前（「..」や絶対パス）です。ほかの場所のファイルを書き換えるおそれがあるため、展開を中止しました。",
    },
  },
  reserved_name: {
    named: {
      en: `{name} is a name Windows cannot use (a reserved name such as CON, a character that is not allowed, or a trailing dot or space). ${STOPPED}`,
      ja: "{name}は Windows で使えない名前です（CON などの予約名、使えない文字、末尾の点や空白）。展開を中止しました。",
    },
  },
  link: {
    named: {
      en: `{name} is a link ${LINK_WHAT}. It could change files outside the destination, so extraction was stopped.`,
      ja: `{name}はリンク${LINK_JA}です。展開先の外を書き換えるおそれがあるため、展開を中止しました。`,
    },
    unnamed: {
      en: `This archive contains a link ${LINK_WHAT}. It could change files outside the destination, so extraction was stopped.`,
      ja: `この圧縮ファイルにはリンク${LINK_JA}があります。展開先の外を書き換えるおそれがあるため、展開を中止しました。`,
    },
  },
  special_file: {
    named: {
      en: `{name} is a special file such as a device file. ${STOPPED}`,
      ja: "{name}はデバイスファイルなどの特殊なファイルです。展開を中止しました。",
    },
  },
  ratio: {
    named: {
      en: `The compression ratio of {name} is abnormally high and it would become extremely large when extracted (suspected ZIP bomb). ${STOPPED}`,
      ja: "{name}の圧縮率が異常に高く、展開すると極端に大きくなります（ZIP bomb の疑い）。展開を中止しました。",
    },
    unnamed: {
      en: `The compression ratio is abnormally high and it would become extremely large when extracted (suspected ZIP bomb). ${STOPPED}`,
      ja: "圧縮率が異常に高く、展開すると極端に大きくなります（ZIP bomb の疑い）。展開を中止しました。",
    },
  },
  size_limit: {
    named: {
      en: "The total after extracting would exceed the limit (or the free space), so extraction was stopped.",
      ja: "展開後の合計が上限（または空き容量）を超えるため、展開を中止しました。",
    },
  },
  size_mismatch: {
    named: {
      en: "{name} became larger than the size recorded in the archive. The archive may have been altered, so extraction was stopped.",
      ja: "{name}が、圧縮ファイルに記録された大きさより大きくなりました。圧縮ファイルが改変されている可能性があるため、展開を中止しました。",
    },
  },
  memory: {
    named: {
      en: `This archive needs too much memory to extract (the RAR dictionary size). ${STOPPED}`,
      ja: "展開に必要なメモリが大きすぎる圧縮ファイルです（RAR の辞書サイズ）。展開を中止しました。",
    },
  },
  external_check: {
    named: {
      en: `The {files} written by the external tool did not pass the check afterwards (for example, hidden data streams). ${STOPPED}`,
      ja: "外部ツールが書き出した{files}が、事後の検査に通りませんでした（隠しデータストリームなど）。展開を中止しました。",
    },
  },
  trailing_data: {
    named: {
      en: `Extra data follows the end of the tar. ${STOPPED}`,
      ja: "tar の終わりのあとに、余分なデータが続いています。展開を中止しました。",
    },
  },
  method: {
    named: { en: "A compression method that is not supported is used.", ja: "対応していない圧縮方式が使われています。" },
  },
  multi_volume: {
    named: {
      en: "This is one part of an archive split into several files. Split archives are not supported.",
      ja: "複数のファイルに分割された圧縮ファイルの一部です。分割された圧縮ファイルには対応していません。",
    },
  },
  feature: {
    named: {
      en: "A feature that is not supported (such as the encryption method) is used.",
      ja: "対応していない機能（暗号方式など）が使われています。",
    },
  },
  no_content: {
    named: {
      en: "This package has no files that can be extracted (a patch, an administrative image, and so on).",
      ja: "このパッケージには、展開できるファイルが入っていません（パッチや管理用イメージなど）。",
    },
  },
  unrecognized: {
    named: {
      en: "No structure that can be read as an archive was found. It is not an archive, or the end of the file is missing.",
      ja: "圧縮ファイルとして読める構造が見つかりません。圧縮ファイルではないか、ファイルの末尾が欠けています。",
    },
  },
  truncated: {
    named: {
      en: "{name} ends too early. The file is damaged, or the password is wrong.",
      ja: "{name}が途中で終わっています。ファイルが壊れているか、パスワードが違います。",
    },
  },
};

export const PDF_REASON_TEXTS: Readonly<Record<string, Text>> = {
  not_pdf: { en: "This is not a PDF file.", ja: "PDF ファイルではありません。" },
  corrupt: { en: "The PDF could not be read. It may be damaged.", ja: "PDF を読めませんでした。壊れている可能性があります。" },
  already_encrypted: { en: "This PDF already has a password.", ja: "この PDF にはすでにパスワードがあります。" },
  signed: {
    en: "It is not encrypted because it has a digital signature. Encrypt the original document before it is signed.",
    ja: "電子署名があるため暗号化しません。署名前の元の文書で暗号化してください。",
  },
  too_large: { en: "The PDF is too large.", ja: "PDF が大きすぎます。" },
  too_many_objects: { en: "The PDF's structure is too large.", ja: "PDF の構造が大きすぎます。" },
  not_encrypted: { en: "This PDF has no password.", ja: "この PDF にはパスワードがありません。" },
  unsupported_encryption: {
    en: "It is encrypted in a way other than a password, so it cannot be handled.",
    ja: "パスワード以外の方式で暗号化されているため、扱えません。",
  },
  needs_owner_password: {
    en: "This PDF has restrictions on printing, copying and editing. The owner password is needed to lift them.",
    ja: "この PDF は印刷・コピー・編集が制限されています。解除には所有者パスワードが必要です。",
  },
  nothing_to_do: { en: "Neither a password nor a restriction was chosen.", ja: "パスワードも制限も選ばれていません。" },
  pdfa_needs_confirmation: {
    en: "This is a PDF/A file. Check what it will do, then continue.",
    ja: "PDF/A の PDF です。内容を確認して続けてください。",
  },
  xfa_needs_confirmation: {
    en: "This PDF contains an XFA form. Check what it will do, then continue.",
    ja: "XFA フォームを含む PDF です。内容を確認して続けてください。",
  },
};

const NOT_AN_ARCHIVE: Text = {
  en: "It is not an archive, so it cannot be extracted.",
  ja: "圧縮ファイルではないため、展開できません。",
};
const NO_PASSWORD_FOR: Text = {
  en: "The ledger has no password for {zipPath}. Enter the password.",
  ja: "{zipPath} のパスワードが台帳にありません。パスワードを入力してください。",
};
const NO_PASSWORD_PDF: Text = {
  en: "The ledger does not have this PDF's password. Enter the password.",
  ja: "台帳にこの PDF のパスワードはありません。パスワードを入力してください。",
};
const FILES_WORD: Text = { en: "files", ja: "もの" };

export interface FailureDetails {
  // The job's first input: a missing password names the file it is for.
  input?: string | null;
  reason?: string | null;
  entry?: string | null;
  pdf_reason?: string | null;
  identified?: { confidence?: string } | null;
}

function quotedEntry(entry: string | null | undefined, language?: Language): string {
  if (!entry) return "";
  return pick({ en: `"${entry}"`, ja: `「${entry}」` }, {}, language);
}

export function archiveReasonText(reason: string, entry?: string | null, language?: Language): string | null {
  if (!Object.hasOwn(ARCHIVE_REASON_TEXTS, reason)) return null;
  const texts = ARCHIVE_REASON_TEXTS[reason];
  const text = !entry && texts.unnamed ? texts.unnamed : texts.named;
  const name = quotedEntry(entry, language);
  return pick(text, { name, files: name || pick(FILES_WORD, {}, language) }, language);
}

export function pdfReasonText(reason: string, language?: Language): string | null {
  return Object.hasOwn(PDF_REASON_TEXTS, reason) ? pick(PDF_REASON_TEXTS[reason], {}, language) : null;
}

export function errorText(
  code: string,
  message: string,
  details?: FailureDetails | null,
  language?: Language,
): string {
  if (code === "PDF_REFUSED" && details?.pdf_reason) {
    const text = pdfReasonText(details.pdf_reason, language);
    if (text) return text;
  }
  if (details?.reason === "unrecognized" && details.identified && details.identified.confidence !== "unknown") {
    return pick(NOT_AN_ARCHIVE, {}, language);
  }
  if (details?.reason) {
    const text = archiveReasonText(details.reason, details.entry, language);
    if (text) return text;
  }
  if (code === "NO_PASSWORD" && details?.input) {
    const name = baseName(details.input);
    return /\.pdf$/i.test(name) ? pick(NO_PASSWORD_PDF, {}, language) : pick(NO_PASSWORD_FOR, { zipPath: name }, language);
  }
  if (code === "EXTERNAL_TOOL_FAILED") return pick(CODE_TEXTS.EXTERNAL_TOOL_FAILED, { message }, language);
  if (Object.hasOwn(CODE_TEXTS, code)) return pick(CODE_TEXTS[code], {}, language);
  return message;
}

// The text of a caught failure, whatever form it came in.
export function failureText(error: { code: string; message: string } & FailureDetails, language?: Language): string {
  return errorText(error.code, error.message, error, language);
}

export type FailureAction = "guide" | "password" | "reveal" | "retry" | "dismiss";

const REVEAL_CODES = new Set(["AUTH_FAILED", "CORRUPT_ARCHIVE", "UNSAFE_ARCHIVE", "UNSUPPORTED_ARCHIVE", "INSUFFICIENT_SPACE"]);

export function failureAction(kind: string, code: string, hasGuide: boolean, canRetry: boolean): FailureAction {
  if (hasGuide) return "guide";
  if (kind === "extract" && (code === "NO_PASSWORD" || code === "WRONG_PASSWORD")) return "password";
  if (REVEAL_CODES.has(code)) return "reveal";
  if (code === "INPUT_NOT_FOUND") return "dismiss";
  return canRetry ? "retry" : "dismiss";
}
