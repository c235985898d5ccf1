// Verification of a written PDF: it opens with each password and not with a wrong one, carries the
// requested restrictions and /ID, and holds the objects of its source, compared object by object
// through a digest map. Also the lighter re-open check used when verification is off.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "kesra/ledger_record.hpp"
#include "kesra/pdf_document.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra {

struct PdfObjectId {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    auto operator<=>(const PdfObjectId&) const = default;
};

struct ObjectDigest {
    std::array<std::uint8_t, 32> dictionary{};           // a stream's dictionary, or the whole object
    std::optional<std::array<std::uint8_t, 32>> content; // a stream's raw content, as stored
    bool operator==(const ObjectDigest&) const = default;
};

using PdfDigestMap = std::map<PdfObjectId, ObjectDigest>;

// One digest per object, without the Encrypt object and without cross-reference and object
// streams (they hold the file's structure, which every rewrite changes). Stream content that
// cannot be read is PDF_REFUSED.
Result<PdfDigestMap> pdf_object_digests(LoadedPdf& document);

bool pdf_objects_equal(const PdfDigestMap& a, const PdfDigestMap& b);

struct PdfObjectDifference {
    PdfObjectId id;
    std::string reason; // "missing", "dictionary", "stream data" or "extra"
};

// The first object of the source that the new map lacks or holds otherwise; else the first one the
// new map has in addition; else none.
std::optional<PdfObjectDifference> pdf_first_difference(const PdfDigestMap& source, const PdfDigestMap& fresh);

struct PdfVerifyParams {
    const SecretBytes& user_password;
    const SecretBytes& owner_password;
    std::optional<std::array<std::uint8_t, 16>> stamp; // set when a stamp was requested
    PdfRestrictions restrictions;
    std::uint64_t pages = 0; // in the source's page tree
};

// The full check of a protected file against its source's digest map. A failure is INTERNAL
// "pdf verification failed: {}" naming the first check that failed.
Status pdf_verify_protected(const std::filesystem::path& path, const PdfDigestMap& source,
                            const PdfVerifyParams& params);

// The written file opens with the user password and its page tree holds `pages` pages; otherwise
// PDF_REFUSED "the written PDF could not be opened".
Status pdf_reopen_check(const std::filesystem::path& path, const SecretBytes& user_password, std::uint64_t pages);

} // namespace kesra
