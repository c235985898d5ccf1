// PDF protect from the window in process, over a real ledger: one PDF is a "pdf_protect" job with
// the report as its outcome, several are one "pdf_protect_each" job with one snapshot; a refused
// PDF's item names its reason; a batch cancelled before its first PDF; the restart of a stored
// request; every output checked with qpdf.
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/pdf.hpp"
#include "jobs/interrupted.hpp"
#include "jobs/job_events.hpp"
#include "jobs/queue_file.hpp"
#include "linux_menu/menu_model.hpp"
#include "support/pdf_samples.hpp"
#include "support/protect_rig.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ProtectRig;
using test::run_command;
using test::sample_pdf;

using PdfProtectJobs = ProtectRig;

// Opens the PDF with the given password and checks its structure. Both values are quoted because
// they become part of a shell line; an empty password turns into an empty argument, which suits a
// PDF with restrictions alone. A qpdf run that ends with mere warnings fails too, as its status is
// then not 0.
void expect_qpdf_check(const std::string& path, const std::string& password) {
    const auto run = run_command("qpdf --check --password=" + shell_quote(password) + " " + shell_quote(path));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("No syntax or stream encoding errors"), std::string::npos) << run.output;
}

TEST_F(PdfProtectJobs, OnePdfIsOneJobWithItsReport) {
    const auto pdf = files.write("in/a.pdf", sample_pdf());
    // The output folder differs from the input's, so the expected path shows that out_dir was
    // obeyed and not the place beside the source.
    fs::create_directories(files / "out");
    const auto end = end_of(id_of(rig.call("pdf_protect_start", {{"paths", {pdf}},
                                                                 {"opts",
                                                                  {{"mode", "manual"},
                                                                   {"manual_password", "Open-Sesame-12"},
                                                                   {"no_print", true},
                                                                   {"out_dir", (files / "out").string()},
                                                                   {"name_template", "{name}-locked"}}}})));
    ASSERT_TRUE(end);
    ASSERT_EQ((*end)["event"], "job://done") << end->dump();
    EXPECT_EQ((*end)["kind"], "pdf_protect");
    const auto& report = (*end)["outcome"];
    // The template's {name} is the input's name without its extension: a.pdf with {name}-locked
    // becomes a-locked.pdf.
    EXPECT_EQ(report["output"], (files / "out/a-locked.pdf").string());
    EXPECT_EQ(report["pages"], 1);
    EXPECT_EQ(report["password_generated"], false);
    EXPECT_EQ(report["encrypted"], true);
    // The report lists all three restrictions, also the two that were not asked for, as false.
    EXPECT_EQ(report["restrictions"], json({{"no_copy", false}, {"no_modify", false}, {"no_print", true}}));
    // Fixes the number of keys in the report, so a field added or dropped fails here even though
    // not every field is checked by name.
    EXPECT_EQ(report.size(), 12u);
    expect_qpdf_check(report["output"], "Open-Sesame-12");
    // The password that opens the file and the one in the ledger are checked separately: a
    // mismatch would leave the user with a record that does not open the PDF.
    EXPECT_EQ(record_password(report["id"]), "Open-Sesame-12");
    for (const auto& e : rig.events()) {
        if (e.name == "job://done") {
            // Looks at the payload's text, because the order of the keys, with id first, is gone
            // once it is parsed.
            EXPECT_NE(e.payload.find(R"("outcome":{"id":")"), std::string::npos) << e.payload;
        }
    }
}

// The settings page offers one length for generated passwords, shared by ZIP and PDF: a PDF
// protected with the screen's defaults after it was changed has that length.
TEST_F(PdfProtectJobs, AGeneratedPasswordHasTheLengthTheSettingsPageShares) {
    ASSERT_TRUE(rig.call("settings_patch", {{"patch", {{"password", {{"mode", "random"}, {"length", 12}}}}}}).ok);
    const auto pdf = files.write("in/a.pdf", sample_pdf());
    // The options are empty, so mode and length have to come from the settings patched just
    // before.
    const auto end = end_of(id_of(rig.call("pdf_protect_start", {{"paths", {pdf}}, {"opts", json::object()}})));
    ASSERT_TRUE(end);
    ASSERT_EQ((*end)["event"], "job://done") << end->dump();
    const auto& report = (*end)["outcome"];
    EXPECT_EQ(report["password_generated"], true);
    const std::string password = record_password(report["id"]);
    // The length is read from the ledger's record, and the qpdf check then shows that this same
    // password opens the PDF.
    EXPECT_EQ(password.size(), 12u) << password;
    expect_qpdf_check(report["output"], password);
}

TEST_F(PdfProtectJobs, SeveralPdfsAreOneJobWithOneSnapshotAndTheirOwnErrors) {
    const fs::path backups = files / "backups";
    // Sends automatic backups to a folder of the test's own, so the snapshots made by this batch
    // can be counted.
    change_settings([&](Settings& s) { s.backup.auto_dir = backups; });
    const auto a = files.write("in/a.pdf", sample_pdf());
    // SigFlags 3 sets the two signature bits of the PDF standard, 1 and 2. The file has no
    // signature field, but the flags are enough to have it refused as signed.
    const auto signed_pdf = files.write("in/signed.pdf", sample_pdf("/AcroForm << /Fields [] /SigFlags 3 >>"));
    const auto c = files.write("in/c.pdf", sample_pdf());
    // This path is never written, so the batch has two different failures: a refused PDF and a
    // missing one.
    const std::string missing = (files / "in/gone.pdf").string();
    const auto end =
        end_of(id_of(rig.call("pdf_protect_start", {{"paths", {a.string(), signed_pdf.string(), c.string(), missing}},
                                                    {"opts", {{"mode", "random"}}}})));
    ASSERT_TRUE(end);
    // Failed items do not make the job fail. It ends as done, and the counts carry the result: 4
    // in all, 2 succeeded, 2 failed.
    ASSERT_EQ((*end)["event"], "job://done") << end->dump();
    EXPECT_EQ((*end)["kind"], "pdf_protect_each");
    const auto& outcome = (*end)["outcome"];
    EXPECT_EQ(outcome["total"], 4);
    EXPECT_EQ(outcome["succeeded"], 2);
    EXPECT_EQ(outcome["failed"], 2);
    EXPECT_EQ(outcome["cancelled"], false);
    ASSERT_EQ(outcome["items"].size(), 4u);
    // Items keep the order of the given paths, so a.pdf and c.pdf are at 0 and 2, with the
    // failures between and after them.
    for (const std::size_t ok : {std::size_t{0}, std::size_t{2}}) {
        const auto& item = outcome["items"][ok];
        EXPECT_TRUE(item["error"].is_null());
        expect_qpdf_check(item["outcome"]["output"], record_password(item["outcome"]["id"]));
    }
    const auto& refused = outcome["items"][1];
    EXPECT_EQ(refused["input"], signed_pdf.string());
    EXPECT_TRUE(refused["outcome"].is_null());
    EXPECT_EQ(refused["error"]["code"], "PDF_REFUSED");
    EXPECT_EQ(refused["error"]["pdf_reason"], "signed");
    const auto& gone = outcome["items"][3];
    EXPECT_EQ(gone["input"], missing);
    EXPECT_FALSE(gone["error"].contains("pdf_reason")) << gone.dump();
    // An error that is not a PDF refusal has two members, code and message. The reason is left out
    // rather than sent as null.
    EXPECT_EQ(gone["error"].size(), 2u) << gone.dump();
    // Two PDFs were protected but one snapshot was made: it belongs to the batch, not to the
    // single file.
    EXPECT_EQ(test::snapshots_in(backups), 1u);
    // One event of the one job: exactly one end.
    std::size_t ends = 0;
    // The comparison with either name is settled before the ?: picks 1 or 0, so an event adds one
    // at most. Counting both names also catches a job that reports an error and a success.
    for (const auto& e : rig.events())
        ends += e.name == "job://done" || e.name == "job://error" ? 1 : 0;
    EXPECT_EQ(ends, 1u);
}

TEST_F(PdfProtectJobs, ABatchCancelledBeforeItsFirstPdfEndsEmpty) {
    const auto a = files.write("in/a.pdf", sample_pdf());
    const auto b = files.write("in/b.pdf", sample_pdf());
    auto control = std::make_shared<JobControl>();
    // Set before the job runs. The job is called directly, without the queue or another thread of
    // the rig, so the cancel cannot arrive late.
    control->cancelled = true;
    SilentReporter reporter;
    const JobContext context{.id = *Uuid::new_v4(), .kind = "pdf_protect_each", .after = {}, .control = control};
    // std::get throws if the ledger could not be had, as ledger_handle's result then holds
    // something other than a handle.
    auto outcome = run_pdf_job(PdfEachJob{.ledger = std::get<LedgerHandle>(ledger_handle(rig.state())),
                                          .items = {a, b},
                                          .request = {},
                                          .password = std::nullopt,
                                          .settings = app_settings(rig.state()),
                                          .open_folder = std::nullopt},
                               reporter, context);
    ASSERT_TRUE(outcome.ok());
    // The total counts the PDFs that were given, while items lists those that were tried. Here
    // that is 2 and none, and the job still returns an outcome rather than an error.
    EXPECT_EQ(json_text(*outcome), R"({"total":2,"succeeded":0,"failed":0,"cancelled":true,"items":[]})");
    EXPECT_FALSE(fs::exists(files / "in/a_暗号化.pdf"));
}

TEST_F(PdfProtectJobs, FixedModeTakesTheStoredPdfPasswordAndRestrictOnlyNeedsNone) {
    const auto pdf = files.write("in/a.pdf", sample_pdf());
    // The flag picks which default is stored: false for ZIP, true for PDF. At this point there is
    // no PDF password, so a fixed mode that asked for one would have nothing to use.
    set_default_password(false, "Zip-one-not-this");
    // Only restrictions: the fixed mode reads nothing.
    const auto restricted = end_of(id_of(rig.call(
        "pdf_protect_start",
        {{"paths", {pdf}},
         {"opts", {{"mode", "fixed"}, {"restrict_only", true}, {"no_copy", true}, {"name_template", "{name}-r"}}}})));
    ASSERT_TRUE(restricted);
    ASSERT_EQ((*restricted)["event"], "job://done") << restricted->dump();
    EXPECT_EQ((*restricted)["outcome"]["encrypted"], false);
    // A PDF with restrictions alone opens without a password, so the empty one must pass the
    // check.
    expect_qpdf_check((*restricted)["outcome"]["output"], "");

    // The ZIP password is still stored beside this one. That the output opens with the PDF
    // password shows that fixed mode took the right one of the two.
    set_default_password(true, "Stored-pdf-Pw6");
    const auto fixed = end_of(id_of(rig.call(
        "pdf_protect_start", {{"paths", {pdf}}, {"opts", {{"mode", "fixed"}, {"name_template", "{name}-f"}}}})));
    ASSERT_TRUE(fixed);
    ASSERT_EQ((*fixed)["event"], "job://done") << fixed->dump();
    expect_qpdf_check((*fixed)["outcome"]["output"], "Stored-pdf-Pw6");
}

TEST_F(PdfProtectJobs, TheRestartRunsTheStoredRequestAgain) {
    const auto pdf = files.write("in/a.pdf", sample_pdf());
    // Ordered, so the stored options keep the order in which they were set.
    OrderedJson opts = OrderedJson::object();
    opts["mode"] = "random";
    opts["name_template"] = "{name}-again";
    const Waiting waiting{.replay = ReplayPdfProtect{{pdf.string()}, opts}, .accepted_at = "2026-01-01T00:00:00Z"};
    // Puts the test where a restarted app would be: the file has to be written before the takeover
    // reads it, and the starters have to be registered before the rerun, which needs one for this
    // kind of request.
    queue_file_write(rig.state().data_dir_path, {waiting});
    queued_work_take_over(rig.state());
    pdf_protect_starters_add(rig.job_hooks(), rig.launch_hooks());
    // The one stored request was started and none failed to start. Whether the job itself succeeds
    // is seen from the event waited for next.
    EXPECT_EQ(rig.call("queue_rerun").text, R"({"started":1,"failed":[]})");
    const auto done = rig.wait_event("job://done");
    ASSERT_TRUE(done);
    // The options name no output folder, so the PDF lands beside its input, under the name made
    // from the stored template.
    EXPECT_TRUE(fs::exists(files / "in/a-again.pdf")) << done->payload;
}

} // namespace
} // namespace kesra::app
