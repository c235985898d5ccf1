// Sealed files: a small secret payload encrypted under a passphrase the user chooses (Argon2id key,
// AES-256-GCM over the whole header), used for backups ("KRBK"), recovery keys ("KRRK") and the
// portable key ("KRPK"); and the no-replace atomic writer these files go out through.
// Not here: what a backup or key store does with the payload, or the replacing writer of the
// portable key store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra {

// The magic of a sealed file: four ASCII letters read as a little-endian 32-bit value.
constexpr std::uint32_t sealed_magic_of(const char (&letters)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(letters[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(letters[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(letters[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(letters[3])) << 24;
}

enum class SealedMagic : std::uint32_t {
    backup = sealed_magic_of("KRBK"),
    recovery_key = sealed_magic_of("KRRK"),
    portable_key = sealed_magic_of("KRPK"),
};

// The words that name each kind in messages.
inline constexpr std::string_view kSealedLabelBackup = "backup";
inline constexpr std::string_view kSealedLabelRecoveryKey = "recovery key";
inline constexpr std::string_view kSealedLabelPortableKey = "portable key";

inline constexpr std::size_t kSealedHeaderSize = 46; // magic, version, m, t, p, salt, nonce
inline constexpr std::size_t kSealedOverhead = 62;   // header and GCM tag

// Seals a payload under the passphrase (its UTF-8 bytes) with a fresh salt and nonce. Fails with
// Internal when the random source fails and Backup when key derivation or encryption fails.
Result<std::vector<std::uint8_t>> seal_with_passphrase(SealedMagic magic,
                                                       std::span<const std::uint8_t> payload,
                                                       const SecretString& passphrase);

// Opens sealed bytes of the expected kind; `label` names the kind in the Backup messages. A wrong
// passphrase and a damaged file give the same error.
Result<SecretBytes> open_sealed(SealedMagic magic, std::string_view label,
                                std::span<const std::uint8_t> sealed, const SecretString& passphrase);

// What a sealed file of one kind looks like from outside: its magic and the sizes it can have.
// A file is measured and its magic read before anything more of it is.
struct SealedShape {
    SealedMagic magic;
    std::string_view label;
    std::uint64_t min_size = kSealedOverhead;
    std::uint64_t max_size = kSealedOverhead;
    std::string_view too_large{}; // the reason given for a larger file; none: just not ours
    bool follow_link = true;      // false for files of the data directory, never links there
    // Looks at the header before the rest is read (a cost the file asks for, say).
    Status (*header_check)(std::span<const std::uint8_t, kSealedHeaderSize> header) = nullptr;
};

// Each holds the 32-byte database key alone.
inline constexpr SealedShape kRecoveryKeyShape{SealedMagic::recovery_key, kSealedLabelRecoveryKey,
                                               kSealedOverhead + 32, kSealedOverhead + 32};
inline constexpr SealedShape kPortableKeyShape{SealedMagic::portable_key, kSealedLabelPortableKey,
                                               kSealedOverhead + 32, kSealedOverhead + 32, {}, false};
// The other entries of the portable store: small records such as the lock's state.
inline constexpr SealedShape kPortableEntryShape{SealedMagic::portable_key, kSealedLabelPortableKey,
                                                 kSealedOverhead, kSealedOverhead + (std::uint64_t{1} << 20), {},
                                                 false};
// The import holds the file and its plaintext in memory at once.
inline constexpr SealedShape kBackupShape{SealedMagic::backup, kSealedLabelBackup, kSealedOverhead,
                                          std::uint64_t{4} << 30, "larger than 4 GiB, the most a backup can be"};

// The whole file, when it is a regular file of one of the shapes (the one its magic names):
// InputNotFound, Io, or Backup "not a Kesra-ZIP <label> file", with "(not a regular file)" or the
// shape's reason for a file too large; the label is that of the last shape when no magic fits.
// Never waits on a FIFO or a device, and never reads more than the header of a file it refuses.
Result<std::vector<std::uint8_t>> read_sealed_file(const std::filesystem::path& path,
                                                   std::span<const SealedShape> shapes);
Result<std::vector<std::uint8_t>> read_sealed_file(const std::filesystem::path& path, const SealedShape& shape);

// Writes a new file through a temporary file in its folder; never replaces an existing file
// (OutputExists). Lowers the calling thread's disk-space claim by the data's length.
Status write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// The payload of a "KRBK" backup: the 32-byte database key, the snapshot's length as a 64-bit
// little-endian integer, then the snapshot (still encrypted with that key).
inline constexpr std::size_t kBackupKeySize = 32;
SecretBytes backup_payload_build(std::span<const std::uint8_t, kBackupKeySize> key,
                                 std::span<const std::uint8_t> snapshot);

struct BackupContents {
    SecretBytes key;
    std::span<const std::uint8_t> snapshot; // points into the payload it was split from
};
// Backup "backup contents are inconsistent" unless the payload is exactly key, length and snapshot.
Result<BackupContents> backup_payload_split(const SecretBytes& payload);

} // namespace kesra
