// The encryption step: the file key, the security handler's values and the Encrypt dictionary in
// the document. Strings and streams are encrypted later, by the writer, as each object is written.
#include "pdf/document.hpp" // first: it orders the qpdf headers

#include <qpdf/QPDFExc.hh>

#include <algorithm>

#include "pdf/encryption.hpp"

namespace kesra {

PdfEncryption::PdfEncryption(std::unique_ptr<State> state) : s_(std::move(state)) {}
PdfEncryption::~PdfEncryption() = default;
PdfEncryption::PdfEncryption(PdfEncryption&&) noexcept = default;
PdfEncryption& PdfEncryption::operator=(PdfEncryption&&) noexcept = default;

std::span<const std::uint8_t> PdfEncryption::u() const {
    return s_->values.u;
}
std::int64_t PdfEncryption::p() const {
    return s_->p;
}

std::int64_t pdf_permissions(const PdfRestrictions& restrictions) {
    std::int64_t bits = 0xF3C;
    if (restrictions.no_print)
        bits -= 2052;
    if (restrictions.no_copy)
        bits -= 16;
    if (restrictions.no_modify)
        bits -= 1320;
    return bits | ~std::int64_t{0xF3F};
}

namespace {

QPDFObjectHandle hex_string(std::span<const std::uint8_t> bytes) {
    return QPDFObjectHandle::newString(std::string(bytes.begin(), bytes.end()));
}

// The Encrypt dictionary as the model holds it; the writer lays it out in its fixed order.
QPDFObjectHandle encrypt_dictionary(const PdfEncryption::State& s) {
    QPDFObjectHandle filter = QPDFObjectHandle::newDictionary();
    filter.replaceKey("/Type", QPDFObjectHandle::newName("/CryptFilter"));
    filter.replaceKey("/CFM", QPDFObjectHandle::newName("/AESV3"));
    QPDFObjectHandle cf = QPDFObjectHandle::newDictionary();
    cf.replaceKey("/StdCF", filter);
    QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/Filter", QPDFObjectHandle::newName("/Standard"));
    d.replaceKey("/V", QPDFObjectHandle::newInteger(5));
    d.replaceKey("/R", QPDFObjectHandle::newInteger(6));
    d.replaceKey("/EncryptMetadata", QPDFObjectHandle::newBool(true));
    d.replaceKey("/O", hex_string(s.values.o));
    d.replaceKey("/U", hex_string(s.values.u));
    d.replaceKey("/P", QPDFObjectHandle::newInteger(s.p));
    d.replaceKey("/CF", cf);
    d.replaceKey("/StmF", QPDFObjectHandle::newName("/StdCF"));
    d.replaceKey("/StrF", QPDFObjectHandle::newName("/StdCF"));
    d.replaceKey("/OE", hex_string(s.values.oe));
    d.replaceKey("/UE", hex_string(s.values.ue));
    d.replaceKey("/Perms", hex_string(s.values.perms));
    return d;
}

} // namespace

Result<PdfEncryption> pdf_encrypt(LoadedPdf& loaded, const SecretBytes& user_password,
                                  const SecretBytes& owner_password, const PdfRestrictions& restrictions) {
    pdf::Document& doc = loaded.document();
    if (!doc.opened())
        return CoreError::pdf_refused({PdfIssueReason::already_encrypted, "the PDF is already encrypted"});
    try {
        QPDF& q = *doc.qpdf;
        QPDFObjectHandle trailer = q.getTrailer();
        if (trailer.getKey("/Encrypt").isDictionary())
            return CoreError::pdf_refused({PdfIssueReason::already_encrypted, "the PDF is already encrypted"});

        auto state = std::make_unique<PdfEncryption::State>();
        state->file_key.resize(pdf::kFileKeySize);
        KESRA_TRY(pdf::random_fill(state->file_key.span()));
        state->p = pdf_permissions(restrictions);
        KESRA_TRY_ASSIGN(values, pdf::r6_compute(state->file_key, user_password, owner_password, state->p, true));
        state->values = values;

        // qpdf numbers a new object one above the highest number it knows, dangling references included.
        QPDFObjectHandle encrypt = q.makeIndirectObject(encrypt_dictionary(*state));
        trailer.replaceKey("/Encrypt", encrypt);
        trailer.getKey("/Encrypt").replaceKey("/Length", QPDFObjectHandle::newInteger(256));
        state->dict_ref = encrypt.getObjGen();
        return PdfEncryption(std::move(state));
    } catch (const std::exception& e) {
        return error_from_pdf_parser(e.what());
    }
}

} // namespace kesra
