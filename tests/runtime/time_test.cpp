/*
 * Tests the time helpers: parsing POSIX TZ strings into fixed offsets and a table of transitions,
 * looking up local time in that table, formatting timestamps, converting between milliseconds and
 * tm structures, and reading the clocks. Expected instants are built with timegm through Utc, so
 * the checks compare against the C library's calendar rather than hand-counted seconds. Zone
 * parses a string and fails the test unless parsing returns 1; the parsed info then feeds the
 * lookup, formatting and conversion calls.
 */
#include "runtime/time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

namespace {

// The sign is inverted in POSIX TZ: -1 means one hour east, 3600 s. Summer time runs from the last
// Sunday of March at the default 02:00 to the last Sunday of October at 03:00.
char const* const cet = "CET-1CEST,M3.5.0,M10.5.0/3";

long long Utc(int year, int month, int day, int hour, int minute = 0, int second = 0)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

_timezone_info_t Zone(char const* tz)
{
    _timezone_info_t info = {};
    // Starts at -1 so the failure message shows whether the parser set a position.
    int errorPos = -1;
    EXPECT_EQ(ITime::ParseTimeZoneString(tz, info, &errorPos), 1) << tz << " at " << errorPos;
    return info;
}

struct ZoneCase {
    char const* tz;
    unsigned count;
    long long standard;
    long long daylight;
};

TEST(TimeZone, ParsesOffsetsOfValidStrings)
{
    ZoneCase const cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 136, 3600, 7200},
        {"UTC0", 2, 0, 0},
        {"IST-5:30", 2, 19800, 19800},
        {"XYZ+1:02:03", 2, -3723, -3723},
        {"EST5EDT,M3.2.0,M11.1.0", 136, -18000, -14400},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 136, 36000, 39600},
        {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", 136, 37800, 39600},
        {"CET-1CEST-2;M3.5.0,M10.5.0/3", 136, 3600, 7200},
        {"CET-1CEST;M3.5.0,M10.5.0/3", 136, 3600, 7200},
        {"XXX0YYY,J60,300", 136, 0, 3600},
    };
    for (ZoneCase const& c : cases) {
        _timezone_info_t info = Zone(c.tz);
        EXPECT_EQ(info.count, c.count) << c.tz;
        EXPECT_EQ(info.standardOffset, c.standard) << c.tz;
        EXPECT_EQ(info.daylightOffset, c.daylight) << c.tz;
    }
}

TEST(TimeZone, RejectsMalformedStringsWhereTheyGoWrong)
{
    struct Case {
        char const* tz;
        int errorPos;
    } const cases[] = {
        {"", 0},
        {"UT0", 0},                              // name of two letters
        {"CET", 3},                              // no offset
        {"CET168", 3},                           // hour out of range
        {"CET-1:60", 6},                         // minutes out of range
        {"CET-1:00:61", 9},                      // seconds out of range
        {"CET-1x", 5},                           // trailing junk after the offset
        {"CET-1CEST", 9},                        // daylight name without rules
        {"CET-1CEST,M3.5.0", 16},                // one rule
        {"CET-1CEST,M13.5.0,M10.5.0", 11},       // month
        {"CET-1CEST,M3.6.0,M10.5.0", 13},        // week
        {"CET-1CEST,M3.5.7,M10.5.0", 15},        // weekday
        {"CET-1CEST,M3.5,M10.5.0", 14},          // missing weekday
        {"CET-1CEST,X3,M10.5.0", 10},            // unknown rule
        {"CET-1CEST,J0,M10.5.0", 11},            // Julian day 0
        {"CET-1CEST,366,M10.5.0", 10},           // zero-based day 366
        {"CET-1CEST,M3.5.0/168,M10.5.0", 17},    // rule time
        {"CET-1CEST,M3.5.0,M10.5.0/3x", 26},     // trailing junk
        {"CET-1CEST,M3.5.0,M10.5.0/3,J1", 26},   // a third rule
    };
    for (auto const& c : cases) {
        _timezone_info_t info = {};
        // 77 makes any change to count on failure visible.
        info.count = 77;
        int errorPos = -1;
        EXPECT_EQ(ITime::ParseTimeZoneString(c.tz, info, &errorPos), 0) << c.tz;
        // The position is where the parser stops. In "CET-1:60" that is index 6, the first digit
        // of the minutes.
        EXPECT_EQ(errorPos, c.errorPos) << c.tz;
        EXPECT_EQ(info.count, 77u) << c.tz << ": changed on failure";
    }
    _timezone_info_t info = {};
    // A null string and a null position pointer must both just return 0.
    EXPECT_EQ(ITime::ParseTimeZoneString(nullptr, info, nullptr), 0);
    EXPECT_EQ(ITime::ParseTimeZoneString("UT0", info, nullptr), 0);
}

struct Change {
    int year, month, day, hour, minute, second;
    long long offset;  // in force from the change on
};

TEST(TimeZone, ComputesTheTransitionsOfEachRuleKind)
{
    struct Case {
        char const* tz;
        Change first, second;
    } const cases[] = {
        // Last Sunday of March at 02:00 standard time, last of October at 03:00 summer time.
        {cet, {1970, 3, 29, 1, 0, 0, 7200}, {1970, 10, 25, 1, 0, 0, 3600}},
        {cet, {2024, 3, 31, 1, 0, 0, 7200}, {2024, 10, 27, 1, 0, 0, 3600}},
        // Week 5 is the last week also when March has five Sundays.
        {cet, {2037, 3, 29, 1, 0, 0, 7200}, {2037, 10, 25, 1, 0, 0, 3600}},
        {"EST5EDT,M3.2.0,M11.1.0", {2024, 3, 10, 7, 0, 0, -14400}, {2024, 11, 3, 6, 0, 0, -18000}},
        // Southern hemisphere: the end of summer time comes first in the year.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", {2024, 4, 6, 16, 0, 0, 36000}, {2024, 10, 5, 16, 0, 0, 39600}},
        {"WWW3VVV1;M5.1.1/12:30:15,M9.5.6/23", {2024, 5, 6, 15, 30, 15, -3600}, {2024, 9, 29, 0, 0, 0, -10800}},
        // Jn never counts February 29, n does.
        {"XXX0YYY,J60,300", {2023, 3, 1, 2, 0, 0, 3600}, {2023, 10, 28, 1, 0, 0, 0}},
        {"XXX0YYY,J60,300", {2024, 3, 1, 2, 0, 0, 3600}, {2024, 10, 27, 1, 0, 0, 0}},
        {"XXX0YYY,59/0,J365/0", {2024, 2, 29, 0, 0, 0, 3600}, {2024, 12, 30, 23, 0, 0, 0}},
        {"XXX0YYY,59/0,J365/0", {2023, 3, 1, 0, 0, 0, 3600}, {2023, 12, 30, 23, 0, 0, 0}},
    };
    for (auto const& c : cases) {
        _timezone_info_t info = Zone(c.tz);
        // Transitions come two a year from 1970, so a year's pair starts at 2 × (year − 1970), for
        // 2024 index 108. Each pair is ordered by time, so the southern zone's April change comes
        // first.
        unsigned i = 2 * (c.first.year - 1970);
        Change const* expected[] = {&c.first, &c.second};
        for (unsigned k = 0; k < 2; k++) {
            Change const& e = *expected[k];
            EXPECT_EQ(info.transitions[i + k].time, Utc(e.year, e.month, e.day, e.hour, e.minute, e.second))
                << c.tz << " " << c.first.year << " change " << k;
            EXPECT_EQ(info.transitions[i + k].offset, e.offset) << c.tz << " " << c.first.year << " change " << k;
        }
    }
}

// Every year of the table, checked against the C library's calendar.
TEST(TimeZone, CentralEuropeanChangesFallOnTheLastSundaysAtOneUtc)
{
    _timezone_info_t info = Zone(cet);
    for (unsigned i = 0; i < info.count; i++) {
        time_t t = info.transitions[i].time;
        struct tm tm;
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        bool spring = i % 2 == 0;
        EXPECT_EQ(tm.tm_year, 70 + int(i / 2)) << i;
        EXPECT_EQ(tm.tm_mon, spring ? 2 : 9) << i;
        EXPECT_EQ(tm.tm_wday, 0) << i;
        // March and October have 31 days, so no later Sunday in the month means this is the last
        // one.
        EXPECT_GT(tm.tm_mday + 7, 31) << i;
        // 01:00 UTC is 02:00 CET in spring and 03:00 CEST in autumn.
        EXPECT_EQ(tm.tm_hour, 1) << i;
        EXPECT_EQ(tm.tm_min, 0) << i;
        EXPECT_EQ(info.transitions[i].offset, spring ? 7200 : 3600) << i;
    }
}

TEST(TimeZone, LooksUpTheOffsetAroundTransitions)
{
    _timezone_info_t europe = Zone(cet);
    _timezone_info_t australia = Zone("AEST-10AEDT,M10.1.0,M4.1.0/3");
    _timezone_info_t utc = Zone("UTC0");
    // The 2024 change instants in milliseconds; the cases probe one millisecond before each and
    // the instant itself.
    long long spring = Utc(2024, 3, 31, 1) * 1000;
    long long autumn = Utc(2024, 10, 27, 1) * 1000;
    struct Case {
        _timezone_info_t* tz;
        long long ms;
        long long offset;
    } const cases[] = {
        {&europe, spring - 1, 3600},
        {&europe, spring, 7200},
        {&europe, autumn - 1, 7200},
        {&europe, autumn, 3600},
        {&europe, 0, 3600},                              // before the first change of the table
        {&europe, Utc(1970, 3, 29, 1) * 1000, 7200},     // the first change
        {&europe, Utc(2037, 12, 31, 23) * 1000, 3600},   // the last entry
        {&europe, Utc(2045, 7, 1, 0) * 1000, 3600},      // beyond the table the last offset holds
        {&europe, Utc(2200, 7, 1, 0) * 1000, 3600},
        {&australia, 0, 39600},                          // summer time in January 1970
        {&australia, Utc(2024, 1, 15, 0) * 1000, 39600},
        {&australia, Utc(2024, 7, 15, 0) * 1000, 36000},
        {&utc, spring, 0},
    };
    for (auto const& c : cases) {
        // The lookup returns the input plus the offset in milliseconds. Before the first change,
        // the offset is the one that change replaces: 3600 for Europe, 39600 in the southern
        // summer of 1970.
        EXPECT_EQ(ITime::UTCTimeToLocalTime(c.ms, *c.tz), c.ms + c.offset * 1000) << c.ms;
    }
}

TEST(TimeFormat, FormatsUtcAndLocalTimes)
{
    long long ms = 784111777123;  // Sun, 06 Nov 1994 08:49:37.123 UTC
    _timezone_info_t europe = Zone(cet);
    char buf[64];
    // Twenty characters; the milliseconds are dropped.
    EXPECT_EQ(ITime::FormatTimeStampISO(buf, sizeof(buf), ms), 20u);
    EXPECT_STREQ(buf, "1994-11-06T08:49:37Z");
    EXPECT_EQ(ITime::FormatTimeStampRFC1123(buf, sizeof(buf), ms), 29u);
    EXPECT_STREQ(buf, "Sun, 06 Nov 1994 08:49:37 GMT");
    ITime::FormatTimeStampRFC1123(buf, sizeof(buf), Utc(2024, 2, 29, 23, 5, 9) * 1000);
    EXPECT_STREQ(buf, "Thu, 29 Feb 2024 23:05:09 GMT");
    ITime::FormatTimeStamp(buf, sizeof(buf), "%m-%d %H:%M:%S", ms);
    EXPECT_STREQ(buf, "11-06 08:49:37");
    ITime::FormatTimeStamp(buf, sizeof(buf), "%Y-%m-%d %H:%M", ms, europe);
    // November is CET, one hour ahead, giving 09:49; the July case is CEST, two hours ahead,
    // giving 14:00.
    EXPECT_STREQ(buf, "1994-11-06 09:49");
    ITime::FormatTimeStamp(buf, sizeof(buf), "%Y-%m-%d %H:%M", Utc(1994, 7, 1, 12) * 1000, europe);
    EXPECT_STREQ(buf, "1994-07-01 14:00");
    // Seconds are taken towards the past, also before the epoch.
    ITime::FormatTimeStampISO(buf, sizeof(buf), -1);
    // -1 ms falls into the second -1, so the date rounds down to the last second of 1969 rather
    // than to the epoch.
    EXPECT_STREQ(buf, "1969-12-31T23:59:59Z");
}

TEST(TimeFormat, TooSmallBufferGivesAnEmptyString)
{
    long long ms = 784111777000;
    char buf[20];
    // Each buffer is exactly the text length, leaving no room for the terminating NUL: 20 for ISO,
    // 29 for RFC 1123, 26 for the timestamp.
    EXPECT_EQ(ITime::FormatTimeStampISO(buf, sizeof(buf), ms), 0u);
    EXPECT_STREQ(buf, "");
    char rfc[29];
    EXPECT_EQ(ITime::FormatTimeStampRFC1123(rfc, sizeof(rfc), ms), 0u);
    EXPECT_STREQ(rfc, "");
    char stamp[26];
    EXPECT_EQ(ITime::GetTimeStamp(stamp, sizeof(stamp)), 0u);
    EXPECT_STREQ(stamp, "");
    // A zero size still returns 0.
    EXPECT_EQ(ITime::GetTimeStamp(stamp, 0), 0u);
}

TEST(TimeFormat, TimeStampHasMicroseconds)
{
    char buf[32];
    // 26 characters: 19 for date and time, a dot and six digits.
    EXPECT_EQ(ITime::GetTimeStamp(buf, sizeof(buf)), 26u);
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})"))) << buf;
}

TEST(TimeStruct, ConvertsBothWays)
{
    _time_tm_t tm;
    ITime::GetTimeStruct(784111777123, &tm);
    EXPECT_EQ(tm.tm_year, 94);
    EXPECT_EQ(tm.tm_mon, 10);
    EXPECT_EQ(tm.tm_mday, 6);
    EXPECT_EQ(tm.tm_hour, 8);
    EXPECT_EQ(tm.tm_wday, 0);
    // Day 309 counted from 0: 304 days through October in a common year, plus the 6th, minus one.
    EXPECT_EQ(tm.tm_yday, 309);
    // Whole seconds only; the 123 ms are lost on the way through tm.
    EXPECT_EQ(ITime::TimeStructToMilliseconds(&tm), 784111777000);

    _timezone_info_t europe = Zone(cet);
    ITime::GetTimeStruct(Utc(2024, 7, 1, 12) * 1000, &tm, europe);
    EXPECT_EQ(tm.tm_hour, 14);
    EXPECT_EQ(tm.tm_isdst, 1);
    ITime::GetTimeStruct(Utc(2024, 1, 1, 12) * 1000, &tm, europe);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_isdst, 0);

    // 32 January 2024, 25:00 is 2 February, 01:00, a Friday.
    tm = {};
    tm.tm_year = 124;
    tm.tm_mday = 32;
    tm.tm_hour = 25;
    EXPECT_TRUE(ITime::NormalizeTimeStruct(&tm));
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_mday, 2);
    EXPECT_EQ(tm.tm_hour, 1);
    EXPECT_EQ(tm.tm_wday, 5);
    // Zero-based day 32 is 2 February (31 + 1); tm_mon started at 0 from the zeroed struct.
    EXPECT_EQ(tm.tm_yday, 32);

    tm = {};
    tm.tm_year = 2000000000;
    tm.tm_mday = 1;
    // For a year this far out, the test expects 0.
    EXPECT_EQ(ITime::TimeStructToMilliseconds(&tm), 0);
}

TEST(TimeClock, WallClockAgreesWithTheSystem)
{
    time_t before = time(nullptr);
    long long ms = ITime::TimeStampMilliseconds();
    time_t after = time(nullptr);
    // Integer division rounds the milliseconds down to a second, which must lie between the two
    // time() readings.
    EXPECT_GE(ms / 1000, before);
    EXPECT_LE(ms / 1000, after);
    _timezone_info_t utc = Zone("UTC0");
    // Read later, with a zero offset, so it cannot be smaller.
    EXPECT_GE(ITime::TimeStampMilliseconds(utc), ms);
    EXPECT_GE(ITime::GetMonotonicTime(), 0);
}

}  // namespace
