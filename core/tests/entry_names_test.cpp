// Entry names of archives: the safe path, the repairs and refusals, and the Mac metadata test.
#include "kesra/entry_names.hpp"

#include <gtest/gtest.h>

using namespace kesra;

namespace {

// The path is the normalised form, while the name keeps redundant separators: "a//b/./c/" has the
// path "a/b/c" and an unaltered name. In these rows changed means that the name differs from the
// stored one, and tidied that a component needed repair, so turning backslashes into slashes sets
// changed alone.
struct Made {
    std::string_view stored;
    std::string_view path;
    std::string_view name;
    bool tidied;
    bool changed;
};

// The message is only the start of the expected text, since the real one goes on to name the
// entry.
struct Refused {
    std::string_view stored;
    IssueReason reason;
    std::string_view message;
};

} // namespace

TEST(SafeEntryPath, RepairsWhatIsMerelyAwkward) {
    // Device names are matched on the part before the extension, in either case and in every
    // folder level: "aux.txt" and "d/con/x" gain an underscore, as does COM with a superscript
    // one, while "COM10" and "console" are ordinary names. Trailing dots and spaces are replaced
    // one for one, so "report.. " becomes "report___".
    const Made cases[] = {
        {"docs\\readme.txt", "docs/readme.txt", "docs/readme.txt", false, true},
        {"a//b/./c/", "a/b/c", "a//b/./c/", false, false},
        {"dir/C:x", "dir/C_x", "dir/C_x", true, true},
        {"aux.txt", "_aux.txt", "_aux.txt", true, true},
        {"COM\u00B9.log", "_COM\u00B9.log", "_COM\u00B9.log", true, true},
        {"COM10", "COM10", "COM10", false, false},
        {"console", "console", "console", false, false},
        {"report.", "report_", "report_", true, true},
        {"report ", "report_", "report_", true, true},
        {"report.. ", "report___", "report___", true, true},
        {"...", "___", "___", true, true},
        {"a<b>.txt", "a_b_.txt", "a_b_.txt", true, true},
        {"x\u202Ey.txt", "x_y.txt", "x_y.txt", true, true},
        {"x\u200Dy.txt", "x\u200Dy.txt", "x\u200Dy.txt", false, false},
        {"bom\uFEFF", "bom_", "bom_", true, true},
        {"tab\there", "tab_here", "tab_here", true, true},
        {"d/con/x", "d/_con/x", "d/_con/x", true, true},
    };
    for (const Made& c : cases) {
        // The last argument is false, which shows that these repairs do not depend on it.
        auto got = safe_entry_path(c.stored, std::nullopt, false);
        ASSERT_TRUE(got.ok()) << c.stored << ": " << got.error().message();
        EXPECT_EQ(got->path, c.path) << c.stored;
        EXPECT_EQ(got->name, c.name) << c.stored;
        EXPECT_EQ(got->tidied, c.tidied) << c.stored;
        EXPECT_EQ(got->changed, c.changed) << c.stored;
    }
}

TEST(SafeEntryPath, RefusesWhatCannotBeMadeSafe) {
    // A parent step is refused even where the result would stay inside, as in "a/../b". It also
    // takes precedence over a drive prefix: "C:/../x" is reported as traversal, "C:/Windows/x" as
    // an invalid character. Names made only of dots for the current folder and separators, such as
    // "./.", count as empty.
    const Refused cases[] = {
        {"../x", IssueReason::path_traversal, "path escapes the destination"},
        {"a/../b", IssueReason::path_traversal, "path escapes the destination"},
        {"a\\..\\b", IssueReason::path_traversal, "path escapes the destination"},
        {"/etc/passwd", IssueReason::path_traversal, "absolute path"},
        {"\\server\\share", IssueReason::path_traversal, "absolute path"},
        {"\\\\srv\\s", IssueReason::path_traversal, "absolute path"},
        {"/", IssueReason::path_traversal, "absolute path"},
        {"C:/Windows/x", IssueReason::reserved_name, "invalid character in file name"},
        {"C:evil", IssueReason::reserved_name, "invalid character in file name"},
        {"C:/../x", IssueReason::path_traversal, "path escapes the destination"},
        {"", IssueReason::reserved_name, "empty entry name"},
        {".", IssueReason::reserved_name, "empty entry name"},
        {"./", IssueReason::reserved_name, "empty entry name"},
        {"./.", IssueReason::reserved_name, "empty entry name"},
        {"bad\xFF.txt", IssueReason::reserved_name, "invalid file name"},
    };
    for (const Refused& c : cases) {
        auto got = safe_entry_path(c.stored, std::nullopt, true);
        ASSERT_FALSE(got.ok()) << c.stored;
        // The code is asserted before the issue is fetched, because the checks below dereference
        // that pointer.
        ASSERT_EQ(got.error().code(), ErrorCode::UnsafeArchive) << c.stored;
        const ArchiveIssue* issue = got.error().archive_issue();
        EXPECT_EQ(issue->reason, c.reason) << c.stored;
        EXPECT_EQ(issue->message.substr(0, c.message.size()), c.message) << c.stored << ": " << issue->message;
    }
}

TEST(SafeEntryPath, RefusalNamesTheRepairedEntryEscaped) {
    auto got = safe_entry_path("x/../y", std::nullopt, false);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().archive_issue()->message, "path escapes the destination: x/../y");
    EXPECT_EQ(got.error().archive_issue()->entry, "x/../y");
    // The text is layered: the error puts "unsafe archive: " before the issue's message, which
    // already ends with the entry.
    EXPECT_EQ(got.error().message(), "unsafe archive: path escapes the destination: x/../y");

    // The direction override is replaced by an underscore before the refusal is worded, so the
    // entry reads "../_evil".
    auto bidi = safe_entry_path("../\u202Eevil", std::nullopt, false);
    ASSERT_FALSE(bidi.ok());
    EXPECT_EQ(bidi.error().archive_issue()->entry, "../_evil");
    const ArchiveIssue escaped = entry_issue(IssueReason::other, "m", "a\u202Eb");
    EXPECT_EQ(escaped.entry, "a\\u{202E}b");
    EXPECT_EQ(escaped.message, "m: a\\u{202E}b");
}

TEST(SafeEntryPath, LinkModesAreRefusedOthersPass) {
    // Octal 0120777 carries the Unix file type for a symbolic link and 0100644 the one for a
    // regular file. The name is harmless, so the refusal comes from the mode alone.
    auto link = safe_entry_path("ok.txt", 0120777, false);
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().archive_issue()->reason, IssueReason::link);
    EXPECT_EQ(link.error().archive_issue()->message, "symbolic link entry: ok.txt");
    EXPECT_TRUE(safe_entry_path("ok.txt", 0100644, false).ok());
    EXPECT_TRUE(safe_entry_path("ok.txt", std::nullopt, false).ok());
}

TEST(SafeEntryPath, ComposesOnlyWhenTidying) {
    // Two code points that canonical composition joins into the single U+304C. Composing alters
    // the name without repairing a component, hence changed but not tidied.
    const std::string decomposed = "\u304B\u3099.txt"; // ka + combining voiced mark
    auto tidy = safe_entry_path(decomposed, std::nullopt, true);
    ASSERT_TRUE(tidy.ok());
    EXPECT_EQ(tidy->path, "\u304C.txt");
    EXPECT_TRUE(tidy->changed);
    EXPECT_FALSE(tidy->tidied);
    auto kept = safe_entry_path(decomposed, std::nullopt, false);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->path, decomposed);
    EXPECT_FALSE(kept->changed);
}

// This check reports what safe_entry_path would repair: "name." is refused here, while the path
// function turns "report." into "report_". An empty optional means that the component is usable.
TEST(EntryComponentCheck, RefusesUnusableComponents) {
    EXPECT_EQ(entry_component_check("CON.txt"), "reserved device name");
    EXPECT_EQ(entry_component_check("con"), "reserved device name");
    EXPECT_EQ(entry_component_check("name."), "file name ends with a dot or space");
    EXPECT_EQ(entry_component_check("name "), "file name ends with a dot or space");
    EXPECT_EQ(entry_component_check("a:b"), "invalid character in file name");
    EXPECT_EQ(entry_component_check("console"), std::nullopt);
}

// The "._" prefix counts only on the last component, so "._dir/file" is an ordinary file. A
// backslash also separates components here, and the __MACOSX folder is matched with its exact
// case.
TEST(MacMetadataName, MatchesOnlyTheCompanionForms) {
    EXPECT_TRUE(is_mac_metadata_name("__MACOSX/x"));
    EXPECT_TRUE(is_mac_metadata_name("dir/._file"));
    EXPECT_TRUE(is_mac_metadata_name("._"));
    EXPECT_TRUE(is_mac_metadata_name("a\\._b"));
    EXPECT_FALSE(is_mac_metadata_name("._dir/file"));
    EXPECT_FALSE(is_mac_metadata_name("__macosx/x"));
    EXPECT_FALSE(is_mac_metadata_name("."));
}

// In names written on Unix a backslash is a character: repaired like the other awkward ones, so a
// name that would climb out with backslash separators stays one file inside the destination.
TEST(SafeEntryPath, BackslashAsACharacterIsRepaired) {
    // With only the slash as separator, "..\..\EVIL.TXT" is one component that merely begins with
    // dots. Its two backslashes become underscores, giving ".._.._EVIL.TXT". Likewise
    // "\server\share" is no longer absolute, unlike in the default mode.
    const Made cases[] = {
        {"a\\b.txt", "a_b.txt", "a_b.txt", true, true},
        {"..\\..\\EVIL.TXT", ".._.._EVIL.TXT", ".._.._EVIL.TXT", true, true},
        {"dir/x\\", "dir/x_", "dir/x_", true, true},
        {"\\server\\share", "_server_share", "_server_share", true, true},
    };
    for (const Made& c : cases) {
        auto got = safe_entry_path(c.stored, std::nullopt, false, Backslash::character);
        ASSERT_TRUE(got.ok()) << c.stored << ": " << got.error().message();
        EXPECT_EQ(got->path, c.path) << c.stored;
        EXPECT_EQ(got->name, c.name) << c.stored;
        EXPECT_EQ(got->tidied, c.tidied) << c.stored;
        EXPECT_EQ(got->changed, c.changed) << c.stored;
    }
    // Slashes keep their meaning in this mode, so parent steps and a leading slash are still
    // refused, and so is a drive prefix at the start.
    const Refused refused[] = {
        {"../x\\y", IssueReason::path_traversal, "path escapes the destination"},
        {"/etc\\passwd", IssueReason::path_traversal, "absolute path"},
        {"C:\\Windows", IssueReason::reserved_name, "invalid character in file name"},
    };
    for (const Refused& c : refused) {
        auto got = safe_entry_path(c.stored, std::nullopt, false, Backslash::character);
        ASSERT_FALSE(got.ok()) << c.stored;
        EXPECT_EQ(got.error().archive_issue()->reason, c.reason) << c.stored;
        EXPECT_EQ(got.error().archive_issue()->message.substr(0, c.message.size()), c.message) << c.stored;
    }
}
