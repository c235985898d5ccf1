/*
 * Turns the requested output, either one exact file or a folder with a name template, into a plan
 * whose folder exists, without creating anything.
 */
#include "kesra/pdf_options.hpp"

#include <system_error>

#include "kesra/output_names.hpp"

namespace kesra {

Result<PdfOutputPlan> pdf_output_path(const PdfOutputTarget& target) {
    namespace fs = std::filesystem;
    PdfOutputPlan plan;
    if (const auto* file = std::get_if<PdfOutputFile>(&target)) {
        std::error_code ec;
        if (fs::exists(file->path, ec))
            return CoreError::output_exists(file->path);
        // A bare file name has no parent path: "out.pdf" gives the folder "." while the file stays
        // as it was given.
        plan.dir = file->path.has_parent_path() ? file->path.parent_path() : fs::path(".");
        plan.file = file->path;
    } else {
        const auto& folder = std::get<PdfOutputFolder>(target);
        KESRA_TRY(naming_template_check(folder.name_template));
        plan.dir = folder.dir;
        plan.name_template = folder.name_template;
    }
    std::error_code ec;
    if (!fs::is_directory(plan.dir, ec))
        return CoreError::invalid_argument("output directory does not exist: " + plan.dir.string());
    return plan;
}

} // namespace kesra
