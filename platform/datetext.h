// Reading a date alone from text, the way listings and description files
// write it: numeric fields in the user's locale order, a leading year, and
// English month names. Texts with a time of day or other words are refused.
#pragma once

#include "wintypes.h"

// Order of the fields of a numeric date such as 03/12/96.
enum class DateOrder { MonthDayYear, DayMonthYear, YearMonthDay };

struct DateTextRules {
    DateOrder order = DateOrder::MonthDayYear;
    int currentYear = 1970;  // the year of a date given as day and month
};

// The order of a date format of the strftime kind ("%d.%m.%Y" is day, month,
// year); month, day, year when the format does not name all three fields.
DateOrder DateOrderFromFormat(const char* dateFormat);

// The order of the user's locale: the first set of LC_ALL, LC_TIME and LANG,
// read from the environment whatever setlocale has done; month, day, year when
// none is set or the locale is unknown.
DateOrder UserDateOrder();

// Accepts, with surrounding blanks:
//   a/b/c, a-b-c, a.b.c   numeric; order from the rules, except that a first
//                         field over 31 or of four digits is the year
//                         (YY/MM/DD, YYYY-MM-DD); when the day and month read
//                         in that order make no date, the other order is tried
//   a/b                   day and month (in the rules' order) of the current year
//   12-Mar-96, 12 March 1996, Mar 12 1996, March 12, 1996, 1996-Mar-12
//   12 Mar, Mar 12        English month names or three-letter abbreviations,
//                         any case
// Years of one or two digits: 0-29 are 2000-2029, 30-99 are 1930-1999; years
// of three or four digits from 100 to 9999. Day and month take one or two
// digits. The day must exist in that month (leap years
// counted). On FALSE the outputs are untouched.
BOOL ParseDateText(const char* text, const DateTextRules& rules, int& year, int& month, int& day);

// The same under the user's locale order and the current local year.
BOOL ParseDateText(const char* text, int& year, int& month, int& day);
