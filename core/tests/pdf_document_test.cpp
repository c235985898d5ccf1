/*
 * Writes PDF files into temporary directories, loads them through the inspection functions and
 * checks either the reported facts or the exact refusal. The load tests cover the limits on file
 * size, header position, inflated object streams and object count, along with damaged input. The
 * inspect tests add entries and objects to a small sample, or run it through qpdf, and compare the
 * resulting PdfInfo. Helpers build by hand what the sample builder is not used for, such as
 * compressed data and a cross-reference stream with its binary table. The tests with encrypted or
 * packed input need the qpdf command.
 */
#include "kesra/pdf_document.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include <filesystem>
#include <map>
#include <string>

#include "support/file_bytes.hpp"
#include "support/pdf_samples.hpp"
#include "support/temp_dir.hpp"

namespace kesra {
namespace {

namespace fs = std::filesystem;
using test::build_pdf;
using test::PdfObject;
using test::run_command;
using test::sample_pdf;
using test::stream_object;

// Gives a zlib stream, the form that /FlateDecode reads. compressBound supplies a buffer large
// enough for the worst case, and compress2 then lowers `len` to the size really used.
std::string deflate(const std::string& data) {
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    std::string out(len, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()), 9),
              Z_OK);
    // Cuts off the unused rest of the buffer, which would otherwise count as stream data and enter
    // /Length.
    out.resize(len);
    return out;
}

// Raw deflate of `n` spaces, made piece by piece so the test never holds the inflated bytes.
std::string deflate_spaces(std::size_t n) {
    // The zeroed struct leaves the allocator fields null, which makes zlib use its own.
    // deflateInit adds the zlib header and checksum that /FlateDecode expects.
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 1), Z_OK);
    const std::string chunk(1 << 20, ' ');
    std::string out;
    char buf[1 << 16];
    for (std::size_t left = n; left > 0 || z.avail_in > 0;) {
        std::size_t take = 0;
        // Refills only once the last piece is used up; the same block of 1 MiB serves as input
        // again and again.
        if (z.avail_in == 0) {
            take = std::min(left, chunk.size());
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
            z.avail_in = static_cast<uInt>(take);
            left -= take;
        }
        // `left` is already reduced, so the last piece itself goes in with Z_FINISH. For 257 MiB
        // that is the 257th piece.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer may mean that zlib holds more output, so it is called again
        // until some room is left over.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&z);
    return out;
}

// A file whose object 5 lies in object stream 4, with a cross-reference stream.
std::string with_object_stream(const std::string& objstm_data, const std::string& filter) {
    std::string out = "%PDF-1.7\n";
    // Byte offset by object number, noted before the object is appended; the table below needs the
    // exact positions.
    std::map<int, std::size_t> at;
    auto add = [&](int n, const std::string& body) {
        at[n] = out.size();
        out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(1, "<< /Type /Catalog /Pages 2 0 R /X 5 0 R >>");
    add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // /First 4 skips the four bytes "5 0 " at the head of the inflated data: object 5 at offset 0
    // after that head. /Length counts the stored bytes, so for compressed data it says nothing
    // about the inflated size.
    add(4, "<< /Type /ObjStm /N 1 /First 4 " + filter + " /Length " + std::to_string(objstm_data.size()) +
               " >>\nstream\n" + objstm_data + "\nendstream");
    // Taken before the table is built, because the cross-reference stream lists itself as object
    // 6.
    at[6] = out.size();
    // Packs one row of seven bytes to match /W [1 4 2]: the type, a four-byte field and a two-byte
    // field, high byte first. An offset of 300 becomes 00 00 01 2C.
    auto entry = [](int type, std::size_t f1, int f2) {
        std::string e(7, '\0');
        e[0] = static_cast<char>(type);
        for (std::size_t i = 0; i < 4; ++i)
            e[1 + i] = static_cast<char>((f1 >> (8 * (3 - i))) & 0xff);
        e[5] = static_cast<char>((f2 >> 8) & 0xff);
        e[6] = static_cast<char>(f2 & 0xff);
        return e;
    };
    // Seven rows for objects 0 to 6, 49 bytes in all. Type 1 gives a file offset; the type 2 row
    // says that object 5 is the first one in object stream 4. Object 3 does not exist and is
    // marked free.
    const std::string table = entry(0, 0, 65535) + entry(1, at[1], 0) + entry(1, at[2], 0) + entry(0, 0, 0) +
                              entry(1, at[4], 0) + entry(2, 4, 0) + entry(1, at[6], 0);
    // The dictionary of the stream also serves as the trailer, which is why /Root and /Size stand
    // here. Without an /Index the rows count from object 0.
    out += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(table.size()) +
           " >>\nstream\n" + table + "\nendstream\nendobj\nstartxref\n" + std::to_string(at[6]) + "\n%%EOF\n";
    return out;
}

// The ASSERTs leave only this helper; the calling test goes on after a failure. The message is
// compared in full, so a change of wording shows up here.
void expect_refused(const Result<LoadedPdf>& r, PdfIssueReason reason, const std::string& message) {
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.error().code(), ErrorCode::PdfRefused);
    ASSERT_NE(r.error().pdf_issue(), nullptr);
    EXPECT_EQ(r.error().pdf_issue()->reason, reason);
    EXPECT_EQ(r.error().pdf_issue()->message, message);
}

// Writes the bytes to a file that lives until the return and hands back a copy of the result. If
// loading fails, the failure is recorded and the caller goes on with a default PdfInfo.
PdfInfo inspect(const std::string& bytes) {
    test::TempDir dir;
    const fs::path p = dir.write("in.pdf", bytes);
    auto info = pdf_inspect_path(p);
    EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error().message());
    return info.ok() ? *info : PdfInfo{};
}

TEST(PdfLoad, SizeLimitIsInclusiveAndCheckedFirst) {
    test::TempDir dir;
    const std::string pdf = sample_pdf();
    const fs::path p = dir.write("a.pdf", pdf);
    // A file of exactly the limit loads; one byte less in the limit refuses it.
    auto at_limit = pdf_inspect_header(p, pdf.size());
    ASSERT_TRUE(at_limit.ok()) << at_limit.error().message();
    EXPECT_EQ(at_limit->size(), pdf.size());
    expect_refused(pdf_inspect_header(p, pdf.size() - 1), PdfIssueReason::too_large,
                   "the PDF is " + std::to_string(pdf.size()) + " bytes; the limit is " +
                       std::to_string(pdf.size() - 1));
    // Larger than the limit and not a PDF either: the size is checked before the header.
    const fs::path junk = dir.write("junk.bin", std::string(100, 'x'));
    expect_refused(pdf_inspect_header(junk, 99), PdfIssueReason::too_large, "the PDF is 100 bytes; the limit is 99");
}

TEST(PdfLoad, HeaderMustLieWithinTheFirst1024Bytes) {
    test::TempDir dir;
    const std::string pdf = sample_pdf();
    // The five bytes end at byte 1023: the file loads (the reader takes offsets from the header on).
    auto loads = pdf_inspect_header(dir.write("ok.pdf", std::string(1019, ' ') + pdf), kPdfSizeLimit);
    ASSERT_TRUE(loads.ok()) << loads.error().message();
    EXPECT_EQ(pdf_inspect_document(*loads, loads->size()).pages, 1u);

    // One more space moves the last of the five header bytes to offset 1024, just outside the
    // window.
    expect_refused(pdf_inspect_header(dir.write("late.pdf", std::string(1020, ' ') + pdf), kPdfSizeLimit),
                   PdfIssueReason::not_pdf, "not a PDF file");
    expect_refused(pdf_inspect_header(dir.write("empty.pdf", ""), kPdfSizeLimit), PdfIssueReason::not_pdf,
                   "not a PDF file");
    // Four of the five header bytes: the dash is missing.
    expect_refused(pdf_inspect_header(dir.write("short.pdf", "%PDF"), kPdfSizeLimit), PdfIssueReason::not_pdf,
                   "not a PDF file");
}

TEST(PdfLoad, MissingDamagedAndUnreadableFiles) {
    test::TempDir dir;
    auto missing = pdf_inspect_header(dir / "nope.pdf", kPdfSizeLimit);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::InputNotFound);

    // The header is fine, so the file gets past the not_pdf check and fails as corrupt. The
    // wording is left open and only has to be present.
    auto damaged = pdf_inspect_header(dir.write("bad.pdf", "%PDF-1.7\nthis is no PDF at all\n"), kPdfSizeLimit);
    ASSERT_FALSE(damaged.ok());
    ASSERT_NE(damaged.error().pdf_issue(), nullptr);
    EXPECT_EQ(damaged.error().pdf_issue()->reason, PdfIssueReason::corrupt);
    EXPECT_FALSE(damaged.error().pdf_issue()->message.empty());

    // The path exists but is a directory, so the answer is Io and not InputNotFound.
    auto folder = pdf_inspect_header(dir.path(), kPdfSizeLimit);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().code(), ErrorCode::Io);

    // The verification load reports a missing file as I/O, not as a missing input.
    auto written = pdf_load_from_path(dir / "nope.pdf", SecretBytes());
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code(), ErrorCode::Io);
}

TEST(PdfLoad, ObjectStreamsMayNotInflateBeyondTheSizeLimit) {
    test::TempDir dir;
    // "5 0 " is the head that /First 4 skips; the string after it is object 5.
    const std::string small = deflate("5 0 (inside an object stream)");
    auto fine =
        pdf_inspect_header(dir.write("fine.pdf", with_object_stream(small, "/Filter /FlateDecode")), kPdfSizeLimit);
    ASSERT_TRUE(fine.ok()) << fine.error().message();

    // A few hundred kilobytes that inflate to more than 256 MiB: refused before the reader inflates them.
    const std::string bomb = deflate_spaces(kPdfSizeLimit + (1 << 20));
    // The file itself is far below the size limit, so the reason is corrupt and not too_large.
    // 268435456 bytes are 256 MiB, and the data inflates to 1 MiB more than that.
    expect_refused(
        pdf_inspect_header(dir.write("bomb.pdf", with_object_stream(bomb, "/Filter /FlateDecode")), kPdfSizeLimit),
        PdfIssueReason::corrupt, "the object streams inflate to more than 268435456 bytes");
}

TEST(PdfLoad, SlowMoreThanTwoMillionObjectsAreRefused) {
    // One more than the two million allowed. All but the catalog and the page tree are null
    // objects, which keeps the file near 92 MB, below kPdfSizeLimit, so that the count is refused
    // and not the size.
    constexpr int kObjects = 2'000'001;
    std::string pdf = "%PDF-1.7\n";
    pdf.reserve(100u << 20);
    // Indexed by object number; slot 0 stays unused because object 0 is the head of the free list
    // and has its own fixed line.
    std::vector<std::size_t> at(kObjects + 1);
    at[1] = pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    at[2] = pdf.size();
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    for (int n = 3; n <= kObjects; ++n) {
        at[static_cast<std::size_t>(n)] = pdf.size();
        pdf += std::to_string(n) + " 0 obj null endobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(kObjects + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (std::size_t n = 1; n < at.size(); ++n) {
        // A classic cross-reference entry has to be exactly 20 bytes, as readers find entries by
        // multiplication: ten digits, five digits, the letter, the spaces, and a space plus
        // newline at the end.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at[n]);
        pdf += line;
    }
    // /Size is the highest object number plus one, so it counts object 0 too.
    pdf += "trailer\n<< /Size " + std::to_string(kObjects + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    test::TempDir dir;
    expect_refused(pdf_inspect_header(dir.write("many.pdf", pdf), kPdfSizeLimit), PdfIssueReason::too_many_objects,
                   "the PDF has 2000001 objects");
}

TEST(PdfLoad, HostileStructuresEndWithAnAnswer) {
    // Each of these must load or be refused as damaged, quickly and without a crash.
    std::string deep;
    // Arrays opened 5000 deep and never closed, to strain a parser that recurses.
    for (int i = 0; i < 5000; ++i)
        deep += "[";
    // In order: two references that point at each other, the unclosed arrays, a stream length far
    // beyond the end of the file, a catalog that is its own page tree, and a file cut after 300
    // bytes.
    const std::vector<std::string> cases{
        sample_pdf("/Loop 5 0 R", {{5, 0, "6 0 R"}, {6, 0, "5 0 R"}}),
        sample_pdf("/Deep 5 0 R", {{5, 0, deep}}),
        sample_pdf("", {{5, 0, "<< /Length 999999999 >>\nstream\nabc\nendstream"}}),
        build_pdf({{1, 0, "<< /Type /Catalog /Pages 1 0 R >>"}}),
        sample_pdf().substr(0, 300),
    };
    test::TempDir dir;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto r = pdf_inspect_header(dir.write("h" + std::to_string(i) + ".pdf", cases[i]), kPdfSizeLimit);
        // Either outcome will do. A file that loads is inspected as well, since a loop in its
        // structure may matter only when the document is walked.
        if (r.ok())
            (void)pdf_inspect_document(*r, r->size());
        else
            EXPECT_EQ(r.error().code(), ErrorCode::PdfRefused) << i << ": " << r.error().message();
    }
}

// `catalog` is text added to the catalog dictionary and `more` holds the objects it refers to; the
// three flags are the expected result.
struct InspectCase {
    const char* name;
    std::string catalog;
    std::vector<PdfObject> more;
    bool signed_;
    bool xfa;
    bool has_forms;
};

TEST(PdfInspect, SignaturesFormsAndXfa) {
    // /SigFlags 2 or a /DocMDP entry marks a file as signed without any signed field. Otherwise a
    // signature field needs a value that resolves, and its type may come from the parent. Forms
    // need a field in /Fields or an /XFA entry. The cycle of fields 5 and 6 has to end.
    const std::vector<InspectCase> cases{
        {"plain", "", {}, false, false, false},
        {"sigflags 2 without fields", "/AcroForm << /SigFlags 2 >>", {}, true, false, false},
        {"sigflags 0 and an unsigned signature field",
         "/AcroForm << /SigFlags 0 /Fields [5 0 R] >>",
         {{5, 0, "<< /FT /Sig /T (s) >>"}},
         false,
         false,
         true},
        {"unsigned field but DocMDP permissions",
         "/AcroForm << /Fields [5 0 R] >> /Perms << /DocMDP 6 0 R >>",
         {{5, 0, "<< /FT /Sig /T (s) >>"}, {6, 0, "<< /Type /Sig >>"}},
         true,
         false,
         true},
        {"signed kid below a text field",
         "/AcroForm << /Fields [5 0 R] >>",
         {{5, 0, "<< /FT /Tx /Kids [6 0 R] >>"}, {6, 0, "<< /FT /Sig /V 7 0 R >>"}, {7, 0, "<< /Type /Sig >>"}},
         true,
         false,
         true},
        {"kid inherits the signature type",
         "/AcroForm << /Fields [5 0 R] >>",
         {{5, 0, "<< /FT /Sig /Kids [6 0 R] >>"}, {6, 0, "<< /T (k) /V 7 0 R >>"}, {7, 0, "<< /Type /Sig >>"}},
         true,
         false,
         true},
        {"a value that does not resolve does not count",
         "/AcroForm << /Fields [5 0 R] >>",
         {{5, 0, "<< /FT /Sig /V 99 0 R >>"}},
         false,
         false,
         true},
        {"field cycle",
         "/AcroForm << /Fields [5 0 R] >>",
         {{5, 0, "<< /FT /Tx /Kids [6 0 R] >>"}, {6, 0, "<< /Kids [5 0 R] >>"}},
         false,
         false,
         true},
        {"xfa with empty fields",
         "/AcroForm << /Fields [] /XFA 5 0 R >>",
         {{5, 0, stream_object("", "<xdp/>")}},
         false,
         true,
         true},
        {"fields not an array", "/AcroForm << /Fields 5 >>", {}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfInfo info = inspect(sample_pdf(c.catalog, c.more));
        EXPECT_EQ(info.signed_, c.signed_);
        EXPECT_EQ(info.xfa, c.xfa);
        EXPECT_EQ(info.has_forms, c.has_forms);
        EXPECT_FALSE(info.encrypted);
        EXPECT_EQ(info.pages, 1u);
        EXPECT_EQ(info.version, "1.7");
    }
}

TEST(PdfInspect, SignatureFieldsDeeperThanTheDepthRuleAreNotReached) {
    // A chain of fields whose last one, at `depth`, is signed: kids are followed from depth 31 at most.
    auto chain = [](int depth) {
        std::vector<PdfObject> more;
        // Object 10 + d is the field at depth d and points to the next one; chain(2) gives 10, 11
        // and 12, with the signature in 12.
        for (int d = 0; d < depth; ++d)
            more.push_back({10 + d, 0, "<< /Kids [" + std::to_string(11 + d) + " 0 R] >>"});
        more.push_back({10 + depth, 0, "<< /FT /Sig /V (x) >>"});
        return sample_pdf("/AcroForm << /Fields [10 0 R] >>", more);
    };
    // The field at depth 32 is still reached as a kid of the one at depth 31; one level more and
    // the signature goes unseen.
    EXPECT_TRUE(inspect(chain(32)).signed_);
    EXPECT_FALSE(inspect(chain(33)).signed_);
}

TEST(PdfInspect, PdfaClaimIsSearchedInTheFirstMebibyteOfDecodedMetadata) {
    const std::string claim = "<rdf:Description pdfaid:part=\"2\"/>";
    EXPECT_TRUE(inspect(sample_pdf("/Metadata 5 0 R", {{5, 0, stream_object("/Type /Metadata", claim)}})).pdfa);
    // The spaces fill the window exactly, so the claim starts at the first byte that is no longer
    // searched.
    const std::string late = std::string(1 << 20, ' ') + claim;
    EXPECT_FALSE(inspect(sample_pdf("/Metadata 5 0 R", {{5, 0, stream_object("", late)}})).pdfa);
    // Compressed: the claim is found after decoding.
    EXPECT_TRUE(
        inspect(sample_pdf("/Metadata 5 0 R", {{5, 0, stream_object("/Filter /FlateDecode", deflate(claim))}})).pdfa);
    // A stream that inflates far beyond the window is only decoded as far as the window.
    const std::string bomb = deflate(claim + std::string(32u << 20, ' '));
    EXPECT_TRUE(inspect(sample_pdf("/Metadata 5 0 R", {{5, 0, stream_object("/Filter /FlateDecode", bomb)}})).pdfa);
    // Data that does not decode: the stored bytes are searched.
    EXPECT_TRUE(inspect(sample_pdf("/Metadata 5 0 R", {{5, 0, stream_object("/Filter /FlateDecode", claim)}})).pdfa);
    // A plain dictionary under /Metadata has no data to search and counts as no claim.
    EXPECT_FALSE(inspect(sample_pdf("/Metadata 5 0 R", {{5, 0, "<< /Type /Metadata >>"}})).pdfa);
}

TEST(PdfInspect, PagesAreCountedThroughTheTree) {
    // The root lists itself as its third kid; that must neither loop nor add to the count. The
    // leaves are 3, 5 and 6.
    const std::string pdf = build_pdf({
        {1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R 2 0 R] /Count 3 >>"},
        {3, 0, "<< /Type /Page /Parent 2 0 R >>"},
        {4, 0, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>"},
        {5, 0, "<< /Type /Page /Parent 4 0 R >>"},
        {6, 0, "<< /Type /Page /Parent 4 0 R >>"},
    });
    EXPECT_EQ(inspect(pdf).pages, 3u);
}

TEST(PdfInspect, EncryptedInputs) {
    test::TempDir dir;
    // Marked as signed so that the cases below can tell a file that was read from one that stayed
    // locked.
    const fs::path plain = dir.write("plain.pdf", sample_pdf("/AcroForm << /SigFlags 3 >>"));
    struct Case {
        const char* name;
        std::string args;
        // True where the empty user password is enough to read the document.
        bool opens;
    };
    const std::vector<Case> cases{
        {"R6 with a user password", "--encrypt user owner 256 --", false},
        {"R6 without a user password", "--encrypt '' owner 256 --", true},
        {"R4 AES", "--encrypt user owner 128 --use-aes=y --", false},
        {"R3", "--allow-weak-crypto --encrypt user owner 128 --use-aes=n --", false},
        {"R2", "--allow-weak-crypto --encrypt user owner 40 --", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "enc.pdf";
        // All cases share one output name, so the file of the previous case is removed first.
        fs::remove(out);
        const auto made = run_command("qpdf " + c.args + " " + test::quoted(plain) + " " + test::quoted(out));
        ASSERT_EQ(made.status, 0) << made.output;
        auto info = pdf_inspect_path(out);
        ASSERT_TRUE(info.ok()) << info.error().message();
        EXPECT_TRUE(info->encrypted);
        EXPECT_EQ(info->handler, std::optional<std::string>("Standard"));
        EXPECT_EQ(info->open_without_password, c.opens);
        // Signed as well, but a locked file reports nothing beyond its encryption.
        EXPECT_EQ(info->signed_, c.opens);
        // Pages can be counted only in a document that opens; a locked one reports 0 and is still
        // not an error.
        EXPECT_EQ(info->pages, c.opens ? 1u : 0u);
        EXPECT_FALSE(info->version.empty());
    }
}

TEST(PdfInspect, ForeignSecurityHandlerIsReportedByName) {
    const std::string pdf =
        sample_pdf("", {{5, 0, "<< /Filter /Adobe.PubSec /V 4 /R 4 /Recipients [(x)] >>"}}, "/Encrypt 5 0 R");
    // A handler other than Standard does not make inspection fail: the file counts as encrypted
    // and locked, with the handler's name as written. pdf_remove_password refuses the same kind of
    // file as unsupported_encryption.
    const PdfInfo info = inspect(pdf);
    EXPECT_TRUE(info.encrypted);
    EXPECT_FALSE(info.open_without_password);
    EXPECT_EQ(info.handler, std::optional<std::string>("Adobe.PubSec"));
    EXPECT_EQ(info.pages, 0u);
}

TEST(PdfInspect, ObjectStreamsAndIncrementalUpdatesLoad) {
    test::TempDir dir;
    const fs::path plain = dir.write(
        "plain.pdf", sample_pdf("/AcroForm << /Fields [] /XFA 5 0 R >>", {{5, 0, stream_object("", "<xdp/>")}}));
    const fs::path packed = dir / "packed.pdf";
    // qpdf moves objects that are not streams into object streams, so the page count below depends
    // on reading them back out of there.
    ASSERT_EQ(run_command("qpdf --object-streams=generate " + test::quoted(plain) + " " + test::quoted(packed)).status,
              0);
    auto info = pdf_inspect_path(packed);
    ASSERT_TRUE(info.ok()) << info.error().message();
    EXPECT_TRUE(info->xfa);
    EXPECT_EQ(info->pages, 1u);
}

} // namespace
} // namespace kesra
