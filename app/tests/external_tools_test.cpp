// The outside extractors through the command door over a real ledger, in a temporary HOME whose
// .local/bin is one of the searched folders: copies of /bin/true with and without a version banner
// stand in for 7-Zip, beside the real /usr/bin/7zz. The file dialog cannot be answered headless,
// so the tests that pick a program put the fake desktop services in place (their dialog answers
// from a queue). Opened pages go to the recording opener.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/tools.hpp"
#include "kesra/settings.hpp"
#include "kesra/tools.hpp"
#include "support/command_rig.hpp"
#include "support/door_errors.hpp"
#include "support/env_guard.hpp"
#include "support/fake_desktop_services.hpp"
#include "support/file_bytes.hpp"
#include "support/policy_namespace.hpp"
#include "support/recording_opener.hpp"
#include "support/temp_dir.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::CommandRig;

// The system's own copy, which the tests expect to be installed. It is looked for in the found
// list and enabled by this exact path.
constexpr const char* kRealSevenZip = "/usr/bin/7zz";

// The digest as coreutils' sha256sum gives it, apart from our own hashing.
std::string sha256_of(const fs::path& path) {
    // The single quotes let the path hold spaces, but a path with a single quote in it would end
    // the quoting early; the temporary paths passed here must not contain one.
    const std::string command = "sha256sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // The text is returned in place of a digest, so the comparison in the calling test fails with
    // a readable reason.
    if (!pipe)
        return "sha256sum did not start";
    // A SHA-256 digest is 64 hex digits. Reading stops there, which leaves out the file name that
    // sha256sum prints after it.
    char digest[65] = {};
    const std::size_t n = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    // Built from the count really read, so a failed sha256sum gives a short string that matches no
    // pin.
    return std::string(digest, n);
}

// A binary that runs (a copy of /bin/true) with the banner text appended, executable.
void install_program(const fs::path& path, const std::string& banner, fs::perms perms = fs::perms(0755)) {
    fs::create_directories(path.parent_path());
    // fs::copy_file throws when the target exists, and several tests install over an earlier copy,
    // so the old file goes first.
    fs::remove(path);
    fs::copy_file("/bin/true", path);
    // Bytes added after the end of the binary do not stop it from running, yet they change its
    // digest, so two banners give two different programs. The stream is a temporary and closes at
    // the end of this statement, which puts the text on disk before the next step.
    std::ofstream(path, std::ios::binary | std::ios::app) << banner;
    fs::permissions(path, perms);
}

// A rig in a HOME of its own, the fake desktop services in place.
class ExternalToolsTest : public ::testing::Test {
protected:
    // The services are put in place after the rig has come up without error and before the first
    // command, so no test can reach a real dialog.
    void SetUp() override {
        ASSERT_EQ(rig.error(), "");
        rig.state().services = services;
    }

    fs::path bin() const { return home.path() / ".local/bin"; }
    fs::path settings_file() { return rig.state().data_dir_path / "settings.json"; }

    // Parses the reply even after a failed call, since EXPECT_TRUE does not leave the method; the
    // failure names the command and shows its text.
    json call_json(std::string_view name, json args = json::object()) {
        const auto reply = rig.call(name, std::move(args));
        EXPECT_TRUE(reply.ok) << name << ": " << reply.text;
        return json::parse(reply.text);
    }

    // The stored records as the settings file holds them.
    std::vector<ToolRecord> stored_records() {
        // Read from the file again at each call, so a test sees what was saved and not merely what
        // a command answered.
        return settings_load(rig.state().data_dir_path).external_tools;
    }

    // Plants records without going through the enable checks, which is how tests get records for
    // programs under /opt that need not exist. It saves through settings_update with the ledger's
    // own cache, so the commands called next work from these records.
    void store_records(std::vector<ToolRecord> records) {
        LedgerContext& ledger = rig.ledger();
        ASSERT_TRUE(settings_update(ledger.data_dir, ledger.ledger.settings_cache(), [&](Settings& s) -> Status {
                        s.external_tools = records;
                        return ok_status();
                    }).ok());
    }

    // Enables 7-Zip for the format with a path, as the page sends it.
    test::RigReply enable(const std::string& path, const std::string& format, const std::string& tool = "seven_zip") {
        return rig.call("external_tool_enable", {{"tool", tool}, {"format", format}, {"path", path}});
    }

    // Enables through the dialog, which answers with the path.
    test::RigReply enable_picked(const fs::path& picked, const std::string& format,
                                 const std::string& tool = "seven_zip") {
        // The answer must be queued before the call, because the dialog is asked during it. The
        // arguments hold no path, and that is what makes the command show the dialog.
        services->answers.push_back(std::vector<fs::path>{picked});
        return rig.call("external_tool_enable", {{"tool", tool}, {"format", format}});
    }

    // The order of these members matters: `env` takes its HOME from `home`, and `rig` is built
    // with that HOME already set. They are destroyed the other way round, so the folder outlasts
    // everything that uses it.
    test::TempDir home;
    test::EnvGuard env{{"HOME", home.path().string()}, {"APPIMAGE", std::nullopt}};
    CommandRig rig;
    // Shared with the rig's state, so tests can queue answers and read the recorded dialogs while
    // the commands use the same object.
    std::shared_ptr<test::FakeDesktopServices> services = std::make_shared<test::FakeDesktopServices>();
};

// The two installed copies lie on either side of the minimum version [25,0]: 25.01 is accepted and
// 24.09 is not, but both are listed, so the page can show why one cannot be used.
TEST_F(ExternalToolsTest, ListsBothToolsWithTheirFormatsAndTheCopiesFoundWithTheirVersions) {
    install_program(bin() / "7zz", "7-Zip 25.01 (x64)");
    install_program(bin() / "7z", "7-Zip (a) 24.09 (x64)");
    const json views = call_json("external_tools");
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]["tool"]["id"], "seven_zip");
    EXPECT_EQ(views[1]["tool"]["id"], "inno_unp");
    std::vector<std::string> formats;
    for (const auto& row : views[0]["formats"])
        formats.push_back(row["id"]);
    EXPECT_EQ(formats, (std::vector<std::string>{"iso", "lzh", "arj", "nsis"}));
    ASSERT_EQ(views[1]["formats"].size(), 1u);
    EXPECT_EQ(views[1]["formats"][0]["id"], "inno_setup");
    EXPECT_EQ(views[1]["formats"][0]["tools"][0]["name"], "innounp");
    // Without a record there is nothing to compare a program with, so `changed` is false and not
    // null.
    for (const auto& view : views) {
        EXPECT_EQ(view["record"], nullptr);
        EXPECT_EQ(view["changed"], false);
    }
    EXPECT_EQ(views[1]["candidates"], json::array());

    const auto& found = views[0]["candidates"];
    // 7zz comes before 7z, in the order of the tool's `names` list, and not by version or by
    // alphabet.
    const json expected_home = json::array(
        {{{"path", (bin() / "7zz").string()}, {"version", "25.01"}, {"version_ok", true}, {"signer", nullptr}},
         {{"path", (bin() / "7z").string()}, {"version", "24.09"}, {"version_ok", false}, {"signer", nullptr}}});
    // Only a lower bound, because copies installed on the system follow those in HOME. It also
    // stops the test before the two indexes below could run past the end.
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[0], expected_home[0]);
    EXPECT_EQ(found[1], expected_home[1]);
    // The real 7-Zip of this system is found too, with the version of its banner.
    const auto real = std::find_if(found.begin(), found.end(), [](const json& c) { return c["path"] == kRealSevenZip; });
    ASSERT_NE(real, found.end()) << found.dump();
    EXPECT_EQ((*real)["version_ok"], true);
    EXPECT_TRUE((*real)["version"].is_string());

    // The exact text: members in order, the tool row as the catalogue writes it.
    const auto text = rig.call("external_tools").text;
    // The raw text is used here because a parsed nlohmann::json object sorts its keys, which would
    // hide a change in the order of the members.
    EXPECT_TRUE(text.starts_with(R"([{"tool":{"id":"seven_zip","name":"7-Zip","url":")")) << text;
    EXPECT_NE(text.find(R"("min_version":[25,0],"companions":["7z.so"],"exe":"7zz","names":["7zz","7z"],)"
                        R"("available":true},"formats":[{"id":"iso","name":"ISO","kind":"disk_image","builtin":"no",)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(],"record":null,"changed":false,"candidates":[{"path":")"), std::string::npos) << text;

    // Without a banner there is no version, and 7-Zip has a minimum.
    install_program(bin() / "7zz", "");
    EXPECT_EQ(call_json("external_tools")[0]["candidates"][0],
              (json{{"path", (bin() / "7zz").string()}, {"version", nullptr}, {"version_ok", false}, {"signer", nullptr}}));
}

TEST_F(ExternalToolsTest, TheRealSevenZipIsEnabledForIsoPinnedAndShownUnchanged) {
    ASSERT_TRUE(fs::exists(kRealSevenZip)) << "the 7zip package is part of the set-up";
    // A path sent by the page is accepted because the search finds this copy itself; a program
    // elsewhere has to come through the dialog.
    const auto reply = enable(kRealSevenZip, "iso");
    ASSERT_TRUE(reply.ok) << reply.text;
    const json record = json::parse(reply.text);
    EXPECT_EQ(record["id"], "seven_zip");
    EXPECT_EQ(record["path"], kRealSevenZip);
    // The digest is worked out by sha256sum, so a fault in the program's own hashing cannot
    // confirm itself. One pin is expected, which holds as long as no 7z.so lies beside the
    // installed 7zz.
    EXPECT_EQ(record["pins"], json::array({{{"name", "7zz"}, {"sha256", sha256_of(kRealSevenZip)}}}));
    EXPECT_EQ(record["signer"], nullptr);
    EXPECT_EQ(record["formats"], json::array({"iso"}));
    // The version is detected from the installed program and not written down, so an update of the
    // package does not break the test.
    const auto version = tool_detect_7zip_version(kRealSevenZip);
    ASSERT_TRUE(version);
    EXPECT_EQ(record["version"], tool_version_text(version->major, version->minor));
    // Member order as the settings window reads the record.
    EXPECT_TRUE(reply.text.starts_with(R"({"id":"seven_zip","path":"/usr/bin/7zz","pins":[{"name":"7zz","sha256":")"))
        << reply.text;

    // The list must show the record just as the enable call returned it, and `changed` is false
    // because the pinned digest still fits the file.
    const json views = call_json("external_tools");
    EXPECT_EQ(views[0]["record"], record);
    EXPECT_EQ(views[0]["changed"], false);
    ASSERT_EQ(stored_records().size(), 1u);
    EXPECT_EQ(stored_records()[0].path, kRealSevenZip);
}

TEST_F(ExternalToolsTest, EnablingRefusesEachWrongProgramWithItsMessageAndStoresNothing) {
    // The good copy in the searched folder serves the rows where the program itself must not be
    // the reason for the refusal, such as 7-Zip for ZIP.
    install_program(bin() / "7zz", "7-Zip 25.01 (x64)");
    // The script has an accepted name and the execute bit and would start the real 7-Zip, so what
    // is left to refuse is that it is a script: pinning it would not pin the program it starts.
    const auto script = home.write("picked/7z", "#!/bin/sh\nexec /usr/bin/7zz \"$@\"\n");
    fs::permissions(script, fs::perms(0755));
    install_program(home.path() / "picked/7za", "7-Zip 25.01 (x64)");
    install_program(home.path() / "picked/7Z", "7-Zip 25.01 (x64)");
    install_program(home.path() / "old/7zz", "7-Zip (a) 24.09 (x64)");
    install_program(home.path() / "plain/7zz", "");
    install_program(home.path() / "shut/7zz", "7-Zip 25.01 (x64)", fs::perms(0644));
    install_program(home.path() / "inno/innounp.exe", "");
    const std::string p = home.path().string();
    const std::string in_bin = (bin() / "7zz").string();

    // A row with `path` goes in as the page sends it; a row without one goes through the dialog,
    // which answers with `picked`. Both ways meet different checks, so the same file can be
    // refused with different words.
    struct Case {
        std::string what;
        std::optional<std::string> path; // none: the dialog answers with `picked`
        std::string picked;
        std::string tool;
        std::string format;
        std::string answer;
    };
    // Several rows fix the order of the checks. ZIP with a missing file is refused for the format,
    // so the format comes before the file. The old 7zz is called too old when picked, but "not a
    // copy found on this PC" when sent as a path, so the search comes before the version there. A
    // picked path must be absolute and name a file, not a folder.
    const std::vector<Case> cases = {
        {"a script", std::nullopt, p + "/picked/7z", "seven_zip", "iso",
         test::invalid(p + "/picked/7z is a script or not executable; choose the program it starts")},
        {"no execute bit", std::nullopt, p + "/shut/7zz", "seven_zip", "iso",
         test::invalid(p + "/shut/7zz is a script or not executable; choose the program it starts")},
        {"another name", std::nullopt, p + "/picked/7za", "seven_zip", "iso",
         test::invalid(p + "/picked/7za is not 7zz or 7z")},
        {"the name in capitals", std::nullopt, p + "/picked/7Z", "seven_zip", "iso",
         test::invalid(p + "/picked/7Z is not 7zz or 7z")},
        {"too old", std::nullopt, p + "/old/7zz", "seven_zip", "iso",
         test::invalid("7-Zip 24.09 is too old: 25.00 or newer is required (path traversal fixes)")},
        {"no banner", std::nullopt, p + "/plain/7zz", "seven_zip", "iso",
         test::invalid("7-Zip (unknown version) is too old: 25.00 or newer is required (path traversal fixes)")},
        {"7-Zip for ZIP", in_bin, "", "seven_zip", "zip", test::invalid("7-Zip cannot open ZIP")},
        {"7-Zip for ZIP, checked before the file", std::nullopt, p + "/nothing/7zz", "seven_zip", "zip",
         test::invalid("7-Zip cannot open ZIP")},
        {"UnRAR for RAR", std::nullopt, in_bin, "un_rar", "rar", test::invalid("UnRAR (RARLAB) cannot open RAR")},
        {"innounp with a path", p + "/inno/innounp.exe", "", "inno_unp", "inno_setup",
         test::invalid("not a copy of innounp found on this PC: " + p + "/inno/innounp.exe")},
        {"innounp picked", std::nullopt, p + "/inno/innounp.exe", "inno_unp", "inno_setup",
         test::invalid("innounp is not available on this system")},
        {"a missing file", std::nullopt, p + "/nothing/7zz", "seven_zip", "iso",
         test::invalid("not an existing program: " + p + "/nothing/7zz")},
        {"a relative path", std::nullopt, "bin/7zz", "seven_zip", "iso",
         test::invalid("not an existing program: bin/7zz")},
        {"a folder", std::nullopt, p + "/picked", "seven_zip", "iso",
         test::invalid("not an existing program: " + p + "/picked")},
        {"a path no search finds", p + "/old/7zz", "", "seven_zip", "iso",
         test::invalid("not a copy of 7-Zip found on this PC: " + p + "/old/7zz")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = c.path ? enable(*c.path, c.format, c.tool) : enable_picked(c.picked, c.format, c.tool);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, c.answer);
        // No row may leave a settings file, and the rows share one rig, so the first wrong save
        // would show up here under its own name.
        EXPECT_FALSE(fs::exists(settings_file()));
    }
}

TEST_F(ExternalToolsTest, TheDialogAsksForTheToolInTheLanguageAndAClosedOneAnswersNull) {
    ASSERT_TRUE(call_json("external_tools").is_array());
    // A null path counts as no path, so the dialog is shown. The queue holds no answer, which
    // stands for a dialog the user closed: the call succeeds with null and saves nothing.
    const auto closed = rig.call("external_tool_enable", {{"tool", "seven_zip"}, {"format", "iso"}, {"path", nullptr}});
    EXPECT_TRUE(closed.ok);
    EXPECT_EQ(closed.text, "null");
    EXPECT_FALSE(fs::exists(settings_file()));
    ASSERT_EQ(services->dialogs.size(), 1u);
    EXPECT_EQ(services->dialogs[0].title, "Choose 7-Zip (7zz)");
    EXPECT_EQ(services->dialogs[0].kind, shell::DialogRequest::Kind::open_file);
    EXPECT_TRUE(services->dialogs[0].filters.empty());
    EXPECT_FALSE(services->dialogs[0].start_folder);
    EXPECT_EQ(services->dialogs[0].parent_label, "main");

    // The language is changed while the rig runs, so the next title shows that the dialog text
    // follows the stored setting at the time of the call.
    ASSERT_TRUE(settings_update(rig.ledger().data_dir, rig.ledger().ledger.settings_cache(), [](Settings& s) -> Status {
                    s.ui.language = UiLanguage::ja;
                    return ok_status();
                }).ok());
    // Taken after the language was saved. From here on the file exists, so "nothing written" has
    // to be checked by its content and no longer by its absence.
    const auto before = test::slurp(settings_file());
    // UnRAR for RAR is refused once a program has been picked, yet here the closed dialog gives
    // null: the dialog comes before that check.
    EXPECT_EQ(rig.call("external_tool_enable", {{"tool", "un_rar"}, {"format", "rar"}}).text, "null");
    EXPECT_EQ(services->dialogs.back().title, "UnRAR (RARLAB) を選ぶ（unrar）");
    EXPECT_EQ(test::slurp(settings_file()), before);

    // An answer that is no local path: the shell's text as INTERNAL, nothing written.
    services->answers.push_back(CoreError::internal("the chosen file is not on this computer"));
    EXPECT_EQ(rig.call("external_tool_enable", {{"tool", "seven_zip"}, {"format", "iso"}}).text,
              R"({"code":"INTERNAL","message":"the chosen file is not on this computer"})");
    EXPECT_EQ(test::slurp(settings_file()), before);
}

TEST_F(ExternalToolsTest, FormatsMoveToTheEndTheCompanionIsPinnedAndOtherRecordsGiveWay) {
    // The two copies have the same version but differ in their banner text, so their digests show
    // which of them was pinned.
    install_program(bin() / "7zz", "7-Zip 25.01 (x64)");
    install_program(bin() / "7z", "7-Zip 25.01 (x64) another build");
    const std::string zz = (bin() / "7zz").string();
    const std::string z = (bin() / "7z").string();
    // An UnRAR record that also serves iso loses it; one that serves iso alone goes.
    store_records({ToolRecord{.id = ToolId::un_rar, .path = "/opt/a/unrar", .pins = {{"unrar", std::string(64, 'a')}},
                              .formats = {ArchiveFormat::rar, ArchiveFormat::iso}},
                   ToolRecord{.id = ToolId::un_rar, .path = "/opt/b/unrar", .pins = {{"unrar", std::string(64, 'b')}},
                              .formats = {ArchiveFormat::iso}}});
    // A format belongs to one record at a time. Taking iso from the UnRAR records leaves the first
    // with rar and the second with nothing, so the second is dropped; the 7-Zip record is added
    // behind, which makes two in all.
    const auto first = enable(zz, "iso");
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(json::parse(first.text)["version"], "25.01");
    auto records = stored_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].path, "/opt/a/unrar");
    EXPECT_EQ(records[0].formats, std::vector<ArchiveFormat>{ArchiveFormat::rar});
    EXPECT_EQ(records[1].id, ToolId::seven_zip);

    // Another copy for lzh: one record, the new program, both formats.
    const auto second = enable(z, "lzh");
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(json::parse(second.text)["path"], z);
    // The pin is named after the tool's main program, 7zz, even when the chosen file is called 7z,
    // while the digest is that of the chosen file.
    EXPECT_EQ(json::parse(second.text)["pins"], json::array({{{"name", "7zz"}, {"sha256", sha256_of(z)}}}));
    EXPECT_EQ(json::parse(second.text)["formats"], json::array({"iso", "lzh"}));

    // iso again moves to the end; the companion beside the program is pinned second.
    home.write(".local/bin/7z.so", "companion library");
    // Comparing by components would let the trailing slash pass, but such a path does not name a
    // regular file, so the call is refused before anything changes.
    const auto third = enable(z + "/", "iso");
    EXPECT_EQ(third.text, test::invalid("not an existing program: " + z + "/"));
    // The doubled slash has the same components as the found copy and is accepted. The formats
    // were iso, lzh; enabling iso again takes it out and appends it, giving lzh, iso.
    const auto again = enable((bin().string() + "//7z"), "iso");
    ASSERT_TRUE(again.ok) << again.text;
    const json record = json::parse(again.text);
    EXPECT_EQ(record["path"], bin().string() + "//7z") << "the path is kept as given";
    EXPECT_EQ(record["formats"], json::array({"lzh", "iso"}));
    EXPECT_EQ(record["pins"], json::array({{{"name", "7zz"}, {"sha256", sha256_of(z)}},
                                           {{"name", "7z.so"}, {"sha256", sha256_of(bin() / "7z.so")}}}));
    records = stored_records();
    ASSERT_EQ(records.size(), 2u);
    // Parsed as ordered_json, which keeps the members in the order of the text, so a difference in
    // order between the stored record and the reply would fail too.
    EXPECT_EQ(tool_record_serialize(records[1]).dump(), nlohmann::ordered_json::parse(again.text).dump());
    EXPECT_EQ(call_json("external_tools")[0]["record"], record);
}

TEST_F(ExternalToolsTest, EveryStoredRecordOfTheToolFoldsIntoTheNewOne) {
    install_program(bin() / "7zz", "7-Zip 25.01 (x64)");
    // The old formats are gathered in record order without repeats: arj, iso and then nsis, since
    // the second arj is already there. The format being enabled then moves to the end, which gives
    // arj, nsis, iso.
    store_records({ToolRecord{.id = ToolId::seven_zip, .path = "/opt/old/7zz", .pins = {{"7zz", std::string(64, 'c')}},
                              .formats = {ArchiveFormat::arj, ArchiveFormat::iso}},
                   ToolRecord{.id = ToolId::seven_zip, .path = "/opt/older/7zz", .pins = {{"7zz", std::string(64, 'd')}},
                              .formats = {ArchiveFormat::nsis, ArchiveFormat::arj}}});
    const auto reply = enable((bin() / "7zz").string(), "iso");
    ASSERT_TRUE(reply.ok) << reply.text;
    const auto records = stored_records();
    ASSERT_EQ(records.size(), 1u);
    // The old paths and pins go with their records; what carries over is the formats, and these
    // now use the newly pinned program.
    EXPECT_EQ(records[0].path, bin() / "7zz");
    EXPECT_EQ(records[0].formats, (std::vector<ArchiveFormat>{ArchiveFormat::arj, ArchiveFormat::nsis, ArchiveFormat::iso}));
    // The reply is the stored record to the character, so the page can show it without asking for
    // the list again.
    EXPECT_EQ(reply.text, tool_record_serialize(records[0]).dump());
    // The list shows the one record, which matches its program.
    const json views = call_json("external_tools");
    EXPECT_EQ(views[0]["record"]["path"], (bin() / "7zz").string());
    EXPECT_EQ(views[0]["changed"], false);
}

TEST_F(ExternalToolsTest, AChangedProgramOrANewCompanionShowsAsChanged) {
    const fs::path program = bin() / "7zz";
    install_program(program, "7-Zip 25.01 (x64)");
    ASSERT_TRUE(enable(program.string(), "iso").ok);
    EXPECT_EQ(call_json("external_tools")[0]["changed"], false);

    // Same path and same version, but other bytes: the pinned digest no longer fits. Enabling
    // again is what accepts the new file, by pinning it afresh.
    install_program(program, "7-Zip 25.01 (x64) replaced");
    EXPECT_EQ(call_json("external_tools")[0]["changed"], true) << "replaced";
    ASSERT_TRUE(enable(program.string(), "iso").ok);
    EXPECT_EQ(call_json("external_tools")[0]["changed"], false);

    // The program itself is untouched here. A companion that was absent when the pins were made
    // counts as a change, because 7-Zip loads that library from beside it.
    home.write(".local/bin/7z.so", "appeared later");
    EXPECT_EQ(call_json("external_tools")[0]["changed"], true) << "a companion appeared";
    fs::remove(bin() / "7z.so");
    // Back to unchanged without another enable: the state is worked out from the files at each
    // listing and not stored with the record.
    EXPECT_EQ(call_json("external_tools")[0]["changed"], false);

    fs::remove(program);
    // A missing program is reported as changed and its record is still shown, so the page can name
    // the path that is gone.
    const json gone = call_json("external_tools")[0];
    EXPECT_EQ(gone["changed"], true) << "deleted";
    EXPECT_EQ(gone["record"]["path"], program.string());
}

TEST_F(ExternalToolsTest, DisablingAFormatAndForgettingATool) {
    // Both tools list iso. Disabling it goes through the records of both: 7-Zip keeps lzh, and the
    // UnRAR record, left without a format, is removed.
    store_records({ToolRecord{.id = ToolId::seven_zip, .path = "/opt/7zz", .pins = {{"7zz", std::string(64, 'e')}},
                              .formats = {ArchiveFormat::iso, ArchiveFormat::lzh}},
                   ToolRecord{.id = ToolId::un_rar, .path = "/opt/unrar", .pins = {{"unrar", std::string(64, 'f')}},
                              .formats = {ArchiveFormat::iso}}});
    auto reply = rig.call("external_tool_disable", {{"format", "iso"}});
    EXPECT_EQ(reply.text, "null");
    auto records = stored_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].formats, std::vector<ArchiveFormat>{ArchiveFormat::lzh});

    // Nothing lists zip, un_rar has no record: both save and answer null.
    const auto before = stored_records();
    // The object form with a null value names the same format as the plain word, here and for the
    // tool in the forget call further down.
    EXPECT_EQ(rig.call("external_tool_disable", {{"format", {{"zip", nullptr}}}}).text, "null");
    EXPECT_EQ(rig.call("external_tool_forget", {{"tool", "un_rar"}}).text, "null");
    EXPECT_EQ(stored_records(), before);

    EXPECT_EQ(rig.call("external_tool_forget", {{"tool", {{"seven_zip", nullptr}}}}).text, "null");
    EXPECT_TRUE(stored_records().empty());
    // After forgetting, the list shows null for the record, although the tool itself stays in the
    // list.
    EXPECT_EQ(call_json("external_tools")[0]["record"], nullptr);
}

TEST_F(ExternalToolsTest, WrongNamesAreRefusedByTheShellBeforeAnyWork) {
    // Gives only the start of the refusal, since the accepted words follow it. It opens with a
    // quotation mark because the reply is a JSON string and not an object with a code.
    const auto refusal = [](const char* key, const char* command) {
        return std::string("\"invalid args `") + key + "` for command `" + command + "`: expected one of ";
    };
    struct Case {
        const char* command;
        json args;
        const char* key;
    };
    // The wrong forms are a different case, a number in place of a name, an object whose value is
    // not null, an object with two keys, and words close to the real ones: "unrar" is refused
    // where "un_rar" is the name.
    const std::vector<Case> cases = {
        {"external_tool_disable", {{"format", "ISO"}}, "format"},
        {"external_tool_disable", {{"format", 13}}, "format"},
        {"external_tool_forget", {{"tool", {{"seven_zip", 1}}}}, "tool"},
        {"external_tool_forget", {{"tool", "7zip"}}, "tool"},
        {"external_tool_enable", {{"tool", "seven_zip"}, {"format", "Iso"}}, "format"},
        {"external_tool_enable", {{"tool", {{"seven_zip", nullptr}, {"un_rar", nullptr}}}, {"format", "iso"}}, "tool"},
        {"open_tool_page", {{"tool", "unrar"}}, "tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const auto reply = rig.call(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_TRUE(reply.text.starts_with(refusal(c.key, c.command))) << reply.text;
    }
    const auto path = rig.call("external_tool_enable", {{"tool", "seven_zip"}, {"format", "iso"}, {"path", 7}});
    EXPECT_EQ(path.text, R"("invalid args `path` for command `external_tool_enable`: expected a string")");
    // These two checks have to stand before the calls below, which are accepted and save the
    // settings.
    EXPECT_TRUE(services->dialogs.empty());
    EXPECT_FALSE(fs::exists(settings_file()));
    // "seven_zip" names a format as well as a tool; "inno_unp" is a tool every row takes.
    EXPECT_EQ(rig.call("external_tool_disable", {{"format", "seven_zip"}}).text, "null");
    EXPECT_EQ(rig.call("external_tool_forget", {{"tool", "inno_unp"}}).text, "null");
}

TEST_F(ExternalToolsTest, AFoundCopyWhosePathIsNoTextFailsTheListInPlainText) {
    // The byte 0xff cannot occur in UTF-8, while a Linux file name may hold it. The path therefore
    // exists and is searched, but cannot be written as JSON text.
    const fs::path odd = home.path() / std::string("odd\xff");
    install_program(odd / ".local/bin/7zz", "7-Zip 25.01 (x64)");
    // Put over the fixture's own HOME and undone at the end of the test. The rig was built
    // earlier, so the search has to read HOME at the time of the call.
    const test::EnvGuard other_home{{"HOME", odd.string()}};
    const auto reply = rig.call("external_tools");
    // One such path fails the whole list instead of being left out of it, and the error comes as a
    // plain JSON string without a code.
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, R"("path contains invalid UTF-8 characters")");
}

TEST_F(ExternalToolsTest, WithoutALedgerTheRecordedProblemAndNoDialog) {
    const ErrorDto problem{.code = "KEY_MISSING", .message = "the ledger key is missing"};
    LedgerSlot saved;
    {
        // The slot is shared state of the program, so it is exchanged under its lock. The lock is
        // released at the end of the block, before the commands below need the ledger.
        const std::lock_guard lock(rig.state().ledger_lock);
        // std::exchange keeps the open ledger in `saved` while the problem takes its place, so the
        // commands find a recorded reason and no handle.
        saved = std::exchange(rig.state().ledger_slot, LedgerUnavailable{problem, LedgerProblem::key_missing});
    }
    const std::string expected = R"({"code":"KEY_MISSING","message":"the ledger key is missing"})";
    EXPECT_EQ(rig.call("external_tools").text, expected);
    EXPECT_EQ(rig.call("external_tool_disable", {{"format", "iso"}}).text, expected);
    EXPECT_EQ(rig.call("external_tool_forget", {{"tool", "seven_zip"}}).text, expected);
    EXPECT_EQ(rig.call("external_tool_enable", {{"tool", "seven_zip"}, {"format", "iso"}}).text, expected);
    // The missing ledger is noticed before the dialog: the user is not asked to choose a program
    // that could not be stored.
    EXPECT_TRUE(services->dialogs.empty());
    {
        const std::lock_guard lock(rig.state().ledger_lock);
        // The rig gets its own ledger back before it is taken down.
        rig.state().ledger_slot = std::move(saved);
    }
}

// Each save reads the settings, changes one part and writes the whole file. If two such steps
// overlapped, the later one would bring back old values of the other; the end state below would
// show it.
TEST_F(ExternalToolsTest, EnablesRacingAnotherSettingsWriterLoseNeitherChange) {
    install_program(bin() / "7zz", "7-Zip 25.01 (x64)");
    const std::string program = (bin() / "7zz").string();
    constexpr int kRounds = 50;
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    // A plain int is enough: the flipper thread alone changes it, and the main thread reads it
    // after join().
    int flips = 0;
    // Flips verify for as long as the enables run, so that every save of theirs meets one of its.
    std::thread flipper([&] {
        while (!go)
            std::this_thread::yield();
        LedgerContext& ledger = rig.ledger();
        // Runs until the enables are done and also at least 50 times, so a fast main loop cannot
        // leave it with hardly any flips.
        while (!done || flips < kRounds) {
            const auto flipped = settings_update(ledger.data_dir, ledger.ledger.settings_cache(), [](Settings& s) -> Status {
                s.verify = !s.verify;
                return ok_status();
            });
            // The thread ends at its first failed save. The failure is recorded with ADD_FAILURE,
            // since the main thread sees no result from here.
            if (!flipped.ok()) {
                ADD_FAILURE() << flipped.error().message();
                return;
            }
            ++flips;
        }
    });
    const std::array<const char*, 4> formats{"iso", "lzh", "arj", "nsis"};
    go = true;
    // The loop uses EXPECT and not ASSERT: leaving the test here would destroy a thread that was
    // not joined, which ends the whole process.
    for (int i = 0; i < kRounds; ++i) {
        const auto reply = enable(program, formats[static_cast<std::size_t>(i) % formats.size()]);
        EXPECT_TRUE(reply.ok) << reply.text;
    }
    // Must come before join(), because the flipper keeps going for as long as this is false.
    done = true;
    flipper.join();
    const Settings stored = settings_load(rig.state().data_dir_path);
    // The setting starts as true, so an even number of flips ends at true and an odd one at false.
    // A single flip undone by an enable would leave the wrong value.
    EXPECT_EQ(stored.verify, flips % 2 == 0) << flips << " flips from the default";
    ASSERT_EQ(stored.external_tools.size(), 1u);
    // 50 rounds over four formats end with arj, nsis, iso, lzh (rounds 47 to 50).
    EXPECT_EQ(stored.external_tools[0].formats,
              (std::vector<ArchiveFormat>{ArchiveFormat::arj, ArchiveFormat::nsis, ArchiveFormat::iso, ArchiveFormat::lzh}));
}

TEST(ExternalToolsWords, TheArgumentWordsAreTheCoresNames) {
    // The four-iterator form of std::equal compares the lengths as well, so a word missing at the
    // end of either list fails too. The order has to agree as well as the words.
    EXPECT_TRUE(std::equal(kToolIdWords.begin(), kToolIdWords.end(), tool_id_names().begin(), tool_id_names().end()));
    EXPECT_TRUE(std::equal(kArchiveFormatWords.begin(), kArchiveFormatWords.end(), archive_format_names().begin(),
                           archive_format_names().end()));
}

TEST(ExternalToolsPaths, ComponentsCompareWithoutRepeatedOrTrailingSeparatorsButWithCase) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The comparison works on the text and does not ask the file system: `..` is not resolved, so
    // /usr/bin/../bin/7zz differs from /usr/bin/7zz even though both name one file. A relative
    // path differs from an absolute one, and a leading part does not match the whole.
    const std::vector<Case> cases = {
        {"/usr/bin/7zz", "/usr/bin/7zz", true},   {"/usr/bin//7zz", "/usr/bin/7zz", true},
        {"/usr/bin/7zz/", "/usr/bin/7zz", true},  {"//usr///bin/7zz//", "/usr/bin/7zz", true},
        {"/usr/bin/7ZZ", "/usr/bin/7zz", false},  {"/usr/bin/../bin/7zz", "/usr/bin/7zz", false},
        {"usr/bin/7zz", "/usr/bin/7zz", false},   {"/usr/bin", "/usr/bin/7zz", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_path_components(c.a, c.b), c.same) << c.a << " " << c.b;
}

// Under real machine policies: the tools commands keep the stored records, and the dialog comes
// before the policy is looked at.
TEST(ExternalToolsPolicy, DisabledToolsKeepTheirRecordsAndTheDialogComesFirst) {
    // The rig is handed in here, so this test cannot use the fixture and sets up its own HOME and
    // desktop services. Results go to `f` with a label, the value found and the value expected.
    test::policy_namespace::in_policy_namespace([](CommandRig& rig, test::policy_namespace::Findings& f) {
        const test::TempDir home;
        const test::EnvGuard env{{"HOME", home.path().string()}};
        auto services = std::make_shared<test::FakeDesktopServices>();
        rig.state().services = services;
        install_program(home.path() / ".local/bin/7zz", "7-Zip 25.01 (x64)");
        const std::string program = (home.path() / ".local/bin/7zz").string();
        // A record has to exist before the policy is set; under it, enabling is refused and there
        // would be nothing to keep.
        f.eq("enabled before the policy", rig.call("external_tool_enable", {{"tool", "seven_zip"}, {"format", "iso"},
                                                                            {"path", program}}).ok ? "ok" : "failed", "ok");
        const std::string file = (rig.state().data_dir_path / "settings.json").string();
        const std::string before = test::slurp(file);

        test::policy_namespace::set_policy(R"({"DisableExternalTools": true})");
        // The list hides the stored record and calls nothing changed, although the file still
        // holds it.
        const json views = json::parse(rig.call("external_tools").text);
        f.eq("no record shown", views[0]["record"].dump(), "null");
        f.eq("not changed", views[0]["changed"].dump(), "false");
        f.eq("disable", rig.call("external_tool_disable", {{"format", "iso"}}).text, "null");
        f.eq("forget", rig.call("external_tool_forget", {{"tool", "seven_zip"}}).text, "null");
        // Both commands answered null as they do on success, so the file is what tells that
        // neither of them removed the record.
        f.truth("the records stay", settings_load(rig.state().data_dir_path).external_tools.size() == 1);

        // The picked program is a good copy that was enabled a moment ago, so the policy is the
        // one reason left for refusing it.
        services->answers.push_back(std::vector<fs::path>{program});
        f.eq("picked", rig.call("external_tool_enable", {{"tool", "seven_zip"}, {"format", "lzh"}}).text,
             R"x({"code":"POLICY_DENIED","message":"an administrator policy does not allow this (DisableExternalTools)"})x");
        f.truth("the dialog was shown first", services->dialogs.size() == 1);
        // A path sent by the page is looked up before the policy is asked, so an unknown one gets
        // the search's message and not POLICY_DENIED.
        f.eq("a path no search finds",
             rig.call("external_tool_enable", {{"tool", "seven_zip"}, {"format", "lzh"}, {"path", "/opt/7zz"}}).text,
             test::invalid("not a copy of 7-Zip found on this PC: /opt/7zz"));
        // Compares the records alone, so a save that touched other parts of the file would not
        // matter here.
        f.eq("the file's records", json::parse(test::slurp(file))["external_tools"].dump(),
             json::parse(before)["external_tools"].dump());

        test::policy_namespace::set_policy("");
        // The same path appears again without another enable: the policy hid the record and did
        // not remove it.
        f.eq("shown again", json::parse(rig.call("external_tools").text)[0]["record"]["path"].dump(), json(program).dump());
    });
}

TEST(ExternalToolsPolicy, ToolPagesOpenUnlessLinksAreHidden) {
    test::RecordingOpener opener;
    test::policy_namespace::in_policy_namespace([&](CommandRig& rig, test::policy_namespace::Findings& f) {
        test::policy_namespace::set_policy(R"({"HideSupportLinks": true})");
        f.eq("hidden", rig.call("open_tool_page", {{"tool", "un_rar"}}).text,
             R"({"code":"POLICY_DENIED","message":"HideSupportLinks"})");
        {
            const std::lock_guard lock(rig.state().ledger_lock);
            // The refusal has to stay the same without a ledger, which shows that the policy is
            // looked at first; otherwise the ledger's INTERNAL would come back.
            rig.state().ledger_slot = LedgerUnavailable{{.code = "INTERNAL", .message = "the ledger is not open"}, {}};
        }
        f.eq("hidden without a ledger", rig.call("open_tool_page", {{"tool", "seven_zip"}}).text,
             R"({"code":"POLICY_DENIED","message":"HideSupportLinks"})");
        test::policy_namespace::set_policy("");
        f.eq("UnRAR's page without a ledger", rig.call("open_tool_page", {{"tool", "un_rar"}}).text, "null");
        const auto opened = opener.opened(1);
        // Compares the whole list of opened pages, so a page opened by either refused call would
        // fail here as an extra entry.
        f.eq("the one page opened", json(opened).dump(), json({std::string(tool_info(ToolId::un_rar).url)}).dump());
    });
}

} // namespace
} // namespace kesra::app
