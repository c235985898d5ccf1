// The install paths an installer package's tables give its files, over packages msibuild writes:
// long names, roots, "." levels, missing and looping parents, components without a folder,
// absolute names refused, the exact entry count asked once, and the cabinets in row order.
#include <gtest/gtest.h>

#include "archive/extract/msi_layout.hpp"
#include "support/cab_fixtures.hpp"
#include "support/recording_reporter.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kesra;
using Paths = std::map<std::string, std::string>;

namespace {

class MsiLayoutTest : public ::testing::Test {
protected:
    // Writes the tables to the same p.msi on every call and reads them back, so a test can change
    // t and call again to get the layout of the new package.
    Result<extract::MsiLayout> layout(const test::MsiTables& t, std::uint64_t max_entries = 100) {
        const fs::path msi = dir_ / "p.msi";
        test::msi_build(msi, t);
        return extract::msi_read_layout(msi, max_entries, false, reporter_);
    }
    // Copies the files into a map, keyed as in the File rows, so the comparisons do not depend on
    // the order in which they are returned.
    static Paths files(const extract::MsiLayout& l) { return Paths(l.files.begin(), l.files.end()); }

    test::TempDir dir_;
    test::RecordingReporter reporter_;
};

TEST_F(MsiLayoutTest, TheDirectoryTreeGivesEachFileItsPath) {
    test::MsiTables t;
    // Each row is key, parent and name. A name may hold short|long for the target, then a colon
    // and the source name; the long target name is used, so "PROG|Program Files:SRC" gives
    // "Program Files".
    t.directories = {
        {"TARGETDIR", "", "SourceDir"}, // the root adds no folder
        {"Self", "Self", "Ignored"},    // its own parent: a root too
        {"Prog", "TARGETDIR", "PROG|Program Files:SRC"},
        {"Dot", "Prog", ".:source"}, // adds no level
        {"App", "Dot", "APP|My App"},
        {"Orphan", "Missing", "Lone"}, // a parent not in the table: its own name alone
        {"Ping", "Pong", "ping"},
        {"Pong", "Ping", "pong"},
    };
    t.components = {{"CApp", "App"},       {"CRoot", "TARGETDIR"}, {"CSelf", "Self"},
                    {"COrphan", "Orphan"}, {"CLoop", "Ping"},      {"CNone", "NoSuchDir"}};
    // app climbs App, Dot, Prog and TARGETDIR; Dot and the root add nothing, which leaves Program
    // Files/My App. Backslashes in a file name become folders, as split shows. An unknown
    // component or folder puts the file at the root.
    t.files = {
        {"app", "CApp", "APP~1.EXE|app.exe", 10},
        {"root", "CRoot", "root.txt", 5},
        {"self", "CSelf", "self.txt", -3}, // a negative size adds nothing
        {"orphan", "COrphan", "o.txt", 1},
        {"split", "CApp", "sub\\deeper\\s.txt", 1},
        {"nocomp", "Unknown", "n.txt", 1},
        {"nodir", "CNone", "d.txt", 1},
        {"loop", "CLoop", "l.txt", 0},
    };
    t.cabinets = {"#One.cab", "Two.cab", "#One.cab"};
    auto l = layout(t);
    ASSERT_TRUE(l.ok()) << l.error().message();
    // Ping and Pong are each other's parent, so the climb is cut off after 64 levels. The file's
    // own folder, ping, comes last in the path, and as 64 is even the path begins with pong.
    std::string loop;
    for (int i = 0; i < 64; ++i)
        loop += (i % 2 == 0 ? "pong/" : "ping/");
    EXPECT_EQ(files(*l), (Paths{{"app", "Program Files/My App/app.exe"},
                                {"root", "root.txt"},
                                {"self", "self.txt"},
                                {"orphan", "Lone/o.txt"},
                                {"split", "Program Files/My App/sub/deeper/s.txt"},
                                {"nocomp", "n.txt"},
                                {"nodir", "d.txt"},
                                {"loop", loop + "l.txt"}}));
    EXPECT_EQ(l->total_size, 10u + 5 + 1 + 1 + 1 + 1 + 0);
    // The repeated cabinet is kept, and so is the leading #, which marks a cabinet stored inside
    // the package.
    EXPECT_EQ(l->cabinets, (std::vector<std::string>{"#One.cab", "Two.cab", "#One.cab"}));
    EXPECT_EQ(l->folder, dir_.path());
    EXPECT_TRUE(reporter_.confirms.empty());
}

TEST_F(MsiLayoutTest, PackagesWithoutTheFolderTablesPutFilesAtTheRoot) {
    test::MsiTables t;
    t.directory_table = false;
    t.component_table = false;
    t.media_table = false;
    t.files = {{"a", "C", "A~1.TXT|alpha.txt", 2}};
    auto l = layout(t);
    ASSERT_TRUE(l.ok()) << l.error().message();
    EXPECT_EQ(files(*l), (Paths{{"a", "alpha.txt"}}));
    EXPECT_TRUE(l->cabinets.empty());

    // A package without a File table is an empty layout, not an error.
    t.file_table = false;
    auto none = layout(t);
    ASSERT_TRUE(none.ok()) << none.error().message();
    EXPECT_TRUE(none->files.empty());
}

TEST_F(MsiLayoutTest, OneUnsafeNameRefusesThePackage) {
    test::MsiTables t;
    t.directories = {{"TARGETDIR", "", "SourceDir"}, {"Up", "TARGETDIR", ".."}, {"Abs", "TARGETDIR", "/etc"}};
    t.components = {{"CUp", "Up"}, {"CAbs", "Abs"}};
    for (const char* component : {"CUp", "CAbs"}) {
        // The file's own name is harmless and its component is set on the next line, so the
        // refusal can only come from the folder above it: ".." in one pass and "/etc" in the
        // other.
        t.files = {{"ok", "CUp", "fine.txt", 1}};
        t.files[0].component = component;
        auto l = layout(t);
        ASSERT_FALSE(l.ok()) << component;
        EXPECT_EQ(l.error().code(), ErrorCode::UnsafeArchive) << component;
        ASSERT_NE(l.error().archive_issue(), nullptr);
        EXPECT_EQ(l.error().archive_issue()->reason, IssueReason::path_traversal) << component;
    }
}

TEST_F(MsiLayoutTest, TheExactCountIsAskedOnlyAboveTheLimit) {
    test::MsiTables t;
    t.files = {{"a", "C", "a", 1}, {"b", "C", "b", 1}, {"c", "C", "c", 1}};
    // Three files against a limit of three: reaching the limit is allowed without a question.
    EXPECT_TRUE(layout(t, 3).ok());
    EXPECT_TRUE(reporter_.confirms.empty());

    auto refused = layout(t, 2);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::TooManyEntries);
    // The whole table is counted before asking, hence 3 and true for an exact number, not the
    // limit of 2.
    EXPECT_EQ(reporter_.confirms, (std::vector<std::pair<std::uint64_t, bool>>{{3, true}}));

    reporter_.confirm_answer = true;
    EXPECT_TRUE(layout(t, 2).ok());
}

TEST(MsiStreamName, ValidNamesFitACompoundFileEntry) {
    EXPECT_TRUE(msi::valid_stream_name("Data1.cab"));
    // A compound file entry holds 31 UTF-16 units and a terminator. Letters pack in pairs, so 62
    // need 31 units and 63 need 32. A hyphen cannot be packed and takes a whole unit, which makes
    // 31 the most.
    EXPECT_TRUE(msi::valid_stream_name(std::string(62, 'a'))); // two packable characters to a unit
    EXPECT_FALSE(msi::valid_stream_name(std::string(63, 'a')));
    EXPECT_TRUE(msi::valid_stream_name(std::string(31, '-')));
    EXPECT_FALSE(msi::valid_stream_name(std::string(32, '-')));
    for (const char* bad : {"", "a/b", "a\\b", "a:b", "a!b"})
        EXPECT_FALSE(msi::valid_stream_name(bad)) << bad;
}

} // namespace
