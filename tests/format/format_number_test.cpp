#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "format/format.h"

namespace {

std::string Narrow(const char16_t* text) {
  std::string narrow;
  for (; *text != 0; text++) narrow.push_back(*text < 128 ? static_cast<char>(*text) : '?');
  return narrow;
}

std::string Number(int32_t raw, int8_t exponent, NumberStyle style, int8_t places,
                   std::u16string_view format) {
  char16_t out[kFormatBufferSize];
  return Narrow(FormatNumber(out, raw, style, format, places, exponent));
}

struct NumberCase {
  int32_t raw;
  int8_t exponent;
  NumberStyle style;
  int8_t places;
  const char16_t* format;
  const char* expected;
};

constexpr NumberStyle kT = NumberStyle::Trimmed;
constexpr NumberStyle kF = NumberStyle::Fixed;
constexpr NumberStyle kE = NumberStyle::Exponent;
constexpr NumberStyle kG = NumberStyle::General;

TEST(FormatNumber, Cases) {
  const NumberCase cases[] = {
      // Scaling and Trimmed.
      {987, -2, kT, 0, u"%%", "9.87"},
      {5, 3, kT, 0, u"%%", "5000"},
      {0, 0, kT, 0, u"%%", "0"},
      {-5, 0, kT, 0, u"%%", "-5"},
      {1000, 0, kT, 0, u"%%", "1000"},
      {25, -1, kT, 0, u"%%", "2.5"},
      {-25, -2, kT, 0, u"%%", "-0.25"},
      {1, -7, kT, 0, u"%%", "0"},
      {-1, -7, kT, 0, u"%%", "0"},  // never '-0'
      {6, -7, kT, 0, u"%%", "0.000001"},
      {7, 0, kT, 9, u"%%", "7"},  // Trimmed ignores the decimal places
      // Fixed, Exponent, General.
      {123456, -3, kF, 2, u"%%", "123.46"},
      {5, 0, kF, 0, u"%%", "5"},
      {-1, -3, kF, 2, u"%%", "-0.00"},  // as the C conversion prints it
      {12345, 0, kE, 2, u"%%", "1.23e+04"},
      {1234567, 0, kG, 3, u"%%", "1.23e+06"},
      {1500, -3, kG, 4, u"%%", "1.5"},
      {1234567, 0, kG, 0, u"%%", "1e+06"},
      // Negative decimal places: no precision, as C takes a negative one.
      {25, -1, kF, -1, u"%%", "2.500000"},
      {25, -1, kE, -3, u"%%", "2.500000e+00"},
      {1234567, 0, kG, -128, u"%%", "1.23457e+06"},
      // Styles outside 1..4 behave as Trimmed.
      {25, -1, static_cast<NumberStyle>(0), 3, u"%%", "2.5"},
      {25, -1, static_cast<NumberStyle>(9), 3, u"%%", "2.5"},
      // Prefix and suffix around the first '%'.
      {215, -1, kF, 1, u"Temp %% C", "Temp 21.5 C"},
      {5, 0, kT, 0, u"%% %", "5 %"},
      {5, 0, kT, 0, u"Speed: %%", "Speed: 5"},
      {5, 0, kT, 0, u"%d items", "5 items"},
      {5, 0, kT, 0, u"%% of 100%% %s", "5 of 100%% %s"},
      // No complete placeholder.
      {5, 0, kT, 0, u"", "5"},
      {5, 0, kT, 0, u"Temp ", "Temp 5"},
      {50, 0, kT, 0, u"Load %", "Load 50"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(Number(c.raw, c.exponent, c.style, c.places, c.format), c.expected)
        << "raw " << c.raw << " e " << int(c.exponent) << " style " << int(c.style) << " places "
        << int(c.places) << " format '" << Narrow(c.format) << "'";
  }
}

// The conversions must match the C library's "%.Nf", "%.Ne" and "%.Ng".
TEST(FormatReal, MatchesCConversions) {
  const double values[] = {0.0,        -0.0,        0.5,       1.5,       2.5,
                           -2.5,       0.125,       1.0 / 3.0, 2.0 / 3.0, 9.995,
                           123456.789, -987.654321, 1e-300,    4.9e-324,  1e-5,
                           99999.95,   1e15,        1e22,      1.7e308,   -2147483648.0};
  const struct {
    NumberStyle style;
    const char* conversion;
  } styles[] = {{kF, "%.*f"}, {kE, "%.*e"}, {kG, "%.*g"}};
  char16_t out[kFormatBufferSize];
  char expected[kFormatBufferSize];
  for (const auto& s : styles) {
    for (double value : values) {
      for (int places : {0, 1, 2, 3, 6, 10, 17, 40, 127}) {
        std::snprintf(expected, sizeof expected, s.conversion, places, value);
        FormatReal(out, value, s.style, u"%%", static_cast<int8_t>(places));
        ASSERT_EQ(Narrow(out), expected) << s.conversion << " " << places << " " << value;
      }
    }
  }
  // Raw values over the whole exponent range, as FormatNumber scales them.
  for (int exponent = -128; exponent <= 127; exponent += 5) {
    for (int32_t raw : {1, -7, 215, 123456, INT32_MAX, INT32_MIN}) {
      double value = raw * std::pow(10.0, exponent);
      for (const auto& s : styles) {
        std::snprintf(expected, sizeof expected, s.conversion, 4, value);
        FormatNumber(out, raw, s.style, u"%%", 4, static_cast<int8_t>(exponent));
        ASSERT_EQ(Narrow(out), expected) << s.conversion << " " << raw << "e" << exponent;
      }
    }
  }
}

TEST(FormatReal, TrimmedOfSpecialValues) {
  char16_t out[kFormatBufferSize];
  EXPECT_EQ(Narrow(FormatReal(out, -0.0, kT, u"%%", 0)), "0");
  EXPECT_EQ(Narrow(FormatReal(out, INFINITY, kT, u"%%", 0)), "inf");
  EXPECT_EQ(Narrow(FormatReal(out, 1e20, kT, u"%%", 0)), "100000000000000000000");
  EXPECT_EQ(Narrow(FormatReal(out, -DBL_MAX, kT, u"%%", 0)).size(), 310u);
}

TEST(FormatReal, ResultIsCutTo1023Characters) {
  char16_t out[kFormatBufferSize + 8];
  std::fill(std::begin(out), std::end(out), u'#');
  std::u16string long_suffix = u"%%" + std::u16string(2000, u'x');
  FormatReal(out, 12.5, kT, long_suffix, 0);
  std::u16string result(out);
  ASSERT_EQ(result.size(), kFormatBufferSize - 1);
  EXPECT_EQ(result.substr(0, 5), u"12.5x");
  EXPECT_EQ(out[kFormatBufferSize], u'#');  // nothing written past the buffer

  std::u16string long_prefix(1500, u'p');
  long_prefix += u"%%";
  EXPECT_EQ(std::u16string(FormatReal(out, 1, kT, long_prefix, 0)), std::u16string(1023, u'p'));

  // A prefix that leaves room for part of the number only.
  std::u16string near_full = std::u16string(1020, u'p') + u"%%!";
  EXPECT_EQ(std::u16string(FormatReal(out, 123456, kT, near_full, 0)),
            std::u16string(1020, u'p') + u"123");
}

TEST(FormatReal, FormatTextInTheOutputBuffer) {
  char16_t* scratch = FormatScratch();
  std::u16string format = u"Temp %% C";
  std::copy(format.begin(), format.end(), scratch);
  scratch[format.size()] = 0;
  FormatReal(scratch, 21.5, kF, std::u16string_view(scratch), 1);
  EXPECT_EQ(Narrow(scratch), "Temp 21.5 C");
}

TEST(FormatReal, WideTextAroundTheNumber) {
  char16_t out[kFormatBufferSize];
  EXPECT_EQ(std::u16string(FormatReal(out, 20, kT, u"\u00b0%%\u2103 \U0001F600", 0)),
            u"\u00b020\u2103 \U0001F600");
}

TEST(NumberStyleFromField, FieldPlusOne) {
  EXPECT_EQ(NumberStyleFromField(0), kT);
  EXPECT_EQ(NumberStyleFromField(1), kF);
  EXPECT_EQ(NumberStyleFromField(2), kE);
  EXPECT_EQ(NumberStyleFromField(3), kG);
  EXPECT_EQ(NumberStyleFromField(7), kG);  // only two bits count
}

}  // namespace
