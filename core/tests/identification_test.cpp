/*
 * Checks the building blocks of an identification: the record made from a detector format, the
 * file kind by extension, the names of the enum values and the reader that limits how many bytes
 * are read. A fresh record holds only what the format itself tells; fields such as the guide stay
 * unset. The reader test is one sequence in which each step depends on the budget and position
 * left by the step before.
 */
#include "kesra/identification.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "kesra/file_signature.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
using namespace kesra::test;

TEST(Identification, FreshRecordFromADetectorFormat) {
    const Identification png = ident_from_format(*signature_format("portable_network_graphics"), Confidence::certain);
    EXPECT_EQ(png.id, "portable_network_graphics");
    EXPECT_EQ(png.name, "Portable Network Graphics");
    EXPECT_EQ(png.short_name, "PNG");
    EXPECT_EQ(png.kind, FileKind::image);
    EXPECT_EQ(png.mime, "image/png");
    EXPECT_EQ(png.extension, "png");
    EXPECT_EQ(png.confidence, Confidence::certain);
    EXPECT_TRUE(png.warnings.empty());
    EXPECT_FALSE(png.zip_container);
    // One expectation covers five fields that must be unset, so a failure does not tell which one
    // was filled.
    EXPECT_FALSE(png.encrypted || png.file_extension || png.text_encoding || png.evidence || png.reference);
    EXPECT_EQ(png.archive, nullptr);
    EXPECT_EQ(png.guide, nullptr);

    // The usual extension is the first of several; a format without a short name has none.
    EXPECT_EQ(ident_from_format(*signature_format("joint_photographic_experts_group"), Confidence::likely).extension, "jpg");
    const Identification empty = ident_from_format(empty_format(), Confidence::certain);
    // A missing short name is an unset optional, while a missing extension is an empty string.
    EXPECT_FALSE(empty.short_name);
    EXPECT_EQ(empty.extension, "");
}

TEST(Identification, KindByExtension) {
    // Extensions are matched exactly, in lower case and without the dot: "PNG", "docx2" and "exe "
    // with its space find nothing. A caller must lower-case the extension first.
    const std::pair<std::string_view, std::optional<FileKind>> cases[] = {
        {"png", FileKind::image},       {"jxl", FileKind::image},         {"3gp", FileKind::video},
        {"aif", FileKind::audio},       {"rtf", FileKind::document},      {"ods", FileKind::spreadsheet},
        {"odp", FileKind::presentation}, {"azw3", FileKind::ebook},        {"dylib", FileKind::executable},
        {"py", FileKind::script},       {"xapk", FileKind::package},      {"msi", FileKind::package},
        {"arj", FileKind::archive},     {"tzst", FileKind::compressed},   {"dmg", FileKind::disk_image},
        {"ttc", FileKind::font},        {"accdb", FileKind::database},    {"url", FileKind::text},
        {"PNG", std::nullopt},          {"", std::nullopt},               {"docx2", std::nullopt},
        {"exe ", std::nullopt},
    };
    for (const auto& [ext, kind] : cases)
        EXPECT_EQ(kind_by_extension(ext), kind) << ext;
}

TEST(Identification, WireNames) {
    EXPECT_EQ(file_kind_name(FileKind::disk_image), "disk_image");
    EXPECT_EQ(file_kind_name(FileKind::unknown), "unknown");
    EXPECT_EQ(confidence_name(Confidence::likely), "likely");
    EXPECT_EQ(ident_warning_name(IdentWarning::double_extension), "double_extension");
    EXPECT_EQ(ident_warning_name(IdentWarning::macros), "macros");
}

TEST(Identification, CappedReaderDeliversItsBudgetAndNoMore) {
    TempDir dir;
    const std::string data = random_bytes(1000, 9);
    const auto path = dir.write("data", data);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    char buffer[64];
    // The budget of 600 is spent as 500 + 50 + 50. The last byte delivered is at offset 899 of
    // 1000, so the reader stops because of the budget and not at the end of the file.
    CappedReader reader(fd, 600);
    EXPECT_EQ(*reader.read_up_to(500), data.substr(0, 500));
    EXPECT_FALSE(reader.exhausted());
    // Seeks cost nothing: the next read still gets the last 100 bytes of the budget.
    reader.seek(800);
    EXPECT_EQ(*reader.read(buffer, 50), 50u);
    EXPECT_EQ(std::string_view(buffer, 50), data.substr(800, 50));
    // Now 550 bytes are spent and 50 are left; nothing was refused yet, so the reader is not
    // exhausted.
    EXPECT_FALSE(reader.exhausted());
    // Asking for more than is left delivers the rest, and the ask past it marks the reader.
    EXPECT_EQ(*reader.read_up_to(500), data.substr(850, 50));
    EXPECT_TRUE(reader.exhausted());
    // A read after the budget is spent succeeds with zero bytes instead of failing, so a caller
    // must ask exhausted() to tell this from the end of the file.
    EXPECT_EQ(*reader.read(buffer, 1), 0u);

    // Reading to the end of the file within the budget is no exhaustion.
    CappedReader roomy(fd, 5000);
    // This reader shares the descriptor with the first one and still delivers the file from offset
    // 0.
    EXPECT_EQ(*roomy.read_up_to(5000), data);
    EXPECT_FALSE(roomy.exhausted());
    // The position counts the bytes delivered, not the 5000 asked for.
    EXPECT_EQ(roomy.position(), 1000u);
    ::close(fd);

    // Building a reader on a bad descriptor is accepted; the failure shows as an error result at
    // the first read.
    CappedReader broken(-1, 10);
    EXPECT_FALSE(broken.read_up_to(5).ok());
}
