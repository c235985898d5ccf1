/*
 * Gives a finished temporary archive its final name. The callers differ only in how the file is
 * moved or dropped; they pass both as callbacks to one function, which builds the name request and
 * lets naming_free_output_name drive them. Just before a move, the chosen target can be reported,
 * which the two outer functions use to write it to the journal. The target's folder is synced
 * last.
 */
#include "archive/place_archive.hpp"

#include <unistd.h>

#include "util/atomic_file.hpp"

namespace kesra {
namespace archive {

Result<std::filesystem::path> place_archive(const OutputMove& move, const std::function<void()>& drop,
                                            const OutputPlace& place, NameContext context,
                                            const std::function<void(const std::filesystem::path&)>& before_move) {
    OutputNameRequest request;
    // An exact path leaves the folder and template unset. The fallback template, context and
    // extension are set for both kinds of place.
    if (const auto* exact = std::get_if<OutputExact>(&place)) {
        request.exact = exact->path;
    } else {
        const auto& in_folder = std::get<OutputFolder>(place);
        request.folder = in_folder.folder;
        request.name_template = in_folder.name_template;
    }
    request.fallback_template = "{name}";
    request.context = std::move(context);
    request.extension = "zip";
    // The callback holds `before_move` by reference, which is enough because the request does not
    // outlive this call. An empty `before_move` is skipped, since calling an empty std::function
    // throws.
    request.on_chosen = [&](const std::filesystem::path& target) -> Status {
        if (before_move)
            before_move(target);
        return ok_status();
    };
    KESRA_TRY_ASSIGN(final_path, naming_free_output_name(request, move, drop));
    // A rename is durable only once its folder is synced. A bare "a.zip" has no parent path, so
    // "." is synced.
    util::sync_folder(final_path.has_parent_path() ? final_path.parent_path() : std::filesystem::path("."));
    return final_path;
}

Result<std::filesystem::path> place_archive(const std::filesystem::path& temp_file, const OutputPlace& place,
                                            NameContext context,
                                            const std::function<void(const std::filesystem::path&)>& before_move) {
    return place_archive([&](const std::filesystem::path& to) { return util::rename_no_replace(temp_file, to); },
                         [&] { ::unlink(temp_file.c_str()); }, place, std::move(context), before_move);
}

namespace {

// The returned function keeps views of both strings and a reference to the journal, so it must not
// outlive them. The strings are copied only when a target is recorded.
std::function<void(const std::filesystem::path&)> journal_placing(JournalGuard& journal, std::string_view sha256,
                                                                  std::string_view fingerprint, bool verified) {
    return [&journal, sha256, fingerprint, verified](const std::filesystem::path& target) {
        journal_set_placing(journal, target, std::string(sha256), std::string(fingerprint), verified);
    };
}

} // namespace

Result<std::filesystem::path> compress_place_temp(util::TempFile& temp, const OutputPlace& place, NameContext context,
                                                  std::string_view sha256, std::string_view fingerprint,
                                                  bool verified, JournalGuard& journal) {
    // The hash must be in the context before it is moved along, because the output name is made
    // from that context.
    context.hash = std::string(sha256);
    // The move and the discard go through the TempFile itself, not its bare path, so the object
    // takes part in what happens to its file.
    return place_archive([&](const std::filesystem::path& to) { return temp.place(to, util::RenameMode::no_replace); },
                         [&] { temp.discard(); }, place, std::move(context),
                         journal_placing(journal, sha256, fingerprint, verified));
}

} // namespace archive

// Same steps for a caller that has only the temporary's path: it is renamed, or unlinked when
// dropped.
Result<std::filesystem::path> compress_free_output_name(const std::filesystem::path& temp_file,
                                                        const OutputPlace& place, NameContext context,
                                                        std::string_view sha256, std::string_view fingerprint,
                                                        bool verified, JournalGuard& journal) {
    context.hash = std::string(sha256);
    return archive::place_archive(temp_file, place, std::move(context),
                                  archive::journal_placing(journal, sha256, fingerprint, verified));
}

} // namespace kesra
