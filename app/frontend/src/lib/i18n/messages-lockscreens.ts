// Texts of the app lock: the lock screen, the inline lock prompt and the lock settings.
import { catalogue } from "./text";

export const lockscreensMessages = catalogue({
  // The check
  lockIdentityCheck: { en: "Identity check", ja: "本人確認" },
  lockBeforeLedger: {
    en: "Checks that it is really you before the ledger is used.",
    ja: "台帳を使う前に、本人であることを確かめます。",
  },
  lockBeforeChange: {
    en: "Checks that it is really you before settings are changed.",
    ja: "設定を変える前に、本人であることを確かめます。",
  },
  lockNoMethod: {
    en: "No way to check has been chosen. Please choose again.",
    ja: "確かめ方が決まっていません。選び直してください。",
  },
  lockDeviceRightAway: {
    en: "The device identity check can be done right away.",
    ja: "デバイスの本人確認なら、すぐに確かめられます。",
  },
  lockCheckWithDevice: { en: "Check with the device identity check", ja: "デバイスの本人確認で確かめる" },
  lockPasscodeLabel: { en: "Passcode (4 digits)", ja: "パスコード（数字 4 桁）" },
  lockCheck: { en: "Check", ja: "確かめる" },
  lockEnterFourDigits: { en: "Enter 4 digits.", ja: "数字 4 桁で入力してください。" },
  lockWrongUntil: {
    en: "Wrong passcode. You cannot enter it until {time}.",
    ja: "パスコードが違います。{time} まで入力できません。",
  },
  lockWrongTries: {
    en: "Wrong passcode. After {n} more mistakes, you cannot enter it for a while.",
    ja: "パスコードが違います。あと {n} 回まちがえると、しばらく入力できません。",
  },
  lockWaitingUntil: {
    en: "Because of repeated mistakes, you cannot enter it until {time}.",
    ja: "まちがいが続いたため、{time} まで入力できません。",
  },
  lockDeviceUnusable: { en: "The device identity check could not be used.", ja: "デバイスの本人確認が使えませんでした。" },
  lockForgot: { en: "If you forgot the passcode", ja: "パスコードを忘れたとき" },
  lockStartOverLink: { en: "Start a new ledger (last resort)", ja: "台帳を作り直す（最後の手段）" },
  lockInMain: { en: "Check in the main window", ja: "メインの画面で確かめる" },
  lockInMainFor: { en: "Check in the main window for {name}", ja: "{name} のためにメインの画面で確かめる" },

  // Recovery, setup and start over
  lockRecoveryTitle: { en: "Check with a recovery key or a backup", ja: "回復キーかバックアップで確かめる" },
  lockRecoveryDescription: {
    en: "If you check with this ledger's recovery key or backup file and its passphrase, you can set the way to check again. The identity check stays on.",
    ja: "この台帳の回復キーかバックアップのファイルと、そのパスフレーズで確かめると、確かめ方を設定し直せます。本人確認はオンのままです。",
  },
  lockRecoveryFile: { en: "Recovery key or backup", ja: "回復キーまたはバックアップ" },
  lockChoose: { en: "Choose…", ja: "選ぶ…" },
  lockRecoveryFilter: { en: "Recovery key / backup", ja: "回復キー・バックアップ" },
  lockPassphrase: { en: "Passphrase", ja: "パスフレーズ" },
  lockNotThisLedger: { en: "This file does not belong to this ledger.", ja: "このファイルは、この台帳のものではありません。" },
  lockSetHow: { en: "Set how to check", ja: "確かめ方を設定する" },
  lockHowToCheck: { en: "How to check", ja: "確かめ方" },
  lockMethodNone: { en: "None", ja: "なし" },
  lockMethodOs: { en: "Device identity check", ja: "デバイスの本人確認" },
  lockMethodPasscode: { en: "4-digit passcode", ja: "4 桁のパスコード" },
  lockOnlyPasscode: {
    en: "The device identity check is not available on this device, so only the passcode can be chosen.",
    ja: "このデバイスではデバイスの本人確認が使えないため、パスコードだけ選べます。",
  },
  lockNewPasscode: { en: "New passcode (4 digits)", ja: "新しいパスコード（数字 4 桁）" },
  lockOnceMore: { en: "Once more", ja: "もう一度" },
  lockPasscodesDiffer: { en: "The two passcodes differ.", ja: "2 つのパスコードが違います。" },
  lockSet: { en: "Set", ja: "設定する" },
  lockChanged: { en: "Changed.", ja: "変更しました。" },
  lockStartOverTitle: { en: "Start a new ledger", ja: "台帳を作り直す" },
  lockStartOverBody: {
    en: 'The current ledger can no longer be used from the app (the file stays in the quarantine folder). The {count} records it holds will not be in the new ledger. Please try "If you forgot the passcode" first.',
    ja: "今の台帳は、アプリから使えなくなります（ファイルは隔離フォルダーに残ります）。記録している {count} 件も、新しい台帳には入りません。先に「パスコードを忘れたとき」を試してください。",
  },
  lockTypeToConfirm: { en: 'To confirm, type "{phrase}".', ja: "確かめのため、「{phrase}」と入力してください。" },
  lockPleaseWait: { en: "Please wait {secs} s", ja: "{secs} 秒お待ちください" },
  lockStartNewOne: { en: "Start a new one", ja: "作り直す" },
  lockStartedOver: {
    en: "Started with a new ledger. The previous ledger was moved to the quarantine folder: {path}",
    ja: "新しい台帳で始めました。前の台帳は隔離フォルダーに移しました：{path}",
  },
  lockSetAgain: { en: "Set the identity check again?", ja: "本人確認を設定し直しますか？" },

  // Lock settings
  lockSettingsTitle: { en: "Identity check before the ledger is used", ja: "台帳を使う前の本人確認" },
  lockRequiredHint: {
    en: "Your organization's administrator turned this on. It cannot be turned off.",
    ja: "組織の管理者がオンにしています。オフにはできません。",
  },
  lockIntro: {
    en: "Before the ledger's list or passwords are used, it checks that it is really you. It does not make the ledger's encryption stronger.",
    ja: "台帳の一覧やパスワードを使う前に、本人であることを確かめます。台帳の暗号を強くするものではありません。",
  },
  lockGraceTitle: { en: "After a check, until it asks again", ja: "確かめたあと、次に聞くまで" },
  lockGraceHint: {
    en: "It also checks again after the screen is locked or the device sleeps.",
    ja: "画面をロックしたときやスリープしたときも、次は改めて確かめます。",
  },
  lockGraceLimited: {
    en: "The time without a check is limited to the maximum set by your administrator ({secs} s).",
    ja: "確認を省く時間は、管理者が決めた上限（{secs} 秒）までです。",
  },
  lockGraceEveryTime: { en: "Every time", ja: "毎回" },
  lockGrace1Minute: { en: "1 minute", ja: "1 分" },
  lockGrace5Minutes: { en: "5 minutes", ja: "5 分" },
  lockGrace15Minutes: { en: "15 minutes", ja: "15 分" },
  lockGrace1Hour: { en: "1 hour", ja: "1 時間" },
  lockGraceUntilClosed: { en: "Until the app is closed", ja: "アプリを閉じるまで" },
  lockChangePasscode: { en: "Change the passcode", ja: "パスコードを変える" },
  lockIsOn: { en: "The identity check is on.", ja: "本人確認をオンにしました。" },
  lockIsOff: { en: "The identity check is off.", ja: "本人確認をオフにしました。" },
});
