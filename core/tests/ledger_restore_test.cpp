// Snapshot import on real ledgers in temporary data directories: a snapshot made by VACUUM INTO,
// imported with its key and from a sealed backup, refused with a wrong key or passphrase, refused
// while another process has the ledger open, and killed between the install's steps, after which
// the next opening finds either the old or the new ledger with its values.
//
// The kill tests use a FAKE secret store that keeps each entry in a file: the child's changes to
// the store must survive its SIGKILL, which the in-memory fake cannot show and a keyring cannot be
// made to do within a test.
#include "kesra/ledger_restore.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kesra/crypto.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/org.hpp"
#include "kesra/sealed_file.hpp"
#include "kesra/settings.hpp"
#include "support/file_bytes.hpp"
#include "support/forked_child.hpp"
#include "support/ledger_rows.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_seams.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using test::names_in;

bool has_name_starting(const fs::path& folder, std::string_view prefix) {
    for (const auto& n : names_in(folder))
        if (n.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// FAKE store (see the top): one file per entry, replaced by rename, so a killed writer leaves
// either the old or the new value.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }
    Result<std::optional<SecretBytes>> get(std::string_view name) override {
        const fs::path p = dir_ / std::string(name);
        if (!fs::exists(p))
            return std::optional<SecretBytes>();
        const auto b = read_bytes(p);
        return std::optional<SecretBytes>(SecretBytes(std::span<const std::uint8_t>(b)));
    }
    Status set(std::string_view name, std::span<const std::uint8_t> bytes) override {
        const fs::path tmp = dir_ / (std::string(name) + ".tmp");
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        fs::rename(tmp, dir_ / std::string(name));
        return ok_status();
    }
    Status remove(std::string_view name) override {
        std::error_code ec;
        fs::remove(dir_ / std::string(name), ec);
        return ok_status();
    }

private:
    fs::path dir_;
};

constexpr std::string_view kWho = "test.who";

class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = tmp_.path() / "data";
        store_ = std::make_shared<FileSecretStore>(tmp_.path() / "store");
    }

    // A ledger in `dir` whose meta "test.who" is `who`.
    static void make_ledger(const fs::path& dir, SecretStore& store, std::string_view who) {
        auto ledger = ledger_open(dir, store);
        ASSERT_TRUE(ledger.ok()) << ledger.error().message();
        LedgerGuard g = ledger->lock();
        ASSERT_TRUE(ledger_meta_set(g.conn(), kWho, who).ok());
    }

    // A snapshot of a ledger whose "test.who" is "new", with that ledger's key.
    // With a passcode lock on the snapshot when `passcode` is given, and its user_version set to
    // `version` when one is given.
    void make_snapshot(const char* passcode = nullptr, std::optional<int> version = std::nullopt) {
        const fs::path dir = tmp_.path() / "source";
        fs::remove_all(dir);
        test::MemorySecretStore store;
        make_ledger(dir, store, "new");
        auto ledger = ledger_open(dir, store);
        ASSERT_TRUE(ledger.ok());
        if (passcode) {
            auto phc = crypto::argon2_phc_hash(crypto::as_bytes(passcode), {8, 1, 1});
            ASSERT_TRUE(phc.ok());
            LedgerGuard g = ledger->lock();
            ASSERT_TRUE(ledger_meta_set(g.conn(), kMetaLockMethod, "passcode").ok());
            ASSERT_TRUE(ledger_meta_set(g.conn(), kMetaLockPasscode, *phc).ok());
        }
        const fs::path file = tmp_.path() / "snap.db";
        fs::remove(file);
        ASSERT_TRUE(ledger_vacuum_into(*ledger, file).ok());
        if (version) {
            auto conn = ledger_open_connection(file, **store.get(kDbKeyEntry));
            ASSERT_TRUE(conn.ok());
            ASSERT_TRUE(conn->exec("PRAGMA user_version = " + std::to_string(*version)).ok());
        }
        snapshot_ = read_bytes(file);
        snapshot_key_ = std::move(**store.get(kDbKeyEntry));
    }

    // "test.who" of the ledger that opening the data directory gives.
    std::string who_opens() {
        auto ledger = ledger_open(data_, *store_);
        if (!ledger.ok())
            return "error: " + ledger.error().message();
        LedgerGuard g = ledger->lock();
        auto v = ledger_meta_get(g.conn(), kWho);
        return v.ok() && *v ? **v : "none";
    }

    std::vector<std::string> event_kinds() {
        auto ledger = ledger_open(data_, *store_);
        EXPECT_TRUE(ledger.ok());
        LedgerGuard g = ledger->lock();
        auto stmt = g->prepare("SELECT kind FROM events ORDER BY id");
        std::vector<std::string> out;
        for (auto more = stmt->step(); more.ok() && *more; more = stmt->step())
            out.push_back(stmt->column_text(0));
        return out;
    }

    Result<ImportOutcome> import(const SecretBytes& key, std::span<const std::uint8_t> bytes, bool replace = true) {
        return ledger_import_snapshot(data_, store_, key, bytes, replace, ImportProof::unlocked());
    }

    void expect_no_leftovers() {
        EXPECT_FALSE(has_name_starting(data_, kImportCopyPrefix));
        EXPECT_FALSE(fs::exists(data_ / kImportJournalName));
    }

    test::TempDir tmp_;
    fs::path data_;
    std::shared_ptr<FileSecretStore> store_;
    std::vector<std::uint8_t> snapshot_;
    SecretBytes snapshot_key_;
};

TEST_F(RestoreTest, ImportReplacesTheLedgerAndKeepsTheOldOneWithItsKey) {
    make_snapshot();
    make_ledger(data_, *store_, "old");
    SecretBytes old_key = std::move(**store_->get(kDbKeyEntry));

    auto out = import(snapshot_key_, snapshot_);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->kind, ImportOutcome::Kind::restored);
    EXPECT_EQ(who_opens(), "new");
    EXPECT_EQ(event_kinds(), std::vector<std::string>{"backup_import"});
    expect_no_leftovers();

    // The old ledger stays as a .bak- copy that opens with the key kept under its -prev- name.
    std::optional<fs::path> bak;
    for (const auto& n : names_in(data_))
        if (n.rfind("kesra.db.bak-", 0) == 0 && n.find("-wal") == std::string::npos &&
            n.find("-shm") == std::string::npos)
            bak = data_ / n;
    ASSERT_TRUE(bak);
    const std::string stamp = bak->filename().string().substr(std::string("kesra.db.bak-").size());
    auto prev = store_->get(std::string(kDbKeyEntry) + "-prev-" + stamp);
    ASSERT_TRUE(prev.ok() && *prev);
    EXPECT_TRUE(constant_time_equal((*prev)->bytes(), old_key.bytes()));
    auto conn = ledger_open_connection(*bak, **prev);
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(*ledger_meta_get(*conn, kWho), std::optional<std::string>("old"));
}

TEST_F(RestoreTest, ImportFromASealedBackupNeedsItsPassphrase) {
    make_snapshot();
    std::span<const std::uint8_t, kBackupKeySize> key(snapshot_key_.bytes().data(), kBackupKeySize);
    SecretBytes payload = backup_payload_build(key, snapshot_);
    auto sealed = seal_with_passphrase(SealedMagic::backup, payload.bytes(), SecretString("correct horse"));
    ASSERT_TRUE(sealed.ok());

    auto wrong = open_sealed(SealedMagic::backup, kSealedLabelBackup, *sealed, SecretString("wrong horse"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code(), ErrorCode::Backup);

    auto opened = open_sealed(SealedMagic::backup, kSealedLabelBackup, *sealed, SecretString("correct horse"));
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    auto contents = backup_payload_split(*opened);
    ASSERT_TRUE(contents.ok());
    auto out = import(contents->key, contents->snapshot, false);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->kind, ImportOutcome::Kind::restored);
    EXPECT_EQ(who_opens(), "new");
    EXPECT_FALSE(has_name_starting(data_, "kesra.db.bak-")); // there was no ledger to keep
}

TEST_F(RestoreTest, AKeyThatDoesNotOpenTheSnapshotChangesNothing) {
    make_snapshot();
    make_ledger(data_, *store_, "old");
    SecretBytes other(std::vector<std::uint8_t>(32, 7));
    const std::vector<std::uint8_t> random_bytes(8192, 0x5a);
    struct Case {
        const char* name;
        const SecretBytes* key;
        std::span<const std::uint8_t> bytes;
    };
    for (const Case& c : {Case{"other key", &other, snapshot_}, Case{"random bytes", &snapshot_key_, random_bytes}}) {
        SCOPED_TRACE(c.name);
        auto out = import(*c.key, c.bytes);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().code(), ErrorCode::Backup);
        EXPECT_EQ(out.error().message(), "backup error: the key does not open this ledger snapshot");
        expect_no_leftovers();
        EXPECT_FALSE(has_name_starting(data_, "kesra.db.bak-"));
        EXPECT_EQ(who_opens(), "old");
    }
}

// Less than a page is no ledger at all, whatever the key: the snapshot's damage, as for larger ones.
TEST_F(RestoreTest, ASnapshotUnderOnePageIsCutShort) {
    make_snapshot();
    make_ledger(data_, *store_, "old");
    for (const std::size_t kept : {std::size_t{0}, std::size_t{100}, std::size_t{4095}}) {
        SCOPED_TRACE(kept);
        const std::span<const std::uint8_t> cut(snapshot_.data(), kept);
        auto out = import(snapshot_key_, cut);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().code(), ErrorCode::Backup);
        EXPECT_EQ(out.error().message(), "backup error: the ledger snapshot is cut short (" + std::to_string(kept) +
                                             " bytes, less than one page)");
        expect_no_leftovers();
        EXPECT_EQ(who_opens(), "old");
    }
}

// Without replace, a ledger that holds records stays, and the refusal counts them.
TEST_F(RestoreTest, AnExistingLedgerWithRecordsWithoutReplaceIsRefused) {
    make_snapshot();
    make_ledger(data_, *store_, "old");
    {
        auto ledger = ledger_open(data_, *store_);
        ASSERT_TRUE(ledger.ok()) << ledger.error().message();
        LedgerGuard g = ledger->lock();
        for (const char* label : {"one", "two"}) {
            test::RecordRow row;
            row.label = label;
            ASSERT_TRUE(test::insert_row(g.conn(), row).ok());
        }
    }
    auto out = import(snapshot_key_, snapshot_, false);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code(), ErrorCode::Backup);
    ASSERT_NE(out.error().ledger_in_place(), nullptr);
    EXPECT_EQ(out.error().ledger_in_place()->records, std::optional<std::uint64_t>(2));
    EXPECT_EQ(out.error().message(), "backup error: the ledger on this device holds 2 records; restoring replaces it "
                                     "and keeps it as a .bak copy");
    expect_no_leftovers();
    EXPECT_EQ(who_opens(), "old");
    EXPECT_FALSE(has_name_starting(data_, "kesra.db.bak-"));
}

TEST_F(RestoreTest, RefusedWhileAnotherProcessHasTheLedgerOpen) {
    make_snapshot();
    make_ledger(data_, *store_, "old");
    test::ForkedChild child([&](int fd) {
        auto held = ledger_open(data_, *store_);
        test::send_line(fd, held.ok() ? "open" : "failed");
        test::wait_to_be_killed();
    });
    ASSERT_EQ(child.line(), "open");

    auto refused = import(snapshot_key_, snapshot_);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::Db);
    EXPECT_EQ(refused.error().message(), "database error: the ledger is in use by another program");
    expect_no_leftovers();
    EXPECT_FALSE(has_name_starting(data_, "kesra.db.bak-"));

    child.kill_and_reap();
    EXPECT_EQ(who_opens(), "old");
    auto out = import(snapshot_key_, snapshot_);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(who_opens(), "new");
}

TEST_F(RestoreTest, TheCallersOwnContextIsClosedFirst) {
    make_snapshot();
    make_ledger(data_, *store_, "old");
    auto ctx = ledger_recover_interrupted(data_, store_);
    ASSERT_TRUE(ctx.ok());
    auto refused = import(snapshot_key_, snapshot_); // the context still holds the ledger
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::Db);

    auto out = ledger_import_snapshot(std::move(ctx).value(), snapshot_key_, snapshot_, true, ImportProof::unlocked());
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(who_opens(), "new");
}

// The step whose hook removes the import copy, so that its rename fails after the old files moved.
fs::path g_copy_dir;
void remove_copy_hook(std::string_view step) {
    if (step != "key_stored")
        return;
    for (const auto& e : fs::directory_iterator(g_copy_dir))
        if (e.path().filename().string().rfind(kImportCopyPrefix, 0) == 0)
            fs::remove(e.path());
}

TEST_F(RestoreTest, AFailedInstallPutsTheOldLedgerAndKeyBack) {
    make_snapshot();
    make_ledger(data_, *store_, "old");
    SecretBytes old_key = std::move(**store_->get(kDbKeyEntry));
    g_copy_dir = data_;
    import_install_test_hook = remove_copy_hook;
    auto out = import(snapshot_key_, snapshot_);
    import_install_test_hook = nullptr;
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code(), ErrorCode::Io);
    EXPECT_FALSE(has_name_starting(data_, "kesra.db.bak-"));
    auto key = store_->get(kDbKeyEntry);
    ASSERT_TRUE(key.ok() && *key);
    EXPECT_TRUE(constant_time_equal((*key)->bytes(), old_key.bytes()));
    expect_no_leftovers();
    EXPECT_EQ(who_opens(), "old");
}

// Kill between the install's steps: the next opening settles the journal, and the ledger that opens
// is the old one until the copy has become kesra.db, the new one from then on.
int g_hook_fd = -1;
std::string g_kill_step;
void stop_here_hook(std::string_view step) {
    if (step != g_kill_step)
        return;
    test::send_line(g_hook_fd, "at " + std::string(step));
    test::wait_to_be_killed();
}

TEST_F(RestoreTest, KilledDuringTheInstallLeavesTheOldOrTheNewLedger) {
    struct Case {
        const char* step;
        const char* opens;
    };
    const Case cases[] = {{"journal", "old"},   {"moved_aside", "old"},      {"key_stored", "old"},
                          {"installed", "new"}, {"journal_removed", "new"}};
    make_snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        fs::remove_all(data_);
        make_ledger(data_, *store_, "stale");
        {
            // "old" is committed only in the WAL of a writer that died, which must move with kesra.db.
            test::ForkedChild writer([&](int fd) {
                auto ledger = ledger_open(data_, *store_);
                LedgerGuard g = ledger->lock();
                test::send_line(fd, ledger_meta_set(g.conn(), kWho, "old").ok() ? "set" : "failed");
                test::wait_to_be_killed();
            });
            ASSERT_EQ(writer.line(), "set");
        }
        ASSERT_TRUE(fs::exists(data_ / "kesra.db-wal"));
        g_kill_step = c.step;
        test::ForkedChild child([&](int fd) {
            g_hook_fd = fd;
            import_install_test_hook = stop_here_hook;
            auto out = import(snapshot_key_, snapshot_);
            test::send_line(fd, out.ok() ? "done" : "failed: " + out.error().message());
            ::_exit(0);
        });
        ASSERT_EQ(child.line(), std::string("at ") + c.step);
        child.kill_and_reap();

        EXPECT_EQ(who_opens(), c.opens);
        expect_no_leftovers();
        EXPECT_EQ(who_opens(), c.opens); // settled once, stays so
    }
}

TEST_F(RestoreTest, TheCurrentLedgersLockNeedsACheckFirst) {
    make_snapshot();
    make_ledger(data_, *store_, "old");
    {
        auto ledger = ledger_open(data_, *store_);
        ASSERT_TRUE(ledger.ok());
        LedgerGuard g = ledger->lock();
        ASSERT_TRUE(ledger_meta_set(g.conn(), kMetaLockMethod, "os").ok());
    }
    auto out = ledger_import_snapshot(data_, store_, snapshot_key_, snapshot_, true,
                                      ImportProof::with_passcode(SecretString("1234")));
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->kind, ImportOutcome::Kind::needs_check);
    expect_no_leftovers();
    EXPECT_EQ(who_opens(), "old");
}

TEST_F(RestoreTest, ASchemaOutsideOneToEightIsRefused) {
    for (int version : {9, 0}) {
        SCOPED_TRACE(version);
        make_snapshot(nullptr, version);
        auto out = import(snapshot_key_, snapshot_);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().message(),
                  "backup error: unsupported ledger schema v" + std::to_string(version) + " in backup");
        expect_no_leftovers();
    }
}

TEST_F(RestoreTest, AMarkerThatIsOnMakesTheSnapshotsPasscodeCount) {
    make_snapshot("2468");
    const std::string marker = lock_marker_json(Marker{true, 0, 0});
    ASSERT_TRUE(store_->set(kLockMarkerEntry, crypto::as_bytes(marker)).ok());
    auto with = [&](std::optional<SecretString> code) {
        return ledger_import_snapshot(data_, store_, snapshot_key_, snapshot_, true,
                                      ImportProof::with_passcode(std::move(code)));
    };
    auto none = with(std::nullopt);
    ASSERT_TRUE(none.ok()) << none.error().message();
    EXPECT_EQ(none->kind, ImportOutcome::Kind::needs_backup_passcode);
    auto wrong = with(SecretString("0000"));
    ASSERT_TRUE(wrong.ok());
    EXPECT_EQ(wrong->kind, ImportOutcome::Kind::wrong);
    EXPECT_EQ(wrong->tries_left, 4U);
    expect_no_leftovers();
    EXPECT_FALSE(fs::exists(data_ / "kesra.db"));

    auto right = with(SecretString("2468"));
    ASSERT_TRUE(right.ok()) << right.error().message();
    EXPECT_EQ(right->kind, ImportOutcome::Kind::restored);
    EXPECT_EQ(who_opens(), "new");
}

TEST_F(RestoreTest, RecoveryKeyFileMustHoldThirtyTwoBytes) {
    for (std::size_t size : {32U, 16U}) {
        SCOPED_TRACE(size);
        const fs::path file = tmp_.path() / ("key-" + std::to_string(size));
        const std::vector<std::uint8_t> plain(size, 9);
        auto sealed = seal_with_passphrase(SealedMagic::recovery_key, plain, SecretString("pass"));
        ASSERT_TRUE(sealed.ok());
        ASSERT_TRUE(write_file_atomic(file, *sealed).ok());
        auto key = recovery_key_read(file, SecretString("pass"));
        if (size == 32) {
            ASSERT_TRUE(key.ok());
            EXPECT_EQ(key->size(), 32U);
        } else {
            ASSERT_FALSE(key.ok());
            // A recovery key has one size: any other is refused before anything is derived.
            EXPECT_EQ(key.error().message(), "backup error: not a Kesra-ZIP recovery key file");
        }
    }
}

// Imports, organisation files and settings written into the data directory while other threads
// open the ledger over and over: the tidying at each opening removes nothing a living writer holds
// (an import's copy and its companions, a temporary file being written), so no writer fails. An
// import refused because an opener has the ledger at that moment is the import's rule, not a loss.
TEST_F(RestoreTest, WritersBesideOpenersNeverLoseTheirFiles) {
    make_snapshot();
    make_ledger(data_, *store_, "old");
    constexpr int kImports = 40;
    constexpr int kMaxRounds = 4000;
    std::atomic<bool> done{false};
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    const auto failed = [&](const std::string& what) {
        const std::lock_guard<std::mutex> lock(failures_mutex);
        failures.push_back(what);
    };
    int imported = 0;
    std::thread importer([&] {
        for (int i = 0; i < kImports; ++i) {
            auto out = import(snapshot_key_, snapshot_);
            if (out.ok())
                ++imported;
            else if (out.error().message() != "database error: the ledger is in use by another program")
                failed("import: " + out.error().message());
        }
        done = true;
    });
    std::thread writer([&] {
        SettingsCache cache;
        for (int i = 0; !done && i < kMaxRounds; ++i) {
            auto org = org_file_write(data_ / ("policy-" + std::to_string(i) + ".krorg"), OrgPolicy{});
            if (!org.ok())
                failed("org export: " + org.error().message());
            Settings settings;
            settings.backup.keep = static_cast<std::uint32_t>(i % 7 + 1);
            if (Status saved = settings_save(data_, cache, settings); !saved.ok())
                failed("settings save: " + saved.error().message());
        }
    });
    int opened = 0;
    std::thread opener([&] {
        for (int i = 0; !done && i < kMaxRounds; ++i) {
            // An opening may meet the import's install in between; only what it removes matters.
            if (ledger_open(data_, *store_).ok())
                ++opened;
            // Paced, so that the imports find moments without an open handle.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    importer.join();
    writer.join();
    opener.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();
    EXPECT_GT(imported, 0);
    EXPECT_GT(opened, 0);
    EXPECT_EQ(who_opens(), "new");
    expect_no_leftovers();
    for (const std::string& name : names_in(data_))
        EXPECT_FALSE(name.starts_with(".tmp")) << name;
}

} // namespace
