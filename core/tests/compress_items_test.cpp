/*
 * Checks how a list of input paths becomes the list of items that each get their own ZIP, and how
 * entry names are made fit to show. A lone folder is replaced by its direct entries, while a lone
 * file or several inputs pass through as given. Repeats are dropped before the limit of 1000 items
 * is applied, and an empty result is an error. The last two tests cover the text side, where
 * control and invisible characters become visible escapes and listed names are also normalised.
 */
#include "kesra/compress_items.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kesra/entry_names.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
namespace fs = std::filesystem;

namespace {

// Takes the vector by value so that a test can pass a braced list of paths, which then lives until
// the call returns.
Result<std::vector<fs::path>> collect(std::vector<fs::path> inputs) {
    return collect_each_items(inputs);
}

} // namespace

TEST(CollectEachItems, OneFolderGivesItsEntriesInByteOrder) {
    test::TempDir dir;
    dir.write("photos/b.txt", "b");
    dir.write("photos/A.txt", "a");
    // A name that starts with ".kesrazip-" is left out of the listing. The bare ".kesrazip"
    // written below lacks the hyphen, so it counts as an ordinary entry.
    dir.write("photos/.kesrazip-1234.part", "tmp");
    dir.write("photos/sub/inner.txt", "i");
    dir.write("photos/.kesrazip", "short name: not ours");
    dir.write("photos/\xC3\xA9.txt", "e");
    const fs::path folder = dir / "photos";
    auto r = collect({folder});
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The order follows the first differing byte: "." is 0x2E, "A" 0x41, "b" 0x62, "s" 0x73 and
    // the accented name starts with 0xC3. The subfolder is one item and is not descended into, so
    // inner.txt does not appear.
    EXPECT_EQ(*r, (std::vector<fs::path>{folder / ".kesrazip", folder / "A.txt", folder / "b.txt",
                                         folder / "sub", folder / "\xC3\xA9.txt"}));
}

TEST(CollectEachItems, FolderReachedThroughALinkIsListed) {
    test::TempDir dir;
    dir.write("real/x", "x");
    fs::create_directory_symlink(dir / "real", dir / "link");
    auto r = collect({dir / "link"});
    ASSERT_TRUE(r.ok());
    // The item keeps the path through the link as the caller gave it, not the resolved path under
    // "real".
    EXPECT_EQ(*r, std::vector<fs::path>{dir / "link" / "x"});
}

TEST(CollectEachItems, EmptyFolders) {
    test::TempDir dir;
    // Leftover temporary files do not count as content, so this folder gives the same error as one
    // with nothing in it.
    dir.write("only-temp/.kesrazip-x", "");
    fs::create_directory(dir / "empty");
    for (const char* name : {"only-temp", "empty"}) {
        auto r = collect({dir / name});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(r.error().message(), "invalid argument: the folder is empty: " + (dir / name).string());
    }
}

// Root lists any folder, so the listing runs in a child that has dropped to nobody (65534).
TEST(CollectEachItems, UnlistableFolderIsAnIoError) {
    test::TempDir dir;
    fs::create_directory(dir / "closed");
    // The child needs search permission on the parent to reach "closed" at all. With it, the
    // EACCES can come only from listing "closed" itself.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(dir / "closed", fs::perms::none);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group must be dropped first, because after setuid the process no longer has the
        // right to call setgid. The child leaves through _exit, so neither the destructor of dir
        // nor the test framework's shutdown runs twice.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(77);
        auto r = collect_each_items(std::vector<fs::path>{dir / "closed"});
        const bool want =
            !r.ok() && r.error().code() == ErrorCode::Io && r.error().cause()->os_error == EACCES;
        ::_exit(want ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot drop root to user 65534 here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "listing an unreadable folder must fail with IO_ERROR (EACCES)";
}

TEST(CollectEachItems, OtherInputsStandForThemselves) {
    test::TempDir dir;
    const fs::path file = dir.write("x/a", "a");
    dir.write("f1/inner", "");
    dir.write("f2/inner", "");

    auto r = collect({file});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, std::vector<fs::path>{file});

    // Two folders are not expanded, and they come back in the order given, not sorted.
    r = collect({dir / "f2", dir / "f1"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (std::vector<fs::path>{dir / "f2", dir / "f1"}));

    // A missing single input is passed on; the job reports it.
    r = collect({dir / "missing"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, std::vector<fs::path>{dir / "missing"});
}

TEST(CollectEachItems, RepeatedPathsAreDroppedKeepingTheFirst) {
    // Each pair holds the inputs and the expected result. Doubled slashes, a trailing slash and an
    // inner "." are ignored in the comparison, but ".." is not resolved and letter case counts.
    // Thus "x/a/", "x/a" and "x/./a" are one path, and the first spelling is returned.
    const std::pair<std::vector<fs::path>, std::vector<fs::path>> cases[] = {
        {{"x/a", "x//a"}, {"x/a"}},         {{"x/a/", "x/a", "x/./a"}, {"x/a/"}},
        {{"./x", "x"}, {"./x", "x"}}, // a leading "." is a component of its own
        {{"/x/a", "x/a"}, {"/x/a", "x/a"}}, {{"b", "a", "b", "a", "c"}, {"b", "a", "c"}},
        {{"a/../b", "b"}, {"a/../b", "b"}}, {{"A", "a"}, {"A", "a"}},
    };
    for (const auto& [in, want] : cases) {
        auto r = collect(in);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, want) << in.front();
    }
}

TEST(CollectEachItems, Limits) {
    auto none = collect({});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "invalid argument: no input given");

    test::TempDir dir;
    fs::create_directory(dir / "many");
    for (int i = 0; i < 1000; ++i)
        dir.write("many/" + std::to_string(i), "");
    auto r = collect({dir / "many"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 1000u);

    dir.write("many/one-more", "");
    r = collect({dir / "many"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(r.error().message(), "invalid argument: 1001 items: one ZIP each is limited to 1000 at a time");

    std::vector<fs::path> inputs;
    for (int i = 0; i < 1001; ++i)
        inputs.push_back("in" + std::to_string(i));
    r = collect(inputs);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid argument: 1001 items: one ZIP each is limited to 1000 at a time");
    // The limit applies after repeats are dropped: 1001 inputs with "in0" twice leave 1000 items,
    // which is still allowed.
    inputs.back() = "in0"; // a repeat does not count
    r = collect(inputs);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 1000u);
}

TEST(NamesDisplayEscape, ControlAndInvisibleCharacters) {
    // The non-breaking space, U+200C, U+200D, U+2065 and U+206A stay as they are, which marks the
    // edges of the escaped ranges. The NUL case needs an explicit length, since a plain literal
    // would end at the NUL. A byte that is not valid UTF-8 becomes U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"\u6697\u53F7\u5316.pdf", "\u6697\u53F7\u5316.pdf"},
        {"bell\x07", "bell\\u{0007}"},
        {std::string("nul\0", 4), "nul\\u{0000}"},
        {"tab\there\n", "tab\\u{0009}here\\u{000A}"},
        {"del\x7F", "del\\u{007F}"},
        {"c1\u0085\u009F", "c1\\u{0085}\\u{009F}"},
        {"\u00A0nbsp", "\u00A0nbsp"},
        {"evil\u202Etxt.exe", "evil\\u{202E}txt.exe"},
        {"\u061C\u200B\u200E\u200F", "\\u{061C}\\u{200B}\\u{200E}\\u{200F}"},
        {"\u2028\u2029\u202A\u202D", "\\u{2028}\\u{2029}\\u{202A}\\u{202D}"},
        {"\u2060\u2066\u2069\uFEFF", "\\u{2060}\\u{2066}\\u{2069}\\u{FEFF}"},
        {"\u200C\u200D\u2065\u206A", "\u200C\u200D\u2065\u206A"},
        {"bad\xFF", "bad\uFFFD"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(names_display_escape(in), want) << want;
}

TEST(ListingEntryName, TrailingSlashesNfcAndEscaping) {
    // Every trailing slash goes, but inner slashes and a trailing backslash stay, so "/" becomes
    // an empty name. Base letter and combining mark are joined, as in "e" plus U+0301 giving
    // U+00E9, and invisible characters are escaped as in the test above.
    const std::pair<std::string, std::string> cases[] = {
        {"docs/", "docs"},
        {"a//", "a"},
        {"a\\", "a\\"},
        {"dir/sub/", "dir/sub"},
        {"e\u0301", "\u00E9"},
        {"\u30AB\u3099", "\u30AC"}, // katakana ka with a combining voiced mark
        {"zero\u200Bwidth", "zero\\u{200B}width"},
        {"caf\u0065\u0301/\u202E", "caf\u00E9/\\u{202E}"},
        {"/", ""},
        {"", ""},
        {"\xC3", "\uFFFD"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(listing_entry_name(in), want) << want;
}
