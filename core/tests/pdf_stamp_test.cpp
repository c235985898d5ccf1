/*
 * Checks the two marks a protected PDF carries for the ledger: the record id as first /ID element
 * and a digest of the /U string its encryption wrote. protect() stamps, encrypts and writes a file
 * and hands back the fingerprint it should have; the tests then read that file with
 * pdf_trailer_id, which gets no password, and with qpdf as an independent second reader. Further
 * tests give the same reader files that qpdf encrypted, and give the raw trailer reader hand-built
 * bytes. The qpdf program has to be installed, since several tests run it.
 */
#include "kesra/pdf_stamp.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/crypto.hpp"
#include "kesra/pdf_encrypt.hpp"
#include "pdf/trailer_reader.hpp"
#include "support/file_bytes.hpp"
#include "support/pdf_samples.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {
namespace {

namespace fs = std::filesystem;

// Exactly 16 bytes, the one length that pdf_trailer_id reports as a record id. One of them is
// zero, so the tests turn it into a string through its iterators and not as a C string.
constexpr std::array<std::uint8_t, 16> kRecordId{0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

struct Protected {
    std::string fingerprint; // from the /U the encryption wrote
    fs::path path;
};

// Works with EXPECT because gtest's ASSERT macros need a function that returns void. An empty
// stamp leaves the first /ID element to pdf_set_id, and an empty user password gives a file that
// opens without one.
Protected protect(const fs::path& source, const fs::path& out, std::optional<std::array<std::uint8_t, 16>> stamp,
                  std::string_view user = "user") {
    Protected p{{}, out};
    auto loaded = pdf_inspect_header(source, kPdfSizeLimit);
    EXPECT_TRUE(loaded.ok());
    EXPECT_TRUE(pdf_set_id(*loaded, stamp).ok());
    auto enc = pdf_encrypt(*loaded, secret(user), secret("owner"), {});
    EXPECT_TRUE(enc.ok());
    EXPECT_TRUE(pdf_write_file(*loaded, &*enc, out).ok());
    // Taken from the encryption in memory and not from the file, so comparing it with
    // pdf_trailer_id checks writing and reading together.
    p.fingerprint = pdf_stamp_digest(enc->u()).value();
    return p;
}

// The /ID of a file as qpdf reads it, as hexadecimal text of both elements.
std::string qpdf_id(const fs::path& p, std::string_view password) {
    // The output is the whole trailer dictionary, from which id_elements picks the array. The
    // password goes in unquoted and so has to be empty or one plain word.
    return run_command("qpdf --password=" + std::string(password) + " --show-object=trailer " + quoted(p)).output;
}

// The bytes of the strings in the /ID array qpdf shows. qpdf writes a string that reads as text
// in parentheses, with escapes, and any other in hexadecimal.
std::vector<std::string> id_elements(const std::string& shown) {
    std::vector<std::string> out;
    std::size_t i = shown.find("/ID [");
    // No /ID gives an empty vector, which the size checks of the callers turn into a failure.
    if (i == std::string::npos)
        return out;
    // The 5 skips the text "/ID [" itself. Blanks between elements match neither branch and are
    // passed over one by one; a ']' inside a string is consumed by that string's branch and does
    // not end the array.
    for (i += 5; i < shown.size() && shown[i] != ']';) {
        const char c = shown[i++];
        if (c == '<') {
            std::string bytes;
            // Two digits make a byte: <0304> gives 3 and 4. The bound on i + 1 keeps cut-off
            // output from yielding half a pair.
            for (; i + 1 < shown.size() && shown[i] != '>'; i += 2)
                bytes.push_back(static_cast<char>(std::stoi(shown.substr(i, 2), nullptr, 16)));
            ++i;
            out.push_back(bytes);
        } else if (c == '(') {
            std::string bytes;
            // Only a ')' without a backslash ends the string; an escaped one is consumed together
            // with its backslash.
            while (i < shown.size() && shown[i] != ')') {
                char b = shown[i++];
                if (b == '\\' && i < shown.size()) {
                    const char e = shown[i++];
                    // The position found here selects the control character below: 't' is at 2,
                    // and index 2 of that literal is the tab.
                    const std::string_view simple = "nrtbf";
                    if (const auto at = simple.find(e); at != std::string_view::npos) {
                        b = "\n\r\t\b\f"[at];
                    } else if (e >= '0' && e <= '7') {
                        // Takes one to three octal digits: \101 goes 1, then 1 * 8 + 0 = 8, then 8
                        // * 8 + 1 = 65, the letter A.
                        int v = e - '0';
                        for (int n = 1; n < 3 && i < shown.size() && shown[i] >= '0' && shown[i] <= '7'; ++n)
                            v = v * 8 + (shown[i++] - '0');
                        b = static_cast<char>(v);
                    } else {
                        // Any other escaped character stands for itself, such as a parenthesis or
                        // the backslash.
                        b = e;
                    }
                }
                bytes.push_back(b);
            }
            ++i;
            out.push_back(bytes);
        }
    }
    return out;
}

TEST(PdfStamp, DigestIsTaggedSha256InLowerCaseHex) {
    const std::string d = pdf_stamp_digest(crypto::as_bytes("abc")).value();
    EXPECT_TRUE(std::regex_match(d, std::regex("[0-9a-f]{64}")));
    // The tag is hashed in front of the data, so a fingerprint never equals the plain SHA-256 of
    // the same /U.
    EXPECT_EQ(d, crypto::sha256_hex(crypto::as_bytes(std::string(kPdfFingerprintTag) + "abc")).value());
    EXPECT_EQ(kPdfFingerprintTag.size(), 8u);
}

TEST(PdfStamp, StampAndFingerprintRoundTripThroughTheFile) {
    test::TempDir dir;
    // The input brings its own /ID, so the stamp has to replace an element and not merely fill a
    // gap.
    const fs::path source = dir.write("in.pdf", sample_pdf("", {}, "/ID [<0102> <0304>]"));
    const Protected a = protect(source, dir / "a.pdf", kRecordId);
    // Without the password our own trailer reader finds both marks.
    auto id = pdf_trailer_id(a.path);
    ASSERT_TRUE(id.ok()) << id.error().message();
    EXPECT_EQ(id->id, std::optional(kRecordId));
    EXPECT_EQ(id->fingerprint, std::optional(a.fingerprint));
    const std::vector<std::string> ids = id_elements(qpdf_id(a.path, "user"));
    ASSERT_EQ(ids.size(), 2u) << qpdf_id(a.path, "user");
    EXPECT_EQ(ids[0], std::string(kRecordId.begin(), kRecordId.end()));
    EXPECT_EQ(ids[1].size(), 16u);

    // The same input protected again: another fingerprint.
    const Protected b = protect(source, dir / "b.pdf", kRecordId);
    // A fingerprint therefore names one run of the encryption, not a document or its passwords.
    EXPECT_NE(a.fingerprint, b.fingerprint);
    auto id_b = pdf_trailer_id(b.path);
    ASSERT_TRUE(id_b.ok());
    EXPECT_EQ(id_b->fingerprint, std::optional(b.fingerprint));

    // A file that opens without a password: the fingerprint comes from its encryption parameters.
    const Protected open = protect(source, dir / "open.pdf", kRecordId, "");
    auto id_open = pdf_trailer_id(open.path);
    ASSERT_TRUE(id_open.ok());
    EXPECT_EQ(id_open->fingerprint, std::optional(open.fingerprint));
}

TEST(PdfStamp, WithoutStampTheInputsFirstIdElementIsKept) {
    test::TempDir dir;
    // An empty kept means that the input offers no usable first element and 16 new bytes are
    // expected instead.
    struct Case {
        const char* trailer;
        std::optional<std::string> kept;
    };
    // The kept element is five bytes long: keeping does not depend on the length of a record id.
    // The others are an empty string, an empty array, a number in first place, a string instead of
    // an array, and no /ID.
    const std::vector<Case> cases{
        {"/ID [<0102030405> <ff>]", std::string("\x01\x02\x03\x04\x05")},
        {"/ID [<> <ff>]", std::nullopt},
        {"/ID []", std::nullopt},
        {"/ID [5 <ff>]", std::nullopt},
        {"/ID <0102>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trailer);
        const fs::path source = dir.write("in.pdf", sample_pdf("", {}, c.trailer));
        // Without this, a protect that failed to write would leave the file of the case before to
        // be checked.
        fs::remove(dir / "out.pdf");
        protect(source, dir / "out.pdf", std::nullopt);
        const std::string shown = qpdf_id(dir / "out.pdf", "user");
        const std::vector<std::string> ids = id_elements(shown);
        ASSERT_EQ(ids.size(), 2u) << shown;
        if (c.kept)
            EXPECT_EQ(ids[0], *c.kept);
        else
            EXPECT_EQ(ids[0].size(), 16u) << "16 random bytes";
        EXPECT_EQ(ids[1].size(), 16u) << "the second element is 16 new bytes";
    }
}

TEST(PdfTrailerId, UnencryptedFilesAndOddIds) {
    test::TempDir dir;
    struct Case {
        const char* trailer;
        bool id;
    };
    // First elements of 16, 15 and 17 bytes: one byte less or more and it is no record id. An odd
    // or absent /ID is not an error, the id just stays empty.
    const std::vector<Case> cases{
        {"/ID [<000102030405060708090a0b0c0d0e0f> <00>]", true},
        {"/ID [<000102030405060708090a0b0c0d0e> <00>]", false},
        {"/ID [<000102030405060708090a0b0c0d0e0f10> <00>]", false},
        {"/ID (not an array)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trailer);
        auto r = pdf_trailer_id(dir.write("x.pdf", sample_pdf("", {}, c.trailer)));
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->id.has_value(), c.id);
        EXPECT_FALSE(r->fingerprint.has_value());
    }
    auto bad = pdf_trailer_id(dir.write("bad.pdf", "not a pdf"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().pdf_issue()->reason, PdfIssueReason::not_pdf);
}

TEST(PdfTrailerId, FilesEncryptedByQpdfInEveryRevision) {
    test::TempDir dir;
    const fs::path plain = dir.write("plain.pdf", sample_pdf("", {}, "/ID [<000102030405060708090a0b0c0d0e0f> <00>]"));
    // Between them these cover 256, 128 and 40 bit keys, AES and RC4, with and without an open
    // password. With generated object streams qpdf writes a cross-reference stream in place of the
    // classic table and trailer.
    const std::vector<std::string> args{
        "--encrypt u o 256 --",
        "--encrypt '' o 256 --",
        "--encrypt u o 256 -- --object-streams=generate",
        "--encrypt '' o 128 --use-aes=y -- --object-streams=generate",
        "--encrypt u o 128 --use-aes=y --",
        "--allow-weak-crypto --encrypt u o 128 --use-aes=n --",
        "--allow-weak-crypto --encrypt u o 40 --",
    };
    for (const auto& a : args) {
        SCOPED_TRACE(a);
        const fs::path out = dir / "enc.pdf";
        fs::remove(out);
        ASSERT_EQ(run_command("qpdf " + a + " " + quoted(plain) + " " + quoted(out)).status, 0);
        auto r = pdf_trailer_id(out);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_TRUE(r->id.has_value());
        ASSERT_TRUE(r->fingerprint.has_value());
        // Opened by qpdf (empty user password) or read by our own reader: the same /U counts.
        const std::string bytes = test::slurp(out);
        auto raw = pdf::read_raw_trailer({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        ASSERT_TRUE(raw && raw->u);
        EXPECT_EQ(r->fingerprint, pdf_stamp_digest(*raw->u).value());
    }
}

TEST(PdfTrailerReader, FindsTheNewestTrailerAndNothingInGarbage) {
    // Object 5 is the Encrypt dictionary, reached through the reference in the trailer; its /U is
    // plain text that can be compared byte by byte.
    const std::string base =
        sample_pdf("", {{5, 0, "<< /Filter /Standard /U (first) >>"}}, "/Encrypt 5 0 R /ID [(a) (b)]");
    auto as_span = [](const std::string& s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    auto t = pdf::read_raw_trailer(as_span(base));
    ASSERT_TRUE(t.has_value());
    EXPECT_TRUE(t->encrypt_dict);
    EXPECT_EQ(t->filter, std::optional<std::string>("Standard"));
    EXPECT_EQ(t->u, std::optional(std::vector<std::uint8_t>{'f', 'i', 'r', 's', 't'}));
    EXPECT_EQ(t->id0, std::optional(std::vector<std::uint8_t>{'a'}));

    // An update that redefines the Encrypt object: its newest definition counts.
    std::string updated = base + "5 0 obj\n<< /Filter /Standard /U (sec\\)ond) >>\nendobj\n";
    const std::size_t xref = updated.size();
    // The new entry points to base.size(), where the second object 5 begins. The offset is padded
    // to the ten digits a table entry needs: a size of 900 becomes 0000000900.
    updated += "xref\n5 1\n" + std::string(10 - std::to_string(base.size()).size(), '0') + std::to_string(base.size()) +
               " 00000 n \ntrailer\n<< /Size 6 /Root 1 0 R /Encrypt 5 0 R /ID [<61> <62>] /Prev 1 >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
    auto u = pdf::read_raw_trailer(as_span(updated));
    ASSERT_TRUE(u.has_value());
    // The backslash in the file's text is gone: the reader resolves escapes before /U is hashed.
    EXPECT_EQ(u->u, std::optional(std::vector<std::uint8_t>{'s', 'e', 'c', ')', 'o', 'n', 'd'}));

    // Nothing at all, an offset past the end, an unclosed dictionary, a reference to an object
    // that does not exist, and deep nesting. The reader may return a trailer for these, but none
    // with an Encrypt dictionary.
    for (const std::string& garbage : {std::string(), std::string("startxref\n999999\n"), std::string("trailer <<"),
                                       std::string("trailer << /Encrypt 5 0 R >>"), std::string(100, '[')}) {
        auto g = pdf::read_raw_trailer(as_span(garbage));
        EXPECT_TRUE(!g.has_value() || !g->encrypt_dict);
    }
}

} // namespace
} // namespace kesra::test
