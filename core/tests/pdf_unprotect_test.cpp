// The unprotect job and the keeping of a PDF password, round trips through the protect job with a
// real ledger; copies checked with qpdf and pdfinfo. Which passwords the job reads from the ledger
// is watched with SQLite's own authorizer, which sees every column a statement reads.
#include "kesra/pdf_unprotect.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <regex>

#include "kesra/file_hash.hpp"
#include "kesra/pdf_job_ledger.hpp"
#include "kesra/pdf_stamp.hpp"
#include "support/file_bytes.hpp"
#include "support/forked_child.hpp"
#include "support/pdf_job_rig.hpp"

namespace kesra::test {
namespace {

namespace fs = std::filesystem;

// Gives the unprotect job an output folder of its own, so that listing copies_ shows just what
// that job left there and nothing the protect job wrote.
class PdfUnprotectJob : public test::PdfJobRig {
protected:
    void SetUp() override {
        PdfJobRig::SetUp();
        fs::create_directories(copies_);
    }

    // The defaults type nothing, keep nothing and let the ledger be used, so a test names only
    // what it varies. Without typed the field stays unset, which is not the same as an empty
    // password that was typed.
    PdfUnprotectRequest request(const fs::path& input, std::optional<std::string> typed = std::nullopt,
                                PdfKeepPassword keep = PdfKeepPassword::never,
                                PdfLedgerAccess access = PdfLedgerAccess::usable) {
        PdfUnprotectRequest r;
        r.input = input;
        if (typed)
            r.typed_password = SecretString(*typed);
        r.output = PdfOutputFolder{copies_, ""};
        r.verify = true;
        r.keep = keep;
        r.ledger = access;
        return r;
    }

    // Hands the job the fixture's reporter_ and cancel_, through which a test can step in at a
    // phase or cancel midway.
    Result<PdfUnprotectReport> run(PdfUnprotectRequest r) {
        return pdf_unprotect_job(ledger(), std::move(r), reporter_, cancel_);
    }

    // Makes an encrypted file that did not come from the protect job, so the ledger holds no
    // record for it. The options in args stand before both paths and have to close their --encrypt
    // group with "--".
    fs::path by_qpdf(const std::string& name, const std::string& args) {
        const fs::path source = sample("source-" + name);
        const fs::path out = in_ / name;
        const auto made = run_command("qpdf " + args + " " + quoted(source) + " " + quoted(out));
        EXPECT_EQ(made.status, 0) << made.output;
        return out;
    }

    // Two independent programs have to agree, and both open the copy without a password. qpdf
    // --check exits with 0 only if it found neither errors nor warnings, so a damaged copy fails
    // here too.
    static void expect_plain(const fs::path& copy) {
        const auto check = run_command("qpdf --check " + quoted(copy));
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_NE(run_command("qpdf --show-encryption " + quoted(copy)).output.find("File is not encrypted"),
                  std::string::npos);
        const auto info = run_command("pdfinfo " + quoted(copy));
        EXPECT_EQ(info.status, 0) << info.output;
        // The blanks follow pdfinfo's column layout and have to match exactly.
        EXPECT_NE(info.output.find("Encrypted:       no"), std::string::npos) << info.output;
    }

    // Only the path is made here; the folder itself is created in SetUp.
    fs::path copies_ = tmp_ / "copies";
};

TEST_F(PdfUnprotectJob, AStampedPdfOpensWithItsRecordsOwnerPasswordWithoutATypedOne) {
    // The title has to survive both jobs: it is looked up in the final copy with pdfinfo.
    const fs::path input = sample("deed.pdf", "", {{5, 0, "<< /Title (Deed) >>"}}, "/Info 5 0 R");
    const PdfReport protected_ = protect_into_out(input, "user-pw", {true, true, false});

    // Nothing is typed, so the password can come only from the record that the marks in the file
    // lead to.
    auto report = run(request(protected_.output));
    ASSERT_TRUE(report.ok()) << report.error().message();
    // The stem carries two suffixes by now, one from each job.
    EXPECT_EQ(report->output, copies_ / "deed_暗号化_解除.pdf");
    EXPECT_EQ(report->pages, 1u);
    EXPECT_EQ(report->sha256, sha256_of(report->output));
    EXPECT_TRUE(report->verified);
    EXPECT_TRUE(report->opened_as_owner);
    EXPECT_EQ(report->matched_record, protected_.id);
    EXPECT_FALSE(report->save_pending);
    expect_plain(report->output);
    EXPECT_NE(run_command("pdfinfo " + quoted(report->output)).output.find("Title:           Deed"), std::string::npos);

    const std::string id = protected_.id.to_string();
    // The event tells as which user the file was opened and for which record, not the password
    // itself.
    EXPECT_EQ(events().back(), (Row{"pdf_unprotect", "owner", id}));
    // The job counts as a use of the existing record and does not add one of its own.
    EXPECT_EQ(value("SELECT use_count FROM records WHERE id='" + id + "'"), "1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM records"), "1");
    EXPECT_TRUE(leftovers(copies_).empty());
    EXPECT_TRUE(journals().empty());
}

TEST_F(PdfUnprotectJob, ALostStampIsMadeGoodByTheFingerprintAndEachRecordCountsOnce) {
    const PdfReport protected_ = protect_into_out(sample("memo.pdf"), "user-pw");
    auto marks = pdf_trailer_id(protected_.output);
    ASSERT_TRUE(marks.ok());
    {
        // Found both ways, the record's passwords come once.
        auto ids = ledger_pdf_password_records(ledger(), protected_.id, marks->fingerprint);
        ASSERT_TRUE(ids.ok());
        // The id and the fingerprint lead to the same record. Were it listed twice, its passwords
        // would be tried twice.
        EXPECT_EQ(*ids, std::vector<Uuid>{protected_.id});
    }

    // Another tool gave the file a new /ID: the same length of hexadecimal digits, other digits.
    std::string bytes = test::slurp(protected_.output);
    std::smatch m;
    // The /ID is found in the raw bytes, so this needs a trailer written as plain text with 32
    // upper-case digits. Putting in the same number of digits moves nothing, and the offsets in
    // the cross-reference table stay right.
    ASSERT_TRUE(std::regex_search(bytes, m, std::regex("/ID \\[<([0-9A-F]{32})>")));
    bytes.replace(static_cast<std::size_t>(m.position(1)), 32, std::string(32, 'A'));
    const fs::path moved = tmp_.write("in/renamed.pdf", bytes);
    auto remarked = pdf_trailer_id(moved);
    ASSERT_TRUE(remarked.ok());
    // Makes sure the stamp is really gone; otherwise the job could still find the record by its id
    // and the test would prove nothing about the fingerprint.
    ASSERT_NE(remarked->id, protected_.id.bytes);
    // The digest covers /U and not /ID, so the new /ID leaves it as it was.
    EXPECT_EQ(remarked->fingerprint, marks->fingerprint);

    auto report = run(request(moved));
    ASSERT_TRUE(report.ok()) << report.error().message();
    EXPECT_EQ(report->matched_record, protected_.id);
    expect_plain(report->output);
}

TEST_F(PdfUnprotectJob, WithoutAWorkingCandidateNothingIsWritten) {
    const PdfReport protected_ = protect_into_out(sample("a.pdf"), "user-pw", {true, false, false});
    const fs::path foreign = by_qpdf("foreign.pdf", "--encrypt u o 256 --");
    const fs::path plain = sample("plain.pdf");
    // The one file that may be in the folder at the end; the exact output case below aims at it.
    tmp_.write("copies/taken.pdf", "x");
    // The reason is set only where the error carries a PDF issue; for the other cases just the
    // code is compared.
    struct Case {
        const char* what;
        PdfUnprotectRequest req;
        ErrorCode code;
        std::optional<PdfIssueReason> reason;
    };
    std::vector<Case> cases;
    // With nothing to try the code is NoPasswordCandidate; WrongPassword is for a candidate that
    // was tried and did not open the file.
    cases.push_back({"the ledger not to be used and nothing typed",
                     request(protected_.output, std::nullopt, PdfKeepPassword::never, PdfLedgerAccess::unused),
                     ErrorCode::NoPasswordCandidate, std::nullopt});
    cases.push_back({"the ledger not to be used and a wrong password typed",
                     request(protected_.output, "wrong", PdfKeepPassword::never, PdfLedgerAccess::unused),
                     ErrorCode::WrongPassword, std::nullopt});
    // The password is right, but it opens the file only as user, and the restrictions call for the
    // owner. The ledger is unused here because the record's own owner password would let the job
    // succeed. Although at_once is asked for, a refused job keeps nothing.
    cases.push_back({"the user password of a restricted PDF, typed",
                     request(protected_.output, "user-pw", PdfKeepPassword::at_once, PdfLedgerAccess::unused),
                     ErrorCode::PdfRefused, PdfIssueReason::needs_owner_password});
    cases.push_back({"a PDF the ledger does not know, nothing typed", request(foreign), ErrorCode::NoPasswordCandidate,
                     std::nullopt});
    cases.push_back({"a PDF the ledger does not know, a wrong password typed", request(foreign, "wrong"),
                     ErrorCode::WrongPassword, std::nullopt});
    cases.push_back(
        {"a PDF without a password", request(plain, "x"), ErrorCode::PdfRefused, PdfIssueReason::not_encrypted});
    cases.push_back({"a missing input", request(in_ / "gone.pdf"), ErrorCode::InputNotFound, std::nullopt});
    // The typed password is right, so only the existing output can stop this job.
    PdfUnprotectRequest exact = request(foreign, "u");
    exact.output = PdfOutputFile{copies_ / "taken.pdf"};
    cases.push_back({"an exact output that exists", std::move(exact), ErrorCode::OutputExists, std::nullopt});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run(std::move(c.req));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), c.code) << r.error().message();
        if (c.reason) {
            // Checked before the next line dereferences it.
            ASSERT_NE(r.error().pdf_issue(), nullptr);
            EXPECT_EQ(r.error().pdf_issue()->reason, *c.reason);
        }
    }
    // Looked at once after all cases: the file from the start is untouched by name, and the single
    // record is the one the protect job made.
    EXPECT_EQ(names_in(copies_), std::vector<std::string>{"taken.pdf"});
    EXPECT_EQ(value("SELECT COUNT(*) FROM records"), "1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM events WHERE kind='pdf_unprotect'"), "0");
    EXPECT_TRUE(journals().empty());
}

// Every read of a password column while it is installed.
class PasswordReads {
public:
    // SQLite calls the authorizer while it compiles a statement, so count tells how often compiled
    // statements name a password column, not how many rows were read. A connection has one
    // authorizer at a time, so two watches on the same ledger must not overlap; the tests give
    // each its own block. The address of this object is registered, so it has to stay in place
    // until the destructor.
    explicit PasswordReads(Ledger& ledger) : ledger_(ledger) {
        LedgerGuard guard = ledger_.lock();
        ::sqlite3_set_authorizer(guard->handle(), &PasswordReads::seen, this);
    }
    ~PasswordReads() {
        LedgerGuard guard = ledger_.lock();
        ::sqlite3_set_authorizer(guard->handle(), nullptr, nullptr);
    }
    int count = 0;

private:
    // Static, since SQLite takes a plain C function and passes the object back as self. Table and
    // column names come with SQLITE_READ; for other actions the arguments mean other things and
    // can be null, hence the tests before the comparison. The answer is SQLITE_OK in either case:
    // the watch counts and forbids nothing.
    static int seen(void* self, int action, const char* table, const char* column, const char*, const char*) {
        if (action == SQLITE_READ && table && column && std::string_view(table) == "records" &&
            (std::string_view(column) == "password" || std::string_view(column) == "owner_password"))
            ++static_cast<PasswordReads*>(self)->count;
        return SQLITE_OK;
    }
    Ledger& ledger_;
};

TEST_F(PdfUnprotectJob, ALockedLedgerIsToldBeforeAnyPasswordIsRead) {
    const PdfReport known = protect_into_out(sample("known.pdf"), "user-pw");
    const fs::path unknown = by_qpdf("unknown.pdf", "--encrypt u o 256 --");
    {
        PasswordReads reads(ledger());
        auto r = run(request(known.output, "user-pw", PdfKeepPassword::never, PdfLedgerAccess::locked));
        ASSERT_FALSE(r.ok());
        // The marks lead to a record, so the lock is reported even though a password was typed.
        // The count of 0 shows that the record was found without touching its passwords.
        EXPECT_EQ(r.error().code(), ErrorCode::LedgerLocked);
        EXPECT_EQ(reads.count, 0);
    }
    {
        // Without ledger candidates the lock does not stand in the way.
        PasswordReads reads(ledger());
        auto typed = run(request(unknown, "u", PdfKeepPassword::never, PdfLedgerAccess::locked));
        ASSERT_TRUE(typed.ok()) << typed.error().message();
        EXPECT_FALSE(typed->matched_record);
        auto none = run(request(unknown, std::nullopt, PdfKeepPassword::never, PdfLedgerAccess::locked));
        ASSERT_FALSE(none.ok());
        // Nothing typed and no record found: the answer is the missing candidate and not the lock,
        // as unlocking would not help.
        EXPECT_EQ(none.error().code(), ErrorCode::NoPasswordCandidate);
        EXPECT_EQ(reads.count, 0);
    }
    {
        // The watch does see the reads of an unlocked ledger.
        PasswordReads reads(ledger());
        auto r = run(request(known.output));
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_GT(reads.count, 0);
    }
    // Of the five runs only the two that succeeded left an event: the typed one without a record,
    // the other with the known record. COALESCE is needed because joining text to NULL gives NULL,
    // which group_concat would leave out.
    EXPECT_EQ(value("SELECT group_concat(COALESCE(record_id, 'NULL') || ' ' || detail) FROM events WHERE "
                    "kind='pdf_unprotect'"),
              "NULL user," + known.id.to_string() + " owner");
}

TEST_F(PdfUnprotectJob, ATypedPasswordIsKeptOnceAndAnOwnerPasswordReachesTheRecordOfTheFile) {
    const fs::path file = by_qpdf("letter.pdf", "--encrypt u o 256 --");
    auto first = run(request(file, "u", PdfKeepPassword::at_once));
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_TRUE(first->matched_record);
    // qpdf takes the user password first and the owner password second, so "u" opens the file as
    // user.
    EXPECT_FALSE(first->opened_as_owner);
    const std::string id = first->matched_record->to_string();
    auto marks = pdf_trailer_id(file);
    ASSERT_TRUE(marks.ok() && marks->fingerprint);
    // The 21 is the number of selected columns and has to change with the list. Hash and sizes are
    // those of the encrypted input, not of the copy, so the record describes the file the password
    // belongs to. The last column compares two times and gives 1 when they are equal: a new record
    // counts as used once, at its creation.
    EXPECT_EQ(query("SELECT status, kind, format, label, source_path, output_path, password, owner_password, "
                    "password_origin, stamped, encrypted, verified, fingerprint, sha256, zip_size, entry_count, "
                    "total_uncompressed, note, pdf_restrictions, use_count, last_used_at = created_at FROM records "
                    "WHERE id='" +
                        id + "'",
                    21),
              (std::vector<Row>{{"ok",
                                 "extracted",
                                 "pdf",
                                 "letter.pdf",
                                 file.string(),
                                 first->output.string(),
                                 "u",
                                 "NULL",
                                 "manual",
                                 "0",
                                 "1",
                                 "1",
                                 *marks->fingerprint,
                                 sha256_of(file),
                                 std::to_string(fs::file_size(file)),
                                 "1",
                                 std::to_string(fs::file_size(file)),
                                 "",
                                 "0",
                                 "1",
                                 "1"}}));

    // The same password again: the record of the file is reused and counted.
    auto again = run(request(file, "u", PdfKeepPassword::at_once));
    ASSERT_TRUE(again.ok()) << again.error().message();
    // The file has no stamp, yet its /U is unchanged, so the fingerprint leads back to the record.
    EXPECT_EQ(again->matched_record, first->matched_record);
    EXPECT_EQ(value("SELECT COUNT(*) FROM records"), "1");
    EXPECT_EQ(value("SELECT use_count FROM records"), "2");

    // The owner password typed later is kept on that record, not dropped.
    auto owner = run(request(file, "o", PdfKeepPassword::at_once));
    ASSERT_TRUE(owner.ok()) << owner.error().message();
    EXPECT_TRUE(owner->opened_as_owner);
    EXPECT_EQ(owner->matched_record, first->matched_record);
    // The owner password fills the column that was NULL and leaves the open password beside it.
    EXPECT_EQ(query("SELECT password, owner_password FROM records", 2), (std::vector<Row>{{"u", "o"}}));

    // Asking later leaves the ledger as it is; never keeping too.
    const fs::path other = by_qpdf("other.pdf", "--encrypt v w 256 --");
    auto later = run(request(other, "v", PdfKeepPassword::ask_later));
    ASSERT_TRUE(later.ok()) << later.error().message();
    // Tells the caller that a password worked but was not kept, so the question is still open.
    // With never it stays false.
    EXPECT_TRUE(later->save_pending);
    EXPECT_FALSE(later->matched_record);
    auto never = run(request(other, "v", PdfKeepPassword::never));
    ASSERT_TRUE(never.ok()) << never.error().message();
    EXPECT_FALSE(never->save_pending);
    EXPECT_EQ(value("SELECT COUNT(*) FROM records"), "1");

    // Kept on its own, an owner password gives a record with an empty open password.
    auto kept = pdf_record_password(ledger(), other, SecretString("w"), "elsewhere.pdf");
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    // The open password is empty text here and not NULL, and encrypted is 0, unlike in the record
    // of letter.pdf. The output path is stored as it was given.
    EXPECT_EQ(query("SELECT password, owner_password, encrypted, output_path FROM records WHERE id='" +
                        kept->to_string() + "'",
                    4),
              (std::vector<Row>{{"", "w", "0", "elsewhere.pdf"}}));
    // The password is tried on the file before it is recorded, so a wrong one cannot get into the
    // ledger.
    auto wrong = pdf_record_password(ledger(), other, SecretString("nope"), "x.pdf");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code(), ErrorCode::WrongPassword);
}

TEST_F(PdfUnprotectJob, FailuresLeaveNoPartNoCopyAndNoEvent) {
    const PdfReport protected_ = protect_into_out(sample("doc.pdf"), "user-pw");
    const fs::path still_locked = by_qpdf("locked.pdf", "--encrypt u o 256 --");
    // The hook runs at each phase the job reports and gets the path of the unfinished copy, or an
    // empty path while there is none. The message need only be part of the error's text.
    struct Case {
        const char* what;
        bool verify;
        std::function<void(JobPhase, const fs::path& part)> hook;
        ErrorCode code;
        const char* message;
    };
    // The second case turns verification off and still fails: the test for leftover encryption
    // does not depend on that setting. In the third the replaced file is a readable PDF without
    // encryption, so only the comparison of the objects can catch it.
    const Case cases[] = {
        {"cancelled while hashing", true,
         [&](JobPhase p, const fs::path&) {
             if (p == JobPhase::hash)
                 cancel_ = true;
         },
         ErrorCode::Cancelled, "cancelled"},
        {"a copy that is still encrypted, verification off", false,
         [&](JobPhase p, const fs::path& part) {
             if (p == JobPhase::verify)
                 fs::copy_file(still_locked, part, fs::copy_options::overwrite_existing);
         },
         ErrorCode::Internal, "pdf verification failed: the copy is still encrypted"},
        {"a copy whose objects differ", true,
         [&](JobPhase p, const fs::path& part) {
             if (p == JobPhase::verify)
                 std::ofstream(part, std::ios::trunc) << test::sample_pdf("/Lang (en)");
         },
         ErrorCode::Internal, "pdf verification failed: the objects differ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves this set, which would cancel the ones after it.
        cancel_ = false;
        reporter_.on_phase = [&](JobPhase p) {
            // The job does not tell the name of its unfinished copy, so it is found by listing the
            // folder.
            const auto parts = leftovers(copies_);
            c.hook(p, parts.empty() ? fs::path() : copies_ / parts.front());
        };
        // The ledger supplies a password that works, so any failure comes from the hook.
        PdfUnprotectRequest r = request(protected_.output);
        r.verify = c.verify;
        auto result = run(std::move(r));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code(), c.code);
        EXPECT_NE(result.error().message().find(c.message), std::string::npos) << result.error().message();
        // Neither the unfinished copy nor a finished one may remain, whichever phase the job
        // failed in.
        EXPECT_TRUE(names_in(copies_).empty());
        EXPECT_TRUE(journals().empty());
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM events WHERE kind='pdf_unprotect'"), "0");
}

TEST_F(PdfUnprotectJob, TheCopyOfAJobKilledMidwayIsRemovedAtTheNextStart) {
    const PdfReport protected_ = protect_into_out(sample("doc.pdf"), "user-pw");
    ctx_.reset(); // the child opens its own, as another process would
    // The child leaves through _exit, which skips the destructors and exit handlers it inherited
    // from the test process. If it ends by 4 or 5 it has not sent its line, and the check on
    // line() below fails.
    test::ForkedChild child([&](int fd) {
        auto opened = ledger_recover_interrupted(data_, store_);
        if (!opened.ok())
            ::_exit(4);
        reporter_.on_phase = [&](JobPhase p) {
            // By this phase the copy lies in the folder, but the job has not finished it. Waiting
            // here holds that state until the parent kills the child.
            if (p == JobPhase::verify) {
                test::send_line(fd, "checking");
                test::wait_to_be_killed();
            }
        };
        (void)pdf_unprotect_job(opened->ledger, request(protected_.output), reporter_, cancel_);
        ::_exit(5);
    });
    // Waiting for the line makes sure that the kill comes in the middle of the job and not before
    // it.
    ASSERT_EQ(child.line(), "checking");
    // Without this check the test would also pass if there had been nothing to remove.
    EXPECT_EQ(leftovers(copies_).size(), 1u);
    // The child has to be gone before the ledger is opened again, or its job would not yet count
    // as interrupted.
    child.kill_and_reap();
    open();
    // The killed child could not tidy up, so it was the new start that removed both the copy and
    // its journal.
    EXPECT_TRUE(names_in(copies_).empty());
    EXPECT_TRUE(journals().empty());
}

} // namespace
} // namespace kesra::test
