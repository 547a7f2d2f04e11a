// COleDateTime: the OLE date encoding, statuses, the date-text reader,
// display texts, the clock and local/UTC conversion.
#include "datetime.h"
#include "test_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

std::string Fields(const DateTimeFields& f) {
    char buf[48];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d%s%s", f.year, f.month, f.day, f.hour, f.minute, f.second,
             f.hasYear ? "" : " noyear", f.hasTime ? "" : " notime");
    return buf;
}

TEST(DateTexts, ReadTheFormsListingsWrite) {
    constexpr auto MDY = DateOrder::MonthDayYear;
    constexpr auto DMY = DateOrder::DayMonthYear;
    struct Case {
        const char* text;
        DateOrder order;
        const char* expected;  // nullptr: refused
    } cases[] = {
        // UNIX ls columns
        {"Mar 12 14:30", MDY, "0000-03-12 14:30:00 noyear"},
        {"Mar  1 09:05", MDY, "0000-03-01 09:05:00 noyear"},
        {"Mar 12  1996", MDY, "1996-03-12 00:00:00 notime"},
        {"mar 12 1996 ", MDY, "1996-03-12 00:00:00 notime"},
        {"12 Mar 14:30", MDY, "0000-03-12 14:30:00 noyear"},
        {"Feb 29 10:00", MDY, "0000-02-29 10:00:00 noyear"},
        {"2020-03-12 14:30", DMY, "2020-03-12 14:30:00"},
        {"Sept 3 2001", MDY, "2001-09-03 00:00:00 notime"},
        // Windows NT
        {"03-12-96  02:30PM", MDY, "1996-03-12 14:30:00"},
        {"03-12-96  02:30 pm", MDY, "1996-03-12 14:30:00"},
        {"12-25-19  12:00AM", MDY, "2019-12-25 00:00:00"},
        {"12-25-19  12:15PM", MDY, "2019-12-25 12:15:00"},
        {"03-12-2020  02:30PM", MDY, "2020-03-12 14:30:00"},
        {"04-05-06  10:00", DMY, "2006-05-04 10:00:00"},
        {"13-05-06", MDY, "2006-05-13 00:00:00 notime"},  // no month 13: the other order
        // VMS
        {"29-JAN-1996 03:33:12", MDY, "1996-01-29 03:33:12"},
        {"2-FEB-1996", MDY, "1996-02-02 00:00:00 notime"},
        // Others
        {"March 12, 1996", MDY, "1996-03-12 00:00:00 notime"},
        {"1996-Mar-12", MDY, "1996-03-12 00:00:00 notime"},
        {"12.03.96", DMY, "1996-03-12 00:00:00 notime"},
        {"3/12", MDY, "0000-03-12 00:00:00 noyear notime"},
        {"Jan 1 29", MDY, "2029-01-01 00:00:00 notime"},
        {"Jan 1 30", MDY, "1930-01-01 00:00:00 notime"},
        // Refused
        {"", MDY, nullptr},
        {"14:30", MDY, nullptr},
        {"Mar 12 14:30 x", MDY, nullptr},
        {"Mar 32 1996", MDY, nullptr},
        {"Feb 29 1997", MDY, nullptr},
        {"Mar 12 25:00", MDY, nullptr},
        {"03-12-96  13:00PM", MDY, nullptr},
        {"11, 42", MDY, nullptr},
        {"03-12/96", MDY, nullptr},
        {"Foo 12 14:30", MDY, nullptr},
        {"Mar 12 12345", MDY, nullptr},
        {"Mar 12 1996-", MDY, nullptr},
        {"1234", MDY, nullptr},
        {"Mar Apr 12", MDY, nullptr},
    };
    for (const Case& c : cases) {
        DateTimeFields f;
        bool ok = ParseDateTimeFields(c.text, c.order, f);
        if (!c.expected) {
            EXPECT_FALSE(ok) << '"' << c.text << '"' << " gave " << Fields(f);
            continue;
        }
        ASSERT_TRUE(ok) << '"' << c.text << '"';
        EXPECT_EQ(Fields(f), c.expected) << '"' << c.text << '"';
    }
}

TEST(OleDates, CountDaysFrom30December1899WithTheTimeAsFraction) {
    struct Case {
        int y, mo, d, h, mi, s;
        double value;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1900, 1, 1, 0, 0, 0, 2.0},
        {1899, 12, 29, 6, 0, 0, -1.25},  // before day 0 the fraction still counts forward
        {2024, 3, 12, 14, 30, 0, 45363.0 + 52200.0 / 86400.0},
        {100, 1, 1, 0, 0, 0, -657434.0},
        {9999, 12, 31, 0, 0, 0, 2958465.0},
    };
    for (const Case& c : cases) {
        COleDateTime d(c.y, c.mo, c.d, c.h, c.mi, c.s);
        ASSERT_EQ(d.GetStatus(), COleDateTime::valid);
        EXPECT_DOUBLE_EQ(d.m_dt, c.value) << c.y << "-" << c.mo << "-" << c.d;
        COleDateTime back(c.value);
        EXPECT_EQ(back.GetYear(), c.y);
        EXPECT_EQ(back.GetMonth(), c.mo);
        EXPECT_EQ(back.GetDay(), c.d);
        EXPECT_EQ(back.GetHour(), c.h);
        EXPECT_EQ(back.GetMinute(), c.mi);
        EXPECT_EQ(back.GetSecond(), c.s);
    }
    EXPECT_EQ(COleDateTime(2024, 6, 15, 0, 0, 0).GetDayOfWeek(), 7);  // a Saturday
}

TEST(OleDates, CompareInTimeOrderAcrossTheNegativeEncoding) {
    COleDateTime morning(1899, 12, 29, 6, 0, 0);   // -1.25
    COleDateTime evening(1899, 12, 29, 18, 0, 0);  // -1.75
    COleDateTime dayZero(1899, 12, 30, 0, 0, 0);
    EXPECT_LT(evening.m_dt, morning.m_dt);
    EXPECT_TRUE(morning < evening);
    EXPECT_TRUE(evening < dayZero);
    EXPECT_FALSE(dayZero < morning);
    COleDateTime nan(std::nan(""));
    EXPECT_EQ(nan.GetStatus(), COleDateTime::invalid);
    EXPECT_TRUE(nan < morning) << "a stored value that is not a number sorts first";
}

TEST(OleDates, OutOfRangeFieldsAndFailedTextsAreInvalidWithValueZero) {
    EXPECT_EQ(COleDateTime(2023, 2, 29, 0, 0, 0).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(COleDateTime(99, 1, 1, 0, 0, 0).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(COleDateTime(2024, 1, 1, 24, 0, 0).GetStatus(), COleDateTime::invalid);
    COleDateTime d(2024, 1, 1, 0, 0, 0);
    EXPECT_FALSE(d.ParseDateTime("not a date"));
    EXPECT_EQ(d.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(d.m_dt, 0.0);
    EXPECT_EQ(d.GetYear(), -1);
    EXPECT_EQ(COleDateTime(3e7).GetStatus(), COleDateTime::invalid);
}

TEST(OleDates, ATextWithoutAYearTakesTheCurrentYear) {
    ScopedTimeEnv tz("TZ", "UTC");
    SetCurrentTimeForTesting(1704888000);  // 2024-01-10 12:00 UTC
    COleDateTime d;
    ASSERT_TRUE(d.ParseDateTime("Dec 20 10:00"));
    EXPECT_EQ(d.GetYear(), 2024) << "the platform rule; the listing parser applies its own";
    ASSERT_TRUE(d.ParseDateTime("Dec 20 1999 10:00", VAR_DATEVALUEONLY));
    EXPECT_EQ(d.GetHour(), 0);
}

TEST(OleDates, FormatInTheLocalesFormsWithTheYearInFull) {
    ScopedTimeEnv locale("LC_ALL", "C");
    EXPECT_EQ(COleDateTime(2024, 3, 12, 14, 30, 5).Format(), "03/12/2024 14:30:05");
    EXPECT_EQ(COleDateTime(2024, 3, 12, 0, 0, 0).Format(), "03/12/2024");
    EXPECT_EQ(COleDateTime(1899, 12, 30, 9, 15, 0).Format(), "09:15:00");
    EXPECT_EQ(COleDateTime(2024, 3, 12, 14, 30, 5).Format(VAR_DATEVALUEONLY), "03/12/2024");
    EXPECT_EQ(COleDateTime(2024, 3, 12, 14, 30, 5).Format("%Y%m%d-%H%M"), "20240312-1430");
    COleDateTime d(2024, 3, 12, 0, 0, 0);
    d.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(d.Format(), "Invalid DateTime");
    d.SetStatus(COleDateTime::null);
    EXPECT_EQ(d.Format(), "");
}

TEST(OleDates, ConvertToUtcWithTheOffsetOfTheDateItself) {
    struct Case {
        const char* zone;
        COleDateTime local;
        time_t utc;
    } cases[] = {
        {"Europe/Berlin", COleDateTime(2024, 7, 1, 12, 0, 0), 1719828000},   // +2, summer
        {"Europe/Berlin", COleDateTime(2024, 1, 15, 12, 0, 0), 1705316400},  // +1, winter
        {"America/New_York", COleDateTime(2024, 7, 1, 12, 0, 0), 1719849600},  // -4
        {"America/New_York", COleDateTime(2024, 1, 15, 12, 0, 0), 1705338000},  // -5
        {"UTC", COleDateTime(1970, 1, 1, 0, 0, 0), 0},
        {"UTC", COleDateTime(1969, 12, 31, 23, 59, 59), -1},
    };
    for (const Case& c : cases) {
        ScopedTimeEnv tz("TZ", c.zone);
        SetCurrentTimeForTesting(1704888000);  // "today" is in winter
        time_t utc = 12345;
        ASSERT_TRUE(c.local.GetAsUtcTime(utc)) << c.zone;
        EXPECT_EQ(utc, c.utc) << c.zone << " " << c.local.GetMonth();
        COleDateTime back = COleDateTime::FromUtcTime(c.utc);
        EXPECT_TRUE(back == c.local) << c.zone;
    }
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    time_t untouched = 7;
    EXPECT_FALSE(invalid.GetAsUtcTime(untouched));
    EXPECT_EQ(untouched, 7);
}

TEST(Clock, CanBeFixedForTestsAndReturnsToTheSystemClock) {
    ScopedTimeEnv tz("TZ", "UTC");
    SetCurrentTimeForTesting(1718452800);  // 2024-06-15 12:00 UTC
    COleDateTime now = COleDateTime::GetCurrentTime();
    EXPECT_EQ(now.GetYear(), 2024);
    EXPECT_EQ(now.GetMonth(), 6);
    EXPECT_EQ(now.GetHour(), 12);
    EXPECT_EQ(CurrentUtcTime(), 1718452800);
    {
        ScopedTimeEnv berlin("TZ", "Europe/Berlin");
        SetCurrentTimeForTesting(1718452800);
        EXPECT_EQ(COleDateTime::GetCurrentTime().GetHour(), 14) << "the cached local time follows a new zone";
    }
    ResetCurrentTimeForTesting();
    time_t before = time(nullptr);
    time_t clock = CurrentUtcTime();
    EXPECT_GE(clock, before);
    EXPECT_GT(COleDateTime::GetCurrentTime().GetYear(), 2023);
}

}  // namespace
