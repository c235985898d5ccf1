// Texts of the small windows (quick panel, progress window, list window) and of the file-manager
// and organisation settings with the organisation-file dialog.
import type { Text } from "./messages";

export const smallWindowMessages = {
  // Progress window
  miniWorking: { en: "Kesra-ZIP · working", ja: "Kesra-ZIP · 処理中" },
  miniBack: { en: "Back to the Kesra-ZIP window", ja: "Kesra-ZIP の画面に戻る" },
  miniHide: { en: "Hide", ja: "隠す" },
  miniHideHint: {
    en: "Hide (it will not appear again until you bring the window back)",
    ja: "隠す（画面を戻すまで出しません）",
  },
  miniAttention: {
    en: "Your attention is needed. Click to go back to the window",
    ja: "確認が必要です。クリックすると画面に戻ります",
  },
  miniSecondsLeft: { en: " · about {secs} s left", ja: " · 残り約{secs}秒" },
  miniMinutesLeft: { en: " · about {secs} min left", ja: " · 残り約{secs}分" },
  miniExtract: { en: "Extract", ja: "展開" },
  miniCompress: { en: "Compress", ja: "圧縮" },
  miniMore: { en: "and {more} more", ja: "ほか {more} 件" },

  // Quick window
  quickClosingNote: {
    en: "The job keeps going if you close this. You will be notified when it finishes.",
    ja: "閉じても作業は続きます。終わったら通知でお知らせします。",
  },
  quickCreatedNoPassword: {
    en: "Created without a password · recorded in the ledger",
    ja: "パスワードなしで作成しました · 台帳に記録しました",
  },
  quickSavedInLedger: { en: "The password was saved in the ledger", ja: "パスワードは台帳に保存しました" },
  quickCopied: { en: "Password copied · cleared in {now} s", ja: "パスワードをコピーしました · {now}秒後に消去" },
  quickCopyAgain: { en: "Copy again", ja: "もう一度コピー" },
  quickCreateWithPassword: { en: "Create with a password", ja: "パスワードを付けて作る" },
  quickExtracted: { en: "Extracted · {extract}", ja: "展開しました · {extract}" },
  quickStopped: { en: "Stopped", ja: "中止しました" },
  quickWrongPassword: { en: "Wrong password", ja: "パスワードが違います" },
  quickPasswordFor: { en: "Password for {name}", ja: "{name} のパスワード" },
  quickLearnMore: { en: "Learn more", ja: "詳しく見る" },
  quickOpenApp: { en: "Open Kesra-ZIP", ja: "Kesra-ZIP を開く" },
  quickIsArchive: { en: "This is an archive ({format}). Extract it?", ja: "圧縮ファイル（{format}）です。展開しますか？" },
  quickItemFailed: { en: "{name}: {error}", ja: "{name}：{error}" },

  // List window
  listArchive: { en: "Archive", ja: "圧縮ファイル" },
  listZipSfx: { en: "ZIP (self-extracting)", ja: "ZIP（自己展開）" },
  listUnsupported: {
    en: "The contents of this format cannot be listed (ZIP, 7z and RAR are supported)",
    ja: "この形式の中身は一覧できません（ZIP・7z・RAR に対応しています）",
  },
  listNamesHidden: {
    en: "File names are encrypted too, so the list cannot be shown.",
    ja: "ファイル名も暗号化されているため、一覧を表示できません。",
  },
  listEncrypted: { en: "Encrypted", ja: "暗号化あり" },
  listEntryEncrypted: { en: "Encrypted", ja: "暗号化" },
  listFilter: { en: "Filter by name", ja: "名前で絞り込み" },
  listNoMatch: { en: "No matching items", ja: "該当する項目がありません" },
  listTruncated: {
    en: "Showing only the first {entries} items ({total} in all)",
    ja: "先頭の {entries} 項目だけ表示しています（全部で {total} 項目）",
  },
  listTotal: { en: "· {total} items", ja: "· {total} 項目" },
  listNotExtracted: { en: "The files have not been extracted.", ja: "ファイルは展開していません。" },
  listLoading: { en: "Loading…", ja: "読み込み中…" },
} satisfies Record<string, Text>;
