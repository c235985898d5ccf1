// Our RAR header scanner: the block headers of RAR 4 (the format of RAR 1.5 to 4.x) and RAR 5
// archives, one after another from the signature, with the headers of archives that encrypt them
// decrypted. It reads what the extraction checks and libarchive does not show: the volume and
// split flags, solid members, header and data encryption with their salts, IVs, check values and
// keyed checksums, and redirections (links, hard links, file copies). Each file record becomes a
// Member; each block also carries its header as the decrypted view hands it to libarchive.
// Every size read from a header is checked against the file before it is used; header bytes are
// read through a cursor that cannot run past them. Not here: decompression, reading data.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/rar/keys.hpp"
#include "kesra/result.hpp"

namespace kesra::rar {

enum class Version : std::uint8_t { rar4, rar5 };

inline constexpr std::uint8_t kRar4Signature[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
inline constexpr std::uint8_t kRar5Signature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

// The largest RAR 5 dictionary libarchive decodes.
inline constexpr std::uint64_t kMaxDictionary = 64ull << 20;

enum class LinkKind : std::uint8_t { none, symlink, junction, hard_link, file_copy };

// A modification time: RAR 5 stores UTC seconds, RAR 4 an MS-DOS local date and time with an
// optional finer part.
struct StoredTime {
    bool dos = false;
    std::int64_t seconds = 0;    // since 1970 UTC, when not dos
    std::uint32_t dos_value = 0; // date in the high half, time in the low half
    std::uint32_t extra_seconds = 0;
    std::uint32_t nanoseconds = 0;
};

struct Encryption {
    // RAR 5: AES-256 under the key of the salt at 2^lg2_count iterations.
    std::array<std::uint8_t, 16> salt{};
    unsigned lg2_count = 0;
    std::array<std::uint8_t, 16> iv{};
    std::optional<std::array<std::uint8_t, 8>> check; // the password check value, when present and intact
    bool keyed_checksums = false;                     // the stored CRC32 and BLAKE2sp are HMACs
    // RAR 3.x/4: AES-128 under the key and IV of this salt (none: the password alone).
    std::optional<std::array<std::uint8_t, 8>> salt8;
};

struct Member {
    std::string name; // UTF-8; separators as stored ("\" in RAR 4, "/" in RAR 5)
    bool is_dir = false;
    LinkKind link = LinkKind::none;
    std::string link_target;           // of hard links and file copies, UTF-8 as stored
    std::optional<std::uint64_t> size; // declared; none when the archive does not know it
    std::uint64_t packed = 0;          // its data in the archive, padding included
    bool split_before = false;         // data begun in the previous volume
    bool split_after = false;          // data going on in the next volume
    bool solid = false;                // decoded on from the previous member's state
    bool stored = false;               // kept without compression
    std::uint64_t dictionary = 0;      // bytes; 0 for folders and stored members
    std::optional<StoredTime> mtime;
    std::optional<Encryption> encryption;
    std::optional<std::uint32_t> crc32;                 // as stored; keyed when encryption says so
    std::optional<std::array<std::uint8_t, 32>> blake2; // likewise
    std::optional<std::string> unsupported_feature;     // what the reader cannot handle, named
    std::optional<std::string> unsupported_method;
};

struct ArchiveFacts {
    Version version = Version::rar5;
    bool volume = false;             // a volume of a set
    std::uint64_t volume_number = 1; // 1 for the first volume
    bool solid = false;
    bool headers_encrypted = false;
    bool password_checked = false; // a RAR 5 check value confirmed the password for the headers
    bool more_volumes = false;     // the end record says that another volume follows
};

enum class BlockKind : std::uint8_t { main, member, end, other };

// One block as the scanner read it, and how the decrypted view gives it on.
class Block {
public:
    BlockKind kind = BlockKind::other;
    std::optional<Member> member;
    std::uint64_t data_offset = 0; // the block's data in the file
    std::uint64_t data_size = 0;
    bool kept = false; // the view passes the block on; service and unknown blocks it leaves out

    // The header as the view gives it: without encryption records, checksums that are keyed (the
    // extraction checks those itself) and salts, for data of `size` bytes.
    std::vector<std::uint8_t> plain_header(std::uint64_t size) const;

    // How plain_header builds it, filled by the scanner.
    Version version = Version::rar5;
    std::vector<std::uint8_t> header; // the header (decrypted), salt and encryption record taken out
    // RAR 5: the header's type and flags, its fields after the data size, its extra records.
    std::uint64_t type5 = 0;
    std::uint64_t flags5 = 0;
    std::vector<std::uint8_t> fields5;
    std::vector<std::uint8_t> extra5;
    bool rewritten = false; // `header` must be rebuilt for the data size
};

class HeaderScanner {
public:
    // Over the archive whose signature stands at `start` of the open file `fd`, of `size` bytes in
    // all; `fd` must stay open while the scanner lives. `keys` is null without a password; it
    // decrypts headers that the archive encrypts. CORRUPT_ARCHIVE when no RAR signature is there.
    static Result<std::unique_ptr<HeaderScanner>> open(int fd, std::uint64_t start, std::uint64_t size, Keys* keys);
    ~HeaderScanner();
    HeaderScanner(const HeaderScanner&) = delete;
    HeaderScanner& operator=(const HeaderScanner&) = delete;

    const ArchiveFacts& facts() const;
    // The signature the view starts with.
    std::span<const std::uint8_t> signature() const;

    // The next block, or none after the end record or at the end of the file. Errors: IO_ERROR,
    // CORRUPT_ARCHIVE (damaged), UNSUPPORTED_ARCHIVE (feature) for encryption or links the reader
    // does not handle, NO_PASSWORD_CANDIDATE for encrypted headers without a password,
    // WRONG_PASSWORD when the password does not open them, CANCELLED during a key derivation.
    Result<std::optional<Block>> next();

    // `out.size()` bytes of the file from `offset`, served from the headers' read-ahead when it
    // holds them (the data of small members lies among the headers). IO_ERROR, or CORRUPT_ARCHIVE
    // when the file ends first.
    Status read_data(std::uint64_t offset, std::span<std::uint8_t> out);

    struct State;

private:
    explicit HeaderScanner(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// Where a stored RAR 4 name is text: UTF-8, RAR's own compressed UTF-16 after a zero byte, or the
// OEM code page (read as code page 437) for names written without the Unicode flag.
std::string rar4_name_text(std::span<const std::uint8_t> raw, bool unicode);

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);

} // namespace kesra::rar
