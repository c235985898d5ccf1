#include <sstream>

#include <gtest/gtest.h>

#include "launch/launch_args.hpp"
#include "start/switches.hpp"

namespace kesra::app {
namespace {

// The menu writers of the desktop integration are not built yet: this one records the calls and
// fails the steps it is told to.
class RecordingWriters final : public MenuWriters {
public:
    std::string calls;
    bool fail_menus = false;
    bool fail_associations = false;

    Status write_linux_menus(bool install) override {
        calls += install ? "menus+ " : "menus- ";
        return fail_menus ? Status(CoreError::io_errno(13)) : Status();
    }
    Status linux_set_associations(bool install) override {
        calls += install ? "assoc+ " : "assoc- ";
        return fail_associations ? Status(CoreError::internal("no mime database")) : Status();
    }
    Status write_nemo_kde_menus(const std::filesystem::path& folder, std::string_view program) override {
        calls += "nemo-kde:" + folder.string() + ":" + std::string(program) + " ";
        return fail_menus ? Status(CoreError::io_errno(13)) : Status();
    }
    Status write_open_desktop_entry(const std::filesystem::path& folder, std::string_view) override {
        calls += "entry:" + folder.string() + " ";
        return {};
    }
};

TEST(ShellSwitches, TableOfSwitches) {
    struct Case {
        std::vector<std::string> args;
        bool fail_menus;
        std::optional<int> status;
        std::string calls;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"Kesra-ZIP"}, false, std::nullopt, "", ""},
        {{"Kesra-ZIP", "--remove-shell-integration"}, true, 0, "menus- assoc- ", ""},
        {{"Kesra-ZIP", "--register-associations"}, false, 0, "assoc+ ", ""},
        {{"Kesra-ZIP", "--register-win11-menu"}, false, 0, "", ""},
        {{"Kesra-ZIP", "--unregister-win11-menu"}, false, 0, "", ""},
        {{"Kesra-ZIP", "--unregister-win11-menu-all-users"}, false, 0, "", ""},
        {{"Kesra-ZIP", "--register-linux-menu"}, false, 0, "menus+ assoc+ ", ""},
        {{"Kesra-ZIP", "--register-linux-menu"}, true, 1, "menus+ assoc+ ",
         "kesra-zip: I/O error: Permission denied (os error 13)\n"},
        {{"Kesra-ZIP", "--unregister-linux-menu"}, false, 0, "menus- assoc- ", ""},
        {{"Kesra-ZIP", "--write-linux-menu"}, false, 2, "", "kesra-zip: --write-linux-menu needs a folder\n"},
        {{"Kesra-ZIP", "--write-linux-menu", "/tmp/pkg"}, false, 0,
         "nemo-kde:/tmp/pkg:/usr/bin/Kesra-ZIP entry:/tmp/pkg ", ""},
        {{"Kesra-ZIP", "--write-linux-menu", "/tmp/pkg"}, true, 1, "nemo-kde:/tmp/pkg:/usr/bin/Kesra-ZIP ",
         "kesra-zip: I/O error: Permission denied (os error 13)\n"},
        // Only the first argument is a switch: a path named like one is a path.
        {{"Kesra-ZIP", "--compress", "--remove-shell-integration"}, false, std::nullopt, "", ""},
        {{"Kesra-ZIP", "--register-linux-menu", "--remove-shell-integration"}, false, 0, "menus+ assoc+ ", ""},
        {{"Kesra-ZIP", "--Register-Linux-Menu"}, false, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RecordingWriters writers;
        writers.fail_menus = c.fail_menus;
        std::ostringstream err;
        EXPECT_EQ(run_shell_switch(c.args, writers, err), c.status);
        EXPECT_EQ(writers.calls, c.calls);
        EXPECT_EQ(err.str(), c.err);
    }
}

TEST(ShellSwitches, UnbuiltWritersReportNotBuiltYet) {
    std::ostringstream err;
    const std::vector<std::string> args{"Kesra-ZIP", "--register-linux-menu"};
    EXPECT_EQ(run_shell_switch(args, default_menu_writers(), err), 1);
    EXPECT_EQ(err.str(), "kesra-zip: internal error: not built yet\nkesra-zip: internal error: not built yet\n");
}

TEST(LaunchArgs, SummaryCountsFlagsAndPaths) {
    struct Case {
        std::vector<std::string> args;
        std::string summary;
    };
    for (const auto& c : std::vector<Case>{
             {{"Kesra-ZIP"}, "flags=[] paths=0"},
             {{"Kesra-ZIP", "--extract", "a.zip", "b.zip"}, "flags=[--extract] paths=2"},
             {{"Kesra-ZIP", "--extract-to", "/tmp/out", "a.zip", "--"}, "flags=[--extract-to --] paths=2"},
             {{}, "flags=[] paths=0"},
         }) {
        EXPECT_EQ(launch_args_summary(c.args), c.summary);
    }
}

TEST(LaunchArgs, NonUtf8ArgumentsBecomeLossyTexts) {
    const std::vector<std::string> raw{"Kesra-ZIP", "caf\xe9.zip", "ok"};
    const auto texts = args_to_strings(raw);
    EXPECT_EQ(texts[1], "caf\xef\xbf\xbd.zip");
    EXPECT_EQ(texts[2], "ok");
}

} // namespace
} // namespace kesra::app
