// The real desktop services without a window: reveal against a fake file manager on a private bus
// (no file manager runs here), the fallback to the opener, the bounds of a silent one, the dialog
// queue of automation, a dialog no main loop brings up, and the resource folder's rule.
#include "shell/desktop_services.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

// The fake the command tests put in place; included here so that it always compiles.
#include "support/fake_desktop_services.hpp"
#include "support/fake_file_manager.hpp"

namespace kesra::test {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::filesystem::path>;

// The opener the services fall back to, recorded instead of starting a program.
struct Opener {
    // Paths in the order of the calls; a call that is made to fail is recorded as well.
    std::vector<std::string> opened;
    // Unset means success. It is read at each call, so a test can set it after the services were
    // built.
    std::optional<std::string> fails_with;
    // The function returned holds a pointer to this object, not a copy, so the Opener must stay
    // where it is and outlive the services that call it. The tests declare it before the services
    // for that reason.
    std::function<Status(std::string_view)> fn() {
        return [this](std::string_view path) -> Status {
            opened.emplace_back(path);
            if (fails_with)
                return CoreError::internal(*fails_with);
            return ok_status();
        };
    }
};

// Takes the opener by reference because the callback writes into the caller's object. Options not
// set here keep their defaults, the timeouts among them.
shell::DesktopServicesOptions on_bus(const std::string& address, Opener& opener) {
    shell::DesktopServicesOptions o;
    o.session_bus_address = address;
    o.open_folder = opener.fn();
    return o;
}

// A private bus with the fake file manager on it, answering or silent.
struct FileManagerOnBus {
    // The order of the members matters: the manager is constructed from the bus, so the bus must
    // come first, and it is destroyed last.
    PrivateBus bus;
    FakeFileManager manager;
    explicit FileManagerOnBus(bool silent) : manager(bus, silent) {}
    ::testing::AssertionResult ready() const {
        // The bus is checked first, since a manager cannot be reached without one and the message
        // should name the first thing that failed.
        if (bus.address().empty())
            return ::testing::AssertionFailure() << "no bus: " << bus.log();
        if (!manager.ready())
            return ::testing::AssertionFailure() << "no file manager: " << manager.output();
        return ::testing::AssertionSuccess();
    }
};

TEST(DesktopServicesReveal, TheFileManagerShowsTheFileByItsUri) {
    const FileManagerOnBus on(false);
    ASSERT_TRUE(on.ready());
    Opener opener;
    const auto services = shell::desktop_services(on_bus(on.bus.address(), opener));

    ASSERT_TRUE(services->reveal_in_folder("/tmp/a folder/Ünïcode #1.zip").ok());
    const auto calls = on.manager.show_items();
    ASSERT_EQ(calls.size(), 1u);
    // Each byte of the UTF-8 text outside the plain set is escaped, so Ü becomes %C3%9C and a
    // space %20. The # must become %23, or it would start a fragment and cut the name short. The
    // slashes stay as they are.
    EXPECT_EQ(calls[0]["uris"], nlohmann::json::array({"file:///tmp/a%20folder/%C3%9Cn%C3%AFcode%20%231.zip"}));
    EXPECT_EQ(calls[0]["startup_id"], "");
    // The opener is only the fallback; an entry here would mean the folder was opened besides
    // being shown.
    EXPECT_TRUE(opener.opened.empty());
}

TEST(DesktopServicesReveal, WithoutAFileManagerTheFolderOpens) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.log();
    struct Case {
        const char* what;
        std::string address;
    };
    // Three ways to have no file manager, failing at different steps: the call on a working bus,
    // the connection, and the reading of the address. All must end in the same fallback and count
    // as success.
    const Case cases[] = {
        {"nobody owns the name", bus.address()},
        {"no bus listens there", "unix:path=/nonexistent/kesra-bus"},
        {"not an address at all", "nonsense"},
    };
    for (const auto& c : cases) {
        // A new opener for each case, so that the exact comparison below sees this case's call
        // alone.
        Opener opener;
        const auto services = shell::desktop_services(on_bus(c.address, opener));
        EXPECT_TRUE(services->reveal_in_folder("/tmp/photos/trip.zip").ok()) << c.what;
        // The opener gets the parent folder, not the file: an opener given trip.zip would open the
        // archive itself.
        EXPECT_EQ(opener.opened, std::vector<std::string>{"/tmp/photos"}) << c.what;
    }
}

TEST(DesktopServicesReveal, ASilentFileManagerGivesWayToTheOpenerInTime) {
    const FileManagerOnBus on(true);
    ASSERT_TRUE(on.ready());
    Opener opener;
    auto options = on_bus(on.bus.address(), opener);
    // Short, so that the test waits little; the number also appears in the error text checked
    // below.
    options.reveal_timeout = 300ms;
    const auto services = shell::desktop_services(options);

    // A bound far above the time given, so that only a hang fails it.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(services->reveal_in_folder("/tmp/photos/trip.zip").ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The request did arrive, so the fallback came from the missing answer and not from a missing
    // manager.
    EXPECT_EQ(on.manager.show_items().size(), 1u);
    EXPECT_EQ(opener.opened, std::vector<std::string>{"/tmp/photos"});

    // When the opener fails too, the error says both.
    opener.fails_with = "no program opens folders";
    // The same services object is used again: the manager stays silent for another 300 ms, then
    // the opener is asked and now fails, which leaves nothing to fall back to.
    const auto failed = services->reveal_in_folder("/tmp/photos/trip.zip");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), ErrorCode::Internal);
    EXPECT_NE(failed.error().message().find("the file manager did not answer within 300 ms"), std::string::npos)
        << failed.error().message();
    EXPECT_NE(failed.error().message().find("no program opens folders"), std::string::npos) << failed.error().message();
}

TEST(DesktopServicesReveal, ARelativePathIsRefusedBeforeAnyoneIsAsked) {
    Opener opener;
    // With this address an absolute path would reach the opener, as the case table above shows, so
    // an empty record proves that the path was refused first.
    const auto services = shell::desktop_services(on_bus("nonsense", opener));
    const auto refused = services->reveal_in_folder("photos/trip.zip");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::InvalidArgument);
    EXPECT_TRUE(opener.opened.empty());
}

#ifdef KESRA_AUTOMATION
TEST(DesktopServicesDialog, AutomationAnswersFromTheQueueInOrderThenCancels) {
    TempDir dir;
    // One entry answers one dialog: a text is a single path, a list is several, and null is a
    // cancel.
    const auto queue = dir.write("dialogs.json", R"(["/a/one.zip", ["/b/1.pdf", "/b/2.pdf"], null])");
    shell::DesktopServicesOptions options;
    options.automation_dialog_answers = queue;
    const auto services = shell::desktop_services(options);
    shell::DialogRequest request;
    request.kind = shell::DialogRequest::Kind::open_files;

    // The third answer is the null and the fourth comes from a queue already empty; both read as
    // success with no paths.
    const std::vector<Paths> expected{{"/a/one.zip"}, {"/b/1.pdf", "/b/2.pdf"}, {}, {}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto answer = services->file_dialog(request);
        ASSERT_TRUE(answer.ok()) << i << ": " << answer.error().message();
        EXPECT_EQ(*answer, expected[i]) << i;
    }
    // Answers are taken out of the file itself, the null included.
    EXPECT_EQ(slurp(queue), "[]");
}

TEST(DesktopServicesDialog, AMissingOrBrokenQueueCancelsAndAStrangeAnswerFails) {
    TempDir dir;
    shell::DesktopServicesOptions options;
    options.automation_dialog_answers = dir.path() / "none.json";
    auto answer = shell::desktop_services(options)->file_dialog({});
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer->empty());

    // The closing bracket is missing, so the file as a whole is not JSON; that counts as a cancel,
    // not an error.
    options.automation_dialog_answers = dir.write("broken.json", "[\"/a.zip\"");
    answer = shell::desktop_services(options)->file_dialog({});
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer->empty());

    // Valid JSON with entries that are not paths: a number, then a list with a number in it. Each
    // fails its own call but is still used up, so the third call gets /next.zip.
    options.automation_dialog_answers = dir.write("strange.json", R"([42, ["/a", 7], "/next.zip"])");
    const auto services = shell::desktop_services(options);
    EXPECT_FALSE(services->file_dialog({}).ok());
    EXPECT_FALSE(services->file_dialog({}).ok());
    answer = services->file_dialog({});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, Paths{"/next.zip"});
}

TEST(DesktopServicesDialog, TasksAskingAtOnceEachTakeTheirOwnAnswer) {
    TempDir dir;
    nlohmann::json answers = nlohmann::json::array();
    // 40 answers for 8 threads of 5 calls each, so the queue runs out exactly with the last call.
    for (int i = 0; i < 40; ++i)
        answers.push_back("/answer/" + std::to_string(i));
    shell::DesktopServicesOptions options;
    options.automation_dialog_answers = dir.write("dialogs.json", answers.dump());
    const auto services = shell::desktop_services(options);
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized after, so each thread can fill its own
    // element without a lock.
    std::vector<Paths> got(8);
    for (std::size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                auto answer = services->file_dialog({});
                if (answer.ok())
                    got[t].insert(got[t].end(), answer->begin(), answer->end());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    std::set<std::filesystem::path> all;
    for (const auto& g : got)
        all.insert(g.begin(), g.end());
    // Each answer is different, so one handed out twice, lost or failed would leave fewer than 40
    // in the set.
    EXPECT_EQ(all.size(), 40u);
}
#endif

TEST(DesktopServicesDialog, ADialogNoMainLoopBringsUpFailsInItsTime) {
    // No window shell runs in this process, so nobody takes the work on the main thread.
    shell::DesktopServicesOptions options;
    options.dialog_start_timeout = 300ms;
    const auto services = shell::desktop_services(options);
    // Starts as a success, so the check for failure below passes only if the thread really stored
    // an error.
    Result<Paths> answer = Paths{};
    const auto started = std::chrono::steady_clock::now();
    shell::DialogRequest request;
    request.title = "Open";
    // Asked from a second thread, as a worker would ask. The join ends it before the answer is
    // read, and a call that hangs would hang here.
    std::thread([&] { answer = services->file_dialog(request); }).join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code(), ErrorCode::Internal);
    EXPECT_NE(answer.error().message().find("did not bring up the file dialog within 300 ms"), std::string::npos)
        << answer.error().message();
}

#ifdef KESRA_AUTOMATION
TEST(DesktopServicesWindow, UnderAutomationTheBackEndsDialogTakesFromThePagesQueue) {
    auto& session = DesktopSession::shared();
    ASSERT_TRUE(session.ready()) << session.error();
    TempDir dir;
    const auto queue = dir.write("dialogs.json", R"(["/from/the/queue.zip"])");
    // The queue reaches the program through its environment, and the test command asks the
    // program's own services from a blocking worker, not the page.
    DesktopApp app(
        {.scenario = "ready", .args = {"--automation"}, .env = {"KESRA_AUTOMATION_DIALOGS=" + queue.string()}});
    ASSERT_TRUE(app.wait_report("ready").is_object()) << app.output();
    const auto first = app.invoke("test_file_dialog", {{"title", "Open"}});
    ASSERT_TRUE(first.is_object()) << app.output();
    EXPECT_EQ(first["value"], nlohmann::json::array({"/from/the/queue.zip"})) << first.dump();
    const auto second = app.invoke("test_file_dialog", {{"title", "Open"}});
    ASSERT_TRUE(second.is_object()) << app.output();
    // The single answer is used up, so this is a cancel: an empty list, not an error.
    EXPECT_EQ(second["value"], nlohmann::json::array()) << second.dump();
}
#endif

TEST(DesktopServicesResources, OneRuleForInstalledPackedAndBuiltPrograms) {
    // The program's folder, whatever its name, gives way to share/kesra-zip beside it: /usr/bin
    // becomes /usr/share/kesra-zip, and build/app becomes build/share/kesra-zip. Doubled slashes
    // and single dots drop out, as the last row shows.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/Kesra-ZIP", "/usr/share/kesra-zip"},
        {"/usr/local/bin/Kesra-ZIP", "/usr/local/share/kesra-zip"},
        {"/tmp/.mount_KesraZ1/usr/bin/Kesra-ZIP", "/tmp/.mount_KesraZ1/usr/share/kesra-zip"},
        {"/home/me/src/build/app/Kesra-ZIP", "/home/me/src/build/share/kesra-zip"},
        {"/opt//kesra/./bin/Kesra-ZIP", "/opt/kesra/share/kesra-zip"},
    };
    for (const auto& [program, folder] : cases)
        EXPECT_EQ(shell::resource_folder_for(program), std::filesystem::path(folder)) << program;

    shell::DesktopServicesOptions options;
    // The services apply the same rule to the program file given here, in place of the test's own.
    options.program_file = "/usr/bin/Kesra-ZIP";
    EXPECT_EQ(shell::desktop_services(options)->resource_folder(), "/usr/share/kesra-zip");
    // The build stages the resources where its own program looks for them.
    EXPECT_EQ(shell::resource_folder_for(KESRA_DESKTOP_APP), std::filesystem::path(KESRA_BUILD_RESOURCES));
}

} // namespace
} // namespace kesra::test
