#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/text/locale.h"

namespace {

struct LocaleCase {
  const char* name;
  const char16_t* march;
  const char16_t* short_march;
  const char16_t* monday;
  const char16_t* short_saturday;
};

TEST(LocaleNames, FromTheChosenLocale) {
  const LocaleCase cases[] = {
      {"en_US", u"March", u"Mar", u"Monday", u"Sat"},
      {"en-GB", u"March", u"Mar", u"Monday", u"Sat"},
      {"de_DE", u"M\u00e4rz", u"M\u00e4r", u"Montag", u"Sa."},
      {"fr", u"mars", u"mars", u"lundi", u"sam."},
  };
  for (const LocaleCase& c : cases) {
    SetLocaleName(c.name);
    const LocaleNames& names = CurrentLocaleNames();
    EXPECT_EQ(names.months[2], c.march) << c.name;
    EXPECT_EQ(names.short_months[2], c.short_march) << c.name;
    EXPECT_EQ(names.weekdays[1], c.monday) << c.name;
    EXPECT_EQ(names.short_weekdays[6], c.short_saturday) << c.name;
  }
  SetLocaleName("de_DE");
  EXPECT_EQ(CurrentLocaleNames().short_months_with_day[2], u"M\u00e4rz");
  SetLocaleName("ru_RU");
  EXPECT_EQ(CurrentLocaleNames().months[0], u"\u044f\u043d\u0432\u0430\u0440\u044c");
  EXPECT_EQ(CurrentLocaleNames().months_with_day[0], u"\u044f\u043d\u0432\u0430\u0440\u044f");
  SetLocaleName("en_US");
  const LocaleNames& english = CurrentLocaleNames();
  EXPECT_EQ(english.months[0], u"January");
  EXPECT_EQ(english.months[11], u"December");
  EXPECT_EQ(english.weekdays[0], u"Sunday");
  EXPECT_EQ(english.am, u"AM");
  EXPECT_EQ(english.pm, u"PM");
}

TEST(LocaleNames, ReferencesStayValidAcrossChanges) {
  SetLocaleName("en_US");
  const LocaleNames& english = CurrentLocaleNames();
  SetLocaleName("de_DE");
  SetLocaleName("en_US");
  EXPECT_EQ(&CurrentLocaleNames(), &english);
  EXPECT_EQ(english.months[4], u"May");
}

// Without any system locale, and for names ICU knows nothing of, the names
// are English. Run in a fresh process, since ICU reads the environment once.
TEST(LocaleNamesDeathTest, EnglishWithoutSystemLocale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
  auto english = [](const char* name) {
    SetLocaleName(name);
    const LocaleNames& names = CurrentLocaleNames();
    return names.months[2] == u"March" && names.weekdays[3] == u"Wednesday" && names.pm == u"PM";
  };
  EXPECT_EXIT(std::exit(english("") && english("C") && english("zz_QQ") ? 0 : 1),
              testing::ExitedWithCode(0), "");
}

}  // namespace
