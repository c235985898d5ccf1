/*
 * Identifies a file by running a signature detector and then refining its answer step by step.
 * classify_file reads a 64 KiB head, turns the detected format into an Identification and passes
 * that through helpers that overwrite some of its fields: encrypted Office, text kinds, extra
 * signatures, script markup, container contents and PDF encryption. Later steps win over earlier
 * ones, so their order matters. The detector's format stays unchanged throughout, and conditions
 * test either it or the refined id, depending on whether earlier refinements should count.
 */
#include "kesra/classify.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <unistd.h>

#include "identify/open_file.hpp"
#include "kesra/archive_detect.hpp"
#include "kesra/container_inspect.hpp"
#include "kesra/file_signature.hpp"
#include "kesra/text_kind.hpp"
#include "util/ascii_case.hpp"

namespace kesra {
namespace {

constexpr std::size_t kHeadSize = 65'536;
// Caps what the detector may read at 1 MiB; a run that needs more is replaced by one over the
// head.
constexpr std::uint64_t kDetectorBudget = 1'048'576;
constexpr std::size_t kPdfTail = 65'536;

constexpr std::string_view kCompoundFile{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool is_compound_file(std::string_view head) { return head.substr(0, kCompoundFile.size()) == kCompoundFile; }

// The caller must make sure that the pattern fits at `at`. The mask applies to both sides, and
// pattern bytes beyond its end are compared in full: under mask F0, pattern byte 50 matches 5A.
// Case is folded after masking.
bool pattern_at(const MagicMatcher& m, std::string_view data, std::size_t at) {
    for (std::size_t j = 0; j < m.pattern.size(); ++j) {
        const unsigned mask = m.mask && j < m.mask->size() ? static_cast<unsigned char>((*m.mask)[j]) : 0xFFu;
        auto a = static_cast<unsigned char>(static_cast<unsigned char>(data[at + j]) & mask);
        auto b = static_cast<unsigned char>(static_cast<unsigned char>(m.pattern[j]) & mask);
        if (m.nocase) {
            a = static_cast<unsigned char>(util::ascii_lower(static_cast<char>(a)));
            b = static_cast<unsigned char>(util::ascii_lower(static_cast<char>(b)));
        }
        if (a != b)
            return false;
    }
    return true;
}

Confidence confidence_of(const SignatureFormat& format) {
    // These formats stay at likely even on a full match, as does anything with a text MIME type.
    static constexpr std::array<std::string_view, 5> kLikely{"compound_file_binary", "der_certificate",
                                                             "mpeg12_audio_layer3", "ms_dos_batch", "plain_text"};
    if (format.id == "arbitrary_binary_data")
        return Confidence::unknown;
    if (std::find(kLikely.begin(), kLikely.end(), format.id) != kLikely.end() || format.mime.substr(0, 5) == "text/")
        return Confidence::likely;
    return Confidence::certain;
}

// The detector over the file within its budget; when that read fails or runs dry, over the head.
std::pair<const SignatureFormat*, Confidence> run_detector(int fd, std::string_view head) {
    CappedReader reader(fd, kDetectorBudget);
    const auto detected = detect_signature(reader);
    // exhausted() is set when the detector asks for more after its budget is spent, so its answer
    // may rest on missing data and is dropped.
    if (detected.ok() && !reader.exhausted())
        return {*detected, confidence_of(**detected)};
    const SignatureFormat& fallback = detect_signature(head);
    // Never certain, even for formats confidence_of would rate so, because just the head was seen.
    return {&fallback, fallback.id == "arbitrary_binary_data" ? Confidence::unknown : Confidence::likely};
}

// Lets an extension choose among the three Office kinds and nothing else; "exe", for example,
// can't turn a compound file into a program.
std::optional<FileKind> office_kind(std::optional<std::string_view> extension) {
    const auto kind = extension ? kind_by_extension(*extension) : std::nullopt;
    if (kind == FileKind::document || kind == FileKind::spreadsheet || kind == FileKind::presentation)
        return kind;
    return std::nullopt;
}

// The naming fields of a text kind or extra signature.
template <class Row> void take_names(Identification& ident, const Row& row) {
    // Confidence, evidence, reference and text encoding are not touched, so callers set those that
    // apply.
    ident.id = std::string(row.id);
    ident.name = std::string(row.name);
    ident.short_name = std::string(row.short_name);
    ident.mime = std::string(row.mime);
    ident.extension = std::string(row.extension);
    ident.kind = row.kind;
}

void apply_encrypted_office(Identification& ident, std::string_view head, std::optional<std::string_view> extension) {
    // Password-protected Office files are compound files with a stream of this name, and
    // compound-file directories store names in UTF-16LE. The search covers the head alone.
    static const std::string kEncryptedPackage = identify::utf16le("EncryptedPackage");
    if (!is_compound_file(head) || !contains(head, kEncryptedPackage))
        return;
    ident.id = "encrypted_office_document";
    ident.name = "Encrypted Office Document";
    ident.short_name.reset();
    ident.encrypted = true;
    ident.kind = office_kind(extension).value_or(FileKind::document);
}

// Shows the signature's own bytes, not the file's, which can differ under a mask or in case.
// Pattern "PK" at offset 0 gives "offset 0: 50 4B"; past 16 bytes an ellipsis follows.
std::string evidence_of(std::uint32_t offset, std::string_view pattern) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "offset " + std::to_string(offset) + ":";
    for (std::size_t i = 0; i < std::min<std::size_t>(pattern.size(), 16); ++i) {
        const auto b = static_cast<unsigned char>(pattern[i]);
        out += ' ';
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    if (pattern.size() > 16)
        out += " \xE2\x80\xA6";
    return out;
}

void apply_extra_signatures(Identification& ident, std::string_view head) {
    // The first matching row ends the search, so the table's order settles which signature wins
    // when several match.
    for (const ExtraSignature& row : extra_signatures())
        for (const MagicMatcher& matcher : row.matchers)
            if (const auto offset = magic_match(matcher, head)) {
                take_names(ident, row);
                ident.reference = row.reference;
                ident.confidence = row.strong ? Confidence::certain : Confidence::likely;
                ident.evidence = evidence_of(*offset, matcher.pattern);
                return;
            }
}

// An HTML application or Windows Script File that the detector saw only as markup.
void apply_script_markup(Identification& ident, std::string_view head, bool complete,
                         std::optional<std::string_view> extension) {
    const auto text = decode_text_sample(head, complete);
    if (!text)
        return;
    const TextKind* kind = detect_text_kind(text->text, complete, extension);
    // Any other text kind is ignored here, leaving the detector's XML or HTML answer in place.
    if (!kind || (kind->id != "html_application" && kind->id != "windows_script_file"))
        return;
    take_names(ident, *kind);
    ident.text_encoding = text_encoding_name(text->encoding);
    ident.confidence = Confidence::likely;
}

Status apply_pdf_encryption(Identification& ident, int fd, std::string_view head) {
    constexpr std::string_view kEncrypt = "/Encrypt";
    // The key belongs to the PDF trailer, which can sit near the start in linearized files and
    // otherwise at the end, hence the second look at the tail.
    if (contains(head, kEncrypt)) {
        ident.encrypted = true;
        return ok_status();
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        return CoreError::io_errno(errno);
    const auto size = static_cast<std::uint64_t>(end);
    // A 100,000-byte file is read from 34,464; one of 64 KiB or less is read from 0, which avoids
    // an unsigned wrap.
    KESRA_TRY_ASSIGN(tail, read_head_64k(fd, size > kPdfTail ? size - kPdfTail : 0, kPdfTail));
    if (contains(tail, kEncrypt))
        ident.encrypted = true;
    return ok_status();
}

} // namespace

// With children, at least one must match as well, each within its own offset range over the same
// data and recursively. The offset returned is that of this matcher's pattern, not the child's.
std::optional<std::uint32_t> magic_match(const MagicMatcher& matcher, std::string_view data) {
    if (!matcher.children.empty() &&
        std::none_of(matcher.children.begin(), matcher.children.end(),
                     [&](const MagicMatcher& child) { return magic_match(child, data).has_value(); }))
        return std::nullopt;
    // A pattern longer than the data must be turned away here, or the unsigned subtraction below
    // would wrap.
    if (matcher.end < matcher.start || matcher.pattern.size() > data.size())
        return std::nullopt;
    // The last offset at which the pattern still fits: 100 bytes of data and a 4-byte pattern give
    // 96 at most. A start beyond it leaves the loop without a pass.
    const std::uint64_t last = std::min<std::uint64_t>(matcher.end, data.size() - matcher.pattern.size());
    for (std::uint64_t at = matcher.start; at <= last; ++at)
        if (pattern_at(matcher, data, static_cast<std::size_t>(at)))
            return static_cast<std::uint32_t>(at);
    return std::nullopt;
}

Result<Identification> classify_file(int fd, std::optional<std::string_view> extension) {
    KESRA_TRY_ASSIGN(head, read_head_64k(fd, 0, kHeadSize));
    // A head below the limit is the whole file. One of exactly 65,536 bytes counts as incomplete,
    // since more may follow.
    const bool complete = head.size() < kHeadSize;
    const auto [format, confidence] = run_detector(fd, head);
    Identification ident = ident_from_format(*format, confidence);

    apply_encrypted_office(ident, head, extension);

    if (format->id == "arbitrary_binary_data" || format->id == "plain_text")
        if (const auto text = decode_text_sample(head, complete)) {
            // The detector found nothing but the sample decodes as text, so the whole
            // identification is rebuilt as plain text before a more specific kind may rename it.
            if (format->id == "arbitrary_binary_data")
                ident = ident_from_format(plain_text_format(), Confidence::likely);
            ident.text_encoding = text_encoding_name(text->encoding);
            if (const TextKind* kind = detect_text_kind(text->text, complete, extension))
                take_names(ident, *kind);
        }

    // Tests the refined id, not the detector's, so a text kind found above is not overwritten by
    // an extra signature.
    if (ident.id == "plain_text" || ident.id == "arbitrary_binary_data")
        apply_extra_signatures(ident, head);

    if (format->id == "compound_file_binary") {
        // Changes the kind alone; id and name still say compound file unless an earlier or later
        // step sets them.
        if (const auto kind = office_kind(extension))
            ident.kind = *kind;
    } else if (format->id == "extensible_markup_language" || format->id == "hypertext_markup_language") {
        apply_script_markup(ident, head, complete, extension);
    }

    // Goes by the head's bytes, so it also runs when the detector gave a compound file a more
    // specific format. Coming after the extension step, a matching rule has the last word on the
    // fields it sets.
    if (is_compound_file(head))
        if (const ContainerRule* rule = inspect_container(fd, ContainerMode::compound_file))
            apply_container_rule(ident, *rule);

    // A failed read here fails the whole classification, while a failed detector run falls back to
    // the head.
    if (format->id == "portable_document_format")
        KESRA_TRY(apply_pdf_encryption(ident, fd, head));
    return ident;
}

} // namespace kesra
