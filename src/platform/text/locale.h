// Locale names for date-time texts: month and weekday names and the AM/PM
// designator, from ICU's data for the chosen locale. Only this unit includes
// ICU for them. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

// Month names come in two forms: alone ("%MMMM% %yyyy%") and in a date that
// shows the day, where some languages decline them (Russian "3 марта" but
// "март 2006").
struct LocaleNames {
  std::u16string months[12];  // January first
  std::u16string short_months[12];
  std::u16string months_with_day[12];
  std::u16string short_months_with_day[12];
  std::u16string weekdays[7];  // Sunday first
  std::u16string short_weekdays[7];
  std::u16string am;
  std::u16string pm;
};

// Chooses the locale by its name ("de_DE", "fr", "en-GB"); an empty name
// chooses the default locale of the environment (LC_ALL, LC_MESSAGES, LANG).
// A name ICU has no data for, or an environment without any locale, gives
// English names. Meant for start-up (the --locale option) and tests.
void SetLocaleName(std::string_view name);
// True when the locale has month and day names of its own (SetLocaleName
// would not fall back to English for it).
bool IsKnownLocale(std::string_view name);

// The names of the chosen locale, loaded on first use. The reference stays
// valid for the whole run, even after SetLocaleName.
const LocaleNames& CurrentLocaleNames();
