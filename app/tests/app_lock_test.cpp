// The app lock's commands in process over a real ledger (through the codec, its key and marker in
// gnome-keyring on the private bus): the status view, verifications with their counting and
// waiting, turning the lock on and off, the grace setting, the one-shot change window, the gate,
// and the proof by a backup or recovery key.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/app.hpp"
#include "commands/context.hpp"
#include "commands/lock.hpp"
#include "kesra/backup.hpp"
#include "kesra/crypto.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/sealed_file.hpp"
#include "state/lock_gate.hpp"
#include "support/command_rig.hpp"
#include "support/door_errors.hpp"
#include "support/memory_secret_store.hpp"

namespace kesra::app {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using test::CommandRig;

constexpr std::int64_t kStartUnix = 1'800'000'000; // the rig's wall clock at start
const std::string kLocked = R"({"code":"LEDGER_LOCKED","message":"the ledger is locked: confirm it is you first"})";

// The view as the page gets it, from its parts.
std::string view(bool on, std::string_view method, bool needs_method, std::int64_t grace, int tries,
                 std::int64_t wait_until, bool may_start_over, bool in_grace, bool required = false,
                 bool policy_only = false, std::string_view max_grace = "null") {
    // The replies are compared as whole text, so the order of the members counts too. The OS
    // check's two members are fixed, as the rig has no such check.
    auto b = [](bool v) { return v ? "true" : "false"; };
    return std::string(R"({"on":)") + b(on) + R"(,"method":")" + std::string(method) + R"(","needs_method":)" +
           b(needs_method) + R"(,"grace_secs":)" + std::to_string(grace) + R"(,"tries_left":)" +
           std::to_string(tries) + R"(,"wait_until":)" + std::to_string(wait_until) + R"(,"may_start_over":)" +
           b(may_start_over) + R"(,"in_grace":)" + b(in_grace) +
           R"(,"os_available":false,"os_reason":"unsupported","required":)" + b(required) + R"(,"policy_only":)" +
           b(policy_only) + R"(,"max_grace_secs":)" + std::string(max_grace) + "}";
}

json enable_args(std::string_view passcode, std::string_view confirm) {
    return {{"method", "passcode"}, {"passcode", passcode}, {"confirm", confirm}};
}

class AppLock : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test's body, so no test runs on a rig that
    // did not come up.
    void SetUp() override { ASSERT_EQ(rig.error(), ""); }

    std::optional<std::string> meta(std::string_view key) {
        auto guard = rig.ledger().ledger.lock();
        return ledger_meta_get(guard.conn(), key).value();
    }
    LockStatus status() { return ledger_lock_status(rig.ledger()).value(); }
    // Puts the lock in a given state without real wrong codes. The counters go to the ledger's
    // rows and the marker in the store together, while the method is left alone; with on set and
    // no method stored, the lock is on by its marker alone.
    void set_counters(bool on, std::uint32_t failures, std::int64_t wait_until) {
        LedgerContext& l = rig.ledger();
        ASSERT_TRUE(l.ledger.write([&](SqlConnection& conn) {
            return lock_store_counters(conn, *l.store, on, failures, wait_until);
        }).ok());
    }
    void set_meta(std::string_view key, std::string_view value) {
        ASSERT_TRUE(rig.ledger().ledger.write([&](SqlConnection& conn) { return ledger_meta_set(conn, key, value); }).ok());
    }
    // Asks the gate directly, with a context made anew for each call, so a refusal cannot come
    // from some other part of a command.
    Status gate() {
        CommandContext context(rig.state(), "main");
        return context.require_unlocked(rig.ledger());
    }
    std::string call(std::string_view name, json args = json::object()) { return rig.call(name, std::move(args)).text; }
    std::string verify(std::string_view code, bool for_change = false) {
        return call("lock_verify_passcode", {{"code", code}, {"forChange", for_change}});
    }
    // Turns a passcode lock on from off, which needs no proof.
    void passcode_lock(std::string_view code = "2468") {
        // Works only while the lock is off; otherwise the command wants an open change window and
        // answers that the ledger is locked. It also starts the period, so a test that needs a
        // closed gate must end that period first.
        const auto r = rig.call("lock_enable", enable_args(code, code));
        ASSERT_TRUE(r.ok) << r.text;
    }

    CommandRig rig;
};

TEST_F(AppLock, TheViewOfAFreshLedgerAndTheOsCheck) {
    EXPECT_EQ(call("lock_status"), view(false, "none", false, 300, 5, 0, false, false));
    EXPECT_EQ(call("lock_os_status"), R"({"available":false,"reason":"unsupported"})");
    // forChange may be missing, true or null; the answer is the same, because the OS check is
    // unavailable in any case.
    for (const json& args : {json::object(), json{{"forChange", true}}, json{{"forChange", nullptr}}})
        EXPECT_EQ(call("lock_verify_os", args), R"({"result":"unavailable","reason":"unsupported"})");
    EXPECT_FALSE(lock_change_window_take(rig.state())) << "the OS check opened nothing";
    EXPECT_FALSE(lock_grace_active(rig.state()));
}

TEST_F(AppLock, TheViewFollowsTheCountersAndThePeriodOnlyWhileOn) {
    set_meta(kMetaLockMethod, "passcode");
    // Method and passcode are written as rows directly, so no period is started and each case
    // below sets its own.
    set_meta(kMetaLockPasscode, crypto::argon2_phc_hash(crypto::as_bytes(std::string_view("2468"))).value());
    struct Case {
        bool on;
        std::uint32_t failures;
        bool in_period;
        std::string expected;
    };
    // Tries left are five less the failures and never below zero: 3 failures leave 2, while 5 and
    // 7 leave 0. Starting over is offered from the fifth failure on.
    const std::vector<Case> cases = {
        {true, 3, false, view(true, "passcode", false, 300, 2, 0, false, false)},
        {true, 5, false, view(true, "passcode", false, 300, 0, 0, true, false)},
        {true, 7, true, view(true, "passcode", false, 300, 0, 0, true, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        set_counters(c.on, c.failures, 0);
        if (c.in_period)
            lock_grace_start(rig.state(), -1);
        else
            lock_grace_end(rig.state());
        EXPECT_EQ(call("lock_status"), c.expected);
    }
    // Off with five failures and a running period: neither shows.
    ASSERT_TRUE(rig.set_lock(false).ok());
    // The count still brings the tries left to 0; what the view holds back while off is the offer
    // to start over and the running period.
    set_meta(kMetaLockFailures, "5");
    lock_grace_start(rig.state(), -1);
    EXPECT_EQ(call("lock_status"), view(false, "none", false, 300, 0, 0, false, false));
}

TEST_F(AppLock, TurningOnRefusesBadPasscodesAndTheOsAndStoresAHash) {
    struct Case {
        json args;
        std::string expected;
    };
    // A confirmation that is null or absent counts as a different passcode, not as one left out on
    // purpose. The escaped row is four bytes long without holding four ASCII digits, so a check of
    // the length alone would let it through.
    const std::vector<Case> cases = {
        {enable_args("2468", "2469"), test::invalid("the two passcodes differ")},
        {{{"method", "passcode"}, {"passcode", "2468"}, {"confirm", nullptr}},
         test::invalid("the two passcodes differ")},
        {{{"method", "passcode"}}, test::invalid("the two passcodes differ")},
        {enable_args("12a4", "12a4"), test::invalid("the passcode must be four digits")},
        {enable_args("12345", "12345"), test::invalid("the passcode must be four digits")},
        {enable_args("\xd9\xa1\xd9\xa2", "\xd9\xa1\xd9\xa2"), test::invalid("the passcode must be four digits")},
        {{{"method", "none"}}, test::invalid("choose a method to turn the lock on")},
        {{{"method", "os"}}, test::invalid("the OS's check is not available here")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(call("lock_enable", c.args), c.expected);
        EXPECT_EQ(meta(kMetaLockMethod), std::nullopt) << "nothing stored";
        EXPECT_EQ(meta(kMetaLockGraceSecs), std::nullopt);
    }

    // With no setting stored before, turning on writes the default of 300 s and starts the period
    // at once, which is why the view ends with in_grace true.
    EXPECT_EQ(call("lock_enable", enable_args("2468", "2468")), view(true, "passcode", false, 300, 5, 0, false, true));
    const auto phc = meta(kMetaLockPasscode).value_or("");
    EXPECT_EQ(phc.size(), 97U);
    // The row holds a salted hash and not the passcode: 2468 verifies against it and 2469 does
    // not.
    EXPECT_TRUE(crypto::argon2_phc_verify(phc, crypto::as_bytes(std::string_view("2468"))));
    EXPECT_FALSE(crypto::argon2_phc_verify(phc, crypto::as_bytes(std::string_view("2469"))));
    EXPECT_EQ(meta(kMetaLockGraceSecs), "300");
    EXPECT_EQ(meta(kMetaLockFailures), "0");
    EXPECT_EQ(meta(kMetaLockWaitUntil), "0");
    // The marker in the secret store repeats the on state, the failures and the wait, so it has to
    // agree with the rows checked above.
    EXPECT_EQ(lock_marker_read(*rig.ledger().store).value(), (Marker{true, 0, 0}));

    // On now: a change needs a verification for a change; the salt is new each time.
    EXPECT_EQ(call("lock_enable", enable_args("1357", "1357")), kLocked);
    EXPECT_EQ(verify("2468", true), R"({"result":"accepted"})");
    // Set after the verification, which would have put the count back to zero. The change must
    // then keep these 2 failures rather than write 0.
    set_counters(true, 2, 0);
    ASSERT_TRUE(rig.call("lock_enable", enable_args("2468", "2468")).ok);
    // The passcode is the same 2468 as before, so only a fresh salt can make the stored text
    // differ.
    EXPECT_NE(meta(kMetaLockPasscode), phc);
    EXPECT_EQ(meta(kMetaLockFailures), "2") << "the counters are written back as found";
}

// A change command takes the window before it looks at its arguments. A bad passcode or an unknown
// period therefore uses up the proof, and the valid command after it is refused until the next
// verification.
TEST_F(AppLock, AFailedChangeSpendsTheWindow) {
    passcode_lock();
    EXPECT_EQ(verify("2468", true), R"({"result":"accepted"})");
    EXPECT_EQ(call("lock_enable", enable_args("12a4", "12a4")), test::invalid("the passcode must be four digits"));
    EXPECT_EQ(call("lock_enable", enable_args("1357", "1357")), kLocked);
    EXPECT_EQ(verify("2468", true), R"({"result":"accepted"})");
    EXPECT_EQ(call("lock_set_grace", {{"secs", 120}}), test::invalid("unknown grace period"));
    EXPECT_EQ(call("lock_set_grace", {{"secs", 60}}), kLocked);
    EXPECT_EQ(meta(kMetaLockGraceSecs), "300");
}

TEST_F(AppLock, OneVerificationForAChangeLetsOneChangeThrough) {
    passcode_lock();
    // The period from turning the lock on is still running: it opens the gate for reading but does
    // not allow a change.
    EXPECT_EQ(call("lock_disable"), kLocked);
    EXPECT_EQ(verify("2468"), R"({"result":"accepted"})");
    EXPECT_EQ(call("lock_disable"), kLocked) << "a verification without forChange opens no window";

    EXPECT_EQ(verify("2468", true), R"({"result":"accepted"})");
    // Of two change commands after one verification, the first passes.
    EXPECT_EQ(call("lock_set_grace", {{"secs", 60}}), view(true, "passcode", false, 60, 5, 0, false, true));
    EXPECT_EQ(call("lock_disable"), kLocked);

    EXPECT_EQ(verify("2468", true), R"({"result":"accepted"})");
    // One second past the window's 120 s, so the verification no longer counts.
    rig.clock().advance(seconds(121));
    EXPECT_EQ(call("lock_disable"), kLocked) << "the window lives 120 s";

    EXPECT_EQ(verify("2468", true), R"({"result":"accepted"})");
    EXPECT_EQ(call("lock_disable"), view(false, "none", false, 60, 5, 0, false, false));
    // The verification just above started a period and the clock has not moved since, so it is
    // turning off that ended it.
    EXPECT_FALSE(lock_grace_active(rig.state()));
    EXPECT_EQ(meta(kMetaLockPasscode), std::nullopt);
    EXPECT_EQ(meta(kMetaLockMethod), "none");
    EXPECT_EQ(meta(kMetaLockGraceSecs), "60") << "the setting survives";
    EXPECT_EQ(lock_marker_read(*rig.ledger().store).value(), (Marker{false, 0, 0}));
    EXPECT_EQ(call("lock_disable"), view(false, "none", false, 60, 5, 0, false, false)) << "off needs no proof";
}

TEST_F(AppLock, TheGraceSettingWithTheLockOffAndOn) {
    struct Case {
        json secs;
        std::string expected;
        std::optional<std::string> stored;
    };
    // Off: no proof, the value is only stored.
    const std::vector<Case> off = {
        {60, view(false, "none", false, 60, 5, 0, false, false), "60"},
        {120, test::invalid("unknown grace period"), "60"},
        {301, test::invalid("unknown grace period"), "60"},
        {-2, test::invalid("unknown grace period"), "60"},
        {-1, view(false, "none", false, -1, 5, 0, false, false), "-1"},
        {3600, view(false, "none", false, 3600, 5, 0, false, false), "3600"},
        {0, view(false, "none", false, 0, 5, 0, false, false), "0"},
    };
    for (const auto& c : off) {
        SCOPED_TRACE(c.secs.dump());
        EXPECT_EQ(call("lock_set_grace", {{"secs", c.secs}}), c.expected);
        EXPECT_EQ(meta(kMetaLockGraceSecs), c.stored);
        // Storing the setting while the lock is off starts no period; there is nothing to open.
        EXPECT_FALSE(lock_grace_active(rig.state()));
    }
    passcode_lock(); // keeps the stored 0: ten seconds
    EXPECT_EQ(meta(kMetaLockGraceSecs), "0");
    // A setting of 0 still gives a period of ten seconds after a proof, and it is over at exactly
    // ten.
    rig.clock().advance(seconds(10));
    EXPECT_FALSE(lock_grace_active(rig.state()));

    EXPECT_EQ(call("lock_set_grace", {{"secs", 900}}), kLocked);
    EXPECT_EQ(meta(kMetaLockGraceSecs), "0");
    EXPECT_EQ(verify("2468", true), R"({"result":"accepted"})");
    // Changing the setting restarts the period at its new length. With -1 it has no end, so forty
    // days later it is still active.
    EXPECT_EQ(call("lock_set_grace", {{"secs", -1}}), view(true, "passcode", false, -1, 5, 0, false, true));
    rig.clock().advance(std::chrono::hours(24 * 40));
    EXPECT_TRUE(lock_grace_active(rig.state())) << "until quit";
    EXPECT_EQ(verify("2468", true), R"({"result":"accepted"})");
    EXPECT_EQ(call("lock_set_grace", {{"secs", 0}}), view(true, "passcode", false, 0, 5, 0, false, true));
    // The endless period would still be running here, so its end at ten seconds shows that the new
    // setting replaced it.
    rig.clock().advance(seconds(9));
    EXPECT_TRUE(lock_grace_active(rig.state()));
    rig.clock().advance(seconds(1));
    EXPECT_FALSE(lock_grace_active(rig.state())) << "0 restarted the period for ten seconds";
}

TEST_F(AppLock, TheGatePassesInThePeriodNotAfterItNotWithoutAMethod) {
    EXPECT_TRUE(gate().ok()) << "off";
    // Set while the lock is off, when no proof is needed, so that turning it on starts a period of
    // 60 s.
    ASSERT_TRUE(rig.call("lock_set_grace", {{"secs", 60}}).ok);
    passcode_lock();
    EXPECT_TRUE(gate().ok()) << "the period of turning it on";
    // The gate is open at 59 s and shut at 60: a period excludes its last instant.
    rig.clock().advance(seconds(59));
    EXPECT_TRUE(gate().ok());
    rig.clock().advance(seconds(1));
    ASSERT_FALSE(gate().ok());
    EXPECT_EQ(gate().error().code(), ErrorCode::LedgerLocked);

    EXPECT_EQ(verify("2468"), R"({"result":"accepted"})");
    EXPECT_TRUE(gate().ok());
    lock_grace_end(rig.state());
    EXPECT_FALSE(gate().ok()) << "a session lock ends it";

    // On through the marker alone, without a method: no period lets it pass.
    ASSERT_TRUE(rig.set_lock(false).ok());
    // After set_lock(false) the ledger names no method, while the marker now says on. The lock
    // counts as on with nothing to prove it by, so it stays shut even through an endless period,
    // and turning it off is refused as well.
    set_counters(true, 0, 0);
    EXPECT_TRUE(status().needs_method);
    lock_grace_start(rig.state(), -1);
    EXPECT_FALSE(gate().ok());
    EXPECT_EQ(call("lock_disable"), kLocked);
}

// The keyring's own store, counting the reads of the lock's marker.
class MarkerReadCount final : public SecretStore {
public:
    explicit MarkerReadCount(std::shared_ptr<SecretStore> real) : real_(std::move(real)) {}
    Result<std::optional<SecretBytes>> get(std::string_view name) override {
        // Reads of other entries, such as the ledger's key, pass through uncounted, so the numbers
        // below are about the marker alone.
        if (name == kLockMarkerEntry)
            ++reads;
        return real_->get(name);
    }
    Status set(std::string_view name, std::span<const std::uint8_t> bytes) override { return real_->set(name, bytes); }
    Status remove(std::string_view name) override { return real_->remove(name); }
    std::atomic<int> reads{0};

private:
    std::shared_ptr<SecretStore> real_;
};

// A gated command sees every change of the lock at once: each write to the ledger (by this
// connection or another) makes it read the lock's rows again. The marker in the keyring (a D-Bus
// call) is read only while the ledger holds no method, again after any write, and after a second
// at most: a marker changed behind the program's back, without the ledger, counts by then.
TEST_F(AppLock, AGatedCommandSeesEachChangeOfTheLockAndReadsTheMarkerOnlyWhenItCounts) {
    LedgerContext& l = rig.ledger();
    auto counted = std::make_shared<MarkerReadCount>(l.store);
    // The counting store replaces the ledger's own before the first gated command, so that
    // command's read of the marker is counted too.
    l.store = counted;
    const json page = {{"query", ""}, {"sort", "created_at"}, {"descending", true}, {"offset", 0}, {"limit", 50}};
    // Writes the marker to the store without touching the ledger. The database's change counter
    // does not move, so only the one-second limit can bring the new value to light.
    const auto marker_behind_the_back = [&](bool on) {
        const std::string marker = lock_marker_json(Marker{on, 0, 0});
        ASSERT_TRUE(counted->set(kLockMarkerEntry, crypto::as_bytes(std::string_view(marker))).ok());
    };
    // One change and what the gated command after it must show: whether it passes and how often it
    // read the marker.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool passes;
        int marker_reads;
    };
    // The steps build on one another, so their order matters. While off, the first command reads
    // the marker once, the next not at all, and one a second later again. Any ledger write, even
    // of an unrelated key, also causes a read. Once a passcode is stored the count stays at 0,
    // even after a second has passed, because the ledger's rows decide alone.
    const std::vector<Step> steps = {
        {"off", [] {}, true, 1},
        {"off, nothing changed", [] {}, true, 0},
        {"off, the marker read a second ago", [&] { rig.clock().advance(seconds(1)); }, true, 1},
        {"off, a record written", [&] { set_meta("some.other.key", "1"); }, true, 1},
        {"on by the marker alone", [&] { set_counters(true, 0, 0); }, false, 1},
        {"on by the marker alone, nothing changed", [] {}, false, 0},
        {"off again", [&] { ASSERT_TRUE(rig.set_lock(false).ok()); }, true, 1},
        {"the marker on behind the program's back", [&] { marker_behind_the_back(true); }, true, 0},
        {"the marker on behind the program's back, a second later", [&] { rig.clock().advance(seconds(1)); }, false,
         1},
        {"the marker off behind the program's back", [&] { marker_behind_the_back(false); }, false, 0},
        {"the marker off behind the program's back, a second later", [&] { rig.clock().advance(seconds(1)); }, true,
         1},
        {"on, in the period of turning it on", [&] { passcode_lock(); }, true, 0},
        {"on, the period ended", [&] { lock_grace_end(rig.state()); }, false, 0},
        {"on, the period ended, a second later", [&] { rig.clock().advance(seconds(1)); }, false, 0},
        {"on, proved again", [&] { EXPECT_EQ(verify("2468"), R"({"result":"accepted"})"); }, true, 0},
        {"on, the period ran out", [&] { rig.clock().advance(seconds(300)); }, false, 0},
        {"on, proved for a change",
         [&] { EXPECT_EQ(verify("2468", true), R"({"result":"accepted"})"); }, true, 0},
        {"turned off", [&] { EXPECT_EQ(call("lock_disable"), view(false, "none", false, 300, 5, 0, false, false)); },
         true, 1},
        {"turned on again", [&] { passcode_lock("1357"); }, true, 0},
        {"turned on again, the period ended", [&] { lock_grace_end(rig.state()); }, false, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Reset after the change, since turning the lock on or off may read the marker itself;
        // only the reads of the page command are to count.
        counted->reads = 0;
        const auto r = rig.call("ledger_page", page);
        EXPECT_EQ(r.ok, step.passes) << r.text;
        if (!step.passes) {
            EXPECT_EQ(r.text, kLocked);
        }
        EXPECT_EQ(counted->reads, step.marker_reads);
    }
}

// The lock turned on through another connection to the same ledger (another program, say): the
// database's change counter makes the next command read it.
TEST_F(AppLock, ALockTurnedOnByAnotherConnectionRefusesTheNextCommand) {
    const json page = {{"query", ""}, {"sort", "created_at"}, {"descending", true}, {"offset", 0}, {"limit", 50}};
    ASSERT_TRUE(rig.call("ledger_page", page).ok);
    LedgerContext& l = rig.ledger();
    {
        // A second connection on the same folder and key. It is closed at the end of this block,
        // so the next command can learn of the change only from the database.
        auto other = ledger_open(l.data_dir, *l.store);
        ASSERT_TRUE(other.ok()) << other.error().message();
        ASSERT_TRUE(other->write([](SqlConnection& conn) { return ledger_meta_set(conn, kMetaLockMethod, "os"); }).ok());
    }
    EXPECT_EQ(rig.call("ledger_page", page).text, kLocked);
    // The refusal above was for want of a period. Unlike a lock without a method, one by the os
    // method opens as soon as a period runs.
    lock_grace_start(rig.state(), -1);
    EXPECT_TRUE(rig.call("ledger_page", page).ok) << "the os method is usable";
}

// The page and the search read the gate's state and their rows in one transaction of their own
// connection: another connection's change between two calls is seen by the next one, and a refusal
// leaves no transaction open that would hide the change after it.
TEST_F(AppLock, AnotherConnectionsChangesDecideEachNextPageAndSearch) {
    const json page = {{"query", ""}, {"sort", "created_at"}, {"descending", true}, {"offset", 0}, {"limit", 50}};
    const json search = {{"query", ""}};
    LedgerContext& l = rig.ledger();
    // This connection stays open through all steps, so both are at work on the database at the
    // same time.
    auto other = ledger_open(l.data_dir, *l.store);
    ASSERT_TRUE(other.ok()) << other.error().message();
    struct Step {
        const char* method;
        bool passes;
    };
    // The sequence covers a pass after a refusal, a refusal after a refusal and a pass after a
    // pass. If a refused call left its transaction open, the next one would still see the old
    // method, and the step from os to none would fail. The list ends with none, so the search
    // starts with the lock off as the page did.
    const Step steps[] = {{"os", false}, {"none", true}, {"os", false}, {"os", false}, {"none", true}, {"none", true}};
    for (const auto& [command, args] : {std::pair{"ledger_page", page}, std::pair{"ledger_search", search}}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(command) + ", method " + step.method);
            ASSERT_TRUE(
                other->write([&](SqlConnection& conn) { return ledger_meta_set(conn, kMetaLockMethod, step.method); })
                    .ok());
            const auto r = rig.call(command, args);
            EXPECT_EQ(r.ok, step.passes) << r.text;
            if (!step.passes) {
                EXPECT_EQ(r.text, kLocked);
            }
        }
    }
}

// Another ledger put in the slot (a restore, a reset) is read for itself, never through what was
// kept of the one before.
TEST_F(AppLock, ALedgerPutInPlaceIsReadForItself) {
    const json page = {{"query", ""}, {"sort", "created_at"}, {"descending", true}, {"offset", 0}, {"limit", 50}};
    // Passes once first, so that the gate has something kept from the old ledger that could
    // wrongly be used for the new one.
    ASSERT_TRUE(rig.call("ledger_page", page).ok);
    test::TempDir other_dir;
    auto other = ledger_recover_interrupted(other_dir.path() / "data", rig.ledger().store);
    ASSERT_TRUE(other.ok()) << other.error().message();
    // The method is written before the ledger goes into the slot, so the command after it sees no
    // later write that would prompt it to look again.
    ASSERT_TRUE(other->ledger.write([](SqlConnection& conn) { return ledger_meta_set(conn, kMetaLockMethod, "os"); })
                    .ok());
    // Moves the other ledger into the slot. References taken from rig.ledger() earlier must not be
    // used after this, so the test takes none.
    app_install_ledger(rig.state(), std::move(other).value());
    EXPECT_EQ(rig.call("ledger_page", page).text, kLocked);
}

TEST_F(AppLock, WrongCodesCountAndWait) {
    passcode_lock();
    EXPECT_EQ(call("lock_verify_passcode", {{"code", "1111"}}),
              R"({"result":"wrong","tries_left":4,"wait_until":0})");
    // Text that is not a four-digit code counts as a wrong try as well: the first wrong code and
    // these three make 4 failures.
    for (const char* malformed : {"12a4", "123", ""})
        EXPECT_EQ(json::parse(verify(malformed))["result"], "wrong") << malformed;
    EXPECT_EQ(status().failures, 4U);
    // An endless period is running, to show that the wrong code after it does not end one.
    lock_grace_start(rig.state(), -1);
    // The fifth failure uses up the tries and sets a wait of 300 s from now.
    EXPECT_EQ(verify("1111"), R"({"result":"wrong","tries_left":0,"wait_until":)" + std::to_string(kStartUnix + 300) + "}");
    EXPECT_TRUE(lock_grace_active(rig.state())) << "a wrong code leaves a running period";
    // During the wait even the right code is turned away unchecked, and the count stays at 5.
    EXPECT_EQ(verify("2468"), R"({"result":"waiting","wait_until":)" + std::to_string(kStartUnix + 300) + "}");
    EXPECT_EQ(status().failures, 5U);
    EXPECT_EQ(call("lock_status"), view(true, "passcode", false, 300, 0, kStartUnix + 300, true, true));

    rig.clock().advance(seconds(300));
    // The first wait is just over, at start + 300. The sixth failure sets one of 600 s, which ends
    // at start + 900.
    EXPECT_EQ(verify("1111"), R"({"result":"wrong","tries_left":0,"wait_until":)" + std::to_string(kStartUnix + 900) + "}");
    EXPECT_EQ(status().failures, 6U);
    rig.clock().advance(seconds(600));
    lock_grace_end(rig.state());
    // The right code after the wait clears failures and wait and starts the period, so the view is
    // back to five tries.
    EXPECT_EQ(verify("2468", true), R"({"result":"accepted"})");
    EXPECT_EQ(call("lock_status"), view(true, "passcode", false, 300, 5, 0, false, true));
}

// Reading the count, checking the code and writing the count must be one step. Then five calls are
// counted, the fifth sets the wait, and the other three find it. If calls could overlap, several
// would start from the same count and more than five would be answered as wrong.
TEST_F(AppLock, EightWrongCodesAtOnceCountFive) {
    passcode_lock();
    std::vector<std::future<std::string>> calls;
    // The async policy puts each call on a thread of its own; a deferred one would run them one by
    // one in get().
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [this] { return verify("0000"); }));
    int wrong = 0;
    int waiting = 0;
    for (auto& c : calls) {
        const auto result = json::parse(c.get())["result"];
        wrong += result == "wrong";
        waiting += result == "waiting";
    }
    EXPECT_EQ(wrong, 5);
    EXPECT_EQ(waiting, 3);
    EXPECT_EQ(status().failures, 5U);
}

TEST_F(AppLock, ACheckWhenTheLockIsOffOrOnTheOsIsNotAPasscode) {
    EXPECT_EQ(verify("2468"), R"({"result":"not_passcode"})");
    // With the os method there is no passcode to compare, so the answer is the same as while off,
    // and neither a failure nor a period comes of it.
    ASSERT_TRUE(rig.set_lock(true).ok()); // method os
    EXPECT_EQ(verify("2468"), R"({"result":"not_passcode"})");
    EXPECT_EQ(status().failures, 0U);
    EXPECT_FALSE(lock_grace_active(rig.state()));
}

TEST_F(AppLock, ProofByBackupOrRecoveryKey) {
    passcode_lock();
    lock_grace_end(rig.state());
    // All tries are used and a wait is pending, the state in which a forgotten passcode leaves its
    // user. The proof has to work in spite of the wait.
    set_counters(true, 5, kStartUnix + 300);
    LedgerContext& l = rig.ledger();
    const test::TempDir dir;
    const SecretString passphrase("correct horse battery");
    const auto backup = dir.path() / "ledger.kesrabackup";
    const auto key_file = dir.path() / "ledger.kesrakey";
    ASSERT_TRUE(backup_export(l.ledger, *l.store, backup, passphrase).ok());
    ASSERT_TRUE(recovery_key_export(l.ledger, *l.store, key_file, passphrase).ok());
    const SecretBytes key = l.store->get(kDbKeyEntry).value().value();
    // Seals any payload as a genuine file of the given kind under the right passphrase, so the
    // cases can differ in content alone. It returns a path, so it uses EXPECT: GoogleTest's ASSERT
    // needs a function returning void.
    auto sealed = [&](SealedMagic magic, std::span<const std::uint8_t> payload, std::string name) {
        const auto path = dir.path() / name;
        EXPECT_TRUE(write_file_atomic(path, seal_with_passphrase(magic, payload, passphrase).value()).ok());
        return path;
    };
    // A key of the right length that is not this ledger's, so the file opens properly and the
    // comparison alone fails.
    std::vector<std::uint8_t> other_key(32, 7);
    const auto foreign_key = sealed(SealedMagic::recovery_key, other_key, "other.kesrakey");
    std::vector<std::uint8_t> other_backup(other_key);
    // resize keeps the 32 key bytes and adds 168 bytes of value 1, giving a payload that starts
    // with a foreign key and has something after it.
    other_backup.resize(200, 1);
    const auto foreign_backup = sealed(SealedMagic::backup, other_backup, "other.kesrabackup");
    // A backup holding the key and nothing else is accepted below, so the proof rests on the
    // leading 32 bytes and does not look for a database behind them. One byte less, in the next
    // file, is refused as inconsistent.
    const auto bare_key = sealed(SealedMagic::backup, key.bytes(), "bare.kesrabackup");
    const auto short_plain = sealed(SealedMagic::backup, key.bytes().first(31), "short.kesrabackup");
    const auto three = dir.write("three.kesrabackup", "KRB");
    const auto short_krrk = dir.write("short.kesrakey", "KRRK and not much more");
    const auto fifo = dir.path() / "pipe.kesrabackup";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    auto backup_error = [](std::string_view text) {
        return R"({"code":"BACKUP_ERROR","message":"backup error: )" + std::string(text) + R"("})";
    };
    auto proof = [&](const std::filesystem::path& path, std::string_view pass) {
        return call("lock_recovery_proof", {{"path", path.string()}, {"passphrase", pass}});
    };
    struct Case {
        std::filesystem::path path;
        std::string_view passphrase;
        std::string expected;
    };
    // Two kinds of outcome: a file that cannot be read or opened gives an error, while one that
    // opens but holds another ledger's key gives a plain false.
    const std::vector<Case> refused = {
        {backup, "wrong passphrase!", backup_error("wrong passphrase, or the backup file is corrupted")},
        {key_file, "wrong passphrase!", backup_error("wrong passphrase, or the recovery key file is corrupted")},
        {three, passphrase.view(), backup_error("not a Kesra-ZIP backup file")},
        {short_krrk, passphrase.view(), backup_error("not a Kesra-ZIP recovery key file")},
        {short_plain, passphrase.view(), backup_error("backup contents are inconsistent")},
        // What is no file cannot be read: a folder, and a FIFO, which is never opened (it would
        // wait for a writer).
        {dir.path(), passphrase.view(), R"j({"code":"IO_ERROR","message":"I/O error: Is a directory (os error 21)"})j"},
        {fifo, passphrase.view(), R"({"code":"IO_ERROR","message":"I/O error: not a regular file"})"},
        {foreign_key, passphrase.view(), "false"},
        {foreign_backup, passphrase.view(), "false"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path.filename().string());
        // A failed proof must leave everything as it was: the count, the wait, the period and the
        // change window. Guessing at a file's passphrase is thus not counted against the passcode.
        EXPECT_EQ(proof(c.path, c.passphrase), c.expected);
        EXPECT_EQ(status().failures, 5U) << "a failed proof is not a wrong try";
        EXPECT_EQ(status().wait_until, kStartUnix + 300);
        EXPECT_FALSE(lock_grace_active(rig.state()));
        EXPECT_FALSE(lock_change_window_take(rig.state()));
    }
    const auto missing = proof(dir.path() / "none.kesrakey", passphrase.view());
    EXPECT_EQ(json::parse(missing)["code"], "INPUT_NOT_FOUND");

    for (const auto& path : {backup, key_file, bare_key}) {
        SCOPED_TRACE(path.filename().string());
        // Put back for each file, because an accepted proof clears the counters and starts a
        // period; without this the second and third files would pass on what the first one left.
        set_counters(true, 5, kStartUnix + 300);
        lock_grace_end(rig.state());
        EXPECT_EQ(proof(path, passphrase.view()), "true");
        EXPECT_EQ(status().failures, 0U);
        EXPECT_EQ(status().wait_until, 0);
        EXPECT_EQ(lock_marker_read(*l.store).value(), (Marker{true, 0, 0}));
        EXPECT_TRUE(gate().ok());
        // Taking the window also spends it, so each round has to open its own. That is why the
        // replacement of the passcode below begins with another proof.
        EXPECT_TRUE(lock_change_window_take(rig.state()));
    }
    // The window lets the forgotten passcode be replaced.
    EXPECT_EQ(proof(key_file, passphrase.view()), "true");
    // Allowed with the lock on and the old passcode never given; the window opened by the key file
    // is the proof.
    EXPECT_EQ(call("lock_enable", enable_args("1357", "1357")), view(true, "passcode", false, 300, 5, 0, false, true));
    EXPECT_EQ(verify("1357"), R"({"result":"accepted"})");
}

// A store that fails on demand (the keyring cannot be made to refuse one write), over a copy of
// the ledger's key and marker.
TEST_F(AppLock, AStoreThatRefusesLeavesTheLockAsItWas) {
    LedgerContext& l = rig.ledger();
    auto store = std::make_shared<test::MemorySecretStore>();
    ASSERT_TRUE(store->set(kDbKeyEntry, l.store->get(kDbKeyEntry).value().value().bytes()).ok());
    l.store = store;
    // From here on writes to the store fail while reads still work, so a command gets as far as
    // writing the marker.
    store->fail_set = CoreError::key_store("refused");
    const std::string refused = R"({"code":"KEYSTORE_ERROR","message":")" + CoreError::key_store("refused").message() + R"("})";

    // The marker's write fails within the ledger's own, so the rows go back with it: neither the
    // method nor the default period stays, and none is started.
    EXPECT_EQ(call("lock_enable", enable_args("2468", "2468")), refused);
    EXPECT_EQ(meta(kMetaLockMethod), std::nullopt);
    EXPECT_EQ(meta(kMetaLockGraceSecs), std::nullopt);
    EXPECT_FALSE(lock_grace_active(rig.state()));

    store->fail_set.reset();
    passcode_lock();
    EXPECT_EQ(verify("2468", true), R"({"result":"accepted"})");
    store->fail_set = CoreError::key_store("refused");
    // The same when turning off: the method and the hash survive, so the ledger never says off
    // while the marker still says on.
    EXPECT_EQ(call("lock_disable"), refused);
    EXPECT_EQ(meta(kMetaLockMethod), "passcode");
    EXPECT_TRUE(meta(kMetaLockPasscode).has_value());
    EXPECT_TRUE(lock_grace_active(rig.state())) << "a failure does not end the period";
    // A wrong code whose failure cannot be recorded is answered with the store's error instead of
    // the usual count of tries left.
    EXPECT_EQ(json::parse(verify("1111"))["code"], "KEYSTORE_ERROR");
    EXPECT_EQ(meta(kMetaLockFailures), "0") << "the counted failure was rolled back";

    store->fail_get = CoreError::key_store("refused");
    const test::TempDir dir;
    const auto key = dir.path() / "k.kesrakey";
    store->fail_get.reset();
    ASSERT_TRUE(recovery_key_export(l.ledger, *store, key, SecretString("correct horse battery")).ok());
    // The key file was written while the store could be read. Now the ledger's own key cannot be
    // fetched for the comparison, and that is an error, not a false that would blame the file.
    store->fail_get = CoreError::key_store("refused");
    EXPECT_EQ(json::parse(call("lock_recovery_proof", {{"path", key.string()}, {"passphrase", "correct horse battery"}}))["code"],
              "KEYSTORE_ERROR");
}

TEST_F(AppLock, WithoutALedgerTheRecordedProblemAnswers) {
    {
        // The slot is replaced under the state's ledger lock, as it is shared with the commands.
        const std::lock_guard lock(rig.state().ledger_lock);
        rig.state().ledger_slot = LedgerUnavailable{{.code = "KEY_MISSING", .message = "gone"}, LedgerProblem::key_missing};
    }
    const std::string problem = R"({"code":"KEY_MISSING","message":"gone"})";
    // The ledger's problem comes before any look at the arguments: the proof's path does not
    // exist, yet the answer is KEY_MISSING and not a missing file.
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"lock_status", json::object()},
             {"lock_verify_passcode", {{"code", "2468"}}},
             {"lock_enable", enable_args("2468", "2468")},
             {"lock_disable", json::object()},
             {"lock_set_grace", {{"secs", 60}}},
             {"lock_recovery_proof", {{"path", "/nonexistent"}, {"passphrase", "x"}}},
         }) {
        EXPECT_EQ(call(name, args), problem) << name;
    }
    // The OS check's availability does not depend on a ledger, so this command still answers.
    EXPECT_EQ(call("lock_os_status"), R"({"available":false,"reason":"unsupported"})");
}

// ---- Two data folders in one home

json parsed(const test::RigReply& reply) {
    return json::parse(reply.text);
}

// What a command answers, as the page reads it.
json answered(const Result<Answer>& answer) {
    // Each kind of failure becomes an object with a code member, so the test below can tell a
    // refusal from an answer by that member alone.
    if (!answer.ok())
        return json{{"code", answer.error().message()}};
    if (answer->form() == Answer::Form::error)
        return json{{"code", answer->error_record().code}};
    // An answer holds either a JSON value or text already written, which is parsed so that both
    // read alike.
    return answer->form() == Answer::Form::value ? answer->value() : json::parse(answer->written());
}

// The rig's program runs on a second folder (its own entries); the per-user folder beside it is a
// state of its own over the per-user entries. Neither folder's lock, tries, start-over or restore
// reaches the other.
TEST(AppLockFolders, ALockWrongCodesAStartOverAndARestoreStayInTheirFolder) {
    CommandRig rig(test::RigSetup{.folder_entries = true});
    ASSERT_EQ(rig.error(), "");
    test::TempDir home;
    auto first = std::make_shared<AppState>();
    first->jobs = std::make_shared<JobSystem>();
    first->data_dir_path = home / "first";
    first->secret_store = os_secret_store();
    // The per-user entries are shared by whatever ran before on this keyring. A leftover key or
    // marker would meet a new, empty folder, so both go before the ledger is opened.
    ASSERT_TRUE(os_secret_store()->remove(kDbKeyEntry).ok());
    ASSERT_TRUE(os_secret_store()->remove(kLockMarkerEntry).ok());
    app_open_ledger(*first);
    // The rig sends commands to its own state only, so those for the first folder are called
    // directly with a context over that state.
    CommandContext in_first(*first, "main");
    const auto first_status = [&] { return answered(commands::lock_status(in_first, NoArgs{})); };
    const auto first_page = [&] { return answered(commands::kesra_status(in_first, NoArgs{})); };
    ASSERT_FALSE(first_page().contains("code")) << first_page();

    ASSERT_TRUE(parsed(rig.call("lock_enable", enable_args("2468", "2468")))["on"]);
    // The rig's lock is on now. Had both folders used one marker, the first would show as on here
    // too, and without a method, since its own ledger names none.
    EXPECT_EQ(first_status()["on"], false);
    EXPECT_EQ(first_status()["needs_method"], false);
    EXPECT_FALSE(first_page().contains("code")) << first_page();
    // The two locks get different passcodes, so that a code accepted by the wrong folder would
    // show.
    const json enabled = answered(commands::lock_enable(
        in_first, LockEnableArgs{LockMethod::passcode, SecretString("1357"), SecretString("1357")}));
    ASSERT_EQ(enabled["on"], true) << enabled;

    // The first folder's code is a wrong one here, and five of them count here alone.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(parsed(rig.call("lock_verify_passcode", {{"code", "1357"}}))["result"], "wrong");
    EXPECT_EQ(parsed(rig.call("lock_status"))["may_start_over"], true);
    EXPECT_EQ(first_status()["tries_left"], 5);
    EXPECT_EQ(first_status()["may_start_over"], false);
    // Accepted at once: the five failures in the other folder brought neither a count nor a wait
    // here.
    EXPECT_EQ(
        answered(commands::lock_verify_passcode(in_first, LockVerifyPasscodeArgs{SecretString("1357"), {}}))["result"],
        "accepted");

    ASSERT_TRUE(rig.call("lock_start_over").ok);
    EXPECT_EQ(parsed(rig.call("lock_status"))["on"], false);
    EXPECT_EQ(first_status()["on"], true);
    // Starting over must leave the first folder's files where they are, so no quarantine folder
    // may appear in it.
    EXPECT_FALSE(std::filesystem::exists(first->data_dir_path / "ledger-quarantine"));

    // A backup from elsewhere restored over the second folder's ledger: the first keeps its key.
    const auto key = os_secret_store()->get(kDbKeyEntry);
    ASSERT_TRUE(key.ok() && key->has_value());
    const std::string backup = (home / "elsewhere.kesrabackup").string();
    {
        // The other ledger gets its key from a store in memory, so the backup carries a key that
        // belongs to neither folder.
        test::MemorySecretStore elsewhere;
        auto other = ledger_open(home / "elsewhere", elsewhere);
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(backup_export(*other, elsewhere, backup, SecretString("backup passphrase")).ok());
    }
    const auto restored = rig.call("backup_import", {{"source", {{"kind", "backup"}, {"path", backup}}},
                                                     {"passphrase", "backup passphrase"},
                                                     {"replace", true},
                                                     {"backupPasscode", nullptr}});
    ASSERT_TRUE(restored.ok) << restored.text;
    EXPECT_EQ(parsed(restored)["result"], "restored");
    const auto after = os_secret_store()->get(kDbKeyEntry);
    ASSERT_TRUE(after.ok() && after->has_value());
    // The restore puts the backup's key in place for the second folder. Written to the per-user
    // entry instead, it would leave the first folder's ledger without the key that opens it.
    EXPECT_TRUE(**after == **key);
    EXPECT_EQ(first_status()["on"], true);
    // The code is checked once more because the restore replaced a ledger: the first folder's own
    // passcode must still be the one that counts.
    EXPECT_EQ(
        answered(commands::lock_verify_passcode(in_first, LockVerifyPasscodeArgs{SecretString("1357"), {}}))["result"],
        "accepted");
    EXPECT_FALSE(first_page().contains("code")) << first_page();
    // The first folder's lock is still on, so its marker would make a later ledger over the
    // per-user entries look locked without a method.
    ASSERT_TRUE(os_secret_store()->remove(kLockMarkerEntry).ok());
}

} // namespace
} // namespace kesra::app
