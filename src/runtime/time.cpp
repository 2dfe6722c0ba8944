#include "runtime/time.h"

#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

namespace {

long long FloorDiv(long long value, long long divisor)
{
    long long q = value / divisor;
    return value % divisor < 0 ? q - 1 : q;
}

// Whole seconds of a millisecond time, towards the past, so that -1 ms is
// 23:59:59 of the day before and not the epoch.
time_t Seconds(long long ms)
{
    return static_cast<time_t>(FloorDiv(ms, 1000));
}

bool UTCStruct(long long ms, struct tm& tm)
{
    time_t t = Seconds(ms);
    return gmtime_r(&t, &tm) != nullptr;
}

void FromTm(struct tm const& tm, _time_tm_t* out)
{
    out->tm_sec = tm.tm_sec;
    out->tm_min = tm.tm_min;
    out->tm_hour = tm.tm_hour;
    out->tm_mday = tm.tm_mday;
    out->tm_mon = tm.tm_mon;
    out->tm_year = tm.tm_year;
    out->tm_wday = tm.tm_wday;
    out->tm_yday = tm.tm_yday;
    out->tm_isdst = tm.tm_isdst;
}

struct tm ToTm(_time_tm_t const* in)
{
    struct tm tm = {};
    tm.tm_sec = in->tm_sec;
    tm.tm_min = in->tm_min;
    tm.tm_hour = in->tm_hour;
    tm.tm_mday = in->tm_mday;
    tm.tm_mon = in->tm_mon;
    tm.tm_year = in->tm_year;
    tm.tm_wday = in->tm_wday;
    tm.tm_yday = in->tm_yday;
    tm.tm_isdst = in->tm_isdst;
    return tm;
}

// timegm also normalises `tm`. It returns -1 both for an error and for the
// second before the epoch, so errno decides.
bool UTCSeconds(struct tm& tm, time_t& t)
{
    errno = 0;
    t = timegm(&tm);
    return !(t == -1 && errno != 0);
}

// Common end of the formatters: `length` is what strftime or snprintf reported,
// negative or 0 or not fitting into `size` meaning failure.
unsigned Finish(char* buf, unsigned size, long long length)
{
    if (length > 0 && length < size) return static_cast<unsigned>(length);
    if (size > 0) buf[0] = 0;
    return 0;
}

unsigned FormatStruct(char* buf, unsigned size, char const* format, struct tm const& tm)
{
    if (size == 0) return 0;
    return Finish(buf, size, static_cast<long long>(strftime(buf, size, format, &tm)));
}

// ---- Time-zone strings

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int const monthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// Day of the week of the first of a month (1-12), Sunday 0, by Zeller's
// congruence, which counts January and February as months 13 and 14 of the
// year before.
int FirstWeekday(int year, int month)
{
    if (month < 3) {
        month += 12;
        year -= 1;
    }
    int k = year % 100;
    int j = year / 100;
    int h = (1 + 13 * (month + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // Saturday 0
    return (h + 6) % 7;
}

struct TzRule {
    enum Kind { JULIAN_NO_LEAP, ZERO_BASED, MONTH_WEEK_DAY } kind;
    int day;  // Julian or zero-based day
    int month, week, weekday;
    int64_t time;  // local seconds after midnight
};

// Zero-based day of the year on which the rule changes the time in `year`.
int RuleDay(TzRule const& rule, int year)
{
    bool leap = IsLeapYear(year);
    switch (rule.kind) {
    case TzRule::JULIAN_NO_LEAP:
        return rule.day - 1 + (leap && rule.day >= 60 ? 1 : 0);
    case TzRule::ZERO_BASED:
        return rule.day;
    case TzRule::MONTH_WEEK_DAY:
        break;
    }
    int const* days = monthDays[leap];
    int mday = 1 + (rule.weekday - FirstWeekday(year, rule.month) + 7) % 7;
    for (int w = 1; w < rule.week && mday + 7 <= days[rule.month - 1]; w++) mday += 7;
    int yday = mday - 1;
    for (int m = 0; m < rule.month - 1; m++) yday += days[m];
    return yday;
}

class TzReader {
public:
    explicit TzReader(char const* text) : start(text), p(text) {}

    bool AtEnd() const { return *p == 0; }
    int Position() const { return static_cast<int>(p - start); }

    // At least 3 characters, up to the first digit, sign, "," or ";".
    bool Name()
    {
        char const* begin = p;
        while (*p && !EndsName(*p)) p++;
        if (p - begin >= 3) return true;
        p = begin;
        return false;
    }

    bool StartsOffset() const { return IsDigit(*p) || *p == '+' || *p == '-'; }

    // A signed time; POSIX counts positive west of Greenwich, the result east.
    bool Offset(int64_t& east)
    {
        int64_t sign = -1;
        if (*p == '+' || *p == '-') sign = *p++ == '-' ? 1 : -1;
        int64_t seconds;
        if (!Time(seconds)) return false;
        east = sign * seconds;
        return true;
    }

    // Consumes `a` or `b` when it comes next.
    bool Accept(char a, char b)
    {
        if (*p != a && *p != b) return false;
        p++;
        return true;
    }
    bool Accept(char c) { return Accept(c, c); }

    // "Jn", "n" or "Mm.w.d", optionally "/time"; without it the time is 02:00.
    bool Rule(TzRule& rule)
    {
        if (*p == 'J') {
            p++;
            rule.kind = TzRule::JULIAN_NO_LEAP;
            if (!Number(1, 365, rule.day)) return false;
        }
        else if (*p == 'M') {
            p++;
            rule.kind = TzRule::MONTH_WEEK_DAY;
            if (!Number(1, 12, rule.month) || !Accept('.') || !Number(1, 5, rule.week) ||
                !Accept('.') || !Number(0, 6, rule.weekday))
                return false;
        }
        else {
            rule.kind = TzRule::ZERO_BASED;
            if (!Number(0, 365, rule.day)) return false;
        }
        rule.time = 7200;
        return !Accept('/') || Time(rule.time);
    }

private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool EndsName(char c) { return IsDigit(c) || c == ',' || c == '+' || c == '-' || c == ';'; }

    // hours 0-167 [":" minutes 0-59 [":" seconds 0-60]]
    bool Time(int64_t& seconds)
    {
        int h, m = 0, s = 0;
        if (!Number(0, 167, h)) return false;
        if (Accept(':')) {
            if (!Number(0, 59, m)) return false;
            if (Accept(':') && !Number(0, 60, s)) return false;
        }
        seconds = h * 3600 + m * 60 + s;
        return true;
    }

    // Leaves the position at the number when it is missing or out of range.
    bool Number(int min, int max, int& value)
    {
        char const* begin = p;
        value = 0;
        while (IsDigit(*p) && value <= max) value = value * 10 + (*p++ - '0');
        if (p != begin && !IsDigit(*p) && value >= min && value <= max) return true;
        p = begin;
        return false;
    }

    char const* const start;
    char const* p;
};

void FillTransitions(_timezone_info_t& info, TzRule const& toDaylight, TzRule const& toStandard)
{
    int64_t yearStart = 0;
    unsigned n = 0;
    for (int year = 1970; n + 2 <= _timezone_info_t::MAX_TRANSITIONS; year++) {
        // A rule's time is local time under the offset in force before the change.
        int64_t summer = yearStart + RuleDay(toDaylight, year) * 86400LL + toDaylight.time - info.standardOffset;
        int64_t winter = yearStart + RuleDay(toStandard, year) * 86400LL + toStandard.time - info.daylightOffset;
        _timezone_transition_t a = {static_cast<int32_t>(summer), info.daylightOffset};
        _timezone_transition_t b = {static_cast<int32_t>(winter), info.standardOffset};
        info.transitions[n++] = summer < winter ? a : b;
        info.transitions[n++] = summer < winter ? b : a;
        yearStart += (IsLeapYear(year) ? 366 : 365) * 86400LL;
    }
    info.count = n;
}

int64_t OffsetAt(long long seconds, _timezone_info_t const& tz)
{
    unsigned count = tz.count < _timezone_info_t::MAX_TRANSITIONS ? tz.count : _timezone_info_t::MAX_TRANSITIONS;
    if (count < 3) return tz.standardOffset;
    _timezone_transition_t const* t = tz.transitions;
    // Before the first change of 1970 the offset is the one that the other
    // change of the year sets, as entries alternate.
    if (seconds < t[0].time) return t[1].offset;
    // The years since 1970 counted in 365 days never lie past the entry in force
    // (there are two entries a year), so the walk forward finds it.
    long long i = seconds / 31536000;
    if (i > count - 1) i = count - 1;
    while (i + 1 < count && seconds >= t[i + 1].time) i++;
    return t[i].offset;
}

}  // namespace

long long ITime::TimeStampMilliseconds()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec * 1000LL + tv.tv_usec / 1000;
}

long long ITime::TimeStampMilliseconds(_timezone_info_t& tz)
{
    return UTCTimeToLocalTime(TimeStampMilliseconds(), tz);
}

long long ITime::GetMonotonicTime()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

unsigned ITime::GetTimeStamp(char* buf, unsigned size)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t t = tv.tv_sec;
    struct tm tm;
    if (!localtime_r(&t, &tm)) return Finish(buf, size, 0);
    unsigned length = FormatStruct(buf, size, "%Y-%m-%d %H:%M:%S", tm);
    if (length == 0) return 0;
    int more = snprintf(buf + length, size - length, ".%06u", static_cast<unsigned>(tv.tv_usec));
    return Finish(buf, size, more < 0 ? -1 : static_cast<long long>(length) + more);
}

unsigned ITime::FormatTimeStamp(char* buf, unsigned size, char const* format, long long ms)
{
    struct tm tm;
    if (!UTCStruct(ms, tm)) return Finish(buf, size, 0);
    return FormatStruct(buf, size, format, tm);
}

unsigned ITime::FormatTimeStamp(char* buf, unsigned size, char const* format, long long ms, _timezone_info_t& tz)
{
    return FormatTimeStamp(buf, size, format, UTCTimeToLocalTime(ms, tz));
}

unsigned ITime::FormatTimeStampISO(char* buf, unsigned size, long long ms)
{
    return FormatTimeStamp(buf, size, "%Y-%m-%dT%H:%M:%SZ", ms);
}

unsigned ITime::FormatTimeStampRFC1123(char* buf, unsigned size, long long ms)
{
    // Fixed English names: strftime's %a and %b would follow the locale.
    static char const* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static char const* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm;
    if (!UTCStruct(ms, tm)) return Finish(buf, size, 0);
    int length = snprintf(buf, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                          months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return Finish(buf, size, length);
}

int ITime::ParseTimeZoneString(char const* tz, _timezone_info_t& info, int* errorPos)
{
    TzReader r(tz ? tz : "");
    int64_t standard, daylight;
    TzRule toDaylight, toStandard;
    bool ok = r.Name() && r.Offset(standard);
    if (ok && r.AtEnd()) {
        info.standardOffset = standard;
        info.daylightOffset = standard;
        info.transitions[0] = {0, standard};
        info.transitions[1] = {INT32_MAX, standard};
        info.count = 2;
        return 1;
    }
    ok = ok && r.Name();
    daylight = standard + 3600;
    if (ok && r.StartsOffset()) ok = r.Offset(daylight);
    ok = ok && r.Accept(',', ';') && r.Rule(toDaylight) && r.Accept(',') && r.Rule(toStandard) &&
         r.AtEnd();
    if (!ok) {
        if (errorPos) *errorPos = r.Position();
        return 0;
    }
    info.standardOffset = standard;
    info.daylightOffset = daylight;
    FillTransitions(info, toDaylight, toStandard);
    return 1;
}

long long ITime::UTCTimeToLocalTime(long long ms, _timezone_info_t& tz)
{
    return ms + OffsetAt(Seconds(ms), tz) * 1000;
}

void ITime::GetTimeStruct(long long ms, _time_tm_t* tm)
{
    struct tm utc;
    if (!UTCStruct(ms, utc)) utc = {};
    FromTm(utc, tm);
}

void ITime::GetTimeStruct(long long ms, _time_tm_t* tm, _timezone_info_t& tz)
{
    long long local = UTCTimeToLocalTime(ms, tz);
    GetTimeStruct(local, tm);
    tm->tm_isdst = local - ms != tz.standardOffset * 1000;
}

long long ITime::TimeStructToMilliseconds(_time_tm_t* tm)
{
    struct tm utc = ToTm(tm);
    time_t t;
    if (!UTCSeconds(utc, t) || t > LLONG_MAX / 1000 || t < LLONG_MIN / 1000) return 0;
    return static_cast<long long>(t) * 1000;
}

bool ITime::NormalizeTimeStruct(_time_tm_t* tm)
{
    struct tm utc = ToTm(tm);
    time_t t;
    if (!UTCSeconds(utc, t)) return false;
    FromTm(utc, tm);
    return true;
}
