// Texts of the PDF screen and its job cards, the owner password display, "What is this file?"
// (results, card and window), the format wording and the external-tool help.
import type { Text } from "./messages";

export const pdfIdentifyMessages = {
  // PDF screen
  pdfTitle: { en: "Encrypt a PDF", ja: "PDF を暗号化" },
  pdfLine: {
    en: "Encrypts a PDF with AES-256. The password is recorded in the ledger. The original PDF is left as it is.",
    ja: "PDF を AES-256 で暗号化します。パスワードは台帳に記録します。元の PDF はそのまま残ります。",
  },
  pdfDropHere: { en: "Drop a PDF here", ja: "ここに PDF をドロップ" },
  pdfDropHint: {
    en: "Drop them or choose with the button. Even for several, each one is encrypted with its own password.",
    ja: "ドロップするか、ボタンで選んでください。複数でも、1 つずつ別のパスワードで暗号化します。",
  },
  pdfChoose: { en: "Choose PDFs", ja: "PDF を選ぶ" },
  pdfFilter: { en: "PDF files", ja: "PDF ファイル" },
  pdfNotAdded: {
    en: "Files that are not PDFs were not added: {count}",
    ja: "PDF ではないファイルは追加しませんでした：{count} 件",
  },
  pdfListTitle: { en: "PDFs to encrypt", ja: "対象の PDF" },
  pdfRemoveAll: { en: "Remove all", ja: "すべて外す" },
  pdfChecking: { en: "Checking", ja: "確認中" },
  pdfOpensWithout: { en: "Restricted (opens without a password)", ja: "制限あり（パスワードなしで開けます）" },
  pdfHasPassword: { en: "Has a password", ja: "パスワードあり" },
  pdfPages: { en: "{count} pages", ja: "{count} ページ" },
  pdfSigned: { en: "Digitally signed", ja: "電子署名あり" },
  pdfA: same("PDF/A"),
  pdfXfa: { en: "XFA form", ja: "XFA フォーム" },
  pdfSignedLine: {
    en: "It is not encrypted because it has a digital signature. Encrypt the original document before it is signed.",
    ja: "電子署名があるため暗号化しません。署名前の元の文書で暗号化してください。",
  },
  pdfMakeCopy: { en: "Make a copy without the password", ja: "パスワードを解除したコピーを作る" },
  pdfRemove: { en: "Remove", ja: "外す" },
  pdfNoPassword: { en: "No password (restrictions only)", ja: "パスワードなし（制限だけ）" },
  pdfManualPlaceholder: { en: "Password (letters, digits and symbols)", ja: "パスワード（半角英数記号）" },
  pdfManualLine: {
    en: "Use only letters, digits and symbols, so other software opens it the same way.",
    ja: "ほかのソフトでも同じように開けるよう、半角英数記号だけを使ってください。",
  },
  pdfRestrictions: { en: "Restrictions", ja: "制限" },
  pdfNoPrint: { en: "Restrict printing", ja: "印刷を禁止" },
  pdfNoCopy: { en: "Restrict copying", ja: "コピーを禁止" },
  pdfNoModify: { en: "Restrict editing", ja: "編集を禁止" },
  pdfRestrictionsLine: {
    en: "Starts from the defaults in Settings. These are instructions to PDF viewers; some viewers ignore them. Restricting editing includes annotations and filling in forms.",
    ja: "設定の初期値から始まります。閲覧ソフトへの指示です。従わないソフトもあります。編集の禁止には、注釈とフォームへの入力も含まれます。",
  },
  pdfAcceptPdfa: {
    en: "This was made as PDF/A. Once encrypted, it is no longer PDF/A. Encrypt it anyway",
    ja: "PDF/A として作られています。暗号化すると PDF/A ではなくなります。それでも暗号化する",
  },
  pdfAcceptXfa: {
    en: "This contains an XFA form. Some viewers will not be able to show it. Encrypt it anyway",
    ja: "XFA フォームを含みます。ビューアーによっては表示できなくなります。それでも暗号化する",
  },
  pdfNote: { en: "Note (kept in the ledger)", ja: "メモ（台帳に残ります）" },
  pdfPurgeRow: {
    en: "Move the original PDFs to the Trash after creating",
    ja: "作成後に元の PDF をゴミ箱へ移す",
  },
  pdfPurgeLine: {
    en: "Moves them only if everything matches the encrypted PDF. You can restore them from the Trash (this time only)",
    ja: "暗号化した PDF とすべて一致したときだけ移します。ゴミ箱から戻せます（今回だけ）",
  },
  pdfPurgeWarning: {
    en: "After creating, the following {count} will go to the Trash",
    ja: "作成後、次の {count} 件をゴミ箱へ移します",
  },
  pdfPurgeLeftAlone: {
    en: "Items that do not match the encrypted PDF, items on a network or removable drive, and items that cannot go to the Trash are left alone.",
    ja: "暗号化した PDF と一致しない項目、ネットワークや取り外せるドライブの項目、ゴミ箱に入らない項目はそのまま残します。",
  },
  pdfPurgeConfirm: {
    en: "I confirm that the original PDFs will be moved to the Trash",
    ja: "元の PDF をゴミ箱へ移すことを確認しました",
  },
  pdfEncrypt: { en: "Encrypt", ja: "暗号化する" },
  pdfEncryptCount: { en: "Encrypt {count}", ja: "{count} 件を暗号化する" },
  pdfBlockedRestrict: {
    en: "To use no password, choose at least one restriction.",
    ja: "パスワードなしにするには、制限をひとつ以上選んでください。",
  },
  pdfBlockedFixed: {
    en: "No default password has been set yet. Set one in Settings.",
    ja: "既定のパスワードがまだ決まっていません。設定で決めてください。",
  },
  pdfBlockedPurge: {
    en: "To move the original PDFs to the Trash, tick the confirmation.",
    ja: "元の PDF をゴミ箱へ移すには、確認にチェックを入れてください。",
  },
  pdfCompared: { en: "Compared the contents with the original PDF", ja: "元の PDF と中身を照合しました" },
  pdfNotCompared: { en: "Not compared", ja: "照合はしていません" },
  pdfDialogTitle: { en: "PDF password", ja: "PDF のパスワード" },
  pdfDialogText: {
    en: "Enter the password that opens {name}. If the ledger has this PDF's password, you do not need to.",
    ja: "{name} を開くパスワードを入力してください。台帳に同じ PDF のパスワードがあれば、入力は要りません。",
  },
  pdfLedgerHas: { en: "The ledger has this PDF's password.", ja: "台帳にこの PDF のパスワードがあります。" },
  pdfLedgerHasNot: {
    en: "The ledger does not have this PDF's password.",
    ja: "台帳にこの PDF のパスワードはありません。",
  },
  pdfMakeCopySubmit: { en: "Make a copy", ja: "コピーを作る" },

  // PDF job cards
  pdfStageHash: { en: "Calculating the hash", ja: "ハッシュを計算中" },
  pdfStageEncrypt: { en: "Encrypting", ja: "暗号化中" },
  pdfRestrictionsWhat: { en: "Restrictions: {what}", ja: "制限：{what}" },
  pdfWhatPrint: { en: "printing", ja: "印刷" },
  pdfWhatCopy: { en: "copying", ja: "コピー" },
  pdfWhatModify: { en: "editing", ja: "編集" },
  openSavedLocation: { en: "Open the saved location", ja: "保存場所を開く" },
  pdfWarnPdfa: { en: "It is no longer PDF/A.", ja: "PDF/A ではなくなりました。" },
  pdfWarnXfa: { en: "Some viewers cannot show an XFA form.", ja: "XFA フォームは、ビューアーによって表示できません。" },
  pdfPurged: {
    en: "Moved the original PDFs to the Trash (you can restore them from there)",
    ja: "元の PDF をゴミ箱へ移しました（ゴミ箱から戻せます）",
  },
  pdfPurgeKept: { en: "The encrypted PDF was created. {message}", ja: "暗号化した PDF は作成しました。{message}" },
  pdfKept: { en: "Kept in the ledger.", ja: "台帳に残しました。" },
  pdfNotKept: { en: "Not kept in the ledger.", ja: "台帳には残しませんでした。" },
  pdfKeepFailed: { en: "Could not keep it in the ledger.", ja: "台帳に残せませんでした。" },

  // Owner password display
  ownerPassword: { en: "Owner password", ja: "所有者パスワード" },
  ownerPasswordHidden: { en: "Owner password (hidden)", ja: "所有者パスワード（非表示）" },
  copyOwnerPassword: { en: "Copy the owner password", ja: "所有者パスワードをコピー" },
  ownerPasswordLine: {
    en: "Used to lift the restrictions. It is separate from the password that opens the PDF.",
    ja: "制限を解くときに使います。開くときのパスワードとは別です。",
  },
  ownerPasswordCopied: {
    en: "Owner password copied (cleared in {secs} s)",
    ja: "所有者パスワードをコピーしました（{secs}秒後に消去）",
  },

  // Identify results and card
  idResultsTitle: { en: "What the file is", ja: "ファイルを調べた結果" },
  idResultsLabel: { en: "Result", ja: "調べた結果" },
  idResultsLine: {
    en: "The type is inferred from the file's contents. It is not a safety verdict. The file was not opened.",
    ja: "ファイルの中身から推定した種類です。安全性の判定ではありません。ファイルは開いていません。",
  },
  idClose: { en: "Close the result", ja: "結果を閉じる" },
  idFolder: {
    en: "Folders cannot be checked. Choose the files inside.",
    ja: "フォルダーは調べられません。中のファイルを選んでください。",
  },
  idSkipped: {
    en: "Up to {results} files can be checked at a time. The other {skipped} were not checked.",
    ja: "一度に調べられるのは {results} 件までです。残りの {skipped} 件は調べていません。",
  },
  idUnknownTitle: { en: "File of an unknown type", ja: "種類を判別できないファイル" },
  idShortAndName: { en: "{short_name} ({name})", ja: "{short_name}（{name}）" },
  idCertain: { en: "Identified from the signature in its contents", ja: "中身の署名から判定" },
  idLikely: { en: "Probably (weak evidence)", ja: "おそらく（手がかりが弱い）" },
  idNotIdentified: { en: "Could not be identified", ja: "判別できず" },
  idEncrypted: { en: "Password-protected", ja: "パスワード付き" },
  idWarnMismatch: {
    en: "The extension (.{file_extension}) and the contents do not agree. The contents are {kind}. Do not open it just because of its extension.",
    ja: "拡張子（.{file_extension}）と中身が食い違っています。中身は{kind}です。拡張子を信じて開かないでください。",
  },
  idWarnExecutable: { en: "Opening it runs it as a program.", ja: "開くとプログラムとして実行されます。" },
  idWarnDouble: {
    en: "The name has two extensions (for example photo.jpg.exe). This is a trick used to hide the real type.",
    ja: "名前に拡張子が 2 つあります（例：写真.jpg.exe）。本当の種類を隠すために使われる手口です。",
  },
  idWarnMacros: { en: "It contains macros (programs).", ja: "マクロ（プログラム）を含んでいます。" },
  idApps: { en: "Apps that often open this on Windows", ja: "Windows で開けることが多いアプリ" },
  idFormat: { en: "Format", ja: "形式" },
  idMime: same("MIME"),
  idShortSuffix: { en: " ({short_name})", ja: "（{short_name}）" },
  idExtension: { en: "Extension", ja: "拡張子" },
  idUsually: { en: "Usually .{extension}", ja: "通常 .{extension}" },
  idThisFile: { en: "· this file: .{file_extension}", ja: "· このファイル .{file_extension}" },
  idEncoding: { en: "Character encoding", ja: "文字コード" },
  idBasis: { en: "Basis for the result", ja: "判定の根拠" },
  idEvidence: { en: "Matching bytes", ja: "一致したバイト" },
  idSource: { en: "Source", ja: "出典" },
  idTika: { en: "Apache Tika ({value})", ja: "Apache Tika（{value}）" },
  idSpec: { en: "Specification: {value}", ja: "仕様: {value}" },
  idChecking: { en: "Checking…", ja: "調べています…" },
  idOpenMain: { en: "Open Kesra-ZIP", ja: "Kesra-ZIP を開く" },

  kindImage: { en: "Image", ja: "画像" },
  kindVideo: { en: "Video", ja: "動画" },
  kindAudio: { en: "Audio", ja: "音声" },
  kindDocument: { en: "Document", ja: "文書" },
  kindSpreadsheet: { en: "Spreadsheet", ja: "表計算" },
  kindPresentation: { en: "Presentation", ja: "プレゼンテーション" },
  kindEbook: { en: "E-book", ja: "電子書籍" },
  kindExecutable: { en: "Program", ja: "プログラム" },
  kindScript: { en: "Script", ja: "スクリプト" },
  kindPackage: { en: "App package", ja: "アプリ パッケージ" },
  kindArchive: { en: "Archive", ja: "圧縮ファイル" },
  kindCompressed: { en: "Single compressed file", ja: "圧縮ファイル（単体）" },
  kindInstaller: { en: "Installer / self-extracting", ja: "インストーラー・自己展開" },
  kindDiskImage: { en: "Disk image", ja: "ディスクイメージ" },
  kindFont: { en: "Font", ja: "フォント" },
  kindDatabase: { en: "Database", ja: "データベース" },
  kindModel: { en: "3D / CAD", ja: "3D・CAD" },
  kindText: { en: "Text", ja: "テキスト" },
  kindOther: { en: "Other", ja: "その他" },
  kindUnknown: { en: "Unknown", ja: "不明" },

  // Format wording
  fmtArchive: { en: "An archive", ja: "圧縮ファイル" },
  fmtCompressed: { en: "A single compressed file", ja: "圧縮ファイル（単体）" },
  fmtSelfExtracting: { en: "A self-extracting file", ja: "自己展開ファイル" },
  fmtInstaller: { en: "An installer", ja: "インストーラー" },
  fmtDiskImage: { en: "A disk image", ja: "ディスクイメージ" },
  fmtExecutable: { en: "regular executable", ja: "通常の実行ファイル" },
  fmtOleDocument: { en: "document such as Office 97-2003", ja: "Office 97-2003 などの文書" },
  fmtUnknown: { en: "file of an unknown format", ja: "形式を判別できないファイル" },
  fmtKindIn: { en: "{kind} in {name} format", ja: "{name} 形式の{kind}" },
  fmtTitleChanged: { en: "An external tool needs to be checked: {f}", ja: "外部ツールの確認が必要です：{f}" },
  fmtTitleNotArchive: { en: "Cannot be extracted because of this: {f}", ja: "{f}のため、展開できません" },
  fmtTitleUnsupported: { en: "Unsupported format: {f}", ja: "非対応の形式です：{f}" },

  // Unsupported format help and the external-tool offer
  toolNotArchive: {
    en: "{format} is not a format that holds files inside.",
    ja: "{format}は、中にファイルを含む形式ではありません。",
  },
  toolPlanned: {
    en: "We plan to make {format} extractable in a future version of Kesra-ZIP.",
    ja: "{format}は、Kesra-ZIP の今後の版で展開できるようにする予定です。",
  },
  toolChanged: {
    en: "The external tool you turned on has since been updated or replaced. If that is fine, check again.",
    ja: "有効にした外部ツールが、その後に更新または差し替えられています。問題なければ、もう一度確認してください。",
  },
  toolCanExtract: { en: "You can extract it with this software.", ja: "次のソフトで展開できます。" },
  toolExtractAgain: { en: "Extract again", ja: "もう一度展開" },
  toolTurnedOn: { en: "Turned on.", ja: "有効にしました。" },
  toolCallIt: { en: "Call it from Kesra-ZIP (for advanced users)", ja: "Kesra-ZIP から呼び出す（上級者向け）" },
  toolNoWay: {
    en: "There is currently no way to extract this format.",
    ja: "この形式を展開できる方法は、今のところありません。",
  },
  toolOfferLine: {
    en: "Extracts {format} with software on this PC. Kesra-ZIP cannot inspect while it extracts, so it checks file names, links and sizes afterwards. It checks again whenever the software is updated.",
    ja: "{format}を、この PC にあるソフトで展開します。展開中は Kesra-ZIP で検査できないため、終了後にファイル名・リンク・サイズを確認します。ソフトが更新されたときは、もう一度確認します。",
  },
  toolCheckingPc: { en: "Checking this PC…", ja: "この PC を確認しています…" },
  toolNotAvailable: { en: "Not available on this OS.", ja: "この OS では使えません。" },
  toolNotFound: { en: "Not found on this PC.", ja: "この PC では見つかりませんでした。" },
  toolVersion: { en: "Version {version}", ja: "版 {version}" },
  toolUnknownVersion: { en: "Unknown version", ja: "版不明" },
  toolTooOld: { en: "· too old to use", ja: "· 古い版のため使えません" },
  toolUse: { en: "Use", ja: "使う" },
  toolSevenZipHint: {
    en: "Put the Linux version of 7-Zip from its official site (7zz, 25.00 or later) in ~/.local/bin and it will appear here.",
    ja: "7-Zip 公式サイトの Linux 版（7zz、25.00 以降）を ~/.local/bin に置くと、ここに表示されます。",
  },
  toolChoose: { en: "Choose {exe}…", ja: "{exe} を選ぶ…" },
} satisfies Record<string, Text>;

function same(text: string): Text {
  return { en: text, ja: text };
}
