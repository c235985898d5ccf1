// Password removal. A candidate is authenticated by qpdf's standard security handler over the file
// (revisions 2 to 6), which parses its cross-reference and trailer and nothing more; only the
// password that wins is used to load the file again, decrypting it. No password reaches a message.
#include "pdf/document.hpp" // first: it orders the qpdf headers

#include <qpdf/QPDFExc.hh>

#include "kesra/pdf_decrypt.hpp"

namespace kesra {
namespace {

constexpr std::int64_t kPrintBit = 1 << 2;
constexpr std::int64_t kModifyBit = 1 << 3;
constexpr std::int64_t kCopyBit = 1 << 4;

bool restricts_nothing(std::int64_t p) {
    return (p & (kPrintBit | kModifyBit | kCopyBit)) == (kPrintBit | kModifyBit | kCopyBit);
}

PdfRestrictions restrictions_of(std::int64_t p) {
    return {(p & kPrintBit) == 0, (p & kCopyBit) == 0, (p & kModifyBit) == 0};
}

struct Authenticated {
    bool owner = false;
    std::int64_t p = 0;
};

// Which password the candidate is; none when it opens nothing.
std::optional<Authenticated> authenticate(int fd, const SecretBytes& password) {
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        const char* pw = password.empty() ? "" : reinterpret_cast<const char*>(password.data());
        pdf::process_file(q, fd, "candidate", pw);
        int r = 0;
        int p = 0;
        if (!q.isEncrypted(r, p) || !(q.ownerPasswordMatched() || q.userPasswordMatched()))
            return std::nullopt;
        return Authenticated{q.ownerPasswordMatched(), p};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

CoreError refused(PdfIssueReason reason, const char* message) {
    return CoreError::pdf_refused({reason, message});
}

} // namespace

Result<LoadedPdf> pdf_load_optional_password(const std::filesystem::path& path, const SecretBytes* password) {
    return pdf::load_path(path, password, password == nullptr);
}

Result<PdfRemoveOutcome> pdf_remove_password(const std::filesystem::path& path,
                                             std::span<const SecretBytes> candidates) {
    KESRA_TRY_ASSIGN(first, pdf_load_optional_password(path, nullptr));
    pdf::Document& doc = first.document();
    // The permission value, once known: from the empty password's opening or a user match.
    std::optional<std::int64_t> p;
    if (doc.opened()) {
        if (!doc.encryption)
            return refused(PdfIssueReason::not_encrypted, "the PDF has no password");
        p = doc.encryption->p;
        if (restricts_nothing(*p))
            return PdfRemoveOutcome{std::move(first), std::nullopt, false, {}};
    } else if (!doc.locked || doc.locked->filter != "Standard") {
        return refused(PdfIssueReason::unsupported_encryption,
                       "the PDF uses an encryption scheme other than a password");
    }

    std::optional<std::size_t> user_match;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto auth = authenticate(doc.file.get(), candidates[i]);
        if (!auth)
            continue;
        if (auth->owner) {
            KESRA_TRY_ASSIGN(opened, pdf_load_optional_password(path, &candidates[i]));
            const auto& enc = opened.document().encryption;
            const std::optional<std::int64_t> opened_p = enc ? std::optional<std::int64_t>(enc->p) : p;
            const PdfRestrictions restrictions = opened_p ? restrictions_of(*opened_p) : PdfRestrictions{};
            return PdfRemoveOutcome{std::move(opened), i, true, restrictions};
        }
        if (!user_match) {
            user_match = i;
            if (!p)
                p = auth->p;
        }
    }
    if (!user_match)
        return CoreError::wrong_password();
    if (!p || !restricts_nothing(*p))
        return refused(PdfIssueReason::needs_owner_password,
                       "the PDF restricts printing, copying or editing; the owner password is needed");
    KESRA_TRY_ASSIGN(opened, pdf_load_optional_password(path, &candidates[*user_match]));
    return PdfRemoveOutcome{std::move(opened), user_match, false, {}};
}

} // namespace kesra
