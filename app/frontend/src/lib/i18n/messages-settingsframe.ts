// Texts of the settings screen's frame: categories, search, summaries, the shared blocks, About,
// export and import, and the update section.
import type { Text } from "./messages";

const same = (text: string): Text => ({ en: text, ja: text });

export const settingsFrameMessages = {
  // Categories
  catCompress: { en: "Compress", ja: "圧縮" },
  catExtract: { en: "Extract", ja: "展開" },
  catPdf: same("PDF"),
  catProtect: { en: "Protecting passwords", ja: "パスワードの守り方" },
  catBackup: { en: "Ledger and backups", ja: "台帳とバックアップ" },
  catShellLinux: { en: "File manager", ja: "ファイルマネージャー" },
  catShellOther: { en: "Right-click menu", ja: "右クリックメニュー" },
  catShare: { en: "Sharing and mail texts", ja: "共有とメール文面" },
  catNotify: { en: "Notifications and jobs", ja: "通知と同時作業" },
  catDisplay: { en: "Appearance and language", ja: "表示と言語" },
  catOrg: { en: "Organisation", ja: "組織の管理" },
  catAbout: { en: "About this app", ja: "このアプリについて" },

  // Frame and search
  searchSettings: { en: "Search settings", ja: "設定を検索" },
  backToAllSettings: { en: "Back to all settings", ja: "設定の一覧へ戻る" },
  nothingFound: { en: "Nothing found", ja: "見つかりませんでした" },
  advancedCrumb: { en: " › Advanced", ja: " › 詳細設定" },
  settingsAdvanced: { en: "Advanced", ja: "詳細設定" },
  sharedByJobs: { en: "Shared by compress, extract and PDF.", ja: "圧縮・展開・PDF に共通の設定です。" },
  emailTextSection: { en: "Email text", ja: "メール文面" },
  organizationSection: { en: "Organization", ja: "組織の管理" },

  // Category summaries
  summaryJoin: { en: ", ", ja: "・" },
  summaryChooseEach: { en: "Choose each time", ja: "毎回選ぶ" },
  summaryAsksSave: { en: "asks where to save", ja: "保存先は毎回選ぶ" },
  summaryNextOriginal: { en: "next to the original", ja: "元と同じ場所" },
  summaryAsksExtract: { en: "asks where to extract", ja: "展開先は毎回選ぶ" },
  summaryNextArchive: { en: "next to the archive", ja: "圧縮ファイルと同じ場所" },
  summaryCheckOn: { en: "identity check on", ja: "本人確認：オン" },
  summaryCheckOff: { en: "identity check off", ja: "本人確認：オフ" },
  summaryClearAfter: { en: "copies cleared after {n} s", ja: "コピーは {n} 秒で消去" },
  summaryKeyMade: { en: "recovery key made", ja: "回復キー：作成済み" },
  summaryNoKey: { en: "no recovery key", ja: "回復キー：未作成" },
  summaryAutoOn: { en: "automatic backups on", ja: "自動バックアップ：オン" },
  summaryAutoOff: { en: "automatic backups off", ja: "自動バックアップ：オフ" },
  summaryOff: { en: "off", ja: "オフ" },
  summaryItemsShown: { en: "{n} items shown", ja: "{n} 項目を表示" },
  summaryShare: { en: "texts for sending passwords", ja: "パスワードを伝える文面" },
  summaryTells: { en: "tells when done", ja: "完了を知らせる" },
  summaryNoTell: { en: "does not tell when done", ja: "完了は知らせない" },
  summaryOneAtATime: { en: "one at a time", ja: "1 件ずつ" },
  summaryUpTo: { en: "up to {n} at once", ja: "同時に {n} 件まで" },
  summaryTheme: { en: "theme {v}", ja: "テーマ：{v}" },
  summaryLanguage: { en: "language {v}", ja: "言語：{v}" },
  choiceAuto: { en: "Auto", ja: "自動" },
  choiceLight: { en: "Light", ja: "ライト" },
  choiceDark: { en: "Dark", ja: "ダーク" },

  // Destination choice
  destinationBeside: { en: "Same place", ja: "同じ場所" },
  destinationFolder: { en: "A set folder", ja: "決めたフォルダ" },
  destinationAsk: { en: "Ask each time", ja: "毎回選ぶ" },
  destinationAskLine: { en: "Asks for a folder every time", ja: "毎回フォルダを選びます" },
  destinationBesideLine: { en: "{beside}. The folder is not opened", ja: "{beside}。フォルダは開きません" },

  // About
  aboutBuildCommit: { en: " (build {build}, {commit})", ja: "（ビルド {build}、{commit}）" },
  aboutBuild: { en: " (build {build})", ja: "（ビルド {build}）" },
  aboutPortable: { en: " (portable)", ja: "（ポータブル版）" },
  aboutData: { en: "Data:", ja: "データ:" },
  officialSite: { en: "Official website", ja: "公式サイト" },
  officialSiteHint: {
    en: "Downloads and how-tos for Kesra-ZIP, and information about our other software.",
    ja: "Kesra-ZIP のダウンロードや使い方、ほかのソフトの案内を載せています。",
  },
  officialSocial: { en: "Official social media", ja: "公式の SNS" },
  officialSocialHint: { en: "Development notes, posts and more", ja: "開発記やつぶやきなど" },
  socialX: same("X"),
  socialNote: same("note"),
  socialReddit: same("Reddit"),
  socialInstagram: same("Instagram"),
  aboutOpen: { en: "Open", ja: "開く" },
  licenseAgreement: { en: "License agreement", ja: "使用許諾契約" },
  licenseAgreementHint: { en: "The terms of use for Kesra-ZIP", ja: "Kesra-ZIP の利用条件です" },
  thirdPartyLicenses: { en: "Third-party licenses", ja: "サードパーティのライセンス" },
  thirdPartyLicensesHint: {
    en: "Copyright notices and licenses of the libraries in use",
    ja: "使用しているライブラリの著作権表示とライセンスです",
  },
  settingsFile: { en: "Settings file", ja: "設定ファイル" },
  settingsFileHint: {
    en: "Exports and imports settings as JSON. It does not include passwords, this device's backup folder, or external tools",
    ja: "設定を JSON で書き出し・読み込みます。パスワード、このデバイスのバックアップ先、外部ツールは含みません",
  },
  settingsExport: { en: "Export", ja: "書き出す" },
  settingsImport: { en: "Import", ja: "読み込む" },
  linksNote: {
    en: "Links open in your browser and connect to the internet. Kesra-ZIP itself does not connect.",
    ja: "リンクはブラウザーで開き、インターネットにつながります。Kesra-ZIP 自体は通信しません。",
  },
  settingsFilter: { en: "Kesra-ZIP settings", ja: "Kesra-ZIP の設定" },
  settingsExported: { en: "Settings exported", ja: "設定を書き出しました" },
  settingsImported: { en: "Settings imported", ja: "設定を読み込みました" },
} satisfies Record<string, Text>;
