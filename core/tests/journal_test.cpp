/*
 * Exercises the journal of a job: a JSON note in the work folder, held by a guard, that names the
 * writing process, its temporary path and the target it is about to place. The first tests begin a
 * journal, change its state, and compare the file with the guard's own note. Later ones pin down
 * the text form, kill forked children to see what a crash leaves, and tell a running writer from
 * an ended one by pid and start time. That answer decides whether a leftover temporary may be
 * removed.
 */
#include "kesra/journal.hpp"

#include <algorithm>
#include <climits>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/forked_child.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
namespace fs = std::filesystem;

namespace {

// The same UUID is spelled out in the JSON literals further down, so the two must change together.
const Uuid kRecordId = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const std::string kSha = std::string(64, 'a');

// A file that can't be opened reads as an empty string, so comparing two results doesn't prove
// that the file exists.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Note zip_note() {
    Note n = Note::for_this_process();
    n.record = RecordNote{kRecordId, RecordFormat::zip, std::nullopt};
    return n;
}

// The file is parsed anew on each call, so a comparison with g.note() sets what is on disk against
// what is in memory. ASSERT can't be used in a function that returns a value; after a failed
// EXPECT an empty Note lets the test run on.
Note read_back(const JournalGuard& g) {
    EXPECT_TRUE(g.file().has_value());
    if (!g.file())
        return {};
    auto n = journal_read(*g.file());
    EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.error().message());
    return n.ok() ? *n : Note{};
}

// ---- States

class JournalTest : public ::testing::Test {
protected:
    // Stands for the data folder. Journals go into its "work" subfolder, which journal_begin
    // creates when it is absent.
    test::TempDir dir;
    fs::path work() const { return dir / "work"; }
};

TEST_F(JournalTest, EveryStateOfARecordJobIsWrittenAndReadBack) {
    JournalGuard g = journal_begin(dir.path(), zip_note());
    ASSERT_TRUE(g.file());
    EXPECT_EQ(g.file()->parent_path(), work());
    EXPECT_TRUE(Uuid::parse(g.file()->stem().string()));
    EXPECT_EQ(g.file()->extension(), ".json");

    Note begun = read_back(g);
    // Note's equality covers the whole state, so the single checks after it only pin values that
    // could be wrong in the file and in memory alike.
    EXPECT_EQ(begun, g.note());
    EXPECT_EQ(begun.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(begun.pid_start);
    EXPECT_FALSE(begun.path);
    EXPECT_FALSE(begun.record->placing);

    journal_set_path(g, dir / ".kesrazip-Ab12Cd.part");
    EXPECT_EQ(read_back(g), g.note());
    EXPECT_EQ(read_back(g).path, dir / ".kesrazip-Ab12Cd.part");

    // Two candidates in a row: the second replaces the first, with its own fingerprint and
    // verified flag, so the note names only the latest target.
    journal_set_placing(g, dir / "out.zip", kSha, "fp1", true);
    journal_set_placing(g, dir / "out (2).zip", kSha, "fp2", false);
    const Note placing = read_back(g);
    EXPECT_EQ(placing, g.note());
    EXPECT_EQ(placing.record->placing, (Placing{dir / "out (2).zip", kSha, "fp2", false}));

    // The path is copied first, because the guard gives up its file once it is moved into the
    // drop.
    const fs::path file = *g.file();
    journal_guard_drop(std::move(g));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(test::folder_names_if_any(work()).empty()) << "no journal and no temporary stays behind";
}

TEST_F(JournalTest, ThePlacingCallbackJournalsEachCandidateAndAKeptGuardLeavesTheFile) {
    JournalGuard g = journal_begin(dir.path(), zip_note());
    // The callback is bound to this guard and to one hash, fingerprint and verified flag; only the
    // candidate path changes from call to call. Each call has to succeed and have the note on disk
    // before the move it announces.
    const auto before_move = journal_placing_callback(g, kSha, "fp", true);
    ASSERT_TRUE(before_move(dir / "out.zip").ok());
    ASSERT_TRUE(before_move(dir / "out (2).zip").ok());
    EXPECT_EQ(read_back(g).record->placing, (Placing{dir / "out (2).zip", kSha, "fp", true}));

    const fs::path file = *g.file();
    // Read before the guard is given away, to show that keeping leaves the contents as they were
    // and not just the file.
    const Note written = read_back(g);
    journal_guard_keep(std::move(g));
    ASSERT_TRUE(fs::exists(file)) << "recovery reads it at the next start";
    EXPECT_EQ(*journal_read(file), written);
}

TEST_F(JournalTest, JobsWithoutRecordAndThePdfJobReadBack) {
    Note staging = Note::for_this_process();
    staging.path = dir / ".kesrazip-staging-4d1f0e6a-58c2-4f4b-9d8e-0b1c2d3e4f50";
    {
        // The inner block ends the guard's life without an explicit drop, so it is the destructor
        // that has to remove the journal.
        JournalGuard g = journal_begin(dir.path(), staging);
        EXPECT_EQ(read_back(g), staging);
    }
    EXPECT_TRUE(test::folder_names_if_any(work()).empty()) << "dropping the guard removes the journal";

    // This form takes only the record's id and format and builds the note itself, so pid, start
    // time and version are checked one by one. No temporary path is known, hence the empty path.
    JournalGuard pdf = journal_begin_for_process(dir.path(), kRecordId, RecordFormat::pdf);
    const Note n = read_back(pdf);
    EXPECT_EQ(n.v, 1u);
    EXPECT_EQ(n.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(n.pid_start, process_start_ticks(n.pid));
    EXPECT_FALSE(n.path);
    EXPECT_EQ(n.record, (RecordNote{kRecordId, RecordFormat::pdf, std::nullopt}));
}

TEST_F(JournalTest, ANoteOfThisProcessGetsItsStartTime) {
    // Only the pid is set. journal_begin has to add the start time, without which a later process
    // with the same pid could not be told from this one.
    Note n;
    n.pid = static_cast<std::uint32_t>(::getpid());
    JournalGuard g = journal_begin(dir.path(), n);
    EXPECT_EQ(read_back(g).pid_start, process_start_ticks(n.pid));
}

TEST_F(JournalTest, WorkIsCreatedPrivateWithItsParents) {
    // With an empty umask the mode bits come from the code alone; under a umask of 077 even a
    // folder made with 0777 would look private. The umask belongs to the whole process, so it is
    // put back before any assertion can leave the test.
    const mode_t old = ::umask(0);
    JournalGuard g = journal_begin(dir / "data" / "dir", zip_note());
    ::umask(old);
    ASSERT_TRUE(g.file());
    for (const fs::path& folder : {dir / "data", dir / "data" / "dir", dir / "data" / "dir" / "work"}) {
        struct stat st {};
        // The mask 07777 cuts off the file type but keeps the set-id and sticky bits, so a stray
        // one of those fails too. The parents are checked as well, since they are created by the
        // same call.
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
}

TEST_F(JournalTest, WorkBeingAFileGivesAGuardWithoutFile) {
    // A plain file where the folder should be makes creating it impossible. The job must go on
    // without a journal: no file in the guard, later updates change only the note in memory, and
    // the drop leaves the foreign file alone.
    dir.write("work", "not a folder");
    JournalGuard g = journal_begin(dir.path(), zip_note());
    EXPECT_FALSE(g.file());
    journal_set_path(g, dir / ".kesrazip-Ab12Cd.part");
    journal_set_placing(g, dir / "out.zip", kSha, "fp", true);
    EXPECT_EQ(g.note().record->placing->target, dir / "out.zip") << "the note still follows the job";
    journal_guard_drop(std::move(g));
    EXPECT_EQ(read_all(work()), "not a folder");
}

TEST_F(JournalTest, PathsThatAreNotUtf8AreNeverWritten) {
    Note bad = zip_note();
    // The bytes FF and FE occur nowhere in valid UTF-8, and JSON text can't carry them. Beginning
    // with such a path gives a guard without a file.
    bad.path = dir / "\xff\xfe.part";
    EXPECT_FALSE(journal_begin(dir.path(), bad).file());
    EXPECT_TRUE(test::folder_names_if_any(work()).empty());

    JournalGuard g = journal_begin(dir.path(), zip_note());
    journal_set_path(g, dir / ".kesrazip-Ab12Cd.part");
    // The bytes of the last good note are the yardstick: a refused update must leave the earlier
    // journal as it was, not truncate or remove it.
    const std::string before = read_all(*g.file());
    journal_set_path(g, dir / "\xff.part");
    EXPECT_EQ(read_all(*g.file()), before);
    // C0 AF is an overlong form of the slash. It looks like a two-byte sequence but is invalid, so
    // a check of lead and continuation bytes alone would let it through.
    journal_set_placing(g, dir / "\xc0\xaf.zip", kSha, "fp", true);
    EXPECT_EQ(read_all(*g.file()), before);
    EXPECT_EQ(test::folder_names_if_any(work()).size(), 1u) << "no temporary is left";
}

TEST_F(JournalTest, PlacingWithoutRecordWritesNothing) {
    Note n = Note::for_this_process();
    n.path = dir / ".kesrazip-Ab12Cd.part";
    JournalGuard g = journal_begin(dir.path(), n);
    const fs::path file = *g.file();
    fs::remove(file); // any write would bring it back
    // A placing lives inside the record, so without one there is nowhere to put it: the call
    // changes neither the disk nor the note.
    journal_set_placing(g, dir / "out.zip", kSha, "fp", true);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(g.note(), n);
}

TEST_F(JournalTest, AMovedGuardOwnsTheJournal) {
    JournalGuard a = journal_begin(dir.path(), zip_note());
    JournalGuard b = journal_begin(dir.path(), zip_note());
    // Both paths are copied while the guards still own them. The journal of a then passes through
    // c into b, and fa must outlive each move while fb goes with the assignment.
    const fs::path fa = *a.file();
    const fs::path fb = *b.file();
    JournalGuard c(std::move(a));
    EXPECT_FALSE(a.file());
    b = std::move(c);
    EXPECT_FALSE(fs::exists(fb)) << "assigning drops the journal the guard held";
    EXPECT_TRUE(fs::exists(fa));
    journal_guard_drop(std::move(b));
    EXPECT_FALSE(fs::exists(fa));
}

// ---- Text form

TEST(JournalText, CompactWithKeysInTheirOrder) {
    Note n;
    n.pid = 4242;
    n.pid_start = 987654;
    n.path = "/d/.kesrazip-Ab12Cd.part";
    // The target holds quotes and non-ASCII bytes, the fingerprint a backslash. Quotes and
    // backslashes come out escaped, the UTF-8 bytes unchanged, and the hash is written as given,
    // capitals included. The expected text leaves the raw literals for those bytes because a raw
    // string doesn't read \x escapes.
    n.record = RecordNote{kRecordId, RecordFormat::zip, Placing{"/d/\"a\" \xe6\x97\xa5.zip", "ABCDEF", "fp\\x", true}};
    EXPECT_EQ(*journal_note_to_json(n),
              R"({"v":1,"pid":4242,"pid_start":987654,"path":"/d/.kesrazip-Ab12Cd.part","record":)"
              R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","format":"zip","placing":)"
              R"({"target":"/d/\"a\" )"
              "\xe6\x97\xa5"
              R"(.zip","sha256":"ABCDEF","fingerprint":"fp\\x",)"
              R"("verified":true}}})");

    // Absent values differ in form: a missing pid_start drops its key, while a missing path,
    // record or placing is written as null.
    Note bare;
    bare.pid = 7;
    EXPECT_EQ(*journal_note_to_json(bare), R"({"v":1,"pid":7,"path":null,"record":null})");
    bare.record = RecordNote{kRecordId, RecordFormat::pdf, std::nullopt};
    EXPECT_EQ(*journal_note_to_json(bare),
              R"({"v":1,"pid":7,"path":null,"record":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
              R"("format":"pdf","placing":null}})");
}

TEST(JournalText, ReadingFillsAbsentKeysAndIgnoresUnknownOnes) {
    // pid is the one key a note can't do without; v falls back to 1 and the others stay empty.
    auto n = journal_note_from_json(R"({"pid":5})");
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n->v, 1u);
    EXPECT_EQ(n->pid, 5u);
    EXPECT_FALSE(n->pid_start);
    EXPECT_FALSE(n->path);
    EXPECT_FALSE(n->record);

    // Key order, white space around the object and unknown keys at either level don't matter, and
    // an id in capitals equals the lower-case one. The missing placing key reads like null.
    n = journal_note_from_json(" \n{\"extra\":[1,{\"x\":2}],\"record\":{\"format\":\"pdf\",\"other\":1,"
                               "\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\"},\"path\":\"/p\",\"pid\":9,"
                               "\"v\":1}\r\n\t ");
    ASSERT_TRUE(n.ok()) << n.error().message();
    EXPECT_EQ(n->path, fs::path("/p"));
    EXPECT_EQ(n->record, (RecordNote{kRecordId, RecordFormat::pdf, std::nullopt}));

    n = journal_note_from_json(R"({"v":2,"pid":1})");
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n->v, 2u) << "a newer version is read; recovery decides to leave it";
}

TEST(JournalText, DamagedJournalsAreUnreadable) {
    // The fragments form one good note, which is read first. Were it refused, the damaged variants
    // cut from it below would fail for a reason other than the one they are named for.
    const std::string id = R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e")";
    const std::string placing = R"("placing":{"target":"/t","sha256":"s","fingerprint":"f","verified":true})";
    const std::string good = R"({"v":1,"pid":5,"path":"/p","record":{)" + id + R"(,"format":"zip",)" + placing + "}}";
    ASSERT_TRUE(journal_note_from_json(good).ok());

    // Each row is damaged in one way. Repeated keys are refused even when unknown or equal in
    // value, since it would be unclear which one counts. Numbers must be plain integers: 5.0 and
    // 5e0 are refused although they equal 5, and 4294967296 is 2^32, one more than the pid's 32
    // bits hold.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"white space only", " \n"},
        {"byte-order mark", "\xef\xbb\xbf" + good},
        {"truncated", good.substr(0, good.size() / 2)},
        {"last brace missing", good.substr(0, good.size() - 1)},
        {"text after the object", good + "x"},
        {"a second object", good + "{}"},
        {"not an object", "[1]"},
        {"null", "null"},
        {"repeated pid", R"({"pid":5,"pid":5})"},
        {"repeated unknown key", R"({"pid":5,"x":1,"x":1})"},
        {"repeated key in record", R"({"pid":5,"record":{)" + id + "," + id + R"(,"format":"zip"}})"},
        {"repeated key in placing",
         R"({"pid":5,"record":{)" + id +
             R"(,"format":"zip","placing":{"target":"/t","target":"/u","sha256":"s","fingerprint":"f","verified":true}}})"},
        {"pid missing", R"({"v":1,"path":null})"},
        {"pid negative", R"({"pid":-1})"},
        {"pid as float", R"({"pid":5.0})"},
        {"pid as exponent", R"({"pid":5e0})"},
        {"pid above 32 bits", R"({"pid":4294967296})"},
        {"pid as text", R"({"pid":"5"})"},
        {"pid null", R"({"pid":null})"},
        {"v as text", R"({"v":"1","pid":5})"},
        {"v null", R"({"v":null,"pid":5})"},
        {"pid_start as text", R"({"pid":5,"pid_start":"7"})"},
        {"path as number", R"({"pid":5,"path":1})"},
        {"path as array", R"({"pid":5,"path":["/p"]})"},
        {"record as array", R"({"pid":5,"record":[]})"},
        {"record as text", R"({"pid":5,"record":"r"})"},
        {"id missing", R"({"pid":5,"record":{"format":"zip"}})"},
        {"id not a UUID", R"({"pid":5,"record":{"id":"0f8fad5b","format":"zip"}})"},
        {"id as number", R"({"pid":5,"record":{"id":1,"format":"zip"}})"},
        {"format missing", R"({"pid":5,"record":{)" + id + "}}"},
        {"unknown format", R"({"pid":5,"record":{)" + id + R"(,"format":"rar"}})"},
        {"format in upper case", R"({"pid":5,"record":{)" + id + R"(,"format":"ZIP"}})"},
        {"placing as text", R"({"pid":5,"record":{)" + id + R"(,"format":"zip","placing":"p"}})"},
        {"placing without verified",
         R"({"pid":5,"record":{)" + id +
             R"(,"format":"zip","placing":{"target":"/t","sha256":"s","fingerprint":"f"}}})"},
        {"placing without target",
         R"({"pid":5,"record":{)" + id +
             R"(,"format":"zip","placing":{"sha256":"s","fingerprint":"f","verified":true}}})"},
        {"verified as number",
         R"({"pid":5,"record":{)" + id +
             R"(,"format":"zip","placing":{"target":"/t","sha256":"s","fingerprint":"f","verified":1}}})"},
        {"sha256 null",
         R"({"pid":5,"record":{)" + id +
             R"(,"format":"zip","placing":{"target":"/t","sha256":null,"fingerprint":"f","verified":true}}})"},
        {"invalid UTF-8 in path", "{\"pid\":5,\"path\":\"\xff\"}"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const fs::path file = dir.write("j.json", c.text);
        auto n = journal_read(file);
        ASSERT_FALSE(n.ok()) << c.what;
        // InvalidArgument means the file was read but makes no sense; a file that can't be read
        // gives Io, as the next test shows.
        EXPECT_EQ(n.error().code(), ErrorCode::InvalidArgument) << c.what;
    }
}

TEST(JournalText, AMissingFileIsAnIoError) {
    test::TempDir dir;
    auto n = journal_read(dir / "gone.json");
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().code(), ErrorCode::Io);
}

TEST(JournalList, OnlyJsonFilesOtherThanTheQueue) {
    test::TempDir dir;
    // A missing work folder is an error and not an empty list, so a caller has to handle it
    // separately.
    EXPECT_FALSE(journal_list(dir.path()).ok()) << "no work folder";
    // The bare name ".json" has no extension for std::filesystem, only a stem, and "b.json.tmp"
    // has the extension ".tmp"; with the queue's file left out, a.json alone remains.
    for (const char* name : {"a.json", "queue.json", "b.json.tmp", "c.txt", ".json", "d"})
        dir.write(fs::path("work") / name, "{}");
    auto list = journal_list(dir.path());
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0], dir / "work" / "a.json");
}

// ---- Crashes: a child writes, the parent kills it with SIGKILL and reads what is left

using test::ForkedChild;
using test::send_line;
using test::wait_to_be_killed;

// The order matters: the child compares stages with >=, so a later stage includes the steps of
// those before it.
enum class Stage { begun, temporary_known, placing };

TEST_F(JournalTest, AKilledWriterLeavesItsLastStateIntact) {
    for (Stage stage : {Stage::begun, Stage::temporary_known, Stage::placing}) {
        // The body runs in the child, so the note made there carries the child's pid. The parent
        // learns of the journal only through the line sent back.
        ForkedChild child([&](int out) {
            JournalGuard g = journal_begin(dir.path(), zip_note());
            if (stage >= Stage::temporary_known)
                journal_set_path(g, dir / ".kesrazip-Ab12Cd.part");
            if (stage >= Stage::placing) {
                journal_set_placing(g, dir / "out.zip", kSha, "fp1", true);
                journal_set_placing(g, dir / "out (2).zip", kSha, "fp2", true);
            }
            // Sent after the last update, so the state under test is on disk before the parent
            // reads or kills. Without a journal the line is empty, which the parent asserts
            // against.
            send_line(out, g.file() ? g.file()->string() : "");
            wait_to_be_killed(); // with the guard still held, as a job killed mid-way
        });
        const fs::path file = child.line();
        ASSERT_FALSE(file.empty());
        auto alive = journal_read(file);
        ASSERT_TRUE(alive.ok());
        EXPECT_TRUE(journal_writer_alive(*alive)) << "the child still runs";

        const auto child_pid = static_cast<std::uint32_t>(child.pid());
        // A killed child stays a zombie until its parent waits for it, and its pid still exists:
        // signal 0 would still reach it. The liveness check must count that state as ended, so it
        // is asked both before and after reaping.
        child.kill_and_wait_zombie();
        EXPECT_FALSE(journal_writer_alive(*alive)) << "a killed, unreaped child has ended";
        child.reap();
        EXPECT_FALSE(journal_writer_alive(*alive));

        auto n = journal_read(file);
        ASSERT_TRUE(n.ok()) << n.error().message();
        EXPECT_EQ(n->pid, child_pid);
        EXPECT_TRUE(n->pid_start);
        // The path has been known since temporary_known and so is present in the placing stage
        // too; for begun it is empty.
        EXPECT_EQ(n->path.has_value(), stage >= Stage::temporary_known);
        ASSERT_TRUE(n->record);
        EXPECT_EQ(n->record->id, kRecordId);
        if (stage == Stage::placing)
            EXPECT_EQ(n->record->placing->target, dir / "out (2).zip");
        else
            EXPECT_FALSE(n->record->placing);
        // SIGKILL runs no destructors, so the journal stays until removed here. The folder must
        // then be empty, which shows that the finished updates left no temporary behind.
        fs::remove(file);
        EXPECT_TRUE(test::folder_names_if_any(work()).empty());
    }
}

TEST_F(JournalTest, AWriterKilledWhileRewritingLeavesTheOldOrTheNewNote) {
    const fs::path a = dir / "a.zip";
    const fs::path b = dir / "b.zip";
    // The kill lands at an arbitrary point of the rewriting, so the test is repeated to hit
    // different moments.
    for (int round = 0; round < 20; ++round) {
        ForkedChild child([&](int out) {
            JournalGuard g = journal_begin(dir.path(), zip_note());
            // Written before the line is sent, so a placing is present in whatever note the parent
            // finds.
            journal_set_placing(g, a, kSha, "fa", true);
            send_line(out, g.file() ? g.file()->string() : "");
            // flip starts false, so the first rewrite names b with "fb" and false, the next a with
            // "fa" and true. Path, fingerprint and flag change together; a note mixed from two
            // writes would match neither pair below.
            for (bool flip = false;; flip = !flip)
                journal_set_placing(g, flip ? a : b, kSha, flip ? "fa" : "fb", flip);
        });
        const fs::path file = child.line();
        ASSERT_FALSE(file.empty());
        // A reader beside the running writer sees whole notes only.
        for (int i = 0; i < 200; ++i) {
            auto seen = journal_read(file);
            ASSERT_TRUE(seen.ok()) << "round " << round << ", read " << i << ": " << seen.error().message();
        }
        child.kill_and_wait_zombie();
        child.reap();
        auto n = journal_read(file);
        ASSERT_TRUE(n.ok()) << "round " << round << ": " << n.error().message();
        const Placing& p = *n->record->placing;
        EXPECT_TRUE(p == (Placing{a, kSha, "fa", true}) || p == (Placing{b, kSha, "fb", false})) << p.target;
        // The killed writer may have left a half-written temporary beside its journal, so the
        // whole folder goes before the next round. The error code keeps a failure from throwing.
        std::error_code ec;
        fs::remove_all(work(), ec);
    }
}

// ---- Liveness

TEST(ProcessAlive, TellsTheWriterFromAnotherProcessWithItsPid) {
    const Note self = Note::for_this_process();
    ASSERT_TRUE(self.pid_start);
    EXPECT_TRUE(journal_writer_alive(self));

    // One tick off is enough: the start time must match exactly for the pid to count as the same
    // process.
    Note earlier = self;
    *earlier.pid_start += 1;
    EXPECT_FALSE(journal_writer_alive(earlier)) << "our pid, but another start: a former owner of the id";

    const auto parent = static_cast<std::uint32_t>(::getppid());
    const auto parent_start = process_start_ticks(parent);
    ASSERT_TRUE(parent_start);
    EXPECT_TRUE(process_alive(parent, parent_start));
    // Parent and test may have started within the same tick. Their start times would then be equal
    // and the mismatch could not be shown.
    if (*parent_start != *self.pid_start) {
        EXPECT_FALSE(process_alive(parent, self.pid_start));
    }

    Note old_format = self;
    old_format.pid_start.reset();
    EXPECT_TRUE(journal_writer_alive(old_format)) << "without a start time the pid alone decides";

    // These values are no process ids. INT_MAX + 1 is 2147483648, which turns negative in a signed
    // 32-bit pid_t, and UINT32_MAX turns into -1. To kill(2), 0 means the caller's process group
    // and -1 every process it may signal, so handing them on would make them look alive.
    EXPECT_FALSE(process_alive(0));
    EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(INT_MAX) + 1));
    EXPECT_FALSE(process_alive(UINT32_MAX));
}

TEST(ProcessAlive, AReapedChildIsDead) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        ::_exit(0);
    // Waiting reaps the child, so not even a zombie holds the pid when the question is asked.
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(pid)));
}

// ---- Leftovers

TEST(JournalLeftover, OnlyTheProgramsOwnTemporaryNamesAreLeftovers) {
    // The name alone decides, and nothing under /d has to exist. It needs the prefix ".kesrazip-"
    // and the ending ".part", or the staging prefix without an ending; the middle may be empty. A
    // trailing slash leaves an empty file name, and a name that isn't UTF-8 is refused.
    const struct {
        const char* path;
        bool leftover;
    } cases[] = {
        {"/d/.kesrazip-Ab12Cd.part", true},   {"/d/.kesrazip-4d1f0e6a-58c2-4f4b-9d8e-0b1c2d3e4f50.part", true},
        {"/d/.kesrazip-.part", true},         {"/d/.kesrazip-staging-4d1f0e6a-58c2-4f4b-9d8e-0b1c2d3e4f50", true},
        {"/d/.kesrazip-staging-", true},      {"/d/report.part", false},
        {"/d/.kesrazip-Ab12Cd", false},       {"/d/.kesrazip-Ab12Cd.part.zip", false},
        {"/d/kesrazip-Ab12Cd.part", false},   {"/d/.kesrazip-\xff.part", false},
        {"/d/.kesrazip-Ab12Cd.part/", false}, {"/d/out.zip", false},
    };
    for (const auto& c : cases) {
        Note n;
        n.path = c.path;
        EXPECT_EQ(journal_leftover(n).has_value(), c.leftover) << c.path;
    }
    // A note without a path has nothing to leave behind.
    EXPECT_FALSE(journal_leftover(Note{}));
}

// Builds on a note whose writer is surely gone, because removal is refused while the writer lives.
// The note has no start time, so its pid alone is judged.
class LeftoverRemoval : public ::testing::Test {
protected:
    test::TempDir dir;
    // A note from a writer that has ended: a reaped child's pid.
    Note dead_note(const fs::path& path) {
        // The child leaves through _exit, which skips destructors and exit handlers; otherwise it
        // could delete the temporary folder it shares with the parent.
        pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        Note n;
        n.pid = static_cast<std::uint32_t>(pid);
        n.path = path;
        return n;
    }
};

TEST_F(LeftoverRemoval, RemovesFoldersFilesAndLinksButNoLinkTarget) {
    const fs::path staging = dir / ".kesrazip-staging-4d1f0e6a-58c2-4f4b-9d8e-0b1c2d3e4f50";
    // A file in a subfolder makes the staging folder non-empty, so it takes a recursive removal.
    dir.write(staging.filename() / "sub" / "x.txt", "x");
    EXPECT_TRUE(journal_remove_leftover(dead_note(staging)).ok());
    EXPECT_FALSE(fs::exists(staging));

    const fs::path part = dir.write(".kesrazip-Ab12Cd.part", "zip");
    EXPECT_TRUE(journal_remove_leftover(dead_note(part)).ok());
    EXPECT_FALSE(fs::exists(part));

    const fs::path kept = dir.write("kept", "data");
    const fs::path link = dir / ".kesrazip-Link12.part";
    // The link has a temporary's name but points to a file that doesn't. Only the link may go;
    // following it would destroy "kept".
    fs::create_symlink(kept, link);
    EXPECT_TRUE(journal_remove_leftover(dead_note(link)).ok());
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read_all(kept), "data");

    EXPECT_TRUE(journal_remove_leftover(dead_note(dir / ".kesrazip-Gone12.part")).ok()) << "already gone";

    // A foreign name is not an error: the call succeeds and does nothing, so ok() doesn't mean
    // that something was removed.
    const fs::path other = dir.write("report.part", "r");
    EXPECT_TRUE(journal_remove_leftover(dead_note(other)).ok());
    EXPECT_TRUE(fs::exists(other)) << "not one of our temporary names";
}

TEST_F(LeftoverRemoval, NeverRemovesWhatALivingWriterWrites) {
    const fs::path part = dir.write(".kesrazip-Ab12Cd.part", "zip");

    Note self = Note::for_this_process();
    self.path = part;
    // The start time is now made wrong by one tick. For another process that would mark the writer
    // as ended, but a note with the caller's own pid is refused regardless.
    EXPECT_FALSE(journal_remove_leftover(self).ok());
    *self.pid_start += 1;
    EXPECT_FALSE(journal_remove_leftover(self).ok()) << "this process's own id is never settled";

    // The child reports its own start time, so the note matches a process that is running and
    // isn't this one.
    ForkedChild child([&](int out) {
        send_line(out, std::to_string(process_start_ticks(static_cast<std::uint32_t>(::getpid())).value_or(0)));
    });
    const std::string start = child.line();
    Note living;
    living.pid = static_cast<std::uint32_t>(child.pid());
    living.pid_start = std::stoull(start);
    living.path = part;
    EXPECT_FALSE(journal_remove_leftover(living).ok());
    EXPECT_TRUE(fs::exists(part));

    // The same note with a start time one tick off now counts as left by a former owner of the
    // pid, so the file is removed although the child exists.
    Note reused = living;
    *reused.pid_start += 1;
    EXPECT_TRUE(journal_remove_leftover(reused).ok()) << "the pid now belongs to another process";
    EXPECT_FALSE(fs::exists(part));
}

} // namespace
