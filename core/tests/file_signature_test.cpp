/*
 * Tests format detection from a file's leading bytes, and the table of formats behind it. Table
 * tests check the order, ids, kinds and signature syntax of the rows; detection tests feed in
 * fixtures, generated examples and hand-made edge cases and compare the id of the row that comes
 * back. Rows are compared by address in several places, so lookups and detection must hand out the
 * table's own rows, not copies. The last test compares media types with the file command and
 * prints the result without judging it.
 */
#include "kesra/file_signature.hpp"

#include <array>
#include <cstdio>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "identify/signature_table.hpp"
#include "support/file_bytes.hpp"
#include "support/ident_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
using namespace kesra::test;

namespace {

// Accepts lower-case ASCII letters, digits and inner underscores, so "mpeg4_part14" passes while
// "_zip" and "Zip" do not. The empty check must come first, because front() and back() are
// undefined on an empty view.
bool snake_case(std::string_view id) {
    if (id.empty() || id.front() == '_' || id.back() == '_')
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

} // namespace

TEST(FileSignature, TableIsSortedUniqueAndWellFormed) {
    const auto rows = signature_formats();
    // The lower bound keeps the loop below from passing on an empty or badly shortened table.
    ASSERT_GT(rows.size(), 400u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SignatureFormat& row = rows[i];
        SCOPED_TRACE(std::string(row.id));
        if (i > 0) {
            // Strictly less covers two rules at once: ids are in ascending order, and no id occurs
            // twice.
            EXPECT_LT(rows[i - 1].id, row.id);
        }
        EXPECT_TRUE(snake_case(row.id));
        EXPECT_FALSE(row.name.empty());
        EXPECT_NE(row.mime.find('/'), std::string_view::npos);
        EXPECT_TRUE(signature_is_valid(row.signature)) << row.signature;
        // Compares addresses: looking up an id must lead back to this very row.
        EXPECT_EQ(signature_format(row.id), &row);
    }
    EXPECT_EQ(signature_format("no_such_format"), nullptr);
    // Lookup is case-sensitive, since "zip" is an id in the table.
    EXPECT_EQ(signature_format("ZIP"), nullptr);
}

TEST(FileSignature, MalformedSignaturesAreRejected) {
    // Among the faults here are a missing or empty pattern, an unclosed quote, an odd number of
    // hex digits, a range that runs backwards, an unknown @ name, an empty side of "|", and the i
    // prefix on hex instead of quoted text.
    for (const std::string_view bad : {"0:", "0:'", "0:''", "0:ABC", "x:00", "5-2:00", "@nothing", "0:00 |", "| 0:00",
                                       "0:i00", "0:'a'b"})
        EXPECT_FALSE(signature_is_valid(bad)) << bad;
    // A wholly empty signature is valid, although an empty alternative beside "|" is not.
    for (const std::string_view good : {"", "0:00", "0-4:i'Ab'", "0:'a' 3:FF | @pe +2"})
        EXPECT_TRUE(signature_is_valid(good)) << good;
}

// The ids and kinds that identification relies on by name.
TEST(FileSignature, NamedFormatsExistWithTheirKinds) {
    const std::pair<std::string_view, FileKind> cases[] = {
        {"arbitrary_binary_data", FileKind::unknown},
        {"plain_text", FileKind::text},
        {"empty", FileKind::other},
        {"lua_script", FileKind::script},
        {"ms_dos_batch", FileKind::script},
        {"perl_script", FileKind::script},
        {"python_script", FileKind::script},
        {"ruby_script", FileKind::script},
        {"shell_script", FileKind::script},
        {"tool_command_language_script", FileKind::script},
        {"mpeg4_part14", FileKind::video},
        {"zip", FileKind::archive},
        {"android_package", FileKind::package},
        {"java_archive", FileKind::package},
        {"portable_document_format", FileKind::document},
        {"sqlite3", FileKind::database},
        {"iso9660", FileKind::disk_image},
        {"draw_io", FileKind::document},
        {"pem_certificate", FileKind::other},
        {"clojure_script", FileKind::other},
        {"compound_file_binary", FileKind::other},
        {"der_certificate", FileKind::other},
        {"mpeg12_audio_layer3", FileKind::audio},
        {"extensible_markup_language", FileKind::other},
        {"hypertext_markup_language", FileKind::other},
        {"office_open_xml_document", FileKind::document},
        {"office_open_xml_spreadsheet", FileKind::spreadsheet},
        {"office_open_xml_presentation", FileKind::presentation},
        {"electronic_publication", FileKind::ebook},
        {"opendocument_text", FileKind::document},
        {"windows_app_package", FileKind::package},
        {"android_app_bundle", FileKind::package},
        {"cabinet", FileKind::archive},
        {"lha", FileKind::archive},
        {"microsoft_software_installer", FileKind::package},
        {"roshal_archive", FileKind::archive},
        {"tape_archive", FileKind::archive},
        {"zstandard", FileKind::compressed},
        {"archived_by_robert_jung", FileKind::archive},
        {"portable_executable", FileKind::executable},
    };
    for (const auto& [id, kind] : cases) {
        const SignatureFormat* row = signature_format(id);
        // Must be fatal, because the next check dereferences the row.
        ASSERT_NE(row, nullptr) << id;
        EXPECT_EQ(row->kind, kind) << id;
    }
    EXPECT_EQ(&empty_format(), signature_format("empty"));
    EXPECT_EQ(&plain_text_format(), signature_format("plain_text"));
    EXPECT_EQ(&binary_data_format(), signature_format("arbitrary_binary_data"));
}

// No row may be shadowed by another: the least bytes that satisfy a row's signature must give that
// row, whatever fills the gaps.
TEST(FileSignature, EverySignatureReachesItsOwnRow) {
    int checked = 0;
    for (const SignatureFormat& row : signature_formats()) {
        // The three fillers make the gaps look like zero padding, like text, and like bytes that
        // are neither ASCII nor valid UTF-8.
        for (const char filler : {'\0', ' ', '\xAA'}) {
            const auto example = detail::signature_example(row.signature, filler);
            // Some signatures yield no example; those rows are passed over and do not add to the
            // count.
            if (!example)
                continue;
            ++checked;
            // The filler is printed as a number because a raw NUL would be unreadable; 0xAA shows
            // as -86 where char is signed.
            EXPECT_EQ(detect_signature(*example).id, row.id) << "filler " << int(filler);
        }
    }
    // Counts pairs of row and filler. A row adds at most 3, so more than 900 takes at least 301
    // rows with examples, and the loop cannot pass by skipping nearly everything.
    EXPECT_GT(checked, 900);
}

TEST(FileSignature, RealHeadersGetTheirFormat) {
    for (const HeaderFixture& f : header_fixtures())
        EXPECT_EQ(detect_signature(f.content).id, f.id) << f.file_name;
}

TEST(FileSignature, GenericAnswers) {
    EXPECT_EQ(detect_signature("").id, "empty");
    EXPECT_EQ(detect_signature("x").id, "plain_text");
    EXPECT_EQ(detect_signature(random_bytes(4096, 7)).id, "arbitrary_binary_data");
    // Vertical tab and U+0085 are allowed in the detector's text; NUL and ESC are not.
    EXPECT_EQ(detect_signature("a\vb\xC2\x85" "c\n").id, "plain_text");
    // The explicit length keeps the NUL and the b; built from the bare literal, the string would
    // end after "a" and count as plain text.
    EXPECT_EQ(detect_signature(std::string("a\0b", 3)).id, "arbitrary_binary_data");
    EXPECT_EQ(detect_signature("a\x1B[0m").id, "arbitrary_binary_data");
    EXPECT_EQ(detect_signature("bad \xFF utf-8").id, "arbitrary_binary_data");
    // Only the first 16 lines count.
    std::string lines;
    for (int i = 0; i < 16; ++i)
        lines += "line\n";
    EXPECT_EQ(detect_signature(lines + std::string("\0\1\2", 3)).id, "plain_text");
    EXPECT_EQ(detect_signature(lines.substr(5) + std::string("\0\1\2", 3)).id, "arbitrary_binary_data");
}

TEST(FileSignature, TextCutByTheWindowIsStillText) {
    std::string text(kTextVerdictWindow - 1, 'a');
    text += "\xE3\x81"; // the first two bytes of a three-byte character, cut at the window's end
    // The cut leaves a full window whose last byte is the lone lead byte E3. An unfinished
    // character is forgiven there because the rest may lie beyond the window.
    EXPECT_EQ(detect_signature(text.substr(0, kTextVerdictWindow)).id, "plain_text");
    // The same fault in a short file is a fault.
    EXPECT_EQ(detect_signature("abc\xE3\x81").id, "arbitrary_binary_data");
}

TEST(FileSignature, LooksNoFurtherThanItsWindow) {
    // "CD001" at the last ISO 9660 position is inside the window...
    EXPECT_EQ(detect_signature(placed(36'865, "CD001", 40'000)).id, "iso9660");
    // ...and a PDF mark past the first 1 KiB is not found.
    EXPECT_NE(detect_signature(placed(2048, "%PDF-1.4", 4096, ' ')).id, "portable_document_format");
}

TEST(FileSignature, CutHeadersNeverMatchPastTheirEnd) {
    for (const HeaderFixture& f : header_fixtures())
        for (std::size_t n = 0; n < std::min<std::size_t>(f.content.size(), 40); ++n)
            (void)detect_signature(std::string_view(f.content).substr(0, n)); // must not read past the end
    // A PNG mark without its eighth byte must not match, and byte 89 cannot start a UTF-8
    // character, so text is ruled out too.
    EXPECT_EQ(detect_signature(hex("89 50 4E 47 0D 0A 1A")).id, "arbitrary_binary_data");
    // Two bytes are enough for the DOS answer, though the PE offset field at 60 is not there to be
    // read.
    EXPECT_EQ(detect_signature("MZ").id, "ms_dos_executable");
}

// Tiny images put the PE header inside the DOS header, before offset 64.
TEST(FileSignature, PeHeaderInsideTheDosHeader) {
    std::string image = "MZ" + std::string(126, '\0');
    // The four bytes at 60 hold the offset of the PE header, here 12, which lies before the field
    // itself.
    put_le(image, 60, 12, 4);
    // Four bytes replace four, so the field at 60 stays put. A plain literal would end at its
    // first NUL, insert two bytes and shift the field to 58.
    image.replace(12, 4, std::string("PE\0\0", 4));
    EXPECT_EQ(detect_signature(image).id, "portable_executable");
}

// A report, not a gate: how often our media type agrees with libmagic's over the fixtures.
TEST(FileSignature, ReportsMimeAgreementWithLibmagic) {
    if (std::system("command -v file >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the file command (libmagic) is not installed";
    TempDir dir;
    // The order matters: fixtures first, then generated examples. The output of the file command
    // is matched to this list by position alone.
    std::vector<std::pair<std::filesystem::path, const SignatureFormat*>> files;
    int n = 0;
    for (const HeaderFixture& f : header_fixtures()) {
        const auto path = dir / ("f" + std::to_string(n++));
        spit(path, f.content);
        // Stores the address of the detected row, which relies on detection returning a reference
        // into the lasting table.
        files.emplace_back(path, &detect_signature(f.content));
    }
    for (const SignatureFormat& row : signature_formats()) {
        const auto example = detail::signature_example(row.signature, '\0');
        if (!example)
            continue;
        const auto path = dir / ("s" + std::to_string(n++));
        spit(path, *example);
        files.emplace_back(path, &detect_signature(*example));
    }
    // Changing into the folder first lets the command list bare names such as f0, which need no
    // quoting and keep a long command line shorter.
    std::string command = "cd '" + dir.path().string() + "' && file --mime-type -b";
    for (const auto& [path, _] : files)
        command += " " + path.filename().string();
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    const std::size_t real_headers = header_fixtures().size();
    std::size_t agree = 0, total = 0, agree_real = 0;
    std::map<std::string, int> disagreements;
    std::array<char, 512> line{};
    for (const auto& [path, format] : files) {
        // One line of output is expected per file. If the output ends early the loop stops, and
        // the comparison of total with the list size fails the test.
        if (!std::fgets(line.data(), line.size(), pipe.get()))
            break;
        std::string theirs = line.data();
        while (!theirs.empty() && (theirs.back() == '\n' || theirs.back() == '\r'))
            theirs.pop_back();
        ++total;
        if (theirs == format->mime) {
            ++agree;
            // The total was already raised for this file, so it is a position counted from 1: with
            // 10 fixtures, files 1 to 10 count as real headers and file 11 does not.
            agree_real += total <= real_headers ? 1 : 0;
        }
        else
            ++disagreements[std::string(format->id) + " " + std::string(format->mime) + " / " + theirs];
    }
    ASSERT_EQ(total, files.size());
    auto percent = [](std::size_t part, std::size_t whole) { return 100.0 * static_cast<double>(part) / static_cast<double>(whole); };
    std::printf("media types agreeing with libmagic: %zu of %zu real headers (%.0f%%), %zu of %zu files in all (%.0f%%)\n",
                agree_real, real_headers, percent(agree_real, real_headers), agree, total, percent(agree, total));
    for (const auto& [what, count] : disagreements)
        std::printf("  ours / libmagic: %s (%d)\n", what.c_str(), count);
}
