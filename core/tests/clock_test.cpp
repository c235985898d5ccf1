/*
 * Checks the fixed-width UTC text of a time, the file name stamps cut from that text, and the
 * split of seconds into date and time of day. The cases centre on the edges: times before 1970,
 * leap days, and the years 1 and 9999.
 */
#include "kesra/clock.hpp"

#include <gtest/gtest.h>

using kesra::clock_text;

TEST(Clock, FixedFormatTable) {
    struct Case {
        std::int64_t secs;
        std::uint32_t nanos;
        const char* text;
    };
    // Fractions are cut to microseconds, so 1500 nanoseconds give .000001. Years are padded to
    // four digits, as in 0999, which keeps the length constant.
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00.000000Z"},
        {1772694489, 10203000, "2026-03-05T07:08:09.010203Z"},
        {1772694489, 1500, "2026-03-05T07:08:09.000001Z"},
        {1772694489, 999999999, "2026-03-05T07:08:09.999999Z"}, // truncated, no carry
        {-1, 0, "1969-12-31T23:59:59.000000Z"},
        {-86400 * 365, 5000, "1969-01-01T00:00:00.000005Z"},
        {-2208988800, 0, "1900-01-01T00:00:00.000000Z"},
        {-951825600, 0, "1939-11-03T12:00:00.000000Z"},
        {951782400, 0, "2000-02-29T00:00:00.000000Z"},
        {-30610656000, 0, "0999-12-27T00:00:00.000000Z"},
        {-62135596800, 0, "0001-01-01T00:00:00.000000Z"},
        {253402300799, 999999000, "9999-12-31T23:59:59.999999Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clock_text(c.secs, c.nanos), c.text) << c.secs;
}

TEST(Clock, NowIsTwentySevenCharactersAndOrdered) {
    const std::string a = kesra::clock_now_text();
    const std::string b = kesra::clock_now_text();
    EXPECT_EQ(a.size(), 27u);
    EXPECT_EQ(a.back(), 'Z');
    // Fields of fixed width, largest unit first, make the order of the texts the order of the
    // times.
    EXPECT_LE(a, b);
}

// Names of snapshots, journals, copies set aside and quarantine folders all come from these.
TEST(Clock, FileNameStampsFromTheStoredText) {
    EXPECT_EQ(kesra::clock_name_stamp("2026-03-14T09:15:02.123456Z"), "2026-03-14T09-15-02-123456Z");
    EXPECT_EQ(kesra::clock_compact_stamp("2026-03-14T09:15:02.123456Z"), "20260314-091502");
    EXPECT_EQ(kesra::clock_compact_stamp("2026-03-14T09:15"), "");
    const std::string now = kesra::clock_compact_stamp(kesra::clock_now_text());
    // Eight date digits, a dash and six time digits make 15.
    ASSERT_EQ(now.size(), 15u);
    EXPECT_EQ(now[8], '-');
}

TEST(Clock, CivilTimeSplitsDaysByFloor) {
    const kesra::CivilTime before = kesra::civil_from_seconds(-1);
    EXPECT_EQ(before.date.year, 1969);
    EXPECT_EQ(before.date.month, 12u);
    EXPECT_EQ(before.date.day, 31u);
    // Second -1 belongs to the day before, at 23:59:59, which is second 86399 of that day;
    // rounding towards zero would put it on 1 January.
    EXPECT_EQ(before.hour * 3600 + before.minute * 60 + before.second, 86399u);
    const kesra::CivilTime leap = kesra::civil_from_seconds(951782400 + 3 * 3600 + 4 * 60 + 5);
    EXPECT_EQ(leap.date.month * 100 + leap.date.day, 229u);
    EXPECT_EQ(leap.hour * 10000 + leap.minute * 100 + leap.second, 30405u);
}
