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

  // File-manager settings
  fmSection: { en: "File manager integration", ja: "ファイルマネージャー連携" },
  fmMenu: { en: "Right-click menu", ja: "右クリックメニュー" },
  fmManagedHint: {
    en: "Installed from the package (deb), so these are always shown. The Nemo and Dolphin items disappear when you remove the package, but the Thunar and Nautilus items are written to your own settings and stay",
    ja: "パッケージ（deb）で入れたため、いつも表示されます。Nemo と Dolphin の項目はパッケージを削除すると消えますが、Thunar と Nautilus の項目はあなたの設定に書かれ、残ります",
  },
  fmMenuHint: {
    en: "Adds Compress, Compress each separately, Extract and more to the right-click menu of Nemo",
    ja: "Nemo の右クリックに、圧縮・個別に圧縮・展開などを追加します",
  },
  fmXfceNote: {
    en: "On Xfce, the items do not appear when you right-click icons on the desktop (over the wallpaper). That is how Xfce works. Right-click inside a Thunar window instead",
    ja: "Xfce では、デスクトップ（壁紙の上のアイコン）の右クリックには出ません。Xfce の仕様です。Thunar のウィンドウの中で右クリックしてください",
  },
  fmAssociations: { en: "Offer as an app for double-clicking", ja: "ダブルクリックで開くアプリの候補に追加" },
  fmAssociationsHint: {
    en: 'Adds Kesra-ZIP to "Open with" for ZIP, 7z and RAR. To make it the default, choose it in the file\'s properties',
    ja: "ZIP・7z・RAR の「別のアプリで開く」に Kesra-ZIP を追加します。既定にするには、ファイルのプロパティで選びます",
  },
  fmItems: { en: "Items to show", ja: "表示する項目" },
  fmItemsHint: {
    en: "Choose the items the menu shows. Items you hide stay available in the app's screens",
    ja: "メニューに出す項目を選びます。出さない項目も、アプリの画面からは使えます",
  },
  fmItemCompress: { en: "Compress", ja: "圧縮" },
  fmItemCompressEach: { en: "Compress each separately", ja: "個別に圧縮" },
  fmItemExtract: { en: "Extract", ja: "展開" },
  fmItemIdentify: { en: "Identify file", ja: "何のファイルか調べる" },
  fmItemList: { en: "View contents", ja: "中身を確認" },
  fmItemPdfProtect: { en: "Encrypt PDF", ja: "PDFを暗号化" },
  fmItemPdfUnprotect: { en: "Remove PDF password", ja: "PDFのパスワードを解除" },
  fmMenuOff: { en: "The right-click menu is off, so these are not used now", ja: "右クリックメニューがオフのため、いまは使われません" },
  fmAllOff: { en: "Everything is off, so the menu shows nothing", ja: "すべてオフのため、メニューには何も表示されません" },
  fmManagedNote: {
    en: "Installed from the package (deb): Nemo and Dolphin cannot hide items (Thunar and Nautilus can)",
    ja: "パッケージ（deb）で入れた場合、Nemo と Dolphin では項目を選べません（Thunar と Nautilus には効きます）",
  },
  fmModes: { en: "When started from the right-click menu", ja: "右クリックから動かすとき" },
  fmCompressMode: { en: "When compressing from the right-click menu", ja: "右クリックで圧縮するとき" },
  fmCompressMain: { en: "Check in a window", ja: "画面で確認" },
  fmExtractMode: { en: "When extracting from the right-click menu", ja: "右クリックで展開するとき" },
  fmExtractMain: { en: "Main window", ja: "メイン画面" },
  fmPdfMode: { en: "When encrypting a PDF from the right-click menu", ja: "右クリックで PDF を暗号化するとき" },
  fmPdfMain: { en: "Check in the PDF screen", ja: "PDF の画面で確認" },
  fmPdfNote: {
    en: 'A window opens when the PDF password is "Ask each time" or "Ask first", when there is no default password, or when no password is set without restrictions',
    ja: "PDF のパスワードが「毎回選ぶ」「毎回指定」のときや、規定のパスワードが無いとき、制限のないパスワードなしのときは、画面を開きます",
  },
  fmPanel: { en: "Small panel", ja: "小さなパネル" },
  fmBackground: { en: "No window", ja: "画面を出さない" },
  fmPanelHint: {
    en: "Shows progress and the result in a small panel at a corner of the screen, and closes when done",
    ja: "画面の隅に小さなパネルで進み具合と結果を表示し、終わると閉じます",
  },
  fmCompressMainHint: {
    en: "Lets you check the options in the main window before creating",
    ja: "メイン画面で設定を確認してから作成します",
  },
  fmPdfMainHint: {
    en: "Opens the PDF screen so you can check the method and restrictions before encrypting",
    ja: "PDF の画面を開いて、方式と制限を確認してから暗号化します",
  },
  fmExtractMainHint: { en: "Extracts in the main window and shows the result", ja: "メイン画面で展開し、結果を表示します" },
  fmBackgroundHint: {
    en: "Runs without a window and tells you with a notification. A small panel appears when it needs input or a confirmation",
    ja: "画面を出さずに実行し、通知で知らせます。入力や確認が必要なときは小さなパネルを出します",
  },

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
