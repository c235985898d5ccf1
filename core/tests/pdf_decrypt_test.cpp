// Password removal on PDFs protected by our own encryption and by qpdf in every revision; what comes
// back is written without encryption and checked with qpdf.
#include "kesra/pdf_decrypt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kesra/crypto.hpp"
#include "kesra/pdf_encrypt.hpp"
#include "kesra/pdf_stamp.hpp"
#include "support/pdf_samples.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the list, which matters because `matched` is an index into these candidates.
std::vector<SecretBytes> secrets(std::initializer_list<std::string_view> list) {
    std::vector<SecretBytes> out;
    for (auto s : list)
        out.push_back(secret(s));
    return out;
}

// Makes protected copies of one plain sample, by our own code or by qpdf, and checks what password
// removal gives back. The helpers return values, so they use EXPECT: a gtest ASSERT would need a
// void function.
class PdfRemovePassword : public ::testing::Test {
protected:
    // Our own protection of the sample.
    fs::path ours(const std::string& name, std::string_view user, std::string_view owner, PdfRestrictions r) {
        const fs::path out = dir / name;
        auto loaded = pdf_inspect_header(plain, kPdfSizeLimit);
        EXPECT_TRUE(loaded.ok());
        EXPECT_TRUE(pdf_set_id(*loaded, std::nullopt).ok());
        auto enc = pdf_encrypt(*loaded, secret(user), secret(owner), r);
        EXPECT_TRUE(enc.ok());
        EXPECT_TRUE(pdf_write_file(*loaded, &*enc, out).ok());
        return out;
    }
    // `args` goes into the command line as it stands, so any quoting in it is up to the caller. It
    // has to end with the "--" that closes qpdf's encryption options, since the two paths follow
    // directly.
    fs::path by_qpdf(const std::string& name, const std::string& args) {
        const fs::path out = dir / name;
        const auto made = run_command("qpdf " + args + " " + quoted(plain) + " " + quoted(out));
        EXPECT_EQ(made.status, 0) << made.output;
        return out;
    }
    // The decrypted document written out, with qpdf's word on it.
    std::string written_plainly(PdfRemoveOutcome& outcome) {
        // The counter gives a new name per call, as a test may write several documents into the
        // same directory.
        const fs::path out = dir / ("plain-" + std::to_string(++written_) + ".pdf");
        // A null encryption writes the document in the clear, where `ours` passes the one it got
        // from pdf_encrypt.
        EXPECT_TRUE(pdf_write_file(outcome.document, nullptr, out).ok());
        // qpdf exits with 0 only when it found neither errors nor warnings, so a file it had to
        // repair fails as well.
        const auto check = run_command("qpdf --check " + quoted(out));
        EXPECT_EQ(check.status, 0) << check.output;
        return run_command("qpdf --show-encryption " + quoted(out)).output;
    }

    // Has to stay above `plain`, whose initializer already writes into this directory; members are
    // initialized in the order of declaration.
    test::TempDir dir;
    fs::path plain = dir.write("plain.pdf", sample_pdf());
    int written_ = 0;
};

TEST_F(PdfRemovePassword, TheFirstOwnerPasswordWinsAndAUserPasswordOnlyWithoutRestrictions) {
    const fs::path open = ours("open.pdf", "u", "o", {});
    const fs::path restricted = ours("restricted.pdf", "u", "o", {true, false, true});
    const fs::path empty_user = ours("empty-user.pdf", "", "o", {false, true, false});
    // `matched` is the expected index in `candidates`, and `owner` tells whether that one opened
    // the file as owner.
    struct Case {
        const char* what;
        fs::path file;
        std::vector<SecretBytes> candidates;
        std::optional<std::size_t> matched;
        bool owner;
        PdfRestrictions restrictions;
    };
    std::vector<Case> cases;
    // "u" opens the file at index 0, but the search goes on and reports the owner password at
    // index 2.
    cases.push_back({"user, junk, then owner: the owner", open, secrets({"u", "x", "o"}), 2, true, {}});
    // With no owner password in the list the user password at index 1 is enough, because this file
    // restricts nothing.
    cases.push_back({"a user password alone on an unrestricted PDF", open, secrets({"x", "u"}), 1, false, {}});
    cases.push_back(
        {"the owner password of a restricted PDF", restricted, secrets({"x", "o"}), 1, true, {true, false, true}});
    cases.push_back({"the owner of a PDF that opens without a password but restricts",
                     empty_user,
                     secrets({"o"}),
                     0,
                     true,
                     {false, true, false}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = pdf_remove_password(c.file, c.candidates);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->matched, c.matched);
        EXPECT_EQ(r->opened_as_owner, c.owner);
        // The restrictions of the protected input are still reported, although the document
        // written from it has none.
        EXPECT_EQ(r->restrictions, c.restrictions);
        EXPECT_NE(written_plainly(*r).find("File is not encrypted"), std::string::npos);
    }
}

// Separates a password that does not fit (WrongPassword) from a file that is refused for what it
// is or for what the password permits (PdfRefused with a reason).
TEST_F(PdfRemovePassword, RefusalsSayWhy) {
    const fs::path restricted = ours("restricted.pdf", "u", "o", {false, true, false});
    const fs::path empty_user = ours("empty-user.pdf", "", "o", {true, false, false});
    const fs::path foreign =
        dir.write("foreign.pdf", sample_pdf("", {{5, 0, "<< /Filter /Adobe.PubSec /V 4 /R 4 /Recipients [(x)] >>"}},
                                            "/Encrypt 5 0 R"));
    struct Case {
        const char* what;
        fs::path file;
        std::vector<SecretBytes> candidates;
        ErrorCode code;
        // Empty where no PDF issue is expected; the loop then checks the code alone.
        std::optional<PdfIssueReason> reason;
    };
    std::vector<Case> cases;
    cases.push_back({"no candidate", restricted, {}, ErrorCode::WrongPassword, std::nullopt});
    cases.push_back({"wrong candidates", restricted, secrets({"x", "y"}), ErrorCode::WrongPassword, std::nullopt});
    // The password is right but gives user access only, so the answer asks for the owner password
    // and does not call this one wrong.
    cases.push_back({"only the user password of a restricted PDF", restricted, secrets({"u"}), ErrorCode::PdfRefused,
                     PdfIssueReason::needs_owner_password});
    // The empty user password would open this file, yet that does not lift the restriction; with
    // no fitting candidate the result is WrongPassword and not needs_owner_password.
    cases.push_back({"opens without a password but restricts printing", empty_user, secrets({"x"}),
                     ErrorCode::WrongPassword, std::nullopt});
    cases.push_back(
        {"no password at all", plain, secrets({"u"}), ErrorCode::PdfRefused, PdfIssueReason::not_encrypted});
    cases.push_back({"a public-key handler", foreign, secrets({"u"}), ErrorCode::PdfRefused,
                     PdfIssueReason::unsupported_encryption});
    // A missing path is an I/O error here, while pdf_inspect_header answers InputNotFound for one.
    cases.push_back({"a missing file", dir / "gone.pdf", secrets({"u"}), ErrorCode::Io, std::nullopt});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = pdf_remove_password(c.file, c.candidates);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), c.code) << r.error().message();
        if (c.reason) {
            // Stops the test before the next line would dereference a null issue.
            ASSERT_NE(r.error().pdf_issue(), nullptr);
            EXPECT_EQ(r.error().pdf_issue()->reason, *c.reason);
        }
    }
}

TEST_F(PdfRemovePassword, AnUnrestrictedPdfThatOpensWithoutAPasswordNeedsNoCandidate) {
    const fs::path file = by_qpdf("open.pdf", "--encrypt '' owner 256 --");
    auto r = pdf_remove_password(file, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    // No candidate was used, so there is no index to report: the empty user password opened the
    // file.
    EXPECT_FALSE(r->matched);
    EXPECT_FALSE(r->opened_as_owner);
    EXPECT_NE(written_plainly(*r).find("File is not encrypted"), std::string::npos);
}

TEST_F(PdfRemovePassword, EveryRevisionOfTheStandardHandlerIsRead) {
    // The key length and cipher select the revision: 256 gives R6, 128 gives R4 with AES or R3
    // with RC4, and 40 gives R2. qpdf writes the RC4 variants only with --allow-weak-crypto.
    const std::pair<const char*, const char*> revisions[] = {
        {"R6", "--encrypt u o 256 --"},
        {"R4 AES", "--encrypt u o 128 --use-aes=y --"},
        {"R3", "--allow-weak-crypto --encrypt u o 128 --use-aes=n --"},
        {"R2", "--allow-weak-crypto --encrypt u o 40 --"},
        {"R6 printing forbidden", "--encrypt u o 256 --print=none --"},
    };
    for (const auto& [name, args] : revisions) {
        SCOPED_TRACE(name);
        const fs::path file = by_qpdf(std::string(name) + ".pdf", args);
        // The user password comes first on purpose: index 1 in the result shows that the owner
        // password is preferred in this revision too.
        auto as_owner = pdf_remove_password(file, secrets({"u", "o"}));
        ASSERT_TRUE(as_owner.ok()) << as_owner.error().message();
        EXPECT_EQ(as_owner->matched, std::optional<std::size_t>(1));
        EXPECT_TRUE(as_owner->opened_as_owner);
        EXPECT_NE(written_plainly(*as_owner).find("File is not encrypted"), std::string::npos);
        auto as_user = pdf_remove_password(file, secrets({"u"}));
        // The row's name picks the branch, so a restricted row has to end in "forbidden" and the
        // others must not.
        if (std::string_view(name).ends_with("forbidden")) {
            EXPECT_TRUE(as_owner->restrictions.no_print);
            ASSERT_FALSE(as_user.ok());
            EXPECT_EQ(as_user.error().pdf_issue()->reason, PdfIssueReason::needs_owner_password);
        } else {
            ASSERT_TRUE(as_user.ok()) << as_user.error().message();
            EXPECT_FALSE(as_user->opened_as_owner);
        }
    }
}

} // namespace
} // namespace kesra::test
