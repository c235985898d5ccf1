/*
 * Checks the command table that the page's calls go through, and the window titles. The dispatch
 * tests pin the size, order and thread split of the table, then feed argument objects to
 * check_args and look only at whether it returns an error, so no command is run. The title test
 * walks labels in English and Japanese. Language and popup names are kept outside the test body,
 * so it sets both before each title and puts them back at the end.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "windows/windows.hpp"
#include "kesra/i18n.hpp"

namespace kesra::app {
namespace {

TEST(DispatchTable, HoldsTheCommandsSortedWithTheirThreads) {
    const auto table = command_table();
    // The two counts are exact on purpose: adding or removing a command, or moving one to or from
    // the main thread, has to be matched here and at the 51 below.
    EXPECT_EQ(table.size(), 119u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const Command& a, const Command& b) { return a.name < b.name; }));
    const auto main = std::count_if(table.begin(), table.end(), [](const Command& c) { return c.runs == Runs::main_thread; });
    EXPECT_EQ(main, 51);
    for (const auto& c : table) {
        EXPECT_GE(c.name.size(), 9u) << c.name;
        EXPECT_LE(c.name.size(), 26u) << c.name;
    }
    // Lookup is by the exact name: a capital letter or a trailing space finds nothing and gives a
    // null pointer.
    EXPECT_EQ(find_command("Window_ready"), nullptr);
    EXPECT_EQ(find_command("window_ready "), nullptr);
}

TEST(DispatchTable, ArgumentsAreCheckedBeforeAnythingRuns) {
    struct Case {
        std::string_view command;
        nlohmann::json args;
        bool accepted;
    };
    const nlohmann::json page = {{"query", ""}, {"sort", "date"}, {"descending", true}, {"offset", 0}, {"limit", 50}};
    // Both helpers take the object by value, so each case alters its own copy and `page` stays
    // complete for the rows after it.
    auto without = [](nlohmann::json j, const char* key) {
        j.erase(key);
        return j;
    };
    auto with = [](nlohmann::json j, const char* key, nlohmann::json v) {
        j[key] = std::move(v);
        return j;
    };
    // A choice may be written as a plain word or as an object with that word as its one key and
    // null as its value. So {"keep_both": null} passes, while {"skip": 1} and an object with two
    // keys are refused. Optional keys such as `encrypted` may be null but not of another type.
    const std::vector<Case> cases = {
        {"ledger_page", page, true},
        {"ledger_page", without(page, "limit"), false},
        {"ledger_page", with(page, "limit", -1), false},
        {"ledger_page", with(page, "limit", 2.5), false},
        {"ledger_page", with(page, "encrypted", nullptr), true},
        {"ledger_page", with(page, "encrypted", "yes"), false},
        {"job_cancel", {{"jobId", "00000000-0000-4000-8000-000000000001"}}, true},
        {"job_cancel", {{"jobId", "not-a-uuid"}}, false},
        {"job_conflict", {{"jobId", "00000000-0000-4000-8000-000000000001"}, {"choice", "skip"}, {"all", false}}, true},
        {"job_conflict", {{"jobId", "00000000-0000-4000-8000-000000000001"}, {"choice", "Skip"}, {"all", false}}, false},
        {"job_conflict", {{"jobId", "00000000-0000-4000-8000-000000000001"}, {"choice", {{"keep_both", nullptr}}}, {"all", false}}, true},
        {"job_conflict", {{"jobId", "00000000-0000-4000-8000-000000000001"}, {"choice", {{"skip", 1}}}, {"all", false}}, false},
        {"job_conflict", {{"jobId", "00000000-0000-4000-8000-000000000001"}, {"choice", {{"skip", nullptr}, {"overwrite", nullptr}}}, {"all", false}}, false},
        {"open_tool_page", {{"tool", "inno_unp"}}, true},
        {"open_tool_page", {{"tool", "unrar"}}, false},
        {"panel_release", {{"jobIds", {"00000000-0000-4000-8000-000000000001"}}}, true},
        {"panel_release", {{"jobIds", {"x"}}}, false},
        {"compress_start", {{"paths", {"/a", 3}}, {"opts", nlohmann::json::object()}}, false},
        {"popup_title", nlohmann::json::object(), true},
        {"popup_title", {{"name", 3}}, false},
        {"settings_patch", {{"patch", nlohmann::json::array()}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const Command* command = find_command(c.command);
        ASSERT_NE(command, nullptr);
        // check_args gives back an error text or nothing, so an accepted case is one without a
        // value.
        EXPECT_EQ(!check_args(*command, c.args).has_value(), c.accepted);
    }
    EXPECT_EQ(*check_args(*find_command("ledger_page"), without(page, "limit")),
              "invalid args `limit` for command `ledger_page`: command ledger_page missing required key limit");
}

TEST(WindowTitles, InBothLanguagesWithThePopupName) {
    struct Case {
        bool english;
        std::string_view label;
        std::optional<std::string> name;
        std::string title;
    };
    // Only the list and identify titles use the name; main, quick and progress ignore one that is
    // set. The name "{name}.zip" must come out as it stands, which shows that text put into the
    // title is not searched for the placeholder again.
    const std::vector<Case> cases = {
        {true, "main", std::nullopt, "Kesra-ZIP"},
        {false, "main", "a.zip", "Kesra-ZIP"},
        {true, "quick", "a.zip", "Kesra-ZIP"},
        {true, "list", std::nullopt, "Kesra-ZIP - Contents"},
        {false, "list", std::nullopt, "Kesra-ZIP - 中身を確認"},
        {true, "list", "a.zip", "a.zip - Contents"},
        {false, "identify", "b.pdf", "b.pdf - 何のファイルか調べる"},
        {true, "identify", std::nullopt, "Kesra-ZIP - What is this file?"},
        {true, "identify", "{name}.zip", "{name}.zip - What is this file?"},
        {true, "progress", "x", "Kesra-ZIP progress"},
        {false, "progress", std::nullopt, "Kesra-ZIP の進捗"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + (c.english ? " en" : " ja"));
        set_texts_in_english(c.english);
        // Setting nullopt clears what an earlier row left: identify is given b.pdf first, and two
        // rows later must show the program's name again.
        popup_name_set(c.label, c.name);
        EXPECT_EQ(window_title(c.label), c.title);
    }
    set_texts_in_english(true);
    for (const char* label : {"main", "quick", "list", "identify", "progress"})
        popup_name_set(label, std::nullopt);
}

} // namespace
} // namespace kesra::app
