// Quarantine and start-over on a real ledger in a temporary data directory: the files moved into a
// fresh 0700 folder and still readable with the kept key, the new ledger and its event, the refusal
// while another handle (in a forked child or in this process) has the ledger open, and start-over
// only after five wrong passcodes. The secret store is the in-memory fake, so a forked child
// inherits the database key and a test can read the marker.
#include "kesra/ledger_quarantine.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kesra/crypto.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_writes.hpp"
#include "support/forked_child.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

// Moves real ledger files aside and then checks the disk, the secret store and the new ledger. The
// fixture gives a test its own temporary directory and store; open() makes the ledger, set_meta()
// and lock_and_fail() bring it into the wanted state, and the quarantine is then called by path or
// by handing over the context. The path form needs the old handle closed first, which is why
// several tests open their context in a block of its own. Afterwards meta_in_file() reads a ledger
// file directly with the stored key. The constant is the time at which the passcode attempts
// start.
constexpr std::int64_t kT = 1'800'000'000;

// The error_code form does not throw when the folder cannot be opened, so a missing folder gives
// an empty set, just like an empty one. A set makes the comparisons independent of the directory's
// order.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        out.insert(e.path().filename().string());
    return out;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct EventRow {
    std::string kind;
    // Whether record_id was NULL, as it is for an event about the ledger as a whole.
    bool record_null = false;
    std::string detail;
};

// Takes the ledger's lock itself, so callers let go of their own guard first. The rows come in id
// order, and a failed step ends the loop just as the last row does, so callers check the size
// before they index.
std::vector<EventRow> events(Ledger& ledger) {
    LedgerGuard g = ledger.lock();
    auto stmt = g->prepare("SELECT kind, record_id, detail FROM events ORDER BY id");
    EXPECT_TRUE(stmt.ok());
    std::vector<EventRow> out;
    for (auto more = stmt->step(); more.ok() && *more; more = stmt->step())
        out.push_back({stmt->column_text(0), stmt->column_is_null(1), stmt->column_text(2)});
    return out;
}

class QuarantineTest : public ::testing::Test {
protected:
    LedgerContext open() {
        auto ctx = ledger_recover_interrupted(data_, store_);
        EXPECT_TRUE(ctx.ok()) << ctx.error().message();
        // There is no context to return after a failure, and a fatal gtest macro cannot be used in
        // a function that returns a value, so the run stops here.
        if (!ctx.ok())
            std::abort();
        return std::move(ctx).value();
    }

    static void set_meta(Ledger& ledger, std::string_view key, std::string_view value) {
        LedgerGuard g = ledger.lock();
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(ledger_meta_set(g.conn(), key, value).ok());
    }

    // A meta value read from a ledger file with the store's key, outside any handle.
    std::optional<std::string> meta_in_file(const fs::path& db, std::string_view key) {
        auto k = store_->get(kDbKeyEntry);
        EXPECT_TRUE(k.ok() && *k);
        auto conn = ledger_open_connection(db, **k);
        EXPECT_TRUE(conn.ok()) << conn.error().message();
        // Gives the same nullopt as a key that is not there, but the EXPECT above has already
        // marked the test as failed.
        if (!conn.ok())
            return std::nullopt;
        auto v = ledger_meta_get(*conn, key);
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : std::nullopt;
    }

    // A passcode lock and `wrong` wrong passcodes, each after the previous wait.
    void lock_and_fail(LedgerContext& ctx, int wrong) {
        // The stored hash is of "2468", so the "0000" tried below is a wrong passcode.
        auto phc = crypto::argon2_phc_hash(crypto::as_bytes("2468"), {8, 1, 1});
        ASSERT_TRUE(phc.ok());
        // The lock is switched on by writing its method and hash straight into the meta table.
        set_meta(ctx.ledger, kMetaLockMethod, "passcode");
        set_meta(ctx.ledger, kMetaLockPasscode, *phc);
        std::int64_t now = kT;
        for (int i = 0; i < wrong; ++i) {
            auto out = ledger_check_passcode(ctx, SecretString("0000"), now);
            ASSERT_TRUE(out.ok() && out->kind == PasscodeOutcome::Kind::wrong);
            // The next attempt is made at the moment the wait ends, so that it is judged as a
            // passcode and not turned away for coming too early. Zero means no wait, and the time
            // stays where it was.
            if (out->wait_until)
                now = out->wait_until;
        }
    }

    std::optional<std::string> marker_text() {
        auto b = store_->get(kLockMarkerEntry);
        EXPECT_TRUE(b.ok());
        // No marker in the store gives nullopt, which differs from a marker with empty text.
        if (!b.ok() || !*b)
            return std::nullopt;
        const auto raw = (*b)->bytes();
        return std::string(raw.begin(), raw.end());
    }

    // Declared first because data_ and db_ are built from it, and members are initialised in the
    // order of their declaration. The data directory itself is not made here.
    test::TempDir tmp_;
    fs::path data_ = tmp_ / "data";
    fs::path db_ = data_ / "kesra.db";
    std::shared_ptr<test::MemorySecretStore> store_ = std::make_shared<test::MemorySecretStore>();
};

TEST_F(QuarantineTest, NoLedgerFileIsRefusedAndNothingIsCreated) {
    // The directory is made by the test, so the ledger file is the one thing missing. The empty
    // listing at the end shows that the refusal left no quarantine folder either.
    fs::create_directories(data_);
    auto r = ledger_quarantine(data_, store_, kResetReason);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(r.error().message(), "invalid argument: there is no ledger file to move");
    EXPECT_TRUE(names_in(data_).empty());
}

TEST_F(QuarantineTest, MovesTheFilesAndOpensAnEmptyLedgerWithTheSameKey) {
    {
        LedgerContext ctx = open();
        set_meta(ctx.ledger, "probe", "old ledger");
    }
    // What a crashed process leaves beside the database.
    std::ofstream(fs::path(db_.string() + "-wal"), std::ios::binary) << "wal bytes";
    std::ofstream(fs::path(db_.string() + "-shm"), std::ios::binary) << "shm bytes";
    // Kept to compare with the key after the move: a new key in its place would leave the moved
    // ledger unreadable.
    auto key_before = store_->get(kDbKeyEntry);
    ASSERT_TRUE(key_before.ok() && *key_before);

    auto r = ledger_quarantine(data_, store_, kResetReason);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const fs::path folder = r->folder;
    EXPECT_EQ(folder.parent_path(), data_ / "ledger-quarantine");
    // Eight digits, a hyphen and six digits make 15 characters, so this folder has no number added
    // to its name.
    EXPECT_EQ(folder.filename().string().size(), 15u) << folder; // YYYYMMDD-HHMMSS
    // The set is compared whole, so an extra or a lost file fails. The kLedgerMadeName file
    // belongs to it although the test did not write it.
    EXPECT_EQ(names_in(folder),
              (std::set<std::string>{"kesra.db", "kesra.db-wal", "kesra.db-shm", std::string(kLedgerMadeName)}));
    EXPECT_EQ(read_all(folder / "kesra.db-wal"), "wal bytes");
    EXPECT_EQ(read_all(folder / "kesra.db-shm"), "shm bytes");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly 0700. The parent folder is held to the same below.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((data_ / "ledger-quarantine").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // The new ledger: empty but for the event, under the same key.
    Ledger& fresh = r->context.ledger;
    {
        // The block releases this guard before events() takes the lock again.
        LedgerGuard g = fresh.lock();
        auto probe = ledger_meta_get(g.conn(), "probe");
        ASSERT_TRUE(probe.ok());
        EXPECT_EQ(*probe, std::nullopt);
    }
    const auto ev = events(fresh);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, "ledger_reset");
    EXPECT_TRUE(ev[0].record_null);
    EXPECT_EQ(ev[0].detail, "previous ledger moved to " + folder.string());
    auto key_after = store_->get(kDbKeyEntry);
    ASSERT_TRUE(key_after.ok() && *key_after);
    EXPECT_TRUE(**key_after == **key_before);
}

TEST_F(QuarantineTest, MovedLedgerStillOpensWithTheKeptKey) {
    {
        LedgerContext ctx = open();
        set_meta(ctx.ledger, "probe", "old ledger");
    }
    // An empty file is moved as well. It is removed again before the moved database is opened, so
    // that the database is read alone.
    std::ofstream(fs::path(db_.string() + "-wal"), std::ios::binary) << "";
    auto r = ledger_quarantine(data_, store_, kResetReason);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Only the files that exist are moved.
    EXPECT_EQ(names_in(r->folder), (std::set<std::string>{"kesra.db", "kesra.db-wal", std::string(kLedgerMadeName)}));
    fs::remove(r->folder / "kesra.db-wal");
    EXPECT_EQ(meta_in_file(r->folder / "kesra.db", "probe"), "old ledger");
}

TEST_F(QuarantineTest, FoldersOfTheSameSecondAreNumbered) {
    const fs::path root = tmp_ / "q";
    // The plain name is taken, so numbering starts at -2; there is no -1.
    fs::create_directories(root / "20260105-141503");
    auto second = quarantine_free_folder(root, "20260105-141503");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, root / "20260105-141503-2");
    fs::create_directories(*second);
    auto third = quarantine_free_folder(root, "20260105-141503");
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(*third, root / "20260105-141503-3");

    // A file of that name counts as taken too.
    std::ofstream(root / "20260105-141503-3") << "x";
    // Together with the plain name, -2 and the file -3, this takes the names up to -999. The
    // search then ends with an error instead of going on to -1000.
    for (int n = 4; n <= 999; ++n)
        fs::create_directory(root / ("20260105-141503-" + std::to_string(n)));
    auto none = quarantine_free_folder(root, "20260105-141503");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code(), ErrorCode::Internal);
    EXPECT_EQ(none.error().message(), "internal error: no free quarantine folder");
}

// The parent closes its own context before the fork, so the child's handle is the only one that
// can cause the refusal.
TEST_F(QuarantineTest, RefusedWhileAnotherProcessHasTheLedgerOpen) {
    { LedgerContext ctx = open(); } // key and database exist before the fork
    test::ForkedChild child([&](int fd) {
        auto held = ledger_open(data_, *store_);
        test::send_line(fd, held.ok() ? "open" : "failed");
        // Keeps the child inside the lambda, so that `held` stays open until the child is killed.
        test::wait_to_be_killed();
    });
    // Waits until the child has reported; without this the quarantine could run before the child
    // has opened the ledger.
    ASSERT_EQ(child.line(), "open");

    auto refused = ledger_quarantine(data_, store_, kResetReason);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::Db);
    EXPECT_EQ(refused.error().message(), "database error: the ledger is in use by another program");
    EXPECT_TRUE(fs::exists(db_));
    // The refusal comes before a quarantine folder is made, so there is nothing to clean up.
    EXPECT_FALSE(fs::exists(data_ / "ledger-quarantine"));

    // The child never closes its ledger; the end of the process is enough to release it, and the
    // same call then succeeds.
    child.kill_and_reap();
    auto moved = ledger_quarantine(data_, store_, kResetReason);
    ASSERT_TRUE(moved.ok()) << moved.error().message();
    EXPECT_TRUE(fs::exists(moved->folder / "kesra.db"));
}

TEST_F(QuarantineTest, RefusedWhileThisProcessStillHoldsAHandle) {
    // This context stays alive through the first call, which is therefore refused. It is then
    // moved into the second call, which needs no separate close.
    LedgerContext ctx = open();
    auto refused = ledger_quarantine(data_, store_, kResetReason);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::Db);
    EXPECT_TRUE(fs::exists(db_));

    // Handing the context over closes it first.
    auto moved = ledger_quarantine(std::move(ctx), kResetReason);
    ASSERT_TRUE(moved.ok()) << moved.error().message();
    EXPECT_TRUE(fs::exists(moved->folder / "kesra.db"));
    // The old database is in the folder, and this one is the new ledger made in its place.
    EXPECT_TRUE(fs::exists(db_));
}

TEST_F(QuarantineTest, StartOverIsRefusedBeforeFiveWrongPasscodes) {
    LedgerContext ctx = open();
    // One attempt short of the five that are needed.
    lock_and_fail(ctx, 4);
    auto refused = ledger_lock_last_resort(std::move(ctx));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(refused.error().message(), "invalid argument: starting over is offered only after five wrong passcodes");
    EXPECT_FALSE(fs::exists(data_ / "ledger-quarantine"));
    // The refusal does not reset the count: the four failures are still in the file, stored as
    // text.
    EXPECT_EQ(meta_in_file(db_, kMetaLockFailures), "4");

    // The old handle was closed on the refusal: the ledger can be quarantined at once.
    EXPECT_TRUE(ledger_try_exclusive(data_).value().has_value());
}

TEST_F(QuarantineTest, StartOverIsRefusedWhileTheLockIsOff) {
    LedgerContext ctx = open();
    // Seven failures would be enough by number, but no lock method is set. The count alone does
    // not open the way, and the message is the same as for too few failures.
    set_meta(ctx.ledger, kMetaLockFailures, "7");
    auto refused = ledger_lock_last_resort(std::move(ctx));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "invalid argument: starting over is offered only after five wrong passcodes");
    EXPECT_TRUE(fs::exists(db_));
    EXPECT_FALSE(fs::exists(data_ / "ledger-quarantine"));
}

TEST_F(QuarantineTest, StartOverAfterFiveWrongPasscodes) {
    LedgerContext ctx = open();
    // Exactly five is enough, so the limit itself is included.
    lock_and_fail(ctx, 5);
    auto r = ledger_lock_last_resort(std::move(ctx));
    ASSERT_TRUE(r.ok()) << r.error().message();

    EXPECT_TRUE(fs::exists(r->folder / "kesra.db"));
    // The moved ledger keeps its passcode setting; starting over takes the lock off by making a
    // new ledger, not by changing the old one.
    EXPECT_EQ(meta_in_file(r->folder / "kesra.db", kMetaLockMethod), "passcode");

    auto s = ledger_lock_status(r->context);
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(s->on);
    EXPECT_EQ(s->failures, 0u);
    // The marker lives in the secret store, outside the ledger files, so moving them does not
    // change it. It has to be written anew to agree with the new ledger's status, and the text is
    // compared exactly.
    EXPECT_EQ(marker_text(), R"({"on":false,"failures":0,"wait_until":0})");
    const auto ev = events(r->context.ledger);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, "ledger_reset");
    // The same kind of event as a plain quarantine, but the text begins with the last resort as
    // its reason.
    EXPECT_EQ(ev[0].detail, "the ledger lock's last resort: previous ledger moved to " + r->folder.string());
}

} // namespace
