// The extract commands in process over a real ledger: the destination rule and its settings
// fallback, the start's refusals and its place in the queue, the job's password sources and what
// it keeps of a used password, the lock, files that are no archive, opening the result, and the
// answers to a pending save.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/extract.hpp"
#include "jobs/registry.hpp"
#include "state/lock_gate.hpp"
#include "support/operation_rig.hpp"

namespace kesra::app {
namespace {

using nlohmann::json;
using test::OperationRig;
namespace fs = std::filesystem;

// The subclass adds nothing: TEST_F takes the suite name from the fixture class, and the helpers
// used below (rig, in, out, hold(), start(), end_of()) come from OperationRig.
class ExtractStart : public OperationRig {};
class ExtractJobs : public OperationRig {
protected:
    // An extraction with a typed password under `remember`, with an automatic-backup folder.
    void typed_with(RememberMode remember);
};

// ---- The destination rule, without a job

struct PlaceCase {
    const char* what;
    std::optional<bool> flat;
    std::optional<std::string> dest;
    std::optional<std::string> dest_dir;
    ExtractDestination destination;
    // None leaves settings.folder at its default, which is not the same as giving an empty path.
    std::optional<std::string> settings_folder;
    std::optional<std::string> expected_dest; // none: next to the archive
    bool expected_flat;
    // Compared as it was given, not cleaned up: the trailing-slash row expects dest "/d" but
    // folder "/d/", and fs::path treats these two as different. It is also filled when dest alone
    // decides the place, as in the "/exact" row.
    std::optional<std::string> expected_folder;
};

// Each row resolves the same archive, /in/photos.zip. With destDir "/d" the result is "/d/photos",
// since the stem becomes a folder of its own; with flat true it is "/d" itself. A new rule needs a
// row here, placed so that it also meets the option it wins over.
TEST_F(ExtractStart, TheDestinationFollowsFlatDestAndDestDirWithTheSettingsFolderAsFallback) {
    const std::vector<PlaceCase> cases{
        {"nothing given", std::nullopt, std::nullopt, std::nullopt, ExtractDestination::beside, std::nullopt,
         std::nullopt, false, std::nullopt},
        {"empty texts count as absent", std::nullopt, "", "", ExtractDestination::beside, std::nullopt, std::nullopt,
         false, std::nullopt},
        {"destDir gets a folder of the archive's stem", std::nullopt, std::nullopt, "/d", ExtractDestination::beside,
         std::nullopt, "/d/photos", false, "/d"},
        {"dest is taken as it is", false, "/exact", "/d", ExtractDestination::beside, std::nullopt, "/exact", false,
         "/d"},
        {"flat goes into destDir and ignores dest", true, "/exact", "/d", ExtractDestination::beside, std::nullopt,
         "/d", true, "/d"},
        {"the settings folder stands in for destDir", std::nullopt, std::nullopt, std::nullopt,
         ExtractDestination::folder, "/f", "/f/photos", false, "/f"},
        {"flat into the settings folder", true, std::nullopt, std::nullopt, ExtractDestination::folder, "/f", "/f",
         true, "/f"},
        {"ask has no fallback", std::nullopt, std::nullopt, std::nullopt, ExtractDestination::ask, "/f", std::nullopt,
         false, std::nullopt},
        {"destDir wins over the settings folder", std::nullopt, std::nullopt, "/d", ExtractDestination::folder, "/f",
         "/d/photos", false, "/d"},
        {"a trailing slash names the same folder", true, std::nullopt, "/d/", ExtractDestination::beside,
         std::nullopt, "/d", true, "/d/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExtractSettings settings;
        settings.destination = c.destination;
        if (c.settings_folder)
            settings.folder = fs::path(*c.settings_folder);
        // The arguments run dest, dest_dir, flat, while PlaceCase lists flat first. The two texts
        // share a type, so swapping them would still compile.
        auto place = extract_place("/in/photos.zip", c.dest, c.dest_dir, c.flat, settings);
        // Must be an ASSERT, because the lines below dereference place. A failure here also ends
        // the loop, so later rows are not tried.
        ASSERT_TRUE(place.ok()) << place.error().message();
        // The explicit optional type lets both branches of the conditional agree. The comparison
        // is on the path text alone; none of these folders has to exist.
        EXPECT_EQ(place->dest, c.expected_dest ? std::optional<fs::path>(*c.expected_dest) : std::nullopt);
        EXPECT_EQ(place->flat, c.expected_flat);
        EXPECT_EQ(place->folder, c.expected_folder ? std::optional<fs::path>(*c.expected_folder) : std::nullopt);
    }
}

TEST_F(ExtractStart, FlatWithoutAnyFolderIsRefused) {
    // All three settings must end in the same refusal: the exact dest does not help because flat
    // ignores it, the empty destDir counts as absent, and settings.folder is never set.
    for (const auto destination : {ExtractDestination::beside, ExtractDestination::ask, ExtractDestination::folder}) {
        ExtractSettings settings;
        settings.destination = destination; // a folder destination without a folder set
        auto place = extract_place("/in/a.zip", "/exact", "", true, settings);
        ASSERT_FALSE(place.ok());
        EXPECT_EQ(place.error().message(), "invalid argument: no destination folder given");
    }
}

TEST_F(ExtractStart, TheFolderIsNamedAfterTheArchiveWithoutItsLastExtension) {
    // Only the last extension goes, so a.tar.gz gives a.tar, and a leading dot is no extension. A
    // path ending in a slash or in ".." has no usable name and falls back to "extracted". The byte
    // 0xff is not valid UTF-8 and comes back as the three bytes of the replacement character
    // U+FFFD.
    const std::vector<std::pair<fs::path, std::string>> cases{
        {"/in/a.tar.gz", "a.tar"},   {"/in/.hidden", ".hidden"}, {"/in/plain", "plain"},
        {"/in/dir/", "extracted"},   {"/in/..", "extracted"},    {"relative.zip", "relative"},
        {"/in/bad\xff.zip", "bad\xEF\xBF\xBD"},
    };
    for (const auto& [archive, stem] : cases)
        EXPECT_EQ(extract_folder_stem(archive), stem) << archive;
}

TEST_F(ExtractStart, TheResultOpensOnlyForAnotherFolderWithoutAFlatChoice) {
    // Left at its defaults, so the first row also fixes that opening the folder is on unless it is
    // switched off.
    ExtractSettings on;
    ExtractSettings off;
    off.open_folder = false;
    const fs::path archive = "/data/in/a.zip";
    struct Case {
        const char* what;
        std::optional<bool> flat;
        std::optional<fs::path> folder;
        // A reference, so `on` and `off` have to outlive the table; both are declared before it.
        const ExtractSettings& settings;
        bool opens;
    };
    // The archive's folder is /data/in, and the rows spell it in four ways that must all count as
    // the same place. For flat it matters that a choice was made, not which one: false keeps the
    // folder closed just as true does.
    const std::vector<Case> cases{
        {"another folder", std::nullopt, fs::path("/data/out"), on, true},
        {"the archive's own folder", std::nullopt, fs::path("/data/in"), on, false},
        {"its own folder with a trailing slash", std::nullopt, fs::path("/data/in/"), on, false},
        {"its own folder with a . component", std::nullopt, fs::path("/data/./in"), on, false},
        {"its own folder ending in .", std::nullopt, fs::path("/data/in/."), on, false},
        {"a flat choice of false", false, fs::path("/data/out"), on, false},
        {"flat", true, fs::path("/data/out"), on, false},
        {"the setting off", std::nullopt, fs::path("/data/out"), off, false},
        {"no folder known", std::nullopt, std::nullopt, on, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_opens_when_done(archive, c.flat, c.folder, c.settings), c.opens) << c.what;
    // The parent path of "a.zip" is empty, and an empty parent is not taken to be the same folder
    // as ".", so the result opens.
    EXPECT_TRUE(extract_opens_when_done("a.zip", std::nullopt, fs::path("."), on)) << "an archive without a parent";
}

// ---- Starting

TEST_F(ExtractStart, ARefusedStartAnswersTheErrorAndRegistersNothing) {
    // With flat set and no destDir, the request can only succeed through a settings folder, and
    // the default settings supply none.
    const auto reply = rig.call("extract_start", {{"path", (in / "a.zip").string()}, {"flat", true}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, R"({"code":"INVALID_ARGUMENT","message":"invalid argument: no destination folder given"})");
    EXPECT_TRUE(reply.events.empty());
    // Running and waiting are checked separately, since a start that went wrong could have left a
    // job in either place.
    EXPECT_EQ(scheduler_running_count(rig.jobs()), 0u);
    EXPECT_TRUE(scheduler_waiting_ids(rig.jobs()).empty());
}

TEST_F(ExtractStart, AMissingPathIsTheShellsRefusal) {
    const auto reply = rig.call("extract_start", {{"destDir", out.string()}});
    EXPECT_FALSE(reply.ok);
    // A refusal by the command itself is a JSON object with a code, as in the test above. Here the
    // arguments fail before the command runs, so the text is plain and only has to mention the
    // missing "path".
    EXPECT_FALSE(reply.text.starts_with("{")) << reply.text;
    EXPECT_NE(reply.text.find("path"), std::string::npos) << reply.text;
    EXPECT_EQ(scheduler_running_count(rig.jobs()), 0u);
}

TEST_F(ExtractStart, ATypedPasswordStartsBesideTheRunningJobAndNeverReachesTheQueueFile) {
    // Takes the slot first. Without a running job neither start below would have to wait, and the
    // test could not tell the two kinds apart.
    const std::string held = hold();
    const fs::path archive = seven_zip(in / "typed.7z", "typed-pw");

    const std::string typed = start("extract_start", {{"path", archive.string()}, {"manualPassword", "typed-pw"}});
    const auto done = end_of(typed);
    EXPECT_EQ(done.name, "job://done") << done.text;
    EXPECT_FALSE(has_event(typed, "job://queued"));
    EXPECT_TRUE(end_in(rig.events(), held) == std::nullopt) << "the held job still runs";
    // The file is read after the typed job has ended, while the held one still runs, so the typed
    // request has left no record there.
    EXPECT_TRUE(queue_file().empty());

    // Without a password the same request waits, kept in the file with its destDir as given.
    const std::string waiting = start("extract_start", {{"path", archive.string()}, {"destDir", ""}});
    EXPECT_TRUE(has_event(waiting, "job://queued"));
    const auto records = queue_file();
    ASSERT_EQ(records.size(), 1u);
    // The empty destDir stays an empty text in the record and is not turned into "absent"; that
    // rule is applied when the place is worked out, not when the request is stored.
    EXPECT_EQ(records[0].replay, Replay(ReplayExtract{.path = archive.string(), .dest_dir = "", .flat = std::nullopt}));

    release(held);
    // The first extraction used the right password but did not add it to the ledger, so the second
    // run on the same archive finds none. This error can only come from a job that really ran.
    EXPECT_EQ(end_of(waiting).payload["code"], "NO_PASSWORD") << "it ran once the slot was free";
    EXPECT_TRUE(queue_file().empty());
}

// ---- The job

TEST_F(ExtractJobs, APasswordFoundByStampOrFingerprintIsMarkedUsedAndNothingIsKept) {
    // The last argument decides whether the archive is stamped, and the returned record id is what
    // the outcome has to name. The unstamped archive can only be matched by its fingerprint.
    const std::string stamped = compress(in / "stamped.zip", "stamp pw", true);
    const std::string unstamped = compress(in / "plain.zip", "print pw", false);
    struct Case {
        fs::path archive;
        std::string record;
        std::string matched;
    };
    for (const auto& c : {Case{in / "stamped.zip", stamped, "ledger_by_stamp"},
                          Case{in / "plain.zip", unstamped, "ledger_by_fingerprint"}}) {
        SCOPED_TRACE(c.matched);
        const std::string id = start("extract_start", {{"path", c.archive.string()}, {"destDir", out.string()}});
        const auto end = end_of(id);
        ASSERT_EQ(end.name, "job://done") << end.text;
        const json& outcome = end.payload["outcome"];
        EXPECT_EQ(outcome["matched"], c.matched);
        EXPECT_EQ(outcome["record_id"], c.record);
        EXPECT_TRUE(outcome["ledger_source"].is_null());
        EXPECT_TRUE(outcome["encrypted"].get<bool>());
        // The keys must be missing altogether, not present with null: contains() would be true for
        // a null value.
        EXPECT_FALSE(outcome.contains("save_token"));
        EXPECT_FALSE(outcome.contains("save_pending"));
        // A fresh record starts at 0, so 1 means the extraction counted its password exactly once.
        EXPECT_EQ(value("SELECT use_count FROM records WHERE id=?1", c.record), "1");
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM records"), "2") << "nothing was added";
    EXPECT_TRUE(rig.state().extract_saves.size(rig.clock()) == 0);
}

// Returns void because the ASSERT macros leave the function with a plain return. They end only
// this helper, so each test below calls it as its single statement.
void ExtractJobs::typed_with(RememberMode remember) {
    const fs::path snapshots = tmp / "snapshots";
    fs::create_directories(snapshots);
    // The settings must be in place before the job starts. The backup folder serves as a probe: a
    // snapshot appears there when the ledger gains a record, so an empty folder shows that nothing
    // was written.
    change_settings([&](Settings& s) {
        s.extract.remember = remember;
        s.backup.auto_dir = snapshots;
    });
    const fs::path archive = seven_zip(in / "typed.7z", "typed pw");
    const std::string id = start("extract_start", {{"path", archive.string()}, {"destDir", out.string()},
                                                   {"manualPassword", "typed pw"}});
    const auto end = end_of(id);
    ASSERT_EQ(end.name, "job://done") << end.text;
    const json& outcome = end.payload["outcome"];
    EXPECT_EQ(outcome["matched"], "manual");
    // Read once the job has ended and before anything answers the token, so the rows show what the
    // job alone has written.
    const auto rows = query("SELECT id, kind, password, source_path FROM records", 4);

    switch (remember) {
    case RememberMode::auto_:
        ASSERT_EQ(rows.size(), 1u);
        // The outcome names the new record directly, so no token is needed to answer for it later.
        EXPECT_EQ(outcome["record_id"], rows[0][0]);
        EXPECT_EQ(rows[0][1], "extracted");
        EXPECT_EQ(rows[0][2], "typed pw");
        EXPECT_EQ(rows[0][3], archive.string());
        EXPECT_FALSE(outcome.contains("save_token"));
        EXPECT_EQ(names_in(snapshots).size(), 1u) << "one snapshot for the new record";
        break;
    case RememberMode::ask:
        EXPECT_TRUE(rows.empty());
        EXPECT_TRUE(outcome["record_id"].is_null());
        EXPECT_EQ(outcome["save_pending"], true);
        ASSERT_TRUE(outcome["save_token"].is_string());
        // The ASSERT above guards the string access. The clock is passed in because an entry
        // counts as present only while it has not expired.
        EXPECT_TRUE(rig.state().extract_saves.contains(rig.clock(), *Uuid::parse(outcome["save_token"].get<std::string>())));
        EXPECT_TRUE(names_in(snapshots).empty()) << "nothing changed yet";
        break;
    // Differs from ask only in the missing keys: the password was used, but nobody is offered the
    // chance to keep it.
    case RememberMode::never:
        EXPECT_TRUE(rows.empty());
        EXPECT_TRUE(outcome["record_id"].is_null());
        EXPECT_FALSE(outcome.contains("save_pending"));
        EXPECT_FALSE(outcome.contains("save_token"));
        EXPECT_TRUE(names_in(snapshots).empty());
        break;
    }
}

TEST_F(ExtractJobs, ATypedPasswordWithRememberAskWaitsUnderASaveToken) { typed_with(RememberMode::ask); }
TEST_F(ExtractJobs, ATypedPasswordWithRememberAutoIsKeptAtOnce) { typed_with(RememberMode::auto_); }
TEST_F(ExtractJobs, ATypedPasswordWithRememberNeverIsDropped) { typed_with(RememberMode::never); }

TEST_F(ExtractJobs, TheSaveTokenComesLastAfterSavePending) {
    const fs::path archive = seven_zip(in / "order.7z", "pw order");
    const std::string id = start("extract_start", {{"path", archive.string()}, {"manualPassword", "pw order"}});
    const auto end = end_of(id);
    ASSERT_EQ(end.name, "job://done") << end.text;
    const std::string token = end.payload["outcome"]["save_token"].get<std::string>();
    // The order has to be read from the raw text, because nlohmann::json sorts object keys when it
    // parses and the payload would hide it.
    const std::string& text = end.text;
    const auto renamed = text.find(R"("renamed":[])");
    // The closing brace straight after the token is what proves it is the last member; a field
    // added behind it would make this search fail.
    const auto pending = text.find(R"(,"save_pending":true,"save_token":")" + token + R"("})");
    ASSERT_NE(renamed, std::string::npos) << text;
    ASSERT_NE(pending, std::string::npos) << text;
    EXPECT_LT(renamed, pending);
    EXPECT_EQ(text.find("conflicts"), std::string::npos) << "no conflict counted";
}

TEST_F(ExtractJobs, AJobQueuedWhileLockedFailsWhereTheLedgerHoldsACandidateEvenInAnUnlockedPeriod) {
    compress(in / "stamped.zip", "stamp pw", true);
    // The order matters: the slot is taken while the lock is still off, then the lock goes on, and
    // only then is the job queued behind the held one.
    const std::string held = hold();
    ASSERT_TRUE(rig.set_lock(true).ok());
    // The start itself is no refusal: the job learns of the lock.
    const std::string id = start("extract_start", {{"path", (in / "stamped.zip").string()}, {"destDir", out.string()}});
    EXPECT_TRUE(has_event(id, "job://queued"));
    // The unlocked period begins after the job was queued and before it runs, so it covers the run
    // and must still not help.
    lock_grace_start(rig.state(), -1);
    release(held);
    const auto end = end_of(id);
    EXPECT_EQ(end.name, "job://error");
    EXPECT_EQ(end.payload["code"], "LEDGER_LOCKED") << end.text;
    // The failure comes before the password is used: the count stays at 0, and the only folder in
    // out belongs to the held job.
    EXPECT_EQ(value("SELECT use_count FROM records"), "0");
    EXPECT_EQ(names_in(out), std::vector<std::string>{"held"});
}

TEST_F(ExtractJobs, AJobQueuedWhileLockedRunsOpenWhenTheLockWentOffMeanwhile) {
    const std::string record = compress(in / "stamped.zip", "stamp pw", true);
    const std::string held = hold();
    ASSERT_TRUE(rig.set_lock(true).ok());
    const std::string id = start("extract_start", {{"path", (in / "stamped.zip").string()}, {"destDir", out.string()}});
    EXPECT_TRUE(has_event(id, "job://queued"));
    // Unlike the unlocked period in the test above, switching the lock off does help the waiting
    // job. It has to happen before release(), since that lets the job run.
    ASSERT_TRUE(rig.set_lock(false).ok());
    release(held);
    const auto end = end_of(id);
    ASSERT_EQ(end.name, "job://done") << end.text;
    EXPECT_EQ(end.payload["outcome"]["matched"], "ledger_by_stamp");
    EXPECT_EQ(end.payload["outcome"]["record_id"], record);
}

TEST_F(ExtractJobs, AFileWithoutArchiveStructureFailsWithWhatItWasIdentifiedAs) {
    const fs::path text = write("in/notes.txt", "just some words, no archive here\n");
    const std::string id = start("extract_start", {{"path", text.string()}, {"destDir", out.string()}});
    const auto end = end_of(id);
    ASSERT_EQ(end.name, "job://error");
    EXPECT_EQ(end.payload["code"], "UNSUPPORTED_ARCHIVE") << end.text;
    EXPECT_EQ(end.payload["reason"], "unrecognized");
    ASSERT_TRUE(end.payload["identified"].is_object()) << end.text;
    // Only the start of the added part is checked, so the wording of the identification itself may
    // change freely.
    EXPECT_NE(end.payload["message"].get<std::string>().find("(identified as"), std::string::npos) << end.text;
    // The failed job must not leave behind the folder it would have extracted into.
    EXPECT_TRUE(names_in(out).empty());
}

TEST_F(ExtractJobs, MissingInputsEndTheJobWithTheirCode) {
    const fs::path archive = seven_zip(in / "there.zip", "");
    struct Case {
        const char* what;
        json args;
        std::string code;
        std::string message;
    };
    // The last two rows name different folders: a flat destination must exist itself, while for an
    // exact dest its parent must. For out/no/such the message therefore names out/no.
    const std::vector<Case> cases{
        {"no archive", {{"path", (in / "gone.zip").string()}}, "INPUT_NOT_FOUND",
         "input not found: " + (in / "gone.zip").string()},
        {"a folder as the archive", {{"path", in.string()}}, "INPUT_NOT_FOUND", "input not found: " + in.string()},
        {"a flat destination that is gone",
         {{"path", archive.string()}, {"destDir", (out / "gone").string()}, {"flat", true}},
         "INVALID_ARGUMENT",
         "invalid argument: destination folder does not exist: " + (out / "gone").string()},
        {"a destination under a missing folder", {{"path", archive.string()}, {"dest", (out / "no/such").string()}},
         "INVALID_ARGUMENT", "invalid argument: destination folder does not exist: " + (out / "no").string()},
    };
    // start() goes through in each row and the error arrives as the end of the job, so missing
    // files are found by the job and not by the command.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto end = end_of(start("extract_start", c.args));
        EXPECT_EQ(end.name, "job://error");
        EXPECT_EQ(end.payload["code"], c.code) << end.text;
        EXPECT_EQ(end.payload["message"], c.message);
    }
    EXPECT_TRUE(fs::exists(archive)) << "the input is never changed";
    // Missing destination folders are reported, not created.
    EXPECT_TRUE(names_in(out).empty());
}

TEST_F(ExtractJobs, AFolderResultIsOpenedAndAnythingElseRevealed) {
    const fs::path folder_archive = seven_zip(in / "folder.zip", "");
    const auto folder_end = end_of(start("extract_start", {{"path", folder_archive.string()}, {"destDir", out.string()}}));
    ASSERT_EQ(folder_end.name, "job://done") << folder_end.text;
    const fs::path dest = folder_end.payload["outcome"]["dest"].get<std::string>();
    EXPECT_TRUE(fs::is_directory(dest));
    // Compared with the dest the job reported, which is the folder made for this archive and not
    // out itself.
    EXPECT_EQ(opened_folders(), std::vector<fs::path>{dest});
    EXPECT_TRUE(services->revealed.empty());

    // A result that is no folder is shown in its folder.
    const fs::path file = write("out/single.txt", "one file\n");
    // Called directly, without a job, to reach the cases a normal extraction into a folder does
    // not produce. A path that no longer exists is revealed as well, not dropped.
    extract_show_result(rig.state(), file);
    extract_show_result(rig.state(), out / "gone");
    EXPECT_EQ(services->revealed, (std::vector<fs::path>{file, out / "gone"}));
    EXPECT_EQ(opened_folders().size(), 1u);

    // Into the archive's own folder nothing is opened.
    const auto beside = end_of(start("extract_start", {{"path", folder_archive.string()}, {"destDir", in.string() + "/"}}));
    ASSERT_EQ(beside.name, "job://done") << beside.text;
    EXPECT_EQ(opened_folders().size(), 1u);
}

// ---- The answers to a pending save

class PendingSaves : public OperationRig {
protected:
    // An extraction with a typed password and remember "ask": its token.
    std::string pending(const std::string& name = "typed.7z") {
        // Each name gives an archive of its own, so one test can hold several tokens at once.
        const fs::path archive = seven_zip(in / name, "keep me");
        // No setting is changed here: the token depends on "ask" being the default for remember.
        const auto end = end_of(start("extract_start", {{"path", archive.string()}, {"manualPassword", "keep me"}}));
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(end.name, "job://done") << end.text;
        // An outcome without the key gives an empty text, which the caller can check, instead of
        // an exception.
        return end.payload["outcome"].value("save_token", "");
    }
    std::string answer(std::string_view command, const std::string& token, bool save) {
        const auto reply = rig.call(command, {{"token", token}, {"save", save}});
        EXPECT_TRUE(reply.ok) << reply.text;
        // This is the raw JSON: "null" when nothing was kept, otherwise the record id inside its
        // quotes. Callers compare with these forms.
        return reply.text;
    }
};

TEST_F(PendingSaves, KeepWritesTheTypedPasswordOnceAndTheTokenIsSpent) {
    const std::string token = pending();
    ASSERT_FALSE(token.empty());
    const std::string kept = answer("extracted_save", token, true);
    const auto rows = query("SELECT id, kind, password, use_count, label FROM records", 5);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(kept, "\"" + rows[0][0] + "\"");
    EXPECT_EQ(rows[0][1], "extracted");
    EXPECT_EQ(rows[0][2], "keep me");
    // The extraction that came before the save counts as the first use, so the record does not
    // start at 0.
    EXPECT_EQ(rows[0][3], "1");
    EXPECT_EQ(rows[0][4], "typed.7z");

    EXPECT_EQ(answer("extracted_save", token, true), "null") << "a token answers once";
    EXPECT_EQ(value("SELECT COUNT(*) FROM records"), "1");
}

TEST_F(PendingSaves, DontKeepDropsTheEntryAndWritesNothing) {
    const std::string token = pending();
    // Null is the normal answer to declining. That the token was spent by it shows in the next
    // line, where asking to keep comes too late.
    EXPECT_EQ(answer("extracted_save", token, false), "null");
    EXPECT_EQ(answer("extracted_save", token, true), "null");
    EXPECT_EQ(value("SELECT COUNT(*) FROM records"), "0");
}

TEST_F(PendingSaves, UnknownTokensAnswerNull) {
    // A well-formed token that nobody issued is answered with null and is no error, the same as
    // for a spent one.
    EXPECT_EQ(answer("extracted_save", Uuid::new_v4().value().to_string(), true), "null");
    EXPECT_EQ(answer("pdf_password_save", Uuid::new_v4().value().to_string(), true), "null");
    // Goes around answer(), which expects success: a text that is no UUID already fails as an
    // argument.
    const auto reply = rig.call("extracted_save", {{"token", "not a token"}, {"save", true}});
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.text.starts_with("{")) << "the shell refuses it: " << reply.text;
}

TEST_F(PendingSaves, AnEntryIsGoneSixHundredSecondsAfterTheJob) {
    // Both tokens are issued before the clock is moved by hand, so they share one age, and the
    // names only tell which is answered in time.
    const std::string young = pending("young.7z");
    const std::string old = pending("old.7z");
    rig.clock().advance(std::chrono::seconds(599));
    EXPECT_NE(answer("extracted_save", young, true), "null") << "599 s is still in time";
    // 599 + 1 = 600, so the limit itself is already too late.
    rig.clock().advance(std::chrono::seconds(1));
    EXPECT_EQ(answer("extracted_save", old, true), "null");
    EXPECT_EQ(value("SELECT COUNT(*) FROM records"), "1") << "only the young one was kept";
    // Both entries are gone for different reasons: one was answered, the other expired.
    EXPECT_EQ(rig.state().extract_saves.size(rig.clock()), 0u);
}

TEST_F(PendingSaves, AnExtractionTokenMeansNothingToThePdfAnswer) {
    const std::string token = pending();
    // The wrong command must neither find the token nor spend it; the next line depends on the
    // entry having survived.
    EXPECT_EQ(answer("pdf_password_save", token, true), "null");
    EXPECT_NE(answer("extracted_save", token, true), "null") << "still pending in its own map";
}

} // namespace
} // namespace kesra::app
