// Texts of the ledger's safeguards: the problem screen, the portable passphrase screens, the backup
// dialog, the first-run dialog and the ledger and backup settings.
import { catalogue } from "./text";

export const recoveryMessages = catalogue({
  // Shared by the passphrase forms
  passphrase: { en: "Passphrase", ja: "パスフレーズ" },
  passphraseConfirm: { en: "Passphrase (confirm)", ja: "パスフレーズ（確認）" },
  doesNotMatch: { en: "Does not match", ja: "一致しません" },
  passphraseTooShort: {
    en: "The passphrase needs at least 10 characters ({count} so far).",
    ja: "パスフレーズは10文字以上にしてください（いまは{count}文字）。",
  },
  working: { en: "Working…", ja: "処理中…" },
  choose: { en: "Choose", ja: "選択" },
  recoveryKey: { en: "Recovery key", ja: "回復キー" },
  automaticBackup: { en: "Automatic backup", ja: "自動バックアップ" },
  recoveryKeyFilter: { en: "Kesra-ZIP recovery key", ja: "Kesra-ZIP 回復キー" },
  recoveryKeyCreated: { en: "Recovery key created", ja: "回復キーを作成しました" },
  restoreFromFullBackup: { en: "Restore from a full backup", ja: "丸ごとバックアップから復元" },
  weakPassphrase: {
    en: "This passphrase is easy to guess. If you lose the USB drive or similar, the ledger's passwords could be read. You can still use it as it is.",
    ja: "このパスフレーズは推測されやすいです。USB メモリなどを落としたときに、台帳のパスワードを読まれるおそれがあります。このまま使うこともできます。",
  },

  // Ledger problem screen
  problemKeyMissingTitle: { en: "The ledger's key was not found", ja: "台帳の鍵が見つかりません" },
  problemKeyMissingBody: {
    en: "The ledger's key is missing, or it cannot open the ledger. This happens after a move or reinstall, or when the ledger is damaged. The ledger file is still there.",
    ja: "台帳の鍵がないか、鍵で台帳を開けません。移行や再インストールの後、または台帳の破損で起こります。台帳ファイルは残っています。",
  },
  problemCorruptBody: {
    en: "The ledger file is damaged. Restore from a backup, or start with a new ledger.",
    ja: "台帳ファイルが壊れています。バックアップから復元するか、新しい台帳で始めてください。",
  },
  problemLockedBody: {
    en: "Another program (such as kesra-zip-cli) is using the ledger. Close it, then reload.",
    ja: "別のプログラム（kesra-zip-cli など）が台帳を使用中です。終了してから再読み込みしてください。",
  },
  problemNewerTitle: {
    en: "This ledger was made by a newer version of Kesra-ZIP",
    ja: "新しい版の Kesra-ZIP で作られた台帳です",
  },
  problemNewerBody: {
    en: "Update Kesra-ZIP, then open it again. The ledger is left as it is.",
    ja: "Kesra-ZIP を更新してから開いてください。台帳はそのまま残っています。",
  },
  problemKeyStoreBody: {
    en: "The key storage (the OS credential store) could not be read. Wait a moment, then reload. The ledger is left as it is.",
    ja: "鍵の保管場所（OS の資格情報）を読めませんでした。少し待ってから再読み込みしてください。台帳はそのまま残っています。",
  },
  problemIoBody: {
    en: "The data folder cannot be read or written (a permissions or disk problem). Fix that, then reload.",
    ja: "データフォルダを読み書きできません（アクセス権やディスクの問題）。解決してから再読み込みしてください。",
  },
  problemOtherBody: { en: "Choose what to do.", ja: "次の操作から選んでください。" },
  problemDiskFullTitle: { en: "The disk is full", ja: "ディスクがいっぱいです" },
  problemDiskFullBody: {
    en: "The disk that holds the data folder has no free space, so the ledger cannot be opened. Nothing is damaged. Free some space, then reload. The ledger is left as it is.",
    ja: "データフォルダのあるディスクに空きがないため、台帳を開けません。壊れたものはありません。空きを作ってから再読み込みしてください。台帳はそのまま残っています。",
  },
  // Keyring screen
  keyringMissingTitle: { en: "No keyring is running", ja: "キーリングが動いていません" },
  keyringMissingBody: {
    en: "Kesra-ZIP keeps the key of its ledger in the desktop's keyring (a Secret Service), and none answers on this desktop. Install one of these packages and start it (logging out and in again starts it), then try again.",
    ja: "Kesra-ZIP は台帳の鍵をデスクトップのキーリング（Secret Service）に保管しますが、このデスクトップには応答するものがありません。次のどれかのパッケージを入れて起動し（ログインし直すと起動します）、もう一度お試しください。",
  },
  keyringPackageGnome: { en: "GNOME Keyring, for most desktops", ja: "GNOME キーリング（多くのデスクトップ向け）" },
  keyringPackageKeepass: {
    en: "KeePassXC, with its Secret Service integration turned on in its settings",
    ja: "KeePassXC（設定で Secret Service 連携をオンにします）",
  },
  keyringPackageKwallet: { en: "KWallet, for KDE Plasma", ja: "KWallet（KDE Plasma 向け）" },
  keyringInstallHint: { en: "For example, in a terminal:", ja: "たとえば端末で：" },
  keyringNoDefaultTitle: { en: "The keyring has no default collection", ja: "キーリングに既定のコレクションがありません" },
  keyringNoDefaultBody: {
    en: "A keyring is running, but it has no default collection (the login keyring) to keep the ledger's key in. Create one or unlock it: log out and in again, or open the keyring manager (such as Passwords and Keys), create a keyring and set it as the default. Then try again.",
    ja: "キーリングは動いていますが、台帳の鍵を保管する既定のコレクション（ログインキーリング）がありません。ログインし直すか、キーリングの管理ツール（「パスワードと鍵」など）でキーリングを作って既定にしてから、もう一度お試しください。",
  },
  keyringLockedTitle: { en: "The keyring is locked", ja: "キーリングがロックされています" },
  keyringLockedBody: {
    en: "The keyring that keeps the ledger's key is locked, and it was not unlocked when asked. Unlock it (log out and in again, or unlock it in the keyring manager, such as Passwords and Keys), then try again.",
    ja: "台帳の鍵を保管するキーリングがロックされていて、求めたときに解除されませんでした。ログインし直すか、キーリングの管理ツール（「パスワードと鍵」など）でロックを解除してから、もう一度お試しください。",
  },
  keyringLeftAsIs: {
    en: "Nothing has been changed: your files and the ledger are left as they are.",
    ja: "何も変更していません。ファイルと台帳はそのままです。",
  },
  keyringTryAgain: { en: "Try again", ja: "もう一度試す" },
  keyringNotYet: { en: "The keyring still cannot keep the ledger's key.", ja: "まだキーリングに台帳の鍵を保管できません。" },
  problemRestoreSnapshot: {
    en: "Restore from the recovery key and an automatic backup",
    ja: "回復キーと自動バックアップから復元",
  },
  problemReset: { en: "Reset the ledger and start", ja: "台帳を初期化して開始する" },
  problemNotYet: { en: "It cannot be loaded yet.", ja: "まだ読み込めません。" },
  problemResetFailed: { en: "Could not reset: {message}", ja: "初期化できませんでした：{message}" },
  problemDetails: { en: "Details", ja: "詳しい情報" },
  problemHideDetails: { en: "Hide the details", ja: "詳しい情報を閉じる" },
  problemErrorLine: { en: "{code}: {message}", ja: "{code}: {message}" },
  problemLocation: { en: "Ledger location: {dataDir}", ja: "台帳の場所：{dataDir}" },
  problemOpenDataFolder: { en: "Open the data folder", ja: "データフォルダを開く" },
  resetTitle: { en: "Reset the ledger?", ja: "台帳を初期化しますか？" },
  resetDescription: { en: "Starts with a new, empty ledger.", ja: "新しい空の台帳で始めます。" },
  resetNotCarried: {
    en: "The passwords in the current ledger are not carried over.",
    ja: "今の台帳のパスワードは引き継がれません。",
  },
  resetKeptBefore: {
    en: "The current ledger file is not deleted. It is moved into the data folder's",
    ja: "今の台帳ファイルは削除せず、データフォルダの",
  },
  resetKeptAfter: {
    en: "folder and kept. If you have a backup, try restoring it first.",
    ja: "に移して残します。バックアップがある場合は、先に復元を試してください。",
  },
  resetTypeLabel: { en: 'To confirm, type "Reset"', ja: "確認のため「初期化」と入力してください" },
  resetConfirmName: { en: "Confirmation", ja: "確認の入力" },
  resetWord: { en: "Reset", ja: "初期化" },
  resetAndStart: { en: "Reset and start", ja: "初期化して開始する" },

  // Portable passphrase screens
  portableSetupText: {
    en: "Encrypts the ledger's key with a passphrase and stores it next to the app, so you can carry it on a USB drive. If you might lose it, a long passphrase that is hard to guess is recommended. You can also use it without one.",
    ja: "台帳の鍵をパスフレーズで暗号化し、アプリと同じ場所に保存します。USB メモリごと持ち運べます。紛失に備えるなら、長く推測されにくいパスフレーズがおすすめです。付けなくても使えます。",
  },
  portableUnlockText: { en: "Enter your passphrase.", ja: "パスフレーズを入力してください。" },
  portableCreate: { en: "Create and start", ja: "作成して開始" },
  portableUnlock: { en: "Unlock", ja: "解錠" },
  portableWithout: { en: "Use without a passphrase", ja: "パスフレーズなしで使う" },
  portableWithoutWarning: {
    en: "Without a passphrase, anyone who gets this folder or USB drive can read the ledger's passwords. For everyday use, some people find that enough. You can add a passphrase later in Settings.",
    ja: "パスフレーズなしにすると、このフォルダや USB メモリを手に入れた人は、台帳のパスワードを読めます。ふだん使いにはこれで十分という方もいます。あとから、設定でパスフレーズを付けられます。",
  },
  portableWithoutOne: { en: "Use without one", ja: "なしで使う" },
  portableBack: { en: "Back", ja: "戻る" },
  portableData: { en: "Data:", ja: "データ:" },

  // First run
  firstRunTitle: { en: "Getting ready so you never lose your passwords", ja: "パスワードを失わないための準備" },
  firstRunDescription: {
    en: "The ledger's key exists only on this device. If the device fails, you lose every password in the ledger.",
    ja: "台帳の鍵はこのデバイスの中にしかありません。デバイスが故障すると、台帳のパスワードをすべて失います。",
  },
  firstRunSteps: { en: "Steps", ja: "手順" },
  firstRunKeyText: {
    en: "A recovery key is a small file that holds only the key. Keep it somewhere other than this device, such as a password manager or a USB drive.",
    ja: "回復キーは鍵だけを含む小さなファイルです。パスワード管理ツールや USB メモリなど、このデバイス以外に保管してください。",
  },
  firstRunKeyPlaceholder: { en: "Choose where to save", ja: "保存先を選択" },
  firstRunPassphrase: { en: "Passphrase (at least 10 characters)", ja: "パスフレーズ（10文字以上）" },
  firstRunLater: { en: "Later", ja: "後で" },
  firstRunNext: { en: "Next", ja: "次へ" },
  firstRunCreate: { en: "Create a recovery key", ja: "回復キーを作成" },
  firstRunCreating: { en: "Creating…", ja: "作成中…" },
  firstRunFolderText: {
    en: "Each time you create a ZIP, the encrypted ledger is saved in this folder. A folder that syncs off the device, such as cloud storage or a NAS, is recommended.",
    ja: "ZIP を作るたびに、暗号化された台帳をこのフォルダに保存します。クラウドや NAS など、デバイスの外に同期されるフォルダがおすすめです。",
  },
  firstRunFolderPlaceholder: {
    en: "Choose a folder (you can also do it later in Settings)",
    ja: "フォルダを選択（後で設定も可）",
  },
  firstRunDone: { en: "Done", ja: "完了" },
  firstRunBackupOn: { en: "Automatic backup turned on", ja: "自動バックアップを有効にしました" },

  // Backup dialog
  backupExportTitle: { en: "Back up the whole ledger", ja: "台帳を丸ごとバックアップ" },
  backupExportDescription: {
    en: "Encrypts the ledger and its key with a passphrase and writes them to one file (for moving to another device).",
    ja: "台帳と鍵をパスフレーズで暗号化し、1 つのファイルに書き出します（デバイスの移行用）。",
  },
  backupExportConfirm: { en: "Export", ja: "書き出す" },
  backupImportTitle: { en: "Restore from a backup", ja: "バックアップから復元" },
  backupImportDescription: {
    en: "Restores the ledger from a full backup (.kesrabackup) and its passphrase.",
    ja: "丸ごとバックアップ（.kesrabackup）とパスフレーズで台帳を復元します。",
  },
  backupRestoreConfirm: { en: "Restore", ja: "復元する" },
  backupKeyTitle: { en: "Create a recovery key", ja: "回復キーを作成" },
  backupKeyDescription: {
    en: "Encrypts the ledger's key with a passphrase and saves it. Even if the device fails, you can restore from the recovery key and an automatic backup. Keep it somewhere other than this device.",
    ja: "台帳の鍵をパスフレーズで暗号化して保存します。デバイスが故障しても、回復キーと自動バックアップから復元できます。このデバイス以外に保管してください。",
  },
  backupKeyConfirm: { en: "Create", ja: "作成する" },
  backupSnapshotTitle: { en: "Restore with the recovery key", ja: "回復キーで復元" },
  backupSnapshotDescription: {
    en: "Restores the ledger from the recovery key (.kesrakey) and an automatic backup file (kesra-….db, usually the newest).",
    ja: "回復キー（.kesrakey）と、自動バックアップのファイル（kesra-…db、通常は最新のもの）から台帳を復元します。",
  },
  backupFilter: { en: "Kesra-ZIP backup", ja: "Kesra-ZIP バックアップ" },
  backupFile: { en: "File", ja: "ファイル" },
  backupNotChosen: { en: "Not chosen", ja: "未選択" },
  backupSnapshotLabel: { en: "Automatic backup (kesra-….db)", ja: "自動バックアップ（kesra-…db）" },
  backupPassphraseLabel: { en: "Passphrase{atLeast}", ja: "パスフレーズ{atLeast}" },
  backupAtLeastTen: { en: " (at least 10 characters)", ja: "（10文字以上）" },
  backupKeptAsBak: {
    en: "The current ledger file, which can no longer be opened, is kept as .bak.",
    ja: "開けなくなった現在の台帳ファイルは .bak として残します。",
  },
  backupReplace: { en: "Replace the current ledger", ja: "現在の台帳を置き換える" },
  backupReplaceLine: { en: "The current ledger is kept as .bak", ja: "現在の台帳は .bak として残ります" },
  backupInPlaceTitle: { en: "Replace the current ledger?", ja: "現在の台帳を置き換えますか？" },
  backupInPlaceCount: {
    en: "The ledger on this device holds {count} records. Restoring puts the backup's ledger in its place; the current one is kept as .bak.",
    ja: "このデバイスの台帳には {count} 件の記録があります。復元すると、バックアップの台帳に置き換わります（現在の台帳は .bak として残ります）。",
  },
  backupInPlaceUncounted: {
    en: "The ledger on this device could not be opened to count its records. Restoring puts the backup's ledger in its place; the current one is kept as .bak.",
    ja: "このデバイスの台帳を開けず、記録の数を確かめられませんでした。復元すると、バックアップの台帳に置き換わります（現在の台帳は .bak として残ります）。",
  },
  backupReplaceConfirm: { en: "Replace and restore", ja: "置き換えて復元する" },
  backupPasscodeText: {
    en: "The identity check is on for this device. Enter the passcode that was set when this backup was made.",
    ja: "このデバイスでは本人確認がオンです。このバックアップを作ったときのパスコードを入力してください。",
  },
  backupPasscodeLabel: { en: "The passcode inside the backup (4 digits)", ja: "バックアップの中のパスコード（数字 4 桁）" },
  backupCheckWithOs: { en: "Check with the device identity check", ja: "デバイスの本人確認で確かめる" },
  backupExported: { en: "Backup exported", ja: "バックアップを書き出しました" },
  backupExportedLine: {
    en: "Keep the passphrase safe, in a different place.",
    ja: "パスフレーズは別の場所に安全に保管してください。",
  },
  backupKeyCreatedLine: {
    en: "Keep the passphrase and the recovery key in separate places.",
    ja: "パスフレーズと回復キーは別々の場所に保管してください。",
  },
  backupRestored: { en: "Ledger restored", ja: "台帳を復元しました" },
  enterFourDigits: { en: "Enter 4 digits.", ja: "数字 4 桁で入力してください。" },
  backupNeedsCheck: {
    en: "The identity check is on for this device. Before restoring, it checks that it is really you.",
    ja: "このデバイスでは本人確認がオンです。復元する前に、本人であることを確かめます。",
  },
  backupWrongWait: {
    en: "Wrong passcode. You cannot enter it until {time}.",
    ja: "パスコードが違います。{time} まで入力できません。",
  },
  backupWrongTries: {
    en: "Wrong passcode. After {n} more mistakes, you cannot enter it for a while.",
    ja: "パスコードが違います。あと {n} 回まちがえると、しばらく入力できません。",
  },
  backupWaiting: {
    en: "Because of repeated mistakes, you cannot enter it until {time}.",
    ja: "まちがいが続いたため、{time} まで入力できません。",
  },
  backupOsUnavailable: { en: "The device identity check could not be used.", ja: "デバイスの本人確認が使えませんでした。" },

  // Ledger and backup settings
  keyCreatedAt: { en: "Created ({recovery_key_created_at})", ja: "作成済み（{recovery_key_created_at}）" },
  keyNotCreated: {
    en: "Not created. If the device fails, you lose every password",
    ja: "未作成 — デバイスが故障すると全パスワードを失います",
  },
  keyCreate: { en: "Create", ja: "作成" },
  keyCreateAgain: { en: "Create again", ja: "作り直す" },
  backupOff: { en: "Off", ja: "オフ" },
  backupLast: { en: "· last {last_auto_backup_at}", ja: "· 最終 {last_auto_backup_at}" },
  backupFailedLine: { en: "Failed: {last_auto_backup_error}", ja: "失敗: {last_auto_backup_error}" },
  backupNow: { en: "Now", ja: "今すぐ" },
  backupChooseFolder: { en: "Choose a folder", ja: "フォルダを選択" },
  backupKeep: { en: "Backups to keep", ja: "保持する世代数" },
  backupFull: { en: "Full backup (for moving)", ja: "丸ごとバックアップ（移行用）" },
  backupDone: { en: "Backup done", ja: "バックアップしました" },
  portableSection: { en: "Portable version", ja: "ポータブル版" },
  portablePassphrase: { en: "Portable passphrase", ja: "ポータブル版のパスフレーズ" },
  portableKeyFileIn: { en: "The key file is in {data_dir}", ja: "鍵ファイルは {data_dir} にあります" },
  changePassphraseTitle: { en: "Change passphrase", ja: "パスフレーズを変更" },
  changePassphraseDescription: {
    en: "Only the encryption of the key file is redone. The ledger's key does not change.",
    ja: "鍵ファイルの暗号化だけをやり直します。台帳の鍵は変わりません。",
  },
  currentPassphrase: { en: "Current passphrase", ja: "現在のパスフレーズ" },
  newPassphrase: { en: "New passphrase (leave empty for none)", ja: "新しいパスフレーズ（空欄で、なしにします）" },
  newPassphraseConfirm: { en: "New passphrase (confirm)", ja: "新しいパスフレーズ（確認）" },
  emptyPassphraseWarning: {
    en: "Leaving it empty means no passphrase. Anyone who gets this folder can read the ledger's passwords.",
    ja: "空欄にすると、パスフレーズなしになります。このフォルダを手に入れた人は、台帳のパスワードを読めます。",
  },
  passphraseChanged: { en: "Passphrase changed", ja: "パスフレーズを変更しました" },
});
