/*
 * Checks that a protected PDF still holds the objects of its source, and that each kind of damage
 * is reported with its own message. protect() digests the source objects, sets the file id,
 * encrypts and writes, then returns the output path together with the source digests. verify()
 * hands that pair to pdf_verify_protected along with the passwords, id and restrictions that
 * should hold. Fault tests change a copy of the written bytes and verify it against the unchanged
 * source digests. The PdfDigests tests leave encryption aside and check the digests and their
 * comparison directly. Some tests run qpdf and pdfinfo, so both programs must be installed.
 */
#include "kesra/pdf_verify.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "kesra/crypto.hpp"
#include "kesra/pdf_encrypt.hpp"
#include "kesra/pdf_stamp.hpp"
#include "support/file_bytes.hpp"
#include "support/pdf_samples.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {
namespace {

namespace fs = std::filesystem;

// The id that protect() writes and verify() expects whenever their stamp argument is true; the two
// must agree or every such check fails.
constexpr std::array<std::uint8_t, 16> kStamp{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Appends an incremental update that replaces or adds the given objects.
std::string with_update(const std::string& pdf, const std::vector<PdfObject>& objects, int size) {
    // The last startxref belongs to the newest cross-reference section, which is the one the
    // update has to chain to. The 10 is the length of "startxref\n", so prev is the decimal offset
    // on the line after it.
    const std::size_t at = pdf.rfind("startxref\n");
    const std::string prev = pdf.substr(at + 10, pdf.find('\n', at + 10) - at - 10);
    std::string out = pdf;
    std::string xref = "xref\n";
    for (const auto& o : objects) {
        char line[64];
        // Each object gets its own subsection of one entry, so object numbers need not be
        // consecutive. out.size() is read before the object is appended and is therefore its byte
        // offset. An entry is exactly 20 bytes, as the PDF format demands: 10 digits, a space, 5
        // digits, a space, "n", a space and the newline.
        std::snprintf(line, sizeof line, "%d 1\n%010zu %05d n \n", o.num, out.size(), o.gen);
        xref += line;
        out += std::to_string(o.num) + " " + std::to_string(o.gen) + " obj\n" + o.body + "\nendobj\n";
    }
    // Taken after the objects and before the table is appended, since startxref must point at the
    // word "xref".
    const std::size_t xref_at = out.size();
    // /Prev links back to the older section, which still supplies the objects not replaced here.
    // The caller passes size as one more than the highest object number: 10 when object 9 is
    // added, 21 for object 20.
    out += xref + "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" +
           std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

// A written file paired with the digests of the source it was made from, not of the file itself.
struct Written {
    fs::path path;
    PdfDigestMap source;
};

// Protects the file at `source` as the protect job does: digests first, then the /ID, then the
// encryption, then the write.
Written protect(const fs::path& source, const fs::path& out, std::string_view user, std::string_view owner,
                PdfRestrictions r = {}, bool stamp = true, bool encrypt = true) {
    // If loading fails, the caller gets this value with an empty digest map; the EXPECT has
    // already marked the test as failed.
    Written w{out, {}};
    auto loaded = pdf_inspect_header(source, kPdfSizeLimit);
    EXPECT_TRUE(loaded.ok()) << loaded.error().message();
    if (!loaded.ok())
        return w;
    // The digests have to describe the plain source, so they are taken before pdf_encrypt is given
    // the document.
    auto digests = pdf_object_digests(*loaded);
    EXPECT_TRUE(digests.ok()) << digests.error().message();
    w.source = *digests;
    EXPECT_TRUE(pdf_set_id(*loaded, stamp ? std::optional(kStamp) : std::nullopt).ok());
    // Stays empty when encrypt is false. The writer then gets a null pointer and produces a plain
    // file, which one of the fault checks needs.
    std::optional<PdfEncryption> enc;
    if (encrypt) {
        auto e = pdf_encrypt(*loaded, secret(user), secret(owner), r);
        EXPECT_TRUE(e.ok()) << e.error().message();
        enc.emplace(std::move(*e));
    }
    auto st = pdf_write_file(*loaded, enc ? &*enc : nullptr, out);
    EXPECT_TRUE(st.ok()) << st.error().message();
    return w;
}

// The restrictions and the stamp flag must repeat those given to protect(), unless the test wants
// a mismatch.
Status verify(const Written& w, std::string_view user, std::string_view owner, PdfRestrictions r = {},
              bool stamp = true) {
    const SecretBytes u = secret(user);
    const SecretBytes o = secret(owner);
    return pdf_verify_protected(w.path, w.source, {u, o, stamp ? std::optional(kStamp) : std::nullopt, r, 1});
}

// The whole message is compared, so a file that fails for some other reason than the intended one
// does not pass. ASSERT_FALSE leaves only this helper; the calling test goes on.
void expect_failure(const Status& s, const std::string& what) {
    ASSERT_FALSE(s.ok()) << "expected: " << what;
    EXPECT_EQ(s.error().code(), ErrorCode::Internal);
    EXPECT_EQ(s.error().message(), "internal error: pdf verification failed: " + what);
}

// Changes the first match only. Where byte offsets must hold, from and to need the same length, as
// with "612 792" and "612 791"; otherwise the cross-reference table no longer fits.
void replace_once(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

class PdfVerify : public ::testing::Test {
protected:
    // Must stay declared before source, whose initializer writes into this folder; members are
    // initialized in declaration order.
    test::TempDir dir;
    // The source already has an /ID, with parts of four bytes and one byte, so stamping has to
    // replace an existing id. Object 5 is the one made to go missing later.
    fs::path source = dir.write(
        "source.pdf", sample_pdf("", {{5, 0, "<< /Title (Notes) /Count 3.0 >>"}}, "/Info 5 0 R /ID [<00112233> <44>]"));
};

TEST_F(PdfVerify, NoFalseDifferenceOnRealPdfs) {
    // The name with an escaped space and the number 1.50 can each be spelled in more than one way,
    // so a rewrite may change their text without changing their value.
    const std::string base =
        sample_pdf("/Names 6 0 R", {{5, 0, "<< /Title (Notes) >>"}, {6, 0, "<< /A#20B 1.50 >>"}}, "/Info 5 0 R");
    struct Case {
        const char* name;
        std::string bytes;
        const char* qpdf_args; // rewrites the bytes with qpdf first, when set
    };
    const std::vector<Case> cases{
        {"plain", base, nullptr},
        {"object streams", base, "--object-streams=generate"},
        {"linearized", base, "--linearize"},
        {"incremental update with an unreferenced object",
         with_update(base,
                     {{3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>"},
                      {9, 0, "(nobody points here)"}},
                     10),
         nullptr},
        {"generation above zero and gaps",
         build_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                    {2, 0, "<< /Type /Pages /Kids [30 2 R] /Count 1 >>"},
                    {30, 2, "<< /Type /Page /Parent 2 0 R /Contents 400 0 R >>"},
                    {400, 0, stream_object("", "0 0 m 10 10 l S")}}),
         nullptr},
        {"signature dictionary",
         sample_pdf("", {{5, 0, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <0102030405> /M (D:2024) >>"}}),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path in = dir.write(std::string(c.name) + ".pdf", c.bytes);
        if (c.qpdf_args) {
            const fs::path rewritten = dir / (std::string(c.name) + "-qpdf.pdf");
            // qpdf repacks the same content into another file layout, and the result becomes the
            // source to protect. The digests are then taken from the repacked file, since qpdf may
            // renumber objects.
            const auto r = run_command(std::string("qpdf ") + c.qpdf_args + " " + quoted(in) + " " + quoted(rewritten));
            ASSERT_EQ(r.status, 0) << r.output;
            in = rewritten;
        }
        const Written w = protect(in, dir / (std::string(c.name) + "-out.pdf"), "user", "owner", {false, true, false});
        const Status s = verify(w, "user", "owner", {false, true, false});
        EXPECT_TRUE(s.ok()) << s.error().message();
        // A second opinion from independent readers. qpdf exits with a nonzero status for warnings
        // as well as errors, so the output must raise neither.
        const auto check = run_command("qpdf --check --password=user " + quoted(w.path));
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(run_command("pdfinfo -upw user " + quoted(w.path)).status, 0);
    }
}

TEST_F(PdfVerify, EmptyUserPasswordSkipsTheWrongPasswordTry) {
    // An empty user password lets readers open the file without asking for one, so a try with a
    // wrong password would prove nothing here.
    const Written w = protect(source, dir / "out.pdf", "", "owner", {true, false, false});
    const Status s = verify(w, "", "owner", {true, false, false});
    EXPECT_TRUE(s.ok()) << s.error().message();
}

TEST_F(PdfVerify, EachCheckFailsOnItsFault) {
    const Written good = protect(source, dir / "good.pdf", "user", "owner");
    // Shows that the unchanged file passes, so each failure below comes from its injected change.
    ASSERT_TRUE(verify(good, "user", "owner").ok());
    const std::string bytes = test::slurp(good.path);

    // Faults injected into a copy of the written file, each keeping every byte offset.
    auto faulty = [&](const char* name, auto change) {
        // Works on a fresh copy each time, so faults do not add up. The digests stay those of the
        // good file.
        std::string text = bytes;
        change(text);
        return Written{dir.write(name, text), good.source};
    };
    auto flip_hex_after = [](std::string& text, const std::string& key) {
        // The space before "<" keeps "/U" from matching a longer key such as "/UE".
        const auto at = text.find(key + " <");
        ASSERT_NE(at, std::string::npos);
        // Picks the second hex digit of the value: for "/U <AB" found at 0 the index is 2 + 3 = 5,
        // the B.
        char& c = text[at + key.size() + 3];
        // Always yields a different digit and keeps the length: "0" becomes "1", anything else
        // becomes "0".
        c = c == '0' ? '1' : '0';
    };

    expect_failure(verify(faulty("u.pdf", [&](std::string& t) { flip_hex_after(t, "/U"); }), "user", "owner"),
                   "the user password does not open it");
    const Written plain = protect(source, dir / "plain.pdf", "user", "owner", {}, true, false);
    expect_failure(verify(plain, "user", "owner"), "the file is not encrypted");
    // Damage to /O leaves the user password working, so the check gets past that step and stops at
    // the owner password.
    expect_failure(verify(faulty("o.pdf", [&](std::string& t) { flip_hex_after(t, "/O"); }), "user", "owner"),
                   "the owner password does not open it");
    // For the user password "user" the verifier's wrong try is "xuser". Making that the real owner
    // password lets the wrong try open the file.
    const Written x_owner = protect(source, dir / "x.pdf", "user", "xuser");
    expect_failure(verify(x_owner, "user", "xuser"), "a wrong password opened it");
    expect_failure(verify(good, "user", "owner", {false, false, true}), "the permissions are not the requested ones");
    // Clearing only bit 12 (high-quality print) is not one of the compared bits.
    const Written bit12 =
        faulty("p.pdf", [&](std::string& t) { replace_once(t, "/P -4 /CF << /StdCF", "/P -2052/CF<</StdCF"); });
    // Bit 12 is worth 2048, and -4 - 2048 = -2052. The new number is three characters longer, so
    // the replacement drops three optional spaces and every offset stays put.
    EXPECT_TRUE(verify(bit12, "user", "owner").ok());
    std::array<std::uint8_t, 16> other = kStamp;
    other[0] = 99;
    {
        const SecretBytes u = secret("user");
        const SecretBytes o = secret("owner");
        expect_failure(pdf_verify_protected(good.path, good.source, {u, o, other, {}, 1}),
                       "the file id is missing or not the stamp");
    }
    const fs::path no_id_source = dir.write("noid.pdf", sample_pdf());
    {
        // Written without the /ID step: the file has no /ID at all.
        auto loaded = pdf_inspect_header(no_id_source, kPdfSizeLimit);
        ASSERT_TRUE(loaded.ok());
        auto map = pdf_object_digests(*loaded);
        auto enc = pdf_encrypt(*loaded, secret("user"), secret("owner"), {});
        ASSERT_TRUE(enc.ok());
        ASSERT_TRUE(pdf_write_file(*loaded, &*enc, dir / "noid-out.pdf").ok());
        // With stamp false no particular id is expected, yet the check still fails: a file must
        // have an id even when its value is not compared.
        expect_failure(verify(Written{dir / "noid-out.pdf", *map}, "user", "owner", {}, false),
                       "the file id is missing or not the stamp");
    }

    // Numbers are not encrypted in a PDF, so the page size can be edited as plain text and shows
    // up as a dictionary change.
    expect_failure(
        verify(faulty("dict.pdf", [&](std::string& t) { replace_once(t, "612 792", "612 791"); }), "user", "owner"),
        "object 3 0 differs (dictionary)");
    expect_failure(verify(faulty("data.pdf",
                                 [&](std::string& t) {
                                     // The 7 skips "stream\n". The 20 goes past the 16 bytes of
                                     // initialization vector that an AES-encrypted PDF stream
                                     // starts with, so the byte hit is in the encrypted data.
                                     const auto at = t.find("stream\n", t.find("4 0 obj")) + 7 + 20;
                                     t[at] = static_cast<char>(t[at] ^ 0x55);
                                 }),
                          "user", "owner"),
                   "object 4 0 differs (stream data)");
    // The table still lists object 5 0 at this offset, but the header found there now says 5 1, so
    // 5 0 counts as missing. The leading newline stops a match inside a number such as 15.
    expect_failure(verify(faulty("missing.pdf", [&](std::string& t) { replace_once(t, "\n5 0 obj\n", "\n5 1 obj\n"); }),
                          "user", "owner"),
                   "object 5 0 differs (missing)");
    // Even a null object that nothing refers to counts as extra.
    const std::string extra = with_update(bytes, {{20, 0, "null"}}, 21);
    std::string extra_with_keys = extra;
    {
        // The update's trailer must keep /Encrypt and /ID for the file to open.
        const auto t = bytes.rfind("trailer\n");
        // Takes the dictionary text between "trailer\n", 8 characters, and its closing brackets.
        // The next line keeps everything from /Encrypt on, which relies on the writer putting /ID
        // after it.
        const std::string old = bytes.substr(t + 8, bytes.find(">>\nstartxref", t) - t - 8);
        const std::string keys = old.substr(old.find("/Encrypt"));
        // Edits the first /Prev in the text, which is the one in the update as long as the written
        // file has none of its own.
        replace_once(extra_with_keys, "/Prev", keys + " /Prev");
    }
    expect_failure(verify(Written{dir.write("extra.pdf", extra_with_keys), good.source}, "user", "owner"),
                   "object 20 0 differs (extra)");
}

TEST_F(PdfVerify, ReopenCheck) {
    const Written w = protect(source, dir / "out.pdf", "user", "owner");
    EXPECT_TRUE(pdf_reopen_check(w.path, secret("user"), 1).ok());
    // A wrong password here gives PdfRefused with a general message, unlike the Internal error of
    // the full verification.
    const Status s = pdf_reopen_check(w.path, secret("nope"), 1);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code(), ErrorCode::PdfRefused);
    EXPECT_EQ(s.error().message(), "PDF not handled: the written PDF could not be opened");
}

// The written stream is read back piece by piece: one byte changed anywhere in it, a small one or
// one too large for the writer to hold, is still told.
TEST_F(PdfVerify, AByteChangedAnywhereInAStreamIsCaught) {
    // Neither size is a multiple of 16, so the last cipher block is partly filled.
    for (const std::size_t size : {100ul, (3ul << 20) + 7}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 7919) >> 3);
        const fs::path in = dir.write("big.pdf", sample_pdf("/X 6 0 R", {{6, 0, stream_object("", data)}}));
        const fs::path out_path = dir / "big-out.pdf";
        // Both rounds use the same output name, so the earlier result is cleared before the next
        // write.
        fs::remove(out_path);
        const Written good = protect(in, out_path, "user", "owner");
        ASSERT_TRUE(verify(good, "user", "owner").ok());
        const std::string bytes = test::slurp(good.path);
        // Searching from the header of object 6 avoids the page's own content stream.
        const std::size_t start = bytes.find("stream\n", bytes.find("\n6 0 obj\n")) + 7;
        // Hits the first byte after the 16-byte vector, one near the middle and one near the end.
        // start + size is still inside the stream, because the vector makes the stored data at
        // least 16 bytes longer than size.
        for (const std::size_t at : {start + 16, start + 16 + size / 2, start + size}) {
            std::string text = bytes;
            text[at] = static_cast<char>(text[at] ^ 0x20);
            expect_failure(verify(Written{dir.write("damaged.pdf", text), good.source}, "user", "owner"),
                           "object 6 0 differs (stream data)");
        }
    }
}

// On failure this returns an empty map, so a later at() throws instead of comparing wrong values.
// The folder is removed on return, so the digests must be finished before then.
PdfDigestMap digests_of(const std::string& bytes) {
    test::TempDir d;
    auto loaded = pdf_inspect_header(d.write("x.pdf", bytes), kPdfSizeLimit);
    EXPECT_TRUE(loaded.ok()) << loaded.error().message();
    auto m = pdf_object_digests(*loaded);
    EXPECT_TRUE(m.ok());
    return m.ok() ? *m : PdfDigestMap{};
}

TEST(PdfDigests, CanonicalFormIgnoresNumberFormKeyOrderAndLength) {
    const auto a =
        digests_of(sample_pdf("", {{5, 0, "<< /A 3 /B [1 2.5] /C (x) >>"}, {6, 0, stream_object("/K 1", "data")}}));
    // Same values as above in another spelling: <78> is the hex form of (x), the keys are
    // reordered, and /Length points to object 7, whose value 4 is the length of "data".
    const auto b = digests_of(sample_pdf("", {{5, 0, "<< /C <78> /B [1.0 2.50] /A 3.0 >>"},
                                              {6, 0, "<< /Length 7 0 R /K 1 >>\nstream\ndata\nendstream"},
                                              {7, 0, "4"}}));
    ASSERT_TRUE(a.count({6, 0}));
    EXPECT_EQ(a.at({5, 0}), b.at({5, 0}));
    EXPECT_EQ(a.at({6, 0}), b.at({6, 0}));
    EXPECT_TRUE(a.at({6, 0}).content.has_value());
    EXPECT_FALSE(a.at({5, 0}).content.has_value());
    // A difference of 0.0001 must survive, so evening out number forms may not round this far.
    const auto c = digests_of(sample_pdf("", {{5, 0, "<< /A 3 /B [1 2.5001] /C (x) >>"}}));
    EXPECT_NE(a.at({5, 0}), c.at({5, 0}));
    // The content digest is the bare SHA-256 of the stored bytes.
    EXPECT_EQ(*a.at({6, 0}).content, crypto::sha256(crypto::as_bytes("data")).value());
}

TEST(PdfDigests, StructureStreamsAreLeftOut) {
    test::TempDir dir;
    const fs::path in = dir.write("in.pdf", sample_pdf());
    const fs::path packed = dir / "packed.pdf";
    // qpdf packs objects into an object stream and writes a cross-reference stream. Both have
    // object numbers of their own and would show up as extra objects if they were digested.
    ASSERT_EQ(run_command("qpdf --object-streams=generate " + quoted(in) + " " + quoted(packed)).status, 0);
    auto loaded = pdf_inspect_header(packed, kPdfSizeLimit);
    ASSERT_TRUE(loaded.ok());
    auto m = pdf_object_digests(*loaded);
    ASSERT_TRUE(m.ok());
    // qpdf renumbers: four document objects remain, the object and cross-reference streams are gone.
    EXPECT_EQ(m->size(), 4u);
}

TEST(PdfDigests, FirstDifference) {
    const ObjectDigest d1{{1}, std::nullopt};
    const ObjectDigest d2{{2}, std::nullopt};
    // Shares its dictionary digest with d1 and differs only in having content, so a mismatch
    // between them can come only from the stream data.
    const ObjectDigest s1{{1}, std::array<std::uint8_t, 32>{7}};
    const PdfDigestMap source{{{1, 0}, d1}, {{2, 0}, s1}};
    struct Case {
        PdfDigestMap fresh;
        std::optional<std::string> reason;
        PdfObjectId at;
    };
    using M = PdfDigestMap;
    // Where several objects could differ, the lowest id is reported first. Content that is absent
    // on one side counts as a stream data difference, not as a missing object.
    const std::vector<Case> cases{
        {source, std::nullopt, {}},
        {M{{{2, 0}, s1}}, "missing", {1, 0}},
        {M{{{1, 0}, d2}, {{2, 0}, s1}}, "dictionary", {1, 0}},
        {M{{{1, 0}, d1}}, "missing", {2, 0}},
        {M{{{1, 0}, d1}, {{2, 0}, ObjectDigest{{1}, std::nullopt}}}, "stream data", {2, 0}},
        {M{{{1, 0}, d1}, {{2, 0}, s1}, {{3, 0}, d1}}, "extra", {3, 0}},
    };
    for (const auto& c : cases) {
        const auto diff = pdf_first_difference(source, c.fresh);
        EXPECT_EQ(pdf_objects_equal(source, c.fresh), !c.reason.has_value());
        // Must stop the test on a mismatch, because the block below reads both optionals whenever
        // diff is set.
        ASSERT_EQ(diff.has_value(), c.reason.has_value());
        if (diff) {
            EXPECT_EQ(diff->reason, *c.reason);
            EXPECT_EQ(diff->id, c.at);
        }
    }
}

} // namespace
} // namespace kesra::test
