/*
 * Checks what classify_file reports for small files built in memory: id, kind, confidence,
 * encoding, evidence and whether the contents are encrypted. Most tests go through the classify
 * helper, which writes the content to a temporary file and hands over an open descriptor, with the
 * extension as a separate argument. They follow how an answer is refined, from signatures and text
 * detection to the extension, container rules and script markers found behind markup. The magic
 * matcher is also tested by itself, and the last tests cover unreadable descriptors and headers
 * cut short.
 */
#include "kesra/classify.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

#include <gtest/gtest.h>

#include "identify/open_file.hpp"
#include "kesra/archive_detect.hpp"
#include "support/compound_fixtures.hpp"
#include "support/file_bytes.hpp"
#include "support/ident_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
using namespace kesra::test;

namespace {

// The file on disk is named "file" whatever the test passes, so an extension can reach the
// classifier only through the argument. A failure is recorded and answered with an empty
// Identification, which then also fails the caller's comparison of the id.
Identification classify(std::string_view content, std::optional<std::string_view> extension = std::nullopt) {
    TempDir dir;
    const auto path = dir.write("file", content);
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    auto r = classify_file(fd, extension);
    ::close(fd);
    EXPECT_TRUE(r.ok());
    return r.ok() ? std::move(r).value() : Identification{};
}

// The marker is the UTF-16LE form of the name and stands behind a valid compound file; both parts
// are needed for the encrypted answer.
std::string encrypted_office() { return compound_file() + identify::utf16le("EncryptedPackage") + std::string(100, '\0'); }

} // namespace

TEST(Classify, DetectorAnswersAndTheirConfidence) {
    const struct {
        std::string content;
        std::string_view id;
        Confidence confidence;
        FileKind kind;
    } cases[] = {
        {"", "empty", Confidence::certain, FileKind::other},
        {random_bytes(5000, 1), "arbitrary_binary_data", Confidence::unknown, FileKind::unknown},
        {hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D"), "portable_network_graphics", Confidence::certain, FileKind::image},
        {mp3_frames(3), "mpeg12_audio_layer3", Confidence::likely, FileKind::audio},
        {hex("30 82 03 5D 30 82 02 45"), "der_certificate", Confidence::likely, FileKind::other},
        {"@echo off\r\n", "ms_dos_batch", Confidence::likely, FileKind::script},
        {compound_file(), "compound_file_binary", Confidence::likely, FileKind::other},
        {"BEGIN:VCARD\r\nEND:VCARD\r\n", "vcard", Confidence::likely, FileKind::other}, // text/vcard
        {"%PDF-1.4\n", "portable_document_format", Confidence::certain, FileKind::document},
        {"words\n", "plain_text", Confidence::likely, FileKind::text},
    };
    for (const auto& c : cases) {
        // No extension is passed, so each answer rests on the content alone.
        const Identification id = classify(c.content);
        EXPECT_EQ(id.id, c.id);
        EXPECT_EQ(id.confidence, c.confidence) << c.id;
        EXPECT_EQ(id.kind, c.kind) << c.id;
        // The optional parts of the answer must stay unset for these inputs, which are neither
        // archives nor in need of a suggested extension.
        EXPECT_TRUE(id.warnings.empty());
        EXPECT_FALSE(id.zip_container);
        EXPECT_EQ(id.archive, nullptr);
        EXPECT_EQ(id.guide, nullptr);
        EXPECT_FALSE(id.file_extension);
    }
}

TEST(Classify, TextGetsItsEncodingAndKind) {
    const Identification plain = classify("just words\n");
    EXPECT_EQ(plain.text_encoding, "ASCII");
    EXPECT_EQ(plain.mime, "text/plain");

    // The byte order mark FF FE decides the encoding, and the reported name says that it was
    // there.
    const Identification wide = classify(hex("FF FE") + identify::utf16le("hello\r\n"));
    EXPECT_EQ(wide.id, "plain_text");
    EXPECT_EQ(wide.confidence, Confidence::likely);
    EXPECT_EQ(wide.text_encoding, "UTF-16LE (BOM)");

    // There is no mark here. 0x82 cannot begin a character in UTF-8, so the encoding has to be
    // found from the pattern of two-byte characters.
    const Identification sjis = classify("\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\n");
    EXPECT_EQ(sjis.id, "plain_text");
    EXPECT_EQ(sjis.text_encoding, "Shift_JIS");

    // Here the extension comes in: the content is short ASCII text, and the answer is a script
    // type with its own short name, at a confidence of likely.
    const Identification ps = classify("Write-Host hi\n", "ps1");
    EXPECT_EQ(ps.id, "powershell_script");
    EXPECT_EQ(ps.kind, FileKind::script);
    EXPECT_EQ(ps.short_name, "PS1");
    EXPECT_EQ(ps.confidence, Confidence::likely);
    EXPECT_EQ(ps.text_encoding, "ASCII");

    const Identification url = classify("[InternetShortcut]\nURL=https://example.com\n", "url");
    EXPECT_EQ(url.id, "internet_shortcut");
    EXPECT_EQ(url.mime, "application/x-mswinurl");
}

TEST(Classify, HeadOfExactly64KiBIsNotComplete) {
    // An unclosed JSON array: JSON when the head may be cut, not when it is the whole file.
    auto array = [](std::size_t size) {
        std::string s = "[";
        while (s.size() < size)
            s += "1,";
        s.resize(size);
        // The cut may fall behind a comma, so the last character is set to a digit. For size 5 the
        // loop builds "[1,1," and the result is "[1,11": a list that is sound so far and lacks
        // only its bracket.
        s.back() = '1';
        return s;
    };
    // With 65,536 bytes the head that is read is full, and the closing bracket might still follow.
    // With one byte less the whole file has been seen, so the missing bracket counts against JSON.
    EXPECT_EQ(classify(array(65'536)).id, "json");
    EXPECT_EQ(classify(array(65'535)).id, "plain_text");
}

TEST(Classify, ExtraSignatures) {
    const Identification fdf = classify("%FDF-1.2\n1 0 obj\n<<>>\nendobj\n");
    EXPECT_EQ(fdf.id, "pdf_forms_data");
    EXPECT_EQ(fdf.confidence, Confidence::certain);
    // Evidence gives the offset of the match and the matched bytes in hex; these five are "%FDF-".
    EXPECT_EQ(fdf.evidence, "offset 0: 25 46 44 46 2D");
    EXPECT_EQ(fdf.text_encoding, "ASCII");
    EXPECT_EQ(fdf.reference, "tika:application/vnd.fdf; pronom:fmt/1500");
    EXPECT_EQ(fdf.kind, FileKind::document);

    const Identification hqx = classify("(This file must be converted with BinHex 4.0)\n\n:!!!\n");
    EXPECT_EQ(hqx.id, "binhex");
    // The signature starts at "must", behind the 11 characters of "(This file ". Evidence shows 16
    // bytes of a longer match and then an ellipsis, written here as its three UTF-8 bytes.
    EXPECT_EQ(hqx.evidence, "offset 11: 6D 75 73 74 20 62 65 20 63 6F 6E 76 65 72 74 65 \xE2\x80\xA6");

    const Identification zim = classify(hex("5A 49 4D 04 05 00 00 00") + random_bytes(100, 2));
    EXPECT_EQ(zim.id, "zim");
    EXPECT_EQ(zim.confidence, Confidence::likely);
    EXPECT_FALSE(zim.text_encoding);

    const Identification onenote =
        classify(hex("E4 52 5C 7B 8C D8 A7 4D AE B1 53 78 D0 29 96 D3") + random_bytes(64, 3));
    EXPECT_EQ(onenote.id, "microsoft_onenote");
    // The evidence names the first four bytes only, although the match also needs the bytes that
    // follow them.
    EXPECT_EQ(onenote.evidence, "offset 0: E4 52 5C 7B");
    // Without its last child the OneNote chain does not hold.
    EXPECT_NE(classify(hex("E4 52 5C 7B 8C D8 A7 4D 00 00") + random_bytes(64, 3)).id, "microsoft_onenote");

    // The bytes between "RIFF" and "CDR9vrsn" are the chunk's size field, so the type is read from
    // offset 8.
    EXPECT_EQ(classify("RIFF" + hex("10 00 00 00") + "CDR9vrsn").id, "coreldraw");
    EXPECT_EQ(classify("GRIB" + hex("00 00 00 02 00")).id, "grib");
    // The two bytes behind the 24 bytes of "LASF" and zeros decide: 01 02 is accepted, and 02 00
    // in the next line is not, although the file starts the same.
    EXPECT_EQ(classify("LASF" + std::string(20, '\0') + hex("01 02")).id, "las_lidar");
    EXPECT_EQ(classify("LASF" + std::string(20, '\0') + hex("02 00")).id, "arbitrary_binary_data");
}

TEST(Classify, MagicMatch) {
    // The two numbers are the first and last offset at which the pattern may begin, both included.
    // So a match at 5 counts and one at 6 does not, and data shorter than the pattern gives no
    // match.
    const MagicMatcher ranged{"ab", {}, std::nullopt, 2, 5, false};
    EXPECT_EQ(magic_match(ranged, "xxxxab"), 4u);
    EXPECT_EQ(magic_match(ranged, "xxxxxab"), 5u);
    EXPECT_EQ(magic_match(ranged, "xxxxxxab"), std::nullopt);
    EXPECT_EQ(magic_match(ranged, "xxab"), 2u);
    EXPECT_EQ(magic_match(ranged, "a"), std::nullopt);
    // A range whose first offset lies behind its last holds no position, so it matches nothing,
    // even with the pattern in the data.
    const MagicMatcher backwards{"ab", {}, std::nullopt, 5, 2, false};
    EXPECT_EQ(magic_match(backwards, "xxxxab"), std::nullopt);
    // The mask is applied to the data before the comparison: 0x4F & 0xF0 = 0x40 matches, 0x5F &
    // 0xF0 = 0x50 does not.
    const MagicMatcher masked{"\x40", {}, std::string_view("\xF0"), 0, 0, false};
    EXPECT_EQ(magic_match(masked, "\x4F"), 0u);
    EXPECT_EQ(magic_match(masked, "\x5F"), std::nullopt);
    const MagicMatcher nocase{"MiME", {}, std::nullopt, 0, 0, true};
    EXPECT_EQ(magic_match(nocase, "mime"), 0u);
    // One matching child is enough. "ABxY" is too short for the first child at offset 9, but has
    // the second one's Y at offset 3.
    static constexpr std::array kKids{MagicMatcher{"Z", {}, std::nullopt, 9, 9, false},
                                      MagicMatcher{"Y", {}, std::nullopt, 3, 3, false}};
    const MagicMatcher parent{"AB", kKids, std::nullopt, 0, 0, false};
    // The result is the parent's offset, 0, and not that of the child that confirmed it.
    EXPECT_EQ(magic_match(parent, "ABxY"), 0u);
    EXPECT_EQ(magic_match(parent, "ABxQ"), std::nullopt);
}

TEST(Classify, EncryptedOfficeDocuments) {
    const struct {
        std::optional<std::string_view> extension;
        FileKind kind;
    } cases[] = {
        {"xlsx", FileKind::spreadsheet},
        {"pptx", FileKind::presentation},
        {"docx", FileKind::document},
        {"zip", FileKind::document},
        {std::nullopt, FileKind::document},
    };
    // The id is the same for all cases; the extension chooses just the kind. One that names no
    // Office format, or none at all, falls back to document.
    for (const auto& c : cases) {
        const Identification id = classify(encrypted_office(), c.extension);
        EXPECT_EQ(id.id, "encrypted_office_document");
        EXPECT_EQ(id.name, "Encrypted Office Document");
        EXPECT_FALSE(id.short_name);
        EXPECT_EQ(id.encrypted, true);
        EXPECT_EQ(id.kind, c.kind) << c.extension.value_or("none");
    }
    // The marker outside a compound file means nothing.
    EXPECT_NE(classify("xxxxxxxx" + identify::utf16le("EncryptedPackage")).id, "encrypted_office_document");
}

TEST(Classify, CompoundFilesTakeTheirKindFromTheExtension) {
    EXPECT_EQ(classify(compound_file(), "doc").kind, FileKind::document);
    EXPECT_EQ(classify(compound_file(), "xls").kind, FileKind::spreadsheet);
    // An extension that says nothing about Office leaves the kind as it is without one.
    EXPECT_EQ(classify(compound_file(), "bin").kind, FileKind::other);
}

TEST(Classify, CompoundFilesTakeTheContainerRuleTheySatisfy) {
    const std::string zeros(5000, '\0');
    const Identification doc =
        classify(compound_file_with({{"WordDocument", zeros}, {"CompObj", comp_obj("Word.Document.8")}}), "bin");
    // The extension is "bin", which by itself leaves a compound file at kind other. The id, kind
    // and certain confidence therefore come from the streams inside.
    EXPECT_EQ(doc.id, "microsoft_word_document");
    EXPECT_EQ(doc.kind, FileKind::document);
    EXPECT_EQ(doc.name, "Microsoft Word Document 97-2003");
    EXPECT_EQ(doc.evidence, "OLE2 contents: WordDocument, CompObj");
    EXPECT_EQ(doc.reference, "pronom:fmt/40 (container signature 1020)");
    EXPECT_EQ(doc.confidence, Confidence::certain);

    // No extension is given here: the Workbook stream and the bytes it begins with select the
    // rule.
    const Identification xls = classify(compound_file_with({{"Workbook", hex("09 08 10 00 00 06 05 00") + zeros}}));
    EXPECT_EQ(xls.id, "microsoft_excel_spreadsheet");
    EXPECT_EQ(xls.kind, FileKind::spreadsheet);
    EXPECT_EQ(xls.name, "Microsoft Excel 97-2003 Workbook (xls) 8 & 8X");

    // A rule without an id leaves the record exactly as the earlier steps made it.
    const Identification calc = classify(compound_file_with({{"CompObj", "xxxxStarCalc 5.0"}}), "xls");
    EXPECT_EQ(calc.id, "compound_file_binary");
    // This kind comes from the "xls" extension, and the unnamed rule must not undo it.
    EXPECT_EQ(calc.kind, FileKind::spreadsheet);
    EXPECT_EQ(calc.confidence, Confidence::likely);
    EXPECT_FALSE(calc.evidence);
    EXPECT_FALSE(calc.reference);
}

TEST(Classify, ScriptsBehindMarkup) {
    // The file is HTML as a whole, but the hta:application element makes it a script, and that has
    // to win over the markup type.
    const Identification hta = classify("<html><head><hta:application id=\"x\"/></head><body></body></html>\n");
    EXPECT_EQ(hta.id, "html_application");
    EXPECT_EQ(hta.kind, FileKind::script);
    EXPECT_EQ(hta.confidence, Confidence::likely);
    EXPECT_EQ(hta.text_encoding, "ASCII");

    const Identification wsf =
        classify("<?xml version=\"1.0\"?>\n<job id=\"x\">\n<script language=\"JScript\">WScript.Echo(1);</script>\n</job>\n");
    EXPECT_EQ(wsf.id, "windows_script_file");
    // The id changes to the script type while the MIME type stays that of the XML it is written
    // in.
    EXPECT_EQ(wsf.mime, "text/xml");

    // The counterpart: markup without such an element keeps its HTML id.
    const Identification page = classify("<!DOCTYPE html>\n<html><body>hi</body></html>\n");
    EXPECT_EQ(page.id, "hypertext_markup_language");
    EXPECT_FALSE(page.text_encoding);
}

TEST(Classify, EncryptedPdfs) {
    const std::string head = "%PDF-1.7\n";
    // Longer than the first and the last 64 KiB together (131,072 bytes), so text placed behind it
    // is outside the head, and text with filler on both sides is outside both.
    const std::string filler(200'000, ' ');
    EXPECT_EQ(classify(head + "trailer << /Encrypt 5 0 R >>\n" + filler).encrypted, true);
    EXPECT_EQ(classify(head + filler + "trailer << /Encrypt 5 0 R >>\n").encrypted, true);
    // Between the first and the last 64 KiB nobody looks.
    EXPECT_EQ(classify(head + filler + "/Encrypt" + filler).encrypted, std::nullopt);
    // No marker gives nullopt and not false: the classifier does not claim that the file is
    // unencrypted.
    EXPECT_EQ(classify(head + "trailer << >>\n").encrypted, std::nullopt);
    // A short PDF whose tail is the whole file.
    EXPECT_EQ(classify(head + std::string(70'000, ' ') + "/Encrypt").encrypted, true);
}

TEST(Classify, ReadFailureIsIo) {
    const auto r = classify_file(-1, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Io);
    // A descriptor opened for writing only cannot be read.
    TempDir dir;
    // The mode of the descriptor decides here and not the file's permissions, so reading fails for
    // root too.
    const int fd = ::open((dir / "w").c_str(), O_WRONLY | O_CREAT, 0600);
    const auto w = classify_file(fd, std::nullopt);
    ::close(fd);
    // Asserted after the close, because a failed ASSERT returns at once and would leave the
    // descriptor open.
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().code(), ErrorCode::Io);
}

// Every fixture cut anywhere in its header still gets an answer, from both detection steps.
TEST(Classify, CutHeadersGetAnAnswer) {
    TempDir dir;
    const auto path = dir / "cut";
    for (const HeaderFixture& f : header_fixtures()) {
        // The lengths rise, so the first one beyond the fixture's size ends its loop. A length
        // equal to the size still runs and takes the whole fixture; 0 gives an empty file.
        for (const std::size_t n : std::initializer_list<std::size_t>{0, 1, 3, 4, 8, 16, 33, 64, 512}) {
            if (n > f.content.size())
                break;
            spit(path, std::string_view(f.content).substr(0, n));
            const int fd = ::open(path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            // Both steps get the same descriptor one after the other, so the second has to manage
            // with the read position the first one leaves. Just an answer is required, not a
            // particular one, since a cut header may fit several types.
            EXPECT_TRUE(detect_archive_kind(fd, std::nullopt).ok()) << f.file_name << " " << n;
            EXPECT_TRUE(classify_file(fd, std::nullopt).ok()) << f.file_name << " " << n;
            ::close(fd);
        }
    }
}
