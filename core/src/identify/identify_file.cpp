/*
 * Identifies one file from its content, with its name as a hint and a source of warnings.
 * identify_file opens it, asks archive detection for a format and picks one of three roads: a ZIP
 * has its entry names gathered to tell documents and packages from plain archives, other archive
 * formats join a signature with a format table row, and the rest goes to the general classifier.
 * The roads share one descriptor, which stays open until they are done. finish must come last,
 * since it compares the settled kind with the extension.
 */
#include "kesra/identify_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <unistd.h>

#include "identify/open_file.hpp"
#include "kesra/archive_detect.hpp"
#include "kesra/classify.hpp"
#include "kesra/container_inspect.hpp"
#include "kesra/file_signature.hpp"
#include "kesra/guide_catalogue.hpp"
#include "kesra/utf8.hpp"
#include "kesra/zip.hpp"
#include "util/archive_magic.hpp"
#include "util/byte_order.hpp"
#include "util/fd.hpp"
#include "util/text_trim.hpp"
#include "util/unicode.hpp"

namespace kesra {
namespace {

constexpr std::size_t kHeadSize = 65'536;
constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kTailSize = kEndRecord + 65'535; // the end record and the longest comment
constexpr std::size_t kCentralRecord = 46;
constexpr std::size_t kLocalHeader = 30;
constexpr std::size_t kWalkBuffer = 8192;
// Longer than the longest name container_format compares with (47 bytes), yet small enough that an
// entry of any size costs one short read.
constexpr std::size_t kMimetypeLimit = 128;

using util::le_field;

// Text that cannot be lowered comes back unchanged, so callers always have a string to compare.
std::string lower(std::string_view text) {
    auto lowered = util::unicode_lower(text);
    return lowered.ok() ? std::move(lowered).value() : std::string(text);
}

// Leading white space stays. The end is found as the offset of the trimmed view inside s plus its
// length, and an empty result is handled apart because its pointer need not lie in s.
std::string_view trim_end(std::string_view s) {
    const std::string_view t = detail::trim_white_space(s);
    return t.empty() ? std::string_view{} : s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

// The text after the last '.', none without a dot, for a name whose only dot leads, or for "..".
std::optional<std::string> extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return std::nullopt;
    // A name that ends in a dot gives an empty extension, not none: for "name." the substring
    // starts at the size of the text, which substr allows.
    return lower(name.substr(dot + 1));
}

// --- The ZIP listing ---------------------------------------------------------------------------

// What the container decision needs of the entry names, gathered as they stream past.
struct ZipListing {
    bool android_manifest = false, classes_dex = false, resources_arsc = false;
    bool bundle_config = false, bundle_manifest = false;
    bool content_types = false, word = false, xl = false, ppt = false;
    bool appx_manifest = false, jar_manifest = false;
    bool macros = false;
    bool encrypted = false;
    std::optional<std::string> mimetype;

    // Flags are only ever switched on, so the order of entries and repeated names make no
    // difference. Names compare exactly and with case: "AndroidManifest.xml" counts at the root of
    // the archive, not in a folder.
    void add(std::string_view name, bool entry_encrypted) {
        android_manifest |= name == "AndroidManifest.xml";
        classes_dex |= name == "classes.dex";
        resources_arsc |= name == "resources.arsc";
        bundle_config |= name == "BundleConfig.pb";
        bundle_manifest |= name == "base/manifest/AndroidManifest.xml";
        content_types |= name == "[Content_Types].xml";
        word |= name.starts_with("word/");
        xl |= name.starts_with("xl/");
        ppt |= name.starts_with("ppt/");
        appx_manifest |= name == "AppxManifest.xml";
        jar_manifest |= name == "META-INF/MANIFEST.MF";
        // A suffix test, so the macro project is found in any folder, such as
        // "word/vbaProject.bin" or "xl/vbaProject.bin".
        macros |= name.ends_with("vbaProject.bin");
        // One encrypted entry is enough to mark the whole archive as encrypted.
        encrypted |= entry_encrypted;
    }
};

// Reads forward through a fixed buffer; a short count means the end of the file.
class Walker {
public:
    Walker(int fd, std::uint64_t pos) : fd_(fd), pos_(pos), buf_(kWalkBuffer) {}

    // Copies from the buffer and refills it when it runs out, so a request may be larger than the
    // buffer. The position lives in this object, which lets other code read the same descriptor
    // between calls.
    Result<std::size_t> read(char* out, std::size_t n) {
        std::size_t have = 0;
        while (have < n) {
            if (at_ == len_) {
                KESRA_TRY_ASSIGN(got, util::pread_full(fd_, {buf_.data(), buf_.size()}, pos_));
                if (got == 0)
                    break;
                pos_ += got;
                at_ = 0;
                len_ = got;
            }
            const std::size_t k = std::min(n - have, len_ - at_);
            std::memcpy(out + have, buf_.data() + at_, k);
            at_ += k;
            have += k;
        }
        return have;
    }

private:
    int fd_;
    std::uint64_t pos_;
    std::vector<std::uint8_t> buf_;
    std::size_t at_ = 0, len_ = 0;
};

// Values from the central directory. local_offset counts from the start of the archive, which is
// not the start of the file when data stands in front.
struct MimetypeRecord {
    std::uint16_t flags, method;
    std::uint32_t compressed_size, local_offset;
};

// Reads the entry's data straight from the file without a decompressor. An entry it cannot read
// that way gives nullopt, which leaves the listing usable; only a failing read is an error.
Result<std::optional<std::string>> read_mimetype(int fd, std::uint64_t prepended, const MimetypeRecord& r) {
    // The bytes on disk are the text itself only when the entry is stored and bit 0 of the flags,
    // the encryption bit, is clear.
    if (r.method != zip::method::store || (r.flags & 1) != 0)
        return std::optional<std::string>{};
    const std::uint64_t at = prepended + r.local_offset;
    std::array<std::uint8_t, kLocalHeader> header{};
    KESRA_TRY_ASSIGN(got, util::pread_full(fd, header, at));
    const std::string_view h(reinterpret_cast<const char*>(header.data()), header.size());
    if (got != header.size() || h.substr(0, 4) != util::kZipLocalMagic)
        return std::optional<std::string>{};
    // The name and extra lengths must come from the local header, because its extra field may
    // differ in length from the one in the central directory. With an 8-byte name and no extra
    // field the data starts at 30 + 8 = 38 bytes past the header.
    const std::uint64_t data = at + kLocalHeader + le_field(h, 26, 2) + le_field(h, 28, 2);
    // The size is the central directory's, since a local header may hold zero there when the sizes
    // follow the data.
    std::string text(std::min<std::size_t>(r.compressed_size, kMimetypeLimit), '\0');
    KESRA_TRY_ASSIGN(n, util::pread_full(fd, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}, data));
    text.resize(n);
    return std::optional<std::string>(std::string(detail::trim_white_space(utf8_lossy(text))));
}

// The central directory read straight from the file, also behind data put in front of the archive.
// nullopt when there is none to read this way (no end record, ZIP64 marks, offsets that do not fit,
// no record, or a record cut short); Io for a failing read.
Result<std::optional<ZipListing>> tail_scan(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        return CoreError::io_errno(errno);
    const auto size = static_cast<std::uint64_t>(end);
    // A file shorter than the tail is read from its start; otherwise this is the earliest place an
    // end record with a full-length comment can begin.
    const std::uint64_t tail_start = size > kTailSize ? size - kTailSize : 0;
    KESRA_TRY_ASSIGN(tail, read_head_64k(fd, tail_start, kTailSize));
    // Searched from the back because the end record closes the archive. All 22 bytes must be
    // present before its fields are read.
    const std::size_t found = tail.rfind(util::kZipEndMagic);
    if (found == std::string::npos || found + kEndRecord > tail.size())
        return std::optional<ZipListing>{};
    const std::uint32_t count = le_field(tail, found + 10, 2);
    const std::uint32_t cd_size = le_field(tail, found + 12, 4);
    const std::uint32_t cd_offset = le_field(tail, found + 16, 4);
    if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF)
        return std::optional<ZipListing>{};
    const std::uint64_t end_record = tail_start + found;
    // Both tests come before the subtractions below, which are unsigned and would wrap to huge
    // offsets if the record claimed more than the file holds.
    if (end_record < cd_size || end_record - cd_size < cd_offset)
        return std::optional<ZipListing>{};
    const std::uint64_t cd_start = end_record - cd_size;
    // The directory must end where the end record begins, so its true start is known without
    // trusting the stored offset. With the record at 1100, a size of 100 and a stored offset of
    // 900, it starts at 1000 and 100 bytes were put in front.
    const std::uint64_t prepended = cd_start - cd_offset;

    ZipListing listing;
    std::optional<MimetypeRecord> mimetype;
    std::size_t records = 0;
    Walker walk(fd, cd_start);
    std::string name;
    for (;;) {
        std::array<char, kCentralRecord> r{};
        KESRA_TRY_ASSIGN(got, walk.read(r.data(), r.size()));
        const std::string_view h(r.data(), got);
        // The normal way out: after the last entry comes the end record, which has another mark
        // and, without a comment, only 22 of the 46 bytes asked for.
        if (got < r.size() || h.substr(0, 4) != util::kZipCentralMagic)
            break;
        const std::size_t name_len = le_field(h, 28, 2);
        // The extra field and the comment follow the name. They are read and dropped because the
        // walker has no seek, and leaving them would put the next record out of step.
        const std::size_t skip = std::size_t{le_field(h, 30, 2)} + le_field(h, 32, 2);
        name.resize(name_len);
        KESRA_TRY_ASSIGN(got_name, walk.read(name.data(), name_len));
        std::string skipped(skip, '\0');
        KESRA_TRY_ASSIGN(got_skip, walk.read(skipped.data(), skip));
        // A record cut short is a damaged directory, which the ZIP reader may still make sense of.
        if (got_name < name_len || got_skip < skip)
            return std::optional<ZipListing>{};
        const auto flags = static_cast<std::uint16_t>(le_field(h, 8, 2));
        listing.add(utf8_lossy(name), (flags & 1) != 0);
        // Compares the raw bytes and keeps the first match. Its text is read after the walk, from
        // the local header.
        if (!mimetype && name == "mimetype")
            mimetype = MimetypeRecord{flags, static_cast<std::uint16_t>(le_field(h, 10, 2)), le_field(h, 20, 4),
                                      le_field(h, 42, 4)};
        ++records;
    }
    if (records == 0)
        return std::optional<ZipListing>{};
    if (mimetype) {
        KESRA_TRY_ASSIGN(text, read_mimetype(fd, prepended, *mimetype));
        listing.mimetype = std::move(text);
    }
    return std::optional<ZipListing>(std::move(listing));
}

// Lets the ZIP reader use a borrowed descriptor: nothing here closes it, so it must stay open as
// long as the reader. Asking for the size moves the file offset, but reads name their own offset
// and are not disturbed.
class FdInput final : public zip::Input {
public:
    explicit FdInput(int fd) : fd_(fd) {}
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return util::pread_full(fd_, out, offset);
    }
    Result<std::uint64_t> size() override {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0)
            return CoreError::io_errno(errno);
        return static_cast<std::uint64_t>(end);
    }

private:
    int fd_;
};

// The listing as the ZIP reader sees the archive, or nullopt when it cannot read it either.
std::optional<ZipListing> reader_listing(int fd) {
    (void)::lseek(fd, 0, SEEK_SET);
    auto reader = zip::Reader::open(std::make_shared<FdInput>(fd));
    if (!reader.ok())
        return std::nullopt;
    ZipListing listing;
    std::optional<std::size_t> mimetype;
    const auto& entries = reader->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        listing.add(utf8_lossy(entries[i].name), entries[i].encrypted());
        if (!mimetype && entries[i].name == "mimetype")
            mimetype = i;
    }
    // A mimetype entry that is encrypted, fails to open or fails while reading just leaves the
    // field unset; the names gathered so far are still returned.
    if (mimetype && !entries[*mimetype].encrypted())
        if (auto opened = reader->open_entry(*mimetype, nullptr); opened.ok()) {
            std::string text(kMimetypeLimit, '\0');
            std::size_t have = 0;
            bool failed = false;
            // A read may return fewer bytes than asked for, so it repeats until the limit or the
            // end of the entry.
            while (have < text.size()) {
                auto got = (*opened)->read({reinterpret_cast<std::uint8_t*>(text.data()) + have, text.size() - have});
                if (!got.ok()) {
                    failed = true;
                    break;
                }
                if (*got == 0)
                    break;
                have += *got;
            }
            text.resize(have);
            // Unlike the direct scan, which replaces bad bytes, text that is not valid UTF-8 is
            // dropped here.
            if (!failed && utf8_valid(text))
                listing.mimetype = std::string(detail::trim_white_space(text));
        }
    return listing;
}

// The container format the entries make, or nullopt for a plain ZIP.
std::optional<std::string_view> container_format(const ZipListing& z) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kByMimetype{{
        {"application/epub+zip", "electronic_publication"},
        {"application/vnd.oasis.opendocument.text", "opendocument_text"},
        {"application/vnd.oasis.opendocument.graphics", "opendocument_graphics"},
        {"application/vnd.oasis.opendocument.spreadsheet", "opendocument_spreadsheet"},
        {"application/vnd.oasis.opendocument.presentation", "opendocument_presentation"},
    }};
    // The order matters where marks overlap. A package with AndroidManifest.xml, classes.dex and
    // META-INF/MANIFEST.MF is an Android package, because the Java test comes last. The manifest
    // alone is not enough; code or resources must be there too.
    if (z.android_manifest && (z.classes_dex || z.resources_arsc))
        return "android_package";
    if (z.bundle_config && z.bundle_manifest)
        return "android_app_bundle";
    if (z.content_types && z.word)
        return "office_open_xml_document";
    if (z.content_types && z.xl)
        return "office_open_xml_spreadsheet";
    if (z.content_types && z.ppt)
        return "office_open_xml_presentation";
    if (z.appx_manifest)
        return "windows_app_package";
    // A mimetype outside the table decides nothing, and the Java test below still gets its turn.
    if (z.mimetype)
        for (const auto& [mime, id] : kByMimetype)
            if (*z.mimetype == mime)
                return id;
    if (z.jar_manifest)
        return "java_archive";
    return std::nullopt;
}

// An id the signature catalogue does not know becomes plain binary data, so the caller gets a
// filled-in result in either case.
Identification from_detector(std::string_view id) {
    const SignatureFormat* format = signature_format(id);
    return ident_from_format(format ? *format : binary_data_format(), Confidence::certain);
}

// --- The roads ---------------------------------------------------------------------------------

Result<Identification> zip_road(int fd, ArchiveFormat format, std::optional<std::string_view> extension) {
    // Three attempts, from cheap to general: the direct scan of the directory, then the ZIP reader
    // when the scan finds nothing usable, then the classifier when neither can list the entries.
    // An Io error in the scan ends the attempt at once.
    KESRA_TRY_ASSIGN(scanned, tail_scan(fd));
    std::optional<ZipListing> listing = std::move(scanned);
    if (!listing)
        listing = reader_listing(fd);
    if (!listing)
        return classify_file(fd, extension);

    Identification ident;
    if (const auto container = container_format(*listing)) {
        ident = from_detector(*container);
        ident.zip_container = true;
        // The entry names give a first answer, which a rule found inside the container may refine;
        // without a rule that answer stands.
        if (const ContainerRule* rule = inspect_container(fd, ContainerMode::zip))
            apply_container_rule(ident, *rule);
    } else {
        // Both cases start from the detector's "zip" record. Id and kind are set afterwards,
        // because a self-extracting archive shares that record but counts as an installer.
        const bool sfx = format == ArchiveFormat::zip_sfx;
        ident = from_detector("zip");
        ident.id = sfx ? "zip_sfx" : "zip";
        ident.kind = sfx ? FileKind::installer : FileKind::archive;
        ident.archive = &format_info(format);
    }
    if (listing->macros)
        ident.warnings.push_back(IdentWarning::macros);
    if (listing->encrypted)
        ident.encrypted = true;
    return ident;
}

// Takes descriptive fields from the signature detector and the id, kind and format row from
// archive detection, so the two sources fill in for each other.
Result<Identification> archive_road(int fd, ArchiveFormat format) {
    KESRA_TRY_ASSIGN(head, read_head_64k(fd, 0, kHeadSize));
    const SignatureFormat& detected = detect_signature(head);
    Identification ident = ident_from_format(detected, Confidence::certain);
    ident.id = std::string(archive_format_name(format));
    const FormatInfo& row = format_info(format);
    // These ids mean the detector recognised no format, so its name, MIME type and extension say
    // nothing about the archive and are replaced below.
    const bool generic =
        detected.id == "arbitrary_binary_data" || detected.id == "plain_text" || detected.id == "empty";
    // A self-extracting file or installer takes the row's name too, since its signature may
    // describe just the program around the data. Its MIME type and extension stay unless the
    // detection was generic.
    if (generic || row.kind == ArchiveKind::self_extracting || row.kind == ArchiveKind::installer) {
        ident.name = std::string(row.name);
        ident.short_name.reset();
        if (generic) {
            ident.mime = "application/octet-stream";
            ident.extension.clear();
        }
    }
    switch (row.kind) {
    case ArchiveKind::archive:
        ident.kind = FileKind::archive;
        break;
    case ArchiveKind::compressed:
        ident.kind = FileKind::compressed;
        break;
    case ArchiveKind::self_extracting:
    case ArchiveKind::installer:
        ident.kind = FileKind::installer;
        break;
    case ArchiveKind::disk_image:
        ident.kind = FileKind::disk_image;
        break;
    case ArchiveKind::not_archive:
        break;
    }
    // Comes after the switch so that it overrides whatever kind the row gave.
    if (format == ArchiveFormat::msi)
        ident.kind = FileKind::package;
    ident.archive = &row;
    return ident;
}

// --- The finishing step ------------------------------------------------------------------------

int family(FileKind kind) {
    // Kinds with the same number count as near enough not to contradict each other. Zero means no
    // family, and two zeros are no match: extension_mismatch consults this only for groups with a
    // family.
    switch (kind) {
    case FileKind::video:
    case FileKind::audio:
        return 5;
    case FileKind::document:
    case FileKind::spreadsheet:
    case FileKind::presentation:
    case FileKind::ebook:
        return 2;
    case FileKind::executable:
        return 3;
    case FileKind::script:
    case FileKind::text:
        return 4;
    case FileKind::package:
    case FileKind::archive:
    case FileKind::compressed:
    case FileKind::installer:
        return 1;
    default:
        return 0;
    }
}

bool one_of(FileKind kind, std::initializer_list<FileKind> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Compares the content's kind with the group of the extension. A document named like a spreadsheet
// passes, as both are in family 2, while a font named like an image is reported because image is
// not in the list.
bool extension_mismatch(const Identification& ident, FileKind group) {
    using K = FileKind;
    const K kind = ident.kind;
    if (group == kind)
        return false;
    if (one_of(group, {K::video, K::audio, K::document, K::spreadsheet, K::presentation, K::ebook, K::executable,
                       K::script, K::package, K::archive, K::compressed, K::text}) &&
        family(group) == family(kind))
        return false;
    // Many document formats are ZIP files, so a plain ZIP under such an extension is not reported.
    // The exact id keeps self-extracting archives out of this exception.
    if (ident.id == "zip" && one_of(group, {K::document, K::spreadsheet, K::presentation, K::ebook, K::package}))
        return false;
    return true;
}

// Looks for a harmless-looking extension before one that runs. In "report.pdf.exe" the dots are at
// 6 and 10, so the last part is "exe" and the one before it "pdf".
bool double_extension(std::string_view file_name) {
    static constexpr std::array<std::string_view, 16> kRisky{"exe", "scr", "com", "pif", "bat", "cmd", "vbs", "vbe",
                                                             "js",  "jse", "wsf", "hta", "ps1", "msi", "lnk", "cpl"};
    const std::string name = lower(file_name);
    const std::size_t last_dot = name.rfind('.');
    // Position 0 must leave here, as last_dot - 1 would wrap round and search the whole name
    // again.
    if (last_dot == std::string::npos || last_dot == 0)
        return false;
    const std::size_t before_dot = name.rfind('.', last_dot - 1);
    if (before_dot == std::string::npos)
        return false;
    const std::string_view last = detail::trim_white_space(std::string_view(name).substr(last_dot + 1));
    if (std::find(kRisky.begin(), kRisky.end(), last) == kRisky.end())
        return false;
    // Spaces that push the real extension out of sight do not hide the pair: "report.pdf    .exe"
    // still gives "pdf".
    const std::string_view before = trim_end(std::string_view(name).substr(before_dot + 1, last_dot - before_dot - 1));
    const FileKind group = kind_by_extension(before).value_or(FileKind::unknown);
    // An unknown part, as in "tool.v2.exe", raises no warning, nor does a part that itself names a
    // program, script or package.
    return group != FileKind::unknown && !one_of(group, {FileKind::executable, FileKind::script, FileKind::package});
}

void finish(Identification& ident, std::string_view file_name, const std::optional<std::string>& extension) {
    ident.file_extension = extension;
    // Kinds without an extension group (installer, model, other, unknown) stand for "no group".
    const FileKind group = extension ? kind_by_extension(*extension).value_or(FileKind::unknown) : FileKind::unknown;
    const bool grouped = group != FileKind::unknown;
    // Content recognised only as text cannot show that it is a script, so the extension decides.
    // This must precede the warning below, which a script has to receive.
    if (ident.kind == FileKind::text && (group == FileKind::script || group == FileKind::text))
        ident.kind = group;
    // The MSI format is tested by the address of its table row because archive_road gives it the
    // kind package, which the list does not contain.
    if (one_of(ident.kind, {FileKind::executable, FileKind::script, FileKind::installer}) ||
        ident.archive == &format_info(ArchiveFormat::msi))
        ident.warnings.push_back(IdentWarning::executable);
    // A result that is only likely, or unknown, is too weak to contradict a name, so just a
    // certain one is compared.
    if (grouped && ident.confidence == Confidence::certain && extension_mismatch(ident, group))
        ident.warnings.push_back(IdentWarning::extension_mismatch);
    ident.guide = guide_for_id(ident.id);
    if (double_extension(file_name))
        ident.warnings.push_back(IdentWarning::double_extension);
}

} // namespace

// Errors from opening, detection or the chosen road are returned as they are. The name is made
// valid UTF-8 first, since a path may hold any bytes.
Result<Identification> identify_file(const std::filesystem::path& path) {
    const std::string file_name = utf8_lossy(path.filename().native());
    const std::optional<std::string> extension = extension_of(file_name);
    // A view into `extension`, which therefore has to outlive the calls that receive it.
    const std::optional<std::string_view> ext = extension ? std::optional<std::string_view>(*extension) : std::nullopt;
    KESRA_TRY_ASSIGN(fd, identify::open_file_to_identify(path));
    KESRA_TRY_ASSIGN(format, detect_archive_kind(fd.get(), ext));
    // A starting value only: each branch of the switch, the default included, replaces it.
    Result<Identification> ident = CoreError::internal("no road taken");
    switch (format) {
    case ArchiveFormat::zip:
    case ArchiveFormat::zip_sfx:
        ident = zip_road(fd.get(), format, ext);
        break;
    case ArchiveFormat::executable:
    case ArchiveFormat::ole_document:
    case ArchiveFormat::unknown:
        ident = classify_file(fd.get(), ext);
        break;
    default:
        ident = archive_road(fd.get(), format);
        break;
    }
    // finish needs a filled-in identification, so a failed road skips it.
    if (ident.ok())
        finish(*ident, file_name, extension);
    return ident;
}

} // namespace kesra
