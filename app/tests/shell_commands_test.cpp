// The desktop-integration commands through the command door, in a private home.
#include <gtest/gtest.h>

#include "support/command_rig.hpp"
#include "support/menu_home.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using test::CommandRig;
using test::MenuHome;

// Replies are compared as whole strings, so key order and spacing count as well as the values.
constexpr std::string_view kNothing =
    R"({"supported":true,"platform":"linux","managed":false,"classic_menu":false,"send_to":false,"associations":false})";
constexpr std::string_view kAll =
    R"({"supported":true,"platform":"linux","managed":false,"classic_menu":true,"send_to":false,"associations":true})";

// Members are built in declaration order, so the private home stands before the rig starts its
// state, and it is torn down after the rig.
class ShellCommands : public ::testing::Test {
protected:
    // A rig that failed early has no state to refer to, so the test must stop here before state()
    // is used.
    void SetUp() override { ASSERT_EQ(rig.error(), ""); }
    MenuHome home;
    CommandRig rig;
    // The marker that records that the menu offer was made; it lies in the program's data folder,
    // not under the home's menu files.
    fs::path asked() { return rig.state().data_dir_path / "linux-menu-asked"; }
};

TEST_F(ShellCommands, MenusAndEntrySwitchOnAndOff) {
    EXPECT_EQ(rig.call("shell_status").text, kNothing);
    // Send-to is asked for as well, yet the reply keeps send_to false on Linux and the call still
    // succeeds.
    auto reply = rig.call("shell_set", {{"classicMenu", true}, {"sendTo", true}});
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text,
              R"({"supported":true,"platform":"linux","managed":false,"classic_menu":true,"send_to":false,"associations":false})");
    EXPECT_TRUE(fs::exists(home.nemo() / "kesra-zip-menu.on"));
    reply = rig.call("shell_set_associations", {{"on", true}});
    EXPECT_EQ(reply.text, kAll);
    EXPECT_TRUE(fs::exists(home.entry()));
    EXPECT_EQ(rig.call("shell_status").text, kAll);
    // The two switches are independent: turning the menus off leaves the associations on, just as
    // turning the associations on left the menus alone.
    EXPECT_EQ(rig.call("shell_set", {{"classicMenu", false}, {"sendTo", false}}).text,
              R"({"supported":true,"platform":"linux","managed":false,"classic_menu":false,"send_to":false,"associations":true})");
    EXPECT_EQ(rig.call("shell_set_associations", {{"on", false}}).text, kNothing);
    // Starting from nothing, this one command turns on both the menus and the associations.
    EXPECT_EQ(rig.call("linux_menu_add").text, kAll);

    // The shell refuses a missing or mistyped argument before the command runs.
    reply = rig.call("shell_set", {{"classicMenu", true}});
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.text.find("sendTo"), std::string::npos);
    EXPECT_FALSE(rig.call("shell_set_associations", {{"on", "yes"}}).ok);
}

TEST_F(ShellCommands, WriterFailuresAreInternalWithTheirText) {
    // The byte e9 with no continuation bytes after it is not valid UTF-8, so this path cannot be
    // put into text unchanged.
    home.set_env("APPIMAGE", (home.root() / "caf\xe9").string());
    std::ofstream(home.root() / "caf\xe9") << "";
    // The message shows the bad byte as U+FFFD, the bytes ef bf bd. The expected text needs this
    // too, since dump() throws on invalid UTF-8.
    const std::string why = "the program path cannot be written into a menu entry: " + home.root().string() +
                            "/caf\xef\xbf\xbd";
    const auto expected = nlohmann::json{{"code", "INTERNAL"}, {"message", why}}.dump();
    EXPECT_EQ(rig.call("shell_set", {{"classicMenu", true}, {"sendTo", false}}).text, expected);
    EXPECT_EQ(rig.call("linux_menu_add").text, expected);
    // A refused path must leave nothing behind, not even the folder.
    EXPECT_FALSE(fs::exists(home.data()));
}

TEST_F(ShellCommands, PortableCopyWritesNothing) {
    // The flag is set after the rig has opened its ledger as an installed copy, so only the
    // commands below see a portable program.
    rig.state().portable = true;
    home.set_env("APPIMAGE", home.program().string());
    EXPECT_EQ(rig.call("shell_status").text,
              R"({"supported":false,"platform":"linux","managed":false,"classic_menu":false,"send_to":false,"associations":false})");
    const std::string refusal =
        R"({"code":"INVALID_ARGUMENT","message":"invalid argument: Explorer integration is not available in the portable version"})";
    EXPECT_EQ(rig.call("shell_set", {{"classicMenu", true}, {"sendTo", false}}).text, refusal);
    EXPECT_EQ(rig.call("shell_set_associations", {{"on", true}}).text, refusal);
    // This command refuses with INTERNAL and a text of its own, where the two setters answer
    // INVALID_ARGUMENT.
    EXPECT_EQ(rig.call("linux_menu_add").text, R"({"code":"INTERNAL","message":"not in the portable version"})");
    EXPECT_EQ(rig.call("linux_menu_offer").text, "false");
    EXPECT_FALSE(fs::exists(asked()));
    EXPECT_FALSE(fs::exists(home.data()));
    rig.state().portable = false;
}

// The offer depends on three things: APPIMAGE being set, no marker from an earlier offer, and no
// menus in place. The steps change one at a time, and a refusal for want of APPIMAGE leaves no
// marker, so a later start can still offer.
TEST_F(ShellCommands, OfferIsMadeOnce) {
    home.set_env("APPIMAGE", std::nullopt);
    EXPECT_EQ(rig.call("linux_menu_offer").text, "false");
    EXPECT_FALSE(fs::exists(asked()));
    home.set_env("APPIMAGE", "");
    EXPECT_EQ(rig.call("linux_menu_offer").text, "true");
    EXPECT_EQ(test::read_text(asked()), "asked\n");
    EXPECT_EQ(rig.call("linux_menu_offer").text, "false");
    fs::remove(asked());
    // A directory in the marker's place also means no offer.
    fs::create_directory(asked());
    EXPECT_EQ(rig.call("linux_menu_offer").text, "false");
    // The marker has to go first, or the last refusal would not show that the existing menus
    // caused it.
    fs::remove(asked());
    // Menus already there: no offer, no marker.
    home.set_env("APPIMAGE", home.program().string());
    ASSERT_TRUE(rig.call("shell_set", {{"classicMenu", true}, {"sendTo", false}}).ok);
    EXPECT_EQ(rig.call("linux_menu_offer").text, "false");
    EXPECT_FALSE(fs::exists(asked()));
}

TEST_F(ShellCommands, DefaultAppsPageIsNotOnThisSystem) {
    const auto reply = rig.call("open_default_apps");
    EXPECT_FALSE(reply.ok);
    // The settings link is turned down as neither a path nor a link, and the refusal carries the
    // code INTERNAL although its message speaks of an invalid argument.
    EXPECT_EQ(reply.text,
              R"({"code":"INTERNAL","message":"invalid argument: not a path or a link: ms-settings:defaultapps"})");
}

} // namespace
} // namespace kesra::app
