#include "charts/calendar.h"

#include <cmath>

namespace {

int ClampMonth(int month) {
  return month < 1 ? 1 : (month > 12 ? 12 : month);
}

int FloorDiv(int a, int b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Leap years among 1 .. y (proleptic; consistent with IsLeapYear for any y).
long LeapYearsThrough(int y) {
  return FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
}

// Days in the whole calendar years first .. last, each counted by its own length.
double DaysInYears(int first, int last) {
  if (last < first) return 0.0;
  long leaps = LeapYearsThrough(last) - LeapYearsThrough(first - 1);
  return 365.0 * (static_cast<double>(last) - first + 1) + static_cast<double>(leaps);
}

// Days from a to x as a double: the clock fields, the day, the months walked
// from a's month to x's, and the whole years between.
double DaysFrom(const CalendarTime& a, const CalendarTime& x) {
  double d = (static_cast<double>(x.hour) - a.hour) * 0.041666666666666664 +
             (static_cast<double>(x.minute) - a.minute) * 0.0006944444444444444 +
             (static_cast<double>(x.second) - a.second) * 1.1574074074074072e-5 +
             (static_cast<double>(x.millisecond) - a.millisecond) * 1.1574074074074072e-8;
  d += static_cast<double>(x.day) - a.day;
  // A month outside 1 to 12 would never be met by the walk: it counts as the
  // nearest valid month.
  int target = ClampMonth(x.month);
  int m = a.month;
  int y = a.year;
  bool wrapped = false;
  // At most 12 steps from a valid month; an invalid start first runs up to 1.
  for (int guard = 0; m != target && guard < 160; ++guard) {
    d += DaysInMonth(m, y);
    ++m;
    if (m > 12) {
      m = 1;
      ++y;
      wrapped = true;
    }
  }
  d += DaysInYears(wrapped ? a.year + 1 : a.year, x.year - 1);
  return d;
}

// Brings a field below zero back into 0 to `units` - 1, borrowing from the
// next larger field.
void Borrow(int& field, int units, int& larger) {
  while (field < 0) {
    field += units;
    --larger;
  }
}

// Subtracts the duration, borrowing from the next larger field.
void Subtract(CalendarTime& t, int seconds, int minutes, int hours, int days) {
  t.second -= seconds;
  Borrow(t.second, 60, t.minute);
  t.minute -= minutes;
  Borrow(t.minute, 60, t.hour);
  t.hour -= hours;
  while (t.hour < 0) {
    t.hour += 24;
    --t.day;
    --t.weekday;
  }
  t.day -= days;
  t.weekday -= days;
  while (t.weekday < 0) t.weekday += 7;
  while (t.day < 1) {
    --t.month;
    if (t.month < 1) {
      t.month = 12;
      --t.year;
    }
    t.day += DaysInMonth(t.month, t.year);
  }
}

}  // namespace

int CompareCalendar(const CalendarTime& a, const CalendarTime& b) {
  const int fa[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond};
  const int fb[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond};
  for (int i = 0; i < 7; ++i) {
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  }
  return 0;
}

CalendarTime CalendarDifference(const CalendarTime& a, const CalendarTime& b) {
  CalendarTime d{0, 0, 0, 0, 0, 0, 0, 0};
  d.millisecond = a.millisecond - b.millisecond;
  Borrow(d.millisecond, 1000, d.second);
  d.second += a.second - b.second;
  Borrow(d.second, 60, d.minute);
  d.minute += a.minute - b.minute;
  Borrow(d.minute, 60, d.hour);
  d.hour += a.hour - b.hour;
  Borrow(d.hour, 24, d.day);
  d.day += a.day - b.day;
  if (d.day < 0) {
    d.day += DaysInMonth(b.month, b.year);
    --d.month;
  }
  d.month += a.month - b.month;
  Borrow(d.month, 12, d.year);
  d.year += a.year - b.year;
  return d;
}

int ChooseTickClass(const CalendarTime& t_min, const CalendarTime& t_max) {
  CalendarTime d = CalendarDifference(t_max, t_min);
  if (d.year > 5) return kTickMonths;
  if (d.year >= 1) return kTickDaysOfYears;
  if (d.month > 1) return kTickDaysOfMonths;
  if (d.month == 1) return kTickDaysOfOneMonth;
  if (d.day > 5) return kTickDays;
  if (d.day >= 1) return kTickSixHours;
  if (d.hour > 6) return kTickHours;
  if (d.hour >= 1) return kTickTenMinutes;
  if (d.minute > 5) return kTickMinutes;
  if (d.minute >= 1) return kTickTenSeconds;
  return kTickSeconds;
}

int TickLength(const CalendarTime& t, int tick_class) {
  switch (tick_class) {
    case kTickSeconds:
      return t.second == 0 ? 6 : (t.second % 10 == 0 ? 4 : 2);
    case kTickTenSeconds:
      if (t.minute % 10 == 0 && t.second == 0) return kTickMinutes;
      return t.second == 0 ? 4 : 2;
    case kTickMinutes:
      return t.minute == 0 ? 6 : (t.minute % 10 == 0 ? 4 : 2);
    case kTickTenMinutes:
      if (t.hour % 6 == 0 && t.minute == 0) return kTickMinutes;
      return t.minute == 0 ? 4 : 2;
    case kTickHours:
      return t.hour == 0 ? 6 : (t.hour % 6 == 0 ? 4 : 2);
    case kTickSixHours:
      if (t.day % 7 == 1 && t.hour == 0) return kTickMinutes;
      return t.hour == 0 ? 4 : 2;
    case kTickDays:
    case kTickDaysOfOneMonth:
      return t.day == 1 ? 6 : (t.day % 7 == 1 ? 4 : 2);
    case kTickDaysOfMonths:
      if (t.month == 1 && t.day == 1) return kTickMinutes;
      if (t.month % 3 == 1 && t.day == 1) return kTickSeconds;
      return t.day == 1 ? 2 : 0;
    case kTickDaysOfYears:
      if (t.year % 10 == 0 && t.month == 1 && t.day == 1) return kTickMinutes;
      if (t.month == 1 && t.day == 1) return kTickSeconds;
      return (t.month % 3 == 1 && t.day == 1) ? 2 : 0;
    case kTickMonths:
      if (t.year % 10 == 0 && t.month == 1) return kTickMinutes;
      return t.month == 1 ? 4 : 0;
    default:
      return 0;
  }
}

void StepBack(CalendarTime& t, int tick_class) {
  switch (tick_class) {
    case kTickSeconds:
      return Subtract(t, 1, 0, 0, 0);
    case kTickTenSeconds:
      return Subtract(t, 10, 0, 0, 0);
    case kTickMinutes:
      return Subtract(t, 0, 1, 0, 0);
    case kTickTenMinutes:
      return Subtract(t, 0, 10, 0, 0);
    case kTickHours:
      return Subtract(t, 0, 0, 1, 0);
    case kTickSixHours:
      return Subtract(t, 0, 0, 6, 0);
    case kTickMonths:
      // The length of the previous calendar month (December's before a January).
      return Subtract(t, 0, 0, 0, DaysInMonth(t.month - 1, t.year));
    default:
      return Subtract(t, 0, 0, 0, 1);
  }
}

double TimeFraction(const CalendarTime& t, const CalendarTime& a, const CalendarTime& b) {
  double f;
  if (b.year - a.year > 100) {
    f = (static_cast<double>(t.year) - a.year) / (static_cast<double>(b.year) - a.year);
  } else {
    // Ends with out-of-range fields may measure no span: keep the result finite.
    double span = DaysFrom(a, b);
    if (span == 0.0) return 0.0;
    f = DaysFrom(a, t) / span;
  }
  return std::isfinite(f) ? f : 0.0;
}

void SeparateEqualEnds(CalendarTime& t_min, CalendarTime& t_max) {
  if (CompareCalendar(t_min, t_max) != 0) return;
  if (t_max.second < 59) ++t_max.second;
  if (t_min.second > 0) --t_min.second;
}

void EmptyTimeAxisEnds(CalendarTime& t_min, CalendarTime& t_max) {
  t_min = CalendarTime{2000, 1, 1, 1, 1, 0, 0, 0};
  t_max = t_min;
  SeparateEqualEnds(t_min, t_max);
}
