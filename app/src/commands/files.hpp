// The commands around single files and the desktop: the bundled licence documents, showing a file
// in its folder, and the sharing and clipboard entries this system has nothing behind.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app.hpp"
#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

enum class LicenseDoc : std::uint8_t { eula, notices };
inline constexpr std::array<std::string_view, 2> kLicenseDocNames{"eula", "notices"};

// "EULA.txt", "THIRD-PARTY-NOTICES.html"
std::string_view license_doc_file(LicenseDoc doc);

// The folders a document is looked for in, in order: "licenses" in the resource folder, beside
// the program, and four levels above the program file; each only when it can be determined.
std::vector<std::filesystem::path> license_doc_folders(const std::filesystem::path& resource_folder,
                                                       const std::optional<std::filesystem::path>& program_file);

// The first candidate holding the file as a regular file (links followed).
std::optional<std::filesystem::path> license_doc_find(LicenseDoc doc,
                                                      const std::vector<std::filesystem::path>& folders);

struct LicenseDocArgs {
    LicenseDoc doc = LicenseDoc::eula;
    static constexpr auto fields() {
        return std::array{field<&LicenseDocArgs::doc>("doc", kLicenseDocNames, true)};
    }
};

namespace commands {

Result<Answer> open_license_doc(CommandContext& context, const LicenseDocArgs& args);
Result<Answer> reveal_in_folder(CommandContext& context, const PathArgs& args);
Result<Answer> share_file(CommandContext& context, const PathArgs& args);
Result<Answer> take_shared(CommandContext& context, const NoArgs& args);
Result<Answer> clipboard_files(CommandContext& context, const NoArgs& args);

} // namespace commands
} // namespace kesra::app
