/*
 * Holds what the menu writers build on. Environment variables, the password database and /proc
 * give the folders, the program path and the mode of new files; the item table, less the hidden
 * set, gives the entries. Text passes through the escaping functions before it enters a menu file,
 * and files are replaced whole by a rename. The hidden set is process-wide state behind its own
 * mutex, while the writers' mutex has to be taken by the writers themselves. Failures travel as
 * texts and not as exceptions.
 */
#include "linux_menu/menu_model.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "kesra/error.hpp"
#include "kesra/utf8.hpp"

namespace kesra::app {
namespace fs = std::filesystem;

namespace {

// The first number is what the hidden set holds. menu_hidden_set casts ShellItem values to it, so
// the two numberings must agree, or hiding one item would remove another. The order here is the
// order of the list linux_menu_items returns.
const std::array<LinuxMenuItem, 7>& item_table() {
    static const std::array<LinuxMenuItem, 7> items{{
        {0, "compress", "--compress", TextId::text_menu_compress, {"any"}},
        {1, "compress-each", "--compress-each", TextId::text_menu_compress_each, {"any"}},
        {2, "extract", "--extract", TextId::text_menu_extract,
         {"zip", "7z", "rar", "tar", "gz", "tgz", "bz2", "tbz", "tbz2", "xz", "txz", "zst", "tzst", "cab", "iso",
          "lzh", "lha", "arj"}},
        {3, "identify", "--identify", TextId::text_menu_identify, {"nodirs"}},
        {4, "list", "--list", TextId::text_menu_show_contents, {"zip", "7z", "rar"}},
        {5, "pdf-protect", "--pdf-protect", TextId::text_menu_pdf_protect, {"pdf"}},
        {6, "pdf-unprotect", "--pdf-unprotect", TextId::text_menu_pdf_unprotect, {"pdf"}},
    }};
    return items;
}

// Guards g_hidden, which is handed out only as a copy, so a writer keeps working on one consistent
// set while the settings change.
std::mutex g_hidden_mutex;
MenuHiddenSet g_hidden;

// An empty HOME counts as unset. The fallback is the password entry of the real user; an entry
// that does not fit the buffer makes the lookup fail and gives nothing.
std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home);
    std::array<char, 4096> buf{};
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> xdg_home(const char* var, const char* first, const char* second) {
    // A relative value is ignored: XDG_DATA_HOME=data still leads to .local/share under the home
    // folder.
    if (const char* v = std::getenv(var); v && v[0] == '/')
        return fs::path(v);
    auto home = home_folder();
    if (!home)
        return std::nullopt;
    return second ? *home / first / second : *home / first;
}

// The mode of new files: the umask read without changing it.
mode_t new_file_mode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number after the six characters of "Umask:" is octal, and strtoul skips the blank
        // before it. A umask of 0022 gives 0666 & ~0022 = 0644, and 0077 gives 0600.
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    // Used when the status file cannot be read or has no such line.
    return 0644;
}

// Covers the ranges 0x00 to 0x1f and 0x7f to 0x9f. Bytes that do not decode count as a control
// character too.
bool has_control_character(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto cp = utf8_next(text, i);
        if (!cp || *cp < 0x20 || (*cp >= 0x7f && *cp <= 0x9f))
            return true;
    }
    return false;
}

} // namespace

std::vector<LinuxMenuItem> linux_menu_items(const MenuHiddenSet& hidden) {
    std::vector<LinuxMenuItem> out;
    for (const auto& item : item_table())
        if (!hidden.contains(item.value))
            out.push_back(item);
    return out;
}

std::string menu_label(const LinuxMenuItem& item, bool english) {
    return text(item.label, english ? Language::En : Language::Ja);
}

MenuHiddenSet menu_hidden_set(const std::set<ShellItem>& items) {
    MenuHiddenSet hidden;
    for (const auto item : items)
        hidden.insert(static_cast<std::uint8_t>(item));
    return hidden;
}

MenuHiddenSet linux_menu_hidden_items() {
    std::lock_guard lock(g_hidden_mutex);
    return g_hidden;
}

bool linux_menu_set_hidden(const MenuHiddenSet& hidden) {
    std::lock_guard lock(g_hidden_mutex);
    // Compared before the assignment and under the same lock, so the answer belongs to exactly
    // this change.
    const bool differs = hidden != g_hidden;
    g_hidden = hidden;
    return differs;
}

NameLanguage menu_language(Language language) {
    return language == Language::En ? NameLanguage::english : NameLanguage::japanese;
}

std::optional<fs::path> user_data_home() { return xdg_home("XDG_DATA_HOME", ".local", "share"); }
std::optional<fs::path> user_config_home() { return xdg_home("XDG_CONFIG_HOME", ".config", nullptr); }

std::optional<fs::path> program_path() {
    // Inside an AppImage /proc/self/exe lies in a mount that vanishes when the program ends, so a
    // menu entry must name the image file itself.
    if (const char* app = std::getenv("APPIMAGE"); app && app[0] == '/' && path_exists(app))
        return fs::path(app);
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        return std::nullopt;
    return exe;
}

ProgramText program_text(const fs::path& program) {
    const std::string& raw = program.native();
    if (!utf8_valid(raw) || has_control_character(raw))
        return {{}, "the program path cannot be written into a menu entry: " + utf8_lossy(raw)};
    return {raw, std::nullopt};
}

ProgramText current_program_text() {
    auto program = program_path();
    if (!program)
        return {{}, std::string("the program path is unknown")};
    return program_text(*program);
}

UserMenuTarget user_menu_target(Language language) {
    UserMenuTarget target;
    target.language = menu_language(language);
    const auto data = user_data_home();
    if (!data) {
        target.error = std::string(kNoHomeFolder);
        return target;
    }
    target.data = *data;
    // On failure the text is empty and the error set, while data is already filled; callers must
    // look at error before they use the rest.
    auto program = current_program_text();
    target.program = std::move(program.text);
    target.error = std::move(program.error);
    return target;
}

bool path_exists(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Either file counts, since the compress action is missing when that item is hidden and the marker
// is written only on request.
bool linux_menu_marker_present(const fs::path& base) {
    const fs::path folder = base / "nemo" / "actions";
    return path_exists(folder / "kesra-zip-menu.on") || path_exists(folder / "kesra-zip-compress.nemo_action");
}

bool open_entry_present(const fs::path& data) { return path_exists(data / "applications" / "kesra-zip-open.desktop"); }

ShellStatus linux_menu_status(const MenuPlaces& places) {
    ShellStatus status;
    status.managed = linux_menu_marker_present(places.system_share);
    const auto data = user_data_home();
    // A system-wide installation decides both flags alone, without a look at the user's folder.
    // With neither that nor a data folder they are false.
    if (!status.managed && data) {
        status.classic_menu = linux_menu_marker_present(*data);
        status.associations = open_entry_present(*data);
    } else {
        status.classic_menu = status.managed;
        status.associations = status.managed;
    }
    status.supported = data.has_value();
    return status;
}

// Undecodable bytes are copied as they are. Control characters without an escape of their own are
// dropped, because a raw one could break the line-based file.
std::string desktop_escape(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const auto cp = utf8_next(text, i);
        if (!cp) {
            out.append(text.substr(start, i - start));
            continue;
        }
        switch (*cp) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (*cp < 0x20 || (*cp >= 0x7f && *cp <= 0x9f))
                break;
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

// Two layers, in this order because a reader undoes them in reverse: first the quoting of Exec
// arguments, then the escaping of desktop file strings. The path /opt/a$b becomes "/opt/a\$b" and
// then "/opt/a\\$b"; one backslash in a path ends up as four. A percent sign is doubled so that it
// is not read as a field code such as %F.
std::string desktop_exec_quote(std::string_view program) {
    std::string quoted = "\"";
    for (const char c : utf8_lossy(program)) {
        if (c == '"' || c == '$' || c == '\\' || c == '`')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return desktop_escape(quoted);
}

std::string desktop_name_lines(std::string_view en, std::string_view ja, NameLanguage language) {
    switch (language) {
    case NameLanguage::english: return "Name=" + desktop_escape(en) + "\n";
    case NameLanguage::japanese: return "Name=" + desktop_escape(ja) + "\n";
    case NameLanguage::both: break;
    }
    // The plain Name is the fallback for locales other than Japanese.
    return "Name=" + desktop_escape(en) + "\nName[ja]=" + desktop_escape(ja) + "\n";
}

std::string desktop_name_lines(TextId label, NameLanguage language) {
    return desktop_name_lines(text(label, Language::En), text(label, Language::Ja), language);
}

std::string shell_quote(std::string_view arg) {
    std::string out;
    out.reserve(arg.size() + 2);
    out += '\'';
    for (const char c : arg) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string errno_text(int err) { return IoError::from_errno(err).text(); }

std::optional<std::string> read_file_bytes(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    std::array<char, 65536> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close may change errno, which the caller reads for the reason.
            const int err = errno;
            ::close(fd);
            errno = err;
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

MenuFailure write_if_changed(const fs::path& path, std::string_view text, std::optional<unsigned> mode) {
    const mode_t wanted = mode ? static_cast<mode_t>(*mode) : new_file_mode();
    // Without an explicit mode a current file keeps the permissions it has, even if they differ
    // from the umask's.
    if (auto old = read_file_bytes(path); old && *old == text) {
        if (mode && ::chmod(path.c_str(), wanted) != 0)
            return errno_text(errno);
        return std::nullopt;
    }
    // The same folder means the same file system, which rename needs to replace the target in one
    // step: a file manager sees the old text or the new one, not a half. mkostemp writes the final
    // name into this string, and the later calls use it.
    std::string tmp = (path.parent_path() / ".kesra-zip-tmp-XXXXXX").native();
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno_text(errno);
    // The error number comes in by value, so the close and unlink here cannot change what is
    // reported.
    const auto fail = [&](int err) -> MenuFailure {
        ::close(fd);
        ::unlink(tmp.c_str());
        return errno_text(err);
    };
    std::size_t done = 0;
    // write may take fewer bytes than offered; the loop goes on from the first one not yet
    // written.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // mkostemp makes the file with mode 0600, so the wanted mode is set before the file gets its
    // name. The fsync puts the data on disk before the rename can make it visible.
    if (::fchmod(fd, wanted) != 0 || ::fsync(fd) != 0)
        return fail(errno);
    // A failed close can be the first sign of a write error. The lambda is not used here because
    // it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return errno_text(err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return errno_text(err);
    }
    return std::nullopt;
}

MenuFailure make_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return errno_text(ec.value());
    return std::nullopt;
}

// Stops at the first failure; files written before it stay. An empty list still creates the
// folder.
MenuFailure write_files(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files,
                        std::optional<unsigned> mode) {
    if (auto failed = make_folders(folder))
        return failed;
    for (const auto& [name, text] : files)
        if (auto failed = write_if_changed(folder / name, text, mode))
            return failed;
    return std::nullopt;
}

MenuFailure remove_if_present(const fs::path& path) {
    if (!path_exists(path))
        return std::nullopt;
    // A file that vanished after the check counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return errno_text(errno);
    return std::nullopt;
}

// Recursive because write_linux_menus holds it while it calls write_nemo_kde_menus, which locks it
// again; a plain mutex would deadlock there.
std::recursive_mutex& menu_writers_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace kesra::app
