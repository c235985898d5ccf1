/*
 * Drives PDF encryption step by step and checks the written files from outside, with qpdf and
 * pdfinfo, as well as with the project's own reader. A test loads a source, derives an encryption
 * from a user password, an owner password and restrictions, then hands both to the writer. The
 * loaded document stays tied to its source file, since stream data is read while writing, so the
 * source has to stay unchanged until the write is done. Sources come from small generated samples
 * in a temporary folder, where object numbers are chosen by hand and later looked up in the
 * output.
 */
#include "kesra/pdf_encrypt.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>

#include "kesra/crypto.hpp"
#include "kesra/pdf_stamp.hpp"
#include "kesra/pdf_verify.hpp"
#include "pdf/security_handler.hpp"
#include "support/file_bytes.hpp"
#include "support/pdf_samples.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {
namespace {

namespace fs = std::filesystem;

// Loads `source`, encrypts it with the passwords and restrictions and writes it to `out`.
void protect(const fs::path& source, const fs::path& out, std::string_view user, std::string_view owner,
             PdfRestrictions r = {}) {
    // The asserts end this helper but not the test that called it, so after a failure here the
    // caller goes on and its own checks on `out` fail as well.
    auto loaded = pdf_inspect_header(source, kPdfSizeLimit);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    ASSERT_TRUE(pdf_set_id(*loaded, std::nullopt).ok());
    auto enc = pdf_encrypt(*loaded, secret(user), secret(owner), r);
    ASSERT_TRUE(enc.ok()) << enc.error().message();
    // In revision 6 the U value is a 32-byte hash followed by an 8-byte validation salt and an
    // 8-byte key salt, 48 bytes together.
    EXPECT_EQ(enc->u().size(), 48u);
    // The encryption goes in by pointer because it is optional: a null pointer makes the writer
    // produce a plain file, as the stream size test does.
    auto written = pdf_write_file(*loaded, &*enc, out);
    ASSERT_TRUE(written.ok()) << written.error().message();
}

// Returns what qpdf prints and drops its exit status. The path is quoted but the password goes
// into the command as it stands, so callers pass plain words without spaces.
std::string show_encryption(const fs::path& p, std::string_view password) {
    return run_command("qpdf --show-encryption --password=" + std::string(password) + " " + quoted(p)).output;
}

TEST(PdfPermissions, ValueForEachRestrictionChoice) {
    struct Row {
        bool print, copy, modify;
        std::int64_t p;
    };
    // With no restriction P is -4, and each restriction subtracts the bits it clears: print 4 +
    // 2048, copy 16, modify 8 + 32 + 256 + 1024. Print and copy together give -4 - 2052 - 16 =
    // -2072. The eight rows cover all combinations.
    const Row rows[] = {{false, false, false, -4},  {false, false, true, -1324}, {false, true, false, -20},
                        {false, true, true, -1340}, {true, false, false, -2056}, {true, false, true, -3376},
                        {true, true, false, -2072}, {true, true, true, -3392}};
    for (const Row& r : rows) {
        const std::int64_t p = pdf_permissions({r.print, r.copy, r.modify});
        EXPECT_EQ(p, r.p);
        // P is a signed 32-bit value in the file but is handled here as 64 bits, hence the cast
        // below before the high bits are compared.
        EXPECT_EQ(p & 3, 0) << "bits 1 and 2 stay clear";
        EXPECT_EQ(static_cast<std::uint32_t>(p) & 0xFFFFF000u, 0xFFFFF000u) << "bits 13 to 32 are set";
        // `1 << 9` is bit 10 when bits are counted from 1, as the PDF standard does.
        EXPECT_NE(p & (1 << 9), 0) << "accessibility extraction is never cleared";
    }
}

// The published check value of Algorithm 2.B is not at hand; qpdf (an independent implementation)
// authenticating our U and O for many passwords is the cross-check, in the tests below.
TEST(PdfSecurityHandler, HashDependsOnEveryInputAndUsesAtMost127PasswordBytes) {
    const std::array<std::uint8_t, 8> salt{1, 2, 3, 4, 5, 6, 7, 8};
    // The first byte is 9 and the other 47 are zero. It takes the place of the 48-byte U value,
    // which goes into the hash when an owner password is processed.
    const std::array<std::uint8_t, 48> udata{9};
    std::array<std::uint8_t, 32> a{}, b{}, c{}, d{};
    const std::string long_pw(127, 'p');
    ASSERT_TRUE(pdf::r6_hash(crypto::as_bytes(long_pw), salt, {}, a).ok());
    // The password is now 132 bytes long, and the five beyond 127 must not change the hash.
    ASSERT_TRUE(pdf::r6_hash(crypto::as_bytes(long_pw + "extra"), salt, {}, b).ok());
    EXPECT_EQ(a, b);
    ASSERT_TRUE(pdf::r6_hash(crypto::as_bytes(long_pw), salt, udata, c).ok());
    EXPECT_NE(a, c);
    ASSERT_TRUE(pdf::r6_hash(crypto::as_bytes(std::string_view()), salt, {}, d).ok());
    EXPECT_NE(a, d);
}

class PdfProtectInterop : public ::testing::Test {
protected:
    // Has to be declared before `source`, whose initializer already writes into this folder;
    // members are initialized in the order of their declaration.
    test::TempDir dir;
    // Object 5 is the highest number in this sample, so the encryption dictionary that the writer
    // adds becomes object 6. The title is a string whose encryption can be checked from outside.
    fs::path source = dir.write("source.pdf", sample_pdf("", {{5, 0, "<< /Title (A title) >>"}}, "/Info 5 0 R"));
};

TEST_F(PdfProtectInterop, QpdfAndPdfinfoOpenItWithEitherPasswordAndSeeTheRestrictions) {
    struct Case {
        PdfRestrictions r;
        const char* print;
        const char* copy;
        const char* modify;
    };
    // The flags are in the order print, copy, modify, and true means forbidden, so the words
    // expected from pdfinfo are the reverse of the flags.
    const Case cases[] = {
        {{false, false, false}, "yes", "yes", "yes"}, {{true, false, false}, "no", "yes", "yes"},
        {{false, true, false}, "yes", "no", "yes"},   {{false, false, true}, "yes", "yes", "no"},
        {{true, true, true}, "no", "no", "no"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        // The trace above has already taken the value of `i`, so the number in a failure message
        // is also the number in the file name.
        const fs::path out = dir / ("out" + std::to_string(i++) + ".pdf");
        protect(source, out, "user-pw", "owner-pw", c.r);

        const auto check = run_command("qpdf --check --password=user-pw " + quoted(out));
        // The first 300 bytes of the output are added to a failure message, enough to show the
        // header and the start of the objects.
        EXPECT_EQ(check.status, 0) << check.output << test::slurp(out).substr(0, 300);
        EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos) << check.output;

        const std::string shown = show_encryption(out, "owner-pw");
        EXPECT_NE(shown.find("R = 6\n"), std::string::npos) << shown;
        EXPECT_NE(shown.find("P = " + std::to_string(pdf_permissions(c.r)) + "\n"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Supplied password is owner password"), std::string::npos) << shown;
        EXPECT_NE(shown.find("stream encryption method: AESv3"), std::string::npos) << shown;
        // The searched text starts with the label, so "allowed" cannot match inside "not allowed".
        EXPECT_NE(shown.find("print high resolution: " + std::string(c.r.no_print ? "not allowed" : "allowed")),
                  std::string::npos);
        EXPECT_NE(show_encryption(out, "user-pw").find("Supplied password is user password"), std::string::npos);
        // qpdf exits with 2 on errors and 3 on mere warnings, so this tells a refused password
        // from a file that opens with complaints.
        EXPECT_EQ(run_command("qpdf --check --password=wrong " + quoted(out)).status, 2);

        // pdfinfo reports the stored restrictions whichever password opened the file, so both runs
        // expect the same line.
        for (const std::string flag : {"-upw user-pw", "-opw owner-pw"}) {
            const auto info = run_command("pdfinfo " + flag + " " + quoted(out));
            EXPECT_EQ(info.status, 0) << info.output;
            EXPECT_NE(info.output.find("Title:           A title"), std::string::npos) << info.output;
            const std::string expected = std::string("print:") + c.print + " copy:" + c.copy + " change:" + c.modify;
            EXPECT_NE(info.output.find(expected), std::string::npos) << info.output;
            EXPECT_NE(info.output.find("algorithm:AES-256"), std::string::npos) << info.output;
        }
        EXPECT_NE(run_command("pdfinfo -upw nope " + quoted(out)).status, 0);
    }
}

TEST_F(PdfProtectInterop, EmptyUserPasswordOpensWithoutOne) {
    const fs::path out = dir / "open.pdf";
    // Viewers try the empty password by themselves, so the file opens without a prompt while its
    // restrictions still show.
    protect(source, out, "", "owner-pw", {true, false, false});
    EXPECT_EQ(run_command("qpdf --check " + quoted(out)).status, 0);
    const auto info = run_command("pdfinfo " + quoted(out));
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("print:no"), std::string::npos) << info.output;
    EXPECT_NE(show_encryption(out, "owner-pw").find("Supplied password is owner password"), std::string::npos);
}

TEST_F(PdfProtectInterop, EncryptDictionaryIsLaidOutInItsFixedOrder) {
    const fs::path out = dir / "layout.pdf";
    protect(source, out, "u", "o");
    const std::string text = test::slurp(out);
    // The lengths follow from hex digits at two per byte: O and U have 48 bytes, OE and UE 32,
    // Perms 16. P is -4 because `protect` was called without restrictions.
    const std::regex layout(
        "6 0 obj\n<< /Filter /Standard /V 5 /R 6 /EncryptMetadata true /O <[0-9A-F]{96}> /U <[0-9A-F]{96}> "
        "/P -4 /CF << /StdCF << /Type /CryptFilter /CFM /AESV3 >> >> /StmF /StdCF /StrF /StdCF "
        "/OE <[0-9A-F]{64}> /UE <[0-9A-F]{64}> /Perms <[0-9A-F]{32}> /Length 256 >>\nendobj\n");
    EXPECT_TRUE(std::regex_search(text, layout)) << text.substr(text.find("6 0 obj"), 600);
    EXPECT_NE(text.find("/Encrypt 6 0 R"), std::string::npos);
    // Nothing of the plain content is left in the file.
    EXPECT_EQ(text.find("Hello"), std::string::npos);
    EXPECT_EQ(text.find("A title"), std::string::npos);
}

TEST_F(PdfProtectInterop, TwoProtectionsOfOneInputDiffer) {
    // Loads the source afresh for each call, so nothing is carried over from the first protection
    // to the second. The checks are EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    auto u_of = [&](const char* name) {
        auto loaded = pdf_inspect_header(source, kPdfSizeLimit);
        EXPECT_TRUE(loaded.ok());
        auto enc = pdf_encrypt(*loaded, secret("u"), secret("o"), {});
        EXPECT_TRUE(enc.ok());
        EXPECT_TRUE(pdf_write_file(*loaded, &*enc, dir / name).ok());
        // Copied out because `enc` ends with the lambda.
        return std::vector<std::uint8_t>(enc->u().begin(), enc->u().end());
    };
    // The passwords are the same, so the U values can differ only through the salts drawn for each
    // encryption.
    EXPECT_NE(u_of("one.pdf"), u_of("two.pdf"));
    EXPECT_NE(test::slurp(dir / "one.pdf"), test::slurp(dir / "two.pdf"));
}

TEST_F(PdfProtectInterop, SignatureContentsStayPlain) {
    // Signature contents are exempt from string encryption. Object 5 is marked as a signature by
    // its type and byte range, object 6 by its byte range alone, and object 7 has neither, so its
    // contents are encrypted like other strings.
    const fs::path signed_pdf = dir.write(
        "sig.pdf",
        sample_pdf("", {{5, 0, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 1 2 3] /Contents <DEADBEEF0042> >>"},
                        {6, 0, "<< /ByteRange [0 1 2 3] /Contents <CAFEF00D> >>"},
                        {7, 0, "<< /Contents <ABCDEF12> >>"}}));
    const fs::path out = dir / "sig-out.pdf";
    protect(signed_pdf, out, "u", "o");
    const std::string text = test::slurp(out);
    EXPECT_NE(text.find("<DEADBEEF0042>"), std::string::npos);
    EXPECT_NE(text.find("<CAFEF00D>"), std::string::npos);
    EXPECT_EQ(text.find("<ABCDEF12>"), std::string::npos) << "not a signature dictionary";
    EXPECT_EQ(run_command("qpdf --check --password=u " + quoted(out)).status, 0);
}

TEST_F(PdfProtectInterop, AlreadyEncryptedInputIsRefused) {
    const fs::path locked = dir / "locked.pdf";
    ASSERT_EQ(run_command("qpdf --encrypt u o 256 -- " + quoted(source) + " " + quoted(locked)).status, 0);
    auto opened = pdf_inspect_header(locked, kPdfSizeLimit);
    // Loading the header succeeds without a password; the refusal is the task of `pdf_encrypt`.
    ASSERT_TRUE(opened.ok());
    auto r = pdf_encrypt(*opened, secret("a"), secret("b"), {});
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().pdf_issue(), nullptr);
    EXPECT_EQ(r.error().pdf_issue()->reason, PdfIssueReason::already_encrypted);
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes in each
// run and a failure can be repeated. The cast keeps the low byte of each number.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng());
    return out;
}

// Sizes around the cipher's block and around the most the writer holds of one stream at a time.
TEST_F(PdfProtectInterop, StreamsOfEverySizeReadBackByteForByte) {
    constexpr std::size_t kMiB = 1 << 20;
    // AES works on 16-byte blocks and its padding adds 1 to 16 bytes: 15 bytes become 16, while 16
    // become 32. The largest size spans several pieces of 1 MiB and ends in a partial one. The
    // suffixes give the literals the type of kMiB, which the deduction of the list needs.
    for (const std::size_t size : {0ul, 1ul, 15ul, 16ul, 17ul, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 7}) {
        SCOPED_TRACE(size);
        const std::string data = random_bytes(size, static_cast<unsigned>(size));
        const fs::path in = dir.write("sized.pdf", sample_pdf("/X 5 0 R", {{5, 0, stream_object("", data)}}));
        for (const bool encrypted : {true, false}) {
            SCOPED_TRACE(encrypted ? "encrypted" : "plain");
            const fs::path out = dir / (encrypted ? "sized-enc.pdf" : "sized-plain.pdf");
            // The names are reused for each size, and a file left from the previous size must not
            // pass for this one. Removing a missing file is no error.
            fs::remove(out);
            auto loaded = pdf_inspect_header(in, kPdfSizeLimit);
            ASSERT_TRUE(loaded.ok()) << loaded.error().message();
            // Taken before the ID is set and before encryption, so the later comparison is against
            // the objects as the source has them.
            auto before = pdf_object_digests(*loaded);
            ASSERT_TRUE(before.ok());
            ASSERT_TRUE(pdf_set_id(*loaded, std::nullopt).ok());
            // Declared outside the branch so that the encryption outlives `e` and is still there
            // when the writer uses it.
            std::optional<PdfEncryption> enc;
            if (encrypted) {
                auto e = pdf_encrypt(*loaded, secret("u"), secret("o"), {});
                ASSERT_TRUE(e.ok()) << e.error().message();
                enc.emplace(std::move(*e));
            }
            auto written = pdf_write_file(*loaded, enc ? &*enc : nullptr, out);
            ASSERT_TRUE(written.ok()) << written.error().message();

            const std::string password = encrypted ? "--password=u " : "";
            const auto check = run_command("qpdf --check " + password + quoted(out));
            EXPECT_EQ(check.status, 0) << check.output;
            // The raw data is decrypted but not run through the stream's filters, so it should
            // equal the bytes put in.
            const auto shown = run_command("qpdf " + password + "--show-object=5 --raw-stream-data " + quoted(out));
            EXPECT_EQ(shown.status, 0);
            EXPECT_EQ(shown.output.size(), data.size());
            // EXPECT_EQ would print both strings on a mismatch, here up to 3 MiB of random bytes.
            EXPECT_TRUE(shown.output == data);

            // Our own reading back sees the source's objects.
            auto again = pdf_load_from_path(out, secret(encrypted ? "u" : ""));
            ASSERT_TRUE(again.ok()) << again.error().message();
            auto digests = pdf_object_digests(*again);
            ASSERT_TRUE(digests.ok());
            // Holds for the encrypted output too, so the digests are of the decrypted content.
            EXPECT_TRUE(pdf_objects_equal(*before, *digests));
        }
    }
}

// Stream data is read from the source while it is written: a source changed after its load is refused,
// never written as a mixture of the two.
TEST_F(PdfProtectInterop, ASourceChangedAfterItsLoadIsNotWritten) {
    struct Case {
        const char* name;
        std::size_t stream_size;
        std::function<void(const fs::path&)> change;
        const char* message; // none: whichever of the reader's refusals comes first
    };
    // The temporary stream is flushed and closed at the end of the statement, so the change is on
    // disk when the lambda returns.
    const auto append = [](const fs::path& p) { std::ofstream(p, std::ios::app) << "% appended\n"; };
    const auto cut = [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); };
    // Appending leaves the old bytes at their offsets, so reading alone would not fail and the
    // change itself has to be noticed. Cutting may fail earlier, at a read past the end, so its
    // message is left open. The large stream is longer than the writer holds at a time.
    const Case cases[] = {
        {"small stream, appended", 100, append, "the PDF changed while it was read"},
        {"small stream, cut short", 100, cut, nullptr},
        {"large stream, appended", (3u << 20) + 5, append, "the PDF changed while it was read"},
        {"large stream, cut short", (3u << 20) + 5, cut, nullptr},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "changing" + std::to_string(i++);
        const fs::path in = dir.write(
            name + ".pdf", sample_pdf("/X 5 0 R", {{5, 0, stream_object("", random_bytes(c.stream_size, 3))}}));
        auto loaded = pdf_inspect_header(in, kPdfSizeLimit);
        ASSERT_TRUE(loaded.ok()) << loaded.error().message();
        auto enc = pdf_encrypt(*loaded, secret("u"), secret("o"), {});
        ASSERT_TRUE(enc.ok());
        // Between the encryption and the write, so the document in memory still describes the old
        // file.
        c.change(in);
        auto written = pdf_write_file(*loaded, &*enc, dir / (name + "-out.pdf"));
        ASSERT_FALSE(written.ok());
        ASSERT_NE(written.error().pdf_issue(), nullptr) << written.error().message();
        EXPECT_EQ(written.error().pdf_issue()->reason, PdfIssueReason::corrupt);
        // A null message stands for a case where just the reason is checked.
        if (c.message) {
            EXPECT_EQ(written.error().pdf_issue()->message, c.message);
        }
    }
}

} // namespace
} // namespace kesra::test
