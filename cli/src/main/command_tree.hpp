// The command tree of kesra-zip-cli, declared to CLI11: the root with its four global options,
// every subcommand with its arguments and help texts, and the argument tables by which parsed
// values are read back by id. Usage errors of the tree are CLI11's and end with status 2.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesra::cli {

enum class ArgKind : std::uint8_t { flag, option, list_option, positional, positional_list };
enum class ValueType : std::uint8_t { none, path, text, uuid, u32, u64, on_conflict, level };

// One argument. The long name is the id with "-" for "_" ("inputs" is --input); the value name
// is the upper-case id unless given.
struct ArgSpec {
    std::string_view id;
    ArgKind kind = ArgKind::flag;
    ValueType type = ValueType::none;
    char short_letter = 0;
    bool required = false;
    std::optional<std::string_view> default_value = std::nullopt;
    std::string_view help = {};
    std::string_view value_name = {};
};

// Two argument ids that cannot be given together.
struct ArgConflict {
    std::string_view a;
    std::string_view b;
};

struct CommandTree {
    std::unique_ptr<CLI::App> root;
    // The argument table of every command, for reading values by id after the parse.
    std::map<const CLI::App*, std::span<const ArgSpec>> args;
};

inline constexpr std::string_view kProgramName = "kesra-zip-cli";

// The root with the whole tree, built anew on each call.
CommandTree cli_command();

// Adds the subcommands in help order; compress and pdf encrypt get their arguments from the two
// augment steps below.
void cli_augment_subcommands(CommandTree& tree);
CLI::App* compress_args_augment(CommandTree& tree, CLI::App* compress);
CLI::App* pdf_encrypt_args_augment(CommandTree& tree, CLI::App* encrypt);

// The long spelling of an argument ("--pass-stdin"), its value name ("INPUTS") and how a
// positional is named to CLI11 (its value name).
std::string arg_long_name(const ArgSpec& spec);
std::string arg_value_name(const ArgSpec& spec);

// Help and usage of one command, named by its path from the root ("kesra-zip-cli pdf encrypt").
std::string command_path(const CLI::App* app);
std::string command_help(const CLI::App* app);
std::string command_usage(const CLI::App* app);

// After a parse: the error text when an argument that two spellings share (FILE or --file) and
// that is required was given in neither form.
std::optional<std::string> missing_shared_argument(const CommandTree& tree, const CLI::App* app);

// The option named by a spec in the given command.
const CLI::Option* find_arg_option(const CLI::App* app, const ArgSpec& spec);
CLI::Option* find_arg_option(CLI::App* app, const ArgSpec& spec);

} // namespace kesra::cli
