// Texts of the settings category pages: compress, extract, PDF, protecting passwords, mail texts,
// notifications and jobs, appearance and language; the password-method block, the saved-passwords
// dialog and the external-tools list.
import { catalogue, same } from "./text";

export const settingsPagesMessages = catalogue({
  // Shared by the pages
  pageSave: { en: "Save", ja: "保存" },
  pageDelete: { en: "Delete", ja: "削除" },
  pageShow: { en: "Show", ja: "表示" },
  pageHide: { en: "Hide", ja: "隠す" },
  changeFolder: { en: "Change folder", ja: "フォルダを変更" },
  openFolderAfterCreating: { en: "Open the folder after creating", ja: "作成後にフォルダを開く" },
  alwaysOnByAdministrator: {
    en: "Always on (set by your administrator)",
    ja: "常にオン（管理者によって設定されています）",
  },
  saveToSection: { en: "Save to", ja: "保存先" },
  secondsValue: { en: "{n} s", ja: "{n}秒" },

  // Password-method block
  methodTitleZip: { en: "Default method", ja: "既定の方式" },
  methodTitlePdf: { en: "How to set the password", ja: "パスワードの決め方" },
  methodChooseEachTime: { en: "Choose each time", ja: "毎回選ぶ" },
  methodLockedBadge: { en: "{method} (set by your administrator)", ja: "{method}（管理者によって設定されています）" },
  methodYouChoose: { en: "A password you choose", ja: "自分で決めるパスワード" },
  methodHintZip: {
    en: "You can change it each time you compress. Without a password, it is still recorded in the ledger",
    ja: "圧縮のたびに変更できます。パスワードなしでも台帳に記録します",
  },
  methodHintPdf: {
    en: "\"Choose each time\" lets you decide the method (you can also type one) and the restrictions in the PDF screen. From the right-click menu, it opens that screen. \"No password\" makes a PDF with restrictions only (it cannot be made if you choose no restriction).",
    ja: "「毎回選ぶ」は、PDF の画面で方式（自分で入力も可）と制限を決めます。右クリックからは画面を開きます。「パスワードなし」は、制限だけの PDF を作ります（制限を 1 つも選ばないと作れません）。",
  },

  // Random-password options
  randomLengthRow: { en: "Length of random passwords", ja: "ランダムパスワードの桁数" },
  randomLengthHint: { en: "Fewer than 12 characters is easier to crack", ja: "12桁未満は解読されやすくなります" },
  randomLengthTyped: { en: "Length (type a number)", ja: "桁数（数字で入力）" },
  randomCharacters: { en: "characters", ja: "桁" },
  randomSymbolsHint: { en: "Uses -_!#%+=?", ja: "-_!#%+=? を使用" },
  randomLookalikesRow: { en: "Avoid look-alike characters", ja: "見分けにくい文字を使わない" },
  randomLookalikesHint: {
    en: "Leaves out 0 and O, or 1, l and I (handy when copying by hand)",
    ja: "0 と O、1 と l と I などを除外（書き写すときに便利）",
  },
  randomShared: { en: "This setting is shared by ZIP and PDF.", ja: "この設定は ZIP と PDF で共通です。" },

  // Default-password editor
  defaultPwSavedHint: {
    en: "Saved. When the method is \"Default password\", this password is used (kept encrypted in the ledger; not included when you export settings)",
    ja: "保存済みです。方式が「既定のパスワード」のとき、このパスワードを使います（台帳に暗号化して保存。設定の書き出しには含みません）",
  },
  defaultPwUnsetHint: {
    en: "Not set. Once saved, it can be used with this method",
    ja: "未設定です。保存すると、この方式で使えます",
  },
  defaultPwSavedPlaceholder: { en: "(saved; type only to change)", ja: "（保存済み。変えるときだけ入力）" },
  defaultPwPlaceholder: { en: "1 to 128 letters, digits or symbols", ja: "半角英数記号 1〜128 文字" },
  defaultPwSavedToast: { en: "Default password saved", ja: "既定のパスワードを保存しました" },
  defaultPwDeletedToast: { en: "Default password deleted", ja: "既定のパスワードを削除しました" },

  // Protecting passwords
  clipSection: { en: "Clipboard", ja: "クリップボード" },
  clipAutoCopyRow: { en: "Copy the password automatically when created", ja: "作成時にパスワードを自動コピー" },
  clipAutoCopySwitch: { en: "Copy automatically when created", ja: "作成時に自動コピー" },
  clipClearRow: { en: "Clear the clipboard automatically", ja: "クリップボードを自動消去" },
  clipClearHint: {
    en: "Nothing is cleared if you have copied something else in the meantime",
    ja: "別の内容をコピーした場合は消去しません",
  },
  clipClearSelect: { en: "Seconds before it is cleared", ja: "自動消去までの秒数" },
  remaskRow: { en: "Hide a shown password again", ja: "表示したパスワードを再び隠す" },
  remaskHint: { en: "Privacy while screen sharing", ja: "画面共有中の覗き見対策" },
  remaskSelect: { en: "Seconds before it is hidden again", ja: "再び隠すまでの秒数" },
  keepPwSection: { en: "Keep passwords that worked in the ledger", ja: "成功したパスワードを台帳に残す" },
  keepPwAsk: { en: "Ask", ja: "確認する" },
  keepPwAuto: { en: "Keep automatically", ja: "自動で残す" },
  keepPwLine: {
    en: "Decides whether to keep the password in the ledger when an encrypted archive or PDF was opened. If kept, next time it can be found in the ledger and opened.",
    ja: "暗号化された圧縮ファイルや PDF が開けたとき、そのパスワードを台帳に残すかを決めます。残すと、次からは台帳で探して開けます。",
  },

  // Compress page
  compressSaveToBlock: { en: "Save to", ja: "圧縮先" },
  compressBeside: {
    en: "Creates it in the same place as the files being compressed",
    ja: "圧縮するファイルと同じ場所に作ります",
  },
  compressExample: { en: "e.g. {templatePreview}{emptyNote}", ja: "例: {templatePreview}{emptyNote}" },
  compressEmptyAutomatic: { en: " (empty, so automatic)", ja: "（空欄なので自動）" },
  compressAskFirst: {
    en: "Ask first (when compressing from the right-click menu, by dropping, etc.)",
    ja: "確認（右クリック・ドロップなどから圧縮するとき）",
  },
  compressConfirmEachRow: { en: "Ask when compressing each item separately", ja: "個別に圧縮するときに確認する" },
  compressConfirmEachHint: {
    en: "When \"Compress each separately\" would make two or more ZIPs, asks whether to combine them",
    ja: "「個別に圧縮」で ZIP が 2 つ以上できるとき、まとめるかどうかを確認します",
  },
  compressConfirmArchiveRow: { en: "Ask before compressing an archive", ja: "圧縮ファイルを圧縮するときに確認する" },
  compressConfirmArchiveHint: {
    en: "When you compress just one archive such as a ZIP, asks whether to extract it instead",
    ja: "ZIP などの圧縮ファイルを 1 つだけ圧縮するとき、展開するかどうかを確認します",
  },
  compressVerifySwitch: { en: "Verify after creating", ja: "作成後に検証" },
  compressVerifyHint: {
    en: "Reads every entry back to check for damage. Turning it off is faster, but the ledger records \"not verified\"",
    ja: "全項目を読み直して破損を確認します。オフにすると速くなりますが、台帳に「未検証」と記録されます",
  },
  compressStampRow: { en: "Stamp the ledger ID into the ZIP", ja: "台帳IDを ZIP に刻印" },
  compressStampSwitch: { en: "Stamp the ledger ID", ja: "台帳IDを刻印" },
  compressStampHint: {
    en: "Makes searching faster when extracting. Anyone can tell it was made with Kesra-ZIP",
    ja: "展開時の検索が速くなります。Kesra-ZIP で作ったことは外から分かります",
  },

  // Extract page
  extractToTitle: { en: "Extract to", ja: "展開先" },
  extractBeside: {
    en: "Creates a folder with the archive's name in the same place as the archive",
    ja: "圧縮ファイルと同じ場所に、その名前のフォルダを作ります",
  },
  savedPwTitle: { en: "Passwords used for extracting", ja: "展開で使ったパスワード" },
  savedPwLine: {
    en: "Review and delete passwords that were used to extract before and worked.",
    ja: "過去に展開で使い、解除に成功したパスワードを確認・削除します。",
  },
  savedPwOpen: { en: "Review and delete", ja: "確認・削除" },
  extractSmartSingle: {
    en: "Do not make a folder when there is only one item",
    ja: "中身が 1 つだけのときは、フォルダを作らない",
  },
  extractSmartSingleHint: {
    en: "An archive holding just one file, or just one folder, is placed directly in the same place as the archive. With two or more items, a folder is made as before",
    ja: "ファイル 1 つ、またはフォルダ 1 つだけの圧縮ファイルは、圧縮ファイルと同じ場所へ直接置きます。2 つ以上のときは、これまでどおりフォルダを作ります",
  },
  extractRenameNew: { en: "Add (2) to the new one", ja: "新しい方に (2) を付ける" },
  extractRenameOld: { en: "Rename the old one", ja: "古い方の名前を変える" },
  extractOverwrite: { en: "Overwrite", ja: "上書きする" },
  extractOnlyNewer: { en: "Only if newer", ja: "新しい場合のみ" },
  extractConfirmOverwrite: { en: "Ask before overwriting", ja: "上書きする前に確認する" },
  extractConflictNote: {
    en: "This applies to \"Extract here\" and to pulling out a single file. Folders always get (2)",
    ja: "「ここに展開」と、1 つのファイルを取り出すときの扱いです。フォルダは常に (2) を付けます",
  },
  extractOpenFolder: { en: "Open the folder after extracting", ja: "展開後にフォルダを開く" },
  extractToolsSection: { en: "Advanced: external tools", ja: "詳細設定：外部ツール連携" },
  extractToolsLocked: {
    en: "External tools are not available (set by your administrator)",
    ja: "外部ツールは使えません（管理者によって設定されています）",
  },
  extractNamesSection: { en: "File names", ja: "ファイル名" },
  extractTidyRow: { en: "Tidy names", ja: "名前をそろえる" },
  extractTidyHint: {
    en: "Extracts names in the same form on every OS: names in ZIPs made by old Japanese software (Shift_JIS), the voiced-sound marks in names made on a Mac, and so on.",
    ja: "古い日本語のソフトで作った ZIP の名前（Shift_JIS）や、Mac で作った名前の濁点などを、どの OS でも同じ形にして展開します。",
  },
  extractMacRow: { en: "Do not create Mac's extra files", ja: "Mac の付属ファイルを作らない" },
  extractMacHint: {
    en: "These are the __MACOSX folder and files starting with \"._\" that a Mac puts into archives. Windows does not use them.",
    ja: "Mac が圧縮ファイルに入れる __MACOSX フォルダーと「._」で始まるファイルです。Windows では使いません。",
  },
  extractSafeNames: {
    en: "Names with characters Windows cannot use, or invisible characters, are always extracted under a safe name, and the changed names are shown.",
    ja: "Windows で使えない文字や見えない文字を含む名前は、いつも安全な名前に変えて展開し、変えた名前を表示します。",
  },

  // PDF page
  pdfSaveToTitle: { en: "Where to save PDFs", ja: "PDF の保存先" },
  pdfBeside: { en: "Creates it in the same place as the original PDF", ja: "元の PDF と同じ場所に作ります" },
  pdfNamesSection: { en: "File names and checks", ja: "ファイル名と確認" },
  pdfEncryptedName: { en: "Name of the encrypted copy", ja: "暗号化したコピーの名前" },
  pdfUnprotectedName: { en: "Name of the copy without the password", ja: "パスワードを外したコピーの名前" },
  pdfAskOnlyPdf: { en: "Ask when only PDFs are being compressed", ja: "PDF だけを圧縮しようとしたとき、確認する" },
  pdfAskOnlyPdfHint: {
    en: "Asks whether to put a password on the PDF or bundle it into a ZIP. When off, the PDF is bundled into a ZIP.",
    ja: "PDF にパスワードをかけるか、ZIP にまとめるかを聞きます。オフのときは ZIP にまとめます。",
  },
  pdfRestrictionsSection: { en: "Restrictions chosen from the start", ja: "最初から選んでおく制限" },
  pdfRestrictionsNote: {
    en: "Starts from the defaults in Settings. These are instructions to PDF viewers; some viewers ignore them. Restricting editing includes annotations and filling in forms.",
    ja: "設定の初期値から始まります。閲覧ソフトへの指示です。従わないソフトもあります。編集の禁止には、注釈とフォームへの入力も含まれます。",
  },
  pdfVerifyRow: { en: "Compare with the original PDF after writing", ja: "書いたあとに元の PDF と照合する" },
  pdfVerifyHint: {
    en: "Opens the written PDF again with its password and checks that all the contents match the original.",
    ja: "書いた PDF をパスワードで開き直し、すべての中身が元と同じか確かめます。",
  },
  pdfStampRow: { en: "Put the ledger's marker in the PDF", ja: "台帳の目印を PDF に入れる" },
  pdfStampHint: {
    en: "Makes it easier to find the password in the ledger later. The marker goes into the PDF's ID.",
    ja: "あとで台帳からパスワードを探しやすくなります。目印は PDF の ID に入ります。",
  },

  // Notifications and jobs
  notifySection: { en: "Notifications", ja: "完了の知らせ" },
  notifyDoneRow: { en: "Notify when done", ja: "完了したときに知らせる" },
  notifyDoneHint: {
    en: "Shows a message when a compress or extract finishes. Failures are always reported, even when this is off",
    ja: "圧縮・展開の完了をメッセージで知らせます。失敗はオフでも必ず知らせます",
  },
  notifyMinimizedRow: { en: "Show progress at the bottom right while minimized", ja: "最小化中は右下に進捗を表示する" },
  notifyMinimizedHint: {
    en: "While minimized, shows progress at the bottom right of the screen. Click it to bring the window back. Wayland desktops do not tell programs that a window is minimized, so there it does not appear",
    ja: "最小化中、進み具合を画面の右下に表示します。クリックで画面に戻ります。Wayland のデスクトップはウィンドウの最小化をアプリに知らせないため、そこでは表示されません",
  },
  jobsOverlap: { en: "When jobs overlap", ja: "作業が重なったとき" },
  jobsQueueLine: {
    en: "A job that arrives later starts after the earlier one finishes. You can start a waiting job early with \"Start now\".",
    ja: "後から来た作業は、前の作業が終わってから始まります。待っている作業は「すぐ始める」で先に動かせます。",
  },
  jobsParallelLine: {
    en: "Jobs run together up to the limit. Any beyond that wait their turn.",
    ja: "上限の数までは同時に動かします。それを超えた分は順番を待ちます。",
  },
  jobsMostRow: { en: "Most jobs at once", ja: "同時に動かす数の上限" },
  jobsMostHint: { en: "\"Start now\" also stays within this number.", ja: "「すぐ始める」で動かすときも、この数までです。" },
  jobsCount: { en: "{n}", ja: "{n}件" },

  // Appearance and language
  displaySection: { en: "Show", ja: "表示" },
  displayTheme: { en: "Theme", ja: "テーマ" },
  displayLanguage: { en: "Language", ja: "言語" },
  displayDeviceLanguage: { en: "Automatic (device language)", ja: "自動（デバイスの言語）" },

  // Mail texts
  mailIntro: {
    en: "You can copy these from each ledger row and the [Share] menu (up to {MAX}). Text that contains the password is cleared from the clipboard automatically.",
    ja: "台帳の各行と［共有］メニューからコピーできます（最大 {MAX} 個）。パスワードを含む文面は、クリップボードから自動で消去されます。",
  },
  mailNotTogether: {
    en: "Please do not send the file and the password in the same email.",
    ja: "ファイルとパスワードは同じメールで送らないでください。",
  },
  mailAnotherWay: {
    en: "It is safer to tell the person the password another way, such as by phone or chat.",
    ja: "パスワードは電話やチャットなど別の方法で伝えると安全です。",
  },
  mailTabs: { en: "Email text", ja: "メール文面" },
  mailNoName: { en: "(no name)", ja: "（名前なし）" },
  mailNamePlaceholder: { en: "Name (e.g. for sending files)", ja: "名前（例：ファイル送付用）" },
  mailNameLabel: { en: "Name of the text", ja: "文面の名前" },
  mailDeleteText: { en: "Delete this text", ja: "この文面を削除" },
  mailUsedFor: { en: "Used for", ja: "使う場面" },
  mailBoth: { en: "ZIP and PDF", ja: "ZIP と PDF" },
  mailZip: same("ZIP"),
  mailInsert: { en: "Insert {label}", ja: "{label}を挿入" },
  mailBody: { en: "Text", ja: "文面" },
  mailPreviewLabel: { en: "Preview (the password is hidden)", ja: "プレビュー（パスワードは伏せています）" },
  mailOneEmail: {
    en: "This text sends the file's details and the password in one email. To send them separately, press [Restore default].",
    ja: "ファイルの情報とパスワードを 1 通で送る文面です。分けて送るには［既定に戻す］を押してください。",
  },
  mailNone: { en: "There is no text.", ja: "文面がありません。" },
  mailAdd: { en: "Add", ja: "追加" },
  mailAddSingle: { en: "Add an example that puts everything in one email", ja: "1 通にまとめる例を追加" },
  mailSavedToast: { en: "Email text saved", ja: "メール文面を保存しました" },
  mailHash: { en: "Hash (SHA-256)", ja: "ハッシュ値（SHA-256）" },
  mailCreated: { en: "Created", ja: "作成日時" },
  mailSize: { en: "Size", ja: "サイズ" },
  mailNote: { en: "Note", ja: "メモ" },

  // Saved-passwords dialog
  savedPwDescription: {
    en: "These are passwords that were used to extract before and worked. The passwords of archives you made yourself are checked in the ledger (they are not removed here).",
    ja: "過去に展開で使い、解除に成功したパスワードです。自分で作った圧縮ファイルのパスワードは台帳で確認します（ここでは消えません）。",
  },
  savedPwEmpty: { en: "There are no saved passwords.", ja: "保存済みのパスワードはありません。" },
  savedPwUsage: { en: "{archives} archives · used {count} times", ja: "{archives}件の圧縮ファイル・{count}回使用" },
  savedPwLastUsed: { en: "Last used: {date}", ja: "最後に使った日：{date}" },
  savedPwNotUsed: { en: "Not used yet", ja: "まだ使っていません" },
  savedPwConfirm: {
    en: "Deletes {count} saved passwords. A snapshot of the ledger is saved before they are deleted.",
    ja: "保存済みのパスワード {count} 件を削除します。削除の前に台帳のスナップショットを保存します。",
  },
  savedPwDeleteAll: { en: "Delete all", ja: "すべて削除" },
  savedPwConfirmDelete: { en: "Delete", ja: "削除する" },
  savedPwDeleteFailed: {
    en: "Could not delete. The snapshot may not have been saved.",
    ja: "削除できませんでした。スナップショットを保存できなかった可能性があります。",
  },

  // External tools in the settings
  toolsIntro: {
    en: "Extracts formats Kesra-ZIP does not support with other software on this PC (off by default). Turn it on per format, from \"To make it work\" on that file.",
    ja: "Kesra-ZIP が対応していない形式を、この PC にある別のソフトで展開します（既定はオフ）。形式ごとに、そのファイルの「対応させるには」から有効にします。",
  },
  toolsNoBundle: {
    en: "Kesra-ZIP neither bundles nor downloads any software. After extracting, it checks file names, links and sizes.",
    ja: "ソフトの同梱やダウンロードはしません。展開後にファイル名・リンク・サイズを確認します。",
  },
  toolsChecking: { en: "Checking…", ja: "確認しています…" },
  toolsOfficialPage: { en: "Official page", ja: "公式ページ" },
  toolsChanged: {
    en: "The file changed after you turned it on. It will be checked again the next time it is used.",
    ja: "有効にした後でファイルが変わっています。次に使うときに確認します。",
  },
  toolsRemove: { en: "Remove", ja: "解除" },
  toolsRemoveAll: { en: "Remove all", ja: "すべて解除" },
  toolsNotInUse: { en: "Not in use{candidates}", ja: "使っていません{candidates}" },
  toolsFound: { en: " ({candidates} found on this PC)", ja: "（この PC に {candidates} 件あります）" },
});
