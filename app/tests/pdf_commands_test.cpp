// The PDF commands in process over a real ledger: the info record and the ledger rows that may hold
// a PDF's password (behind the lock), and the unprotect job: its place in the queue, the passwords
// it tries, what it keeps of a typed one, the lock, cancelling, and its refusals. Copies are
// checked with qpdf and pdfinfo.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/pdf.hpp"
#include "kesra/uuid.hpp"
#include "state/lock_gate.hpp"
#include "support/operation_rig.hpp"

namespace kesra::app {
namespace {

using nlohmann::json;
using test::OperationRig;
using test::RecordRow;
namespace fs = std::filesystem;

// Spells a bool as JSON does. std::to_string would give 1 or 0, and the expected text is compared
// character by character.
std::string bool_text(bool value) { return value ? "true" : "false"; }

// Builds the expected record as text rather than as parsed JSON, so the tests also fix the key
// order and the spacing. The handler goes in raw: a caller passes null, or "Standard" with its
// quotes. The version and the last five flags are constants here, so the helper fits just the
// files whose record has those values.
std::string info_text(std::uint64_t size, int pages, bool encrypted, std::string_view handler) {
    return R"({"size":)" + std::to_string(size) + R"(,"pages":)" + std::to_string(pages) +
           R"(,"version":"1.7","encrypted":)" + bool_text(encrypted) + R"(,"handler":)" + std::string(handler) +
           R"(,"open_without_password":false,"signed":false,"pdfa":false,"xfa":false,"has_forms":false})";
}

// The whole reply of a command that the lock refuses. It is compared as text, so code, message and
// key order must all match.
const std::string kLocked = R"({"code":"LEDGER_LOCKED","message":"the ledger is locked: confirm it is you first"})";

class PdfInspectCommands : public OperationRig {
protected:
    // Keeps the order and the repeats of the answer's rows. Comparing the result with a list of
    // ids therefore checks the sorting and catches a row listed twice.
    std::vector<std::string> row_ids(const json& answer) {
        std::vector<std::string> ids;
        for (const auto& row : answer["rows"])
            ids.push_back(row["id"].get<std::string>());
        return ids;
    }
};

// Calls one command on four paths: a plain PDF, an encrypted one, a file that is no PDF, and a
// path where nothing exists. The first two must answer with the record, the others with an error.
TEST_F(PdfInspectCommands, InspectAnswersTheInfoRecordOfPlainEncryptedAndForeignFiles) {
    const fs::path plain = write("in/plain.pdf", test::sample_pdf());
    auto reply = rig.call("pdf_inspect", {{"path", plain.string()}});
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, info_text(fs::file_size(plain), 1, false, "null"));

    // protect gives back the new PDF's path and the id of its ledger record. Inspect is given no
    // password, so for this file the expected page count is 0 and the handler is named.
    const auto [locked, record] = protect("secret.pdf", "open pw");
    reply = rig.call("pdf_inspect", {{"path", locked.string()}});
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, info_text(fs::file_size(locked), 0, true, R"("Standard")"));

    // The name ends in .pdf but the content is text, so the refusal has to come from reading the
    // content.
    const fs::path text = write("in/not.pdf", "plain words\n");
    reply = rig.call("pdf_inspect", {{"path", text.string()}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, R"({"code":"PDF_REFUSED","message":"PDF not handled: not a PDF file","pdf_reason":"not_pdf"})");

    // A missing file has its own code and not PDF_REFUSED, so the two cases can be told apart
    // without reading the message.
    reply = rig.call("pdf_inspect", {{"path", (in / "gone.pdf").string()}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, R"({"code":"INPUT_NOT_FOUND","message":"input not found: )" + (in / "gone.pdf").string() + "\"}");
}

// Rows come from two sources: the id stamped in the PDF, and the ledger's fingerprint column. The
// statuses below are chosen so that each source can be seen alone, then both together, then the
// fingerprint with no stamped record left.
TEST_F(PdfInspectCommands, CandidatesAreTheStampedRecordFirstThenOkFingerprintMatchesNewestFirstEachOnce) {
    const auto [pdf, stamped] = protect("doc.pdf", "open pw");
    const std::string fingerprint = value("SELECT fingerprint FROM records WHERE id=?1", stamped);
    // value gives SQL null as the text NULL. Without a fingerprint the rows copied from it below
    // would match nothing, so the test stops here.
    ASSERT_NE(fingerprint, "NULL");
    // Makes a row that shares the stamped record's fingerprint and differs in status and creation
    // minute, the two things the selection and the order depend on.
    const auto same_print = [&](std::string status, int minute) {
        RecordRow row;
        row.status = std::move(status);
        row.created_at = test::minute_text(minute);
        row.fingerprint = fingerprint;
        row.format = "pdf";
        return row;
    };
    const RecordRow older = same_print("ok", 1);
    const RecordRow newer = same_print("ok", 2);
    // This is the newest of the three rows, at minute 3. If the status were not filtered, it would
    // come ahead of the other fingerprint matches.
    const RecordRow pending = same_print("pending", 3);
    // The older row goes in first, so an answer in order of insertion would differ from the
    // expected newest first.
    insert(older);
    insert(newer);
    insert(pending);
    // With the status failed, the stamped record no longer qualifies as a fingerprint match, so
    // its place at the head of the list can come from the stamp alone.
    exec("UPDATE records SET status='failed' WHERE id='" + stamped + "'");

    auto reply = rig.call("pdf_candidates", {{"path", pdf.string()}});
    ASSERT_TRUE(reply.ok) << reply.text;
    // Checked on the text, because parsing into nlohmann::json sorts the keys and loses the order
    // in which they were sent.
    EXPECT_TRUE(reply.text.starts_with(R"({"info":{"size":)")) << reply.text;
    auto answer = json::parse(reply.text);
    EXPECT_EQ(answer["id_hint"], stamped);
    EXPECT_EQ(row_ids(answer), (std::vector<std::string>{stamped, newer.id, older.id}));
    EXPECT_EQ(answer["rows"][0]["status"], "failed");
    EXPECT_EQ(answer["info"]["encrypted"], true);

    // Found by the stamp and by the fingerprint, the record is listed once, first.
    exec("UPDATE records SET status='ok' WHERE id='" + stamped + "'");
    // Now the record qualifies both ways. Without the removal of duplicates the answer would have
    // four ids instead of three.
    answer = json::parse(rig.call("pdf_candidates", {{"path", pdf.string()}}).text);
    EXPECT_EQ(row_ids(answer), (std::vector<std::string>{stamped, newer.id, older.id}));

    // A stamp with no record still gives its id.
    exec("DELETE FROM records WHERE id='" + stamped + "'");
    answer = json::parse(rig.call("pdf_candidates", {{"path", pdf.string()}}).text);
    // The id is read from the PDF itself, so it outlives the ledger row. The two fingerprint
    // matches remain, and no empty row stands in for the deleted one.
    EXPECT_EQ(answer["id_hint"], stamped);
    EXPECT_EQ(row_ids(answer), (std::vector<std::string>{newer.id, older.id}));
}

TEST_F(PdfInspectCommands, APlainPdfHasNoHintAndNoRows) {
    const fs::path plain = write("in/plain.pdf", test::sample_pdf());
    const auto reply = rig.call("pdf_candidates", {{"path", plain.string()}});
    ASSERT_TRUE(reply.ok) << reply.text;
    // Both keys are still present when there is nothing to report: a null hint and an empty list,
    // not missing members.
    EXPECT_EQ(reply.text, R"({"info":)" + info_text(fs::file_size(plain), 1, false, "null") +
                              R"(,"id_hint":null,"rows":[]})");
}

// The candidate rows may hold passwords and the info record holds none, so with the same lock on,
// one command is refused and the other answers.
TEST_F(PdfInspectCommands, CandidatesStayBehindTheLockWhileInspectDoesNot) {
    const auto [pdf, stamped] = protect("doc.pdf", "open pw");
    ASSERT_TRUE(rig.set_lock(true).ok());
    auto reply = rig.call("pdf_candidates", {{"path", pdf.string()}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, kLocked);
    reply = rig.call("pdf_inspect", {{"path", pdf.string()}});
    EXPECT_TRUE(reply.ok) << reply.text;

    // The lock stays switched on. Starting the grace period is enough to let the refused command
    // answer, now with the record's row.
    lock_grace_start(rig.state(), -1);
    reply = rig.call("pdf_candidates", {{"path", pdf.string()}});
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(json::parse(reply.text)["rows"].size(), 1u);
}

// ---- Unprotect

class PdfUnprotectJobs : public OperationRig {
protected:
    // Starts the job and gives back its id, which end_of takes to find how it ended. Without a
    // password the key is left out rather than sent as null, and the job then depends on the
    // ledger and waits its turn in the queue.
    std::string unprotect(const fs::path& pdf, std::optional<std::string> password = std::nullopt) {
        json args{{"path", pdf.string()}, {"outDir", out.string()}};
        if (password)
            args["password"] = *password;
        return start("pdf_unprotect_start", std::move(args));
    }
    // The unprotected copy reads as a plain PDF to both peers.
    static void expect_plain_copy(const fs::path& copy) {
        // A failed ASSERT here leaves this helper, not the test that called it. It spares the two
        // tools a path that does not exist.
        ASSERT_TRUE(fs::is_regular_file(copy)) << copy;
        const auto checked = test::run_command("qpdf --check " + test::quoted(copy));
        EXPECT_EQ(checked.status, 0) << checked.output;
        const auto info = test::run_command("pdfinfo " + test::quoted(copy));
        EXPECT_EQ(info.status, 0) << info.output;
        // pdfinfo pads its labels to line up the values, so the run of blanks is part of the text
        // searched for.
        EXPECT_NE(info.output.find("Encrypted:       no"), std::string::npos) << info.output;
    }
    // Collects the names in the output folder that start with .kesrazip-, which a job that ended
    // must not leave behind.
    std::vector<std::string> leftovers() {
        std::vector<std::string> found;
        for (const auto& name : names_in(out))
            if (name.starts_with(".kesrazip-"))
                found.push_back(name);
        return found;
    }
};

TEST_F(PdfUnprotectJobs, ATypedPasswordStartsBesideTheRunningJobAndWithoutOneTheJobWaitsInTheQueueFile) {
    const auto [pdf, record] = protect("doc.pdf", "open pw");
    // The held job keeps the queue occupied until release. Both halves of the test rely on it
    // still running.
    const std::string held = hold();

    const std::string typed = unprotect(pdf, "open pw");
    const auto done = end_of(typed);
    ASSERT_EQ(done.name, "job://done") << done.text;
    EXPECT_FALSE(has_event(typed, "job://queued"));
    EXPECT_FALSE(end_in(rig.events(), held)) << "the held job still runs";
    // A job with a typed password never shows in the queue file, neither as an entry nor through a
    // queued event.
    EXPECT_TRUE(queue_file().empty());

    const std::string waiting = unprotect(pdf);
    EXPECT_TRUE(has_event(waiting, "job://queued"));
    const auto records = queue_file();
    ASSERT_EQ(records.size(), 1u);
    // The stored request has the PDF's path and the output folder and no password, so what is
    // written to disk gives none away. The password is looked up in the ledger when the job runs.
    EXPECT_EQ(records[0].replay, Replay(ReplayPdfUnprotect{.path = pdf.string(), .out_dir = out.string()}));

    // Released only after the queue file was read. Earlier, the waiting job could start and take
    // its entry out before the checks.
    release(held);
    const auto later = end_of(waiting);
    ASSERT_EQ(later.name, "job://done") << later.text;
    EXPECT_EQ(later.payload["outcome"]["matched_record"], record) << "the ledger's password opened it";
    EXPECT_TRUE(queue_file().empty());
}

TEST_F(PdfUnprotectJobs, ATypedPasswordWithRememberAskIsKeptAsAnExtractedPdfRecordOnTheAnswer) {
    const auto [pdf, record] = protect("doc.pdf", "open pw");
    // Without a matching record the typed password is news to the ledger, which is what makes the
    // job offer to save it.
    exec("DELETE FROM records"); // the ledger does not know the file any more
    const auto end = end_of(unprotect(pdf, "open pw"));
    ASSERT_EQ(end.name, "job://done") << end.text;
    const json& outcome = end.payload["outcome"];
    EXPECT_TRUE(outcome["matched_record"].is_null());
    EXPECT_EQ(outcome["save_pending"], true);
    EXPECT_EQ(outcome["opened_as_owner"], false);
    ASSERT_TRUE(outcome["save_token"].is_string()) << end.text;
    const std::string token = outcome["save_token"].get<std::string>();
    // The place of the token right after opened_as_owner can be seen only in the raw text, as the
    // parsed payload has its keys sorted.
    EXPECT_TRUE(end.text.find(R"("opened_as_owner":false,"save_token":")") != std::string::npos) << end.text;
    expect_plain_copy(outcome["output"].get<std::string>());

    // The wrong command must also leave the token in force, since the next call still needs it.
    EXPECT_EQ(rig.call("extracted_save", {{"token", token}, {"save", true}}).text, "null")
        << "a PDF token means nothing to the extraction answer";
    const auto kept = rig.call("pdf_password_save", {{"token", token}, {"save", true}});
    ASSERT_TRUE(kept.ok) << kept.text;
    const auto rows = query("SELECT id, kind, format, password, owner_password, source_path FROM records", 6);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(kept.text, "\"" + rows[0][0] + "\"");
    EXPECT_EQ(rows[0][1], "extracted");
    EXPECT_EQ(rows[0][2], "pdf");
    EXPECT_EQ(rows[0][3], "open pw");
    // The PDF was opened with its open password and not as owner, so no owner password is known
    // and the column stays null.
    EXPECT_EQ(rows[0][4], "NULL");
    EXPECT_EQ(rows[0][5], pdf.string());
    // A token is good for one answer. Using it again gives null, not an error, and makes no second
    // record.
    EXPECT_EQ(rig.call("pdf_password_save", {{"token", token}, {"save", true}}).text, "null");
}

TEST_F(PdfUnprotectJobs, RememberAutoKeepsAtOnceAndNeverKeepsNothing) {
    const auto [pdf, record] = protect("doc.pdf", "open pw");
    exec("DELETE FROM records");
    // With never, the outcome has no save_token key at all, and the user is asked nothing. The
    // ledger was emptied first, so a count of 0 shows that nothing was kept.
    change_settings([](Settings& s) { s.extract.remember = RememberMode::never; });
    auto end = end_of(unprotect(pdf, "open pw"));
    ASSERT_EQ(end.name, "job://done") << end.text;
    EXPECT_EQ(end.payload["outcome"]["save_pending"], false);
    EXPECT_FALSE(end.payload["outcome"].contains("save_token"));
    EXPECT_TRUE(end.payload["outcome"]["matched_record"].is_null());
    EXPECT_EQ(value("SELECT COUNT(*) FROM records"), "0");

    change_settings([](Settings& s) { s.extract.remember = RememberMode::auto_; });
    // The first run's copy still lies in the output folder, and this second run of the same PDF
    // must end well all the same.
    end = end_of(unprotect(pdf, "open pw"));
    ASSERT_EQ(end.name, "job://done") << end.text;
    EXPECT_EQ(end.payload["outcome"]["save_pending"], false);
    EXPECT_FALSE(end.payload["outcome"].contains("save_token"));
    const auto rows = query("SELECT id, kind, format, password FROM records", 4);
    ASSERT_EQ(rows.size(), 1u);
    // With auto, the matched record is the row this very job has just written. Under never the
    // same field was null.
    EXPECT_EQ(end.payload["outcome"]["matched_record"], rows[0][0]);
    EXPECT_EQ(rows[0][3], "open pw");
}

TEST_F(PdfUnprotectJobs, TheLedgersOwnerPasswordOpensThePdfAsOwner) {
    // A restriction gives the record an owner password besides the open one. The job must prefer
    // it, as the outcome's opened_as_owner shows.
    PdfRestrictions restrictions;
    restrictions.no_print = true;
    const auto [pdf, record] = protect("restricted.pdf", "open pw", restrictions);
    const auto end = end_of(unprotect(pdf));
    ASSERT_EQ(end.name, "job://done") << end.text;
    const json& outcome = end.payload["outcome"];
    EXPECT_EQ(outcome["opened_as_owner"], true);
    EXPECT_EQ(outcome["matched_record"], record);
    EXPECT_EQ(outcome["save_pending"], false);
    EXPECT_EQ(outcome["pages"], 1);
    EXPECT_EQ(outcome["verified"], true);
    expect_plain_copy(outcome["output"].get<std::string>());
    // One successful run counts as one use of the record. Numbers come back from value as text.
    EXPECT_EQ(value("SELECT use_count FROM records WHERE id=?1", record), "1");
    EXPECT_EQ(value("SELECT detail FROM events WHERE kind='pdf_unprotect'"), "owner");
    // Ties the event to the record whose password was used, which the detail checked above does
    // not show.
    EXPECT_EQ(query("SELECT 1 FROM events WHERE kind='pdf_unprotect' AND record_id=?1", 1, record).size(), 1u);
}

TEST_F(PdfUnprotectJobs, ACancelledJobLeavesNoFile) {
    const auto [pdf, record] = protect("doc.pdf", "open pw");
    // Cancelled at its first progress, before the PDF is opened: the job stops once it is.
    rig.on_event([this](const test::RigEvent& event) {
        // The callback sees the other events too, and cancelling must wait for the first progress,
        // when the job is already running.
        if (event.name != "job://progress")
            return;
        // The job's own thread shares this map, so its lock is held while the loop goes through
        // it. The loop flags whatever jobs are there; in this test there is one.
        const std::lock_guard lock(rig.state().job_controls_lock);
        for (auto& [id, control] : rig.state().job_controls)
            control->cancelled = true;
    });
    const auto end = end_of(unprotect(pdf));
    // The callback holds a pointer to the fixture, so it is taken off once the job has ended.
    rig.on_event(nullptr);
    EXPECT_EQ(end.name, "job://error");
    EXPECT_EQ(end.payload["code"], "CANCELLED") << end.text;
    EXPECT_TRUE(names_in(out).empty());
    EXPECT_TRUE(fs::is_regular_file(pdf));
}

TEST_F(PdfUnprotectJobs, WithTheLockOnTheLedgersPasswordsStayOutButATypedOneStillWorks) {
    const auto [pdf, record] = protect("doc.pdf", "open pw");
    const auto [other, other_record] = protect("other.pdf", "other pw");
    // From here on the ledger knows doc.pdf and not other.pdf. That difference alone decides how
    // the two typed passwords fare under the lock.
    exec("DELETE FROM records WHERE id='" + other_record + "'");
    ASSERT_TRUE(rig.set_lock(true).ok());

    auto end = end_of(unprotect(pdf, "open pw"));
    EXPECT_EQ(end.name, "job://error");
    // The typed password is the right one, yet the job is refused because the ledger has a record
    // for this file and is locked.
    EXPECT_EQ(end.payload["code"], "LEDGER_LOCKED") << "the ledger knows this file: " << end.text;
    EXPECT_TRUE(names_in(out).empty());

    end = end_of(unprotect(other, "other pw"));
    EXPECT_EQ(end.name, "job://done") << "nothing in the ledger for it: " << end.text;

    ASSERT_TRUE(rig.set_lock(false).ok());
    // No password is given this time, so success shows that the ledger's own passwords are tried
    // again once the lock is off.
    end = end_of(unprotect(pdf));
    EXPECT_EQ(end.name, "job://done") << end.text;
}

TEST_F(PdfUnprotectJobs, RefusalsEndTheJobWithTheirCodeAndWriteNothing) {
    const auto [pdf, record] = protect("doc.pdf", "open pw");
    const fs::path plain = write("in/plain.pdf", test::sample_pdf());
    // A case is run by passing its args as they are, because the unprotect helper would fill in
    // the valid output folder.
    struct Case {
        const char* what;
        json args;
        std::string code;
        std::string detail; // pdf_reason, or the message
    };
    const std::vector<Case> cases{
        {"an output folder that is gone",
         {{"path", pdf.string()}, {"outDir", (out / "gone").string()}},
         "INVALID_ARGUMENT",
         "invalid argument: output directory does not exist: " + (out / "gone").string()},
        {"a PDF that is gone", {{"path", (in / "gone.pdf").string()}, {"outDir", out.string()}}, "INPUT_NOT_FOUND",
         "input not found: " + (in / "gone.pdf").string()},
        {"a PDF without a password", {{"path", plain.string()}, {"outDir", out.string()}}, "PDF_REFUSED",
         "not_encrypted"},
        {"a wrong typed password", {{"path", pdf.string()}, {"outDir", out.string()}, {"password", "wrong"}},
         "WRONG_PASSWORD", "wrong password"},
    };
    // Spoils both stored passwords. Otherwise the record could still open doc.pdf after the wrong
    // typed one, and that case would not end in a refusal.
    exec("UPDATE records SET password='not it', owner_password='not it either'");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto end = end_of(start("pdf_unprotect_start", c.args));
        EXPECT_EQ(end.name, "job://error");
        EXPECT_EQ(end.payload["code"], c.code) << end.text;
        // All refusals of a PDF share one code, so the reason tells them apart. The other codes
        // are checked by their message.
        if (c.code == "PDF_REFUSED")
            EXPECT_EQ(end.payload["pdf_reason"], c.detail);
        else
            EXPECT_EQ(end.payload["message"], c.detail);
    }
    // With the ledger empty and nothing typed there is no password to try, which has a code of its
    // own, distinct from WRONG_PASSWORD.
    exec("DELETE FROM records");
    const auto end = end_of(start("pdf_unprotect_start", {{"path", pdf.string()}, {"outDir", out.string()}}));
    EXPECT_EQ(end.payload["code"], "NO_PASSWORD") << "nothing to try is not a wrong password: " << end.text;
    EXPECT_TRUE(names_in(out).empty());
    EXPECT_TRUE(leftovers().empty());
}

} // namespace
} // namespace kesra::app
