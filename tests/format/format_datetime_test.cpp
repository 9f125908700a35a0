#include <gtest/gtest.h>

#include <string>

#include "format/format.h"
#include "platform/text/locale.h"

namespace {

DateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second, int weekday) {
  DateTime value{};
  value.year = static_cast<uint16_t>(year);
  value.month = static_cast<int8_t>(month);
  value.day = static_cast<int8_t>(day);
  value.hour = static_cast<int8_t>(hour);
  value.minute = static_cast<int8_t>(minute);
  value.second = static_cast<int8_t>(second);
  value.weekday = static_cast<int8_t>(weekday);
  return value;
}

class FormatDateTimeTest : public testing::Test {
 protected:
  void SetUp() override { SetLocaleName("en_US"); }

  std::u16string Format(const DateTime& value, std::u16string_view format) {
    return FormatDateTime(out_, value, format);
  }

  char16_t out_[kFormatBufferSize];
};

// Friday 3 March 2006, 20:07:05: every field differs from its padded form.
const DateTime kEvening = MakeDateTime(2006, 3, 3, 20, 7, 5, 5);

TEST_F(FormatDateTimeTest, EveryToken) {
  const struct {
    const char16_t* format;
    const char16_t* expected;
  } cases[] = {
      {u"%yyyy%", u"2006"}, {u"%yy%", u"06"}, {u"%MMMM%", u"March"},  {u"%MMM%", u"Mar"},
      {u"%MM%", u"03"},     {u"%M%", u"3"},   {u"%dddd%", u"Friday"}, {u"%ddd%", u"Fri"},
      {u"%dd%", u"03"},     {u"%d%", u"3"},   {u"%hh%", u"08"},       {u"%h%", u"8"},
      {u"%HH%", u"20"},     {u"%H%", u"20"},  {u"%ss%", u"05"},       {u"%s%", u"5"},
      {u"%mm%", u"07"},     {u"%m%", u"7"},   {u"%tt%", u"PM"},       {u"%t%", u"P"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(kEvening, c.format), c.expected);
}

TEST_F(FormatDateTimeTest, TextsAroundAndBetweenTokens) {
  const DateTime morning = MakeDateTime(2006, 3, 3, 8, 30, 15, 5);
  const struct {
    DateTime value;
    const char16_t* format;
    const char16_t* expected;
  } cases[] = {
      {morning, u"%dd%/%MM%/%yyyy% %HH%:%mm%", u"03/03/2006 08:30"},
      {MakeDateTime(2006, 3, 6, 9, 5, 0, 1), u"%dddd% %h%:%mm% %tt%", u"Monday 9:05 AM"},
      {kEvening, u"%HH%%mm%%ss%", u"200705"},
      {kEvening, u"%M%-%m%", u"3-7"},
      {kEvening, u"", u""},
      {kEvening, u"no tokens here", u"no tokens here"},
      {kEvening, u"100%", u"100%"},
      {kEvening, u"%", u"%"},
      {kEvening, u"%%", u"%%"},
      {kEvening, u"%x% %Y% %yyy%", u"%x% %Y% %yyy%"},
      {kEvening, u"%%yyyy%", u"%2006"},
      {kEvening, u"%yyyy%%", u"2006%"},
      {kEvening, u"%HH", u"%HH"},
      {kEvening, u"\u65e5 %d%\u65e5", u"\u65e5 3\u65e5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.value, c.format), c.expected);
}

TEST_F(FormatDateTimeTest, WeekdayNamesComeFromTheWeekdayFieldAlone) {
  // 1 January 2005 was a Saturday; the value says Wednesday.
  EXPECT_EQ(Format(MakeDateTime(2005, 1, 1, 0, 0, 0, 3), u"%dddd% %ddd%"), u"Wednesday Wed");
  // A weekday without a date.
  EXPECT_EQ(Format(MakeDateTime(0, 0, 0, 0, 0, 0, 0), u"%dddd%"), u"Sunday");
  EXPECT_EQ(Format(MakeDateTime(0, 0, 0, 0, 0, 0, 6), u"%dddd%"), u"Saturday");
}

TEST_F(FormatDateTimeTest, TwelveHourClock) {
  const struct {
    int hour;
    const char16_t* expected;
  } cases[] = {{0, u"12 AM A"},  {1, u"1 AM A"},  {11, u"11 AM A"},
               {12, u"12 PM P"}, {13, u"1 PM P"}, {23, u"11 PM P"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Format(MakeDateTime(2006, 3, 3, c.hour, 0, 0, 5), u"%h% %tt% %t%"), c.expected);
  }
}

TEST_F(FormatDateTimeTest, YearsAreShownWhole) {
  EXPECT_EQ(Format(MakeDateTime(5, 1, 1, 0, 0, 0, 0), u"%yyyy% %yy%"), u"0005 05");
  EXPECT_EQ(Format(MakeDateTime(0, 1, 1, 0, 0, 0, 0), u"%yyyy% %yy%"), u"0000 00");
  EXPECT_EQ(Format(MakeDateTime(65535, 1, 1, 0, 0, 0, 0), u"%yyyy% %yy%"), u"65535 35");
}

// A token whose field is out of range adds nothing; the others still show.
TEST_F(FormatDateTimeTest, OutOfRangeFieldsAddNothing) {
  const char16_t* all =
      u"[%yyyy%|%MMMM%|%MMM%|%MM%|%M%|%dddd%|%ddd%|%dd%|%d%|%hh%|%h%|%HH%|%H%|"
      u"%mm%|%m%|%ss%|%s%|%tt%|%t%]";
  const struct {
    DateTime value;
    const char16_t* expected;
  } cases[] = {
      {MakeDateTime(2006, 0, 3, 20, 7, 5, 5),
       u"[2006|||||Friday|Fri|03|3|08|8|20|20|07|7|05|5|PM|P]"},
      {MakeDateTime(2006, 13, 32, 20, 7, 5, 5),
       u"[2006|||||Friday|Fri|||08|8|20|20|07|7|05|5|PM|P]"},
      {MakeDateTime(2006, 3, 0, 24, 60, 60, 7), u"[2006|March|Mar|03|3||||||||||||||]"},
      {MakeDateTime(2006, 3, 3, -1, -1, -1, -1), u"[2006|March|Mar|03|3|||03|3||||||||||]"},
      {MakeDateTime(2005, 2, 29, 20, 7, 5, 5),
       u"[2005|February|Feb|02|2|Friday|Fri|||08|8|20|20|07|7|05|5|PM|P]"},
      {MakeDateTime(2004, 2, 29, 20, 7, 5, 5),
       u"[2004|February|Feb|02|2|Friday|Fri|29|29|08|8|20|20|07|7|05|5|PM|P]"},
      {MakeDateTime(2006, 4, 31, 20, 7, 5, 5),
       u"[2006|April|Apr|04|4|Friday|Fri|||08|8|20|20|07|7|05|5|PM|P]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.value, all), c.expected);
}

// Literal characters stop at 1022; a token may take the last place, but only
// whole.
TEST_F(FormatDateTimeTest, OutputLimits) {
  const std::u16string full(1022, u'a');
  const struct {
    std::u16string format;
    std::u16string expected;
  } cases[] = {
      {std::u16string(3000, u'a'), full},
      {full + u"%M%", full + u"3"},
      {full + u"%M%%d%", full + u"3"},
      {full + u"%yyyy%", full},
      {std::u16string(1021, u'a') + u"%M%%d%", std::u16string(1021, u'a') + u"33"},
      {std::u16string(1020, u'a') + u"%MMMM%", std::u16string(1020, u'a')},
      {std::u16string(1018, u'a') + u"%MMMM%", std::u16string(1018, u'a') + u"March"},
  };
  for (const auto& c : cases) {
    std::u16string result = Format(kEvening, c.format);
    EXPECT_EQ(result, c.expected) << c.format.size();
    EXPECT_LE(result.size(), kFormatBufferSize - 1);
  }
}

TEST_F(FormatDateTimeTest, NamesFollowTheLocale) {
  SetLocaleName("de_DE");
  EXPECT_EQ(Format(kEvening, u"%dddd%, %d%. %MMMM% %yyyy%"), u"Freitag, 3. M\u00e4rz 2006");
  SetLocaleName("fr_FR");
  EXPECT_EQ(Format(kEvening, u"%dddd% %d% %MMMM%"), u"vendredi 3 mars");
  // Declined month names where the text shows the day.
  SetLocaleName("ru_RU");
  EXPECT_EQ(Format(kEvening, u"%d% %MMMM% %yyyy%"), u"3 \u043c\u0430\u0440\u0442\u0430 2006");
  EXPECT_EQ(Format(kEvening, u"%MMMM% %yyyy%"), u"\u043c\u0430\u0440\u0442 2006");
  EXPECT_EQ(Format(kEvening, u"%MMM% %dd%"), u"\u043c\u0430\u0440. 03");
}

TEST_F(FormatDateTimeTest, FormatTextInTheOutputBuffer) {
  std::u16string format = u"%HH%:%mm% on %dd%";
  std::copy(format.begin(), format.end(), out_);
  out_[format.size()] = 0;
  FormatDateTime(out_, kEvening, std::u16string_view(out_));
  EXPECT_EQ(std::u16string(out_), u"20:07 on 03");
}

}  // namespace
