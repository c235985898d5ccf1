// The ZIP format: our one writer and one reader, over zlib, libbz2, liblzma, libzstd and the core's
// crypto wrappers. The writer streams Store and Deflate entries, WinZip AES-256 (AE-2), ZIP64, Unix
// modes, DOS times and the archive comment, or takes entries whose content was encoded apart, on
// any thread, in Deflate blocks that join into one stream. The reader finds the end records (ZIP64 and
// self-extracting prefixes included), keeps raw name bytes, checks local headers against the central
// directory, decrypts PKWARE and WinZip AES and decodes Store, Deflate, Deflate64, BZip2, LZMA, xz and
// Zstandard while checking CRC-32, sizes and authentication codes.
// Not for: choosing methods or times for entries, naming outputs, decoding legacy names, making entry
// names safe, or deciding what a caller does with the content.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra::zip {

// Compression method numbers as stored in the headers.
namespace method {
inline constexpr std::uint16_t store = 0;
inline constexpr std::uint16_t deflate = 8;
inline constexpr std::uint16_t deflate64 = 9;
inline constexpr std::uint16_t bzip2 = 12;
inline constexpr std::uint16_t lzma = 14;
inline constexpr std::uint16_t zstd = 93;
inline constexpr std::uint16_t xz = 95;
inline constexpr std::uint16_t ppmd = 98;
inline constexpr std::uint16_t winzip_aes = 99; // the stored method of AES entries; the real one is in 0x9901
} // namespace method

// An MS-DOS date and time as stored (local time, two-second steps). The default is 1980-01-01 00:00:00.
struct DosDateTime {
    std::uint16_t date = 33;
    std::uint16_t time = 0;
    bool operator==(const DosDateTime&) const = default;
};

// The DOS form of a civil date and time; nullopt outside 1980..2107 or for an invalid field.
std::optional<DosDateTime> dos_from_civil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                          unsigned second);

enum class Encryption : std::uint8_t { none, pkware, winzip_aes };

// One central-directory entry as stored.
struct Entry {
    std::string name;  // raw name bytes, undecoded
    std::string extra; // the central-directory extra field, raw
    std::uint16_t version_made_by = 0;
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t stored_method = 0; // as in the header (99 for AES)
    std::uint16_t method = 0;        // the compression method (for AES the one inside 0x9901)
    DosDateTime modified;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_offset = 0; // file offset of the local header, prefix shift applied
    std::uint16_t internal_attributes = 0;
    std::uint32_t external_attributes = 0;
    Encryption encryption = Encryption::none;
    std::uint8_t aes_strength = 0;  // 1, 2, 3 = AES-128, -192, -256
    std::uint16_t aes_version = 0;  // 1 = AE-1, 2 = AE-2

    bool encrypted() const { return (flags & 0x0001) != 0; }
    bool utf8_flag() const { return (flags & 0x0800) != 0; }
    // Written by a Unix or macOS tool (the version-made-by host), where "\" is part of a file name.
    bool made_on_unix() const;
    // The last raw name byte is "/" or "\".
    bool is_directory() const;
    // The Unix mode from the upper 16 bits of the external attributes, for entries made on Unix (or macOS)
    // whose mode is not zero.
    std::optional<std::uint32_t> unix_mode() const;
};

// Whether the entry's method decodes in a few hundred KiB (Store, Deflate, Deflate64); the others
// (BZip2, LZMA, xz, Zstandard) may take up to 1 GiB for a dictionary or window, so a reader that
// decodes entries side by side takes those one at a time.
bool decodes_in_little_memory(const Entry& e);

// The modification time from an extra field, taken from the first record (in stored order) that gives
// one: NTFS (0x000a) or the extended timestamp (0x5455). An NTFS time before 1970 gives before_epoch,
// which the caller treats as "no time at all".
struct ExtraTime {
    enum class Kind : std::uint8_t { none, before_epoch, time };
    Kind kind = Kind::none;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};
ExtraTime extra_modification_time(std::string_view extra);

// The bytes an archive is read from. read_at returns fewer bytes than asked only at the end of input.
class Input {
public:
    virtual ~Input() = default;
    virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    virtual Result<std::uint64_t> size() = 0;
};

// A file opened read-only (Io on failure).
Result<std::shared_ptr<Input>> open_file_input(const std::filesystem::path& path);
// A copy of bytes held in memory.
std::shared_ptr<Input> memory_input(std::span<const std::uint8_t> bytes);

// The content of one opened entry. read() fills up to out.size() bytes and returns 0 at the end, after
// the checks of the end have passed. Errors of read():
//   Io                   - the input failed;
//   AuthenticationFailed - the WinZip AES authentication code does not match;
//   CorruptArchive       - damaged data: CRC-32 mismatch, a bad compressed stream, content longer or
//                          shorter than declared, data cut short (ArchiveIssue reason damaged, with the entry).
// Verification and extraction report both data errors (the last two) as AuthenticationFailed; use
// is_data_error() for that.
class EntryReader {
public:
    virtual ~EntryReader() = default;
    virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

bool is_data_error(const CoreError& e);

// The WinZip AES key material (AES key, HMAC key, verifier) derived for one password, by salt, so that a
// job reading back the archive it has just written need not run PBKDF2 a second time per entry. A pure
// memo of the derivation: a salt it does not hold, or another password, means a real derivation, so a
// changed archive is read exactly as without it. The material is wiped when the cache goes away.
// Not for: archives of other origin (extraction gives none), or more than one password.
class DerivedKeyCache {
public:
    explicit DerivedKeyCache(const SecretString& password) : password_(password.clone()) {}

    // Keeps `material` for `salt` when `password` is the cache's own; otherwise does nothing.
    void put(std::string_view password, std::span<const std::uint8_t> salt, SecretBytes material);
    // The material kept for `salt`, or null when there is none or `password` is not the cache's own.
    const SecretBytes* find(std::string_view password, std::span<const std::uint8_t> salt) const;
    std::size_t size() const { return keys_.size(); }

private:
    bool is_own(std::string_view password) const;

    SecretString password_;
    struct SaltHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view salt) const { return std::hash<std::string_view>{}(salt); }
    };
    // salt bytes -> material; looked up once per entry of an archive of any size
    std::unordered_map<std::string, SecretBytes, SaltHash, std::equal_to<>> keys_;
};

// An opened archive. Errors of open, data_start and open_entry:
//   Io;
//   UnsupportedArchive - reason unrecognized (no ZIP, damaged end records or central directory, multi-volume,
//                        a local header that does not match, a size too small for its encryption header),
//                        method ("compression method N is not supported"), feature (strong encryption,
//                        patch data);
//   NoPasswordCandidate - an encrypted entry opened without a password;
//   WrongPassword       - the AES password verifier or the PKWARE check byte does not match.
// What opening does with a central-directory record it cannot read: refuse the archive, or (for a
// listing) leave the record out, count it, and go on at the next record's signature.
enum class DamagedRecords : std::uint8_t { refuse, skip };

class Reader {
public:
    static Result<Reader> open(const std::filesystem::path& path, DamagedRecords damaged = DamagedRecords::refuse);
    static Result<Reader> open(std::shared_ptr<Input> input, DamagedRecords damaged = DamagedRecords::refuse);

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    const std::vector<Entry>& entries() const;
    const std::string& comment() const; // raw bytes
    // File offset of the central directory's first record, prefix shift applied.
    std::uint64_t central_directory_offset() const;
    // Bytes found before the archive whose offsets were not adjusted (a self-extracting stub); 0 otherwise.
    std::uint64_t prefix_shift() const;
    bool zip64() const;
    // Central-directory records left out under DamagedRecords::skip.
    std::uint64_t skipped_records() const;

    // File offset of the entry's data after its local header, which is read and checked here.
    Result<std::uint64_t> data_start(std::size_t index);
    // Opens an entry's content; the password is used only for encrypted entries. WinZip AES keys come from
    // `keys` when it holds the entry's salt for this password, else they are derived. The EntryReader keeps
    // the input alive by itself and may outlive the Reader.
    Result<std::unique_ptr<EntryReader>> open_entry(std::size_t index, const SecretString* password,
                                                    const DerivedKeyCache* keys = nullptr);

private:
    struct State;
    explicit Reader(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// ---- Entry content encoded apart from the writer
//
// The encoding begin_file/write/end_file do inside the writer, in pieces that may run on any
// thread, so that the entries of an archive and the blocks of one large entry are encoded side by
// side while one thread writes the results in order (begin_encoded below).

// The content of one block of an entry, encoded: Stored as it is, or raw Deflate primed with up to
// 32 KiB of the content just before the block (`primer`), ending on a byte boundary unless the
// block is the entry's last, which ends the stream. The blocks of one entry joined in order are
// one valid Deflate stream, as parallel gzip makes it, and the same bytes whichever thread made
// each. `crc32` is that of the block's content alone (crc32_combine joins them).
struct EncodedBlock {
    std::vector<std::uint8_t> data;
    std::uint32_t crc32 = 0;
    std::uint64_t size = 0; // content bytes
};
// `out` is filled anew; the memory of its `data` is used again. Without `with_crc` its `crc32` is
// 0: an AES entry (AE-2) records none.
Status encode_block(std::uint16_t method, int level, std::span<const std::uint8_t> content,
                    std::span<const std::uint8_t> primer, bool last, EncodedBlock& out, bool with_crc = true);
// The CRC-32 of two pieces of content joined, from the CRC-32 of each and the length of the second.
std::uint32_t crc32_join(std::uint32_t first, std::uint32_t second, std::uint64_t second_size);

// The WinZip AES-256 (AE-2) encryption of one entry's stored data, as begin_file makes it: a fresh
// random salt and the password verifier (written first), the keystream over the data in order
// with its authentication code (written last). Making it runs PBKDF2, the costly part.
class EntryEncryption {
public:
    static Result<EntryEncryption> create(const SecretString& password);
    EntryEncryption(EntryEncryption&&) noexcept;
    EntryEncryption& operator=(EntryEncryption&&) noexcept;
    ~EntryEncryption();

    // Salt and password verifier: the first bytes of the stored data.
    std::span<const std::uint8_t> header() const;
    // The derived key material, for a DerivedKeyCache (by the salt, the header's first 16 bytes).
    const SecretBytes& material() const;
    // Encrypts in place and authenticates; the data of one entry in order. On failure `data` is
    // wiped, never left as plaintext.
    Status encrypt(std::span<std::uint8_t> data);
    // The authentication code: the last bytes of the stored data.
    Result<std::array<std::uint8_t, 10>> finish();

private:
    struct State;
    explicit EntryEncryption(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// A file entry to write.
struct FileOptions {
    std::string name;                       // stored as given (UTF-8); the UTF-8 flag is set when not ASCII
    std::uint16_t method = method::deflate; // store or deflate
    int level = 6;                          // Deflate level 1..9
    DosDateTime modified;
    std::uint32_t unix_mode = 0100644;
    bool large = false;                     // ZIP64 sizes from the local header on (4 GiB - 1 or more)
    const SecretString* password = nullptr; // WinZip AES-256, AE-2, when given
};

// Writes an archive front to back through one 1 MiB output buffer. Entries are written one at a time:
// begin_file, write..., end_file. A file without `large` that reaches 4 GiB - 1 bytes fails with Io.
// After any failure the writer refuses further work.
class Writer {
public:
    // Creates `path` exclusively (never opening an existing name) with mode 0600; the writer owns the file.
    static Result<Writer> create(const std::filesystem::path& path);
    // Writes into an open, empty file from offset 0; the caller keeps the descriptor.
    static Result<Writer> over_fd(int fd);

    Writer(Writer&&) noexcept;
    Writer& operator=(Writer&&) noexcept;
    ~Writer();

    // From here on, the keys of every AES entry are also kept in `keys` (which must outlive the writer).
    void keep_keys_in(DerivedKeyCache* keys);

    // A folder entry: stored, empty, never encrypted. The name should end with "/".
    Status add_directory(std::string_view name, DosDateTime modified, std::uint32_t unix_mode = 040755);
    Status begin_file(const FileOptions& options);
    Status write(std::span<const std::uint8_t> data);
    // Closes the open file entry; returns the number of content bytes written into it.
    Result<std::uint64_t> end_file();
    // A file entry whose stored data the caller encodes (encode_block, EntryEncryption): the same
    // headers as begin_file makes for `options`, where a password only marks the entry as AES. The
    // stored bytes follow through write_encoded as they are; end_encoded closes the entry with the
    // CRC-32 and size of its content and returns that size. The 4 GiB rule of write holds.
    Status begin_encoded(const FileOptions& options);
    Status write_encoded(std::span<const std::uint8_t> stored);
    Result<std::uint64_t> end_encoded(std::uint32_t crc32, std::uint64_t content_size);

    // The archive comment, at most 65,535 bytes.
    Status set_comment(std::string_view comment);
    // Writes the central directory and end records (ZIP64 where needed), flushes and fsyncs.
    Status finish();
    // Bytes of the archive so far (all of it after finish).
    std::uint64_t size() const;

private:
    struct State;
    explicit Writer(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

} // namespace kesra::zip
