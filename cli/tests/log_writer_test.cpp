// The --log file: created for the user alone, appended to, one line per result, never a password.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/result_output.hpp"
#include "output_capture.hpp"
#include "support/temp_dir.hpp"

namespace kesra::cli {
namespace {

using test::CapturedOutput;
using test::LogTarget;
using test::TempDir;

// A final newline adds no empty entry, because getline stops at the end of the text, so the size
// of the result is the number of log lines.
std::vector<Json> lines_of(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(Json::parse(line));
    return out;
}

// A failed stat gives 0, so a missing file fails a comparison with the modes expected here. The
// mask drops the file type bits and keeps the permission, set-id and sticky bits.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Looks for the key anywhere in the value.
bool holds_key(const Json& v, std::string_view key) {
    // Scalars pass both branches and end at false; an object is searched by its keys first and
    // then inside each value.
    if (v.is_object())
        for (const auto& [k, item] : v.items())
            if (k == key || holds_key(item, key))
                return true;
    if (v.is_array())
        for (const auto& item : v)
            if (holds_key(item, key))
                return true;
    return false;
}

TEST(LogWriter, CreatesTheFileUnderTheUmask) {
    TempDir dir;
    // Mask 0 must give 0666 and mask 027 must give 0640. Each round has its own name (new0.log and
    // new23.log, the mask printed in decimal), so the second one creates a file instead of
    // reopening the first.
    for (const mode_t mask : {mode_t{0}, mode_t{027}}) {
        const auto path = dir / ("new" + std::to_string(mask) + ".log");
        // The umask belongs to the whole process, so it is put back as soon as the log has been
        // opened and closed.
        const mode_t old_umask = ::umask(mask);
        {
            LogTarget log(path);
        }
        ::umask(old_umask);
        EXPECT_EQ(mode_of(path), 0666u & ~mask);
    }
}

TEST(LogWriter, AppendsToAnExistingFileAndKeepsItsMode) {
    TempDir dir;
    const auto path = dir.write("old.log", "earlier line\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    {
        LogTarget log(path);
        log_append_result(Json{{"ok", true}, {"command", "status"}});
    }
    EXPECT_EQ(mode_of(path), 0640u);
    const std::string text = test::read_file(path);
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
    // "earlier line\n" is 13 bytes, so the rest must parse as exactly one JSON line.
    EXPECT_EQ(lines_of(text.substr(13)).size(), 1u);
}

TEST(LogWriter, AFileThatCannotBeOpenedIsAnIoError) {
    TempDir dir;
    // Called directly because LogTarget aborts the process when the log cannot be opened.
    const Status opened = log_open(dir / "missing" / "x.log", OwnFiles::of(""));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code(), ErrorCode::Io);
    EXPECT_EQ(opened.error().code().exit_status(), 13);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(LogWriter, LineAddsRunTimesAndVersionAndLeavesTheObjectAlone) {
    TempDir dir;
    LogTarget log(dir / "run.log");
    // version and logged_at clash on purpose with fields the log line sets itself: the line must
    // carry the log's values while this object keeps its own.
    const Json value{{"ok", true}, {"command", "compress"}, {"version", "old"}, {"logged_at", "x"}};
    log_append_result(value);
    log_append_result(value);
    EXPECT_EQ(value["version"], "old");
    const auto lines = lines_of(log.text());
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) {
        EXPECT_EQ(l["version"], "0.1.0");
        EXPECT_EQ(l["command"], "compress");
        // 10 for the date, 1 for T, 8 for the time, 1 for the point, 6 for microseconds and 1 for
        // Z make 27.
        EXPECT_EQ(l["started_at"].get<std::string>().size(), 27u); // YYYY-MM-DDTHH:MM:SS.ffffffZ
        EXPECT_EQ(l["logged_at"].get<std::string>().back(), 'Z');
    }
    // The start time stays the same while the log is open, and logged_at is taken per line. Text
    // order is time order for this fixed-width form, and two lines may share a microsecond.
    EXPECT_EQ(lines[0]["started_at"], lines[1]["started_at"]);
    EXPECT_LE(lines[0]["logged_at"], lines[1]["logged_at"]);
    const std::string text = log.text();
    EXPECT_EQ(text.substr(0, text.find('\n')), json_dump(lines[0])) << "compact, sorted";
}

// Opening the log again counts as a new run even within one process; the second target appends to
// the same file.
TEST(LogWriter, EachRunHasItsOwnStartTime) {
    TempDir dir;
    const auto path = dir / "run.log";
    {
        LogTarget first(path);
        log_append_result(Json{{"ok", true}});
    }
    {
        LogTarget second(path);
        log_append_result(Json{{"ok", true}});
    }
    const auto lines = lines_of(test::read_file(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LE(lines[0]["started_at"], lines[1]["started_at"]);
}

TEST(LogWriter, NeverHoldsAPasswordAtAnyDepth) {
    TempDir dir;
    LogTarget log(dir / "run.log");
    CapturedOutput out;
    // The key sits at the top, in an object inside an array and in a nested object, so removing it
    // at one level is not enough.
    Json each = Json::parse(R"({"command":"compress_each","password":"top-secret-1",
        "items":[{"output":"/a.zip","password":"top-secret-2"}],
        "summary":{"strength":{"bits":40.0},"password":"top-secret-3"}})");
    emit_result({true, false}, each, nullptr);
    EXPECT_NE(out.out().find("top-secret-2"), std::string::npos) << "printed on request";
    const std::string text = log.text();
    // Searching the raw text also catches a password kept under another key, which holds_key would
    // miss.
    for (const char* secret : {"top-secret-1", "top-secret-2", "top-secret-3"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(holds_key(lines[0], "password"));
    EXPECT_EQ(lines[0]["items"][0]["output"], "/a.zip");
    EXPECT_EQ(lines[0]["summary"]["strength"]["bits"], 40.0);
    EXPECT_EQ(lines[0]["ok"], true);
}

TEST(LogWriter, WithoutATargetNothingIsWritten) {
    TempDir dir;
    const auto path = dir / "closed.log";
    {
        LogTarget log(path);
        log_append_result(Json{{"ok", true}, {"command", "status"}});
    }
    // A file opened after the close most likely gets the log's old descriptor number.
    const auto other = dir.write("other.txt", "");
    const int reused = ::open(other.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(reused, 0);
    // Created after the open above, since its temporary files could otherwise take the freed
    // descriptor number and other.txt would no longer catch a stray write.
    CapturedOutput out;
    log_append_result(Json{{"ok", true}, {"command", "search"}});
    emit_result({false, true}, Json{{"command", "status"}}, nullptr);
    ::close(reused);

    EXPECT_EQ(lines_of(test::read_file(path)).size(), 1u) << "nothing after the close";
    EXPECT_EQ(test::read_file(other), "");
    EXPECT_EQ(out.out(), "");
    EXPECT_EQ(out.err(), "");
}

} // namespace
} // namespace kesra::cli
