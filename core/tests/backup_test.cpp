// Backup and recovery key files on real ledgers in temporary data directories: the passphrase rule,
// the refusals of an export before anything is written, the sealed contents of both files, and
// restoring from them into a fresh data directory and over an existing ledger.
//
// The ledgers are opened with the in-memory FAKE secret store: the store is not under test here,
// and the import needs a store it can hand on as a shared object.
//
// Sealing and opening each cost one production-strength Argon2id derivation, so the tests export
// as few files as the cases need.
#include "kesra/backup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kesra/ledger_writes.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/sealed_file.hpp"
#include "support/file_bytes.hpp"
#include "support/ledger_rows.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

// Ten kana: 30 bytes of UTF-8, ten characters.
constexpr std::string_view kKanaPassphrase = "あいうえおかきくけこ";
// Twenty-one ASCII characters, well above the ten-character minimum, so a test that uses it cannot
// fail on the passphrase rule.
constexpr std::string_view kPassphrase = "correct horse battery";
// The whole text, with the prefix for the error code, because the tests compare it with message()
// for equality.
constexpr std::string_view kShortMessage = "invalid argument: the passphrase must be at least 10 characters";

// A file that cannot be opened gives an empty vector, just as an empty file does. Callers
// therefore check a size before they index into the result, or check the folder's names beside it.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncation lets a test write the same path again, as the payload length test does in its second
// round. An empty span still creates the file, with zero bytes.
void write_bytes(const fs::path& p, std::span<const std::uint8_t> bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using test::names_in;

// Gives the first column of the result as text, in the query's order. A failed prepare is recorded
// with EXPECT and answered with an empty list, because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::vector<std::string> column(SqlConnection& conn, const char* sql) {
    std::vector<std::string> out;
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    if (!stmt.ok())
        return out;
    // A step holds two answers: whether it worked, and whether there is a row. ok() has to be
    // tested before the dereference, so that a failed step is never read as a row.
    for (auto more = stmt->step(); more.ok() && *more; more = stmt->step())
        out.push_back(stmt->column_text(0));
    return out;
}

// Sorted by label, so the expected lists do not depend on the order of insertion.
std::vector<std::string> labels(SqlConnection& conn) {
    return column(conn, "SELECT label FROM records ORDER BY label");
}

TEST(PassphraseCheckNew, CountsUnicodeScalarValuesNotBytes) {
    struct Case {
        std::string_view passphrase;
        bool accepted;
    };
    // The limit lies between nine and ten characters. Nine kana are the case that tells characters
    // from bytes: a byte count would see 27 and accept them. The last case has ten characters in 9
    // + 4 = 13 bytes.
    const Case cases[] = {
        {"", false},
        {"123456789", false},
        {"1234567890", true},
        {"あいうえおかきくけ", false}, // nine characters in 27 bytes
        {kKanaPassphrase, true},
        {"123456789\xF0\x9F\x98\x80", true}, // the tenth is one four-byte character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.passphrase));
        Status st = passphrase_check_new(SecretString(c.passphrase));
        EXPECT_EQ(st.ok(), c.accepted);
        if (!st.ok()) {
            EXPECT_EQ(st.error().code(), ErrorCode::InvalidArgument);
            EXPECT_EQ(st.error().message(), kShortMessage);
        }
    }
}

// A real ledger in tmp/data holding one record labelled "tax-2024".
class BackupTest : public ::testing::Test {
protected:
    // The ledger is made and closed first and then opened again with the same store, which by then
    // holds its key. out_ has to be created here because an export does not make a missing folder:
    // it fails with Io.
    void SetUp() override {
        store_ = std::make_shared<test::MemorySecretStore>();
        make_ledger(data_, *store_, "tax-2024");
        auto opened = ledger_open(data_, *store_);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        ledger_.emplace(std::move(opened).value());
        fs::create_directories(out_);
    }

    // A closed ledger in `dir` with one record labelled `label`.
    static void make_ledger(const fs::path& dir, SecretStore& store, const std::string& label) {
        // Opening a folder without a ledger creates one and puts its key into `store`. The later
        // opening with the same store and stored_key() both depend on that.
        auto ledger = ledger_open(dir, store);
        ASSERT_TRUE(ledger.ok()) << ledger.error().message();
        test::RecordRow row;
        row.label = label;
        // Declared after `ledger`, so the lock is released before the ledger is closed at the end
        // of the function.
        LedgerGuard g = ledger->lock();
        Status st = test::insert_row(g.conn(), row);
        ASSERT_TRUE(st.ok()) << st.error().message();
    }

    // The first dereference takes the lookup's result and the second the optional key; neither is
    // checked, so store_ must hold a key. The store keeps its own copy, and tests call this more
    // than once.
    SecretBytes stored_key() { return std::move(**store_->get(kDbKeyEntry)); }

    // Counts the exports the ledger has recorded. The tests use it to show that a refused export
    // leaves no event and a successful one leaves exactly one.
    std::size_t export_events() {
        LedgerGuard g = ledger_->lock();
        return column(g.conn(), "SELECT kind FROM events WHERE kind = 'backup_export'").size();
    }

    // nullopt means that no recovery key export was noted. A failed read also returns nullopt, but
    // it marks the test as failed first.
    std::optional<std::string> recovery_key_created_at() {
        LedgerGuard g = ledger_->lock();
        auto v = ledger_meta_get(g.conn(), kMetaRecoveryKeyCreatedAt);
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : std::nullopt;
    }

    // The backup of the fixture's ledger at out/ledger.kesrabackup.
    fs::path export_backup(std::string_view passphrase = kPassphrase) {
        // The name is fixed and an export refuses a path that exists, so a test can call this
        // once. The path is returned even when the export failed; the failure is recorded by the
        // EXPECT below.
        const fs::path path = out_ / "ledger.kesrabackup";
        Status st = backup_export(*ledger_, *store_, path, SecretString(passphrase));
        EXPECT_TRUE(st.ok()) << st.error().message();
        return path;
    }

    // Record labels and event kinds of the ledger that opening `dir` with `store` gives.
    static std::pair<std::vector<std::string>, std::vector<std::string>> contents_of(const fs::path& dir,
                                                                                     SecretStore& store) {
        // Reads through a newly opened ledger, so the tests see what is on disk and not the state
        // of an earlier handle. It is closed again on return, before a test restores over the same
        // folder. If it does not open, both lists are empty.
        auto ledger = ledger_open(dir, store);
        EXPECT_TRUE(ledger.ok()) << ledger.error().message();
        if (!ledger.ok())
            return {};
        LedgerGuard g = ledger->lock();
        return {labels(g.conn()), column(g.conn(), "SELECT kind FROM events ORDER BY id")};
    }

    // The order of these members matters: data_ and out_ are built from tmp_, so it must come
    // first. Destruction runs the other way, so the ledger is closed before its store and the
    // temporary folder go.
    test::TempDir tmp_;
    fs::path data_ = tmp_ / "data";
    fs::path out_ = tmp_ / "out";
    std::shared_ptr<test::MemorySecretStore> store_;
    std::optional<Ledger> ledger_;
};

// Each refusal is tested with input that would also fail a later check, which fixes the order: the
// stored key, then the passphrase, then the output path. With a failing store, a short passphrase
// and an existing file, for example, the answer is KeyStore.
TEST_F(BackupTest, ExportRefusalsComeInOrderAndWriteNothing) {
    const fs::path existing = out_ / "existing.kesrabackup";
    // A file of zero bytes still counts as existing output. It also makes a later write to it easy
    // to see, as the end of the test expects it to be empty.
    write_bytes(existing, {});
    fs::create_directory(out_ / "folder");
    fs::create_symlink(existing, out_ / "link.kesrabackup");

    test::MemorySecretStore failing;
    failing.fail_get = CoreError::key_store("the keyring is locked");
    test::MemorySecretStore empty;
    test::MemorySecretStore odd_key;
    // The backup format gives the key 32 bytes, so a stored value of 16 is present but unusable.
    // It is answered with KeyStore, not with KeyMissing.
    ASSERT_TRUE(odd_key.set(kDbKeyEntry, std::vector<std::uint8_t>(16, 1)).ok());

    struct Case {
        const char* name;
        SecretStore* store;
        fs::path output;
        std::string_view passphrase;
        ErrorCode code;
        // Empty means that only the code is compared.
        std::string message;
    };
    const Case cases[] = {
        {"store fails", &failing, existing, "short", ErrorCode::KeyStore, ""},
        {"no key", &empty, existing, "short", ErrorCode::KeyMissing, ""},
        {"key of another length", &odd_key, existing, "short", ErrorCode::KeyStore, ""},
        {"short passphrase", store_.get(), existing, "123456789", ErrorCode::InvalidArgument,
         std::string(kShortMessage)},
        {"empty file", store_.get(), existing, kPassphrase, ErrorCode::OutputExists, ""},
        {"folder", store_.get(), out_ / "folder", kPassphrase, ErrorCode::OutputExists, ""},
        {"link to a file", store_.get(), out_ / "link.kesrabackup", kPassphrase, ErrorCode::OutputExists, ""},
        {"missing folder", store_.get(), out_ / "missing" / "ledger.kesrabackup", kPassphrase, ErrorCode::Io, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Status st = backup_export(*ledger_, *c.store, c.output, SecretString(c.passphrase));
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().code(), c.code) << st.error().message();
        if (!c.message.empty()) {
            EXPECT_EQ(st.error().message(), c.message);
        }
    }
    // The missing folder's error names the temporary folder it could not make.
    Status missing = backup_export(*ledger_, *store_, out_ / "missing" / "b", SecretString(kPassphrase));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message().find((out_ / "missing" / ".tmp").string()), std::string::npos)
        << missing.error().message();

    EXPECT_TRUE(read_bytes(existing).empty());
    // Neither a temporary folder nor the folder "missing" may appear: an export does not create
    // its parent folder.
    EXPECT_EQ(names_in(out_), (std::set<std::string>{"existing.kesrabackup", "folder", "link.kesrabackup"}));
    EXPECT_TRUE(fs::is_empty(out_ / "folder"));
    EXPECT_EQ(export_events(), 0u);
}

// The kana passphrase is used for sealing and for opening, so this also covers a passphrase
// outside ASCII on the whole way through the key derivation.
TEST_F(BackupTest, ExportSealsTheKeyWithASnapshotOfTheLedger) {
    const fs::path path = export_backup(kKanaPassphrase);
    EXPECT_EQ(names_in(out_), std::set<std::string>{"ledger.kesrabackup"}); // no ".tmp" folder stays
    EXPECT_EQ(export_events(), 1u);

    const auto sealed = read_bytes(path);
    // Must hold before the first four bytes are taken, or begin() + 4 could pass the end.
    ASSERT_GE(sealed.size(), 4u);
    EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 4), "KRBK");
    auto plain = open_sealed(SealedMagic::backup, kSealedLabelBackup, sealed, SecretString(kKanaPassphrase));
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    // A view into `plain`, which has to stay alive as long as `b` is used.
    const auto b = plain->bytes();
    // The plain contents begin with 32 bytes of key and 8 bytes of snapshot length; the snapshot
    // starts at offset 40.
    ASSERT_GE(b.size(), 40u);
    std::uint64_t n = 0;
    // The length is little-endian, so the loop goes from b[39] down to b[32]. With b[32] = 0x00,
    // b[33] = 0x10 and zeros above, n stays 0 until i = 1, becomes 0x10, and ends as 0x1000 =
    // 4096.
    for (int i = 7; i >= 0; --i)
        n = (n << 8) | b[32 + static_cast<std::size_t>(i)];
    EXPECT_EQ(b.size(), 40 + n);
    // Sealing adds a constant number of bytes, whatever the length of the contents, so the file's
    // size follows from the snapshot's.
    EXPECT_EQ(sealed.size(), kSealedOverhead + 40 + n);
    EXPECT_TRUE(constant_time_equal(b.first(32), stored_key().bytes()));

    // The snapshot is a ledger that opens with the same key and holds the same record.
    const fs::path snapshot = tmp_ / "snapshot.db";
    write_bytes(snapshot, b.subspan(40));
    // Opened with the key passed in directly, without a store, which shows that the key and the
    // snapshot in the file are enough to read the records.
    auto conn = ledger_open_connection(snapshot, stored_key());
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    EXPECT_EQ(labels(*conn), std::vector<std::string>{"tax-2024"});
}

TEST_F(BackupTest, OpeningABackupRestoresItIntoAFreshDataDirectory) {
    const fs::path path = export_backup();
    const fs::path fresh = tmp_ / "fresh";
    auto fresh_store = std::make_shared<test::MemorySecretStore>();

    // `fresh` is not created beforehand. The `false` is the switch that allows an existing ledger
    // to be replaced.
    auto missing = backup_file_open(fresh, fresh_store, out_ / "nothing.kesrabackup", SecretString(kPassphrase), false,
                                    ImportProof::unlocked());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::InputNotFound);

    auto wrong =
        backup_file_open(fresh, fresh_store, path, SecretString("wrong horse battery"), false, ImportProof::unlocked());
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message(), "backup error: wrong passphrase, or the backup file is corrupted");
    // Neither failure may leave a data folder behind: nothing is created before the backup has
    // been found and opened.
    EXPECT_FALSE(fs::exists(fresh));

    auto out = backup_file_open(fresh, fresh_store, path, SecretString(kPassphrase), false, ImportProof::unlocked());
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->kind, ImportOutcome::Kind::restored);
    auto key = fresh_store->get(kDbKeyEntry);
    ASSERT_TRUE(key.ok() && *key);
    // The restore has to put the backup's key into the new store, since the restored database
    // opens with no other.
    EXPECT_TRUE(constant_time_equal((*key)->bytes(), stored_key().bytes()));
    const auto [restored_labels, events] = contents_of(fresh, *fresh_store);
    EXPECT_EQ(restored_labels, std::vector<std::string>{"tax-2024"});
    // The export's own event is not in the snapshot it sealed, so the one event here is the one
    // the restore added.
    EXPECT_EQ(events, std::vector<std::string>{"backup_import"});
}

TEST_F(BackupTest, OpeningABackupOverALedgerWithRecordsNeedsReplace) {
    const fs::path path = export_backup();
    const fs::path other = tmp_ / "other";
    auto other_store = std::make_shared<test::MemorySecretStore>();
    // This ledger has a key of its own in other_store, so a restore has to replace the key
    // together with the database.
    make_ledger(other, *other_store, "other-record");

    // The passphrase is answered before the ledger in place.
    auto wrong =
        backup_file_open(other, other_store, path, SecretString("wrong horse battery"), false, ImportProof::unlocked());
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message(), "backup error: wrong passphrase, or the backup file is corrupted");

    auto refused =
        backup_file_open(other, other_store, path, SecretString(kPassphrase), false, ImportProof::unlocked());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::Backup);
    // The error carries a description of the ledger that is in the way. The pointer is asserted
    // first because the next line reads through it.
    ASSERT_NE(refused.error().ledger_in_place(), nullptr);
    EXPECT_EQ(refused.error().ledger_in_place()->records, std::optional<std::uint64_t>(1));
    EXPECT_EQ(refused.error().message(),
              "backup error: the ledger on this device holds 1 record; restoring replaces it and keeps it as a .bak "
              "copy");
    EXPECT_EQ(contents_of(other, *other_store).first, std::vector<std::string>{"other-record"});
    const auto before = names_in(other);
    // The refusal must come before the old ledger is set aside, so no .bak copy exists yet.
    EXPECT_FALSE(std::any_of(before.begin(), before.end(),
                             [](const std::string& n) { return n.find(".bak-") != std::string::npos; }));

    // The same call with the switch set to true. That it succeeds also shows the refusals left the
    // ledger and its store usable.
    auto out = backup_file_open(other, other_store, path, SecretString(kPassphrase), true, ImportProof::unlocked());
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->kind, ImportOutcome::Kind::restored);
    EXPECT_EQ(contents_of(other, *other_store).first, std::vector<std::string>{"tax-2024"});
    const auto names = names_in(other);
    // rfind with position 0 matches at the start of the name only, so this is a prefix test; what
    // follows "bak-" is left open.
    EXPECT_TRUE(
        std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("kesra.db.bak-", 0) == 0; }));
}

// A new data folder's ledger (opened once, nothing in it) is what a first restore replaces, switch
// or not; it is still kept beside. One whose key is gone cannot be counted and is not replaced.
TEST_F(BackupTest, ABackupReplacesALedgerWithoutRecordsAndRefusesOneItCannotCount) {
    const fs::path path = export_backup();
    const fs::path empty = tmp_ / "empty";
    auto empty_store = std::make_shared<test::MemorySecretStore>();
    { ASSERT_TRUE(ledger_open(empty, *empty_store).ok()); }
    // The switch is off, yet the restore goes through: a ledger with zero records has nothing to
    // confirm.
    auto out = backup_file_open(empty, empty_store, path, SecretString(kPassphrase), false, ImportProof::unlocked());
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->kind, ImportOutcome::Kind::restored);
    EXPECT_EQ(contents_of(empty, *empty_store).first, std::vector<std::string>{"tax-2024"});
    const auto names = names_in(empty);
    EXPECT_TRUE(
        std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("kesra.db.bak-", 0) == 0; }));

    const fs::path keyless = tmp_ / "keyless";
    auto keyless_store = std::make_shared<test::MemorySecretStore>();
    make_ledger(keyless, *keyless_store, "unreachable");
    // The database stays on disk but can no longer be opened, so its records cannot be counted.
    ASSERT_TRUE(keyless_store->remove(kDbKeyEntry).ok());
    auto refused =
        backup_file_open(keyless, keyless_store, path, SecretString(kPassphrase), false, ImportProof::unlocked());
    ASSERT_FALSE(refused.ok());
    ASSERT_NE(refused.error().ledger_in_place(), nullptr);
    // nullopt stands for an unknown count and is kept apart from 0, which would have let the
    // restore go ahead.
    EXPECT_EQ(refused.error().ledger_in_place()->records, std::nullopt);
    EXPECT_TRUE(fs::exists(keyless / "kesra.db"));
    // The refusal must not leave the backup's key in the store beside a database that it does not
    // belong to.
    EXPECT_FALSE(keyless_store->get(kDbKeyEntry).value().has_value());
}

// Builds by hand the layout an export seals (key, length, snapshot) with the length one too high
// and then one too low. Both must be refused, so surplus bytes count as an error just as missing
// ones do.
TEST_F(BackupTest, APayloadLengthThatDisagreesWithTheSnapshotIsInconsistent) {
    const fs::path snapshot = tmp_ / "snapshot.db";
    ASSERT_TRUE(ledger_vacuum_into(*ledger_, snapshot).ok());
    const auto snap = read_bytes(snapshot);
    const SecretBytes key = stored_key();
    const fs::path fresh = tmp_ / "fresh";
    for (const int delta : {1, -1}) {
        SCOPED_TRACE(delta);
        std::vector<std::uint8_t> payload(key.begin(), key.end());
        // The detour through a signed type makes -1 wrap to 2^64 - 1, and the unsigned addition
        // wraps back: for a snapshot of 4096 bytes the stated length is 4095.
        const std::uint64_t stated = snap.size() + static_cast<std::uint64_t>(static_cast<std::int64_t>(delta));
        // Lowest byte first, as the export writes it: 4097 = 0x1001 becomes 01 10 and six zero
        // bytes.
        for (int i = 0; i < 8; ++i)
            payload.push_back(static_cast<std::uint8_t>(stated >> (8 * i)));
        payload.insert(payload.end(), snap.begin(), snap.end());
        // The seal itself is valid and the passphrase is right, so the error can only come from
        // the check of the contents.
        auto sealed = seal_with_passphrase(SealedMagic::backup, payload, SecretString(kPassphrase));
        ASSERT_TRUE(sealed.ok());
        const fs::path file = out_ / "odd.kesrabackup";
        write_bytes(file, *sealed);

        auto out = backup_file_open(fresh, std::make_shared<test::MemorySecretStore>(), file, SecretString(kPassphrase),
                                    true, ImportProof::unlocked());
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().message(), "backup error: backup contents are inconsistent");
        // This also gives the second round the same start as the first.
        EXPECT_FALSE(fs::exists(fresh));
    }
}

TEST_F(BackupTest, RecoveryKeyExportSealsTheStoredKeyAndNotesTheTime) {
    const fs::path path = out_ / "recovery.kesrakey";
    Status shorter = recovery_key_export(*ledger_, *store_, path, SecretString("123456789"));
    ASSERT_FALSE(shorter.ok());
    EXPECT_EQ(shorter.error().message(), kShortMessage);
    EXPECT_FALSE(fs::exists(path));
    // A refused export must not note a time, or the ledger would claim a recovery key that was
    // never written.
    EXPECT_EQ(recovery_key_created_at(), std::nullopt);

    Status st = recovery_key_export(*ledger_, *store_, path, SecretString(kPassphrase));
    ASSERT_TRUE(st.ok()) << st.error().message();
    const auto sealed = read_bytes(path);
    // The contents are the bare key, without the length field of a backup, so the size of the file
    // is fixed.
    ASSERT_EQ(sealed.size(), 94u);
    EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 4), "KRRK");
    auto key = open_sealed(SealedMagic::recovery_key, kSealedLabelRecoveryKey, sealed, SecretString(kPassphrase));
    ASSERT_TRUE(key.ok()) << key.error().message();
    EXPECT_TRUE(constant_time_equal(key->bytes(), stored_key().bytes()));
    const auto created = recovery_key_created_at();
    ASSERT_TRUE(created);
    // The time itself varies, so only its length is compared with that of a sample, 27 characters.
    EXPECT_EQ(created->size(), std::string("2026-03-01T09:15:02.123456Z").size());

    // A repeated export to the same path must change neither the file nor the noted time; both are
    // compared with the first export's values.
    Status again = recovery_key_export(*ledger_, *store_, path, SecretString(kPassphrase));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code(), ErrorCode::OutputExists);
    EXPECT_EQ(read_bytes(path), sealed);
    EXPECT_EQ(recovery_key_created_at(), created);
    EXPECT_EQ(names_in(out_), std::set<std::string>{"recovery.kesrakey"});
}

// Two ledgers each export a key file, but the snapshot comes from the first one. Only the key file
// of that ledger may restore it.
TEST_F(BackupTest, ARecoveryKeyRestoresASnapshotOfItsOwnLedgerOnly) {
    const fs::path key_file = out_ / "recovery.kesrakey";
    ASSERT_TRUE(recovery_key_export(*ledger_, *store_, key_file, SecretString(kPassphrase)).ok());
    const fs::path snapshot = out_ / "kesra-snapshot.db";
    ASSERT_TRUE(ledger_vacuum_into(*ledger_, snapshot).ok());

    const fs::path other = tmp_ / "other";
    test::MemorySecretStore other_store;
    make_ledger(other, other_store, "other-record");
    const fs::path other_key_file = out_ / "other.kesrakey";
    {
        // Scoped so that the second ledger is closed again before the restores begin.
        auto other_ledger = ledger_open(other, other_store);
        ASSERT_TRUE(other_ledger.ok());
        ASSERT_TRUE(recovery_key_export(*other_ledger, other_store, other_key_file, SecretString(kPassphrase)).ok());
    }

    const fs::path fresh = tmp_ / "fresh";
    auto fresh_store = std::make_shared<test::MemorySecretStore>();
    // The attempts share one target folder and one store, so the last one succeeds only if the
    // failed ones before it left nothing in the way.
    const auto restore = [&](const fs::path& key, const fs::path& snap) {
        return recovery_key_restore(fresh, fresh_store, key, SecretString(kPassphrase), snap, false,
                                    ImportProof::unlocked());
    };

    auto no_key = restore(out_ / "nothing.kesrakey", snapshot);
    ASSERT_FALSE(no_key.ok());
    EXPECT_EQ(no_key.error().code(), ErrorCode::InputNotFound);
    auto no_snapshot = restore(key_file, out_ / "nothing.db");
    ASSERT_FALSE(no_snapshot.ok());
    EXPECT_EQ(no_snapshot.error().code(), ErrorCode::InputNotFound);

    // The passphrase opens this key file, so what fails is the key against the snapshot.
    auto foreign = restore(other_key_file, snapshot);
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().message(), "backup error: the key does not open this ledger snapshot");
    // A key may enter the store only after it has opened the snapshot.
    EXPECT_FALSE(fresh_store->contains(kDbKeyEntry));

    auto out = restore(key_file, snapshot);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->kind, ImportOutcome::Kind::restored);
    EXPECT_EQ(contents_of(fresh, *fresh_store).first, std::vector<std::string>{"tax-2024"});
}

} // namespace
