// The parsed command line of kesra-zip-cli: the global flags and the chosen subcommand with its
// argument record. Field names are the argument ids of the command tree. Paths are kept as the
// operating system gave them; texts are valid UTF-8. No secret is ever part of these records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kesra/uuid.hpp"

namespace kesra::cli {

using Path = std::filesystem::path;

// extract --on-conflict; the position is the core's conflict rule of the same order.
enum class OnConflict : std::uint8_t { rename_new, rename_old, overwrite };

// The command-line words, in member order: rename-new, rename-old, overwrite.
std::span<const std::string_view> on_conflict_value_variants();
std::optional<OnConflict> on_conflict_from_str(std::string_view value, bool ignore_case = false);

// A switch over the settings: `value` when the switch is given, the settings' choice otherwise.
template <class T> std::optional<T> flag_override(bool given, T value) {
    return given ? std::optional<T>(value) : std::nullopt;
}

// What compress and pdf encrypt take alike: the inputs and where the output goes, the password
// from standard input or the generated one's shape, verification, the stamp, the note, printing
// the password and the purge.
struct OutputArgs {
    std::vector<Path> inputs;
    std::optional<Path> output;
    std::optional<Path> out_dir;
    std::optional<std::string> name_template;
    bool pass_stdin = false;
    std::optional<std::uint64_t> length;
    bool symbols = false;
    bool allow_lookalikes = false;
    bool no_verify = false;
    bool no_stamp = false;
    std::string note;
    bool print_password = false;
    bool purge = false;
    bool operator==(const OutputArgs&) const = default;
};

// The shared options into a compress or PDF protect request, whose fields have the same names;
// the password's mode is each command's own.
template <class Request> void output_args_into(Request& request, const OutputArgs& args) {
    request.length = args.length;
    request.symbols = flag_override(args.symbols, true);
    request.exclude_lookalikes = flag_override(args.allow_lookalikes, false);
    request.output = args.output;
    request.out_dir = args.out_dir;
    request.name_template = args.name_template;
    request.stamp = flag_override(args.no_stamp, false);
    request.verify = flag_override(args.no_verify, false);
    request.note = args.note;
    request.purge = args.purge;
}

struct CompressArgs : OutputArgs {
    bool no_password = false;
    std::optional<std::string> level;
    bool each = false;
    bool operator==(const CompressArgs&) const = default;
};

struct ExtractArgs {
    Path input;
    std::optional<Path> output;
    bool pass_stdin = false;
    std::optional<std::uint64_t> max_ratio;
    bool allow_many_entries = false;
    OnConflict on_conflict = OnConflict::rename_new;
    bool only_newer = false;
    bool keep_mac_files = false;
    bool smart = false;
    bool operator==(const ExtractArgs&) const = default;
};

struct SearchArgs {
    std::string query;
    std::uint32_t limit = 50;
    bool operator==(const SearchArgs&) const = default;
};

struct IdentifyArgs {
    std::vector<Path> paths;
    bool operator==(const IdentifyArgs&) const = default;
};

struct RevealArgs {
    Uuid id;
    bool owner = false;
    bool operator==(const RevealArgs&) const = default;
};

// A subcommand that writes one file: where.
struct ExportArgs {
    Path output;
    bool operator==(const ExportArgs&) const = default;
};

// A subcommand that reads one file.
struct InputArgs {
    Path input;
    bool operator==(const InputArgs&) const = default;
};

struct BackupCommand {
    using Export = ExportArgs;
    struct Import {
        Path input;
        bool replace = false;
        bool operator==(const Import&) const = default;
    };
    struct Restore {
        Path key;
        Path snapshot;
        bool replace = false;
        bool operator==(const Restore&) const = default;
    };
    std::variant<Export, Import, Restore> command;
    bool operator==(const BackupCommand&) const = default;
};

struct RecoveryKeyCommand {
    using Export = ExportArgs;
    std::variant<Export> command;
    bool operator==(const RecoveryKeyCommand&) const = default;
};

struct SettingsCommand {
    using Export = ExportArgs;
    using Import = InputArgs;
    std::variant<Export, Import> command;
    bool operator==(const SettingsCommand&) const = default;
};

struct StatusCommand {
    bool operator==(const StatusCommand&) const = default;
};

struct PortableCommand {
    struct Init {
        bool operator==(const Init&) const = default;
    };
    std::variant<Init> command;
    bool operator==(const PortableCommand&) const = default;
};

struct PolicyCommand {
    bool operator==(const PolicyCommand&) const = default;
};

struct OrgCommand {
    struct Show {
        Path file;
        bool operator==(const Show&) const = default;
    };
    struct Import {
        Path file;
        bool machine = false;
        std::optional<std::string> expect_sha256;
        bool operator==(const Import&) const = default;
    };
    using Export = ExportArgs;
    std::variant<Show, Import, Export> command;
    bool operator==(const OrgCommand&) const = default;
};

struct PdfEncryptArgs : OutputArgs {
    bool no_user_password = false;
    bool no_print = false;
    bool no_copy = false;
    bool no_modify = false;
    bool accept_pdfa = false;
    bool accept_xfa = false;
    bool operator==(const PdfEncryptArgs&) const = default;
};

struct PdfDecryptArgs {
    Path input;
    std::optional<Path> output;
    std::optional<Path> out_dir;
    std::optional<std::string> name_template;
    bool pass_stdin = false;
    bool no_verify = false;
    bool operator==(const PdfDecryptArgs&) const = default;
};

using PdfCheckArgs = InputArgs;

struct PdfCommand {
    std::variant<PdfEncryptArgs, PdfDecryptArgs, PdfCheckArgs> command;
    bool operator==(const PdfCommand&) const = default;
};

// One alternative per subcommand, in the order of the command tree.
using CliCommand = std::variant<CompressArgs, ExtractArgs, SearchArgs, IdentifyArgs, RevealArgs,
                                BackupCommand, RecoveryKeyCommand, SettingsCommand, StatusCommand,
                                PortableCommand, PolicyCommand, OrgCommand, PdfCommand>;

struct Cli {
    bool json = false;
    bool quiet = false;
    bool unlock_stdin = false;
    std::optional<Path> log;
    CliCommand command;
    bool operator==(const Cli&) const = default;
};

} // namespace kesra::cli
