// Container rules: the static table of the PRONOM registry's container signatures, each saying
// that a ZIP archive or a compound file holding certain entries (some with certain first bytes)
// is a certain format, and the matcher of their byte sequences. Which rule a file satisfies is the
// container inspection's business (kesra/container_inspect.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kesra/identification.hpp"

namespace kesra {

// One byte test: tag 0 holds for lo <= byte <= hi, tag 1 when every bit of lo is set in the byte.
struct ByteTest {
    std::uint8_t tag;
    std::uint8_t lo;
    std::uint8_t hi;

    constexpr bool holds(std::uint8_t b) const { return tag == 0 ? lo <= b && b <= hi : (b & lo) == lo; }
};

inline constexpr std::uint32_t kUnbounded = 0xFFFFFFFF;

// Tests matched at consecutive bytes somewhere from min_offset to max_offset: from the start of the
// content for a sequence's first part, from the end of the previous part's match for the others.
struct SubSequence {
    std::span<const ByteTest> tests; // never empty
    std::uint32_t min_offset;
    std::uint32_t max_offset; // kUnbounded: anywhere after min_offset
};

struct ByteSequence {
    std::span<const SubSequence> parts;
};

// Holds when every one of its sequences matches, each from the start of the content.
struct ContainerSignature {
    std::span<const ByteSequence> sequences;
};

// An entry the rule needs; with signatures, its first bytes must satisfy at least one of them.
struct ContainerFile {
    std::string_view path; // as the registry writes it: "[Content_Types].xml", "WordDocument"
    std::span<const ContainerSignature> signatures;
};

struct ContainerRule {
    std::optional<std::string_view> id;           // the Identification id the rule stands for, on a few rows
    std::string_view puid;                        // "fmt/412"
    std::string_view name;                        // "Microsoft Word for Windows"
    std::string_view version;                     // "2007 onwards"; often empty
    std::span<const std::string_view> supersedes; // puids this format has priority over
    std::string_view reference;                   // "pronom:fmt/412 (container signature 1030)"
    std::span<const ContainerFile> files;         // one to six
    std::uint32_t signature_id;                   // unique in the table
    std::optional<FileKind> kind;                 // exactly on the rows with an id
    bool zip;                                     // a ZIP rule, else a compound-file rule
};

// The rules ordered by puid ("x-fmt/" numbers first, then "fmt/"), then by signature id.
std::span<const ContainerRule> container_rules();

// The rule with this signature id, or nullptr.
const ContainerRule* container_rule(std::uint32_t signature_id);

// Whether the sequence's parts match `content` one after another, the first from `start`.
bool match_byte_sequence(const ByteSequence& sequence, std::string_view content, std::size_t start = 0);

// Whether every sequence of the signature matches `content` from its start.
bool signature_holds(const ContainerSignature& signature, std::string_view content);

} // namespace kesra
