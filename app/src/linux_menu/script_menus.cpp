/*
 * Builds one shell script per menu item for Nautilus and one action block per item for Thunar, and
 * merges both into folders and files the user may also have filled. Both kinds share the same
 * launch lines, and both carry a mark by which later runs recognise and replace them. Installing
 * and removing follow one path: removal passes an empty item list, so the old entries are swept
 * and none are added. Nautilus is handled first, and an error there ends the run before Thunar's
 * file is touched.
 */
#include "linux_menu/script_menus.hpp"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kesra/markup.hpp"
#include "kesra/utf8.hpp"

namespace kesra::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScriptMarker = "# kesra-zip-menu: ";
// Has to match the unique-id line that action_block writes. If the two drifted apart, old blocks
// would no longer be found and each install would add another set.
constexpr std::string_view kOwnUniqueId = "<unique-id>kesra-zip-";

// The label becomes a file name, where a plain slash would be taken for a folder separator. "a/b"
// turns into a single name of five bytes, since the replacement takes three.
std::string script_name(std::string label) {
    std::string out;
    for (const char c : label) {
        if (c == '/')
            out += "\xef\xbc\x8f"; // U+FF0F, a slash look-alike allowed in file names
        else
            out += c;
    }
    return out;
}

// The shell lines that start the program with the selected files, or, once the program is gone
// (the package removed, the AppImage deleted), say so in a notification and on standard error,
// with how to remove the entry, instead of failing with "not found".
std::vector<std::string> launch_lines(const LinuxMenuItem& item, std::string_view program, bool english,
                                      std::string_view how_to_remove) {
    const std::string message =
        english ? i18n_fill("Kesra-ZIP is no longer installed: {program} was not found. {remove}",
                            {{"program", program}, {"remove", how_to_remove}})
                : i18n_fill("Kesra-ZIPはインストールされていません（{program} が見つかりません）。{remove}",
                            {{"program", program}, {"remove", how_to_remove}});
    // gdbus reads its arguments as GVariant text: the message as a quoted string literal there.
    std::string literal = "'";
    // Backslash and quote would end or change the literal, so each gets a backslash in front: it's
    // becomes 'it\'s'.
    for (const char c : message) {
        if (c == '\\' || c == '\'')
            literal += '\\';
        literal += c;
    }
    literal += '\'';
    // exec replaces the shell, so the lines after it run only when the program is not executable.
    // gdbus is tried only when notify-send is absent or fails, and 127 is the usual shell status
    // for a command that was not found. Each element is a complete command, which lets
    // action_block join them with semicolons.
    return {
        "program=" + shell_quote(utf8_lossy(program)),
        "if [ -x \"$program\" ]; then exec \"$program\" " + std::string(item.switch_name) + " \"$@\"; fi",
        "message=" + shell_quote(utf8_lossy(message)),
        "body=" + shell_quote(utf8_lossy(literal)),
        "notify-send --app-name=Kesra-ZIP --icon=dialog-error Kesra-ZIP \"$message\" 2>/dev/null ||"
        " gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications"
        " --method org.freedesktop.Notifications.Notify Kesra-ZIP 0 dialog-error Kesra-ZIP \"$body\" '[]' '{}' 10000"
        " >/dev/null 2>&1",
        "printf '%s\\n' \"$message\" >&2",
        "exit 127",
    };
}

// The marker has to stay on the second line, right below the interpreter line, because
// is_own_script looks nowhere else.
std::string script_text(const LinuxMenuItem& item, std::string_view program, bool english,
                        const fs::path& folder) {
    const std::string shown = utf8_lossy(folder.string());
    const std::string remove =
        english ? i18n_fill("To remove this menu entry, delete the folder {folder}.", {{"folder", shown}})
                : i18n_fill("このメニュー項目を消すには、フォルダー {folder} を削除してください。", {{"folder", shown}});
    std::string out = "#!/bin/sh\n" + std::string(kScriptMarker) + std::string(item.id) + "\n";
    for (const auto& line : launch_lines(item, program, english, remove))
        out += line + "\n";
    return out;
}

// Judges by content rather than by file name, so a script written under another language's label
// is still recognised. The first line may be anything, and text without a line break is never
// ours.
bool is_own_script(std::string_view text) {
    const auto first = text.find('\n');
    if (first == std::string_view::npos)
        return false;
    std::string_view second = text.substr(first + 1);
    // A file whose second line is its last and unterminated still has two lines.
    if (const auto end = second.find('\n'); end != std::string_view::npos)
        second = second.substr(0, end);
    if (!second.empty() && second.back() == '\r')
        second.remove_suffix(1);
    return second.starts_with(kScriptMarker);
}

// Thunar's pattern list, separated by semicolons: a selection of zip and 7z gives "*.zip;*.7z".
// The selection must not be empty, since its first element is read before anything else.
std::string patterns(const LinuxMenuItem& item) {
    if (item.selection.front() == "any" || item.selection.front() == "nodirs")
        return "*";
    std::string out;
    for (const auto ext : item.selection) {
        if (!out.empty())
            out += ';';
        out += "*.";
        out += ext;
    }
    return out;
}

std::string action_block(const LinuxMenuItem& item, std::string_view program, bool english) {
    // Thunar splits the command as a shell would and runs it without one: the lines go to sh.
    const std::string remove =
        english ? std::string("To remove this menu entry, delete the Kesra-ZIP actions in Thunar under "
                              "Edit > Configure custom actions.")
                : std::string("このメニュー項目を消すには、Thunarの「編集」>「カスタムアクションの設定」で"
                              "Kesra-ZIPのアクションを削除してください。");
    std::string lines;
    for (const auto& line : launch_lines(item, program, english, remove))
        lines += (lines.empty() ? "" : "; ") + line;
    // The word sh after the quoted lines becomes $0, so the files start at $1 and "$@" holds them
    // all. Without it the first selected file would be swallowed as the script's name. The lines
    // already contain quoted values and are quoted once more as a whole, then escaped again for
    // XML below.
    const std::string command = "sh -c " + shell_quote(utf8_lossy(lines)) + " sh %F";
    std::string out = "<action>\n";
    out += "\t<icon>Kesra-ZIP</icon>\n";
    out += "\t<name>" + xml_escape(menu_label(item, english)) + "</name>\n";
    out += "\t<submenu></submenu>\n";
    out += "\t<unique-id>kesra-zip-" + std::string(item.id) + "</unique-id>\n";
    out += "\t<command>" + xml_escape(command) + "</command>\n";
    out += "\t<description></description>\n";
    out += "\t<range></range>\n";
    out += "\t<patterns>" + xml_escape(patterns(item)) + "</patterns>\n";
    out += "\t";
    // "any" and "nodirs" share the pattern "*", so this element is what makes the difference: only
    // "any" offers the action on folders.
    if (item.selection.front() == "any")
        out += "<directories/>";
    out += "<audio-files/><image-files/><other-files/><text-files/><video-files/>\n";
    out += "</action>\n";
    return out;
}

// The scripts folder's entries, or nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_folder(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    // The names are collected in full before the caller deletes anything, so no file is unlinked
    // while the folder is being read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Writes the wanted scripts first, then deletes those of ours whose names are not among them, such
// as hidden items or labels in the previous language. With an empty list every script of ours that
// is found goes.
MenuFailure write_nautilus(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& scripts) {
    if (!scripts.empty())
        if (auto failed = write_files(folder, scripts, 0755))
            return failed;
    const auto names = list_folder(folder);
    // A folder that cannot be listed, for instance because it was never made, leaves nothing to
    // sweep and counts as success.
    if (!names)
        return std::nullopt;
    for (const auto& name : *names) {
        // Hidden files are our temporaries or not scripts at all.
        if (name.starts_with("."))
            continue;
        const fs::path path = folder / name;
        struct stat st{};
        // stat follows links, so a link to a regular file is examined too, and unlink would then
        // remove the link and not its target.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const auto text = read_file_bytes(path);
        // A file that cannot be read or lacks the marker is taken as the user's own and kept.
        if (!text || !utf8_valid(*text) || !is_own_script(*text))
            continue;
        bool wanted = false;
        for (const auto& script : scripts)
            wanted = wanted || script.first == utf8_lossy(name);
        // A file that has vanished in the meantime is already in the wanted state, so ENOENT is no
        // error.
        if (!wanted && ::unlink(path.c_str()) != 0 && errno != ENOENT)
            return errno_text(errno);
    }
    return std::nullopt;
}

// Edits the user's action file as text: strips our blocks, puts the new ones before the closing
// tag, and writes only when the result differs. Whatever lies outside our blocks is carried over
// byte for byte.
MenuFailure write_thunar(const fs::path& config, const std::vector<LinuxMenuItem>& items, std::string_view program,
                         bool english, bool install, const MenuPlaces& places) {
    const fs::path file = config / "Thunar" / "uca.xml";
    std::string old;
    if (auto text = read_file_bytes(file)) {
        old = std::move(*text);
        if (!utf8_valid(old))
            return std::string("stream did not contain valid UTF-8");
    } else if (errno == ENOENT) {
        // Without a file there is nothing to remove. An install starts from the system's template,
        // or from the built-in empty list when the template cannot be read or is not UTF-8.
        if (!install)
            return std::nullopt;
        auto tmpl = read_file_bytes(places.thunar_template);
        old = tmpl && utf8_valid(*tmpl) ? std::move(*tmpl) : std::string(kEmptyThunarActions);
    } else {
        return errno_text(errno);
    }
    // With no closing tag there is no place to insert, so the file stays as it is and the call
    // counts as success. An unclosed action is treated the same way below.
    if (old.find("</actions>") == std::string::npos)
        return std::nullopt;
    auto stripped = without_ours(old);
    if (!stripped)
        return std::nullopt;
    std::string next = std::move(*stripped);
    // Our block held the only closing tag: writing would leave the file without one, and Thunar
    // would drop every action in it.
    const auto at = next.rfind("</actions>");
    if (at == std::string::npos)
        return std::nullopt;
    if (install) {
        std::string actions;
        for (const auto& item : items)
            actions += action_block(item, program, english);
        next.insert(at, actions);
    }
    // Also covers an install without visible items when no file exists: the template comes through
    // unchanged and no file is created.
    if (next == old)
        return std::nullopt;
    if (auto failed = make_folders(file.parent_path()))
        return failed;
    return write_if_changed(file, next);
}

} // namespace

std::string xml_escape(std::string_view text) {
    return markup_escape(text, Apostrophe::escaped);
}

// Walks from one action to the next, copying the text between them and the user's own blocks, and
// skipping ours. The last stretch, after the final block, is copied when no further opening tag is
// found.
std::optional<std::string> without_ours(std::string_view text) {
    std::string out;
    std::string_view rest = text;
    for (;;) {
        const auto open = rest.find("<action>");
        if (open == std::string_view::npos) {
            out.append(rest);
            return out;
        }
        const auto close = rest.find("</action>", open);
        if (close == std::string_view::npos)
            return std::nullopt;
        // In "<action>a</action>" the closing tag starts at 9 and is 9 long, so the block ends at
        // 18, just past the tag.
        const auto end = close + std::string_view("</action>").size();
        const std::string_view block = rest.substr(open, end - open);
        out.append(rest.substr(0, open));
        std::size_t consumed = end;
        if (block.find(kOwnUniqueId) != std::string_view::npos) {
            // action_block ends each block with one line break, so exactly one is dropped with it.
            // Installing and then removing thus gives back the text as it was, without blank lines
            // piling up.
            if (consumed < rest.size() && rest[consumed] == '\n')
                ++consumed;
        } else {
            out.append(block);
        }
        rest = rest.substr(consumed);
    }
}

MenuFailure write_script_menus(bool install, Language language, const MenuPlaces& places) {
    std::lock_guard lock(menu_writers_mutex());
    const auto config = user_config_home();
    // Both home folders and the program's path are settled before anything is written, so a
    // failure in these steps changes nothing.
    if (!config)
        return std::string(kNoHomeFolder);
    const auto data = user_data_home();
    if (!data)
        return std::string(kNoHomeFolder);
    const auto program = current_program_text();
    if (program.error)
        return program.error;
    const bool english = language == Language::En;
    const auto items = install ? linux_menu_items(linux_menu_hidden_items()) : std::vector<LinuxMenuItem>{};

    const fs::path folder = *data / "nautilus" / "scripts" / "Kesra-ZIP";
    std::vector<std::pair<std::string, std::string>> scripts;
    for (const auto& item : items)
        scripts.emplace_back(script_name(menu_label(item, english)), script_text(item, program.text, english, folder));
    if (auto failed = write_nautilus(folder, scripts))
        return failed;
    // rmdir removes only an empty folder, so files the user put there keep it in place. The result
    // is ignored for that reason.
    if (!install)
        (void)::rmdir(folder.c_str());
    return write_thunar(*config, items, program.text, english, install, places);
}

} // namespace kesra::app
