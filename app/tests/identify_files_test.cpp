// "What is this file?" for the page: identify_files through the command door over real fixtures (a
// ZIP from our writer, a PDF, a text), folders and links, the 50-path cap, the exact rows of the
// failures, and a file that cannot be read (in a child without root's rights).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/tools.hpp"
#include "state/error_field.hpp"
#include "support/command_rig.hpp"
#include "support/pdf_samples.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "support/zip_fixtures.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the JSON text that identify_files gives for a list of paths, as one row per path holding
// either an identification or an error. The fixture writes real files and links into a temporary
// folder and sends their paths through the command rig; expected failure rows are built as exact
// text, so member order and spacing count too. The unreadable file is handled apart: a child
// process without root calls identify_paths_text and sends the answer back through a pipe. The
// last test looks at the error member alone, with none and with all of its optional parts set.
std::string missing_row(const std::string& path) {
    return R"({"path":")" + path + R"(","identified":null,"error":{"code":"INPUT_NOT_FOUND","message":"input not found: )" +
           path + R"("}})";
}

// The path is put in twice and without JSON escaping, so this fits only paths free of quotes,
// backslashes and control characters.
std::string folder_row(const std::string& path) {
    return R"({"path":")" + path +
           R"(","identified":null,"error":{"code":"INVALID_ARGUMENT","message":"invalid argument: a folder, not a file: )" +
           path + R"("}})";
}

class IdentifyFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a rig that did not start
        // is reported once, here.
        ASSERT_EQ(rig.error(), "");
        test::write_zip(dir / "photos.zip", {{"a.txt", "hello"}, {"b/c.txt", "world"}});
        dir.write("report.pdf", test::sample_pdf());
        dir.write("notes.txt", "Plain words on a line.\nAnd another line.\n");
        fs::create_directories(dir / "folder");
        fs::create_symlink(dir / "folder", dir / "to-folder");
        fs::create_symlink(dir / "photos.zip", dir / "to-zip");
        // The target "gone" is never created, so this link exists while what it points to does
        // not.
        fs::create_symlink(dir / "gone", dir / "broken");
    }

    // The check on ok is an EXPECT because an ASSERT returns without a value and cannot be used in
    // a function that returns a string; a refused call therefore still hands back its error text.
    std::string call(const std::vector<std::string>& paths) {
        const auto reply = rig.call("identify_files", {{"paths", paths}});
        EXPECT_TRUE(reply.ok) << reply.text;
        return reply.text;
    }

    std::string p(const char* name) const { return (dir / name).string(); }

    // Declared before the rig, so it is destroyed after it and the files outlast the rig.
    test::TempDir dir;
    test::CommandRig rig;
};

TEST_F(IdentifyFilesTest, EachPathGetsItsRowInOrder) {
    const auto text = call({p("photos.zip"), p("report.pdf"), p("notes.txt"), p("to-zip"), p("photos.zip")});
    const json rows = json::parse(text);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]["path"], p("photos.zip"));
    EXPECT_EQ(rows[0]["identified"]["kind"], "archive");
    EXPECT_EQ(rows[0]["identified"]["archive"]["id"], "zip");
    EXPECT_EQ(rows[1]["identified"]["kind"], "document");
    EXPECT_EQ(rows[1]["identified"]["mime"], "application/pdf");
    EXPECT_EQ(rows[2]["identified"]["kind"], "text");
    EXPECT_EQ(rows[2]["identified"]["archive"], nullptr);
    for (const auto& row : rows) {
        EXPECT_EQ(row["error"], nullptr) << row.dump();
        // Three members, in order; every identification with all sixteen of its own.
        std::vector<std::string> keys;
        for (const auto& [key, value] : row.items())
            keys.push_back(key);
        // This json type keeps its keys sorted by name, so only their number is checked here;
        // their order in the answer is read from the raw text further down.
        EXPECT_EQ(keys.size(), 3u);
        EXPECT_EQ(row["identified"].size(), 16u);
    }
    // A link to a file is the file; the same path twice gives equal rows.
    EXPECT_EQ(rows[3]["identified"]["id"], rows[0]["identified"]["id"]);
    EXPECT_EQ(rows[3]["identified"]["file_extension"], nullptr) << "the link's own name has none";
    EXPECT_EQ(rows[4], rows[0]);
    // Compact text, the members in the page's order.
    EXPECT_TRUE(text.starts_with(R"([{"path":")" + p("photos.zip") + R"(","identified":{"id":")")) << text;
    // Indented JSON would put a space after each colon. The search covers values as well as keys,
    // so it also relies on no value here containing a colon and a space.
    EXPECT_EQ(text.find(": "), std::string::npos);
    EXPECT_NE(text.find(R"(,"error":null})"), std::string::npos);
}

TEST_F(IdentifyFilesTest, FoldersLinksAndMissingPathsFillTheirRowsExactly) {
    const auto text = call({p("folder"), p("to-folder"), p("broken"), p("missing.zip"), p("notes.txt")});
    // The first four rows are compared with fixed text. The fifth is taken from the answer itself
    // and dumped again, with ordered_json keeping its member order, so for that row this proves
    // only the compact form; its kind is checked next.
    EXPECT_EQ(text, "[" + folder_row(p("folder")) + "," + folder_row(p("to-folder")) + "," + missing_row(p("broken")) +
                        "," + missing_row(p("missing.zip")) + "," + nlohmann::ordered_json::parse(text)[4].dump() + "]");
    EXPECT_EQ(json::parse(text)[4]["identified"]["kind"], "text");
    EXPECT_EQ(call({}), "[]");
}

TEST_F(IdentifyFilesTest, FiftyOneNamesGiveFiftyRows) {
    std::vector<std::string> paths;
    for (int i = 0; i < 50; ++i)
        paths.push_back(p("missing-") + std::to_string(i));
    // This is the 51st path, at index 50, and the only one that exists. The cap cuts the end of
    // the list without an error, so the last row left is the one for "missing-49".
    paths.push_back(p("notes.txt"));
    const json rows = json::parse(call(paths));
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_EQ(rows[49]["path"], paths[49]);
}

// One bad element refuses the whole list, even beside a good path. The length of 5 given with the
// NUL path is needed: without it the string would end at the NUL and be empty, repeating another
// case.
TEST_F(IdentifyFilesTest, ARefusedListAnswersNoRows) {
    // An empty, relative or NUL-cut path is refused at the door like a value of the wrong type.
    for (const json& paths : {json("/tmp/a.zip"), json::array({"/tmp/a.zip", 3}), json(nullptr),
                              json::array({p("notes.txt"), ""}), json::array({"notes.txt"}),
                              json::array({p("notes.txt") + std::string("\0.zip", 5)})}) {
        const auto reply = rig.call("identify_files", {{"paths", paths}});
        EXPECT_FALSE(reply.ok);
        // The reply opens with a quote because this refusal is a bare JSON string, not an object
        // with code and message.
        EXPECT_TRUE(reply.text.starts_with("\"invalid args `paths` for command `identify_files`")) << reply.text;
    }
}

// Root reads every file: the unreadable one is met in a child that has dropped root.
TEST(IdentifyFilesUnreadable, AFileThatCannotBeReadGivesItsIoErrorAndTheOthersTheirRows) {
    const test::TempDir dir;
    // The child runs as another user and must be able to pass through the folder; otherwise the
    // readable file would fail as well.
    fs::permissions(dir.path(), fs::perms(0755));
    const auto shut = dir.write("shut.zip", "PK\x03\x04 not for everyone");
    fs::permissions(shut, fs::perms::none);
    const auto open = dir.write("open.txt", "Readable words.\n");
    fs::permissions(open, fs::perms(0644));
    std::string answer;
    // The child has its own copy of memory, so filling a string there would not be seen here. The
    // text goes through the pipe and only a small status comes back as the result.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto status = test::run_unprivileged([&] {
        ::close(fds[0]);
        // The unreadable file comes first, so the second row also shows that a failure does not
        // end the list.
        const std::vector<fs::path> paths{shut, open};
        const std::string text = identify_paths_text(paths);
        // The parent starts reading only after the child is done, so the answer has to fit in the
        // pipe's buffer; a larger one would block the write. A short write is turned into status
        // 1.
        return ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    });
    ::close(fds[1]);
    char buf[65536];
    // read returns 0 only once every write end is closed, which is why the parent closes its own
    // first. If no child ran, the loop ends at once with an empty answer.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    // Must come before the parse, since the answer is empty when root could not be dropped.
    if (!status)
        GTEST_SKIP() << "root's rights cannot be dropped here, so no file is unreadable";
    ASSERT_EQ(*status, 0);
    const json rows = json::parse(answer);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["identified"], nullptr);
    EXPECT_EQ(rows[0]["error"]["code"], "IO_ERROR");
    EXPECT_TRUE(rows[0]["error"]["message"].get<std::string>().starts_with("I/O error: ")) << rows[0].dump();
    // Just code and message: the optional members are left out when unset, not written as null.
    EXPECT_EQ(rows[0]["error"].size(), 2u);
    EXPECT_EQ(rows[1]["identified"]["kind"], "text");
}

TEST(IdentifyFilesErrorField, SetMembersOnlyInThePagesOrder) {
    nlohmann::ordered_json none = nlohmann::ordered_json::object();
    // Without an error the member is still written, as null, so a row has the same members either
    // way.
    error_field_serialize(none, std::nullopt);
    EXPECT_EQ(none.dump(), R"({"error":null})");
    nlohmann::ordered_json full = nlohmann::ordered_json::object();
    error_field_serialize(full, ErrorDto{.code = "UNSAFE_ARCHIVE",
                                         .message = "m",
                                         .reason = IssueReason::path_traversal,
                                         .entry = "/etc/x",
                                         .pdf_reason = PdfIssueReason::already_encrypted});
    // The two reason names are taken from their own name functions, so this pins the members and
    // their order but not how those names are spelled.
    EXPECT_EQ(full.dump(),
              R"({"error":{"code":"UNSAFE_ARCHIVE","message":"m","reason":")" +
                  std::string(issue_reason_name(IssueReason::path_traversal)) + R"(","entry":"/etc/x","pdf_reason":")" +
                  std::string(pdf_issue_reason_name(PdfIssueReason::already_encrypted)) + R"("}})");
}

} // namespace
} // namespace kesra::app
