// Calendar arithmetic of the date-time row axis: differences, tick classes,
// tick lengths, stepping back along the calendar and the position of a time
// between the two ends of the axis. Pure functions, no state.
#pragma once

#include <cstdint>

#include "format/gregorian.h"  // IsLeapYear, DaysInMonth

// A point in time as the axis reckons with it. The fields are held as plain
// ints so that borrowing may take them below zero for a moment, and so that
// out-of-range values from a device never wrap around.
struct CalendarTime {
  int year = 0;
  int month = 1;    // 1 to 12
  int weekday = 0;  // 0 Sunday to 6 Saturday
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Tick classes of the date-time axis by the span they are chosen for (the
// numbers are the ones the tests and layouts name; 11 is never chosen): a
// tick every second, ten seconds, minute, ten minutes, hour or six hours;
// then daily ticks over days, one month, months and years; then monthly.
enum TickClass : int {
  kTickSeconds = 4,
  kTickTenSeconds = 5,
  kTickMinutes = 6,
  kTickTenMinutes = 7,
  kTickHours = 8,
  kTickSixHours = 9,
  kTickDays = 10,
  kTickDaysOfOneMonth = 12,
  kTickDaysOfMonths = 13,
  kTickDaysOfYears = 14,
  kTickMonths = 15,
};

// Order by year, month, day, hour, minute, second, millisecond; the weekday
// takes no part. Negative, zero or positive like strcmp.
int CompareCalendar(const CalendarTime& a, const CalendarTime& b);
inline bool CalendarBefore(const CalendarTime& a, const CalendarTime& b) {
  return CompareCalendar(a, b) < 0;
}

// Years, months, days, ... from earlier to later, borrowing field by field.
CalendarTime CalendarDifference(const CalendarTime& later, const CalendarTime& earlier);
int ChooseTickClass(const CalendarTime& t_min, const CalendarTime& t_max);
// 0, 2, 4 or 6 pixels.
int TickLength(const CalendarTime& t, int tick_class);
// Moves t back by one step of the class.
void StepBack(CalendarTime& t, int tick_class);
// 0 at t_min, 1 at t_max. An axis whose ends measure no span gives 0.
double TimeFraction(const CalendarTime& t, const CalendarTime& t_min, const CalendarTime& t_max);

// The axis ends over a set of times: equal ends are moved a second apart so
// that the span is never empty.
void SeparateEqualEnds(CalendarTime& t_min, CalendarTime& t_max);
// The ends of an axis without rows: 2000-01-01 01:00:00 to 01:00:01.
void EmptyTimeAxisEnds(CalendarTime& t_min, CalendarTime& t_max);

// Calls visit(time, length) for every tick from t_max back to t_min. The
// first and the last tick are 4 pixels long. Ends out of order give no ticks.
template <typename Visit>
void ForEachTimeTick(const CalendarTime& t_min, const CalendarTime& t_max, int tick_class,
                     Visit&& visit) {
  // The classes bound the count (about 2200 for class 14, 12 per year for
  // class 15); the guard only protects against fields no calendar has.
  constexpr long kMaxTicks = 1000000;
  CalendarTime cursor = t_max;
  for (long n = 0; !CalendarBefore(cursor, t_min) && n < kMaxTicks; ++n) {
    int length = TickLength(cursor, tick_class);
    CalendarTime previous = cursor;
    StepBack(previous, tick_class);
    if (n == 0 || CalendarBefore(previous, t_min)) length = 4;
    visit(cursor, length);
    cursor = previous;
  }
}
