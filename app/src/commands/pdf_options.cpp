/*
 * Reads the options of a PDF protect request from JSON, copies them, writes them for replay and
 * merges them with the settings. Each option may be unset, and stays so until pdf_opts_resolve
 * picks the request's value, the setting or a fixed default. The typed password takes its own
 * path: it is taken out of the JSON apart from the other fields, cloned explicitly and left out of
 * the replay form.
 */
#include "commands/pdf_options.hpp"

#include <array>

#include "commands/option_fields.hpp"
#include "kesra/output_names.hpp"

namespace kesra::app {
namespace {

// The position is the field id: read_one switches on it, so "length" at index 2 must stay case 2.
// A key added in the middle shifts the later cases and kPasswordField with them.
constexpr std::array<std::string_view, 17> kFieldKeys{
    "mode",          "restrict_only", "length", "symbols", "exclude_lookalikes", "manual_password", "out_dir",
    "name_template", "verify",        "stamp",  "note",    "no_print",           "no_copy",         "no_modify",
    "accept_pdfa",   "accept_xfa",    "purge",
};
constexpr std::size_t kPasswordField = 5;
// The index of a word is cast straight to PdfPasswordMode, so the order here must follow the
// enumerators.
constexpr std::array<std::string_view, 5> kModeWords{"ask", "none", "random", "manual", "fixed"};

std::optional<std::string> read_one(std::size_t id, const json::Value& v, PdfOpts& o) {
    std::optional<std::size_t> word;
    std::optional<std::string> error;
    switch (id) {
    case 0:
        error = option_read_word(v, kModeWords, word);
        if (word)
            o.mode = static_cast<PdfPasswordMode>(*word);
        return error;
    case 1:
        return option_read(v, o.restrict_only);
    case 2:
        return option_read(v, o.length);
    case 3:
        return option_read(v, o.symbols);
    case 4:
        return option_read(v, o.exclude_lookalikes);
    case 5:
        return std::nullopt; // taken out before
    case 6:
        return option_read_path(v, o.out_dir, PathRule::input);
    case 7:
        return option_read(v, o.name_template);
    case 8:
        return option_read(v, o.verify);
    case 9:
        return option_read(v, o.stamp);
    case 10:
        return option_read(v, o.note);
    case 11:
        return option_read(v, o.no_print);
    case 12:
        return option_read(v, o.no_copy);
    case 13:
        return option_read(v, o.no_modify);
    case 14:
        return option_read(v, o.accept_pdfa);
    case 15:
        return option_read(v, o.accept_xfa);
    case 16:
        return option_read(v, o.purge);
    default:
        return std::nullopt;
    }
}

} // namespace

std::size_t pdf_opts_field_id(std::string_view key) {
    return option_field_id(kFieldKeys, key);
}

std::optional<std::string> PdfOpts::from_json(nlohmann::json& value, PdfOpts& out) {
    // Cleared first, so fields missing from the JSON end up unset instead of keeping what the
    // caller had there.
    out = PdfOpts{};
    return option_record_read(value, "PdfOpts", kFieldKeys, kPasswordField, out.manual_password,
                              [&](std::size_t field, const json::Value& v) { return read_one(field, v, out); });
}

PdfOpts PdfOpts::clone() const {
    // Filled by position, so this list must follow the member order of PdfOpts; two swapped flags
    // of the same type would still compile. The password's place holds nullopt because it is
    // copied through its own clone below.
    PdfOpts copy{mode,          restrict_only, length, symbols, exclude_lookalikes, std::nullopt, out_dir,
                 name_template, verify,        stamp,  note,    no_print,           no_copy,      no_modify,
                 accept_pdfa,   accept_xfa,    purge};
    if (manual_password)
        copy.manual_password = manual_password->clone();
    return copy;
}

Result<PdfOpts> pdf_opts_read(nlohmann::json& value) {
    PdfOpts opts;
    if (auto error = PdfOpts::from_json(value, opts))
        return CoreError::invalid_argument(std::move(*error));
    return opts;
}

// Writes 16 of the 17 fields, in alphabetical order, with null for an unset one. manual_password
// is the one left out, so a typed password does not reach the replay record.
OrderedJson pdf_opts_replay_json(const PdfOpts& o) {
    OrderedJson out = OrderedJson::object();
    out["accept_pdfa"] = option_or_null(o.accept_pdfa);
    out["accept_xfa"] = option_or_null(o.accept_xfa);
    out["exclude_lookalikes"] = option_or_null(o.exclude_lookalikes);
    out["length"] = option_or_null(o.length);
    out["mode"] = o.mode ? OrderedJson(std::string(settings_enum_name(*o.mode))) : OrderedJson(nullptr);
    out["name_template"] = option_or_null(o.name_template);
    out["no_copy"] = option_or_null(o.no_copy);
    out["no_modify"] = option_or_null(o.no_modify);
    out["no_print"] = option_or_null(o.no_print);
    out["note"] = option_or_null(o.note);
    out["out_dir"] = option_or_null(o.out_dir);
    out["purge"] = option_or_null(o.purge);
    out["restrict_only"] = option_or_null(o.restrict_only);
    out["stamp"] = option_or_null(o.stamp);
    out["symbols"] = option_or_null(o.symbols);
    out["verify"] = option_or_null(o.verify);
    return out;
}

PdfPasswordMode pdf_opts_mode(const Settings& settings, const PdfOpts& opts) {
    return opts.mode.value_or(settings.pdf.password_mode);
}

bool pdf_opts_restrict_only(const PdfOpts& opts) {
    return opts.restrict_only.value_or(false);
}

PdfProtectOptions pdf_opts_resolve(const Settings& settings, const std::optional<SecretString>& default_password,
                                   const std::filesystem::path& input, const PdfOpts& o) {
    const PdfSettings& pdf = settings.pdf;
    PdfProtectOptions out;
    // Wins over any mode, even when the request also carries a typed password.
    if (pdf_opts_restrict_only(o)) {
        out.password = NoPassword{};
    } else {
        switch (pdf_opts_mode(settings, o)) {
        case PdfPasswordMode::none:
            out.password = NoPassword{};
            break;
        case PdfPasswordMode::ask:
        case PdfPasswordMode::random: {
            // Generated passwords take the shape the settings page offers for ZIP and PDF alike.
            const PasswordSettings& shared = settings.password;
            // Asking and random both generate here. Each part falls back by itself: a request with
            // only length 20 takes its symbols and lookalike rule from the shared settings.
            out.password = GeneratePassword{{o.length.value_or(shared.length), o.symbols.value_or(shared.symbols),
                                             o.exclude_lookalikes.value_or(shared.exclude_lookalikes)}};
            break;
        }
        case PdfPasswordMode::manual:
            out.password = ManualPassword{o.manual_password ? o.manual_password->clone() : SecretString()};
            break;
        case PdfPasswordMode::fixed:
            out.password = ManualPassword{default_password ? default_password->clone() : SecretString()};
            break;
        }
    }
    out.input = input;
    out.note = o.note.value_or(std::string());
    PdfOutputFolder folder;
    // An empty out_dir counts as not given, while a name template below is taken as it comes, even
    // an empty one.
    if (o.out_dir && !o.out_dir->empty())
        folder.dir = *o.out_dir;
    else
        folder.dir = output_folder_for_input(pdf.output.location == OutputLocation::folder, pdf.output.folder, input);
    folder.name_template = o.name_template ? *o.name_template : pdf.name_template;
    out.output = std::move(folder);
    // An explicit false in the request switches off a restriction that the settings turn on; only
    // an unset field falls back.
    out.restrictions = {o.no_print.value_or(pdf.restrictions.no_print), o.no_copy.value_or(pdf.restrictions.no_copy),
                        o.no_modify.value_or(pdf.restrictions.no_modify)};
    out.stamp = o.stamp.value_or(pdf.stamp_uuid);
    // Purging forces verification: purge true with verify false still gives true.
    out.verify = o.purge.value_or(false) || o.verify.value_or(pdf.verify);
    // No setting stands behind the two accept options or purge, so each request has to ask for
    // them itself.
    out.accept_pdfa = o.accept_pdfa.value_or(false);
    out.accept_xfa = o.accept_xfa.value_or(false);
    out.purge = o.purge.value_or(false);
    return out;
}

} // namespace kesra::app
