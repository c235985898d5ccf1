// Compress and compress-each from the window in process, over a real ledger: the refusals that
// register nothing, the queue with its file, the jobs' outcomes checked against 7zz, the batch's
// items, its cancellation and its one snapshot, the restart of a stored request, the items of a
// compress-each start.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "commands/compress.hpp"
#include "jobs/interrupted.hpp"
#include "jobs/job_events.hpp"
#include "jobs/queue_file.hpp"
#include "jobs/registry.hpp"
#include "kesra/extract.hpp"
#include "kesra/ledger_query.hpp"
#include "kesra/wire.hpp"
#include "linux_menu/menu_model.hpp"
#include "support/desktop_session.hpp"
#include "support/file_bytes.hpp"
#include "support/pdf_samples.hpp"
#include "support/protect_rig.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ProtectRig;
using test::run_command;

// "7zz t" of the archive with the password: true when every entry checks.
::testing::AssertionResult seven_zip_tests(const fs::path& archive, const std::string& password) {
    // Password and path both pass through shell_quote because the command is one shell string. 7zz
    // takes the password directly after -p with no space. An archive without encryption passes
    // whatever password is given, which is why later tests hand in "unused".
    const auto run = run_command("7zz t -p" + shell_quote(password) + " " + shell_quote(archive.string()));
    // Exit status and the success line must both agree before the archive counts as sound.
    if (run.status == 0 && run.output.find("Everything is Ok") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << run.output;
}

using CompressStart = ProtectRig;
using CompressJobs = ProtectRig;

// Each request must be answered with an exact text, and afterwards the events, the snapshot, the
// scheduler and the disk are searched for traces of a job. One job registered by mistake in some
// row therefore fails the checks at the end, not the row itself.
TEST_F(CompressStart, RefusalsAnswerTheirRecordAndRegisterNothing) {
    // The missing-password text follows the user's language, so the language is pinned before
    // comparing English literals.
    change_settings([](Settings& s) { s.ui.language = UiLanguage::en; });
    // The link created next points at this existing file, so its refusal comes from being a link
    // and not from a missing target.
    const auto file = files.write("in/a.txt", "alpha");
    fs::create_symlink(file, files / "in/link.txt");
    const auto pdf = files.write("in/a.pdf", "%PDF-1.4\n");
    const std::string missing = (files / "in/missing.txt").string();
    struct Case {
        std::string command;
        json args;
        std::string text;
    };
    // This prefix leaves the message string and the object open; each row using it has to end with
    // a closing quote and brace.
    const std::string ia = R"({"code":"INVALID_ARGUMENT","message":"invalid argument: )";
    // Two shapes of refusal appear here. A request that decodes but cannot be carried out answers
    // an object with code and message; arguments that do not decode, such as length -1 or opts 3,
    // answer a bare JSON string naming the command. Fixed mode is also tried in two spellings,
    // "fixed" and {"fixed": null}, which must be refused alike.
    const std::vector<Case> cases = {
        {"compress_start", {{"paths", json::array()}, {"opts", json::object()}}, ia + R"(no input given"})"},
        {"compress_each_start", {{"paths", json::array()}, {"opts", json::object()}}, ia + R"(no input given"})"},
        {"compress_each_start",
         {{"paths", {file}}, {"opts", {{"output", ""}}}},
         ia + R"(one exact output path cannot take one ZIP per item"})"},
        {"compress_start",
         {{"paths", {file}}, {"opts", {{"mode", "fixed"}}}},
         ia + R"(No default password is set. Enter one under Compress in Settings"})"},
        {"compress_each_start",
         {{"paths", {file}}, {"opts", {{"mode", {{"fixed", nullptr}}}}}},
         ia + R"(No default password is set. Enter one under Compress in Settings"})"},
        {"compress_start",
         {{"paths", {file.string(), missing}}, {"opts", {{"mode", "none"}}}},
         R"({"code":"INPUT_NOT_FOUND","message":"input not found: )" + missing + R"("})"},
        {"compress_start",
         {{"paths", {(files / "in/link.txt").string()}}, {"opts", {{"mode", "none"}}}},
         ia + "input is a symbolic link or junction: " + (files / "in/link.txt").string() + R"("})"},
        {"pdf_protect_start", {{"paths", json::array()}, {"opts", json::object()}}, ia + R"(no input given"})"},
        {"pdf_protect_start",
         {{"paths", {pdf}}, {"opts", {{"mode", "fixed"}}}},
         ia + R"(No default password is set. Enter one under Compress in Settings"})"},
        {"compress_start",
         {{"paths", {file}}, {"opts", {{"length", -1}}}},
         R"("invalid args `opts` for command `compress_start`: invalid type: integer -1, expected u64")"},
        {"compress_each_start",
         {{"paths", {file}}},
         R"("invalid args `opts` for command `compress_each_start`: command compress_each_start missing required key opts")"},
        {"pdf_protect_start",
         {{"paths", {pdf}}, {"opts", 3}},
         R"("invalid args `opts` for command `pdf_protect_start`: invalid type: integer 3, expected struct PdfOpts")"},
    };
    for (const auto& c : cases) {
        // The rows share the same check lines, so the trace is what tells which row failed.
        SCOPED_TRACE(c.command + " " + c.args.dump());
        const auto reply = rig.call(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, c.text);
    }
    // A template the naming rules refuse is refused before the job, with the check's own text.
    const auto bad_template = rig.call("pdf_protect_start", {{"paths", {pdf}}, {"opts", {{"name_template", "{nam"}}}});
    EXPECT_FALSE(bad_template.ok);
    EXPECT_EQ(json::parse(bad_template.text).value("code", ""), "INVALID_ARGUMENT");
    // Just the code and one phrase are matched here, which leaves the rest of the naming check's
    // wording free to change.
    EXPECT_NE(bad_template.text.find("file name template"), std::string::npos) << bad_template.text;

    for (const auto& e : rig.events())
        EXPECT_NE(e.name.rfind("job://", 0), 0u) << e.name << " " << e.payload;
    EXPECT_EQ(rig.call("jobs_snapshot").text, "[]");
    EXPECT_EQ(scheduler_running_count(rig.jobs()), 0u);
    EXPECT_TRUE(scheduler_waiting_ids(rig.jobs()).empty());
    EXPECT_FALSE(fs::exists(queue_file_path(rig.state().data_dir_path)));
}

// The same arguments are sent three times; between the calls just the language and the stored
// passwords change, so any difference in the answer comes from the settings.
TEST_F(CompressStart, FixedModeUsesTheStoredPasswordAndItsAbsenceSpeaksTheUsersLanguage) {
    const auto file = files.write("in/a.txt", "alpha");
    const json args = {{"paths", {file}}, {"opts", {{"mode", "fixed"}}}};
    change_settings([](Settings& s) { s.ui.language = UiLanguage::ja; });
    EXPECT_EQ(rig.call("compress_start", args).text,
              R"({"code":"INVALID_ARGUMENT","message":"invalid argument: )"
              R"(既定のパスワードが設定されていません。設定の「圧縮」で入力してください"})");
    change_settings([](Settings& s) { s.ui.language = UiLanguage::en; });
    EXPECT_EQ(
        rig.call("compress_start", args).text,
        R"({"code":"INVALID_ARGUMENT","message":"invalid argument: No default password is set. Enter one under Compress in Settings"})");

    // Two different values are stored so that the choice shows: the archive must open with the one
    // stored under false. If the later call replaced the first value, or the job read the other
    // one, the 7zz check below would fail.
    set_default_password(false, "Stored-zip-Pw4");
    set_default_password(true, "Not-this-one-5");
    const auto id = id_of(rig.call("compress_start", args));
    const auto end = end_of(id);
    ASSERT_TRUE(end);
    ASSERT_EQ((*end)["event"], "job://done") << end->dump();
    EXPECT_TRUE(seven_zip_tests((*end)["outcome"]["output"].get<std::string>(), "Stored-zip-Pw4"));
}

// A job that holds the one slot until the test lets it end.
struct Held {
    // If a failed ASSERT leaves the test early, destroying this promise makes the shared state
    // ready with a broken-promise error. The job's wait() then returns, so the held job does not
    // block for good.
    std::promise<void> release;
    // Must stay below release, because members are initialised in declaration order and this one
    // calls release.get_future(). A shared_future is copyable, so the job's lambda can own its
    // copy and does not depend on the lifetime of Held.
    std::shared_future<void> released = release.get_future().share();
};

// The holder occupies the slot first, then one request has to queue and another, with a typed
// password, has to finish while the slot is still taken. Releasing the holder comes last; doing it
// earlier would let the queued job run and make the checks on the file depend on timing.
TEST_F(CompressStart, AQueuedRequestWaitsInTheQueueFileAndATypedPasswordRunsAtOnce) {
    Held held;
    const Uuid holder = *Uuid::new_v4();
    // The holder carries no replay request, and the file text expected below lists the compress
    // record alone.
    jobs_register(rig.state(),
                  JobRequest{.id = holder,
                             .kind = "extract",
                             .replay = std::nullopt,
                             .start_at_once = false,
                             .body = [released = held.released](JobEvents&, const JobContext&) -> JobOutcome {
                                 // The wait does not look at a cancel flag, so this job ends
                                 // through the promise and not by cancellation.
                                 released.wait();
                                 return *extract_report_to_json(ExtractReport{});
                             }});
    const auto file = files.write("in/a b.txt", "alpha");
    const auto queued = rig.call(
        "compress_start", {{"paths", {file}}, {"opts", {{"mode", "none"}, {"note", "for Ann"}, {"level", "max"}}}});
    const auto queued_id = id_of(queued);
    bool announced = false;
    // The payload is compared as raw text, so an additional key in the event would also fail.
    for (const auto& e : queued.events)
        announced = announced || (e.name == "job://queued" && e.payload == R"({"job_id":")" + queued_id + R"("})");
    EXPECT_TRUE(announced);

    const fs::path queue = queue_file_path(rig.state().data_dir_path);
    const std::string written = test::slurp(queue);
    // The acceptance time cannot be known beforehand, so it is read out of the file and put back
    // into the expected text. The raw string needs the "re" delimiter because the pattern itself
    // contains a parenthesis followed by a quote, which would end a plain raw literal.
    std::smatch at;
    ASSERT_TRUE(std::regex_search(written, at, std::regex(R"re("accepted_at":"([^"]+)")re"))) << written;
    // The comparison is byte for byte, key order included. Options the request did not set are
    // stored as null, so a new option changes this text even when nobody uses it.
    EXPECT_EQ(written, R"([{"v":1,"replay":{"kind":"compress","paths":[")" + file.string() +
                           R"("],"opts":{"exclude_lookalikes":null,"length":null,"level":"max","mode":"none",)"
                           R"("name_template":null,"note":"for Ann","out_dir":null,"output":null,"purge":null,)"
                           R"("stamp":null,"symbols":null,"verify":null}},"accepted_at":")" +
                           at[1].str() + R"("}])");

    // A typed password never waits and never reaches the file.
    fs::create_directories(files / "typed");
    const auto typed = rig.call(
        "compress_start",
        {{"paths", {file}},
         {"opts", {{"mode", "manual"}, {"manual_password", "Typed-Pw-77"}, {"out_dir", (files / "typed").string()}}}});
    const auto typed_id = id_of(typed);
    for (const auto& e : typed.events)
        EXPECT_NE(e.name, "job://queued");
    // The holder still has the slot at this point, so reaching an end at all shows that the typed
    // request did not wait for it.
    const auto typed_end = end_of(typed_id);
    ASSERT_TRUE(typed_end);
    EXPECT_EQ((*typed_end)["event"], "job://done") << typed_end->dump();
    EXPECT_TRUE(seven_zip_tests((*typed_end)["outcome"]["output"].get<std::string>(), "Typed-Pw-77"));
    // An unchanged file shows that neither the typed password nor a record of its job was written,
    // not even with the password removed.
    EXPECT_EQ(test::slurp(queue), written);
    EXPECT_EQ(scheduler_waiting_ids(rig.jobs()), std::vector<Uuid>{*Uuid::parse(queued_id)});

    // Ends the holder, which frees the slot for the queued request.
    held.release.set_value();
    const auto end = end_of(queued_id);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["event"], "job://done") << end->dump();
    // Once the last waiting record has gone, the file itself is removed; it does not stay behind
    // as an empty list.
    EXPECT_FALSE(fs::exists(queue));
    bool started = false;
    for (const auto& e : events_named("job://started"))
        started = started || e.value("job_id", "") == queued_id;
    EXPECT_TRUE(started);
}

// Nothing set up yet: no settings file at all.
class FreshDataFolder : public ProtectRig {
protected:
    // Replaces the fixture's own SetUp without calling it, so that none of its preparation touches
    // the data folder. A fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(rig.error(), ""); }

    // kesra-zip-cli over the rig's data folder and keyring.
    test::CommandResult cli(const std::string& args) {
        // The variable is set in front of the command and so applies to that one process. args is
        // appended as it stands, so callers must quote paths themselves, as the compress call
        // below does.
        return run_command("KESRAZIP_DATA_DIR=" + shell_quote(rig.state().data_dir_path.string()) + " " +
                           shell_quote(KESRA_CLI_APP) + " " + args);
    }
};

// The first archive of a new user has a password, and the command-line program on the same folder
// gives it back and protects its own archives too.
TEST_F(FreshDataFolder, TheDefaultsMakeAnEncryptedArchiveWhosePasswordTheCliReveals) {
    // Guards the premise: with a settings file present, the checks below would no longer be about
    // the built-in defaults.
    ASSERT_FALSE(fs::exists(rig.state().data_dir_path / "settings.json"));
    EXPECT_EQ(json::parse(rig.call("settings_get").text)["password"]["mode"], "random");
    const auto file = files.write("in/first.txt", "the first file");
    // Empty options leave each choice to the defaults, so the encryption checked below comes from
    // the random mode seen above.
    const auto end = end_of(id_of(rig.call("compress_start", {{"paths", {file}}, {"opts", json::object()}})));
    ASSERT_TRUE(end);
    ASSERT_EQ((*end)["event"], "job://done") << end->dump();
    const auto& outcome = (*end)["outcome"];
    EXPECT_EQ(outcome["encrypted"], true);
    EXPECT_EQ(outcome["password_generated"], true);
    const std::string id = outcome["id"].get<std::string>();
    const std::string password = record_password(id);
    // Twenty characters is the default length; a request with its own length is checked in a later
    // test.
    EXPECT_EQ(password.size(), 20u);
    EXPECT_TRUE(seven_zip_tests(outcome["output"].get<std::string>(), password));

    const auto revealed = cli("reveal " + id);
    ASSERT_EQ(revealed.status, 0) << revealed.output;
    // The output must be the password and one newline, nothing more, so that it can be used
    // directly by a script.
    EXPECT_EQ(revealed.output, password + "\n");

    const auto second = files.write("in/second.txt", "the second file");
    // No password option is passed, so the encryption has to come from the same defaults the
    // window used.
    const auto made = cli("--json compress -i " + shell_quote(second.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(json::parse(made.output)["encrypted"], true) << made.output;
}

TEST_F(CompressJobs, DoneCarriesTheReportAndTheArchiveOpensWithTheRecordsPassword) {
    files.write("tree/a.txt", "alpha");
    files.write("tree/sub/b.txt", std::string(5000, 'b'));
    fs::create_directories(files / "out");
    const auto reply = rig.call(
        "compress_start",
        {{"paths", {(files / "tree").string()}},
         {"opts",
          {{"mode", "random"}, {"length", 24}, {"out_dir", (files / "out").string()}, {"name_template", "{name}"}}}});
    const auto id = id_of(reply);
    const auto end = end_of(id);
    ASSERT_TRUE(end);
    ASSERT_EQ((*end)["event"], "job://done") << end->dump();
    EXPECT_EQ((*end)["kind"], "compress");
    const auto& outcome = (*end)["outcome"];
    EXPECT_EQ(outcome["output"], (files / "out/tree.zip").string());
    // Folders count as entries: tree, tree/a.txt, tree/sub and tree/sub/b.txt make four.
    EXPECT_EQ(outcome["entries"], 4);
    // Just file contents count: 5 bytes of "alpha" plus 5000 bytes of 'b' give 5005.
    EXPECT_EQ(outcome["bytes_in"], 5005);
    EXPECT_EQ(outcome["password_generated"], true);
    EXPECT_EQ(outcome["encrypted"], true);
    EXPECT_EQ(outcome["verified"], true);
    EXPECT_TRUE(outcome["purge"].is_null());
    // Pins the number of keys in the report, so adding or dropping a field has to be a deliberate
    // change here too.
    EXPECT_EQ(outcome.size(), 11u);
    const std::string password = record_password(outcome["id"].get<std::string>());
    EXPECT_EQ(password.size(), 24u);
    EXPECT_TRUE(seven_zip_tests(files / "out/tree.zip", password));
    // The counter-check: it shows that the archive really is encrypted and that the helper can
    // tell a wrong password.
    EXPECT_FALSE(seven_zip_tests(files / "out/tree.zip", "not-the-password"));
    // The done event's text keeps the report's key order.
    for (const auto& e : rig.events()) {
        if (e.name == "job://done") {
            // The raw payload is searched because nlohmann::json sorts object keys when parsing,
            // so the parsed event cannot show that "id" comes first.
            EXPECT_NE(e.payload.find(R"("outcome":{"id":")"), std::string::npos) << e.payload;
        }
    }
}

// The link stands between two good files to show that the batch goes on after a failure. A single
// compress refuses the same link before any job exists; here the message becomes the item's error
// and the job still ends as done.
TEST_F(CompressJobs, EachReportsEveryItemInOrderAndALinkFailsAlone) {
    const auto a = files.write("in/a.txt", "alpha");
    const auto c = files.write("in/c.txt", "gamma");
    const auto link = files / "in/b-link.txt";
    fs::create_symlink(a, link);
    const auto reply = rig.call("compress_each_start",
                                {{"paths", {a.string(), link.string(), c.string()}}, {"opts", {{"mode", "none"}}}});
    const auto end = end_of(id_of(reply));
    ASSERT_TRUE(end);
    ASSERT_EQ((*end)["event"], "job://done") << end->dump();
    EXPECT_EQ((*end)["kind"], "compress_each");
    const auto& outcome = (*end)["outcome"];
    EXPECT_EQ(outcome["total"], 3);
    EXPECT_EQ(outcome["succeeded"], 2);
    EXPECT_EQ(outcome["failed"], 1);
    EXPECT_EQ(outcome["cancelled"], false);
    ASSERT_EQ(outcome["items"].size(), 3u);
    EXPECT_EQ(outcome["items"][0]["input"], a.string());
    // Outcome and error exclude each other: a finished item has a null error, a failed one a null
    // outcome.
    EXPECT_TRUE(outcome["items"][0]["error"].is_null());
    EXPECT_TRUE(seven_zip_tests(outcome["items"][0]["outcome"]["output"].get<std::string>(), "unused"));
    EXPECT_EQ(outcome["items"][1]["input"], link.string());
    EXPECT_TRUE(outcome["items"][1]["outcome"].is_null());
    EXPECT_EQ(outcome["items"][1]["error"],
              json({{"code", "INVALID_ARGUMENT"},
                    {"message", "invalid argument: input is a symbolic link or junction: " + link.string()}}));
    EXPECT_EQ(outcome["items"][2]["input"], c.string());
    // Without out_dir the ZIP lands in its input's folder; rfind at position 0 checks that prefix.
    EXPECT_EQ(outcome["items"][2]["outcome"]["output"].get<std::string>().rfind((files / "in").string(), 0), 0u);
    // The job's one progress total, then its end.
    const auto progress = events_named("job://progress");
    // Has to be fatal, since front() and back() on an empty vector are undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front()["total"], 3);
    // The failed link counts as done too, so progress reaches the total of 3 although two archives
    // were made.
    EXPECT_EQ(progress.back()["done"], 3);
}

// Raises the job's cancel flag when the batch names its second item.
class CancelAtSecond final : public JobReporter {
public:
    // Keeps a reference, so the control must outlive the reporter; the test declares the control
    // first for that reason.
    explicit CancelAtSecond(JobControl& control) : control_(control) {}
    void set_phase(JobPhase) override {}
    void set_total(std::uint64_t total) override { total_ = total; }
    void set_current(std::string_view) override {
        // The first item makes the count 1 and passes; the second makes it 2 and raises the flag,
        // after the item was named and before its work is over.
        if (++named_ == 2)
            control_.cancelled = true;
    }
    void advance(std::uint64_t n) override { done_ += n; }
    void candidate(std::uint64_t, std::uint64_t) override {}
    bool confirm_many(std::uint64_t, bool) override { return false; }
    ConflictAnswer conflict(std::string_view) override { return {}; }
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;

private:
    JobControl& control_;
    int named_ = 0;
};

// The batch is called directly on the test's thread, without the registry, so the cancellation
// falls at an exact point and the final counts do not depend on timing.
TEST_F(CompressJobs, EachCancelledDuringTheSecondItemKeepsTheFirstRecorded) {
    std::vector<fs::path> items;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        items.push_back(files.write(std::string("in/") + name, name));
    auto control = std::make_shared<JobControl>();
    CancelAtSecond reporter(*control);
    // The context shares the very control the reporter writes to; with a separate one the batch
    // would not see the cancellation.
    const JobContext context{.id = *Uuid::new_v4(), .kind = "compress_each", .after = {}, .control = control};
    auto outcome = run_compress_each(CompressEachJob{.ledger = std::get<LedgerHandle>(ledger_handle(rig.state())),
                                                     .items = items,
                                                     .request = {.mode = PasswordMode::none},
                                                     .password = std::nullopt,
                                                     .settings = app_settings(rig.state()),
                                                     .open_folder = std::nullopt},
                                     reporter, context);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ((*outcome)["total"], 3);
    // The interrupted item is neither a success nor a failure and gets no entry in items. Of the
    // three, one is listed, the second was cut off and the third did not start, while total still
    // says 3.
    EXPECT_EQ((*outcome)["succeeded"], 1);
    EXPECT_EQ((*outcome)["failed"], 0);
    EXPECT_EQ((*outcome)["cancelled"], true);
    ASSERT_EQ((*outcome)["items"].size(), 1u);
    EXPECT_EQ(reporter.total_, 3u);
    EXPECT_EQ(reporter.done_, 1u);
    const std::string first = (*outcome)["items"][0]["outcome"]["output"].get<std::string>();
    EXPECT_TRUE(fs::exists(first));
    auto guard = rig.ledger().ledger.lock();
    auto record =
        ledger_record_by_id(guard.conn(), *Uuid::parse((*outcome)["items"][0]["outcome"]["id"].get<std::string>()));
    // The lookup can succeed and still find nothing, so both layers are checked before the record
    // is dereferenced.
    ASSERT_TRUE(record.ok() && record->has_value());
    EXPECT_EQ((*record)->output_path, first);
    // Nothing of the second or third item was left behind.
    std::size_t zips = 0;
    // No out_dir was given, so any leftover archive would lie beside the inputs in this folder.
    for (const auto& e : fs::directory_iterator(files / "in"))
        zips += e.path().extension() == ".zip" ? 1 : 0;
    EXPECT_EQ(zips, 1u);
}

// A folder given as the one path is expanded into the files inside it, which makes ten items. The
// count of snapshots must be 1 afterwards, not 10, because the batch takes one for the whole run.
TEST_F(CompressJobs, EachOfTenItemsTakesOneSnapshotAfterTheLast) {
    const fs::path backups = files / "backups";
    change_settings([&](Settings& s) { s.backup.auto_dir = backups; });
    for (int i = 0; i < 10; ++i)
        files.write("ten/item" + std::to_string(i) + ".txt", "item " + std::to_string(i));
    fs::create_directories(files / "out");
    const auto end = end_of(
        id_of(rig.call("compress_each_start", {{"paths", {(files / "ten").string()}},
                                               {"opts", {{"mode", "none"}, {"out_dir", (files / "out").string()}}}})));
    ASSERT_TRUE(end);
    ASSERT_EQ((*end)["event"], "job://done") << end->dump();
    EXPECT_EQ((*end)["outcome"]["succeeded"], 10) << end->dump();
    EXPECT_EQ(test::snapshots_in(backups), 1u);
    // One compress job takes its own snapshot.
    const auto single = end_of(id_of(
        rig.call("compress_start", {{"paths", {(files / "ten/item0.txt").string()}}, {"opts", {{"mode", "none"}}}})));
    ASSERT_TRUE(single);
    // One from the batch plus one from the single job.
    EXPECT_EQ(test::snapshots_in(backups), 2u);
}

// The order of the setup matters. The file is written first, as an earlier run would have left it,
// then taken over into the state, and the starters are added before the rerun is asked for. A
// record without a starter would simply stay where it is and not be counted.
TEST_F(CompressJobs, TheRestartRunsTheStoredRequestAgain) {
    const auto file = files.write("in/a.txt", "alpha");
    fs::create_directories(files / "again");
    OrderedJson opts = OrderedJson::object();
    opts["mode"] = "none";
    opts["out_dir"] = (files / "again").string();
    opts["name_template"] = "{name}-again";
    const Waiting waiting{.replay = ReplayCompress{{file.string()}, opts}, .accepted_at = "2026-01-01T00:00:00Z"};
    OrderedJson bad = OrderedJson::object();
    // Mode names are case-sensitive: "random" is accepted elsewhere, the capital letter makes
    // these options unreadable.
    bad["mode"] = "Random";
    const Waiting unreadable{.replay = ReplayCompressEach{{file.string()}, bad}, .accepted_at = "2026-01-01T00:00:00Z"};
    queue_file_write(rig.state().data_dir_path, {waiting, unreadable});
    queued_work_take_over(rig.state());
    compress_starters_add(rig.job_hooks(), rig.launch_hooks());
    // The one that reads starts; the one whose options do not read starts nothing, is told and stays
    // in the file for a later try.
    const json rerun = json::parse(rig.call("queue_rerun").text);
    EXPECT_EQ(rerun["started"], 1);
    ASSERT_EQ(rerun["failed"].size(), 1u);
    EXPECT_EQ(rerun["failed"][0]["kind"], "compress_each");
    EXPECT_EQ(rerun["failed"][0]["path"], file.string());
    EXPECT_EQ(rerun["failed"][0]["code"], "INVALID_ARGUMENT");
    const auto kept = queue_file_load(rig.state().data_dir_path);
    // Fatal, because the next line indexes the first record.
    ASSERT_EQ(kept.records.size(), 1u);
    EXPECT_TRUE(kept.records[0] == unreadable);
    // The rerun answers with counts and no job id, so any done event is awaited; with one job
    // started it can only be that job's.
    const auto done = rig.wait_event("job://done");
    ASSERT_TRUE(done);
    // The template "{name}-again" applied to a.txt gives a-again.zip, so the stored options were
    // used and not the defaults.
    EXPECT_TRUE(fs::exists(files / "again/a-again.zip"));
}

// The files are created out of order and the answer must come sorted by name, with the program's
// own .part file left out.
TEST_F(CompressStart, EachItemsAnswersTheItemsAndItsLimit) {
    const fs::path folder = files / "items";
    fs::create_directories(folder);
    files.write("items/b.txt", "b");
    files.write("items/.kesrazip-temp.part", "x");
    // A lone byte e9 is not valid UTF-8, though Linux accepts it in a file name.
    const std::string odd = "caf\xe9.txt";
    std::ofstream(folder / odd) << "c";
    files.write("items/a.txt", "a");
    const auto reply = rig.call("each_items", {{"paths", {folder.string()}}});
    EXPECT_TRUE(reply.ok);
    // JSON text must be valid UTF-8, so the bad byte comes back as the replacement character,
    // bytes ef bf bd. That answered path no longer names the file on disk.
    EXPECT_EQ(reply.text, R"([")" + (folder / "a.txt").string() + R"(",")" + (folder / "b.txt").string() + R"(",")" +
                              folder.string() + "/caf\xef\xbf\xbd.txt\"]");

    const fs::path many = files / "many";
    fs::create_directories(many);
    for (int i = 0; i < 1001; ++i)
        std::ofstream(many / ("f" + std::to_string(i))) << "";
    // The loop made f0 to f1000, which is 1001 files, one more than the limit. The request is
    // refused whole, not cut down to the first 1000.
    const auto limit = rig.call("each_items", {{"paths", {many.string()}}});
    EXPECT_FALSE(limit.ok);
    EXPECT_EQ(
        limit.text,
        R"({"code":"INVALID_ARGUMENT","message":"invalid argument: 1001 items: one ZIP each is limited to 1000 at a time"})");

    const auto picker = rig.call("pick_documents", {{"kind", "files"}});
    EXPECT_EQ(picker.text,
              R"({"code":"INVALID_ARGUMENT","message":"invalid argument: document pickers are Android only"})");
}

// The real program under Xvfb: its driver page starts a compress as the front end would and hears
// the job's end.
TEST_F(CompressJobs, ARealWindowStartsACompressAndHearsItsDone) {
    ASSERT_TRUE(test::DesktopSession::shared().ready()) << test::DesktopSession::shared().error();
    test::DesktopApp app({.scenario = "driver"});
    // The page must report that it is ready before the invoke, which goes through that page.
    ASSERT_TRUE(app.wait_report("driver-ready").is_object()) << app.output();
    const auto input = files.write("window/a.txt", "from the window");
    const json reply =
        app.invoke("compress_start", {{"paths", {input}}, {"opts", {{"mode", "none"}, {"name_template", "{name}"}}}},
                   {.via = "page"});
    ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << reply.dump() << app.output();
    const std::string id = reply["value"].get<std::string>();
    // An error event ends the wait as well, so a failed job is reported at once by the check below
    // and does not run into the timeout.
    const auto events = app.wait_events([&](const std::vector<json>& seen) {
        for (const auto& e : seen) {
            if ((e["event"] == "job://done" || e["event"] == "job://error") && e["payload"].value("job_id", "") == id)
                return true;
        }
        return false;
    });
    json done;
    for (const auto& e : events) {
        // This loop sees each collected event, and value() throws on a payload that is not an
        // object, so the type is checked first. The predicate above avoids this by testing the
        // event name before touching the payload.
        if (e["payload"].is_object() && e["payload"].value("job_id", "") == id && e["event"] == "job://done")
            done = e["payload"];
    }
    // done stays null when the job ended in an error, which makes this check fail with the
    // program's output.
    ASSERT_TRUE(done.is_object()) << app.output();
    EXPECT_EQ(done["kind"], "compress");
    EXPECT_EQ(done["outcome"]["output"], (files / "window/a.zip").string());
    EXPECT_TRUE(seven_zip_tests(files / "window/a.zip", "unused"));
}

} // namespace
} // namespace kesra::app
