// The MS-DOS date and time of ZIP, RAR 4 and CAB headers: a local civil time in two-second steps
// from 1980 to 2107, in two 16-bit fields. Not here: the moment that local time stands for, which
// depends on the machine's time zone (the extraction sink's local_datetime_to_unix).
#pragma once

#include <cstdint>
#include <optional>

namespace kesra::codecs {

struct DosTime {
    int year = 1980;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    bool operator==(const DosTime&) const = default;
};

// The fields, or nothing when they name no valid date and time (month 0, 30 February, hour 24,
// second 60, 29 February outside a leap year, ...).
std::optional<DosTime> dos_time(std::uint16_t date, std::uint16_t time);

} // namespace kesra::codecs
