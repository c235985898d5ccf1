// The object digests and the checks of a written file. Each object is fed into SHA-256 in a
// canonical form: a tag byte, then its data, lengths and counts as u64 little-endian. Numbers feed
// as value x 10000, so 3 and 3.0 agree; dictionary keys feed in bytewise order, so their order in
// the file does not count; a stream's /Length never counts.
#include "pdf/document.hpp" // first: it orders the qpdf headers

#include <qpdf/Pipeline.hh>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kesra/crypto.hpp"
#include "kesra/pdf_verify.hpp"

namespace kesra {
namespace {

// Nesting limit for feed_value: depth 1000 is still fed, 1001 throws. It bounds the recursion, and
// pdf_object_digests turns the exception into an error status.
constexpr int kMaxDepth = 1000;

// Writes the canonical form into a hash it only refers to. The caller owns the hash, keeps it
// alive and calls finish() on it once the object is fed.
class Feed {
public:
    explicit Feed(crypto::Sha256& h) : h_(h) {}

    void tag(char t) { bytes(&t, 1); }
    void u64(std::uint64_t v) { little_endian(v, 8); }
    // Feeds the low n bytes of v, lowest first; n must not exceed 8, the size of the buffer. With
    // v = 258 and n = 4 the bytes are 02 01 00 00.
    void little_endian(std::uint64_t v, int n) {
        std::uint8_t b[8];
        for (int i = 0; i < n; ++i)
            b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        h_.update({b, static_cast<std::size_t>(n)});
    }
    void bytes(const void* p, std::size_t n) { h_.update({static_cast<const std::uint8_t*>(p), n}); }
    // The length goes first so that neighbouring values cannot run together: "ab" then "c" feeds
    // differently from "a" then "bc".
    void counted(const std::string& s) {
        u64(s.size());
        bytes(s.data(), s.size());
    }

private:
    crypto::Sha256& h_;
};

// Rounds to four decimals and clamps to the int64 range: 1.5 gives 15000, 0.00004 gives 0. NaN
// gives 0, since it cannot be converted to an integer.
std::int64_t scaled(double v) {
    if (std::isnan(v))
        return 0;
    const double r = std::round(v * 10000.0);
    // As a double this literal is 2^63, one more than int64 can hold. Equality must therefore be
    // caught too, because the cast below is undefined for values out of range.
    if (r >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// The end of a qpdf pipeline, with no next stage. finish() does nothing here because the caller
// takes the digest from the hash itself after the stream was piped.
class Hashing final : public Pipeline {
public:
    explicit Hashing(crypto::Sha256& h) : Pipeline("digest", nullptr), h_(h) {}
    void write(unsigned char const* data, size_t len) override { h_.update({data, len}); }
    void finish() override {}

private:
    crypto::Sha256& h_;
};

void feed_value(Feed& f, QPDFObjectHandle o, int depth, bool top = false);

// A key whose direct value is null means the same as an absent key, and the writer drops it, so it
// is neither counted nor fed. A reference is kept without looking at what it points to. The
// counting loop and the feeding loop must apply the same test, or the count would not match the
// entries after it.
void feed_dictionary(Feed& f, QPDFObjectHandle d, int depth, bool without_length) {
    const auto items = d.getDictAsMap();
    std::uint64_t count = 0;
    for (const auto& [key, v] : items)
        if (!(!v.isIndirect() && QPDFObjectHandle(v).isNull()) && !(without_length && key == "/Length"))
            ++count;
    f.tag('d');
    f.u64(count);
    for (const auto& [key, v] : items) {
        if ((!v.isIndirect() && QPDFObjectHandle(v).isNull()) || (without_length && key == "/Length"))
            continue;
        f.tag('k');
        f.counted(key.substr(1));
        feed_value(f, v, depth + 1);
    }
}

// `top` is set for the object being digested. Fetched by its id it counts as indirect, and without
// the flag only its own reference would be hashed. Nested references feed as number and generation
// and are not followed, so cycles such as a page and its /Parent end here.
void feed_value(Feed& f, QPDFObjectHandle o, int depth, bool top) {
    if (depth > kMaxDepth)
        throw std::runtime_error("objects are nested too deeply");
    if (o.isIndirect() && !top) {
        f.tag('R');
        f.little_endian(static_cast<std::uint32_t>(o.getObjectID()), 4);
        f.little_endian(static_cast<std::uint16_t>(o.getGeneration()), 2);
        return;
    }
    switch (o.getTypeCode()) {
    case ::ot_boolean: {
        f.tag('b');
        const std::uint8_t b = o.getBoolValue() ? 1 : 0;
        f.bytes(&b, 1);
        return;
    }
    case ::ot_integer:
        f.tag('#');
        f.little_endian(static_cast<std::uint64_t>(scaled(static_cast<double>(o.getIntValue()))), 8);
        return;
    case ::ot_real:
        f.tag('#');
        f.little_endian(static_cast<std::uint64_t>(scaled(o.getNumericValue())), 8);
        return;
    case ::ot_name:
        f.tag('N');
        f.counted(o.getName().substr(1));
        return;
    // The string's bytes are fed, not their spelling, so <4142> and (AB) agree. The writer relies
    // on this: it writes plain strings as hex and encrypted ones as literals.
    case ::ot_string:
        f.tag('s');
        f.counted(o.getStringValue());
        return;
    case ::ot_array: {
        f.tag('a');
        f.u64(static_cast<std::uint64_t>(o.getArrayNItems()));
        for (auto& item : o.aitems())
            feed_value(f, item, depth + 1);
        return;
    }
    case ::ot_dictionary:
        feed_dictionary(f, o, depth, false);
        return;
    case ::ot_stream: {
        f.tag('S');
        feed_dictionary(f, o.getDict(), depth, true);
        const auto raw = o.getRawStreamData();
        f.tag('c');
        f.u64(raw->getSize());
        f.bytes(raw->getBuffer(), raw->getSize());
        return;
    }
    default:
        f.tag('n');
        return;
    }
}

Status verification_failed(std::string_view what) {
    return CoreError::internal(fmt::format("pdf verification failed: {}", what));
}

// Loads the file only to see whether that succeeds and drops the result. Any load error counts as
// not opening, not just a refused password.
bool opens(const std::filesystem::path& path, const SecretBytes& password) {
    return pdf_load_from_path(path, password).ok();
}

} // namespace

// Gives each object up to two digests: one for its value or stream dictionary, and for streams
// another for the data, so that a comparison can tell which part changed. An error on one object
// fails the whole call; no partial map is returned.
Result<PdfDigestMap> pdf_object_digests(LoadedPdf& loaded) {
    pdf::Document& doc = loaded.document();
    if (!doc.opened())
        return CoreError::pdf_refused({PdfIssueReason::corrupt, "the PDF could not be opened"});
    PdfDigestMap out;
    try {
        QPDF& q = *doc.qpdf;
        std::optional<QPDFObjGen> encrypt;
        // An encryption dictionary stored as its own object belongs to the file's protection, not
        // to the document, and gets no digest. A direct one has no id, so `encrypt` stays empty
        // and matches no object.
        if (QPDFObjectHandle e = q.getTrailer().getKey("/Encrypt"); e.isIndirect())
            encrypt = e.getObjGen();
        for (const QPDFObjGen& og : pdf::document_objects(doc)) {
            if (og == encrypt)
                continue;
            QPDFObjectHandle o = q.getObject(og);
            ObjectDigest digest;
            crypto::Sha256 dict_hash;
            Feed f(dict_hash);
            if (o.isStream()) {
                QPDFObjectHandle type = o.getDict().getKey("/Type");
                // Cross-reference and object streams are file structure. The writer leaves them
                // out and writes a classic table, so with a digest they would be reported as
                // missing.
                if (type.isName() && (type.getName() == "/XRef" || type.getName() == "/ObjStm"))
                    continue;
                f.tag('S');
                // /Length is left out because encryption changes the stored size of the same data.
                feed_dictionary(f, o.getDict(), 0, true);
                crypto::Sha256 content;
                Hashing pipe(content);
                bool attempted = false;
                // qpdf_dl_none leaves the stream's filters undecoded, so compressed bytes are
                // hashed as they are. On failure the hash may hold only part of the data and must
                // not be used.
                if (!o.pipeStreamData(&pipe, &attempted, 0, qpdf_dl_none, true, false))
                    return CoreError::pdf_refused(
                        {PdfIssueReason::corrupt,
                         fmt::format("the data of object {} {} cannot be read", og.getObj(), og.getGen())});
                KESRA_TRY_ASSIGN(content_digest, content.finish());
                digest.content = content_digest;
            } else {
                feed_value(f, o, 0, true);
            }
            KESRA_TRY_ASSIGN(dictionary_digest, dict_hash.finish());
            digest.dictionary = dictionary_digest;
            out.emplace(PdfObjectId{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())},
                        digest);
        }
    } catch (const std::exception& e) {
        return error_from_pdf_parser(e.what());
    }
    return out;
}

bool pdf_objects_equal(const PdfDigestMap& a, const PdfDigestMap& b) {
    return a == b;
}

// Source objects are checked first, in map order, and extra ones only when all of those match. If
// object 5 differs and object 3 is extra, 5 is reported. "dictionary" also stands for a changed
// value that is not a stream.
std::optional<PdfObjectDifference> pdf_first_difference(const PdfDigestMap& source, const PdfDigestMap& fresh) {
    for (const auto& [id, digest] : source) {
        const auto it = fresh.find(id);
        if (it == fresh.end())
            return PdfObjectDifference{id, "missing"};
        if (it->second.dictionary != digest.dictionary)
            return PdfObjectDifference{id, "dictionary"};
        if (it->second.content != digest.content)
            return PdfObjectDifference{id, "stream data"};
    }
    for (const auto& [id, digest] : fresh)
        if (!source.count(id))
            return PdfObjectDifference{id, "extra"};
    return std::nullopt;
}

// Reads the written file back and compares it with the request and with `source`, the digests
// pdf_object_digests made of the source document. The first check that fails names the error.
Status pdf_verify_protected(const std::filesystem::path& path, const PdfDigestMap& source,
                            const PdfVerifyParams& params) {
    auto opened = pdf_load_from_path(path, params.user_password);
    if (!opened.ok())
        return verification_failed("the user password does not open it");
    pdf::Document& doc = opened->document();
    const auto& enc = doc.encryption;
    bool still_encrypted = false;
    try {
        still_encrypted = doc.qpdf->getTrailer().getKey("/Encrypt").isDictionary();
    } catch (const std::exception&) {
    }
    if (!enc || still_encrypted)
        return verification_failed("the file is not encrypted");
    const std::optional<std::uint64_t> pages = pdf_page_count(*opened);
    if (!pages)
        return verification_failed("its catalog or page tree cannot be read");
    if (*pages != params.pages)
        return verification_failed(fmt::format("it has {} pages, the source {}", *pages, params.pages));
    if (!opens(path, params.owner_password))
        return verification_failed("the owner password does not open it");
    // With an empty user password the file is meant to open without one, so there is nothing to
    // refuse. The extra byte goes in front ("abc" becomes "xabc") because AES-256 encryption uses
    // only the first 127 bytes of a password, and a byte added after a long one would be cut off.
    if (!params.user_password.empty()) {
        SecretBytes wrong;
        wrong.push_back('x');
        wrong.append(params.user_password.data(), params.user_password.size());
        if (opens(path, wrong))
            return verification_failed("a wrong password opened it");
    }

    // A set bit in /P grants a right, a clear one denies it. For p = -5 only the bit of value 4 is
    // clear: printing is denied, changing and copying are allowed.
    const bool print_clear = (enc->p & (1 << 2)) == 0;
    const bool modify_clear = (enc->p & (1 << 3)) == 0;
    const bool copy_clear = (enc->p & (1 << 4)) == 0;
    // The match must be exact in both directions: a restriction nobody asked for fails just like
    // one that is absent.
    if (print_clear != params.restrictions.no_print || copy_clear != params.restrictions.no_copy ||
        modify_clear != params.restrictions.no_modify)
        return verification_failed("the permissions are not the requested ones");

    bool id_ok = false;
    try {
        QPDFObjectHandle id = doc.qpdf->getTrailer().getKey("/ID");
        if (id.isArray() && id.getArrayNItems() > 0 && id.getArrayItem(0).isString()) {
            const std::string first = id.getArrayItem(0).getStringValue();
            // Without a stamp, any string as first id will do. The size test must come before
            // std::equal, which takes no end for the stamp. The cast matters where char is signed:
            // byte 0xE2 would otherwise compare as -30 against 226.
            id_ok =
                !params.stamp || (first.size() == 16 &&
                                  std::equal(first.begin(), first.end(), params.stamp->begin(),
                                             [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
        }
    } catch (const std::exception&) {
    }
    if (!id_ok)
        return verification_failed("the file id is missing or not the stamp");

    auto digests = pdf_object_digests(*opened);
    if (!digests.ok())
        return verification_failed("the objects differ");
    if (!pdf_objects_equal(source, *digests)) {
        if (auto diff = pdf_first_difference(source, *digests))
            return verification_failed(
                fmt::format("object {} {} differs ({})", diff->id.number, diff->id.generation, diff->reason));
        // Still fails when the maps are unequal but no single difference could be named.
        return verification_failed("the objects differ");
    }
    return ok_status();
}

// A lighter check than pdf_verify_protected: the file must open and have the expected number of
// pages. An unreadable page tree gives an empty optional, which is unequal to every number and so
// fails as well.
Status pdf_reopen_check(const std::filesystem::path& path, const SecretBytes& user_password, std::uint64_t pages) {
    auto opened = pdf_load_from_path(path, user_password);
    if (!opened.ok() || pdf_page_count(*opened) != pages)
        return CoreError::pdf_refused({PdfIssueReason::corrupt, "the written PDF could not be opened"});
    return ok_status();
}

} // namespace kesra
