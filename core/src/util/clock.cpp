/*
 * Converts between Unix seconds and UTC calendar dates, and turns times into text. clock_now_text
 * reads the system clock and hands it to clock_text, which splits the seconds through
 * civil_from_seconds and civil_from_days; the two stamp functions rework text of that shape.
 * Nothing here keeps state, and only clock_local_offset depends on the time zone.
 */
#include "kesra/clock.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace kesra {

// Howard Hinnant's algorithms over days since 1970-01-01.
CivilDate civil_from_days(std::int64_t z) {
    // Counts from 0000-03-01, so that a leap day ends its year. Day 0 becomes 719468: era 4, doe
    // 135080, yoe 369, doy 306, mp 10, which gives 1970-01-01.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February belong to the year before, matching the March start of civil_from_days.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilTime civil_from_seconds(std::int64_t seconds) {
    // Floor division keeps times before 1970 on the right day.
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    const auto secs = static_cast<unsigned>(rem);
    return {civil_from_days(days), secs / 3600, secs / 60 % 60, secs % 60};
}

std::string clock_text(std::int64_t seconds, std::uint32_t nanos) {
    const CivilTime t = civil_from_seconds(seconds);
    // Nanoseconds are cut to microseconds, not rounded, so the text never runs ahead of the time.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", t.date.year, t.date.month, t.date.day, t.hour,
                       t.minute, t.second, nanos / 1000);
}

std::optional<std::int32_t> clock_local_offset(std::int64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (!::localtime_r(&t, &tm))
        return std::nullopt;
    // An offset past 25:59:59 either way counts as unknown.
    if (tm.tm_gmtoff < -93599 || tm.tm_gmtoff > 93599)
        return std::nullopt;
    return static_cast<std::int32_t>(tm.tm_gmtoff);
}

std::string clock_name_stamp(std::string_view time_text) {
    std::string stamp(time_text);
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    std::replace(stamp.begin(), stamp.end(), '.', '-');
    return stamp;
}

std::string clock_compact_stamp(std::string_view t) {
    // The seconds end at character 19; a shorter text gives an empty stamp.
    // "2024-01-02T03:04:05.000006Z" gives "20240102-030405".
    if (t.size() < 19)
        return {};
    std::string out;
    for (const std::string_view part : {t.substr(0, 4), t.substr(5, 2), t.substr(8, 2), std::string_view("-"),
                                        t.substr(11, 2), t.substr(14, 2), t.substr(17, 2)})
        out += part;
    return out;
}

std::string clock_now_text() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return clock_text(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

} // namespace kesra
