// kesra-zip-cli identify end to end: fixture files the test writes (text, an OOXML document, a
// Word 97 compound file written with libgsf, a self-extracting ZIP, disguised and oddly named
// files), run through the built program from their own folder, against the expected JSON in
// tests/data/identify/, with the exit statuses 0, 3, 10 and 2 and the human text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kesra/zip.hpp"
#include "run_process.hpp"
#include "support/compound_fixtures.hpp"
#include "support/file_bytes.hpp"
#include "support/ident_fixtures.hpp"
#include "support/raw_zip.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesra::test;

// The expected JSON is read from the source tree through a path fixed at build time, so it is
// found even though the program runs in a temporary folder.
const fs::path kExpected = fs::path(KESRA_SOURCE_DIR) / "cli" / "tests" / "data" / "identify";

// Returns void because ASSERT_TRUE needs a void function. A failed step leaves only this helper:
// the calling test goes on with the failure already recorded.
void write_docx(const fs::path& path) {
    auto w = kesra::zip::Writer::create(path);
    ASSERT_TRUE(w.ok());
    // The content types declare word/document.xml as the main part of a Word document. The
    // vbaProject.bin member has the name Office gives to a macro project, although the file is
    // named .docx; its content is a placeholder word.
    const std::pair<const char*, std::string> entries[] = {
        {"[Content_Types].xml", "<Types><Override PartName=\"/word/document.xml\" ContentType=\"application/"
                                "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
        {"word/document.xml", "<w:document/>"},
        {"word/vbaProject.bin", "macro"},
    };
    for (const auto& [name, content] : entries) {
        kesra::zip::FileOptions o;
        o.name = name;
        ASSERT_TRUE(w->begin_file(o).ok());
        // The writer takes bytes, so the characters are viewed as bytes in place; the string lives
        // in the array until the loop ends.
        ASSERT_TRUE(w->write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}).ok());
        ASSERT_TRUE(w->end_file().ok());
    }
    ASSERT_TRUE(w->finish().ok());
}

// The fixture set, written into `dir`.
void write_fixtures(const TempDir& dir) {
    // Keep this text pure ASCII: SomeFailedEndsWithThreeAndListsTheFailureFirst expects "encoding
    // ASCII" for it, and one accented letter would change that line.
    dir.write("notes.txt", "Meeting at ten.\nBring the figures.\n");
    write_docx(dir / "report.docx");
    // Both stream names appear in the "Matched" line that HumanBlocks expects, so renaming or
    // dropping a stream here means changing that text too.
    dir.write("letter.doc", compound_file_with(
                                {{"WordDocument", std::string(5000, '\0')}, {"CompObj", comp_obj("Word.Document.8")}}));
    // A ZIP behind the bytes of a program, under a name without an extension. HumanBlocks
    // therefore expects the warning about running as a program, but none about the extension.
    dir.write("setup", raw_zip({{.name = "setup.ini", .data = "[setup]\n"}}, standard_pe()).bytes);
    // PDF content under an image name: HumanBlocks expects the content to win, with the mismatch
    // given as a warning.
    dir.write("photo.jpg", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n");
    // The same program bytes as in "setup", but with no ZIP behind them and with two extensions in
    // the name.
    dir.write("invoice.pdf.exe", standard_pe());
    dir.write("empty", "");
}

// `args` is a copy, so the subcommand can be put in front: {"-q", "gone.zip"} runs as identify -q
// gone.zip. Running from the fixture folder lets tests pass bare names, which keeps the temporary
// path out of the expected output.
ProcessResult identify(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "identify");
    ProcessOptions options;
    options.cwd = dir.path();
    return kesra::test::finish_process(kesra::test::start_process(KESRA_CLI_PATH, args, options));
}

nlohmann::json expected(const std::string& name) {
    return nlohmann::json::parse(kesra::test::slurp(kExpected / name));
}

// Both sides are compared as parsed values, so spacing and key order in the golden file do not
// matter. On a mismatch both are printed indented.
void expect_json(const std::string& out, const std::string& name) {
    const auto got = nlohmann::json::parse(out);
    const auto want = expected(name);
    EXPECT_EQ(got, want) << "got:\n" << got.dump(2) << "\nexpected (" << name << "):\n" << want.dump(2);
}

} // namespace

TEST(IdentifyCommand, EveryFixtureIdentifiedEndsWithZeroAndTheExpectedJson) {
    TempDir dir;
    write_fixtures(dir);
    const auto r = identify(
        dir, {"--json", "notes.txt", "report.docx", "letter.doc", "setup", "photo.jpg", "invoice.pdf.exe", "empty"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.back(), '\n');
    // The first newline must also be the last character. The parsed comparison below skips
    // whitespace and would not notice JSON spread over several lines.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
    expect_json(r.out, "all_identified.json");
}

TEST(IdentifyCommand, SomeFailedEndsWithThreeAndListsTheFailureFirst) {
    TempDir dir;
    write_fixtures(dir);
    // The missing path comes first here and is expected first. In TheSummaryIsLogged it is given
    // second and found at results[1], so results follow the order of the arguments.
    const auto json = identify(dir, {"--json", "missing.bin", "notes.txt"});
    EXPECT_EQ(json.exit_status, 3);
    EXPECT_EQ(json.err, "") << "with --json each failure is reported only in the results";
    expect_json(json.out, "some_failed.json");

    // Without --json the two outcomes part: the failure goes to standard error and the identified
    // file to standard output. The path appears twice in the error, once as the prefix and once in
    // the message.
    const auto text = identify(dir, {"missing.bin", "notes.txt"});
    EXPECT_EQ(text.exit_status, 3);
    EXPECT_EQ(text.err, "error: missing.bin: input not found: missing.bin\n");
    EXPECT_EQ(text.out, "notes.txt: TXT (Plain Text) [text, likely]\n"
                        "  Plain text.\n"
                        "  Opens with (Windows): Notepad\n"
                        "  Details: MIME text/plain, usual extension .txt, encoding ASCII\n");
}

TEST(IdentifyCommand, EveryPathMissingEndsWithTen) {
    TempDir dir;
    // One missing path out of two gives 3, as tested above; 10 needs every path to be missing. The
    // run below shows that a single missing path counts as every path.
    const auto json = identify(dir, {"--json", "gone.zip", "also-gone"});
    EXPECT_EQ(json.exit_status, 10);
    expect_json(json.out, "all_missing.json");
    const auto text = identify(dir, {"-q", "gone.zip"});
    EXPECT_EQ(text.exit_status, 10);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "error: gone.zip: input not found: gone.zip\n") << "--quiet keeps the error line";
}

TEST(IdentifyCommand, AFolderIsAnInvalidArgument) {
    TempDir dir;
    // The folder exists, so this is not the missing-input case: the status is 2 and not 10,
    // although it is the only argument and it failed.
    fs::create_directory(dir / "docs");
    const auto r = identify(dir, {"docs"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: docs: invalid argument: a folder, not a file: docs\n");
}

TEST(IdentifyCommand, HumanBlocks) {
    TempDir dir;
    write_fixtures(dir);
    const auto r = identify(dir, {"letter.doc", "photo.jpg", "setup"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // A blank line separates the blocks, with none after the last. Caution, Matched, Source and
    // Warning appear only where there is something to say: the PDF has no Caution, and the ZIP has
    // neither Matched nor Source.
    EXPECT_EQ(r.out,
              "letter.doc: CFB (Microsoft Word Document 97-2003) [document, certain]\n"
              "  A Word document (97-2003 format).\n"
              "  Opens with (Windows): Microsoft Word, LibreOffice <https://www.libreoffice.org/>\n"
              "  Caution: This format can carry macros (programs). Click \"Enable Content\" only if you trust the "
              "sender.\n"
              "  Details: MIME application/x-ole-storage, usual extension .cfb\n"
              "  Matched: OLE2 contents: WordDocument, CompObj\n"
              "  Source: pronom:fmt/40 (container signature 1020)\n"
              "\n"
              "photo.jpg: PDF (Portable Document Format) [document, certain]\n"
              "  A PDF document.\n"
              "  Opens with (Windows): Microsoft Edge, Adobe Acrobat Reader <https://get.adobe.com/reader/>\n"
              "  Details: MIME application/pdf, usual extension .pdf\n"
              "  Warning: the extension does not match the content\n"
              "\n"
              "setup: ZIP [installer, certain]\n"
              "  A self-extracting archive. Kesra-ZIP extracts it without running it.\n"
              "  Opens with (Windows): Kesra-ZIP, 7-Zip <https://www.7-zip.org/>\n"
              "  Caution: This is a program: opening it runs it. Run it only if you trust where it came from.\n"
              "  Details: MIME application/zip, usual extension .zip\n"
              "  Warning: runs as a program when opened\n");
    // Quiet drops the block of an identified file, while the test for missing paths shows that the
    // error line stays.
    EXPECT_EQ(identify(dir, {"-q", "notes.txt"}).out, "");
}

TEST(IdentifyCommand, TheSummaryIsLogged) {
    TempDir dir;
    write_fixtures(dir);
    const auto log = dir / "run.log";
    const auto r = identify(dir, {"--log", log.string(), "-q", "notes.txt", "nothing"});
    EXPECT_EQ(r.exit_status, 3);
    // The whole log is parsed as one JSON value, which also proves that the run wrote a single
    // entry: a second one would make the parse throw. The entry is JSON although --json was not
    // given.
    const auto line = nlohmann::json::parse(kesra::test::slurp(log));
    EXPECT_EQ(line["command"], "identify");
    EXPECT_EQ(line["ok"], false);
    EXPECT_EQ(line["total"], 2);
    EXPECT_EQ(line["failed"], 1);
    EXPECT_EQ(line["results"][1]["code"], "INPUT_NOT_FOUND");
    EXPECT_TRUE(line.contains("logged_at"));
}
