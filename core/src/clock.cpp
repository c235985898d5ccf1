/*
 * Turns seconds since 1970 into UTC text of a fixed layout, and converts between day counts and
 * calendar dates. clock_now_text reads the system clock and passes it to clock_text, which splits
 * off the day and has civil_from_days name it.
 */
#include "kesra/clock.hpp"

#include <ctime>

#include <fmt/format.h>

namespace kesra {
namespace {

} // namespace

// Howard Hinnant's algorithms over days since 1970-01-01.
CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Months count from March, which puts the leap day last. Day 0 gives yoe 369, doy 306 and mp
    // 10, so January 1 of 1600 + 369 + 1 = 1970.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string clock_text(std::int64_t seconds, std::uint32_t nanos) {
    // Floor division keeps times before 1970 on the right day.
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    // For -1 second the division gives day 0 and remainder -1, corrected to day -1 and 86399,
    // which is 23:59:59 on 1969-12-31.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    const CivilDate c = civil_from_days(days);
    const auto secs = static_cast<unsigned>(rem);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", c.year, c.month, c.day, secs / 3600,
                       secs / 60 % 60, secs % 60, nanos / 1000);
}

std::string clock_now_text() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return clock_text(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

} // namespace kesra
