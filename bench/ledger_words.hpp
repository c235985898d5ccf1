// The words the ledger benchmarks build their records' names from, and the mixing function that
// picks them, so that a record's name depends on its number alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kesra::bench {

inline const std::vector<std::string> kLedgerWords = {
    "report", "invoice", "holiday", "photos", "backup", "project", "contract", "budget", "draft",   "scan",
    "letter", "design",  "music",   "thesis", "notes",  "annual",  "client",   "travel", "wedding", "garden"};

inline std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

} // namespace kesra::bench
