// The one text form of stored times: UTC, microseconds, "YYYY-MM-DDTHH:MM:SS.ffffffZ".
// Texts of equal width compare in time order byte by byte. Also the stamps made from it for file
// names, civil dates and times, and the machine's local UTC offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The date and time of day of seconds since the epoch (negative before 1970), on the same clock:
// UTC for UTC seconds, local time for seconds with the offset added.
struct CivilTime {
    CivilDate date;
    unsigned hour;   // 0-23
    unsigned minute; // 0-59
    unsigned second; // 0-59
};
CivilTime civil_from_seconds(std::int64_t seconds);

// The local UTC offset in seconds in force at `unix_seconds`; nullopt when the system cannot tell
// or gives one beyond +-26 hours.
std::optional<std::int32_t> clock_local_offset(std::int64_t unix_seconds);

// File-name stamps from a stored-time text ("2026-03-14T09:15:02.123456Z"):
// the text with ":" and "." as "-" ("2026-03-14T09-15-02-123456Z"),
std::string clock_name_stamp(std::string_view time_text);
// and the compact one to the second ("20260314-091502"); empty for a text too short to hold one.
std::string clock_compact_stamp(std::string_view time_text);

} // namespace kesra
