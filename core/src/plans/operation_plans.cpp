/*
 * Merges what one request asks for with the saved settings into the options of a compress, PDF or
 * extract run. Most fields follow one rule: a value in the request wins, and the setting fills the
 * gap. Compressing takes two steps, a plan without any secret and then the options that add the
 * password, while a PDF request becomes options in one call. Extraction first settles the
 * destination, and its plan then builds on that place. Apart from the ledger lookup for a stored
 * password, the results follow from the arguments and no state is kept between calls.
 */
#include "kesra/operation_plans.hpp"

#include "kesra/ledger_writes.hpp"
#include "kesra/output_names.hpp"
#include "kesra/utf8.hpp"

namespace kesra {
namespace {

namespace fs = std::filesystem;

// Each field falls back on its own: a request that gives only a length of 24 keeps the shared
// symbols and lookalike choices. A false that was given counts as an answer and is not replaced by
// the setting.
PasswordOptions generator_of(const PasswordSettings& shared, const std::optional<std::uint64_t>& length,
                             const std::optional<bool>& symbols, const std::optional<bool>& exclude_lookalikes) {
    return PasswordOptions{length.value_or(shared.length), symbols.value_or(shared.symbols),
                           exclude_lookalikes.value_or(shared.exclude_lookalikes)};
}

// The request's folder, else the settings' for the input.
fs::path folder_for(const std::optional<fs::path>& asked, OutputLocation location,
                    const std::optional<fs::path>& configured, const fs::path& input) {
    return asked ? *asked : output_folder_for_input(location == OutputLocation::folder, configured, input);
}

// Clones, so the caller's password stays usable afterwards; null turns into an empty SecretString.
SecretString copy_of(const SecretString* password) {
    return password ? password->clone() : SecretString();
}

// An empty path counts as not given, so the next choice in line gets its turn.
std::optional<fs::path> given(const std::optional<fs::path>& path) {
    if (path && !path->empty())
        return path;
    return std::nullopt;
}

// A path's components as they name a place: no empty ones (doubled or trailing separators), no
// "." after the first.
std::vector<std::string> place_components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string& name = part.native();
        // "/data/./in/" and "/data/in" both come out as "/", "data", "in". A leading "." stays, so
        // "./a" and "a" differ, and ".." and symbolic links are not resolved.
        if (name.empty() || (name == "." && !out.empty()))
            continue;
        out.push_back(name);
    }
    return out;
}

// A value outside the enumerators also ends at never, so an unknown setting saves nothing.
PasswordSaveMode save_mode_of(RememberMode remember) {
    switch (remember) {
    case RememberMode::ask:
        return PasswordSaveMode::ask;
    case RememberMode::auto_:
        return PasswordSaveMode::always;
    case RememberMode::never:
        break;
    }
    return PasswordSaveMode::never;
}

} // namespace

// `first` matters only when the request names neither an output file nor a folder; the settings'
// folder is then worked out from it. Purge overrides even an explicit verify of false.
CompressPlan compress_plan(const Settings& settings, const fs::path& first, const CompressRequest& request) {
    CompressPlan plan;
    plan.mode = request.mode.value_or(settings.password.mode);
    plan.generator = generator_of(settings.password, request.length, request.symbols, request.exclude_lookalikes);
    const OutputSettings& output = settings.output;
    // An exact output file wins outright: the request's folder and name template are then not
    // looked at.
    if (request.output)
        plan.target = OutputExact{*request.output};
    else
        plan.target = OutputFolder{folder_for(request.out_dir, output.location, output.folder, first),
                                   request.name_template.value_or(output.name_template)};
    plan.level = request.level.value_or(settings.compression);
    plan.stamp = request.stamp.value_or(settings.stamp_uuid);
    // The originals go only once the archive has been read back.
    plan.verify = request.verify.value_or(settings.verify) || request.purge;
    plan.purge = request.purge;
    plan.note = request.note;
    plan.language = texts_language(settings.ui.language);
    return plan;
}

// The password is read only in the manual and fixed modes, where null gives an empty manual
// password. The other modes ignore it, so a caller may pass null for them.
CompressOptions compress_plan_options(const CompressPlan& plan, const SecretString* password) {
    CompressOptions options;
    switch (plan.mode) {
    case PasswordMode::random:
        options.password = GeneratePassword{plan.generator};
        break;
    case PasswordMode::manual:
    case PasswordMode::fixed:
        options.password = ManualPassword{copy_of(password)};
        break;
    case PasswordMode::none:
        options.password = NoPassword{};
        break;
    }
    options.note = plan.note;
    options.output = plan.target;
    options.stamp = plan.stamp;
    options.verify = plan.verify;
    options.purge = plan.purge;
    options.level = plan.level;
    options.language = plan.language;
    return options;
}

// restrict_only beats even an explicit mode: together with a mode of random it still gives none.
PdfPasswordMode pdf_request_mode(const Settings& settings, const PdfRequest& request) {
    return request.restrict_only ? PdfPasswordMode::none : request.mode.value_or(settings.pdf.password_mode);
}

PdfProtectOptions pdf_request_options(const Settings& settings, const fs::path& input, const PdfRequest& request,
                                      const SecretString* password) {
    const PdfSettings& pdf = settings.pdf;
    PdfProtectOptions out;
    switch (pdf_request_mode(settings, request)) {
    case PdfPasswordMode::none:
        out.password = NoPassword{};
        break;
    // By this point ask is handled like random: a password is generated and the `password`
    // argument is not read.
    case PdfPasswordMode::ask:
    case PdfPasswordMode::random:
        // Generated passwords take the shape the settings page offers for ZIP and PDF alike.
        out.password = GeneratePassword{
            generator_of(settings.password, request.length, request.symbols, request.exclude_lookalikes)};
        break;
    case PdfPasswordMode::manual:
    case PdfPasswordMode::fixed:
        out.password = ManualPassword{copy_of(password)};
        break;
    }
    out.input = input;
    out.note = request.note;
    if (request.output)
        out.output = PdfOutputFile{*request.output};
    else
        out.output = PdfOutputFolder{folder_for(request.out_dir, pdf.output.location, pdf.output.folder, input),
                                     request.name_template.value_or(pdf.name_template)};
    out.restrictions = {request.no_print.value_or(pdf.restrictions.no_print),
                        request.no_copy.value_or(pdf.restrictions.no_copy),
                        request.no_modify.value_or(pdf.restrictions.no_modify)};
    out.stamp = request.stamp.value_or(pdf.stamp_uuid);
    // Purging forces the check only when purge_verifies is set too. With purge alone, a verify of
    // false stays false, unlike in compress_plan.
    out.verify = request.verify.value_or(pdf.verify) || (request.purge && request.purge_verifies);
    out.accept_pdfa = request.accept_pdfa;
    out.accept_xfa = request.accept_xfa;
    out.purge = request.purge;
    return out;
}

// Only the last extension goes: "photos.tar.gz" gives "photos.tar". A path ending in a separator
// has an empty file name and so gets the fixed name, as do "." and "..".
std::string extract_folder_stem(const fs::path& archive) {
    const fs::path name = archive.filename();
    if (name.empty() || name == "." || name == "..")
        return "extracted";
    return utf8_lossy(name.stem().native());
}

// The base folder is dest_dir, else the configured one if the caller allows it and the settings
// choose a folder. For "/in/a.zip" with "/out" as base, the destination is "/out/a", or the base
// folder itself when flat. A given `dest` beats the base folder, but flat ignores `dest` and fails
// without a base.
Result<ExtractPlace> extract_place(const fs::path& archive, const std::optional<fs::path>& dest,
                                   const std::optional<fs::path>& dest_dir, const std::optional<bool>& flat,
                                   const ExtractSettings& settings, bool settings_folder) {
    std::optional<fs::path> folder = given(dest_dir);
    if (!folder && settings_folder && settings.destination == ExtractDestination::folder)
        folder = given(settings.folder);

    ExtractPlace place;
    // Recorded even when `dest` decides the destination, because extract_plan hands it to
    // extract_opens_when_done.
    place.folder = folder;
    if (flat.value_or(false)) {
        if (!folder)
            return CoreError::invalid_argument("no destination folder given");
        place.dest = extract_folder_named(*folder);
        place.flat = true;
    } else if (const auto named = given(dest)) {
        place.dest = extract_folder_named(*named);
    } else if (folder) {
        place.dest = *folder / extract_folder_stem(archive);
    }
    return place;
}

// Answers yes only for a base folder that differs from the archive's own. A `flat` that was given
// at all, even as false, answers no.
bool extract_opens_when_done(const fs::path& archive, const std::optional<bool>& flat,
                             const std::optional<fs::path>& folder, const ExtractSettings& settings) {
    if (flat || !settings.open_folder || !folder)
        return false;
    // A bare name such as "a.zip" has no parent to compare with, so the folder counts as a
    // different place.
    if (!archive.has_parent_path())
        return true;
    return place_components(*folder) != place_components(archive.parent_path());
}

Result<ExtractPlan> extract_plan(const Settings& settings, const ExtractAsk& request) {
    const ExtractSettings& extract = settings.extract;
    // A failure here, such as flat without a folder, ends the call before any option is filled in.
    KESRA_TRY_ASSIGN(place, extract_place(request.archive, request.dest, request.dest_dir, request.flat, extract,
                                          request.settings_folder));
    ExtractPlan plan;
    plan.folder = place.folder;
    plan.opens_when_done = extract_opens_when_done(request.archive, request.flat, place.folder, extract);
    ExtractOptions& o = plan.options;
    o.archive = request.archive;
    o.dest = place.dest;
    o.flat = place.flat;
    // The entry limit is a constant that neither request nor settings can change, while the ratio
    // limit can be set per request.
    o.max_entries = kDefaultMaxEntries;
    o.max_ratio = request.max_ratio.value_or(kDefaultMaxRatio);
    o.tidy_names = extract.names.tidy;
    o.skip_mac_files = request.skip_mac_files.value_or(extract.names.skip_mac_files);
    o.smart_single = request.smart_single.value_or(extract.smart_single);
    o.overwrite_only_newer = request.overwrite_only_newer.value_or(extract.overwrite_only_newer);
    o.overwrite_confirm = request.overwrite_confirm.value_or(extract.overwrite_confirm);
    // The cast carries over the bare number, so both enumerations must keep the same values for
    // the same rules.
    o.on_conflict = static_cast<ConflictRule>(request.on_conflict.value_or(extract.on_conflict));
    o.ledger_gate = LedgerGate::open;
    o.save_password = request.save_password.value_or(save_mode_of(extract.remember));
    o.external_tools = settings.external_tools; // for the formats only an outside tool reads
    return plan;
}

// Separates two failures: an error reading the ledger is passed on as it is, while a ledger
// without a default password gives an invalid-argument error in the user's language.
Result<SecretString> fixed_mode_password(Ledger& ledger, bool pdf, Language language) {
    KESRA_TRY_ASSIGN(stored, ledger_default_password(ledger, pdf));
    if (!stored)
        return CoreError::invalid_argument(text(TextId::text_no_default_password, language));
    return std::move(*stored);
}

} // namespace kesra
