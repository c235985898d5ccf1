// The compress job on real trees in temporary folders, a real ledger opened the way the programs
// open it (the secret store is the in-memory fake: no keyring is needed for a ledger key), the
// real home Trash in a temporary HOME and archives checked by 7-Zip.
#include "kesra/compress_job.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "kesra/auto_backup.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/settings.hpp"
#include "kesra/wire.hpp"
#include "support/backup_settings.hpp"
#include "support/env_guard.hpp"
#include "support/file_bytes.hpp"
#include "support/ledger_rows.hpp"
#include "support/memory_secret_store.hpp"
#include "support/private_trash.hpp"
#include "support/recording_reporter.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

using kesra::test::spit;

// Gives each test its own Trash, data directory, output folder and input tree. The members are in
// a needed order: the paths are built from tmp_, so it must come before them, and ctx_ and input_
// come later so that they are destroyed before the folders they refer to.
class CompressJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no purge can move files into a
        // Trash other than the private one.
        ASSERT_EQ(home_trash_folder(), trash());

        auto opened = ledger_recover_interrupted(data_, store_);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        ctx_.emplace(std::move(opened).value());
        // The job reaches the Trash through this pointer, which lets later tests put a different
        // RecycleBin in its place after SetUp.
        ctx_->recycle_bin = std::make_shared<FreedesktopTrash>();
        fs::create_directories(out_);

        spit(root_ / "notes.txt", "quarterly notes\nquarterly notes\nquarterly notes\n");
        spit(root_ / "sub" / "data.bin", std::string(70000, 'x'));
        // The tree is walked once, and each run in a test gets this same InputSet. A file changed
        // after this point therefore differs from what was recorded here, which the purge tests
        // make use of.
        auto walked = source_walk_inputs(std::vector<fs::path>{root_});
        ASSERT_TRUE(walked.ok()) << walked.error().message();
        input_.emplace(std::move(walked).value());
    }

    fs::path trash() const { return test::PrivateTrash::folder(); }

    // Verification keeps its default, and the purge tests depend on that default being on, because
    // a purge without it is refused.
    CompressOptions options(PasswordChoice password, bool purge = false) {
        CompressOptions o;
        o.password = std::move(password);
        // The input folder is called "tree", so "{name}" makes the first archive out/tree.zip. The
        // tests that touch the archive build that path by hand.
        o.output = OutputFolder{out_, "{name}"};
        o.purge = purge;
        return o;
    }

    // This and generate are static so that the captureless lambdas in the policy table can call
    // them without a fixture object.
    static PasswordChoice manual(std::string_view pw) { return ManualPassword{SecretString(std::string(pw))}; }
    static PasswordChoice generate(std::uint64_t length) {
        GeneratePassword g;
        g.options.length = length;
        return g;
    }

    // The default policy is an empty one that sets no rule, so a test passes its own only when a
    // rule matters.
    Result<CompressReport> run(CompressOptions o, const MachinePolicy& policy = {}) {
        return compress_run(*ctx_, std::move(o), *input_, reporter_, cancel_, policy);
    }

    // Holds the ledger lock for the length of the query, so a caller must not already hold a guard
    // on the same ledger. SQL NULL comes back as the text "NULL", which the tests compare with.
    std::vector<std::vector<std::string>> query(const char* sql, int columns) {
        LedgerGuard guard = ctx_->ledger.lock();
        return test::query_rows(*guard, sql, columns);
    }

    // The "purge" events' details.
    std::vector<std::string> purge_events() {
        std::vector<std::string> out;
        for (auto& row : query("SELECT detail FROM events WHERE kind = 'purge' ORDER BY id", 1))
            out.push_back(row[0]);
        return out;
    }

    void set_backup(const fs::path& folder) { test::set_auto_backup(data_, ctx_->ledger, folder, 50); }

    test::PrivateTrash private_trash_;
    test::TempDir tmp_;
    fs::path data_ = tmp_ / "data";
    fs::path out_ = tmp_ / "out";
    fs::path root_ = tmp_ / "in" / "tree";
    std::shared_ptr<test::MemorySecretStore> store_ = std::make_shared<test::MemorySecretStore>();
    std::optional<LedgerContext> ctx_;
    std::optional<InputSet> input_;
    test::RecordingReporter reporter_;
    CancelFlag cancel_{false};
};

TEST_F(CompressJobTest, AJobWithPurgeMovesTheOriginalsToTheTrashAndRecordsIt) {
    auto report = run(options(manual("Pa55 word-x"), true));
    ASSERT_TRUE(report.ok()) << report.error().message();

    ASSERT_TRUE(report->purge.has_value());
    EXPECT_TRUE(report->purge->done);
    // The purge works on the inputs as they were given: the one folder is moved as a whole, not as
    // two separate files.
    EXPECT_EQ(report->purge->trashed, std::vector<fs::path>{root_});
    EXPECT_TRUE(report->purge->kept.empty());
    EXPECT_FALSE(report->purge->reason);
    ASSERT_TRUE(report->purge->snapshot);
    EXPECT_TRUE(fs::exists(*report->purge->snapshot)); // no backup folder: the data directory's own
    EXPECT_EQ(report->purge->snapshot->parent_path(), data_ / kPurgeSnapshotFolder);

    EXPECT_FALSE(fs::exists(root_));
    EXPECT_TRUE(fs::exists(trash() / "files" / "tree" / "sub" / "data.bin"));
    // The quotes around the space are for the shell, so that 7-Zip receives "Pa55 word-x" as one
    // argument. An exit code of 0 means that the archive opened with this password and its
    // contents passed the test.
    EXPECT_EQ(std::system(("7zz t -pPa55' 'word-x " + report->output.string() + " >/dev/null 2>&1").c_str()), 0);

    const auto records = query("SELECT status, purged_at FROM records", 2);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][0], "ok");
    // The row stays "ok" from the build. The purge only adds its time, so a value other than NULL
    // is the sign that it was completed.
    EXPECT_NE(records[0][1], "NULL");
    EXPECT_EQ(purge_events(), std::vector<std::string>{"moved 1 item(s) to the Trash"});
}

TEST_F(CompressJobTest, AJobWithoutPurgeLeavesTheOriginalsAndReportsNoPurge) {
    auto report = run(options(generate(20)));
    ASSERT_TRUE(report.ok()) << report.error().message();
    EXPECT_FALSE(report->purge);
    EXPECT_TRUE((*compress_report_to_json(*report))["purge"].is_null());
    EXPECT_TRUE(report->password_generated);
    EXPECT_TRUE(fs::exists(root_ / "notes.txt"));
    EXPECT_TRUE(fs::exists(report->output));
    EXPECT_TRUE(purge_events().empty());
}

TEST_F(CompressJobTest, PolicyRefusesBeforeAnythingIsWritten) {
    // Starts from an empty policy and applies one setter, so that each row states just the rules
    // it is about.
    auto policy = [](auto&& set) {
        MachinePolicy p;
        set(p);
        return p;
    };
    const struct {
        const char* what;
        MachinePolicy policy;
        // A function rather than a value, so each case makes its own password when its turn comes
        // and can hand it over by move.
        PasswordChoice (*password)();
        bool verify;
        bool purge;
        const char* rule;
    } cases[] = {
        {"generate under manual mode", policy([](MachinePolicy& p) { p.password_mode = PasswordMode::manual; }),
         [] { return generate(20); }, true, false, "PasswordMode"},
        {"manual under random mode", policy([](MachinePolicy& p) { p.password_mode = PasswordMode::random; }),
         [] { return manual("abc"); }, true, false, "PasswordMode"},
        {"generated too short", policy([](MachinePolicy& p) { p.min_password_length = 16; }),
         [] { return generate(12); }, true, false, "MinPasswordLength"},
        {"none under a password mode", policy([](MachinePolicy& p) { p.password_mode = PasswordMode::random; }),
         [] { return PasswordChoice{NoPassword{}}; }, true, false, "PasswordMode"},
        {"none disallowed", policy([](MachinePolicy& p) {
             // The row before has the same mode and the same missing password but names
             // PasswordMode. Once disallow_no_password is set as well, the more specific rule is
             // the one reported.
             p.password_mode = PasswordMode::random;
             p.disallow_no_password = true;
         }),
         [] { return PasswordChoice{NoPassword{}}; }, true, false, "DisallowNoPassword"},
        {"password rule before verify", policy([](MachinePolicy& p) {
             // Two rules are broken at once here, a generated password under manual mode and
             // verification turned off. The password rule is reported, which fixes the order of
             // the checks. The purge rule is set but not broken, since this case asks for no
             // purge.
             p.password_mode = PasswordMode::manual;
             p.always_verify = true;
             p.disable_purge = true;
         }),
         [] { return generate(20); }, false, false, "PasswordMode"},
        {"verify required", policy([](MachinePolicy& p) { p.always_verify = true; }), [] { return generate(20); },
         false, false, "AlwaysVerify"},
        {"purge disabled", policy([](MachinePolicy& p) { p.disable_purge = true; }), [] { return generate(20); }, true,
         true, "DisablePurge"},
    };
    // The cases share one ledger, output folder and reporter, so a trace left by one refusal would
    // also fail the cases after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CompressOptions o = options(c.password(), c.purge);
        o.verify = c.verify;
        auto report = run(std::move(o), c.policy);
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.error().code(), ErrorCode::PolicyDenied);
        EXPECT_EQ(report.error().message(), CoreError::policy_denied(c.rule).message());
        EXPECT_TRUE(test::folder_names_if_any(out_).empty());
        EXPECT_TRUE(query("SELECT id FROM records", 1).empty());
        EXPECT_TRUE(query("SELECT id FROM events", 1).empty());
        // No phase was announced either, so the refusal comes before the job starts its work and
        // not merely before its first write.
        EXPECT_TRUE(reporter_.phases.empty());
        EXPECT_TRUE(fs::exists(root_ / "notes.txt"));
    }
}

TEST_F(CompressJobTest, PolicyFileFromDiskIsAppliedAndTheMinimumLengthSparesManualPasswords) {
    const fs::path etc = tmp_ / "etc";
    fs::create_directories(etc);
    // The modes of the folder and the file are set outright, so the umask of the test run cannot
    // affect what policy_load_file finds.
    ASSERT_EQ(::chmod(etc.c_str(), 0755), 0);
    spit(etc / "policy.json", R"({"MinPasswordLength": 16, "DisablePurge": true})");
    ASSERT_EQ(::chmod((etc / "policy.json").c_str(), 0644), 0);
    const MachinePolicy policy = policy_load_file(etc / "policy.json", ::geteuid());
    // Confirms that the file was read before the runs depend on it. Without this, a policy that
    // failed to load would show up only as a puzzling result further down.
    ASSERT_EQ(policy.min_password_length, 16u);

    auto refused = run(options(generate(12)), policy);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), CoreError::policy_denied("MinPasswordLength").message());

    // Ten characters are fewer than the minimum of 16, yet the run passes, because the minimum
    // applies to generated passwords only.
    auto passed = run(options(manual("ten-chars!")), policy);
    ASSERT_TRUE(passed.ok()) << passed.error().message();
    EXPECT_TRUE(passed->encrypted);

    // The minimum is inclusive: 16 passes where 12 was refused above. DisablePurge in the same
    // file does not matter here, since none of these runs asks for a purge.
    auto generated = run(options(generate(16)), policy);
    ASSERT_TRUE(generated.ok()) << generated.error().message();
}

TEST_F(CompressJobTest, PurgeWithoutVerifyIsRefusedBeforeAnythingIsWritten) {
    CompressOptions o = options(manual("secret"), true);
    // The originals may go only once the archive has been verified, so the two options contradict
    // each other. That is a fault in the request, reported as InvalidArgument even with an empty
    // policy.
    o.verify = false;
    auto report = run(std::move(o));
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().code(), ErrorCode::InvalidArgument);
    EXPECT_TRUE(test::folder_names_if_any(out_).empty());
    EXPECT_TRUE(query("SELECT id FROM records", 1).empty());
    EXPECT_TRUE(fs::exists(root_ / "notes.txt"));
}

TEST_F(CompressJobTest, APurgeThatKeepsTheOriginalsIsRecordedAndTheArchiveStays) {
    // The file changes after the archive was verified, right as the purge begins.
    reporter_.on_phase = [this](JobPhase phase) {
        // The hook runs inside the job when the phase is announced. That is late enough for the
        // archive to be built and verified, and early enough for the purge to notice the longer
        // file.
        if (phase == JobPhase::purge)
            std::ofstream(root_ / "notes.txt", std::ios::app) << "one more line\n";
    };
    auto report = run(options(manual("secret"), true));
    // A purge that stops is not a failure of the job. The run succeeds, and the reason is found in
    // the purge part of the report.
    ASSERT_TRUE(report.ok()) << report.error().message();

    ASSERT_TRUE(report->purge.has_value());
    EXPECT_FALSE(report->purge->done);
    ASSERT_TRUE(report->purge->reason);
    EXPECT_EQ(report->purge->reason->code, kPurgeChanged);
    // One changed file holds back the whole input: the folder is kept, and not even the unchanged
    // data.bin is moved.
    EXPECT_EQ(report->purge->kept, std::vector<fs::path>{root_});
    EXPECT_TRUE(fs::exists(root_ / "notes.txt"));
    EXPECT_FALSE(fs::exists(trash() / "files"));
    EXPECT_TRUE(fs::exists(report->output));
    EXPECT_EQ(std::system(("7zz t -psecret " + report->output.string() + " >/dev/null 2>&1").c_str()), 0);

    const auto records = query("SELECT status, purged_at FROM records", 2);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][0], "ok");
    EXPECT_EQ(records[0][1], "NULL");
    EXPECT_EQ(purge_events(), std::vector<std::string>{"stopped (CHANGED_SINCE_COMPRESSED): 0 moved, 1 kept"});
}

TEST_F(CompressJobTest, AFailedPurgeRecordIsTheJobsErrorAndLeavesTheArchiveAndTheMove) {
    {
        LedgerGuard guard = ctx_->ledger.lock();
        // The trigger refuses only events of kind "purge", so the build can still write its own
        // rows and the failure strikes after the originals have moved. The guard sits in its own
        // block because query takes the same lock later.
        ASSERT_TRUE(guard
                        ->exec("CREATE TRIGGER refuse_purge BEFORE INSERT ON events WHEN NEW.kind = 'purge' "
                               "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                        .ok());
    }
    auto report = run(options(manual("secret"), true));
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().code(), ErrorCode::Db);

    // The move is not undone when the ledger write fails, so the originals are to be found in the
    // Trash, not in their old place.
    EXPECT_FALSE(fs::exists(root_));
    EXPECT_TRUE(fs::exists(trash() / "files" / "tree"));
    // A failed run returns no report, so the path of the archive has to come from its ledger row.
    const auto records = query("SELECT status, purged_at, output_path FROM records", 3);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][0], "ok");
    EXPECT_EQ(records[0][1], "NULL") << "purged_at rolls back with the refused event";
    EXPECT_TRUE(fs::exists(records[0][2]));
}

// The Trash library moves an original to Trash/files/<its name>, over whatever stands there: an
// output in the Trash would be replaced by the very original it was made of. Refused before the
// build, whichever way the folder is named; without the purge such an output is only a file.
TEST_F(CompressJobTest, AnOutputInsideTheTrashIsRefusedWhenThePurgeIsAsked) {
    fs::create_directories(trash() / "files" / "deeper");
    // A link outside the Trash that leads into it. A check on the spelling of the path alone would
    // miss it.
    fs::create_directory_symlink(trash() / "files", tmp_ / "to-trash");
    // Covers exact files and folders, the Trash folder itself as well as places below it, the
    // link, and a path that goes up with ".." and back down.
    const std::vector<OutputPlace> places = {
        OutputExact{trash() / "files" / "tree.zip"}, OutputExact{trash() / "files" / "deeper" / "tree.zip"},
        OutputFolder{trash() / "files", "{name}"},   OutputFolder{trash(), "{name}"},
        OutputFolder{tmp_ / "to-trash", "{name}"},   OutputFolder{trash() / "files" / ".." / "files", "{name}"},
    };
    for (const OutputPlace& place : places) {
        CompressOptions o = options(manual("secret"), true);
        o.output = place;
        auto report = run(std::move(o));
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.error().code(), ErrorCode::InvalidArgument);
        EXPECT_TRUE(
            report.error().text()->starts_with("the output lies inside the Trash, where the originals are moved: "))
            << report.error().message();
    }
    EXPECT_TRUE(fs::exists(root_ / "notes.txt"));
    // Only the folder made above is there, so no refused run left a finished or partial archive
    // behind.
    EXPECT_EQ(test::folder_names_if_any(trash() / "files"), std::vector<std::string>{"deeper"});
    EXPECT_TRUE(query("SELECT id FROM records", 1).empty());

    // The first place in the list is accepted once no purge is asked for, so the refusal depends
    // on the two together.
    CompressOptions kept = options(manual("secret"));
    kept.output = OutputExact{trash() / "files" / "tree.zip"};
    auto report = run(std::move(kept));
    ASSERT_TRUE(report.ok()) << report.error().message();
    EXPECT_TRUE(fs::exists(trash() / "files" / "tree.zip"));
    EXPECT_TRUE(fs::exists(root_ / "notes.txt"));
}

// FAKE Trashes: the real one, except that the archive is written over in the middle of the purge,
// before the move (the originals then stay) or by the move itself (the run then fails).
class TouchingTrash final : public RecycleBin {
public:
    // The flag picks the moment: true changes the archive during the preflight, false right after
    // the move.
    explicit TouchingTrash(fs::path archive, bool before) : archive_(std::move(archive)), before_(before) {}
    std::optional<PurgeReason> trash_preflight(std::span<const fs::path> items) override {
        // The job compares the archive with what it wrote after this call and before the move, so
        // the appended bytes are seen in time to stop it.
        if (before_)
            std::ofstream(archive_, std::ios::app) << "appended";
        return real_.trash_preflight(items);
    }
    Status trash_move(std::span<const fs::path> items) override {
        // The real move has to succeed first. The archive is then overwritten with the originals
        // already in the Trash, when keeping them is no longer possible.
        KESRA_TRY(real_.trash_move(items));
        if (!before_)
            test::spit(archive_, "the original, moved over the archive");
        return ok_status();
    }

private:
    FreedesktopTrash real_;
    fs::path archive_;
    bool before_;
};

TEST_F(CompressJobTest, AnArchiveChangedBeforeTheMoveKeepsTheOriginals) {
    // The path must match the archive that the job is about to write, which "{name}" turns into
    // tree.zip for the input folder "tree".
    ctx_->recycle_bin = std::make_shared<TouchingTrash>(out_ / "tree.zip", true);
    auto report = run(options(manual("secret"), true));
    ASSERT_TRUE(report.ok()) << report.error().message();
    ASSERT_TRUE(report->purge && report->purge->reason);
    EXPECT_FALSE(report->purge->done);
    EXPECT_EQ(report->purge->reason->code, kPurgeChanged);
    // The reason names the archive and not an original, although the code is the same
    // kPurgeChanged as for a changed input.
    EXPECT_EQ(report->purge->reason->message, (out_ / "tree.zip").string() + " changed since it was written");
    EXPECT_EQ(report->purge->kept, std::vector<fs::path>{root_});
    EXPECT_TRUE(fs::exists(root_ / "notes.txt"));
    EXPECT_FALSE(fs::exists(trash() / "files"));
    EXPECT_EQ(query("SELECT purged_at FROM records", 1), (std::vector<std::vector<std::string>>{{"NULL"}}));
}

TEST_F(CompressJobTest, AMoveThatTouchesTheArchiveFailsTheRun) {
    ctx_->recycle_bin = std::make_shared<TouchingTrash>(out_ / "tree.zip", false);
    auto report = run(options(manual("secret"), true));
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().code(), ErrorCode::Io);
    EXPECT_EQ(report.error().message(),
              "I/O error: " + (out_ / "tree.zip").string() +
                  " changed while the originals were moved to the Trash; the originals are in the Trash");
    EXPECT_TRUE(fs::exists(trash() / "files" / "tree" / "notes.txt"));
    // The originals did move, but purged_at stays NULL, because the archive that should stand in
    // for them can no longer be relied on. The event below still counts the item as moved.
    EXPECT_EQ(query("SELECT purged_at FROM records", 1), (std::vector<std::vector<std::string>>{{"NULL"}}));
    EXPECT_EQ(purge_events(), std::vector<std::string>{"stopped (TRASH_FAILED): 1 moved, 0 kept"});
}

TEST(PurgeSummary, CountsWhatMovedAndWhatStayed) {
    // The summary text depends on these fields alone, so the reports are filled in by hand without
    // running a job. One path in trashed and two in kept give "1 moved, 2 kept".
    PurgeReport stopped;
    stopped.trashed = {"/a"};
    stopped.kept = {"/b", "/c"};
    stopped.reason = PurgeReason{kPurgeTrashFailed, "moving failed"};
    EXPECT_EQ(purge_summary(stopped), "stopped (TRASH_FAILED): 1 moved, 2 kept");

    PurgeReport done;
    done.done = true;
    done.trashed = {"/a", "/b", "/c"};
    EXPECT_EQ(purge_summary(done), "moved 3 item(s) to the Trash");
}

TEST_F(CompressJobTest, AutomaticSnapshotsFollowTheJobsChanges) {
    const fs::path backups = tmp_ / "backups";
    set_backup(backups);

    // A failed build still takes one.
    CompressOptions taken = options(manual("secret"));
    // The folder "missing" is never created, so the build cannot write its output and fails.
    taken.output = OutputExact{out_ / "missing" / "x.zip"};
    ASSERT_FALSE(run(std::move(taken)).ok());
    EXPECT_EQ(test::folder_names_if_any(backups).size(), 1u);

    // A job with purge takes one after the build, one before the move and one after the record.
    auto report = run(options(manual("secret"), true));
    ASSERT_TRUE(report.ok()) << report.error().message();
    ASSERT_TRUE(report->purge && report->purge->done);
    EXPECT_EQ(report->purge->snapshot->parent_path(), backups);
    // One snapshot from the failed build plus three from the job with purge make four.
    EXPECT_EQ(test::folder_names_if_any(backups).size(), 4u);
    LedgerGuard guard = ctx_->ledger.lock();
    auto at = ledger_meta_get(guard.conn(), kMetaLastAutoBackupAt);
    ASSERT_TRUE(at.ok());
    EXPECT_TRUE(at->has_value());
}

TEST_F(CompressJobTest, ABatchTakesOneSnapshotAtItsEnd) {
    const fs::path backups = tmp_ / "backups";
    set_backup(backups);
    // The mode is read without naming a ledger or context, so it is state outside the fixture.
    // This stops the test at once if something else left a batch open.
    ASSERT_EQ(auto_backup_mode(), AutoBackupMode::immediate);

    // Returns the mode that was in force before, which must be handed to auto_backup_batch_end so
    // that it can be restored. Each begin therefore needs its own end.
    const AutoBackupMode found = auto_backup_batch_begin();
    for (int i = 0; i < 3; ++i) {
        auto report = run(options(generate(20)));
        ASSERT_TRUE(report.ok()) << report.error().message();
    }
    // The three jobs took no snapshot themselves but marked one as owed. However many jobs run,
    // the end of the batch settles that debt with a single snapshot.
    EXPECT_EQ(auto_backup_mode(), AutoBackupMode::deferred_owed);
    EXPECT_TRUE(test::folder_names_if_any(backups).empty());
    auto_backup_batch_end(ctx_->ledger, found, MachinePolicy{});
    EXPECT_EQ(auto_backup_mode(), AutoBackupMode::immediate);
    EXPECT_EQ(test::folder_names_if_any(backups).size(), 1u);

    // An inner batch inside an outer one leaves the snapshot owed to the outer batch.
    const AutoBackupMode outer = auto_backup_batch_begin();
    // This begin finds a batch already open, so the mode it returns is not immediate. That value
    // tells the matching end to leave the debt standing.
    const AutoBackupMode inner = auto_backup_batch_begin();
    ASSERT_TRUE(run(options(generate(20))).ok());
    // The count stays at 1 after the inner end and goes to 2 only when the outer batch closes.
    auto_backup_batch_end(ctx_->ledger, inner, MachinePolicy{});
    EXPECT_EQ(auto_backup_mode(), AutoBackupMode::deferred_owed);
    EXPECT_EQ(test::folder_names_if_any(backups).size(), 1u);
    auto_backup_batch_end(ctx_->ledger, outer, MachinePolicy{});
    EXPECT_EQ(test::folder_names_if_any(backups).size(), 2u);

    // A batch that changed nothing takes none.
    const AutoBackupMode idle = auto_backup_batch_begin();
    auto_backup_batch_end(ctx_->ledger, idle, MachinePolicy{});
    EXPECT_EQ(test::folder_names_if_any(backups).size(), 2u);
}

} // namespace
