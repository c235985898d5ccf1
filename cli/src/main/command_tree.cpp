/*
 * Builds the CLI11 parser of the whole program from constant tables, one row per argument.
 * cli_command makes the root with the global options, then adds each subcommand; add_arg turns a
 * row into an option with its names, count and value check, and add_command applies the conflict
 * pairs. Each command's table is also kept in tree.args under its App pointer, so that after the
 * parse the rows can be matched to their options again by find_arg_option. The checks only accept
 * or refuse a text; they store no converted value. An argument with two spellings cannot be marked
 * as required in CLI11, so missing_shared_argument must be asked after the parse.
 */
#include "main/command_tree.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "kesra/entry_names.hpp"
#include "kesra/settings.hpp"
#include "kesra/utf8.hpp"
#include "kesra/version.hpp"
#include "main/arg_values.hpp"
#include "main/cli_args.hpp"

namespace kesra::cli {
namespace {

using K = ArgKind;
using V = ValueType;

// Has no full stop of its own, since cli_command adds one.
constexpr std::string_view kAbout = "Kesra-ZIP command line: AES-256 ZIPs with a local, encrypted password ledger";
constexpr std::string_view kLongAboutTail =
    "Passwords are never accepted as arguments; use --pass-stdin. Exit codes are documented in /usr/share/doc/kesra-zip/cli.md.";

// The argument tables, one argument per entry.
// clang-format off
constexpr std::array<ArgSpec, 4> kGlobalArgs{{
    {.id = "json", .help = "Print one JSON object on stdout (success and failure)"},
    {.id = "quiet", .short_letter = 'q', .help = "Print nothing on success"},
    {.id = "unlock_stdin",
     .help = "Portable copies: read the passphrase from the first stdin line (a password for --pass-stdin then goes on "
             "the second line)"},
    {.id = "log", .kind = K::option, .type = V::path,
     .help = "Append each result to this file as JSON lines (never with a password)", .value_name = "FILE"},
}};

// The ids are the field names of CompressArgs and OutputArgs; the option names and the value names
// in the help are derived from them. The order of the rows is the order in which the options are
// added.
constexpr std::array<ArgSpec, 16> kCompressArgs{{
    {.id = "inputs", .kind = K::list_option, .type = V::path, .short_letter = 'i', .required = true,
     .help = "Files or folders to compress"},
    {.id = "output", .kind = K::option, .type = V::path, .short_letter = 'o',
     .help = "Exact output .zip. Default: name from the template, in --out-dir or the settings' folder"},
    {.id = "out_dir", .kind = K::option, .type = V::path,
     .help = "Folder for the output (default: next to the first input, or the settings' fixed folder)"},
    {.id = "name_template", .kind = K::option, .type = V::text,
     .help = "File name template, e.g. \"{date}-{time}_{name}_{hash}\" (tokens: date time datetime name hash id year "
             "month day hour minute count parent); \"\" means automatic (the input's name)"},
    {.id = "pass_stdin", .help = "Read the password from the first line of stdin instead of generating one"},
    {.id = "length", .kind = K::option, .type = V::u64,
     .help = "Generated password length (8-64; default from settings)"},
    {.id = "symbols", .help = "Include symbols in the generated password"},
    {.id = "allow_lookalikes", .help = "Allow look-alike characters (0 O o 1 l I) in the generated password"},
    {.id = "no_password", .help = "Create an UNENCRYPTED archive (anyone can open it)"},
    {.id = "no_verify", .help = "Skip reading the archive back before publishing it (recorded as unverified)"},
    {.id = "purge",
     .help = "After the archive is verified and recorded, move the originals to the Trash, only if each one "
             "still matches the archive and the Trash can take it (on the file system of the home folder's "
             "Trash). Otherwise they are kept and the exit code is 4"},
    {.id = "level", .kind = K::option, .type = V::level,
     .help = "Compression level (default from settings: fast). \"store\" is barely faster than \"fast\" but makes the "
             "ZIP 2-10x larger; files that are already compressed are stored anyway"},
    {.id = "no_stamp", .help = "Do not write the KESRA-ID comment into the archive"},
    {.id = "note", .kind = K::option, .type = V::text, .default_value = "",
     .help = "Note stored in the ledger (e.g. recipient)"},
    {.id = "print_password", .help = "Include the password in the output (stdout). Handle the output as a secret"},
    {.id = "each",
     .help = "One ZIP per item directly inside the single --input folder (files and folders; the list is taken before "
             "the first ZIP is written). With --json: one line per item, then a summary"},
}};

// Each pair is listed once, because CLI11's excludes works in both directions. Both ids must be
// rows of the table the pairs are used with: option_by_id gives null for an unknown id and its
// result is used at once. Without a password there is nothing to read, shape or print; purge
// relies on the verification; one exact output name cannot serve the many ZIPs of each.
constexpr std::array<ArgConflict, 7> kCompressConflicts{{
    {"no_password", "pass_stdin"},
    {"no_password", "length"},
    {"no_password", "symbols"},
    {"no_password", "allow_lookalikes"},
    {"no_password", "print_password"},
    {"no_verify", "purge"},
    {"each", "output"},
}};

// The default "rename-new" must stay one of the words of on_conflict_value_variants and agree with
// the initial value in ExtractArgs, which is written separately.
constexpr std::array<ArgSpec, 9> kExtractArgs{{
    {.id = "input", .kind = K::option, .type = V::path, .short_letter = 'i', .required = true,
     .help = "Archive to extract"},
    {.id = "output", .kind = K::option, .type = V::path, .short_letter = 'o',
     .help = "Destination folder to create (default: next to the archive, named after it)"},
    {.id = "pass_stdin", .help = "Read a password from stdin (used after ledger candidates)"},
    {.id = "max_ratio", .kind = K::option, .type = V::u64,
     .help = "Maximum per-entry compression ratio (ZIP bomb guard)"},
    {.id = "allow_many_entries",
     .help = "Extract archives with more than 100,000 entries too. Without it such an archive stops with exit 29 "
             "(TOO_MANY_ENTRIES) before anything is written (tar: at that entry)"},
    {.id = "on_conflict", .kind = K::option, .type = V::on_conflict, .default_value = "rename-new",
     .help = "When a file put next to the archive (a single compressed file such as .gz) has the name of an existing "
             "file: give the new one \" (2)\" (default), rename the old one to \"(old <time>)\", or overwrite it. "
             "Folders always get \" (2)\""},
    {.id = "only_newer", .help = "With --on-conflict overwrite: only when the archive's file is newer"},
    {.id = "keep_mac_files", .help = "Also write macOS's extra files (`__MACOSX/`, `._*`), whatever the settings say"},
    {.id = "smart",
     .help = "An archive holding one item only (one file, or one folder) is put next to the archive without a folder "
             "named after it, as the app does by default. Without this option the CLI always makes the folder, so "
             "the output path can be predicted"},
}};

// The query may be left out. The "50" here and the initial value of SearchArgs::limit are two
// separate constants, so a change to one needs the same change to the other.
constexpr std::array<ArgSpec, 2> kSearchArgs{{
    {.id = "query", .kind = K::positional, .type = V::text, .default_value = "",
     .help = "Search terms (all must match). Empty lists the newest records"},
    {.id = "limit", .kind = K::option, .type = V::u32, .default_value = "50"},
}};

// At least one path must be given, and each further word is one more path.
constexpr std::array<ArgSpec, 1> kIdentifyArgs{{
    {.id = "paths", .kind = K::positional_list, .type = V::path, .required = true, .help = "Files to identify"},
}};

constexpr std::array<ArgSpec, 2> kRevealArgs{{
    {.id = "id", .kind = K::positional, .type = V::uuid, .required = true, .help = "Ledger record id"},
    {.id = "owner", .help = "Print a PDF row's owner password (the one that lifts its restrictions) instead"},
}};

// Shared by backup import and backup restore, so the two flags explain themselves alike.
constexpr std::string_view kReplaceHelp = "Replace an existing ledger (it is kept as kesra.db.bak-<time>)";

// Used by the export commands of backup, recovery-key and settings, so a change here changes all
// three.
constexpr std::array<ArgSpec, 1> kOutputRequired{{
    {.id = "output", .kind = K::option, .type = V::path, .short_letter = 'o', .required = true},
}};

constexpr std::array<ArgSpec, 1> kInputRequired{{
    {.id = "input", .kind = K::option, .type = V::path, .short_letter = 'i', .required = true},
}};

constexpr std::array<ArgSpec, 2> kBackupImportArgs{{
    {.id = "input", .kind = K::option, .type = V::path, .short_letter = 'i', .required = true},
    {.id = "replace", .help = kReplaceHelp},
}};

constexpr std::array<ArgSpec, 3> kBackupRestoreArgs{{
    {.id = "key", .kind = K::option, .type = V::path, .required = true, .help = "Recovery key file (.kesrakey)"},
    {.id = "snapshot", .kind = K::option, .type = V::path, .required = true,
     .help = "Automatic snapshot (kesra-<time>.db)"},
    {.id = "replace", .help = kReplaceHelp},
}};

// The organisation file is positional, and also accepted as --file FILE (the form that the
// desktop program and older scripts pass); the parse takes exactly one of the two.
constexpr std::array<ArgSpec, 2> kOrgShowArgs{{
    {.id = "file", .kind = K::positional, .type = V::path, .required = true,
     .help = "Organisation file", .value_name = "FILE"},
    {.id = "file", .kind = K::option, .type = V::path, .required = true,
     .help = "Organisation file", .value_name = "FILE"},
}};

// The two file rows must stay first and second, because org_file_alternatives takes them by
// position. The required flag machine makes the user state the scope: without --machine the parse
// fails.
constexpr std::array<ArgSpec, 4> kOrgImportArgs{{
    {.id = "file", .kind = K::positional, .type = V::path, .required = true,
     .help = "Organisation file", .value_name = "FILE"},
    {.id = "file", .kind = K::option, .type = V::path, .required = true,
     .help = "Organisation file", .value_name = "FILE"},
    {.id = "machine", .required = true, .help = "For the whole PC (required: policies are always PC-wide)"},
    {.id = "expect_sha256", .kind = K::option, .type = V::text,
     .help = "Apply only if the file's SHA-256 is this (hex): what was checked is what is applied",
     .value_name = "HEX"},
}};

constexpr std::array<ArgSpec, 1> kOrgExportArgs{{
    {.id = "output", .kind = K::option, .type = V::path, .short_letter = 'o', .required = true,
     .help = "Output file (never overwritten)"},
}};

// The rows up to the password options mirror those of compress, but are written out again because
// the help texts differ. An id used by both must keep its type, since both commands fill the same
// OutputArgs fields.
constexpr std::array<ArgSpec, 19> kPdfEncryptArgs{{
    {.id = "inputs", .kind = K::list_option, .type = V::path, .short_letter = 'i', .required = true,
     .help = "PDF files to encrypt"},
    {.id = "output", .kind = K::option, .type = V::path, .short_letter = 'o',
     .help = "Exact output .pdf (one input only)"},
    {.id = "out_dir", .kind = K::option, .type = V::path,
     .help = "Folder for the outputs (default: next to the input, or the settings' fixed folder)"},
    {.id = "name_template", .kind = K::option, .type = V::text,
     .help = "File name template (default from settings, \"{name}_暗号化\"); \"\" means the input's name"},
    {.id = "pass_stdin", .help = "Read the open password from the first line of stdin instead of generating one"},
    {.id = "no_user_password",
     .help = "No password to open: only the restrictions apply (needs --no-print, --no-copy or --no-modify). The "
             "ledger keeps a separate owner password that lifts them"},
    {.id = "length", .kind = K::option, .type = V::u64,
     .help = "Generated password length (8-64; default from settings)"},
    {.id = "symbols", .help = "Include symbols in the generated password"},
    {.id = "allow_lookalikes", .help = "Allow look-alike characters (0 O o 1 l I) in the generated password"},
    {.id = "no_print", .help = "Ask viewers not to print. Viewers may ignore this"},
    {.id = "no_copy", .help = "Ask viewers not to copy text and images. Viewers may ignore this"},
    {.id = "no_modify", .help = "Ask viewers not to edit, annotate or fill forms. Viewers may ignore this"},
    {.id = "no_stamp", .help = "Do not write the ledger id into the PDF's /ID"},
    {.id = "no_verify", .help = "Skip comparing the written PDF with the original (it must still open)"},
    {.id = "note", .kind = K::option, .type = V::text, .default_value = "", .help = "Note stored in the ledger"},
    {.id = "accept_pdfa", .help = "Go ahead although the PDF claims PDF/A conformance (encrypting ends it)"},
    {.id = "accept_xfa", .help = "Go ahead although the PDF has XFA forms"},
    {.id = "print_password",
     .help = "Include the open password in the output (stdout). Handle the output as a secret. The owner password is "
             "shown only by `reveal <id> --owner`"},
    {.id = "purge",
     .help = "After the encrypted PDF is verified and recorded, move the source PDF to the Trash, only if it "
             "still matches what was read and the Trash can take it (as `compress --purge`). Otherwise it is "
             "kept and the exit code is 4. Needs verification"},
}};

// With no password to open the file there is none to read from standard input, and a purge needs
// the comparison that no_verify skips. That no_user_password also needs a restriction is not
// something a pair can say, so this list does not hold it.
constexpr std::array<ArgConflict, 2> kPdfEncryptConflicts{{
    {"pass_stdin", "no_user_password"},
    {"purge", "no_verify"},
}};

constexpr std::array<ArgSpec, 6> kPdfDecryptArgs{{
    {.id = "input", .kind = K::option, .type = V::path, .short_letter = 'i', .required = true, .help = "Encrypted PDF"},
    {.id = "output", .kind = K::option, .type = V::path, .short_letter = 'o', .help = "Exact output .pdf"},
    {.id = "out_dir", .kind = K::option, .type = V::path, .help = "Folder for the output (default: next to the input)"},
    {.id = "name_template", .kind = K::option, .type = V::text,
     .help = "File name template (default from settings, \"{name}_解除\")"},
    {.id = "pass_stdin", .help = "Read a password from stdin (tried before the ledger's passwords for this file)"},
    {.id = "no_verify",
     .help = "Skip comparing the copy with the opened original (it must still open without a password)"},
}};

constexpr std::array<ArgSpec, 1> kPdfCheckArgs{{
    {.id = "input", .kind = K::option, .type = V::path, .short_letter = 'i', .required = true, .help = "PDF file"},
}};
// clang-format on

constexpr std::array<std::span<const ArgSpec>, 16> kAllTables{
    kGlobalArgs,     kCompressArgs,   kExtractArgs,      kSearchArgs,        kIdentifyArgs, kRevealArgs,
    kOutputRequired, kInputRequired,  kBackupImportArgs, kBackupRestoreArgs, kOrgShowArgs,  kOrgImportArgs,
    kOrgExportArgs,  kPdfEncryptArgs, kPdfDecryptArgs,   kPdfCheckArgs,
};

// Every spelling of an option anywhere in the tree, so that "-i -o x" is a missing value of -i
// rather than an input named "-o".
const std::set<std::string, std::less<>>& option_spellings() {
    // Built on the first call and kept for the rest of the run. The transparent comparison lets
    // looks_like_option search with a string_view without making a string.
    static const std::set<std::string, std::less<>> spellings = [] {
        // The help and version spellings are in no table, so they are entered by hand.
        std::set<std::string, std::less<>> s{"-h", "--help", "-V", "--version"};
        // A new argument table must be added to kAllTables as well; otherwise its options are not
        // known here and would be taken as values of the option before them.
        for (const auto table : kAllTables)
            for (const ArgSpec& a : table) {
                // Positionals have no dashes to recognise. The organisation file still brings in
                // "--file", through its second row.
                if (a.kind == K::positional || a.kind == K::positional_list)
                    continue;
                // The same spelling comes from several tables, such as "--output"; the set keeps
                // it once.
                s.insert("--" + arg_long_name(a));
                if (a.short_letter)
                    s.insert(std::string{'-', a.short_letter});
            }
        return s;
    }();
    return spellings;
}

bool looks_like_option(std::string_view value) {
    // A single "-" is an ordinary value.
    if (value.size() < 2 || value.front() != '-')
        return false;
    // Only the part before "=" is compared: "--output=x" is looked up as "--output". Without "="
    // find gives npos and the whole text is compared. Only exact spellings match, so "-5" or
    // "-draft.zip" remains usable as a value.
    return option_spellings().contains(value.substr(0, value.find('=')));
}

std::string join_words(std::span<const std::string_view> words, std::string_view sep) {
    std::string out;
    for (const auto w : words) {
        if (!out.empty())
            out += sep;
        out += w;
    }
    return out;
}

// "--on-conflict <ON_CONFLICT>" or "<QUERY>", as the usage line shows the argument.
std::string shown_name(const ArgSpec& s) {
    const std::string value = "<" + arg_value_name(s) + ">";
    if (s.kind == K::positional || s.kind == K::positional_list)
        return value;
    return "--" + arg_long_name(s) + " " + value;
}

// A typed value as the parser's message shows it, escaped like every name.
std::string shown_value(std::string_view value) {
    return names_display_escape(value);
}

// Lists the accepted words in the message; for the conflict rule that ends in "[possible values:
// rename-new, rename-old, overwrite]".
std::string refuse_word(std::string_view value, const ArgSpec& s, std::span<const std::string_view> words) {
    return "invalid value '" + shown_value(value) + "' for '" + shown_name(s) +
           "' [possible values: " + join_words(words, ", ") + "]";
}

// Makes the check that CLI11 runs on each given value; an empty result accepts it, and any other
// text becomes the error. The row is captured by value, so the validator does not depend on the
// reference passed in. The empty string at the end is the validator's description, which keeps
// extra words out of the help.
CLI::Validator value_check(const ArgSpec& spec) {
    return CLI::Validator(
        [spec](std::string& value) -> std::string {
            const bool is_option = spec.kind == K::option || spec.kind == K::list_option;
            // This comes before the type check, so that "--length --json" is told as a missing
            // value and not as a bad number. Positionals are exempt, as a word after "--" may look
            // like an option. A file really named "-o" can be given to an option as "./-o".
            if (is_option && looks_like_option(value))
                return "a value is required for '" + shown_name(spec) + "' but none was supplied";
            switch (spec.type) {
            case V::text:
                // Texts must be UTF-8, while paths below are not checked, since a file name on
                // this system may hold other bytes.
                if (!utf8_valid(value))
                    return "invalid UTF-8 was detected in the value '" + shown_value(value) + "'";
                break;
            case V::u32:
                // Here and for u64 only the reason is used; the number itself is dropped. The
                // range checked is that of the type: a length of 5 passes this check although the
                // help speaks of 8 to 64.
                if (const auto r = parse_u32_arg(value); !r.value)
                    return "invalid value '" + shown_value(value) + "' for '" + shown_name(spec) +
                           "': " + std::string(r.why);
                break;
            case V::u64:
                if (const auto r = parse_u64_arg(value); !r.value)
                    return "invalid value '" + shown_value(value) + "' for '" + shown_name(spec) +
                           "': " + std::string(r.why);
                break;
            case V::uuid:
                if (!parse_uuid_arg(value))
                    return "invalid value '" + shown_value(value) + "' for '" + shown_name(spec) +
                           "': not a UUID (32 hex digits, optionally hyphenated 8-4-4-4-12)";
                break;
            case V::on_conflict:
                // Called without ignore_case, so the words must be typed in lower case:
                // "Overwrite" is refused.
                if (!utf8_valid(value) || !on_conflict_from_str(value))
                    return refuse_word(value, spec, on_conflict_value_variants());
                break;
            case V::level:
                if (!compression_from_name(value))
                    return refuse_word(value, spec, compression_names());
                break;
            // Nothing is tested for a path, not even that it exists. Flags do not get this check
            // at all, because add_arg attaches it only to arguments that take a value.
            case V::none:
            case V::path:
                break;
            }
            return {};
        },
        "");
}

// An id that two arguments of a table share is one argument given either way (FILE or --file);
// which of them is required is checked after the parse.
bool shared_id(std::span<const ArgSpec> table, std::string_view id) {
    // In the org tables "file" is counted twice and is shared; "machine" is counted once and is
    // not.
    return std::count_if(table.begin(), table.end(), [&](const ArgSpec& a) { return a.id == id; }) > 1;
}

// Adds one row to the command. With enforce_required false a required row is added as optional,
// which leaves the demand to missing_shared_argument.
void add_arg(CLI::App* app, const ArgSpec& s, bool enforce_required = true) {
    const bool positional = s.kind == K::positional || s.kind == K::positional_list;
    std::string names;
    if (positional) {
        // CLI11 takes a name without dashes as a positional, so this is "FILE" or "QUERY".
        // find_option_in looks for exactly the same name later.
        names = arg_value_name(s);
    } else {
        // Gives CLI11's comma list, such as "-i,--input"; without a short letter only the long
        // name is used.
        if (s.short_letter)
            names = std::string{'-', s.short_letter} + ",";
        names += "--" + arg_long_name(s);
    }
    CLI::Option* opt = nullptr;
    if (s.kind == K::flag) {
        opt = app->add_flag(names);
        // A flag is given or not given: "--json=false" is an error instead of a way to switch it
        // off.
        opt->disable_flag_override();
        // Giving the flag twice is an error, as it is for the options that take one value.
        opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    } else {
        opt = app->add_option(names);
        switch (s.kind) {
        case K::option:
        case K::positional:
            opt->expected(1);
            opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
            break;
        case K::list_option:
        case K::positional_list:
            // One value or more, with -1 for no upper limit. The values of repeated uses are put
            // together in order: "-i a b -i c" gives a, b and c.
            opt->expected(1, -1);
            opt->allow_extra_args();
            opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            break;
        // Flags took the branch above; the case only makes the switch name each kind.
        case K::flag:
            break;
        }
        // The name of a positional is already its value name, so a type would show the same word
        // again. For options this replaces CLI11's general type word by, for example, "<OUT_DIR>".
        if (!positional)
            opt->type_name("<" + arg_value_name(s) + ">");
        opt->check(value_check(s));
        // This sets the text the help shows and does not count as a given value, so count() stays
        // 0 when the user leaves the option out. An empty default has nothing to show and is
        // passed over.
        if (s.default_value && !s.default_value->empty())
            opt->default_str(std::string(*s.default_value));
    }
    opt->description(std::string(s.help));
    if (s.required && enforce_required)
        opt->required();
}

// Gives the first row with the id, so for a shared id only the positional can be reached this way.
// The result is null when the table has no such row or the command has no such option yet.
CLI::Option* option_by_id(CLI::App* app, std::span<const ArgSpec> table, std::string_view id) {
    for (const ArgSpec& s : table)
        if (s.id == id)
            return find_arg_option(app, s);
    return nullptr;
}

// The new App belongs to its parent, so the pointer returned here lives as long as the root. The
// table is kept as a span, not copied, and must therefore outlive the tree, as the constant arrays
// do.
CLI::App* add_command(CommandTree& tree, CLI::App* parent, std::string_view name, std::string_view about,
                      std::span<const ArgSpec> table = {}, std::span<const ArgConflict> conflicts = {}) {
    CLI::App* app = parent->add_subcommand(std::string(name), std::string(about));
    // Rows that share an id are not marked as required: CLI11 would ask for both, while
    // org_file_alternatives forbids giving both, and no command line could pass.
    for (const ArgSpec& s : table)
        add_arg(app, s, !shared_id(table, s.id));
    // A separate loop after all rows are added, because a pair needs both of its options to exist.
    for (const ArgConflict& c : conflicts)
        option_by_id(app, table, c.a)->excludes(option_by_id(app, table, c.b));
    // A group, or a command without arguments, gets an empty table here. compress and pdf encrypt
    // also start with an empty one, which their augment functions then replace.
    tree.args[app] = table;
    return app;
}

// The parser's help subcommand: "help [SUBCOMMAND]..." prints the help of the named command.
void add_help_command(CLI::App* app) {
    CLI::App* help = app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    // Zero words are allowed, so a bare "help" is valid too. This command has no entry in
    // tree.args.
    help->add_option("SUBCOMMAND", "The subcommand whose help to print")->expected(0, -1)->allow_extra_args();
}

// A command that only groups nested subcommands: one is required; alone it shows its help.
CLI::App* add_group(CommandTree& tree, CLI::App* parent, std::string_view name, std::string_view about) {
    CLI::App* group = add_command(tree, parent, name, about);
    // Exactly one nested command must be named; the group's own help subcommand counts as one.
    group->require_subcommand(1);
    return group;
}

// To be called after the nested commands are added, which puts help at the end of the group's
// list.
void finish_group(CLI::App* group) {
    add_help_command(group);
}

// The org file and --file are one argument; refuse both at once.
void org_file_alternatives(CLI::App* app, std::span<const ArgSpec> table) {
    // Takes rows 0 and 1 directly, since a search by id would find the positional both times. The
    // table must begin with the two forms of the file.
    find_arg_option(app, table[0])->excludes(find_arg_option(app, table[1]));
}

} // namespace

// Meant for the chosen command after a finished parse, because it relies on the counts. A bare
// "org show" gives a message naming <FILE>; with "--file a.krorg" or the plain path one of the two
// options has a count and the result is nullopt.
std::optional<std::string> missing_shared_argument(const CommandTree& tree, const CLI::App* app) {
    const auto it = tree.args.find(app);
    // The help subcommands are not in the map and have nothing to check.
    if (it == tree.args.end())
        return std::nullopt;
    const auto table = it->second;
    for (const ArgSpec& s : table) {
        // Required arguments with an id of their own were already enforced by CLI11 during the
        // parse.
        if (!s.required || !shared_id(table, s.id))
            continue;
        const bool given = std::any_of(table.begin(), table.end(), [&](const ArgSpec& other) {
            // Looks at the rows with the same id, whichever form they have; one of them given is
            // enough.
            const CLI::Option* opt = other.id == s.id ? find_arg_option(app, other) : nullptr;
            return opt && opt->count() > 0;
        });
        if (!given)
            return "the following required argument was not provided: <" + arg_value_name(s) + ">";
    }
    return std::nullopt;
}

std::string arg_long_name(const ArgSpec& spec) {
    // The id "inputs" names a list, but the user types --input for each use. Otherwise only the
    // underscores change: "allow_many_entries" becomes "allow-many-entries".
    std::string name(spec.id == "inputs" ? std::string_view("input") : spec.id);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

std::string arg_value_name(const ArgSpec& spec) {
    if (!spec.value_name.empty())
        return std::string(spec.value_name);
    // Without a name of its own the id is put in capitals and keeps its underscores: "out_dir"
    // becomes "OUT_DIR". Only a to z are changed, so the locale has no influence.
    std::string name(spec.id);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return name;
}

namespace {

// One body for the const and the plain App: the return type is taken from the element type of
// get_options, so a const App yields const options. The call to front() is only examined for its
// type and never run, so an empty list does no harm there.
template <class AppT>
auto find_option_in(AppT* app, const ArgSpec& spec) -> std::decay_t<decltype(app->get_options().front())> {
    const bool positional = spec.kind == K::positional || spec.kind == K::positional_list;
    const std::string name = positional ? arg_value_name(spec) : "--" + arg_long_name(spec);
    for (auto* opt : app->get_options()) {
        // The form must match as well as the name, which keeps the positional FILE and the option
        // --file apart although they share an id. check_lname expects the name without its dashes,
        // hence substr(2).
        if (positional ? (opt->get_positional() && opt->get_name() == name)
                       : (opt->nonpositional() && opt->check_lname(name.substr(2))))
            return opt;
    }
    return nullptr;
}

} // namespace

const CLI::Option* find_arg_option(const CLI::App* app, const ArgSpec& spec) {
    return find_option_in(app, spec);
}
CLI::Option* find_arg_option(CLI::App* app, const ArgSpec& spec) {
    return find_option_in(app, spec);
}

// Puts the compress arguments on a command that already exists and does not have them yet; CLI11
// throws when a name is added twice. No id occurs twice in this table, so required rows are
// enforced at once.
CLI::App* compress_args_augment(CommandTree& tree, CLI::App* compress) {
    for (const ArgSpec& s : kCompressArgs)
        add_arg(compress, s);
    for (const ArgConflict& c : kCompressConflicts)
        option_by_id(compress, kCompressArgs, c.a)->excludes(option_by_id(compress, kCompressArgs, c.b));
    // Replaces the empty table that add_command stored for this command.
    tree.args[compress] = kCompressArgs;
    return compress;
}

// Works as compress_args_augment does, with the table and the pairs of pdf encrypt. The order
// matters here too: rows first, then the pairs that refer to them.
CLI::App* pdf_encrypt_args_augment(CommandTree& tree, CLI::App* encrypt) {
    for (const ArgSpec& s : kPdfEncryptArgs)
        add_arg(encrypt, s);
    for (const ArgConflict& c : kPdfEncryptConflicts)
        option_by_id(encrypt, kPdfEncryptArgs, c.a)->excludes(option_by_id(encrypt, kPdfEncryptArgs, c.b));
    tree.args[encrypt] = kPdfEncryptArgs;
    return encrypt;
}

// Adds the commands in the order of the alternatives of CliCommand, which is also the order of the
// help. The root must already have its settings, because each new App copies some of them from its
// parent.
void cli_augment_subcommands(CommandTree& tree) {
    CLI::App* root = tree.root.get();

    compress_args_augment(tree, add_command(tree, root, "compress",
                                            "Create an AES-256 encrypted ZIP and record its password in the ledger"));
    add_command(tree, root, "extract",
                "Extract an archive (ZIP, 7z, RAR, tar, gzip, bzip2, xz, zstd, CAB, MSI), looking up its password in "
                "the ledger",
                kExtractArgs);
    add_command(tree, root, "search", "Search the ledger (file name, note, source path)", kSearchArgs);
    add_command(tree, root, "identify",
                "Say what files are, from their content, and what usually opens them. Needs no ledger; nothing is "
                "opened or run",
                kIdentifyArgs);
    add_command(tree, root, "reveal", "Print a ledger password", kRevealArgs);

    CLI::App* backup = add_group(tree, root, "backup", "Export or restore encrypted ledger backups");
    add_command(tree, backup, "export", "Write an encrypted backup (passphrase from stdin)", kOutputRequired);
    add_command(tree, backup, "import", "Restore a backup (passphrase from stdin)", kBackupImportArgs);
    add_command(tree, backup, "restore",
                "Restore from a recovery key and an automatic snapshot (passphrase from stdin)", kBackupRestoreArgs);
    finish_group(backup);

    CLI::App* recovery =
        add_group(tree, root, "recovery-key", "Recovery key (the ledger key sealed with a passphrase)");
    add_command(tree, recovery, "export", "Write the recovery key file (passphrase from stdin, at least 10 characters)",
                kOutputRequired);
    finish_group(recovery);

    CLI::App* settings =
        add_group(tree, root, "settings", "Export or import the preferences (no passwords, nothing tied to this PC)");
    add_command(tree, settings, "export", "Write the settings to a JSON file (never replaces an existing file)",
                kOutputRequired);
    add_command(tree, settings, "import", "Apply a settings file written by `settings export`", kInputRequired);
    finish_group(settings);

    add_command(tree, root, "status", "Show recovery key / automatic backup state and warnings");

    CLI::App* portable = add_group(tree, root, "portable", "Portable copies (a portable.ini next to the program)");
    add_command(tree, portable, "init",
                "Create the portable kesra (new passphrase from stdin; an easy one is accepted. A kesra made without "
                "a passphrase in the app opens by itself)");
    finish_group(portable);

    add_command(tree, root, "policy",
                "Show the administrator policies of this computer (/etc/kesra-zip/policy.json). Needs no ledger");

    CLI::App* org =
        add_group(tree, root, "org", "Organisation files (.krorg) with administrator policies. Needs no ledger");
    // add_command leaves both forms of the file optional and independent; this call then makes
    // them exclude each other.
    org_file_alternatives(
        add_command(tree, org, "show", "Show what a .krorg file holds, without applying it", kOrgShowArgs),
        kOrgShowArgs);
    org_file_alternatives(add_command(tree, org, "import",
                                      "Apply a .krorg to this computer: its administrator policies replace the ones "
                                      "here. Needs administrator rights",
                                      kOrgImportArgs),
                          kOrgImportArgs);
    add_command(tree, org, "export", "Write a .krorg with this computer's administrator policies", kOrgExportArgs);
    finish_group(org);

    CLI::App* pdf = add_group(tree, root, "pdf", "PDF encryption (AES-256) with the same password ledger");
    pdf_encrypt_args_augment(tree, add_command(tree, pdf, "encrypt",
                                               "Encrypt PDFs with AES-256 and record the passwords in the ledger. "
                                               "Several -i make one separate encrypted PDF each"));
    add_command(tree, pdf, "decrypt", "Write a copy of an encrypted PDF without its password", kPdfDecryptArgs);
    add_command(tree, pdf, "check",
                "Say what a PDF is (pages, password, signature, PDF/A, XFA) and which ledger rows know it",
                kPdfCheckArgs);
    finish_group(pdf);

    // Comes last, so that help ends the list of commands.
    add_help_command(root);
}

CommandTree cli_command() {
    CommandTree tree;
    // The root is on the heap, so its address, and with it the keys of tree.args, stays the same
    // when the tree is returned or moved.
    tree.root = std::make_unique<CLI::App>(std::string(kAbout) + ".", std::string(kProgramName));
    CLI::App* root = tree.root.get();
    // Global options live on the root; every subcommand passes what it does not know up to it,
    // so they are accepted before or after the subcommand names, at any depth.
    root->fallthrough();
    for (const ArgSpec& s : kGlobalArgs)
        add_arg(root, s);
    tree.args[root] = kGlobalArgs;
    // Must come after fallthrough() above: CLI11 copies that setting into a subcommand when it is
    // created, so commands added earlier would refuse global options placed after their name.
    cli_augment_subcommands(tree);
    root->require_subcommand(1);
    root->footer(std::string(kLongAboutTail));
    // CLI11 ends the parse with this text as soon as the flag is read, so no subcommand is needed
    // for it.
    root->set_version_flag("-V,--version", std::string(kProgramName) + " " + version_text());
    return tree;
}

// Walks from the command up to the root and joins the names in reverse, so the nested export
// command gives the program name followed by "backup export". A null app gives an empty string.
std::string command_path(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::App* a = app; a; a = a->get_parent())
        names.push_back(a->get_name());
    std::string out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!out.empty())
            out += ' ';
        out += *it;
    }
    return out;
}

// Calls the formatter directly with the full path as the name. CLI11's own help() would go on to a
// subcommand that the parse has selected, while this shows the command that was asked for.
std::string command_help(const CLI::App* app) {
    return app->get_formatter()->make_help(app, command_path(app), CLI::AppFormatMode::Normal);
}

std::string command_usage(const CLI::App* app) {
    // Uses a plain CLI11 formatter, so a formatter set on the app changes the help but not this
    // usage text.
    const CLI::Formatter formatter;
    return formatter.make_usage(app, command_path(app));
}

} // namespace kesra::cli
