// kesra-zip-cli run as a subprocess the way a user runs it, with nothing of this machine's user in
// reach: installed mode (the data directory, HOME and the XDG folders in a temporary folder, the
// ledger key in the private keyring of SecretServiceSession) or a portable copy (portable.ini
// beside the program, found through APPIMAGE, the key sealed with a passphrase of the test's choice).
// Also the small checks the end-to-end tests share: 7zz, JSON lines, snapshot files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/sealed_file.hpp"
#include "kesra/secret_store.hpp"
#include "run_process.hpp"
#include "support/secret_service_session.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {

// The private bus and keyring, started on first use and shared by the whole test process.
inline SecretServiceSession& private_keyring() {
    return SecretServiceSession::shared();
}

// Turns the app lock on in the ledger of `data`, opened behind the program's back with `store`.
inline void turn_app_lock_on_in(const std::filesystem::path& data, std::shared_ptr<SecretStore> store) {
    auto context = ledger_recover_interrupted(data, std::move(store));
    ASSERT_TRUE(context.ok()) << context.error().message();
    const Status written =
        context->ledger.write([](SqlConnection& conn) { return ledger_meta_set(conn, kMetaLockMethod, "os"); });
    ASSERT_TRUE(written.ok()) << written.error().message();
}

// The CLI with the environment `env`, then `extra`, which wins over it.
inline ProcessResult run_cli(std::vector<std::string> env, const std::vector<std::string>& args,
                             const std::string& input, const std::vector<std::string>& extra) {
    env.insert(env.end(), extra.begin(), extra.end());
    return run_process(KESRA_CLI_PATH, args, input, env);
}

// The CLI in the background, with `env` before `options.extra_env`.
inline StartedProcess start_cli(std::vector<std::string> env, const std::vector<std::string>& args,
                                ProcessOptions options) {
    env.insert(env.end(), options.extra_env.begin(), options.extra_env.end());
    options.extra_env = std::move(env);
    return start_process(KESRA_CLI_PATH, args, options);
}

// Installed mode. HOME (and so the home Trash) and the XDG folders lie in the sandbox; the program
// reaches the private keyring through DBUS_SESSION_BUS_ADDRESS. Start the keyring (and check
// private_keyring().ready()) before the first run.
class InstalledCli {
public:
    InstalledCli() { std::filesystem::create_directories(home()); }

    const std::filesystem::path& root() const { return tmp_.path(); }
    std::filesystem::path data() const { return tmp_ / "data"; }
    std::filesystem::path home() const { return tmp_ / "home"; }
    std::filesystem::path write(const std::filesystem::path& rel, std::string_view content) const {
        return tmp_.write(rel, content);
    }
    // settings.json of the data directory, as the user's preferences.
    void write_settings(const nlohmann::json& settings) const { tmp_.write(data() / "settings.json", settings.dump()); }

    std::vector<std::string> env() const {
        return {
            "KESRAZIP_DATA_DIR=" + data().string(),
            "APPIMAGE=",
            "HOME=" + home().string(),
            "XDG_DATA_HOME=" + (home() / ".local/share").string(),
            "XDG_CONFIG_HOME=" + (home() / ".config").string(),
            "XDG_CACHE_HOME=" + (home() / ".cache").string(),
            "DBUS_SESSION_BUS_ADDRESS=" + private_keyring().address(),
            "LANG=C",
            "LANGUAGE=",
            "LC_ALL=",
            "LC_MESSAGES=",
        };
    }

    // `extra` comes after the sandbox's own variables and so wins over them.
    ProcessResult run(const std::vector<std::string>& args, const std::string& input = {},
                      const std::vector<std::string>& extra = {}) const {
        return run_cli(env(), args, input, extra);
    }

    // In the background, with the sandbox's variables before `options.extra_env`.
    StartedProcess start(const std::vector<std::string>& args, ProcessOptions options = {}) const {
        return start_cli(env(), args, std::move(options));
    }
    ProcessResult run_with(const std::vector<std::string>& args, const std::string& input,
                           const ProcessOptions& options) const {
        return finish_process(start(args, options), input);
    }

private:
    TempDir tmp_;
};

// A portable copy: portable.ini beside a pretended Kesra-ZIP.AppImage and KesraZipData beside it.
class PortableCli {
public:
    PortableCli() { tmp_.write("portable.ini", ""); }

    const std::filesystem::path& root() const { return tmp_.path(); }
    std::filesystem::path data() const { return tmp_ / "KesraZipData"; }
    std::filesystem::path write(const std::filesystem::path& rel, std::string_view content) const {
        return tmp_.write(rel, content);
    }

    // Writes the key file, the database key sealed with `passphrase` (empty: opens without one).
    bool seal_key(std::string_view passphrase) const {
        std::vector<std::uint8_t> key(32, 0x5a);
        auto sealed = seal_with_passphrase(SealedMagic::portable_key, key, SecretString(passphrase));
        if (!sealed.ok())
            return false;
        tmp_.write(data() / kPortableKeyFile,
                   std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
        return true;
    }

    // Turns the app lock on in the copy's ledger (its key sealed without a passphrase).
    void turn_app_lock_on() const {
        auto store = std::make_shared<PortableKeyStore>(data());
        ASSERT_TRUE(portable_unlock(*store, SecretString()).ok());
        turn_app_lock_on_in(data(), store);
    }

    std::vector<std::string> env() const {
        return {
            "APPIMAGE=" + (tmp_ / "Kesra-ZIP.AppImage").string(),
            "KESRAZIP_DATA_DIR=",
            "HOME=" + (tmp_ / "home").string(),
            "XDG_DATA_HOME=" + (tmp_ / "home/.local/share").string(),
        };
    }

    ProcessResult run(const std::vector<std::string>& args, const std::string& input = {},
                      const std::vector<std::string>& extra = {}) const {
        return run_cli(env(), args, input, extra);
    }

    // In the background, with the copy's variables before `options.extra_env`.
    StartedProcess start(const std::vector<std::string>& args, ProcessOptions options = {}) const {
        return start_cli(env(), args, std::move(options));
    }

private:
    TempDir tmp_;
};

// A test on a portable copy whose key opens without a passphrase, its output folder and the copy's
// home data folder made.
class PortableCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(copy_.seal_key(""));
        std::filesystem::create_directories(out());
        std::filesystem::create_directories(copy_.root() / "home/.local/share");
    }

    std::filesystem::path out() const { return copy_.root() / "out"; }

    PortableCli copy_;
};

// The arguments `head`, then `tail`.
inline std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The objects of --json output, one per line.
inline std::vector<nlohmann::json> json_lines(const std::string& out) {
    std::vector<nlohmann::json> objects;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = std::min(out.find('\n', at), out.size());
        if (end > at)
            objects.push_back(nlohmann::json::parse(out.substr(at, end - at)));
        at = end + 1;
    }
    return objects;
}

// `7zz t` of an archive with a password; 0 when every entry checks.
inline int seven_test(const std::filesystem::path& archive, const std::string& password) {
    return run_process("/usr/bin/7zz", {"t", "-p" + password, archive.string()}).exit_status;
}

// `7zz x` of an archive into `folder`; 0 on success.
inline int seven_extract(const std::filesystem::path& archive, const std::string& password,
                         const std::filesystem::path& folder) {
    return run_process("/usr/bin/7zz", {"x", "-y", "-p" + password, "-o" + folder.string(), archive.string()})
        .exit_status;
}

// The names of the automatic snapshots ("kesra-<time>.db") in a folder, sorted.
inline std::vector<std::string> snapshot_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("kesra-") && name.ends_with(".db"))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kesra::test
