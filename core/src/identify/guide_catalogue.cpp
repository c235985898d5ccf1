// The guide catalogue as data: the applications and cautions once, then the 216 rows in catalogue
// order, each with the ids it serves (detector formats, archive formats and the literal ids of text
// kinds, extra signatures and encrypted Office documents), separated by spaces.
#include "kesra/guide_catalogue.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

namespace kesra {
namespace {

// Answers what a kind of file is, which Windows applications open it and what to watch out for, in
// English and Japanese. The answers are constexpr rows; the first call to either public function
// turns them into one shared Index, which holds the guides, the listed rows and a hash map from id
// to guide. Later calls only read that Index. Guides hold spans into the constexpr rows, while the
// map and the listed rows hold pointers to the guides, so neither the rows nor the guides may move
// once results have been handed out.
struct Row {
    // Ids are split on single spaces when the index is built, so an id can't contain a space
    // itself. The split makes views into this text rather than copies, which is why it has to come
    // from string literals that live as long as the program.
    std::string_view keys;
    Bilingual about;
    // Applications must fill the places from the front without a gap. The index counts the
    // non-empty names and takes that many places from the start, so an empty place between two
    // applications would be shown and the last application would be cut off. A fourth application
    // doesn't compile until the array is made larger.
    std::array<App, 3> windows; // unused places have an empty name
    // std::nullopt means there is nothing to warn about. A row that names a Bilingual constant
    // here gets its own copy wrapped in the optional, so one caution can serve several rows and a
    // change to its wording reaches each of them.
    std::optional<Bilingual> caution;
};

// Applications.
constexpr App kKesra{{"Kesra-ZIP", "Kesra-ZIP"}, std::nullopt};
// Each application is a pair of names, English first and Japanese second, followed by a web
// address or std::nullopt when there is no address to give. In the rows for formats that Kesra-ZIP
// extracts, this entry stands second, after kKesra; in the lzh and arj row it stands alone.
constexpr App kSevenZip{{"7-Zip", "7-Zip"}, "https://www.7-zip.org/"};
// The two names differ here because Windows shows this application under a translated name.
// Entries whose name is the same in both languages still have to repeat it, since the English name
// alone would leave the Japanese side empty.
constexpr App kPhotos{{"Microsoft Photos", "フォト"}, std::nullopt};
constexpr App kPaint{{"Paint", "ペイント"}, std::nullopt};
constexpr App kGimp{{"GIMP", "GIMP"}, "https://www.gimp.org/"};
constexpr App kIrfanView{{"IrfanView", "IrfanView"}, "https://www.irfanview.com/"};
constexpr App kInkscape{{"Inkscape", "Inkscape"}, "https://inkscape.org/"};
constexpr App kKrita{{"Krita", "Krita"}, "https://krita.org/"};
constexpr App kEdge{{"Microsoft Edge", "Microsoft Edge"}, std::nullopt};
constexpr App kPhotoshop{{"Adobe Photoshop", "Adobe Photoshop"}, "https://www.adobe.com/products/photoshop.html"};
constexpr App kIllustrator{{"Adobe Illustrator", "Adobe Illustrator"},
                           "https://www.adobe.com/products/illustrator.html"};
constexpr App kAcrobatReader{{"Adobe Acrobat Reader", "Adobe Acrobat Reader"}, "https://get.adobe.com/reader/"};
constexpr App kDarktable{{"darktable", "darktable"}, "https://www.darktable.org/"};
constexpr App kRawTherapee{{"RawTherapee", "RawTherapee"}, "https://www.rawtherapee.com/"};
constexpr App kBlender{{"Blender", "Blender"}, "https://www.blender.org/"};
// Wherever this is listed with another application it comes first, for example before kVlc in the
// common video and music rows. It stands alone only for cd_audio, where the file just points to a
// track on the disc.
constexpr App kMediaPlayer{{"Media Player", "メディア プレーヤー"}, std::nullopt};
constexpr App kVlc{{"VLC media player", "VLC media player"}, "https://www.videolan.org/vlc/"};
constexpr App kFoobar{{"foobar2000", "foobar2000"}, "https://www.foobar2000.org/"};
constexpr App kAudacity{{"Audacity", "Audacity"}, "https://www.audacityteam.org/"};
constexpr App kMuseScore{{"MuseScore", "MuseScore"}, "https://musescore.org/"};
constexpr App kSubtitleEdit{{"Subtitle Edit", "Subtitle Edit"}, "https://www.nikse.dk/subtitleedit"};
// The Office entries carry no address. Together with kExcel and kPowerPoint this one fills all
// three places of the encrypted_office_document row, so the count made for that row is 3 and its
// span covers the whole array.
constexpr App kWord{{"Microsoft Word", "Microsoft Word"}, std::nullopt};
constexpr App kExcel{{"Microsoft Excel", "Microsoft Excel"}, std::nullopt};
constexpr App kPowerPoint{{"Microsoft PowerPoint", "Microsoft PowerPoint"}, std::nullopt};
constexpr App kOutlook{{"Microsoft Outlook", "Microsoft Outlook"}, std::nullopt};
constexpr App kOneNote{{"Microsoft OneNote", "Microsoft OneNote"}, std::nullopt};
constexpr App kPublisher{{"Microsoft Publisher", "Microsoft Publisher"}, std::nullopt};
constexpr App kVisio{{"Microsoft Visio", "Microsoft Visio"}, std::nullopt};
constexpr App kProject{{"Microsoft Project", "Microsoft Project"}, std::nullopt};
constexpr App kAccess{{"Microsoft Access", "Microsoft Access"}, std::nullopt};
constexpr App kLibreOffice{{"LibreOffice", "LibreOffice"}, "https://www.libreoffice.org/"};
// Meant for text that does nothing when it is opened, such as ini, csv, log_file and plain_text.
// For text that Windows would run or follow on opening, the rows use kNotepadRead instead, so the
// two entries are not interchangeable even though they name the same program.
constexpr App kNotepad{{"Notepad", "メモ帳"}, std::nullopt};
// The same program as kNotepad, with a name that tells the user to look at the contents and not to
// run them. It is used for scripts, registry scripts, HTML and internet shortcuts, and each row
// that lists it also has a caution. Where it is the only application, as for ms_dos_batch, reading
// is the one thing the row suggests.
constexpr App kNotepadRead{{"Notepad (to read it only)", "メモ帳（中身を読むだけ）"}, std::nullopt};
// Paired with kNotepadRead in the script rows and with kNotepad in the data rows such as json and
// yaml. Choose the partner by what happens on a double click, not by whether the file is text,
// since both groups are text.
constexpr App kVsCode{{"Visual Studio Code", "Visual Studio Code"}, "https://code.visualstudio.com/"};
constexpr App kThunderbird{{"Mozilla Thunderbird", "Mozilla Thunderbird"}, "https://www.thunderbird.net/"};
constexpr App kWinmailOpener{{"Winmail Opener", "Winmail Opener"}, "https://www.eolsoft.com/freeware/winmail_opener/"};
// The name says where to type the command, because this is a command line tool with no window of
// its own. It serves only ms_compress_szdd, where it comes before kSevenZip.
constexpr App kExpand{{"expand (Command Prompt)", "expand（コマンド プロンプト）"}, std::nullopt};
// The name holds the action as well as the application, because a disc image is mounted from the
// right-click menu and there is no separate program to start. Both rows that use it, iso and the
// virtual hard disk row, carry kCautionMount; a new row that offers mounting needs the same
// caution.
constexpr App kExplorerMount{{"File Explorer (right-click → Mount)", "エクスプローラー（右クリック →「マウント」）"},
                             std::nullopt};
// Listed only for inno_setup. The description in that row names the tool as well, so replacing
// this entry means rewriting the English and the Japanese text there too.
constexpr App kInnoUnp{{"innounp", "innounp"}, "https://innounp.sourceforge.net/"};
constexpr App kCalibre{{"calibre", "calibre"}, "https://calibre-ebook.com/"};
constexpr App kSumatra{{"SumatraPDF", "SumatraPDF"}, "https://www.sumatrapdfreader.org/"};
constexpr App kCorelDraw{{"CorelDRAW", "CorelDRAW"}, "https://www.coreldraw.com/"};
constexpr App kFileMaker{{"Claris FileMaker Pro", "Claris FileMaker Pro"}, "https://www.claris.com/filemaker/"};
constexpr App kFrameMaker{{"Adobe FrameMaker", "Adobe FrameMaker"}, "https://www.adobe.com/products/framemaker.html"};
constexpr App kReplayWeb{{"ReplayWeb.page", "ReplayWeb.page"}, "https://replayweb.page/"};
constexpr App kSpss{{"IBM SPSS Statistics", "IBM SPSS Statistics"}, "https://www.ibm.com/products/spss-statistics"};
constexpr App kPspp{{"GNU PSPP", "GNU PSPP"}, "https://www.gnu.org/software/pspp/"};
constexpr App kStata{{"Stata", "Stata"}, "https://www.stata.com/"};
constexpr App kSas{{"SAS", "SAS"}, "https://www.sas.com/"};
constexpr App kPanoply{{"Panoply", "Panoply"}, "https://www.giss.nasa.gov/tools/panoply/"};
constexpr App kHdfView{{"HDFView", "HDFView"}, "https://www.hdfgroup.org/downloads/hdfview/"};
constexpr App kCloudCompare{{"CloudCompare", "CloudCompare"}, "https://www.cloudcompare.org/"};
constexpr App kKiwix{{"Kiwix", "Kiwix"}, "https://www.kiwix.org/"};
constexpr App kXpsViewer{{"XPS Viewer", "XPS ビューアー"}, std::nullopt};
constexpr App kGhostscript{{"Ghostscript", "Ghostscript"}, "https://www.ghostscript.com/"};
constexpr App kWinDjView{{"WinDjView", "WinDjView"}, "https://windjview.sourceforge.io/"};
constexpr App kHtmlHelp{{"Windows HTML Help", "Windows HTML ヘルプ"}, std::nullopt};
constexpr App kMiktex{{"MiKTeX", "MiKTeX"}, "https://miktex.org/"};
// Listed for the old DOS and 16-bit executables, which are still programs. It tells the user where
// such a file can run, so its row keeps kCautionProgram.
constexpr App kDosBox{{"DOSBox", "DOSBox"}, "https://www.dosbox.com/"};
// An environment in which Linux programs run, not a viewer for them. Following this suggestion
// means running the file, which is why the executable_and_linkable_format row has kCautionProgram
// next to it.
constexpr App kWsl{{"Windows Subsystem for Linux", "Linux 用 Windows サブシステム"},
                   "https://learn.microsoft.com/windows/wsl/"};
constexpr App kAndroidStudio{{"Android Studio", "Android Studio"}, "https://developer.android.com/studio"};
// Both rows that list it, java_class and java_archive, carry kCautionProgram, since opening such a
// file with Java runs its code. The archive row also offers kSevenZip, which can show the contents
// without running them.
constexpr App kJava{{"Java (Eclipse Temurin)", "Java (Eclipse Temurin)"}, "https://adoptium.net/"};
// Opening a package with this installs it, so the row for Windows app packages and bundles pairs
// it with kCautionInstall and not with kCautionProgram.
constexpr App kAppInstaller{{"App Installer", "アプリ インストーラー"}, std::nullopt};
constexpr App kBandizip{{"Bandizip", "Bandizip"}, "https://www.bandisoft.com/bandizip/"};
constexpr App kHyperV{{"Hyper-V Manager", "Hyper-V マネージャー"}, std::nullopt};
constexpr App kVirtualBox{{"Oracle VirtualBox", "Oracle VirtualBox"}, "https://www.virtualbox.org/"};
constexpr App kQemu{{"QEMU", "QEMU"}, "https://www.qemu.org/"};
constexpr App kFontViewer{{"Windows Font Viewer", "Windows フォント ビューアー"}, std::nullopt};
constexpr App kFontForge{{"FontForge", "FontForge"}, "https://fontforge.org/"};
constexpr App kDbBrowser{{"DB Browser for SQLite", "DB Browser for SQLite"}, "https://sqlitebrowser.org/"};
constexpr App kCertViewer{{"Windows certificate viewer", "Windows 証明書ビューアー"}, std::nullopt};
// Used in two rows that must stay apart. Messages, signatures and public keys have no caution,
// while pgp_private_key_block has kCautionPrivateKey; merging the rows would either warn about
// public keys or drop the warning for private ones.
constexpr App kGpg4win{{"Gpg4win (Kleopatra)", "Gpg4win (Kleopatra)"}, "https://www.gpg4win.org/"};
constexpr App kKeyStoreExplorer{{"KeyStore Explorer", "KeyStore Explorer"}, "https://keystore-explorer.org/"};
constexpr App kAge{{"age", "age"}, "https://age-encryption.org/"};
constexpr App kDwgTrueView{{"Autodesk DWG TrueView", "Autodesk DWG TrueView"}, "https://www.autodesk.com/viewers"};
constexpr App kFreeCad{{"FreeCAD", "FreeCAD"}, "https://www.freecad.org/"};
constexpr App k3dViewer{{"3D Viewer", "3D ビューアー"}, std::nullopt};
constexpr App kCura{{"UltiMaker Cura", "UltiMaker Cura"}, "https://ultimaker.com/software/ultimaker-cura/"};
constexpr App kOpenMpt{{"OpenMPT", "OpenMPT"}, "https://openmpt.org/"};
constexpr App kItunes{{"iTunes", "iTunes"}, "https://www.apple.com/itunes/"};
constexpr App kPolyphone{{"Polyphone", "Polyphone"}, "https://www.polyphone-soundfonts.com/"};
constexpr App kMp3tag{{"Mp3tag", "Mp3tag"}, "https://www.mp3tag.de/"};
constexpr App kWordPerfect{{"WordPerfect Office", "WordPerfect Office"}, "https://www.wordperfect.com/"};
constexpr App kInDesign{{"Adobe InDesign", "Adobe InDesign"}, "https://www.adobe.com/products/indesign.html"};
constexpr App kRetroArch{{"RetroArch", "RetroArch"}, "https://www.retroarch.com/"};
constexpr App kQgis{{"QGIS", "QGIS"}, "https://qgis.org/"};
constexpr App kGoldenCheetah{{"GoldenCheetah", "GoldenCheetah"}, "https://www.goldencheetah.org/"};
constexpr App kDs9{{"SAOImageDS9", "SAOImageDS9"}, "https://sites.google.com/cfa.harvard.edu/saoimageds9"};
constexpr App kFigma{{"Figma", "Figma"}, "https://www.figma.com/"};
constexpr App kDrawIo{{"draw.io", "draw.io"}, "https://www.drawio.com/"};
constexpr App kCircuitDiagram{{"Circuit Diagram", "Circuit Diagram"}, "https://www.circuit-diagram.org/"};
// This one is a web service, as its name says in both languages, so using it means uploading the
// drawing. Both rows that list it carry kCautionWebViewer, and any further row that offers it
// needs that caution as well.
constexpr App kAutodeskViewer{{"Autodesk Viewer (web)", "Autodesk Viewer（Web）"}, "https://viewer.autodesk.com/"};
constexpr App kEDrawings{{"eDrawings Viewer", "eDrawings Viewer"}, "https://www.edrawingsviewer.com/"};
constexpr App kFusion{{"Autodesk Fusion", "Autodesk Fusion"}, "https://www.autodesk.com/products/fusion-360/"};
constexpr App kRhino{{"Rhino", "Rhino"}, "https://www.rhino3d.com/"};
constexpr App kSketchUp{{"SketchUp", "SketchUp"}, "https://www.sketchup.com/"};
constexpr App kMaya{{"Autodesk Maya", "Autodesk Maya"}, "https://www.autodesk.com/products/maya/"};
constexpr App kMax{{"Autodesk 3ds Max", "Autodesk 3ds Max"}, "https://www.autodesk.com/products/3ds-max/"};
constexpr App kCinema4d{{"Maxon Cinema 4D", "Maxon Cinema 4D"}, "https://www.maxon.net/cinema-4d"};
constexpr App kMagicaVoxel{{"MagicaVoxel", "MagicaVoxel"}, "https://ephtracy.github.io/"};
constexpr App kDuckDb{{"DuckDB", "DuckDB"}, "https://duckdb.org/"};
constexpr App kVisualStudio{{"Visual Studio", "Visual Studio"}, "https://visualstudio.microsoft.com/"};
constexpr App kWeasis{{"Weasis", "Weasis"}, "https://weasis.org/"};
constexpr App kAnimate{{"Adobe Animate", "Adobe Animate"}, "https://www.adobe.com/products/animate.html"};
// A part of Windows and not a program to download, so there is no address. It is the only
// suggestion for icc_profile, because a colour profile is assigned to a device and not viewed.
constexpr App kColorManagement{{"Color Management", "色の管理"}, std::nullopt};
constexpr App kTiled{{"Tiled", "Tiled"}, "https://www.mapeditor.org/"};
constexpr App kPoedit{{"Poedit", "Poedit"}, "https://poedit.net/"};
constexpr App kQbittorrent{{"qBittorrent", "qBittorrent"}, "https://www.qbittorrent.org/"};
constexpr App kWireshark{{"Wireshark", "Wireshark"}, "https://www.wireshark.org/"};
constexpr App kRuffle{{"Ruffle", "Ruffle"}, "https://ruffle.rs/"};
constexpr App kGoogleEarth{{"Google Earth Pro", "Google Earth Pro"}, "https://www.google.com/earth/"};
constexpr App kPeople{{"People", "連絡先"}, std::nullopt};

// Cautions.
constexpr Bilingual kCautionSvg{
    "SVG can carry scripts. Check the sender before opening one you received in a browser.",
    "SVG はスクリプトを含められます。届いた SVG をブラウザーで開くときは、送り主を確かめてください。"};
// For Office formats in which macros can be present: the three 97-2003 formats, password-protected
// Office documents and Access databases. The plain Office Open XML rows leave it out, so an id for
// a macro-enabled kind should not simply be added to one of those rows; it would be shown without
// this warning.
constexpr Bilingual kCautionMacros{
    "This format can carry macros (programs). Click \"Enable Content\" only if you trust the sender.",
    "マクロ（プログラム）を含められる形式です。送り主が確かなときだけ「コンテンツの有効化」を押してください。"};
// Tells the user to check the address in Notepad, which works only while the internet_shortcut row
// lists kNotepadRead. Change the two together. The browser stands first in that row, so this text
// is what points to the more careful way of opening the file.
constexpr Bilingual kCautionUrl{
    "If it came from someone you do not know, check the address in Notepad before opening it.",
    "知らない人から届いたものは、開く前にメモ帳でアドレスを確かめてください。"};
// The advice is to read and not to run, and the registry_script row lists only kNotepadRead to
// match it. Adding an application there that imports the script would contradict this text.
constexpr Bilingual kCautionRegistry{"If you do not know what it contains, read it in Notepad instead of running it.",
                                     "内容に心当たりがなければ、実行せずメモ帳で中身を確かめてください。"};
// For files whose code runs when they are opened, including HTML applications, Java code,
// self-extracting archives and installers such as nsis. A DLL has its own caution, because it does
// its harm by being loaded and not by being opened. The mach_o row has no caution, as its
// description already says that such a file does not run on Windows.
constexpr Bilingual kCautionProgram{
    "This is a program: opening it runs it. Run it only if you trust where it came from.",
    "プログラムです。開くと実行されます。入手元が信頼できるときだけ実行してください。"};
// The text is split over several literals, which the compiler joins with nothing between them. The
// English piece therefore ends in a space, giving "email attachments"; without it the words would
// run together. The Japanese pieces are joined in the middle of a phrase and must not have a space
// there.
constexpr Bilingual kCautionOneNote{"Files can be embedded in a notebook, and it has been used in suspicious email "
                                    "attachments. If it asks you to open a file inside, check with the sender.",
                                    "ノートにファイルを埋め込めるため、不審なメールの添付に使われた例があります。ノート"
                                    "の中のファイルを開くよう促されたら、送り主に確かめてください。"};
// Shared by the formats that hold mail: ms_tnef, email_message and mbox. The danger lies in the
// files inside and not in the message, so the text speaks of opening attachments and leaves
// reading the mail alone.
constexpr Bilingual kCautionAttachments{
    "It may contain attachments. Open them only if you trust the sender.",
    "添付ファイルが含まれていることがあります。送り主が確かなときだけ添付を開いてください。"};
// Speaks of the expanded result because the packed file does nothing by itself. Only
// ms_compress_szdd uses it. kCautionProgram would be wrong there, since it says that opening the
// file runs it.
constexpr Bilingual kCautionExpanded{
    "What it expands to may be a program. Run it only if you trust where it came from.",
    "元に戻した中身がプログラムのことがあります。入手元が信頼できるときだけ実行してください。"};
// A warning about passing the file on, not about opening it. It goes with databases, statistics
// data and medical images, where the records may describe people. A row has room for one caution,
// so a format that could also run code would need a text that covers both.
constexpr Bilingual kCautionPersonal{
    "It may contain personal information such as names. Take care when sharing or emailing it.",
    "氏名などの個人情報を含むことがあります。共有やメールでの送信には注意してください。"};
// Says that a double click may run the file, since that depends on what is installed for its
// extension. Each row that uses it lists kNotepadRead, so the advice to read the script in Notepad
// matches an application that is shown.
constexpr Bilingual kCautionScript{
    "This is a script: double-clicking may run it. To read it, open it in Notepad or an editor.",
    "スクリプトです。ダブルクリックすると実行されることがあります。中身を読むならメモ帳などで開いてください。"};
// Close to kCautionSvg in meaning, but kept apart because the advice differs. An SVG is risky when
// it is opened in a browser, while compiled help is opened by its own Windows viewer, so here the
// origin of the file is all the user can go by.
constexpr Bilingual kCautionHelp{"This format can carry scripts. Open it only if you trust where it came from.",
                                 "スクリプトを含められる形式です。入手元が確かなときだけ開いてください。"};
// Covers two risks in one text, the scripts in the page and a copied sign-in form, because a row
// can hold a single caution. The browser is still listed first for HTML, so the second entry,
// kNotepadRead, gives the user a way to look at the page without running it.
constexpr Bilingual kCautionHtml{
    "Opening it in a browser runs its scripts. HTML sent by email can be a fake sign-in page.",
    "ブラウザーで開くとスクリプトが動きます。メールで届いた HTML は、偽のログイン画面のことがあります。"};
// Double-clicking a DLL does not run it, so the usual program warning would mislead. The text
// instead names the act that leads to the code being run, which is copying the file into a
// program's folder. The dynamic_link_library row lists no application either.
constexpr Bilingual kCautionDll{
    "Do not put a DLL you received into a program's folder: that program may load and run it.",
    "届いた DLL を、プログラムのフォルダーに置かないでください。そのプログラムが実行してしまうことがあります。"};
// Stronger than kCautionUrl, which asks the user to check an internet shortcut first. A Windows
// shortcut can point to a program together with its arguments, so the text says not to open one
// that was received, and the windows_shortcut row offers no application.
constexpr Bilingual kCautionShortcut{
    "Do not open shortcuts that arrived by email or in an archive: they are often abused.",
    "メールや圧縮ファイルで届いたショートカットは開かないでください。悪用されることの多い形式です。"};
// Only for android_package, the form that can be installed on a phone directly. The
// android_app_bundle row goes without it, because its description presents the bundle as the form
// used for publishing.
constexpr Bilingual kCautionPhone{"Install it on a phone only if you trust where it came from.",
                                  "スマートフォンへのインストールは、入手元が信頼できるときだけにしてください。"};
// Used where opening starts an installation: Windows app packages, msi and
// adobe_integrated_runtime. The msi row also explains that Kesra-ZIP only takes the files out, so
// the caution concerns opening the package in Windows and not extracting it.
constexpr Bilingual kCautionInstall{
    "Installing lets the app run on this PC. Install it only if you trust where it came from.",
    "インストールすると、アプリがこのPCで動くようになります。入手元が信頼できるときだけインストールしてください。"};
// Mounting an image does not run what is inside it, so the text warns about the programs in the
// mounted image. It goes with each row that lists kExplorerMount.
constexpr Bilingual kCautionMount{"Run programs inside the mounted image only if you trust where it came from.",
                                  "マウントした中にあるプログラムは、入手元が信頼できるときだけ実行してください。"};
// Concerns the extractor and not the contents of the archive: the archive itself can do damage
// while an old program unpacks it. This is why ace has a row of its own and is not listed with the
// other rare archives, which have no caution.
constexpr Bilingual kCautionAce{
    "ACE extractors have had exploited vulnerabilities. Do not open it with an old extractor.",
    "ACE の展開ソフトには、過去に悪用された脆弱性があります。古い展開ソフトで開かないでください。"};
// Viewing a certificate changes nothing; installing it can. The row offers the Windows certificate
// viewer, from which a certificate can be installed, so the text names that step. Certificate
// requests and public keys are in separate rows without this caution.
constexpr Bilingual kCautionCertificate{
    "Installing a certificate can make Windows trust whoever issued it. Do not install certificates of unknown origin.",
    "証明書を「インストール」すると、その発行元を信頼するようになることがあります。出所が分からない証明書はインストール"
    "しないでください。"};
// Here the user is the one who has to protect the file, so the text is about sharing it. It is
// used for PEM and PGP private keys and for Java keystores, which can hold private keys beside
// certificates. The pem_public_key row says the opposite, that the file may be shared, so public
// and private ids must never end up in the same row.
constexpr Bilingual kCautionPrivateKey{
    "This is a private key. Do not share it, and keep it out of shared folders and email.",
    "秘密鍵です。他人に渡したり、共有フォルダーやメールに置いたりしないでください。"};
// Names the very setting that Blender asks about when a file holds scripts, which makes it more
// precise than kCautionScene. If the setting gets another name in the program, this text has to
// follow in both languages.
constexpr Bilingual kCautionBlender{
    "Blender files can carry scripts. Do not allow auto-run when opening one.",
    "Blender のファイルはスクリプトを含められます。開くときに「自動実行」を許可しないでください。"};
// For a file that is itself a macro, as with wordperfect_macro. kCautionMacros would not fit,
// because it describes a document that may contain macros and refers to a button for enabling
// them.
constexpr Bilingual kCautionMacroFile{
    "This is a macro (a program that runs actions). Run it only if you trust the sender.",
    "マクロ（自動で処理をするプログラム）です。送り主が確かなときだけ実行してください。"};
// Belongs to kAutodeskViewer and warns about where the file goes, not about what is in it. It
// advises a viewer installed on the PC, which is why the solidworks rows, whose viewer is
// installed, don't need it. If a row swaps the web viewer for a local one, this caution should go
// too.
constexpr Bilingual kCautionWebViewer{
    "A web viewer sends the file to an outside server. Open confidential drawings in a viewer installed on the PC.",
    "Web の閲覧サービスに読み込むと、ファイルが外部のサーバーに送られます。社外秘の図面は、PC "
    "に入れる閲覧ソフトで開いてください。"};
// Shared by the Maya and 3ds Max rows, whose scenes can hold scripts that the program runs. The
// Cinema 4D row has no caution, so these ids can't be gathered into one row of 3D scenes without
// changing what the user is told.
constexpr Bilingual kCautionScene{
    "Scenes in this format can carry scripts (programs). Open it only if you trust where it came from.",
    "シーンの中にスクリプト（プログラム）を含められる形式です。入手元が確かなときだけ開いてください。"};
// Advises against opening the file at all when it arrives on its own, so the activemime row lists
// no application. Adding one would contradict the text.
constexpr Bilingual kCautionActiveMime{"It may carry macros and has been used in suspicious email attachments. If it "
                                       "arrived on its own, do not open it; check with the sender.",
                                       "マクロを含むことがあり、不審なメールの添付に使われた例があります。単独で届いた"
                                       "ときは開かず、送り主に確かめてください。"};
// Opening a project looks harmless, as it is only source code, but the development program may
// evaluate its build settings while loading it. The warning is therefore about opening the project
// and not just about building it.
constexpr Bilingual kCautionProject{"Opening a development project can run steps written in its build settings. Do not "
                                    "open one from someone you do not know.",
                                    "開発プロジェクトを開くと、ビルドの設定に書かれた処理が動くことがあります。知らない"
                                    "人から届いたものは開かないでください。"};
// An extension runs inside its host program and not as a program of its own, so neither
// kCautionProgram nor kCautionInstall describes it. The row covers browser and Visual Studio
// extensions together, which is why the text says only "that app".
constexpr Bilingual kCautionExtension{
    "Once added, it runs as a program inside that app. Add it only if you trust where it came from.",
    "追加すると、そのアプリの中でプログラムとして動きます。入手元が信頼できるときだけ追加してください。"};
// The one caution that is about rights and not about harm to the PC or to privacy. A torrent
// program uploads the parts it has while it downloads, so fetching a file also means handing it on
// to others.
constexpr Bilingual kCautionTorrent{
    "It shares what it downloads. Make sure you are allowed to share the content.",
    "取得したファイルを共有するしくみです。著作物の無断共有にならないよう注意してください。"};
// Captured traffic holds whatever was sent without encryption, which can include sign-in data.
// Like kCautionPersonal it asks for care with the file itself, but it names passwords because
// those are what a user is least likely to expect in it.
constexpr Bilingual kCautionCapture{"It can contain what was sent, passwords included. Handle it with care.",
                                    "パスワードなどの通信内容を含むことがあります。扱いに注意してください。"};
// Used by the arbitrary_binary_data row, which also has no application to offer. It is shown only
// when that id is looked up; an id that is in no row gives a null pointer and so neither a guide
// nor this text.
constexpr Bilingual kCautionUnknown{"Do not go by the extension alone; ask the sender what the file is.",
                                    "拡張子だけを頼りに開かず、送り主に何のファイルか確かめてください。"};

// Being constexpr at namespace scope, the table is ready before any code runs and stays in place
// until the program ends, which the views and spans made from it depend on. To extend a format's
// ids, add them to the first string with one space between them. When that string is split over
// several literals, each piece but the last must end in a space: "webp " followed by
// "tag_image_file_format" gives two ids, but without the space they would fuse into one that no
// lookup finds. The order of the rows here is the order in which guide_rows lists them.
constexpr Row kRows[] = {
    {"portable_network_graphics joint_photographic_experts_group graphics_interchange_format windows_bitmap webp "
     "tag_image_file_format animated_portable_network_graphics picture_exchange jpeg2000_part1 jpeg_extended_range",
     {"A picture (photo or image).", "画像（写真やイラスト）のファイルです。"},
     {kPhotos, kPaint, kGimp},
     std::nullopt},
    {"high_efficiency_image_coding high_efficiency_image_file_format high_efficiency_image_coding_sequence "
     "high_efficiency_image_file_format_sequence",
     {"A photo in the HEIF/HEIC format that phones use. Windows shows it once the HEIF extension is installed.",
      "スマートフォンで使われる HEIF/HEIC 形式の写真です。Windows では HEIF 拡張機能を入れると表示できます。"},
     {kPhotos, kGimp},
     std::nullopt},
    {"av1_image_file_format av1_image_file_format_sequence",
     {"A picture in the AVIF format (compressed with AV1).", "AV1 で圧縮した AVIF 形式の画像です。"},
     {kPhotos, kGimp},
     std::nullopt},
    {"jpeg_xl quite_ok_image better_portable_graphics",
     {"A picture in a newer image format that few programs show yet.",
      "まだ対応ソフトの少ない、新しい形式の画像です。"},
     {kGimp, kIrfanView},
     std::nullopt},
    {"scalable_vector_graphics",
     {"A vector drawing (SVG) that scales without losing quality; browsers show it.",
      "拡大しても粗くならないベクター画像（SVG）です。ブラウザーで表示できます。"},
     {kEdge, kInkscape},
     kCautionSvg},
    {"adobe_photoshop_document",
     {"A Photoshop image with its layers.", "レイヤー付きの Photoshop 画像です。"},
     {kPhotoshop, kGimp},
     std::nullopt},
    {"adobe_illustrator_artwork encapsulated_postscript",
     {"An Illustrator or EPS drawing for print and design work.", "印刷やデザイン用の Illustrator・EPS 形式の図です。"},
     {kIllustrator, kInkscape},
     std::nullopt},
    {"canon_raw canon_raw2 canon_raw3 nikon_electronic_file sony_alpha_raw fujifilm_raw olympus_raw_format "
     "panasonic_raw",
     {"A camera's raw photo, straight from the sensor; a photo program develops it.",
      "カメラのセンサーのデータをそのまま記録した RAW 写真です。写真ソフトで現像して使います。"},
     {kPhotos, kDarktable, kRawTherapee},
     std::nullopt},
    {"openexr radiance_hdr",
     {"A high-dynamic-range image used in 3D and film work.",
      "3D や映像制作で使う HDR（高ダイナミックレンジ）画像です。"},
     {kGimp, kBlender},
     std::nullopt},
    {"microsoft_directdraw_surface khronos_texture khronos_texture2",
     {"A texture for games and 3D programs.", "ゲームや 3D ソフトで使うテクスチャー画像です。"},
     {kGimp, kBlender},
     std::nullopt},
    {"experimental_computing_facility openraster",
     {"A layered picture from a painting program such as GIMP or Krita.",
      "GIMP や Krita などのペイントソフトのレイヤー付き画像です。"},
     {kGimp, kKrita},
     std::nullopt},
    {"enhanced_metafile windows_metafile",
     {"A Windows vector picture, often found in Office documents.",
      "Office 文書などで使われる Windows のベクター画像です。"},
     {kLibreOffice, kInkscape},
     std::nullopt},
    {"windows_icon windows_cursor windows_animated_cursor apple_icon_image",
     {"An icon or mouse cursor image.", "アイコンやマウスカーソルの画像です。"},
     {kIrfanView, kGimp},
     std::nullopt},
    {"mpeg4_part14 mpeg4_part14_video apple_itunes_video apple_quicktime audio_video_interleave windows_media_video "
     "mpeg12_video mpeg2_transport_stream bdav_mpeg2_transport_stream third_generation_partnership_project "
     "third_generation_partnership_project2 matroska_video webm",
     {"A video.", "動画ファイルです。"},
     {kMediaPlayer, kVlc},
     std::nullopt},
    {"flash_video ogg_theora ogg_media realvideo realmedia material_exchange_format",
     {"A video in an older or less common format.", "古い、またはあまり使われない形式の動画です。"},
     {kVlc},
     std::nullopt},
    {"windows_recorded_tv_show microsoft_digital_video_recording",
     {"A TV recording from Windows Media Center.", "Windows Media Center で録画したテレビ番組です。"},
     {kVlc},
     std::nullopt},
    {"mpeg12_audio_layer3 mpeg12_audio_layer2 waveform_audio free_lossless_audio_codec ogg_vorbis ogg_opus ogg_flac "
     "apple_itunes_audio mpeg4_part14_audio advanced_audio_coding windows_media_audio audio_interchange_file_format "
     "audio_codec3 adaptive_multi_rate matroska_audio",
     {"Music or a sound recording.", "音楽や録音の音声ファイルです。"},
     {kMediaPlayer, kVlc},
     std::nullopt},
    {"monkeys_audio wavpack musepack realaudio ogg_speex au",
     {"Sound in a less common audio format.", "あまり使われない形式の音声ファイルです。"},
     {kVlc, kFoobar},
     std::nullopt},
    {"apple_itunes_audiobook flash_mp4_audiobook",
     {"An audiobook.", "オーディオブックです。"},
     {kMediaPlayer, kVlc},
     std::nullopt},
    {"musical_instrument_digital_interface",
     {"A MIDI song: notes for instruments, not recorded sound.",
      "楽器の演奏データ（MIDI）です。録音した音ではありません。"},
     {kMediaPlayer, kMuseScore},
     std::nullopt},
    {"subrip_text web_video_text_tracks matroska_subtitles",
     {"Subtitles for a video.", "動画の字幕です。"},
     {kVlc, kSubtitleEdit},
     std::nullopt},
    {"mp3_url shoutcast_playlist xml_shareable_playlist_format windows_media_playlist",
     {"A playlist: a list of songs or stream addresses.", "曲や配信のアドレスを並べたプレイリストです。"},
     {kVlc, kNotepad},
     std::nullopt},
    {"portable_document_format", {"A PDF document.", "PDF 文書です。"}, {kEdge, kAcrobatReader}, std::nullopt},
    {"microsoft_word_document",
     {"A Word document (97-2003 format).", "Word 文書（97-2003 形式）です。"},
     {kWord, kLibreOffice},
     kCautionMacros},
    {"office_open_xml_document", {"A Word document.", "Word 文書です。"}, {kWord, kLibreOffice}, std::nullopt},
    {"microsoft_excel_spreadsheet",
     {"An Excel workbook (97-2003 format).", "Excel ブック（97-2003 形式）です。"},
     {kExcel, kLibreOffice},
     kCautionMacros},
    {"office_open_xml_spreadsheet", {"An Excel workbook.", "Excel ブックです。"}, {kExcel, kLibreOffice}, std::nullopt},
    {"microsoft_powerpoint_presentation",
     {"A PowerPoint presentation (97-2003 format).", "PowerPoint プレゼンテーション（97-2003 形式）です。"},
     {kPowerPoint, kLibreOffice},
     kCautionMacros},
    {"office_open_xml_presentation",
     {"A PowerPoint presentation.", "PowerPoint プレゼンテーションです。"},
     {kPowerPoint, kLibreOffice},
     std::nullopt},
    {"encrypted_office_document",
     {"A password-protected Office document. Word, Excel or PowerPoint asks for its password (not one from Kesra-ZIP's "
      "ledger).",
      "パスワード付きの Office 文書です。Word・Excel・PowerPoint で開くとパスワードを求められます（Kesra-ZIP "
      "の台帳とは別のパスワードです）。"},
     {kWord, kExcel, kPowerPoint},
     kCautionMacros},
    {"internet_shortcut",
     {"An internet shortcut (a link to a web page). It is only text; opening it takes the browser to that address.",
      "インターネットショートカット（Web "
      "ページへのリンク）です。中身は文字だけで、開くとブラウザーでそのアドレスへ移動します。"},
     {kEdge, kNotepadRead},
     kCautionUrl},
    {"registry_script",
     {"A registry script: opening it changes Windows settings.",
      "レジストリ スクリプトです。開くと Windows の設定が書き換わります。"},
     {kNotepadRead},
     kCautionRegistry},
    {"json",
     {"Data in JSON, a text format that programs exchange.",
      "プログラム同士がやりとりするテキスト形式のデータ（JSON）です。"},
     {kVsCode, kNotepad},
     std::nullopt},
    {"ini",
     {"A settings file in INI form (text).", "INI 形式の設定ファイル（テキスト）です。"},
     {kNotepad},
     std::nullopt},
    {"csv",
     {"A table written as comma-separated text; spreadsheets open it.",
      "カンマ区切りのテキストで書いた表です。表計算ソフトで開けます。"},
     {kExcel, kNotepad},
     std::nullopt},
    {"tsv",
     {"A table written as tab-separated text; spreadsheets open it.",
      "タブ区切りのテキストで書いた表です。表計算ソフトで開けます。"},
     {kExcel, kNotepad},
     std::nullopt},
    {"html_application",
     {"An HTML application: a program written as a web page that runs with full rights.",
      "Web ページの形で書かれたプログラム（HTML アプリケーション）です。制限なしで動きます。"},
     {kNotepadRead},
     kCautionProgram},
    {"microsoft_onenote",
     {"A OneNote notebook section.", "OneNote のノートブックのセクションです。"},
     {kOneNote},
     kCautionOneNote},
    {"ms_tnef",
     {"Outlook's packed mail contents (winmail.dat), often holding attachments.",
      "Outlook がメールの内容をまとめたファイル（winmail.dat）です。添付ファイルが入っていることがあります。"},
     {kOutlook, kWinmailOpener},
     kCautionAttachments},
    {"ms_compress_szdd",
     {"A file packed by Microsoft's old COMPRESS tool (its name often ends in _).",
      "Microsoft の古い COMPRESS で圧縮したファイルです（名前の最後が _ のことが多い形式です）。"},
     {kExpand, kSevenZip},
     kCautionExpanded},
    {"binhex",
     {"A Mac file encoded as text (BinHex).", "Mac のファイルをテキストに変換したもの（BinHex）です。"},
     {},
     std::nullopt},
    {"applesingle appledouble",
     {"A Mac file's extra information (resource fork) kept beside it; Windows does not need it.",
      "Mac のファイルの付加情報（リソースフォーク）を別に保存したものです。Windows では使いません。"},
     {},
     std::nullopt},
    {"coreldraw", {"A CorelDRAW drawing.", "CorelDRAW の図面です。"}, {kCorelDraw, kInkscape}, std::nullopt},
    {"filemaker_pro",
     {"A FileMaker Pro database.", "FileMaker Pro のデータベースです。"},
     {kFileMaker},
     kCautionPersonal},
    {"lotus_123 lotus_word_pro",
     {"A Lotus 1-2-3 worksheet or Word Pro document.", "Lotus 1-2-3 のワークシートまたは Word Pro の文書です。"},
     {kLibreOffice},
     std::nullopt},
    {"framemaker_mif",
     {"A FrameMaker document in its text interchange form.", "FrameMaker の文書（テキストの交換形式）です。"},
     {kFrameMaker},
     std::nullopt},
    {"pdf_forms_data",
     {"The field values of a PDF form.", "PDF フォームの入力内容です。"},
     {kAcrobatReader},
     std::nullopt},
    {"warc",
     {"A web archive: saved web pages.", "保存した Web ページをまとめた Web アーカイブです。"},
     {kReplayWeb},
     std::nullopt},
    {"spss_sav",
     {"An SPSS data file with survey or statistics data.", "アンケートや統計の SPSS データファイルです。"},
     {kSpss, kPspp},
     kCautionPersonal},
    {"stata_dta", {"A Stata dataset.", "Stata のデータセットです。"}, {kStata}, kCautionPersonal},
    {"sas_xport",
     {"A SAS transport file of statistics data.", "統計データの SAS 転送ファイル（XPORT）です。"},
     {kSas},
     kCautionPersonal},
    {"netcdf hdf grib",
     {"Scientific data such as weather or measurement grids.", "気象や観測などの科学データです。"},
     {kPanoply, kHdfView},
     std::nullopt},
    {"las_lidar e57",
     {"A 3D point cloud from a laser scanner.", "レーザースキャナーで測った 3D 点群データです。"},
     {kCloudCompare},
     std::nullopt},
    {"core_audio_format",
     {"Sound in Apple's Core Audio format.", "Apple の Core Audio 形式の音声ファイルです。"},
     {kVlc},
     std::nullopt},
    {"zim",
     {"Web content for reading offline, such as a copy of Wikipedia.",
      "Wikipedia などをオフラインで読むためのデータ（ZIM）です。"},
     {kKiwix},
     std::nullopt},
    {"windows_script_file",
     {"A Windows Script File: a script that runs when opened.",
      "Windows Script File です。開くとスクリプトが実行されます。"},
     {kNotepadRead},
     kCautionScript},
    {"email_message", {"An email message.", "メールのメッセージです。"}, {kOutlook, kThunderbird}, kCautionAttachments},
    {"mbox",
     {"A mailbox: many email messages in one file.", "複数のメールを 1 つにまとめたメールボックスです。"},
     {kThunderbird},
     kCautionAttachments},
    {"yaml",
     {"Settings or data in YAML (text).", "YAML 形式の設定やデータ（テキスト）です。"},
     {kVsCode, kNotepad},
     std::nullopt},
    {"markdown",
     {"A text document written in Markdown.", "Markdown で書いたテキスト文書です。"},
     {kVsCode, kNotepad},
     std::nullopt},
    {"log_file",
     {"A log: a record of what a program did (text).", "プログラムの動作記録（ログ、テキスト）です。"},
     {kNotepad},
     std::nullopt},
    {"powershell_script vbscript javascript",
     {"A script (a program written as text).", "スクリプト（テキストで書いたプログラム）です。"},
     {kVsCode, kNotepadRead},
     kCautionScript},
    {"opendocument_text opendocument_text_template opendocument_text_master",
     {"An OpenDocument text document.", "OpenDocument 形式の文書です。"},
     {kLibreOffice, kWord},
     std::nullopt},
    {"opendocument_spreadsheet opendocument_spreadsheet_template",
     {"An OpenDocument spreadsheet.", "OpenDocument 形式の表計算ファイルです。"},
     {kLibreOffice, kExcel},
     std::nullopt},
    {"opendocument_presentation opendocument_presentation_template",
     {"An OpenDocument presentation.", "OpenDocument 形式のプレゼンテーションです。"},
     {kLibreOffice, kPowerPoint},
     std::nullopt},
    {"opendocument_graphics opendocument_graphics_template",
     {"An OpenDocument drawing.", "OpenDocument 形式の図形描画です。"},
     {kLibreOffice},
     std::nullopt},
    {"rich_text_format",
     {"A Rich Text (RTF) document.", "リッチテキスト形式（RTF）の文書です。"},
     {kWord, kLibreOffice},
     std::nullopt},
    {"openxps",
     {"An XPS document with a fixed page layout.", "ページのレイアウトを固定した XPS 文書です。"},
     {kXpsViewer},
     std::nullopt},
    {"postscript",
     {"A PostScript document for printers.", "プリンター向けの PostScript 文書です。"},
     {kGhostscript},
     std::nullopt},
    {"djvu",
     {"A scanned document in the DjVu format.", "スキャンした文書の DjVu ファイルです。"},
     {kWinDjView, kSumatra},
     std::nullopt},
    {"microsoft_publisher_document",
     {"A Publisher publication.", "Publisher の文書です。"},
     {kPublisher, kLibreOffice},
     std::nullopt},
    {"microsoft_visio_drawing office_open_xml_drawing",
     {"A Visio drawing.", "Visio の図面です。"},
     {kVisio, kLibreOffice},
     std::nullopt},
    {"microsoft_project_plan",
     {"A Microsoft Project plan.", "Microsoft Project のプロジェクト計画です。"},
     {kProject},
     std::nullopt},
    {"microsoft_compiled_html_help",
     {"A compiled help file (CHM).", "コンパイル済みのヘルプファイル（CHM）です。"},
     {kHtmlHelp},
     kCautionHelp},
    {"hypertext_markup_language",
     {"A web page (HTML).", "Web ページ（HTML）です。"},
     {kEdge, kNotepadRead},
     kCautionHtml},
    {"latex",
     {"The source of a LaTeX document (text).", "LaTeX の文書のソース（テキスト）です。"},
     {kMiktex, kVsCode},
     std::nullopt},
    {"electronic_publication mobipocket fictionbook",
     {"An e-book.", "電子書籍です。"},
     {kCalibre, kSumatra},
     std::nullopt},
    {"microsoft_reader broad_band_ebook",
     {"An e-book in the format of an old reader.", "古い電子書籍リーダーの形式の電子書籍です。"},
     {kCalibre},
     std::nullopt},
    {"portable_executable", {"A Windows program.", "Windows のプログラムです。"}, {}, kCautionProgram},
    {"ms_dos_executable new_executable linear_executable",
     {"A program for DOS or 16-bit Windows; today's Windows rarely runs it.",
      "古い DOS や 16 ビット Windows のプログラムです。現在の Windows ではほとんど動きません。"},
     {kDosBox},
     kCautionProgram},
    {"dynamic_link_library",
     {"A program library (DLL) that other programs load.",
      "ほかのプログラムが読み込んで使うプログラム部品（DLL）です。"},
     {},
     kCautionDll},
    {"executable_and_linkable_format",
     {"A Linux program or library.", "Linux のプログラムまたはライブラリです。"},
     {kWsl},
     kCautionProgram},
    {"mach_o",
     {"A macOS program or library; it does not run on Windows.",
      "macOS のプログラムまたはライブラリです。Windows では動きません。"},
     {},
     std::nullopt},
    {"dalvik_executable optimized_dalvik_executable",
     {"An Android app's program code (DEX).", "Android アプリのプログラムコード（DEX）です。"},
     {kAndroidStudio},
     std::nullopt},
    {"java_class", {"A compiled Java class.", "コンパイル済みの Java クラスです。"}, {kJava}, kCautionProgram},
    {"webassembly_binary",
     {"A WebAssembly module that web pages run.", "Web ページが実行する WebAssembly モジュールです。"},
     {},
     std::nullopt},
    {"windows_shortcut",
     {"A Windows shortcut: it points to another file or program.",
      "Windows のショートカットです。別のファイルやプログラムを指しています。"},
     {},
     kCautionShortcut},
    {"ms_dos_batch",
     {"A batch file: commands that run when it is opened.", "開くとコマンドが実行されるバッチファイルです。"},
     {kNotepadRead},
     kCautionScript},
    {"python_script shell_script perl_script ruby_script lua_script tool_command_language_script",
     {"A script in a programming language such as Python or a shell.", "Python やシェルなどのスクリプトです。"},
     {kVsCode, kNotepadRead},
     kCautionScript},
    {"android_package",
     {"An Android app package.", "Android アプリのパッケージです。"},
     {kAndroidStudio},
     kCautionPhone},
    {"android_app_bundle",
     {"An Android App Bundle, the form in which apps go to Google Play.",
      "Google Play への公開に使う Android App Bundle です。"},
     {kAndroidStudio},
     std::nullopt},
    {"java_archive",
     {"A Java program or library (JAR).", "Java のプログラムまたはライブラリ（JAR）です。"},
     {kJava, kSevenZip},
     kCautionProgram},
    {"windows_app_package windows_app_bundle",
     {"A Windows app package (MSIX/AppX).", "Windows アプリのパッケージ（MSIX/AppX）です。"},
     {kAppInstaller},
     kCautionInstall},
    {"debian_package red_hat_package_manager",
     {"A Linux software package.", "Linux のソフトウェアパッケージです。"},
     {kSevenZip},
     std::nullopt},
    {"appimage",
     {"A Linux application in one file (AppImage).", "1 つのファイルにまとめた Linux アプリ（AppImage）です。"},
     {},
     std::nullopt},
    {"zip seven_zip rar tar cab",
     {"An archive of files. Kesra-ZIP extracts it.",
      "複数のファイルをまとめた圧縮ファイルです。Kesra-ZIP で展開できます。"},
     {kKesra, kSevenZip},
     std::nullopt},
    {"gzip bzip2 xz zstd",
     {"One compressed stream (with a tar inside, Kesra-ZIP extracts the whole archive).",
      "1 つのデータを圧縮したものです（中が tar なら、Kesra-ZIP がまとめて展開します）。"},
     {kKesra, kSevenZip},
     std::nullopt},
    {"zip_sfx seven_zip_sfx rar_sfx",
     {"A self-extracting archive. Kesra-ZIP extracts it without running it.",
      "自己展開形式の圧縮ファイルです。Kesra-ZIP なら、実行せずに中身を展開できます。"},
     {kKesra, kSevenZip},
     kCautionProgram},
    {"msi",
     {"A Windows Installer package (MSI). Kesra-ZIP can take out the files inside (it does not install anything).",
      "Windows のインストーラー（MSI）です。Kesra-ZIP で中のファイルを取り出せます（インストールはしません）。"},
     {kKesra},
     kCautionInstall},
    {"iso",
     {"A CD/DVD disc image (ISO). Windows can mount it to show the contents.",
      "CD・DVD のディスクイメージ（ISO）です。Windows ではマウントして中を見られます。"},
     {kExplorerMount, kSevenZip},
     kCautionMount},
    {"lzh arj",
     {"An archive Kesra-ZIP does not read itself. 7-Zip usually opens it (it can also be enabled under Advanced "
      "settings).",
      "Kesra-ZIP 自体は展開しない圧縮ファイルです。7-Zip で開けることが多い形式です（詳細設定で 7-Zip "
      "を使うようにもできます）。"},
     {kSevenZip},
     std::nullopt},
    {"nsis",
     {"An installer made with NSIS. 7-Zip can often show the files inside (it can also be enabled under Advanced "
      "settings).",
      "NSIS で作られたインストーラーです。7-Zip で中のファイルを見られることがあります（詳細設定で 7-Zip "
      "を使うようにもできます）。"},
     {kSevenZip},
     kCautionProgram},
    {"inno_setup",
     {"An installer made with Inno Setup. innounp can often show the files inside (it can also be enabled under "
      "Advanced settings).",
      "Inno Setup で作られたインストーラーです。innounp "
      "で中のファイルを見られることがあります（詳細設定で使うようにもできます）。"},
     {kInnoUnp},
     kCautionProgram},
    {"install_shield wix_burn",
     {"An installer. There are few general ways to take out the files inside.",
      "インストーラーです。中のファイルを取り出す一般的な方法は少ない形式です。"},
     {},
     kCautionProgram},
    {"cpio windows_imaging_format unix_archiver extensible_archive squashfs",
     {"An archive in a Unix or system format.", "Unix やシステム用の形式のアーカイブです。"},
     {kSevenZip},
     std::nullopt},
    {"zoo zpaq pmarc larc multi_layer_archive mozilla_archive",
     {"An archive in a rare or old format.", "珍しい、または古い形式のアーカイブです。"},
     {kSevenZip},
     std::nullopt},
    {"ace", {"An ACE archive.", "ACE 形式の圧縮ファイルです。"}, {kSevenZip}, kCautionAce},
    {"alz", {"An ALZip archive.", "ALZip 形式の圧縮ファイルです。"}, {kBandizip}, std::nullopt},
    {"stuffit stuffit_x",
     {"A StuffIt archive from the Mac.", "Mac で使われた StuffIt 形式の圧縮ファイルです。"},
     {},
     std::nullopt},
    {"lempel_ziv_markov_chain_algorithm unix_compress",
     {"One compressed stream in an older format.", "古い形式で 1 つのデータを圧縮したものです。"},
     {kSevenZip},
     std::nullopt},
    {"lz4 lzip lzop bzip3 rzip long_range_zip lempel_ziv_finite_state_entropy",
     {"One compressed stream in a less common format.", "あまり使われない形式で 1 つのデータを圧縮したものです。"},
     {kSevenZip},
     std::nullopt},
    {"apple_disk_image", {"A macOS disk image.", "macOS のディスクイメージです。"}, {kSevenZip}, std::nullopt},
    {"microsoft_virtual_hard_disk microsoft_virtual_hard_disk2",
     {"A virtual hard disk (VHD/VHDX).", "仮想ハードディスク（VHD/VHDX）です。"},
     {kExplorerMount, kHyperV},
     kCautionMount},
    {"virtual_machine_disk virtualbox_virtual_disk_image",
     {"A virtual machine's disk.", "仮想マシンのディスクです。"},
     {kVirtualBox},
     std::nullopt},
    {"qemu_copy_on_write",
     {"A QEMU virtual machine disk.", "QEMU の仮想マシンのディスクです。"},
     {kQemu},
     std::nullopt},
    {"truetype opentype truetype_collection", {"A font.", "フォントです。"}, {kFontViewer}, std::nullopt},
    {"web_open_font_format web_open_font_format2 embedded_opentype",
     {"A font for web pages.", "Web ページ用のフォントです。"},
     {kFontForge},
     std::nullopt},
    {"sqlite3", {"An SQLite database.", "SQLite のデータベースです。"}, {kDbBrowser}, std::nullopt},
    {"microsoft_access_database microsoft_access2007_database",
     {"A Microsoft Access database.", "Microsoft Access のデータベースです。"},
     {kAccess, kLibreOffice},
     kCautionMacros},
    {"personal_storage_table",
     {"An Outlook data file with mail, calendar and contacts.",
      "メール・予定表・連絡先を保存した Outlook のデータファイルです。"},
     {kOutlook},
     std::nullopt},
    {"der_certificate pem_certificate",
     {"A certificate: it proves who a server or a sender is.", "サーバーや送信者が誰かを証明する証明書です。"},
     {kCertViewer},
     kCautionCertificate},
    {"pem_certificate_signing_request",
     {"A request for a certificate (CSR).", "証明書の発行を申請するためのファイル（CSR）です。"},
     {kNotepad},
     std::nullopt},
    {"pem_private_key", {"A private key.", "秘密鍵です。"}, {}, kCautionPrivateKey},
    {"pem_public_key",
     {"A public key; it may be shared.", "公開鍵です。他人に渡してもかまいません。"},
     {kNotepad},
     std::nullopt},
    {"pgp_message pgp_signed_message pgp_signature pgp_public_key_block",
     {"PGP-encrypted or signed data, or a public key.", "PGP で暗号化・署名したデータ、または公開鍵です。"},
     {kGpg4win},
     std::nullopt},
    {"pgp_private_key_block", {"A PGP private key.", "PGP の秘密鍵です。"}, {kGpg4win}, kCautionPrivateKey},
    {"java_keystore",
     {"A Java keystore: keys and certificates.", "鍵と証明書をまとめた Java キーストアです。"},
     {kKeyStoreExplorer},
     kCautionPrivateKey},
    {"age_encryption", {"A file encrypted with age.", "age で暗号化したファイルです。"}, {kAge}, std::nullopt},
    {"autocad_drawing", {"An AutoCAD drawing.", "AutoCAD の図面です。"}, {kDwgTrueView}, std::nullopt},
    {"drawing_exchange_format_ascii drawing_exchange_format_binary",
     {"A CAD drawing in the DXF exchange format.", "DXF 交換形式の CAD 図面です。"},
     {kDwgTrueView, kFreeCad},
     std::nullopt},
    {"gl_transmission_format_binary filmbox collaborative_design_activity three_dimensional_studio polygon_ascii "
     "polygon_binary universal_scene_description_zip",
     {"A 3D model or scene.", "3D モデルやシーンです。"},
     {k3dViewer, kBlender},
     std::nullopt},
    {"stereolithography_ascii three_dimensional_manufacturing_format",
     {"A 3D model for 3D printing.", "3D プリント用の 3D モデルです。"},
     {k3dViewer, kCura},
     std::nullopt},
    {"blender", {"A Blender project.", "Blender のプロジェクトです。"}, {kBlender}, kCautionBlender},
    {"fasttracker2_extended_module impulse_tracker_module scream_tracker3_module ultimate_soundtracker_module",
     {"A tracker music module (notes and samples).", "音符と音のサンプルをまとめたトラッカー形式の音楽です。"},
     {kOpenMpt, kVlc},
     std::nullopt},
    {"audio_visual_research creative_voice eight_bit_sampled_voice qualcomm_purevoice quite_ok_audio "
     "sony_dsd_stream_file",
     {"Sound in an old or special-purpose audio format.", "古い、または特殊な用途の形式の音声ファイルです。"},
     {kVlc, kAudacity},
     std::nullopt},
    {"flash_mp4_audio", {"Audio in the Flash MP4 format.", "Flash 用 MP4 形式の音声です。"}, {kVlc}, std::nullopt},
    {"apple_itunes_protected_audio",
     {"Copy-protected music bought from iTunes.", "iTunes で購入したコピー保護付きの音楽です。"},
     {kItunes},
     std::nullopt},
    {"flash_mp4_protected_video",
     {"A copy-protected Flash video.", "コピー保護付きの Flash 用動画です。"},
     {},
     std::nullopt},
    {"soundfont2",
     {"A SoundFont: instrument sounds for MIDI playback.", "MIDI の再生に使う楽器の音色（SoundFont）です。"},
     {kPolyphone},
     std::nullopt},
    {"cd_audio",
     {"A reference to a track on an audio CD; it plays only with the disc in the drive.",
      "音楽 CD のトラックを指すファイルです。ディスクが入っているときだけ再生できます。"},
     {kMediaPlayer},
     std::nullopt},
    {"id3v2 meta_information_encapsulation",
     {"Tags (title, artist and the like) without the sound itself.",
      "曲名やアーティストなどのタグ情報だけで、音声そのものは含みません。"},
     {kMp3tag},
     std::nullopt},
    {"macos_alias",
     {"A macOS alias (a shortcut); it does nothing on Windows.",
      "macOS のエイリアス（ショートカット）です。Windows では使えません。"},
     {},
     std::nullopt},
    {"seqbox",
     {"A SeqBox container, which lets data be recovered from damaged media.",
      "壊れた媒体からもデータを取り戻せるようにした SeqBox 形式のファイルです。"},
     {},
     std::nullopt},
    {"bzip snappy",
     {"One compressed stream in a rare format.", "珍しい形式で 1 つのデータを圧縮したものです。"},
     {},
     std::nullopt},
    {"microsoft_works_database microsoft_works_word_processor microsoft_works_spreadsheet microsoft_works6_spreadsheet "
     "microsoft_write abiword abiword_template wordperfect_document wordperfect_graphics uniform_office_format_text "
     "uniform_office_format_spreadsheet uniform_office_format_presentation starwriter starcalc stardraw starimpress "
     "starmath starchart sun_xml_writer sun_xml_writer_global sun_xml_writer_template sun_xml_calc "
     "sun_xml_calc_template sun_xml_impress sun_xml_impress_template sun_xml_draw sun_xml_draw_template sun_xml_math",
     {"A document from an older office program (Works, WordPerfect, StarOffice and others).",
      "古いオフィスソフト（Works、WordPerfect、StarOffice など）の文書です。"},
     {kLibreOffice},
     std::nullopt},
    {"opendocument_text_master_template",
     {"An OpenDocument master document template.", "OpenDocument 形式のマスター文書のテンプレートです。"},
     {kLibreOffice},
     std::nullopt},
    {"opendocument_database",
     {"An OpenDocument database (LibreOffice Base).", "OpenDocument 形式のデータベース（LibreOffice Base）です。"},
     {kLibreOffice},
     std::nullopt},
    {"opendocument_formula opendocument_formula_template",
     {"An OpenDocument formula.", "OpenDocument 形式の数式です。"},
     {kLibreOffice},
     std::nullopt},
    {"mathematical_markup_language",
     {"Mathematics written in MathML.", "MathML で書いた数式です。"},
     {kLibreOffice, kEdge},
     std::nullopt},
    {"corel_presentations corel_presentations7 wordperfect_presentations",
     {"A Corel or WordPerfect presentation.", "Corel・WordPerfect のプレゼンテーションです。"},
     {kWordPerfect, kLibreOffice},
     std::nullopt},
    {"wordperfect_macro", {"A WordPerfect macro.", "WordPerfect のマクロです。"}, {kWordPerfect}, kCautionMacroFile},
    {"adobe_indesign_document indesign_markup_language",
     {"An InDesign document.", "InDesign の文書です。"},
     {kInDesign},
     std::nullopt},
    {"fictionbook_zip",
     {"A FictionBook e-book packed as ZIP.", "ZIP にまとめた FictionBook 形式の電子書籍です。"},
     {kCalibre},
     std::nullopt},
    {"common_object_file_format llvm_bitcode lua_bytecode tasty gettext_machine_object",
     {"Program code for developers (object files, bytecode, message catalogues).",
      "開発者向けのプログラムコード（オブジェクトファイル、バイトコード、メッセージカタログ）です。"},
     {},
     std::nullopt},
    {"commodore64_program nintendo_switch_executable xbox360_executable xbox_executable nintendo_switch_package",
     {"A program for a game console or an old home computer.",
      "ゲーム機や昔のホームコンピューター用のプログラムです。"},
     {},
     std::nullopt},
    {"atari7800_rom commodore64_cartridge game_boy_advance_rom game_boy_color_rom game_boy_rom game_gear_rom "
     "mega_drive_rom neo_geo_pocket_color_rom neo_geo_pocket_rom nintendo64_rom nintendo_ds_rom "
     "nintendo_entertainment_system_rom nintendo_switch_rom sega_master_system_rom amiga_disk_file",
     {"A game console ROM or disk image.", "ゲーム機の ROM やディスクのイメージです。"},
     {kRetroArch},
     std::nullopt},
    {"bmfont_ascii bmfont_binary figlet_font",
     {"A bitmap or text font for games and terminals.", "ゲームや端末で使うビットマップ・テキストのフォントです。"},
     {},
     std::nullopt},
    {"glyphs", {"A font project from Glyphs.", "Glyphs のフォントプロジェクトです。"}, {kFontForge}, std::nullopt},
    {"geography_markup_language shapefile", {"Map data (GIS).", "地図データ（GIS）です。"}, {kQgis}, std::nullopt},
    {"flexible_and_interoperable_data_transfer training_center_xml",
     {"An activity record from a sports watch or bike computer.",
      "スポーツウォッチやサイクルコンピューターの活動記録です。"},
     {kGoldenCheetah},
     std::nullopt},
    {"adaptable_scalable_texture_compression",
     {"A compressed texture for games.", "ゲーム用の圧縮テクスチャーです。"},
     {},
     std::nullopt},
    {"cineon digital_picture_exchange farbfeld free_lossless_image_format jpeg2000_codestream jpeg2000_part2 "
     "jpeg2000_part6 jpeg_ls jpeg_network_graphics magick_image_file_format multiple_image_network_graphics "
     "portable_arbitrary_map portable_bitmap portable_floatmap portable_graymap portable_pixmap silicon_graphics_image "
     "x_pixmap",
     {"A picture in a less common image format.", "あまり使われない形式の画像です。"},
     {kGimp, kIrfanView},
     std::nullopt},
    {"flexible_image_transport_system",
     {"An astronomy image (FITS).", "天文学で使う画像（FITS）です。"},
     {kDs9, kGimp},
     std::nullopt},
    {"figma_design", {"A Figma design file.", "Figma のデザインファイルです。"}, {kFigma}, std::nullopt},
    {"sketch sketch43",
     {"A Sketch design file (made on macOS).", "Sketch のデザインファイル（macOS で作成）です。"},
     {kFigma},
     std::nullopt},
    {"android_binary_xml android_resource_storage_container",
     {"A compiled resource from inside an Android app.", "Android アプリの中にあるコンパイル済みのリソースです。"},
     {kAndroidStudio},
     std::nullopt},
    {"draw_io", {"A draw.io diagram.", "draw.io の図です。"}, {kDrawIo}, std::nullopt},
    {"circuit_diagram_document",
     {"An electronic circuit drawn in Circuit Diagram.", "Circuit Diagram で描いた電子回路図です。"},
     {kCircuitDiagram},
     std::nullopt},
    {"autodesk_inventor_assembly autodesk_inventor_drawing autodesk_inventor_part autodesk_inventor_presentation",
     {"An Autodesk Inventor model or drawing.", "Autodesk Inventor のモデルや図面です。"},
     {kAutodeskViewer},
     kCautionWebViewer},
    {"solidworks_assembly solidworks_drawing solidworks_part",
     {"A SOLIDWORKS part, assembly or drawing.", "SOLIDWORKS の部品・アセンブリ・図面です。"},
     {kEDrawings},
     std::nullopt},
    {"fusion360 autodesk123d",
     {"A Fusion 360 or 123D design.", "Fusion 360・123D のデザインです。"},
     {kFusion},
     std::nullopt},
    {"autodesk_alias", {"An Autodesk Alias design.", "Autodesk Alias のデザインです。"}, {}, std::nullopt},
    {"design_web_format design_web_format_xps",
     {"A Design Web Format drawing, made for viewing and review.", "閲覧・レビュー用の Design Web Format 図面です。"},
     {kAutodeskViewer},
     kCautionWebViewer},
    {"standard_for_the_exchange_of_product_model_data initial_graphics_exchange_specification",
     {"A CAD model in a neutral exchange format (STEP/IGES).",
      "CAD 間で受け渡すための中立形式（STEP/IGES）のモデルです。"},
     {kFreeCad},
     std::nullopt},
    {"opennurbs", {"A Rhino 3D model.", "Rhino の 3D モデルです。"}, {kRhino}, std::nullopt},
    {"sketchup", {"A SketchUp model.", "SketchUp のモデルです。"}, {kSketchUp}, std::nullopt},
    {"spaceclaim_document", {"An Ansys SpaceClaim document.", "Ansys SpaceClaim の文書です。"}, {}, std::nullopt},
    {"maya_ascii maya_binary", {"A Maya scene.", "Maya のシーンです。"}, {kMaya}, kCautionScene},
    {"three_dimensional_studio_max", {"A 3ds Max scene.", "3ds Max のシーンです。"}, {kMax}, kCautionScene},
    {"cinema4d", {"A Cinema 4D scene.", "Cinema 4D のシーンです。"}, {kCinema4d}, std::nullopt},
    {"universal_scene_description_ascii universal_scene_description_binary",
     {"A Universal Scene Description file.", "Universal Scene Description 形式のシーンです。"},
     {kBlender},
     std::nullopt},
    {"additive_manufacturing_format extensible3d virtual_reality_modeling_language google_draco inter_quake_export "
     "inter_quake_model model3d_ascii model3d_binary",
     {"A 3D model in a less common format.", "あまり使われない形式の 3D モデルです。"},
     {kBlender},
     std::nullopt},
    {"magicavoxel", {"A MagicaVoxel voxel model.", "MagicaVoxel のボクセルモデルです。"}, {kMagicaVoxel}, std::nullopt},
    {"universal3d",
     {"A Universal 3D model, often embedded in PDFs.", "PDF に埋め込まれることの多い Universal 3D モデルです。"},
     {kAcrobatReader},
     std::nullopt},
    {"activemime",
     {"Office data in ActiveMime form, seen in some mail attachments.",
      "一部のメール添付で見られる、ActiveMime 形式の Office データです。"},
     {},
     kCautionActiveMime},
    {"advanced_systems_format",
     {"A Windows Media file (ASF).", "Windows Media のファイル（ASF）です。"},
     {kMediaPlayer, kVlc},
     std::nullopt},
    {"extensible_binary_meta_language ogg_multiplexed_media actions_media_video autodesk_animator "
     "autodesk_animator_pro flash_mp4_video jpeg2000_part3 matroska3d_video mtv silicon_graphics_movie sony_movie",
     {"A video in a rare format.", "珍しい形式の動画です。"},
     {kVlc},
     std::nullopt},
    {"apache_arrow_columnar apache_avro apache_parquet",
     {"A data file for analysis tools (the columns of a table).",
      "分析ツール向けのデータファイル（表の列データ）です。"},
     {kDuckDb},
     std::nullopt},
    {"atom really_simple_syndication json_feed",
     {"A news feed (RSS, Atom or JSON Feed).", "ニュースフィード（RSS・Atom・JSON Feed）です。"},
     {kThunderbird},
     std::nullopt},
    {"clojure_script webassembly_text",
     {"Program source text (Clojure or WebAssembly text).",
      "プログラムのソース（Clojure や WebAssembly テキスト）です。"},
     {kVsCode},
     std::nullopt},
    {"microsoft_visual_studio_solution",
     {"A Visual Studio solution.", "Visual Studio のソリューションです。"},
     {kVisualStudio},
     kCautionProject},
    {"digital_imaging_and_communications_in_medicine",
     {"A medical image (DICOM), such as a scan.", "CT などの医用画像（DICOM）です。"},
     {kWeasis},
     kCautionPersonal},
    {"flash_project flash_cs5_project",
     {"An Adobe Flash or Animate project.", "Adobe Flash・Animate のプロジェクトです。"},
     {kAnimate},
     std::nullopt},
    {"icc_profile",
     {"A colour profile for a monitor or printer.", "モニターやプリンターの色の設定（カラープロファイル）です。"},
     {kColorManagement},
     std::nullopt},
    {"simple_object_access_protocol",
     {"A SOAP web-service message (XML).", "Web サービスの SOAP メッセージ（XML）です。"},
     {kVsCode},
     std::nullopt},
    {"tiled_map_xml tiled_tileset_xml",
     {"A map for the Tiled game map editor.", "ゲーム用マップエディター Tiled のマップです。"},
     {kTiled},
     std::nullopt},
    {"xml_localization_interchange_file_format",
     {"Text for translation (XLIFF).", "翻訳用のテキスト（XLIFF）です。"},
     {kPoedit},
     std::nullopt},
    {"adobe_integrated_runtime",
     {"An Adobe AIR application installer.", "Adobe AIR アプリのインストーラーです。"},
     {},
     kCautionInstall},
    {"enterprise_application_archive web_application_archive",
     {"A Java web application for application servers.",
      "アプリケーションサーバー向けの Java Web アプリケーションです。"},
     {kSevenZip},
     std::nullopt},
    {"google_chrome_extension microsoft_visual_studio_extension xpinstall",
     {"An extension (add-on) for a browser or Visual Studio.",
      "ブラウザーや Visual Studio の拡張機能（アドオン）です。"},
     {},
     kCautionExtension},
    {"ios_app_store_package",
     {"An iPhone or iPad app package.", "iPhone・iPad アプリのパッケージです。"},
     {},
     std::nullopt},
    {"xap",
     {"An app package for old Windows Phone or Silverlight.",
      "古い Windows Phone・Silverlight 用のアプリのパッケージです。"},
     {},
     std::nullopt},
    {"advanced_stream_redirector mpeg_dash_mpd",
     {"A pointer to a video or audio stream.", "動画や音声の配信を指すファイルです。"},
     {kVlc},
     std::nullopt},
    {"mpeg4_part14_subtitles timed_text_markup_language universal_subtitle_format",
     {"Subtitles in a timed-text format.", "タイムドテキスト形式の字幕です。"},
     {kSubtitleEdit},
     std::nullopt},
    {"plain_text", {"Plain text.", "テキストファイルです。"}, {kNotepad}, std::nullopt},
    {"extensible_markup_language extensible_stylesheet_language_transformations",
     {"Structured data in XML (text).", "XML で書いた構造化データ（テキスト）です。"},
     {kVsCode, kNotepad},
     std::nullopt},
    {"icalendar vcalendar",
     {"A calendar event or calendar (iCalendar).", "予定表のイベントや予定表（iCalendar）です。"},
     {kOutlook},
     std::nullopt},
    {"vcard", {"A contact card (vCard).", "連絡先カード（vCard）です。"}, {kPeople, kOutlook}, std::nullopt},
    {"bittorrent",
     {"A BitTorrent file: it tells a torrent program what to download.",
      "トレントソフトにダウンロードするものを伝える BitTorrent ファイルです。"},
     {kQbittorrent},
     kCautionTorrent},
    {"pcap_dump pcap_next_generation_dump",
     {"A capture of network traffic.", "ネットワークの通信を記録したファイルです。"},
     {kWireshark},
     kCautionCapture},
    {"small_web_format",
     {"A Flash animation or program (SWF); browsers no longer play it.",
      "Flash のアニメーション・プログラム（SWF）です。ブラウザーでは再生できなくなりました。"},
     {kRuffle},
     std::nullopt},
    {"keyhole_markup_language keyhole_markup_language_zip gps_exchange_format",
     {"Places and routes for maps (KML, KMZ, GPX).", "地図に表示する場所やルート（KML・KMZ・GPX）です。"},
     {kGoogleEarth},
     std::nullopt},
    {"musicxml musicxml_zip", {"Sheet music in MusicXML.", "MusicXML 形式の楽譜です。"}, {kMuseScore}, std::nullopt},
    {"compound_file_binary",
     {"A Microsoft compound file (OLE) whose exact kind could not be told; Office documents and installers use this "
      "form.",
      "種類を特定できなかった Microsoft の複合ファイル（OLE）です。Office 文書やインストーラーがこの形式を使います。"},
     {},
     std::nullopt},
    {"empty", {"An empty file (0 bytes).", "中身が空（0 バイト）のファイルです。"}, {}, std::nullopt},
    {"arbitrary_binary_data",
     {"What this file is could not be told from its content.", "中身から種類を判別できませんでした。"},
     {},
     kCautionUnknown},
};

// The members depend on each other: rows and by_id both point into guides. A copied Index would
// still point into the guides of the original, so the single instance is handed out only by const
// reference. Moving it is fine, because a moved vector keeps its elements at the same addresses.
struct Index {
    // Owns the guides, one for each table row and at the same position. Nothing may be added or
    // removed once pointers have been taken, since a vector that reallocates would leave the
    // pointers in rows and by_id dangling.
    std::vector<Guide> guides;
    // Keeps the order of the table, which the hash map can't provide, for callers that list the
    // whole catalogue. Each entry holds its ids already split and a pointer to its guide.
    std::vector<GuideRow> rows;
    // Keys are views into the id strings of the table, so the map stores no text of its own.
    // Hashing and comparison go by the characters and not by the address, so a lookup works with a
    // view of any buffer. Several keys can lead to the same guide, as zip and rar do.
    std::unordered_map<std::string_view, const Guide*> by_id;
};

// Built once, on the first lookup; magic statics make other first callers wait for it.
const Index& index() {
    // The lambda lets the object be filled with loops and still be const afterwards. If an
    // allocation throws while it runs, the static counts as not initialised and the next call
    // builds it again from the start. After that, threads can read it without a lock, because
    // nothing changes it.
    static const Index built = [] {
        Index out;
        // The number of guides is known beforehand, so one allocation is enough. The pointers
        // don't rely on this call; they stay valid because the first one is taken only after the
        // loop below has added the last guide.
        out.guides.reserve(std::size(kRows));
        // The row must be taken by reference. The span made below points into row.windows, and
        // with a copy it would point into a local variable that is gone after each pass.
        for (const Row& row : kRows) {
            // Counts the filled places; the unused ones are value-initialised and so have an empty
            // English name. For {kEdge, kInkscape} the array holds two names and one empty place,
            // and the result is 2; for {} it is 0. The cast is needed because count_if returns a
            // signed type while a span takes an unsigned size, and a count is never negative.
            const auto used = static_cast<std::size_t>(
                std::count_if(row.windows.begin(), row.windows.end(), [](const App& a) { return !a.name.en.empty(); }));
            // The text and the caution are passed on from the row, but the applications are only
            // referred to, through a span over the first places of the table's own array. With a
            // count of 0 the span is empty, so a reader can loop over it without a special case
            // for rows that list no application.
            out.guides.push_back(Guide{row.about, std::span<const App>(row.windows.data(), used), row.caution});
        }
        // A second pass, because only now is the guides vector complete and its elements will no
        // longer move. Taking the addresses inside the first loop would make them depend on the
        // reserve call being large enough. The index is used to pair each row with the guide at
        // the same position.
        for (std::size_t i = 0; i < std::size(kRows); ++i) {
            // The entry starts with an empty list of ids and gets them in the loop below. The
            // reference is good only for this pass: the next emplace_back may reallocate rows and
            // move the entry, so it must not be kept any longer.
            GuideRow& listed = out.rows.emplace_back(GuideRow{{}, &out.guides[i]});
            // A second view of the id string that gets shorter as ids are taken from its front.
            // The table is not changed by this.
            std::string_view keys = kRows[i].keys;
            // Takes one id in each pass. For "gzip bzip2 xz zstd" the first space is at 4, so the
            // id is "gzip" and "bzip2 xz zstd" remains; the passes go on until "zstd" is taken and
            // nothing is left. A single space at the end would do no harm, but two spaces in a row
            // would add an empty id to the row and to the map.
            while (!keys.empty()) {
                const std::size_t space = keys.find(' ');
                // When no space is left, find returns npos, and substr cuts that length down to
                // what remains. The last id, and the only id of a row with one, is therefore taken
                // whole with no extra branch.
                const std::string_view key = keys.substr(0, space);
                listed.keys.push_back(key);
                // If an id stood in two rows, the later row would win the lookup, while both rows
                // would still show the id in the list. Nothing reports such a duplicate, so check
                // that an id isn't already in the table before adding it.
                out.by_id.insert_or_assign(key, &out.guides[i]);
                // The test for npos can't be left out. npos is the largest value of its type, so
                // adding 1 wraps round to 0 and substr(0) would return the same text again, which
                // would make the loop endless. Otherwise the added 1 steps over the space itself.
                keys = space == std::string_view::npos ? std::string_view{} : keys.substr(space + 1);
            }
        }
        // The local object is returned without a copy, either built in place or moved. The
        // pointers into guides stay valid in both cases, as the vector's elements keep their
        // addresses; an Index type that could only be copied would break them.
        return out;
    }();
    return built;
}

} // namespace

// Finds the guide for one exact id, with upper and lower case treated as different, and returns
// nullptr when no row serves it. Callers have to test for that, as there is no fallback to the
// arbitrary_binary_data row. The view is used only during the call, so its text may be temporary.
// The returned guide belongs to the shared index and lasts until the program shuts down; the
// caller must not delete it.
const Guide* guide_for_id(std::string_view id) {
    const auto& by_id = index().by_id;
    // Uses find because the map is const and operator[] would have to insert a missing id. The
    // cost doesn't grow with the position of the row in the table, unlike a search through the
    // rows.
    const auto found = by_id.find(id);
    return found == by_id.end() ? nullptr : found->second;
}

// Gives the whole catalogue in table order, for showing it as a list. The reference is to the
// shared index, so nothing is copied and each call returns the same vector. The guide an entry
// points to is the same object that guide_for_id returns for that entry's ids, as long as no id is
// repeated in a later row.
const std::vector<GuideRow>& guide_rows() {
    // May be the call that builds the index, since either public function can come first. The two
    // can be called in any order and from several threads.
    return index().rows;
}

} // namespace kesra
