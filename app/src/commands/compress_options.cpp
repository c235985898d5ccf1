/*
 * Reads compress options from JSON, fills their gaps from the settings and builds the core's
 * request. from_json fills a CompressOpts, compress_opts_resolve turns it into a CompressPlan, and
 * compress_options_build joins plan, options and the password that default_password_or_error
 * fetched for the fixed mode. The password travels apart from the other fields: it is taken out
 * during reading, copied by an explicit clone() and left out of the replay record.
 */
#include "commands/compress_options.hpp"

#include <array>

#include "commands/option_fields.hpp"
#include "kesra/i18n.hpp"
#include "kesra/ledger_records.hpp"
#include "kesra/output_names.hpp"

namespace kesra::app {
namespace {

// A key's index is both its place in the array form and its case number in read_one: "level" at
// index 9 is read by case 9. Moving a key changes the meaning of arrays already in that form.
constexpr std::array<std::string_view, 13> kFieldKeys{
    "mode",
    "length",
    "symbols",
    "exclude_lookalikes",
    "manual_password",
    "output",
    "out_dir",
    "name_template",
    "verify",
    "level",
    "stamp",
    "note",
    "purge",
};
// The index of "manual_password" above; it has to follow if the keys are reordered.
constexpr std::size_t kPasswordField = 4;
// A word's index is cast straight to the enum, so the order here and in kLevelWords has to match
// the enumerators' values: "fixed" at index 2 becomes the PasswordMode of value 2.
constexpr std::array<std::string_view, 4> kModeWords{"random", "manual", "fixed", "none"};
constexpr std::array<std::string_view, 4> kLevelWords{"store", "fast", "normal", "max"};

std::optional<std::string> read_one(std::size_t id, const json::Value& v, CompressOpts& o) {
    std::optional<std::size_t> word;
    std::optional<std::string> error;
    switch (id) {
    case 0:
        error = option_read_word(v, kModeWords, word);
        // Without a matched word the field stays unset, and compress_opts_resolve then takes the
        // settings' value.
        if (word)
            o.mode = static_cast<PasswordMode>(*word);
        return error;
    case 1:
        return option_read(v, o.length);
    case 2:
        return option_read(v, o.symbols);
    case 3:
        return option_read(v, o.exclude_lookalikes);
    case 4:
        return std::nullopt; // taken out before
    case 5:
        return option_read_path(v, o.output, PathRule::save);
    case 6:
        return option_read_path(v, o.out_dir, PathRule::input);
    case 7:
        return option_read(v, o.name_template);
    case 8:
        return option_read(v, o.verify);
    case 9:
        error = option_read_word(v, kLevelWords, word);
        if (word)
            o.level = static_cast<Compression>(*word);
        return error;
    case 10:
        return option_read(v, o.stamp);
    case 11:
        return option_read(v, o.note);
    case 12:
        return option_read(v, o.purge);
    // An id outside the table, such as the 13 of an unknown key, passes without an error.
    default:
        return std::nullopt;
    }
}

} // namespace

std::size_t compress_opts_field_id(std::string_view key) {
    return option_field_id(kFieldKeys, key);
}

std::optional<std::string> CompressOpts::from_json(nlohmann::json& value, CompressOpts& out) {
    // Clears what an earlier read left behind, so a field missing from this value ends up unset.
    out = CompressOpts{};
    return option_record_read(value, "CompressOpts", kFieldKeys, kPasswordField, out.manual_password,
                              [&](std::size_t field, const json::Value& v) { return read_one(field, v, out); });
}

CompressOpts CompressOpts::clone() const {
    // The values are positional and have to follow the declaration order of CompressOpts.
    // Neighbours such as symbols and exclude_lookalikes share a type, so a swap would still
    // compile. The nullopt keeps the password's place until it is cloned below.
    CompressOpts copy{
        mode,  length, symbols, exclude_lookalikes, std::nullopt, output, out_dir, name_template, verify, level,
        stamp, note,   purge};
    if (manual_password)
        copy.manual_password = manual_password->clone();
    return copy;
}

Result<CompressOpts> compress_opts_read(nlohmann::json& value) {
    CompressOpts opts;
    if (auto error = CompressOpts::from_json(value, opts))
        return CoreError::invalid_argument(std::move(*error));
    return opts;
}

// The order of these lines is the order of the record. In byte order "out_dir" precedes "output"
// because '_' (0x5F) is below 'p' (0x70).
OrderedJson compress_opts_replay_json(const CompressOpts& o) {
    OrderedJson out = OrderedJson::object();
    out["exclude_lookalikes"] = option_or_null(o.exclude_lookalikes);
    out["length"] = option_or_null(o.length);
    out["level"] = o.level ? OrderedJson(std::string(settings_enum_name(*o.level))) : OrderedJson(nullptr);
    out["mode"] = o.mode ? OrderedJson(std::string(password_mode_name(*o.mode))) : OrderedJson(nullptr);
    out["name_template"] = option_or_null(o.name_template);
    out["note"] = option_or_null(o.note);
    out["out_dir"] = option_or_null(o.out_dir);
    out["output"] = option_or_null(o.output);
    out["purge"] = option_or_null(o.purge);
    out["stamp"] = option_or_null(o.stamp);
    out["symbols"] = option_or_null(o.symbols);
    out["verify"] = option_or_null(o.verify);
    return out;
}

Result<CompressPlan> compress_opts_resolve(const Settings& settings, const std::filesystem::path& first,
                                           std::size_t count, const CompressOpts& o) {
    if (count == 0)
        return CoreError::invalid_argument("no input given");
    CompressPlan plan;
    // An empty out_dir counts as absent, as does an empty output below. The folder is filled in
    // even when an exact output is given; the target alone then says where the archive goes.
    if (o.out_dir && !o.out_dir->empty())
        plan.out_dir = *o.out_dir;
    else
        plan.out_dir =
            output_folder_for_input(settings.output.location == OutputLocation::folder, settings.output.folder, first);
    plan.name_template = o.name_template ? *o.name_template : settings.output.name_template;
    if (o.output && !o.output->empty())
        plan.target = OutputExact{*o.output};
    else
        plan.target = OutputFolder{plan.out_dir, plan.name_template};
    plan.mode = o.mode.value_or(settings.password.mode);
    plan.length = o.length.value_or(settings.password.length);
    plan.symbols = o.symbols.value_or(settings.password.symbols);
    plan.exclude_lookalikes = o.exclude_lookalikes.value_or(settings.password.exclude_lookalikes);
    plan.stamp = o.stamp.value_or(settings.stamp_uuid);
    plan.level = o.level.value_or(settings.compression);
    // Purge switches verification on whatever the other values say: verify false with purge true
    // still gives true.
    plan.verify = o.verify.value_or(settings.verify) || o.purge.value_or(false);
    return plan;
}

Result<std::optional<SecretString>> default_password_or_error(Ledger& ledger, PasswordMode mode, Language language) {
    // The ledger is read for the fixed mode alone. For the other modes the empty optional is a
    // success, not a missing password.
    if (mode != PasswordMode::fixed)
        return std::optional<SecretString>{};
    KESRA_TRY_ASSIGN(stored, ledger_default_password(ledger, false));
    if (!stored)
        return CoreError::invalid_argument(text(TextId::text_no_default_password, language));
    return std::optional<SecretString>(std::move(*stored));
}

CompressOptions compress_options_build(CompressPlan plan, const CompressOpts& o,
                                       const std::optional<SecretString>& default_password) {
    CompressOptions options;
    switch (plan.mode) {
    case PasswordMode::random:
        options.password = GeneratePassword{{plan.length, plan.symbols, plan.exclude_lookalikes}};
        break;
    case PasswordMode::manual:
        options.password = ManualPassword{o.manual_password ? o.manual_password->clone() : SecretString()};
        break;
    // Relies on default_password_or_error having run first, since that is where a ledger without a
    // stored password is refused.
    case PasswordMode::fixed:
        options.password = ManualPassword{default_password ? default_password->clone() : SecretString()};
        break;
    case PasswordMode::none:
        options.password = NoPassword{};
        break;
    }
    options.note = o.note.value_or(std::string());
    options.output = std::move(plan.target);
    options.stamp = plan.stamp;
    options.verify = plan.verify;
    // Purge comes from the options, not the plan, so the plan has to be resolved from these same
    // options; otherwise purge could be on without the verification it forces.
    options.purge = o.purge.value_or(false);
    options.level = plan.level;
    return options;
}

bool compress_open_when_done(const Settings& settings, const CompressPlan& plan, const std::filesystem::path& first) {
    if (!settings.output.open_folder || !std::holds_alternative<OutputFolder>(plan.target))
        return false;
    // A bare name such as "a.txt" has an empty parent and counts as landing elsewhere. Otherwise
    // the path texts are compared without touching the disk: for "/a/b/x.txt", an out_dir of
    // "/a/b" gives false and "/a/out" gives true.
    const auto parent = first.parent_path();
    return parent.empty() || parent != plan.out_dir;
}

} // namespace kesra::app
