// Texts of the settings screen's frame: categories, search, summaries, the shared blocks, About,
// export and import, and the update section.
import { catalogue, same } from "./text";

export const settingsFrameMessages = catalogue({
  // Categories
  catProtect: { en: "Protecting passwords", ja: "パスワードの守り方" },
  catBackup: { en: "Ledger and backups", ja: "台帳とバックアップ" },
  catShellLinux: { en: "File manager", ja: "ファイルマネージャー" },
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
  organizationSection: { en: "Organization", ja: "組織の管理" },

  // Category summaries
  summaryJoin: { en: ", ", ja: "・" },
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

  // Titles and hints of the settings rows, which the search index names: the pages use these keys.
  hintVerifyAfterCreating: {
    en: 'Reads every entry back to check for damage. Turning it off is faster, but the ledger records "not verified"',
    ja: "全項目を読み直して破損を確認します。オフにすると速くなりますが、台帳に「未検証」と記録されます",
  },
  hintSkipMacFiles: {
    en: 'These are the __MACOSX folder and files starting with "._" that a Mac puts into archives. Windows does not use them.',
    ja: "Mac が圧縮ファイルに入れる __MACOSX フォルダーと「._」で始まるファイルです。Windows では使いません。",
  },
  rowHideFromCapture: {
    en: "Keep out of screen sharing and captures while a password is shown",
    ja: "パスワードの表示中は画面共有とキャプチャに映さない",
  },
  rowDragItems: { en: "Items to show when right-dragging", ja: "右ドラッグで表示する項目" },
  rowSendTo: { en: '"Send to" menu', ja: "「送る」メニュー" },
  hintSendTo: { en: "Puts the selected files into one ZIP", ja: "選んだファイルを 1 つの ZIP にまとめます" },

  // Destination choice
  destinationBeside: { en: "Same place", ja: "同じ場所" },
  destinationAskLine: { en: "Asks for a folder every time", ja: "毎回フォルダを選びます" },
  destinationBesideLine: { en: "{beside}. The folder is not opened", ja: "{beside}。フォルダは開きません" },

  // About
  aboutBuildCommit: { en: " (build {build}, {commit})", ja: "（ビルド {build}、{commit}）" },
  aboutBuild: { en: " (build {build})", ja: "（ビルド {build}）" },
  aboutPortable: { en: " (portable)", ja: "（ポータブル版）" },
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
  settingsImport: { en: "Import", ja: "読み込む" },
  linksNote: {
    en: "Links open in your browser and connect to the internet. Kesra-ZIP itself does not connect.",
    ja: "リンクはブラウザーで開き、インターネットにつながります。Kesra-ZIP 自体は通信しません。",
  },
  settingsFilter: { en: "Kesra-ZIP settings", ja: "Kesra-ZIP の設定" },
  settingsExported: { en: "Settings exported", ja: "設定を書き出しました" },
  settingsImported: { en: "Settings imported", ja: "設定を読み込みました" },

  // Update section
  updUpdates: { en: "Updates", ja: "アップデート" },
  updLatest: { en: "You have the latest version", ja: "お使いの版が最新です" },
  updIdleLine: {
    en: "The download site's version list is checked only when you press the button",
    ja: "ボタンを押したときだけ、配布サイトの版の一覧を確かめます",
  },
  updStop: { en: "Stop", ja: "やめる" },
  updCheck: { en: "Check for updates", ja: "更新を確認" },
  updStopped: { en: "Stopped", ja: "やめました" },
  updPolicy: {
    en: "Checking for updates has been turned off by your administrator.",
    ja: "管理者の設定で、アップデートの確認が止められています。",
  },
  updBusy: { en: "A job is still running. Update after it finishes.", ja: "作業中の処理があります。終わってからアップデートしてください。" },
  updStale: { en: 'Please press "Check for updates" again.', ja: "もう一度「更新を確認」を押してください。" },
  updUnsupported: {
    en: "This device does not support checking for updates yet.",
    ja: "このデバイスでは、まだアップデートの確認に対応していません。",
  },
  updDisk: { en: "Could not write a temporary file. Check the free space.", ja: "一時ファイルを書けませんでした。空き容量を確かめてください。" },
  updLaunch: { en: "Could not start the installer.", ja: "インストーラーを起動できませんでした。" },
  updUnverified: {
    en: "The version list or the downloaded file did not match the publisher's signature. It was discarded and not used.",
    ja: "版の一覧かダウンロードしたファイルが、発行元の署名と一致しませんでした。使わずに捨てました。",
  },
  updOffline: {
    en: "Could not reach the download site. Check your internet connection.",
    ja: "配布サイトにつながりませんでした。インターネットへの接続を確かめてください。",
  },
  updTimeout: {
    en: "The download site did not respond. Please try again in a while.",
    ja: "配布サイトから応答がありませんでした。しばらくしてから、もう一度お試しください。",
  },
  updTls: { en: "Could not check the download site's certificate.", ja: "配布サイトの証明書を確かめられませんでした。" },
  updNetwork: {
    en: "The download site did not answer as expected. Please try again in a while.",
    ja: "配布サイトから、思っていた応答がありませんでした。しばらくしてから、もう一度お試しください。",
  },
  updFailed: { en: "Checking for updates failed.", ja: "アップデートの確認に失敗しました。" },
  updMajorTitle: { en: "A new major version is out", ja: "新しい大きな版が出ています" },
  updErrorTitle: { en: "Could not update", ja: "アップデートできませんでした" },
  updNewTitle: { en: "A new version is available", ja: "新しい版があります" },
  updVersion: { en: "Kesra-ZIP {version} (build {build})", ja: "Kesra-ZIP {version}（ビルド {build}）" },
  updUnchanged: { en: "Your Kesra-ZIP has not been changed.", ja: "お使いの Kesra-ZIP は、そのままです。" },
  updStarting: { en: "Starting the installer. The app will close…", ja: "インストーラーを起動しています。アプリを閉じます…" },
  updDownloading: { en: "Downloading…", ja: "ダウンロードしています…" },
  updMajorBody: {
    en: "This is a major version, so it is not installed from here. Please read the notes on the website first.",
    ja: "大きな版の変更なので、ここからは入れ替えません。サイトの案内を見てから入れてください。",
  },
  updAsk: { en: "Update now?", ja: "アップデートしますか？" },
  updAskNote: {
    en: "The download is checked against the publisher's signed list before the installer opens. The app closes for a moment and starts again when it is done.",
    ja: "ダウンロードしたファイルが発行元の署名つきの一覧と一致するか確かめてから、インストーラーを開きます。アプリはいったん閉じて、終わるとまた起動します。",
  },
  updManualPortable: {
    en: "The portable version is not replaced from here. Please get the new version from the website.",
    ja: "ポータブル版は、ここからは入れ替えません。サイトから新しい版を取得してください。",
  },
  updManualMsi: {
    en: "A Kesra-ZIP installed with the organization installer (MSI) is not replaced from here. Please ask your administrator, or see the website.",
    ja: "組織向けのインストーラー（MSI）で入れた Kesra-ZIP は、ここからは入れ替えません。管理者にご相談いただくか、サイトをご覧ください。",
  },
  updManualNoFile: {
    en: "This version has no installer for your type of installation. Please see the website.",
    ja: "この版には、お使いの形のインストーラーがありません。サイトをご覧ください。",
  },
  updManualUnknown: {
    en: "Kesra-ZIP is no longer where the installer put it, so it is not replaced from here. Please get the new version from the website.",
    ja: "インストーラーで入れた場所から動いていないため、ここからは入れ替えません。サイトから新しい版を取得してください。",
  },
  updNotes: { en: "What's new", ja: "更新内容" },
  updLater: { en: "Later", ja: "あとで" },
  updInstall: { en: "Update", ja: "アップデートする" },
  updOpenSite: { en: "Open the website", ja: "サイトを開く" },
});
