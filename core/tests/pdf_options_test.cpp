/*
 * Checks how a requested PDF output, either an exact file or a folder with a name template, is
 * turned into a plan or refused. A plan has the directory to write in and either the file or the
 * template, depending on the request. Existing files, missing directories and malformed templates
 * are refused at this point, before a job has written anything.
 */
#include "kesra/pdf_options.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/temp_dir.hpp"

namespace kesra {
namespace {

namespace fs = std::filesystem;

TEST(PdfOutputPath, ExactFile) {
    test::TempDir dir;
    const fs::path taken = dir.write("taken.pdf", "x");
    auto exists = pdf_output_path(PdfOutputFile{taken});
    ASSERT_FALSE(exists.ok());
    EXPECT_EQ(exists.error().code(), ErrorCode::OutputExists);
    // A link to an existing file counts as existing.
    fs::create_symlink(taken, dir / "link.pdf");
    // The link's own name is new to the caller, but writing there would meet an existing entry.
    EXPECT_FALSE(pdf_output_path(PdfOutputFile{dir / "link.pdf"}).ok());

    auto plan = pdf_output_path(PdfOutputFile{dir / "new.pdf"});
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_EQ(plan->dir, dir.path());
    EXPECT_EQ(plan->file, dir / "new.pdf");
    // An exact file leaves no name to be worked out, so the plan has no template.
    EXPECT_FALSE(plan->name_template.has_value());

    // A name without a folder has an empty parent path, which the plan turns into "." for the
    // current directory. The odd name keeps the check from meeting a real file there.
    auto bare = pdf_output_path(PdfOutputFile{"surely-not-here-7f3a.pdf"});
    ASSERT_TRUE(bare.ok()) << bare.error().message();
    EXPECT_EQ(bare->dir, fs::path("."));

    // The message names the missing parent, not the file that was asked for.
    auto no_dir = pdf_output_path(PdfOutputFile{dir / "missing" / "new.pdf"});
    ASSERT_FALSE(no_dir.ok());
    EXPECT_EQ(no_dir.error().message(),
              "invalid argument: output directory does not exist: " + (dir / "missing").string());
}

TEST(PdfOutputPath, FolderAndTemplate) {
    test::TempDir dir;
    auto plan = pdf_output_path(PdfOutputFolder{dir.path(), "{name}_x"});
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_EQ(plan->dir, dir.path());
    // The file name is still open here, since it depends on the input.
    EXPECT_FALSE(plan->file.has_value());
    EXPECT_EQ(plan->name_template, std::optional<std::string>("{name}_x"));

    auto missing = pdf_output_path(PdfOutputFolder{dir / "nope", "{name}"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(missing.error().message(),
              "invalid argument: output directory does not exist: " + (dir / "nope").string());

    // The template is checked before the folder.
    auto bad = pdf_output_path(PdfOutputFolder{dir / "nope", "{name"});
    // Both the folder and the template are wrong in this request, so the error shows which check
    // comes first.
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), ErrorCode::InvalidArgument);
    EXPECT_NE(bad.error().message().find("file name template"), std::string::npos) << bad.error().message();

    // The path exists but is not a directory. The empty template is valid, so it is not what
    // causes the refusal.
    const fs::path file = dir.write("plain.txt", "x");
    EXPECT_FALSE(pdf_output_path(PdfOutputFolder{file, ""}).ok());
}

} // namespace
} // namespace kesra
