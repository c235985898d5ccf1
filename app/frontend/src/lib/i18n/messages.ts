// The message catalogue of the shared frame: every text in English and Japanese, with named
// placeholders. The views of each screen add their own keys here.
import { archiveMessages } from "./messages-archive";
import { ledgerViewMessages } from "./messages-ledgerview";
import { smallWindowMessages } from "./messages-smallwindows";
import { settingsFrameMessages } from "./messages-settingsframe";
import { pdfIdentifyMessages } from "./messages-pdfidentify";
import { lockscreensMessages } from "./messages-lockscreens";
import { settingsPagesMessages } from "./messages-settingspages";
import { recoveryMessages } from "./messages-recovery";
import { catalogue, same } from "./text";

export type { Text } from "./text";

export const messages = catalogue({
  // Formatters
  justNow: { en: "Just now", ja: "たった今" },
  minAgo: { en: "{diff} min ago", ja: "{diff}分前" },
  hoursAgo: { en: "{diff} h ago", ja: "{diff}時間前" },
  daysAgo: { en: "{diff} d ago", ja: "{diff}日前" },
  listSeparator: { en: ", ", ja: "、" },
  languageEnglish: same("English"),
  languageJapanese: same("日本語"),
  productVersion: same("Kesra-ZIP {version}"),

  // Start-up
  loading: { en: "Loading", ja: "読み込み中" },
  needsMethodPolicy: {
    en: "Your organization's settings require an identity check before the ledger is used. Choose how to check.",
    ja: "組織の設定で、台帳を使う前の本人確認が必要です。確かめ方を選んでください。",
  },
  needsMethodRestored: {
    en: "Restored. Choose how the identity check works.",
    ja: "復元しました。本人確認の確かめ方を選んでください。",
  },
  problemTitle: { en: "The ledger could not be loaded", ja: "台帳を読み込めませんでした" },
  problemReload: { en: "Reload the ledger", ja: "台帳を再読み込みする" },
  portableSetupTitle: { en: "Set up the portable version", ja: "ポータブル版の初期設定" },
  portableLockedTitle: { en: "Unlock the portable version", ja: "ポータブル版を解錠" },

  // Frame and navigation
  navArchive: { en: "Compress / Extract", ja: "圧縮・展開" },
  navPdf: same("PDF"),
  navLedger: { en: "Ledger", ja: "台帳" },
  navSettings: { en: "Settings", ja: "設定" },
  settingsCategories: { en: "Settings categories", ja: "設定の分類" },
  mainNavigation: { en: "Main", ja: "メイン" },
  searchLedger: { en: "Search the ledger", ja: "台帳を検索" },
  searchLedgerKeys: { en: "Search the ledger (Ctrl+K)", ja: "台帳を検索（Ctrl+K）" },
  search: { en: "Search", ja: "検索" },
  searchKeyHint: same("Ctrl K"),
  productName: same("Kesra-ZIP"),
  versionLine: same("v{version}"),
  railProduct: same("Kesra-ZIP v{version}"),
  close: { en: "Close", ja: "閉じる" },
  notifications: { en: "Notifications", ja: "通知" },

  // Banner
  bannerRecoveryKey: {
    en: "No recovery key has been created. If the device fails, you lose every password in the ledger.",
    ja: "回復キーが未作成です。デバイスが故障すると、台帳のパスワードをすべて失います。",
  },
  bannerBackupFailed: { en: "Automatic backup failed: {error}", ja: "自動バックアップに失敗しました: {error}" },
  bannerCreateNow: { en: "Create now", ja: "今すぐ作成" },
  bannerCheckSettings: { en: "Check settings", ja: "設定を確認" },
  bannerClose: {
    en: "Close (you will be reminded again in 7 days)",
    ja: "閉じる（7 日後にもう一度お知らせします）",
  },

  // Notices at start
  damagedSettings: {
    en: "The settings file could not be read, so Kesra-ZIP started with the default settings. The original file is kept at {path} (this message goes away if you delete it)",
    ja: "設定ファイルを読めなかったため、既定の設定で起動しました。元のファイルは {path} に残しています（消すとこの表示は出なくなります）",
  },
  interruptedTitle: { en: "Some jobs stopped when the app last closed", ja: "前回の終了時に止まった作業があります" },
  interruptedLine: {
    en: 'Interrupted: {count} (shown as "Interrupted" in the ledger; the passwords are kept)',
    ja: "中断：{count}件（台帳に「中断」と表示。パスワードは残っています）",
  },
  recoveredLine: { en: "Checked and recorded at startup: {count}", ja: "起動時に確認して記録：{count}件" },
  notRunLine: { en: "Queued jobs that never ran: {count}", ja: "実行されなかった順番待ち：{count}件" },
  runAgain: { en: "Run again", ja: "もう一度実行" },
  viewLedger: { en: "View the ledger", ja: "台帳を見る" },
  menuOfferTitle: { en: "Add Kesra-ZIP to the right-click menu?", ja: "右クリックに Kesra-ZIP を追加しますか？" },
  menuOfferDescription: {
    en: 'Adds Compress, Extract and more to the right-click menu of Nemo, and adds Kesra-ZIP to "Open with" for ZIP, 7z and RAR. You can change this later under "File manager integration" in Settings',
    ja: "Nemo の右クリックに圧縮・展開などを加え、ZIP・7z・RAR の「別のアプリで開く」にも追加します。あとから設定の「ファイルマネージャー連携」で変えられます",
  },
  menuAdd: { en: "Add", ja: "追加する" },
  menuDontAdd: { en: "Don't add", ja: "追加しない" },
  menuAdded: { en: "Added to the right-click menu", ja: "右クリックに追加しました" },

  // Job results in the main window
  zipCreated: { en: "ZIP created", ja: "ZIP を作成しました" },
  zipNoPassword: { en: "No password · recorded in the ledger", ja: "パスワードなし · 台帳に記録しました" },
  encryptedZipCreated: { en: "Encrypted ZIP created", ja: "暗号化 ZIP を作成しました" },
  passwordCopied: { en: "Password copied (cleared in {secs} s)", ja: "パスワードをコピーしました（{secs}秒後に消去）" },
  pdfEachSummary: { en: "Encrypted {ok}. {failed} failed.", ja: "{ok} 件を暗号化しました。失敗は {failed} 件です。" },
  pdfEncrypted: { en: "Encrypted with AES-256", ja: "AES-256 で暗号化しました" },
  pdfRestricted: {
    en: "Restrictions added (opens without a password)",
    ja: "制限をつけました（パスワードなしで開けます）",
  },
  pdfUnprotected: { en: "Made a copy without the password", ja: "パスワードを外したコピーを作りました" },
  extracted: { en: "Extracted", ja: "展開しました" },
  openExtractionFolder: { en: "Open the extraction folder", ja: "展開先フォルダを開く" },

  // Settings store and pickers
  setByAdministrator: { en: "Set by your administrator", ja: "管理者によって設定されています" },
  noAppCanOpen: { en: "No app can open it", ja: "開けるアプリがありません" },
  locationLine: { en: "Location: {text}", ja: "場所：{text}" },
  noAppLocation: { en: "No app can open it. Location: {text}", ja: "開けるアプリがありません。場所：{text}" },
  fileNotFound: { en: "File not found", ja: "ファイルが見つかりません" },
  fileMoved: {
    en: "It was moved or deleted. The ledger's record is unchanged.",
    ja: "移動または削除されました。台帳の記録はそのままです。",
  },
  titleWithDetail: { en: "{title} ({detail})", ja: "{title}（{detail}）" },

  ...archiveMessages,
  ...ledgerViewMessages,
  ...smallWindowMessages,
  ...settingsFrameMessages,
  ...pdfIdentifyMessages,
  ...lockscreensMessages,
  ...settingsPagesMessages,
  ...recoveryMessages,
});

export type MessageKey = keyof typeof messages;
