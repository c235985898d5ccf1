// The argument records of the commands not built yet, as field tables only: the door checks their
// arguments (and wipes their secrets) before it answers "not built yet". Each moves to its family
// as a struct when its handler is written.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/door.hpp"

namespace kesra::app::unbuilt_args {

inline constexpr std::array<std::string_view, 2> kPasswordKinds{"zip", "pdf"};

inline constexpr std::array kArchiveInputArgs{arg<std::vector<std::filesystem::path>>("paths")};
inline constexpr std::array kArchiveListArgs{arg<std::string>("path")};
inline constexpr std::array kBackupExportArgs{arg<std::string>("path"), arg<SecretString>("passphrase")};
inline constexpr std::array kBackupImportArgs{arg<JsonObject>("source"), arg<SecretString>("passphrase"),
    arg<bool>("replace"), arg<std::optional<SecretString>>("backupPasscode")};
inline constexpr std::array kCliPreviewArgs{arg<std::vector<std::filesystem::path>>("paths"), arg<JsonObject>("opts")};
inline constexpr std::array kCompressEachStartArgs{arg<std::vector<std::filesystem::path>>("paths"),
    arg<JsonObject>("opts")};
inline constexpr std::array kCompressStartArgs{arg<std::vector<std::filesystem::path>>("paths"),
    arg<JsonObject>("opts")};
inline constexpr std::array kDefaultPasswordClearArgs{arg<Word>("kind", kPasswordKinds)};
inline constexpr std::array kDefaultPasswordRevealArgs{arg<Word>("kind", kPasswordKinds)};
inline constexpr std::array kDefaultPasswordSetArgs{arg<Word>("kind", kPasswordKinds), arg<SecretString>("password")};
inline constexpr std::array kEachItemsArgs{arg<std::vector<std::filesystem::path>>("paths")};
inline constexpr std::array kNamePreviewArgs{arg<std::vector<std::filesystem::path>>("paths"),
    arg<std::optional<std::string>>("template")};
inline constexpr std::array kPdfProtectStartArgs{arg<std::vector<std::filesystem::path>>("paths"),
    arg<JsonObject>("opts")};
inline constexpr std::array kPickDocumentsArgs{arg<std::string>("kind")};
inline constexpr std::array kPortableChangePassphraseArgs{arg<SecretString>("old"), arg<SecretString>("new")};
inline constexpr std::array kPortableCreateArgs{arg<SecretString>("passphrase")};
inline constexpr std::array kPortableUnlockArgs{arg<SecretString>("passphrase")};
inline constexpr std::array kRecoveryKeyExportArgs{arg<std::string>("path"), arg<SecretString>("passphrase")};
inline constexpr std::array kSettingsExportArgs{arg<std::string>("path")};
inline constexpr std::array kSettingsImportArgs{arg<std::string>("path")};
inline constexpr std::array kSettingsPatchArgs{arg<JsonObject>("patch")};
inline constexpr std::array kShellSetArgs{arg<bool>("classicMenu"), arg<bool>("sendTo")};
inline constexpr std::array kShellSetAssociationsArgs{arg<bool>("on")};
inline constexpr std::array kVerifyFileHashArgs{arg<RecordId>("id"), arg<std::string>("path")};

} // namespace kesra::app::unbuilt_args
