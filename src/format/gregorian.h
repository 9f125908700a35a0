// Month lengths of the Gregorian calendar, shared by the date-time formatting,
// the date-time editor and the chart's calendar axis.
#pragma once

inline bool IsLeapYear(int year) {
  return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

// 28/29, 30 or 31; 31 for a month outside 1 to 12.
inline int DaysInMonth(int month, int year) {
  switch (month) {
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}
