#pragma once
// Wall-clock time as signed 64-bit milliseconds since 1970-01-01 00:00:00 UTC,
// its formatting, and local time described by a POSIX time-zone string. All
// functions are re-entrant and may be called from any thread.

#include <cstdint>

// Broken-down time with the members of the C struct tm up to tm_isdst.
struct _time_tm_t {
    int tm_sec;
    int tm_min;
    int tm_hour;
    int tm_mday;
    int tm_mon;   // 0-11
    int tm_year;  // years since 1900
    int tm_wday;  // 0-6, Sunday 0
    int tm_yday;  // 0-365
    int tm_isdst;
};

struct _timezone_transition_t {
    int32_t time;    // UTC seconds since the epoch
    int64_t offset;  // seconds added to UTC from `time` on
};

// Two transitions a year for 1970-2037 in ascending order. Fewer than 3 entries
// mean a zone without daylight saving: the standard offset applies always.
struct _timezone_info_t {
    static constexpr unsigned MAX_TRANSITIONS = 136;
    _timezone_transition_t transitions[MAX_TRANSITIONS];
    unsigned count;
    int64_t standardOffset;  // seconds east of Greenwich
    int64_t daylightOffset;
};

class ITime {
public:
    static long long TimeStampMilliseconds();
    static long long TimeStampMilliseconds(_timezone_info_t& tz);
    // Monotonic clock in whole seconds, for measuring intervals.
    static long long GetMonotonicTime();

    // The formatters write at most `size` bytes including the terminating zero
    // and return the length written; on failure (a buffer too small, a time out
    // of range) they leave an empty string (when size > 0) and return 0.
    // Times are taken in whole seconds, rounded towards the past.

    // System local time "%Y-%m-%d %H:%M:%S.uuuuuu" (microseconds) of now.
    static unsigned GetTimeStamp(char* buf, unsigned size);
    // strftime of the UTC time of `ms`, or of the local time in `tz`.
    static unsigned FormatTimeStamp(char* buf, unsigned size, char const* format, long long ms);
    static unsigned FormatTimeStamp(char* buf, unsigned size, char const* format, long long ms, _timezone_info_t& tz);
    // UTC "%Y-%m-%dT%H:%M:%SZ".
    static unsigned FormatTimeStampISO(char* buf, unsigned size, long long ms);
    // The HTTP date "Sun, 06 Nov 1994 08:49:37 GMT", independent of the locale.
    static unsigned FormatTimeStampRFC1123(char* buf, unsigned size, long long ms);

    // Fills `tz` from a POSIX TZ string "std offset [dst [offset] {,|;} rule,rule]"
    // with rules "Jn", "n" or "Mm.w.d", each optionally followed by "/time".
    // Returns 1 on success; 0 on a syntax or range error, with the index of the
    // offending character in *errorPos when errorPos is not null.
    static int ParseTimeZoneString(char const* tz, _timezone_info_t& info, int* errorPos);
    // `ms` plus the offset in force at that UTC time, in milliseconds.
    static long long UTCTimeToLocalTime(long long ms, _timezone_info_t& tz);

    // Broken-down UTC time of `ms`, or local time in `tz` (with tm_isdst set
    // when the daylight offset applies); all members 0 when out of range.
    static void GetTimeStruct(long long ms, _time_tm_t* tm);
    static void GetTimeStruct(long long ms, _time_tm_t* tm, _timezone_info_t& tz);
    // Inverse of GetTimeStruct(ms, tm): the structure read as UTC, out-of-range
    // members carried over; 0 when the time cannot be represented.
    static long long TimeStructToMilliseconds(_time_tm_t* tm);
    // Carries out-of-range members over and sets tm_wday and tm_yday; false
    // when the time cannot be represented.
    static bool NormalizeTimeStruct(_time_tm_t* tm);
};
