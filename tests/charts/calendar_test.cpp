/*
 * Checks the calendar arithmetic under a chart's time axis: differences, the choice of tick class
 * from a span, stepping back, tick lists and the placing of a time between two ends. The tick
 * tests go through Ticks, which feeds the chosen class into ForEachTimeTick and collects what it
 * reports. Those lists run from the late end to the early one, so index 0 is the latest time.
 * Expected values are written out as plain numbers, so a change to a class limit or a tick length
 * shows up here.
 */
#include "charts/calendar.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The third field is the weekday, left at 0 whatever the date; tests that look at weekdays count
// from that 0 or build the struct in full.
CalendarTime T(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return CalendarTime{y, mo, 0, d, h, mi, s, 0};
}

// One reported tick: its time and the length of its mark.
struct TickAt {
  CalendarTime t;
  int length;
};

// Takes the early end first. The class is not a parameter, so a test picks it through the span it
// passes.
std::vector<TickAt> Ticks(const CalendarTime& a, const CalendarTime& b) {
  std::vector<TickAt> out;
  ForEachTimeTick(a, b, ChooseTickClass(a, b), [&](const CalendarTime& t, int length) {
    out.push_back({t, length});
  });
  return out;
}

TEST(Calendar, DifferenceBorrowsFieldByField) {
  // 28 Jan to 3 Mar: 1 month and 3 days (January's 31 days are borrowed).
  CalendarTime d = CalendarDifference(T(2005, 3, 3), T(2005, 1, 28));
  EXPECT_EQ(d.year, 0);
  // The later time comes first. Days: 3 - 28 + 31 = 6; months: 3 - 1, less the one borrowed, is 1.
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 6);
  // Borrowing through every clock field and the year.
  d = CalendarDifference(T(2006, 1, 1, 0, 0, 0), T(2005, 12, 31, 23, 59, 59));
  // Seconds: 0 - 59 + 60 = 1. Each larger field then pays for one borrow and borrows in turn, as
  // in minutes 0 - 1 - 59 + 60 = 0, until the year gives 2006 - 1 - 2005 = 0.
  EXPECT_EQ(d.year, 0);
  EXPECT_EQ(d.month, 0);
  EXPECT_EQ(d.day, 0);
  EXPECT_EQ(d.hour, 0);
  EXPECT_EQ(d.minute, 0);
  EXPECT_EQ(d.second, 1);
}

// Several pairs sit on either side of a limit: 5 minutes is class 5 and 6 minutes class 6, 6:59
// hours is 7 and 7 hours 8, 5 days 23 hours is 9 and 6 days 10. A span of 1 month 6 days gives 12,
// two full months 13.
TEST(Calendar, ChooseTickClassBySpan) {
  struct Case {
    CalendarTime a, b;
    int expected;
  } cases[] = {
      {T(2005, 1, 1, 10, 0, 0), T(2005, 1, 1, 10, 0, 40), 4},
      {T(2005, 1, 1, 10, 0, 0), T(2005, 1, 1, 10, 5, 0), 5},
      {T(2005, 1, 1, 10, 0, 0), T(2005, 1, 1, 10, 6, 0), 6},
      {T(2005, 1, 1, 10, 0, 0), T(2005, 1, 1, 16, 59, 0), 7},
      {T(2005, 1, 1, 10, 0, 0), T(2005, 1, 1, 17, 0, 0), 8},
      {T(2005, 1, 1), T(2005, 1, 6, 23), 9},
      {T(2005, 1, 1), T(2005, 1, 7), 10},
      {T(2005, 1, 28), T(2005, 3, 3), 12},
      {T(2005, 1, 1), T(2005, 3, 1), 13},
      {T(2004, 3, 1), T(2006, 3, 1), 14},
      {T(1990, 5, 1), T(2010, 5, 1), 15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseTickClass(c.a, c.b), c.expected)
        << c.b.year << "-" << c.b.month << "-" << c.b.day << " " << c.b.hour << ":" << c.b.minute;
  }
}

// Shows the step of four classes: 4 goes back a second, 9 six hours, 14 a day and 15 the length of
// the preceding month. Weekdays move by the days stepped, modulo 7: from 0, 28 days leave 0, 29
// give 6 and 31 give 4.
TEST(Calendar, StepBackBorrowsAcrossCalendar) {
  struct Case {
    CalendarTime t;
    int tick_class;
    CalendarTime expected;
  } cases[] = {
      // New Year's midnight back one second: the previous year, weekday wraps.
      {CalendarTime{2006, 1, 0, 1, 0, 0, 0, 0}, 4, CalendarTime{2005, 12, 6, 31, 23, 59, 59, 0}},
      {CalendarTime{2004, 3, 1, 1, 3, 0, 0, 0}, 9, CalendarTime{2004, 2, 0, 29, 21, 0, 0, 0}},
      {CalendarTime{2005, 3, 2, 1, 0, 5, 0, 0}, 14, CalendarTime{2005, 2, 1, 28, 0, 5, 0, 0}},
      // By month lengths: 31 March steps back February's 28 days to 3 March.
      {T(2005, 3, 31), 15, CalendarTime{2005, 3, 0, 3, 0, 0, 0, 0}},
      {T(2004, 3, 31), 15, CalendarTime{2004, 3, 6, 2, 0, 0, 0, 0}},
      {T(2005, 1, 15), 15, CalendarTime{2004, 12, 4, 15, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    CalendarTime t = c.t;
    StepBack(t, c.tick_class);
    EXPECT_EQ(CompareCalendar(t, c.expected), 0) << t.year << "-" << t.month << "-" << t.day << " "
                                                 << t.hour << ":" << t.minute << ":" << t.second;
    // Compared separately, so a wrong weekday fails under its own check.
    EXPECT_EQ(t.weekday, c.expected.weekday);
  }
}

TEST(Calendar, TimeFractionCountsYearsByTheirStart) {
  CalendarTime a = T(2004, 3, 1), b = T(2006, 3, 1);
  // The year that starts on 2004-03-01 counts 366 days.
  EXPECT_DOUBLE_EQ(TimeFraction(T(2005, 3, 1), a, b), 366.0 / 731.0);
  EXPECT_DOUBLE_EQ(TimeFraction(a, a, b), 0.0);
  EXPECT_DOUBLE_EQ(TimeFraction(b, a, b), 1.0);
  // Noon on 1 January is 36 hours into a span of 48.
  EXPECT_DOUBLE_EQ(TimeFraction(T(2005, 1, 1, 12), T(2004, 12, 31), T(2005, 1, 2)), 0.75);
  // Over more than 100 years a row is placed by its year alone.
  CalendarTime from = T(1900, 1, 1), to = T(2100, 1, 1);
  // (2000 - 1900) / (2100 - 1900) = 0.5; the last day of 2000 below gives the same, as month and
  // day no longer count.
  EXPECT_DOUBLE_EQ(TimeFraction(T(2000, 1, 1), from, to), 0.5);
  EXPECT_DOUBLE_EQ(TimeFraction(T(2000, 12, 31, 23), from, to), 0.5);
}

TEST(Calendar, MalformedFieldsStayFiniteAndEnd) {
  CalendarTime a = T(2005, 1, 1), b = T(2005, 12, 31);
  // A month no calendar has is placed as the nearest valid one.
  EXPECT_DOUBLE_EQ(TimeFraction(T(2005, 0, 1), a, b), 0.0);
  // Month 13 has to land exactly where December does.
  EXPECT_DOUBLE_EQ(TimeFraction(T(2005, 13, 31), a, b), TimeFraction(T(2005, 12, 31), a, b));
  // Ends that measure no span (29 Feb of a common year to 1 Mar).
  EXPECT_EQ(TimeFraction(T(2005, 3, 1), T(2005, 2, 29), T(2005, 3, 1)), 0.0);
  // Stepping from year 0 goes below it instead of wrapping: the loop ends.
  size_t n = Ticks(T(0, 1, 1), T(0, 1, 3)).size();
  // Two days in six-hour steps make 8 intervals, so 9 ticks with both ends.
  EXPECT_EQ(n, 9u);
}

TEST(Calendar, SecondTicksOverFortySeconds) {
  std::vector<TickAt> ticks = Ticks(T(2005, 6, 1, 10, 0, 0), T(2005, 6, 1, 10, 0, 40));
  ASSERT_EQ(ticks.size(), 41u);
  for (size_t i = 0; i < ticks.size(); ++i) {
    // The list starts at second 40 and counts down, so index 10 is second 30.
    int second = 40 - static_cast<int>(i);
    EXPECT_EQ(ticks[i].t.second, second);
    EXPECT_EQ(ticks[i].length, second % 10 == 0 ? 4 : 2) << second;
  }
}

TEST(Calendar, SixHourTicksMarkMidnightsAndWeeks) {
  std::vector<TickAt> ticks = Ticks(T(2005, 6, 1), T(2005, 6, 3, 18));
  // From the 1st at 0:00 to the 3rd at 18:00 is 66 hours: 11 steps of six hours and one more tick
  // for the far end.
  ASSERT_EQ(ticks.size(), 12u);
  EXPECT_EQ(ticks[0].length, 4);  // the first
  EXPECT_EQ(ticks[1].t.hour, 12);
  EXPECT_EQ(ticks[1].length, 2);
  EXPECT_EQ(ticks[3].t.hour, 0);
  EXPECT_EQ(ticks[3].length, 4);   // midnight of the 3rd
  EXPECT_EQ(ticks[7].length, 4);   // midnight of the 2nd
  EXPECT_EQ(ticks[11].length, 4);  // the last, the 1st (would be 6)
  std::vector<TickAt> week = Ticks(T(2005, 6, 7), T(2005, 6, 9, 18));
  // Index 7 is 42 hours before the 9th at 18:00, the midnight of the 8th. That day gets the longer
  // week mark, while the 2nd, at the same index above, got 4.
  EXPECT_EQ(week[7].t.day, 8);
  EXPECT_EQ(week[7].length, 6);
}

TEST(Calendar, MonthTicksMarkYearsAndDecades) {
  std::vector<TickAt> ticks = Ticks(T(1990, 5, 1), T(2010, 5, 1));
  // 20 years are 240 months, plus one tick for the far end.
  ASSERT_EQ(ticks.size(), 241u);
  int januaries = 0;
  for (const TickAt& tick : ticks) {
    // Stepping by the preceding month's length keeps a start on the 1st on the 1st.
    EXPECT_EQ(tick.t.day, 1);
    if (tick.t.month != 1) continue;
    ++januaries;
    // 2000 and 2010 are the decade years in this range.
    EXPECT_EQ(tick.length, tick.t.year % 10 == 0 ? 6 : 4) << tick.t.year;
  }
  // 1991 to 2010: the axis starts in May 1990, after that year's January.
  EXPECT_EQ(januaries, 20);
}

TEST(Calendar, DailyTicksOverTwoYears) {
  std::vector<TickAt> ticks = Ticks(T(2004, 3, 1), T(2006, 3, 1));
  EXPECT_EQ(ticks.size(), 731u);  // 730 calendar days
}

TEST(Calendar, AxisEndsNeverEqual) {
  struct Case {
    int second, min_second, max_second;
  } cases[] = {{30, 29, 31}, {59, 58, 59}, {0, 0, 1}};
  for (const Case& c : cases) {
    CalendarTime lo = T(2005, 1, 1, 10, 0, c.second), hi = lo;
    SeparateEqualEnds(lo, hi);
    EXPECT_EQ(lo.second, c.min_second);
    EXPECT_EQ(hi.second, c.max_second);
    double row = TimeFraction(T(2005, 1, 1, 10, 0, c.second), lo, hi);
    EXPECT_DOUBLE_EQ(row, c.second == 59 ? 1.0 : (c.second == 0 ? 0.0 : 0.5));
  }
  CalendarTime lo, hi;
  EmptyTimeAxisEnds(lo, hi);
  std::vector<TickAt> ticks = Ticks(lo, hi);
  // An axis without data still has two distinct ends, and its only ticks are those ends, both of
  // length 4.
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].length, 4);
  EXPECT_EQ(ticks[1].length, 4);
  // Index 0 is the high end.
  EXPECT_EQ(ticks[0].t.hour, 1);
  EXPECT_EQ(ticks[0].t.second, 1);
}

}  // namespace
