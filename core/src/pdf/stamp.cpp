/*
 * Writes the two-element trailer /ID of an opened PDF and reads back the marks by which a file can
 * be recognised later. pdf_set_id puts a given stamp, the old first element or random bytes in
 * front of a random second element. pdf_trailer_id takes the first /ID element and the /U string,
 * from doc.locked when that is set and through qpdf otherwise, and turns /U into a fingerprint
 * with pdf_stamp_digest.
 */
#include "kesra/pdf_stamp.hpp"

#include <cstring>

#include "kesra/crypto.hpp"
#include "pdf/document.hpp"
#include "pdf/security_handler.hpp"

namespace kesra {
namespace {

Result<std::string> random_string() {
    std::array<std::uint8_t, 16> bytes{};
    KESRA_TRY(pdf::random_fill(bytes));
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

Status pdf_set_id(LoadedPdf& loaded, const std::optional<std::array<std::uint8_t, 16>>& stamp) {
    pdf::Document& doc = loaded.document();
    if (!doc.opened())
        return CoreError::pdf_refused({PdfIssueReason::already_encrypted, "the PDF is already encrypted"});
    try {
        QPDFObjectHandle trailer = doc.qpdf->getTrailer();
        std::string first;
        if (stamp) {
            first.assign(stamp->begin(), stamp->end());
        } else {
            QPDFObjectHandle id = trailer.getKey("/ID");
            if (id.isArray() && id.getArrayNItems() > 0 && id.getArrayItem(0).isString())
                first = id.getArrayItem(0).getStringValue();
            // An absent, non-string or empty first element is replaced by 16 random bytes.
            if (first.empty()) {
                KESRA_TRY_ASSIGN(drawn, random_string());
                first = std::move(drawn);
            }
        }
        KESRA_TRY_ASSIGN(second, random_string());
        QPDFObjectHandle id = QPDFObjectHandle::newArray();
        id.appendItem(QPDFObjectHandle::newString(first));
        id.appendItem(QPDFObjectHandle::newString(second));
        trailer.replaceKey("/ID", id);
        return ok_status();
    } catch (const std::exception& e) {
        return error_from_pdf_parser(e.what());
    }
}

Result<std::string> pdf_stamp_digest(std::span<const std::uint8_t> bytes) {
    crypto::Sha256 h;
    // Fingerprints are kept in ledger records, so another tag or another order of these updates
    // would stop stored ones from matching.
    h.update(crypto::as_bytes(kPdfFingerprintTag));
    h.update(bytes);
    return h.finish_hex();
}

Result<PdfTrailerId> pdf_trailer_id(const std::filesystem::path& path) {
    KESRA_TRY_ASSIGN(loaded, pdf_inspect_header(path, kPdfSizeLimit));
    pdf::Document& doc = loaded.document();
    PdfTrailerId out;
    std::optional<std::vector<std::uint8_t>> id0;
    std::optional<std::vector<std::uint8_t>> u;
    if (doc.locked) {
        id0 = doc.locked->id0;
        u = doc.locked->u;
    } else {
        try {
            QPDFObjectHandle trailer = doc.qpdf->getTrailer();
            QPDFObjectHandle id = trailer.getKey("/ID");
            if (id.isArray() && id.getArrayNItems() > 0 && id.getArrayItem(0).isString())
                id0 = pdf::string_bytes(id.getArrayItem(0));
            // The id is read before /Encrypt, so an exception from here on still leaves it in id0.
            QPDFObjectHandle encrypt = trailer.getKey("/Encrypt");
            if (encrypt.isDictionary() && encrypt.getKey("/U").isString())
                u = pdf::string_bytes(encrypt.getKey("/U"));
            else if (doc.encryption)
                u = doc.encryption->u;
        } catch (const std::exception&) {
            // What cannot be read is absent.
        }
    }
    // An element of another length is not an error: out.id stays empty, and the fingerprint can
    // still identify the file.
    if (id0 && id0->size() == 16) {
        out.id.emplace();
        std::memcpy(out.id->data(), id0->data(), 16);
    }
    if (u && !u->empty()) {
        KESRA_TRY_ASSIGN(fingerprint, pdf_stamp_digest(*u));
        out.fingerprint = std::move(fingerprint);
    }
    return out;
}

} // namespace kesra
