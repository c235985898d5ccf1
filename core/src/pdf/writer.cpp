// The PDF writer. It walks the document's objects in id order and writes each under its own number
// and generation, so that the written file can be compared with its source object by object.
// Layout: header, binary comment line, the objects, a classic cross-reference table in subsections
// (gaps in the numbering stay gaps), the trailer. Stream data is written as stored, never decoded:
// a compressed stream stays compressed, and nothing here inflates outside input. It goes from the
// source file to the written one one stream at a time; no more than one small stream is held.
#include "pdf/document.hpp" // first: it orders the qpdf headers

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kesra/pdf_encrypt.hpp"
#include "kesra/space_claim.hpp"
#include "pdf/encryption.hpp"
#include "util/fd.hpp"

namespace kesra {
namespace {

// Deeper than the reader's own nesting limit; only a document built in memory could reach it.
constexpr int kMaxDepth = 1000;
constexpr std::size_t kFlushAt = 1 << 16;
// Streams up to this size are read whole before they are written; larger ones are read twice.
constexpr std::size_t kHeldStream = 1 << 20;

// Trailer keys that describe the old file's cross-reference, not the document.
const std::set<std::string> kStructuralTrailerKeys{"/Size",  "/Prev",    "/XRefStm",      "/Type",    "/W",
                                                   "/Index", "/Filter",  "/DecodeParms",  "/Length",  "/DL",
                                                   "/F",     "/FFilter", "/FDecodeParms", "/Encrypt", "/ID"};

bool is_structure_stream(QPDFObjectHandle dict) {
    QPDFObjectHandle type = dict.getKey("/Type");
    return type.isName() && (type.getName() == "/XRef" || type.getName() == "/ObjStm");
}

bool names_crypt_filter(QPDFObjectHandle dict) {
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isName())
        return filter.getName() == "/Crypt";
    if (filter.isArray())
        for (auto& f : filter.aitems())
            if (f.isName() && f.getName() == "/Crypt")
                return true;
    return false;
}

// A signature dictionary, whose /Contents stays readable as plain bytes.
bool is_signature_dictionary(QPDFObjectHandle dict) {
    QPDFObjectHandle type = dict.getKey("/Type");
    if (type.isName() && (type.getName() == "/Sig" || type.getName() == "/DocTimeStamp"))
        return true;
    return dict.hasKey("/ByteRange") && dict.hasKey("/Contents");
}

class Writer {
public:
    Writer(QPDF& q, const PdfEncryption::State* enc, PdfSink& sink)
        : q_(q), enc_(enc), sink_(sink), cipher_(enc ? std::optional<pdf::ObjectCipher>(enc->file_key) : std::nullopt) {
    }

    Status document(pdf::Document& doc) {
        KESRA_TRY(header());
        for (const QPDFObjGen& og : pdf::document_objects(doc))
            KESRA_TRY(object(og, q_.getObject(og)));
        if (enc_)
            KESRA_TRY(encrypt_object());
        const std::uint64_t xref_at = written_ + pending_.size();
        xref();
        KESRA_TRY(trailer(xref_at));
        KESRA_TRY(flush());
        return pdf::check_unchanged(doc);
    }

private:
    Status header() {
        std::string version = q_.getPDFVersion();
        const bool sane = version.size() == 3 && version[0] >= '1' && version[0] <= '9' && version[1] == '.' &&
                          version[2] >= '0' && version[2] <= '9';
        // AES-256 needs a reader of PDF 1.7 (extension level 3) or later.
        if (!sane || (enc_ && version < "1.7"))
            version = "1.7";
        put("%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n");
        return ok_status();
    }

    Status object(QPDFObjGen og, QPDFObjectHandle h) {
        if (h.isStream()) {
            QPDFObjectHandle dict = h.getDict();
            if (is_structure_stream(dict))
                return ok_status();
            KESRA_TRY(stream(og, h, dict));
        } else {
            begin_object(og);
            KESRA_TRY(value(h, 0, cipher_.has_value(), true));
            put("\nendobj\n");
        }
        if (pending_.size() >= kFlushAt)
            return flush();
        return ok_status();
    }

    // A stream's data is read from the file as it is written: held in memory when it is small, else
    // counted first (its /Length comes before it) and then passed on piece by piece.
    Status stream(QPDFObjGen og, QPDFObjectHandle h, QPDFObjectHandle dict) {
        pdf::ObjectCipher* cipher = cipher_ && !names_crypt_filter(dict) ? &*cipher_ : nullptr;
        {
            Hold held(held_, kHeldStream);
            const bool read = raw_data(h, held);
            if (!held.over) {
                if (!read)
                    return unreadable(og);
                std::span<const std::uint8_t> out = held_;
                if (cipher) {
                    sealed_.clear();
                    KESRA_TRY(cipher->encrypt(out, sealed_));
                    out = sealed_;
                }
                begin_object(og);
                KESRA_TRY(dictionary(dict, 0, cipher_.has_value(), out.size()));
                put("\nstream\n");
                KESRA_TRY(raw(out));
                put("\nendstream\nendobj\n");
                return ok_status();
            }
        }

        Counter counted;
        if (!raw_data(h, counted))
            return unreadable(og);
        const std::uint64_t plain = counted.bytes;
        begin_object(og);
        KESRA_TRY(dictionary(dict, 0, cipher_.has_value(), cipher ? cipher->encrypted_size(plain) : plain));
        put("\nstream\n");
        PassOn pass(*this, cipher);
        KESRA_TRY(pass.begin());
        const bool ok = raw_data(h, pass);
        KESRA_TRY(pass.status());
        if (!ok || pass.bytes() != plain)
            return error_from_pdf_parser(
                fmt::format("the data of object {} {} changed while it was read", og.getObj(), og.getGen()));
        KESRA_TRY(pass.end());
        put("\nendstream\nendobj\n");
        return ok_status();
    }

    // The stream's bytes as stored (decrypted when the file was), into `to`; false when they cannot be read.
    static bool raw_data(QPDFObjectHandle h, Pipeline& to) {
        bool attempted = false;
        return h.pipeStreamData(&to, &attempted, 0, qpdf_dl_none, true, false);
    }

    static Status unreadable(QPDFObjGen og) {
        return error_from_pdf_parser(fmt::format("the data of object {} {} cannot be read", og.getObj(), og.getGen()));
    }

    // Bytes that go into the file as they are, past the pending text.
    Status raw(std::span<const std::uint8_t> bytes) {
        KESRA_TRY(flush());
        KESRA_TRY(sink_.write(bytes));
        written_ += bytes.size();
        return ok_status();
    }

    // Collects a stream's bytes into the writer's buffer, kept from one stream to the next; more
    // than `cap` bytes stop the reader.
    class Hold final : public Pipeline {
    public:
        Hold(std::vector<std::uint8_t>& into, std::size_t cap) : Pipeline("hold", nullptr), into_(into), cap_(cap) {
            into_.clear();
        }
        void write(unsigned char const* data, size_t len) override {
            if (len > cap_ - into_.size()) {
                over = true;
                throw Over();
            }
            into_.insert(into_.end(), data, data + len);
        }
        void finish() override {}
        bool over = false;

    private:
        struct Over : std::exception {
            const char* what() const noexcept override { return "too large to hold"; }
        };
        std::vector<std::uint8_t>& into_;
        std::size_t cap_;
    };

    class Counter final : public Pipeline {
    public:
        Counter() : Pipeline("count", nullptr) {}
        void write(unsigned char const*, size_t len) override { bytes += len; }
        void finish() override {}
        std::uint64_t bytes = 0;
    };

    // A stream's data on its way into the file, encrypted when there is a cipher. An error stops
    // the reader; it is kept for the writer, which sees the read fail.
    class PassOn final : public Pipeline {
    public:
        PassOn(Writer& w, pdf::ObjectCipher* cipher) : Pipeline("pass on", nullptr), w_(w), cipher_(cipher) {}
        Status begin() { return cipher_ ? sealed(cipher_->stream_begin(out_)) : ok_status(); }
        void write(unsigned char const* data, size_t len) override {
            if (!status_.ok())
                throw Stop();
            bytes_ += len;
            const std::span<const std::uint8_t> piece(data, len);
            status_ = cipher_ ? sealed(cipher_->stream_add(piece, out_)) : w_.raw(piece);
            if (!status_.ok())
                throw Stop();
        }
        void finish() override {}
        Status end() { return cipher_ ? sealed(cipher_->stream_end(out_)) : ok_status(); }
        const Status& status() const { return status_; }
        std::uint64_t bytes() const { return bytes_; }

    private:
        struct Stop : std::exception {
            const char* what() const noexcept override { return "stopped"; }
        };
        // What the cipher produced goes on to the file.
        Status sealed(Status made) {
            KESRA_TRY(std::move(made));
            const Status written = w_.raw(out_);
            out_.clear();
            return written;
        }

        Writer& w_;
        pdf::ObjectCipher* cipher_;
        std::vector<std::uint8_t> out_;
        Status status_ = ok_status();
        std::uint64_t bytes_ = 0;
    };

    // The Encrypt dictionary in its fixed key order; its strings are not encrypted.
    Status encrypt_object() {
        const auto& v = enc_->values;
        begin_object(enc_->dict_ref);
        put("<< /Filter /Standard /V 5 /R 6 /EncryptMetadata true /O ");
        hex(v.o);
        put(" /U ");
        hex(v.u);
        put(" /P " + std::to_string(enc_->p) +
            " /CF << /StdCF << /Type /CryptFilter /CFM /AESV3 >> >> /StmF /StdCF /StrF /StdCF /OE ");
        hex(v.oe);
        put(" /UE ");
        hex(v.ue);
        put(" /Perms ");
        hex(v.perms);
        put(" /Length 256 >>\nendobj\n");
        return ok_status();
    }

    void begin_object(QPDFObjGen og) {
        offsets_[og.getObj()] = {written_ + pending_.size(), og.getGen()};
        put(std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " obj\n");
    }

    // A value; nested indirect objects are written as references, `top` writes the object itself.
    Status value(QPDFObjectHandle h, int depth, bool encrypt, bool top = false) {
        if (depth > kMaxDepth)
            return error_from_pdf_parser("objects are nested too deeply");
        if (h.isIndirect() && !top) {
            put(std::to_string(h.getObjectID()) + " " + std::to_string(h.getGeneration()) + " R");
            return ok_status();
        }
        switch (h.getTypeCode()) {
        case ::ot_null:
            put("null");
            return ok_status();
        case ::ot_boolean:
            put(h.getBoolValue() ? "true" : "false");
            return ok_status();
        case ::ot_integer:
            put(std::to_string(h.getIntValue()));
            return ok_status();
        case ::ot_real:
            put(h.getRealValue());
            return ok_status();
        case ::ot_name:
            name(h.getName());
            return ok_status();
        case ::ot_string:
            return string(h.getStringValue(), encrypt);
        case ::ot_array: {
            put("[");
            bool first = true;
            for (auto& item : h.aitems()) {
                if (!first)
                    put(" ");
                first = false;
                KESRA_TRY(value(item, depth + 1, encrypt));
            }
            put("]");
            return ok_status();
        }
        case ::ot_dictionary:
            return dictionary(h, depth, encrypt, std::nullopt);
        default:
            return error_from_pdf_parser("object " + std::to_string(h.getObjectID()) + " cannot be written");
        }
    }

    // A dictionary; with `stream_length`, the dictionary of a stream whose /Length becomes that.
    Status dictionary(QPDFObjectHandle h, int depth, bool encrypt, std::optional<std::size_t> stream_length) {
        const bool signature = encrypt && is_signature_dictionary(h);
        put("<<");
        for (auto& [key, item] : h.getDictAsMap()) {
            if ((!item.isIndirect() && item.isNull()) || (stream_length && key == "/Length"))
                continue;
            put(" ");
            name(key);
            put(" ");
            const bool plain_contents = signature && key == "/Contents" && !item.isIndirect();
            KESRA_TRY(value(item, depth + 1, encrypt && !plain_contents));
        }
        if (stream_length)
            put(" /Length " + std::to_string(*stream_length));
        put(" >>");
        return ok_status();
    }

    Status string(const std::string& bytes, bool encrypt) {
        if (!encrypt) {
            hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
            return ok_status();
        }
        std::vector<std::uint8_t> sealed;
        KESRA_TRY(cipher_->encrypt({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, sealed));
        // A literal string: only the delimiters, the backslash and CR (which a reader would turn
        // into LF) need an escape.
        pending_.push_back('(');
        for (std::uint8_t c : sealed) {
            if (c == '(' || c == ')' || c == '\\') {
                pending_.push_back('\\');
                pending_.push_back(static_cast<char>(c));
            } else if (c == '\r') {
                pending_ += "\\r";
            } else {
                pending_.push_back(static_cast<char>(c));
            }
        }
        pending_.push_back(')');
        return ok_status();
    }

    void hex(std::span<const std::uint8_t> bytes) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        pending_.push_back('<');
        for (std::uint8_t c : bytes) {
            pending_.push_back(kDigits[c >> 4]);
            pending_.push_back(kDigits[c & 15]);
        }
        pending_.push_back('>');
    }

    // qpdf's canonical name ("/A B"), escaped for the file ("/A#20B").
    void name(const std::string& canonical) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        pending_.push_back('/');
        for (std::size_t i = 1; i < canonical.size(); ++i) {
            const auto c = static_cast<std::uint8_t>(canonical[i]);
            if (c < 0x21 || c > 0x7E || std::strchr("#()<>[]{}/%", c)) {
                pending_.push_back('#');
                pending_.push_back(kDigits[c >> 4]);
                pending_.push_back(kDigits[c & 15]);
            } else {
                pending_.push_back(static_cast<char>(c));
            }
        }
    }

    void xref() {
        put("xref\n0 1\n0000000000 65535 f \n");
        for (auto it = offsets_.begin(); it != offsets_.end();) {
            auto end = it;
            std::size_t count = 0;
            for (int n = it->first; end != offsets_.end() && end->first == n; ++end, ++n)
                ++count;
            put(std::to_string(it->first) + " " + std::to_string(count) + "\n");
            for (; it != end; ++it) {
                char line[32];
                std::snprintf(line, sizeof line, "%010llu %05d n \n", static_cast<unsigned long long>(it->second.first),
                              it->second.second);
                put(line);
            }
        }
    }

    Status trailer(std::uint64_t xref_at) {
        const int size = offsets_.empty() ? 1 : offsets_.rbegin()->first + 1;
        QPDFObjectHandle t = q_.getTrailer();
        put("trailer\n<< /Size " + std::to_string(size));
        for (auto& [key, item] : t.getDictAsMap()) {
            if (kStructuralTrailerKeys.count(key) || (!item.isIndirect() && item.isNull()))
                continue;
            put(" ");
            name(key);
            put(" ");
            KESRA_TRY(value(item, 1, false));
        }
        if (enc_)
            put(" /Encrypt " + std::to_string(enc_->dict_ref.getObj()) + " 0 R");
        QPDFObjectHandle id = t.getKey("/ID");
        if (!id.isNull()) {
            put(" /ID ");
            KESRA_TRY(value(id, 1, false));
        }
        put(" >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n");
        return ok_status();
    }

    void put(std::string_view s) { pending_.append(s); }

    Status flush() {
        if (pending_.empty())
            return ok_status();
        KESRA_TRY(sink_.write({reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size()}));
        written_ += pending_.size();
        pending_.clear();
        return ok_status();
    }

    QPDF& q_;
    const PdfEncryption::State* enc_;
    PdfSink& sink_;
    std::optional<pdf::ObjectCipher> cipher_;
    std::string pending_;
    std::vector<std::uint8_t> held_;   // a small stream's bytes as stored
    std::vector<std::uint8_t> sealed_; // the same, encrypted
    std::uint64_t written_ = 0;
    std::map<int, std::pair<std::uint64_t, int>> offsets_; // number -> offset, generation
};

// A new file written through a 1 MiB buffer. The disk starts on what was written every few MiB,
// so that the fsync at the end waits for the last of it only.
class FileSink final : public PdfSink {
public:
    explicit FileSink(int fd) : fd_(fd) { buf_.reserve(kBuffer); }
    Status write(std::span<const std::uint8_t> bytes) override {
        if (buf_.size() + bytes.size() > kBuffer)
            KESRA_TRY(flush());
        if (bytes.size() >= kBuffer)
            return put({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        buf_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return ok_status();
    }
    Status flush() {
        KESRA_TRY(put(buf_));
        buf_.clear();
        return ok_status();
    }

private:
    Status put(std::string_view bytes) {
        KESRA_TRY(util::write_full(fd_, bytes));
        space_claim_consume(bytes.size());
        written_ += bytes.size();
        if (written_ - started_ >= kWriteBack) {
            // Only a hint: the fsync reports what fails.
            (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                                    SYNC_FILE_RANGE_WRITE);
            started_ = written_;
        }
        return ok_status();
    }

    static constexpr std::size_t kBuffer = 1 << 20;
    static constexpr std::uint64_t kWriteBack = 8 << 20;
    int fd_;
    std::string buf_;
    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0; // where the disk was last started on
};

} // namespace

Status pdf_write(LoadedPdf& loaded, const PdfEncryption* encryption, PdfSink& sink) {
    pdf::Document& doc = loaded.document();
    if (!doc.opened())
        return CoreError::pdf_refused({PdfIssueReason::corrupt, "the PDF could not be opened"});
    try {
        Writer w(*doc.qpdf, encryption ? &encryption->state() : nullptr, sink);
        return w.document(doc);
    } catch (const std::exception& e) {
        return error_from_pdf_parser(e.what());
    }
}

Status pdf_write_fd(LoadedPdf& document, const PdfEncryption* encryption, int fd) {
    FileSink sink(fd);
    KESRA_TRY(pdf_write(document, encryption, sink));
    KESRA_TRY(sink.flush());
    while (::fsync(fd) != 0)
        if (errno != EINTR)
            return CoreError::io_errno(errno);
    return ok_status();
}

Status pdf_write_file(LoadedPdf& document, const PdfEncryption* encryption, const std::filesystem::path& path) {
    util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        return CoreError::io_errno(errno);
    return pdf_write_fd(document, encryption, fd.get());
}

} // namespace kesra
