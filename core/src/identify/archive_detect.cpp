/*
 * Names the archive, compressed or installer format of a file from its leading bytes, and finds
 * where the payload of a self-extracting program begins. Detection reads a head of up to 64 KiB
 * and tries signatures in a fixed order, the first match deciding. A file starting with "MZ" gets
 * a second stage, which parses the PE section table, looks at the data behind the sections and
 * then searches up to 8 MiB of the file. The payload locators parse that table again, since
 * detection hands on nothing but the format.
 */
#include "kesra/archive_detect.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "identify/open_file.hpp"
#include "kesra/archive_framing.hpp"
#include "kesra/file_signature.hpp"
#include "kesra/utf8.hpp"
#include "util/archive_magic.hpp"
#include "util/ascii_case.hpp"
#include "util/byte_order.hpp"
#include "util/fd.hpp"

namespace kesra {
namespace identify {

// Rejects anything but a regular file before the open, because opening a FIFO or device can block
// or have side effects. A directory gets EISDIR, so callers can tell it from other special files.
Result<util::UniqueFd> open_file_to_identify(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return CoreError::io_errno(errno);
    if (S_ISDIR(st.st_mode))
        return CoreError::io_errno(EISDIR);
    if (!S_ISREG(st.st_mode))
        return CoreError::io(IoError::other(IoError::Kind::InvalidInput, "not a regular file"));
    // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since the stat, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return CoreError::io_errno(errno);
    // The path may have changed between the two looks; the descriptor is what gets read.
    if (::fstat(fd.get(), &st) != 0)
        return CoreError::io_errno(errno);
    if (!S_ISREG(st.st_mode))
        return CoreError::io(IoError::other(IoError::Kind::InvalidInput, "not a regular file"));
    return fd;
}

// Gives the part after the last dot, in ASCII lower case: "A.tar.GZ" yields "gz" and "name." an
// empty string. A leading dot alone starts a hidden name, not an extension, so ".profile" yields
// nullopt.
std::optional<std::string> ascii_extension(const std::filesystem::path& path) {
    const std::string name = utf8_lossy(path.filename().native());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..")
        return std::nullopt;
    return util::ascii_lowered(std::string_view(name).substr(dot + 1));
}

} // namespace identify

namespace {

// Must reach past the farthest signature tested in the head, the third ISO marker, which ends at
// byte 36,870.
constexpr std::size_t kHeadLimit = 65'536;
constexpr std::size_t kInstallerScanLimit = 8 * 1024 * 1024;

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The size test comes first because substr throws when the offset lies beyond the end.
bool at(std::string_view s, std::size_t offset, std::string_view bytes) {
    return s.size() >= offset + bytes.size() && s.substr(offset, bytes.size()) == bytes;
}

using util::le_field;

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// Moves the descriptor's position to the end. CappedReader reads with pread at its own offset, so
// later reads are unaffected.
Result<std::uint64_t> file_size(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        return CoreError::io_errno(errno);
    return static_cast<std::uint64_t>(end);
}

std::uint64_t le64(std::string_view s, std::size_t offset) {
    return std::uint64_t{le_field(s, offset + 4, 4)} << 32 | le_field(s, offset, 4);
}

// The first 7z signature header in `window` (which starts at file offset `base`) whose stored CRC
// matches and whose next header lies inside the file: the stub itself may hold the six bytes.
std::optional<std::uint64_t> find_seven_zip(std::string_view window, std::uint64_t base, std::uint64_t file_size) {
    constexpr std::size_t kHeaderSize = 32;
    for (std::size_t at = window.find(util::kSevenZipMagic); at != std::string_view::npos;
         at = window.find(util::kSevenZipMagic, at + 1)) {
        // Later matches would lie even nearer the end of the window, so the search can stop here.
        if (window.size() - at < kHeaderSize)
            break;
        // The stored CRC at byte 8 covers these 20 bytes: the next header's offset, its length and
        // its own CRC.
        const std::string_view tail = window.substr(at + 12, 20);
        const auto crc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size())));
        if (crc != le_field(window, at + 8, 4))
            continue;
        const std::uint64_t start = base + at;
        if (start > file_size || file_size - start < kHeaderSize)
            continue;
        // Comparing against what is left avoids overflow from huge stored values. With a 5000-byte
        // file and a start of 1000, room is 3968, so offset 3900 passes with length 68 and fails
        // with 69.
        const std::uint64_t room = file_size - start - kHeaderSize; // start + 32 <= file_size here
        const std::uint64_t offset = le64(window, at + 12), length = le64(window, at + 20);
        if (offset <= room && length <= room - offset)
            return start;
    }
    return std::nullopt;
}

// What an "MZ" file is: a plain executable, or a self-extractor or installer by its section names,
// the data behind its sections, or the marks its installer engine leaves in the image.
Result<ArchiveFormat> executable_test(int fd, std::string_view head) {
    const auto sections = pe_read_sections(head);
    if (!sections)
        return ArchiveFormat::executable;
    // The name fills all eight bytes of the section's name field, so it is stored without a
    // terminating NUL.
    if (std::find(sections->names.begin(), sections->names.end(), ".wixburn") != sections->names.end())
        return ArchiveFormat::wix_burn;
    KESRA_TRY_ASSIGN(size, file_size(fd));
    std::string overlay;
    // Data past the last section's raw bytes is not part of the mapped program; self-extractors
    // append their archive there.
    if (sections->overlay_start < size) {
        KESRA_TRY_ASSIGN(read, read_head_64k(fd, sections->overlay_start, kHeadLimit));
        overlay = std::move(read);
        if (overlay.size() >= 6) {
            if (starts_with(overlay, util::kSevenZipMagic))
                return ArchiveFormat::seven_zip_sfx;
            if (starts_with(overlay, util::kZipLocalMagic))
                return ArchiveFormat::zip_sfx;
            if (starts_with(overlay, util::kRarMagic))
                return ArchiveFormat::rar_sfx;
        } else if (overlay.size() >= 4 && starts_with(overlay, util::kZipLocalMagic)) {
            return ArchiveFormat::zip_sfx;
        }
        if (contains(overlay, "NullsoftInst"))
            return ArchiveFormat::nsis;
    }
    // Engine marks can sit anywhere in the image, so this costs a read of up to 8 MiB, made after
    // the cheaper overlay tests have failed.
    KESRA_TRY_ASSIGN(
        image, read_head_64k(fd, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kInstallerScanLimit))));
    static const std::string kInnoWide = identify::utf16le("Inno Setup");
    static const std::string kInstallShieldWide = identify::utf16le("InstallShield");
    // Each mark is sought both as plain bytes and as UTF-16LE, the form Windows version resources
    // use.
    if (contains(image, "Inno Setup Setup Data") || contains(image, kInnoWide))
        return ArchiveFormat::inno_setup;
    if (contains(image, "InstallShield") || contains(image, kInstallShieldWide))
        return ArchiveFormat::install_shield;
    // A 7z behind a settings block or a signature, or inside what the sections claim.
    if (find_seven_zip(overlay, sections->overlay_start, size) || find_seven_zip(image, 0, size))
        return ArchiveFormat::seven_zip_sfx;
    return ArchiveFormat::executable;
}

} // namespace

// The cap is `limit`, whatever the name says: the installer scans pass up to 8 MiB. A result
// shorter than `limit` means the file ended first.
Result<std::string> read_head_64k(int fd, std::uint64_t offset, std::size_t limit) {
    CappedReader reader(fd, limit);
    reader.seek(offset);
    return reader.read_up_to(limit);
}

// Needs the whole section table, up to 96 entries, inside `head`; a table cut short gives nullopt,
// not a partial list. Having no sections is still a valid answer.
std::optional<PeSections> pe_read_sections(std::string_view head) {
    const std::size_t n = head.size();
    if (n < 64)
        return std::nullopt;
    const std::uint64_t pe = le_field(head, 60, 4);
    // The last field needed from the file header, the optional header's size, ends at pe + 22. The
    // 64-bit sum cannot wrap for any 32-bit `pe`.
    if (pe + 22 > n || head.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return std::nullopt;
    PeSections out;
    const std::uint32_t count = le_field(head, pe + 6, 2);
    if (count == 0)
        return out;
    // The table follows the optional header. With pe = 128 and an optional header of 240 bytes it
    // starts at 392, and the fourth 40-byte entry at 512.
    const std::uint64_t table = pe + 24 + le_field(head, pe + 20, 2);
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(count, 96); ++i) {
        const std::uint64_t header = table + 40ULL * i;
        if (header + 8 > n)
            return std::nullopt;
        const std::string_view raw = head.substr(header, 8);
        // A name using all eight bytes has no NUL; find then returns npos and substr keeps the
        // whole field.
        out.names.emplace_back(raw.substr(0, raw.find('\0')));
        if (header + 24 > n)
            return std::nullopt;
        // File offset plus raw size, added in 64 bits so that large fields do not wrap: 1024 + 512
        // ends at 1536. Taking the maximum makes the order of the sections irrelevant.
        const std::uint64_t end = std::uint64_t{le_field(head, header + 20, 4)} + le_field(head, header + 16, 4);
        out.overlay_start = std::max(out.overlay_start, end);
    }
    return out;
}

// An empty optional means no usable section table, while an error means the read failed. The
// offset is not compared with the file size, so a program with nothing appended gets a value too.
Result<std::optional<std::uint64_t>> executable_overlay_start(int fd) {
    KESRA_TRY_ASSIGN(head, read_head_64k(fd, 0, 65536));
    const auto sections = pe_read_sections(head);
    if (!sections || sections->overlay_start == 0)
        return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{sections->overlay_start};
}

// Looks in the same places as executable_test, so keep the two in step: the overlay's first bytes,
// a verified header within the overlay's first 64 KiB, then one in the first 8 MiB of the file.
Result<std::optional<std::uint64_t>> seven_zip_sfx_start(int fd) {
    KESRA_TRY_ASSIGN(head, read_head_64k(fd, 0, kHeadLimit));
    const auto sections = pe_read_sections(head);
    if (!sections || sections->overlay_start == 0)
        return std::optional<std::uint64_t>{};
    KESRA_TRY_ASSIGN(size, file_size(fd));
    std::string overlay;
    if (sections->overlay_start < size) {
        KESRA_TRY_ASSIGN(read, read_head_64k(fd, sections->overlay_start, kHeadLimit));
        overlay = std::move(read);
    }
    if (starts_with(overlay, util::kSevenZipMagic))
        return std::optional<std::uint64_t>{sections->overlay_start};
    if (const auto at = find_seven_zip(overlay, sections->overlay_start, size))
        return at;
    KESRA_TRY_ASSIGN(
        image, read_head_64k(fd, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kInstallerScanLimit))));
    return find_seven_zip(image, 0, size);
}

Result<ArchiveFormat> detect_archive_kind(int fd, std::optional<std::string_view> extension) {
    KESRA_TRY_ASSIGN(head, read_head_64k(fd, 0, kHeadLimit));
    const std::string_view h = head;
    const std::size_t n = h.size();
    using F = ArchiveFormat;
    if (n >= 4 && (starts_with(h, util::kZipLocalMagic) || starts_with(h, util::kZipEndMagic) ||
                   starts_with(h, util::kZipSpannedMagic)))
        return F::zip;
    if (starts_with(h, util::kSevenZipMagic))
        return F::seven_zip;
    if (starts_with(h, util::kRarMagic))
        return F::rar;
    if (n < 2)
        return F::unknown;
    if (starts_with(h, "\x1F\x8B"))
        return F::gzip;
    if (starts_with(h, "BZh"))
        return F::bzip2;
    // The length is explicit because the magic ends in a NUL. The literal is split because "7" is
    // a hex digit and would otherwise be taken into the \xFD escape.
    if (starts_with(h, std::string_view("\xFD"
                                        "7zXZ\0",
                                        6)))
        return F::xz;
    if (starts_with(h, "\x28\xB5\x2F\xFD"))
        return F::zstd;
    // A skippable frame holds no compressed data and LZ4 uses the same magic numbers, so a first
    // frame must be found too; without one the later tests go on.
    if (n >= 4 && zstd_skippable_magic(h)) {
        KESRA_TRY_ASSIGN(frame, zstd_first_frame(fd));
        if (frame)
            return F::zstd;
    }
    if (starts_with(h, util::kCabMagic))
        return F::cab;
    if (starts_with(h, util::kCompoundFileMagic)) {
        static constexpr std::array<std::string_view, 3> kInstallerExtensions{"msi", "msp", "msm"};
        // Installer packages and other OLE files share one signature, so the extension decides. It
        // must arrive in lower case, as ascii_extension delivers it.
        const bool installer = extension && std::find(kInstallerExtensions.begin(), kInstallerExtensions.end(),
                                                      *extension) != kInstallerExtensions.end();
        return installer ? F::msi : F::ole_document;
    }
    // Tar files older than the "ustar" mark are recognised by their header checksum.
    if (at(h, 257, "ustar") || tar_header_checksum_valid(h))
        return F::tar;
    // ISO 9660 volume descriptors start at sector 16 of 2048 bytes, with the mark one byte in: 16
    // * 2048 + 1 = 32,769. The other two offsets are the next two sectors.
    if (at(h, 32'769, "CD001") || at(h, 34'817, "CD001") || at(h, 36'865, "CD001"))
        return F::iso;
    // The method id reads like "-lh5-", with the character at byte 5 left open.
    if (n >= 7 && at(h, 2, "-lh") && h[6] == '-')
        return F::lzh;
    if (starts_with(h, "\x60\xEA"))
        return F::arj;
    if (starts_with(h, "MZ"))
        return executable_test(fd, h);
    return F::unknown;
}

Result<ArchiveFormat> detect_archive_file(const std::filesystem::path& path) {
    KESRA_TRY_ASSIGN(fd, identify::open_file_to_identify(path));
    const auto extension = identify::ascii_extension(path);
    // The view points into `extension`, which lives until the call returns.
    return detect_archive_kind(fd.get(), extension ? std::optional<std::string_view>(*extension) : std::nullopt);
}

// Answers for a single regular file whose format has built-in support as an archive or compressed
// file. Errors are folded into nullopt, so callers cannot tell an unreadable file from an
// unsupported one.
std::optional<std::string_view> detect_archive_path(std::span<const std::filesystem::path> paths) {
    if (paths.size() != 1)
        return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(paths[0], ec))
        return std::nullopt;
    const auto format = detect_archive_file(paths[0]);
    if (!format)
        return std::nullopt;
    const FormatInfo& row = format_info(*format);
    if ((row.kind != ArchiveKind::archive && row.kind != ArchiveKind::compressed) || row.builtin != BuiltinSupport::yes)
        return std::nullopt;
    return row.name;
}

// `format` should come from detection on the same file. A 7z payload may lie behind other data and
// has to be searched for; other formats get the end of the sections.
Result<std::optional<std::uint64_t>> self_extractor_start(int fd, ArchiveFormat format) {
    if (format == ArchiveFormat::seven_zip_sfx)
        return seven_zip_sfx_start(fd);
    return executable_overlay_start(fd);
}

} // namespace kesra
