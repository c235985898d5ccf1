// The app-lock state on a real ledger file: parsing of the stored values and the marker, the status
// from both copies, the passcode check's back-off with the time given by the test, clearing and
// turning off. The secret store is the in-memory fake, so a test can read the marker, make the store
// fail and let a forked child inherit the database key. The machine policy file is not present on
// test machines; the policy rules themselves go through lock_status_from.
#include "kesra/ledger_lock.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kesra/crypto.hpp"
#include "kesra/ledger_writes.hpp"
#include "support/forked_child.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kesra;
using Kind = PasscodeOutcome::Kind;

namespace {

// A fixed start time makes each expected wait an exact sum. Markers written as literals must agree
// with it: 1800000300 in a test below is kT + 300.
constexpr std::int64_t kT = 1'800'000'000;
// set_up_passcode hashes with this cost. The round-trip test for the passcode hash leaves the
// argument out and so checks the default cost instead.
constexpr crypto::Argon2idParams kCheapHash{8, 1, 1}; // the verifier takes the cost from the string

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// Opens a ledger in a temporary folder with the fake secret store. The lock state lives in two
// places, the meta rows of the database and the marker entry of the store, and the helpers write
// and read each one separately, so a test can make them disagree.
class LockTest : public ::testing::Test {
protected:
    // A failed ASSERT here ends the set-up, and GoogleTest then skips the test body. That matters
    // because ctx() dereferences ctx_ without a check.
    void SetUp() override {
        auto ctx = ledger_recover_interrupted(data_, store_);
        ASSERT_TRUE(ctx.ok()) << ctx.error().message();
        ctx_.emplace(std::move(ctx).value());
    }

    LedgerContext& ctx() { return *ctx_; }

    void set_meta(std::string_view key, std::string_view value) {
        // The guard lives until the helper returns, so the connection is free again before the
        // test makes its next call on the ledger.
        LedgerGuard g = ctx().ledger.lock();
        ASSERT_TRUE(ledger_meta_set(g.conn(), key, value).ok());
    }
    std::optional<std::string> meta(std::string_view key) {
        LedgerGuard g = ctx().ledger.lock();
        auto v = ledger_meta_get(g.conn(), key);
        EXPECT_TRUE(v.ok());
        // A missing row and a failed read both come back as nullopt, but the failed read has
        // already been recorded as a test failure above.
        return v.ok() ? *v : std::nullopt;
    }
    // Stores the bytes as given, past lock_marker_json, so a test can also leave a marker that
    // does not parse.
    void set_marker(std::string_view text) {
        const auto b = bytes_of(text);
        ASSERT_TRUE(store_->set(kLockMarkerEntry, b).ok());
    }
    // Two levels can be empty: the store call may fail, which also fails the test, or it may
    // succeed with no entry. Both give nullopt.
    std::optional<std::string> marker_text() {
        auto b = store_->get(kLockMarkerEntry);
        EXPECT_TRUE(b.ok());
        if (!b.ok() || !*b)
            return std::nullopt;
        const auto raw = (*b)->bytes();
        return std::string(raw.begin(), raw.end());
    }
    // A passcode lock with the given code, as the desktop's set-up leaves it.
    void set_up_passcode(std::string_view code) {
        auto phc = crypto::argon2_phc_hash(crypto::as_bytes(code), kCheapHash);
        ASSERT_TRUE(phc.ok()) << phc.error().message();
        set_meta(kMetaLockMethod, "passcode");
        set_meta(kMetaLockPasscode, *phc);
        set_meta(kMetaLockGraceSecs, "300");
        // Taken only after the set_meta calls, because each of them locks the ledger itself. A
        // guard held across them would lock the same ledger twice in one thread.
        LedgerGuard g = ctx().ledger.lock();
        // Starts from a lock that is on, with no failures and no wait. Later tests rely on the
        // stored count being "0" here, not missing.
        ASSERT_TRUE(lock_store_counters(g.conn(), *store_, true, 0, 0).ok());
    }
    PasscodeOutcome check(std::string_view code, std::int64_t now) {
        auto out = ledger_check_passcode(ctx(), SecretString(code), now);
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // called on a successful result.
        EXPECT_TRUE(out.ok()) << out.error().message();
        return out.ok() ? *out : PasscodeOutcome{};
    }
    LockStatus status() {
        auto s = ledger_lock_status(ctx());
        EXPECT_TRUE(s.ok()) << s.error().message();
        return s.ok() ? *s : LockStatus{};
    }

    // The order of these members matters: data_ is built from tmp_, and ctx_, declared last, is
    // destroyed first, so the ledger closes before its store and its folder go.
    test::TempDir tmp_;
    fs::path data_ = tmp_ / "data";
    // The ledger is opened with this same pointer, so setting fail_get or fail_set on it takes
    // effect while the ledger is open.
    std::shared_ptr<test::MemorySecretStore> store_ = std::make_shared<test::MemorySecretStore>();
    std::optional<LedgerContext> ctx_;
};

// ---- stored values

TEST(LockMetaParse, CountsWaitsAndGracePeriodsAsStored) {
    struct Case {
        std::optional<std::string> failures, wait, grace;
        std::uint32_t want_failures;
        std::int64_t want_wait, want_grace;
    };
    // A missing count is 0, but one that does not parse is 5, the count at which waits begin, so
    // damage gives no free tries. A wait that does not parse becomes 0. One leading plus is
    // accepted. 4294967296 is one past the 32-bit maximum and 9223372036854775808 one past the
    // signed 64-bit maximum, so both count as unparsable. Grace periods are taken from a set of
    // accepted values: 120 and 7200 are well-formed numbers and still give 300.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, 0, 0, 300},
        {"3", "1700000000", "60", 3, 1700000000, 60},
        {"+7", "+12", "-1", 7, 12, -1},
        {"abc", "x", "120", 5, 0, 300},
        {"", "", "", 5, 0, 300},
        {"-1", "-5", "0", 5, -5, 0},
        {"4294967295", "+-5", "3600", 4294967295u, 0, 3600},
        {"4294967296", "9223372036854775808", "900", 5, 0, 900},
        {"+", "--1", "7200", 5, 0, 300},
    };
    for (const Case& c : cases) {
        const LockMeta m = lock_meta_parse(std::nullopt, c.failures, c.wait, c.grace, std::nullopt);
        EXPECT_EQ(m.failures, c.want_failures) << c.failures.value_or("(missing)");
        EXPECT_EQ(m.wait_until, c.want_wait) << c.wait.value_or("(missing)");
        EXPECT_EQ(m.grace_secs, c.want_grace) << c.grace.value_or("(missing)");
    }
}

// The match is exact and depends on case. Only a missing value or "none" means no method; an empty
// or misspelt one becomes unrecognised, which lock_status_from treats as a lock that is on.
TEST(LockMetaParse, Methods) {
    const auto method = [](std::optional<std::string> text) {
        return lock_meta_parse(text, std::nullopt, std::nullopt, std::nullopt, std::nullopt).method;
    };
    EXPECT_EQ(method(std::nullopt), LockMethod::none);
    EXPECT_EQ(method("none"), LockMethod::none);
    EXPECT_EQ(method("os"), LockMethod::os);
    EXPECT_EQ(method("passcode"), LockMethod::passcode);
    EXPECT_EQ(method("Passcode"), LockMethod::unrecognised);
    EXPECT_EQ(method(""), LockMethod::unrecognised);
}

// Parsing is all or nothing. One bad field discards the others, so {"on":false,"failures":-1}
// reads as on. A missing count or wait is 0, but a missing "on" is damage. Unknown keys and a
// different key order are accepted, while 2.0 is not taken as a count.
TEST(LockMarker, ParsesAndFallsBackToOnForDamagedBytes) {
    const Marker damaged{true, 0, 0};
    struct Case {
        std::string text;
        Marker want;
    };
    const std::vector<Case> cases = {
        {R"({"on":true,"failures":6,"wait_until":1800000600})", {true, 6, 1800000600}},
        {R"({"on":false})", {false, 0, 0}},
        {R"({"wait_until":-3,"extra":[1,2],"on":false,"failures":2})", {false, 2, -3}},
        {"not json", damaged},
        {"", damaged},
        {R"({"failures":3})", damaged},
        {R"({"on":"yes"})", damaged},
        {R"({"on":false,"failures":-1})", damaged},
        {R"({"on":false,"failures":4294967296})", damaged},
        {R"({"on":false,"failures":2.0})", damaged},
        {R"({"on":false,"wait_until":null})", damaged},
        {R"([true])", damaged},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lock_marker_parse(bytes_of(c.text)), c.want) << c.text;
}

// The exact text matters, since other tests compare the stored marker with string literals.
TEST(LockMarker, WrittenCompactInKeyOrder) {
    EXPECT_EQ(lock_marker_json({true, 0, 0}), R"({"on":true,"failures":0,"wait_until":0})");
    EXPECT_EQ(lock_marker_json({false, 7, -2}), R"({"on":false,"failures":7,"wait_until":-2})");
}

// ---- the status from both copies

TEST(LockStatusFrom, BothCopiesAndThePolicy) {
    // Builds the database's copy from stored strings. It has no parameter for the wait, so a test
    // that needs one sets the field afterwards.
    const auto meta = [](std::optional<std::string> method, std::optional<std::string> failures = std::nullopt,
                         std::optional<std::string> grace = std::nullopt,
                         std::optional<std::string> hash = std::nullopt) {
        return lock_meta_parse(method, failures, std::nullopt, grace, std::move(hash));
    };

    // A fresh ledger without a policy.
    LockStatus s = lock_status_from(meta(std::nullopt), std::nullopt, {});
    EXPECT_EQ(s, LockStatus{});
    EXPECT_FALSE(s.on);
    EXPECT_EQ(s.grace_secs, 300);

    // Required by policy, nothing set up.
    s = lock_status_from(meta(std::nullopt), std::nullopt, {true, std::nullopt});
    // The policy's first field demands a lock and its second limits the grace period. policy_only
    // holds here because nothing but the policy turns the lock on; with a stored passcode, further
    // down, it is false.
    EXPECT_TRUE(s.on && s.needs_method && s.required && s.policy_only);
    EXPECT_EQ(s.method, LockMethod::none);

    // A passcode method without a stored hash, and with one.
    s = lock_status_from(meta("passcode"), std::nullopt, {});
    EXPECT_TRUE(s.on && s.needs_method);
    EXPECT_EQ(s.method, LockMethod::passcode);
    s = lock_status_from(meta("passcode", std::nullopt, std::nullopt, "$argon2id$..."), std::nullopt, {true, {}});
    // Only the presence of a hash counts for the status. The text given here is no complete hash,
    // yet needs_method is false.
    EXPECT_TRUE(s.on && !s.needs_method && s.required && !s.policy_only);

    s = lock_status_from(meta("os"), std::nullopt, {});
    EXPECT_TRUE(s.on && !s.needs_method);
    EXPECT_EQ(s.method, LockMethod::os);

    // An unrecognised method keeps the lock on without a usable method.
    s = lock_status_from(meta("fingerprint"), std::nullopt, {});
    EXPECT_TRUE(s.on && s.needs_method);
    EXPECT_EQ(s.method, LockMethod::none);

    // A replaced, empty ledger while the marker says on with 6 failures.
    s = lock_status_from(meta(std::nullopt), Marker{true, 6, kT + 600}, {});
    EXPECT_TRUE(s.on && s.needs_method);
    EXPECT_EQ(s.failures, 6u);
    EXPECT_EQ(s.wait_until, kT + 600);

    // The larger count and the later wait of the two copies.
    LockMeta m = meta("passcode", "1");
    m.wait_until = kT + 900;
    s = lock_status_from(m, Marker{true, 3, kT}, {});
    // Each field is combined on its own: the count 3 comes from the marker, over the database's 1,
    // while the wait comes from the database, whose kT + 900 is later than the marker's kT.
    EXPECT_EQ(s.failures, 3u);
    EXPECT_EQ(s.wait_until, kT + 900);
    // A marker that is off does not turn off a lock the database has.
    s = lock_status_from(meta("os"), Marker{false, 0, 0}, {});
    EXPECT_TRUE(s.on);
}

// A stored -1 is kept when there is no maximum but becomes 60 under a maximum of 60, so it ranks
// above every limit. A plain minimum of the two numbers would wrongly keep -1. The stored 120 is
// not an accepted value and falls back to 300 before any limit applies.
TEST(LockStatusFrom, GracePeriodUnderThePolicyMaximum) {
    struct Case {
        std::string stored;
        std::optional<std::int64_t> max;
        std::int64_t want;
    };
    const std::vector<Case> cases = {
        {"120", std::nullopt, 300},
        {"-1", std::nullopt, -1},
        {"-1", 60, 60},
        {"900", 60, 60},
        {"0", 60, 0},
        {"60", 900, 60},
        {"3600", 3600, 3600},
    };
    for (const Case& c : cases) {
        const LockMeta m = lock_meta_parse(std::nullopt, std::nullopt, std::nullopt, c.stored, std::nullopt);
        const LockStatus s = lock_status_from(m, std::nullopt, {false, c.max});
        EXPECT_EQ(s.grace_secs, c.want) << c.stored << " max " << c.max.value_or(-99);
        EXPECT_EQ(s.max_grace_secs, c.max);
    }
}

TEST_F(LockTest, FreshLedgerIsOff) {
    const LockStatus s = status();
    EXPECT_FALSE(s.on);
    EXPECT_EQ(s.method, LockMethod::none);
    EXPECT_EQ(s.grace_secs, 300);
    EXPECT_EQ(s.failures, 0u);
    EXPECT_TRUE(lock_refuse_if_on(ctx()).ok());
}

TEST_F(LockTest, MarkerThatIsNotJsonKeepsTheLockOn) {
    // The hex escape ends before the g, which is no hex digit, so the first byte is 0x01. The
    // database has no lock in this test; the marker alone turns it on.
    set_marker("\x01garbage");
    const LockStatus s = status();
    EXPECT_TRUE(s.on);
    EXPECT_EQ(s.failures, 0u);
    auto refused = lock_refuse_if_on(ctx());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::LedgerLocked);
}

TEST_F(LockTest, StoreErrorsArePassedOn) {
    // A store that cannot be read must not pass for one without a marker, because a fresh ledger
    // without a marker reports the lock as off.
    store_->fail_get = CoreError::key_store("the keyring is locked");
    auto s = ledger_lock_status(ctx());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code(), ErrorCode::KeyStore);
}

// ---- the passcode hash

TEST(PasscodeHash, RoundTripAndRefusals) {
    auto phc = crypto::argon2_phc_hash(crypto::as_bytes("2468"));
    ASSERT_TRUE(phc.ok()) << phc.error().message();
    // rfind with position 0 can only match at the start, so this is a prefix test. It pins the
    // default cost as written into the string.
    EXPECT_EQ(phc->rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << *phc;
    EXPECT_TRUE(crypto::argon2_phc_verify(*phc, crypto::as_bytes("2468")));
    EXPECT_FALSE(crypto::argon2_phc_verify(*phc, crypto::as_bytes("2469")));
    EXPECT_FALSE(crypto::argon2_phc_verify(*phc, crypto::as_bytes("")));

    // Fresh salt every time.
    auto again = crypto::argon2_phc_hash(crypto::as_bytes("2468"));
    ASSERT_TRUE(again.ok());
    EXPECT_NE(*again, *phc);

    // Strings that do not parse match nothing.
    for (const std::string& bad : {std::string(""), std::string("2468"), phc->substr(0, phc->size() - 5),
                                   "$scrypt" + phc->substr(9), std::string("$argon2id$v=19$m=8,t=1,p=1$$")}) {
        // The bad strings are an empty one, a bare code, a hash cut short by five characters, one
        // with its algorithm name replaced (the nine characters of "$argon2id" are cut off), and
        // one with empty salt and hash fields.
        EXPECT_FALSE(crypto::argon2_phc_verify(bad, crypto::as_bytes("2468"))) << bad;
    }
}

// ---- the check and its back-off

TEST_F(LockTest, BackOffTable) {
    set_up_passcode("2468");
    // The first four failures cost nothing. The fifth brings 300 seconds, and each further one
    // doubles that up to 3600: 600, 1200, 2400, then 3600 where doubling would give 4800.
    struct Step {
        std::uint32_t tries_left;
        std::int64_t wait; // 0: none
    };
    // Failures 1 to 10; each check comes at the moment the previous wait ends.
    const std::vector<Step> table = {{4, 0},   {3, 0},    {2, 0},    {1, 0},    {0, 300},
                                     {0, 600}, {0, 1200}, {0, 2400}, {0, 3600}, {0, 3600}};
    std::int64_t now = kT;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const PasscodeOutcome out = check("1357", now);
        // Outcomes and both stored copies hold the moment the wait ends, not its length, with 0
        // for none.
        const std::int64_t want_wait = table[i].wait ? now + table[i].wait : 0;
        EXPECT_EQ(out, (PasscodeOutcome{Kind::wrong, table[i].tries_left, want_wait})) << "failure " << i + 1;
        const std::string count = std::to_string(i + 1);
        EXPECT_EQ(meta(kMetaLockFailures), count);
        EXPECT_EQ(meta(kMetaLockWaitUntil), std::to_string(want_wait));
        EXPECT_EQ(marker_text(),
                  R"({"on":true,"failures":)" + count + R"(,"wait_until":)" + std::to_string(want_wait) + "}");
        // Checking at exactly the end of the wait must count as a real try; one second earlier it
        // would be refused as waiting. Sitting out a wait does not lower the count, so tries_left
        // stays 0.
        if (want_wait)
            now = want_wait;
    }
}

TEST_F(LockTest, WaitingChecksNothingAndCountsNothing) {
    set_up_passcode("2468");
    for (int i = 0; i < 4; ++i)
        (void)check("0000", kT);
    EXPECT_EQ(check("0000", kT), (PasscodeOutcome{Kind::wrong, 0, kT + 300}));

    // Comparing the number of store writes shows that a refused check leaves the marker alone,
    // even where a rewrite would give the same text.
    const int sets_before = store_->set_count();
    // Even the right code is not checked before the wait ends.
    EXPECT_EQ(check("2468", kT + 299), (PasscodeOutcome{Kind::waiting, 0, kT + 300}));
    EXPECT_EQ(check("0000", kT + 1), (PasscodeOutcome{Kind::waiting, 0, kT + 300}));
    EXPECT_EQ(store_->set_count(), sets_before);
    EXPECT_EQ(meta(kMetaLockFailures), "5");

    // At the end of the wait the right code is accepted and both copies return to zero.
    EXPECT_EQ(check("2468", kT + 300), (PasscodeOutcome{Kind::accepted, 0, 0}));
    EXPECT_EQ(meta(kMetaLockFailures), "0");
    EXPECT_EQ(meta(kMetaLockWaitUntil), "0");
    // Both copies have to be cleared, since the status takes the larger count: a 5 left in the
    // marker would still be in force.
    EXPECT_EQ(marker_text(), R"({"on":true,"failures":0,"wait_until":0})");
    EXPECT_EQ(status().failures, 0u);
}

TEST_F(LockTest, MarkerWaitCountsEvenWhenTheDatabaseHasNone) {
    set_up_passcode("2468");
    // Only the marker is replaced; the database still says no failures and no wait. The right code
    // is refused all the same.
    set_marker(R"({"on":true,"failures":5,"wait_until":1800000300})");
    EXPECT_EQ(check("2468", kT), (PasscodeOutcome{Kind::waiting, 0, kT + 300}));
}

TEST_F(LockTest, CodesThatAreNotFourDigitsCountAsWrong) {
    set_up_passcode("2468");
    std::uint32_t left = 4;
    // Four codes use up the tries without a wait, as tries_left goes 4, 3, 2, 1. A fifth entry
    // would need kT + 300 as its expected wait. The last code shows that spaces are not trimmed.
    for (const char* code : {"123", "12a4", "24680", " 2468"}) {
        EXPECT_EQ(check(code, kT), (PasscodeOutcome{Kind::wrong, left, 0})) << code;
        --left;
    }
}

TEST_F(LockTest, UnparsableCountGivesNoExtraTries) {
    set_up_passcode("2468");
    set_meta(kMetaLockFailures, "abc");
    set_marker(R"({"on":true,"failures":0,"wait_until":0})");
    EXPECT_EQ(status().failures, 5u);
    // The unreadable count is taken as 5, so this is failure 6 with its wait of 600 seconds. The
    // stored text is then replaced by a proper number.
    EXPECT_EQ(check("1111", kT), (PasscodeOutcome{Kind::wrong, 0, kT + 600}));
    EXPECT_EQ(meta(kMetaLockFailures), "6");
}

TEST_F(LockTest, LargerCountOfTheTwoCopiesCounts) {
    set_up_passcode("2468");
    set_meta(kMetaLockFailures, "1");
    set_marker(R"({"on":true,"failures":3,"wait_until":0})");
    EXPECT_EQ(status().failures, 3u);
    // The larger count, 3, goes up to 4, which leaves one try before waits begin. Both copies then
    // receive 4 and agree again.
    EXPECT_EQ(check("1111", kT), (PasscodeOutcome{Kind::wrong, 1, 0}));
    EXPECT_EQ(meta(kMetaLockFailures), "4");
    EXPECT_EQ(marker_text(), R"({"on":true,"failures":4,"wait_until":0})");
}

TEST_F(LockTest, LongRunsStayAtTheCapAndTheCountDoesNotWrap) {
    set_up_passcode("2468");
    // The next failure is number 20. Doubling 300 seconds fifteen times would give 9,830,400, so
    // the cap decides.
    set_meta(kMetaLockFailures, "19");
    EXPECT_EQ(check("1111", kT), (PasscodeOutcome{Kind::wrong, 0, kT + 3600}));
    // This is the largest 32-bit count. Adding one would wrap to 0 and hand out new tries, so the
    // count has to stay where it is. The check comes at kT + 3600 because the previous wait ends
    // then.
    set_meta(kMetaLockFailures, "4294967295");
    EXPECT_EQ(check("1111", kT + 3600), (PasscodeOutcome{Kind::wrong, 0, kT + 7200}));
    EXPECT_EQ(meta(kMetaLockFailures), "4294967295");
}

TEST_F(LockTest, NotPasscodeWritesNothing) {
    // Method passcode without a hash, then the os method with a stale hash.
    set_meta(kMetaLockMethod, "passcode");
    const int sets_at_start = store_->set_count();
    EXPECT_EQ(check("2468", kT), (PasscodeOutcome{Kind::not_passcode, 0, 0}));
    EXPECT_EQ(store_->set_count(), sets_at_start);
    // The row is still missing, so the call did not even write a zero.
    EXPECT_EQ(meta(kMetaLockFailures), std::nullopt);
    const LockStatus s = status();
    EXPECT_TRUE(s.on && s.needs_method);

    set_up_passcode("2468");
    set_meta(kMetaLockMethod, "os");
    // Read after the set-up, which writes the marker itself. The hash is still stored, yet neither
    // the right nor the wrong code is checked against it under the os method.
    const int sets = store_->set_count();
    EXPECT_EQ(check("2468", kT), (PasscodeOutcome{Kind::not_passcode, 0, 0}));
    EXPECT_EQ(check("0000", kT), (PasscodeOutcome{Kind::not_passcode, 0, 0}));
    EXPECT_EQ(meta(kMetaLockFailures), "0");
    EXPECT_EQ(store_->set_count(), sets);
}

TEST_F(LockTest, FailedMarkerWriteGivesNoAnswerAndRollsBack) {
    set_up_passcode("2468");
    // Set only after the set-up, which needs a working store. The caller must get the error and
    // not "wrong": an answer without a recorded failure would be a free try.
    store_->fail_set = CoreError::key_store("the keyring is locked");
    auto out = ledger_check_passcode(ctx(), SecretString("1111"), kT);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code(), ErrorCode::KeyStore);
    EXPECT_EQ(meta(kMetaLockFailures), "0");
}

// The count is committed before the answer: a process killed right after a wrong passcode leaves
// the failure in the database, not only in its own marker copy.
TEST_F(LockTest, FailureSurvivesAKillRightAfterTheAnswer) {
    set_up_passcode("2468");
    test::ForkedChild child([&](int fd) {
        // The child opens the ledger itself, since an SQLite connection must not be carried across
        // a fork. Its copy of the store is separate memory, so the marker it writes never reaches
        // the parent.
        auto c = ledger_recover_interrupted(data_, store_);
        if (!c.ok())
            ::_exit(2);
        auto out = ledger_check_passcode(*c, SecretString("1111"), kT);
        test::send_line(fd, out.ok() ? std::string(passcode_outcome_name(out->kind)) : "error");
        test::wait_to_be_killed();
    });
    // Waiting for this line puts the kill after the answer. A child that failed to open the ledger
    // exits without sending it, and the test stops here.
    ASSERT_EQ(child.line(), "wrong");
    child.kill_and_reap();
    EXPECT_EQ(meta(kMetaLockFailures), "1");
}

// ---- clearing and turning off

TEST_F(LockTest, ResetFailuresKeepsTheLock) {
    set_up_passcode("2468");
    // Calls 10000 seconds apart lie beyond any wait, which is at most 3600, so all six count as
    // failures.
    for (int i = 0; i < 6; ++i)
        (void)check("0000", kT + 10000 * i);
    auto s = lock_reset_failures(ctx());
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_TRUE(s->on);
    EXPECT_EQ(s->failures, 0u);
    EXPECT_EQ(s->wait_until, 0);
    EXPECT_EQ(meta(kMetaLockFailures), "0");
    EXPECT_EQ(marker_text(), R"({"on":true,"failures":0,"wait_until":0})");
    // kT lies well before the end of the wait that the sixth failure set, kT + 50600, so
    // acceptance shows that the wait is really gone.
    EXPECT_EQ(check("2468", kT), (PasscodeOutcome{Kind::accepted, 0, 0}));
}

TEST_F(LockTest, TurnOffClearsBothCopies) {
    // The wrong code that follows leaves a failure in both copies, so that the zeros checked
    // afterwards are the work of lock_turn_off.
    set_up_passcode("2468");
    (void)check("0000", kT);
    auto s = ctx().ledger.write([&](SqlConnection& c) { return lock_turn_off(c, *store_); });
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_FALSE(s->on);
    EXPECT_EQ(s->failures, 0u);
    // The method is stored as "none" while the hash row is removed. The marker stays as an entry
    // that says off.
    EXPECT_EQ(meta(kMetaLockMethod), "none");
    EXPECT_EQ(meta(kMetaLockPasscode), std::nullopt);
    EXPECT_EQ(marker_text(), R"({"on":false,"failures":0,"wait_until":0})");
    EXPECT_TRUE(lock_refuse_if_on(ctx()).ok());
    EXPECT_EQ(check("2468", kT), (PasscodeOutcome{Kind::not_passcode, 0, 0}));
}

} // namespace
