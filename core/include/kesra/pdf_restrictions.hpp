// The viewer restrictions of a protected PDF, as the settings choose them and a ledger record keeps
// them (stored as bits no_print 1, no_copy 2, no_modify 4).
#pragma once

#include <cstdint>

namespace kesra {

struct PdfRestrictions {
    bool no_print = false;
    bool no_copy = false;
    bool no_modify = false;

    std::uint32_t to_bits() const { return (no_print ? 1u : 0u) | (no_copy ? 2u : 0u) | (no_modify ? 4u : 0u); }
    static PdfRestrictions from_bits(std::int64_t bits) { return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0}; }
    bool operator==(const PdfRestrictions&) const = default;
};

} // namespace kesra
