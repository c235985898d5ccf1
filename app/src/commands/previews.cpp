/*
 * Builds the two texts shown while a compress request is filled in. cli_preview resolves the
 * request into a plan, with the first path as the input it is resolved for, and cli_preview_line
 * turns that plan into arguments joined by spaces. name_preview checks the template before
 * expanding it with the current time and names taken from the inputs.
 */
#include "commands/previews.hpp"

#include <algorithm>
#include <system_error>

#include <sys/stat.h>

#include "kesra/compress_inputs.hpp"
#include "kesra/i18n.hpp"
#include "kesra/output_names.hpp"
#include "kesra/wire.hpp"
#include "linux_menu/menu_model.hpp"

namespace kesra::app {

std::filesystem::path cli_program_path() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The bare name leaves the lookup to the PATH of the shell that runs the line.
    if (ec || !self.has_parent_path())
        return "kesra-zip-cli";
    return cli_program_for(self);
}

std::filesystem::path cli_program_for(const std::filesystem::path& program) {
    const std::filesystem::path folder = program.parent_path();
    std::filesystem::path beside = folder / "kesra-zip-cli";
    // The build tree keeps the two programs in sibling folders, app/ and cli/.
    std::filesystem::path built = folder.parent_path() / "cli" / "kesra-zip-cli";
    struct stat st {};
    // Anything that exists beside the program wins; the build tree's candidate must be a regular
    // file. For /b/app/prog with nothing beside it, /b/cli/kesra-zip-cli is tried.
    if (::stat(beside.c_str(), &st) != 0 && folder.filename() == "app" && ::stat(built.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
        return built;
    return beside;
}

std::string cli_preview_line(const std::filesystem::path& program, std::span<const std::filesystem::path> paths,
                             const CompressPlan& plan) {
    if (paths.empty())
        return {};
    std::vector<std::string> args{shell_quote(program.native()), "compress"};
    for (const auto& p : paths) {
        args.emplace_back("-i");
        args.push_back(shell_quote(p.native()));
    }
    if (const auto* exact = std::get_if<OutputExact>(&plan.target)) {
        args.emplace_back("-o");
        args.push_back(shell_quote(exact->path.native()));
    } else {
        // std::get throws on any other alternative, so a new kind of target needs its own branch
        // here.
        const auto& folder = std::get<OutputFolder>(plan.target);
        args.emplace_back("--out-dir");
        args.push_back(shell_quote(folder.folder.native()));
        if (folder.name_template != kDefaultNameTemplate) {
            args.emplace_back("--name-template");
            args.push_back(shell_quote(folder.name_template));
        }
    }
    // The first two modes print only a switch, so the password must be supplied on standard input
    // when the line runs. A random plan of length 20 with symbols on and lookalikes excluded gives
    // --length 20 --symbols.
    switch (plan.mode) {
    case PasswordMode::manual:
    case PasswordMode::fixed:
        args.emplace_back("--pass-stdin");
        break;
    case PasswordMode::random:
        args.emplace_back("--length");
        args.push_back(std::to_string(plan.generator.length));
        if (plan.generator.symbols)
            args.emplace_back("--symbols");
        // The opposite sense to symbols: this switch appears when the exclusion is off.
        if (!plan.generator.exclude_lookalikes)
            args.emplace_back("--allow-lookalikes");
        break;
    case PasswordMode::none:
        args.emplace_back("--no-password");
        break;
    }
    if (!plan.verify)
        args.emplace_back("--no-verify");
    // The level goes in unquoted, so its settings name must stay free of characters the shell
    // interprets.
    args.emplace_back("--level");
    args.emplace_back(settings_enum_name(plan.level));
    if (!plan.stamp)
        args.emplace_back("--no-stamp");
    if (!plan.note.empty()) {
        args.emplace_back("--note");
        args.push_back(shell_quote(plan.note));
    }
    if (plan.purge)
        args.emplace_back("--purge");
    args.emplace_back("--json");
    std::string line;
    for (const auto& a : args)
        line += (line.empty() ? "" : " ") + a;
    return line;
}

namespace commands {

Result<Answer> cli_preview(CommandContext& context, const CliPreviewArgs& args) {
    const LedgerAccess ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    const Settings settings = context.settings();
    const auto program = cli_program_path();
    // Must come before front(), which is undefined on an empty vector; the check inside
    // cli_preview_line would be too late.
    if (args.paths.empty())
        return nlohmann::json("");
    const CompressPlan plan = compress_plan(settings, args.paths.front(), compress_request_of(args.opts));
    return Answer::text(json_text(OrderedJson(cli_preview_line(program, args.paths, plan))));
}

Result<Answer> name_preview(CommandContext& context, const NamePreviewArgs& args) {
    const std::string name_template = args.name_template.value_or(kDefaultNameTemplate);
    KESRA_TRY(naming_template_check(name_template));
    NameContext ctx;
    ctx.when = naming_local_now();
    ctx.name = naming_multi_label(args.paths, context.language());
    ctx.parent = input_parent_name(args.paths);
    ctx.hash = "xxxxxxxx";
    // No inputs yet count as one. The explicit std::size_t gives std::max two arguments of the
    // same type.
    ctx.count = std::max<std::size_t>(args.paths.size(), 1);
    return Answer::text(json_text(OrderedJson(naming_expand(name_template, ctx) + ".zip")));
}

} // namespace commands
} // namespace kesra::app
