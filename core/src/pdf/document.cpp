// Loading a PDF: qpdf parses the open file and reads it as it needs it; only the parsed objects
// stay in memory, never the file or its stream data. qpdf throws; every call into it here is
// caught and becomes a Result.
#include "pdf/document.hpp" // first: it orders the qpdf headers

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "kesra/pdf_document.hpp"
#include "pdf/capped_sink.hpp"
#include "util/fd.hpp"

namespace kesra {

LoadedPdf::LoadedPdf(std::unique_ptr<pdf::Document> document, std::uint64_t size)
    : doc_(std::move(document)), size_(size) {}
LoadedPdf::~LoadedPdf() = default;
LoadedPdf::LoadedPdf(LoadedPdf&&) noexcept = default;
LoadedPdf& LoadedPdf::operator=(LoadedPdf&&) noexcept = default;

CoreError error_from_pdf_parser(std::string reader_text) {
    return CoreError::pdf_refused(PdfIssue{PdfIssueReason::corrupt, std::move(reader_text)});
}

namespace pdf {

std::vector<QPDFObjGen> document_objects(Document& doc) {
    std::map<int, int> newest; // object number -> generation
    for (const auto& [og, entry] : doc.qpdf->getXRefTable()) {
        const int type = entry.getType();
        if ((type != 1 && type != 2) || og.getObj() < 1 || og.getGen() < 0 || og.getGen() > 65535)
            continue;
        if (doc.encryption && doc.encryption->dict_ref == og)
            continue;
        auto [it, inserted] = newest.emplace(og.getObj(), og.getGen());
        if (!inserted)
            it->second = std::max(it->second, og.getGen());
    }
    std::vector<QPDFObjGen> out;
    out.reserve(newest.size());
    for (const auto& [num, gen] : newest)
        out.emplace_back(num, gen);
    return out;
}

namespace {

// qpdf seeks to every object it parses, and each seek outside the buffer refills it: a small
// buffer keeps that cheap, and stream data is read past it in large pieces anyway.
constexpr std::size_t kReadBuffer = 1 << 16;

} // namespace

// Opened without waiting: a FIFO or a device would block the open (and every read) until a
// writer came. Only a regular file is read; a folder is the I/O error reading it gives, anything
// else is refused as no input.
Result<util::UniqueFd> open_input(const std::filesystem::path& path, bool missing_is_input_not_found) {
    auto opened = util::open_regular_file(path);
    if (!opened.ok()) {
        if (opened.error().code() == ErrorCode::InputNotFound && !missing_is_input_not_found)
            return CoreError::io_errno(ENOENT);
        return std::move(opened).error();
    }
    if (!*opened)
        return CoreError::input_not_found(path);
    util::UniqueFd fd = std::move((*opened)->fd);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return CoreError::io_errno(errno);
    return fd;
}

void process_file(QPDF& q, int fd, const std::string& name, const char* password) {
    // qpdf closes its own descriptor; ours stays for the identity checks and the locked case.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        throw std::runtime_error(std::string("cannot open the file: ") + std::strerror(errno));
    FILE* file = ::fdopen(own, "rb");
    if (!file) {
        const int err = errno;
        ::close(own);
        throw std::runtime_error(std::string("cannot open the file: ") + std::strerror(err));
    }
    // A dup shares the file position: qpdf seeks before it reads, and ours only reads with pread.
    (void)std::setvbuf(file, nullptr, _IOFBF, kReadBuffer);
    q.processFile(name.c_str(), file, true, password);
}

Status check_unchanged(const Document& doc) {
    struct stat st {};
    if (!doc.file.valid() || ::fstat(doc.file.get(), &st) != 0)
        return CoreError::io_errno(doc.file.valid() ? errno : EBADF);
    const FileIdentity& was = doc.identity;
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (st.st_dev != was.dev || st.st_ino != was.ino || st.st_size != was.size || !same(st.st_mtim, was.mtime) ||
        !same(st.st_ctim, was.ctime))
        return error_from_pdf_parser("the PDF changed while it was read");
    return ok_status();
}

} // namespace pdf

namespace {

constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::size_t kHeaderWindow = 1024;

// The whole file from its start, in 1 MiB pieces; more than `cap` bytes is refused as too large.
Result<std::vector<char>> read_whole(int fd, std::uint64_t size_hint, std::uint64_t cap) {
    std::vector<char> out;
    // Room for the last read too, so that a file of the expected size is never copied to grow; a
    // size beyond any limit of ours is not trusted for an allocation.
    out.reserve(static_cast<std::size_t>(std::min({size_hint, cap, kPdfSizeLimit})) + kReadChunk);
    for (;;) {
        const std::size_t at = out.size();
        out.resize(at + kReadChunk);
        auto n = util::pread_full(fd, {reinterpret_cast<std::uint8_t*>(out.data()) + at, kReadChunk}, at);
        if (!n.ok()) {
            out.resize(at);
            return std::move(n).error();
        }
        out.resize(at + *n);
        if (out.size() > cap)
            return CoreError::pdf_refused(
                {PdfIssueReason::too_large, fmt::format("the PDF is {} bytes; the limit is {}", out.size(), cap)});
        if (*n < kReadChunk)
            return out;
    }
}

// qpdf inflates a whole object stream when it first needs one of its objects: a small file could
// make it hold gigabytes. All object streams together may inflate to the file size limit at most.
void check_object_streams(QPDF& q) {
    std::set<int> streams;
    for (const auto& [og, entry] : q.getXRefTable())
        if (entry.getType() == 2)
            streams.insert(entry.getObjStreamNumber());
    std::uint64_t total = 0;
    for (const int number : streams) {
        QPDFObjectHandle stream = q.getObject(number, 0);
        if (!stream.isStream())
            continue;
        pdf::CappedSink sink(static_cast<std::size_t>(kPdfSizeLimit - total), false);
        try {
            bool attempted = false;
            (void)stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false);
        } catch (const std::exception&) {
            // qpdf reports a stream it cannot decode when it reads the stream's objects.
        }
        if (sink.full)
            throw std::runtime_error(fmt::format("the object streams inflate to more than {} bytes", kPdfSizeLimit));
        total += sink.seen();
    }
}

// Records the parameters of a document qpdf decrypted and takes /Encrypt out of its trailer.
void take_encryption(pdf::Document& doc) {
    QPDF& q = *doc.qpdf;
    if (!q.isEncrypted())
        return;
    int r = 0;
    int p = 0;
    int v = 0;
    QPDF::encryption_method_e stream_method{};
    QPDF::encryption_method_e string_method{};
    QPDF::encryption_method_e file_method{};
    q.isEncrypted(r, p, v, stream_method, string_method, file_method);
    pdf::EncryptionState state;
    state.v = v;
    state.r = r;
    state.p = p;
    QPDFObjectHandle trailer = q.getTrailer();
    QPDFObjectHandle encrypt = trailer.getKey("/Encrypt");
    if (encrypt.isIndirect())
        state.dict_ref = encrypt.getObjGen();
    if (encrypt.isDictionary()) {
        QPDFObjectHandle u = encrypt.getKey("/U");
        if (u.isString())
            state.u = pdf::string_bytes(u);
    }
    trailer.removeKey("/Encrypt");
    doc.encryption = std::move(state);
}

// Parses the open file. With `allow_locked`, a file that needs a password (or another security
// handler) comes back locked when our trailer reader finds its Encrypt dictionary. A file larger
// than `cap` is refused as too large.
Result<std::unique_ptr<pdf::Document>> parse(util::UniqueFd fd, const std::string& name, const SecretBytes* password,
                                             bool allow_locked, std::uint64_t cap,
                                             std::optional<std::uint64_t> max_objects = std::nullopt) {
    auto doc = std::make_unique<pdf::Document>();
    doc->file = std::move(fd);
    struct stat st {};
    if (::fstat(doc->file.get(), &st) != 0)
        return CoreError::io_errno(errno);
    doc->identity = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > cap)
        return CoreError::pdf_refused(
            {PdfIssueReason::too_large, fmt::format("the PDF is {} bytes; the limit is {}", size, cap)});
    std::string reader_text;
    try {
        doc->qpdf = std::make_unique<QPDF>();
        doc->qpdf->setSuppressWarnings(true);
        const char* pw = password && !password->empty() ? reinterpret_cast<const char*>(password->data()) : "";
        pdf::process_file(*doc->qpdf, doc->file.get(), name, pw);
        // Counted from the cross-reference, before any object is read.
        if (max_objects) {
            const std::size_t count = pdf::document_objects(*doc).size();
            if (count > *max_objects)
                return CoreError::pdf_refused(
                    {PdfIssueReason::too_many_objects, fmt::format("the PDF has {} objects", count)});
        }
        check_object_streams(*doc->qpdf);
        // Resolves every object now, so that a damaged file is rebuilt, or refused, here.
        doc->qpdf->fixDanglingReferences();
        take_encryption(*doc);
        return doc;
    } catch (const QPDFExc& e) {
        doc->qpdf.reset();
        const auto code = e.getErrorCode();
        if (!allow_locked || (code != qpdf_e_password && code != qpdf_e_unsupported))
            return error_from_pdf_parser(e.what());
        reader_text = e.what();
    } catch (const std::exception& e) {
        return error_from_pdf_parser(e.what());
    }
    // Locked: our own trailer reader looks for the Encrypt dictionary in the file's bytes.
    KESRA_TRY_ASSIGN(bytes, read_whole(doc->file.get(), size, cap));
    auto trailer = pdf::read_raw_trailer({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!trailer || !trailer->encrypt_dict)
        return error_from_pdf_parser(std::move(reader_text));
    doc->locked = std::move(*trailer);
    doc->bytes = std::move(bytes);
    return doc;
}

std::string display_name(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    return name.empty() ? std::string("PDF") : name;
}

} // namespace

Result<LoadedPdf> pdf_inspect_header(const std::filesystem::path& path, std::uint64_t limit) {
    std::uint64_t size = 0;
    {
        KESRA_TRY_ASSIGN(fd, pdf::open_input(path));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return CoreError::io_errno(errno);
        size = static_cast<std::uint64_t>(st.st_size);
        if (size > limit)
            return CoreError::pdf_refused(
                {PdfIssueReason::too_large, fmt::format("the PDF is {} bytes; the limit is {}", size, limit)});
        KESRA_TRY_ASSIGN(head, util::read_up_to(fd.get(), kHeaderWindow));
        if (head.find("%PDF-") == std::string::npos)
            return CoreError::pdf_refused({PdfIssueReason::not_pdf, "not a PDF file"});
    }
    KESRA_TRY_ASSIGN(fd, pdf::open_input(path));
    KESRA_TRY_ASSIGN(doc, parse(std::move(fd), display_name(path), nullptr, true, limit, kPdfMaxObjects));
    return LoadedPdf(std::move(doc), size);
}

namespace pdf {

Result<LoadedPdf> load_path(const std::filesystem::path& path, const SecretBytes* password, bool allow_locked) {
    KESRA_TRY_ASSIGN(fd, open_input(path, false));
    KESRA_TRY_ASSIGN(doc, parse(std::move(fd), display_name(path), password, allow_locked,
                                std::numeric_limits<std::uint64_t>::max()));
    const auto size = static_cast<std::uint64_t>(doc->identity.size);
    return LoadedPdf(std::move(doc), size);
}

} // namespace pdf

Result<LoadedPdf> pdf_load_from_path(const std::filesystem::path& path, const SecretBytes& password) {
    return pdf::load_path(path, &password, false);
}

Result<PdfInfo> pdf_inspect_path(const std::filesystem::path& path) {
    KESRA_TRY_ASSIGN(loaded, pdf_inspect_header(path, kPdfSizeLimit));
    return pdf_inspect_document(loaded, loaded.size());
}

} // namespace kesra
