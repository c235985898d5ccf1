// The settings export file that both programs write and read: the user's stored settings with the
// machine-bound keys neutral, in a small envelope; and its import into the settings of an open
// ledger's data directory.
// Not here: the settings model, its reader, writer and saving (settings.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "kesra/ledger.hpp"
#include "kesra/policy.hpp"
#include "kesra/result.hpp"
#include "kesra/settings.hpp"

namespace kesra {

inline constexpr std::string_view kSettingsExportFormat = "kesrazip-settings";
inline constexpr std::uint32_t kSettingsExportVersion = 1;
inline constexpr std::uint64_t kSettingsExportMaxBytes = 1048576;

// Writes the stored settings (no policy applied; external_tools [], banner_snooze null,
// onboarding_dismissed false, backup.auto_dir null) as {"format", "export_version", "settings"},
// two-space indented with sorted settings keys, through a ".tmp" + 6 letters and digits file (0600)
// in the target's folder renamed over the target. Only a regular file of the running user is
// replaced: anything else at the path (a link, FIFO, device, socket, folder, another user's file)
// is OUTPUT_EXISTS. INTERNAL when the settings cannot be written as JSON; Io otherwise ("too many
// temporary files exist" when 65,536 names are taken). The temporary file never stays behind, and
// a failure leaves an existing target unchanged.
Status settings_export_write(Ledger& ledger, const std::filesystem::path& output);

// The text settings_export_write writes for these settings, the machine-bound keys made neutral.
Result<std::string> settings_export_text(Settings settings);

// The settings an export file's text holds, read as the import reads them: INVALID_ARGUMENT
// "not a Kesra-ZIP settings file", "this settings file is from a newer Kesra-ZIP", "the settings
// file is damaged". Neither validated nor merged with the stored settings.
Result<Settings> settings_export_read(std::string_view text);

// Reads a settings export file into the settings of the ledger's data directory and saves them:
// Io for missing metadata; INVALID_ARGUMENT "not a Kesra-ZIP settings file (too large)",
// "not a Kesra-ZIP settings file", "this settings file is from a newer Kesra-ZIP", "the settings
// file is damaged"; the default-password queries' errors (asked before the file is parsed); the
// errors of settings_validate and settings_save. The machine-bound keys and ledger_unlock.enabled
// keep their current values; a "fixed" password mode without its stored default password becomes
// "random". Returns the effective settings afterwards. Nothing is written on failure. The first
// form applies the system's machine policy, the second the one given.
Result<Settings> settings_import_file(Ledger& ledger, const std::filesystem::path& input);
Result<Settings> settings_import_file(Ledger& ledger, const std::filesystem::path& input,
                                      const MachinePolicy& policy);

} // namespace kesra
