// The identity-check commands in process over a real ledger: the status and its reasons, the
// saved-password extraction that the app lock's unlocked period lets through, and a check that
// verifies or is cancelled (a fake: no system check runs here) with what a verified check does to
// the lock.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "capture_guard/capture_guard.hpp"
#include "commands/ledger_unlock.hpp"
#include "kesra/ledger_lock.hpp"
#include "ledger_unlock/identity_check.hpp"
#include "state/lock_gate.hpp"
#include "support/operation_rig.hpp"

namespace kesra::test {
namespace {

using namespace kesra::app;
using nlohmann::json;
namespace fs = std::filesystem;

// Drives the unlock, reveal and source commands through the rig and compares their exact JSON,
// then reads the ledger to see what each call left behind. Two things can let a saved password be
// used: the app lock's unlocked period, or an identity check that answers "verified". Tests open
// the period by hand or install a FakeCheck with a fixed outcome; without either, the built-in
// check answers that it is unavailable. Refused and cancelled calls are also checked for leaving
// use counts and events untouched.
const std::string kDisabled = R"({"result":"unavailable","reason":"disabled"})";
const std::string kStatusDisabled = R"({"available":false,"reason":"disabled","built_in":true})";

// Answers every verification as told, and remembers the prompts.
class FakeCheck final : public app::IdentityCheck {
public:
    explicit FakeCheck(IdentityCheckOutcome outcome) : outcome_(outcome) {}
    // No reason means nothing stands in the way, so the commands see this check as available.
    std::optional<OsCheckReason> os_availability_task() override { return std::nullopt; }
    // The outcome is the same on every call; the label and prompt are kept so that a test can see
    // which window asked and what the user would have read.
    IdentityCheckOutcome os_verify_task(const std::string& label, const std::string& prompt) override {
        labels.push_back(label);
        prompts.push_back(prompt);
        return outcome_;
    }
    std::vector<std::string> labels;
    std::vector<std::string> prompts;

private:
    IdentityCheckOutcome outcome_;
};

// Inside this fixture its own name hides the app's class of the same name, so the latter has to be
// written with app:: in front.
class IdentityCheck : public OperationRig {
protected:
    // Returns the text alone, whether the call succeeded or not; tests that care about the
    // difference use rig.call and look at ok.
    std::string call(std::string_view name, json args = json::object()) { return rig.call(name, std::move(args)).text; }
    // The state shares ownership, so a test that keeps its own pointer can read the labels and
    // prompts afterwards.
    void install(std::shared_ptr<app::IdentityCheck> check) { rig.state().identity_check = std::move(check); }

    // An extracted record whose password alone opens a 7z archive the ledger knows nothing else of.
    std::pair<fs::path, std::string> saved_only() {
        RecordRow saved;
        // The label differs from the archive's name, found.7z, so a match cannot come from the
        // name and has to come from trying the password.
        saved.label = "saved.zip";
        saved.password = "saved pw";
        saved.kind = "extracted";
        insert(saved);
        return {seven_zip(in / "found.7z", "saved pw"), saved.id};
    }

    // Writes the count straight into the ledger, so a test can begin with, say, 3 failures without
    // making three wrong attempts.
    void set_failures(std::uint32_t failures) {
        LedgerContext& ledger = rig.ledger();
        ASSERT_TRUE(ledger.ledger.write([&](SqlConnection& conn) {
            return lock_store_counters(conn, *ledger.store, true, failures, 0);
        }).ok());
    }

    void close_ledger() {
        // The slot is swapped under its mutex so that a command on another thread does not meet it
        // half replaced. The open ledger is gone afterwards, so a reference taken from
        // rig.ledger() earlier must not be used.
        const std::lock_guard lock(rig.state().ledger_lock);
        rig.state().ledger_slot = LedgerUnavailable{{.code = "INTERNAL", .message = "the ledger is not open"}, {}};
    }
};

TEST_F(IdentityCheck, TheBuiltInCheckIsNeverAvailableAndTheReasonsConvert) {
    auto check = identity_check(nullptr);
    EXPECT_EQ(check->os_availability_task(), OsCheckReason::unsupported);
    // Verifying is refused even when asked without looking at availability first, and the reason
    // is already the page's "disabled", not the system's "unsupported".
    const auto outcome = check->os_verify_task("main", "prompt");
    EXPECT_EQ(outcome.kind, IdentityCheckOutcome::Kind::unavailable);
    EXPECT_EQ(outcome.reason, UnlockUnavailable::disabled);
    // Only unsupported changes its name on the way to the page; the other five keep theirs.
    const std::vector<std::pair<OsCheckReason, std::string_view>> table{
        {OsCheckReason::unsupported, "disabled"},
        {OsCheckReason::device_not_present, "device_not_present"},
        {OsCheckReason::not_configured, "not_configured"},
        {OsCheckReason::disabled_by_policy, "disabled_by_policy"},
        {OsCheckReason::device_busy, "device_busy"},
        {OsCheckReason::unknown, "unknown"},
    };
    for (const auto& [reason, name] : table)
        EXPECT_EQ(unlock_unavailable_name(unlock_unavailable_from(reason)), name);
}

TEST_F(IdentityCheck, TheStatusSaysDisabledWhetherTurnedOffOrUnsupportedAndLedgerClosedWithoutALedger) {
    EXPECT_EQ(call("ledger_unlock_status"), kStatusDisabled);
    // The text is the same before and after the change, so the page cannot tell a check that was
    // turned off from one the system does not have.
    change_settings([](Settings& s) { s.ledger_unlock.enabled = false; });
    EXPECT_EQ(call("ledger_unlock_status"), kStatusDisabled);

    close_ledger();
    // The setting is still off from above, so this also shows that a closed ledger is reported
    // ahead of a disabled check.
    EXPECT_EQ(call("ledger_unlock_status"), R"({"available":false,"reason":"ledger_closed","built_in":true})");
    const std::string closed = R"({"result":"unavailable","reason":"ledger_closed"})";
    // The path does not exist, yet the answer speaks of the ledger: that is looked at before the
    // path.
    EXPECT_EQ(call("ledger_unlock_start", {{"path", "/nowhere.zip"}}), closed);
    EXPECT_EQ(call("extracted_password_reveal", {{"id", Uuid::new_v4().value().to_string()}}), closed);
    // The source lookup has no result object to carry a reason, so a closed ledger looks the same
    // as an unknown record.
    EXPECT_EQ(call("ledger_unlock_source", {{"id", Uuid::new_v4().value().to_string()}}), "null");
}

TEST_F(IdentityCheck, AnAvailableCheckIsReportedWithANullReason) {
    install(std::make_shared<FakeCheck>(IdentityCheckOutcome{}));
    EXPECT_EQ(call("ledger_unlock_status"), R"({"available":true,"reason":null,"built_in":true})");
}

TEST_F(IdentityCheck, TheUnlockedPeriodStartsAnExtractionThatTriesTheSavedPasswords) {
    const auto [archive, saved] = saved_only();
    // Lock off, or on and locked: the check is asked, and here it is unavailable.
    EXPECT_EQ(call("ledger_unlock_start", {{"path", archive.string()}}), kDisabled);
    ASSERT_TRUE(rig.set_lock(true).ok());
    EXPECT_EQ(call("ledger_unlock_start", {{"path", archive.string()}}), kDisabled);
    // The ledger holds one record, so this single value proves that neither refused start used it.
    EXPECT_EQ(value("SELECT use_count FROM records"), "0");

    // From here the command that was just refused starts a job, although the check installed is
    // still the unavailable one: the period alone lets it through.
    lock_grace_start(rig.state(), -1);
    const auto reply = rig.call("ledger_unlock_start", {{"path", archive.string()}, {"destDir", out.string()}});
    ASSERT_TRUE(reply.ok) << reply.text;
    const auto answer = json::parse(reply.text);
    ASSERT_TRUE(answer["job_id"].is_string());
    // The job id is new on every run, so it is read from the answer first and then set into the
    // exact text expected.
    EXPECT_EQ(reply.text, R"({"result":"started","job_id":")" + answer["job_id"].get<std::string>() + "\"}");

    const auto end = end_of(answer["job_id"].get<std::string>());
    ASSERT_EQ(end.name, "job://done") << end.text;
    const json& outcome = end.payload["outcome"];
    EXPECT_EQ(outcome["matched"], "ledger_search");
    // Both members name the record whose password opened the archive: one as the match, the other
    // as the source that a later save reads from.
    EXPECT_EQ(outcome["record_id"], saved);
    EXPECT_EQ(outcome["ledger_source"], saved);
    EXPECT_EQ(outcome["save_pending"], true);
    // The count goes from 0 to 1 when the password opens the archive, before the user has decided
    // whether to keep it.
    EXPECT_EQ(value("SELECT use_count FROM records WHERE id=?1", saved), "1");
    EXPECT_TRUE(queue_file().empty());

    // Keeping it records the saved password for this archive, read from its source row.
    const auto kept = rig.call("extracted_save", {{"token", outcome["save_token"]}, {"save", true}});
    ASSERT_TRUE(kept.ok) << kept.text;
    const std::string id = json::parse(kept.text).get<std::string>();
    // Keeping the result adds a record of its own and does not rewrite the one that supplied the
    // password.
    EXPECT_NE(id, saved);
    EXPECT_EQ(value("SELECT password FROM records WHERE id=?1", id), "saved pw");
    EXPECT_EQ(value("SELECT source_path FROM records WHERE id=?1", id), archive.string());
}

TEST_F(IdentityCheck, TheStartLooksAtTheSettingBeforeThePath) {
    change_settings([](Settings& s) { s.ledger_unlock.enabled = false; });
    // The file is missing too, but the setting is looked at first, so the answer is "disabled" and
    // not an error.
    EXPECT_EQ(call("ledger_unlock_start", {{"path", (in / "gone.zip").string()}}), kDisabled);
    // After this edit the setting is on again, as the answers below show: they get as far as the
    // path.
    change_settings([](Settings&) {});
    // A folder is refused in the same words as a missing file. The built-in check is unavailable
    // here, so these errors also show that the path is looked at before the check is asked.
    for (const fs::path& path : {in / "gone.zip", in}) {
        const auto reply = rig.call("ledger_unlock_start", {{"path", path.string()}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, R"({"code":"INPUT_NOT_FOUND","message":"input not found: )" + path.string() + "\"}");
    }
}

TEST_F(IdentityCheck, AVerifiedCheckOfTheOsLockResetsItsFailuresAndOpensItsPeriod) {
    const auto [archive, saved] = saved_only();
    change_settings([](Settings& s) { s.reveal_hide_from_capture = true; });
    ASSERT_TRUE(rig.set_lock(true).ok());
    set_failures(3);
    auto check = std::make_shared<FakeCheck>(
        IdentityCheckOutcome{.kind = IdentityCheckOutcome::Kind::verified, .detail = 1});
    install(check);

    // The third argument is the label of the calling window; it turns up again in the check's
    // labels and as the key of the capture guard's entry.
    const auto reply = rig.call("extracted_password_reveal", {{"id", saved}}, "quick");
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, R"({"result":"revealed","password":"saved pw"})");
    // The 3 failures set above are back to 0, and the period is open although the test never
    // started it.
    EXPECT_EQ(ledger_lock_status(rig.ledger()).value().failures, 0u);
    EXPECT_TRUE(lock_grace_active(rig.state()));
    EXPECT_EQ(check->labels, std::vector<std::string>{"quick"});
    EXPECT_EQ(check->prompts,
              std::vector<std::string>{"Kesra-ZIP: checking your identity so the saved password can be shown."});
    EXPECT_EQ(value("SELECT kind FROM events WHERE record_id=?1", saved), "reveal");
    ASSERT_TRUE(capture_guard().entry("quick")) << "the window showing it is kept from capture";
    EXPECT_EQ(capture_guard().entry("quick")->count, 1u);

    // The reveal takes extracted records only.
    RecordRow created;
    // The period is open at this point, so the refusal comes from the record's kind and not from
    // the lock.
    created.kind = "created";
    insert(created);
    const auto refused = rig.call("extracted_password_reveal", {{"id", created.id}, {"owner", nullptr}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(json::parse(refused.text)["code"], "INVALID_ARGUMENT") << refused.text;

    // A verified check stands in for the period: the job it starts tries the saved passwords.
    lock_grace_end(rig.state());
    ASSERT_TRUE(rig.set_lock(false).ok());
    const auto started = json::parse(call("ledger_unlock_start", {{"path", archive.string()}}));
    ASSERT_EQ(started["result"], "started") << started.dump();
    EXPECT_EQ(end_of(started["job_id"].get<std::string>()).payload["outcome"]["matched"], "ledger_search");
}

TEST_F(IdentityCheck, AVerifiedCheckDoesNotOpenALockedPasscodeLock) {
    const auto [archive, saved] = saved_only();
    ASSERT_TRUE(rig.set_lock(true).ok());
    // Turning the lock on comes first, then its method is overwritten in the ledger, which gives a
    // locked passcode lock without going through its setup.
    ASSERT_TRUE(rig.ledger().ledger.write([](SqlConnection& conn) {
        return ledger_meta_set(conn, kMetaLockMethod, "passcode");
    }).ok());
    set_failures(2);
    install(std::make_shared<FakeCheck>(IdentityCheckOutcome{.kind = IdentityCheckOutcome::Kind::verified}));
    const auto reply = rig.call("extracted_password_reveal", {{"id", saved}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(json::parse(reply.text)["code"], "LEDGER_LOCKED") << reply.text;
    // The 2 failures stay: a check of the user's identity is no passcode, so it may neither clear
    // the count nor open the period.
    EXPECT_EQ(ledger_lock_status(rig.ledger()).value().failures, 2u);
    EXPECT_FALSE(lock_grace_active(rig.state()));
}

TEST_F(IdentityCheck, ACancelledCheckAnswersCancelledAndStartsNothing) {
    const auto [archive, saved] = saved_only();
    install(std::make_shared<FakeCheck>(IdentityCheckOutcome{.kind = IdentityCheckOutcome::Kind::cancelled}));
    // Cancelling has its own result, apart from "unavailable", so the page can tell a user who
    // backed out from a check that cannot run.
    EXPECT_EQ(call("ledger_unlock_start", {{"path", archive.string()}}), R"({"result":"cancelled"})");
    EXPECT_EQ(call("extracted_password_reveal", {{"id", saved}}), R"({"result":"cancelled"})");
    // No event is written for the cancelled reveal, in contrast to the "reveal" event that a
    // verified one leaves.
    EXPECT_EQ(value("SELECT COUNT(*) FROM events"), "0");
    EXPECT_EQ(value("SELECT use_count FROM records"), "0");
}

TEST_F(IdentityCheck, TheSourceNamesTheRecordOnlyBehindAnOpenLock) {
    RecordRow created;
    created.label = "made.zip";
    created.created_at = test::minute_text(7);
    insert(created);
    EXPECT_EQ(call("ledger_unlock_source", {{"id", created.id}}),
              R"({"name":"made.zip","created_at":")" + test::minute_text(7) + "\"}");
    // An unknown id and, below, a known id behind a locked ledger both give null, so the answer
    // does not reveal whether the record exists.
    EXPECT_EQ(call("ledger_unlock_source", {{"id", Uuid::new_v4().value().to_string()}}), "null");
    ASSERT_TRUE(rig.set_lock(true).ok());
    EXPECT_EQ(call("ledger_unlock_source", {{"id", created.id}}), "null");
}

TEST_F(IdentityCheck, TheRevealOnThisSystemIsUnavailableForAnyId) {
    const auto [archive, saved] = saved_only();
    // A stored record and a random id get the same answer, so an unavailable check says nothing
    // about which ids the ledger holds.
    EXPECT_EQ(call("extracted_password_reveal", {{"id", saved}}), kDisabled);
    EXPECT_EQ(call("extracted_password_reveal", {{"id", Uuid::new_v4().value().to_string()}, {"owner", true}}),
              kDisabled);
    EXPECT_EQ(value("SELECT COUNT(*) FROM events"), "0");
}

} // namespace
} // namespace kesra::test
