/*
 * Feeds ZIP archives and OLE2 compound files to inspect_container and compares the signature id of
 * the rule it picks, with 0 for none. The inspect helpers build a sample in a temporary directory
 * and end in inspect_path, which opens it and hands over the descriptor. Two tests call
 * normalize_entry_name and apply_container_rule directly, for the name matching and for the change
 * a chosen rule makes to an Identification. The rest pin the limits: entries and streams are
 * tested on their first 64 KiB, reading has a budget, and damaged structures mostly give 0.
 */
#include "kesra/container_inspect.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kesra/file_signature.hpp"
#include "support/compound_fixtures.hpp"
#include "support/ident_fixtures.hpp"
#include "support/raw_zip.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixtures.hpp"
#include "kesra/cp437.hpp"

using namespace kesra;
using namespace kesra::test;

namespace {

// The signature id of the rule the file satisfies, 0 for none; also checks the file is left at 0.
std::uint32_t inspect_path(const std::filesystem::path& path, ContainerMode mode) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    (void)::lseek(fd, 7, SEEK_SET);
    // The descriptor was moved to offset 7 just before, so the check for 0 after the call shows
    // that the inspector rewinds the file itself and does not rely on where it stood.
    const ContainerRule* rule = inspect_container(fd, mode);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ::close(fd);
    return rule ? rule->signature_id : 0;
}

std::uint32_t inspect_bytes(std::string_view bytes, ContainerMode mode) {
    // The directory lasts until the return, so the sample is still there while it is inspected.
    TempDir dir;
    return inspect_path(dir.write("sample", bytes), mode);
}

std::uint32_t inspect_zip(const std::vector<ZipItem>& items) {
    TempDir dir;
    const auto path = dir / "sample.zip";
    write_zip(path, items);
    return inspect_path(path, ContainerMode::zip);
}

// The sector size is a parameter so that the same streams can also be laid out in 4096-byte
// sectors.
std::uint32_t inspect_compound(const std::vector<CompoundStream>& streams, unsigned sector = 512) {
    return inspect_bytes(compound_file_with(streams, sector), ContainerMode::compound_file);
}

std::string manifest(std::string_view media_type) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
           "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">\n <manifest:file-entry "
           "manifest:full-path=\"/\" manifest:media-type=\"" +
           std::string(media_type) + "\"/>\n</manifest:manifest>\n";
}

std::string content_xml(std::string_view version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content xmlns:office=\"urn:x\" "
           "office:version=\"" +
           std::string(version) + "\"><office:body/></office:document-content>\n";
}

// Media type and version together select the rule: the text type gives 6000 with version 1.0 and
// 6010 with 1.2, while the spreadsheet type with 1.2 gives 7010.
std::vector<ZipItem> opendocument(std::string_view media_type, std::string_view version) {
    // The mimetype entry comes first and uncompressed, as real OpenDocument packages have it.
    return {{"mimetype", std::string(media_type), false, 0100644, zip::method::store},
            {"META-INF/manifest.xml", manifest(media_type)},
            {"content.xml", content_xml(version)}};
}

// The part name is /main.xml whatever the type, and no such entry has to exist: an archive holding
// just this list still gives 1030. The content type is what the rule tests.
std::string content_types(std::string_view main_type) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"xml\" "
           "ContentType=\"application/xml\"/><Override PartName=\"/main.xml\" ContentType=\"" +
           std::string(main_type) + "\"/></Types>";
}

const std::string kWord8 = comp_obj("Word.Document.8");

// One further record after the opening one is enough to turn the expected rule from 2010 into
// 2110, the template.
std::string workbook(bool template_record = false) {
    std::string s = hex("09 08 10 00 00 06 05 00 AF 18 CD 07");
    if (template_record)
        s += hex("60 00 00 00 E1 00 02 00 B0 04");
    return placed(0, s, 600);
}

} // namespace

TEST(ContainerInspect, EntryNamesAreNormalised) {
    // Leading slashes are dropped, but doubled and trailing ones further in stay, so "//PowerPoint
    // Document" loses both while "a//b/" is unchanged. A backslash is an ordinary character, not a
    // separator. Lower-casing covers letters beyond ASCII.
    const std::pair<std::string, std::string> cases[] = {
        {"/Word/Document.xml", "word/document.xml"},
        {"word/document.xml", "word/document.xml"},
        {"word/\x01"
         "document.xml",
         "word/document.xml"},
        {"\x02\x03x/\xC2\x85y", "x/y"}, // C0 and C1 controls at the start of pieces
        {"a\x01/b", "a\x01/b"},         // only at a piece's start
        {"a//b/", "a//b/"},
        {"//PowerPoint Document", "powerpoint document"},
        {"Version\\Data", "version\\data"},
        {"\xC3\x9C"
         "BER/\xC3\x84",
         "\xC3\xBC"
         "ber/\xC3\xA4"},
        {"header/siardversion/2.1/", "header/siardversion/2.1/"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize_entry_name(in), out) << in;
    // A legacy name byte decodes as code page 437 and is lower-cased as a character.
    EXPECT_EQ(normalize_entry_name(zip_name_text("\x9A"
                                                       "X")),
              "\xC3\xBC"
              "x");
}

TEST(ContainerInspect, ApplyingARule) {
    const ContainerRule& word = *container_rule(1020);
    const ContainerRule& odt = *container_rule(6010);

    Identification compound = ident_from_format(*signature_format("compound_file_binary"), Confidence::likely);
    // Set by hand because a rule must leave the MIME type alone; the last check on this record
    // looks for the same value.
    compound.mime = "application/x-ole-storage";
    apply_container_rule(compound, word);
    // A bare compound file is only a wrapper, so here the rule replaces the id and kind too and
    // raises the confidence from likely to certain.
    EXPECT_EQ(compound.id, "microsoft_word_document");
    EXPECT_EQ(compound.kind, FileKind::document);
    EXPECT_EQ(compound.name, "Microsoft Word Document 97-2003");
    EXPECT_EQ(compound.evidence, "OLE2 contents: WordDocument, CompObj");
    EXPECT_EQ(compound.reference, "pronom:fmt/40 (container signature 1020)");
    EXPECT_EQ(compound.confidence, Confidence::certain);
    EXPECT_EQ(compound.mime, "application/x-ole-storage");

    // A path listed twice is written twice.
    Identification tmpl = ident_from_format(*signature_format("compound_file_binary"), Confidence::likely);
    apply_container_rule(tmpl, *container_rule(1100));
    EXPECT_EQ(tmpl.evidence, "OLE2 contents: WordDocument, CompObj, WordDocument");

    // ZIP rules carry no id: a bare ZIP stays exactly as it was.
    for (const char* id : {"zip", "zip_sfx"}) {
        Identification zip = ident_from_format(*signature_format("zip"), Confidence::certain);
        // Overwriting the id lets one record from the zip format stand for the self-extracting
        // kind as well.
        zip.id = id;
        const Identification before = zip;
        apply_container_rule(zip, odt);
        EXPECT_EQ(zip.id, before.id);
        EXPECT_EQ(zip.name, before.name);
        // Evidence and reference must stay unset, or a plain ZIP would claim a rule that did not
        // change its id.
        EXPECT_FALSE(zip.evidence);
        EXPECT_FALSE(zip.reference);
    }

    // Any other record keeps its id and kind and takes the rule's name and evidence.
    Identification text = ident_from_format(*signature_format("opendocument_text"), Confidence::certain);
    apply_container_rule(text, odt);
    EXPECT_EQ(text.id, "opendocument_text");
    // The rule's version is appended to its name.
    EXPECT_EQ(text.name, "OpenDocument Text 1.1");
    EXPECT_EQ(text.evidence, "ZIP contents: META-INF/manifest.xml, content.xml");
    EXPECT_EQ(text.reference, "pronom:fmt/290 (container signature 6010)");

    // A name that already ends with the version, and a rule without version.
    Identification epub = ident_from_format(*signature_format("electronic_publication"), Confidence::likely);
    apply_container_rule(epub, *container_rule(14010));
    // This rule has no version, so the name must end without a trailing space.
    EXPECT_EQ(epub.name, "ePub Format");
    Identification two = ident_from_format(*signature_format("compound_file_binary"), Confidence::likely);
    apply_container_rule(two, *container_rule(3130)); // "Microsoft PowerPoint Presentation" "4.x"
    EXPECT_EQ(two.name, "Microsoft PowerPoint Presentation 4.x");
}

TEST(ContainerInspect, ZipContainersPickTheirRule) {
    const auto docx = content_types("application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
    const auto xlsx = content_types("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
    const auto pptx =
        content_types("application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml");
    const std::string axml = hex("03 00 08 00 10 20 00 00");
    // Each case lists the entries and the signature id expected. The last two must give 0: one has
    // no known name, the other has word/document.xml but a type list without the main type, so the
    // entry name alone does not make a Word document. The siard case works the other way round and
    // needs no content, just the directory's name.
    const struct {
        const char* what;
        std::vector<ZipItem> items;
        std::uint32_t rule;
    } cases[] = {
        {"docx", {{"[Content_Types].xml", docx}, {"word/document.xml", "<w:document/>"}}, 1030},
        {"xlsx", {{"[Content_Types].xml", xlsx}, {"xl/workbook.xml", "<workbook/>"}}, 2030},
        {"pptx", {{"[Content_Types].xml", pptx}, {"ppt/presentation.xml", "<p/>"}}, 3010},
        {"names in other letter case", {{"[content_types].XML", docx}}, 1030},
        {"odt 1.2", opendocument("application/vnd.oasis.opendocument.text", "1.2"), 6010},
        {"odt 1.0", opendocument("application/vnd.oasis.opendocument.text", "1.0"), 6000},
        {"ods", opendocument("application/vnd.oasis.opendocument.spreadsheet", "1.2"), 7010},
        {"odp", opendocument("application/vnd.oasis.opendocument.presentation", "1.2"), 8010},
        {"epub",
         {{"mimetype", "application/epub+zip", false, 0100644, zip::method::store},
          {"OEBPS/content.opf", "<package/>"}},
         14010},
        {"epub with a deflated mimetype", {{"mimetype", "application/epub+zip"}}, 14010},
        {"apk", {{"AndroidManifest.xml", axml}, {"classes.dex", "dex\n035"}, {"resources.arsc", "x"}}, 101120},
        {"jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"}, {"a/B.class", "\xCA\xFE"}}, 10000},
        {"siard 2.1", {{"header/siardversion/2.1/", "", true}, {"header/metadata.xml", "<x/>"}}, 31020},
        {"plain zip", {{"notes.txt", "hello"}}, 0},
        {"docx without its content type", {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "x"}}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inspect_zip(c.items), c.rule) << c.what;
}

TEST(ContainerInspect, EncryptedZipEntriesCountByNameOnly) {
    // The items hold a pointer to this password, so it must outlive the calls that write the
    // archives.
    const SecretString password(std::string("pw"));
    const std::string axml = hex("03 00 08 00 10 20 00 00");
    // An encrypted classes.dex still exists; an encrypted manifest cannot be read.
    EXPECT_EQ(inspect_zip({{"AndroidManifest.xml", axml},
                           {"classes.dex", "dex", false, 0100644, zip::method::deflate, &password}}),
              101120u);
    EXPECT_EQ(inspect_zip({{"AndroidManifest.xml", axml, false, 0100644, zip::method::deflate, &password},
                           {"classes.dex", "dex"}}),
              0u);
    // The encryption flag alone, without a cipher, is refused just the same.
    const RawZip raw = raw_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n", 1}});
    EXPECT_EQ(inspect_bytes(raw.bytes, ContainerMode::zip), 0u);
}

TEST(ContainerInspect, ZipBehindAPrefixAndDamagedLocalHeaders) {
    // With a program in front, the archive no longer starts at offset 0. The entry must still be
    // located and its content read, because this rule tests content.
    const RawZip sfx = raw_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"}}, standard_pe());
    EXPECT_EQ(inspect_bytes(sfx.bytes, ContainerMode::zip), 10000u);

    // Content rules fail on an entry whose local header lacks its signature; name rules still hold.
    const RawZip bad = raw_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n", 0, 0, {}, true}});
    EXPECT_EQ(inspect_bytes(bad.bytes, ContainerMode::zip), 0u);
    // Same damage, but this rule needs a name only, and names come from the central directory.
    const RawZip siard = raw_zip({{"header/siardversion/2.1/", "", 0, 0, {}, true}});
    EXPECT_EQ(inspect_bytes(siard.bytes, ContainerMode::zip), 31020u);

    // Not a ZIP, and a ZIP cut short in its central directory.
    EXPECT_EQ(inspect_bytes("just some text", ContainerMode::zip), 0u);
    const RawZip whole = raw_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"}});
    // A directory record has 46 fixed bytes and then the name, here 20 characters. A cut after 50
    // bytes falls inside the name and also drops the end record.
    EXPECT_EQ(inspect_bytes(whole.bytes.substr(0, whole.central_directory + 50), ContainerMode::zip), 0u);
}

TEST(ContainerInspect, ZipEntriesAreTestedOnTheirFirst64KiB) {
    const std::string type =
        "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"";
    // 70,000 bytes is more than 64 KiB (65,536). Padding in front pushes the type out of the
    // tested part, and the same padding behind it does no harm.
    const std::string pad(70'000, ' ');
    // An unbounded window, yet the text 70,000 bytes in is never seen.
    EXPECT_EQ(inspect_zip({{"[Content_Types].xml", pad + type, false, 0100644, zip::method::store}}), 0u);
    EXPECT_EQ(inspect_zip({{"[Content_Types].xml", type + pad, false, 0100644, zip::method::store}}), 3010u);
    // A 3 MiB entry costs 64 KiB of the budget, not all of it.
    EXPECT_EQ(
        inspect_zip({{"[Content_Types].xml", type + random_bytes(3 << 20, 5), false, 0100644, zip::method::store}}),
        3010u);
}

TEST(ContainerInspect, ACentralDirectoryBeyondTheBudgetGivesNone) {
    const auto docx = content_types("application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
    std::vector<ZipItem> items{{"[Content_Types].xml", docx}};
    // Each directory record takes at least 46 bytes plus a name of 212 to 215, so 4,200 of them
    // come to a little over 1 MiB. The matching entry is the first item, so the 0 comes from the
    // directory's size and not from a missing match.
    for (int i = 0; i < 4200; ++i)
        items.push_back(
            {"word/media/" + std::string(200, 'n') + std::to_string(i), "", false, 0100644, zip::method::store});
    EXPECT_EQ(inspect_zip(items), 0u);
    // Shrinking keeps the front of the list, and with it the entry that matches.
    items.resize(2000); // about 0.5 MiB of directory
    EXPECT_EQ(inspect_zip(items), 1030u);
}

TEST(ContainerInspect, CompoundFilesPickTheirRule) {
    // 5,000 bytes is above the format's 4,096-byte cutoff for small streams, so a stream of this
    // length sits in regular sectors and not in the mini stream.
    const std::string zeros(5000, '\0');
    std::string tmpl = zeros;
    // Bytes 10 and 11 of WordDocument tell the variants apart: both zero gives 1020, a 1 in byte
    // 10 gives the template rule 1100, and a 1 in byte 11 gives the protected rule 1110.
    tmpl[10] = 0x01;
    std::string protected_doc = zeros;
    protected_doc[11] = 0x01;
    // A slash in a stream name puts the stream inside a storage. So "DataGraphs/x" makes
    // DataGraphs a storage, and a rule that needs a stream of that name must fail. CompObj also
    // matters: without it a WordDocument stream falls back to the general rule 1090.
    const struct {
        const char* what;
        std::vector<CompoundStream> streams;
        std::uint32_t rule;
    } cases[] = {
        {"word 97", {{"WordDocument", zeros}, {"CompObj", kWord8}, {"1Table", "x"}}, 1020},
        {"word 97 template", {{"WordDocument", tmpl}, {"CompObj", kWord8}}, 1100},
        {"word 97 protected", {{"WordDocument", protected_doc}, {"CompObj", kWord8}}, 1110},
        {"word 6", {{"WordDocument", zeros}, {"CompObj", comp_obj("Word.Document.6")}}, 1000},
        {"word, nothing else known", {{"WordDocument", zeros}}, 1090},
        {"excel 97", {{"Workbook", workbook()}}, 2010},
        {"excel 97 template", {{"Workbook", workbook(true)}}, 2110},
        {"powerpoint 97", {{"PowerPoint Document", zeros}, {"Current User", "x"}}, 3000},
        {"visio 2003", {{"VisioDocument", "Visio (TM) Drawing\r\n" + hex("00 00 00 00 00 00 0B") + zeros}}, 13020},
        {"publisher 98", {{"Contents", hex("E8 AC 22 00 00 00 00 00 00 00 00 00 00 00 68 02") + zeros}}, 5012},
        {"encrypted office", {{"EncryptedPackage", zeros}, {"EncryptionInfo", "x"}}, 16000},
        {"nested streams", {{"PageManager/page1", "x"}, {"Version/Data", hex("04 01 00 00") + "rest"}}, 48010},
        {"a backslash in a stream name", {{"PageManager/page1", "x"}, {"Version\\Data", hex("04 01 00 00")}}, 48010},
        {"a storage where a stream is needed",
         {{"DataGraphs/x", "x"}, {"Maps", "x"}, {"PageLayout", "x"}, {"StyleGallery", "x"}, {"TableProperties", "x"}},
         0},
        {"unknown streams", {{"Something", zeros}}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inspect_compound(c.streams), c.rule) << c.what;
    // In 4096-byte sectors the same document must give the same rule, so no offset may assume 512.
    EXPECT_EQ(inspect_compound({{"WordDocument", zeros}, {"CompObj", kWord8}}, 4096), 1020u);
}

TEST(ContainerInspect, CompoundStreamsAreTestedOnTheirFirst64KiB) {
    // Reading all of a 3 MiB stream would spend the budget and give none.
    std::string big = random_bytes(3 << 20, 9);
    // The filler is random, so the two bytes that choose between the Word rules are fixed here: 1
    // and 0 select the template rule 1100.
    big[10] = 0x01;
    big[11] = 0x00;
    EXPECT_EQ(inspect_compound({{"WordDocument", big}, {"CompObj", kWord8}}), 1100u);
}

TEST(ContainerInspect, SmallOrDamagedCompoundFilesGiveNoneAndNeverHang) {
    const std::string doc = compound_file_with({{"WordDocument", std::string(5000, '\0')}, {"CompObj", kWord8}});
    // Asserted because the cases below change this one document; if it did not match to begin
    // with, their zeros would prove nothing.
    ASSERT_EQ(inspect_bytes(doc, ContainerMode::compound_file), 1020u);
    // One byte short of the 512-byte header.
    EXPECT_EQ(inspect_bytes(doc.substr(0, 511), ContainerMode::compound_file), 0u);
    EXPECT_EQ(inspect_bytes(compound_file(), ContainerMode::compound_file), 0u);

    // Works on a copy, so each case differs from the good document in a single 32-bit value.
    auto patched = [&](std::size_t at, std::uint32_t v) {
        std::string s = doc;
        write_le32(s, at, v);
        return s;
    };
    // Header fields: 0x30 has the first directory sector, 0x4C the first sector of the allocation
    // table and 0x3C the first sector of the mini table.
    const std::uint32_t dir = read_le32(doc, 0x30);
    const std::uint32_t fat = read_le32(doc, 0x4C);
    const std::uint32_t mini_fat = read_le32(doc, 0x3C);
    // The header fills the first 512 bytes, so sector n starts at (n + 1) * 512; sector 0 would be
    // at 512.
    const std::size_t fat_at = (std::size_t{fat} + 1) * 512;
    // Sector chains that loop back on themselves end where libgsf sees the loop.
    const auto loop_answer = [](std::uint32_t r) { return r == 0 || r == 1020; };
    // The table has four bytes per sector, naming the next one in the chain. Writing a sector's
    // own number there makes it follow itself.
    EXPECT_PRED1(loop_answer, inspect_bytes(patched(fat_at + 4 * dir, dir), ContainerMode::compound_file));
    EXPECT_PRED1(loop_answer, inspect_bytes(patched(fat_at + 4 * mini_fat, mini_fat), ContainerMode::compound_file));
    const struct {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    } refused[] = {
        {"a huge sector size", 0x1E, 0x0006001E},        // shift 30 (and the mini shift kept)
        {"an odd mini-stream cutoff", 0x38, 0xFFFFFFFF}, // every stream would be a small one
        {"a table beyond the budget", 0x2C, 0x00100000},   {"a table sector outside the file", 0x4C, 0x00FFFFFF},
        {"a table sector that is free", 0x4C, 0xFFFFFFFF}, {"an endless DIFAT", 0x48, 0x7FFFFFFF},
    };
    for (const auto& r : refused)
        EXPECT_EQ(inspect_bytes(patched(r.at, r.value), ContainerMode::compound_file), 0u) << r.what;
    // A root entry with a sibling: libgsf would read that sibling into nowhere and lose it.
    EXPECT_EQ(inspect_bytes(patched((std::size_t{dir} + 1) * 512 + 68, 1), ContainerMode::compound_file), 0u);
    // Random bytes behind a valid header: an answer, whatever it is.
    std::string noise = doc.substr(0, 512) + random_bytes(20'000, 3);
    (void)inspect_bytes(noise, ContainerMode::compound_file);
}

TEST(ContainerInspect, ZipsThatClaimTooMuchGiveNone) {
    const RawZip jar = raw_zip({{.name = "META-INF/MANIFEST.MF", .data = "Manifest-Version: 1.0\r\n"}});
    ASSERT_EQ(inspect_bytes(jar.bytes, ContainerMode::zip), 10000u);

    // Millions of entries declared for a directory of one record.
    std::string many = jar.bytes;
    // Without an archive comment the end record is the last 22 bytes. Offsets 8 and 10 in it hold
    // the entry counts for this disk and in total; both get 65,534, just under the 0xFFFF that
    // points to ZIP64 fields.
    put_le(many, many.size() - 22 + 8, 0xFFFE, 2);
    put_le(many, many.size() - 22 + 10, 0xFFFE, 2);
    EXPECT_EQ(inspect_bytes(many, ContainerMode::zip), 0u);

    // An entry whose sizes claim far more than the file holds: its content cannot be read.
    std::string huge = jar.bytes;
    // Compressed and uncompressed size stand at 20 and 24 in the directory record, and at 18 and
    // 22 in the local header, which starts at offset 0 here. All four get the same value, close to
    // 4 GiB but below the ZIP64 marker 0xFFFFFFFF, so the two headers agree and the 0 comes from
    // the claimed size.
    put_le(huge, jar.central_directory + 20, 0xFFFFFFF0, 4);
    put_le(huge, jar.central_directory + 24, 0xFFFFFFF0, 4);
    put_le(huge, 18, 0xFFFFFFF0, 4);
    put_le(huge, 22, 0xFFFFFFF0, 4);
    EXPECT_EQ(inspect_bytes(huge, ContainerMode::zip), 0u);
}
