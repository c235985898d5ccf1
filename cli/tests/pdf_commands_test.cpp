// pdf encrypt, decrypt and check run as the program in a portable copy whose key is sealed without
// a passphrase (its home Trash in the sandbox); every PDF written is checked with qpdf and pdfinfo.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "cli_sandbox.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/ledger_writes.hpp"
#include "output_capture.hpp"
#include "support/file_bytes.hpp"
#include "support/pdf_samples.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesra::test;
using Json = nlohmann::json;

// A Trash on another file system than every input here: a purge keeps the sources.
const std::string kTrashElsewhere = "XDG_DATA_HOME=/proc/kesra-no-trash";

// Each test writes its inputs below in/ and runs the program afresh for every command, so what one
// run leaves for the next lies on disk: the ledger, the settings and the written files. Results
// are read back from the JSON or text output and then checked with outside tools.
class PdfCommands : public PortableCopyTest {
protected:
    // Only builds the path and creates nothing, so a test can also use it to name an input that
    // does not exist.
    fs::path in(const std::string& name) const { return copy_.root() / "in" / name; }

    // Writes a one-page PDF whose information dictionary, object 5, holds the title Minutes.
    // expect_plain looks for that title again after an encryption and a decryption.
    fs::path pdf(const std::string& name, const std::string& catalog_extra = "") const {
        return copy_.write(fs::path("in") / name,
                           kesra::test::sample_pdf(catalog_extra, {{5, 0, "<< /Title (Minutes) >>"}}, "/Info 5 0 R"));
    }
    // Encrypted by qpdf: a PDF the ledger does not know.
    fs::path foreign(const std::string& name, const std::string& user, const std::string& owner) const {
        // The unencrypted source stays in the folder beside the target as plain-<name>. Both
        // passwords go into the shell command as they are, so a caller can pass '' with its quotes
        // for an empty password.
        const fs::path source = pdf("plain-" + name);
        const fs::path target = in(name);
        EXPECT_EQ(
            run_command("qpdf --encrypt " + user + " " + owner + " 256 -- " + quoted(source) + " " + quoted(target))
                .status,
            0);
        return target;
    }

    // Runs the program to its end and returns its status and both outputs. input is what it reads
    // on standard input, and env adds variables for this run only.
    ProcessResult cli(const std::vector<std::string>& args, const std::string& input = {},
                      const std::vector<std::string>& env = {}) const {
        return copy_.run(args, input, env);
    }
    // For runs that print one JSON value; parse throws on a second one, so runs with several
    // inputs use json_lines. Empty output fails the test with the program's error text and gives a
    // null value instead of a parse exception.
    Json json_of(const ProcessResult& r) const {
        EXPECT_FALSE(r.out.empty()) << r.err;
        return r.out.empty() ? Json() : Json::parse(r.out);
    }

    // Asks two independent readers whether the copy is free of encryption. The title shows that
    // the document information came through as readable text. The runs of spaces match the columns
    // of pdfinfo and must stay as they are.
    static void expect_plain(const fs::path& copy) {
        EXPECT_EQ(run_command("qpdf --check " + quoted(copy)).status, 0);
        EXPECT_NE(run_command("qpdf --show-encryption " + quoted(copy)).output.find("File is not encrypted"),
                  std::string::npos);
        const auto info = run_command("pdfinfo " + quoted(copy));
        EXPECT_NE(info.output.find("Encrypted:       no"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("Title:           Minutes"), std::string::npos) << info.output;
    }
};

// Follows one document through the three commands. The id from encrypt must come back from check
// and from decrypt, which shows that file and ledger agree.
TEST_F(PdfCommands, EncryptCheckAndDecryptRoundTripThroughTheLedger) {
    const fs::path source = pdf("minutes.pdf");
    const fs::path log = copy_.root() / "run.log";
    auto r = cli({"--json", "--log", log.string(), "pdf", "encrypt", "-i", source.string(), "--out-dir", out().string(),
                  "--no-copy", "--print-password", "--note", "board"});
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    const Json made = json_of(r);
    EXPECT_EQ(made.at("ok"), true);
    EXPECT_EQ(made.at("command"), "pdf_encrypt");
    EXPECT_EQ(made.at("format"), "pdf");
    EXPECT_EQ(made.at("pages"), 1);
    EXPECT_EQ(made.at("encrypted"), true);
    EXPECT_EQ(made.at("verified"), true);
    EXPECT_EQ(made.at("password_generated"), true);
    // Only --no-copy was given, so only that entry is true; the other two must still be listed as
    // false.
    EXPECT_EQ(made.at("restrictions"), (Json{{"no_print", false}, {"no_copy", true}, {"no_modify", false}}));
    EXPECT_TRUE(made.at("strength").is_object());
    // The purge entry appears only when --purge was given.
    EXPECT_FALSE(made.contains("purge"));
    const fs::path output = made.at("output").get<std::string>();
    // The name comes from the default template: minutes.pdf gives minutes_暗号化.pdf in the folder
    // named by --out-dir.
    EXPECT_EQ(output, out() / "minutes_暗号化.pdf");
    const std::string id = made.at("id");
    const std::string password = made.at("password");
    EXPECT_EQ(password.size(), 20u);
    // The password was printed because --print-password asked for it, but the log of the same run
    // must not hold it.
    EXPECT_EQ(read_file(log).find(password), std::string::npos);

    // The password stands in the shell command without quotes, so it must not contain a character
    // the shell treats specially.
    const auto checked = run_command("qpdf --check --password=" + password + " " + quoted(output));
    EXPECT_EQ(checked.status, 0) << checked.output;
    // -upw passes the user password. Under it pdfinfo reports the restrictions in force, so
    // copy:no confirms --no-copy from outside the program.
    const auto info = run_command("pdfinfo -upw " + password + " " + quoted(output));
    EXPECT_NE(info.output.find("copy:no"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("algorithm:AES-256"), std::string::npos) << info.output;

    r = cli({"--json", "pdf", "check", "-i", output.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Json check = json_of(r);
    // The hint and the records are checked apart: the hint comes from the file itself, the records
    // from the ledger. Here both give the id reported by encrypt.
    EXPECT_EQ(check.at("id_hint"), id);
    EXPECT_EQ(check.at("info").at("encrypted"), true);
    EXPECT_EQ(check.at("info").at("handler"), "Standard");
    ASSERT_EQ(check.at("records").size(), 1u);
    EXPECT_EQ(check.at("records")[0].at("id"), id);
    EXPECT_EQ(check.at("records")[0].at("note"), "board");

    // No password typed: the stamp leads to the record, whose owner password comes first.
    r = cli({"--json", "pdf", "decrypt", "-i", output.string(), "--out-dir", out().string()});
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    const Json opened = json_of(r);
    EXPECT_EQ(opened.at("command"), "pdf_decrypt");
    // The run was given no password and still opened the file as owner, with the password kept in
    // the record that matched_record names.
    EXPECT_EQ(opened.at("opened_as_owner"), true);
    EXPECT_EQ(opened.at("matched_record"), id);
    EXPECT_EQ(opened.at("verified"), true);
    EXPECT_EQ(opened.at("pages"), 1);
    const fs::path copy = opened.at("output").get<std::string>();
    // The suffix is added to the name as it stands and the earlier one is not removed:
    // minutes_暗号化.pdf becomes minutes_暗号化_解除.pdf.
    EXPECT_EQ(copy, out() / "minutes_暗号化_解除.pdf");
    expect_plain(copy);
}

// The desktop's settings page keeps one shape of generated passwords for ZIP and PDF; a PDF
// encrypted here follows it, and --length still wins.
TEST_F(PdfCommands, AGeneratedPasswordTakesTheSharedLengthAndSymbols) {
    // The two sections disagree on purpose. A result of 12 characters with a symbol can only
    // follow the password section, as the pdf section asks for 20 without symbols. The path is
    // relative to the root of the copy, hence only the last part of data().
    copy_.write(copy_.data().filename() / "settings.json",
                R"({"password": {"length": 12, "symbols": true}, "pdf": {"length": 20, "symbols": false}})");
    const fs::path source = pdf("shared.pdf");
    // Encrypts the same source once more with extra options and returns the password. If the run
    // fails it returns an empty string, so the length checks below fail in their turn instead of
    // an exception ending the test.
    const auto password_of = [&](std::vector<std::string> extra) {
        auto r = cli(
            with({"--json", "pdf", "encrypt", "-i", source.string(), "--out-dir", out().string(), "--print-password"},
                 extra));
        EXPECT_EQ(r.exit_status, 0) << r.err << r.out;
        return r.exit_status == 0 ? json_of(r).at("password").get<std::string>() : std::string();
    };
    const std::string shared = password_of({});
    EXPECT_EQ(shared.size(), 12u) << shared;
    // One character from this set is enough.
    EXPECT_NE(shared.find_first_of("-_!#%+=?"), std::string::npos) << "symbols come from the shared section too";
    // The option replaces the 12 from the settings for this run.
    EXPECT_EQ(password_of({"--length", "30"}).size(), 30u);
}

// Checks the wording for people, without --json. Most texts are compared by their start or by a
// fragment, because ids and hashes differ from run to run.
TEST_F(PdfCommands, HumanTexts) {
    const fs::path source = pdf("memo.pdf");
    auto r = cli({"pdf", "encrypt", "-i", source.string(), "--no-user-password", "--no-print", "-o",
                  (out() / "memo-locked.pdf").string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The text must begin with the full output path and the page count in the singular, followed
    // by the id line. The id itself is left open.
    EXPECT_EQ(r.out.rfind("encrypted " + (out() / "memo-locked.pdf").string() + " (1 page)\nid: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nno password to open (only the restrictions apply)\nrestrictions are instructions to "
                         "viewer software; some software ignores them\n"),
              std::string::npos)
        << r.out;
    // The missing recovery key is only a warning: it goes to standard error and the status stays
    // 0.
    EXPECT_NE(r.err.find("warning: RECOVERY_KEY_MISSING: "), std::string::npos) << r.err;
    const auto info = run_command("pdfinfo " + quoted(out() / "memo-locked.pdf"));
    EXPECT_NE(info.output.find("print:no"), std::string::npos) << info.output;

    // The file opens without a password, so none is given. An empty template falls back to the
    // default suffix, and without --out-dir the copy lands beside its source: memo-locked.pdf
    // gives memo-locked_解除.pdf.
    r = cli({"pdf", "decrypt", "-i", (out() / "memo-locked.pdf").string(), "--name-template", ""});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("wrote " + (out() / "memo-locked_解除.pdf").string() +
                              " without a password (1 page)\n"
                              "sha256: ",
                          0),
              0u)
        << r.out;

    const fs::path unknown = foreign("unknown.pdf", "u", "o");
    r = cli({"pdf", "check", "-i", unknown.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The whole text is compared. The page count is unknown because the file needs a password, and
    // the last line says the ledger has no record of it.
    EXPECT_EQ(r.out,
              unknown.string() +
                  "\n  pages: unknown\n  encrypted: true\n  signed: false  PDF/A: false  XFA: false\n  not in the "
                  "ledger\n");
    r = cli({"pdf", "check", "-i", source.string()});
    // For a file without encryption the text has no line about the ledger.
    EXPECT_EQ(r.out, source.string() + "\n  pages: 1\n  encrypted: false\n  signed: false  PDF/A: false  XFA: false\n");
    EXPECT_EQ(cli({"-q", "pdf", "check", "-i", source.string()}).out, "");
}

TEST_F(PdfCommands, SeveralInputsShareOnePasswordLineAndEndWithTheirSummary) {
    const fs::path a = pdf("a.pdf");
    // The bad file stands between two good ones, so the run has to go on after a failure to reach
    // c.pdf.
    const fs::path not_pdf = copy_.write("in/b.pdf", "not a PDF at all");
    const fs::path c = pdf("c.pdf");
    // The first line of standard input is the password for every input. The second line must be
    // left alone; c.pdf opening with the first password, below, shows that it was not taken for a
    // later file.
    auto r = cli({"--json", "pdf", "encrypt", "-i", a.string(), not_pdf.string(), "-i", c.string(), "--out-dir",
                  out().string(), "--pass-stdin"},
                 "one shared secret\nnot read\n");
    // Status 3 means that some inputs succeeded and others failed.
    EXPECT_EQ(r.exit_status, 3) << r.err << r.out;
    const auto lines = json_lines(r.out);
    // One line for each of the three inputs in the order given, then the summary.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0].at("input"), a.string());
    EXPECT_EQ(lines[0].at("ok"), true);
    // Compares the complete object, so an extra or missing key fails as well.
    EXPECT_EQ(lines[1], (Json{{"ok", false},
                              {"command", "pdf_encrypt"},
                              {"input", not_pdf.string()},
                              {"code", "PDF_REFUSED"},
                              {"message", "PDF not handled: not a PDF file"}}));
    EXPECT_EQ(lines[2].at("ok"), true);
    // The summary carries its own command name, ending in _each, which tells it from the lines of
    // the single files.
    EXPECT_EQ(lines[3].at("command"), "pdf_encrypt_each");
    EXPECT_EQ(lines[3].at("ok"), false);
    EXPECT_EQ(lines[3].at("total"), 3);
    EXPECT_EQ(lines[3].at("succeeded"), 2);
    EXPECT_EQ(lines[3].at("failed"), 1);
    for (const auto& name : {"a_暗号化.pdf", "c_暗号化.pdf"})
        EXPECT_EQ(run_command("qpdf --check --password='one shared secret' " + quoted(out() / name)).status, 0) << name;

    // Text, quiet: the failure on standard error, the summary on standard output.
    r = cli({"-q", "pdf", "encrypt", "-i", a.string(), not_pdf.string(), "--out-dir", out().string()});
    EXPECT_EQ(r.exit_status, 3);
    // -q silences the success lines, but the summary is still printed when something failed.
    EXPECT_EQ(r.out, "1 of 2 PDFs encrypted\n");
    EXPECT_EQ(r.err, "error: " + not_pdf.string() + ": PDF not handled: not a PDF file\n");
    // The earlier runs already left a_暗号化.pdf and c_暗号化.pdf in this folder. A name made from the
    // template is not refused for that, unlike an exact path given with -o, which ends with
    // OUTPUT_EXISTS.
    r = cli({"-q", "pdf", "encrypt", "-i", a.string(), c.string(), "--out-dir", out().string()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // With every input done, -q leaves out the summary too.
    EXPECT_EQ(r.out, "");
}

TEST_F(PdfCommands, AKeptSourceEndsWithFourAlsoWithSeveralInputs) {
    const fs::path a = pdf("a.pdf");
    const fs::path b = pdf("b.pdf");
    // The override puts the Trash on another file system, so the sources cannot be moved there and
    // stay.
    auto r = cli({"--json", "pdf", "encrypt", "-i", a.string(), b.string(), "--out-dir", out().string(), "--purge"}, "",
                 {kTrashElsewhere});
    // Status 4 means that the encryption worked but a source was kept.
    EXPECT_EQ(r.exit_status, 4) << r.err << r.out;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0].at("purge").at("done"), false);
    // The summary still says ok: a kept source does not count as a failed input.
    EXPECT_EQ(lines[2].at("ok"), true);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));

    r = cli({"pdf", "encrypt", "-i", a.string(), "-o", (out() / "single.pdf").string(), "--purge"}, "",
            {kTrashElsewhere});
    EXPECT_EQ(r.exit_status, 4) << r.err;
    // A single input reports the same thing as text, with the reason as a code in parentheses.
    EXPECT_NE(r.out.find("\nthe source PDF was kept (OTHER_FILESYSTEM): "), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(a));

    // The sandbox's own Trash takes it.
    r = cli({"pdf", "encrypt", "-i", a.string(), "-o", (out() / "moved.pdf").string(), "--purge"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("\nthe source PDF was moved to the Trash"), std::string::npos) << r.out;
    // The source was kept by the two runs before, so this run is the one that moved it. b.pdf is
    // not used again.
    EXPECT_FALSE(fs::exists(a));
}

// Every refusal must give its own exit status, code and message, and must leave the output folder
// as it was.
TEST_F(PdfCommands, RefusalsAndTheirExitStatuses) {
    const fs::path plain = pdf("plain.pdf");
    // The metadata stream holds the marker pdfaid:part, by which the file is taken for PDF/A.
    // Encryption then needs --accept-pdfa, which the case below leaves out.
    const fs::path pdfa =
        copy_.write("in/pdfa.pdf", kesra::test::sample_pdf("/Metadata 5 0 R",
                                                           {{5, 0, kesra::test::stream_object("", "pdfaid:part")}}));
    const fs::path unknown = foreign("unknown.pdf", "u", "o");
    // A file already at an exact output path. Its content is compared at the end to show that no
    // refused run replaced it.
    const fs::path taken = copy_.write("out/taken.pdf", "mine");
    // One refused run. message is a fragment that has to occur in the JSON message, so a file name
    // is enough where the rest is a path.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
        const char* code;
        const char* message;
    };
    // Some cases also fix the order of the checks. Decrypting unknown.pdf without a password gives
    // 20, but with an existing output it gives 11, so the output is checked first. A password
    // length of 7 is one below the smallest allowed.
    const Case cases[] = {
        {"output and out-dir",
         {"pdf", "encrypt", "-i", plain, "-o", "x.pdf", "--out-dir", out()},
         "",
         2,
         "INVALID_ARGUMENT",
         "use either --output or --out-dir"},
        // Refused before the password line would be read.
        {"output with two inputs",
         {"pdf", "encrypt", "-o", "x.pdf", "-i", plain, "-i", plain, "--pass-stdin"},
         "",
         2,
         "INVALID_ARGUMENT",
         "--output names one file; use --out-dir for several inputs"},
        {"no password line",
         {"pdf", "encrypt", "-i", plain, "--pass-stdin"},
         "",
         2,
         "INVALID_ARGUMENT",
         "expected a password on stdin"},
        {"a missing input", {"pdf", "encrypt", "-i", in("gone.pdf")}, "", 10, "INPUT_NOT_FOUND", "gone.pdf"},
        {"an exact output that exists",
         {"pdf", "encrypt", "-i", plain, "-o", taken},
         "",
         11,
         "OUTPUT_EXISTS",
         "taken.pdf"},
        {"nothing to do",
         {"pdf", "encrypt", "-i", plain, "--no-user-password"},
         "",
         60,
         "PDF_REFUSED",
         "no password and no restriction was asked for"},
        {"PDF/A without consent", {"pdf", "encrypt", "-i", pdfa}, "", 60, "PDF_REFUSED", "PDF/A"},
        {"a length out of range",
         {"pdf", "encrypt", "-i", plain, "--length", "7"},
         "",
         2,
         "INVALID_ARGUMENT",
         "password length must be 8..=64"},
        {"decrypt, nothing to try", {"pdf", "decrypt", "-i", unknown}, "", 20, "NO_PASSWORD", "no password"},
        {"decrypt, a wrong password",
         {"pdf", "decrypt", "-i", unknown, "--pass-stdin"},
         "wrong\n",
         21,
         "WRONG_PASSWORD",
         "wrong password"},
        {"decrypt, no password on it",
         {"pdf", "decrypt", "-i", plain},
         "",
         60,
         "PDF_REFUSED",
         "the PDF has no password"},
        {"decrypt, output and out-dir",
         {"pdf", "decrypt", "-i", unknown, "-o", "x.pdf", "--out-dir", out()},
         "",
         2,
         "INVALID_ARGUMENT",
         "use either --output or --out-dir"},
        {"decrypt, an exact output that exists",
         {"pdf", "decrypt", "-i", unknown, "-o", taken},
         "",
         11,
         "OUTPUT_EXISTS",
         "taken.pdf"},
        {"check, not a PDF", {"pdf", "check", "-i", taken}, "", 60, "PDF_REFUSED", "not a PDF file"},
        {"check, a missing input", {"pdf", "check", "-i", in("gone.pdf")}, "", 10, "INPUT_NOT_FOUND", "gone.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // --json goes before the subcommand, so each refusal arrives as one object on standard
        // output.
        const auto r = cli(with({"--json"}, c.args), c.input);
        EXPECT_EQ(r.exit_status, c.status) << r.err << r.out;
        const Json j = json_of(r);
        EXPECT_EQ(j.at("code"), c.code);
        EXPECT_NE(j.at("message").get<std::string>().find(c.message), std::string::npos) << j.dump();
        // With --json the error is reported on standard output alone.
        EXPECT_EQ(r.err, "");
    }
    // After all the cases the folder holds only the file put there at the start: no finished
    // output and no partial one.
    EXPECT_EQ(folder_names(out()), std::vector<std::string>{"taken.pdf"});
    EXPECT_EQ(read_file(taken), "mine");
}

TEST_F(PdfCommands, TheAppLockKeepsTheLedgersPasswordsAndRecordsOutOfReach) {
    const fs::path source = pdf("secret.pdf");
    // This run must come before the lock is turned on, so that the ledger already holds a record
    // and a password for the file.
    auto r = cli({"--json", "pdf", "encrypt", "-i", source.string(), "--out-dir", out().string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Json made = json_of(r);
    const fs::path locked = made.at("output").get<std::string>();
    const fs::path unknown = foreign("open.pdf", "typed-pw", "its-owner");
    // From here on the ledger is locked for the program. Both PDFs exist by now, one known to the
    // ledger and one not.
    copy_.turn_app_lock_on();

    r = cli({"pdf", "encrypt", "-i", source.string(), "--out-dir", out().string(), "--print-password"});
    EXPECT_EQ(r.exit_status, 34) << r.err;
    // The refused run wrote nothing: the folder still holds only the file made before the lock.
    EXPECT_EQ(folder_names(out()), std::vector<std::string>{locked.filename().string()});

    // The ledger holds the password, but under the lock it is not tried: the lock is the reason.
    r = cli({"--json", "pdf", "decrypt", "-i", locked.string()});
    EXPECT_EQ(r.exit_status, 34) << r.err << r.out;
    // The message has to name the way that stays open, which is typing the password.
    EXPECT_NE(json_of(r).at("message").get<std::string>().find("--pass-stdin"), std::string::npos) << r.out;
    // A typed password still is, and is kept.
    r = cli({"--json", "pdf", "decrypt", "-i", unknown.string(), "--pass-stdin"}, "typed-pw\n");
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    // An id here shows that the typed password was stored in a record, although the lock is on.
    EXPECT_TRUE(json_of(r).at("matched_record").is_string());

    // check tells the facts of the file, but no record while search would not either.
    EXPECT_EQ(cli({"search"}).exit_status, 34);
    r = cli({"--json", "pdf", "check", "-i", locked.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Json check = json_of(r);
    // The hint is read from the file, so the lock does not hide it.
    EXPECT_EQ(check.at("id_hint"), made.at("id"));
    // Null and not an empty list: an empty list would say that the ledger has no record of this
    // file, and it has one.
    EXPECT_TRUE(check.at("records").is_null()) << check.dump();
    r = cli({"pdf", "check", "-i", locked.string()});
    // The text leaves the ledger out altogether, since "not in the ledger" would be untrue for
    // this file.
    EXPECT_EQ(r.out.find("ledger"), std::string::npos) << r.out;
}

TEST_F(PdfCommands, ASignalStopsARunOfSeveralWithCancelled) {
    // Big enough that the first job is still at work when the signal comes.
    const fs::path big =
        copy_.write("in/big.pdf",
                    kesra::test::sample_pdf("", {{5, 0, kesra::test::stream_object("", std::string(96 << 20, 'x'))}}));
    // The second input waits behind the big one, so the signal has to stop the rest of the run as
    // well as the job at work.
    const fs::path small = pdf("small.pdf");
    // start returns while the program is still running, which the signal below needs.
    auto started =
        copy_.start({"--json", "pdf", "encrypt", "-i", big.string(), small.string(), "--out-dir", out().string()});
    // A name ending in .part in the output folder shows that the first job has begun to write and
    // has not finished.
    const auto part_written = [&] {
        for (const auto& name : folder_names(out()))
            if (name.ends_with(".part"))
                return true;
        return false;
    };
    // An upper limit of 30 seconds, so a run that never writes a partial file fails the test
    // instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!part_written() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(part_written());
    ASSERT_EQ(::kill(started.pid, SIGTERM), 0);
    // Waits for the program to end by itself and collects its output; status 50 shows that it
    // handled the signal and was not killed by it.
    const ProcessResult r = kesra::test::finish_process(started);
    EXPECT_EQ(r.exit_status, 50) << r.err << r.out;
    const auto lines = json_lines(r.out);
    // Two lines only: the summary and then the cancellation. The interrupted job gets no line of
    // its own, and the summary counts no success.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].at("command"), "pdf_encrypt_each");
    EXPECT_EQ(lines[0].at("ok"), false);
    EXPECT_EQ(lines[0].at("succeeded"), 0);
    EXPECT_EQ(lines[1].at("code"), "CANCELLED");
    // The partial file seen before the signal must be gone.
    EXPECT_TRUE(folder_names(out()).empty());
}

// A three-page document damaged in known ways and by bits flipped at random (a fixed seed): each
// is refused before anything is written, its source kept although --purge asked to move it, or
// written so that qpdf and pdfinfo open the result with its password and find the pages reported.
TEST_F(PdfCommands, ADamagedPdfIsRefusedOrWrittenSoThatOtherReadersOpenIt) {
    // Object 1 is the catalog and object 2 the page tree; its pages are objects 3, 5 and 7, and
    // each has its content in the next number.
    std::vector<kesra::test::PdfObject> objects{
        {1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, 0, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>"},
    };
    // Adds two objects a round: for page 1, object 5 is the page and object 6 its content, which
    // shows the text "Page 2".
    for (int page = 0; page < 3; ++page) {
        objects.push_back({3 + 2 * page, 0,
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                               std::to_string(4 + 2 * page) + " 0 R >>"});
        objects.push_back(
            {4 + 2 * page, 0,
             kesra::test::stream_object("", "BT /F1 12 Tf 20 100 Td (Page " + std::to_string(page + 1) + ") Tj ET")});
    }
    const std::string whole = kesra::test::build_pdf(objects);
    // Replaces the first occurrence only, in a fresh copy of the whole document. If the text is
    // not there the check reports it and replace then throws, so a changed sample cannot quietly
    // turn a case into an undamaged file.
    const auto changed = [&whole](const std::string& from, const std::string& to) {
        std::string pdf = whole;
        const std::size_t at = pdf.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return pdf.replace(at, from.size(), to);
    };
    // either is for random damage, whose effect cannot be told beforehand; both outcomes are then
    // allowed, but each must meet its own conditions.
    enum class Want { written, refused, either };
    struct Case {
        std::string name;
        std::string bytes;
        Want want;
    };
    // Each named case breaks one link: the root entry, the way to the page tree, one page (object
    // 15 does not exist), the list of pages, or the count, which claims 4 where there are 3.
    std::vector<Case> cases = {
        {"whole.pdf", whole, Want::written},
        {"no-catalog.pdf", changed("/Root 1 0 R ", ""), Want::refused},
        {"no-page-tree.pdf", changed("/Pages 2 0 R", "/Pagez 2 0 R"), Want::refused},
        {"kid-leads-nowhere.pdf", changed("5 0 R 7 0 R", "15 0 R 7 0 R"), Want::refused},
        {"kids-missing.pdf", changed("/Kids [", "/Kidz ["), Want::refused},
        {"count-wrong.pdf", changed("/Count 3", "/Count 4"), Want::refused},
    };
    // The standard fixes the sequence of mt19937, so a given seed yields the same 24 documents on
    // each platform. Another draw added before or inside the loop would change the ones after it.
    std::mt19937 gen(34);
    for (int i = 0; i < 24; ++i) {
        std::string pdf = whole;
        // Each round picks a byte and flips one of its bits: a draw of 0 to 7 gives a mask from 1
        // to 128. Two rounds may hit the same bit and undo each other, so at most three bits
        // differ from the whole document.
        for (int flip = 0; flip < 3; ++flip)
            pdf[gen() % pdf.size()] ^= static_cast<char>(1 << (gen() % 8));
        cases.push_back({"flipped-" + std::to_string(i) + ".pdf", pdf, Want::either});
    }

    // Counts the successful runs, so that the test cannot pass by refusing everything.
    int written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = copy_.write(fs::path("in") / c.name, c.bytes);
        const auto r = cli(
            {"--json", "pdf", "encrypt", "-i", source.string(), "--out-dir", out().string(), "--pass-stdin", "--purge"},
            "damaged pw\n");
        const Json j = json_of(r);
        // The status decides which conditions apply. A success is checked with other readers, and
        // a refusal by its code and an untouched source.
        if (r.exit_status == 0) {
            EXPECT_NE(c.want, Want::refused) << j.dump();
            ++written;
            const fs::path output = j.at("output").get<std::string>();
            const auto pages = std::to_string(j.at("pages").get<int>());
            EXPECT_EQ(j.at("verified"), true);
            const auto qpdf = run_command("qpdf --password='damaged pw' --show-npages " + quoted(output));
            // qpdf ends with 2 on errors and 3 on warnings. Warnings are allowed, as a damaged
            // source may still leave something to remark on.
            EXPECT_NE(qpdf.status, 2) << qpdf.output;
            // Only the first line is the page count; warnings may follow it.
            EXPECT_EQ(qpdf.output.substr(0, qpdf.output.find('\n')), pages) << qpdf.output;
            const auto info = run_command("pdfinfo -upw 'damaged pw' " + quoted(output));
            EXPECT_EQ(info.status, 0) << info.output;
            EXPECT_NE(info.output.find("\nPages:           " + pages + "\n"), std::string::npos) << info.output;
            // The source may go only together with a verified output, so both are checked in the
            // same branch.
            EXPECT_EQ(j.at("purge").at("done"), true);
            EXPECT_FALSE(fs::exists(source));
            // Clears the folder for the check at the end of this round and for the next case.
            fs::remove(output);
        } else {
            EXPECT_NE(c.want, Want::written) << j.dump();
            EXPECT_EQ(r.exit_status, 60) << r.err << r.out;
            EXPECT_EQ(j.at("code"), "PDF_REFUSED");
            // Random damage may also hit the parts by which a file is known as a PDF, so two
            // reasons are possible.
            EXPECT_TRUE(j.at("reason") == "corrupt" || j.at("reason") == "not_pdf") << j.dump();
            EXPECT_EQ(read_file(source), c.bytes) << "the source stays where it was";
        }
        // Holds after both outcomes: the written file was removed above, and a refused run must
        // leave nothing, not even a partial file.
        EXPECT_TRUE(folder_names(out()).empty());
    }
    // whole.pdf must be written and the five named cases refused, so a count above 1 requires that
    // at least one of the documents with flipped bits was written and checked.
    EXPECT_GT(written, 1);
}

// The page count of a PDF that needs its password is not known until it is opened: the facts
// hold 0, as the window's do, and the text says unknown.
TEST_F(PdfCommands, CheckTellsThatTheLockedPagesAreUnknown) {
    // The user password is not empty, so check cannot open the file to count its pages.
    const fs::path locked = foreign("locked.pdf", "u", "o");
    auto r = cli({"--json", "pdf", "check", "-i", locked.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // In JSON 0 stands for a count that is not known, while the text below uses a word.
    EXPECT_EQ(json_of(r).at("info").at("pages"), 0) << r.out;
    r = cli({"pdf", "check", "-i", locked.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("\n  pages: unknown\n"), std::string::npos) << r.out;
    // Encrypted, but with the empty password: it opens, and its pages are known.
    const fs::path open = foreign("open.pdf", "''", "o");
    r = cli({"--json", "pdf", "check", "-i", open.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Json info = json_of(r).at("info");
    // The empty user password lets the file open without asking, so the count is the real one
    // although the file is encrypted.
    EXPECT_EQ(info.at("open_without_password"), true) << info;
    EXPECT_EQ(info.at("pages"), 1) << info;
}

} // namespace
