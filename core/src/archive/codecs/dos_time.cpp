/*
 * Unpacks two 16-bit fields by shift and mask, then refuses impossible dates; the month is tested
 * before the day because it indexes the table of day counts.
 */
#include "archive/codecs/dos_time.hpp"

namespace kesra::codecs {

std::optional<DosTime> dos_time(std::uint16_t date, std::uint16_t time) {
    DosTime t;
    t.year = 1980 + (date >> 9);
    t.month = (date >> 5) & 15u;
    t.day = date & 31u;
    t.hour = time >> 11;
    t.minute = (time >> 5) & 63u;
    // Five bits count two-second steps, so 29 gives 58, while 30 and 31 give 60 and 62 and are
    // refused below.
    t.second = (time & 31u) * 2;
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDays[t.month - 1] || t.hour > 23 || t.minute > 59 ||
        t.second > 59)
        return std::nullopt;
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    if (t.month == 2 && t.day == 29 && !leap)
        return std::nullopt;
    return t;
}

} // namespace kesra::codecs
