/*
 * Checks the handling of outside programs: where they are looked for, how a version is read from
 * their bytes, how a record of file hashes is made and compared, and how a checked program is
 * started. The later tests follow one path: tool_record_build makes the pins, tool_record_matches
 * or tool_open_checked compares them with the disk, and tool_spawn starts what was opened. A
 * change made after pinning must be noticed, and one made after opening must not alter what runs.
 * Planted files live in temporary folders; two tests read an installed 7zz and are skipped without
 * it.
 */
#include "kesra/tools.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kesra/crypto.hpp"
#include "support/env_guard.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
using kesra::test::EnvGuard;
using kesra::test::TempDir;
namespace fs = std::filesystem;

namespace {

const ToolInfo& seven_zip() {
    return tool_info(ToolId::seven_zip);
}

// A file that passes the executable test without being a script: ELF magic, then the given bytes.
fs::path write_binary(const TempDir& tmp, const fs::path& rel, std::string_view body = {}) {
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape. The length 8 is given because the last byte is a NUL, which would otherwise be lost.
    const auto p = tmp.write(rel, std::string("\x7f"
                                              "ELF\2\1\1\0",
                                              8) +
                                      std::string(body));
    // Set after writing, since a newly written file has no execute bit and the search would pass
    // it over.
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return p;
}

fs::path write_with_mode(const TempDir& tmp, const fs::path& rel, std::string_view content, fs::perms mode) {
    const auto p = tmp.write(rel, content);
    // Replaces the whole mode, so the bits on disk are those of the table row and do not depend on
    // the umask.
    fs::permissions(p, mode);
    return p;
}

int wait_exit(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only then is it tried again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, which no exit status (0 to 255) can equal. Call this
    // once per child, as the wait also removes its process entry.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(ToolRegistry, RowsAndWireNames) {
    const auto& sz = tool_info(ToolId::seven_zip);
    EXPECT_EQ(sz.name, "7-Zip");
    EXPECT_EQ(sz.exe, "7zz");
    ASSERT_EQ(sz.names.size(), 2u);
    EXPECT_EQ(sz.names[0], "7zz");
    EXPECT_EQ(sz.names[1], "7z");
    ASSERT_EQ(sz.companions.size(), 1u);
    EXPECT_EQ(sz.companions[0], "7z.so");
    // Versions are pairs of major and minor number, so 25.00 is {25, 0} and the 7.13 below is {7,
    // 13}, not a decimal fraction.
    EXPECT_EQ(sz.min_version, (ToolVersion{25, 0}));
    EXPECT_TRUE(sz.available);

    const auto& ur = tool_info(ToolId::un_rar);
    EXPECT_EQ(ur.name, "UnRAR (RARLAB)");
    EXPECT_EQ(ur.min_version, (ToolVersion{7, 13}));
    EXPECT_TRUE(ur.companions.empty());

    const auto& iu = tool_info(ToolId::inno_unp);
    EXPECT_EQ(iu.exe, "innounp.exe");
    EXPECT_FALSE(iu.min_version);
    EXPECT_FALSE(iu.available);
    // Compares addresses: an id cast from 7 must give the very row of inno_unp, not an equal copy
    // or a read outside the table.
    EXPECT_EQ(&tool_info(static_cast<ToolId>(7)), &iu);

    // Each row's id must survive the way to its wire name and back; a new tool whose name is
    // missing in one direction fails here.
    for (const ToolInfo& row : tool_registry()) {
        EXPECT_EQ(tool_id_from_name(tool_id_name(row.id)), row.id);
        EXPECT_TRUE(row.url.starts_with("https://"));
    }
    EXPECT_EQ(tool_id_name(ToolId::un_rar), "un_rar");
    // The lookup is exact: neither a name close to the product's nor the right one in other letter
    // case is accepted.
    EXPECT_FALSE(tool_id_from_name("7zip"));
    EXPECT_FALSE(tool_id_from_name("Seven_Zip"));
    EXPECT_EQ(tool_id_names().size(), 3u);
    // The catalogue names its tools by id; the registry resolves them.
    EXPECT_EQ(tool_info(format_info(ArchiveFormat::inno_setup).tools[0]).name, "innounp");
}

// Two things decide: some execute bit must be set, and the content must not begin with "#!".
// Nothing asks for a known binary format, so an empty file, a lone "#" and "# !" pass. An execute
// bit for others alone is enough.
TEST(ToolExecutableTest, Table) {
    TempDir tmp;
    const auto rwx = fs::perms::owner_all;
    const auto rw = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        const char* name;
        std::string content;
        fs::perms mode;
        bool expected;
    };
    const Case cases[] = {
        {"script", "#!/bin/sh\necho hi\n", rwx, false},
        {"empty", "", rwx, true},
        {"one-byte", "#", rwx, true},
        {"binary",
         "\x7f"
         "ELF",
         rwx, true},
        {"hash-space", "# !", rwx, true},
        {"no-exec-bit",
         "\x7f"
         "ELF",
         rw, false},
        {"other-exec-only",
         "\x7f"
         "ELF",
         rw | fs::perms::others_exec, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_is_binary_executable(write_with_mode(tmp, c.name, c.content, c.mode)), c.expected)
            << c.name;
    // A path that does not exist gives a plain false, so callers need no check of their own before
    // asking.
    EXPECT_FALSE(tool_is_binary_executable(tmp / "missing"));
}

// The accepted form is "7-Zip ", perhaps one lower-case letter in brackets, a major number of one
// or two digits, a dot, a minor number of two digits and then " (". So 25.01 becomes {25, 1},
// while 25.1, 25.001 and 125.01 are refused. A failed match does not end the search: in "cannot
// find the code; 7-Zip 26.02 (arm64)" the second mention counts.
TEST(ToolVersion, BannerTable) {
    TempDir tmp;
    struct Case {
        const char* bytes;
        std::optional<ToolVersion> expected;
    };
    const Case cases[] = {
        {"..7-Zip (z) 25.01 (x64) : Copyright", ToolVersion{25, 1}},
        {"7-Zip 25.01 (x64)", ToolVersion{25, 1}},
        {"7-Zip (a) 24.09 (x64)", ToolVersion{24, 9}},
        {"7-Zip 9.20 (x86)", ToolVersion{9, 20}},
        {"7-Zip 25.1 (x64)", std::nullopt},
        {"7-Zip 125.01 (x64)", std::nullopt},
        {"7-Zip 25.001 (x64)", std::nullopt},
        {"7-Zip (Z) 25.01 (x64)", std::nullopt},
        {"7-Zip  25.01 (x64)", std::nullopt},
        {"7-Zip 25.01 x64", std::nullopt},
        {"7-Zip 25.01", std::nullopt},
        {"7-Zip cannot find the code; 7-Zip 26.02 (arm64)", ToolVersion{26, 2}},
        {"7-Zip 3.1 (x) then 7-Zip (q) 1.00 (a)", ToolVersion{1, 0}},
        {"7-zip 25.01 (x64)", std::nullopt},
        {"", std::nullopt},
    };
    // Numbers the files, as the banners themselves hold characters that make poor file names.
    int i = 0;
    for (const auto& c : cases) {
        const auto p = tmp.write("v" + std::to_string(i++), c.bytes);
        EXPECT_EQ(tool_detect_7zip_version(p), c.expected) << c.bytes;
    }
    EXPECT_FALSE(tool_detect_7zip_version(tmp / "missing"));
}

TEST(ToolVersion, OnlyTheFirst64MiBAreSearched) {
    TempDir tmp;
    // 64 shifted left by 20 bits is 67,108,864 bytes.
    constexpr off_t kLimit = 64 << 20;
    constexpr std::string_view kBanner = "7-Zip 25.01 (x64)";
    auto file_with_banner_at = [&](const char* name, off_t at) {
        const auto p = tmp / name;
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        // Writing at an offset leaves a hole before it that reads as zeros, so a file of more than
        // 64 MiB costs little time and, where the file system keeps holes, little disk space.
        EXPECT_EQ(::pwrite(fd, kBanner.data(), kBanner.size(), at), static_cast<ssize_t>(kBanner.size()));
        ::close(fd);
        return p;
    };
    // The banner is 17 bytes long, so it starts at 67,108,847 and its last byte is the last one
    // searched. The straddling case below has just its first 8 bytes, "7-Zip 25", within the
    // limit.
    EXPECT_EQ(
        tool_detect_7zip_version(file_with_banner_at("inside", kLimit - static_cast<off_t>(kBanner.size()))),
        (ToolVersion{25, 1}));
    // The banner straddles the limit: the bytes after it are not read.
    EXPECT_FALSE(tool_detect_7zip_version(file_with_banner_at("straddling", kLimit - 8)));
    EXPECT_FALSE(tool_detect_7zip_version(file_with_banner_at("after", kLimit + 10)));
}

TEST(ToolVersion, RealSevenZipBannerMatchesItsOwnOutput) {
    if (!fs::exists("/usr/bin/7zz"))
        GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
    const auto v = tool_detect_7zip_version("/usr/bin/7zz");
    ASSERT_TRUE(v);
    const std::string header = test::sh_output("/usr/bin/7zz i 2>/dev/null");
    // The blank before and the " (" after make the whole number match; without the blank a wrongly
    // read 5.01 would be found inside 25.01.
    EXPECT_NE(header.find(" " + tool_version_text(v->major, v->minor) + " ("), std::string::npos) << header;
}

// The minor number is filled up to two digits but not cut: 1 gives "01" and 100 stays "100". This
// matches the two-digit form of the banners, so 25.1 is not shown for version 25.01.
TEST(ToolVersion, TextsAndFloor) {
    EXPECT_EQ(tool_version_text(25, 1), "25.01");
    EXPECT_EQ(tool_version_text(9, 20), "9.20");
    EXPECT_EQ(tool_version_text(0, 0), "0.00");
    EXPECT_EQ(tool_version_text(65535, 100), "65535.100");
    EXPECT_EQ(tool_version_unknown(), "(unknown version)");

    struct Case {
        ToolId tool;
        std::optional<ToolVersion> found;
        bool ok;
    };
    // The major number is compared first, so 8.0 passes a floor of 7.13 although its minor number
    // is smaller. An unknown version fails where the row has a floor and passes for inno_unp,
    // which has none.
    const Case cases[] = {
        {ToolId::seven_zip, ToolVersion{24, 9}, false}, {ToolId::seven_zip, ToolVersion{25, 0}, true},
        {ToolId::seven_zip, ToolVersion{26, 0}, true},  {ToolId::seven_zip, std::nullopt, false},
        {ToolId::un_rar, ToolVersion{7, 12}, false},    {ToolId::un_rar, ToolVersion{7, 13}, true},
        {ToolId::un_rar, ToolVersion{8, 0}, true},      {ToolId::un_rar, std::nullopt, false},
        {ToolId::inno_unp, std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_version_ok(tool_info(c.tool), c.found), c.ok) << tool_id_name(c.tool);
}

// The fingerprint is the SHA-256 of the content as 64 lower-case hex digits; the spelling matters
// because pins are compared as text.
TEST(ToolFingerprint, HashesWholeFiles) {
    TempDir tmp;
    EXPECT_EQ(*tool_fingerprint(tmp.write("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(*tool_fingerprint(tmp.write("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Several blocks and a short last one.
    std::string big(3 * 65536 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not divide 65,536: each further block of
    // that size starts 25 places later in it. Blocks read twice, left out or swapped would
    // therefore change the hash, which a file of zeros could not show for a swap.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 % 251);
    EXPECT_EQ(*tool_fingerprint(tmp.write("big", big)), crypto::sha256_hex(crypto::as_bytes(big)).value());

    const auto missing = tool_fingerprint(tmp / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::Io);
    // The system's error number is kept beside the general Io code, so a caller can tell an absent
    // file from one that cannot be read.
    EXPECT_EQ(missing.error().cause()->os_error, ENOENT);
    // A folder opens but cannot be read.
    const auto folder = tool_fingerprint(tmp.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().cause()->os_error, EISDIR);
}

TEST(ToolFingerprint, AgreesWithSha256sumOnTheRealTool) {
    if (!fs::exists("/usr/bin/7zz"))
        GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
    const std::string out = test::sh_output("sha256sum /usr/bin/7zz");
    // sha256sum prints the 64 hex digits first and the path after them; a failed command gives
    // less, and substr would then hide the reason.
    ASSERT_GE(out.size(), 64u);
    EXPECT_EQ(*tool_fingerprint("/usr/bin/7zz"), out.substr(0, 64));
    const auto pins = tool_record_build(seven_zip(), "/usr/bin/7zz");
    ASSERT_TRUE(pins.ok());
    EXPECT_EQ(pins->front(), (PinnedFile{"7zz", out.substr(0, 64)}));
}

// A 7-Zip folder with its companion; tools found as "7z" are pinned under "7zz".
struct PinnedSevenZip {
    // A constructor cannot use ASSERT, so a failed build just leaves `stored` empty. An empty
    // record does not match, and the tests that first expect a match then fail there.
    PinnedSevenZip() {
        exe = write_binary(tmp, "7zip/7z", "v1");
        so = tmp.write("7zip/7z.so", "library");
        auto built = tool_record_build(seven_zip(), exe);
        if (built.ok())
            stored = *built;
    }
    // Reads the disk anew at each call, so a test may change files, the paths or `stored` between
    // two calls and see the effect.
    bool matches() const { return tool_record_matches(seven_zip(), exe, stored); }

    // Owned by the object: a new object means a new folder, and the files go when it does.
    TempDir tmp;
    fs::path exe, so;
    std::vector<PinnedFile> stored;
};

// GoogleTest builds a fixture object for each test, so changes to the files or the record do not
// reach the next one. The struct is kept apart from the fixture because ToolPinMatch makes one per
// table row.
class ToolPins : public ::testing::Test, protected PinnedSevenZip {};

TEST_F(ToolPins, ExecutableFirstThenCompanions) {
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, "7zz");
    EXPECT_EQ(stored[0].sha256, *tool_fingerprint(exe));
    EXPECT_EQ(stored[1].name, "7z.so");
    EXPECT_EQ(stored[1].sha256, crypto::sha256_hex(crypto::as_bytes("library")).value());
    EXPECT_TRUE(matches());
}

// Besides the files, the record itself must be exactly what a new build would give: the same pins
// in the same order, under the registry's names and with hashes in lower case. Renaming the first
// pin to "7z", the real file name here, therefore breaks the match as well.
TEST(ToolPinMatch, AnyChangeMeansChanged) {
    struct Case {
        const char* name;
        std::function<void(PinnedSevenZip&)> change;
    };
    const Case cases[] = {
        {"companion vanished", [](PinnedSevenZip& t) { fs::remove(t.so); }},
        {"companion changed", [](PinnedSevenZip& t) { t.tmp.write("7zip/7z.so", "library2"); }},
        {"companion became a folder",
         [](PinnedSevenZip& t) {
             fs::remove(t.so);
             fs::create_directory(t.so);
         }},
        {"executable changed", [](PinnedSevenZip& t) { write_binary(t.tmp, "7zip/7z", "v2"); }},
        {"executable vanished", [](PinnedSevenZip& t) { fs::remove(t.exe); }},
        {"list reordered", [](PinnedSevenZip& t) { std::swap(t.stored[0], t.stored[1]); }},
        {"pin renamed", [](PinnedSevenZip& t) { t.stored[0].name = "7z"; }},
        {"hash in upper case",
         [](PinnedSevenZip& t) {
             // toupper needs a value in the range of unsigned char, hence the inner cast. The
             // digits stay as they are and the letters a to f change.
             for (char& c : t.stored[0].sha256)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }},
        {"pin added", [](PinnedSevenZip& t) { t.stored.push_back(t.stored[1]); }},
        {"record without pins", [](PinnedSevenZip& t) { t.stored.clear(); }},
    };
    for (const auto& c : cases) {
        // Built anew for each case, since the changes delete or overwrite files and would
        // otherwise add up.
        PinnedSevenZip tool;
        // Shows that the record matched before the change, so the refusal after it comes from that
        // change.
        ASSERT_TRUE(tool.matches()) << c.name;
        c.change(tool);
        EXPECT_FALSE(tool.matches()) << c.name;
    }
}

// The companion is optional when the record is made, but its absence is part of what was recorded:
// one pin no longer fits once a second file lies beside the executable.
TEST_F(ToolPins, CompanionAppearingLaterIsAChange) {
    fs::remove(so);
    auto without = tool_record_build(seven_zip(), exe);
    ASSERT_TRUE(without.ok());
    ASSERT_EQ(without->size(), 1u);
    stored = *without;
    EXPECT_TRUE(matches());
    tmp.write("7zip/7z.so", "library");
    EXPECT_FALSE(matches());
}

TEST_F(ToolPins, CompanionLinkIsFollowedAndFolderLeftOut) {
    fs::remove(so);
    const auto real = tmp.write("elsewhere/lib", "library");
    fs::create_symlink(real, so);
    auto linked = tool_record_build(seven_zip(), exe);
    ASSERT_TRUE(linked.ok());
    // Equal to the record of the plain file, since the link's target holds the same "library" and
    // the pin carries the companion's name, not the target's.
    EXPECT_EQ(*linked, stored);

    // A folder under the companion's name is treated as no companion, leaving the executable's pin
    // alone. Against a record that already has both pins the same folder counts as a change, as
    // ToolPinMatch shows.
    fs::remove(so);
    fs::create_directory(so);
    auto folder = tool_record_build(seven_zip(), exe);
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(folder->size(), 1u);
}

// "7z" has an empty parent path, yet the companion must still be found beside it; equality with
// `stored` proves that both pins were made.
TEST_F(ToolPins, BarePathUsesTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(exe.parent_path());
    auto pins = tool_record_build(seven_zip(), "7z");
    // The current folder belongs to the whole process, so it is put back before an assertion can
    // leave the test early.
    fs::current_path(before);
    ASSERT_TRUE(pins.ok());
    EXPECT_EQ(*pins, stored);
}

// Unlike a companion, the executable cannot be left out: a folder in its place fails the whole
// build.
TEST_F(ToolPins, UnreadableExecutableFailsWithIo) {
    fs::remove(exe);
    fs::create_directory(exe);
    const auto r = tool_record_build(seven_zip(), exe);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Io);
}

// Candidates come from the APPIMAGE folder's "tools" and from $HOME/.local/bin first; the system
// folders that follow hold whatever this machine has installed.
TEST(ToolSearch, FindsBinariesInOrderAndNeverOnPath) {
    TempDir tmp;
    write_binary(tmp, "app/tools/7zz", "7-Zip (z) 25.01 (x64)");
    tmp.write("app/tools/7z", "#!/bin/sh\n");
    // Made executable on purpose, so that its "#!" start is the one reason for leaving it out.
    fs::permissions(tmp / "app/tools/7z", fs::perms::owner_all);
    write_binary(tmp, "home/.local/bin/7zz", "7-Zip (a) 24.09 (x64)");
    fs::create_symlink(tmp / "app/tools/7zz", tmp / "home/.local/bin/7z");
    write_binary(tmp, "home/.local/bin/unrar");
    write_with_mode(tmp, "home/.local/bin/innounp.exe", "MZ", fs::perms::owner_all);
    // Has a newer version than the others but lies only in a folder of PATH; if PATH were
    // searched, it would turn up below and fail the folder check.
    write_binary(tmp, "path/7zz", "7-Zip 26.00 (x64)");
    EnvGuard env{{"APPIMAGE", (tmp / "app/Kesra-ZIP.AppImage").string()},
                 {"HOME", (tmp / "home").string()},
                 {"PATH", (tmp / "path").string()}};

    // The order is folder by folder, and within a folder 7zz before 7z, as in the row's names. The
    // script in app/tools gives no entry, so the second one already comes from the home folder. A
    // version below the floor is reported with version_ok false, not dropped.
    const auto found = tool_find_candidates(seven_zip());
    ASSERT_GE(found.size(), 3u);
    EXPECT_EQ(found[0].path, tmp / "app/tools/7zz");
    EXPECT_EQ(found[0].version, "25.01");
    EXPECT_TRUE(found[0].version_ok);
    EXPECT_FALSE(found[0].signer);
    EXPECT_EQ(found[1].path, tmp / "home/.local/bin/7zz");
    EXPECT_EQ(found[1].version, "24.09");
    EXPECT_FALSE(found[1].version_ok);
    // The link is kept beside its target: links are not resolved.
    EXPECT_EQ(found[2].path, tmp / "home/.local/bin/7z");
    EXPECT_EQ(found[2].version, "25.01");
    // From the fourth entry on the number depends on the machine, so just the folders are checked.
    for (std::size_t i = 3; i < found.size(); ++i) {
        const auto folder = found[i].path.parent_path();
        EXPECT_TRUE(folder == "/usr/local/bin" || folder == "/usr/bin" || folder == "/usr/lib/7zip")
            << folder;
    }

    const auto rar = tool_find_candidates(tool_info(ToolId::un_rar));
    ASSERT_GE(rar.size(), 1u);
    EXPECT_EQ(rar[0].path, tmp / "home/.local/bin/unrar");
    // The planted file holds the ELF start and no version, so the candidate is still listed but
    // cannot meet UnRAR's floor of 7.13.
    EXPECT_FALSE(rar[0].version);
    EXPECT_FALSE(rar[0].version_ok);

    // The innounp.exe planted above is executable and no script, yet nothing is offered: the
    // registry marks this tool as not available.
    EXPECT_TRUE(tool_find_candidates(tool_info(ToolId::inno_unp)).empty());
}

// An absolute APPIMAGE replaces the folder beside the running program; an unset, empty or relative
// one falls back to it. HOME adds a folder only when it is absolute, since a relative path would
// depend on the current folder.
TEST(ToolSearch, Folders) {
    TempDir tmp;
    std::error_code ec;
    // /proc/self/exe links to the running program, here the test itself, so the fallback is the
    // "tools" folder beside the test binary.
    const fs::path beside_exe = fs::read_symlink("/proc/self/exe", ec).parent_path() / "tools";
    ASSERT_FALSE(ec);
    const std::vector<fs::path> system{"/usr/local/bin", "/usr/bin"};
    struct Case {
        const char* name;
        std::optional<std::string> appimage, home;
        std::vector<fs::path> expected_head;
    };
    const Case cases[] = {
        {"appimage",
         (tmp / "x/K.AppImage").string(),
         (tmp / "h").string(),
         {tmp / "x/tools", tmp / "h/.local/bin"}},
        {"unset", std::nullopt, std::nullopt, {beside_exe}},
        {"relative appimage", "x/K.AppImage", "relative/home", {beside_exe}},
        {"empty appimage", "", "", {beside_exe}},
    };
    for (const auto& c : cases) {
        EnvGuard env{{"APPIMAGE", c.appimage}, {"HOME", c.home}};
        auto expected = c.expected_head;
        expected.insert(expected.end(), system.begin(), system.end());
        auto for_rar = tool_search_folders(tool_info(ToolId::un_rar));
        EXPECT_EQ(for_rar, expected) << c.name;
        // This folder is searched for 7-Zip and not for UnRAR, and it comes last, so one list can
        // serve both comparisons.
        expected.emplace_back("/usr/lib/7zip");
        EXPECT_EQ(tool_search_folders(seven_zip()), expected) << c.name;
    }
}

// Real programs stand in for a tool: copies of true, false and sh in a temporary folder.
class CheckedToolStart : public ::testing::Test {
protected:
    // copy_file follows links, so where /bin/sh is a link the shell's own file is copied, with its
    // execute bits.
    fs::path install(const fs::path& from, const char* name = "7zz") {
        const auto to = tmp / "bin" / name;
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to;
    }
    // On failure returns an empty list, which tool_open_checked refuses, so a broken setup cannot
    // look like a passed check.
    std::vector<PinnedFile> pin(const fs::path& exe) {
        auto pins = tool_record_build(seven_zip(), exe);
        EXPECT_TRUE(pins.ok());
        return pins.ok() ? *pins : std::vector<PinnedFile>{};
    }
    // Puts another program at the path the way an update would: a new file renamed over it.
    void swap_in(const fs::path& from, const fs::path& at) {
        // Staged in the same folder so that the rename stays within one file system and replaces
        // the name in one step. The old file is not written to: whoever holds it open still sees
        // the old content, which an overwrite in place would destroy.
        const auto staged = at.parent_path() / ".swap";
        fs::copy_file(from, staged);
        fs::rename(staged, at);
    }

    TempDir tmp;
};

TEST_F(CheckedToolStart, ProgramSwappedAfterTheCheckDoesNotRun) {
    const auto exe = install("/usr/bin/true");
    const auto pins = pin(exe);
    auto checked = tool_open_checked(seven_zip(), exe, pins, ArchiveFormat::iso);
    ASSERT_TRUE(checked.ok()) << checked.error().message();

    // Falls between the check and the start on purpose. tool_spawn must run what the check opened,
    // not what the path names by now.
    swap_in("/usr/bin/false", exe);
    auto pid = tool_spawn(*checked, {});
    ASSERT_TRUE(pid.ok()) << pid.error().message();
    // The exit status tells which program ran: true ends with 0, false with 1.
    EXPECT_EQ(wait_exit(*pid), 0) << "the swapped-in program ran instead of the checked one";

    // The next check sees the new file.
    auto again = tool_open_checked(seven_zip(), exe, pins, ArchiveFormat::iso);
    // `pins` still describes the first program, so an updated tool stays refused until a new
    // record is made for it.
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code(), ErrorCode::ExternalToolChanged);
    EXPECT_EQ(again.error().tool_changed()->tool, "7-Zip");
    EXPECT_EQ(again.error().format(), ArchiveFormat::iso);
}

// Each difference gives the same ExternalToolChanged error, even a vanished executable or an empty
// record, so a caller has one case to handle instead of several file errors.
TEST_F(CheckedToolStart, CheckRefusesChangedMissingOrUnpinnedTools) {
    const auto exe = install("/usr/bin/true");
    const auto pins = pin(exe);
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<PinnedFile> stored;
        bool ok;
    };
    const Case cases[] = {
        {"unchanged", [] {}, pins, true},
        {"executable replaced", [&] { swap_in("/usr/bin/false", exe); }, pins, false},
        {"companion appeared", [&] { tmp.write("bin/7z.so", "lib"); }, pins, false},
        {"executable gone", [&] { fs::remove(exe); }, pins, false},
        {"record without pins", [] {}, {}, false},
    };
    for (const auto& c : cases) {
        // Puts the unchanged state back before each case: a swapped or deleted executable and an
        // added companion would otherwise make the next row fail for the wrong reason. Removing an
        // absent file is no error.
        install("/usr/bin/true");
        fs::remove(tmp / "bin/7z.so");
        c.change();
        const auto r = tool_open_checked(seven_zip(), exe, c.stored, ArchiveFormat::nsis);
        // Must stop the test on a mismatch, as the lines below read an error that is there only
        // when the check failed.
        ASSERT_EQ(r.ok(), c.ok) << c.name;
        if (c.ok)
            continue;
        EXPECT_EQ(r.error().code(), ErrorCode::ExternalToolChanged) << c.name;
        EXPECT_EQ(r.error().message(), "external tool changed since it was enabled: 7-Zip") << c.name;
    }
}

TEST_F(CheckedToolStart, StartsInItsOwnGroupWithStreamsAndFolder) {
    const auto exe = install("/bin/sh");
    const auto work = tmp / "work";
    fs::create_directory(work);
    auto checked = tool_open_checked(seven_zip(), exe, pin(exe), ArchiveFormat::arj);
    ASSERT_TRUE(checked.ok());

    // Each pipe is a read end [0] and a write end [1]. With O_CLOEXEC the ends kept by the test do
    // not stay open in the started program.
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ToolLaunch launch;
    // The script reports one thing per line: its input, its working folder and its own name. With
    // no further argument after the script, $0 is the name the program was started under.
    launch.args = {"-c", "read line; echo \"$line\"; pwd; echo \"$0\""};
    launch.working_dir = work;
    launch.stdin_fd = in[0];
    launch.stdout_fd = out[1];
    auto pid = tool_spawn(*checked, launch);
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_TRUE(pid.ok()) << pid.error().message();
    // The child waits for its input, so it is alive here.
    EXPECT_EQ(::getpgid(*pid), *pid);
    ASSERT_EQ(::write(in[1], "hello\n", 6), 6);
    ::close(in[1]);

    std::string got;
    char buf[256];
    ssize_t n;
    // Ends when no write end is open any more. The test's own copy, out[1], had to be closed after
    // the start, or this would wait for ever once the child is gone.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(wait_exit(*pid), 0);
    // The last line is the path of the executable, so a tool sees its usual name even though the
    // checked file is what runs.
    EXPECT_EQ(got, "hello\n" + work.string() + "\n" + exe.string() + "\n");
}

TEST_F(CheckedToolStart, FailedStartIsReported) {
    const auto exe = install("/usr/bin/true");
    // Takes away the execute bits before pinning. Reading still works, so the pins are made and
    // the check passes; the fault shows only at the start, as ExternalTool and not as
    // ExternalToolChanged.
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
    auto checked = tool_open_checked(seven_zip(), exe, pin(exe), ArchiveFormat::lzh);
    ASSERT_TRUE(checked.ok());
    auto pid = tool_spawn(*checked, {});
    ASSERT_FALSE(pid.ok());
    EXPECT_EQ(pid.error().code(), ErrorCode::ExternalTool);
    // Names the path and the system's reason, so the failure is known in the test's process and
    // not just from a child's exit status.
    EXPECT_EQ(*pid.error().text(), "cannot start " + exe.string() + ": Permission denied (os error 13)");

    // Makes the program startable again, so the absent working folder is the one thing left that
    // can fail. The earlier `checked` is used once more: a failed start does not use it up.
    fs::permissions(exe, fs::perms::owner_all);
    ToolLaunch missing_folder;
    missing_folder.working_dir = tmp / "no-such-folder";
    auto r = tool_spawn(*checked, missing_folder);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text()->find("No such file or directory"), std::string::npos);
}
