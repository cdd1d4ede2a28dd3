// SPDX-License-Identifier: MIT
#include "script/expansion.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// One time and the text each of the three formatters must give for it. The weekday is counted from
// 0 for Sunday and is given, not worked out from the date.
struct TimeCase {
    PlatformTime time;  // year, month, day, hour, minute, second, weekday
    const char* dateTime;
    const char* date;
    const char* clock;
};

TEST(FormatDateTime, FixedWidthFieldsOfAGivenTime) {
    const TimeCase cases[] = {
        {{2002, 4, 10, 9, 30, 5, 3}, "Wed Apr 10 09:30:05 2002", "20020410", "093005"},
        {{2002, 4, 5, 0, 0, 0, 5}, "Fri Apr 05 00:00:00 2002", "20020405", "000000"},
        {{2002, 4, 7, 23, 59, 59, 0}, "Sun Apr 07 23:59:59 2002", "20020407", "235959"},
        {{2000, 1, 1, 12, 1, 9, 6}, "Sat Jan 01 12:01:09 2000", "20000101", "120109"},
        {{1999, 12, 31, 7, 8, 9, 5}, "Fri Dec 31 07:08:09 1999", "19991231", "070809"},
        {{2001, 2, 12, 10, 10, 10, 1}, "Mon Feb 12 10:10:10 2001", "20010212", "101010"},
        {{2001, 6, 19, 1, 2, 3, 2}, "Tue Jun 19 01:02:03 2001", "20010619", "010203"},
        {{2001, 11, 22, 4, 5, 6, 4}, "Thu Nov 22 04:05:06 2001", "20011122", "040506"},
        // The year is padded with blanks in the long form and with zeros in the date.
        {{999, 3, 1, 0, 0, 0, 1}, "Mon Mar 01 00:00:00  999", "09990301", "000000"},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.dateTime);
        char out[128];
        // Filler without a NUL: if FormatDateTime failed to end its text, the comparison would run
        // on into '#' and fail. The later calls write shorter texts (24, then 8, then 6 characters
        // here), so a missing end would show what the call before left.
        std::memset(out, '#', sizeof out);
        FormatDateTime(c.time, out);
        EXPECT_STREQ(c.dateTime, out);
        FormatDate(c.time, out);
        EXPECT_STREQ(c.date, out);
        FormatTime(c.time, out);
        EXPECT_STREQ(c.clock, out);
    }
}

TEST(FormatDateTime, EveryMonthAndWeekdayName) {
    const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (int month = 1; month <= 12; ++month) {
        SCOPED_TRACE(month);
        // The weekday follows the month, not the calendar: April gets 3, "Wed", though 1 April
        // 2002 was a Monday. A formatter that worked out the weekday itself would fail. August
        // starts again at "Sun".
        PlatformTime time{2002, month, 1, 0, 0, 0, (month - 1) % 7};
        char out[128];
        FormatDateTime(time, out);
        EXPECT_EQ(std::string(days[(month - 1) % 7]) + " " + months[month - 1] + " 01 00:00:00 2002", out);
    }
}

// True for an empty text too, so callers check the length as well.
bool AllDigits(const char* text) {
    for (const char* p = text; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

TEST(DateTimeText, ClockTextsHaveTheirFormats) {
    const std::string dateTime = DateTimeText();
    const std::string date = DateText();
    const std::string clock = TimeText();
    // Stops the test on a wrong length, because the fixed positions below, and substr(20), need
    // all 24 characters.
    ASSERT_EQ(24u, dateTime.size()) << dateTime;
    EXPECT_EQ(' ', dateTime[3]);
    EXPECT_EQ(' ', dateTime[7]);
    EXPECT_EQ(':', dateTime[13]);
    EXPECT_EQ(':', dateTime[16]);
    EXPECT_EQ(8u, date.size());
    EXPECT_TRUE(AllDigits(date.c_str())) << date;
    EXPECT_EQ(6u, clock.size());
    EXPECT_TRUE(AllDigits(clock.c_str())) << clock;
    // The long form ends with the year the date begins with.
    EXPECT_EQ(date.substr(0, 4), dateTime.substr(20));
}

}  // namespace
