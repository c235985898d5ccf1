// The archive listing over real archives: ZIPs laid out byte by byte for their raw names and
// counts, 7z archives made by 7zz (plain, with encrypted contents, with encrypted headers), and
// RAR archives made by the RAR archiver.
#include "kesra/archive_listing.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kesra/zip.hpp"
#include "support/ident_fixtures.hpp"
#include "support/raw_zip.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
namespace fs = std::filesystem;

namespace {

using kesra::test::sh;

// Writes or finds the archives for the tests. The fixture has the same name as the listing type,
// and inside this namespace the plain name means the fixture; the type has to be written
// kesra::ArchiveListing.
class ArchiveListing : public ::testing::Test {
protected:
    fs::path zip_of(const std::vector<test::RawZipEntry>& entries, const std::string& prefix = {}) {
        // The counter gives each archive its own name, so one test can build several without
        // overwriting an earlier one.
        const fs::path p = dir_.path() / ("z" + std::to_string(++made_) + ".zip");
        dir_.write(p.filename().string(), test::raw_zip(entries, prefix).bytes);
        return p;
    }
    // A 7z archive of a folder "docs" with two files, made by 7zz with these switches.
    fs::path seven_zip(const std::string& switches) {
        const fs::path src = dir_.path() / ("src" + std::to_string(++made_));
        fs::create_directories(src / "docs");
        dir_.write(fs::relative(src / "docs" / "a.txt", dir_.path()).string(), "alpha");
        dir_.write(fs::relative(src / "b.txt", dir_.path()).string(), "bravo bravo");
        const fs::path out = dir_.path() / ("s" + std::to_string(made_) + ".7z");
        // 7zz runs inside the source folder so that the stored paths start at docs and b.txt, not
        // at the temporary directory. EXPECT is used because ASSERT cannot return from a function
        // with a result.
        EXPECT_EQ(sh("cd '" + src.string() + "' && 7zz a -t7z " + switches + " '" + out.string() + "' ."), 0);
        return out;
    }
    static fs::path rar(const char* name) { return fs::path(KESRA_TEST_DATA) / "rar" / name; }

    test::TempDir dir_;
    int made_ = 0;
};

std::vector<std::string> paths_of(const kesra::ArchiveListing& l) {
    std::vector<std::string> out;
    for (const ListingEntry& e : l.entries)
        out.push_back(e.path);
    return out;
}

// Valid UTF-8 names stay as they are. The remaining names share one encoding: Shift_JIS if all of
// them decode with it, else code page 437. In the last case 82 A0 alone would be one hiragana
// letter, but caf E9 ends in a lead byte, so both names fall back: 82 A0 becomes é and á, and E9
// becomes Θ.
TEST_F(ArchiveListing, ZipNamesAreDecodedForTheArchiveAsAWhole) {
    struct Case {
        const char* what;
        std::vector<std::string> raw;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"Shift_JIS hiragana a", {"\x82\xA0.txt"}, {"\xE3\x81\x82.txt"}},
        {"a lead byte at the end fails Shift_JIS", {"caf\x82"}, {"caf\xC3\xA9"}},
        {"UTF-8 and Shift_JIS side by side", {"\xE6\x97\xA5.txt", "\x82\xA0"}, {"\xE6\x97\xA5.txt", "\xE3\x81\x82"}},
        {"one Latin name makes every legacy name code page 437",
         {"\x82\xA0", "caf\xE9", "ok.txt"},
         {"\xC3\xA9\xC3\xA1", "caf\xCE\x98", "ok.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<test::RawZipEntry> entries;
        for (const std::string& name : c.raw)
            entries.push_back({.name = name, .data = "x"});
        const auto listing = archive_listing_read(zip_of(entries), ArchiveFormat::zip);
        ASSERT_TRUE(listing.ok()) << listing.error().message();
        EXPECT_EQ(paths_of(*listing), c.shown);
    }
}

TEST_F(ArchiveListing, ZipFoldersSizesAndEncryption) {
    // A trailing slash or backslash marks a folder, and flag bit 0 marks an encrypted entry. The
    // slash is dropped from the shown path, while a name with backslashes keeps them. Folders have
    // no size, which becomes null in the JSON.
    const auto listing = archive_listing_read(zip_of({{.name = "docs/"},
                                                      {.name = "a\\b\\"},
                                                      {.name = "docs/x.txt", .data = "12345"},
                                                      {.name = "secret.bin", .data = "zz", .flags = 1}}),
                                              ArchiveFormat::zip);
    ASSERT_TRUE(listing.ok()) << listing.error().message();
    const std::vector<ListingEntry> expected = {
        {"docs", std::nullopt, true, false},
        {"a\\b\\", std::nullopt, true, false},
        {"docs/x.txt", 5, false, false},
        {"secret.bin", 2, false, true},
    };
    EXPECT_EQ(listing->entries, expected);
    EXPECT_EQ(listing->total, 4u);
    EXPECT_TRUE(listing->encrypted);
    EXPECT_FALSE(listing->truncated);
    EXPECT_FALSE(listing->names_hidden);
    EXPECT_EQ(archive_listing_to_json(*listing)["entries"][0].dump(),
              R"({"path":"docs","size":null,"is_dir":true,"encrypted":false})");
}

TEST_F(ArchiveListing, AtMost5000EntriesAreKeptAndTheTotalCountsAll) {
    // The three counts are the empty archive, the exact limit and one beyond it. 5000 entries are
    // not truncated; 5001 keep 5000 while the total still says 5001.
    for (const std::size_t count : {std::size_t{0}, std::size_t{5000}, std::size_t{5001}}) {
        SCOPED_TRACE(count);
        std::vector<test::RawZipEntry> entries;
        // Index 5000 exists only in the largest archive, where it is the first entry not kept. The
        // listing's encrypted flag therefore speaks for the kept entries, not for the whole
        // archive.
        for (std::size_t i = 0; i < count; ++i)
            entries.push_back({.name = "f" + std::to_string(i), .flags = static_cast<std::uint16_t>(i == 5000 ? 1 : 0)});
        const auto listing = archive_listing_read(zip_of(entries), ArchiveFormat::zip);
        ASSERT_TRUE(listing.ok()) << listing.error().message();
        EXPECT_EQ(listing->total, count);
        EXPECT_EQ(listing->entries.size(), std::min<std::size_t>(count, 5000));
        EXPECT_EQ(listing->truncated, count > 5000);
        // The one encrypted entry stands beyond the kept ones.
        EXPECT_FALSE(listing->encrypted);
        EXPECT_FALSE(listing->names_hidden);
    }
}

TEST_F(ArchiveListing, SelfExtractingZipsKeepTheirFormat) {
    // The executable goes in front of the ZIP bytes, so the reader has to find the archive behind
    // it. The listing reports the format it was asked for, not plain zip.
    const auto listing = archive_listing_read(zip_of({{.name = "in.txt", .data = "a"}}, test::standard_pe()),
                                              ArchiveFormat::zip_sfx);
    ASSERT_TRUE(listing.ok()) << listing.error().message();
    EXPECT_EQ(listing->format, ArchiveFormat::zip_sfx);
    EXPECT_EQ(paths_of(*listing), std::vector<std::string>{"in.txt"});
    EXPECT_EQ(archive_listing_to_json(*listing)["format"], "zip_sfx");
}

// One central-directory record that cannot be read leaves out its entry, not the listing; the
// answer counts it, so that the window can say the list is incomplete.
TEST_F(ArchiveListing, ADamagedCentralRecordIsLeftOutAndCounted) {
    std::string z =
        test::raw_zip({{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"}, {.name = "c.txt", .data = "c"}})
            .bytes;
    const std::string central("PK\x01\x02", 4);
    // Local headers start with PK 03 04, so the search hits central records only: the first is
    // that of a.txt, the second that of b.txt.
    const std::size_t first = z.find(central);
    const std::size_t second = z.find(central, first + 1);
    ASSERT_NE(second, std::string::npos);
    // Breaks only the signature of the record for b.txt. The listing must find its way to the
    // record of c.txt behind it, and the total counts the two entries that were read, not the
    // three that were stored.
    z[second + 2] = 'X';
    const auto listing = archive_listing_read(dir_.write("one-bad.zip", z), ArchiveFormat::zip);
    ASSERT_TRUE(listing.ok()) << listing.error().message();
    EXPECT_EQ(paths_of(*listing), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(listing->total, 2u);
    EXPECT_EQ(listing->skipped, 1u);
    EXPECT_EQ(archive_listing_to_json(*listing)["skipped"], 1);
    // Extraction still refuses the archive as a whole.
    EXPECT_FALSE(zip::Reader::open(dir_.path() / "one-bad.zip").ok());
}

TEST_F(ArchiveListing, DamagedOrOtherFilesAreRefused) {
    const std::string whole = test::raw_zip({{.name = "a.txt", .data = "abc"}}).bytes;
    // The end record of a ZIP without a comment is 22 bytes long, so this cuts off exactly that
    // record and leaves the entries whole.
    dir_.write("cut.zip", whole.substr(0, whole.size() - 22));
    // Both junk files begin with a right signature, so the failure comes from the content behind
    // it. The RAR signature ends in a zero byte, which only the explicit length 8 keeps.
    dir_.write("junk.7z", std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(40, '\x01'));
    dir_.write("junk.rar", std::string("Rar!\x1A\x07\x01\x00", 8) + std::string(30, '\x7F'));
    struct Case {
        fs::path path;
        ArchiveFormat format;
        ErrorCode code;
    };
    // The format argument decides, not the content: cut.zip asked for as gzip is
    // UnsupportedFormat, although the same file is CorruptArchive as a ZIP. Self-extracting RARs
    // cannot be listed, unlike self-extracting ZIPs. A missing file is an I/O error with either
    // reader.
    const std::vector<Case> cases = {
        {dir_.path() / "cut.zip", ArchiveFormat::zip, ErrorCode::CorruptArchive},
        {dir_.path() / "junk.7z", ArchiveFormat::seven_zip, ErrorCode::CorruptArchive},
        {dir_.path() / "junk.rar", ArchiveFormat::rar, ErrorCode::CorruptArchive},
        {dir_.path() / "cut.zip", ArchiveFormat::gzip, ErrorCode::UnsupportedFormat},
        {rar("rar5_sfx.exe"), ArchiveFormat::rar_sfx, ErrorCode::UnsupportedFormat},
        {dir_.path() / "missing.zip", ArchiveFormat::zip, ErrorCode::Io},
        {dir_.path() / "missing.7z", ArchiveFormat::seven_zip, ErrorCode::Io},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " " + std::string(archive_format_name(c.format)));
        const auto listing = archive_listing_read(c.path, c.format);
        ASSERT_FALSE(listing.ok());
        EXPECT_EQ(listing.error().code(), c.code) << listing.error().message();
        // Only damage has this fixed opening; what follows it depends on the reader and is not
        // pinned.
        if (c.code == ErrorCode::CorruptArchive) {
            EXPECT_TRUE(listing.error().message().starts_with("the archive is damaged: ")) << listing.error().message();
        }
    }
}

TEST_F(ArchiveListing, SevenZipContentAndHeaderEncryption) {
    const auto plain = archive_listing_read(seven_zip(""), ArchiveFormat::seven_zip);
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    EXPECT_EQ(plain->total, 3u);
    EXPECT_FALSE(plain->encrypted);
    for (const ListingEntry& e : plain->entries) {
        EXPECT_FALSE(e.encrypted);
        EXPECT_EQ(e.is_dir, e.path == "docs") << e.path;
        EXPECT_EQ(e.size.has_value(), !e.is_dir) << e.path;
    }

    // With open headers the names and sizes are readable without the password. The folder has no
    // data to encrypt, so only the two files are marked.
    const auto content = archive_listing_read(seven_zip("-psecret -mhe=off"), ArchiveFormat::seven_zip);
    ASSERT_TRUE(content.ok()) << content.error().message();
    EXPECT_TRUE(content->encrypted);
    EXPECT_FALSE(content->names_hidden);
    ASSERT_EQ(content->total, 3u);
    for (const ListingEntry& e : content->entries)
        EXPECT_EQ(e.encrypted, !e.is_dir) << e.path;

    // Encrypted headers are a successful listing, not an error. A total of 0 then means that
    // nothing could be read, and names_hidden tells this apart from an empty archive.
    const auto hidden = archive_listing_read(seven_zip("-psecret -mhe=on"), ArchiveFormat::seven_zip);
    ASSERT_TRUE(hidden.ok()) << hidden.error().message();
    EXPECT_TRUE(hidden->names_hidden);
    EXPECT_TRUE(hidden->encrypted);
    EXPECT_EQ(hidden->total, 0u);
    EXPECT_TRUE(hidden->entries.empty());
}

TEST_F(ArchiveListing, RarMembersAndEncryptedHeaders) {
    const auto plain = archive_listing_read(rar("rar.rar"), ArchiveFormat::rar);
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    EXPECT_FALSE(plain->encrypted);
    EXPECT_EQ(plain->total, plain->entries.size());
    // Without this flag the loop would pass even if no entry were called testdir.
    bool saw_folder = false;
    for (const ListingEntry& e : plain->entries) {
        if (e.path == "testdir") {
            saw_folder = true;
            EXPECT_TRUE(e.is_dir);
            EXPECT_FALSE(e.size);
        }
    }
    EXPECT_TRUE(saw_folder) << ::testing::PrintToString(paths_of(*plain));

    for (const char* name : {"rar4_encrypted.rar", "rar5_encrypted.rar"}) {
        SCOPED_TRACE(name);
        const auto some = archive_listing_read(rar(name), ArchiveFormat::rar);
        ASSERT_TRUE(some.ok()) << some.error().message();
        EXPECT_TRUE(some->encrypted);
        // Two of the four members are encrypted: the mark belongs to each entry, and one marked
        // entry is enough for the listing as a whole.
        ASSERT_EQ(some->entries.size(), 4u);
        for (const ListingEntry& e : some->entries)
            EXPECT_EQ(e.encrypted, e.path == "b.txt" || e.path == "d.txt") << e.path;
    }

    // Hidden names must look the same to the caller for RAR as for 7z: success, no entries and
    // both flags set.
    for (const char* name : {"rar4_encrypted_filenames.rar", "rar5_encrypted_filenames.rar", "rar_encryption_header.rar"}) {
        SCOPED_TRACE(name);
        const auto hidden = archive_listing_read(rar(name), ArchiveFormat::rar);
        ASSERT_TRUE(hidden.ok()) << hidden.error().message();
        EXPECT_TRUE(hidden->names_hidden);
        EXPECT_TRUE(hidden->encrypted);
        EXPECT_EQ(hidden->total, 0u);
        EXPECT_EQ(archive_listing_to_json(*hidden)["format"], "rar");
    }
}

} // namespace
