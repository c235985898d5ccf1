// The write sink over a real staging folder: names that collide, the entry limit, the size and
// ratio checks before a chunk reaches the disk, times, cancellation, and links planted meanwhile.
#include "archive/extract/sink.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "kesra/entry_names.hpp"
#include "support/file_bytes.hpp"
#include "support/recording_reporter.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kesra;
using namespace kesra::extract;

namespace {

// A reader that hands out `total` bytes of `fill` in chunks of at most `chunk`.
EntryRead bytes_reader(std::uint64_t total, char fill = 'z', std::size_t chunk = kCopyBufferSize) {
    // The remaining count sits behind a shared_ptr so that the non-mutable lambda can lower it,
    // and copies of the reader go on from the same point.
    auto left = std::make_shared<std::uint64_t>(total);
    return [left, fill, chunk](std::span<std::uint8_t> out) -> Result<std::size_t> {
        // The smallest of what is left, the buffer and the chunk. With 1500 bytes and a chunk of
        // 700 the calls give 700, 700, 100 and then 0, which marks the end.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({*left, out.size(), chunk}));
        std::memset(out.data(), fill, n);
        *left -= n;
        return n;
    };
}

// Sinks from make() work on one staging folder and share the fixture's options, reporter and
// cancel flag. A test sets its limits in options_ before it calls make(); the reporter's hooks and
// the cancel flag may still change afterwards.
class SinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        fd_.reset(::open(root_.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(fd_.valid());
    }

    // The sink gets the bare descriptor while fd_ keeps ownership, so a sink must not be used
    // after the fixture closes it. The entry limit is off unless a test asks for it.
    ExtractSink make(std::optional<std::uint64_t> ratio_base = std::nullopt, bool entry_limit = false) {
        return ExtractSink(fd_.get(), SinkSetup{options_, reporter_, cancel_, ratio_base, entry_limit, true});
    }

    // An entry as a source hands it over: name check, begin, write.
    Status write(ExtractSink& sink, std::string_view stored, std::uint64_t size = 3, EntryMeta meta = {}) {
        // A name the rules refuse returns here, before the sink has counted or created anything.
        auto safe = safe_entry_path(stored, std::nullopt, options_.tidy_names);
        if (!safe.ok())
            return std::move(safe).error();
        // The sink gets both the stored name and the repaired path, with a flag telling whether
        // they differ. That lets it list renames and tell a true duplicate from two names that
        // only became equal through repair.
        sink_begin_entry(sink, stored, safe->tidied, safe->changed, safe->path);
        return sink_write_file(sink, safe->path, meta, bytes_reader(size), &sink_default_read_error);
    }

    // root_ is initialised from tmp_, so this order matters. Destruction runs the other way: fd_
    // is closed before the temporary folder goes.
    test::TempDir tmp_;
    fs::path root_ = tmp_ / "staging";
    util::UniqueFd fd_;
    ExtractOptions options_;
    test::RecordingReporter reporter_;
    CancelFlag cancel_{false};
};

// Dereferences without a check: call it only on a failure that carries an archive issue, after the
// test has asserted that the status is not ok.
const ArchiveIssue& issue_of(const Status& s) {
    return *s.error().archive_issue();
}

} // namespace

// The first spelling keeps its name and later ones get a number before the last extension, so
// A.tar.gz becomes "A.tar (2).gz". The leading dot of .BASHRC does not start an extension, so
// there the number goes at the end.
TEST_F(SinkTest, NamesDifferingInCaseGetNumbers) {
    ExtractSink sink = make();
    ASSERT_TRUE(write(sink, "Readme.txt").ok());
    ASSERT_TRUE(write(sink, "README.txt").ok());
    ASSERT_TRUE(write(sink, ".bashrc").ok());
    ASSERT_TRUE(write(sink, ".BASHRC").ok());
    ASSERT_TRUE(write(sink, "d/a.tar.gz").ok());
    // The comparison covers the whole path: this file collides with d/a.tar.gz although its folder
    // is spelled D. Only the file is numbered; the folder keeps its own spelling.
    ASSERT_TRUE(write(sink, "D/A.tar.gz").ok());
    EXPECT_TRUE(fs::exists(root_ / "Readme.txt"));
    EXPECT_TRUE(fs::exists(root_ / "README (2).txt"));
    EXPECT_TRUE(fs::exists(root_ / ".BASHRC (2)"));
    EXPECT_TRUE(fs::exists(root_ / "D" / "A.tar (2).gz"));
    const SinkResults r = sink.take_results();
    ASSERT_EQ(r.renamed.size(), 3u);
    EXPECT_EQ(r.renamed[0], (RenamedEntry{"README.txt", "README (2).txt"}));
    EXPECT_EQ(r.renamed[1], (RenamedEntry{".BASHRC", ".BASHRC (2)"}));
}

TEST_F(SinkTest, ExactDuplicateIsRefusedRepairedOneRenamed) {
    ExtractSink sink = make();
    ASSERT_TRUE(write(sink, "a.txt").ok());
    // Same stored name and no repair involved, so this is a real duplicate and is refused instead
    // of numbered.
    const Status again = write(sink, "a.txt");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(issue_of(again).reason, IssueReason::duplicate);
    EXPECT_EQ(issue_of(again).message, "duplicate entry: a.txt");

    // ("a:b.txt" would be a drive prefix, which the name rules refuse.)
    ASSERT_TRUE(write(sink, "x*b.txt").ok());
    // Both stored names are repaired to x_b.txt. Since they differ in the archive, the second is
    // numbered, and the list shows each stored name beside the final one.
    ASSERT_TRUE(write(sink, "x?b.txt").ok());
    EXPECT_TRUE(fs::exists(root_ / "x_b.txt"));
    EXPECT_TRUE(fs::exists(root_ / "x_b (2).txt"));
    const SinkResults r = sink.take_results();
    ASSERT_EQ(r.renamed.size(), 2u);
    EXPECT_EQ(r.renamed[0], (RenamedEntry{"x*b.txt", "x_b.txt"}));
    EXPECT_EQ(r.renamed[1], (RenamedEntry{"x?b.txt", "x_b (2).txt"}));
}

// The loop occupies "x (2)" to "x (9999)" with literal names, so X finds every number it could
// take in use and must fail instead of searching on. Size 0 keeps the ten thousand files cheap.
TEST_F(SinkTest, SlowTenThousandCaseFormsRunOutOfNumbers) {
    ExtractSink sink = make();
    ASSERT_TRUE(write(sink, "x", 0).ok());
    for (unsigned n = 2; n <= 9999; ++n)
        ASSERT_TRUE(write(sink, "x (" + std::to_string(n) + ")", 0).ok()) << n;
    const Status last = write(sink, "X", 0);
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(issue_of(last).reason, IssueReason::case_collision);
    EXPECT_EQ(issue_of(last).message, "too many names that differ only in case: X");
}

TEST_F(SinkTest, EntryLimitAsksOnceThenLifts) {
    options_.max_entries = 2;
    reporter_.confirm_answer = true;
    ExtractSink sink = make(std::nullopt, true);
    // The limit is 2, so the third file raises the question. The yes holds for the rest of the
    // run: the fourth and fifth files pass without another one.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(write(sink, "f" + std::to_string(i)).ok());
    ASSERT_EQ(reporter_.confirms.size(), 1u);
    EXPECT_EQ(reporter_.confirms[0], (std::pair<std::uint64_t, bool>{2, false}));

    reporter_.confirm_answer = false;
    ExtractSink strict = make(std::nullopt, true);
    // Folders count too: d1 and d1/a make 2, and d1/b would be the third. A new sink starts
    // counting from zero and has to ask again.
    ASSERT_TRUE(sink_make_dir(strict, "d1").ok());
    ASSERT_TRUE(write(strict, "d1/a").ok());
    const Status no = write(strict, "d1/b");
    ASSERT_FALSE(no.ok());
    EXPECT_EQ(no.error().code(), ErrorCode::TooManyEntries);
    EXPECT_EQ(no.error().entries()->count, 2u);
    EXPECT_FALSE(no.error().entries()->exact);
    EXPECT_FALSE(fs::exists(root_ / "d1" / "b"));
}

TEST_F(SinkTest, DeclaredSizesAreHeld) {
    ExtractSink sink = make();
    // The fields of EntryMeta are the declared size, the size in the archive and the time, each
    // optional. All 11 bytes arrive in one chunk here, so the check against 10 refuses the chunk
    // whole.
    const Status longer = write(sink, "long", 11, EntryMeta{10, std::nullopt, std::nullopt});
    ASSERT_FALSE(longer.ok());
    EXPECT_EQ(issue_of(longer).reason, IssueReason::size_mismatch);
    EXPECT_EQ(issue_of(longer).message, "entry larger than declared: long");
    EXPECT_EQ(fs::file_size(root_ / "long"), 0u); // the refused chunk never reached the disk

    // Nine bytes pass every check on the way; the shortfall shows only when the reader reports its
    // end. Hence this is damage, not a size mismatch.
    const Status shorter = write(sink, "short", 9, EntryMeta{10, std::nullopt, std::nullopt});
    ASSERT_FALSE(shorter.ok());
    EXPECT_EQ(shorter.error().code(), ErrorCode::CorruptArchive);
    EXPECT_EQ(issue_of(shorter).reason, IssueReason::truncated);
    EXPECT_EQ(issue_of(shorter).message, "entry shorter than declared (9 of 10 bytes): short");
}

TEST_F(SinkTest, TotalLimitStopsBeforeTheChunk) {
    // Two chunks fit. A third would bring the total to 3 * kCopyBufferSize, beyond the limit, and
    // is refused whole: the 5 spare bytes are not filled with part of it.
    options_.max_bytes = 2 * kCopyBufferSize + 5;
    ExtractSink sink = make();
    const Status s = write(sink, "big", 4 * kCopyBufferSize);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(issue_of(s).reason, IssueReason::size_limit);
    // The limit belongs to the archive, so the issue names no entry.
    EXPECT_EQ(issue_of(s).entry, std::nullopt);
    EXPECT_EQ(issue_of(s).message, fmt::format("archive expands beyond the {}-byte limit", 2 * kCopyBufferSize + 5));
    EXPECT_EQ(fs::file_size(root_ / "big"), 2 * kCopyBufferSize);
}

TEST_F(SinkTest, EntryRatioCountsOnlyEntriesOfOneMebibyteOrMore) {
    options_.max_ratio = 2;
    ExtractSink sink = make();
    // Two chunks are exactly twice the stored size and still allowed, as the ratio must be
    // exceeded; the third would make it 3 and is stopped before it is written.
    const Status bomb = write(sink, "bomb", 8 * kCopyBufferSize, EntryMeta{std::nullopt, kCopyBufferSize, {}});
    ASSERT_FALSE(bomb.ok());
    EXPECT_EQ(issue_of(bomb).reason, IssueReason::ratio);
    EXPECT_EQ(issue_of(bomb).message, "compression ratio above 2 (possible ZIP bomb): bomb");
    EXPECT_EQ(fs::file_size(root_ / "bomb"), 2 * kCopyBufferSize);

    // Stored in 900 KiB: never measured by itself.
    EXPECT_TRUE(write(sink, "small", 8 * kCopyBufferSize, EntryMeta{std::nullopt, 900 * 1024, {}}).ok());
}

TEST_F(SinkTest, ArchiveWideRatioBaseStopsManySmallEntries) {
    options_.max_ratio = 3;
    // Taken as it stands, a base of 1000 would allow 3000 bytes and fail the first entry. The
    // raised base keeps tiny archives from tripping the check.
    ExtractSink sink = make(std::uint64_t{1000}); // raised to 1 MiB
    Status s = ok_status();
    int written = 0;
    // Each entry claims 100 stored bytes, too few for the ratio check on single entries, so only
    // the archive-wide one can stop the loop.
    for (; written < 10 && s.ok(); ++written)
        s = write(sink, "e" + std::to_string(written), kCopyBufferSize, EntryMeta{std::nullopt, 100, {}});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(issue_of(s).reason, IssueReason::ratio);
    EXPECT_EQ(issue_of(s).message, "expands more than 3 times its size (possible decompression bomb)");
    // The loop increments before it tests the status again, so the failed fourth write is counted.
    // total_written() likewise already includes the chunk that was refused.
    EXPECT_EQ(written, 4);
    EXPECT_EQ(sink.total_written(), 4 * kCopyBufferSize);
}

TEST_F(SinkTest, TimesAreSetOrTheFileListedUntimed) {
    ExtractSink sink = make();
    // The 500 nanoseconds would be lost if the time were set in microseconds or coarser.
    ASSERT_TRUE(write(sink, "timed", 3, EntryMeta{3, std::nullopt, FileTime{1'000'000'000, 500}}).ok());
    ASSERT_TRUE(write(sink, "untimed").ok());
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "timed").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    EXPECT_EQ(sink.untimed(), (std::set<std::string>{"untimed"}));
    // The archive's mode never reaches the file.
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(SinkTest, CancelStopsBeforeTheNextChunk) {
    ExtractSink sink = make();
    // The hook runs once the first chunk is accepted, so the flag is seen before the second and
    // the file keeps exactly one chunk.
    reporter_.on_advance = [this] { cancel_ = true; };
    const Status s = write(sink, "large", 5 * kCopyBufferSize);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(fs::file_size(root_ / "large"), kCopyBufferSize);
}

// The stored name "dir?/" is repaired to dir_, which for a file would be listed as a rename; for a
// folder the list stays empty.
TEST_F(SinkTest, RepairedFolderIsNotListedAsRenamed) {
    ExtractSink sink = make();
    auto safe = safe_entry_path("dir?/", std::nullopt, false);
    ASSERT_TRUE(safe.ok());
    sink_begin_entry(sink, "dir?/", safe->tidied, safe->changed, safe->path);
    ASSERT_TRUE(sink_make_dir(sink, safe->path).ok());
    EXPECT_TRUE(fs::is_directory(root_ / "dir_"));
    // U+202E reverses the direction of the text after it and could disguise a name on screen, so
    // the list shows it as a visible escape.
    sink_skip_link(sink, "link\u202E");
    const SinkResults r = sink.take_results();
    EXPECT_TRUE(r.renamed.empty());
    EXPECT_EQ(r.skipped_links, (std::vector<std::string>{"link\\u{202E}"}));
}

TEST_F(SinkTest, LinkPlantedInStagingIsNotFollowed) {
    const fs::path outside = tmp_ / "outside";
    fs::create_directories(outside);
    // Here the link stands where a parent folder is expected. Following it would put x into
    // outside, so opening the folder has to fail.
    fs::create_directory_symlink(outside, root_ / "evil");
    ExtractSink sink = make();
    const Status s = write(sink, "evil/x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code(), ErrorCode::Io);
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove(root_ / "evil");
    test::spit(root_ / "file", "x");
    // The target does not exist, so an ordinary creating open would make it through the link.
    fs::create_symlink(outside / "target", root_ / "plain");
    EXPECT_FALSE(write(sink, "plain").ok()); // O_EXCL|O_NOFOLLOW: the link is never opened
    EXPECT_FALSE(fs::exists(outside / "target"));
}

TEST(LocalDatetime, ReadsTheFieldsInTheLocalZone) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 01:46:40 UTC on 9 September 2001 is Unix second 1'000'000'000.
    EXPECT_EQ(local_datetime_to_unix(2001, 9, 9, 1, 46, 40), 1'000'000'000);
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
    // POSIX zone strings count west of UTC as positive, so JST-9 is nine hours ahead: 10:46:40
    // there is the same instant as 01:46:40 UTC.
    EXPECT_EQ(local_datetime_to_unix(2001, 9, 9, 10, 46, 40), 1'000'000'000);
    ::unsetenv("TZ");
    ::tzset();
}

// Small files written on the pool behind the job's thread: the same tree, times and lists as one
// file at a time, and the first failure in archive order however the workers raced.
class WriteBehindTest : public SinkTest {
protected:
    // The last flag turns on writing behind the caller. An ok from sink_write_file then does not
    // yet mean the file is on disk; sink_settle has to come before a test inspects the tree. The
    // root is a parameter so that a test can use a fresh folder.
    ExtractSink make_behind(int root) {
        return ExtractSink(root, SinkSetup{options_, reporter_, cancel_, std::nullopt, false, true, true});
    }

    // Files of many sizes in a few folders, timed and not, a large one among them.
    void write_mixed(ExtractSink& sink) {
        for (int i = 0; i < 400; ++i) {
            // For example i = 250 gives d1/sub2/f250.txt. Three top folders with four subfolders
            // each make 12 subfolders.
            const std::string path = fmt::format("d{}/sub{}/f{:03}.txt", i % 3, i / 100, i);
            // File 0 is empty, file 200 needs more than three full buffers, and the others stay
            // below 5000 bytes.
            const std::uint64_t size = i == 200 ? 3 * kCopyBufferSize + 5 : static_cast<std::uint64_t>(i * 37 % 5000);
            EntryMeta meta{size, std::nullopt, std::nullopt};
            // Every fourth file has no time, 100 of the 400.
            if (i % 4 != 0)
                meta.modified = FileTime{1'600'000'000 + i, static_cast<std::uint32_t>(i)};
            sink_begin_entry(sink, path, false, false, path);
            if (i % 50 == 0) {
                ASSERT_TRUE(sink_make_dir(sink, fmt::format("d{}/empty{}", i % 3, i)).ok());
            }
            ASSERT_TRUE(sink_write_file(sink, path, meta, bytes_reader(size, static_cast<char>('a' + i % 26), 700),
                                        &sink_default_read_error)
                            .ok());
        }
    }

    // Every file's bytes and time, the files without a time from the archive left untimed here too.
    std::map<std::string, std::pair<std::string, std::int64_t>> tree_with_times(const fs::path& root,
                                                                                const std::set<std::string>& untimed) {
        std::map<std::string, std::pair<std::string, std::int64_t>> out;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            struct stat st {};
            EXPECT_EQ(::stat(e.path().c_str(), &st), 0);
            const std::string rel = fs::relative(e.path(), root).string();
            // Folders and untimed files carry the moment of the run, which differs between two
            // trees, so their time is recorded as 0.
            const bool timed = e.is_regular_file() && untimed.count(rel) == 0;
            // Nanoseconds since 1970 are about 1.6e18 for these times, which fits a signed 64-bit
            // value.
            out[rel] = {e.is_regular_file() ? test::slurp(e.path()) : std::string("<dir>"),
                        timed ? st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec : 0};
        }
        return out;
    }

    // The first failure of a run of writes, and whether the run reached its end.
    static std::optional<CoreError> first_failure(const std::vector<Status>& all) {
        // The statuses must be in call order, since the first one that is not ok wins. An empty
        // result means that every call succeeded.
        for (const Status& s : all)
            if (!s.ok())
                return s.error();
        return std::nullopt;
    }
};

TEST_F(WriteBehindTest, TheTreeTimesAndListsAreThoseOfOneFileAtATime) {
    const fs::path other = tmp_ / "one-at-a-time";
    fs::create_directories(other);
    util::UniqueFd other_fd(::open(other.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(other_fd.valid());
    ExtractSink behind = make_behind(fd_.get());
    ExtractSink serial(other_fd.get(), SinkSetup{options_, reporter_, cancel_, std::nullopt, false, true});
    write_mixed(behind);
    write_mixed(serial);
    // Waits for the workers; only then are the files and lists complete. The serial sink has none
    // to wait for.
    ASSERT_TRUE(sink_settle(behind).ok());
    EXPECT_EQ(behind.untimed(), serial.untimed());
    EXPECT_EQ(behind.untimed().size(), 100u);
    EXPECT_EQ(behind.total_written(), serial.total_written());
    const SinkResults a = behind.take_results(), b = serial.take_results();
    EXPECT_EQ(a.entries, b.entries);
    EXPECT_EQ(a.bytes, b.bytes);
    const auto behind_tree = tree_with_times(root_, a.replaceable);
    // 400 files, 8 empty folders (one for every fiftieth file), 3 top folders and 12 subfolders.
    EXPECT_EQ(behind_tree.size(), 400u + 8 + 3 + 12);
    EXPECT_TRUE(behind_tree == tree_with_times(other, b.replaceable)); // the trees are too large to print
}

TEST_F(WriteBehindTest, TheFirstFailureInArchiveOrderIsTheOneReported) {
    // A folder in staging where the 50th file goes: its creation fails on a worker, while the
    // job's thread goes on and meets a duplicate of its own further on.
    fs::create_directories(root_ / "d" / "f050");
    ExtractSink sink = make_behind(fd_.get());
    std::vector<Status> all;
    for (int i = 0; i < 100; ++i) {
        const std::string path = fmt::format("d/f{:03}", i);
        all.push_back(sink_write_file(sink, path, EntryMeta{10, std::nullopt, std::nullopt}, bytes_reader(10),
                                      &sink_default_read_error));
    }
    // This duplicate comes after f050 in the archive, so it must not displace the worker's
    // failure, even if it is found first.
    all.push_back(sink_write_file(sink, "d/f003", EntryMeta{10, std::nullopt, std::nullopt}, bytes_reader(10),
                                  &sink_default_read_error));
    // The caller's own last status goes in, so that an earlier failure from a worker can take
    // precedence over it.
    const Status settled = sink_settle(sink, all.back());
    const std::optional<CoreError> first = first_failure(all);
    ASSERT_TRUE(first.has_value());
    // Both routes must agree: the first failing write and the final settle.
    for (const CoreError* e : {&*first, &settled.error()}) {
        EXPECT_EQ(e->code(), ErrorCode::UnsafeArchive);
        EXPECT_EQ(e->message(), "unsafe archive: duplicate entry: d/f050");
    }
    // Everything before the failing entry must be complete. Nothing is asserted about later files,
    // which depend on how the workers raced.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(test::slurp(root_ / "d" / fmt::format("f{:03}", i)), std::string(10, 'z')) << i;
}

TEST_F(WriteBehindTest, AFolderWhereAFileWaitsIsTheSameDuplicate) {
    // The file "x" may still wait on a worker when the folder "x" is asked for.
    for (int round = 0; round < 20; ++round) {
        const fs::path root = tmp_ / fmt::format("round{}", round);
        fs::create_directories(root);
        util::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
        ExtractSink sink = make_behind(fd.get());
        std::vector<Status> all;
        // These files give the workers something to do, so that x may still be queued when x/y
        // needs a folder of that name.
        for (int i = 0; i < 20; ++i)
            all.push_back(sink_write_file(sink, fmt::format("f{}", i), EntryMeta{5, std::nullopt, std::nullopt},
                                          bytes_reader(5), &sink_default_read_error));
        all.push_back(sink_write_file(sink, "x", EntryMeta{5, std::nullopt, std::nullopt}, bytes_reader(5),
                                      &sink_default_read_error));
        all.push_back(sink_write_file(sink, "x/y", EntryMeta{5, std::nullopt, std::nullopt}, bytes_reader(5),
                                      &sink_default_read_error));
        // The failure may surface in a write or only here. Adding this status last lets
        // first_failure find it either way, and it must name x, not x/y.
        all.push_back(sink_settle(sink));
        const std::optional<CoreError> first = first_failure(all);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->code(), ErrorCode::UnsafeArchive);
        EXPECT_EQ(first->message(), "unsafe archive: duplicate entry: x");
    }
}

TEST_F(WriteBehindTest, ShortEntriesAndCancellationAsOneAtATime) {
    ExtractSink sink = make_behind(fd_.get());
    ASSERT_TRUE(
        sink_write_file(sink, "ok", EntryMeta{4, std::nullopt, std::nullopt}, bytes_reader(4), &sink_default_read_error)
            .ok());
    // The shortage is reported by the call itself, without a settle.
    const Status short_one = sink_write_file(sink, "short", EntryMeta{10, std::nullopt, std::nullopt}, bytes_reader(9),
                                             &sink_default_read_error);
    ASSERT_FALSE(short_one.ok());
    EXPECT_EQ(issue_of(short_one).reason, IssueReason::truncated);
    EXPECT_EQ(short_one.error().message(),
              "the archive is damaged: entry shorter than declared (9 of 10 bytes): short");
    // As one file at a time leaves it: created, with what was accepted.
    EXPECT_EQ(test::slurp(root_ / "short"), std::string(9, 'z'));
    // With chunks of 10 the first is accepted whole and the eleventh byte is refused in the
    // second, so the file ends at 10 bytes, not 0.
    const Status long_one = sink_write_file(sink, "long", EntryMeta{10, std::nullopt, std::nullopt},
                                            bytes_reader(11, 'z', 10), &sink_default_read_error);
    ASSERT_FALSE(long_one.ok());
    EXPECT_EQ(issue_of(long_one).reason, IssueReason::size_mismatch);
    EXPECT_EQ(fs::file_size(root_ / "long"), 10u);
    cancel_ = true;
    // The flag is already set when the call begins, so the file is not even created.
    const Status cancelled = sink_write_file(sink, "late", EntryMeta{4, std::nullopt, std::nullopt}, bytes_reader(4),
                                             &sink_default_read_error);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().code(), ErrorCode::Cancelled);
    EXPECT_FALSE(fs::exists(root_ / "late"));
    EXPECT_EQ(test::slurp(root_ / "ok"), "zzzz");
}
