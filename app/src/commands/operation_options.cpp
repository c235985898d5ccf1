/*
 * Copies the options records and turns them into the core's requests. The requests carry no
 * password; a caller gets it separately through mode_password. Many unset options pass through
 * unset for the core to resolve against the settings, while a few, such as purge and note, get
 * their fallback here. The last function works on the resolved compress plan instead of the
 * options.
 */
#include "commands/operation_options.hpp"

namespace kesra::app {
namespace {

// Clones the secret explicitly, so the copy owns its own password; an unset one stays unset.
template <class T> std::optional<SecretString> password_copy(const std::optional<T>& password) {
    return password ? std::optional<SecretString>(password->clone()) : std::nullopt;
}

// Without the empty check, an empty text would become an empty path that looks like a given one.
std::optional<std::filesystem::path> given_path(const std::optional<std::string>& path) {
    return path && !path->empty() ? std::optional<std::filesystem::path>(*path) : std::nullopt;
}

} // namespace

CompressOpts CompressOpts::clone() const {
    // The values are positional and must follow the fields' declaration order; swapping neighbours
    // of one type, such as symbols and exclude_lookalikes, would still compile.
    CompressOpts copy{mode,
                      length,
                      symbols,
                      exclude_lookalikes,
                      password_copy(manual_password),
                      output,
                      out_dir,
                      name_template,
                      verify,
                      level,
                      stamp,
                      note,
                      purge};
    return copy;
}

PdfOpts PdfOpts::clone() const {
    return PdfOpts{mode,
                   restrict_only,
                   length,
                   symbols,
                   exclude_lookalikes,
                   password_copy(manual_password),
                   out_dir,
                   name_template,
                   verify,
                   stamp,
                   note,
                   no_print,
                   no_copy,
                   no_modify,
                   accept_pdfa,
                   accept_xfa,
                   purge};
}

CompressRequest compress_request_of(const CompressOpts& o) {
    return CompressRequest{.mode = o.mode,
                           .length = o.length,
                           .symbols = o.symbols,
                           .exclude_lookalikes = o.exclude_lookalikes,
                           .output = given_path(o.output),
                           .out_dir = given_path(o.out_dir),
                           .name_template = o.name_template,
                           .verify = o.verify,
                           .level = o.level,
                           .stamp = o.stamp,
                           .note = o.note.value_or(std::string()),
                           .purge = o.purge.value_or(false)};
}

// PdfOpts has no output path, so only a folder can be chosen here. An unset accept flag means
// false, while no_print, no_copy and no_modify stay unset for the core. purge_verifies is true
// whatever the options say.
PdfRequest pdf_request_of(const PdfOpts& o) {
    return PdfRequest{.mode = o.mode,
                      .restrict_only = o.restrict_only.value_or(false),
                      .length = o.length,
                      .symbols = o.symbols,
                      .exclude_lookalikes = o.exclude_lookalikes,
                      .output = std::nullopt,
                      .out_dir = given_path(o.out_dir),
                      .name_template = o.name_template,
                      .verify = o.verify,
                      .stamp = o.stamp,
                      .note = o.note.value_or(std::string()),
                      .no_print = o.no_print,
                      .no_copy = o.no_copy,
                      .no_modify = o.no_modify,
                      .accept_pdfa = o.accept_pdfa.value_or(false),
                      .accept_xfa = o.accept_xfa.value_or(false),
                      .purge = o.purge.value_or(false),
                      .purge_verifies = true};
}

bool compress_open_when_done(const Settings& settings, const CompressPlan& plan, const std::filesystem::path& first) {
    const auto* folder = std::get_if<OutputFolder>(&plan.target);
    if (!settings.output.open_folder || !folder)
        return false;
    // With the target folder /out, a first input /in/a.txt gives true and /out/a.txt false. A bare
    // a.txt has an empty parent, which counts as elsewhere.
    const auto parent = first.parent_path();
    return parent.empty() || parent != folder->folder;
}

} // namespace kesra::app
