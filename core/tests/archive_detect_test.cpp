/*
 * Writes small files of known bytes and checks what detection makes of them. The table tests send
 * each row through detected, which stores the content under the row's name and hands the path to
 * detect_archive_file; the name counts too, since equal bytes can give different formats under
 * different extensions. Other tests call the parts directly: section reader, head reader,
 * extension helper and path labels. Paths that cannot be read as regular files must fail instead
 * of yielding a format.
 */
#include "kesra/archive_detect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "identify/open_file.hpp"
#include "support/file_bytes.hpp"
#include "support/ident_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

using namespace kesra;
using namespace kesra::test;

namespace {

using F = ArchiveFormat;

Result<ArchiveFormat> detect_bytes(const TempDir& dir, std::string_view name, std::string_view content) {
    return detect_archive_file(dir.write(name, content));
}

// A failed detection records a test failure before it turns into unknown, so a row that expects
// unknown cannot pass on an error.
ArchiveFormat detected(const TempDir& dir, std::string_view name, std::string_view content) {
    const auto r = detect_bytes(dir, name, content);
    EXPECT_TRUE(r.ok()) << name;
    return r.ok() ? *r : F::unknown;
}

} // namespace

TEST(ArchiveDetect, MagicTable) {
    TempDir dir;
    const std::string ole = hex("D0 CF 11 E0 A1 B1 1A E1") + std::string(504, '\0');
    std::string tar(512, '\0');
    tar.replace(257, 5, "ustar");
    std::string gzip_over_tar = tar;
    gzip_over_tar.replace(0, 2, hex("1F 8B"));
    // An old tar header has no magic: its checksum tells it.
    std::string v7(512, '\0');
    v7.replace(0, 7, "old.txt");
    v7.replace(124, 12, "00000000012 ");
    // The header sum counts the eight checksum bytes as spaces: 8 * 32 = 256. They are still zero
    // in v7, so the loop adds nothing for them. With 717 for the name and 563 for the size field
    // the sum is 1536, octal 003000.
    unsigned sum = 8 * ' ';
    for (const char c : v7)
        sum += static_cast<unsigned char>(c);
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    std::string v7_bad_sum = v7;
    v7.replace(148, 7, std::string(field, 7));
    v7_bad_sum.replace(148, 7, "0000001");
    // A skippable frame is a magic, a four-byte little-endian length and that many bytes. In
    // skip.zst the length 2 covers AB CD, so this frame starts at byte 10; in skips.zst it follows
    // 8 + 9 = 17 bytes. Skippable frames alone stay unknown.
    const std::string zstd_frame = hex("28 B5 2F FD 20 01 09 00 00 78");
    const struct {
        // The extension settles the rows that share the ole bytes: msi, MSP and msm in either case
        // give msi, while doc or no extension gives ole_document.
        std::string_view name;
        // CD001 stands one byte into sector 16, 17 or 18 of 2048 bytes: 16 * 2048 + 1 = 32,769.
        // There it ends at 32,774, so short.iso, cut to 32,773 bytes, lacks the last character.
        std::string content;
        ArchiveFormat format;
    } cases[] = {
        {"empty", "", F::unknown},
        {"one", "P", F::unknown},
        {"two.gz", hex("1F 8B"), F::gzip},
        {"a.zip", hex("50 4B 03 04") + std::string(26, '\0'), F::zip},
        {"end.zip", hex("50 4B 05 06") + std::string(18, '\0'), F::zip},
        {"span.zip", hex("50 4B 07 08"), F::zip},
        {"pk", "PK", F::unknown},
        {"a.7z", hex("37 7A BC AF 27 1C 00 04"), F::seven_zip},
        {"cut.7z", hex("37 7A BC AF 27"), F::unknown},
        {"a.rar", hex("52 61 72 21 1A 07 00"), F::rar},
        {"a5.rar", hex("52 61 72 21 1A 07 01 00"), F::rar},
        {"a.bz2", "BZh9", F::bzip2},
        {"a.xz", hex("FD 37 7A 58 5A 00"), F::xz},
        {"a.zst", hex("28 B5 2F FD"), F::zstd},
        {"a.cab", "MSCF", F::cab},
        {"setup.msi", ole, F::msi},
        {"patch.MSP", ole, F::msi},
        {"module.msm", ole, F::msi},
        {"letter.doc", ole, F::ole_document},
        {"noext", ole, F::ole_document},
        {"a.tar", tar, F::tar},
        {"a.tar.gz", gzip_over_tar, F::gzip},
        {"old.tar", v7, F::tar},
        {"bad-sum.tar", v7_bad_sum, F::unknown},
        {"skip.zst", hex("50 2A 4D 18 02 00 00 00 AB CD") + zstd_frame, F::zstd},
        {"skips.zst", hex("5F 2A 4D 18 00 00 00 00 53 2A 4D 18 01 00 00 00 00") + zstd_frame, F::zstd},
        {"only-skip.zst", hex("50 2A 4D 18 02 00 00 00 AB CD"), F::unknown},
        {"a.iso", placed(32'769, "CD001", 32'774), F::iso},
        {"short.iso", placed(32'769, "CD001", 32'773).substr(0, 32'773), F::unknown},
        {"b.iso", placed(34'817, "CD001"), F::iso},
        {"c.iso", placed(36'865, "CD001"), F::iso},
        {"a.lzh", hex("24 5A") + "-lh5-", F::lzh},
        {"cut.lzh", hex("24 5A") + "-lh5", F::unknown},
        {"a.arj", hex("60 EA 2A 00"), F::arj},
        {"stub.exe", "MZ" + std::string(40, '\0'), F::executable},
        {"plain.exe", standard_pe(), F::executable},
        {"random", random_bytes(1000, 3).replace(0, 2, "xy"), F::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detected(dir, c.name, c.content), c.format) << c.name;
}

// The argument of standard_pe becomes the overlay. An archive signature at its start names the
// self-extractor, and four bytes are enough, as zip4.exe shows. Installer texts are found further
// in: 103 bytes into the overlay for inno.exe. The .wixburn section name outranks the overlay,
// since burn.exe has a ZIP signature there too.
TEST(ArchiveDetect, SelfExtractorsAndInstallersByTheirOverlay) {
    TempDir dir;
    const struct {
        std::string_view name;
        // The wide texts have a zero after each letter, so their strings need explicit lengths, 2
        // * 10 = 20 and 2 * 13 = 26; without them the literal would end after the I.
        std::string content;
        ArchiveFormat format;
    } cases[] = {
        {"zip_sfx.exe", standard_pe(hex("50 4B 03 04 14 00 00 00")), F::zip_sfx},
        {"zip4.exe", standard_pe(hex("50 4B 03 04")), F::zip_sfx},
        {"sevenzip_sfx.exe", standard_pe(hex("37 7A BC AF 27 1C 00 04")), F::seven_zip_sfx},
        {"rar_sfx.exe", standard_pe(hex("52 61 72 21 1A 07 01 00")), F::rar_sfx},
        {"nsis.exe", standard_pe(hex("EF BE AD DE") + "NullsoftInst" + std::string(8, '\0')), F::nsis},
        // Three overlay bytes fall through to the installer scan of the whole image.
        {"short_overlay.exe", standard_pe("PK\x03") + "", F::executable},
        {"inno.exe", standard_pe("xyz" + std::string(100, '\0') + "Inno Setup Setup Data (6.2.0)"), F::inno_setup},
        {"inno_wide.exe", standard_pe(std::string(20, '\0') + std::string("I\0n\0n\0o\0 \0S\0e\0t\0u\0p\0", 20)),
         F::inno_setup},
        {"ishield.exe", standard_pe(std::string(7, 'x') + "InstallShield"), F::install_shield},
        {"ishield_wide.exe",
         standard_pe(std::string(7, 'x') + std::string("I\0n\0s\0t\0a\0l\0l\0S\0h\0i\0e\0l\0d\0", 26)),
         F::install_shield},
        {"burn.exe",
         pe_image({{".text", 0x200, 0x200}, {".wixburn", 0x400, 0x200}}, hex("50 4B 03 04 14 00")), F::wix_burn},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detected(dir, c.name, c.content), c.format) << c.name;
}

TEST(ArchiveDetect, PeSections) {
    const auto two = pe_read_sections(standard_pe());
    ASSERT_TRUE(two);
    EXPECT_EQ(two->names, (std::vector<std::string>{".text", ".rdata"}));
    EXPECT_EQ(two->overlay_start, 0x600u);

    const auto none = pe_read_sections(pe_image({}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->names.empty());
    EXPECT_EQ(none->overlay_start, 0u);

    // Only the first 96 of 200 section headers count.
    std::vector<PeSection> many;
    // Each section lies right behind the one before, so the overlay start tells how many headers
    // were read: the 96th ends at 0x10000 + 0x5F0 + 0x10 = 0x10600.
    for (std::uint32_t i = 0; i < 200; ++i)
        many.push_back({"s" + std::to_string(i), 0x10000 + 0x10 * i, 0x10});
    std::string image = pe_image(many);
    const auto first96 = pe_read_sections(image.substr(0, 65'536));
    ASSERT_TRUE(first96);
    EXPECT_EQ(first96->names.size(), 96u);
    EXPECT_EQ(first96->overlay_start, 0x10000u + 0x10 * 95 + 0x10);

    // An eight-byte name has no terminator.
    const auto full = pe_read_sections(pe_image({{".wixburn", 0x200, 0x10}}));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->names.front(), ".wixburn");

    // Malformed headers give nothing, never a read past the bytes.
    std::string bad_offset = standard_pe();
    // Offset 60 holds the position of the PE header. Adding its 24 bytes to 0xFFFFFFF0 in 32 bits
    // would wrap to 8 and seem to lie inside the file.
    put_le(bad_offset, 60, 0xFFFFFFF0u, 4);
    std::string not_pe = standard_pe();
    not_pe[64] = 'X';
    // The cuts fall one byte short of the 64-byte DOS header, two short of the 24-byte PE header,
    // and ten bytes into the second section header: a partial table gives nothing, not the
    // sections read so far.
    for (const std::string& s : {std::string("MZ"), standard_pe().substr(0, 63), bad_offset, not_pe,
                                 standard_pe().substr(0, 64 + 22), standard_pe().substr(0, 88 + 40 + 10)})
        EXPECT_FALSE(pe_read_sections(s)) << s.size();
    // Section ends add up in 64 bits.
    const auto wide = pe_read_sections(pe_image({{"a", 0xFFFFFFF0u, 0}}).substr(0, 128));
    ASSERT_TRUE(wide);
    std::string big = pe_image({{"a", 0, 0}});
    // A section header has its raw size at 16 and its raw offset at 20. In 32 bits their sum would
    // wrap to 0xFFFFFFFE.
    put_le(big, 88 + 16, 0xFFFFFFFFu, 4);
    put_le(big, 88 + 20, 0xFFFFFFFFu, 4);
    EXPECT_EQ(pe_read_sections(big)->overlay_start, 0x1FFFFFFFEull);
}

TEST(ArchiveDetect, ReadHead) {
    TempDir dir;
    const std::string data = random_bytes(200'000, 5);
    const auto path = dir.write("data", data);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(*read_head_64k(fd, 0, 65'536), data.substr(0, 65'536));
    EXPECT_EQ(*read_head_64k(fd, 10, 150'000), data.substr(10, 150'000));
    EXPECT_EQ(*read_head_64k(fd, 199'990, 65'536), data.substr(199'990));
    EXPECT_EQ(*read_head_64k(fd, 500'000, 65'536), "");
    ::close(fd);
    // A bad descriptor is an error, unlike an offset past the end, which gives an empty success.
    EXPECT_FALSE(read_head_64k(-1, 0, 10).ok());
}

TEST(ArchiveDetect, RefusesWhatIsNotARegularFileWithoutReadingIt) {
    TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain open of a FIFO waits for a writer and /dev/zero never ends, so a detector that did
    // not check the file type first would hang here. /dev/null would pass for an empty file.
    const std::filesystem::path paths[] = {fifo, "/dev/zero", "/dev/null", dir.path(), dir / "missing"};
    for (const auto& p : paths) {
        const auto r = detect_archive_file(p);
        ASSERT_FALSE(r.ok()) << p;
        EXPECT_EQ(r.error().code(), ErrorCode::Io) << p;
    }
}

TEST(ArchiveDetect, UnreadableFileIsAnIoError) {
    TempDir dir;
    const auto path = dir.write("secret.zip", hex("50 4B 03 04"));
    ::chmod(path.c_str(), 0);
    ::chmod(dir.path().c_str(), 0755);
    // Root can read a file whatever its mode, hence the drop of privileges. The callback gives 0
    // for a refusal and 1 for a detected format; no status means that the drop did not work.
    const auto status = run_unprivileged([&] { return detect_archive_file(path).ok() ? 1 : 0; });
    if (!status)
        GTEST_SKIP() << "cannot drop root to make the file unreadable";
    EXPECT_EQ(*status, 0);
}

TEST(ArchiveDetect, HugeExecutableReadsOnlyItsBudget) {
    TempDir dir;
    const auto path = dir.write("huge.exe", standard_pe());
    // 64 GiB of holes behind the image: the scan must stop at 8 MiB, not read them all.
    ASSERT_EQ(::truncate(path.c_str(), 64LL << 30), 0);
    EXPECT_EQ(*detect_archive_file(path), F::executable);
}

TEST(ArchiveDetect, ExtensionOfThePath) {
    using identify::ascii_extension;
    // A name without an extension gives nullopt, also when its only dot leads, while a trailing
    // dot gives an empty extension; callers can tell the two apart.
    EXPECT_EQ(ascii_extension("a/b/Setup.MSI"), "msi");
    EXPECT_EQ(ascii_extension("x.tar.gz"), "gz");
    EXPECT_EQ(ascii_extension("noext"), std::nullopt);
    EXPECT_EQ(ascii_extension(".bashrc"), std::nullopt);
    EXPECT_EQ(ascii_extension(".."), std::nullopt);
    EXPECT_EQ(ascii_extension("trailing."), "");
    EXPECT_EQ(ascii_extension("\xC3\x89T\xC3\x89.\xC3\x89XE"), "\xC3\x89xe"); // ASCII letters only
}

TEST(ArchiveDetect, DetectArchivePath) {
    TempDir dir;
    const auto zip = dir.write("a.zip", hex("50 4B 03 04") + std::string(26, '\0'));
    const auto tgz = dir.write("a.tar.gz", hex("1F 8B 08 00"));
    const auto zst = dir.write("a.zst", hex("28 B5 2F FD"));
    const auto iso = dir.write("a.iso", placed(32'769, "CD001"));
    const auto sfx = dir.write("sfx.exe", standard_pe(hex("50 4B 03 04 14 00")));
    const auto msi = dir.write("a.msi", hex("D0 CF 11 E0 A1 B1 1A E1"));
    const auto link = dir / "link.zip";
    std::filesystem::create_symlink(zip, link);
    auto one = [](const std::filesystem::path& p) { return detect_archive_path(std::span(&p, 1)); };
    EXPECT_EQ(one(zip), "ZIP");
    EXPECT_EQ(one(link), "ZIP");
    EXPECT_EQ(one(tgz), "gzip");
    EXPECT_EQ(one(zst), "Zstandard");
    // ISO images, self-extractors and MSI files are formats detection knows, yet they get no label
    // here. Errors give nullopt as well, so the caller cannot tell them apart.
    EXPECT_EQ(one(iso), std::nullopt);
    EXPECT_EQ(one(sfx), std::nullopt);
    EXPECT_EQ(one(msi), std::nullopt);
    EXPECT_EQ(one(dir.path()), std::nullopt);
    EXPECT_EQ(one(dir / "missing"), std::nullopt);
    const std::filesystem::path two[] = {zip, tgz};
    EXPECT_EQ(detect_archive_path(two), std::nullopt);
    EXPECT_EQ(detect_archive_path({}), std::nullopt);
}
