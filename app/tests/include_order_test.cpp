// The desktop program's folders depend only on folders below them, and only the window shell
// includes GTK or WebKit. The tree is read as it is, so the order stays true as folders are added.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folders of app/src and their place in the order; a folder includes only its own headers and
// those of folders with a smaller number.
const std::map<std::string, int> kFolderLayers = {
    {"shell", 1},    {"config", 2},         {"session", 2}, {"linux_menu", 2}, {"state", 3},    {"ledger_unlock", 3},
    {"jobs", 4},     {"capture_guard", 4},  {"windows", 5}, {"notices", 6},    {"launch", 7},   {"commands", 8},
    {"start", 9},
};

// Headers of the toolkits that only the shell includes.
const std::vector<std::string> kToolkitPrefixes = {"gtk/", "gdk/", "webkit2/", "webkit/", "JavaScriptCore/", "jsc/"};

const fs::path kSrc = fs::path(KESRA_APP_SOURCE_DIR) / "src";

// The folder below app/src that a source file belongs to: its first component; none for a file at
// the top.
std::optional<std::string> folder_of(const fs::path& relative) {
    if (!relative.has_parent_path())
        return std::nullopt;
    return relative.begin()->string();
}

std::optional<int> layer_of(const std::string& folder) {
    if (const auto it = kFolderLayers.find(folder); it != kFolderLayers.end())
        return it->second;
    return std::nullopt;
}

std::vector<fs::path> sources() {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(kSrc)) {
        const auto ext = e.path().extension();
        if (e.is_regular_file() && (ext == ".cpp" || ext == ".hpp"))
            found.push_back(fs::relative(e.path(), kSrc));
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct Include {
    std::string target;
    bool angled;
    int line;
};

std::vector<Include> includes_of(const fs::path& file) {
    static const std::regex include_line(R"re(^\s*#\s*include\s+([<"])([^">]+)[">])re");
    std::vector<Include> found;
    std::ifstream in(file);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (std::regex_search(line, m, include_line))
            found.push_back({m[2].str(), m[1].str() == "<", n});
    }
    return found;
}

// The problems of one file's includes as the order sees them.
std::vector<std::string> include_problems(const fs::path& relative, const std::vector<Include>& includes) {
    std::vector<std::string> problems;
    const auto folder = folder_of(relative);
    const auto own = folder ? layer_of(*folder) : std::nullopt;
    const std::string shown = "src/" + relative.generic_string();
    for (const auto& inc : includes) {
        const std::string where = shown + ":" + std::to_string(inc.line) + " includes " + inc.target;
        if (inc.angled) {
            const bool toolkit = std::any_of(kToolkitPrefixes.begin(), kToolkitPrefixes.end(),
                                             [&](const std::string& p) { return inc.target.starts_with(p); });
            if (toolkit && folder != "shell")
                problems.push_back(where + ", a toolkit header only the shell includes");
            continue;
        }
        const fs::path target = inc.target;
        if (!target.has_parent_path())
            continue;
        const std::string other = target.begin()->string();
        if (other == "kesra" || other == "support")
            continue;
        const auto theirs = layer_of(other);
        if (!theirs) {
            problems.push_back(where + ", from a folder the order does not name");
        } else if (other != folder && (!own || *theirs >= *own)) {
            problems.push_back(where + ", which does not stand below it in the order");
        }
    }
    return problems;
}

TEST(AppIncludeOrder, EverySourceIsInAFolderOfTheOrder) {
    for (const auto& s : sources()) {
        const auto folder = folder_of(s);
        EXPECT_TRUE(folder && layer_of(*folder)) << "src/" << s.generic_string();
    }
}

TEST(AppIncludeOrder, NoFolderIncludesOneAboveItOrBesideIt) {
    std::vector<std::string> problems;
    for (const auto& s : sources()) {
        const auto found = include_problems(s, includes_of(kSrc / s));
        problems.insert(problems.end(), found.begin(), found.end());
    }
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

// The checks themselves: an upward include, a sideways one, a toolkit header outside the shell and
// an unknown folder are each caught; the order's own includes pass.
TEST(AppIncludeOrder, TheRulesSeeWhatTheyShould) {
    const auto problems_of = [](const char* file, std::vector<Include> includes) {
        return include_problems(file, includes).size();
    };
    EXPECT_EQ(problems_of("state/app_state.cpp", {{"jobs/interrupted.hpp", false, 1}}), 1u);
    EXPECT_EQ(problems_of("jobs/questions.cpp", {{"windows/program_windows.hpp", false, 1}}), 1u);
    EXPECT_EQ(problems_of("windows/x.cpp", {{"notices/notifications.hpp", false, 1}}), 1u);
    EXPECT_EQ(problems_of("jobs/x.cpp", {{"gtk/gtk.h", true, 1}}), 1u);
    EXPECT_EQ(problems_of("shell/x.cpp", {{"gtk/gtk.h", true, 1}}), 0u);
    EXPECT_EQ(problems_of("jobs/x.cpp", {{"lib/dispatch.hpp", false, 1}}), 1u);
    EXPECT_EQ(problems_of("commands/x.cpp",
                          {{"jobs/registry.hpp", false, 1}, {"commands/door.hpp", false, 2},
                           {"kesra/ledger.hpp", false, 3}, {"shell/shell.hpp", false, 4}}),
              0u);
    EXPECT_EQ(problems_of("main.cpp", {{"start/desktop.hpp", false, 1}}), 1u);
}

} // namespace
