// The commands around single files: the licence documents looked for in their three folders and
// opened through the real opener (recording, fetching nothing), reveal in folder through the real
// desktop services to a fake file manager on a private bus, and the sharing and clipboard entries
// this system has nothing behind.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/files.hpp"
#include "kesra/settings.hpp"
#include "shell/desktop_services.hpp"
#include "support/command_rig.hpp"
#include "support/fake_desktop_services.hpp"
#include "support/fake_file_manager.hpp"
#include "support/recording_opener.hpp"
#include "support/temp_dir.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::CommandRig;

TEST(FileCommands, LicenceFoldersComeInTheirOrderEachOnlyWhereItExists) {
    // The last folder lies three levels above the program's own folder: from /opt/kesra/app/bin
    // the steps are /opt/kesra/app, /opt/kesra and /opt, which gives /opt/licenses.
    EXPECT_EQ(license_doc_folders("/usr/share/kesra-zip", fs::path("/opt/kesra/app/bin/Kesra-ZIP")),
              (std::vector<fs::path>{"/usr/share/kesra-zip/licenses", "/opt/kesra/app/bin/licenses", "/opt/licenses"}));
    // The shallowest program that still gets the last folder: three steps up from /a/b/c end at
    // the root itself.
    EXPECT_EQ(license_doc_folders("/r", fs::path("/a/b/c/Kesra-ZIP")),
              (std::vector<fs::path>{"/r/licenses", "/a/b/c/licenses", "/licenses"}));
    // Too few levels above the program: the last folder is left out, as is an unknown one.
    EXPECT_EQ(license_doc_folders("/r", fs::path("/a/b/Kesra-ZIP")), (std::vector<fs::path>{"/r/licenses", "/a/b/licenses"}));
    // With neither a resource folder nor a program path the list is empty; an empty resource
    // folder must not turn into the relative path "licenses".
    EXPECT_EQ(license_doc_folders("", std::nullopt), std::vector<fs::path>{});
}

TEST(FileCommands, TheFirstFolderHoldingTheDocumentAsAFileWins) {
    const test::TempDir dir;
    const std::vector<fs::path> folders{dir / "one/licenses", dir / "two/licenses", dir / "three/licenses"};
    // None of the three folders exists yet, and the search answers with nothing instead of
    // failing.
    EXPECT_EQ(license_doc_find(LicenseDoc::eula, folders), std::nullopt);
    // This makes a directory that bears the document's name in the first folder, so a search by
    // name alone would stop here and never reach the file in the third.
    fs::create_directories(dir / "one/licenses/EULA.txt");
    dir.write("two/licenses/THIRD-PARTY-NOTICES.html", "<p>notices</p>");
    dir.write("three/licenses/EULA.txt", "terms");
    EXPECT_EQ(license_doc_find(LicenseDoc::eula, folders), dir / "three/licenses/EULA.txt") << "a folder does not count";
    EXPECT_EQ(license_doc_find(LicenseDoc::notices, folders), dir / "two/licenses/THIRD-PARTY-NOTICES.html");
    // Now the second and the third folder both hold the file, so the order of the list decides.
    dir.write("two/licenses/EULA.txt", "terms too");
    EXPECT_EQ(license_doc_find(LicenseDoc::eula, folders), dir / "two/licenses/EULA.txt");
    // The directory has to go first, since a link cannot be created at a path that is taken.
    fs::remove_all(dir / "one/licenses/EULA.txt");
    fs::create_symlink(dir / "three/licenses/EULA.txt", dir / "one/licenses/EULA.txt");
    EXPECT_EQ(license_doc_find(LicenseDoc::eula, folders), dir / "one/licenses/EULA.txt") << "a link to a file counts";
}

class FileCommandsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a rig that did not start. The
    // fixture keeps its own pointer to the fake it hands to the rig, so a test can set its errors
    // and read what it was asked to reveal.
    void SetUp() override {
        ASSERT_EQ(rig.error(), "");
        rig.state().services = services;
    }
    test::RecordingOpener opener; // before the rig, so that GIO reads its folders
    test::TempDir resources;
    CommandRig rig;
    // Its initialiser reads the path of `resources`, and members are built in the order they are
    // declared, so it has to stay below that one.
    std::shared_ptr<test::FakeDesktopServices> services = std::make_shared<test::FakeDesktopServices>(resources.path());
};

TEST_F(FileCommandsTest, TheBundledDocumentOpensAndAMissingOneIsNamed) {
    // Nothing has been written to the resource folder yet, so the search comes back empty and the
    // error carries the file name.
    EXPECT_EQ(rig.call("open_license_doc", {{"doc", "notices"}}).text,
              R"({"code":"INTERNAL","message":"THIRD-PARTY-NOTICES.html was not found next to the app"})");
    const auto eula = resources.write("licenses/EULA.txt", "The terms.\n");
    // A document may be named by a plain string, as above, or by an object whose single key is the
    // word and whose value is null.
    EXPECT_EQ(rig.call("open_license_doc", {{"doc", {{"eula", nullptr}}}}).text, "null");
    // The whole list is compared, so the failed call for the notices must not have opened anything
    // before this.
    EXPECT_EQ(opener.opened(1), std::vector<std::string>{eula.string()});
    // Three near misses: the right word in the wrong case, an unknown word, and the object form
    // with a value other than null.
    for (const json& doc : {json("EULA"), json("license"), json{{"eula", 0}}}) {
        const auto reply = rig.call("open_license_doc", {{"doc", doc}});
        EXPECT_TRUE(reply.text.starts_with("\"invalid args `doc` for command `open_license_doc`: expected one of "))
            << reply.text;
    }
}

TEST_F(FileCommandsTest, AFolderOpensItselfAndAMissingPathIsNotFound) {
    const test::TempDir dir;
    EXPECT_EQ(rig.call("reveal_in_folder", {{"path", (dir / "gone.zip").string()}}).text,
              R"({"code":"INPUT_NOT_FOUND","message":"input not found: )" + (dir / "gone.zip").string() + R"("})");
    // The link itself exists but its target does not, which counts as missing. The message names
    // the path that was asked for, not the target.
    fs::create_symlink(dir / "gone.zip", dir / "broken");
    EXPECT_EQ(rig.call("reveal_in_folder", {{"path", (dir / "broken").string()}}).text,
              R"({"code":"INPUT_NOT_FOUND","message":"input not found: )" + (dir / "broken").string() + R"("})");
    EXPECT_TRUE(services->revealed.empty());
    // A folder goes straight to the opener and never reaches the file manager, which is why the
    // list of revealed paths stays empty below.
    EXPECT_EQ(rig.call("reveal_in_folder", {{"path", dir.path().string()}}).text, "null");
    EXPECT_EQ(opener.opened(1), std::vector<std::string>{dir.path().string()});
    EXPECT_TRUE(services->revealed.empty());

    // With no file manager and no opener, the answer says where the file is, in the window's
    // language.
    const auto file = dir.write("a.zip", "PK");
    // The message gives the resolved folder, so the expected text must be resolved too, in case
    // the temporary folder is reached through a link.
    const std::string folder = fs::canonical(dir.path()).string();
    services->reveal_error = CoreError::internal("no file manager");
    for (const auto& [language, message] :
         {std::pair{UiLanguage::en, "Could not open the folder. The file is in " + folder + "."},
          std::pair{UiLanguage::ja, "フォルダーを開けませんでした。ファイルは " + folder + " にあります。"}}) {
        Settings settings = settings_default();
        settings.ui.language = language;
        LedgerContext& ledger = rig.ledger();
        // Saving goes through the rig's own data folder and settings cache, so the next call on
        // the same rig answers in the new language without a restart.
        ASSERT_TRUE(settings_save(ledger.data_dir, ledger.ledger.settings_cache(), std::move(settings)).ok());
        EXPECT_EQ(rig.call("reveal_in_folder", {{"path", file.string()}}).text,
                  R"({"code":"INTERNAL","message":")" + message + R"("})");
    }
}

TEST_F(FileCommandsTest, SharingIsNotOfferedAndNothingIsShared) {
    const test::TempDir dir;
    const auto file = dir.write("a.zip", "PK");
    EXPECT_EQ(rig.call("share_file", {{"path", file.string()}}).text,
              R"({"code":"INVALID_ARGUMENT","message":"invalid argument: sharing is not supported on this system yet"})");
    // A missing file is reported as missing even though sharing is unsupported, so the path is
    // checked before the refusal.
    EXPECT_EQ(rig.call("share_file", {{"path", (dir / "b.zip").string()}}).text,
              R"({"code":"INPUT_NOT_FOUND","message":"input not found: )" + (dir / "b.zip").string() + R"("})");
    // These two answer with an empty list, not with an error as sharing does.
    EXPECT_EQ(rig.call("take_shared").text, "[]");
    EXPECT_EQ(rig.call("clipboard_files").text, "[]");
}

// The real services: the file manager on a private bus is asked to show the link's target.
TEST(FileCommandsReveal, TheFileManagerShowsALinksTarget) {
    // Declared first so that it is destroyed last, after the file manager and the rig that talk
    // over it.
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.log();
    test::FakeFileManager manager(bus, false);
    ASSERT_TRUE(manager.ready()) << manager.output();
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    shell::DesktopServicesOptions options;
    options.session_bus_address = bus.address();
    // Falling back to opening the folder would meet this error instead of quietly succeeding, so
    // the reveal has to go through the file manager.
    options.open_folder = [](std::string_view) -> Status { return CoreError::internal("no folder should open"); };
    rig.state().services = shell::desktop_services(options);

    const test::TempDir dir;
    // Both the folder and the file have a space in their names, so the URI is right only if it is
    // escaped.
    const auto target = dir.write("real folder/a b.zip", "PK");
    fs::create_symlink(target, dir / "link.zip");
    EXPECT_EQ(rig.call("reveal_in_folder", {{"path", (dir / "link.zip").string()}}).text, "null");
    const auto calls = manager.show_items();
    ASSERT_EQ(calls.size(), 1u);
    const std::string canonical = fs::canonical(target).string();
    std::string uri = "file://";
    // Only spaces are escaped here: "real folder/a b.zip" ends the URI as
    // "real%20folder/a%20b.zip".
    for (const char c : canonical)
        uri += c == ' ' ? std::string("%20") : std::string(1, c);
    EXPECT_EQ(calls[0]["uris"], json::array({uri}));
}

} // namespace
} // namespace kesra::app
