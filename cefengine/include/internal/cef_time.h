/*
 * Defines the broken-down UTC time structure and C functions that convert it to and from time_t
 * and fractional epoch seconds, read the current time, and take the difference of two times. Each
 * function returns an int status.
 */
#pragma once

#include <ctime>

// Broken-down UTC time.
typedef struct _cef_time_t {
    int year;          // four digits
    int month;         // 1-12
    int day_of_week;   // 0 = Sunday
    int day_of_month;  // 1-31
    int hour;
    int minute;
    int second;  // 0-60 (leap second)
    int millisecond;
} cef_time_t;

int cef_time_to_timet(const cef_time_t* cef_time, time_t* time);
int cef_time_from_timet(time_t time, cef_time_t* cef_time);
int cef_time_to_doublet(const cef_time_t* cef_time, double* time);
int cef_time_from_doublet(double time, cef_time_t* cef_time);
int cef_time_now(cef_time_t* cef_time);
int cef_time_delta(const cef_time_t* cef_time1, const cef_time_t* cef_time2, long long* delta);
