// COleDateTime: a date and time as the system keeps them, an OLE date (days
// since 30 December 1899, the time of day as the fraction; before that day
// the whole part counts back and the fraction still counts forward) with a
// status: valid, invalid or null. Also the clock behind GetCurrentTime, the
// reading of the date texts listings carry, display texts in the user's
// locale, and conversion between local time and UTC with the offset in
// force at the date itself (not today's).
#pragma once

#include <ctime>
#include <string_view>

#include "cstring.h"
#include "datetext.h"
#include "wintypes.h"

using DATE = double;
using LCID = DWORD;
constexpr LCID LANG_USER_DEFAULT = 0x400;
constexpr DWORD VAR_TIMEVALUEONLY = 0x00000001;
constexpr DWORD VAR_DATEVALUEONLY = 0x00000002;

// --- The clock ---

// Seconds since 1970 UTC: the system clock, or the time a test fixed.
time_t CurrentUtcTime();
// Fixes the clock (for tests); the local time of the current second is
// cached, and both calls drop that cache, so set TZ (and call tzset) first.
void SetCurrentTimeForTesting(time_t utc);
void ResetCurrentTimeForTesting();

// --- Date texts ---

// What a date text named. Without a year, `year` is 0 and the day has been
// checked against the longest month (29 February passes).
struct DateTimeFields {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    bool hasYear = false;
    bool hasTime = false;
};

// Reads a date, optionally followed by a time of day, with blanks or tabs
// around. Date forms:
//   Mar 12, March 12, 1996, Mar 12 1996, 12 Mar, 12-Mar-96, 29-JAN-1996,
//   1996-Mar-12        English month names or three-letter abbreviations
//                      ("Sept" too), any case; blanks, "-", "/", "." or ","
//                      between the fields
//   03-12-96, 3/12/1996, 12.03.96, 2020-03-12, 3/12
//                      numeric, one separator of "/-." throughout; the order
//                      given, except that a first field over 31 or of three
//                      or four digits is the year; when day and month make no
//                      date in that order the other order is tried
// Years of one or two digits: 0-29 are 2000-2029, 30-99 are 1930-1999; of
// three or four digits: 100-9999. The time, after at least one blank:
// H:MM or H:MM:SS, 24-hour, or 12-hour with AM/PM/A/P (any case) directly
// after it or after blanks. A time alone, other words or trailing text fail.
// Does not allocate.
bool ParseDateTimeFields(std::string_view text, DateOrder order, DateTimeFields& out);
// The same in the user's locale order, looked up only for a numeric date.
bool ParseDateTimeFields(std::string_view text, DateTimeFields& out);

class COleDateTime {
public:
    enum DateTimeStatus { error = -1, valid = 0, invalid = 1, null = 2 };

    // 0.0 (30 December 1899, midnight), valid.
    COleDateTime() = default;
    // Valid when the value lies in 1 January 100 .. 31 December 9999.
    COleDateTime(DATE value);
    // Invalid (value 0) when any field is out of range.
    COleDateTime(int year, int month, int day, int hour, int minute, int second);

    // The local time now, to the second (from CurrentUtcTime).
    static COleDateTime GetCurrentTime();
    // The local time at a moment given in seconds since 1970 UTC.
    static COleDateTime FromUtcTime(time_t utc);

    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }
    // 0 on success; otherwise the value becomes 0 and the status invalid.
    int SetDateTime(int year, int month, int day, int hour, int minute, int second);
    int SetDate(int year, int month, int day) { return SetDateTime(year, month, day, 0, 0, 0); }

    // The fields of a valid date; -1 when the date is not valid.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;  // 1 Sunday .. 7 Saturday
    // All fields at once; false when the date is not valid.
    bool GetFields(DateTimeFields& out) const;

    // Reads a date text (ParseDateTimeFields in the user's locale order; a
    // text without a year takes the current year). Success: the value and
    // status valid. Failure: value 0, status invalid. VAR_DATEVALUEONLY
    // drops the time, VAR_TIMEVALUEONLY the date.
    bool ParseDateTime(LPCTSTR text, DWORD flags = 0, LCID locale = LANG_USER_DEFAULT);

    // The display text in the user's locale (its date and time formats, the
    // year always in full): date and time; the date alone at midnight; the
    // time alone on day 0. Null: empty; invalid: "Invalid DateTime".
    CString Format(DWORD flags = 0, LCID locale = LANG_USER_DEFAULT) const;
    // strftime-style format in the user's locale; empty when not valid.
    CString Format(LPCTSTR format) const;

    // The date read as local time, in seconds since 1970 UTC, with the UTC
    // offset in force at that date. False when not valid or not mappable.
    bool GetAsUtcTime(time_t& out) const;

    // The value as a point on the time line (the negative encoding unfolded),
    // the order in which dates compare.
    double TimeOrderValue() const;

    // Equal: same status and value. The others compare in time order.
    bool operator==(const COleDateTime& o) const { return m_status == o.m_status && m_dt == o.m_dt; }
    bool operator!=(const COleDateTime& o) const { return !(*this == o); }
    bool operator<(const COleDateTime& o) const { return TimeOrderValue() < o.TimeOrderValue(); }
    bool operator>(const COleDateTime& o) const { return o < *this; }
    bool operator<=(const COleDateTime& o) const { return !(o < *this); }
    bool operator>=(const COleDateTime& o) const { return !(*this < o); }

    DATE m_dt = 0.0;
    DateTimeStatus m_status = valid;
};

// Whether a DATE value lies in the range COleDateTime accepts.
bool IsValidOleDate(DATE value);
