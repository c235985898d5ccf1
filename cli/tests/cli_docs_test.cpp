// docs/cli.md and the man page kesra-zip-cli.1 against the command tree and the error table: every
// command with its about text, every argument with its help, every pair that cannot be combined,
// and every exit status, and nothing in the pages that the program does not have.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kesra/error.hpp"
#include "main/command_tree.hpp"
#include "output_capture.hpp"
#include "support/file_bytes.hpp"

using namespace kesra;
using namespace kesra::cli;

namespace {

// Loads the Markdown page and the man page into the same Page shape, then checks each against the
// command tree and the error table in both directions. Each loader strips its own markup, so the
// later checks can search for plain substrings, and what still differs between the formats travels
// in Page as a function and a regex. expect_page_matches_tree looks up one section per command of
// the walked tree, and expect_page_matches_error_table compares the exit rows with the error
// codes.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty: it would be found at every position and the loop
    // would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Code spans are left out on both sides: the pages set names in them, and some help texts do.
std::string plain(std::string_view text) {
    return replace_all(std::string(text), "`", "");
}

// One page read as plain lines, split into the section of each command and the exit statuses.
struct Page {
    std::string name;
    // A heading creates its entry even when no line follows it, so an empty section still counts
    // as present.
    std::map<std::string, std::vector<std::string>> commands; // "pdf encrypt" -> its lines
    // Kept unfiltered, with prose and table rulers; exit_row picks out the rows that count.
    std::vector<std::string> exit_lines;
    // The part of a line that names arguments (a table's first cell, a man tag), else empty.
    std::function<std::string(const std::string&)> argument_names;
    std::regex exit_row; // status in group 1, code in group 2
};

Page markdown_page() {
    // Gives "| --name" for the row "| --name | text |". Options mentioned in later cells are left
    // out, because a help text may refer to an option of another command.
    auto first_cell = [](const std::string& l) {
        return l.starts_with("| -") ? l.substr(0, l.find(" | ", 2)) : std::string();
    };
    Page page{"docs/cli.md", {}, {}, first_cell, std::regex(R"(^\| (\d+) \| ([A-Z_]+) \|)")};
    std::string text = test::read_file(std::string(KESRA_SOURCE_DIR) + "/docs/cli.md");
    text = replace_all(plain(text), "**", "");
    // shown() writes a positional as "<QUERY>", so the escaped brackets must be decoded before the
    // searches.
    text = replace_all(replace_all(text, "&lt;", "<"), "&gt;", ">");
    // Points at the section being filled; null drops the line. Adding a section to the map does
    // not move the others, so the pointer stays valid.
    std::vector<std::string>* into = nullptr;
    for (const std::string& line : test::lines_of(text)) {
        // "### " does not start with "## ", so a third-level heading of another kind stays in the
        // section as a line. The exit status heading must be tested before the general "## " case,
        // which would otherwise drop its rows.
        if (line.starts_with("### kesra-zip-cli "))
            into = &page.commands[line.substr(std::string_view("### kesra-zip-cli ").size())];
        else if (line == "## Exit status")
            into = &page.exit_lines;
        else if (line.starts_with("## "))
            into = nullptr;
        else if (into)
            into->push_back(line);
    }
    return page;
}

Page man_page() {
    // argument_names stays null here, since it needs the tags that the loop below collects.
    Page page{"docs/kesra-zip-cli.1", {}, {}, nullptr, std::regex(R"(^(\d+) ([A-Z_]+)$)")};
    std::string text = test::read_file(std::string(KESRA_SOURCE_DIR) + "/docs/kesra-zip-cli.1");
    text = plain(text);
    for (const auto* font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&"})
        text = replace_all(text, font, "");
    // "\e" is decoded last. Done first, the backslash it leaves could join the next character into
    // a new escape: "\e-" would become "\-" and then "-".
    text = replace_all(replace_all(replace_all(text, "\\-", "-"), "\\(aq", "'"), "\\e", "\\");
    std::vector<std::string>* into = nullptr;
    bool tag_next = false;
    std::set<std::string> tags;
    for (const std::string& line : test::lines_of(text)) {
        if (line.starts_with(".SS "))
            into = &page.commands[line.substr(4)];
        else if (line == ".SH EXIT STATUS")
            into = &page.exit_lines;
        else if (line.starts_with(".SH "))
            into = nullptr;
        else if (into) {
            if (tag_next)
                tags.insert(line);
            // Set after the test above, so only the line directly below ".TP" is taken as a tag.
            tag_next = line == ".TP";
            into->push_back(line);
        }
    }
    // Tags are captured by value because the function outlives this call. A tag "--name (note)"
    // gives "--name"; without a " (" the whole line is used.
    page.argument_names = [tags](const std::string& l) {
        return tags.contains(l) && l.starts_with("-") ? l.substr(0, l.find(" (")) : std::string();
    };
    return page;
}

// Matches within single lines, so an about or help text must stand unbroken on one line of the
// page.
bool has_line_with(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// "--input" or "<QUERY>", as the pages name an argument.
std::string shown(const ArgSpec& spec) {
    if (spec.kind == ArgKind::positional || spec.kind == ArgKind::positional_list)
        return "<" + arg_value_name(spec) + ">";
    return "--" + arg_long_name(spec);
}

void walk(const CLI::App* app, std::vector<const CLI::App*>& out) {
    // Without a filter CLI11 would return the subcommands seen while parsing, and nothing is
    // parsed here; the filter that accepts everything gives the declared ones. A parent is listed
    // before its children.
    for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_name() == "help")
            continue;
        out.push_back(sub);
        walk(sub, out);
    }
}

std::string path_below_root(const CLI::App* app) {
    // Cuts the program name and the space after it, which leaves "pdf encrypt", the key used in
    // Page::commands. Meant for commands below the root, the only ones walk() collects.
    return command_path(app).substr(kProgramName.size() + 1);
}

void expect_page_matches_tree(const Page& page) {
    SCOPED_TRACE(page.name);
    const CommandTree tree = cli_command();
    // Raw pointers into `tree`, which must live as long as they are used.
    std::vector<const CLI::App*> commands;
    walk(tree.root.get(), commands);

    std::set<std::string> in_tree;
    for (const CLI::App* app : commands) {
        const std::string path = path_below_root(app);
        in_tree.insert(path);
        SCOPED_TRACE(path);
        const auto section = page.commands.find(path);
        // A fatal check: the first command without a section ends this function, and the commands
        // after it are not compared.
        ASSERT_NE(section, page.commands.end()) << "no section for the command";
        const auto& lines = section->second;
        EXPECT_TRUE(has_line_with(lines, plain(app->get_description()))) << "about text";

        const auto args = tree.args.find(app);
        // A command with no entry in the argument table is checked with an empty one, so its
        // section may not name long options either.
        const std::span<const ArgSpec> table = args == tree.args.end() ? std::span<const ArgSpec>() : args->second;
        std::set<std::string> known;
        for (const ArgSpec& spec : table) {
            known.insert(shown(spec));
            EXPECT_TRUE(has_line_with(lines, shown(spec))) << shown(spec);
            if (!spec.help.empty()) {
                EXPECT_TRUE(has_line_with(lines, plain(spec.help))) << "help of " << shown(spec);
            }
            if (spec.default_value && !spec.default_value->empty()) {
                EXPECT_TRUE(has_line_with(lines, "default " + std::string(*spec.default_value))) << shown(spec);
            }
        }
        // Nothing named in an argument line that the command does not have.
        static const std::regex kLongName(R"(--[a-z0-9-]+)");
        for (const auto& line : lines) {
            const std::string names = page.argument_names(line);
            // The iterators point into `names`, so it has to be a named string that outlives the
            // loop.
            for (std::sregex_iterator it(names.begin(), names.end(), kLongName), end; it != end; ++it)
                EXPECT_TRUE(known.contains(it->str())) << it->str() << " in: " << line;
        }
        for (const ArgSpec& spec : table) {
            const CLI::Option* opt = find_arg_option(app, spec);
            ASSERT_NE(opt, nullptr) << shown(spec);
            for (const CLI::Option* other : opt->get_excludes()) {
                const ArgSpec* other_spec = nullptr;
                // CLI11 reports an exclusion as an option, not as an ArgSpec, so the spec is found
                // again by comparing option pointers.
                for (const ArgSpec& s : table)
                    if (find_arg_option(app, s) == other)
                        other_spec = &s;
                ASSERT_NE(other_spec, nullptr);
                // Either order of the two names will do, so the page can state a pair once.
                EXPECT_TRUE(has_line_with(lines, shown(spec) + " with " + shown(*other_spec)) ||
                            has_line_with(lines, shown(*other_spec) + " with " + shown(spec)))
                    << shown(spec) << " excludes " << shown(*other_spec);
            }
        }
    }
    // The reverse direction: a section left behind by a removed or renamed command fails here.
    for (const auto& [path, lines] : page.commands)
        EXPECT_TRUE(in_tree.contains(path)) << "a section for a command the program does not have: " << path;
}

void expect_page_matches_error_table(const Page& page) {
    SCOPED_TRACE(page.name);
    std::map<std::string, int> rows;
    for (const auto& line : page.exit_lines) {
        std::smatch m;
        if (std::regex_search(line, m, page.exit_row)) {
            // Keyed by code, so two codes may share a status, but a code listed twice is an error.
            EXPECT_TRUE(rows.emplace(m[2].str(), std::stoi(m[1].str())).second) << "twice: " << m[2].str();
        }
    }
    for (std::size_t i = 0; i < ErrorCode::kCount; ++i) {
        const ErrorCode code(static_cast<ErrorCode::Value>(i));
        const auto row = rows.find(std::string(code.name()));
        ASSERT_NE(row, rows.end()) << "no exit status row for " << code.name();
        EXPECT_EQ(row->second, code.exit_status()) << code.name();
    }
    // Each code was found above, so an equal count proves that no extra row is left.
    EXPECT_EQ(rows.size(), ErrorCode::kCount) << "a row for a code the error table does not have";
}

} // namespace

TEST(CliDocs, MarkdownMatchesTheCommandTreeAndTheErrorTable) {
    const Page page = markdown_page();
    // A fatal check inside a helper ends only that helper, so the error table is still compared
    // after a missing section.
    expect_page_matches_tree(page);
    expect_page_matches_error_table(page);
}

TEST(CliDocs, ManPageMatchesTheCommandTreeAndTheErrorTable) {
    const Page page = man_page();
    expect_page_matches_tree(page);
    expect_page_matches_error_table(page);
}

TEST(CliDocs, HelpPointsToTheMarkdownPage) {
    const CommandTree tree = cli_command();
    EXPECT_NE(tree.root->get_footer().find("/usr/share/doc/kesra-zip/cli.md"), std::string::npos);
}
