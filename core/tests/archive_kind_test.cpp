// The checks around sending an archive to its source: the error of a file with no archive
// structure completed by what the file is, and which outside tools may read a format.
#include "kesra/archive_kind.hpp"

#include <gtest/gtest.h>

using namespace kesra;

// The identifier is a callback that may be costly or fail, so the test counts its calls: of the
// four calls that get pdf, only the first may ask it.
TEST(ExplainUnsupportedArchive, AddsTheIdentificationToUnrecognizedOnly) {
    int asked = 0;
    const FileIdentifier pdf = [&](const std::filesystem::path&) -> Result<Identification> {
        ++asked;
        Identification id;
        id.id = "portable_document_format";
        id.name = "PDF document";
        return id;
    };
    const CoreError got = explain_unsupported_archive(archive_kind_text(), "/x/file.bin", pdf);
    EXPECT_EQ(got.message(), "unsupported archive: no archive structure found (identified as PDF document)");
    // The identification is also kept as data in the issue, not only in the message, and its
    // presence is what stops a second lookup.
    ASSERT_NE(got.archive_issue()->identified, nullptr);
    EXPECT_EQ(got.archive_issue()->identified->id, "portable_document_format");
    // Already identified, another reason, another code: unchanged, nothing asked.
    EXPECT_EQ(explain_unsupported_archive(got, "/x", pdf).message(), got.message());
    const CoreError method =
        CoreError::unsupported_archive(ArchiveIssue{IssueReason::method, std::nullopt, "method 98", nullptr});
    EXPECT_EQ(explain_unsupported_archive(method, "/x", pdf).message(), method.message());
    EXPECT_EQ(explain_unsupported_archive(CoreError::wrong_password(), "/x", pdf).code(), ErrorCode::WrongPassword);
    EXPECT_EQ(asked, 1);
    // When identification itself fails, its I/O error is dropped and the original error comes back
    // unchanged.
    const FileIdentifier failing = [](const std::filesystem::path&) -> Result<Identification> {
        return CoreError::io_errno(5);
    };
    EXPECT_EQ(explain_unsupported_archive(archive_kind_text(), "/x", failing).message(),
              "unsupported archive: no archive structure found");
}

// An archive or compressed file that identification knows and the format catalogue has no row
// for is a format we do not read; anything else identified stays an unsupported archive.
TEST(ExplainUnsupportedArchive, AnIdentifiedFormatOutsideTheCatalogueIsUnsupported) {
    // Captures by value, because the returned identifier runs after this lambda's parameters are
    // gone.
    const auto identified_as = [](std::string name, FileKind kind, const FormatInfo* row) {
        return FileIdentifier([=](const std::filesystem::path&) -> Result<Identification> {
            Identification id;
            id.id = "some_format";
            id.name = name;
            id.kind = kind;
            id.archive = row;
            return id;
        });
    };
    // The kind and the catalogue row decide together. cpio and LZ4 are an archive and a compressed
    // file without a row, so the code becomes UnsupportedFormat. The ISO image has no row either,
    // but its kind is disk_image; the damaged ZIP is an archive but has a row. Both keep
    // UnsupportedArchive.
    const struct {
        const char* name;
        FileKind kind;
        const FormatInfo* row;
        ErrorCode::Value code;
        const char* message;
    } cases[] = {
        {"cpio", FileKind::archive, nullptr, ErrorCode::UnsupportedFormat, "unsupported format: cpio (archive)"},
        {"LZ4", FileKind::compressed, nullptr, ErrorCode::UnsupportedFormat,
         "unsupported format: LZ4 (compressed file)"},
        {"ISO image", FileKind::disk_image, nullptr, ErrorCode::UnsupportedArchive,
         "unsupported archive: no archive structure found (identified as ISO image)"},
        {"Damaged ZIP", FileKind::archive, &format_info(ArchiveFormat::zip), ErrorCode::UnsupportedArchive,
         "unsupported archive: no archive structure found (identified as Damaged ZIP)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CoreError got =
            explain_unsupported_archive(archive_kind_text(), "/x", identified_as(c.name, c.kind, c.row));
        EXPECT_EQ(got.code(), c.code);
        EXPECT_EQ(got.message(), c.message);
        // The changed code must not lose the issue: both outcomes carry it with the identified
        // name.
        ASSERT_NE(got.archive_issue(), nullptr);
        ASSERT_NE(got.archive_issue()->identified, nullptr);
        EXPECT_EQ(got.archive_issue()->identified->name, c.name);
        // A format outside the catalogue has no ArchiveFormat value of its own, so the error
        // reports unknown and only the message names it.
        if (c.code == ErrorCode::UnsupportedFormat) {
            EXPECT_EQ(got.format(), ArchiveFormat::unknown);
        }
    }
}

TEST(ToolSupportsFormat, FollowsTheCatalogueRow) {
    // Only the id is set, so the answer must come from the tool's id and the format, not from
    // other fields of the record.
    ToolRecord seven;
    seven.id = ToolId::seven_zip;
    ToolRecord inno;
    inno.id = ToolId::inno_unp;
    EXPECT_TRUE(tool_supports_format(&seven, ArchiveFormat::iso));
    EXPECT_FALSE(tool_supports_format(&inno, ArchiveFormat::iso));
    EXPECT_TRUE(tool_supports_format(&inno, ArchiveFormat::inno_setup));
    // No tool at all is a valid question with the answer no, so callers may pass null.
    EXPECT_FALSE(tool_supports_format(nullptr, ArchiveFormat::iso));
}
