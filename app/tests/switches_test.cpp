/*
 * Checks how the command line is read: the switches that install or remove menus and associations,
 * the help and version switches, and the summary of the launch arguments. The menu writers are
 * replaced by a recorder that adds a token to one text for each call, so a table row can state
 * which steps ran, in which order and with what arguments. Its flags make steps fail, which shows
 * how a failure becomes an exit status and a message. A status of nullopt means that the arguments
 * hold no switch for that function and are left to the launch grammar.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "launch/launch_args.hpp"
#include "start/switches.hpp"
#include "kesra/version.hpp"

namespace kesra::app {
namespace {

// Records the calls and fails the steps it is told to; the real writers are tested on their own.
class RecordingWriters final : public MenuWriters {
public:
    // One text for all steps, so it keeps their order too. Each token ends with a space, which the
    // expected texts must carry as well.
    std::string calls;
    // Fails both menu writers, the one for the user's menus and the one that writes into a given
    // folder.
    bool fail_menus = false;
    bool fail_associations = false;

    ShellAnswer write_linux_menus(bool install) override {
        // Recorded before the failure is returned, so a step that fails still shows as having run.
        calls += install ? "menus+ " : "menus- ";
        // An empty failure is success; a text in it is the message that run_shell_switch prints
        // after "kesra-zip: ".
        return {{}, fail_menus ? MenuFailure("Permission denied (os error 13)") : std::nullopt};
    }
    ShellAnswer linux_set_associations(bool install) override {
        calls += install ? "assoc+ " : "assoc- ";
        return {{}, fail_associations ? MenuFailure("no home folder") : std::nullopt};
    }
    MenuFailure write_nemo_kde_menus(const std::filesystem::path& folder, std::string_view program,
                                     NameLanguage language, const MenuHiddenSet& hidden, bool install,
                                     bool write_marker) override {
        // "nemo-kde:/tmp/pkg:/usr/bin/Kesra-ZIP:2:0+ " reads as folder, program, language number
        // 2, no hidden entries, install. With a marker an "m" would follow the plus.
        calls += "nemo-kde:" + folder.string() + ":" + std::string(program) + ":" +
                 std::to_string(static_cast<int>(language)) + ":" + std::to_string(hidden.size()) +
                 (install ? "+" : "-") + (write_marker ? "m" : "") + " ";
        return fail_menus ? MenuFailure("Permission denied (os error 13)") : std::nullopt;
    }
    // This step has no way to fail here, and the program it is given is not recorded.
    MenuFailure write_open_desktop_entry(const std::filesystem::path& folder, std::string_view,
                                         NameLanguage language, bool install) override {
        calls += "entry:" + folder.string() + ":" + std::to_string(static_cast<int>(language)) +
                 (install ? "+" : "-") + " ";
        return std::nullopt;
    }
};

TEST(ShellSwitches, TableOfSwitches) {
    struct Case {
        std::vector<std::string> args;
        bool fail_menus;
        bool fail_associations;
        std::optional<int> status;
        std::string calls;
        std::string err;
    };
    // The same two failures end differently: --unregister-linux-menu prints both and returns 1,
    // while --remove-shell-integration prints nothing and returns 0. The win11 switches are
    // accepted with 0 and call no writer. --write-linux-menu without its folder returns 2 before
    // any step, and unlike the register switch it stops at the first failure, so no "entry:" token
    // follows.
    const std::vector<Case> cases = {
        {{"Kesra-ZIP"}, false, false, std::nullopt, "", ""},
        {{"Kesra-ZIP", "--remove-shell-integration"}, true, false, 0, "menus- assoc- ", ""},
        {{"Kesra-ZIP", "--register-associations"}, false, false, 0, "assoc+ ", ""},
        {{"Kesra-ZIP", "--register-win11-menu"}, false, false, 0, "", ""},
        {{"Kesra-ZIP", "--unregister-win11-menu"}, false, false, 0, "", ""},
        {{"Kesra-ZIP", "--unregister-win11-menu-all-users"}, false, false, 0, "", ""},
        {{"Kesra-ZIP", "--register-linux-menu"}, false, false, 0, "menus+ assoc+ ", ""},
        {{"Kesra-ZIP", "--register-linux-menu"}, true, false, 1, "menus+ assoc+ ",
         "kesra-zip: Permission denied (os error 13)\n"},
        {{"Kesra-ZIP", "--unregister-linux-menu"}, false, false, 0, "menus- assoc- ", ""},
        // Each failed step is printed; the second runs after the first failed.
        {{"Kesra-ZIP", "--unregister-linux-menu"}, true, true, 1, "menus- assoc- ",
         "kesra-zip: Permission denied (os error 13)\nkesra-zip: no home folder\n"},
        {{"Kesra-ZIP", "--register-linux-menu"}, false, true, 1, "menus+ assoc+ ", "kesra-zip: no home folder\n"},
        {{"Kesra-ZIP", "--remove-shell-integration"}, true, true, 0, "menus- assoc- ", ""},
        {{"Kesra-ZIP", "--write-linux-menu"}, false, false, 2, "", "kesra-zip: --write-linux-menu needs a folder\n"},
        {{"Kesra-ZIP", "--write-linux-menu", "/tmp/pkg"}, false, false, 0,
         "nemo-kde:/tmp/pkg:/usr/bin/Kesra-ZIP:2:0+ entry:/tmp/pkg:2+ ", ""},
        {{"Kesra-ZIP", "--write-linux-menu", "/tmp/pkg"}, true, false, 1, "nemo-kde:/tmp/pkg:/usr/bin/Kesra-ZIP:2:0+ ",
         "kesra-zip: Permission denied (os error 13)\n"},
        // Only the first argument is a switch: a path named like one is a path.
        {{"Kesra-ZIP", "--compress", "--remove-shell-integration"}, false, false, std::nullopt, "", ""},
        {{"Kesra-ZIP", "--register-linux-menu", "--remove-shell-integration"}, false, false, 0, "menus+ assoc+ ", ""},
        {{"Kesra-ZIP", "--Register-Linux-Menu"}, false, false, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A new recorder for each row, so the calls and failures of one do not reach the next.
        RecordingWriters writers;
        writers.fail_menus = c.fail_menus;
        writers.fail_associations = c.fail_associations;
        std::ostringstream err;
        EXPECT_EQ(run_shell_switch(c.args, writers, err), c.status);
        EXPECT_EQ(writers.calls, c.calls);
        EXPECT_EQ(err.str(), c.err);
    }
}

// Only the exact words in first place: anything else is left to the launch grammar (a file named
// "-H", "--help=all", "--help" after a switch is a path).
TEST(InfoSwitches, HelpAndVersionInFirstPlaceOnly) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> status;
        std::string out_begins;
    };
    // Arguments after the switch do not matter: "-h x.zip" still prints the help.
    const std::vector<Case> cases = {
        {{"Kesra-ZIP", "--help"}, 0, "Usage: Kesra-ZIP [SWITCH [FOLDER] PATH...]\n"},
        {{"Kesra-ZIP", "-h", "x.zip"}, 0, "Usage: Kesra-ZIP "},
        {{"Kesra-ZIP", "--version"}, 0, "Kesra-ZIP " + version_text() + "\n"},
        {{"Kesra-ZIP", "--help=all"}, std::nullopt, ""},
        {{"Kesra-ZIP", "-H"}, std::nullopt, ""},
        {{"Kesra-ZIP", "-V"}, std::nullopt, ""},
        {{"Kesra-ZIP", "--compress", "--help"}, std::nullopt, ""},
        {{"Kesra-ZIP"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::ostringstream out;
        EXPECT_EQ(run_info_switch(c.args, out), c.status);
        EXPECT_TRUE(out.str().starts_with(c.out_begins)) << out.str();
        // An empty out_begins fits any output, so the rows without a status need this check that
        // nothing was printed.
        if (!c.status) {
            EXPECT_EQ(out.str(), "");
        }
    }
    // The table compares only the beginning; here the whole output must be that one line.
    std::ostringstream version;
    (void)run_info_switch(std::vector<std::string>{"Kesra-ZIP", "--version"}, version);
    EXPECT_EQ(version.str(), "Kesra-ZIP " + version_text() + "\n");
}

TEST(LaunchArgs, SummaryCountsFlagsAndPaths) {
    struct Case {
        std::vector<std::string> args;
        std::string summary;
    };
    // In "--extract-to /tmp/out a.zip --" the folder counts as a path like the archive, which
    // makes 2, while the bare "--" is listed with the flags. The last row has not even a program
    // name and must still give an empty summary.
    for (const auto& c : std::vector<Case>{
             {{"Kesra-ZIP"}, "flags=[] paths=0"},
             {{"Kesra-ZIP", "--extract", "a.zip", "b.zip"}, "flags=[--extract] paths=2"},
             {{"Kesra-ZIP", "--extract-to", "/tmp/out", "a.zip", "--"}, "flags=[--extract-to --] paths=2"},
             // Files named like switches, after the switch, are paths.
             {{"Kesra-ZIP", "--compress", "--extract", "--list", "a"}, "flags=[--compress] paths=3"},
             {{"Kesra-ZIP", "--extract-to", "--out", "--x.zip"}, "flags=[--extract-to] paths=2"},
             // Without a launch switch first, nothing is a request's path.
             {{"Kesra-ZIP", "--gapplication-service", "--extract"}, "flags=[--gapplication-service --extract] paths=0"},
             {{}, "flags=[] paths=0"},
         }) {
        EXPECT_EQ(launch_args_summary(c.args), c.summary);
    }
}

TEST(LaunchArgs, NonUtf8ArgumentsBecomeLossyTexts) {
    // The byte e9 would begin a longer UTF-8 sequence, but a dot follows, so it is invalid. It
    // becomes U+FFFD, the three bytes ef bf bd, and the name grows from 8 bytes to 10.
    const std::vector<std::string> raw{"Kesra-ZIP", "caf\xe9.zip", "ok"};
    const auto texts = args_to_strings(raw);
    EXPECT_EQ(texts[1], "caf\xef\xbf\xbd.zip");
    // Valid text passes unchanged and keeps its place in the list.
    EXPECT_EQ(texts[2], "ok");
}

} // namespace
} // namespace kesra::app
