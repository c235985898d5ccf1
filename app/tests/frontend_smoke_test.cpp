// The built front end in the real Kesra-ZIP window, driven through WebKitWebDriver by the front
// end's smoke script (app/frontend/tests/smoke/smoke.js) on the window tests' private desktop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/desktop_services.hpp"
#include "support/desktop_session.hpp"
#include "support/secret_service_session.hpp"

namespace kesra::test {
namespace {

using namespace std::chrono_literals;

#ifdef KESRA_AUTOMATION
// A loopback port nobody listens on now; the driver takes it a moment later.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Whether the process itself listens on the port. Another run on this machine may take the same
// free port a moment after we looked; its driver would then answer ours, and our scenario would
// drive its program.
bool listens(pid_t pid, int port) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos &&
                std::strtol(local.c_str() + colon + 1, nullptr, 16) == port)
                inodes.insert(inode);
        }
    }
    if (inodes.empty())
        return false;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
        if (!link_ec && target.starts_with("socket:[") && target.ends_with("]") &&
            inodes.contains(target.substr(8, target.size() - 9)))
            return true;
    }
    return false;
}
#endif

#ifdef KESRA_AUTOMATION
// One run of the smoke script's scenario against the real program, with the program's own data
// folder and environment.
struct SmokeRun {
    std::optional<int> status;
    std::string log;
};

// Our own driver on a free loopback port, once it listens there itself; a port another run took
// meanwhile is given up for the next one.
pid_t start_driver(TempDir& dir, const std::vector<std::string>& env, int& port) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = free_port();
        if (port <= 0)
            return -1;
        pid_t driver = spawn_child({"WebKitWebDriver", "--port=" + std::to_string(port)}, env, dir.path() / "driver.log");
        const auto end = std::chrono::steady_clock::now() + 20s;
        bool ended = false;
        while (!listens(driver, port) && !(ended = wait_child(driver, 0ms).has_value()) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        if (!ended && listens(driver, port))
            return driver;
        if (!ended)
            stop_child(driver);
    }
    return -1;
}

// What the program writes when another program on this machine holds the inspector port its driver
// chose for it: the driver may then have driven that other program.
constexpr std::string_view kInspectorPortTaken = "Failed to start remote inspector server";

// A run, or none when the program's inspector port was taken (the scenario is stopped at once).
std::optional<SmokeRun> run_smoke_once(TempDir& dir, const std::string& scenario, std::vector<std::string> program_env,
                                       const std::vector<std::string>& extra_args,
                                       const std::optional<std::filesystem::path>& portable_program) {
    auto& session = DesktopSession::shared();
    // The driver's log grows with every run in the folder: only this run's part counts.
    const std::size_t seen = slurp(dir.path() / "driver.log").size();
    const auto port_taken = [&] {
        const std::string log = slurp(dir.path() / "driver.log");
        return log.size() > seen && log.find(kInspectorPortTaken, seen) != std::string::npos;
    };
    const std::filesystem::path data =
        portable_program ? portable_program->parent_path() / "KesraZipData" : dir.path() / "data";
    if (!portable_program)
        program_env.push_back("KESRAZIP_DATA_DIR=" + data.string());
    int port = -1;
    pid_t driver = start_driver(dir, session.env(program_env), port);
    if (driver < 0)
        return SmokeRun{std::nullopt, "the driver did not listen on a port of its own:\n" + slurp(dir.path() / "driver.log")};
    std::vector<std::string> argv{KESRA_NODE,
                                  KESRA_SMOKE_SCRIPT,
                                  "--scenario",
                                  scenario,
                                  "--driver",
                                  "http://127.0.0.1:" + std::to_string(port),
                                  "--app",
                                  portable_program ? portable_program->string() : KESRA_DESKTOP_APP,
                                  "--screens",
                                  KESRA_FRONTEND_SCREENS,
                                  "--data",
                                  data.string()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    pid_t smoke = spawn_child(argv, session.env(), dir.path() / "smoke.log");
    std::optional<int> status;
    bool taken = false;
    const auto end = std::chrono::steady_clock::now() + 180s;
    while (!(status = wait_child(smoke, 200ms)) && !(taken = port_taken()) && std::chrono::steady_clock::now() < end) {
    }
    if (!status)
        stop_child(smoke);
    stop_child(driver);
    if (taken || port_taken())
        return std::nullopt;
    return SmokeRun{status, slurp(dir.path() / "smoke.log") + "\n--- driver and program:\n" + slurp(dir.path() / "driver.log")};
}

// A portable program is started as it is, without KESRAZIP_DATA_DIR: its data lies beside it. A run
// whose program could not take its inspector port says nothing about the program: it is run again.
SmokeRun run_smoke(TempDir& dir, const std::string& scenario, std::vector<std::string> program_env,
                   std::vector<std::string> extra_args = {},
                   const std::optional<std::filesystem::path>& portable_program = std::nullopt) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto run = run_smoke_once(dir, scenario, program_env, extra_args, portable_program))
            return *run;
        std::cout << "the program's inspector port was taken by another run; running the scenario again\n";
    }
    return {std::nullopt, "three runs in a row found the program's inspector port taken by another run:\n" +
                              slurp(dir.path() / "driver.log")};
}

#define EXPECT_SMOKE_PASSES(run)                                                                                       \
    do {                                                                                                               \
        const SmokeRun& r_ = (run);                                                                                    \
        EXPECT_EQ(r_.status, 0) << r_.log;                                                                             \
        if (std::getenv("KESRA_SMOKE_LOG"))                                                                            \
            std::cout << r_.log;                                                                                       \
    } while (false)
#endif

#ifdef KESRA_AUTOMATION
#define SMOKE_NEEDS_AUTOMATION()                                                                                       \
    do {                                                                                                               \
        ASSERT_TRUE(DesktopSession::shared().ready()) << DesktopSession::shared().error();                            \
    } while (false)
#else
#define SMOKE_NEEDS_AUTOMATION() GTEST_SKIP() << "this build does not let WebKitWebDriver drive its views (KESRA_AUTOMATION)"
#endif

// A new ledger opens the first-run dialog over everything; scenarios that click elsewhere start
// with it seen.
[[maybe_unused]] constexpr const char* kFirstRunSeen = R"({"version": 2, "onboarding_dismissed": true})";

TEST(FrontendSmoke, TheRealWindowServesThePageAndKeepsItsBridgeToItself) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("data/settings.json", kFirstRunSeen);
    const std::string answer = (dir.path() / "chosen.zip").string();
    dir.write("dialogs.json", nlohmann::json::array({answer}).dump());
    EXPECT_SMOKE_PASSES(run_smoke(dir, "shell",
                                  {"KESRA_AUTOMATION_DIALOGS=" + (dir.path() / "dialogs.json").string()},
                                  {"--dialog-answer", answer}));
#endif
}

// The main root mounts and window_ready shows the window with the focus; without app_status the
// main window shows the problem screen.
TEST(FrontendSmoke, Start) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    EXPECT_SMOKE_PASSES(run_smoke(dir, "start", {}));
#endif
}

// Without a keyring that can keep the ledger's key the real window opens on the keyring screen of
// that state (no service, no default collection, locked), in either language.
TEST(FrontendSmoke, WithoutAUsableKeyringTheWindowSaysWhatIsMissing) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    using State = SecretServiceSession::State;
    const struct {
        State state;
        const char* problem;
        const char* language;
    } cases[] = {
        {State::no_service, "keyring_missing", "en"},
        {State::no_service, "keyring_missing", "ja"},
        {State::no_default, "keyring_no_default", "ja"},
        {State::locked, "keyring_locked", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.problem) + " " + c.language);
        SecretServiceSession keyring(c.state);
        ASSERT_TRUE(keyring.ready()) << keyring.error();
        TempDir dir;
        dir.write("data/settings.json", nlohmann::json{{"version", 2}, {"ui", {{"language", c.language}}}}.dump());
        EXPECT_SMOKE_PASSES(run_smoke(dir, "keyring", {"DBUS_SESSION_BUS_ADDRESS=" + keyring.address()},
                                      {"--expect-problem", c.problem}));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "data/kesra.db"));
    }
#endif
}

TEST(FrontendSmoke, AFreshDataFolderStartsInTheSystemsLanguage) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    EXPECT_SMOKE_PASSES(run_smoke(dir, "language", {"LANG=ja_JP.UTF-8", "LANGUAGE=", "LC_ALL=", "LC_MESSAGES="},
                                  {"--expect-lang", "ja"}));
#endif
}

TEST(FrontendSmoke, TheLanguageSettingWinsOverTheSystems) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("data/settings.json", R"({"version": 2, "ui": {"language": "en"}})");
    EXPECT_SMOKE_PASSES(run_smoke(dir, "language", {"LANG=ja_JP.UTF-8", "LANGUAGE=", "LC_ALL=", "LC_MESSAGES="},
                                  {"--expect-lang", "en"}));
#endif
}

TEST(FrontendSmoke, ADamagedSettingsFileGivesTheNoticeNamingTheKeptFile) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("data/settings.json", "{ this is not json");
    EXPECT_SMOKE_PASSES(run_smoke(dir, "damaged", {}));
#endif
}

TEST(FrontendSmoke, ClosingTheRecoveryKeyBannerStoresTheSnooze) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("data/settings.json", kFirstRunSeen);
    EXPECT_SMOKE_PASSES(run_smoke(dir, "banner", {}));
#endif
}

// Files chosen through the dialog become an encrypted ZIP that 7zz opens with the password the
// CLI reveals; the card shows and copies it, the copy is cleared after 5 s, and "Extract a file"
// opens the ZIP with the ledger's password.
TEST(FrontendSmoke, CompressExtract) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("in/report.txt", "quarterly numbers\n");
    dir.write("in/notes.md", "# notes\nsecond file\n");
    const std::string dialogs = (dir.path() / "dialogs.json").string();
    dir.write("dialogs.json", nlohmann::json::array({nlohmann::json::array({(dir.path() / "in/report.txt").string(),
                                                                           (dir.path() / "in/notes.md").string()})})
                                  .dump());
    dir.write("data/settings.json",
              R"({"version": 2, "password": {"mode": "random"}, "clipboard": {"auto_copy": false, "clear_after_secs": 5},
                  "onboarding_dismissed": true})");
    EXPECT_SMOKE_PASSES(run_smoke(dir, "compress-extract", {"KESRA_AUTOMATION_DIALOGS=" + dialogs},
                                  {"--dialogs", dialogs, "--cli", KESRA_CLI_APP}));
#endif
}

// PDFs chosen through the dialog are encrypted with AES-256 under passwords the CLI reveals; a
// restrictions-only PDF's owner password is copied; a copy made with the ledger's password opens
// without one.
TEST(FrontendSmoke, Pdf) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("in/.keep", "");
    const std::string dialogs = (dir.path() / "dialogs.json").string();
    dir.write("dialogs.json", "[]");
    dir.write("data/settings.json",
              R"({"version": 2, "pdf": {"output": {"location": "beside_input"}}, "clipboard": {"auto_copy": false, "clear_after_secs": 60},
                  "onboarding_dismissed": true})");
    EXPECT_SMOKE_PASSES(run_smoke(dir, "pdf", {"KESRA_AUTOMATION_DIALOGS=" + dialogs},
                                  {"--dialogs", dialogs, "--cli", KESRA_CLI_APP, "--input", (dir.path() / "in").string()}));
#endif
}

// A second start with --identify opens the identify window, titled after the file.
TEST(FrontendSmoke, Identify) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("data/settings.json", kFirstRunSeen);
    const auto photo = dir.write("in/photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, '\0'));
    EXPECT_SMOKE_PASSES(run_smoke(dir, "identify", {}, {"--input", photo.string()}));
#endif
}

// A second start with --compress stages the folder in the main window when compressing goes there.
TEST(FrontendSmoke, Launch) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("in/report.txt", "quarterly numbers\n");
    dir.write("data/settings.json", R"({"version": 2, "shell": {"compress_mode": "main"}, "onboarding_dismissed": true})");
    EXPECT_SMOKE_PASSES(run_smoke(dir, "launch", {}, {"--input", (dir.path() / "in").string()}));
#endif
}

// A switch in Settings reaches settings.json, a key the CLI imported meanwhile survives the next
// patch, "Export" writes the envelope where the dialog says, and "English" turns the window English.
TEST(FrontendSmoke, Settings) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    const std::string dialogs = (dir.path() / "dialogs.json").string();
    dir.write("dialogs.json", "[]");
    dir.write("data/settings.json", R"({"version": 2, "ui": {"language": "ja"}, "onboarding_dismissed": true})");
    EXPECT_SMOKE_PASSES(run_smoke(dir, "settings", {"KESRA_AUTOMATION_DIALOGS=" + dialogs},
                                  {"--dialogs", dialogs, "--cli", KESRA_CLI_APP}));
#endif
}

// A passcode lock set in Settings holds after a restart: a change raises the lock screen, wrong
// passcodes count as the back end says and the right one passes. Asking every time, the check a
// full backup's export meets stands above its dialog and the export goes on after it.
TEST(FrontendSmoke, Lock) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("data/settings.json", R"({"version": 2, "onboarding_dismissed": true})");
    const std::vector<std::string> passcode{"--passcode", "4826"};
    const SmokeRun set = run_smoke(dir, "lock-set", {}, passcode);
    EXPECT_SMOKE_PASSES(set);
    if (set.status != 0)
        return;
    const SmokeRun holds = run_smoke(dir, "lock-holds", {}, passcode);
    EXPECT_SMOKE_PASSES(holds);
    if (holds.status != 0)
        return;
    const std::string dialogs = (dir.path() / "dialogs.json").string();
    dir.write("dialogs.json", "[]");
    EXPECT_SMOKE_PASSES(run_smoke(dir, "lock-over-dialog", {"KESRA_AUTOMATION_DIALOGS=" + dialogs},
                                  {"--dialogs", dialogs, "--passcode", "4826"}));
#endif
}

// A fresh data folder opens the first-run dialog: the recovery key it writes is a sealed key file
// and the folder chosen for automatic backups receives a snapshot at once.
TEST(FrontendSmoke, TheFirstRunWritesARecoveryKeyAndABackup) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("backups/.keep", "");
    const std::string dialogs = (dir.path() / "dialogs.json").string();
    dir.write("dialogs.json",
              nlohmann::json::array({(dir.path() / "recovery.kesrakey").string(), (dir.path() / "backups").string()})
                  .dump());
    EXPECT_SMOKE_PASSES(run_smoke(dir, "recovery", {"KESRA_AUTOMATION_DIALOGS=" + dialogs}, {"--dialogs", dialogs}));
#endif
}

// The read-only commands of the start answer with the fake's keys and types.
TEST(FrontendSmoke, TheFakeAnswersAsTheProgramDoes) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    const std::string answers = (dir.path() / "answers.json").string();
    const SmokeRun run = run_smoke(dir, "contract", {}, {"--answers", answers});
    ASSERT_EQ(run.status, 0) << run.log;
    pid_t compare = spawn_child({KESRA_NODE, "node_modules/vitest/vitest.mjs", "run", "tests/unit/contract.test.ts"},
                                DesktopSession::shared().env({"KESRA_REAL_ANSWERS=" + answers}),
                                dir.path() / "contract.log", -1, -1, std::filesystem::path(KESRA_APP_SOURCE_DIR) / "frontend");
    const auto status = wait_child(compare, 120s);
    if (!status)
        stop_child(compare);
    EXPECT_EQ(status, 0) << slurp(dir.path() / "contract.log");
#endif
}

#ifdef KESRA_AUTOMATION
// The CLI on the test desktop (its keyring) over the test's data folder (or `data`), `input` on its
// standard input; its exit status, its output in cli.log.
std::optional<int> run_cli(TempDir& dir, std::vector<std::string> args, const std::string& input = {},
                           const std::optional<std::filesystem::path>& data = std::nullopt) {
    const auto input_file = dir.write("cli-input", input);
    const int in = ::open(input_file.c_str(), O_RDONLY | O_CLOEXEC);
    args.insert(args.begin(), KESRA_CLI_APP);
    pid_t cli = spawn_child(args, DesktopSession::shared().env({"KESRAZIP_DATA_DIR=" + data.value_or(dir.path() / "data").string()}),
                            dir.path() / "cli.log", in);
    if (in >= 0)
        ::close(in);
    const auto status = wait_child(cli, 120s);
    if (!status)
        stop_child(cli);
    return status;
}
#endif

// A damaged ledger file shows the problem screen; "Restore from a full backup" with the backup the
// CLI exported earlier from the same data folder brings the main layout back with its records.
TEST(FrontendSmoke, ADamagedLedgerComesBackFromAFullBackup) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    // A stored dark theme, which the problem screen shows without the ledger.
    dir.write("data/settings.json", R"({"version": 2, "onboarding_dismissed": true, "theme": "dark"})");
    dir.write("out/.keep", "");
    for (const char* name : {"report.txt", "notes.md"}) {
        const auto input = dir.write(std::string("in/") + name, std::string("contents of ") + name);
        ASSERT_EQ(run_cli(dir, {"compress", "-i", input.string(), "--out-dir", (dir.path() / "out").string()}), 0)
            << slurp(dir.path() / "cli.log");
    }
    const std::string passphrase = "a long backup passphrase";
    const auto backup = dir.path() / "ledger.kesrabackup";
    ASSERT_EQ(run_cli(dir, {"backup", "export", "-o", backup.string()}, passphrase + "\n"), 0)
        << slurp(dir.path() / "cli.log");
    // Bytes that are no database in place of the whole ledger file.
    dir.write("data/kesra.db", std::string(8192, '\x5a'));
    const std::string dialogs = (dir.path() / "dialogs.json").string();
    dir.write("dialogs.json", nlohmann::json::array({backup.string()}).dump());
    EXPECT_SMOKE_PASSES(run_smoke(dir, "restore", {"KESRA_AUTOMATION_DIALOGS=" + dialogs},
                                  {"--dialogs", dialogs, "--cli", KESRA_CLI_APP, "--input",
                                   (dir.path() / "in").string(), "--passphrase", passphrase}));
#endif
}

// A new user on a new machine: the full backup made from another data folder restores into the new,
// empty ledger with the dialog's defaults, a wrong passphrase refused as such first; in both
// languages and both themes, with the screenshots of each step.
TEST(FrontendSmoke, AFullBackupRestoresIntoANewLedgerWithTheDefaults) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    const std::pair<std::string, std::string> looks[] = {{"en", "light"}, {"ja", "dark"}};
    for (const auto& [lang, theme] : looks) {
        SCOPED_TRACE(lang + " " + theme);
        TempDir dir;
        const auto elsewhere = dir.path() / "old-machine";
        dir.write("out/.keep", "");
        for (const char* name : {"budget.xlsx", "minutes.txt"}) {
            const auto input = dir.write(std::string("in/") + name, std::string("contents of ") + name);
            ASSERT_EQ(run_cli(dir, {"compress", "-i", input.string(), "--out-dir", (dir.path() / "out").string()}, {},
                              elsewhere),
                      0)
                << slurp(dir.path() / "cli.log");
        }
        const std::string passphrase = "a long backup passphrase";
        const auto backup = dir.path() / "moved.kesrabackup";
        ASSERT_EQ(run_cli(dir, {"backup", "export", "-o", backup.string()}, passphrase + "\n", elsewhere), 0)
            << slurp(dir.path() / "cli.log");
        dir.write("data/settings.json", nlohmann::json{{"version", 2},
                                                       {"onboarding_dismissed", true},
                                                       {"theme", theme},
                                                       {"ui", {{"language", lang}}}}
                                            .dump());
        const std::string dialogs = (dir.path() / "dialogs.json").string();
        dir.write("dialogs.json", nlohmann::json::array({backup.string()}).dump());
        EXPECT_SMOKE_PASSES(run_smoke(dir, "restore-new", {"KESRA_AUTOMATION_DIALOGS=" + dialogs},
                                      {"--dialogs", dialogs, "--cli", KESRA_CLI_APP, "--input",
                                       (dir.path() / "in").string(), "--passphrase", passphrase, "--expect-lang",
                                       lang}));
    }
#endif
}

// A copy of the program beside a portable.ini, with its resources beside it as a packed copy has
// them, started without KESRAZIP_DATA_DIR: it starts on the set-up screen, and the passphrase set
// there is asked for at the next start, a wrong one refused. Nothing lands in the installed place.
TEST(FrontendSmoke, APortableCopyIsSetUpAndUnlockedWithItsPassphrase) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path program = dir.path() / "stick" / "bin" / "Kesra-ZIP";
    fs::create_directories(program.parent_path());
    fs::copy_file(KESRA_DESKTOP_APP, program);
    const fs::path resources = shell::resource_folder_for(program);
    fs::create_directories(resources);
    fs::copy(KESRA_BUILD_RESOURCES, resources, fs::copy_options::recursive);
    dir.write("stick/bin/portable.ini", "");
    const std::vector<std::string> passphrase{"--passphrase", "carry it on the stick"};
    const SmokeRun setup = run_smoke(dir, "portable-setup", {}, passphrase, program);
    EXPECT_SMOKE_PASSES(setup);
    if (setup.status != 0)
        return;
    EXPECT_SMOKE_PASSES(run_smoke(dir, "portable-unlock", {}, passphrase, program));
    EXPECT_FALSE(fs::exists(DesktopSession::shared().home() / "data" / "KesraZip"));
#endif
}

// A second start with --compress in the default "panel" mode shows the quick window in the
// bottom-right corner without a frame, on top, outside the task bar and unfocused; its ZIP is made
// and the panel closes by itself.
TEST(FrontendSmoke, Quick) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("in/report.txt", "quarterly numbers\n");
    dir.write("data/settings.json", R"({"version": 2, "password": {"mode": "random"}, "onboarding_dismissed": true})");
    EXPECT_SMOKE_PASSES(run_smoke(dir, "quick", {}, {"--input", (dir.path() / "in").string(), "--cli", KESRA_CLI_APP}));
#endif
}

// A second start with --list opens the list window titled after the archive, with its entries.
TEST(FrontendSmoke, List) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("data/settings.json", kFirstRunSeen);
    dir.write("in/report.txt", "quarterly numbers\n");
    dir.write("in/docs/notes.md", "# notes\n");
    dir.write("in/docs/plan.txt", "first, second\n");
    const auto archive = dir.path() / "reports.zip";
    pid_t zip = spawn_child({"7zz", "a", "-tzip", archive.string(), "report.txt", "docs"},
                            DesktopSession::shared().env(), dir.path() / "7zz.log", -1, -1, dir.path() / "in");
    ASSERT_EQ(wait_child(zip, 60s), 0) << slurp(dir.path() / "7zz.log");
    EXPECT_SMOKE_PASSES(run_smoke(dir, "list", {}, {"--input", archive.string()}));
#endif
}

// Minimising the main window while it compresses a large file brings up the progress window with
// the job's row, whose "Stop" ends the job.
TEST(FrontendSmoke, Progress) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    // Sparse: long to compress, nothing to write.
    const auto big = dir.write("in/disk-image.raw", "");
    std::filesystem::resize_file(big, 3ull << 30);
    const std::string dialogs = (dir.path() / "dialogs.json").string();
    dir.write("dialogs.json", nlohmann::json::array({nlohmann::json::array({big.string()})}).dump());
    dir.write("data/settings.json", R"({"version": 2, "password": {"mode": "random"}, "onboarding_dismissed": true})");
    EXPECT_SMOKE_PASSES(run_smoke(dir, "progress", {"KESRA_AUTOMATION_DIALOGS=" + dialogs}, {"--dialogs", dialogs}));
#endif
}

// A second start with --org opens the dialog with the file's rules; without an administrator
// prompt on this desktop, "Apply to this PC" shows the back end's error and applies nothing.
TEST(FrontendSmoke, Org) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("data/settings.json", kFirstRunSeen);
    EXPECT_SMOKE_PASSES(run_smoke(dir, "org", {}));
#endif
}

// Settings that have seen the first run and clear the clipboard after `secs`, with no automatic copy.
[[maybe_unused]] std::string clipboard_settings(int secs) {
    return R"({"version": 2, "clipboard": {"auto_copy": false, "clear_after_secs": )" + std::to_string(secs) +
           R"(}, "onboarding_dismissed": true})";
}

// Archives the CLI makes in the scenario's data folder are found in the ledger view by a word of
// their note and by their hash, with their stored entries; the window's note, hash check, mail text
// and Ctrl+K copy agree with what the CLI and the archives say.
TEST(FrontendSmoke, Ledger) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("in/quarterly/report.txt", "quarterly numbers\n");
    dir.write("in/quarterly/tables/q3.csv", "month,total\njuly,12\n");
    dir.write("in/holiday/beach.txt", "sand and sea\n");
    dir.write("in/out/.keep", "");
    const std::string dialogs = (dir.path() / "dialogs.json").string();
    dir.write("dialogs.json", "[]");
    dir.write("data/settings.json", clipboard_settings(60));
    EXPECT_SMOKE_PASSES(run_smoke(dir, "ledger", {"KESRA_AUTOMATION_DIALOGS=" + dialogs},
                                  {"--dialogs", dialogs, "--cli", KESRA_CLI_APP, "--input", (dir.path() / "in").string()}));
#endif
}

// A revealed password, a copied one once the clipboard was cleared, the secrets of calls the door
// refused and the strength meter's passwords leave no copy anywhere in the window's process, WebKit's
// own allocator and JavaScriptCore's heap included (they cross to it sealed): the script scans its
// memory to a deadline. The web process is counted, not asserted: its page strings live until its
// engine collects them.
TEST(FrontendSmoke, PasswordsLeaveTheWindowsMemory) {
    SMOKE_NEEDS_AUTOMATION();
#ifdef KESRA_AUTOMATION
    TempDir dir;
    dir.write("in/reveal/shown.txt", "a file whose password is shown\n");
    dir.write("in/copy/copied.txt", "a file whose password is copied\n");
    dir.write("in/out/.keep", "");
    dir.write("data/settings.json", clipboard_settings(5));
    const SmokeRun run = run_smoke(dir, "memory", {}, {"--cli", KESRA_CLI_APP, "--input", (dir.path() / "in").string()});
    // The counts by place, both processes, for the record.
    std::istringstream lines(run.log);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("memory "))
            std::cout << line.substr(0, line.find(",\"where\"")) << "}\n";
    }
    EXPECT_SMOKE_PASSES(run);
#endif
}

} // namespace
} // namespace kesra::test
