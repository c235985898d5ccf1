// Opening the ledger against real files through the page codec: fresh directories, keys that are
// missing or wrong, ledgers of every older schema built with the old schemas' own SQL, a newer
// schema, migration 8's failures, portable mode, the real Secret Service, and ledger.lock between
// processes (forked children).
#include "kesra/ledger.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "kesra/sealed_file.hpp"
#include "kesra/secret_store.hpp"
#include "ledger/open.hpp"
#include "ledger/schema.hpp"
#include "support/memory_secret_store.hpp"
#include "support/secret_service_session.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

// Byte i is seed + 7i, cut to eight bits: seed 9 gives 9, 16, 23 and so on, and seed 77 wraps at
// index 26, where 259 is stored as 3. Equal seeds give equal keys, so a test can build a ledger
// and later open it again, while different seeds differ from the first byte on.
SecretBytes fixed_key(std::uint8_t seed) {
    SecretBytes key(kLedgerKeySize);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(seed + i * 7);
    return key;
}

// The header is 15 characters and a zero byte, which is why 16 bytes are compared with the literal
// and its terminator. A missing file or one shorter than 16 bytes gives false.
bool begins_with_sqlite_header(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    return in.gcount() == 16 && std::memcmp(head, "SQLite format 3", 16) == 0;
}

// Takes the first column of the first row. A statement that fails or has no row is recorded as a
// test failure and gives an empty text, so the caller carries on.
std::string text_of(SqlConnection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql << ": " << stmt.error().message();
    if (!stmt.ok())
        return {};
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    return row.ok() && *row ? stmt->column_text(0) : std::string();
}

// The failure value is -1, which no expectation here accepts, so a failed query cannot pass for a
// count of 0.
std::int64_t int_of(SqlConnection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql << ": " << stmt.error().message();
    if (!stmt.ok())
        return -1;
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    return row.ok() && *row ? stmt->column_int64(0) : -1;
}

// The ASSERT ends only this helper. The caller continues after a failed statement, though the test
// is already marked as failed.
void exec_ok(SqlConnection& conn, const std::string& sql) {
    Status st = conn.exec(sql);
    ASSERT_TRUE(st.ok()) << sql << ": " << st.error().message();
}

// This is a plain INSERT inside the ledger's own write transaction, so a key that is already in
// meta makes it fail instead of being replaced.
Status put_meta(Ledger& ledger, std::string_view key, std::string_view value) {
    return ledger.write([&](SqlConnection& conn) -> Status {
        KESRA_TRY_ASSIGN(stmt, conn.prepare("INSERT INTO meta(key, value) VALUES(?1, ?2)"));
        KESRA_TRY(stmt.bind_text(1, key));
        KESRA_TRY(stmt.bind_text(2, value));
        KESRA_TRY(stmt.step());
        return ok_status();
    });
}

// The folder must exist, since the iterator throws otherwise. The names come in no fixed order, so
// callers check how many there are or use the single one.
std::vector<std::string> premigrate_copies(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("ledger-premigrate-"))
            out.push_back(e.path().filename().string());
    return out;
}

// The row names only columns that schema 1 already has, so the same text can be run on a ledger of
// every version. Its label supplies the words that the full-text tests search for.
constexpr char kOldRow[] =
    "INSERT INTO records(id, status, label, source_path, output_path, password, password_origin, stamped, "
    "created_at, updated_at) VALUES('0b6b2c52-8f0e-4a3b-9b1e-3d1f2a4c5e60', 'ok', 'quarterly report', '/src/q', "
    "'/out/q.zip', 'pw-old', 'generated', 1, '2024-01-02T03:04:05.000000Z', '2024-01-02T03:04:05.000000Z');";

// A ledger at `version` as the programs of that schema left it: the migrations up to it, run with
// the codec, and one record written with the columns of that time.
void build_ledger_at(const fs::path& dir, const SecretBytes& key, int version) {
    fs::create_directories(dir);
    auto conn = ledger_open_connection(dir / kLedgerDbName, key);
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    // Each step commits together with its version number. For version 8 the migration text is
    // empty, so that round only raises user_version and the tables stay as step 7 left them, which
    // is enough for tests where no migration should run.
    for (int n = 1; n <= version; ++n)
        exec_ok(*conn, "BEGIN; " + std::string(ledger::migration_sql(n)) +
                           " PRAGMA user_version = " + std::to_string(n) + "; COMMIT;");
    exec_ok(*conn, kOldRow);
    // The verified column is there from schema 2 on. A 0 written now lets the migration test tell
    // a kept value from the 1 that a record from schema 1 ends up with.
    if (version >= 2)
        exec_ok(*conn, "UPDATE records SET verified = 0;");
}

// Every test has a temporary folder and a key store of its own. The data folder is not created
// here: ledger_open makes it, and a test that writes into it beforehand must create it first.
// Ledgers are locals of the tests, so they are closed before dir_ and store_ go.
class LedgerOpenTest : public ::testing::Test {
protected:
    fs::path data() const { return dir_ / "data"; }
    fs::path db() const { return data() / kLedgerDbName; }

    // A store that already holds `key` as the database key.
    void store_key(const SecretBytes& key) { ASSERT_TRUE(store_.set(kDbKeyEntry, key.bytes()).ok()); }

    test::TempDir dir_;
    test::MemorySecretStore store_;
};

// ---- A fresh data directory

TEST_F(LedgerOpenTest, AFreshDirectoryGetsItsFolderLockKeyAndADatabaseAtSchema8) {
    // Two levels are missing, so the opening has to create the parent folder as well as the data
    // folder itself.
    const fs::path nested = dir_ / "a" / "b";
    auto ledger = ledger_open(nested, store_);
    ASSERT_TRUE(ledger.ok()) << ledger.error().message();
    EXPECT_EQ(ledger->dir(), nested);

    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(nested / "ledger.lock"));
    // The result has two layers: ok() says that the store answered, has_value() that the entry
    // exists. A store that answers without a key would pass the first check alone.
    auto key = store_.get(kDbKeyEntry);
    ASSERT_TRUE(key.ok() && key->has_value());
    EXPECT_EQ((*key)->size(), 32u);
    EXPECT_TRUE(fs::exists(nested / "kesra.db"));
    EXPECT_TRUE(premigrate_copies(nested).empty());

    auto conn = ledger->lock();
    EXPECT_EQ(int_of(*conn, "PRAGMA user_version"), 8);
    EXPECT_EQ(text_of(*conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(int_of(*conn, "PRAGMA foreign_keys"), 1);
    // 'interrupted' is the status that only the constraint of schema 8 allows, so finding it shows
    // that a new ledger goes through the last migration too.
    EXPECT_NE(text_of(*conn, "SELECT sql FROM sqlite_master WHERE name = 'records'")
                  .find("CHECK(status IN ('pending','ok','failed','interrupted'))"),
              std::string::npos);
    // Tables, indexes and triggers share sqlite_master, so one query by name serves for all of
    // them. The count must be exactly 1, as 0 means that a migration left the object out.
    for (const char* name :
         {"records", "events", "meta", "record_entries", "records_fts", "idx_records_fp", "idx_records_created",
          "idx_records_sha256", "idx_records_format", "records_ai", "records_ad", "records_au"}) {
        EXPECT_EQ(int_of(*conn, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + name + "'"), 1)
            << name;
    }
    // The first bytes of a plain SQLite file are readable. Here they pass through the page codec,
    // so the header must not show.
    EXPECT_FALSE(begins_with_sqlite_header(nested / "kesra.db"));
}

TEST_F(LedgerOpenTest, TheFullTextIndexFollowsEveryUpdateAndDelete) {
    auto ledger = ledger_open(data(), store_);
    ASSERT_TRUE(ledger.ok());
    auto conn = ledger->lock();
    // The word is put in double quotes inside the SQL text, so FTS takes it as a phrase and not as
    // query syntax: invoices becomes MATCH '"invoices"'.
    const auto matches = [&](const char* word) {
        return int_of(*conn,
                      std::string("SELECT count(*) FROM records_fts WHERE records_fts MATCH '\"") + word + "\"'");
    };
    exec_ok(*conn, kOldRow);
    exec_ok(*conn, "UPDATE records SET note = 'invoices from march'");
    EXPECT_EQ(matches("invoices"), 1);
    // Only note was updated, yet the label must still be found: an update trigger that indexed the
    // changed column alone would lose it.
    EXPECT_EQ(matches("quarterly"), 1);
    exec_ok(*conn, "UPDATE records SET label = 'annual', note = ''");
    // Words of the old texts must be gone as well. An update that added the new texts without
    // removing the old ones would still find invoices and quarterly.
    EXPECT_EQ(matches("invoices"), 0);
    EXPECT_EQ(matches("quarterly"), 0);
    EXPECT_EQ(matches("annual"), 1);
    exec_ok(*conn, "UPDATE records SET use_count = 3"); // another column: the texts are indexed again
    EXPECT_EQ(matches("annual"), 1);
    exec_ok(*conn, "DELETE FROM records");
    EXPECT_EQ(matches("annual"), 0);
    EXPECT_EQ(text_of(*conn, "SELECT count(*) FROM records_fts"), "0");
}

// The inner block closes the first handle, so the second opening has to read the value from disk
// with the key from the store.
TEST_F(LedgerOpenTest, AReopenUsesTheStoredKeyAndSeesWhatWasWritten) {
    {
        auto ledger = ledger_open(data(), store_);
        ASSERT_TRUE(ledger.ok()) << ledger.error().message();
        ASSERT_TRUE(put_meta(*ledger, "probe", "kept").ok());
    }
    auto ledger = ledger_open(data(), store_);
    ASSERT_TRUE(ledger.ok()) << ledger.error().message();
    auto conn = ledger->lock();
    EXPECT_EQ(text_of(*conn, "SELECT value FROM meta WHERE key = 'probe'"), "kept");
    EXPECT_EQ(store_.set_count(), 1) << "one key, made at the first open";
}

TEST_F(LedgerOpenTest, AStoredKeyWithoutADatabaseServesTheNewDatabase) {
    const SecretBytes key = fixed_key(9);
    store_key(key);
    {
        auto ledger = ledger_open(data(), store_);
        ASSERT_TRUE(ledger.ok()) << ledger.error().message();
    }
    // The one set counted is the test's own store_key. A second would mean that the opening had
    // replaced a key that was already there.
    EXPECT_EQ(store_.set_count(), 1) << "no new key";
    // Opening the file directly with the known key proves which key the pages are under.
    // ledger_open alone would not show that.
    auto conn = ledger_open_connection(db(), key);
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    EXPECT_EQ(int_of(*conn, "PRAGMA user_version"), 8);
}

// ---- A ledger that was kept here and is lost or damaged

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so callers check
// for existence separately.
std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The mask is not zero, so the byte always changes, and a second call at the same place restores
// it. The seekp between get and put is needed because a file stream must be repositioned when it
// turns from reading to writing.
void flip_byte(const fs::path& file, std::streamoff at) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(at);
    char c = 0;
    f.get(c);
    f.seekp(at);
    f.put(static_cast<char>(c ^ 0x5a));
}

// A file that is missing gives 0, which cannot be mistaken for the expected 0600.
unsigned mode_of(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

} // namespace

// The key stays in the store when kesra.db goes; neither program may then make a new, empty ledger
// whose snapshots would push the lost one's out of the backup folder.
TEST_F(LedgerOpenTest, ALostOrDamagedLedgerIsRefusedAndNeverCreatedOver) {
    // Each way of spoiling the file is a lambda without captures, so it fits a plain function
    // pointer and gets the path as its argument.
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& db);
        const char* beginning;
    };
    // Only a file that is gone counts as missing; whatever else stands in its place counts as
    // damaged, even a folder. 5000 is no multiple of 4096, so that cut ends inside a block. The
    // plain database is 16 header bytes plus 4080 of filling, 4096 in all.
    const Case cases[] = {
        {"removed", [](const fs::path& db) { fs::remove(db); }, "the ledger is missing: "},
        {"cut to 0 bytes", [](const fs::path& db) { fs::resize_file(db, 0); }, "the ledger is damaged: "},
        {"cut short", [](const fs::path& db) { fs::resize_file(db, 5000); }, "the ledger is damaged: "},
        {"blank", [](const fs::path& db) { put_bytes(db, std::string(8192, '\0')); }, "the ledger is damaged: "},
        {"a plain database",
         [](const fs::path& db) { put_bytes(db, std::string("SQLite format 3", 16) + std::string(4080, 'x')); },
         "the ledger is damaged: "},
        {"a folder",
         [](const fs::path& db) {
             fs::remove(db);
             fs::create_directory(db);
         },
         "the ledger is damaged: "},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has a folder of its own, but the store is shared. From the second case on the
        // key is there before the folder is, and the first opening must still succeed, so the
        // refusal has to depend on what the folder holds and not on the key alone.
        const fs::path data = dir_ / ("data-" + std::to_string(round++));
        {
            auto ledger = ledger_open(data, store_);
            ASSERT_TRUE(ledger.ok()) << ledger.error().message();
            ASSERT_TRUE(put_meta(*ledger, "probe", "kept").ok());
        }
        const fs::path db = data / kLedgerDbName;
        // With the WAL and shared memory files gone, only the state of kesra.db decides the
        // outcome. Removing a file that is not there is no error.
        fs::remove(data / "kesra.db-wal");
        fs::remove(data / "kesra.db-shm");
        c.spoil(db);
        // What was there is noted before the attempts, so that both a file newly made and a
        // damaged file rewritten would show afterwards. The damaged file may be all that is left
        // to recover from.
        const bool was_there = fs::exists(db);
        const std::string before = fs::is_regular_file(db) ? file_bytes(db) : std::string();
        const int keys_before = store_.set_count();

        // The second attempt shows that a refusal leaves nothing behind that would let the next
        // opening through.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto again = ledger_open(data, store_);
            ASSERT_FALSE(again.ok()) << "a new ledger was made over the lost one";
            EXPECT_EQ(again.error().code(), ErrorCode::Db);
            const std::string text = *again.error().text();
            EXPECT_TRUE(text.starts_with(c.beginning)) << text;
            EXPECT_NE(text.find("backup import"), std::string::npos) << text;
            EXPECT_NE(text.find("Reset the ledger"), std::string::npos) << text;
            EXPECT_EQ(text.find("locked"), std::string::npos) << "the window would take it for a busy ledger";
        }
        EXPECT_EQ(fs::exists(db), was_there);
        if (fs::is_regular_file(db)) {
            EXPECT_EQ(file_bytes(db), before);
        }
        EXPECT_EQ(store_.set_count(), keys_before);
    }
}

TEST_F(LedgerOpenTest, TheRefusalNamesTheFoldersHoldingSnapshots) {
    {
        auto ledger = ledger_open(data(), store_);
        ASSERT_TRUE(ledger.ok());
    }
    const fs::path backups = dir_ / "my backups";
    // The backup folder is only named in the settings and is not created, yet the refusal must
    // mention it. The text therefore has to come from the settings and not from a search of the
    // disk.
    dir_.write("data/settings.json", "{\"backup\":{\"auto_dir\":\"" + backups.string() + "\",\"keep\":3}}");
    fs::create_directory(data() / "purge-snapshots");
    // A ledger set aside under kesra.db.bak- is another source to restore from, so the text must
    // name it beside the snapshot folders.
    dir_.write("data/kesra.db.bak-2026-01-05T14-15-03-123456Z", "an earlier ledger");
    fs::remove(db());
    auto refused = ledger_open(data(), store_);
    ASSERT_FALSE(refused.ok());
    const std::string text = *refused.error().text();
    EXPECT_NE(text.find(backups.string()), std::string::npos) << text;
    EXPECT_NE(text.find((data() / "purge-snapshots").string()), std::string::npos) << text;
    EXPECT_NE(text.find("kesra.db.bak-"), std::string::npos) << text;
    EXPECT_NE(text.find("backup restore"), std::string::npos) << text;
}

// A folder that never held a ledger (a new data folder under the same key) still gets one.
TEST_F(LedgerOpenTest, WithoutTheMarkAnEmptyFileIsAFirstStart) {
    store_key(fixed_key(4));
    fs::create_directories(data());
    // The same empty file is damage in the case "cut to 0 bytes". The difference is the mark:
    // there a first opening had written it, here no ledger was opened before.
    put_bytes(db(), "");
    auto ledger = ledger_open(data(), store_);
    ASSERT_TRUE(ledger.ok()) << ledger.error().message();
    EXPECT_TRUE(fs::exists(data() / kLedgerMadeName));
}

// The ledger's pages all in its WAL (as a program that never checkpointed left it), and the WAL lost.
TEST_F(LedgerOpenTest, ALedgerWhoseWalIsLostIsDamageNotAnEmptyLedger) {
    const SecretBytes key = fixed_key(5);
    const fs::path src = dir_ / "src";
    fs::create_directories(src);
    fs::create_directories(data());
    {
        auto conn = ledger_open_connection(src / kLedgerDbName, key);
        ASSERT_TRUE(conn.ok()) << conn.error().message();
        // Without automatic checkpoints the migrated pages and the record stay in the WAL and do
        // not reach kesra.db.
        ASSERT_TRUE(conn->exec("PRAGMA wal_autocheckpoint = 0;").ok());
        for (int n = 1; n <= 7; ++n)
            exec_ok(*conn, "BEGIN; " + std::string(ledger::migration_sql(n)) +
                               " PRAGMA user_version = " + std::to_string(n) + "; COMMIT;");
        exec_ok(*conn, kOldRow);
        // The copy is taken while the connection is open, because closing it would checkpoint the
        // WAL into kesra.db. Only the main file is copied, so the data folder gets a ledger
        // without its pages.
        fs::copy_file(src / kLedgerDbName, db());
    }
    // This folder was filled by a copy and not by ledger_open, so the mark is written by hand.
    // Without it the file could pass for a first start.
    put_bytes(data() / kLedgerMadeName, "");
    store_key(key);
    auto ledger = ledger_open(data(), store_);
    ASSERT_FALSE(ledger.ok()) << "an empty ledger was made in its place";
    EXPECT_TRUE(ledger.error().text()->starts_with("the ledger is damaged: ")) << *ledger.error().text();
    // Naming the WAL file tells the user which part is lost and has to be brought back.
    EXPECT_NE(ledger.error().text()->find("kesra.db-wal"), std::string::npos);
}

// What the codec can tell: a changed first page while the key opens the other pages is damage; a
// changed salt makes every page fail, which looks like a wrong key.
TEST_F(LedgerOpenTest, DamageOnTheFirstPageIsToldFromAWrongKey) {
    struct Case {
        const char* name;
        std::streamoff at;
        ErrorCode code;
    };
    // Offsets 200 and 4090 both lie in the first 4096 bytes and leave the salt alone, so the other
    // pages still open and prove that the key is right. Offset 3 changes the salt, after which no
    // page opens and the answer is KeyMissing.
    const Case cases[] = {
        {"inside the first page", 200, ErrorCode::Db},
        {"in its authentication tag", 4090, ErrorCode::Db},
        {"in the salt", 3, ErrorCode::KeyMissing},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = dir_ / ("page-" + std::to_string(round++));
        {
            auto ledger = ledger_open(data, store_);
            ASSERT_TRUE(ledger.ok()) << ledger.error().message();
            ASSERT_TRUE(put_meta(*ledger, "probe", "kept").ok());
        }
        // If a WAL were left, the opening could read the first page from it and not notice the
        // changed byte in kesra.db.
        ASSERT_FALSE(fs::exists(data / "kesra.db-wal")) << "closing checkpoints";
        flip_byte(data / kLedgerDbName, c.at);
        auto opened = ledger_open(data, store_);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().code(), c.code) << opened.error().message();
        if (c.code == ErrorCode::Db) {
            EXPECT_TRUE(opened.error().text()->starts_with("the ledger is damaged: ")) << *opened.error().text();
        }
    }
}

TEST_F(LedgerOpenTest, TheLedgerFilesAreTheOwnersAloneAndACheckpointLeavesKesraDbComplete) {
    ::umask(022);
    {
        auto ledger = ledger_open(data(), store_);
        ASSERT_TRUE(ledger.ok()) << ledger.error().message();
        ASSERT_TRUE(put_meta(*ledger, "probe", "kept").ok());
        // Under the umask 022 a file made with the usual mode would be 0644, so 0600 shows that
        // the ledger sets the mode itself. The WAL is checked while the ledger is open, because
        // closing removes it.
        EXPECT_EQ(mode_of(db()), 0600u);
        EXPECT_EQ(mode_of(data() / "kesra.db-wal"), 0600u);
        EXPECT_EQ(mode_of(data() / kLedgerMadeName), 0600u);

        // The checkpoint moves the pages from the WAL into kesra.db. The copy is made with the
        // ledger still open and without its WAL, so the value can only be found if the main file
        // is complete on its own.
        ASSERT_TRUE(ledger_checkpoint(*ledger).ok());
        const fs::path alone = dir_ / "copy" / "kesra.db";
        fs::create_directories(alone.parent_path());
        fs::copy_file(db(), alone);
        auto key = store_.get(kDbKeyEntry);
        ASSERT_TRUE(key.ok() && *key);
        auto conn = ledger_open_connection(alone, **key);
        ASSERT_TRUE(conn.ok()) << conn.error().message();
        EXPECT_EQ(text_of(*conn, "SELECT value FROM meta WHERE key = 'probe'"), "kept");
    }
    // A ledger an earlier version left readable by others becomes private at the next opening.
    fs::permissions(db(), fs::perms(0644));
    auto reopened = ledger_open(data(), store_);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(mode_of(db()), 0600u);
}

// kill -9 during an import leaves its copy (with WAL and shared memory) and the atomic writes'
// temporary files; the next opening removes them, but never a copy a living import holds.
TEST_F(LedgerOpenTest, AnOpeningRemovesWhatDeadImportsAndWritesLeft) {
    {
        auto ledger = ledger_open(data(), store_);
        ASSERT_TRUE(ledger.ok());
    }
    const std::string dead = "kesra.db.import-0b6b2c52-8f0e-4a3b-9b1e-3d1f2a4c5e60";
    const std::string alive = "kesra.db.import-1c7c3d63-9f1f-4b4c-8c2f-4e2f3b5d6f71";
    for (const std::string& name : {dead, dead + "-wal", dead + "-shm", std::string(".tmpAb12Cd"),
                                    std::string(".tmp9zZ9zz"), alive, alive + "-wal"})
        dir_.write(fs::path("data") / name, "left behind");
    // These names come close to the removable ones without matching. The temporary files have
    // exactly six characters after .tmp, while TooLong1 has eight and 12 has two; notes.tmp has
    // the text at its end, and a .bak file is a ledger set aside.
    const std::vector<std::string> kept{"notes.tmp", ".tmpTooLong1", ".tmp12", "kesra.db.bak-x"};
    for (const std::string& name : kept)
        dir_.write(fs::path("data") / name, "mine");
    // A flock belongs to the open file description, so a lock taken through this descriptor stands
    // in the way of another open of the same file even within one process. That lets the test play
    // the living import itself.
    const int held = ::open((data() / alive).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    auto ledger = ledger_open(data(), store_);
    ASSERT_TRUE(ledger.ok()) << ledger.error().message();
    for (const std::string& name :
         {dead, dead + "-wal", dead + "-shm", std::string(".tmpAb12Cd"), std::string(".tmp9zZ9zz")})
        EXPECT_FALSE(fs::exists(data() / name)) << name;
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(data() / name)) << name;
    EXPECT_TRUE(fs::exists(data() / alive));
    // Only the copy itself is locked. Its WAL has no lock of its own and must be spared along with
    // it, since the import would lose pages otherwise.
    EXPECT_TRUE(fs::exists(data() / (alive + "-wal")));
    ::close(held);
}

// ---- Keys that do not serve

TEST_F(LedgerOpenTest, ADatabaseWithoutAStoredKeyIsKeyMissingAndTheStoreStaysEmpty) {
    build_ledger_at(data(), fixed_key(1), 8);
    auto ledger = ledger_open(data(), store_);
    ASSERT_FALSE(ledger.ok());
    EXPECT_EQ(ledger.error().code(), ErrorCode::KeyMissing);
    EXPECT_EQ(ledger.error().message(), "the kesra key is missing or does not match the database");
    EXPECT_FALSE(store_.contains(kDbKeyEntry));
    // Storing a fresh key here would hide the real problem, since the next opening would find a
    // key that can never open this file.
    EXPECT_EQ(store_.set_count(), 0);
}

TEST_F(LedgerOpenTest, AnotherKeyOfTheRightLengthIsKeyMissingNotADatabaseError) {
    {
        auto ledger = ledger_open(data(), store_);
        ASSERT_TRUE(ledger.ok());
    }
    // The key from the first opening is overwritten in the store, so the file and the key are each
    // valid but do not belong together.
    store_key(fixed_key(77));
    auto ledger = ledger_open(data(), store_);
    ASSERT_FALSE(ledger.ok());
    EXPECT_EQ(ledger.error().code(), ErrorCode::KeyMissing);
}

// An import sets the folder's key aside; when the ledger turns out to need it again (another
// ledger's import took its place), the opening finds it among the set-aside keys and repairs.
TEST_F(LedgerOpenTest, AKeySetAsideThatOpensTheLedgerBecomesItsKeyAgainAndNoKeyIsLost) {
    const std::string older = std::string(kSetAsideKeyPrefix) + "2026-01-01T10-00-00-000000Z";
    const std::string newer = std::string(kSetAsideKeyPrefix) + "2026-02-01T10-00-00-000000Z";
    struct Case {
        const char* what;
        // An empty optional stands for a folder without a key, which is a different start from a
        // key that does not fit.
        std::optional<std::uint8_t> current;            // the folder's key before the opening
        std::vector<std::pair<std::string, int>> aside; // set-aside entries and their keys
        bool opens;
    };
    // The ledger is under seed 1. In the first case that key is the older of two, so trying only
    // the newest would fail. In the third neither 77 nor the set-aside 6 and 5 is the right one,
    // so the opening must give up.
    const Case cases[] = {
        {"a key that does not fit, the right one set aside", 77, {{older, 1}, {newer, 5}}, true},
        {"no key, the right one set aside", std::nullopt, {{newer, 1}}, true},
        {"the right one only among others that do not fit", 77, {{older, 6}, {newer, 5}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own folder and store in place of the fixture's, because the entries
        // are counted and those of an earlier case would add to the sum.
        test::TempDir dir;
        test::MemorySecretStore store;
        build_ledger_at(dir / "data", fixed_key(1), 8);
        if (c.current) {
            ASSERT_TRUE(store.set(kDbKeyEntry, fixed_key(*c.current).bytes()).ok());
        }
        for (const auto& [name, seed] : c.aside)
            ASSERT_TRUE(store.set(name, fixed_key(static_cast<std::uint8_t>(seed)).bytes()).ok());
        const auto names_before = store.names();
        const int sets_before = store.set_count();

        auto ledger = ledger_open(dir / "data", store);
        if (!c.opens) {
            ASSERT_FALSE(ledger.ok());
            EXPECT_EQ(ledger.error().code(), ErrorCode::KeyMissing);
            // When no key fits, the store must stay as it was: neither a new key nor another
            // set-aside entry.
            EXPECT_EQ(store.set_count(), sets_before);
            continue;
        }
        ASSERT_TRUE(ledger.ok()) << ledger.error().message();
        auto key = store.get(kDbKeyEntry);
        ASSERT_TRUE(key.ok() && key->has_value());
        EXPECT_TRUE(**key == fixed_key(1));
        // Every entry that was there stays; one comes in: the key that did not fit, set aside in
        // its turn, or the folder's key where there was none.
        const auto names_after = store.names();
        for (const std::string& name : names_before)
            EXPECT_NE(std::find(names_after.begin(), names_after.end(), name), names_after.end()) << name;
        // In the first case three entries become four, as 77 is set aside beside the two that were
        // there. In the second, one becomes two.
        EXPECT_EQ(names_after.size(), names_before.size() + 1);
        if (c.current) {
            auto kept = store.set_aside_keys();
            ASSERT_TRUE(kept.ok());
            EXPECT_NE(std::find(kept->begin(), kept->end(), fixed_key(*c.current)), kept->end());
        }
        // The next opening takes the repaired key straight away.
        const int sets = store.set_count();
        EXPECT_TRUE(ledger_open(dir / "data", store).ok());
        EXPECT_EQ(store.set_count(), sets);
    }
}

TEST_F(LedgerOpenTest, AKeyOfTheWrongLengthIsRefusedBeforeTheFileIsOpened) {
    // The stored key has 16 bytes where 32 are needed. The error is KeyStore and not KeyMissing,
    // because an entry exists but cannot be a database key.
    const SecretBytes short_key(16);
    store_key(short_key);
    auto ledger = ledger_open(data(), store_);
    ASSERT_FALSE(ledger.ok());
    EXPECT_EQ(ledger.error().code(), ErrorCode::KeyStore);
    EXPECT_EQ(ledger.error().message(), "keystore error: stored database key has an unexpected length");
    EXPECT_FALSE(fs::exists(db()));
}

TEST_F(LedgerOpenTest, StoreFailuresArePassedOnAndAFailedSetCreatesNoDatabase) {
    store_.fail_get = CoreError::key_store("the keyring is locked");
    auto got = ledger_open(data(), store_);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "keystore error: the keyring is locked");

    // The get must work again before the set can be tried: the opening first has to learn that no
    // key is stored and only then makes one.
    store_.fail_get.reset();
    store_.fail_set = CoreError::key_store("no room");
    auto set = ledger_open(data(), store_);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().message(), "keystore error: no room");
    // The key is stored before the database is made. The other order could leave a database behind
    // whose key is nowhere.
    EXPECT_FALSE(fs::exists(db()));
}

TEST_F(LedgerOpenTest, ANewerSchemaIsRefusedWithoutACopy) {
    const SecretBytes key = fixed_key(3);
    build_ledger_at(data(), key, 7);
    {
        auto conn = ledger_open_connection(db(), key);
        ASSERT_TRUE(conn.ok());
        // Only the number is raised and the tables stay those of schema 7, so the refusal has to
        // rest on user_version alone.
        exec_ok(*conn, "PRAGMA user_version = 9;");
    }
    store_key(key);
    auto ledger = ledger_open(data(), store_);
    ASSERT_FALSE(ledger.ok());
    EXPECT_EQ(ledger.error().code(), ErrorCode::Db);
    EXPECT_EQ(*ledger.error().text(), "the ledger was created by a newer Kesra-ZIP (schema v9)");
    // The constant must stay the beginning of the full text, so a change to one of them needs the
    // other changed as well.
    EXPECT_TRUE(ledger.error().text()->starts_with(kLedgerNewerText));
    EXPECT_TRUE(premigrate_copies(data()).empty());
}

// ---- Older schemas

TEST(LedgerSchema, MigrationTextsHaveTheirExactLengths) {
    // Index n - 1 holds the length of migration n. The lengths pin the texts, since ledgers
    // already in use were built from them: an edit that adds or drops a single character fails
    // here.
    const std::size_t lengths[] = {1590, 302, 48, 111, 202, 120, 279};
    for (int n = 1; n <= 7; ++n) {
        EXPECT_EQ(ledger::migration_sql(n).size(), lengths[n - 1]) << "migration " << n;
        EXPECT_TRUE(ledger::migration_sql(n).starts_with("\n"));
        EXPECT_TRUE(ledger::migration_sql(n).ends_with(";\n"));
    }
    // Numbers outside 1 to 7 give an empty text instead of failing. build_ledger_at relies on this
    // when it is asked for version 8.
    EXPECT_TRUE(ledger::migration_sql(0).empty());
    EXPECT_TRUE(ledger::migration_sql(8).empty());
}

class LedgerMigrationFrom : public LedgerOpenTest, public ::testing::WithParamInterface<int> {};

// Runs once for each old version. The ledger is built at that version, opened and checked for its
// new columns, and the copy made on the way is then opened with the same key to see that it still
// holds the old state.
TEST_P(LedgerMigrationFrom, ReachesSchema8AfterAnEncryptedCopyOfTheOldLedger) {
    const int version = GetParam();
    const SecretBytes key = fixed_key(5);
    build_ledger_at(data(), key, version);
    store_key(key);

    auto ledger = ledger_open(data(), store_);
    ASSERT_TRUE(ledger.ok()) << ledger.error().message();
    {
        auto conn = ledger->lock();
        EXPECT_EQ(int_of(*conn, "PRAGMA user_version"), 8);
        // The columns are joined into one text to compare them at once. Each of the four IS NULL
        // tests gives 1 for an empty column, hence 1111. From schema 1 the whole text is
        // created|0|zip|0|1|1111, and from later ones the fifth field is the 0 that was written
        // before the migration.
        EXPECT_EQ(text_of(*conn, "SELECT kind || '|' || use_count || '|' || format || '|' || pdf_restrictions || '|' "
                                 "|| verified || '|' || (last_used_at IS NULL) || (owner_password IS NULL) || "
                                 "(recovered_at IS NULL) || (purged_at IS NULL) FROM records"),
                  "created|0|zip|0|" + std::string(version >= 2 ? "0" : "1") + "|1111");
        // The record is older than the migration, so finding its label shows that the index was
        // filled from existing rows and not only through the triggers.
        EXPECT_EQ(int_of(*conn, "SELECT count(*) FROM records_fts WHERE records_fts MATCH '\"report\"'"), 1);
        // Both parts of this update need schema 8: the old constraint refuses 'interrupted', and
        // recovered_at did not exist.
        exec_ok(*conn, "UPDATE records SET status = 'interrupted', recovered_at = 'now'");
    }

    const auto copies = premigrate_copies(data());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        copies[0], std::regex("ledger-premigrate-v" + std::to_string(version) + "-[0-9]{8}-[0-9]{6}\\.db")))
        << copies[0];
    const fs::path copy = data() / copies[0];
    // The copy holds the same passwords as the ledger, so it must be encrypted too.
    EXPECT_FALSE(begins_with_sqlite_header(copy));
    auto old = ledger_open_connection(copy, key);
    ASSERT_TRUE(old.ok()) << old.error().message();
    // The old number in the copy proves that it was taken before the first migration step ran. A
    // later copy would be of no use for going back.
    EXPECT_EQ(int_of(*old, "PRAGMA user_version"), version);
    EXPECT_EQ(text_of(*old, "SELECT label FROM records"), "quarterly report");
}

// The upper end of Range is left out, so this runs the versions 1 to 7.
INSTANTIATE_TEST_SUITE_P(EverySchema, LedgerMigrationFrom, ::testing::Range(1, 8));

TEST_F(LedgerOpenTest, ACurrentLedgerIsNeitherCopiedNorMigratedAgain) {
    {
        auto ledger = ledger_open(data(), store_);
        ASSERT_TRUE(ledger.ok());
    }
    auto ledger = ledger_open(data(), store_);
    ASSERT_TRUE(ledger.ok());
    EXPECT_TRUE(premigrate_copies(data()).empty());
}

// A name is taken as soon as a file has it, even an empty one. The first free name has no counter
// and the next ones get -2 and -3. The version is part of the name, so v4 is free although v3 is
// taken at the same second.
TEST(LedgerPremigrateName, TakenNamesGetACounterBeforeTheExtension) {
    test::TempDir dir;
    const std::string time = "20260105-141503";
    EXPECT_EQ(ledger::premigrate_copy_path(dir.path(), 3, time), dir / "ledger-premigrate-v3-20260105-141503.db");
    dir.write("ledger-premigrate-v3-20260105-141503.db", "");
    EXPECT_EQ(ledger::premigrate_copy_path(dir.path(), 3, time), dir / "ledger-premigrate-v3-20260105-141503-2.db");
    dir.write("ledger-premigrate-v3-20260105-141503-2.db", "");
    EXPECT_EQ(ledger::premigrate_copy_path(dir.path(), 3, time), dir / "ledger-premigrate-v3-20260105-141503-3.db");
    EXPECT_EQ(ledger::premigrate_copy_path(dir.path(), 4, time), dir / "ledger-premigrate-v4-20260105-141503.db");
}

TEST_F(LedgerOpenTest, AFailingMigrationLeavesNoPartOfItApplied) {
    // Migration 2 adds three columns before it creates meta, which already exists here.
    const SecretBytes key = fixed_key(6);
    build_ledger_at(data(), key, 1);
    {
        auto conn = ledger_open_connection(db(), key);
        ASSERT_TRUE(conn.ok());
        // The stray table makes migration 2 fail after it has already added its columns, so there
        // is something to undo.
        exec_ok(*conn, "CREATE TABLE meta(x);");
    }
    store_key(key);
    auto ledger = ledger_open(data(), store_);
    ASSERT_FALSE(ledger.ok());
    EXPECT_EQ(ledger.error().code(), ErrorCode::Db);
    EXPECT_EQ(*ledger.error().text(), "table meta already exists");

    auto conn = ledger_open_connection(db(), key);
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(int_of(*conn, "PRAGMA user_version"), 1);
    // The version number alone would not show a half-applied step. A sha256 column left behind
    // would make every later attempt fail on adding it again.
    EXPECT_EQ(int_of(*conn, "SELECT count(*) FROM pragma_table_info('records') WHERE name = 'sha256'"), 0);
}

// ---- Migration 8's own failures

class LedgerMigration8 : public LedgerOpenTest {
protected:
    // The fixture starts each test from a ledger of schema 7 with its key stored, so the next
    // ledger_open has exactly migration 8 to run.
    void SetUp() override {
        build_ledger_at(data(), key_, 7);
        store_key(key_);
    }
    // Goes round ledger_open, so the ledger can be inspected or changed without being migrated. A
    // failed opening is recorded and gives an empty connection. The tests let these connections go
    // out of scope before they open the ledger.
    SqlConnection raw() {
        auto conn = ledger_open_connection(db(), key_);
        EXPECT_TRUE(conn.ok());
        return conn.ok() ? std::move(conn).value() : SqlConnection();
    }
    // Replaces text in the stored definition of records, as a damaged or hand-edited ledger has it.
    void rewrite_records_sql(const std::string& from, const std::string& to) {
        SqlConnection conn = raw();
        const std::int64_t version = int_of(conn, "PRAGMA schema_version");
        // The definition can be changed only while writable_schema is on, and the raised
        // schema_version makes SQLite read it again. The arguments land inside SQL string
        // literals, so callers double their quotes: ''failed'' stands for 'failed' in the file. A
        // text that is not found changes nothing and gives no error.
        exec_ok(conn, "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, '" + from + "', '" +
                          to + "') WHERE name = 'records'; PRAGMA schema_version = " + std::to_string(version + 1) +
                          "; PRAGMA writable_schema = OFF;");
    }

    const SecretBytes key_ = fixed_key(8);
};

TEST_F(LedgerMigration8, WithoutTheOldStatusConstraintItFailsAndChangesNothing) {
    // Migration 8 looks for the old constraint in the stored definition. With one more status in
    // the list that text no longer occurs, and the step must stop instead of guessing.
    rewrite_records_sql("''failed''))", "''failed'',''gone''))");
    // The definitions of the whole schema are joined into one text and compared later, so a change
    // to another table or index would show as well. The connection closes with the lambda, before
    // the ledger is opened.
    const std::string before = [&] {
        SqlConnection conn = raw();
        return text_of(conn, "SELECT group_concat(sql, '|') FROM sqlite_master");
    }();

    auto ledger = ledger_open(data(), store_);
    ASSERT_FALSE(ledger.ok());
    EXPECT_EQ(*ledger.error().text(), "schema v8: the status constraint of the records table was not found");
    SqlConnection conn = raw();
    EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 7);
    EXPECT_EQ(text_of(conn, "SELECT group_concat(sql, '|') FROM sqlite_master"), before);
}

// A failed integrity check used to leave the rewritten constraint behind at version 7, which no
// later open could migrate. The next open now finishes the migration once the check passes.
TEST_F(LedgerMigration8, AFailedIntegrityCheckLeavesALedgerTheNextOpenCanFinish) {
    // A row the status constraint does not allow, as a damaged ledger may hold.
    rewrite_records_sql("''failed''))", "''failed'',''bogus''))");
    {
        SqlConnection conn = raw();
        exec_ok(conn, "INSERT INTO records(id, status, label, source_path, output_path, password, password_origin, "
                      "stamped, created_at, updated_at) VALUES('x', 'bogus', '', '', '', '', 'manual', 0, '', '')");
    }
    // The constraint is widened for the insert and narrowed again afterwards, because SQLite
    // checks it only when a row is written. The row stays, and only the integrity check finds it.
    rewrite_records_sql("''failed'',''bogus''))", "''failed''))");

    // The second round starts from whatever the first failure left. Had the rewritten constraint
    // stayed in the file, it would fail with another text, namely that the old constraint was not
    // found.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto ledger = ledger_open(data(), store_);
        ASSERT_FALSE(ledger.ok());
        EXPECT_EQ(*ledger.error().text(), "schema v8: integrity check: CHECK constraint failed in records");
        SqlConnection conn = raw();
        EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 7);
    }

    {
        SqlConnection conn = raw();
        // Once the row is gone, the same ledger has to migrate without any other repair.
        exec_ok(conn, "DELETE FROM records WHERE id = 'x'");
    }
    auto ledger = ledger_open(data(), store_);
    ASSERT_TRUE(ledger.ok()) << ledger.error().message();
    auto conn = ledger->lock();
    EXPECT_EQ(int_of(*conn, "PRAGMA user_version"), 8);
    EXPECT_EQ(int_of(*conn, "SELECT count(*) FROM pragma_table_info('records') WHERE name = 'recovered_at'"), 1);
    // A check that passes and an update to 'interrupted' together show that the new constraint is
    // in force and that the rows fit it.
    EXPECT_EQ(text_of(*conn, "PRAGMA integrity_check"), "ok");
    exec_ok(*conn, "UPDATE records SET status = 'interrupted'");
}

// ---- Transactions on the handle

TEST_F(LedgerOpenTest, WriteCommitsAllStepsOrRollsThemAllBack) {
    auto ledger = ledger_open(data(), store_);
    ASSERT_TRUE(ledger.ok());
    // The value returned by the body comes out of write() once the transaction is committed, so a
    // caller can hand a result back without a variable outside.
    Result<int> done = ledger->write([](SqlConnection& conn) -> Result<int> {
        KESRA_TRY(conn.exec("INSERT INTO meta(key, value) VALUES('a', '1')"));
        return 42;
    });
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(*done, 42);

    // The insert of b succeeds and the second a then breaks the unique key. The final a=1 shows
    // both that b was undone and that the first a was not overwritten.
    Status failed = ledger->write([](SqlConnection& conn) -> Status {
        KESRA_TRY(conn.exec("INSERT INTO meta(key, value) VALUES('b', '2')"));
        return conn.exec("INSERT INTO meta(key, value) VALUES('a', 'again')");
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), ErrorCode::Db);
    auto conn = ledger->lock();
    // A transaction left open after the failure would take in the next caller's statements and
    // could lose them.
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(text_of(*conn, "SELECT group_concat(key || '=' || value) FROM meta"), "a=1");
}

TEST_F(LedgerOpenTest, AKeptStatementComesBackResetWithoutItsBindingsAndGoesBeforeTheConnection) {
    auto ledger = ledger_open(data(), store_);
    ASSERT_TRUE(ledger.ok());
    auto conn = ledger->lock();
    // The handle's address is kept to tell whether a later prepare_kept gives back the same
    // statement or a new one.
    sqlite3_stmt* first = nullptr;
    {
        auto stmt = conn->prepare_kept("SELECT ?1, ?2");
        ASSERT_TRUE(stmt.ok());
        first = stmt->handle();
        ASSERT_TRUE(stmt->bind_text(1, "a value").ok());
        const SecretString secret("a secret");
        ASSERT_TRUE(stmt->bind_secret(2, secret).ok());
        ASSERT_TRUE(*stmt->step());
        EXPECT_EQ(stmt->column_text(0), "a value");
        EXPECT_EQ(stmt->column_text(1), "a secret");
    }
    {
        // The same statement again, with neither value bound; a second use of the same text
        // meanwhile gets a statement of its own.
        auto again = conn->prepare_kept("SELECT ?1, ?2");
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->handle(), first);
        EXPECT_FALSE(sqlite3_stmt_busy(again->handle()));
        ASSERT_TRUE(*again->step());
        // Values left bound from the last use would turn up here. Clearing them keeps a secret
        // from staying in a kept statement and from slipping into the next query.
        EXPECT_TRUE(again->column_is_null(0));
        EXPECT_TRUE(again->column_is_null(1));
        // The kept statement is still in use by again, so handing it out twice would let one user
        // reset the other's rows.
        auto other = conn->prepare_kept("SELECT ?1, ?2");
        ASSERT_TRUE(other.ok());
        EXPECT_NE(other->handle(), first);
    }
    {
        // A statement left in the middle of its rows is reset: it holds no read open.
        exec_ok(*conn, "INSERT INTO meta(key, value) VALUES('a', '1'), ('b', '2')");
        auto rows = conn->prepare_kept("SELECT key FROM meta ORDER BY key");
        ASSERT_TRUE(rows.ok());
        // One step of two rows leaves the statement busy at the end of the block, which is the
        // state that its release has to clear.
        ASSERT_TRUE(*rows->step());
    }
    {
        auto rows = conn->prepare_kept("SELECT key FROM meta ORDER BY key");
        ASSERT_TRUE(rows.ok());
        EXPECT_FALSE(sqlite3_stmt_busy(rows->handle()));
        // A change of the schema prepares it anew.
        exec_ok(*conn, "CREATE TABLE later(x)");
        ASSERT_TRUE(*rows->step());
        EXPECT_EQ(rows->column_text(0), "a");
    }
    // A text of two statements is prepared as prepare does, and not kept.
    auto two = conn->prepare_kept("SELECT 1; SELECT 2");
    ASSERT_TRUE(two.ok());
    // A kept statement still out when its connection goes is finalized when it is released, and
    // only then is the connection closed (a leak or a second finalize shows under the sanitizers).
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    SqlConnection plain(raw);
    auto out = plain.prepare_kept("SELECT 1");
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(*out->step());
    // The connection is replaced while out still holds one of its statements, so the real close
    // has to wait. The assignment to out below releases that statement, and the close can follow.
    plain = SqlConnection();
    out = conn->prepare_kept("SELECT 2");
    ASSERT_TRUE(out.ok());
}

// ---- Portable mode

class LedgerPortableTest : public ::testing::Test {
protected:
    // Writes the sealed key file that a portable folder starts with. The key is therefore known to
    // the file before any ledger exists, and the stores in the tests only have to unlock it.
    void SetUp() override {
        const SecretBytes key = fixed_key(11);
        auto sealed = seal_with_passphrase(SealedMagic::portable_key, key.bytes(), passphrase_);
        ASSERT_TRUE(sealed.ok());
        ASSERT_TRUE(portable_key_write(dir_ / "kesra.key", *sealed).ok());
    }

    test::TempDir dir_;
    const SecretString passphrase_{"portable passphrase"};
};

TEST_F(LedgerPortableTest, AnUnlockedStoreOpensAndReopensTheLedger) {
    {
        PortableKeyStore store(dir_.path());
        ASSERT_TRUE(portable_unlock(store, passphrase_.clone()).ok());
        auto ledger = ledger_open(dir_.path(), store);
        ASSERT_TRUE(ledger.ok()) << ledger.error().message();
        ASSERT_TRUE(put_meta(*ledger, "portable", "yes").ok());
    }
    // A second store has to get the key from kesra.key again, so the value can be read only if the
    // ledger was made under the key in that file. Each unlock is given a clone, which leaves
    // passphrase_ intact for the next.
    PortableKeyStore again(dir_.path());
    ASSERT_TRUE(portable_unlock(again, passphrase_.clone()).ok());
    auto ledger = ledger_open(dir_.path(), again);
    ASSERT_TRUE(ledger.ok()) << ledger.error().message();
    auto conn = ledger->lock();
    EXPECT_EQ(text_of(*conn, "SELECT value FROM meta WHERE key = 'portable'"), "yes");
}

TEST_F(LedgerPortableTest, ALockedStoreIsAKeystoreError) {
    // The key file exists but is not unlocked. This must be an error and not an absent key, or the
    // opening would try to make a new one.
    PortableKeyStore store(dir_.path());
    auto ledger = ledger_open(dir_.path(), store);
    ASSERT_FALSE(ledger.ok());
    EXPECT_EQ(ledger.error().code(), ErrorCode::KeyStore);
    EXPECT_EQ(*ledger.error().text(), "the portable kesra is locked");
    EXPECT_FALSE(fs::exists(dir_ / "kesra.db"));
}

// There is no fixture here, so the folder starts without kesra.key. Neither file may appear: a
// database without a stored key could not be opened again.
TEST(LedgerPortable, ALockedStoreWithoutAKeyFileCannotStoreANewKeyAndNoDatabaseIsMade) {
    test::TempDir dir;
    PortableKeyStore store(dir.path());
    auto ledger = ledger_open(dir.path(), store);
    ASSERT_FALSE(ledger.ok());
    EXPECT_EQ(*ledger.error().text(), "the portable kesra is locked");
    EXPECT_FALSE(fs::exists(dir / "kesra.db"));
    EXPECT_FALSE(fs::exists(dir / "kesra.key"));
}

// ---- ledger.lock between processes

// A forked child that runs `body` and exits with its status; reaped by wait().
class Child {
public:
    // The body runs in the child on a copy of the parent's memory, and its own locals are
    // destroyed when it returns. _exit then skips the destructors and exit handlers copied from
    // the parent, so the child does not clean up what the parent still uses.
    template <class Body> explicit Child(Body body) {
        pid_ = ::fork();
        if (pid_ < 0)
            std::abort();
        if (pid_ == 0)
            ::_exit(body());
    }
    // A test that stops at a failed ASSERT does not reach wait(). Killing and reaping here keeps
    // such a child from outliving the test with its lock held.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Two objects with the same process number would both kill and reap it.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        // A signal can interrupt waitpid before the child ends, and that is no result, so the call
        // is repeated. The number is cleared afterwards so that the destructor does not kill a
        // process that has already been reaped.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// Carries lines between parent and child. Each side closes the end it does not use, because a
// reader sees the end of the file only when every copy of the writing end is closed.
struct Pipe {
    Pipe() {
        if (::pipe(fds) != 0)
            std::abort();
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        // exchange marks the end as closed, so an explicit close followed by the destructor closes
        // the descriptor only once.
        if (fds[0] >= 0)
            ::close(std::exchange(fds[0], -1));
    }
    void close_write() {
        if (fds[1] >= 0)
            ::close(std::exchange(fds[1], -1));
    }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            std::abort();
    }
    // The next line; empty at end of file.
    std::string receive() {
        // Reading one byte at a time keeps the start of a following line in the pipe. The call
        // blocks until a line or the end of the file comes, and a read error also ends it, so an
        // empty result means that nothing more is to be expected.
        std::string out;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            out.push_back(c);
        return out;
    }
    int fds[2] = {-1, -1};
};

// A result that is ok but has no value means that someone holds the lock. When the lock is
// obtained it is released again on return, so asking does not disturb the steps that follow.
bool exclusive_is_free(const fs::path& dir) {
    auto hold = ledger_try_exclusive(dir);
    EXPECT_TRUE(hold.ok()) << hold.error().message();
    return hold.ok() && hold->has_value();
}

TEST_F(LedgerOpenTest, EveryOpenHandleHoldsTheLockSharedSoTheExclusiveTryReportsBusy) {
    {
        auto ledger = ledger_open(data(), store_);
        ASSERT_TRUE(ledger.ok());
        EXPECT_FALSE(exclusive_is_free(data())) << "a handle of this process counts too";
    }
    ASSERT_TRUE(exclusive_is_free(data()));

    // The child opens with its copy of the store's key, reports, and keeps the ledger open until
    // the parent closes the pipe.
    Pipe opened, release;
    Child child([&] {
        opened.close_read();
        // Without this the child would keep a writing end of its own, and its receive() would not
        // see the parent's close.
        release.close_write();
        auto ledger = ledger_open(data(), store_);
        if (!ledger.ok() || !put_meta(*ledger, "child", "here").ok())
            return 1;
        opened.send("open");
        // Nothing is ever sent on this pipe. The child waits for its end, and ledger is closed
        // when the body returns.
        release.receive();
        return 0;
    });
    opened.close_write();
    release.close_read();
    // If the child fails to open the ledger it exits, the pipe ends and this compares with an
    // empty line instead of waiting for ever.
    ASSERT_EQ(opened.receive(), "open");

    EXPECT_FALSE(exclusive_is_free(data())) << "another process has the ledger open";
    {
        // The desktop and the command line at once: shared beside shared.
        auto ledger = ledger_open(data(), store_);
        ASSERT_TRUE(ledger.ok()) << ledger.error().message();
        auto conn = ledger->lock();
        EXPECT_EQ(text_of(*conn, "SELECT value FROM meta WHERE key = 'child'"), "here");
    }
    // This process's second handle is gone by now, and closing it must not have released the lock
    // that the child holds.
    EXPECT_FALSE(exclusive_is_free(data()));

    release.close_write();
    // The child is waited for before the lock is tried, because closing the pipe only starts its
    // exit.
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(exclusive_is_free(data())) << "the child's handle is gone with it";
}

TEST_F(LedgerOpenTest, TheExclusiveTryNeedsAnExistingFolder) {
    // The try creates no folder for its lock file. A missing folder is an Io error, which a caller
    // can tell from a busy ledger.
    auto hold = ledger_try_exclusive(dir_ / "missing");
    ASSERT_FALSE(hold.ok());
    EXPECT_EQ(hold.error().code(), ErrorCode::Io);
}

// Two programs open a fresh data directory at the same moment through the real Secret Service:
// one key is made, and both work on the one database. The children are forked before this
// process starts the service (GLib must not be running in a parent that forks; ctest runs every
// test in a process of its own), then both are released at once.
TEST(LedgerCreation, TwoProcessesOpeningAFreshDirectoryAtOnceShareOneKeyAndOneDatabase) {
    test::TempDir dir;
    const fs::path data = dir / "data";
    // Each child has a pipe of its own for its orders, so neither can take a line meant for the
    // other. Both report on one ready pipe, where it does not matter who comes first.
    Pipe go[2], ready;
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 2; ++i) {
        children.push_back(std::make_unique<Child>([&, i] {
            ::alarm(60); // a child that cannot reach the service ends instead of hanging the test
            go[i].close_write();
            ready.close_read();
            // The first line is the address of the bus, which exists only after the fork. An empty
            // line means that the parent has given up. The exit codes tell the stages apart: 10
            // for a missing order, 11 for the store, 12 for the ledger and 13 for the write.
            const std::string address = go[i].receive();
            if (address.empty())
                return 10;
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
            auto store = os_secret_store_open();
            if (!store.ok()) {
                std::fprintf(stderr, "child %d: %s\n", i, store.error().message().c_str());
                return 11;
            }
            // The store is opened before reporting, so that after the signal only the ledger
            // opening is left and the two openings run as close together as possible.
            ready.send("ready");
            if (go[i].receive() != "open")
                return 10;
            auto ledger = ledger_open(data, **store);
            if (!ledger.ok()) {
                std::fprintf(stderr, "child %d: %s\n", i, ledger.error().message().c_str());
                return 12;
            }
            return put_meta(*ledger, "child-" + std::to_string(i), "here").ok() ? 0 : 13;
        }));
        go[i].close_read();
    }
    // With the parent's writing end closed, receive() gives an empty line when both children have
    // ended early, and the test fails instead of hanging.
    ready.close_write();

    auto& session = test::SecretServiceSession::shared();
    ASSERT_TRUE(session.ready()) << "the Secret Service for the tests did not start: " << session.error();
    auto store = os_secret_store_open();
    ASSERT_TRUE(store.ok()) << store.error().message();
    // The service is shared, so a key from earlier use is removed first. Otherwise both children
    // would find a key, and the race to make one would not take place.
    ASSERT_TRUE((*store)->remove(kDbKeyEntry).ok());
    for (auto& g : go)
        g.send(session.address());
    // Both reports are awaited before either child is told to open. Releasing the first one early
    // would let it finish before the other starts.
    ASSERT_EQ(ready.receive(), "ready");
    ASSERT_EQ(ready.receive(), "ready");
    for (auto& g : go)
        g.send("open");
    for (auto& child : children)
        EXPECT_EQ(child->wait(), 0);

    auto key = (*store)->get(kDbKeyEntry);
    ASSERT_TRUE(key.ok() && key->has_value());
    auto ledger = ledger_open(data, **store);
    ASSERT_TRUE(ledger.ok()) << ledger.error().message();
    {
        auto conn = ledger->lock();
        // The inner query sorts the keys, since the children may write in either order. Two rows
        // in one table show that neither child made its database over the other's.
        EXPECT_EQ(text_of(*conn, "SELECT group_concat(key, ',') FROM (SELECT key FROM meta ORDER BY key)"),
                  "child-0,child-1");
    }
    EXPECT_TRUE(ledger_open_connection(data / "kesra.db", **key).ok());
    // The key is taken out again so that later users of the service do not find it.
    EXPECT_TRUE((*store)->remove(kDbKeyEntry).ok());
}

} // namespace
