/*
 * Turns a command line into a Cli record, or into an exit status with its text already printed.
 * cli_parse builds the command tree, has CLI11 parse into it, answers the help subcommand, checks
 * shared arguments and then calls cli_from_arg_matches. That conversion goes down one subcommand
 * level per convert_level call, and the converter of the last level reads values by argument id
 * through ArgMatches. Conversion errors are thrown as ConversionFailure and become a UsageError in
 * one place. The tree has to be parsed before conversion, because the counts and results are read
 * from its CLI::App objects.
 */
#include "main/arg_matches.hpp"

#include <array>
#include <functional>
#include <optional>

#include "main/arg_values.hpp"

namespace kesra::cli {
namespace {

// Ends the conversion; caught in cli_from_arg_matches.
struct ConversionFailure {
    std::string message;
};

// Has to stay [[noreturn]]: chosen_subcommand, convert_level and several convert specializations
// call it in place of a final return.
[[noreturn]] void fail(std::string message) {
    throw ConversionFailure{std::move(message)};
}

// Also reached when the command's table has no matching option for the id, so the message can
// point to a mismatch between tree and converter, not just to the user's input.
[[noreturn]] void fail_missing(std::string_view id) {
    fail("the following required argument was not provided: " + std::string(id));
}

// Declared without a body, so reading an argument as a new type needs its own specialization here,
// placed before ArgMatches uses it.
template <class T> T convert(std::string_view id, const std::string& text);

// Takes the text as it is, so a path argument can't fail at this step.
template <> Path convert<Path>(std::string_view, const std::string& text) {
    return Path(text);
}
template <> std::string convert<std::string>(std::string_view, const std::string& text) {
    return text;
}

// The failure message names the argument id and leaves out the rejected text; the number and
// OnConflict conversions do the same.
template <> Uuid convert<Uuid>(std::string_view id, const std::string& text) {
    if (auto u = parse_uuid_arg(text))
        return *u;
    fail("invalid value for " + std::string(id));
}

template <> std::uint32_t convert<std::uint32_t>(std::string_view id, const std::string& text) {
    if (auto r = parse_u32_arg(text); r.value)
        return *r.value;
    fail("invalid value for " + std::string(id));
}

template <> std::uint64_t convert<std::uint64_t>(std::string_view id, const std::string& text) {
    if (auto r = parse_u64_arg(text); r.value)
        return *r.value;
    fail("invalid value for " + std::string(id));
}

// Also applied to the default text from the table, so a default for on_conflict must be a spelling
// that on_conflict_from_str accepts.
template <> OnConflict convert<OnConflict>(std::string_view id, const std::string& text) {
    if (auto v = on_conflict_from_str(text))
        return *v;
    fail("invalid value for " + std::string(id));
}

// The parsed values of one command, read by argument id.
class ArgMatches {
public:
    // An app without an entry in tree.args leaves the table empty: optional() and list() then
    // return nothing, while flag() and required() fail. The span and the pointer own nothing, so
    // the tree must outlive this object.
    ArgMatches(const CommandTree& tree, const CLI::App* app) : app_(app) {
        if (const auto it = tree.args.find(app); it != tree.args.end())
            table_ = it->second;
    }

    // True when at least one option under the id was given. An id with no option behind it fails
    // instead of reading as false, so a flag renamed in the tree alone shows up at once.
    bool flag(std::string_view id) const {
        bool known = false;
        bool given = false;
        for (const ArgSpec& s : table_)
            if (s.id == id)
                if (const CLI::Option* opt = find_arg_option(app_, s)) {
                    known = true;
                    given = given || opt->count() > 0;
                }
        if (!known)
            fail_missing(id);
        return given;
    }

    // A given value wins over the table's default, and the default goes through the same
    // conversion. With several values the first one counts. Without value or default, conversion
    // ends here.
    template <class T> T required(std::string_view id) const {
        const auto vals = values(id);
        if (!vals.empty())
            return convert<T>(id, vals.front());
        if (const auto def = default_of(id))
            return convert<T>(id, std::string(*def));
        fail_missing(id);
    }

    // Ignores a default in the table: nullopt means the user gave no value. Use required() where
    // the default should apply.
    template <class T> std::optional<T> optional(std::string_view id) const {
        const auto vals = values(id);
        if (vals.empty())
            return std::nullopt;
        return convert<T>(id, vals.front());
    }

    // No values gives an empty list, not a failure. One value that doesn't convert ends the whole
    // conversion.
    template <class T> std::vector<T> list(std::string_view id) const {
        std::vector<T> out;
        for (const auto& v : values(id))
            out.push_back(convert<T>(id, v));
        return out;
    }

private:
    // Every value given for the id, over all arguments of that id, in command-line order.
    std::vector<std::string> values(std::string_view id) const {
        std::vector<std::string> out;
        for (const ArgSpec& s : table_)
            if (s.id == id)
                if (const CLI::Option* opt = find_arg_option(app_, s))
                    for (const auto& r : opt->results())
                        out.push_back(r);
        return out;
    }

    // The first spec of the id that carries a default decides; specs of the same id without one
    // are passed over.
    std::optional<std::string_view> default_of(std::string_view id) const {
        for (const ArgSpec& s : table_)
            if (s.id == id && s.default_value)
                return s.default_value;
        return std::nullopt;
    }

    const CLI::App* app_;
    std::span<const ArgSpec> table_;
};

// get_subcommands() without a filter lists the subcommands that were parsed, so an empty result
// means the user named none.
const CLI::App* chosen_subcommand(const CLI::App* app) {
    const auto subs = app->get_subcommands();
    if (subs.empty())
        fail("a subcommand is required but one was not provided");
    return subs.front();
}

template <class Command> using Converter = std::function<Command(const CommandTree&, const CLI::App*)>;

// Looks up the chosen subcommand by exact name and runs its converter on that subcommand's app.
// For "backup export FILE", top_command matches "backup" and calls backup_command, whose own call
// here matches "export" and reads FILE.
template <class Command, std::size_t N>
Command convert_level(const CommandTree& tree, const CLI::App* parent,
                      const std::array<std::pair<std::string_view, Converter<Command>>, N>& names) {
    const CLI::App* sub = chosen_subcommand(parent);
    for (const auto& [name, make] : names)
        if (sub->get_name() == name)
            return make(tree, sub);
    // Reached when the tree has a subcommand that the table lacks. "help" is in none of the
    // tables, so cli_parse has to answer it before converting.
    fail("the subcommand '" + sub->get_name() + "' wasn't recognized");
}

// The converter of a subcommand whose one argument is a path.
template <class Command, class Sub> Converter<Command> path_only(std::string_view id) {
    // The lambda keeps a view of the id, and the static tables keep the lambda until the process
    // ends, so callers must pass string literals.
    return [id](const CommandTree& t, const CLI::App* a) { return Command{Sub{ArgMatches(t, a).required<Path>(id)}}; };
}

// Shared by compress and pdf encrypt. Both commands must declare each flag read here, since flag()
// fails on an id it can't find.
void read_output_args(const ArgMatches& m, OutputArgs& a) {
    a.inputs = m.list<Path>("inputs");
    a.output = m.optional<Path>("output");
    a.out_dir = m.optional<Path>("out_dir");
    a.name_template = m.optional<std::string>("name_template");
    a.pass_stdin = m.flag("pass_stdin");
    a.length = m.optional<std::uint64_t>("length");
    a.symbols = m.flag("symbols");
    a.allow_lookalikes = m.flag("allow_lookalikes");
    a.no_verify = m.flag("no_verify");
    a.no_stamp = m.flag("no_stamp");
    // Read as required, so the command line or the table's default must supply it; the other text
    // values here may be absent.
    a.note = m.required<std::string>("note");
    a.print_password = m.flag("print_password");
    a.purge = m.flag("purge");
}

CompressArgs compress_args(const CommandTree& tree, const CLI::App* app) {
    const ArgMatches m(tree, app);
    CompressArgs a;
    read_output_args(m, a);
    a.no_password = m.flag("no_password");
    a.level = m.optional<std::string>("level");
    a.each = m.flag("each");
    return a;
}

ExtractArgs extract_args(const CommandTree& tree, const CLI::App* app) {
    const ArgMatches m(tree, app);
    ExtractArgs a;
    a.input = m.required<Path>("input");
    a.output = m.optional<Path>("output");
    a.pass_stdin = m.flag("pass_stdin");
    a.max_ratio = m.optional<std::uint64_t>("max_ratio");
    a.allow_many_entries = m.flag("allow_many_entries");
    // The one value here besides input that must exist; leaving the option out works as long as
    // the table holds a default.
    a.on_conflict = m.required<OnConflict>("on_conflict");
    a.only_newer = m.flag("only_newer");
    a.keep_mac_files = m.flag("keep_mac_files");
    a.smart = m.flag("smart");
    return a;
}

SearchArgs search_args(const CommandTree& tree, const CLI::App* app) {
    const ArgMatches m(tree, app);
    // Values are matched to fields by position, so their order must follow the order of the fields
    // in SearchArgs. Braces evaluate left to right, so a query that can't be read is reported
    // before the limit.
    return {m.required<std::string>("query"), m.required<std::uint32_t>("limit")};
}

IdentifyArgs identify_args(const CommandTree& tree, const CLI::App* app) {
    // The temporary ArgMatches is enough because list() returns its own copies.
    return {ArgMatches(tree, app).list<Path>("paths")};
}

RevealArgs reveal_args(const CommandTree& tree, const CLI::App* app) {
    const ArgMatches m(tree, app);
    return {m.required<Uuid>("id"), m.flag("owner")};
}

BackupCommand backup_command(const CommandTree& tree, const CLI::App* group) {
    using B = BackupCommand;
    // Built on the first call and kept. The array size must equal the number of entries: too small
    // doesn't compile, too large leaves an entry with an empty name and no converter.
    static const std::array<std::pair<std::string_view, Converter<B>>, 3> kNames{{
        {"export", path_only<B, B::Export>("output")},
        {"import",
         [](const CommandTree& t, const CLI::App* a) {
             const ArgMatches m(t, a);
             return B{B::Import{m.required<Path>("input"), m.flag("replace")}};
         }},
        {"restore",
         [](const CommandTree& t, const CLI::App* a) {
             const ArgMatches m(t, a);
             return B{B::Restore{m.required<Path>("key"), m.required<Path>("snapshot"), m.flag("replace")}};
         }},
    }};
    return convert_level(tree, group, kNames);
}

RecoveryKeyCommand recovery_key_command(const CommandTree& tree, const CLI::App* group) {
    using R = RecoveryKeyCommand;
    static const std::array<std::pair<std::string_view, Converter<R>>, 1> kNames{{
        {"export", path_only<R, R::Export>("output")},
    }};
    return convert_level(tree, group, kNames);
}

SettingsCommand settings_command(const CommandTree& tree, const CLI::App* group) {
    using S = SettingsCommand;
    static const std::array<std::pair<std::string_view, Converter<S>>, 2> kNames{{
        {"export", path_only<S, S::Export>("output")},
        {"import", path_only<S, S::Import>("input")},
    }};
    return convert_level(tree, group, kNames);
}

PortableCommand portable_command(const CommandTree& tree, const CLI::App* group) {
    using P = PortableCommand;
    // init reads no arguments, so its converter ignores both parameters.
    static const std::array<std::pair<std::string_view, Converter<P>>, 1> kNames{{
        {"init", [](const CommandTree&, const CLI::App*) { return P{P::Init{}}; }},
    }};
    return convert_level(tree, group, kNames);
}

OrgCommand org_command(const CommandTree& tree, const CLI::App* group) {
    using O = OrgCommand;
    static const std::array<std::pair<std::string_view, Converter<O>>, 3> kNames{{
        {"show", path_only<O, O::Show>("file")},
        {"import",
         [](const CommandTree& t, const CLI::App* a) {
             const ArgMatches m(t, a);
             // expect_sha256 stays optional text, so a value that was not given remains distinct
             // from an empty one.
             return O{O::Import{m.required<Path>("file"), m.flag("machine"),
                                m.optional<std::string>("expect_sha256")}};
         }},
        {"export", path_only<O, O::Export>("output")},
    }};
    return convert_level(tree, group, kNames);
}

PdfEncryptArgs pdf_encrypt_args(const CommandTree& tree, const CLI::App* app) {
    const ArgMatches m(tree, app);
    PdfEncryptArgs a;
    // Fills the fields shared with compress first; the lines after it read what is specific to
    // PDF.
    read_output_args(m, a);
    a.no_user_password = m.flag("no_user_password");
    a.no_print = m.flag("no_print");
    a.no_copy = m.flag("no_copy");
    a.no_modify = m.flag("no_modify");
    a.accept_pdfa = m.flag("accept_pdfa");
    a.accept_xfa = m.flag("accept_xfa");
    return a;
}

PdfCommand pdf_command(const CommandTree& tree, const CLI::App* group) {
    static const std::array<std::pair<std::string_view, Converter<PdfCommand>>, 3> kNames{{
        {"encrypt", [](const CommandTree& t, const CLI::App* a) { return PdfCommand{pdf_encrypt_args(t, a)}; }},
        {"decrypt",
         [](const CommandTree& t, const CLI::App* a) {
             const ArgMatches m(t, a);
             PdfDecryptArgs d;
             // Takes exactly one input path, unlike encrypt, which reads a list through
             // read_output_args.
             d.input = m.required<Path>("input");
             d.output = m.optional<Path>("output");
             d.out_dir = m.optional<Path>("out_dir");
             d.name_template = m.optional<std::string>("name_template");
             d.pass_stdin = m.flag("pass_stdin");
             d.no_verify = m.flag("no_verify");
             return PdfCommand{d};
         }},
        {"check", path_only<PdfCommand, PdfCheckArgs>("input")},
    }};
    return convert_level(tree, group, kNames);
}

CliCommand top_command(const CommandTree& tree, const CLI::App* root) {
    using C = CliCommand;
    // A new top-level command needs an entry here with the same name as in the tree, and a larger
    // array size. Groups such as backup pass their own app on to a second convert_level call.
    static const std::array<std::pair<std::string_view, Converter<C>>, 13> kNames{{
        {"compress", [](const CommandTree& t, const CLI::App* a) { return C{compress_args(t, a)}; }},
        {"extract", [](const CommandTree& t, const CLI::App* a) { return C{extract_args(t, a)}; }},
        {"search", [](const CommandTree& t, const CLI::App* a) { return C{search_args(t, a)}; }},
        {"identify", [](const CommandTree& t, const CLI::App* a) { return C{identify_args(t, a)}; }},
        {"reveal", [](const CommandTree& t, const CLI::App* a) { return C{reveal_args(t, a)}; }},
        {"backup", [](const CommandTree& t, const CLI::App* a) { return C{backup_command(t, a)}; }},
        {"recovery-key",
         [](const CommandTree& t, const CLI::App* a) { return C{recovery_key_command(t, a)}; }},
        {"settings", [](const CommandTree& t, const CLI::App* a) { return C{settings_command(t, a)}; }},
        {"status", [](const CommandTree&, const CLI::App*) { return C{StatusCommand{}}; }},
        {"portable", [](const CommandTree& t, const CLI::App* a) { return C{portable_command(t, a)}; }},
        {"policy", [](const CommandTree&, const CLI::App*) { return C{PolicyCommand{}}; }},
        {"org", [](const CommandTree& t, const CLI::App* a) { return C{org_command(t, a)}; }},
        {"pdf", [](const CommandTree& t, const CLI::App* a) { return C{pdf_command(t, a)}; }},
    }};
    return convert_level(tree, root, kNames);
}

// The usage part comes from the app passed in, so callers choose the level whose usage is shown.
std::string usage_error_text(std::string_view message, const CLI::App* app) {
    return "error: " + std::string(message) + "\n\n" + command_usage(app) +
           "\nFor more information, try '--help'.\n";
}

// CLI11 reports a missing subcommand before the words it could not place; name the word instead.
std::string parse_error_text(const CLI::ParseError& e, const CLI::App* deepest) {
    // True when the deepest chosen command still needs a subcommand and got none.
    const bool no_subcommand =
        deepest->get_require_subcommand_min() > 0 && deepest->get_subcommands().empty();
    // Unplaced words may be held by a parent, so the search climbs from the deepest app to the
    // root. A leading dash decides the wording: "--foo" gives "unexpected argument '--foo'", while
    // "exprot" gives "unrecognized subcommand 'exprot'".
    if (no_subcommand && dynamic_cast<const CLI::RequiredError*>(&e))
        for (const CLI::App* app = deepest; app; app = app->get_parent())
            if (const auto left = app->remaining(); !left.empty())
                return left.front().rfind('-', 0) == 0 ? "unexpected argument '" + left.front() + "'"
                                                       : "unrecognized subcommand '" + left.front() + "'";
    return e.what();
}

// Follows the first parsed subcommand at each level and returns the app itself when none was
// chosen. It also works after a failed parse, where it gives the level CLI11 had reached.
const CLI::App* deepest_chosen(const CLI::App* app) {
    for (auto subs = app->get_subcommands(); !subs.empty(); subs = app->get_subcommands())
        app = subs.front();
    return app;
}

// "help [SUBCOMMAND]..." under the root or a group: the help of the named command on `out`.
std::optional<ParseExit> answer_help_command(const CLI::App* root, std::ostream& out, std::ostream& err) {
    // Walks down the chosen subcommands until one is named "help". The level above it is where the
    // lookup starts: "help backup export" starts at the root, "backup help export" at backup, and
    // both end at export.
    for (const CLI::App* app = root; !app->get_subcommands().empty();) {
        const CLI::App* next = app->get_subcommands().front();
        if (next->get_name() != "help") {
            app = next;
            continue;
        }
        const CLI::App* target = app;
        // Non-positional options of the help command are skipped, as their values are not command
        // names. With no names given, the target stays at the starting level.
        for (const CLI::Option* opt : next->get_options())
            if (opt->get_positional())
                for (const std::string& name : opt->results()) {
                    // With a filter, get_subcommands searches the declared subcommands, not just
                    // the parsed ones, which is needed because the named command was never chosen.
                    // Excluding "help" makes "help help" an unrecognized subcommand.
                    const auto found = target->get_subcommands(
                        [&](const CLI::App* sub) { return sub->get_name() == name && name != "help"; });
                    if (found.empty()) {
                        // Shows the usage of the last level that was found, so "help backup nope"
                        // prints the usage of backup.
                        err << usage_error_text("unrecognized subcommand '" + name + "'", target);
                        return ParseExit{2};
                    }
                    target = found.front();
                }
        out << command_help(target);
        return ParseExit{0};
    }
    // No help command on the path, so the caller goes on with the conversion.
    return std::nullopt;
}

} // namespace

std::variant<Cli, UsageError> cli_from_arg_matches(const CommandTree& tree) {
    // Catches ConversionFailure alone; exceptions of other types pass through to the caller.
    try {
        const CLI::App* root = tree.root.get();
        // The global options are read from the root app, before any subcommand is converted.
        const ArgMatches globals(tree, root);
        Cli cli;
        cli.json = globals.flag("json");
        cli.quiet = globals.flag("quiet");
        cli.unlock_stdin = globals.flag("unlock_stdin");
        cli.log = globals.optional<Path>("log");
        cli.command = top_command(tree, root);
        return cli;
    } catch (const ConversionFailure& f) {
        return UsageError{f.message};
    }
}

std::variant<Cli, ParseExit> cli_parse(const std::vector<std::string>& args, std::ostream& out,
                                       std::ostream& err) {
    CommandTree tree = cli_command();
    CLI::App& root = *tree.root;
    // Handled before the parse, so an empty command line shows the full help instead of an error;
    // status 2 still marks it as incomplete.
    if (args.empty()) {
        err << command_help(&root);
        return ParseExit{2};
    }
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // The order of the handlers matters: CLI11's help and version exceptions derive from
    // ParseError, so the general handler must come last or it would report them as errors with
    // status 2.
    try {
        root.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        // Called for its printing; its return value is dropped and the status is set here.
        root.exit(e, out, err);
        return ParseExit{0};
    } catch (const CLI::CallForAllHelp& e) {
        root.exit(e, out, err);
        return ParseExit{0};
    } catch (const CLI::CallForVersion& e) {
        root.exit(e, out, err);
        return ParseExit{0};
    } catch (const CLI::ParseError& e) {
        // "backup" alone prints the help of backup. "backup nope" ends in another word, so it gets
        // an error text with the usage of backup. Both return 2. The root is excluded from the
        // bare group case.
        const CLI::App* deepest = deepest_chosen(&root);
        // A group named last, with nothing after it, shows its own help instead of an error.
        const bool bare_group = deepest != &root && deepest->get_require_subcommand_min() > 0 &&
                                deepest->get_subcommands().empty() && args.back() == deepest->get_name();
        if (bare_group)
            err << command_help(deepest);
        else
            err << usage_error_text(parse_error_text(e, deepest), deepest);
        return ParseExit{2};
    }
    // Must come before the two checks below, so that asking for help never fails over arguments of
    // the command.
    if (auto answered = answer_help_command(&root, out, err))
        return *answered;
    // Checked against the deepest chosen command, whose usage is also what the error shows.
    if (const auto missing = missing_shared_argument(tree, deepest_chosen(&root))) {
        err << usage_error_text(*missing, deepest_chosen(&root));
        return ParseExit{2};
    }
    auto converted = cli_from_arg_matches(tree);
    if (auto* usage = std::get_if<UsageError>(&converted)) {
        // The usage comes from the root of a newly built, unparsed tree, so a conversion error
        // shows the top-level usage whichever subcommand it arose in.
        const CommandTree again = cli_command();
        err << usage_error_text(usage->message, again.root.get());
        return ParseExit{2};
    }
    // The UsageError case has returned above, so the variant holds a Cli and std::get can't throw.
    return std::get<Cli>(std::move(converted));
}

} // namespace kesra::cli
