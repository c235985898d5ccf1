#include "kesra/operation_plans.hpp"

#include "kesra/ledger_writes.hpp"
#include "kesra/output_names.hpp"

namespace kesra {
namespace {

namespace fs = std::filesystem;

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

SecretString copy_of(const SecretString* password) {
    return password ? password->clone() : SecretString();
}

} // namespace

CompressPlan compress_plan(const Settings& settings, const fs::path& first, const CompressRequest& request) {
    CompressPlan plan;
    plan.mode = request.mode.value_or(settings.password.mode);
    plan.generator = generator_of(settings.password, request.length, request.symbols, request.exclude_lookalikes);
    const OutputSettings& output = settings.output;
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
    out.verify = request.verify.value_or(pdf.verify) || (request.purge && request.purge_verifies);
    out.accept_pdfa = request.accept_pdfa;
    out.accept_xfa = request.accept_xfa;
    out.purge = request.purge;
    return out;
}

Result<SecretString> fixed_mode_password(Ledger& ledger, bool pdf, Language language) {
    KESRA_TRY_ASSIGN(stored, ledger_default_password(ledger, pdf));
    if (!stored)
        return CoreError::invalid_argument(text(TextId::text_no_default_password, language));
    return std::move(*stored);
}

} // namespace kesra
