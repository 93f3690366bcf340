/*
 * Converts between cef_time_t's broken-down UTC fields, time_t seconds, and double seconds
 * carrying a millisecond fraction, using timegm and gmtime_r so the local time zone plays no part.
 * The all-zero cef_time_t and the double 0 both mean no time and map onto each other. The double
 * conversions go through the time_t ones.
 */
#include "include/internal/cef_time.h"

#include <sys/time.h>

#include <cmath>
#include <ctime>

int cef_time_to_timet(const cef_time_t* t, time_t* out)
{
    if (!t || !out)
        return 0;
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, so month 1 becomes tm_mon 0.
    tm.tm_year = t->year - 1900;
    tm.tm_mon = t->month - 1;
    tm.tm_mday = t->day_of_month;
    tm.tm_hour = t->hour;
    tm.tm_min = t->minute;
    tm.tm_sec = t->second;
    *out = timegm(&tm);
    return 1;
}

int cef_time_from_timet(time_t time, cef_time_t* t)
{
    if (!t)
        return 0;
    struct tm tm = {};
    if (!gmtime_r(&time, &tm))
        return 0;
    t->year = tm.tm_year + 1900;
    t->month = tm.tm_mon + 1;
    // day_of_week is filled here but cef_time_to_timet ignores it; time_t has no sub-second part,
    // so millisecond is 0.
    t->day_of_week = tm.tm_wday;
    t->day_of_month = tm.tm_mday;
    t->hour = tm.tm_hour;
    t->minute = tm.tm_min;
    t->second = tm.tm_sec;
    t->millisecond = 0;
    return 1;
}

int cef_time_to_doublet(const cef_time_t* t, double* out)
{
    if (!t || !out)
        return 0;
    // The zero time stands for "no time".
    if (t->year == 0 && t->month == 0 && t->day_of_month == 0 && t->hour == 0 && t->minute == 0 && t->second == 0 &&
        t->millisecond == 0) {
        *out = 0;
        return 1;
    }
    time_t tt = 0;
    // Milliseconds are added as a fraction, so 250 adds 0.25.
    cef_time_to_timet(t, &tt);
    *out = static_cast<double>(tt) + t->millisecond / 1000.0;
    return 1;
}

int cef_time_from_doublet(double time, cef_time_t* t)
{
    if (!t)
        return 0;
    if (time == 0) {
        *t = cef_time_t{0, 0, 0, 0, 0, 0, 0, 0};
        return 1;
    }
    // floor keeps negative times right: -1.25 splits into second -2 and fraction 0.75, giving 750
    // ms.
    double whole = std::floor(time);
    cef_time_from_timet(static_cast<time_t>(whole), t);
    t->millisecond = static_cast<int>(std::lround((time - whole) * 1000.0));
    // Rounding can reach 1000, for example from a fraction of 0.9996. The next whole second is
    // taken instead, with millisecond reset to 0 by cef_time_from_timet.
    if (t->millisecond >= 1000) {
        cef_time_from_timet(static_cast<time_t>(whole) + 1, t);
    }
    return 1;
}

int cef_time_now(cef_time_t* t)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    cef_time_from_timet(tv.tv_sec, t);
    t->millisecond = static_cast<int>(tv.tv_usec / 1000);
    return 1;
}

int cef_time_delta(const cef_time_t* a, const cef_time_t* b, long long* delta)
{
    if (!a || !b || !delta)
        return 0;
    double da = 0, db = 0;
    // The delta is b minus a in milliseconds, positive when b is later.
    cef_time_to_doublet(a, &da);
    cef_time_to_doublet(b, &db);
    *delta = std::llround((db - da) * 1000.0);
    return 1;
}
