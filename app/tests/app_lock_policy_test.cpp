// The app lock's commands under a real machine policy, in the policy namespace of
// support/policy_namespace.hpp.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/context.hpp"
#include "kesra/ledger_writes.hpp"
#include "state/lock_gate.hpp"
#include "support/command_rig.hpp"
#include "support/policy_namespace.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;
using test::policy_namespace::Findings;
using test::policy_namespace::in_policy_namespace;
using test::policy_namespace::set_policy;

std::string denied(std::string_view policy) {
    return "{\"code\":\"POLICY_DENIED\",\"message\":\"an administrator policy does not allow this (" +
           std::string(policy) + ")\"}";
}
const std::string kLocked = R"({"code":"LEDGER_LOCKED","message":"the ledger is locked: confirm it is you first"})";
const json kEnable = {{"method", "passcode"}, {"passcode", "2468"}, {"confirm", "2468"}};

// Reads the ledger's row itself, beneath the view and its cap, so that a test can tell the stored
// setting from the one shown. It is nullopt while no row exists.
std::optional<std::string> stored_grace(test::CommandRig& rig) {
    auto guard = rig.ledger().ledger.lock();
    return ledger_meta_get(guard.conn(), kMetaLockGraceSecs).value();
}

// The value comes back as JSON text: a string keeps its quotes, so the method is compared with
// "passcode" in quotes, while a number is plain, as in 600.
std::string field(const std::string& view_text, const char* key) { return json::parse(view_text)[key].dump(); }

// Walks a ledger without a method through a required lock: it can be set up without proof, but
// neither an open change window nor a verification lets it be turned off.
TEST(AppLockPolicy, ARequiredLockIsSetUpWithoutProofAndNeverTurnedOff) {
    in_policy_namespace([](test::CommandRig& rig, Findings& f) {
        set_policy(R"({"RequireLedgerLock": 1})");
        f.eq("the view", rig.call("lock_status").text,
             R"({"on":true,"method":"none","needs_method":true,"grace_secs":300,"tries_left":5,"wait_until":0,)"
             R"("may_start_over":false,"in_grace":false,"os_available":false,"os_reason":"unsupported",)"
             R"("required":true,"policy_only":true,"max_grace_secs":null})");
        // The endless period rules out a missing period as the reason for the refusal, leaving
        // only the missing method.
        lock_grace_start(rig.state(), -1);
        CommandContext context(rig.state(), "main");
        f.truth("the gate refuses a lock without a method", !context.require_unlocked(rig.ledger()).ok());
        f.eq("off without a window", rig.call("lock_disable").text, kLocked);
        // The window is opened directly, since no code can be verified before a method exists.
        lock_change_window_open(rig.state());
        f.eq("off with a window", rig.call("lock_disable").text, denied("RequireLedgerLock"));
        // The refused lock_disable has already taken the window, so a denial by policy uses up the
        // proof as well.
        f.truth("the window is spent", !lock_change_window_take(rig.state()));

        // The window was spent just above, so this succeeds only because the policy alone holds
        // the lock. Once a passcode is stored, policy_only turns false and the same command asks
        // for proof.
        const auto on = rig.call("lock_enable", kEnable).text;
        f.eq("set up without proof: on", field(on, "method"), R"("passcode")");
        f.eq("set up without proof: policy_only", field(on, "policy_only"), "false");
        f.eq("set up without proof: required", field(on, "required"), "true");
        f.eq("set up without proof: in_grace", field(on, "in_grace"), "true");
        // The period started by setting up the lock is running, yet it does not count as proof for
        // a change.
        f.eq("a second change needs proof", rig.call("lock_enable", kEnable).text, kLocked);
        f.eq("verified", rig.call("lock_verify_passcode", {{"code", "2468"}, {"forChange", true}}).text,
             R"({"result":"accepted"})");
        f.eq("off after a verification", rig.call("lock_disable").text, denied("RequireLedgerLock"));
        f.eq("the method stays", rig.call("lock_status").text.find(R"("method":"passcode")") != std::string::npos
                                     ? "kept" : "lost", "kept");
    });
}

// The machine policy is read by every gated command: written or removed between two commands, it
// counts at the second.
TEST(AppLockPolicy, APolicyWrittenBetweenCommandsCountsAtTheNext) {
    in_policy_namespace([](test::CommandRig& rig, Findings& f) {
        const json page = {{"query", ""}, {"sort", "created_at"}, {"descending", true}, {"offset", 0}, {"limit", 5}};
        f.truth("no policy: the page", rig.call("ledger_page", page).ok);
        // The second call puts anything kept from the first to use before the policy appears, so
        // the next refusal shows that the policy is read anew.
        f.truth("no policy: again", rig.call("ledger_page", page).ok);
        set_policy(R"({"RequireLedgerLock": 1})");
        // The ledger has no method of its own here, so the refusal comes from the policy alone.
        f.eq("the lock required", rig.call("ledger_page", page).text, kLocked);
        set_policy(R"({"RequireLedgerLock": 0})");
        f.truth("not required", rig.call("ledger_page", page).ok);
        set_policy(R"({"RequireLedgerLock": 1})");
        f.eq("required again", rig.call("ledger_page", page).text, kLocked);
        set_policy("");
        f.truth("the policy removed", rig.call("ledger_page", page).ok);
    });
}

TEST(AppLockPolicy, TheGraceSettingUnderAMaximum) {
    in_policy_namespace([](test::CommandRig& rig, Findings& f) {
        struct Case {
            std::string policy;
            json secs;
            std::string outcome; // the grace_secs shown, or the whole refusal
        };
        // A value must be a known period and within the maximum. 120 is below 300 but is no known
        // period, so it is invalid rather than denied. -1 means until quit and exceeds the 300 s
        // maximum, while 0 passes even under a maximum of 0. The last row has no policy, and -1 is
        // accepted.
        const std::vector<Case> cases = {
            {R"({"LedgerLockMaxGraceSecs": 300})", 900, denied("LedgerLockMaxGraceSecs")},
            {R"({"LedgerLockMaxGraceSecs": 300})", -1, denied("LedgerLockMaxGraceSecs")},
            {R"({"LedgerLockMaxGraceSecs": 300})", 300, "300"},
            {R"({"LedgerLockMaxGraceSecs": 300})", 60, "60"},
            {R"({"LedgerLockMaxGraceSecs": 300})", 0, "0"},
            {R"({"LedgerLockMaxGraceSecs": 300})", 120, R"({"code":"INVALID_ARGUMENT","message":"invalid argument: unknown grace period"})"},
            {R"({"LedgerLockMaxGraceSecs": 0})", 60, denied("LedgerLockMaxGraceSecs")},
            {R"({"LedgerLockMaxGraceSecs": 0})", 0, "0"},
            {R"({"LedgerLockMaxGraceSecs": 600})", 900, denied("LedgerLockMaxGraceSecs")},
            {R"({"LedgerLockMaxGraceSecs": 600})", 300, "300"},
            {"", -1, "-1"},
        };
        for (const auto& c : cases) {
            const std::string what = c.policy + " secs " + c.secs.dump();
            set_policy(c.policy);
            // The cases share one ledger, so a refusal is checked against the value left by the
            // rows before it: after 300, 60 and 0 are accepted, the refused 120 must leave 0.
            const auto before = stored_grace(rig);
            const auto answer = rig.call("lock_set_grace", {{"secs", c.secs}}).text;
            // An expected refusal is a whole JSON object and so starts with a brace; any other
            // outcome is the number shown.
            if (c.outcome.starts_with("{")) {
                f.eq(what, answer, c.outcome);
                f.truth(what + ": nothing stored", stored_grace(rig) == before);
            } else {
                f.eq(what, field(answer, "grace_secs"), c.outcome);
            }
        }
    });
}

TEST(AppLockPolicy, AStoredUntilQuitRunsForTheMaximum) {
    in_policy_namespace([](test::CommandRig& rig, Findings& f) {
        // The choice is stored before the policy exists, which would refuse it afterwards.
        f.eq("until quit while no policy", field(rig.call("lock_set_grace", {{"secs", -1}}).text, "grace_secs"), "-1");
        set_policy(R"({"LedgerLockMaxGraceSecs": 600})");
        const auto view = rig.call("lock_status").text;
        f.eq("shown capped", field(view, "grace_secs"), "600");
        f.eq("the maximum", field(view, "max_grace_secs"), "600");
        f.eq("on", field(rig.call("lock_enable", kEnable).text, "grace_secs"), "600");
        // Turning the lock on started a period of the capped 600 s: it still runs at 599 and is
        // over at exactly 600.
        rig.clock().advance(seconds(599));
        f.truth("active before 600 s", lock_grace_active(rig.state()));
        rig.clock().advance(seconds(1));
        f.truth("over at 600 s", !lock_grace_active(rig.state()));
        f.eq("verified", rig.call("lock_verify_passcode", {{"code", "2468"}}).text, R"({"result":"accepted"})");
        rig.clock().advance(seconds(600));
        f.truth("a verification's period is capped too", !lock_grace_active(rig.state()));
        f.eq("stored as it was", field(rig.call("lock_status").text, "grace_secs"), "600");
        // The cap is applied when the setting is used, not written back, so the user's own choice
        // is still in the ledger.
        f.truth("-1 stays stored", stored_grace(rig) == std::string("-1"));
    });
}

} // namespace
} // namespace kesra::app
