/*
 * Runs identify_file on small files built in temporary folders and checks the record it returns.
 * Content decides the road first: a ZIP with its entries, another archive format, a compound file,
 * or the detector and text classification. The file name then adds the extension, can settle the
 * kind where content cannot, and leads to the warnings about a mismatched or double extension.
 * That is why the helpers take the file name along with the content. The fixtures hold just enough
 * structure to reach one road, so a changed byte, offset or entry name can send a file down
 * another.
 */
#include "kesra/identify_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "identify/open_file.hpp"
#include "kesra/guide_catalogue.hpp"
#include "support/compound_fixtures.hpp"
#include "support/ident_fixtures.hpp"
#include "support/raw_zip.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixtures.hpp"

using namespace kesra;
using namespace kesra::test;

namespace {

using W = IdentWarning;

// The folder lives until the function returns, so the file exists while it is read. On an error
// the expectation records the message and an empty record is returned, so the caller's checks go
// on instead of reading a missing value.
Identification identify_named(std::string_view name, std::string_view content) {
    TempDir dir;
    auto r = identify_file(dir.write(std::string(name), content));
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().message());
    return r.ok() ? std::move(r).value() : Identification{};
}

// Does the same for an archive that write_zip builds from the items. The name chooses the
// extension only; the items decide what the content is.
Identification identify_zip(std::string_view name, const std::vector<ZipItem>& items) {
    TempDir dir;
    const auto path = dir / std::string(name);
    write_zip(path, items);
    auto r = identify_file(path);
    EXPECT_TRUE(r.ok()) << name;
    return r.ok() ? std::move(r).value() : Identification{};
}

// Makes an entry without compression, which a mimetype entry needs to be recognised. The mode
// 0100644 is octal for a regular file that its owner can write and everyone can read.
ZipItem stored(std::string name, std::string content) {
    return {std::move(name), std::move(content), false, 0100644, zip::method::store};
}

// Declares a single main part by its content type. The part name "/x.xml" matches no entry in
// these tests, so it is the declared type that has to lead to the result.
std::string content_types(std::string_view main_type) {
    return "<Types><Override PartName=\"/x.xml\" ContentType=\"" + std::string(main_type) + "\"/></Types>";
}

const std::string kDocxType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";

// The ZIP64 end records in front of a plain end record whose fields all say "see ZIP64".
std::string as_zip64(const RawZip& zip, std::size_t entries) {
    const std::string& z = zip.bytes;
    // The plain end record is 22 bytes long when the archive has no comment, and the central
    // directory reaches right up to it.
    const std::size_t end = z.size() - 22;
    const std::size_t cd_size = end - zip.central_directory;
    std::string rec("PK\x06\x06", 4);
    // The ZIP64 end record is 56 bytes long, and its size field leaves out the signature and the
    // field itself: 56 - 12 = 44.
    put_le(rec, 4, 44, 8);
    // Version 45 stands for 4.5, the ZIP version that brought ZIP64. It is given as the version
    // that made the file and the version needed to read it.
    put_le(rec, 12, 45, 2);
    put_le(rec, 14, 45, 2);
    // The entry count is stored twice, for this disk and for the whole archive, and both must
    // agree in a single-file archive.
    put_le(rec, 24, entries, 8);
    put_le(rec, 32, entries, 8);
    put_le(rec, 40, cd_size, 8);
    put_le(rec, 48, zip.central_directory, 8);
    std::string locator("PK\x06\x07", 4);
    // The new record goes where the old end record began, so the locator points to that same
    // offset.
    put_le(locator, 8, end, 8);
    put_le(locator, 16, 1, 4);
    std::string eocd("PK\x05\x06", 4);
    // All bits set in the counts, size and offset tell a reader to take the true values from the
    // ZIP64 record.
    put_le(eocd, 8, 0xFFFF, 2);
    put_le(eocd, 10, 0xFFFF, 2);
    put_le(eocd, 12, 0xFFFFFFFF, 4);
    put_le(eocd, 16, 0xFFFFFFFF, 4);
    put_le(eocd, 20, 0, 2);
    // The old end record is cut off and the three parts follow in fixed order. The locator must
    // sit directly before the end record, because that is where a reader looks for it.
    return z.substr(0, end) + rec + locator + eocd;
}

} // namespace

TEST(IdentifyFile, PathsThatAreNoRegularFileFailWithIo) {
    TempDir dir;
    const auto folder = identify_file(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().code(), ErrorCode::Io);
    const auto missing = identify_file(dir / "nothing-here");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::Io);
    const auto fifo = dir / "pipe";
    // If the pipe could not be made, the path would be missing and give the same Io error, so the
    // test must stop here to prove anything about pipes.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto piped = identify_file(fifo); // never opened for reading, so nothing blocks
    ASSERT_FALSE(piped.ok());
    EXPECT_EQ(piped.error().code(), ErrorCode::Io);
}

TEST(IdentifyFile, EmptyFilesTakeTheClassificationRoad) {
    const Identification id = identify_named("nothing.txt", "");
    EXPECT_EQ(id.id, "empty");
    // The extension is taken from the name even though there is no content to compare it with.
    EXPECT_EQ(id.file_extension, "txt");
    EXPECT_EQ(id.guide, guide_for_id("empty"));
}

TEST(IdentifyFile, PlainAndSelfExtractingZips) {
    const Identification plain = identify_zip("a.zip", {{"notes.txt", "hello"}});
    EXPECT_EQ(plain.id, "zip");
    EXPECT_EQ(plain.kind, FileKind::archive);
    EXPECT_EQ(plain.confidence, Confidence::certain);
    // The address is compared: the record points to the shared description of the format, not to a
    // copy.
    EXPECT_EQ(plain.archive, &format_info(ArchiveFormat::zip));
    // The flag marks other formats built on ZIP, such as ePub, so it is false for a plain ZIP.
    EXPECT_FALSE(plain.zip_container);
    EXPECT_FALSE(plain.encrypted);
    EXPECT_TRUE(plain.warnings.empty());
    EXPECT_EQ(plain.guide, guide_for_id("zip"));

    // The archive is appended to a program stub. The name has no extension, so none can clash with
    // the content and the executable warning stands alone.
    const RawZip sfx = raw_zip({{.name = "setup.ini", .data = "[x]"}}, standard_pe());
    const Identification s = identify_named("setup", sfx.bytes);
    EXPECT_EQ(s.id, "zip_sfx");
    EXPECT_EQ(s.kind, FileKind::installer);
    EXPECT_EQ(s.archive, &format_info(ArchiveFormat::zip_sfx));
    EXPECT_EQ(s.warnings, (std::vector<IdentWarning>{W::executable}));
    EXPECT_EQ(s.guide, guide_for_id("zip_sfx"));

    // The tail scan finds the mimetype behind the stub by the prepended length.
    const RawZip book = raw_zip(
        {{.name = "mimetype", .data = "application/epub+zip"}, {.name = "a.xhtml", .data = "x"}}, standard_pe());
    const Identification b = identify_named("book.exe", book.bytes);
    // What the entries say outranks both the program stub in front and the .exe name; without the
    // mimetype this would be a zip_sfx like the one above.
    EXPECT_EQ(b.id, "electronic_publication");
    EXPECT_TRUE(b.zip_container);
}

TEST(IdentifyFile, ZipContainersByTheirEntries) {
    const std::string axml = hex("03 00 08 00 10 20 00 00");
    // Each row has only the entries its format is known by. The docx and xlsx rows declare a
    // content type and get the name of a Microsoft Office version. The pptx row declares none, so
    // the ppt/ path alone gives the id and the name stays general.
    const struct {
        const char* file;
        std::vector<ZipItem> items;
        std::string_view id;
        FileKind kind;
        std::string_view name;
    } cases[] = {
        {"a.apk",
         {{"AndroidManifest.xml", axml}, {"classes.dex", "dex"}},
         "android_package",
         FileKind::package,
         "Android Package File"},
        {"a.aab",
         {{"BundleConfig.pb", "x"}, {"base/manifest/AndroidManifest.xml", "x"}},
         "android_app_bundle",
         FileKind::package,
         "Android App Bundle"},
        {"a.docx",
         {{"[Content_Types].xml", content_types(kDocxType)}, {"word/document.xml", "x"}},
         "office_open_xml_document",
         FileKind::document,
         "Microsoft Word for Windows 2007 onwards"},
        {"a.xlsx",
         {{"[Content_Types].xml",
           content_types("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml")},
          {"xl/workbook.xml", "x"}},
         "office_open_xml_spreadsheet",
         FileKind::spreadsheet,
         "Microsoft Excel for Windows 2007 onwards"},
        {"a.pptx",
         {{"[Content_Types].xml", "<Types/>"}, {"ppt/presentation.xml", "x"}},
         "office_open_xml_presentation",
         FileKind::presentation,
         "Office Open XML Presentation"},
        {"a.msix",
         {{"AppxManifest.xml", "<Package/>"}},
         "windows_app_package",
         FileKind::package,
         "Windows App Package"},
        {"a.epub",
         {stored("mimetype", "application/epub+zip"), {"OEBPS/a.xhtml", "x"}},
         "electronic_publication",
         FileKind::ebook,
         "ePub Format"},
        {"a.jar",
         {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"}},
         "java_archive",
         FileKind::package,
         "Java Archive Format"},
    };
    for (const auto& c : cases) {
        const Identification id = identify_zip(c.file, c.items);
        EXPECT_EQ(id.id, c.id) << c.file;
        EXPECT_EQ(id.kind, c.kind) << c.file;
        EXPECT_EQ(id.name, c.name) << c.file;
        EXPECT_TRUE(id.zip_container) << c.file;
        EXPECT_EQ(id.confidence, Confidence::certain) << c.file;
        // A container has no archive description although it is a ZIP inside, which sets it apart
        // from the plain ZIP above.
        EXPECT_EQ(id.archive, nullptr) << c.file;
        EXPECT_EQ(id.guide, guide_for_id(c.id)) << c.file;
        // Only the mismatch is searched for, so a row may carry other warnings without failing.
        EXPECT_TRUE(std::find(id.warnings.begin(), id.warnings.end(), W::extension_mismatch) == id.warnings.end())
            << c.file;
    }
}

TEST(IdentifyFile, OpenDocumentTakesItsContainerRule) {
    const Identification odt = identify_zip(
        "a.odt", {stored("mimetype", "application/vnd.oasis.opendocument.text"),
                  {"META-INF/manifest.xml", "<manifest:file-entry manifest:media-type=\"application/vnd.oasis."
                                            "opendocument.text\" manifest:full-path=\"/\"/>"},
                  {"content.xml", "<?xml version=\"1.0\"?><office:document-content office:version=\"1.3\"/>"}});
    // The record joins two sources: the id names the document type, while name, evidence and
    // reference come from the container rule that matched the two listed parts.
    EXPECT_EQ(odt.id, "opendocument_text");
    EXPECT_EQ(odt.name, "OpenDocument Text 1.1");
    EXPECT_EQ(odt.evidence, "ZIP contents: META-INF/manifest.xml, content.xml");
    EXPECT_EQ(odt.reference, "pronom:fmt/290 (container signature 6010)");
    EXPECT_EQ(odt.confidence, Confidence::certain);
}

TEST(IdentifyFile, MimetypeMustBeStoredToCount) {
    // A deflated mimetype is not read by the tail scan: the archive is a plain ZIP.
    const Identification deflated = identify_zip("a.epub", {{"mimetype", "application/epub+zip"}, {"a.xhtml", "x"}});
    // The .epub name does not help: with the mimetype unread, nothing else in the archive points
    // to ePub.
    EXPECT_EQ(deflated.id, "zip");
    EXPECT_FALSE(deflated.zip_container);
    // A stored mimetype with white space around it still counts.
    const Identification spaced = identify_zip("b.epub", {stored("mimetype", " application/epub+zip\n")});
    EXPECT_EQ(spaced.id, "electronic_publication");
}

TEST(IdentifyFile, MacrosAndEncryptedEntries) {
    // The declared type and the extension are those of a document without macros. The entry
    // word/vbaProject.bin alone raises the warning, and the id stays that of a normal document.
    const Identification docm = identify_zip("a.docx", {{"[Content_Types].xml", content_types(kDocxType)},
                                                        {"word/document.xml", "x"},
                                                        {"word/vbaProject.bin", "vba"}});
    EXPECT_EQ(docm.id, "office_open_xml_document");
    EXPECT_EQ(docm.warnings, (std::vector<IdentWarning>{W::macros}));

    // The item holds a pointer to the password, so the password must outlive the writing of the
    // archive.
    const SecretString password(std::string("pw"));
    // Only the second entry is encrypted; one such entry is enough to mark the whole archive, and
    // identify_file is given no password to find that out.
    const Identification locked =
        identify_zip("a.zip", {{"a.txt", "x"}, {"b.txt", "y", false, 0100644, zip::method::deflate, &password}});
    EXPECT_EQ(locked.id, "zip");
    EXPECT_EQ(locked.encrypted, true);
}

TEST(IdentifyFile, Zip64IsListedThroughTheReader) {
    const RawZip zip =
        raw_zip({{.name = "mimetype", .data = "application/epub+zip"}, {.name = "a.xhtml", .data = "x"}});
    // The count of 2 must match the two entries above, because the plain end record no longer
    // gives it.
    const Identification id = identify_named("a.epub", as_zip64(zip, 2));
    EXPECT_EQ(id.id, "electronic_publication");
    EXPECT_TRUE(id.zip_container);
}

// Unlike a failing read, a central directory cut short is a damaged file: it is identified by
// the next road instead of failing the identification.
TEST(IdentifyFile, ACentralDirectoryCutInANameFallsThrough) {
    const RawZip zip = raw_zip({{.name = "a.txt", .data = "a"}});
    // The file ends inside the second record's name, whose last bytes read as an end record.
    std::string second = zip.bytes.substr(zip.central_directory, 46);
    // The 46 bytes copied are the fixed part of a directory record, and offset 28 holds the name
    // length. It now promises 200 bytes while only the 22 bytes of the end record will follow.
    put_le(second, 28, 200, 2);
    // The old end record is dropped and the second header is put right behind the first, complete
    // record.
    const std::string cut = zip.bytes.substr(0, zip.bytes.size() - 22) + second;
    std::string end("PK\x05\x06", 4);
    put_le(end, 8, 2, 2);
    put_le(end, 10, 2, 2);
    // The size covers the first record and the 46-byte header, so the end record agrees with the
    // file. The damage appears only when the second name is read.
    put_le(end, 12, cut.size() - zip.central_directory, 4);
    put_le(end, 16, zip.central_directory, 4);
    put_le(end, 20, 0, 2);
    const Identification id = identify_named("broken.zip", cut + end);
    EXPECT_EQ(id.id, "zip"); // the detector's answer for the first bytes
    // The id is the same as for a good archive, so the missing archive description is what proves
    // that the ZIP road was left.
    EXPECT_EQ(id.archive, nullptr);
    EXPECT_FALSE(id.zip_container);
}

TEST(IdentifyFile, ArchiveRoad) {
    // The signature is enough for this road: the zeros behind it describe no entries.
    const Identification sz = identify_named("a.7z", hex("37 7A BC AF 27 1C 00 04") + std::string(100, '\0'));
    EXPECT_EQ(sz.id, "seven_zip");
    EXPECT_EQ(sz.kind, FileKind::archive);
    EXPECT_EQ(sz.archive, &format_info(ArchiveFormat::seven_zip));
    // 7z and ZIP share one guide object.
    EXPECT_EQ(sz.guide, guide_for_id("zip"));

    // Only the header matters here, since the two bytes after it are no complete compressed
    // stream.
    const Identification gz = identify_named("a.gz", hex("1F 8B 08 00 00 00 00 00 00 03") + "xx");
    EXPECT_EQ(gz.id, "gzip");
    EXPECT_EQ(gz.kind, FileKind::compressed);

    // The same signature behind a program stub turns the archive into a self-extracting one, with
    // another id and the kind installer instead of archive.
    const Identification sfx = identify_named("a", standard_pe(hex("37 7A BC AF 27 1C 00 04") + "rest"));
    EXPECT_EQ(sfx.id, "seven_zip_sfx");
    EXPECT_EQ(sfx.kind, FileKind::installer);
    EXPECT_EQ(sfx.name, "7z");
    EXPECT_FALSE(sfx.short_name);
    EXPECT_EQ(sfx.warnings, (std::vector<IdentWarning>{W::executable}));

    const Identification msi = identify_named("setup.msi", compound_file());
    EXPECT_EQ(msi.id, "msi");
    EXPECT_EQ(msi.kind, FileKind::package);
    EXPECT_EQ(msi.warnings, (std::vector<IdentWarning>{W::executable}));
    EXPECT_EQ(msi.guide, guide_for_id("msi"));
}

TEST(IdentifyFile, CompoundFilesTakeTheirContainerRule) {
    // Compound files normally keep streams under 4096 bytes in a separate area of small blocks. At
    // 5000 bytes the main streams are over that limit, while the short ones beside them are under
    // it.
    const std::string zeros(5000, '\0');
    const Identification doc = identify_named(
        "report.doc", compound_file_with({{"WordDocument", zeros}, {"CompObj", comp_obj("Word.Document.8")}}));
    EXPECT_EQ(doc.id, "microsoft_word_document");
    EXPECT_EQ(doc.kind, FileKind::document);
    EXPECT_EQ(doc.name, "Microsoft Word Document 97-2003");
    // The evidence lists the streams that the rule matched, in the rule's own wording.
    EXPECT_EQ(doc.evidence, "OLE2 contents: WordDocument, CompObj");
    EXPECT_EQ(doc.confidence, Confidence::certain);
    EXPECT_EQ(doc.guide, guide_for_id("microsoft_word_document"));
    EXPECT_TRUE(doc.warnings.empty());

    // The extension .bin says nothing about presentations, so the stream name must decide.
    const Identification ppt = identify_named("talk.bin", compound_file_with({{"PowerPoint Document", zeros}}));
    EXPECT_EQ(ppt.id, "microsoft_powerpoint_presentation");
    EXPECT_EQ(ppt.kind, FileKind::presentation);

    // A rule without an id leaves a bare compound file as it was.
    const Identification calc = identify_named("old.sdc", compound_file_with({{"CompObj", "xxxxStarCalc 5.0"}}));
    EXPECT_EQ(calc.id, "compound_file_binary");
    EXPECT_EQ(calc.name, "Compound File Binary");
    EXPECT_FALSE(calc.evidence);

    // An encrypted Office document keeps its id and kind and gets the rule's name.
    const Identification enc =
        identify_named("budget.xlsx", compound_file_with({{"EncryptionInfo", "x"}, {"EncryptedPackage", zeros}}));
    EXPECT_EQ(enc.id, "encrypted_office_document");
    // The streams are the same for any encrypted Office file, and these hold only filler, so the
    // kind can come only from the .xlsx name.
    EXPECT_EQ(enc.kind, FileKind::spreadsheet);
    EXPECT_EQ(enc.encrypted, true);
    EXPECT_EQ(enc.name, "Microsoft Office Encrypted Document 2007 Onwards");
    EXPECT_EQ(enc.evidence, "OLE2 contents: EncryptedPackage");
    EXPECT_EQ(enc.reference, "pronom:fmt/494 (container signature 16000)");
    EXPECT_EQ(enc.confidence, Confidence::certain);
    EXPECT_EQ(enc.guide, guide_for_id("encrypted_office_document"));
}

TEST(IdentifyFile, ExtensionMismatch) {
    // A PNG signature and the start of the header chunk. Its length field says 13 data bytes, and
    // the 17 zeros cover these and the 4 bytes of the checksum.
    const std::string png = hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D") + "IHDR" + std::string(17, '\0');
    const auto warnings = [](std::string_view name, std::string_view content) {
        return identify_named(name, content).warnings;
    };
    // A PNG under a JPEG name passes, so image formats are not held against each other; a PDF
    // under the same kind of name is reported below.
    EXPECT_TRUE(warnings("photo.jpeg", png).empty());
    EXPECT_EQ(warnings("photo.jpg", "%PDF-1.7\n"), (std::vector<IdentWarning>{W::extension_mismatch}));
    // Warnings are compared as a list, so their order counts: executable comes before the
    // mismatch.
    EXPECT_EQ(warnings("notes.txt", standard_pe()), (std::vector<IdentWarning>{W::executable, W::extension_mismatch}));
    // A plain ZIP may carry the .docx name without a warning, though it holds no document, but not
    // the name of an image.
    EXPECT_TRUE(identify_zip("report.docx", {{"a.txt", "x"}}).warnings.empty());
    EXPECT_EQ(identify_zip("photo.jpg", {{"a.txt", "x"}}).warnings, (std::vector<IdentWarning>{W::extension_mismatch}));
    EXPECT_TRUE(warnings("REPORT.PDF", "%PDF-1.7\n").empty()); // the extension is compared lower-cased
}

TEST(IdentifyFile, TextByExtensionAndTheExecutableWarning) {
    // The text has no "#!" line, so the kind script comes from the extension, and the executable
    // warning comes with it. Much the same text under .txt gives neither.
    const Identification sh = identify_named("build.sh", "make all\nmake install\n");
    EXPECT_EQ(sh.kind, FileKind::script);
    EXPECT_EQ(sh.warnings, (std::vector<IdentWarning>{W::executable}));
    EXPECT_EQ(sh.file_extension, "sh");
    const Identification txt = identify_named("notes.txt", "make all\n");
    EXPECT_EQ(txt.kind, FileKind::text);
    EXPECT_TRUE(txt.warnings.empty());
}

TEST(IdentifyFile, DoubleExtensions) {
    // The content is the same for each row, so any difference comes from the name. Some names also
    // clash with a PDF, which is why only the one warning is searched for.
    const std::string pdf = "%PDF-1.7\n";
    // A name warns when the last extension can be launched and the one before it looks like a
    // harmless file. Spaces before the last dot do not hide this, nor does upper case. ".tar.gz"
    // ends in no program, ".msi.exe" hides nothing harmless, and "beta" is no known extension.
    const struct {
        const char* name;
        bool warns;
    } cases[] = {
        {"invoice.pdf.exe", true}, {"photo.jpg   .scr", true}, {"document.pdf.lnk", true}, {"Invoice.PDF.EXE", true},
        {"archive.tar.gz", false}, {"setup.msi.exe", false},   {"tool.beta.exe", false},   {"invoice.exe", false},
    };
    for (const auto& c : cases) {
        const auto w = identify_named(c.name, pdf).warnings;
        EXPECT_EQ(std::find(w.begin(), w.end(), W::double_extension) != w.end(), c.warns) << c.name;
    }
}

TEST(IdentifyFile, ExtensionsOfNames) {
    // A dot at the start of a name opens no extension, so ".bashrc" has none, just like a name
    // without a dot. The value is then unset, not empty.
    EXPECT_EQ(identify_named(".bashrc", "x\n").file_extension, std::nullopt);
    EXPECT_EQ(identify_named("README", "x\n").file_extension, std::nullopt);
    EXPECT_EQ(identify_named("a.b.TXT", "x\n").file_extension, "txt");
    // The bytes C3 89 are a capital E with acute accent in UTF-8 and C3 A9 the small one;
    // lower-casing ASCII letters alone would change only the X.
    EXPECT_EQ(identify_named("photo.\xC3\x89X", "x\n").file_extension, "\xC3\xA9x"); // full Unicode lower-casing
}

TEST(IdentifyFile, TheContainerBudgetLeavesTheZipRoadsAnswerUnrefined) {
    std::vector<ZipItem> items{{"[Content_Types].xml", content_types(kDocxType)}, {"word/document.xml", "x"}};
    // Each entry takes a 46-byte record and a name of at least 212 bytes, so 4200 of them make the
    // central directory larger than 1 MiB. The number at the end keeps the names distinct, and the
    // count stays below the 65535 at which ZIP64 would be needed.
    for (int i = 0; i < 4200; ++i)
        items.push_back(stored("word/media/" + std::string(200, 'n') + std::to_string(i), ""));
    const Identification id = identify_zip("big.docx", items);
    EXPECT_EQ(id.id, "office_open_xml_document");
    // The general name stays where the small docx above got that of a Microsoft Word version.
    // Running out of budget costs only this refinement; it is no error and does not change the id.
    EXPECT_EQ(id.name, "Office Open XML Document");
    EXPECT_FALSE(id.evidence);
}
