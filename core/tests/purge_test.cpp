/*
 * Exercises purge_originals, which moves archived originals to the Trash once they still match
 * what was archived. Tests write files in a temporary folder, walk them into an InputSet, take
 * digests in place of the archive's content, then run the purge, often changing something in
 * between. The order matters: a change made before the walk or the digests would become part of
 * the expected state. The fixture shares a private Trash, a cancel flag and a snapshot counter,
 * which show how far a purge got. Refusals are checked to leave every root in place; one test
 * covers a move that stops halfway.
 */
#include "kesra/purge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kesra/crypto.hpp"
#include "kesra/wire.hpp"
#include "support/env_guard.hpp"
#include "support/private_trash.hpp"
#include "support/recording_reporter.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Expected when the tree or a file's time differs, not the content of one file, so the message
// names no path.
constexpr const char* kChangedAny = "files were added, removed or modified since they were archived";

using test::trash_home;

// Reads in binary, so bytes come back unchanged. A file that cannot be opened gives an empty
// string and no error, so a check for non-empty content also proves that the file is there.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates missing parent folders and replaces existing content. The temporary stream closes at the
// end of its statement, so the bytes are readable by the time this returns.
void write_file(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// What the verification would have read back: the content of every file entry as it is now.
std::vector<EntryDigest> digests_of(const InputSet& set) {
    // Digests follow the order of the entries, which a case below relies on when it drops the last
    // one. Folders add nothing, so a set of folders alone gives an empty list.
    std::vector<EntryDigest> out;
    for (const InputEntry& e : set.entries()) {
        if (!e.is_dir)
            out.emplace_back(e.name,
                             crypto::sha256(crypto::as_bytes(read_all(set.sources().path(e.source_index)))).value());
    }
    return out;
}

// Sets access and modification time alike, to whole seconds with zero nanoseconds. A failed ASSERT
// leaves just this helper; the calling test goes on.
void set_mtime(const fs::path& p, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Records set_current like RecordingReporter and runs a hook on it.
class HookReporter final : public JobReporter {
public:
    // Runs inside the purge, on the call that names the entry, so a test can change a file between
    // two entries. May stay empty; set_current checks first.
    std::function<void(std::string_view)> on_current;
    void set_phase(JobPhase) override {}
    void set_total(std::uint64_t) override {}
    void set_current(std::string_view name) override {
        if (on_current)
            on_current(name);
    }
    void advance(std::uint64_t) override {}
    void candidate(std::uint64_t, std::uint64_t) override {}
    bool confirm_many(std::uint64_t, bool) override { return false; }
    ConflictAnswer conflict(std::string_view) override { return {}; }
};

class PurgeTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test moves files unless the
    // home Trash is the private folder.
    void SetUp() override { ASSERT_EQ(home_trash_folder(), trash()); }

    fs::path trash() const { return test::PrivateTrash::folder(); }
    fs::path in(const fs::path& rel) const { return tmp_ / "in" / rel; }

    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    InputSet walk(std::vector<fs::path> roots) {
        auto set = source_walk_inputs(roots);
        EXPECT_TRUE(set.ok()) << set.error().message();
        return std::move(*set);
    }

    // Counts its calls and names a path without creating a file there: tests can check that the
    // path reaches the report, not that a snapshot exists. It captures the fixture, so it must not
    // outlive the test.
    PurgeSnapshot snapshot_ok() {
        return [this]() -> Result<fs::path> {
            ++snapshots_;
            return tmp_ / "snap.db";
        };
    }

    // A null bin stands for the fixture's trash_, an empty snap for the counting callback. A test
    // that passes its own snap therefore leaves snapshots_ untouched.
    PurgeReport purge(const InputSource& set, const std::vector<EntryDigest>& digests, JobReporter& reporter,
                      RecycleBin* bin = nullptr, PurgeSnapshot snap = {}) {
        return purge_originals(set, digests, bin ? *bin : trash_, snap ? snap : snapshot_ok(), reporter, cancel_);
    }

    // Nothing moved, the roots are all there, and the report says why.
    void expect_all_kept(const PurgeReport& r, const std::vector<fs::path>& roots, const char* code,
                         const std::string& message) {
        // These run on the report after the purge has returned, so the checks on disk below see
        // the final state.
        EXPECT_FALSE(r.done);
        EXPECT_THAT(r.trashed, IsEmpty());
        EXPECT_EQ(r.kept, roots);
        // Guards the two dereferences below; without a reason the helper returns here and the
        // checks on disk are skipped.
        ASSERT_TRUE(r.reason.has_value());
        EXPECT_EQ(r.reason->code, code);
        EXPECT_EQ(r.reason->message, message);
        for (const fs::path& root : roots)
            EXPECT_TRUE(fs::exists(root)) << root;
        // Holds just while nothing has been moved in the same test, since an earlier successful
        // move would have created this folder.
        EXPECT_FALSE(fs::exists(trash() / "files"));
    }

    // Declared first, so it is constructed before trash_ and before SetUp compares the folders,
    // and destroyed after the members below.
    test::PrivateTrash private_trash_;
    test::TempDir tmp_;
    FreedesktopTrash trash_;
    // Handed to the purge by purge(); tests flip it between calls or from within the snapshot
    // callback.
    CancelFlag cancel_{false};
    // Zero after a refusal shows that the purge stopped before it asked for a snapshot.
    int snapshots_ = 0;
};

TEST_F(PurgeTest, MovesFilesAndFoldersIntoTheHomeTrashWithTheirTrashInfo) {
    const auto file = in("a.txt");
    const auto folder = in("Docs");
    write_file(file, "alpha");
    // Larger than two steps of 1048576 bytes, so hashing this file has to report progress more
    // than once.
    write_file(folder / "x.txt", std::string(3000000, 'x'));
    // Has no content to hash, yet must arrive in the Trash with its parent.
    fs::create_directories(folder / "empty");
    const InputSet set = walk({file, folder});
    test::RecordingReporter rep;

    const PurgeReport r = purge(set, digests_of(set), rep);

    ASSERT_TRUE(r.done) << (r.reason ? r.reason->message : "");
    EXPECT_THAT(r.trashed, ElementsAre(file, folder));
    EXPECT_THAT(r.kept, IsEmpty());
    EXPECT_FALSE(r.reason.has_value());
    EXPECT_EQ(r.snapshot, tmp_ / "snap.db");
    EXPECT_EQ(snapshots_, 1);

    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(read_all(trash() / "files" / "a.txt"), "alpha");
    EXPECT_EQ(fs::file_size(trash() / "files" / "Docs" / "x.txt"), 3000000U);
    EXPECT_TRUE(fs::is_directory(trash() / "files" / "Docs" / "empty"));
    const std::string info = read_all(trash() / "info" / "a.txt.trashinfo");
    EXPECT_THAT(info, HasSubstr("[Trash Info]"));
    // The newline in the pattern ties the match to the end of the line, so a longer path starting
    // the same way would not pass.
    EXPECT_THAT(info, HasSubstr("Path=" + file.string() + "\n"));
    EXPECT_THAT(info, HasSubstr("DeletionDate="));
    EXPECT_THAT(read_all(trash() / "info" / "Docs.trashinfo"), HasSubstr("Path=" + folder.string() + "\n"));

    EXPECT_THAT(rep.phases, ElementsAre(JobPhase::purge));
    // 5 bytes of "alpha" plus 3000000 of x.txt; folders add nothing.
    EXPECT_THAT(rep.totals, ElementsAre(3000005U));
    // Just the files are announced, under their entry names; neither Docs nor its empty folder
    // appears.
    EXPECT_THAT(rep.currents, ElementsAre("a.txt", "Docs/x.txt"));
    EXPECT_EQ(std::accumulate(rep.advances.begin(), rep.advances.end(), std::uint64_t{0}), 3000005U);
    // One advance of 5 for a.txt, then x.txt in steps: 1048576 twice makes 2097152, and 3000000 -
    // 2097152 leaves 902848.
    EXPECT_THAT(rep.advances, ElementsAre(5U, 1048576U, 1048576U, 902848U));
}

// An input inside another goes to the Trash with its folder: the move is of the outer one only,
// and the report says that both went.
TEST_F(PurgeTest, AnInputInsideAnotherGoesWithIt) {
    const auto folder = in("Docs");
    const auto inner = folder / "x.txt";
    write_file(inner, "x");
    write_file(folder / "y.txt", "y");
    const InputSet set = walk({folder, inner});
    test::RecordingReporter rep;

    const PurgeReport r = purge(set, digests_of(set), rep);

    ASSERT_TRUE(r.done) << (r.reason ? r.reason->message : "");
    // Both inputs are listed in the order given, although one move took them.
    EXPECT_THAT(r.trashed, ElementsAre(folder, inner));
    EXPECT_THAT(r.kept, IsEmpty());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(read_all(trash() / "files" / "Docs" / "x.txt"), "x");
    // A separate item for the inner file would show up here under its own name.
    EXPECT_FALSE(fs::exists(trash() / "files" / "x.txt"));
}

TEST_F(PurgeTest, AFolderWithoutFilesIsMovedWithoutHashing) {
    const auto folder = in("Nothing");
    fs::create_directories(folder / "inner");
    const InputSet set = walk({folder});
    test::RecordingReporter rep;

    // No digests are needed: there is no file entry to compare them with.
    const PurgeReport r = purge(set, {}, rep);

    EXPECT_TRUE(r.done);
    // The total is still announced once, as zero, while no advance follows.
    EXPECT_THAT(rep.totals, ElementsAre(0U));
    EXPECT_THAT(rep.advances, IsEmpty());
    EXPECT_TRUE(fs::is_directory(trash() / "files" / "Nothing" / "inner"));
}

// Each case changes the originals (or what the archive holds) after the archive was written.
TEST_F(PurgeTest, AnyDifferenceFromTheArchiveKeepsEverything) {
    // `change` may alter the disk or the digests; `message` builds the expected text from the
    // case's folder, as some messages name a path.
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir, std::vector<EntryDigest>&)> change;
        std::function<std::string(const fs::path& dir)> message;
    };
    // A file whose bytes no longer match its digest, or that is gone, is named by path. A change
    // in the tree itself gives the general message. "one" becomes "ONE" with the size still 3, so
    // the content has to give it away.
    const Case cases[] = {
        {"content changed, same size", [](const fs::path& dir, auto&) { write_file(dir / "f" / "one.txt", "ONE"); },
         [](const fs::path& dir) { return (dir / "f" / "one.txt").string() + " differs from the archive"; }},
        {"file added in a folder", [](const fs::path& dir, auto&) { write_file(dir / "f" / "new.txt", "new"); },
         [](const fs::path&) { return std::string(kChangedAny); }},
        {"file removed from a folder", [](const fs::path& dir, auto&) { fs::remove(dir / "f" / "one.txt"); },
         [](const fs::path& dir) { return (dir / "f" / "one.txt").string() + " differs from the archive"; }},
        {"empty folder removed", [](const fs::path& dir, auto&) { fs::remove(dir / "f" / "sub"); },
         [](const fs::path&) { return std::string(kChangedAny); }},
        {"folder replaced by a file of the same name",
         [](const fs::path& dir, auto&) {
             // The folder must go first, since a file cannot be created under a name that a folder
             // holds.
             fs::remove(dir / "f" / "sub");
             write_file(dir / "f" / "sub", "");
         },
         [](const fs::path&) { return std::string(kChangedAny); }},
        {"entry missing from the archive", [](const fs::path&, auto& digests) { digests.pop_back(); },
         [](const fs::path& dir) { return (dir / "top.txt").string() + " differs from the archive"; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so what one case changed cannot reach the next.
        const fs::path dir = in("case" + std::to_string(n++));
        write_file(dir / "f" / "one.txt", "one");
        fs::create_directories(dir / "f" / "sub");
        write_file(dir / "top.txt", "top");
        const std::vector<fs::path> roots{dir / "f", dir / "top.txt"};
        const InputSet set = walk(roots);
        // Taken before the change, so they describe the files as archived. The roots are f, then
        // top.txt, so the last digest is that of top.txt.
        auto digests = digests_of(set);
        c.change(dir, digests);
        test::RecordingReporter rep;

        const PurgeReport r = purge(set, digests, rep);

        expect_all_kept(r, roots, kPurgeChanged, c.message(dir));
        EXPECT_FALSE(r.snapshot.has_value());
    }
    // Checked after the loop, so it covers all the cases together.
    EXPECT_EQ(snapshots_, 0);
}

TEST_F(PurgeTest, AFileAppendedToWhileItIsHashedIsKept) {
    const auto file = in("growing.log");
    // Two steps of 1048576 bytes, so half the file is still unread when the first advance is
    // reported.
    write_file(file, std::string(2 * 1048576, 'g'));
    const InputSet set = walk({file});
    const auto digests = digests_of(set);
    test::RecordingReporter rep;
    rep.on_advance = [&] {
        // Appends once, on the first advance; appending on each one would keep the file growing
        // while it is read.
        if (rep.advances.size() == 1)
            std::ofstream(file, std::ios::binary | std::ios::app) << "more";
    };

    expect_all_kept(purge(set, digests, rep), {file}, kPurgeChanged, file.string() + " differs from the archive");
}

TEST_F(PurgeTest, AFileTouchedAfterItWasHashedIsKept) {
    const auto folder = in("Docs");
    write_file(folder / "a.txt", "a");
    write_file(folder / "b.txt", "b");
    // A fixed time in the past, so that the later change by one second is a certain difference,
    // whatever the clock says.
    set_mtime(folder / "a.txt", 1000000000);
    set_mtime(folder / "b.txt", 1000000000);
    const InputSet set = walk({folder});
    const auto digests = digests_of(set);
    // Once the first file is hashed (the purge turns to the other one), its time changes.
    const std::string first = set.entries()[1].name;
    // Entry 0 is the folder itself, so index 1 is a file. Its name is looked up and not assumed,
    // so the test does not depend on which file the walk lists first.
    const fs::path first_source = set.sources().path(1);
    HookReporter rep;
    rep.on_current = [&](std::string_view name) {
        // The content stays as it was, so the digest still matches; just a look at the file's time
        // after hashing can notice this.
        if (name != first)
            set_mtime(first_source, 1000000001);
    };

    expect_all_kept(purge(set, digests, rep), {folder}, kPurgeChanged, kChangedAny);
}

TEST_F(PurgeTest, ASkippedLinkKeepsItsFolder) {
    const auto folder = in("Docs");
    write_file(folder / "a.txt", "a");
    fs::create_symlink("a.txt", folder / "link");
    const InputSet set = walk({folder});
    test::RecordingReporter rep;

    const PurgeReport r = purge(set, digests_of(set), rep);

    EXPECT_EQ(r.reason->code, kPurgeSkippedItems);
    // Start and end are pinned separately, which leaves the text between them free.
    EXPECT_THAT(r.reason->message, testing::StartsWith("something was not archived, so its folder is kept: "));
    EXPECT_THAT(r.reason->message, EndsWith("skipped symbolic link or junction: " + (folder / "link").string()));
    // The message was checked above, so it is passed back in here and the helper adds the checks
    // on the disk.
    expect_all_kept(r, {folder}, kPurgeSkippedItems, r.reason->message);
    // The refusal comes before the purge phase is announced, so nothing is hashed for it.
    EXPECT_THAT(rep.phases, IsEmpty());
}

TEST_F(PurgeTest, AnInputThatIsNotLocalFilesKeepsNothingNamed) {
    // A FAKE source: InputSet always has paths, and no other kind of input exists yet.
    class RemoteSource final : public InputSource {
    public:
        std::span<const InputEntry> entries() const override { return {}; }
        Result<SourceReader> open_entry(const InputEntry&) const override { return CoreError::internal("remote"); }
        std::span<const std::string> warnings() const override { return {}; }
        std::string describe() const override { return "remote"; }
        std::string label(Language) const override { return "remote"; }
        std::string parent_name() const override { return {}; }
        // With no paths there are no roots to name, so the report below has an empty `kept`
        // although nothing was done.
        std::optional<InputPaths> paths() const override { return std::nullopt; }
    } remote;
    test::RecordingReporter rep;

    const PurgeReport r = purge(remote, {}, rep);

    EXPECT_FALSE(r.done);
    EXPECT_THAT(r.kept, IsEmpty());
    EXPECT_THAT(r.trashed, IsEmpty());
    EXPECT_EQ(r.reason, (PurgeReason{kPurgeNotFilesystemInput, "the input is not local files"}));
}

TEST_F(PurgeTest, AnOriginalOnAnotherDeviceKeepsEverything) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a mutable string.
    std::string shm = "/dev/shm/kesra-purge-XXXXXX";
    if (!::mkdtemp(shm.data()))
        GTEST_SKIP() << "/dev/shm is not writable here, so no second device is at hand";
    // Removes the folder on each way out, the skip below and failed assertions included. The
    // error_code form keeps the destructor from throwing.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{shm};
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(shm.c_str(), &a), 0);
    ASSERT_EQ(::stat(trash_home().path().c_str(), &b), 0);
    // Where both lie on one device, for example when the temporary folder is in memory too, the
    // refusal cannot be provoked.
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm lies on the same device as " << trash_home().path() << ", no other device here";

    const auto here = in("here.txt");
    const auto there = fs::path(shm) / "there.txt";
    write_file(here, "here");
    write_file(there, "there");
    const InputSet set = walk({here, there});
    test::RecordingReporter rep;

    // One item on another device is enough to keep here.txt as well.
    expect_all_kept(purge(set, digests_of(set), rep), {here, there}, kPurgeOtherFilesystem,
                    there.string() + ": not on the same file system as the home Trash");
    EXPECT_EQ(snapshots_, 0);
}

TEST_F(PurgeTest, CancellationIsHonouredUpToTheMove) {
    const auto file = in("a.txt");
    write_file(file, "a");
    const InputSet set = walk({file});
    const auto digests = digests_of(set);

    cancel_ = true;
    test::RecordingReporter before;
    const PurgeReport early = purge(set, digests, before);
    expect_all_kept(early, {file}, kPurgeCancelled, "cancelled");
    EXPECT_FALSE(early.snapshot.has_value());
    // Cancelled before the start, so no file was even announced.
    EXPECT_THAT(before.currents, IsEmpty());

    cancel_ = false;
    test::RecordingReporter after;
    // The snapshot comes after the hashing and before the move, so raising the flag inside it and
    // still succeeding tests the last check before files go.
    const PurgeReport late = purge(set, digests, after, nullptr, [&]() -> Result<fs::path> {
        cancel_ = true;
        return tmp_ / "late.db";
    });
    expect_all_kept(late, {file}, kPurgeCancelled, "cancelled");
    // The snapshot was taken, so it is reported although nothing moved.
    EXPECT_EQ(late.snapshot, tmp_ / "late.db");
}

TEST_F(PurgeTest, AFailedSnapshotKeepsEverything) {
    const auto file = in("a.txt");
    write_file(file, "a");
    const InputSet set = walk({file});
    test::RecordingReporter rep;

    const PurgeReport r =
        purge(set, digests_of(set), rep, nullptr, []() -> Result<fs::path> { return CoreError::backup("disk full"); });

    expect_all_kept(r, {file}, kPurgeSnapshotFailed, "the ledger snapshot failed: backup error: disk full");
    EXPECT_FALSE(r.snapshot.has_value());
}

TEST_F(PurgeTest, AMoveThatFailsHalfwayListsWhatIsGoneAndWhatStays) {
    // A FAKE failure: running as root, GIO cannot be made to fail on the second item, so this bin
    // moves the first item with the real Trash and then reports a failure.
    class FailsAfterFirst final : public RecycleBin {
    public:
        FreedesktopTrash real;
        // Passes the real answer on, so the purge gets as far as the move.
        std::optional<PurgeReason> trash_preflight(std::span<const fs::path> items) override {
            return real.trash_preflight(items);
        }
        Status trash_move(std::span<const fs::path> items) override {
            // Moves a.txt alone; the error below then stands for the item that follows.
            KESRA_TRY(real.trash_move(items.first(1)));
            return CoreError::io(IoError::other(IoError::Kind::Other, "the Trash is full"));
        }
    } bin;
    const auto a = in("a.txt");
    const auto b = in("b.txt");
    write_file(a, "a");
    write_file(b, "b");
    const InputSet set = walk({a, b});
    test::RecordingReporter rep;

    const PurgeReport r = purge(set, digests_of(set), rep, &bin);

    EXPECT_FALSE(r.done);
    // The bin returns an error without saying which items went, so the purge has to work out the
    // split itself. `done` is false here while `trashed` is not empty.
    EXPECT_THAT(r.trashed, ElementsAre(a));
    EXPECT_THAT(r.kept, ElementsAre(b));
    EXPECT_EQ(r.reason,
              (PurgeReason{kPurgeTrashFailed, "moving to the Trash failed: I/O error: the Trash is full"}));
    EXPECT_EQ(r.snapshot, tmp_ / "snap.db");
    EXPECT_TRUE(fs::exists(trash() / "files" / "a.txt"));
    EXPECT_TRUE(fs::exists(b));
}

TEST_F(PurgeTest, TheHomeTrashFolderComesFromTheEnvironment) {
    // nullopt stands for a variable that is not set, or, for `trash`, for no known folder.
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<fs::path> trash;
    };
    // An empty XDG_DATA_HOME counts as unset, so the second and third case both fall back to
    // .local/share under HOME.
    const Case cases[] = {
        {"/x/data", "/x/home", fs::path("/x/data/Trash")},
        {"", "/x/home", fs::path("/x/home/.local/share/Trash")},
        {std::nullopt, "/x/home", fs::path("/x/home/.local/share/Trash")},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        test::EnvGuard env{{"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}};
        EXPECT_EQ(home_trash_folder(), c.trash) << c.xdg.value_or("(unset)");
    }
}

TEST_F(PurgeTest, WithoutAnyHomeTheTrashIsUnknownAndNothingMoves) {
    const auto file = in("a.txt");
    write_file(file, "a");
    const InputSet set = walk({file});
    // Cleared after the walk, so the purge itself is what meets the missing folder.
    test::EnvGuard env{{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}};
    test::RecordingReporter rep;

    expect_all_kept(purge(set, digests_of(set), rep), {file}, kPurgeRecycleBinUnknown,
                    "the home Trash folder could not be found");
    EXPECT_EQ(snapshots_, 0);
}

TEST_F(PurgeTest, TheMoveRefusesATrashOtherThanTheOneTheEnvironmentNames) {
    const auto a = in("a.txt");
    const auto b = in("b.txt");
    write_file(a, "a");
    write_file(b, "b");
    ASSERT_TRUE(trash_.trash_move(std::vector<fs::path>{a}).ok()); // GIO now knows the test's Trash

    test::TempDir elsewhere;
    test::EnvGuard env{{"XDG_DATA_HOME", elsewhere.path().string()}};
    // The environment now names a different folder from the one GIO took up with the first move,
    // so the two disagree.
    const Status moved = trash_.trash_move(std::vector<fs::path>{b});

    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().code(), ErrorCode::Io);
    EXPECT_THAT(moved.error().message(), HasSubstr("the Trash library would use " + trash().string()));
    EXPECT_TRUE(fs::exists(b));
    // b.txt must land in neither Trash: not in the newly named one, nor in the one GIO still uses.
    EXPECT_FALSE(fs::exists(elsewhere / "Trash"));
    EXPECT_FALSE(fs::exists(trash() / "files" / "b.txt"));
}

TEST(PurgeReport, ChangedReportAndJsonForm) {
    const PurgeReport changed = purge_report_changed("/x/doc.pdf", "the source could not be read");
    // Compares the dumped text, so the order of the keys is pinned too, and an absent snapshot
    // must appear as null and not be left out.
    EXPECT_EQ(purge_report_to_json(changed)->dump(),
              R"({"done":false,"trashed":[],"kept":["/x/doc.pdf"],)"
              R"("reason":{"code":"CHANGED_SINCE_COMPRESSED","message":"the source could not be read"},)"
              R"("snapshot":null})");

    PurgeReport done;
    done.done = true;
    // The byte FF is never valid in UTF-8, and nlohmann's dump throws on such strings by default,
    // so the path has to be converted first.
    done.trashed = {"/x/a", fs::path(std::string("/x/b\xff"))};
    done.snapshot = "/d/purge-snapshots/s.db";
    // FF comes out as EF BF BD, the replacement character U+FFFD. An ordinary literal is used here
    // because a raw one would not process the escapes.
    EXPECT_EQ(purge_report_to_json(done)->dump(),
              "{\"done\":true,\"trashed\":[\"/x/a\",\"/x/b\xEF\xBF\xBD\"],\"kept\":[],\"reason\":null,"
              "\"snapshot\":\"/d/purge-snapshots/s.db\"}");
}

} // namespace
