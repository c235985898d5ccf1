// A private home for the file-manager menu tests: its own data and configuration folders, no
// system data folders, a system share folder and Thunar template of its own, and a recording
// fake program at a path with every character a shell or a desktop entry treats specially.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <glib.h>

#include "linux_menu/menu_model.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {

// The output of a program run to its end.
struct RunOutput {
    // Stays -1 when the program could not be started or was ended by a signal; otherwise its exit
    // code, 0 to 255.
    int status = -1;
    std::string out;
    std::string err;
};

// Blocks until the program exits. A given `env` replaces the whole environment, while nullopt lets
// the child inherit this process's; a bare program name is looked up in PATH.
inline RunOutput run_program(const std::vector<std::string>& args,
                             const std::optional<std::vector<std::string>>& env = std::nullopt,
                             const std::optional<std::filesystem::path>& cwd = std::nullopt) {
    std::vector<char*> argv;
    // The pointers borrow from `args`, which outlives the call; GLib wants a null-terminated array
    // of non-const strings.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const auto& e : *env)
            envp.push_back(const_cast<char*>(e.c_str()));
        // An `env` that is given but empty still gets its terminator, so the child starts with no
        // variables at all rather than the inherited ones.
        envp.push_back(nullptr);
    }
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = -1;
    GError* error = nullptr;
    RunOutput result;
    if (g_spawn_sync(cwd ? cwd->c_str() : nullptr, argv.data(), env ? envp.data() : nullptr, G_SPAWN_SEARCH_PATH,
                     nullptr, nullptr, &out, &err, &status, &error)) {
        // `status` is a raw wait status, not an exit code: on Linux exit 3 arrives as 768 and is
        // unpacked to 3 here.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = out ? out : "";
        result.err = err ? err : "";
    } else {
        // A failed start has no output, so GLib's message takes the place of stderr.
        result.err = error ? error->message : "spawn failed";
        g_clear_error(&error);
    }
    g_free(out);
    g_free(err);
    return result;
}

// A file that is missing or cannot be opened reads as an empty string.
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline unsigned file_mode(const std::filesystem::path& p) {
    struct stat st{};
    // Keeps the setuid, setgid and sticky bits with the permissions; 0 also stands for a path that
    // cannot be read by stat.
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The identity of a file's current contents: a rewrite changes the inode.
inline std::pair<ino_t, long> file_identity(const std::filesystem::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0)
        return {0, 0};
    // The modification time in nanoseconds, 2 s and 5 ns giving 2000000005, so a write in place
    // that keeps the inode can still show.
    return {st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000L};
}

class MenuHome {
public:
    MenuHome()
        : env_({{"HOME", (dir_ / "home").string()},
                {"XDG_DATA_HOME", (dir_ / "home/.local/share").string()},
                {"XDG_CONFIG_HOME", (dir_ / "home/.config").string()},
                {"XDG_DATA_DIRS", std::string()},
                {"XDG_CURRENT_DESKTOP", std::nullopt},
                {"APPIMAGE", program().string()},
                {"KESRA_RECORD", record().string()}}) {
        std::filesystem::create_directories(dir_ / "home");
        std::filesystem::create_directories(program().parent_path());
        // Arguments go to a side file that is then renamed, so a reader polling the record never
        // sees half of it. The temporary stream closes at the end of this statement, before
        // anything can run the script.
        std::ofstream(program()) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$KESRA_RECORD.part\"\n"
                                 "mv \"$KESRA_RECORD.part\" \"$KESRA_RECORD\"\n";
        std::filesystem::permissions(program(), std::filesystem::perms(0755));
        places.system_share = dir_ / "usr-share";
        places.thunar_template = dir_ / "etc-xdg/Thunar/uca.xml";
        // The hidden set lives outside this object, so it is emptied here and again in the
        // destructor to keep tests from affecting each other.
        app::linux_menu_set_hidden({});
    }
    ~MenuHome() { app::linux_menu_set_hidden({}); }

    std::filesystem::path root() const { return dir_.path(); }
    // The constructor spells out this path and config()'s again for the environment; change them
    // together.
    std::filesystem::path data() const { return dir_ / "home/.local/share"; }
    std::filesystem::path config() const { return dir_ / "home/.config"; }
    // `$HOME` and the backquoted `id` are literal characters of the folder name, and the doubled
    // backslash is a single one on disk.
    std::filesystem::path program() const { return dir_ / "odd 'dir' \"q\" $HOME `id` back\\slash" / "Kesra ZIP"; }
    std::filesystem::path record() const { return dir_ / "record.txt"; }
    std::filesystem::path scripts() const { return data() / "nautilus/scripts/Kesra-ZIP"; }
    std::filesystem::path uca() const { return config() / "Thunar/uca.xml"; }
    std::filesystem::path nemo() const { return data() / "nemo/actions"; }
    std::filesystem::path kde() const { return data() / "kio/servicemenus"; }
    std::filesystem::path entry() const { return data() / "applications/kesra-zip-open.desktop"; }

    // The arguments the fake program was last started with, one per line.
    std::vector<std::string> recorded() const {
        // Reads once without waiting; no record yet and a run without arguments both give an empty
        // list.
        std::vector<std::string> args;
        std::ifstream in(record());
        for (std::string line; std::getline(in, line);)
            args.push_back(line);
        return args;
    }

    void set_env(const std::string& name, const std::optional<std::string>& value) { env_.set(name, value); }

    app::MenuPlaces places;

private:
    // Must stay declared before `env_`, whose initializer builds its values from this folder.
    TempDir dir_;
    EnvGuard env_;
};

} // namespace kesra::test
