// Placing a staged extraction into a real destination folder under each conflict rule, with a
// real ledger for the journal and the "extract" event. Nothing the destination holds is replaced
// unless the rule is overwrite.
#include "archive/extract/placing.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <regex>

#include "support/file_bytes.hpp"
#include "support/ledger_rows.hpp"
#include "support/recording_reporter.hpp"

namespace fs = std::filesystem;
using namespace kesra;
using namespace kesra::extract;
using test::slurp;
using test::spit;

namespace {

// Sets only the modification time; UTIME_OMIT leaves the access time as it is.
void set_mtime(const fs::path& p, std::time_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Fixture that skips the unpacking: tests write the staged files themselves and hand them to
// extract_finish. options_ holds the conflict rule and stays the same across several finish calls
// in one test.
class PlacingTest : public test::LedgerRowsTest {
protected:
    void SetUp() override {
        LedgerRowsTest::SetUp();
        fs::create_directories(dest_);
    }

    // A staging folder holding `files` (relative path -> content).
    StagingFolder stage(const std::map<std::string, std::string>& files) {
        auto s = staging_create(ledger(), dest_);
        EXPECT_TRUE(s.ok()) << s.error().message();
        for (const auto& [rel, content] : files)
            spit(s->path() / rel, content);
        return std::move(s).value();
    }

    // Stages the files and places them in one go. base is the name for the new folder when the
    // options give none, and replaceable is passed on in the sink's results.
    Result<ExtractReport> finish(const std::map<std::string, std::string>& files, std::string base = "photos",
                                 std::set<std::string> replaceable = {}) {
        StagingFolder s = stage(files);
        // Copied beforehand, because extract_finish is given s itself and may change it. The check
        // after the call runs for failures as well, so each test that uses finish also proves that
        // the staging folder is gone.
        const fs::path staging = s.path();
        SinkResults sink;
        sink.replaceable = std::move(replaceable);
        auto r = extract_finish(ledger(), options_, s, std::move(sink), StagedOutput{std::nullopt, std::move(base)},
                                SourceFacts{}, reporter_, cancel_);
        EXPECT_FALSE(fs::exists(staging)) << "staging left behind";
        return r;
    }

    fs::path dest_ = dir_ / "dest";
    ExtractOptions options_;
    test::RecordingReporter reporter_;
    CancelFlag cancel_{false};
};

} // namespace

TEST_F(PlacingTest, StagingLivesInTheDestinationWithAJournal) {
    StagingFolder s = stage({});
    EXPECT_EQ(s.path().parent_path(), dest_);
    EXPECT_EQ(s.name.rfind(".kesrazip-staging-", 0), 0u);
    // The prefix has 18 characters and the unique part after it 36.
    EXPECT_EQ(s.name.size(), 18u + 36u);
    auto journals = journal_list(data_);
    ASSERT_TRUE(journals.ok());
    ASSERT_EQ(journals->size(), 1u);
    auto note = journal_read(journals->front());
    ASSERT_TRUE(note.ok());
    // The journal entry records the folder and the process that owns it, which ties a staging
    // folder found later to the run that made it.
    EXPECT_EQ(note->path, s.path());
    EXPECT_EQ(note->pid, static_cast<std::uint32_t>(::getpid()));
}

TEST_F(PlacingTest, SmartSingleFolderAndItsSecondRun) {
    options_.smart_single = true;
    // A single top-level folder keeps its own name, Photos, and is not wrapped in the base name
    // photos. The second run gets a number instead of merging into the first folder.
    auto first = finish({{"Photos/a.jpg", "1"}});
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(first->dest, dest_ / "Photos");
    auto second = finish({{"Photos/a.jpg", "2"}});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->dest, dest_ / "Photos (2)");
    EXPECT_EQ(slurp(dest_ / "Photos" / "a.jpg"), "1");
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind = 'extract'"), 2);
    EXPECT_EQ(journal_list(data_)->size(), 0u); // each staging's guard went with it
}

TEST_F(PlacingTest, TreeGetsTheArchiveNameWithoutSmartSingle) {
    // Without smart_single the base name always makes a folder, with the archive's own Photos kept
    // inside it. An empty base falls back to "extracted".
    auto r = finish({{"Photos/a.jpg", "1"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dest, dest_ / "photos");
    EXPECT_EQ(slurp(dest_ / "photos" / "Photos" / "a.jpg"), "1");
    auto unnamed = finish({{"x", "1"}}, "");
    ASSERT_TRUE(unnamed.ok());
    EXPECT_EQ(unnamed->dest, dest_ / "extracted");
}

TEST_F(PlacingTest, DestNamesTheFolder) {
    options_.dest = dest_ / "Out";
    // A given destination is the new folder itself, so the base name plays no part. An existing
    // one is left alone and the next free number is used.
    ASSERT_EQ(finish({{"x", "1"}})->dest, dest_ / "Out");
    ASSERT_EQ(finish({{"x", "2"}})->dest, dest_ / "Out (2)");
}

TEST_F(PlacingTest, SmartSingleFileFollowsTheConflictRules) {
    options_.smart_single = true;
    spit(dest_ / "a.txt", "mine");
    auto r = finish({{"a.txt", "new"}});
    ASSERT_TRUE(r.ok());
    // The number goes before the extension. Choosing a free name is not counted as a conflict, so
    // conflicts stays empty.
    EXPECT_EQ(r->dest, dest_ / "a (2).txt");
    EXPECT_EQ(slurp(dest_ / "a.txt"), "mine");
    EXPECT_FALSE(r->conflicts.any());
}

TEST_F(PlacingTest, FlatPlacesInNameOrderUnderFreeNames) {
    options_.flat = true;
    spit(dest_ / "a", "mine");
    // Flat placing adds no folder for the archive but keeps the folders inside it, as sub/c shows.
    // Only the name already taken gets a number.
    auto r = finish({{"b", "B"}, {"a", "A"}, {"sub/c", "C"}});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->dest, dest_);
    EXPECT_EQ(slurp(dest_ / "a"), "mine");
    EXPECT_EQ(slurp(dest_ / "a (2)"), "A");
    EXPECT_EQ(slurp(dest_ / "b"), "B");
    EXPECT_EQ(slurp(dest_ / "sub" / "c"), "C");
}

TEST_F(PlacingTest, RenameOldMovesTheExistingFileAside) {
    options_.flat = true;
    options_.on_conflict = ConflictRule::rename_old;
    spit(dest_ / "report.pdf", "old");
    auto r = finish({{"report.pdf", "new"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->conflicts.renamed_old, 1u);
    EXPECT_EQ(slurp(dest_ / "report.pdf"), "new");
    const auto names = test::folder_names(dest_);
    ASSERT_EQ(names.size(), 2u);
    // The file moved aside gets a date and time in its name. It comes first in the list because a
    // space sorts before a dot.
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(report \(old \d{8}-\d{6}\)\.pdf)"))) << names[0];
    EXPECT_EQ(slurp(dest_ / names[0]), "old");
}

TEST_F(PlacingTest, OverwriteOnlyNewerNeedsMoreThanTwoSeconds) {
    options_.flat = true;
    options_.on_conflict = ConflictRule::overwrite;
    options_.overwrite_only_newer = true;
    // Two seconds later still counts as the same age and is reported as not_newer; three seconds
    // replaces the file.
    for (const int later : {2, 3}) {
        spit(dest_ / "f", "old");
        set_mtime(dest_ / "f", 1'000'000'000);
        // Staged by hand instead of through finish, because the time must be set between writing
        // the file and placing it.
        StagingFolder s = stage({{"f", "new"}});
        set_mtime(s.path() / "f", 1'000'000'000 + later);
        auto r =
            extract_finish(ledger(), options_, s, SinkResults{}, StagedOutput{}, SourceFacts{}, reporter_, cancel_);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(slurp(dest_ / "f"), later == 2 ? "old" : "new");
        EXPECT_EQ(r->conflicts.not_newer, later == 2 ? 1u : 0u);
        EXPECT_EQ(r->conflicts.overwritten, later == 2 ? 0u : 1u);
    }
    // A staged file without a time of its own is never newer.
    spit(dest_ / "g", "old");
    set_mtime(dest_ / "g", 1'000'000'000);
    // The file was written just now, so its time on disk is far later than the existing one's.
    // Listing it in replaceable is what keeps that time from counting.
    auto untimed = finish({{"g", "new"}}, "x", {"g"});
    ASSERT_TRUE(untimed.ok());
    EXPECT_EQ(slurp(dest_ / "g"), "old");
}

TEST_F(PlacingTest, ConfirmedOverwriteRemembersApplyToAll) {
    options_.flat = true;
    options_.on_conflict = ConflictRule::overwrite;
    options_.overwrite_confirm = true;
    // The true makes the answer apply to all: only a is asked about, yet both files are skipped.
    reporter_.conflict_answer = {ConflictChoice::skip, true};
    spit(dest_ / "a", "1");
    spit(dest_ / "b", "2");
    auto r = finish({{"a", "x"}, {"b", "y"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(reporter_.conflicts, (std::vector<std::string>{"a"}));
    EXPECT_EQ(r->conflicts.skipped, 2u);
    EXPECT_EQ(slurp(dest_ / "a"), "1");
    EXPECT_EQ(slurp(dest_ / "b"), "2");

    // The remembered answer lasted for one finish call; the next one asks again and gets this new
    // answer.
    reporter_.conflict_answer = {ConflictChoice::overwrite, false};
    auto o = finish({{"a", "x"}});
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(slurp(dest_ / "a"), "x");
    EXPECT_EQ(o->conflicts.overwritten, 1u);
}

TEST_F(PlacingTest, CancelDuringTheQuestionReplacesNothing) {
    options_.flat = true;
    options_.on_conflict = ConflictRule::overwrite;
    options_.overwrite_confirm = true;
    reporter_.conflict_answer = {ConflictChoice::overwrite, false};
    spit(dest_ / "a", "mine");
    // The flag is already up while the answer would allow the overwrite, so this shows that
    // cancelling wins over the answer.
    cancel_ = true;
    auto r = finish({{"a", "x"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(slurp(dest_ / "a"), "mine");
}

TEST_F(PlacingTest, FolderInTheWayGivesTheFileANumber) {
    options_.flat = true;
    options_.on_conflict = ConflictRule::overwrite;
    // A folder holds the file's name. Even the overwrite rule does not replace a folder with a
    // file, so the file takes a number and no conflict is counted.
    fs::create_directories(dest_ / "a.txt");
    auto r = finish({{"a.txt", "x"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(slurp(dest_ / "a (2).txt"), "x");
    EXPECT_FALSE(r->conflicts.any());
}

TEST_F(PlacingTest, SlowAllNumbersTaken) {
    options_.flat = true;
    spit(dest_ / "a.txt", "");
    // Takes the plain name and every number from 2 to 9999. The search gives up there with an
    // error rather than going on to 10000 or replacing a file.
    for (int n = 2; n <= 9999; ++n)
        spit(dest_ / ("a (" + std::to_string(n) + ").txt"), "");
    auto r = finish({{"a.txt", "x"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "internal error: could not find a free destination name");
}

// Only the last extension goes, so archive.tar.gz keeps its .tar. A leading dot does not start an
// extension, and a path without a file name gives an empty stem.
TEST(ArchiveFileStem, CutsAtTheLastDot) {
    EXPECT_EQ(archive_file_stem("/x/archive.tar.gz"), "archive.tar");
    EXPECT_EQ(archive_file_stem("/x/.hidden"), ".hidden");
    EXPECT_EQ(archive_file_stem("/x/README"), "README");
    EXPECT_EQ(archive_file_stem("/"), "");
}
