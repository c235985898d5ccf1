// The file-manager menus and the open-with entry, each read back as its file manager reads it.
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "kesra/i18n.hpp"
#include "linux_menu/menu_install.hpp"
#include "linux_menu/menu_model.hpp"
#include "linux_menu/nemo_kde_menus.hpp"
#include "linux_menu/open_entry.hpp"
#include "linux_menu/script_menus.hpp"
#include "support/eventually.hpp"
#include "support/fake_notifications.hpp"
#include "support/file_bytes.hpp"
#include "support/menu_home.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using test::file_identity;
using test::file_mode;
using test::MenuHome;
using test::read_text;
using test::run_program;

// Selected files a shell or a file manager could take for something else.
const std::vector<std::string> kFiles = {"/tmp/a b.zip", "-rf", "/tmp/it's \"x\" $y.pdf"};

// Builds the argument list a menu entry must hand to the program after its name: the switch first,
// then kFiles in order. With "--extract" that is four words, and "-rf" has to come through as the
// third of them, unaltered.
std::vector<std::string> with_switch(std::string_view sw) {
    std::vector<std::string> args{std::string(sw)};
    args.insert(args.end(), kFiles.begin(), kFiles.end());
    return args;
}

// Every file below the folder with its identity: equal maps mean nothing was rewritten.
std::map<std::string, std::pair<ino_t, long>> tree_identities(const fs::path& root) {
    std::map<std::string, std::pair<ino_t, long>> out;
    // With an error code the iterator's constructor does not throw on a missing folder but gives
    // the end iterator, so a root that does not exist yields an empty map.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            out[it->path().lexically_relative(root).string()] = file_identity(it->path());
    return out;
}

// Searches the whole tree by name prefix. A root that cannot be opened also gives true, so the
// answer means something just where the folder is known to exist.
bool no_temporary_files(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().filename().string().starts_with(".kesra-zip-tmp"))
            return false;
    return true;
}

// Splits a command by GLib's shell rules: quotes and backslashes are undone, but $ and backquotes
// are not expanded. A command that cannot be split is recorded as a failure and gives an empty
// list, so callers that go on to use the first word check for empty before.
std::vector<std::string> parse_argv(const std::string& command) {
    gint argc = 0;
    gchar** argv = nullptr;
    GError* error = nullptr;
    std::vector<std::string> out;
    // GLib also refuses a command without any word in it, so an empty Exec or command text ends
    // here with a failure.
    if (!g_shell_parse_argv(command.c_str(), &argc, &argv, &error)) {
        ADD_FAILURE() << command << ": " << (error ? error->message : "");
        g_clear_error(&error);
        return out;
    }
    for (gint i = 0; i < argc; ++i)
        out.emplace_back(argv[i]);
    // The strings were copied into out, so GLib's array and the strings in it can be freed
    // together.
    g_strfreev(argv);
    return out;
}

// Puts each name in single quotes and joins them with blanks, so that parse_argv gets exactly
// kFiles back. A quote within a name closes the quoting and opens it again: it's becomes
// 'it'\''s'.
std::string shell_quoted_files() {
    std::string out;
    for (const auto& f : kFiles) {
        gchar* q = g_shell_quote(f.c_str());
        out += std::string(out.empty() ? "" : " ") + q;
        g_free(q);
    }
    return out;
}

// A desktop-entry Exec value with %F filled, split as a launcher splits it.
std::vector<std::string> exec_argv(std::string exec) {
    // The first %F is replaced as bare text by several quoted words, so it has to stand outside
    // quotes in the entry. A value without %F is a failure, but it is still split, which shows
    // what the command would have been.
    const auto at = exec.find("%F");
    EXPECT_NE(at, std::string::npos) << exec;
    if (at != std::string::npos)
        exec.replace(at, 2, shell_quoted_files());
    return parse_argv(exec);
}

struct KeyFile {
    GKeyFile* file = g_key_file_new();
    bool loaded = false;
    explicit KeyFile(const fs::path& p) {
        GError* error = nullptr;
        // Without the keep flag GLib drops translations that do not fit the current locale, and a
        // lookup of Name[ja] would fall back to the plain Name on an English machine.
        loaded = g_key_file_load_from_file(file, p.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, &error);
        if (!loaded)
            ADD_FAILURE() << p << ": " << (error ? error->message : "");
        g_clear_error(&error);
    }
    ~KeyFile() { g_key_file_free(file); }
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;
    std::string get(const char* group, const char* key, const char* locale = nullptr) const {
        gchar* v = locale ? g_key_file_get_locale_string(file, group, key, locale, nullptr)
                          : g_key_file_get_string(file, group, key, nullptr);
        std::string out = v ? v : "<none>";
        g_free(v);
        return out;
    }
};

// Evaluates an expression with xmllint, which also turns entities such as &amp; back into
// characters. The callers wrap their paths in string() or count(), so an absent action answers
// with an empty text or 0 and not with an error.
std::string xpath(const fs::path& file, const std::string& expr) {
    const auto r = run_program({"xmllint", "--xpath", expr, file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // xmllint ends its answer with a line feed.
    return r.out.ends_with('\n') ? r.out.substr(0, r.out.size() - 1) : r.out;
}

// What the machine's own desktop-file-validate says of the entry as written; nothing may be said.
std::string validator_complaints(const fs::path& entry) {
    // Output counts even when the status is 0, since the validator prints warnings and hints for
    // entries it accepts. The status is added on failure, so a failed run without any output does
    // not look like a pass.
    const auto validate = run_program({"desktop-file-validate", entry.string()});
    return validate.out + validate.err + (validate.status == 0 ? "" : " (status " + std::to_string(validate.status) + ")");
}

// The failure message carries the file's text beside xmllint's complaint, because the test home's
// file may be gone by the time the message is read.
void expect_well_formed(const fs::path& file) {
    const auto r = run_program({"xmllint", "--noout", file.string()});
    EXPECT_EQ(r.status, 0) << read_text(file) << r.err;
}

TEST(LinuxMenuModel, ItemsHiddenSlotAndStatus) {
    MenuHome home;
    const auto all = linux_menu_items({});
    ASSERT_EQ(all.size(), 7u);
    std::string ids;
    for (const auto& item : all)
        ids += std::string(item.id) + " ";
    // The order matters beyond display: hidden sets name items by their position here, and tests
    // pick items by index, 2 being extract and 4 list.
    EXPECT_EQ(ids, "compress compress-each extract identify list pdf-protect pdf-unprotect ");
    // One pattern for each of the eighteen extensions that the Nemo test reads back from the
    // extract action.
    EXPECT_EQ(all[2].selection.size(), 18u);
    // The second argument chooses the label's language, true for English and false for Japanese.
    EXPECT_EQ(menu_label(all[4], true), "Show contents with Kesra-ZIP");
    EXPECT_EQ(menu_label(all[4], false), "Kesra-ZIPで中身を確認");
    // Positions 0 and 2 take two items away. 7 lies past the last item, which is 6, so it removes
    // nothing: 7 - 2 = 5.
    EXPECT_EQ(linux_menu_items({0, 2, 7}).size(), 5u);

    // The answer tells whether the stored set changed. The empty set is the starting state, so
    // storing it again is no change; the same goes for {1, 7} the second time.
    EXPECT_FALSE(linux_menu_set_hidden({}));
    EXPECT_TRUE(linux_menu_set_hidden({1, 7}));
    EXPECT_FALSE(linux_menu_set_hidden({1, 7}));
    EXPECT_TRUE(linux_menu_set_hidden({1, 8}));
    // Numbers that stand for no menu item here are kept in the set, so 8 is read back as it was
    // stored.
    EXPECT_EQ(linux_menu_hidden_items(), (MenuHiddenSet{1, 8}));

    EXPECT_EQ(linux_menu_status(home.places), (ShellStatus{true, "linux", false, false, false, false}));
    // A package's menus under the system share folder: the user's menus count as there.
    fs::create_directories(home.places.system_share / "nemo/actions");
    std::ofstream(home.places.system_share / "nemo/actions/kesra-zip-compress.nemo_action") << "x";
    // The file's presence is enough: its content is a single x, which is no valid action, and the
    // status still reports the menus.
    EXPECT_EQ(linux_menu_status(home.places), (ShellStatus{true, "linux", true, true, false, true}));
}

TEST(LinuxMenuModel, FoldersAndProgramPath) {
    MenuHome home;
    // The XDG base directory rules have a relative path ignored and an empty value treated as
    // unset, so both fall back to the folder below HOME.
    home.set_env("XDG_DATA_HOME", "relative/share");
    EXPECT_EQ(user_data_home(), home.root() / "home/.local/share");
    home.set_env("XDG_DATA_HOME", "");
    EXPECT_EQ(user_data_home(), home.root() / "home/.local/share");
    home.set_env("XDG_CONFIG_HOME", "/elsewhere/cfg");
    EXPECT_EQ(user_config_home(), fs::path("/elsewhere/cfg"));

    // APPIMAGE is taken when it holds an absolute path to something that exists. The two cases
    // below each break one of these conditions, and the answer becomes the running binary, here
    // the test program itself.
    EXPECT_EQ(program_path(), home.program());
    home.set_env("APPIMAGE", "relative/Kesra-ZIP");
    EXPECT_EQ(program_path(), fs::read_symlink("/proc/self/exe"));
    home.set_env("APPIMAGE", (home.root() / "missing").string());
    EXPECT_EQ(program_path(), fs::read_symlink("/proc/self/exe"));
}

TEST(LinuxMenuModel, DesktopTexts) {
    struct Case {
        std::string in;
        std::string quoted;
    };
    // Two layers of escaping meet here. Within the quotes of an Exec argument a $ needs a
    // backslash, giving \$, and the key file then doubles that backslash, giving \\$. A backslash
    // in the path becomes two by the first layer and four by the second. A percent sign is doubled
    // because a single one starts a field code such as %F.
    for (const auto& c : std::vector<Case>{
             {"/opt/Kesra ZIP/app", "\"/opt/Kesra ZIP/app\""},
             {"/a\"b", "\"/a\\\\\"b\""},
             {"/a$b", "\"/a\\\\$b\""},
             {"/a`b", "\"/a\\\\`b\""},
             {"/a\\b", "\"/a\\\\\\\\b\""},
             {"/100%", "\"/100%%\""},
         })
        EXPECT_EQ(desktop_exec_quote(c.in), c.quoted) << c.in;
    // Backslash, line feed, tab and carriage return have escapes in a key file. The other control
    // characters have none and are dropped: 01, 7f and U+0085, which is the bytes c2 85. The
    // literal is cut after \x7f because the f that follows would be read as one more hex digit.
    EXPECT_EQ(desktop_escape("a\\b\nc\td\re\x01\x7f" "f\xc2\x85g"), "a\\\\b\\nc\\td\\refg");
    // The plain Name is the English text, which a reader falls back to for any language without a
    // line of its own.
    EXPECT_EQ(desktop_name_lines(TextId::text_menu_compress, NameLanguage::both),
              "Name=Compress with Kesra-ZIP\nName[ja]=Kesra-ZIPで圧縮\n");
    // Both quote characters are escaped too, so the result fits element text and attributes in
    // either kind of quotes.
    EXPECT_EQ(xml_escape("a&<>\"'"), "a&amp;&lt;&gt;&quot;&apos;");
}

TEST(LinuxMenuScripts, NautilusScriptsStartTheProgramWithTheSelectedFiles) {
    const Language lang = Language::En;
    MenuHome home;
    ASSERT_EQ(write_script_menus(true, lang, home.places), std::nullopt);
    const auto names = kesra::test::folder_names_if_any(home.scripts());
    // One script for each item and nothing else, so the loop below covers the whole folder.
    ASSERT_EQ(names.size(), 7u);
    for (const auto& item : linux_menu_items({})) {
        // Nautilus shows a script under its file name, so the label is the file name and there is
        // no other place for the text.
        const fs::path script = home.scripts() / menu_label(item, true);
        ASSERT_TRUE(fs::exists(script)) << script;
        // Nautilus offers files with the execute bit as scripts; one without it would not appear
        // in the menu.
        EXPECT_EQ(file_mode(script), 0755u);
        // Nautilus runs the script with the selected files as its arguments.
        std::vector<std::string> args{"/bin/sh", script.string()};
        args.insert(args.end(), kFiles.begin(), kFiles.end());
        const auto r = run_program(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The program in the test home writes down the arguments it was started with. Comparing
        // whole lists shows that blanks, quotes and the $ were neither split nor expanded on the
        // way through the script.
        EXPECT_EQ(home.recorded(), with_switch(item.switch_name)) << item.id;
    }
    // A file named like a switch arrives as a file.
    const auto r = run_program({"/bin/sh", (home.scripts() / "Extract with Kesra-ZIP").string(),
                                "--remove-shell-integration"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The switch comes first and decides what the program does, so what follows it is data even
    // when it spells a switch the program knows.
    EXPECT_EQ(home.recorded(), (std::vector<std::string>{"--extract", "--remove-shell-integration"}));
}

TEST(LinuxMenuScripts, ThunarCommandsStartTheProgramWithTheSelectedFiles) {
    const Language lang = Language::En;
    MenuHome home;
    ASSERT_EQ(write_script_menus(true, lang, home.places), std::nullopt);
    // Neither the user nor the system had a file: the built-in one with our actions.
    const std::string text = read_text(home.uca());
    ASSERT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n")) << text;
    EXPECT_TRUE(text.ends_with("</action>\n</actions>\n"));
    expect_well_formed(home.uca());
    for (const auto& item : linux_menu_items({})) {
        // The unique-id is what marks an action as ours. The path ends in a slash so that command
        // and name can be added to it below.
        const std::string at = "//action[unique-id='kesra-zip-" + std::string(item.id) + "']/";
        const auto command = xpath(home.uca(), "string(" + at + "command)");
        // The command comes back with its XML entities resolved, the form in which Thunar has it,
        // and is then split by shell quoting rules alone.
        auto argv = exec_argv(command);
        ASSERT_FALSE(argv.empty());
        // Thunar splits the command and runs it as it stands, with no shell of its own.
        fs::remove(home.record());
        const auto r = run_program(argv);
        ASSERT_EQ(r.status, 0) << command << r.err;
        // The record was removed before this run, so a command that started nothing cannot pass on
        // the arguments left by the item before it.
        EXPECT_EQ(home.recorded(), with_switch(item.switch_name)) << item.id;
        EXPECT_EQ(xpath(home.uca(), "string(" + at + "name)"), menu_label(item, true));
    }
    EXPECT_EQ(xpath(home.uca(), "string(//action[unique-id='kesra-zip-list']/patterns)"), "*.zip;*.7z;*.rar");
    // Thunar offers an action for folders when it has a directories element; two of the seven have
    // one.
    EXPECT_EQ(xpath(home.uca(), "count(//action[directories])"), "2");
}

// Once the program is gone (the package removed, the AppImage deleted) the menus it wrote for the
// user stay; each says so in a notification and on standard error, with how to remove the entry,
// instead of a shell's "not found".
TEST(LinuxMenuScripts, EntriesOfAGoneProgramSaySoAndHowToRemoveThem) {
    Language lang = Language::En;
    auto& session = test::DesktopSession::shared();
    // The entry is started with this session's environment further down, so that its notification
    // reaches the service the test sets up there.
    ASSERT_TRUE(session.ready()) << session.error();
    for (const bool english : {true, false}) {
        SCOPED_TRACE(english ? "English" : "Japanese");
        MenuHome home;
        lang = english ? Language::En : Language::Ja;
        ASSERT_EQ(write_script_menus(true, lang, home.places), std::nullopt);
        // The program goes after the menus were written and not before: with APPIMAGE pointing to
        // a missing file, program_path() would answer the test binary, and the menus would name a
        // program that exists.
        fs::remove(home.program());
        // Extract, by its place in the list. The item is copied out because the list it comes from
        // ends with this line.
        const auto item = linux_menu_items({})[2];
        const std::string program = home.program().string();
        const std::string script = (home.scripts() / menu_label(item, english)).string();
        const std::string command =
            xpath(home.uca(), "string(//action[unique-id='kesra-zip-" + std::string(item.id) + "']/command)");
        // The two entries differ in how they are started and in the removal advice they give; the
        // first sentence of the message is the same for both.
        struct Case {
            std::string name;
            std::vector<std::string> argv;
            std::string removal;
        };
        for (const auto& c : std::vector<Case>{
                 {"Nautilus", [&] {
                      std::vector<std::string> a{"/bin/sh", script};
                      a.insert(a.end(), kFiles.begin(), kFiles.end());
                      return a;
                  }(),
                  english ? "delete the folder " + home.scripts().string() + "."
                          : "フォルダー " + home.scripts().string() + " を削除してください。"},
                 {"Thunar", exec_argv(command),
                  english ? "in Thunar under Edit > Configure custom actions." : "「カスタムアクションの設定」"},
             }) {
            SCOPED_TRACE(c.name);
            // A service for each case, up before the entry runs, so that the single notification
            // counted below belongs to this case.
            test::FakeNotifications service(false);
            ASSERT_TRUE(service.ready()) << service.output();
            const auto r = run_program(c.argv, session.env());
            // The status a shell gives for a command it cannot find. A caller that looks at the
            // status still sees the failure, though the text is ours.
            EXPECT_EQ(r.status, 127);
            EXPECT_EQ(r.out, "");
            // The colon in the search is needed: our own English message contains "was not found."
            // with a full stop, and a search for the words alone would hit it.
            EXPECT_EQ(r.err.find("not found:"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("No such file"), std::string::npos) << r.err;
            const std::string gone = english ? "Kesra-ZIP is no longer installed: " + program + " was not found."
                                             : "Kesra-ZIPはインストールされていません（" + program + " が見つかりません）。";
            // The message has to stand first on standard error, so nothing a shell might print can
            // come before it.
            EXPECT_TRUE(r.err.starts_with(gone)) << r.err;
            EXPECT_NE(r.err.find(c.removal), std::string::npos) << r.err;
            const auto notes = service.notifies(1);
            ASSERT_EQ(notes.size(), 1u) << service.output();
            EXPECT_EQ(notes[0].value("summary", ""), "Kesra-ZIP");
            // Notification and standard error carry the same text; the one on standard error ends
            // with a line feed in addition.
            EXPECT_EQ(notes[0].value("body", "") + "\n", r.err);
        }
        EXPECT_FALSE(fs::exists(home.record()));
    }
}

// A Thunar file with what a rewrite through an XML parser would be likely to change: a comment,
// tabs, an empty line and an action on one line. It has two actions and ends in "</actions>" and a
// line feed, 11 characters, which the install test cuts off to compare what comes before.
const std::string kUserActions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<actions>\n"
    "<!-- my own -->\n"
    "<action>\n\t<icon>utilities-terminal</icon>\n\t<name>Open Terminal Here</name>\n"
    "\t<unique-id>1234-1</unique-id>\n\t<command>exo-open --launch TerminalEmulator %f</command>\n"
    "\t<patterns>*</patterns>\n\t<directories/>\n</action>\n"
    "\n"
    "<action><name>Other</name><unique-id>9</unique-id><command>true</command></action>\n"
    "</actions>\n";

TEST(LinuxMenuScripts, ThunarFileKeepsTheUsersActionsByteForByte) {
    const Language lang = Language::En;
    MenuHome home;
    fs::create_directories(home.uca().parent_path());
    std::ofstream(home.uca()) << kUserActions;
    ASSERT_EQ(write_script_menus(true, lang, home.places), std::nullopt);
    expect_well_formed(home.uca());
    const std::string installed = read_text(home.uca());
    // The user's two actions and our seven.
    EXPECT_EQ(xpath(home.uca(), "count(//action)"), "9");
    // Ours stand together directly before the last closing tag.
    EXPECT_TRUE(installed.starts_with(kUserActions.substr(0, kUserActions.size() - 11)));
    EXPECT_TRUE(installed.ends_with("</action>\n</actions>\n"));
    // A second install changes nothing; hiding an item rewrites the block in place.
    const auto before = file_identity(home.uca());
    ASSERT_EQ(write_script_menus(true, lang, home.places), std::nullopt);
    EXPECT_EQ(file_identity(home.uca()), before);
    // Two of our seven go and the user's two stay: 9 - 2 = 7.
    linux_menu_set_hidden({0, 1});
    ASSERT_EQ(write_script_menus(true, lang, home.places), std::nullopt);
    expect_well_formed(home.uca());
    EXPECT_EQ(xpath(home.uca(), "count(//action)"), "7");
    ASSERT_EQ(write_script_menus(false, lang, home.places), std::nullopt);
    expect_well_formed(home.uca());
    // Taking our block out gives back the exact text, the empty line between the user's actions
    // included.
    EXPECT_EQ(read_text(home.uca()), kUserActions);
    // The folder held nothing but our scripts. With a script of the user's in it, it stays, as the
    // test of foreign scripts shows.
    EXPECT_FALSE(fs::exists(home.scripts()));
    EXPECT_TRUE(no_temporary_files(home.config()));
}

TEST(LinuxMenuScripts, ThunarFilesLeftAlone) {
    const Language lang = Language::En;
    // An error of nullopt stands for a file that is passed over without a complaint. The call then
    // counts as done, and the rest of the menus are not held up by it.
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> error;
    };
    // The least that makes an action ours: a unique-id with our prefix.
    const std::string ours = "<action>\n\t<unique-id>kesra-zip-compress</unique-id>\n</action>\n";
    // The first two files have no sound place for a block, for want of a closing tag or because an
    // action is still open before it. In the third, the first opening action tag and the first
    // closing one enclose both our id and the sole "</actions>", so cutting out that stretch would
    // take the end of the list with it. In the fourth, the byte ff cannot occur in UTF-8.
    for (const auto& c : std::vector<Case>{
             {"no closing tag", "<actions>\n<action><unique-id>x</unique-id></action>\n", std::nullopt},
             {"unclosed action", "<actions>\n<action><unique-id>x</unique-id>\n</actions>\n", std::nullopt},
             {"only closing tag inside our block", "<actions>\n<action>\n</actions>\n" + ours, std::nullopt},
             {"not UTF-8", "<actions>\n<action><name>\xff</name></action>\n</actions>\n",
              "stream did not contain valid UTF-8"},
         }) {
        SCOPED_TRACE(c.name);
        MenuHome home;
        fs::create_directories(home.uca().parent_path());
        std::ofstream(home.uca()) << c.text;
        const auto before = file_identity(home.uca());
        // Install and removal must give the same answer, and the identity taken before shows that
        // the file was not even replaced by an equal one.
        EXPECT_EQ(write_script_menus(true, lang, home.places), c.error);
        EXPECT_EQ(read_text(home.uca()), c.text);
        EXPECT_EQ(file_identity(home.uca()), before);
        EXPECT_EQ(write_script_menus(false, lang, home.places), c.error);
        EXPECT_EQ(read_text(home.uca()), c.text);
    }
}

TEST(LinuxMenuScripts, ThunarTemplateAndRemovalWithoutFile) {
    const Language lang = Language::En;
    MenuHome home;
    // Removing never creates the file.
    ASSERT_EQ(write_script_menus(false, lang, home.places), std::nullopt);
    EXPECT_FALSE(fs::exists(home.uca()));
    // The folder above the file is not created either, so a removal on a machine without Thunar
    // leaves no trace of it.
    EXPECT_FALSE(fs::exists(home.uca().parent_path()));
    // The system's template is where an install starts.
    fs::create_directories(home.places.thunar_template.parent_path());
    std::ofstream(home.places.thunar_template) << kUserActions;
    ASSERT_EQ(write_script_menus(true, lang, home.places), std::nullopt);
    // The template's two actions are copied into the user's file and our seven added to them.
    EXPECT_EQ(xpath(home.uca(), "count(//action)"), "9");
    ASSERT_EQ(write_script_menus(false, lang, home.places), std::nullopt);
    // What came from the template now belongs to the user: the file stays with the template's text
    // and is not deleted.
    EXPECT_EQ(read_text(home.uca()), kUserActions);
}

TEST(LinuxMenuScripts, ForeignScriptsStayAndLanguageRenames) {
    Language lang = Language::En;
    MenuHome home;
    fs::create_directories(home.scripts());
    std::ofstream(home.scripts() / "mine.sh") << "#!/bin/sh\necho hello\n";
    // A script is known as ours by the marker comment inside it and not by its name. The marker
    // has to be found with CRLF line ends as well.
    std::ofstream(home.scripts() / "old-ours") << "#!/bin/sh\r\n# kesra-zip-menu: gone\r\n";
    // Japanese first, then English. The second write has to take away the seven scripts of the
    // first, since a new language means new file names and nothing gets overwritten.
    lang = Language::Ja;
    ASSERT_EQ(write_script_menus(true, lang, home.places), std::nullopt);
    EXPECT_TRUE(fs::exists(home.scripts() / "Kesra-ZIPで圧縮"));
    EXPECT_FALSE(fs::exists(home.scripts() / "old-ours"));
    lang = Language::En;
    ASSERT_EQ(write_script_menus(true, lang, home.places), std::nullopt);
    auto names = kesra::test::folder_names_if_any(home.scripts());
    // Our seven and the user's mine.sh.
    EXPECT_EQ(names.size(), 8u);
    // This label has an apostrophe, so it also shows that the text survives as a file name and,
    // escaped, in Thunar's XML.
    EXPECT_TRUE(fs::exists(home.scripts() / "Remove a PDF's password with Kesra-ZIP"));
    EXPECT_FALSE(fs::exists(home.scripts() / "Kesra-ZIPで圧縮"));
    EXPECT_EQ(xpath(home.uca(), "string(//action[unique-id='kesra-zip-pdf-unprotect']/name)"),
              "Remove a PDF's password with Kesra-ZIP");
    ASSERT_EQ(write_script_menus(false, lang, home.places), std::nullopt);
    EXPECT_EQ(kesra::test::folder_names_if_any(home.scripts()), std::vector<std::string>{"mine.sh"});
}

TEST(LinuxMenuNemoKde, FilesReadBackThroughKeyFiles) {
    MenuHome home;
    const auto program = home.program().string();
    ASSERT_EQ(write_nemo_kde_menus(home.data(), program, NameLanguage::english, {}, true, true), std::nullopt);
    // Seven actions and the marker. The marker exists once, in the Nemo folder, so KDE's folder
    // has seven files.
    EXPECT_EQ(kesra::test::folder_names_if_any(home.nemo()).size(), 8u);
    EXPECT_EQ(kesra::test::folder_names_if_any(home.kde()).size(), 7u);
    for (const auto& item : linux_menu_items({})) {
        SCOPED_TRACE(std::string(item.id));
        const auto nemo = home.nemo() / ("kesra-zip-" + std::string(item.id) + ".nemo_action");
        KeyFile action(nemo);
        EXPECT_EQ(action.get("Nemo Action", "Name"), menu_label(item, true));
        // Tells Nemo to put each path it fills in for %F in double quotes, so that a name with a
        // blank stays one argument.
        EXPECT_EQ(action.get("Nemo Action", "Quote"), "double");
        // Two readers undo the two layers of escaping: the key file its doubled backslashes, then
        // the shell split the quotes around the program. What is left must be the plain path, the
        // switch and the files.
        auto argv = exec_argv(action.get("Nemo Action", "Exec"));
        ASSERT_FALSE(argv.empty());
        EXPECT_EQ(argv.front(), program);
        argv.erase(argv.begin());
        EXPECT_EQ(argv, with_switch(item.switch_name));

        const auto kde = home.kde() / ("kesra-zip-" + std::string(item.id) + ".desktop");
        // KDE expects the execute bit on a service menu in the user's own folder before it will
        // run its actions.
        EXPECT_EQ(file_mode(kde), 0755u);
        KeyFile menu(kde);
        EXPECT_EQ(menu.get("Desktop Action run", "Name"), menu_label(item, true));
        argv = exec_argv(menu.get("Desktop Action run", "Exec"));
        ASSERT_FALSE(argv.empty());
        EXPECT_EQ(argv.front(), program);
    }
    // KDE's all/allfiles stands for files of any type without folders, while all/all takes in
    // folders too; so compress is offered on a folder and identify is not.
    EXPECT_EQ(KeyFile(home.kde() / "kesra-zip-identify.desktop").get("Desktop Entry", "MimeType"), "all/allfiles;");
    EXPECT_EQ(KeyFile(home.kde() / "kesra-zip-compress.desktop").get("Desktop Entry", "MimeType"), "all/all;");
    // Four types for three formats, because RAR archives go by two type names.
    EXPECT_EQ(KeyFile(home.kde() / "kesra-zip-list.desktop").get("Desktop Entry", "MimeType"),
              "application/zip;application/x-7z-compressed;application/vnd.rar;application/x-rar;");
    gsize n = 0;
    KeyFile extract(home.kde() / "kesra-zip-extract.desktop");
    // The list is read for its length alone. With the key missing, n stays 0 and the comparison
    // fails; freeing a null list does nothing.
    gchar** types = g_key_file_get_string_list(extract.file, "Desktop Entry", "MimeType", &n, nullptr);
    g_strfreev(types);
    EXPECT_EQ(n, 19u);
    EXPECT_EQ(KeyFile(home.nemo() / "kesra-zip-extract.nemo_action").get("Nemo Action", "Extensions"),
              "zip;7z;rar;tar;gz;tgz;bz2;tbz;tbz2;xz;txz;zst;tzst;cab;iso;lzh;lha;arj;");
    // The marker holds the start of an Exec line, up to the blank after the quoted program. It
    // records which copy of the program wrote the menus, and menus_point_here() tells our menus
    // from those of another path.
    EXPECT_EQ(read_text(home.nemo() / "kesra-zip-menu.on"), "Exec=" + desktop_exec_quote(program) + " \n");
    EXPECT_TRUE(menus_point_here(home.data(), program));
    EXPECT_FALSE(menus_point_here(home.data(), "/usr/bin/Kesra-ZIP"));
}

TEST(LinuxMenuNemoKde, OwnFilesOnlyAreRemoved) {
    MenuHome home;
    fs::create_directories(home.nemo());
    // Our prefix, but no item of today's list, so a write has to clear it away. The file below has
    // the name in the middle and not at the start, and must stay.
    std::ofstream(home.nemo() / "kesra-zip-old.nemo_action") << "x";
    std::ofstream(home.nemo() / "my-kesra-zip.nemo_action") << "x";
    // Hides positions 0 to 6, which is the whole list, while the menus as such stay switched on.
    ASSERT_EQ(write_nemo_kde_menus(home.data(), "/p", NameLanguage::both, {0, 1, 2, 3, 4, 5, 6}, true, true),
              std::nullopt);
    // All hidden: the folder and marker stay, no action, no KDE folder.
    EXPECT_EQ(kesra::test::folder_names_if_any(home.nemo()),
              (std::vector<std::string>{"kesra-zip-menu.on", "my-kesra-zip.nemo_action"}));
    EXPECT_FALSE(fs::exists(home.kde()));
    ASSERT_EQ(write_nemo_kde_menus(home.data(), "/p", NameLanguage::both, {}, true, true), std::nullopt);
    // Removing takes the marker even when it names another program.
    ASSERT_EQ(write_nemo_kde_menus(home.data(), "/other", NameLanguage::both, {}, false, false), std::nullopt);
    EXPECT_EQ(kesra::test::folder_names_if_any(home.nemo()), std::vector<std::string>{"my-kesra-zip.nemo_action"});
    EXPECT_TRUE(kesra::test::folder_names_if_any(home.kde()).empty());
}

TEST(LinuxMenuOpenEntry, EntryLaunchesAndValidates) {
    Language lang = Language::En;
    MenuHome home;
    const auto answer = linux_set_associations(true, lang, home.places);
    ASSERT_TRUE(answer.ok()) << *answer.error;
    EXPECT_TRUE(answer.status.associations);
    EXPECT_EQ(validator_complaints(home.entry()), "");
    KeyFile entry(home.entry());
    EXPECT_EQ(entry.get("Desktop Entry", "Name"), "Archive (Kesra-ZIP)");
    // Asking for Japanese gives the English text, so the entry has no Japanese line of its own:
    // the name is written in the one language in use.
    EXPECT_EQ(entry.get("Desktop Entry", "Name", "ja"), "Archive (Kesra-ZIP)");

    std::vector<std::string> args{"gio", "launch", home.entry().string()};
    args.insert(args.end(), {"/tmp/a b.zip", "/tmp/it's \"x\" $y.zip"});
    // The wait below ends as soon as a record exists, so one left from before would end it at
    // once.
    fs::remove(home.record());
    const auto r = run_program(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // gio leaves the program running; its record appears whole, by a rename.
    test::eventually([&] { return fs::exists(home.record()); });
    // Both files arrive in one start of the program, as %F asks for, and not in one start for each
    // file.
    EXPECT_EQ(home.recorded(), (std::vector<std::string>{"--extract", "/tmp/a b.zip", "/tmp/it's \"x\" $y.zip"}));

    // The real database: the four types, and the entry as the default for ZIP archives.
    const std::string cache = read_text(home.data() / "applications/mimeinfo.cache");
    for (const char* type : {"application/zip=", "application/x-7z-compressed=", "application/vnd.rar=",
                             "application/x-rar="})
        EXPECT_NE(cache.find(std::string(type) + "kesra-zip-open.desktop;"), std::string::npos) << type;
    const auto query = run_program({"xdg-mime", "query", "default", "application/zip"});
    EXPECT_EQ(query.out, "kesra-zip-open.desktop\n") << query.err;

    lang = Language::Ja;
    ASSERT_TRUE(linux_set_associations(true, lang, home.places).ok());
    // The language change replaces the name; an English line left beside the Japanese one would be
    // found here.
    EXPECT_EQ(read_text(home.entry()).find("Name=Archive"), std::string::npos);
    EXPECT_EQ(KeyFile(home.entry()).get("Desktop Entry", "Name"), "圧縮ファイル（Kesra-ZIP）");
    lang = Language::En;

    const auto off = linux_set_associations(false, lang, home.places);
    ASSERT_TRUE(off.ok());
    EXPECT_FALSE(off.status.associations);
    EXPECT_FALSE(fs::exists(home.entry()));
}

TEST(LinuxMenuOpenEntry, DatabaseToolRunsEachTimeAndFileIsWrittenOnce) {
    const Language lang = Language::En;
    MenuHome home;
    const fs::path bin = home.root() / "bin";
    fs::create_directories(bin);
    // A tool of our own under the real one's name. It logs the folder it is given, one line for
    // each run, and writes to both outputs, which must not make the call fail.
    std::ofstream(bin / "update-desktop-database")
        << "#!/bin/sh\necho \"$1\" >> '" << (home.root() / "udd.log").string() << "'\necho noise; echo noise >&2\n";
    fs::permissions(bin / "update-desktop-database", fs::perms(0755));
    // Our folder comes first in the search path, so this tool is found before an installed one;
    // the system folders stay for the programs it needs.
    home.set_env("PATH", bin.string() + ":/usr/bin:/bin");

    ASSERT_TRUE(linux_set_associations(true, lang, home.places).ok());
    const auto first = file_identity(home.entry());
    ASSERT_TRUE(linux_set_associations(true, lang, home.places).ok());
    // The entry was not written a second time, though the tool ran again, as the log shows.
    EXPECT_EQ(file_identity(home.entry()), first);
    ASSERT_TRUE(linux_set_associations(false, lang, home.places).ok());
    ASSERT_TRUE(linux_set_associations(false, lang, home.places).ok());
    const std::string apps = (home.data() / "applications").string() + "\n";
    // Two calls to switch on and two to switch off, four lines in all. The last call found no
    // entry to remove and ran the tool all the same.
    EXPECT_EQ(read_text(home.root() / "udd.log"), apps + apps + apps + apps);

    // Under a system-wide installation nothing is written or run.
    fs::create_directories(home.places.system_share / "nemo/actions");
    // An empty marker in the system share folder is enough to count as a system-wide installation.
    std::ofstream(home.places.system_share / "nemo/actions/kesra-zip-menu.on") << "";
    const auto managed = linux_set_associations(true, lang, home.places);
    ASSERT_TRUE(managed.ok());
    // The status answers for the system's entry, so it is true although the user has none.
    EXPECT_TRUE(managed.status.associations);
    EXPECT_FALSE(fs::exists(home.entry()));
    EXPECT_EQ(read_text(home.root() / "udd.log"), apps + apps + apps + apps);
}

TEST(LinuxMenuInstall, HiddenItemsTable) {
    const Language lang = Language::En;
    // The counts expected in each file manager's place once the set is hidden. The Nemo count is
    // one above the others in every row because the marker is never hidden.
    struct Case {
        std::string name;
        MenuHiddenSet hidden;
        std::size_t scripts;
        std::size_t actions; // Thunar
        std::size_t nemo;    // with the marker
        std::size_t kde;
    };
    // Position 7 is past the last menu item, so hiding it must change nothing. Hiding 5 and 6
    // leaves 7 - 2 = 5 items and, with the marker, 6 files for Nemo.
    for (const auto& c : std::vector<Case>{
             {"nothing hidden", {}, 7, 7, 8, 7},
             {"a drop target only", {7}, 7, 7, 8, 7},
             {"the PDF items", {5, 6}, 5, 5, 6, 5},
             {"all hidden", {0, 1, 2, 3, 4, 5, 6}, 0, 0, 1, 0},
         }) {
        SCOPED_TRACE(c.name);
        MenuHome home;
        // Writes the full menus first, so that the second write has files to take away and not
        // just fewer to create.
        ASSERT_TRUE(write_linux_menus(true, lang, home.places).ok());
        const auto before = tree_identities(home.root() / "home");
        linux_menu_set_hidden(c.hidden);
        const auto answer = write_linux_menus(true, lang, home.places);
        ASSERT_TRUE(answer.ok()) << *answer.error;
        // True in the last row as well: with no item left, the menus still count as switched on.
        EXPECT_TRUE(answer.status.classic_menu);
        EXPECT_EQ(kesra::test::folder_names_if_any(home.scripts()).size(), c.scripts);
        // With everything hidden the count is 0, but the file must still be there and parse, or
        // xmllint would fail.
        EXPECT_EQ(xpath(home.uca(), "count(//action)"), std::to_string(c.actions));
        EXPECT_EQ(kesra::test::folder_names_if_any(home.nemo()).size(), c.nemo);
        EXPECT_EQ(kesra::test::folder_names_if_any(home.kde()).size(), c.kde);
        // These two sets hide no menu item, so the second write must leave the files in place
        // without replacing them, even by equal ones.
        if (c.hidden.empty() || c.hidden == MenuHiddenSet{7}) {
            EXPECT_EQ(tree_identities(home.root() / "home"), before);
        }
        const auto off = write_linux_menus(false, lang, home.places);
        ASSERT_TRUE(off.ok());
        EXPECT_FALSE(off.status.classic_menu);
        EXPECT_FALSE(fs::exists(home.scripts()));
        // Only the note that the user removed them.
        EXPECT_EQ(kesra::test::folder_names_if_any(home.nemo()), std::vector<std::string>{"kesra-zip-menu.off"});
        EXPECT_TRUE(kesra::test::folder_names_if_any(home.kde()).empty());
    }
}

TEST(LinuxMenuInstall, ManagedInstallTouchesOnlyScriptMenus) {
    const Language lang = Language::En;
    MenuHome home;
    fs::create_directories(home.places.system_share / "nemo/actions");
    std::ofstream(home.places.system_share / "nemo/actions/kesra-zip-menu.on") << "";
    const auto answer = write_linux_menus(true, lang, home.places);
    ASSERT_TRUE(answer.ok());
    // The same status as with a package's menus alone: the user's script menus do not show in it.
    EXPECT_EQ(answer.status, (ShellStatus{true, "linux", true, true, false, true}));
    EXPECT_EQ(kesra::test::folder_names_if_any(home.scripts()).size(), 7u);
    EXPECT_TRUE(fs::exists(home.uca()));
    // Nemo and KDE read the system share folder, so copies for the user would show the items
    // twice. Nautilus scripts and Thunar's actions live in the user's own folders, where a package
    // has none.
    EXPECT_FALSE(fs::exists(home.nemo()));
    EXPECT_FALSE(fs::exists(home.kde()));
    // The refresh of a managed installation writes the script menus again.
    fs::remove_all(home.scripts());
    linux_menu_refresh(lang, home.places);
    EXPECT_EQ(kesra::test::folder_names_if_any(home.scripts()).size(), 7u);
    // Until the user removes them (--remove-shell-integration, or the switch in the settings):
    // then no later start writes them again, until the user turns them on.
    ASSERT_TRUE(write_linux_menus(false, lang, home.places).ok());
    EXPECT_FALSE(fs::exists(home.scripts()));
    // The removal is remembered. Without that, a refresh could not tell menus the user took away
    // from menus that were lost, as the scripts deleted by hand above were.
    EXPECT_TRUE(linux_menus_removed());
    linux_menu_refresh(lang, home.places);
    EXPECT_FALSE(fs::exists(home.scripts()));
    // Thunar's file may remain after a removal, but then without an action of ours in it.
    EXPECT_FALSE(fs::exists(home.uca()) && read_text(home.uca()).find("kesra-zip-") != std::string::npos);
    ASSERT_TRUE(write_linux_menus(true, lang, home.places).ok());
    // Switching on clears the memory of the removal, so the refresh repairs missing scripts again.
    EXPECT_FALSE(linux_menus_removed());
    fs::remove_all(home.scripts());
    linux_menu_refresh(lang, home.places);
    EXPECT_EQ(kesra::test::folder_names_if_any(home.scripts()).size(), 7u);
}

TEST(LinuxMenuInstall, RefreshAndRewriteFollowOnlyOurMenus) {
    Language lang = Language::En;
    MenuHome home;
    // Nothing installed: neither writes anything.
    linux_menu_rewrite(lang, home.places);
    linux_menu_refresh(lang, home.places);
    // Neither folder was even created, so a start of the program leaves no trace with a user who
    // has no menus.
    EXPECT_FALSE(fs::exists(home.data()));
    EXPECT_FALSE(fs::exists(home.config()));

    // Menus of another copy of the program are left alone.
    ASSERT_EQ(write_nemo_kde_menus(home.data(), "/opt/other/Kesra-ZIP", NameLanguage::english, {}, true, true),
              std::nullopt);
    const auto other = tree_identities(home.data());
    // The change of language gives the refresh something to rewrite; that it does not is due to
    // the marker, which names another program.
    lang = Language::Ja;
    linux_menu_refresh(lang, home.places);
    EXPECT_EQ(tree_identities(home.data()), other);
    EXPECT_FALSE(fs::exists(home.uca()));
    // An explicit removal does not ask whose menus they are. It clears the other copy's files, so
    // the part below starts without them.
    ASSERT_TRUE(write_linux_menus(false, lang, home.places).ok());

    // Ours follow the language, the open-with entry with them.
    lang = Language::En;
    ASSERT_TRUE(write_linux_menus(true, lang, home.places).ok());
    ASSERT_TRUE(linux_set_associations(true, lang, home.places).ok());
    lang = Language::Ja;
    linux_menu_refresh(lang, home.places);
    EXPECT_TRUE(fs::exists(home.scripts() / "Kesra-ZIPで圧縮"));
    EXPECT_EQ(KeyFile(home.nemo() / "kesra-zip-compress.nemo_action").get("Nemo Action", "Name"), "Kesra-ZIPで圧縮");
    EXPECT_EQ(KeyFile(home.entry()).get("Desktop Entry", "Name"), "圧縮ファイル（Kesra-ZIP）");
    // A rewrite follows the hidden items.
    linux_menu_set_hidden({0});
    // The language is unchanged here and item 0 is hidden, so compress goes from both places and 7
    // - 1 = 6 scripts are left.
    linux_menu_rewrite(lang, home.places);
    EXPECT_FALSE(fs::exists(home.nemo() / "kesra-zip-compress.nemo_action"));
    EXPECT_EQ(kesra::test::folder_names_if_any(home.scripts()).size(), 6u);
}

TEST(LinuxMenuInstall, ConcurrentWritersLeaveWholeFiles) {
    const Language lang = Language::En;
    MenuHome home;
    std::atomic<bool> done{false};
    // Refreshes without a pause on the same home, so its reads and writes fall between those of
    // the loop below.
    std::thread refresher([&] {
        while (!done)
            linux_menu_refresh(lang, home.places);
    });
    // Even numbers switch the menus on and odd ones off. The last is 99, so the loop ends with
    // them off, and the write after it sets the state the checks expect.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(write_linux_menus(i % 2 == 0, lang, home.places).ok());
    ASSERT_TRUE(write_linux_menus(true, lang, home.places).ok());
    // The last write still runs against the refresher. The checks wait for the join, so that no
    // file changes while they read.
    done = true;
    refresher.join();
    expect_well_formed(home.uca());
    EXPECT_EQ(xpath(home.uca(), "count(//action)"), "7");
    EXPECT_EQ(kesra::test::folder_names_if_any(home.scripts()).size(), 7u);
    // The marker is left out because it is no key file: it has an Exec line without a group above
    // it, which GLib refuses.
    for (const auto& name : kesra::test::folder_names_if_any(home.nemo()))
        if (name != "kesra-zip-menu.on") {
            EXPECT_TRUE(KeyFile(home.nemo() / name).loaded);
        }
    EXPECT_TRUE(no_temporary_files(home.root()));
}

TEST(LinuxMenuInstall, UnwritableProgramPathAndFailures) {
    const Language lang = Language::En;
    MenuHome home;
    // A name ending in the single byte e9, which is not valid UTF-8. The file has to exist, or
    // APPIMAGE would be passed over for the test binary's own path.
    const fs::path odd = home.root() / "caf\xe9";
    std::ofstream(odd) << "";
    home.set_env("APPIMAGE", odd.string());
    const auto answer = write_linux_menus(true, lang, home.places);
    ASSERT_FALSE(answer.ok());
    // The message has to be valid text itself, so the byte e9 is shown as U+FFFD, the bytes ef bf
    // bd.
    EXPECT_EQ(*answer.error, "the program path cannot be written into a menu entry: " + home.root().string() +
                                 "/caf\xef\xbf\xbd");
    EXPECT_FALSE(linux_set_associations(true, lang, home.places).ok());
    // The path is judged before anything is written, so the refusal leaves neither folder behind.
    EXPECT_FALSE(fs::exists(home.data()));
    EXPECT_FALSE(fs::exists(home.config()));

    // A folder that cannot be written: the system's text.
    home.set_env("APPIMAGE", home.program().string());
    fs::create_directories(home.data());
    fs::permissions(home.data(), fs::perms(0555));
    const auto denied = write_linux_menus(true, lang, home.places);
    // The permission is given back before the checks, since a failed one leaves the test at once
    // and the folder could then not be cleaned up.
    fs::permissions(home.data(), fs::perms(0755));
    // Root may write in spite of the permission bits, so under root there is no refusal to look
    // for.
    if (::geteuid() != 0) {
        ASSERT_FALSE(denied.ok());
        EXPECT_EQ(*denied.error, "Permission denied (os error 13)");
    }
}

} // namespace
} // namespace kesra::app

namespace kesra::app {
namespace {

// The built program, started as a package script starts it: nothing of this environment but the
// private home. The program's own path is then its path in the build tree.
class LinuxMenuProgram : public ::testing::Test {
protected:
    // With no XDG variables for the home folders, the program falls back to the places below HOME,
    // the same ones that home's accessors name. That is why the tests can look for its files
    // there.
    test::RunOutput run(const std::vector<std::string>& switches) {
        std::vector<std::string> args{"env", "-i", "HOME=" + (home.root() / "home").string(),
                                      "PATH=/usr/bin:/bin", "XDG_DATA_DIRS="};
        // env takes the first word that is no assignment as the command, so the program has to
        // follow the variables, and its switches come last.
        args.push_back(KESRA_DESKTOP_APP);
        args.insert(args.end(), switches.begin(), switches.end());
        return test::run_program(args);
    }
    test::MenuHome home;
};

TEST_F(LinuxMenuProgram, RegisterAndUnregisterSwitches) {
    fs::create_directories(home.uca().parent_path());
    std::ofstream(home.uca()) << kUserActions;
    auto r = run({"--register-linux-menu"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(kesra::test::folder_names_if_any(home.scripts()).size(), 7u);
    expect_well_formed(home.uca());
    EXPECT_EQ(xpath(home.uca(), "count(//action)"), "9");
    // The quotes belong to the Exec value and not to the key file, so they are still there after
    // reading. The path is that of the build tree, where this program runs.
    EXPECT_EQ(KeyFile(home.entry()).get("Desktop Entry", "Exec"),
              "\"" + std::string(KESRA_DESKTOP_APP) + "\" --extract %F");
    EXPECT_NE(read_text(home.data() / "applications/mimeinfo.cache").find("kesra-zip-open.desktop"),
              std::string::npos);
    // A file named like a switch, chosen in Nautilus, reaches the program as a file: the program
    // is started by the script with --compress first.
    const auto script = read_text(home.scripts() / "Compress with Kesra-ZIP");
    // "$@" in quotes hands on each selected file as one argument; without the quotes the shell
    // would split names at blanks.
    EXPECT_NE(script.find("exec \"$program\" --compress \"$@\""), std::string::npos) << script;

    r = run({"--unregister-linux-menu"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The user had this file before the menus came, so it has to be back to the last byte.
    EXPECT_EQ(read_text(home.uca()), kUserActions);
    EXPECT_FALSE(fs::exists(home.scripts()));
    EXPECT_FALSE(fs::exists(home.entry()));
    // Only the note that the user removed them, so that no start writes them again.
    for (const auto& folder : {home.nemo(), home.kde(), home.data() / "applications"})
        for (const auto& name : kesra::test::folder_names_if_any(folder))
            EXPECT_TRUE(!name.starts_with("kesra-zip-") || folder / name == home.nemo() / "kesra-zip-menu.off")
                << folder / name;
}

TEST_F(LinuxMenuProgram, PackageMenusSwitch) {
    // Stands for the share folder of a package being built; the program lays out the file
    // managers' folders below it.
    const fs::path pkg = home.root() / "pkg";
    auto r = run({"--write-linux-menu", pkg.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Seven and not eight: a package gets no separate marker file.
    EXPECT_EQ(kesra::test::folder_names_if_any(pkg / "nemo/actions").size(), 7u);
    EXPECT_EQ(kesra::test::folder_names_if_any(pkg / "kio/servicemenus").size(), 7u);
    for (const auto& item : linux_menu_items({})) {
        KeyFile action(pkg / "nemo/actions" / ("kesra-zip-" + std::string(item.id) + ".nemo_action"));
        EXPECT_EQ(action.get("Nemo Action", "Name"), menu_label(item, true));
        // A package does not know its users' language, so its files hold both names, unlike the
        // menus written for one user.
        EXPECT_EQ(action.get("Nemo Action", "Name", "ja"), menu_label(item, false));
        // The path is where the package will put the program, not where it ran from to write these
        // files.
        EXPECT_EQ(action.get("Nemo Action", "Exec"), "\"/usr/bin/Kesra-ZIP\" " + std::string(item.switch_name) + " %F");
    }
    KeyFile entry(pkg / "applications/kesra-zip-open.desktop");
    EXPECT_EQ(entry.get("Desktop Entry", "Name", "ja"), "圧縮ファイル（Kesra-ZIP）");
    // A package's marker is the compress action alone.
    EXPECT_TRUE(linux_menu_marker_present(pkg));
    EXPECT_FALSE(fs::exists(pkg / "nemo/actions/kesra-zip-menu.on"));
    // Writing for a package leaves the home of the user who builds it alone.
    EXPECT_FALSE(fs::exists(home.data()));

    r = run({"--write-linux-menu"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kesra-zip: --write-linux-menu needs a folder\n");
}

TEST_F(LinuxMenuProgram, JapaneseSettingsNameTheMenusInJapanese) {
    // The settings of the program's data folder decide the language of a switch run.
    fs::create_directories(home.root() / "home/.local/share/kesra-zip");
    // run() clears the environment, so there is no LANG, and the names come out in English.
    const auto r0 = run({"--register-linux-menu"});
    ASSERT_EQ(r0.status, 0) << r0.err;
    EXPECT_TRUE(fs::exists(home.scripts() / "Compress with Kesra-ZIP"));
    (void)run({"--unregister-linux-menu"});
    // Built by hand because run() has no way to pass a variable on. LANG is the one thing added to
    // what it sets.
    std::vector<std::string> args{"env", "-i", "HOME=" + (home.root() / "home").string(), "PATH=/usr/bin:/bin",
                                  "LANG=ja_JP.UTF-8", "XDG_DATA_DIRS=", KESRA_DESKTOP_APP, "--register-linux-menu"};
    const auto r = test::run_program(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(home.scripts() / "Kesra-ZIPで圧縮"));
}

} // namespace
} // namespace kesra::app

namespace kesra::app {
namespace {

TEST(LinuxMenuInstallTree, InstalledTreeHoldsWhatTheMenusName) {
    test::TempDir dest;
    // The program lies one folder below the top of the build tree, so two steps up from its path
    // lead to the folder that cmake installs from.
    const fs::path build = fs::path(KESRA_DESKTOP_APP).parent_path().parent_path();
    // DESTDIR goes in front of the prefix, so the files land below the temporary folder while
    // paths written into them still start with /usr. The real /usr is not touched.
    const auto r = test::run_program({"env", "DESTDIR=" + dest.path().string(), "cmake", "--install", build.string(),
                                      "--prefix", "/usr"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const fs::path usr = dest / "usr";
    for (const char* rel : {"bin/Kesra-ZIP", "bin/kesra-zip-cli", "share/man/man1/kesra-zip-cli.1.gz",
                            "share/applications/kesra-zip-open.desktop", "share/icons/hicolor/256x256/apps/Kesra-ZIP.png"})
        EXPECT_TRUE(fs::is_regular_file(usr / rel)) << rel;
    // The three execute bits are checked together, so the program can be started by users other
    // than its owner.
    EXPECT_EQ(test::file_mode(usr / "bin/Kesra-ZIP") & 0111, 0111u);
    const fs::path entry = usr / "share/applications/kesra-zip-open.desktop";
    // The packaged entry is the one the program writes for a package.
    EXPECT_EQ(read_text(entry), open_desktop_entry_text("/usr/bin/Kesra-ZIP", NameLanguage::both));
    EXPECT_EQ(validator_complaints(entry), "");
}

} // namespace
} // namespace kesra::app
