/*
 * Finds and opens the bundled licence documents and shows files in the desktop's file manager. For
 * a document, the candidate folders are built from the resource folder and the running program's
 * path, searched in order, and the first hit goes to the default opener. The sharing and clipboard
 * commands give fixed answers.
 */
#include "commands/files.hpp"

#include <sys/stat.h>

#include <system_error>

#include "commands/opener.hpp"
#include "kesra/utf8.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> running_program() {
    std::error_code ec;
    // On Linux this link names the running executable, so the result does not depend on the
    // working directory or on how the program was started.
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty())
        return std::nullopt;
    return program;
}

std::optional<struct stat> stat_following(const std::string& path) {
    struct stat st {};
    // stat follows links: a link to a file reports the file, and a dangling link gives nothing.
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

} // namespace

std::string_view license_doc_file(LicenseDoc doc) {
    return doc == LicenseDoc::eula ? "EULA.txt" : "THIRD-PARTY-NOTICES.html";
}

std::vector<fs::path> license_doc_folders(const fs::path& resource_folder, const std::optional<fs::path>& program_file) {
    std::vector<fs::path> folders;
    if (!resource_folder.empty())
        folders.push_back(resource_folder / "licenses");
    if (program_file && program_file->has_parent_path()) {
        const fs::path folder = program_file->parent_path();
        folders.push_back(folder / "licenses");
        // Three folders up from the program's: a build or unpacked tree's top.
        fs::path up = folder;
        bool reached = true;
        for (int i = 0; i < 3 && reached; ++i) {
            // The root has no relative part, so a climb that would have to go above it is given
            // up. From /a/b/c/d the three steps end at /a and add /a/licenses; from /usr/bin the
            // second step reaches the root, the third fails and no folder is added.
            reached = up.has_relative_path();
            up = up.parent_path();
        }
        if (reached)
            folders.push_back(up / "licenses");
    }
    return folders;
}

std::optional<fs::path> license_doc_find(LicenseDoc doc, const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        const fs::path file = folder / license_doc_file(doc);
        const auto st = stat_following(file.native());
        // A folder that is missing or holds something else under that name is passed over, and the
        // search goes on.
        if (st && S_ISREG(st->st_mode))
            return file;
    }
    return std::nullopt;
}

namespace commands {

Result<Answer> open_license_doc(CommandContext& context, const LicenseDocArgs& args) {
    const auto found = license_doc_find(args.doc, license_doc_folders(context.services().resource_folder(),
                                                                      running_program()));
    if (!found)
        return Answer::error(ErrorDto{.code = "INTERNAL",
                                      .message = std::string(license_doc_file(args.doc)) + " was not found next to the app"});
    return open_with_default(found->native());
}

Result<Answer> reveal_in_folder(CommandContext& context, const PathArgs& args) {
    const auto st = stat_following(args.path);
    if (!st)
        return CoreError::input_not_found(args.path);
    std::error_code ec;
    // A link to a folder also lands here, because the stat above followed it.
    if (S_ISDIR(st->st_mode)) {
        // The opener takes absolute paths only.
        const fs::path folder = fs::absolute(args.path, ec);
        if (ec)
            return Answer::error(ErrorDto{.code = "INTERNAL", .message = ec.message()});
        return open_with_default(folder.native());
    }
    // Resolves links, so the real file is revealed: a link /a/x to /b/y shows /b, not /a.
    const fs::path target = fs::canonical(args.path, ec);
    if (ec)
        return Answer::error(ErrorDto{.code = "INTERNAL", .message = ec.message()});
    Status shown = context.services().reveal_in_folder(target);
    if (!shown.ok()) {
        // Neither a file manager nor an opener took it: where the file is is what the user can use.
        const std::string folder = utf8_lossy(target.parent_path().native());
        return Answer::error(
            ErrorDto{.code = "INTERNAL",
                     .message = context.language() == Language::Ja
                                    ? "フォルダーを開けませんでした。ファイルは " + folder + " にあります。"
                                    : "Could not open the folder. The file is in " + folder + "."});
    }
    return Answer();
}

Result<Answer> share_file(CommandContext&, const PathArgs& args) {
    if (!stat_following(args.path))
        return CoreError::input_not_found(args.path);
    return CoreError::invalid_argument("sharing is not supported on this system yet");
}

// The text is already JSON: an empty list, so a caller can handle it as "no files" rather than as
// an error.
Result<Answer> take_shared(CommandContext&, const NoArgs&) { return Answer::text("[]"); }

Result<Answer> clipboard_files(CommandContext&, const NoArgs&) { return Answer::text("[]"); }

} // namespace commands
} // namespace kesra::app
