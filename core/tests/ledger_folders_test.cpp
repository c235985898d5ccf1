// Two data folders in one home over one keyring (gnome-keyring on a private bus): the per-user
// folder and one named by the environment. Each keeps its own key and lock; an install from before
// folders had entries of their own keeps its key and its lock.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "kesra/crypto.hpp"
#include "kesra/data_dir.hpp"
#include "kesra/ledger.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_quarantine.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/ledger_restore.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/secret_store.hpp"
#include "support/memory_secret_store.hpp"
#include "support/secret_service_session.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
namespace fs = std::filesystem;

namespace {

constexpr crypto::Argon2idParams kCheapHash{8, 1, 1}; // the verifier takes the cost from the string

SecretBytes random_key() {
    SecretBytes key(kLedgerKeySize);
    EXPECT_TRUE(crypto::random_bytes(key.span()).ok());
    return key;
}

// An item as the program stored it before each folder had entries of its own: the service and the
// entry name, nothing more, whatever the data folder.
void store_as_before(std::string_view name, std::span<const std::uint8_t> bytes) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    const std::string entry(name);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("KesraZip"));
    g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(entry.c_str()));
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                          static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* err = nullptr;
    const std::string label = "KesraZip " + entry;
    const gboolean stored = secret_service_store_sync(nullptr, nullptr, attrs, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                      value, nullptr, &err);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    EXPECT_TRUE(stored) << (err ? err->message : "");
    if (err)
        g_error_free(err);
}

class LedgerFolders : public ::testing::Test {
protected:
    void SetUp() override {
        auto& session = test::SecretServiceSession::shared();
        ASSERT_TRUE(session.ready()) << "the Secret Service for the tests did not start: " << session.error();
        if (const char* was = std::getenv("XDG_DATA_HOME"))
            saved_data_home_ = was;
        // The per-user folder lies in the test's own home, never in the user's.
        ::setenv("XDG_DATA_HOME", (tmp_ / "home/.local/share").c_str(), 1);
        auto user = user_data_dir();
        ASSERT_TRUE(user.ok());
        user_ = *user;
    }
    void TearDown() override {
        if (auto bare = os_secret_store_open(); bare.ok()) {
            for (std::string_view name : {kDbKeyEntry, kLockMarkerEntry})
                EXPECT_TRUE((*bare)->remove(name).ok());
        }
        if (saved_data_home_)
            ::setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    static std::shared_ptr<SecretStore> store_for(const fs::path& dir) {
        auto opened = os_secret_store_open(dir);
        EXPECT_TRUE(opened.ok()) << opened.error().message();
        return opened.ok() ? *opened : nullptr;
    }
    static LedgerContext open(const fs::path& dir) {
        auto context = ledger_recover_interrupted(dir, store_for(dir));
        EXPECT_TRUE(context.ok()) << context.error().message();
        return std::move(context).value();
    }
    static LockStatus status(const fs::path& dir) {
        LedgerContext context = open(dir);
        auto s = ledger_lock_status(context);
        EXPECT_TRUE(s.ok()) << s.error().message();
        return s.ok() ? *s : LockStatus{};
    }
    static void put(LedgerContext& context, std::string_view key, std::string_view value) {
        ASSERT_TRUE(context.ledger.write([&](SqlConnection& c) { return ledger_meta_set(c, key, value); }).ok());
    }
    static std::optional<std::string> meta(const fs::path& dir, std::string_view key) {
        LedgerContext context = open(dir);
        LedgerGuard g = context.ledger.lock();
        auto v = ledger_meta_get(g.conn(), key);
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : std::nullopt;
    }
    static void set_up_passcode(const fs::path& dir, std::string_view code) {
        LedgerContext context = open(dir);
        auto phc = crypto::argon2_phc_hash(crypto::as_bytes(code), kCheapHash);
        ASSERT_TRUE(phc.ok());
        put(context, kMetaLockMethod, "passcode");
        put(context, kMetaLockPasscode, *phc);
        ASSERT_TRUE(
            context.ledger.write([&](SqlConnection& c) { return lock_store_counters(c, *context.store, true, 0, 0); })
                .ok());
    }
    static PasscodeOutcome check(const fs::path& dir, std::string_view code) {
        LedgerContext context = open(dir);
        auto out = ledger_check_passcode(context, SecretString(code), 1'800'000'000);
        EXPECT_TRUE(out.ok()) << out.error().message();
        return out.ok() ? *out : PasscodeOutcome{};
    }

    test::TempDir tmp_;
    std::optional<std::string> saved_data_home_;
    fs::path user_;
    fs::path other_ = tmp_ / "elsewhere" / "KesraZip";
};

// The key and the lock marker of an install as it was: bare items, the per-user folder's ledger
// made with that key and its lock on, and a second folder that shared the same key back then.
TEST_F(LedgerFolders, AnInstallFromBeforeKeepsItsKeyAndItsLockInBothFolders) {
    const SecretBytes key = random_key();
    store_as_before(kDbKeyEntry, key.bytes());
    store_as_before(kLockMarkerEntry, crypto::as_bytes(std::string_view(R"({"on":true,"failures":3,"wait_until":0})")));
    for (const fs::path& dir : {user_, other_}) {
        test::MemorySecretStore as_before;
        ASSERT_TRUE(as_before.set(kDbKeyEntry, key.bytes()).ok());
        auto ledger = ledger_open(dir, as_before);
        ASSERT_TRUE(ledger.ok()) << ledger.error().message();
        ASSERT_TRUE(ledger->write([&](SqlConnection& c) { return ledger_meta_set(c, "made", dir.string()); }).ok());
        if (dir == user_) {
            ASSERT_TRUE(ledger->write([](SqlConnection& c) { return ledger_meta_set(c, kMetaLockMethod, "os"); }).ok());
        }
    }

    // The per-user folder reads the items it always had.
    EXPECT_EQ(meta(user_, "made"), user_.string());
    LockStatus user = status(user_);
    EXPECT_TRUE(user.on);
    EXPECT_EQ(user.failures, 3u);

    // The other folder finds the key it shared and keeps it as its own from now on; the lock of the
    // per-user folder is not its lock.
    EXPECT_EQ(meta(other_, "made"), other_.string());
    auto own = store_for(other_)->get(kDbKeyEntry);
    ASSERT_TRUE(own.ok() && own->has_value());
    EXPECT_TRUE(**own == key);
    EXPECT_FALSE(status(other_).on);

    // Nothing of the per-user folder's items changed.
    auto bare = os_secret_store_open();
    ASSERT_TRUE(bare.ok());
    auto still = (*bare)->get(kDbKeyEntry);
    ASSERT_TRUE(still.ok() && still->has_value());
    EXPECT_TRUE(**still == key);
    EXPECT_EQ(status(user_).failures, 3u);
}

// A backup from another machine imported into an empty second folder, and a restore into a scratch
// folder: neither touches the per-user folder's key.
TEST_F(LedgerFolders, AnImportIntoAnotherFolderLeavesTheFirstItsKey) {
    {
        LedgerContext first = open(user_);
        put(first, "mine", "first");
    }
    std::vector<std::uint8_t> snapshot;
    const SecretBytes foreign = random_key();
    {
        test::MemorySecretStore elsewhere;
        ASSERT_TRUE(elsewhere.set(kDbKeyEntry, foreign.bytes()).ok());
        auto ledger = ledger_open(tmp_ / "machine", elsewhere);
        ASSERT_TRUE(ledger.ok());
        ASSERT_TRUE(ledger->write([](SqlConnection& c) { return ledger_meta_set(c, "mine", "theirs"); }).ok());
        ASSERT_TRUE(ledger_vacuum_into(*ledger, tmp_ / "snapshot.db").ok());
        std::ifstream in(tmp_ / "snapshot.db", std::ios::binary);
        snapshot.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto first_key = [&] {
        auto key = store_for(user_)->get(kDbKeyEntry);
        EXPECT_TRUE(key.ok() && key->has_value());
        return key.ok() && key->has_value() ? std::move(**key) : SecretBytes();
    };
    const SecretBytes before = first_key();
    for (const fs::path& into : {other_, fs::path(tmp_ / "scratch")}) {
        SCOPED_TRACE(into.string());
        auto outcome = ledger_import_snapshot(into, store_for(into), foreign, snapshot, false,
                                              ImportProof{ImportProof::Kind::unlocked, std::nullopt});
        ASSERT_TRUE(outcome.ok()) << outcome.error().message();
        EXPECT_EQ(outcome->kind, ImportOutcome::Kind::restored);
        EXPECT_TRUE(first_key() == before);
        EXPECT_EQ(meta(into, "mine"), "theirs");
        EXPECT_EQ(meta(user_, "mine"), "first");
    }
}

// A passcode lock, wrong passcodes and a start-over in one folder do nothing to the other.
TEST_F(LedgerFolders, OneFoldersLockTriesAndStartOverStayInThatFolder) {
    open(user_);
    open(other_);
    set_up_passcode(other_, "2468");
    EXPECT_TRUE(status(other_).on);
    EXPECT_FALSE(status(user_).on);
    EXPECT_EQ(check(user_, "2468").kind, PasscodeOutcome::Kind::not_passcode);

    set_up_passcode(user_, "1357");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(check(user_, "0000").kind, PasscodeOutcome::Kind::wrong);
    EXPECT_EQ(status(user_).failures, 5u);
    LockStatus other = status(other_);
    EXPECT_EQ(other.failures, 0u);
    EXPECT_EQ(other.wait_until, 0);
    EXPECT_EQ(check(other_, "2468").kind, PasscodeOutcome::Kind::accepted);

    {
        LedgerContext other_context = open(other_);
        put(other_context, "mine", "kept");
    }
    auto restarted = ledger_lock_last_resort(open(user_));
    ASSERT_TRUE(restarted.ok()) << restarted.error().message();
    EXPECT_FALSE(status(user_).on);
    EXPECT_TRUE(status(other_).on);
    EXPECT_EQ(meta(other_, "mine"), "kept");
    EXPECT_FALSE(fs::exists(other_ / kQuarantineFolder));
}

} // namespace
