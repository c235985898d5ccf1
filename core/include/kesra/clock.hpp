// The one text form of stored times: UTC, microseconds, "YYYY-MM-DDTHH:MM:SS.ffffffZ".
// Texts of equal width compare in time order byte by byte.
#pragma once

#include <cstdint>
#include <string>

namespace kesra {

// The current wall-clock time as text; safe from any thread.
std::string clock_now_text();

// The text of a time given as seconds since the epoch (negative before 1970) and the
// nanoseconds into that second (0..999999999). The fraction is truncated, never rounded.
std::string clock_text(std::int64_t seconds, std::uint32_t nanos);

// Proleptic Gregorian dates, exact before 1970 too.
struct CivilDate {
    std::int64_t year;
    unsigned month; // 1-12
    unsigned day;   // 1-31
};
CivilDate civil_from_days(std::int64_t days_since_epoch);
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

} // namespace kesra
