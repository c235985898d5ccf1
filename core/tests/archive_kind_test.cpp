// The checks around sending an archive to its source: the error of a file with no archive
// structure completed by what the file is, and which outside tools may read a format.
#include "kesra/archive_kind.hpp"

#include <gtest/gtest.h>

using namespace kesra;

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
    ASSERT_NE(got.archive_issue()->identified, nullptr);
    EXPECT_EQ(got.archive_issue()->identified->id, "portable_document_format");
    // Already identified, another reason, another code: unchanged, nothing asked.
    EXPECT_EQ(explain_unsupported_archive(got, "/x", pdf).message(), got.message());
    const CoreError method =
        CoreError::unsupported_archive(ArchiveIssue{IssueReason::method, std::nullopt, "method 98", nullptr});
    EXPECT_EQ(explain_unsupported_archive(method, "/x", pdf).message(), method.message());
    EXPECT_EQ(explain_unsupported_archive(CoreError::wrong_password(), "/x", pdf).code(), ErrorCode::WrongPassword);
    EXPECT_EQ(asked, 1);
    const FileIdentifier failing = [](const std::filesystem::path&) -> Result<Identification> {
        return CoreError::io_errno(5);
    };
    EXPECT_EQ(explain_unsupported_archive(archive_kind_text(), "/x", failing).message(),
              "unsupported archive: no archive structure found");
}

TEST(ToolSupportsFormat, FollowsTheCatalogueRow) {
    ToolRecord seven;
    seven.id = ToolId::seven_zip;
    ToolRecord inno;
    inno.id = ToolId::inno_unp;
    EXPECT_TRUE(tool_supports_format(&seven, ArchiveFormat::iso));
    EXPECT_FALSE(tool_supports_format(&inno, ArchiveFormat::iso));
    EXPECT_TRUE(tool_supports_format(&inno, ArchiveFormat::inno_setup));
    EXPECT_FALSE(tool_supports_format(nullptr, ArchiveFormat::iso));
}
