// User-visible texts of the control editors: the labels of the date-time and
// password dialogs and the password messages.
#pragma once

// Date-time editor labels.
constexpr char16_t kTextHour[] = u"Hour";
constexpr char16_t kTextMinute[] = u"Min";
constexpr char16_t kTextSecond[] = u"Sec";
constexpr char16_t kTextDate[] = u"Date";
constexpr char16_t kTextMonth[] = u"Month";
constexpr char16_t kTextYear[] = u"Year";
constexpr char16_t kTextWeekday[] = u"Weekday";
// The weekday picture of the weekday list's entries.
constexpr char16_t kTextWeekdayFormat[] = u"%dddd%";

// Password dialogs.
constexpr char16_t kTextEnterPassword[] = u"Enter password";
constexpr char16_t kTextOldPassword[] = u"Old password";
constexpr char16_t kTextNewPassword[] = u"New password";
constexpr char16_t kTextNewPasswordAgain[] = u"New password again";
constexpr char16_t kTextPasswordsDiffer[] = u"The new passwords are not the same.";
constexpr char16_t kTextPasswordInvalid[] = u"New password not valid.";

// Number editor: the limits under the field (the minimum, the maximum and the
// unit), a typed number that the device would hold otherwise (as typed, as it
// would be held, and why), and a text that is no number.
constexpr char16_t kTextNumberRange[] = u"%s \u2013 %s";
constexpr char16_t kTextNumberAtLeast[] = u"\u2265 %s";
constexpr char16_t kTextNumberAtMost[] = u"\u2264 %s";
constexpr char16_t kTextNumberChanged[] = u"%s \u2192 %s, %s";
constexpr char16_t kTextNumberMaximum[] = u"the maximum";
constexpr char16_t kTextNumberMinimum[] = u"the minimum";
constexpr char16_t kTextNumberPrecision[] = u"the device's precision";
constexpr char16_t kTextNotANumber[] = u"Not a number: only digits, one '.' and a leading '-'.";
