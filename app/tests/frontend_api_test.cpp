// The front end's command API is written from the command table: the committed file must be what
// the generator writes now, so that the fake shell and the pages are typed by the table as it is.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "commands/frontend_api.hpp"
#include "support/file_bytes.hpp"

namespace kesra::app {
namespace {

// The app folder of the source tree. Its parent is taken as the root of the repository, which is
// where `kRelative` starts.
const std::filesystem::path kApp = KESRA_APP_SOURCE_DIR;
constexpr const char* kRelative = "app/frontend/src/api/commands.gen.ts";

// The file as the last commit holds it; none outside a git work tree.
std::optional<std::string> committed_text() {
    // The quotes keep a path with spaces in one piece for the shell. Git's error text is dropped
    // because a failure shows in the exit status.
    const std::string command =
        "git -C '" + kApp.parent_path().string() + "' show HEAD:" + kRelative + " 2>/dev/null";
    // The deleter closes the pipe if appending to the text throws; the normal way out closes it by
    // hand below to get the status.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        text.append(buffer, n);
    // The pipe is released first so that it is not closed a second time by the deleter. A status
    // other than 0, as when there is no repository or HEAD lacks the file, means the text read so
    // far must not count as the committed one.
    if (::pclose(pipe.release()) != 0)
        return std::nullopt;
    return text;
}

TEST(FrontendApi, TheCommittedFileIsWhatTheGeneratorWrites) {
    const std::string generated = frontend_api_text();
    const auto hint = "write it with `cmake --build build --target command_api` and commit it";
    // The file in the work tree is compared wherever the test runs. The committed one is compared
    // only if git can show it, so a file that was regenerated but not committed passes here and
    // fails below.
    EXPECT_EQ(test::slurp(kApp / "frontend/src/api/commands.gen.ts"), generated) << hint;
    if (const auto committed = committed_text()) {
        EXPECT_EQ(*committed, generated) << hint;
    }
}

TEST(FrontendApi, NullableFieldsAreOptionalKeysAndWordsAreLiterals) {
    const std::string text = frontend_api_text();
    // A command without arguments gets a type that admits no keys, not an empty object type, which
    // TypeScript would let almost anything match.
    EXPECT_NE(text.find("  app_locale: Record<string, never>;\n"), std::string::npos);
    // A nullable field may be left out or sent as null, hence both the question mark and the null;
    // `path` has neither and must be given.
    EXPECT_NE(text.find("  extract_start: { path: string; dest?: string | null; destDir?: string | null; "
                        "manualPassword?: string | null; flat?: boolean | null };\n"),
              std::string::npos);
    // A choice is accepted as a bare word or as an object with that word as its key and null as
    // its value. The `kind` field of default_password_set below takes bare words only.
    EXPECT_NE(text.find("  job_conflict: { jobId: string; choice: \"overwrite\" | \"keep_both\" | \"skip\" | "
                        "{ overwrite: null } | { keep_both: null } | { skip: null }; all: boolean };\n"),
              std::string::npos);
    EXPECT_NE(text.find("  default_password_set: { kind: \"zip\" | \"pdf\"; password: string };\n"), std::string::npos);
    EXPECT_NE(text.find("export type CommandName = keyof CommandArgs;\n"), std::string::npos);
    EXPECT_NE(text.find("export const COMMAND_NAMES: readonly CommandName[] = [\n  \"app_locale\",\n"),
              std::string::npos);
}

// An options record is typed once, by name, and every command that takes it names that type.
TEST(FrontendApi, RecordsAreInterfacesOfOptionalFieldsNamedByTheirCommands) {
    const std::string text = frontend_api_text();
    const auto compress = text.find("export interface CompressOpts {\n  mode?: \"random\" | \"manual\" | \"fixed\" | "
                                    "\"none\" | { random: null } | { manual: null } | { fixed: null } | { none: null } "
                                    "| null;\n  length?: number | null;\n");
    // Fatal, because the position is the starting point of the searches below; with npos, adding 1
    // would wrap round to 0.
    ASSERT_NE(compress, std::string::npos);
    // Fields inside a record keep their underscores, while a command's own arguments are in camel
    // case: `manual_password` here, `manualPassword` in extract_start.
    EXPECT_NE(text.find("  manual_password?: string | null;\n  output?: string | null;\n", compress), std::string::npos);
    // Starting one character past the first match finds only a second declaration.
    EXPECT_EQ(text.find("export interface CompressOpts", compress + 1), std::string::npos) << "once";
    EXPECT_NE(text.find("export interface PdfOpts {\n  mode?: \"ask\" | \"none\""), std::string::npos);
    EXPECT_LT(compress, text.find("export interface CommandArgs {"));
    // Three commands share one record by name, and the PDF command names its own.
    for (const char* line : {"  compress_start: { paths: string[]; opts: CompressOpts };\n",
                             "  compress_each_start: { paths: string[]; opts: CompressOpts };\n",
                             "  cli_preview: { paths: string[]; opts: CompressOpts };\n",
                             "  pdf_protect_start: { paths: string[]; opts: PdfOpts };\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

TEST(FrontendApi, TheRunTimeTableNamesEachFieldsKindAndWords) {
    const std::string text = frontend_api_text();
    EXPECT_NE(text.find("  app_locale: [],\n"), std::string::npos);
    // The run-time table is finer than the types: a password is a plain `string` there but a
    // "secret" here, and `jobId` below is a "uuid". The allowed words are listed for a "words"
    // field, but not for a "choice".
    EXPECT_NE(text.find("  default_password_set: [{ key: \"kind\", kind: \"words\", nullable: false, words: [\"zip\", "
                        "\"pdf\"] }, { key: \"password\", kind: \"secret\", nullable: false }],\n"),
              std::string::npos);
    EXPECT_NE(text.find("  job_conflict: [{ key: \"jobId\", kind: \"uuid\", nullable: false }, { key: \"choice\", kind: "
                        "\"choice\", nullable: false }, { key: \"all\", kind: \"boolean\", nullable: false }],\n"),
              std::string::npos);
}

} // namespace
} // namespace kesra::app
