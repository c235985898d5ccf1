// The archive listing: the ZIP reader's central directory with its raw names decoded the way
// extraction decodes them, the 7z reader opened without a password, and the RAR header scanner.
#include "kesra/archive_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <string_view>

#include "archive/legacy_names.hpp"
#include "archive/rar/headers.hpp"
#include "archive/sevenz/reader.hpp"
#include "kesra/compress_items.hpp"
#include "kesra/cp437.hpp"
#include "kesra/utf8.hpp"
#include "kesra/zip.hpp"
#include "util/fd.hpp"

namespace kesra {
namespace {

// The damage errors of the listing are all built here, so a caller sees the same code and issue
// reason whichever reader failed.
CoreError damaged(std::string text) {
    return CoreError::corrupt_archive(ArchiveIssue{IssueReason::damaged, std::nullopt, std::move(text), nullptr});
}

// A reader's refusal as damage, with the reader's own description; a failed read stays IO_ERROR.
CoreError refusal(const CoreError& error) {
    // These two say nothing about the archive's content, so they must not turn into damage.
    if (error.code() == ErrorCode::Io || error.code() == ErrorCode::Cancelled)
        return error;
    // The most specific description wins: the issue's message, then the error's own text, then the
    // general message. Of an issue only the message is kept; its reason becomes damaged.
    if (const ArchiveIssue* issue = error.archive_issue())
        return damaged(issue->message);
    if (const std::string* text = error.text())
        return damaged(*text);
    return damaged(error.message());
}

// The 7z and RAR readers are opened here without a password, so either code means that the headers
// themselves are encrypted. The callers answer with names_hidden instead of an error.
bool password_failure(const CoreError& error) {
    return error.code() == ErrorCode::NoPasswordCandidate || error.code() == ErrorCode::WrongPassword;
}

// Counts every entry and keeps the first ones.
class Collector {
public:
    explicit Collector(ArchiveFormat format) { listing_.format = format; }

    // total goes on counting past the limit while entries stops growing, so the answer has a
    // bounded size and still gives the real number.
    void add(ListingEntry entry) {
        ++listing_.total;
        if (listing_.entries.size() < kListingMaxEntries) {
            listing_.encrypted = listing_.encrypted || entry.encrypted;
            listing_.entries.push_back(std::move(entry));
        }
    }

    // Moves the listing out, so the collector is spent afterwards; the && makes callers write
    // std::move. Exactly kListingMaxEntries entries are not truncated, one more is.
    ArchiveListing finish() && {
        listing_.truncated = listing_.total > kListingMaxEntries;
        return std::move(listing_);
    }

private:
    ArchiveListing listing_;
};

ArchiveListing names_hidden(ArchiveFormat format) {
    ArchiveListing listing;
    listing.format = format;
    listing.names_hidden = true;
    listing.encrypted = true;
    return listing;
}

Result<ArchiveListing> list_zip(const std::filesystem::path& path, ArchiveFormat format) {
    // One record that cannot be read leaves out that entry, not the whole listing; the count of
    // such records goes with the answer, so that the window can say the list is incomplete.
    auto reader = zip::Reader::open(path, zip::DamagedRecords::skip);
    if (!reader.ok())
        return refusal(reader.error());
    const std::vector<zip::Entry>& entries = reader->entries();
    // The views borrow the names held by the reader, which outlives them in this function.
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const zip::Entry& e : entries)
        names.push_back(e.name);
    // Decided once over all names, so the names that are not UTF-8 are not split between Shift-JIS
    // and CP437 within one archive.
    const bool japanese = archive::names_look_japanese(names);
    Collector out(format);
    for (const zip::Entry& e : entries) {
        std::string name;
        // UTF-8 is tried first, and plain ASCII passes here too. A name with the lone byte 0x82
        // fails the test and, in an archive not taken for Japanese, becomes an e with acute accent
        // through CP437.
        if (utf8_valid(e.name))
            name = e.name;
        else if (japanese)
            name = archive::decode_shift_jis(e.name).value_or(utf8_lossy(e.name));
        else
            name = cp437_to_utf8(e.name);
        const bool dir = e.is_directory();
        // A folder has no size of its own: nullopt here ends up as null in the JSON.
        out.add({listing_entry_name(name), dir ? std::nullopt : std::optional(e.uncompressed_size), dir,
                 e.encrypted()});
    }
    ArchiveListing listing = std::move(out).finish();
    // Set after finish because the collector sees only the entries that could be read; skipped
    // records are not part of total.
    listing.skipped = reader->skipped_records();
    return listing;
}

// Owns the descriptor. The 7z and RAR readers get only its raw number, so an OpenFile has to
// outlive the reader opened on it.
struct OpenFile {
    util::UniqueFd fd;
    std::uint64_t size = 0;
};

Result<OpenFile> open_file(const std::filesystem::path& path) {
    // Not blocking on a FIFO put in the archive's place.
    OpenFile file{util::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)), 0};
    if (!file.fd)
        return CoreError::io_errno(errno);
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0)
        return CoreError::io_errno(errno);
    // Asked of the open descriptor, not of the path, so the answer holds for the very file the
    // reader gets. Folders, devices and a FIFO that opened without blocking end here.
    if (!S_ISREG(st.st_mode))
        return damaged("not a regular file");
    file.size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

Result<ArchiveListing> list_seven_zip(const std::filesystem::path& path) {
    KESRA_TRY_ASSIGN(file, open_file(path));
    auto archive = sevenz::Archive::open(file.fd.get(), 0, file.size, nullptr);
    if (!archive.ok()) {
        if (password_failure(archive.error()))
            return names_hidden(ArchiveFormat::seven_zip);
        return refusal(archive.error());
    }
    // One flag for the whole archive: when it is set, every entry that is not a folder is listed
    // as encrypted.
    const bool content_encrypted = (*archive)->encrypted();
    Collector out(ArchiveFormat::seven_zip);
    for (const sevenz::Entry& e : (*archive)->entries())
        out.add({listing_entry_name(e.name), e.is_dir ? std::nullopt : std::optional(e.size), e.is_dir,
                 content_encrypted && !e.is_dir});
    return std::move(out).finish();
}

// Encrypted headers hide the names; every other refusal is damage.
Result<ArchiveListing> rar_refusal(const CoreError& error) {
    if (password_failure(error))
        return names_hidden(ArchiveFormat::rar);
    return refusal(error);
}

Result<ArchiveListing> list_rar(const std::filesystem::path& path) {
    KESRA_TRY_ASSIGN(file, open_file(path));
    auto scanner = rar::HeaderScanner::open(file.fd.get(), 0, file.size, nullptr);
    if (!scanner.ok())
        return rar_refusal(scanner.error());
    Collector out(ArchiveFormat::rar);
    // Walks the headers until next() yields an empty block, which is the regular end of the
    // archive.
    for (;;) {
        auto block = (*scanner)->next();
        // A refusal midway drops the entries collected so far: the answer is then an error or a
        // listing with hidden names, not a partial one.
        if (!block.ok())
            return rar_refusal(block.error());
        if (!*block)
            break;
        // Blocks that describe no member are passed over and do not count towards total.
        if ((*block)->kind != rar::BlockKind::member || !(*block)->member)
            continue;
        const rar::Member& m = *(*block)->member;
        // Unlike 7z, encryption is known for each member. The size is passed on as the optional it
        // already is, so it can be missing for a file too.
        out.add({listing_entry_name(m.name), m.is_dir ? std::nullopt : m.size, m.is_dir, m.encryption.has_value()});
    }
    return std::move(out).finish();
}

Result<ArchiveListing> list_format(const std::filesystem::path& path, ArchiveFormat format) {
    switch (format) {
    case ArchiveFormat::zip:
    case ArchiveFormat::zip_sfx:
        return list_zip(path, format);
    case ArchiveFormat::seven_zip:
        return list_seven_zip(path);
    case ArchiveFormat::rar:
        return list_rar(path);
    // Formats without a lister here are refused by name of the format, before the file is opened.
    default:
        return CoreError::unsupported_format(format);
    }
}

nlohmann::ordered_json entry_json(const ListingEntry& e) {
    nlohmann::ordered_json out;
    out["path"] = e.path;
    // The key is present even without a size, so a consumer tells an unknown size (null) from an
    // empty file (0).
    out["size"] = e.size ? nlohmann::ordered_json(*e.size) : nlohmann::ordered_json(nullptr);
    out["is_dir"] = e.is_dir;
    out["encrypted"] = e.encrypted;
    return out;
}

} // namespace

Result<ArchiveListing> archive_listing_read(const std::filesystem::path& path, ArchiveFormat format) {
    // The readers work on hostile bytes: whatever escapes them is damage, not a crash.
    try {
        return list_format(path, format);
    } catch (const std::exception& e) {
        const std::string_view what = e.what();
        // The text is copied into a string because what points into the exception, which ends with
        // this handler.
        return damaged(what.empty() ? "reader stopped unexpectedly" : std::string(what));
    } catch (...) {
        return damaged("reader stopped unexpectedly");
    }
}

// When truncated is true, total is larger than the length of entries; skipped counts records that
// appear in neither.
nlohmann::ordered_json archive_listing_to_json(const ArchiveListing& listing) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const ListingEntry& e : listing.entries)
        entries.push_back(entry_json(e));
    nlohmann::ordered_json out;
    out["format"] = std::string(archive_format_name(listing.format));
    out["total"] = listing.total;
    out["entries"] = std::move(entries);
    out["truncated"] = listing.truncated;
    out["names_hidden"] = listing.names_hidden;
    out["encrypted"] = listing.encrypted;
    out["skipped"] = listing.skipped;
    return out;
}

} // namespace kesra
