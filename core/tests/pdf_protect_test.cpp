// The PDF protect job on real PDFs with a real ledger, checked with qpdf and pdfinfo; the source
// purge goes to the real home Trash in a temporary HOME; crashes are real SIGKILLs of a forked job.
#include "kesra/auto_backup.hpp"
#include "kesra/pdf_protect.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "kesra/crypto.hpp"
#include "kesra/file_hash.hpp"
#include "kesra/ledger_passwords.hpp"
#include "kesra/pdf_encrypt.hpp"
#include "kesra/pdf_stamp.hpp"
#include "kesra/settings.hpp"
#include "kesra/wire.hpp"
#include "support/backup_settings.hpp"
#include "support/env_guard.hpp"
#include "support/file_bytes.hpp"
#include "support/forked_child.hpp"
#include "support/pdf_job_rig.hpp"
#include "support/private_trash.hpp"

namespace kesra::test {
namespace {

namespace fs = std::filesystem;

// Fixture for jobs that run in the test's own process. The rig supplies the context, reporter and
// cancel flag that `run` hands to the job, so a test steers a job by setting a phase hook or the
// flag before it calls `run`.
class PdfProtectJob : public test::PdfJobRig {
protected:
    // The rig's SetUp has to come first because it creates the context whose recycle bin is
    // replaced here.
    void SetUp() override {
        PdfJobRig::SetUp();
        ctx_->recycle_bin = std::make_shared<FreedesktopTrash>();
    }

    // The default policy sets no rule, so tests that are not about policies leave it out.
    Result<PdfReport> run(PdfProtectOptions o, const MachinePolicy& policy = {}) {
        return pdf_protect_job(*ctx_, std::move(o), reporter_, cancel_, policy);
    }

    // The empty template selects the default name, which adds a suffix to the input's: report.pdf
    // becomes report_暗号化.pdf.
    PdfProtectOptions into_out(const fs::path& input, PasswordChoice password) {
        PdfProtectOptions o = options(input, std::move(password));
        o.output = PdfOutputFolder{out_, ""};
        return o;
    }

    // Reads a stored password by record, either the one for opening or the owner's. The guard
    // keeps the ledger locked for the query, and the text is copied so that it outlives the guard.
    // A failed query and a missing password both give "absent", whose length of 6 fails the
    // callers' length check.
    std::string password_of(const Uuid& id, bool owner) {
        LedgerGuard guard = ledger().lock();
        auto pw = owner ? ledger_owner_password_by_id(guard.conn(), id) : ledger_password_by_id(guard.conn(), id);
        return pw.ok() && *pw ? std::string((*pw)->view()) : std::string("absent");
    }

    void set_backup(const fs::path& folder) { test::set_auto_backup(data_, ledger(), folder, 50); }

    fs::path trash() const { return test::PrivateTrash::folder(); }

    // As a member it is in place before SetUp creates the trash object and stays until the test is
    // over.
    test::PrivateTrash private_trash_;
};

TEST_F(PdfProtectJob, AProtectedPdfOpensWithBothPasswordsCarriesItsStampAndIsRecorded) {
    // The title in object 5 lets pdfinfo show later that the document information survived and can
    // be decrypted.
    const fs::path input = sample("report.pdf", "", {{5, 0, "<< /Title (Quarterly) >>"}}, "/Info 5 0 R");
    PdfProtectOptions o = into_out(input, random(24));
    o.restrictions.no_print = true;
    o.note = "for the auditors";
    auto report = run(std::move(o));
    ASSERT_TRUE(report.ok()) << report.error().message();

    EXPECT_EQ(report->output, out_ / "report_暗号化.pdf");
    EXPECT_EQ(report->pages, 1u);
    EXPECT_EQ(report->bytes_in, fs::file_size(input));
    EXPECT_EQ(report->bytes_out, fs::file_size(report->output));
    EXPECT_TRUE(report->password_generated);
    EXPECT_TRUE(report->encrypted);
    EXPECT_TRUE(report->verified);
    // The hash is computed again from the file on disk, so it covers the bytes as they were
    // finally stored.
    EXPECT_EQ(report->sha256, sha256_of(report->output));
    EXPECT_TRUE(report->warnings.empty());
    EXPECT_FALSE(report->purge);
    // Exactly read and write for the owner: the comparison fails on an extra bit for group or
    // others as well as on a missing one.
    EXPECT_EQ(fs::status(report->output).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The report says that a password was generated but does not carry it, so both are read from
    // the ledger.
    const std::string user = password_of(report->id, false);
    const std::string owner = password_of(report->id, true);
    EXPECT_EQ(user.size(), 24u);
    EXPECT_EQ(owner.size(), 24u);
    EXPECT_NE(user, owner);
    const auto check = run_command("qpdf --check --password=" + user + " " + quoted(report->output));
    EXPECT_EQ(check.status, 0) << check.output;
    const auto shown = run_command("qpdf --show-encryption --password=" + owner + " " + quoted(report->output));
    EXPECT_NE(shown.output.find("Supplied password is owner password"), std::string::npos) << shown.output;
    // Print alone is restricted, which makes this value -2056.
    EXPECT_NE(shown.output.find("P = " + std::to_string(pdf_permissions({true, false, false}))), std::string::npos);
    const auto info = run_command("pdfinfo -upw " + user + " " + quoted(report->output));
    EXPECT_NE(info.output.find("Title:           Quarterly"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("print:no copy:yes change:yes"), std::string::npos) << info.output;
    EXPECT_NE(run_command("pdfinfo " + quoted(report->output)).status, 0) << "it needs its password";

    // The trailer ID ties the file to its record: one part is the record's id, the other a
    // fingerprint that the ledger stores too.
    auto marks = pdf_trailer_id(report->output);
    ASSERT_TRUE(marks.ok());
    EXPECT_EQ(marks->id, report->id.bytes);
    const std::string id = report->id.to_string();
    // A PDF shares the columns of the other records: zip_size holds the output's size and
    // total_uncompressed the input's. The last column packs the restrictions into one number, and
    // print alone is 1.
    EXPECT_EQ(query("SELECT status, kind, format, label, source_path, output_path, password_origin, stamped, "
                    "encrypted, verified, fingerprint, sha256, zip_size, entry_count, total_uncompressed, note, "
                    "pdf_restrictions FROM records WHERE id='" +
                        id + "'",
                    17),
              (std::vector<test::Row>{{"ok", "created", "pdf", "report_暗号化.pdf", input.string(),
                                       report->output.string(), "generated", "1", "1", "1", *marks->fingerprint,
                                       report->sha256, std::to_string(report->bytes_out), "1",
                                       std::to_string(report->bytes_in), "for the auditors", "1"}}));
    EXPECT_EQ(events(), (std::vector<test::Row>{{"pdf_protect", "", id}}));
    // A finished job has renamed its temporary file and removed its journal, so both lists are
    // empty.
    EXPECT_TRUE(leftovers(out_).empty());
    EXPECT_TRUE(journals().empty());
    // Other tests hook into these phases and rely on the order: the temporary file is written,
    // then checked, then hashed, and the final name is taken after that.
    EXPECT_EQ(reporter_.phases, (std::vector<JobPhase>{JobPhase::compress, JobPhase::verify, JobPhase::hash}));

    // An ordered JSON object keeps the order of insertion, so the comparison below covers the
    // order of the keys as well as their names.
    const nlohmann::ordered_json json = *pdf_report_to_json(*report);
    std::vector<std::string> keys;
    for (const auto& [key, v] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "output", "pages", "bytes_in", "bytes_out", "password_generated",
                                              "encrypted", "restrictions", "verified", "sha256", "warnings", "purge"}));
}

TEST_F(PdfProtectJob, RefusalsComeBeforeAnythingIsWritten) {
    const fs::path plain = sample("plain.pdf");
    const fs::path not_pdf = tmp_.write("in/notes.txt", "just text");
    const fs::path locked = in_ / "locked.pdf";
    // The user password is empty, so this file opens freely and is still encrypted.
    ASSERT_EQ(run_command("qpdf --encrypt '' owner 256 -- " + quoted(plain) + " " + quoted(locked)).status, 0);
    // A SigFlags value of 3 sets the two bits for existing signatures and for append-only updates,
    // which marks the document as signed without a real signature in it.
    const fs::path signed_pdf = sample("signed.pdf", "/AcroForm << /Fields [] /SigFlags 3 >>");
    // The PDF/A claim sits in the metadata stream as a pdfaid part number, so a fragment with that
    // attribute is enough.
    const fs::path pdfa = sample("pdfa.pdf", "/Metadata 5 0 R",
                                 {{5, 0, test::stream_object("", "<rdf:Description pdfaid:part=\"2\"/>")}});
    const fs::path xfa =
        sample("xfa.pdf", "/AcroForm << /Fields [] /XFA 5 0 R >>", {{5, 0, test::stream_object("", "<xdp/>")}});
    // Serves the case of an existing output, and is the one file that may be in the output folder
    // at the end.
    tmp_.write("out/taken.pdf", "x");

    // One refused request: how its options are built, the policy it runs under and the error it
    // must give.
    struct Case {
        const char* what;
        fs::path input;
        // Plain function pointers, so the lambdas in the table cannot capture; `adjust` gets the
        // output folder as an argument for that reason.
        PasswordChoice (*password)();
        void (*adjust)(PdfProtectOptions&, const fs::path& out);
        MachinePolicy policy;
        ErrorCode code;
        const char* detail; // the policy name, the PDF reason or a part of the message
    };
    const auto none = [] { return PasswordChoice{NoPassword{}}; };
    const auto rnd = [] { return random(20); };
    const auto typed = [] { return manual("typed-pw"); };
    const auto keep = [](PdfProtectOptions&, const fs::path&) {};
    // Builds a policy from the default one by changing a single rule, so a refusal can be traced
    // to that rule.
    const auto policy = [](auto&& set) {
        MachinePolicy p;
        set(p);
        return p;
    };
    // Some rows are wrong in two ways to fix the order of the checks. The first has neither a
    // password nor a restriction and is not a PDF, and must report nothing_to_do, so the request
    // is judged before the input. In the minimum length row 12 is below 16, while the usual random
    // password has 20 characters.
    const Case cases[] = {
        {"no password and no restriction, even for a non-PDF",
         not_pdf,
         none,
         keep,
         {},
         ErrorCode::PdfRefused,
         "nothing_to_do"},
        {"purge without verification",
         plain,
         rnd,
         [](PdfProtectOptions& o, const fs::path&) {
             // A source may be purged only after its output was verified, so this pair of options
             // contradicts itself.
             o.purge = true;
             o.verify = false;
         },
         {},
         ErrorCode::InvalidArgument,
         "requires verification"},
        {"random under manual mode", plain, rnd, keep,
         policy([](MachinePolicy& p) { p.password_mode = PasswordMode::manual; }), ErrorCode::PolicyDenied,
         "PasswordMode"},
        {"random below the minimum", plain, [] { return random(12); }, keep,
         policy([](MachinePolicy& p) { p.min_password_length = 16; }), ErrorCode::PolicyDenied, "MinPasswordLength"},
        {"manual under random mode", plain, typed, keep,
         policy([](MachinePolicy& p) { p.password_mode = PasswordMode::random; }), ErrorCode::PolicyDenied,
         "PasswordMode"},
        {"none under any password mode", plain, none,
         [](PdfProtectOptions& o, const fs::path&) { o.restrictions.no_print = true; },
         policy([](MachinePolicy& p) { p.password_mode = PasswordMode::manual; }), ErrorCode::PolicyDenied,
         "PasswordMode"},
        {"none disallowed", plain, none, [](PdfProtectOptions& o, const fs::path&) { o.restrictions.no_copy = true; },
         policy([](MachinePolicy& p) { p.disallow_no_password = true; }), ErrorCode::PolicyDenied,
         "DisallowNoPassword"},
        {"verification off under AlwaysVerify", plain, rnd,
         [](PdfProtectOptions& o, const fs::path&) { o.verify = false; },
         policy([](MachinePolicy& p) { p.always_verify = true; }), ErrorCode::PolicyDenied, "AlwaysVerify"},
        {"purge under DisablePurge", plain, rnd, [](PdfProtectOptions& o, const fs::path&) { o.purge = true; },
         policy([](MachinePolicy& p) { p.disable_purge = true; }), ErrorCode::PolicyDenied, "DisablePurge"},
        {"a manual password that is not printable ASCII",
         plain,
         [] { return manual("caf\xC3\xA9"); },
         keep,
         {},
         ErrorCode::InvalidArgument,
         "printable ASCII"},
        {"not a PDF", not_pdf, rnd, keep, {}, ErrorCode::PdfRefused, "not_pdf"},
        {"a missing input", in_ / "gone.pdf", rnd, keep, {}, ErrorCode::InputNotFound, "gone.pdf"},
        {"already encrypted, though it opens without a password",
         locked,
         rnd,
         keep,
         {},
         ErrorCode::PdfRefused,
         "already_encrypted"},
        {"signed, whatever is accepted",
         signed_pdf,
         rnd,
         [](PdfProtectOptions& o, const fs::path&) { o.accept_pdfa = o.accept_xfa = true; },
         {},
         ErrorCode::PdfRefused,
         "signed"},
        {"PDF/A not accepted", pdfa, rnd, keep, {}, ErrorCode::PdfRefused, "pdfa_needs_confirmation"},
        {"XFA not accepted", xfa, rnd, keep, {}, ErrorCode::PdfRefused, "xfa_needs_confirmation"},
        {"an exact output that exists",
         plain,
         rnd,
         [](PdfProtectOptions& o, const fs::path& out) { o.output = PdfOutputFile{out / "taken.pdf"}; },
         {},
         ErrorCode::OutputExists,
         "taken.pdf"},
        {"an output folder that does not exist",
         plain,
         rnd,
         [](PdfProtectOptions& o, const fs::path& out) {
             // The folder is not created by the job; the final check of the output folder would
             // show it.
             o.output = PdfOutputFolder{out / "nowhere", ""};
         },
         {},
         ErrorCode::InvalidArgument,
         "output directory does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Options are built anew for each case, because `run` consumes them and `adjust` changes
        // them.
        PdfProtectOptions o = into_out(c.input, c.password());
        c.adjust(o, out_);
        auto r = run(std::move(o), c.policy);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), c.code) << r.error().message();
        // The error code decides which detail the error carries. A policy name exists just for
        // policy refusals and a PDF issue for refused PDFs; other errors are told apart by their
        // message.
        if (c.code == ErrorCode::PolicyDenied)
            EXPECT_STREQ(r.error().policy(), c.detail);
        else if (c.code == ErrorCode::PdfRefused)
            EXPECT_EQ(pdf_issue_reason_name(r.error().pdf_issue()->reason), c.detail) << r.error().message();
        else
            EXPECT_NE(r.error().message().find(c.detail), std::string::npos) << r.error().message();
    }
    // Not even a failed record is left, so these refusals come before the pending record is
    // written.
    EXPECT_EQ(value("SELECT COUNT(*) FROM records"), "0");
    EXPECT_EQ(names_in(out_), std::vector<std::string>{"taken.pdf"});
    EXPECT_TRUE(journals().empty());
}

TEST_F(PdfProtectJob, AcceptedPdfaAndXfaAreWarnedAndRestrictionsAloneNeedNoPassword) {
    const fs::path both =
        sample("both.pdf", "/Metadata 5 0 R /AcroForm << /Fields [] /XFA 6 0 R >>",
               {{5, 0, test::stream_object("", "<x pdfaid:part=\"1\"/>")}, {6, 0, test::stream_object("", "<xdp/>")}});
    PdfProtectOptions o = into_out(both, NoPassword{});
    // Print and modify are forbidden, copy stays allowed.
    o.restrictions = {true, false, true};
    o.accept_pdfa = o.accept_xfa = true;
    auto report = run(std::move(o));
    ASSERT_TRUE(report.ok()) << report.error().message();
    EXPECT_EQ(report->warnings, (std::vector<std::string>{"pdfa", "xfa"}));
    // The file does have an encryption dictionary, which carries the restrictions, but it opens
    // without a password, and that is what the report and the record count as not encrypted.
    EXPECT_FALSE(report->encrypted);
    EXPECT_FALSE(report->password_generated);

    const auto info = run_command("pdfinfo " + quoted(report->output));
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("print:no copy:yes change:no"), std::string::npos) << info.output;
    // The restrictions are stored as 5, the sum of 1 for print and 4 for modify. Without a
    // password the origin column still reads "manual".
    EXPECT_EQ(query("SELECT password, encrypted, password_origin, pdf_restrictions FROM records", 4),
              (std::vector<test::Row>{{"", "0", "manual", "5"}}));
}

// Covers the stretch between the pending record and the final rename. Failures are brought about
// from the phase hook, which runs inside the job, so each one strikes at a known point.
TEST_F(PdfProtectJob, FailuresAfterThePendingRecordLeaveNoPartAndMarkTheRecordFailed) {
    struct Case {
        const char* what;
        bool exact;
        // Runs when the job enters a phase; `part` is the job's temporary file.
        std::function<void(JobPhase, const fs::path& part, CancelFlag&)> hook;
        // The code is compared exactly, the message by a part of its text.
        ErrorCode code;
        const char* message;
    };
    const fs::path exact = out_ / "exact.pdf";
    // A valid but unencrypted PDF, which can replace the job's temporary file without looking
    // broken.
    const fs::path other = sample("other.pdf");
    const Case cases[] = {
        {"cancelled while writing", false,
         [](JobPhase p, const fs::path&, CancelFlag& c) {
             if (p == JobPhase::compress)
                 c = true;
         },
         ErrorCode::Cancelled, "cancelled"},
        {"cancelled while checking", false,
         [](JobPhase p, const fs::path&, CancelFlag& c) {
             if (p == JobPhase::verify)
                 c = true;
         },
         ErrorCode::Cancelled, "cancelled"},
        {"cancelled while hashing", false,
         [](JobPhase p, const fs::path&, CancelFlag& c) {
             if (p == JobPhase::hash)
                 c = true;
         },
         ErrorCode::Cancelled, "cancelled"},
        {"the written file is not what verification expects", false,
         [&](JobPhase p, const fs::path& part, CancelFlag&) {
             // Swaps the content after writing and before the check, so only the verification can
             // notice it.
             if (p == JobPhase::verify)
                 fs::copy_file(other, part, fs::copy_options::overwrite_existing);
         },
         ErrorCode::Internal, "pdf verification failed: the file is not encrypted"},
        {"the exact destination appears before the rename", true,
         [&](JobPhase p, const fs::path&, CancelFlag&) {
             // The name was free when the output was planned; the job has to find it taken at the
             // rename and leave the other file alone.
             if (p == JobPhase::hash)
                 std::ofstream(exact) << "someone else's";
         },
         ErrorCode::OutputExists, "exact.pdf"},
    };
    const fs::path input = sample("doc.pdf");
    const std::string source = test::slurp(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the exact destination so that the first check of the output path passes.
        fs::remove(exact);
        // The flag is shared by the whole fixture and an earlier case may have set it, which would
        // cancel this job at once.
        cancel_ = false;
        // Refers to the current case, which is sound because the hook is replaced in each round
        // and is called just from the `run` below.
        reporter_.on_phase = [&](JobPhase p) {
            const auto parts = leftovers(out_);
            // The path is empty when no temporary file exists yet at that phase, so a hook that
            // uses it must belong to a later one.
            c.hook(p, parts.empty() ? fs::path() : out_ / parts.front(), cancel_);
        };
        PdfProtectOptions o = into_out(input, manual("pw-1"));
        if (c.exact)
            o.output = PdfOutputFile{exact};
        auto r = run(std::move(o));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), c.code);
        EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
        EXPECT_TRUE(leftovers(out_).empty());
        // In the exact case the file created by the hook remains, and it is the only one.
        EXPECT_EQ(names_in(out_), c.exact ? std::vector<std::string>{"exact.pdf"} : std::vector<std::string>{});
        EXPECT_TRUE(journals().empty());
        EXPECT_EQ(test::slurp(input), source);
    }
    EXPECT_EQ(test::slurp(exact), "someone else's");
    // Five cases give five failed records, unlike the early refusals, which leave none.
    EXPECT_EQ(value("SELECT group_concat(status) FROM records"), "failed,failed,failed,failed,failed");
}

// With a name made from a template the job may choose another, so a collision at the rename leads
// to the next number instead of the failure an exact file gets.
TEST_F(PdfProtectJob, ANameTakenMeanwhileIsNumberedPast) {
    const fs::path input = sample("memo.pdf");
    reporter_.on_phase = [&](JobPhase p) {
        // By this phase the temporary file is complete and the final name not yet taken.
        if (p == JobPhase::hash)
            std::ofstream(out_ / "memo_暗号化.pdf") << "taken meanwhile";
    };
    auto report = run(into_out(input, manual("pw")));
    ASSERT_TRUE(report.ok()) << report.error().message();
    EXPECT_EQ(report->output, out_ / "memo_暗号化 (2).pdf");
    EXPECT_EQ(test::slurp(out_ / "memo_暗号化.pdf"), "taken meanwhile");
    // The record follows the name that was really used, not the one planned at the start.
    EXPECT_EQ(value("SELECT label FROM records"), "memo_暗号化 (2).pdf");
}

TEST_F(PdfProtectJob, AFullDiskFailsTheWriteAndLeavesNoPart) {
    // Incompressible content well beyond the file-size limit set for the job below.
    std::string noise(3 << 20, '\0');
    // The fixed seed makes the same noise in each run.
    std::mt19937 gen(7);
    for (char& ch : noise)
        ch = static_cast<char>(gen());
    // Written before the limit is set, since the input of 3 MiB would exceed it as well.
    const fs::path input = sample("big.pdf", "", {{5, 0, test::stream_object("", noise)}});

    // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of this signal ends the process, so it is ignored to let the write return
    // its error to the job.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Lowers just the soft limit. A process without privileges could not raise a lowered hard
    // limit again, and the restore below would fail.
    struct rlimit small = saved;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit of 1 MiB holds for the whole process, including the ledger's files, which stay
    // small enough to record the failure.
    auto r = run(into_out(input, manual("pw")));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal are put back before the first assert, because a failing assert leaves the
    // test at once.
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Io) << r.error().message();
    EXPECT_TRUE(names_in(out_).empty());
    // The job got as far as its pending record, so the failure is on record.
    EXPECT_EQ(value("SELECT status FROM records"), "failed");
}

TEST_F(PdfProtectJob, PurgeMovesTheVerifiedSourceToTheTrashAndKeepsAChangedOne) {
    const fs::path input = sample("contract.pdf");
    PdfProtectOptions o = into_out(input, manual("pw"));
    // Verification stays on by default, as a purge requires it.
    o.purge = true;
    auto report = run(std::move(o));
    ASSERT_TRUE(report.ok()) << report.error().message();
    ASSERT_TRUE(report->purge);
    EXPECT_TRUE(report->purge->done);
    EXPECT_FALSE(fs::exists(input));
    EXPECT_TRUE(fs::exists(trash() / "files" / "contract.pdf"));
    // `value` gives a database null as the text "NULL", so this means that a purge time was
    // stored.
    EXPECT_NE(value("SELECT purged_at FROM records"), "NULL");
    EXPECT_EQ(events().back(), (test::Row{"purge", "moved the source PDF to the Trash", report->id.to_string()}));

    // A source that changes after it was read stays where it is.
    const fs::path changing = sample("changing.pdf");
    // The output has been written and verified from the old content by now, so the appended line
    // exists nowhere but in the source and a purge would lose it.
    reporter_.on_phase = [&](JobPhase p) {
        if (p == JobPhase::hash)
            std::ofstream(changing, std::ios::app) << "% appended\n";
    };
    PdfProtectOptions o2 = into_out(changing, manual("pw"));
    o2.purge = true;
    auto kept = run(std::move(o2));
    // A purge that is stopped does not fail the job, because the output itself is good.
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    ASSERT_TRUE(kept->purge && kept->purge->reason);
    EXPECT_EQ(kept->purge->reason->code, "CHANGED_SINCE_COMPRESSED");
    EXPECT_TRUE(fs::exists(changing));
    // Two records exist at this point, so the query has to name the one it means.
    EXPECT_EQ(value("SELECT purged_at FROM records WHERE id='" + kept->id.to_string() + "'"), "NULL");
    EXPECT_EQ(events().back()[1], "stopped (CHANGED_SINCE_COMPRESSED): the source PDF was kept");
}

TEST_F(PdfProtectJob, BackupsFollowTheJobsAndABatchTakesOneForAll) {
    const fs::path backups = tmp_ / "backups";
    // From here on each job that gets past the policy is followed by a backup, which the test
    // counts as files in the folder.
    set_backup(backups);
    ASSERT_TRUE(run(into_out(sample("a.pdf"), manual("pw"))).ok());
    EXPECT_EQ(names_in(backups).size(), 1u);
    // A refused job after the policy still takes its step.
    ASSERT_FALSE(run(into_out(sample("b.pdf"), NoPassword{})).ok());
    EXPECT_EQ(names_in(backups).size(), 2u);

    // The deferral of the compress job's batches holds for PDF jobs too.
    const AutoBackupMode found = auto_backup_batch_begin();
    ASSERT_TRUE(run(into_out(sample("c.pdf"), manual("pw"))).ok());
    ASSERT_TRUE(run(into_out(sample("d.pdf"), manual("pw"))).ok());
    // Two jobs have finished without a new file in the folder, but the debt is remembered, so the
    // end of the batch knows that there is something to back up.
    EXPECT_EQ(auto_backup_mode(), AutoBackupMode::deferred_owed);
    EXPECT_EQ(names_in(backups).size(), 2u);
    // Settles both jobs with a single backup, which takes the count from two to three.
    auto_backup_batch_end(ledger(), found, MachinePolicy{});
    EXPECT_EQ(names_in(backups).size(), 3u);
}

// Crashes: the job runs in a forked child that opens its own ledger, as another process would.
class PdfProtectCrash : public test::PdfJobRig {
protected:
    void SetUp() override {
        // The ledger and its key exist before the fork; the child inherits the store that holds it.
        PdfJobRig::SetUp();
        // Closes the parent's ledger before a fork, since an SQLite connection must not be carried
        // into a child process. The test opens it again after the child has ended.
        ctx_.reset();
    }

    // Called in the child; the password is fixed because these tests look at files and records,
    // not at the opening of the PDF.
    PdfProtectOptions into(const fs::path& input) {
        PdfProtectOptions o = options(input, manual("pw"));
        o.output = PdfOutputFolder{out_, ""};
        return o;
    }
};

TEST_F(PdfProtectCrash, AJobKilledWhileCheckingLeavesNoPartAndNoPendingRecord) {
    const fs::path input = sample("doc.pdf");
    // The child leaves through _exit, which skips the test framework's own cleanup and reporting.
    // The codes tell a ledger that did not open (4) from a job that returned although it should
    // have been killed (5).
    test::ForkedChild child([&](int fd) {
        auto opened = ledger_recover_interrupted(data_, store_);
        if (!opened.ok())
            ::_exit(4);
        reporter_.on_phase = [&](JobPhase p) {
            if (p == JobPhase::verify) {
                // Sent from inside the phase, so the parent's kill meets a job whose temporary
                // file is complete but not renamed.
                test::send_line(fd, "checking");
                test::wait_to_be_killed();
            }
        };
        (void)pdf_protect_job(*opened, into(input), reporter_, cancel_, MachinePolicy{});
        ::_exit(5);
    });
    // A child that ended early would not have sent this line, so the test stops here instead of
    // killing a process in an unknown state.
    ASSERT_EQ(child.line(), "checking");
    // Shows that there is something to clean up; otherwise the empty folder below would prove
    // nothing.
    EXPECT_EQ(leftovers(out_).size(), 1u);
    child.kill_and_reap();

    // Opening the ledger runs the recovery, which finds the dead job's journal, removes the
    // temporary file and closes the pending record as interrupted.
    open();
    EXPECT_TRUE(names_in(out_).empty());
    EXPECT_EQ(value("SELECT status FROM records"), "interrupted");
    EXPECT_TRUE(journals().empty());
}

TEST_F(PdfProtectCrash, ARecordThatCannotBeCompletedIsSettledByTheNextStart) {
    const fs::path input = sample("doc.pdf");
    test::ForkedChild child([&](int fd) {
        auto opened = ledger_recover_interrupted(data_, store_);
        if (!opened.ok())
            ::_exit(4);
        {
            // The completion fails as a database that refuses the write would.
            LedgerGuard guard = opened->ledger.lock();
            // The trigger refuses just the change to "ok", so the pending record is written as
            // usual. Being temporary it belongs to the child's connection and is gone when the
            // parent opens the ledger. The block releases the lock before the job needs it.
            if (!guard
                     ->exec("CREATE TEMP TRIGGER refuse_ok BEFORE UPDATE OF status ON records WHEN new.status='ok' "
                            "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END")
                     .ok())
                ::_exit(6);
        }
        // The output already has its final name when the completion is refused, so the job reports
        // an error although its file is finished.
        auto r = pdf_protect_job(*opened, into(input), reporter_, cancel_, MachinePolicy{});
        test::send_line(fd, r.ok() ? "ok" : std::string(r.error().code().name()));
        ::_exit(0);
    });
    ASSERT_EQ(child.line(), "DB_ERROR");
    // The child exits by itself here, so it is waited for and not killed.
    child.reap();
    ASSERT_EQ(journals().size(), 1u) << "kept for the next start";
    // The finished file is kept under its final name, which lets the next start complete the
    // record.
    ASSERT_EQ(names_in(out_), std::vector<std::string>{"doc_暗号化.pdf"});

    open();
    // The recovery finds the output in place and settles the record as "ok" instead of
    // interrupted, with a recovery time to show that the job did not do so itself.
    EXPECT_EQ(query("SELECT status, output_path, recovered_at IS NOT NULL FROM records", 3),
              (std::vector<test::Row>{{"ok", (out_ / "doc_暗号化.pdf").string(), "1"}}));
    EXPECT_TRUE(journals().empty());
}

} // namespace
} // namespace kesra::test
