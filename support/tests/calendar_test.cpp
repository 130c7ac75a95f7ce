#include "support/calendar.h"

#include <gtest/gtest.h>

#include <ctime>

namespace support {
namespace {

TEST(CalendarTest, UtcTimeGivesTheCalendarFields) {
  struct Case {
    std::time_t moment;
    int year, month, day, hour, minute, second, weekday;
  };
  const Case cases[] = {
      {0, 70, 0, 1, 0, 0, 0, 4},                   // the epoch, a Thursday
      {951782400 + 3723, 100, 1, 29, 1, 2, 3, 2},  // a leap day, a Tuesday
      {1798761599, 126, 11, 31, 23, 59, 59, 4},    // the last second of a year
  };
  for (const Case& c : cases) {
    const std::tm utc = utc_time(c.moment);
    EXPECT_EQ(utc.tm_year, c.year) << c.moment;
    EXPECT_EQ(utc.tm_mon, c.month) << c.moment;
    EXPECT_EQ(utc.tm_mday, c.day) << c.moment;
    EXPECT_EQ(utc.tm_hour, c.hour) << c.moment;
    EXPECT_EQ(utc.tm_min, c.minute) << c.moment;
    EXPECT_EQ(utc.tm_sec, c.second) << c.moment;
    EXPECT_EQ(utc.tm_wday, c.weekday) << c.moment;
  }
}

TEST(CalendarTest, LocalTimeIsTheMomentInThisTimeZone) {
  // Whatever the machine's zone, the local fields name the same moment again.
  for (std::time_t moment : {std::time_t{86400}, std::time_t{951782400}, std::time(nullptr)}) {
    std::tm local = local_time(moment);
    EXPECT_EQ(std::mktime(&local), moment);
  }
}

}  // namespace
}  // namespace support
