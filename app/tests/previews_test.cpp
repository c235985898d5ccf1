// The previews of a compress request: the kesra-zip-cli line for each password mode and output,
// quoted so that a pasted line names exactly its paths (run here by sh against the built program),
// and the name a template gives.
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "commands/previews.hpp"
#include "kesra/settings.hpp"
#include "linux_menu/menu_model.hpp"
#include "support/desktop_session.hpp"
#include "support/pdf_samples.hpp"
#include "support/protect_rig.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One fixture for the suite: the commands need the rig's program state.
using CommandPreviews = test::ProtectRig;

// Follows a request the way it goes for a preview: the JSON is read as CompressOpts, turned into a
// request, planned against the settings, and the plan is written as a line. Only the first path
// goes into the plan, so the paths must not be empty.
std::string line_for(const std::vector<fs::path>& paths, json opts_value,
                     const Settings& settings = settings_default()) {
    auto opts = opts_read<CompressOpts>(opts_value);
    EXPECT_TRUE(opts.ok());
    // The EXPECT above does not end the helper. Options that cannot be read fall back to an empty
    // request, so the test fails without reading a value that is not there.
    const CompressPlan plan =
        compress_plan(settings, paths.front(), opts.ok() ? compress_request_of(*opts) : CompressRequest{});
    return cli_preview_line("/usr/bin/kesra-zip-cli", paths, plan);
}

// Inside single quotes sh expands nothing, so only the single quote itself needs work: close the
// quotes, add an escaped quote, open them again. The empty text still becomes a pair of quotes, or
// the argument would vanish from the line.
TEST_F(CommandPreviews, EveryArgumentIsQuotedForAPosixShell) {
    EXPECT_EQ(shell_quote("plain"), "'plain'");
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("it's"), R"('it'\''s')");
    EXPECT_EQ(shell_quote(R"(a "b" $HOME `x` \n)"), R"('a "b" $HOME `x` \n')");
}

// Settings that match what the program does unasked leave no flag: no symbols, no look-alikes,
// verify and stamp. The level is written even so.
TEST_F(CommandPreviews, TheLineOfTheExampleRequest) {
    EXPECT_EQ(
        line_for({"/home/a/b.txt"}, {{"mode", "random"},
                                     {"length", 20},
                                     {"symbols", false},
                                     {"exclude_lookalikes", true},
                                     {"verify", true},
                                     {"level", "fast"},
                                     {"stamp", true}}),
        "'/usr/bin/kesra-zip-cli' compress -i '/home/a/b.txt' --out-dir '/home/a' --length 20 --level fast --json");
}

TEST_F(CommandPreviews, TheLineFollowsTheModesAndTheOutput) {
    const std::string head = "'/usr/bin/kesra-zip-cli' compress -i '/home/a/b.txt' ";
    struct Case {
        json opts;
        std::string tail;
    };
    // The whole line is compared, so the order of the flags counts too. Length and symbols are
    // dropped where the password is not random. An output file replaces both the folder and the
    // template. Verify off gives --no-verify, but not beside --purge. An empty note, or the
    // template with date, time, name and hash, gives the same line as leaving the key out.
    const std::vector<Case> cases = {
        {{{"mode", "manual"}, {"manual_password", "Never-shown-1"}, {"length", 30}},
         "--out-dir '/home/a' --pass-stdin --level fast --json"},
        {{{"mode", "fixed"}, {"symbols", true}}, "--out-dir '/home/a' --pass-stdin --level fast --json"},
        {{{"mode", "none"}, {"level", "max"}}, "--out-dir '/home/a' --no-password --level max --json"},
        {{{"mode", "random"}, {"length", 32}, {"symbols", true}, {"exclude_lookalikes", false}},
         "--out-dir '/home/a' --length 32 --symbols --allow-lookalikes --level fast --json"},
        {{{"mode", "none"}, {"output", "/t/x.zip"}, {"name_template", "{name}"}},
         "-o '/t/x.zip' --no-password --level fast --json"},
        {{{"mode", "none"}, {"name_template", "{name}-{date}"}},
         "--out-dir '/home/a' --name-template '{name}-{date}' --no-password --level fast --json"},
        {{{"mode", "none"}, {"name_template", "{date}-{time}_{name}_{hash}"}},
         "--out-dir '/home/a' --no-password --level fast --json"},
        {{{"mode", "none"}, {"purge", true}, {"verify", false}},
         "--out-dir '/home/a' --no-password --level fast --purge --json"},
        {{{"mode", "none"}, {"verify", false}, {"stamp", false}},
         "--out-dir '/home/a' --no-password --no-verify --level fast --no-stamp --json"},
        {{{"mode", "none"}, {"note", ""}}, "--out-dir '/home/a' --no-password --level fast --json"},
        {{{"mode", "none"}, {"note", "for Ann's team"}},
         R"(--out-dir '/home/a' --no-password --level fast --note 'for Ann'\''s team' --json)"},
        {{{"mode", "none"}, {"out_dir", "/srv/$out"}}, "--out-dir '/srv/$out' --no-password --level fast --json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opts.dump());
        const std::string line = line_for({"/home/a/b.txt"}, c.opts);
        EXPECT_EQ(line, head + c.tail);
        // The manual password stays out of the line; --pass-stdin stands in its place.
        EXPECT_EQ(line.find("Never-shown"), std::string::npos);
    }
    // Each input has its own -i, while the folder is that of the first input: /home/a, not the
    // /home that holds the second.
    EXPECT_EQ(line_for({"/home/a/b.txt", "/home/c"}, {{"mode", "none"}}),
              "'/usr/bin/kesra-zip-cli' compress -i '/home/a/b.txt' -i '/home/c' --out-dir '/home/a' --no-password "
              "--level fast --json");
    // An empty request leaves the choice to the settings, so /srv/zips takes the place of the
    // input's own folder /home/a.
    Settings settings = settings_default();
    settings.password.mode = PasswordMode::random;
    settings.output.location = OutputLocation::folder;
    settings.output.folder = "/srv/zips";
    EXPECT_EQ(line_for({"/home/a/b.txt"}, json::object(), settings),
              head + "--out-dir '/srv/zips' --length 20 --level fast --json");
}

// A pasted line names exactly its paths: the built program makes the archive of that very input.
TEST_F(CommandPreviews, APastedLineMakesTheArchiveOfThatVeryInput) {
    auto& session = test::DesktopSession::shared();
    ASSERT_TRUE(session.ready()) << session.error();
    test::TempDir dir;
    // A single quote, double quotes, a variable, backticks, a backslash and spaces: sh would split
    // or expand this path if the quoting let one of them through.
    const fs::path odd = dir / "it's a \"$HOME\" `id` \\ dir";
    const auto input = odd / "data.txt";
    fs::create_directories(odd);
    // The stream is a temporary that closes at the end of the statement, so the bytes are on file
    // before the child reads them.
    std::ofstream(input) << "the input's own bytes";
    // A decoy where an unquoted or half-quoted line would look.
    fs::create_directories(dir / "it");
    json opts = {{"mode", "none"}, {"name_template", "{name}"}};
    auto read = opts_read<CompressOpts>(opts);
    ASSERT_TRUE(read.ok());
    const CompressPlan plan = compress_plan(settings_default(), input, compress_request_of(*read));
    const std::string line = cli_preview_line(KESRA_CLI_APP, std::vector<fs::path>{input}, plan);
    // The line is one argument of sh -c, so sh splits and unquotes it just as it would a pasted
    // one. What the program prints goes to cli.log, which the message below shows if the status is
    // not 0.
    const pid_t pid = test::spawn_child({"sh", "-c", line}, session.env(), dir / "cli.log");
    const auto status = test::wait_child(pid, std::chrono::seconds(60));
    ASSERT_EQ(status, 0) << line << "\n" << test::run_command("cat " + shell_quote((dir / "cli.log").string())).output;
    // The template {name} makes the result predictable: data.txt becomes data.zip in the same odd
    // folder.
    const fs::path archive = odd / "data.zip";
    ASSERT_TRUE(fs::exists(archive)) << line;
    // With -O bsdtar writes the entry to its output instead of a file, so the bytes can be
    // compared directly.
    const auto listed = test::run_command("bsdtar -xOf " + shell_quote(archive.string()) + " data.txt");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output, "the input's own bytes");
    EXPECT_TRUE(fs::is_empty(dir / "it"));
}

TEST_F(CommandPreviews, CommandPreviewsAnswerTheLineAndTheName) {
    // The test program's own folder holds no kesra-zip-cli; the line names it there all the same.
    const auto program = fs::read_symlink("/proc/self/exe").parent_path() / "kesra-zip-cli";
    const auto line = rig.call("cli_preview", {{"paths", {"/home/a/b.txt"}}, {"opts", {{"mode", "none"}}}});
    EXPECT_TRUE(line.ok);
    EXPECT_EQ(json::parse(line.text),
              shell_quote(program.string()) +
                  " compress -i '/home/a/b.txt' --out-dir '/home/a' --no-password --level fast --json");
    // No paths is no error: the answer is the JSON text of an empty string, compared here
    // unparsed, quotes included.
    EXPECT_EQ(rig.call("cli_preview", {{"paths", json::array()}, {"opts", json::object()}}).text, R"("")");

    struct Case {
        json args;
        std::string pattern; // the answer's text
    };
    // A missing template and a null one give the same form of name. Only the last extension is
    // dropped, so report.final.txt gives report.final. The hash is shown as eight x. Three inputs
    // give "x and 2 more" as name, 3 as count and a as parent; with no inputs the name is archive
    // and the count 1.
    const std::vector<Case> cases = {
        {{{"paths", {"/home/a/report.final.txt"}}}, R"("\d{4}.*_report\.final_xxxxxxxx\.zip")"},
        {{{"paths", {"/home/a/report.final.txt"}}, {"template", nullptr}}, R"("\d{4}.*_report\.final_xxxxxxxx\.zip")"},
        {{{"paths", json::array()}, {"template", "{name}-{count}"}}, R"("archive-1\.zip")"},
        {{{"paths", {"/home/a/x.txt", "/home/a/y.txt", "/home/a/z.txt"}}, {"template", "{name}-{count}-{parent}"}},
         R"("x and 2 more-3-a\.zip")"},
        {{{"paths", {"/home/a/x.txt"}}, {"template", "{hash}"}}, R"("xxxxxxxx\.zip")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const auto reply = rig.call("name_preview", c.args);
        EXPECT_TRUE(reply.ok);
        // regex_match must cover the whole text, which is why the patterns contain the JSON
        // quotes.
        EXPECT_TRUE(std::regex_match(reply.text, std::regex(c.pattern))) << reply.text;
    }
    const auto unclosed = rig.call("name_preview", {{"paths", {"/home/a/x.txt"}}, {"template", "{name"}});
    EXPECT_FALSE(unclosed.ok);
    EXPECT_EQ(json::parse(unclosed.text).value("code", ""), "INVALID_ARGUMENT");
    // rfind from position 0 can match only at the very start, so 0 means that the message begins
    // with this text.
    EXPECT_EQ(json::parse(unclosed.text).value("message", "").rfind("invalid argument: file name template: ", 0), 0u)
        << unclosed.text;
}

// The line names the command-line program that is there: beside the desktop program when one is,
// else, in the build tree, the one in the sibling cli/ folder.
TEST(CliProgramPath, NamesTheCommandLineProgramThatIsThere) {
    // Both sides are made canonical, since the same file may be reached by differently written
    // paths.
    std::error_code ec;
    EXPECT_EQ(fs::canonical(cli_program_for(KESRA_DESKTOP_APP), ec), fs::canonical(KESRA_CLI_APP)) << ec.message();

    struct Case {
        const char* what;
        std::vector<std::string> files; // below the folder; the desktop program is the first
        std::string named;
    };
    // The sibling cli folder counts only when the desktop program is in a folder named app and a
    // file is there. In the other cases the answer is the path beside the desktop program, even if
    // nothing exists at it.
    const Case cases[] = {
        {"installed side by side", {"bin/Kesra-ZIP", "bin/kesra-zip-cli"}, "bin/kesra-zip-cli"},
        {"build tree", {"app/Kesra-ZIP", "cli/kesra-zip-cli"}, "cli/kesra-zip-cli"},
        {"beside wins", {"app/Kesra-ZIP", "app/kesra-zip-cli", "cli/kesra-zip-cli"}, "app/kesra-zip-cli"},
        {"no app folder", {"x/Kesra-ZIP", "cli/kesra-zip-cli"}, "x/kesra-zip-cli"},
        {"a cli folder that is no program", {"app/Kesra-ZIP", "cli/kesra-zip-cli/"}, "app/kesra-zip-cli"},
        {"none anywhere", {"app/Kesra-ZIP"}, "app/kesra-zip-cli"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        for (const std::string& f : c.files) {
            fs::create_directories((dir / f).parent_path());
            // A trailing slash in the table asks for a folder of that name instead of a file.
            if (f.ends_with('/'))
                fs::create_directories(dir / f);
            else
                std::ofstream(dir / f) << "program";
        }
        EXPECT_EQ(cli_program_for(dir / c.files.front()), dir / c.named);
    }
}

} // namespace
} // namespace kesra::app
