// Start-up recovery on a real ledger file and real files in a temporary data directory: a job
// killed with SIGKILL at each state of its journal and then recovered, the journals recovery must
// leave alone, the settling of records from the placing, the notice counts and the settings.
// The secret store is the in-memory fake: a forked child inherits its key without a keyring.
#include "kesra/ledger_recovery.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kesra/crypto.hpp"
#include "kesra/i18n.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/operation_plans.hpp"
#include "support/env_guard.hpp"
#include "support/forked_child.hpp"
#include "support/ledger_rows.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

// Starts like a ZIP file but is no real archive; recovery judges the output by its digest, so any
// fixed bytes would do. The space after \x04 matters: a hex escape takes in all hex digits that
// follow it.
const std::string kArchive = "PK\x03\x04 the archive's bytes";

std::string sha_of(std::string_view content) {
    return crypto::sha256_hex(crypto::as_bytes(content)).value();
}

// A file that is missing reads as an empty string, so comparing the result with a text that is not
// empty also proves that the file exists.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using test::fresh_id;

// The label has no .zip ending, so a test can see when recovery replaces it by the file name of
// the target.
PendingRecord pending_zip(const Uuid& id) {
    PendingRecord r;
    r.id = id;
    r.label = "report";
    r.source_path = "/home/u/report";
    r.output_path = "";
    r.password = SecretString("pw-Qv7#kd2");
    r.encrypted = true;
    return r;
}

// The id of a process that has ended and was reaped.
std::uint32_t dead_pid() {
    // The child leaves through _exit, which skips the destructors and exit handlers it inherited
    // from the test process. Without the waitpid it would remain as a zombie, and its id would
    // still belong to an existing process.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return static_cast<std::uint32_t>(pid);
}

// In the two numbers -1 stands for SQL NULL, which keeps a value never written apart from a stored
// 0.
struct RecordRow {
    std::string status, label, output_path, fingerprint, sha256, recovered_at, updated_at;
    std::int64_t verified = -1, zip_size = -1;
};

// Recovery runs in open() and recover(), while ledger_open just opens the database and settles
// nothing. Tests therefore put their records in through ledger_open, write the journals, and then
// call open() as the step under test. A ledger opened for preparation is closed again before that.
class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(out_);
        // The key and the database exist before any child forks, so every process opens the same.
        auto first = ledger_open(data_, *store_);
        ASSERT_TRUE(first.ok()) << first.error().message();
    }

    Result<LedgerContext> recover() { return ledger_recover_interrupted(data_, store_); }

    LedgerContext open() {
        auto ctx = recover();
        EXPECT_TRUE(ctx.ok()) << ctx.error().message();
        // There is no LedgerContext to return after a failure and ASSERT cannot be used in a
        // function with a result, so the message is printed by the EXPECT above and the test
        // program ends here.
        if (!ctx.ok())
            std::abort();
        return std::move(ctx).value();
    }

    void insert_pending(Ledger& ledger, const Uuid& id) {
        ASSERT_TRUE(
            ledger.write([&](SqlConnection& c) { return ledger_insert_pending_record(c, pending_zip(id)); }).ok());
    }

    // Gives nothing both when the record does not exist and when the step fails, so a test that
    // reads a field must be sure that the row is there. The order of the columns must stay that of
    // the members of RecordRow, which are filled by position.
    static std::optional<RecordRow> record(Ledger& ledger, const Uuid& id) {
        LedgerGuard g = ledger.lock();
        auto stmt = g->prepare("SELECT status, label, output_path, fingerprint, sha256, recovered_at, updated_at, "
                               "verified, zip_size FROM records WHERE id=?1");
        EXPECT_TRUE(stmt.ok());
        EXPECT_TRUE(stmt->bind_text(1, id.to_string()).ok());
        auto row = stmt->step();
        if (!row.ok() || !*row)
            return std::nullopt;
        RecordRow r{stmt->column_text(0), stmt->column_text(1), stmt->column_text(2), stmt->column_text(3),
                    stmt->column_text(4), stmt->column_text(5), stmt->column_text(6)};
        r.verified = stmt->column_is_null(7) ? -1 : stmt->column_int64(7);
        r.zip_size = stmt->column_is_null(8) ? -1 : stmt->column_int64(8);
        return r;
    }

    // "kind/detail" of every event of the record, oldest first.
    static std::vector<std::string> events(Ledger& ledger, const Uuid& id) {
        LedgerGuard g = ledger.lock();
        auto stmt = g->prepare("SELECT kind, detail FROM events WHERE record_id=?1 ORDER BY id");
        EXPECT_TRUE(stmt.ok());
        EXPECT_TRUE(stmt->bind_text(1, id.to_string()).ok());
        std::vector<std::string> out;
        // A step that succeeds and holds true means a row is ready, false means the end. An error
        // ends the loop as well, and the events read so far are returned.
        for (auto more = stmt->step(); more.ok() && *more; more = stmt->step())
            out.push_back(stmt->column_text(0) + "/" + stmt->column_text(1));
        return out;
    }

    // No value means that the key was never written. That differs from a stored notice with zero
    // counts, and several tests depend on the difference.
    static std::optional<std::string> notice(Ledger& ledger) {
        LedgerGuard g = ledger.lock();
        auto v = ledger_meta_get(g.conn(), kMetaInterruptedNotice);
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : std::nullopt;
    }

    static void set_notice(Ledger& ledger, std::string_view text) {
        LedgerGuard g = ledger.lock();
        ASSERT_TRUE(ledger_meta_set(g.conn(), kMetaInterruptedNotice, text).ok());
    }

    // A journal of a dead writer, written as a job writes it.
    fs::path dead_journal(Note note) {
        // The note is a copy, so the caller's own keeps its pid. Just the pid is replaced; the
        // path, the record and the version stay as the caller set them.
        note.pid = dead_pid();
        return journal_file(note);
    }

    fs::path journal_file(const Note& note) {
        auto text = journal_note_to_json(note);
        EXPECT_TRUE(text.ok());
        // Journals lie in data/work under a UUID with the ending .json. The tests below show that
        // other names in that folder are left alone, so this form is needed for recovery to act on
        // the file.
        return tmp_.write(fs::path("data") / "work" / (fresh_id().to_string() + ".json"), *text);
    }

    // Without a placing the note stands for a job that died before it was about to rename its
    // output, so recovery has no target to check and the record can only end as interrupted.
    static Note zip_note(const Uuid& id, std::optional<Placing> placing = std::nullopt) {
        Note n;
        n.record = RecordNote{id, RecordFormat::zip, std::move(placing)};
        return n;
    }

    // Must be declared before data_ and out_: members are initialised in the order of declaration,
    // and both paths are built from this one.
    test::TempDir tmp_;
    fs::path data_ = tmp_ / "data";
    fs::path out_ = tmp_ / "out";
    std::shared_ptr<test::MemorySecretStore> store_ = std::make_shared<test::MemorySecretStore>();
};

// ---- A job killed at each state of its journal

enum class Stage { begun, pending, temporary, placing_before_rename, placing_after_rename, settled_failed };

// One row of the table: how far the job gets and what recovery must leave behind. A null status
// expects no row for the record, a null event no event, and a null notice that the key is not
// there at all.
struct CrashCase {
    const char* name;
    Stage stage;
    const char* status; // of the record after recovery; nullptr when it was never inserted
    const char* event;  // the reconciling event, if any
    bool output_kept;
    const char* notice;
};

TEST_F(RecoveryTest, AJobKilledAtEachStateIsSettledAndItsLeftoversRemoved) {
    // The cases share one ledger, so the notices add up and the order of the rows matters. The
    // interrupted count goes 1, 2, 3, then the recovered output adds 1 to the other count, and the
    // record that the job had settled itself changes neither.
    const CrashCase cases[] = {
        {"begun", Stage::begun, nullptr, nullptr, false, nullptr},
        {"pending record", Stage::pending, "interrupted", "reconciled/interrupted", false,
         R"({"interrupted":1,"recovered":0,"not_run":0})"},
        {"temporary file", Stage::temporary, "interrupted", "reconciled/interrupted", false,
         R"({"interrupted":2,"recovered":0,"not_run":0})"},
        {"placing, before the rename", Stage::placing_before_rename, "interrupted", "reconciled/interrupted", false,
         R"({"interrupted":3,"recovered":0,"not_run":0})"},
        {"placing, after the rename", Stage::placing_after_rename, "ok", "reconciled/recovered", true,
         R"({"interrupted":3,"recovered":1,"not_run":0})"},
        {"record settled by the job", Stage::settled_failed, "failed", nullptr, false,
         R"({"interrupted":3,"recovered":1,"not_run":0})"},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = fresh_id();
        // A part of the id goes into both names because the cases also share the output folder; a
        // file left by one case must not be taken for that of the next.
        const fs::path part = out_ / (".kesrazip-" + id.to_string().substr(0, 8) + ".part");
        const fs::path target = out_ / (std::string("report-") + id.to_string().substr(0, 8) + ".zip");

        // Runs in a forked process, where a failed check would not reach the test's own results.
        // Errors therefore end the child with a number of their own, 4, 5 or 6, and _exit keeps it
        // from running the cleanup of the parent's objects it inherited.
        test::ForkedChild child([&](int fd) {
            // The steps of a ZIP job, as far as this stage.
            Note note = Note::for_this_process();
            note.record = RecordNote{id, RecordFormat::zip, std::nullopt};
            JournalGuard journal = journal_begin(data_, note);
            // The stages are compared by their order in the enum. From pending on there is a
            // record and from temporary on a file, and settled_failed has both because it comes
            // last. A new stage must be put where these comparisons hold.
            if (c.stage > Stage::begun) {
                // The child opens a connection of its own after the fork, because an SQLite
                // connection must not be carried over into another process.
                auto ledger = ledger_open(data_, *store_);
                if (!ledger.ok() || !ledger
                                         ->write([&](SqlConnection& conn) {
                                             return ledger_insert_pending_record(conn, pending_zip(id));
                                         })
                                         .ok())
                    ::_exit(4);
                if (c.stage >= Stage::temporary) {
                    std::ofstream(part, std::ios::binary) << kArchive;
                    journal_set_path(journal, part);
                }
                const bool placing = c.stage == Stage::placing_before_rename || c.stage == Stage::placing_after_rename;
                // The target and digest go into the journal before the rename. A job killed
                // between the two leaves a journal that names a target which is not there, and
                // recovery can tell this from a finished rename by looking at the target.
                if (placing)
                    journal_set_placing(journal, target, sha_of(kArchive), "fp-1", true);
                if (c.stage == Stage::placing_after_rename && ::rename(part.c_str(), target.c_str()) != 0)
                    ::_exit(5);
                if (c.stage == Stage::settled_failed &&
                    !ledger->write([&](SqlConnection& conn) { return ledger_mark_record_failed(conn, id); }).ok())
                    ::_exit(6);
            }
            test::send_line(fd, journal.file() ? journal.file()->string() : "");
            test::wait_to_be_killed(); // with the journal still held
        });
        // Waiting for this line is what orders the two processes: it is sent after the last step
        // of the stage, so the files and the record are in place when the parent goes on. An empty
        // line means that the child has no journal file.
        const fs::path journal = child.line();
        ASSERT_FALSE(journal.empty());
        const std::string journal_text = read_all(journal);

        {
            // While the job runs, an opening beside it touches none of its things.
            LedgerContext beside = open();
            EXPECT_EQ(read_all(journal), journal_text);
            // The temporary file exists from its own stage on, except after the rename, when the
            // same file has become the target.
            EXPECT_EQ(fs::exists(part), c.stage >= Stage::temporary && c.stage != Stage::placing_after_rename);
            // The record is pending just in the stages between. At begun there is no row to read,
            // and at settled_failed the job has already written failed.
            if (c.stage > Stage::begun && c.stage < Stage::settled_failed) {
                EXPECT_EQ(record(beside.ledger, id)->status, "pending");
            }
        }

        // The child is reaped as well as killed, so that its id no longer names an existing
        // process when the next opening checks the writer of the journal.
        child.kill_and_reap();
        LedgerContext ctx = open();
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_FALSE(fs::exists(part));
        EXPECT_EQ(fs::exists(target), c.output_kept);
        if (c.output_kept) {
            EXPECT_EQ(read_all(target), kArchive);
        }
        const auto row = record(ctx.ledger, id);
        if (!c.status) {
            EXPECT_FALSE(row);
        } else {
            ASSERT_TRUE(row);
            EXPECT_EQ(row->status, c.status);
        }
        const auto evs = events(ctx.ledger, id);
        EXPECT_EQ(evs, c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{});
        EXPECT_EQ(notice(ctx.ledger), c.notice ? std::optional<std::string>(c.notice) : std::nullopt);
        if (c.stage == Stage::placing_after_rename) {
            // The completion is rebuilt from two sources: the path, digest, fingerprint and
            // verified flag come from the journal, the label from the target's file name, and the
            // size is that of the file in place.
            EXPECT_EQ(row->label, target.filename().string());
            EXPECT_EQ(row->output_path, target.string());
            EXPECT_EQ(row->fingerprint, "fp-1");
            EXPECT_EQ(row->sha256, sha_of(kArchive));
            EXPECT_EQ(row->verified, 1);
            EXPECT_EQ(row->zip_size, static_cast<std::int64_t>(kArchive.size()));
            EXPECT_FALSE(row->recovered_at.empty());
            EXPECT_EQ(row->recovered_at, row->updated_at);
        }
    }
}

TEST_F(RecoveryTest, AStagingFolderOfAKilledExtractionIsRemovedWithoutFollowingLinks) {
    // Two links lead from the staging folder to this one, one to the folder itself and one to a
    // file in it. Removal has to delete the links and leave what they point to.
    const fs::path outside = out_ / "keep";
    tmp_.write("out/keep/precious.txt", "precious");
    const fs::path staging = out_ / ".kesrazip-staging-4d1f0e6a-58c2-4f4b-9d8e-0b1c2d3e4f50";

    test::ForkedChild child([&](int fd) {
        Note note = Note::for_this_process();
        // The journal names the staging folder before it is created, so there is no moment at
        // which a kill would leave a folder behind that no journal mentions.
        note.path = staging;
        JournalGuard journal = journal_begin(data_, note);
        fs::create_directories(staging / "sub");
        std::ofstream(staging / "sub" / "a.txt") << "a";
        fs::create_directory_symlink(outside, staging / "sub" / "to-keep");
        fs::create_symlink(outside / "precious.txt", staging / "file-link");
        test::send_line(fd, journal.file() ? journal.file()->string() : "");
        test::wait_to_be_killed();
    });
    const fs::path journal = child.line();
    ASSERT_FALSE(journal.empty());
    {
        LedgerContext beside = open();
        EXPECT_TRUE(fs::exists(staging / "sub" / "a.txt")) << "the extraction still runs";
        EXPECT_TRUE(fs::exists(journal));
    }
    child.kill_and_reap();

    LedgerContext ctx = open();
    // symlink_status looks at the path itself and does not follow a link, so anything still left
    // under this name would be seen.
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(read_all(outside / "precious.txt"), "precious");
    EXPECT_FALSE(notice(ctx.ledger)) << "no record, nothing counted";
}

// ---- Journals that stay as they are

TEST_F(RecoveryTest, JournalsThatAreNotOfADeadWriterStayWithTheirFiles) {
    // The parent is a process other than this one that is alive while the test runs, which makes
    // its id usable for a journal whose writer still exists.
    const std::uint32_t parent = static_cast<std::uint32_t>(::getppid());
    struct Case {
        const char* name;
        std::function<void(Note&)> make; // sets pid and version
    } cases[] = {
        {"this process", [](Note& n) { n = Note::for_this_process(); }},
        {"this process's id with another start",
         [](Note& n) {
             // A journal with this process's own id stays even though its start time is off by
             // one. For any other process such a difference means that the writer is gone, as
             // AnotherProcessUnderTheWritersIdDoesNotKeepADeadJournal shows.
             n = Note::for_this_process();
             *n.pid_start += 1;
         }},
        {"a living process",
         [&](Note& n) {
             n.pid = parent;
             n.pid_start = process_start_ticks(parent);
         }},
        {"a newer version",
         [](Note& n) {
             // The writer is dead here, so nothing but the version keeps the journal from being
             // settled. A format this program does not know is left for one that does.
             n.pid = dead_pid();
             n.v = 2;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = fresh_id();
        const fs::path part = tmp_.write("out/.kesrazip-Ab12Cd.part", kArchive);
        Note note;
        c.make(note);
        note.path = part;
        note.record = RecordNote{id, RecordFormat::zip, std::nullopt};
        const fs::path journal = journal_file(note);
        const std::string text = read_all(journal);
        {
            auto ledger = ledger_open(data_, *store_);
            ASSERT_TRUE(ledger.ok());
            insert_pending(*ledger, id);
        }
        LedgerContext ctx = open();
        EXPECT_EQ(read_all(journal), text);
        EXPECT_TRUE(fs::exists(part));
        EXPECT_EQ(record(ctx.ledger, id)->status, "pending");
        EXPECT_TRUE(events(ctx.ledger, id).empty());
        EXPECT_FALSE(notice(ctx.ledger));
        // The cases share one work folder. Taking the journal away keeps the next case from
        // running recovery over this one as well.
        fs::remove(journal);
    }
}

TEST_F(RecoveryTest, UnreadableJournalsAndOtherFilesInWorkStay) {
    // The first three have a proper name but bad content: one is cut off, one lacks its fields and
    // one gives the pid twice. The other two are ruled out by their name, although the last one
    // holds a complete note.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e.json", "{\"v\":1,\"pid\":"},
        {"1f8fad5b-d9cb-469f-a165-70867728950e.json", "{\"v\":1}"},
        {"2f8fad5b-d9cb-469f-a165-70867728950e.json", "{\"v\":1,\"pid\":1,\"pid\":2,\"path\":null,\"record\":null}"},
        {"queue.json", "[]"},
        {"3f8fad5b-d9cb-469f-a165-70867728950e.json.tmp", "{\"v\":1,\"pid\":7,\"path\":null,\"record\":null}"},
    };
    for (const auto& [name, text] : files)
        tmp_.write(fs::path("data") / "work" / name, text);
    // The journal written next names this file and a dead writer. Just its record, a number where
    // an object belongs, makes it invalid, so recovery must reject the note as a whole and not act
    // on the parts it could read.
    const fs::path part = tmp_.write("out/.kesrazip-Ab12Cd.part", kArchive);
    // A damaged journal that would name a leftover is no order to delete it.
    tmp_.write("data/work/4f8fad5b-d9cb-469f-a165-70867728950e.json",
               "{\"v\":1,\"pid\":" + std::to_string(dead_pid()) + ",\"path\":\"" + part.string() + "\",\"record\":7}");

    LedgerContext ctx = open();
    for (const auto& [name, text] : files)
        EXPECT_EQ(read_all(data_ / "work" / name), text) << name;
    EXPECT_TRUE(fs::exists(data_ / "work" / "4f8fad5b-d9cb-469f-a165-70867728950e.json"));
    EXPECT_TRUE(fs::exists(part));
    EXPECT_FALSE(notice(ctx.ledger));
}

TEST_F(RecoveryTest, AnotherProcessUnderTheWritersIdDoesNotKeepADeadJournal) {
    // The writer's id now names another process (here: our parent), started at another time.
    const auto parent = static_cast<std::uint32_t>(::getppid());
    const auto start = process_start_ticks(parent);
    // The line that sets pid_start dereferences this value, so the test must stop here when the
    // start time cannot be read.
    ASSERT_TRUE(start);
    const Uuid id = fresh_id();
    Note note = zip_note(id);
    note.pid = parent;
    // One tick more than the real start is enough: the id belongs to a living process, but not to
    // the one that wrote the journal, so the journal counts as that of a dead writer.
    note.pid_start = *start + 1;
    note.path = tmp_.write("out/.kesrazip-Ab12Cd.part", kArchive);
    const fs::path journal = journal_file(note);
    {
        auto ledger = ledger_open(data_, *store_);
        ASSERT_TRUE(ledger.ok());
        insert_pending(*ledger, id);
    }
    LedgerContext ctx = open();
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(*note.path));
    EXPECT_EQ(record(ctx.ledger, id)->status, "interrupted");
}

// ---- Settling from the placing

TEST_F(RecoveryTest, TheRecordIsOkOnlyWhenTheTargetHoldsTheOutput) {
    struct Case {
        const char* name;
        std::optional<std::string> target_content; // none: nothing at the target
        bool target_is_folder;
        std::string journal_sha;
        bool verified;
        const char* status;
        // The -1 of the interrupted cases is not compared with anything, since the flag is checked
        // in the branch for ok alone.
        std::int64_t stored_verified;
    } cases[] = {
        {"in place", kArchive, false, sha_of(kArchive), true, "ok", 1},
        {"digest in upper case", kArchive, false, "", true, "ok", 1},
        {"in place but not verified", kArchive, false, sha_of(kArchive), false, "ok", 0},
        {"another file under the name", std::string("an older report"), false, sha_of(kArchive), true, "interrupted",
         -1},
        {"a shorter digest", kArchive, false, sha_of(kArchive).substr(0, 63), true, "interrupted", -1},
        {"nothing at the target", std::nullopt, false, sha_of(kArchive), true, "interrupted", -1},
        {"a folder at the target", std::nullopt, true, sha_of(kArchive), true, "interrupted", -1},
    };
    // The loop variable is not const because the case with an upper-case digest has its value
    // worked out inside the loop.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.journal_sha.empty()) {
            c.journal_sha = sha_of(kArchive);
            // Raises the letters of the digest and leaves its digits alone. The cast to unsigned
            // char is needed because toupper is not defined for negative values, which a plain
            // char may have.
            for (char& ch : c.journal_sha)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        const Uuid id = fresh_id();
        const fs::path target = out_ / (id.to_string() + ".zip");
        if (c.target_content)
            tmp_.write(fs::path("out") / target.filename(), *c.target_content);
        // A folder under the target's name exists but has no content to compare, so its mere
        // presence must not count as the finished output.
        if (c.target_is_folder)
            fs::create_directory(target);
        // A file named like a temporary but not one of ours is no leftover.
        Note note = zip_note(id, Placing{target, c.journal_sha, "fp-9", c.verified});
        note.path = tmp_.write("out/report.part", "keep me");
        const fs::path journal = dead_journal(note);
        {
            auto ledger = ledger_open(data_, *store_);
            ASSERT_TRUE(ledger.ok());
            insert_pending(*ledger, id);
        }
        LedgerContext ctx = open();
        const auto row = record(ctx.ledger, id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, c.status);
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_EQ(read_all(*note.path), "keep me");
        // Both sides are plain C strings; without the string_view the comparison would be between
        // two addresses and not between the texts.
        if (std::string_view(c.status) == "ok") {
            EXPECT_EQ(row->sha256, c.journal_sha) << "stored as the journal wrote it";
            EXPECT_EQ(row->verified, c.stored_verified);
            EXPECT_EQ(events(ctx.ledger, id), std::vector<std::string>{"reconciled/recovered"});
        } else {
            EXPECT_EQ(row->output_path, "") << "an interrupted record keeps what it had";
            EXPECT_TRUE(row->recovered_at.empty());
            EXPECT_EQ(events(ctx.ledger, id), std::vector<std::string>{"reconciled/interrupted"});
            EXPECT_TRUE(!c.target_content || read_all(target) == *c.target_content) << "never removed";
        }
    }
}

TEST_F(RecoveryTest, ARecordTheJobAlreadySettledIsLeftButItsJournalGoes) {
    const Uuid id = fresh_id();
    {
        auto ledger = ledger_open(data_, *store_);
        ASSERT_TRUE(ledger.ok());
        insert_pending(*ledger, id);
        // This is the state of a job killed after it completed its record and before it removed
        // its journal. Recovery must not settle the record a second time, add an event or count it
        // in the notice.
        RecordCompletion done;
        done.label = "report.zip";
        done.output_path = "/home/u/report.zip";
        done.sha256 = sha_of(kArchive);
        ASSERT_TRUE(ledger->write([&](SqlConnection& c) { return ledger_mark_record_ok(c, id, done); }).ok());
    }
    const fs::path journal = dead_journal(zip_note(id));
    const fs::path unknown = dead_journal(zip_note(fresh_id())); // died before its insert

    LedgerContext ctx = open();
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(unknown));
    EXPECT_EQ(record(ctx.ledger, id)->status, "ok");
    EXPECT_TRUE(events(ctx.ledger, id).empty());
    EXPECT_FALSE(notice(ctx.ledger));
}

// ---- The notice

TEST_F(RecoveryTest, SettledRecordsAddToTheStoredNotice) {
    const Uuid recovered = fresh_id(), lost1 = fresh_id(), lost2 = fresh_id();
    const fs::path target = tmp_.write("out/report.zip", kArchive);
    {
        auto ledger = ledger_open(data_, *store_);
        ASSERT_TRUE(ledger.ok());
        for (const Uuid& id : {recovered, lost1, lost2})
            insert_pending(*ledger, id);
        // The starting counts are 1, 0 and 2. Two lost records raise interrupted to 3, one
        // recovered record raises recovered to 1, and not_run stays 2, since settling records has
        // no part in it. A recovered record is not counted as interrupted too.
        set_notice(*ledger, R"({"interrupted":1,"recovered":0,"not_run":2})");
    }
    dead_journal(zip_note(recovered, Placing{target, sha_of(kArchive), "fp", true}));
    dead_journal(zip_note(lost1));
    // The placing is complete, but no file has been written at gone.zip, so this record is lost
    // just like the one without a placing.
    dead_journal(zip_note(lost2, Placing{out_ / "gone.zip", sha_of(kArchive), "fp", true}));

    LedgerContext ctx = open();
    EXPECT_EQ(notice(ctx.ledger), R"({"interrupted":3,"recovered":1,"not_run":2})");
}

TEST_F(RecoveryTest, ADamagedNoticeIsReplacedAndNoSettlingWritesNone) {
    {
        LedgerContext ctx = open();
        EXPECT_FALSE(notice(ctx.ledger)) << "nothing settled, nothing written";
        // A text that cannot be read as a notice counts as nothing: the next settling starts from
        // zero and writes a whole notice with 1 interrupted, instead of failing the opening.
        set_notice(ctx.ledger, "not json");
    }
    const Uuid id = fresh_id();
    {
        auto ledger = ledger_open(data_, *store_);
        ASSERT_TRUE(ledger.ok());
        insert_pending(*ledger, id);
    }
    dead_journal(zip_note(id));
    LedgerContext ctx = open();
    EXPECT_EQ(notice(ctx.ledger), R"({"interrupted":1,"recovered":0,"not_run":0})");
}

TEST_F(RecoveryTest, TheDesktopsNotRunCountGoesThroughTheSameSave) {
    LedgerContext ctx = open();
    // Counts are added to what is stored and do not replace it, so saving 3 twice gives 6. The
    // save with three zeros that follows leaves the 6 as it is.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(ctx.ledger.write([](SqlConnection& c) { return interrupted_notice_save(c, 0, 0, 3); }).ok());
    ASSERT_TRUE(ctx.ledger.write([](SqlConnection& c) { return interrupted_notice_save(c, 0, 0, 0); }).ok());
    EXPECT_EQ(notice(ctx.ledger), R"({"interrupted":0,"recovered":0,"not_run":6})");
}

TEST(InterruptedNoticeText, ReadsTheCountsStrictly) {
    // The counts are unsigned 32-bit numbers: 4294967295 is the largest accepted and 4294967296 is
    // refused rather than wrapped to 0. A missing not_run reads as 0 while a null one is an error,
    // and unknown keys are passed over. The array form needs exactly three counts, in the order
    // interrupted, recovered, not_run.
    const struct {
        const char* text;
        std::optional<InterruptedNotice> notice;
    } cases[] = {
        {R"({"interrupted":3,"recovered":1,"not_run":2})", InterruptedNotice{3, 1, 2}},
        {R"({"recovered":1,"interrupted":3})", InterruptedNotice{3, 1, 0}},
        {R"({"interrupted":4294967295,"recovered":0,"other":"x"})", InterruptedNotice{4294967295u, 0, 0}},
        {R"({"interrupted":4294967296,"recovered":0})", std::nullopt},
        {R"({"interrupted":-1,"recovered":0})", std::nullopt},
        {R"({"interrupted":1.5,"recovered":0})", std::nullopt},
        {R"({"interrupted":"1","recovered":0})", std::nullopt},
        {R"({"interrupted":1})", std::nullopt},
        {R"({"interrupted":1,"recovered":0,"not_run":null})", std::nullopt},
        {"[1,0,0]", InterruptedNotice{1, 0, 0}},
        {"[2,1,4294967295]", InterruptedNotice{2, 1, 4294967295u}},
        {"[2,1]", std::nullopt},
        {"[2,1,0,0]", std::nullopt},
        {"[2,-1,0]", std::nullopt},
        {"[2,null,0]", std::nullopt},
        {"3", std::nullopt},
        {"", std::nullopt},
        {R"({"interrupted":1,"recovered":0} x)", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto n = interrupted_notice_from_json(c.text);
        ASSERT_EQ(n.ok(), c.notice.has_value()) << c.text;
        if (c.notice) {
            EXPECT_EQ(*n, *c.notice) << c.text;
            // Writing the counts and reading them again must give the same notice. For the array
            // cases this also shows that what was read in one form survives being written out by
            // interrupted_notice_to_json.
            EXPECT_EQ(interrupted_notice_from_json(interrupted_notice_to_json(*n)).value(), *c.notice);
        }
    }
}

// ---- Opening

TEST_F(RecoveryTest, AFailedOpenReadsNoJournal) {
    const fs::path part = tmp_.write("out/.kesrazip-Ab12Cd.part", kArchive);
    Note note;
    note.path = part;
    const fs::path journal = dead_journal(note);
    // The failure is set in the key store, which opening needs before it can read the ledger. The
    // journal has a dead writer and names a leftover, so a successful opening would have removed
    // both; after a failed one they must still be there for the next attempt.
    store_->fail_get = CoreError::key_store("the keyring is locked");

    const auto ctx = recover();
    ASSERT_FALSE(ctx.ok());
    EXPECT_EQ(ctx.error().code(), ErrorCode::KeyStore);
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_TRUE(fs::exists(part));

    // A missing store is reported as an ordinary error and must not be dereferenced.
    EXPECT_FALSE(ledger_recover_interrupted(data_, nullptr).ok());
}

TEST_F(RecoveryTest, WorkThatCannotBeListedStillOpens) {
    // A file stands where the folder of the journals should be, so listing it fails. Recovery is
    // then skipped, and the opening still has to return a complete context.
    tmp_.write("data/work", "a file, not a folder");
    LedgerContext ctx = open();
    EXPECT_EQ(ctx.data_dir, data_);
    EXPECT_EQ(ctx.store, store_);
    EXPECT_TRUE(ctx.recycle_bin);
}

// Opening a ledger loads its settings; the language of texts is each caller's own, from the
// settings it holds, and stays so while a ledger of the other language opens.
TEST_F(RecoveryTest, TheSettingsAreLoadedAndLeaveOtherCallersLanguage) {
    // The environment asks for Japanese. That makes the auto case resolve to Ja, while the stored
    // en has to win over the environment in its own case.
    test::EnvGuard env({{"LANGUAGE", "ja_JP.UTF-8"}, {"LC_ALL", std::nullopt}});
    // Stands for another caller that holds its own settings. Its plan must stay English even in
    // the turns where the ledger being opened is set to Japanese, which would fail if the language
    // were kept in one shared place.
    Settings english = settings_default();
    english.ui.language = UiLanguage::en;
    const struct {
        const char* language;
        UiLanguage stored;
        Language texts;
    } cases[] = {{"ja", UiLanguage::ja, Language::Ja},
                 {"en", UiLanguage::en, Language::En},
                 {"auto", UiLanguage::auto_, Language::Ja}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The pieces join to {"version":2,"ui":{"language":"ja"}} for the first case. The file has
        // to be written before open(), because the settings are loaded while the ledger is opened.
        tmp_.write("data/settings.json", std::string(R"({"version":2,"ui":{"language":")") + c.language + "\"}}");
        LedgerContext ctx = open();
        EXPECT_EQ(settings_load_cached(ctx).ui.language, c.stored);
        EXPECT_EQ(texts_language(settings_load_cached(ctx).ui.language), c.texts);
        EXPECT_EQ(compress_plan(english, "/tmp/a.txt", {}).language, Language::En);
    }
}

} // namespace
