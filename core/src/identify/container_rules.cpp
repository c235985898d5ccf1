/*
 * Looks up container rules and tests byte patterns against an entry's content. A signature holds
 * when all its sequences do, each matched from offset 0. A sequence is a chain of parts, each
 * placed within an offset window counted from the end of the part before it, and the search steps
 * back to try a later place when the rest does not fit.
 */
#include "kesra/container_rules.hpp"

#include <algorithm>

namespace kesra {
namespace {

// A window this wide or wider is searched for its first match only; a narrower one is retried at
// every match, so that a later part can fit after any of them.
constexpr std::uint32_t kWideWindow = 65;

// Needs q + part.tests.size() within content; match_parts ensures it by capping q at last.
bool part_at(const SubSequence& part, std::string_view content, std::size_t q) {
    for (std::size_t j = 0; j < part.tests.size(); ++j)
        if (!part.tests[j].holds(static_cast<std::uint8_t>(content[q + j])))
            return false;
    return true;
}

bool match_parts(std::span<const SubSequence> parts, std::string_view content, std::uint64_t p) {
    if (parts.empty())
        return true;
    const SubSequence& part = parts.front();
    const std::size_t n = part.tests.size();
    if (n > content.size())
        return false;
    const std::uint64_t last = content.size() - n;
    // With p = 4, offsets 0 to 10, a part of 2 bytes and 12 bytes of content, last is 10, so q
    // runs from 4 to 10 rather than to 14.
    const std::uint64_t hi = part.max_offset == kUnbounded ? last : std::min<std::uint64_t>(p + part.max_offset, last);
    const std::uint64_t lo = p + part.min_offset;
    if (lo > hi)
        return false;
    const bool wide =
        part.max_offset == kUnbounded || static_cast<std::uint32_t>(part.max_offset - part.min_offset) >= kWideWindow;
    for (std::uint64_t q = lo; q <= hi; ++q) {
        if (!part_at(part, content, static_cast<std::size_t>(q)))
            continue;
        if (match_parts(parts.subspan(1), content, q + n))
            return true;
        if (wide)
            return false;
    }
    return false;
}

} // namespace

const ContainerRule* container_rule(std::uint32_t signature_id) {
    for (const ContainerRule& rule : container_rules())
        if (rule.signature_id == signature_id)
            return &rule;
    return nullptr;
}

bool match_byte_sequence(const ByteSequence& sequence, std::string_view content, std::size_t start) {
    return match_parts(sequence.parts, content, start);
}

bool signature_holds(const ContainerSignature& signature, std::string_view content) {
    return std::all_of(signature.sequences.begin(), signature.sequences.end(),
                       [&](const ByteSequence& s) { return match_byte_sequence(s, content, 0); });
}

} // namespace kesra
