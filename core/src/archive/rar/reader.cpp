/*
 * Runs libarchive's RAR decoder over a PlainView and reports entries, data and errors in this
 * program's own types. open() registers a callback through which libarchive pulls chunks from the
 * view; next() and read() then drive the decoder, which calls back for more input as it needs it.
 * Failures from any of these steps go through State::failure, which prefers the view's error to
 * libarchive's text.
 */
#include "archive/rar/reader.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cerrno>
#include <exception>
#include <string_view>

namespace kesra::rar {
namespace {

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

// libarchive holds this object's address as callback data, so it lives on the heap and stays put
// when its unique_ptr moves into the Reader. The view is borrowed.
struct Reader::State {
    std::unique_ptr<archive, ArchiveFree> a;
    PlainView* view = nullptr;
    bool password_given = false;

    // The view's error comes first because libarchive was handed only its message, and sorting
    // that text again could give another kind.
    CoreError failure() {
        if (view->error())
            return *view->error();
        const char* text = archive_error_string(a.get());
        return rar_error_to_core(classify_libarchive_error(archive_errno(a.get()), text ? text : "RAR reader failed"),
                                 password_given);
    }

    // Exceptions are caught here since they must not unwind through libarchive's C frames. A size
    // of 0 tells libarchive that the input has ended.
    static la_ssize_t read_callback(archive* a, void* data, const void** buffer) {
        auto* self = static_cast<State*>(data);
        try {
            auto got = self->view->read();
            if (!got.ok()) {
                archive_set_error(a, EIO, "%s", got.error().message().c_str());
                return -1;
            }
            *buffer = got->data();
            return static_cast<la_ssize_t>(got->size());
        } catch (const std::exception& e) {
            archive_set_error(a, EIO, "%s", e.what());
            return -1;
        }
    }
};

Reader::Reader(std::unique_ptr<State> s) : s_(std::move(s)) {}
Reader::~Reader() = default;

Result<std::unique_ptr<Reader>> Reader::open(PlainView& view, Version version, bool password_given) {
    auto s = std::make_unique<State>();
    s->a.reset(archive_read_new());
    s->view = &view;
    s->password_given = password_given;
    if (!s->a)
        return CoreError::internal("libarchive: no reader");
    const int format = version == Version::rar4 ? archive_read_support_format_rar(s->a.get())
                                                : archive_read_support_format_rar5(s->a.get());
    if (format != ARCHIVE_OK || archive_read_set_read_callback(s->a.get(), &State::read_callback) != ARCHIVE_OK ||
        archive_read_set_callback_data(s->a.get(), s.get()) != ARCHIVE_OK)
        return CoreError::internal("libarchive: RAR reader not available");
    // Opening may already pull input, so an error of the view can surface here.
    if (archive_read_open1(s->a.get()) != ARCHIVE_OK)
        return s->failure();
    return std::unique_ptr<Reader>(new Reader(std::move(s)));
}

Result<std::optional<DecodedEntry>> Reader::next() {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(s_->a.get(), &entry);
    if (r == ARCHIVE_EOF)
        return std::optional<DecodedEntry>();
    // A warning is about names in the locale's character set, which are not used here.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        return s_->failure();
    // The entry belongs to libarchive and is reused for the next header, so what is needed is
    // copied out.
    DecodedEntry d;
    d.symlink = archive_entry_filetype(entry) == AE_IFLNK;
    // A negative size is treated as unknown.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0)
        d.size = static_cast<std::uint64_t>(archive_entry_size(entry));
    return std::optional<DecodedEntry>(d);
}

Result<std::size_t> Reader::read(std::span<std::uint8_t> out) {
    const la_ssize_t n = archive_read_data(s_->a.get(), out.data(), out.size());
    // Warnings and retry codes are negative too, so unlike in next(), a warning here ends the read
    // as a failure.
    if (n < 0)
        return s_->failure();
    return static_cast<std::size_t>(n);
}

// The first match wins, and text that matches nothing counts as damage. "Unsupported compression
// method" becomes a method error, because that test comes before the one for "nsupported".
// Matching is case-sensitive, hence the fragments without their first letter.
ReaderError classify_libarchive_error(int error_number, std::string text) {
    // Order matters: "Declared dictionary size is not supported." is a memory limit before it is
    // an unsupported thing, and a block header of an unknown size is damage.
    ErrorKind kind = ErrorKind::damaged;
    if (error_number == ENOMEM || has(text, "memory") || has(text, "allocate") || has(text, "dictionary size"))
        kind = ErrorKind::memory;
    else if (has(text, "block header size"))
        kind = ErrorKind::damaged;
    else if (has(text, "compression method") || has(text, "Compression method") || has(text, "compression version"))
        kind = ErrorKind::method;
    else if (has(text, "olume")) // "volume", "multivolume", "Multivolume"
        kind = ErrorKind::volume;
    else if (has(text, "nsupported") || has(text, "unavailable") || has(text, "not supported") ||
             has(text, "No support"))
        kind = ErrorKind::feature;
    return ReaderError{kind, std::move(text), 0};
}

} // namespace kesra::rar
