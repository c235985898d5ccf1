// The command line: which argument lists reach which command record, and how the rest end.
#include <gtest/gtest.h>

#include <sstream>

#include "main/arg_matches.hpp"

namespace kesra::cli {
namespace {

// Holds the outcome of one cli_parse call with all the text it wrote, so a test can check the
// variant and also that the other stream stayed empty. The variant holds a Cli for an accepted
// list or a ParseExit with an exit status. A std::get on the alternative that is not held throws,
// which ends that test as a failure.
struct Parsed {
    std::variant<Cli, ParseExit> result;
    std::string out;
    std::string err;
};

// The list leaves out the program name, so parse({}) stands for a run without arguments. The
// streams are local: no text carries over from one call to the next, and both are read only after
// the parser has returned.
Parsed parse(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    auto r = cli_parse(args, out, err);
    return {std::move(r), out.str(), err.str()};
}

// Sets the command alone and leaves the shared options (json, quiet, log, unlock_stdin) at their
// defaults, so a case has to name the ones its arguments turn on.
Cli cli_of(CliCommand command) {
    Cli c;
    c.command = std::move(command);
    return c;
}

// Like encrypt_of and extract_of, fills only the input. A case then changes just the members its
// options should reach, and the rest stand for the defaults.
CompressArgs compress_of(std::vector<Path> inputs) {
    CompressArgs a;
    a.inputs = std::move(inputs);
    return a;
}

PdfEncryptArgs encrypt_of(std::vector<Path> inputs) {
    PdfEncryptArgs a;
    a.inputs = std::move(inputs);
    return a;
}

ExtractArgs extract_of(Path input) {
    ExtractArgs a;
    a.input = std::move(input);
    return a;
}

// The text must stay a valid UUID: the result is dereferenced without a check while the statics
// are initialised, before any test has started. The reveal cases below spell this same value in
// other ways.
const Uuid kId = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

// One argument list and the complete record it must give, shared options included.
struct Accepted {
    std::vector<std::string> args;
    Cli expected;
};

// Builds the table in code rather than as one initializer, because many records need members set
// one by one and some are used for several lists.
std::vector<Accepted> accepted_cases() {
    std::vector<Accepted> cases;
    // Takes both values by copy when the caller passes a named record, so that record can be added
    // again or changed afterwards. The pdf decrypt cases depend on it: they alter d after its
    // first use.
    auto add = [&](std::vector<std::string> args, Cli c) {
        cases.push_back({std::move(args), std::move(c)});
    };

    // One -i takes values up to the next option, and a second -i appends: a.txt and b.txt from the
    // first, c from the second, in the order typed.
    add({"compress", "-i", "a.txt", "b.txt", "-i", "c"}, cli_of(compress_of({"a.txt", "b.txt", "c"})));
    {
        // A shared flag gives the same record before the subcommand and after its options.
        Cli c = cli_of(compress_of({"a.txt"}));
        c.json = true;
        add({"--json", "compress", "-i", "a.txt"}, c);
        add({"compress", "-i", "a.txt", "--json"}, c);
    }
    {
        CompressArgs a = compress_of({"a"});
        a.no_password = true;
        a.level = "max";
        a.note = "x";
        add({"compress", "-i", "a", "--no-password", "--level", "max", "--note", "x"}, cli_of(a));
    }
    {
        // --each goes together with --out-dir; with -o it is one of the refused pairs in the table
        // further down.
        CompressArgs a = compress_of({"d"});
        a.each = true;
        a.out_dir = "out";
        add({"compress", "--each", "--out-dir", "out", "-i", "d"}, cli_of(a));
    }
    {
        // Both pass the parser; the command refuses -o with --out-dir and settles lengths.
        CompressArgs a = compress_of({"a"});
        a.output = "a.zip";
        a.out_dir = "d";
        // A leading plus sign is accepted, so "+100" gives 100. A plus sign without digits is
        // refused.
        a.length = 100;
        a.purge = true;
        // The empty argument counts as the value of --name-template and not as a missing one.
        a.name_template = "";
        add({"compress", "-i", "a", "-o", "a.zip", "--out-dir", "d", "--length", "+100", "--purge",
             "--name-template", ""},
            cli_of(a));
    }
    {
        // -q and --quiet set the same member, and -q may stand on either side of the subcommand.
        Cli c = cli_of(StatusCommand{});
        c.quiet = true;
        add({"-q", "status"}, c);
        add({"status", "-q"}, c);
        add({"status", "--quiet"}, c);
    }
    {
        // Shared options may stand at each of the three levels: before pdf, between pdf and check,
        // and after check. The second list spreads them over all three and joins --log to its
        // value with an equals sign; both lists must give one record.
        Cli c = cli_of(PdfCommand{PdfCheckArgs{"x.pdf"}});
        c.json = true;
        c.quiet = true;
        c.unlock_stdin = true;
        c.log = "run.log";
        add({"pdf", "check", "-i", "x.pdf", "--log", "run.log", "--unlock-stdin", "-q", "--json"}, c);
        add({"--log=run.log", "pdf", "--json", "check", "-q", "-i", "x.pdf", "--unlock-stdin"}, c);
    }
    add({"extract", "-i", "a.zip"}, cli_of(extract_of("a.zip")));
    {
        ExtractArgs a = extract_of("a.zip");
        a.on_conflict = OnConflict::overwrite;
        a.only_newer = true;
        // The largest unsigned 64-bit number, 2^64 - 1, must arrive unchanged. One more,
        // 18446744073709551616, is in the refused table.
        a.max_ratio = 18446744073709551615u;
        a.output = "dest";
        a.pass_stdin = a.allow_many_entries = a.keep_mac_files = a.smart = true;
        add({"extract", "-i", "a.zip", "--on-conflict", "overwrite", "--only-newer", "--max-ratio",
             "18446744073709551615", "-o", "dest", "--pass-stdin", "--allow-many-entries", "--keep-mac-files",
             "--smart"},
            cli_of(a));
    }
    {
        ExtractArgs a = extract_of("a.zip");
        // The word on the command line has a hyphen where the enum member has an underscore. The
        // option stands before the input here, so their order does not matter.
        a.on_conflict = OnConflict::rename_old;
        add({"extract", "--on-conflict", "rename-old", "-i", "a.zip"}, cli_of(a));
    }
    // Without arguments the query is empty and the limit is 50; the next cases replace one or
    // both.
    add({"search"}, cli_of(SearchArgs{"", 50}));
    add({"search", "a b"}, cli_of(SearchArgs{"a b", 50}));
    add({"search", "--limit", "7", "invoice"}, cli_of(SearchArgs{"invoice", 7}));
    add({"search", "--limit", "0"}, cli_of(SearchArgs{"", 0}));
    // "-0" is read as a number and not as an option, and gives 0 like the case above. "-1" is
    // refused.
    add({"search", "--limit", "-0"}, cli_of(SearchArgs{"", 0}));
    // The limit is held to 32 bits: 4294967295 is 2^32 - 1 and passes, while 4294967296 is
    // refused.
    add({"search", "--limit", "4294967295"}, cli_of(SearchArgs{"", 4294967295u}));
    add({"search", "status"}, cli_of(SearchArgs{"status", 50})); // a subcommand name is a query here
    add({"identify", "a", "b", "c"}, cli_of(IdentifyArgs{{"a", "b", "c"}}));
    {
        Cli c = cli_of(IdentifyArgs{{"a", "b"}});
        // A shared flag between two paths does not end the list: both a and b reach the record.
        c.json = true;
        add({"identify", "a", "--json", "b"}, c);
    }
    // The second member of RevealArgs follows --owner, so it is true here and false in the next
    // four cases.
    add({"reveal", "0f8fad5b-d9cb-469f-a165-70867728950e", "--owner"}, cli_of(RevealArgs{kId, true}));
    // Upper case, no hyphens, braces and the urn:uuid: prefix all lead to kId. The prefix needs
    // the hyphenated form after it: the same prefix before 32 bare digits is refused.
    add({"reveal", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, cli_of(RevealArgs{kId, false}));
    add({"reveal", "0f8fad5bd9cb469fa16570867728950e"}, cli_of(RevealArgs{kId, false}));
    add({"reveal", "{0f8fad5b-d9cb-469f-a165-70867728950e}"}, cli_of(RevealArgs{kId, false}));
    add({"reveal", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}, cli_of(RevealArgs{kId, false}));
    add({"backup", "export", "-o", "b.kbk"}, cli_of(BackupCommand{BackupCommand::Export{"b.kbk"}}));
    add({"backup", "import", "--input", "b.kbk", "--replace"},
        cli_of(BackupCommand{BackupCommand::Import{"b.kbk", true}}));
    // --key and --snapshot belong together: --key alone is refused with a message naming
    // --snapshot. The last member stays false because no flag was given.
    add({"backup", "restore", "--key", "k", "--snapshot", "s"},
        cli_of(BackupCommand{BackupCommand::Restore{"k", "s", false}}));
    add({"recovery-key", "export", "-o", "r.kesrakey"},
        cli_of(RecoveryKeyCommand{RecoveryKeyCommand::Export{"r.kesrakey"}}));
    add({"settings", "export", "-o", "s.json"}, cli_of(SettingsCommand{SettingsCommand::Export{"s.json"}}));
    add({"settings", "import", "-i", "s.json"}, cli_of(SettingsCommand{SettingsCommand::Import{"s.json"}}));
    add({"portable", "init"}, cli_of(PortableCommand{PortableCommand::Init{}}));
    add({"policy"}, cli_of(PolicyCommand{}));
    // The file may be given by position or with --file, and the record does not tell which was
    // used. Giving both at once is a usage error.
    add({"org", "show", "f.krorg"}, cli_of(OrgCommand{OrgCommand::Show{"f.krorg"}}));
    add({"org", "show", "--file", "f.krorg"}, cli_of(OrgCommand{OrgCommand::Show{"f.krorg"}}));
    // Without --expect-sha256 the last member is absent (nullopt). --machine is not optional: the
    // same import without it is refused.
    add({"org", "import", "f.krorg", "--machine"},
        cli_of(OrgCommand{OrgCommand::Import{"f.krorg", true, std::nullopt}}));
    {
        // A SHA-256 digest is 32 bytes, so its hexadecimal form has 64 digits.
        const std::string hex(64, 'a');
        const Cli c = cli_of(OrgCommand{OrgCommand::Import{"/tmp/f.krorg", true, hex}});
        // The desktop program's call through pkexec, and the positional form.
        add({"org", "import", "--file", "/tmp/f.krorg", "--machine", "--expect-sha256", hex}, c);
        add({"org", "import", "--machine", "--expect-sha256", hex, "/tmp/f.krorg"}, c);
    }
    add({"org", "export", "-o", "out.krorg"}, cli_of(OrgCommand{OrgCommand::Export{"out.krorg"}}));
    add({"pdf", "encrypt", "-i", "a.pdf", "b.pdf"}, cli_of(PdfCommand{encrypt_of({"a.pdf", "b.pdf"})}));
    {
        // Here each input has its own -i, where the case above puts both after one; the inputs
        // keep their order either way.
        PdfEncryptArgs a = encrypt_of({"a.pdf", "b.pdf"});
        a.output = "out.pdf";
        a.no_user_password = a.no_print = a.length.has_value();
        a.no_user_password = true;
        a.no_print = true;
        a.length = 12;
        a.print_password = true;
        add({"pdf", "encrypt", "-o", "out.pdf", "-i", "a.pdf", "-i", "b.pdf", "--no-user-password",
             "--no-print", "--length", "12", "--print-password"},
            cli_of(PdfCommand{a}));
    }
    {
        // Turns on the flags left out of the case above, in one list. None of them excludes
        // another: --pass-stdin clashes with --no-user-password, which is absent here.
        PdfEncryptArgs a = encrypt_of({"a.pdf"});
        a.purge = a.no_copy = a.no_modify = a.no_stamp = a.accept_pdfa = a.accept_xfa = a.symbols =
            a.allow_lookalikes = a.pass_stdin = true;
        a.note = "n";
        a.out_dir = "d";
        add({"pdf", "encrypt", "-i", "a.pdf", "--purge", "--no-copy", "--no-modify", "--no-stamp",
             "--accept-pdfa", "--accept-xfa", "--symbols", "--allow-lookalikes", "--pass-stdin", "--note",
             "n", "--out-dir", "d"},
            cli_of(PdfCommand{a}));
    }
    {
        PdfDecryptArgs d;
        d.input = "x.pdf";
        d.name_template = ""; // present and empty, which differs from absent
        add({"pdf", "decrypt", "-i", "x.pdf", "--name-template", ""}, cli_of(PdfCommand{d}));
        // Goes back from present and empty to absent, since the next list has no --name-template.
        // The record added above is a copy and keeps its empty value.
        d.name_template.reset();
        // --output and --out-dir are given together on purpose: the parser lets the pair through,
        // and the command itself refuses it when it runs.
        d.pass_stdin = d.no_verify = true;
        d.output = "o.pdf";
        d.out_dir = "d";
        add({"pdf", "decrypt", "-i", "x.pdf", "--pass-stdin", "--no-verify", "-o", "o.pdf", "--out-dir", "d"},
            cli_of(PdfCommand{d}));
    }
    // Paths are taken as the system gives them, valid UTF-8 or not.
    add({"identify", "caf\xff.bin"}, cli_of(IdentifyArgs{{"caf\xff.bin"}}));
    return cases;
}

// Runs every accepted list and expects silence on both streams, since a parse that succeeds has
// nothing to print.
TEST(CliParse, ArgumentListsGiveTheirCommandRecords) {
    for (const auto& c : accepted_cases()) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Parsed p = parse(c.args);
        // The record can only be read once the variant is known to hold a Cli. A failure here ends
        // the whole test, so later lists are not tried; the parser's message is shown with it.
        ASSERT_TRUE(std::holds_alternative<Cli>(p.result)) << p.err;
        EXPECT_TRUE(std::get<Cli>(p.result) == c.expected);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, "");
    }
}

// One argument list that must be refused, with the text that shows it failed for the intended
// reason and not for another.
struct Refused {
    std::vector<std::string> args;
    std::string err_holds; // a fragment of the parser's message
};

TEST(CliParse, UsageErrorsEndWithStatusTwoOnStandardError) {
    const std::string hex(64, 'a');
    // Numbers must be read to their end ("12x" fails) and fit their type: 4294967296 and
    // 18446744073709551616 are each one past the maximum. Words are case-sensitive, so "Fast" is
    // refused and the choices are listed. In "-i -o x.zip" the -o is taken as an option, which
    // leaves --input without a value.
    const std::vector<Refused> cases{
        // refused pairs, in either order
        {{"compress", "-i", "a", "--no-password", "--pass-stdin"}, "excludes"},
        {{"compress", "-i", "a", "--pass-stdin", "--no-password"}, "excludes"},
        {{"compress", "-i", "a", "--no-password", "--length", "12"}, "excludes"},
        {{"compress", "-i", "a", "--no-password", "--symbols"}, "excludes"},
        {{"compress", "-i", "a", "--allow-lookalikes", "--no-password"}, "excludes"},
        {{"compress", "-i", "a", "--no-password", "--print-password"}, "excludes"},
        {{"compress", "-i", "a", "--no-verify", "--purge"}, "excludes"},
        {{"compress", "-i", "a", "--each", "-o", "out.zip"}, "excludes"},
        {{"pdf", "encrypt", "-i", "a.pdf", "--pass-stdin", "--no-user-password"}, "excludes"},
        {{"pdf", "encrypt", "-i", "a.pdf", "--no-user-password", "--pass-stdin"}, "excludes"},
        {{"pdf", "encrypt", "-i", "a.pdf", "--purge", "--no-verify"}, "excludes"},
        // repeated options and flags
        {{"extract", "-i", "a.zip", "-i", "b.zip"}, "--input"},
        {{"compress", "-i", "a", "-o", "x.zip", "-o", "y.zip"}, "--output"},
        {{"compress", "-i", "a", "--symbols", "--symbols"}, "--symbols"},
        {{"--json", "status", "--json"}, "--json"},
        {{"-q", "-q", "status"}, "--quiet"},
        {{"--log", "a", "status", "--log", "b"}, "--log"},
        {{"search", "--limit", "1", "--limit", "2"}, "--limit"},
        // missing and bad values
        {{"compress"}, "--input"},
        {{"compress", "-i"}, "--input"},
        {{"compress", "-i", "-o", "x.zip"}, "--input"},
        {{"pdf", "encrypt"}, "--input"},
        {{"status", "--log"}, "--log"},
        {{"--json", "--log", "--quiet", "status"}, "--log"},
        {{"compress", "-i", "a", "--length", "12x"}, "--length"},
        {{"compress", "-i", "a", "--length", "+"}, "--length"},
        {{"compress", "-i", "a", "--length", "-3"}, "--length"},
        {{"compress", "-i", "a", "--length", "18446744073709551616"}, "--length"},
        {{"compress", "-i", "a", "--level", "Fast"}, "store, fast, normal, max"},
        {{"compress", "-i", "a", "--note", "caf\xff"}, "UTF-8"},
        {{"extract", "-i", "a.zip", "--on-conflict", "Overwrite"}, "rename-new, rename-old, overwrite"},
        {{"extract", "-i", "a.zip", "--on-conflict", "Rename-New"}, "rename-new, rename-old, overwrite"},
        {{"extract", "-i", "a.zip", "--max-ratio", "x"}, "--max-ratio"},
        {{"extract", "-i", "a.zip", "--max-ratio", "18446744073709551616"}, "--max-ratio"},
        {{"search", "--limit", "-1"}, "--limit"},
        {{"search", "--limit", "4294967296"}, "--limit"},
        {{"search", "a", "b"}, "b"},
        {{"reveal"}, "ID"},
        {{"reveal", "123"}, "ID"},
        {{"reveal", "urn:uuid:0f8fad5bd9cb469fa16570867728950e"}, "ID"},
        {{"identify"}, "PATHS"},
        {{"org", "import", "x.krorg"}, "--machine"},
        {{"org", "import", "--machine"}, "FILE"},
        {{"org", "import", "a.krorg", "--file", "b.krorg", "--machine"}, "--file"},
        {{"org", "show"}, "FILE"},
        {{"org", "export"}, "--output"},
        {{"backup", "export"}, "--output"},
        {{"backup", "restore", "--key", "k"}, "--snapshot"},
        {{"backup", "--json"}, "subcommand"},
        {{"--json", "status", "extra"}, "extra"},
        {{"unknown"}, "unknown"},
        {{"status", "--nope"}, "--nope"},
        {{"--json", "--nope"}, "--nope"},
        {{"status", "--json=false"}, "json"},
        {{"backup", "export", "-o", "b", "import"}, "import"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Parsed p = parse(c.args);
        // As above, a wrong alternative ends the test at this list, before its status is read.
        ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result));
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
        EXPECT_EQ(p.out, "") << "usage errors are never printed as results, not even with --json";
        // Three separate searches, so the test fixes the parts of the message but neither their
        // order nor the text between them.
        EXPECT_NE(p.err.find("error: "), std::string::npos) << p.err;
        EXPECT_NE(p.err.find(c.err_holds), std::string::npos) << p.err;
        EXPECT_NE(p.err.find("Usage: kesra-zip-cli"), std::string::npos) << p.err;
    }
}

TEST(CliParse, NoArgumentsShowTheRootHelpOnStandardError) {
    const Parsed p = parse({});
    // An empty list is not a request for help: the text goes to standard error with status 2,
    // while --help gives 0 on standard output.
    EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
    EXPECT_EQ(p.out, "");
    EXPECT_NE(p.err.find("Kesra-ZIP command line: AES-256 ZIPs with a local, encrypted password ledger"),
              std::string::npos);
    EXPECT_NE(p.err.find("Passwords are never accepted as arguments; use --pass-stdin."), std::string::npos);
}

// A group needs a subcommand. Its help is shown in place of an error message, yet the status is
// still 2.
TEST(CliParse, AGroupAloneShowsItsHelpOnStandardError) {
    const std::vector<std::pair<std::string, std::string>> groups{
        {"backup", "Export or restore encrypted ledger backups"},
        {"recovery-key", "Recovery key (the ledger key sealed with a passphrase)"},
        {"settings", "Export or import the preferences (no passwords, nothing tied to this PC)"},
        {"portable", "Portable copies (a portable.ini next to the program)"},
        {"org", "Organisation files (.krorg)"},
        {"pdf", "PDF encryption (AES-256) with the same password ledger"},
    };
    for (const auto& [group, about] : groups) {
        SCOPED_TRACE(group);
        const Parsed p = parse({group});
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
        EXPECT_EQ(p.out, "");
        // rfind with position 0 can only match at the start, so the result is 0 exactly when the
        // text begins with the description of the group.
        EXPECT_EQ(p.err.rfind(about, 0), 0u) << p.err;
        EXPECT_NE(p.err.find("Usage: kesra-zip-cli " + group), std::string::npos) << p.err;
        // The missing "error:" is what tells this ending from a usage error, as both have status
        // 2.
        EXPECT_EQ(p.err.find("error:"), std::string::npos);
    }
}

// Help can be asked for by flag or by the word help, at the root or inside a group. It wins over
// missing options: compress alone is refused for lack of --input, but compress --help ends with 0.
TEST(CliParse, HelpGoesToStandardOutputWithStatusZero) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--help"}, "Usage: kesra-zip-cli [OPTIONS] SUBCOMMAND"},
        {{"-h"}, "Usage: kesra-zip-cli [OPTIONS] SUBCOMMAND"},
        {{"help"}, "Usage: kesra-zip-cli [OPTIONS] SUBCOMMAND"},
        {{"compress", "--help"}, "Files or folders to compress"},
        {{"compress", "-i", "a", "-h"}, "Files or folders to compress"},
        {{"help", "compress"}, "Files or folders to compress"},
        {{"pdf", "encrypt", "-h"}, "File name template (default from settings, \"{name}_暗号化\")"},
        {{"pdf", "help", "encrypt"}, "PDF files to encrypt"},
        {{"help", "pdf", "decrypt"}, "Exact output .pdf"},
        {{"backup", "help"}, "Usage: kesra-zip-cli backup"},
        {{"extract", "--help"}, "give the new one \" (2)\" (default)"},
        {{"org", "import", "--help"}, "For the whole PC (required: policies are always PC-wide)"},
        {{"policy", "-h"}, "(/etc/kesra-zip/policy.json). Needs no ledger"},
    };
    for (const auto& [args, holds] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Parsed p = parse(args);
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 0);
        EXPECT_NE(p.out.find(holds), std::string::npos) << p.out;
        EXPECT_EQ(p.err, "");
    }
}

// The word help does not make the run succeed by itself; the name after it must exist, or the
// status is 2.
TEST(CliParse, HelpOfAnUnknownSubcommandIsAUsageError) {
    const Parsed p = parse({"help", "nope"});
    EXPECT_EQ(std::get<ParseExit>(p.result).status, 2);
    EXPECT_NE(p.err.find("nope"), std::string::npos);
}

TEST(CliParse, VersionGoesToStandardOutput) {
    for (const char* flag : {"--version", "-V"}) {
        const Parsed p = parse({flag});
        EXPECT_EQ(std::get<ParseExit>(p.result).status, 0);
        // The whole output is compared, with the version, the build number and the final newline,
        // so this line must change whenever they do.
        EXPECT_EQ(p.out, "kesra-zip-cli 0.1.0 (build 4)\n");
        EXPECT_EQ(p.err, "");
    }
}

TEST(CliParse, OnConflictWordsAreExactAndInMemberOrder) {
    const auto words = on_conflict_value_variants();
    ASSERT_EQ(words.size(), 3u);
    // The order is part of the test: the refusal message for --on-conflict lists the words in this
    // same order.
    EXPECT_EQ(words[0], "rename-new");
    EXPECT_EQ(words[1], "rename-old");
    EXPECT_EQ(words[2], "overwrite");
    EXPECT_EQ(on_conflict_from_str("rename-old"), OnConflict::rename_old);
    EXPECT_EQ(on_conflict_from_str("Rename-Old"), std::nullopt);
    // The second argument makes the match ignore case. Without it "Rename-Old" gives no value,
    // which is why the command line refuses "Rename-New".
    EXPECT_EQ(on_conflict_from_str("Rename-Old", true), OnConflict::rename_old);
    EXPECT_EQ(on_conflict_from_str(""), std::nullopt);
}

} // namespace
} // namespace kesra::cli
