// Date-time texts: the remote device's format text with its '%' tokens
// expanded for one DateTime value.
#include <algorithm>
#include <string_view>

#include "format/format.h"
#include "format/gregorian.h"
#include "platform/text/locale.h"

namespace {

enum class Token {
  Year4,
  Year2,
  MonthName,
  MonthShort,
  Month2,
  Month1,
  WeekdayName,
  WeekdayShort,
  Day2,
  Day1,
  Hour12Pad,
  Hour12,
  Hour24Pad,
  Hour24,
  Second2,
  Second1,
  Minute2,
  Minute1,
  AmPm,
  AmPmFirst,
};

struct TokenText {
  std::u16string_view text;
  Token token;
};

// Every token starts and ends with '%', so none is a prefix of another and
// the order does not matter.
constexpr TokenText kTokens[] = {
    {u"%yyyy%", Token::Year4},       {u"%yy%", Token::Year2},         {u"%MMMM%", Token::MonthName},
    {u"%MMM%", Token::MonthShort},   {u"%MM%", Token::Month2},        {u"%M%", Token::Month1},
    {u"%dddd%", Token::WeekdayName}, {u"%ddd%", Token::WeekdayShort}, {u"%dd%", Token::Day2},
    {u"%d%", Token::Day1},           {u"%hh%", Token::Hour12Pad},     {u"%h%", Token::Hour12},
    {u"%HH%", Token::Hour24Pad},     {u"%H%", Token::Hour24},         {u"%ss%", Token::Second2},
    {u"%s%", Token::Second1},        {u"%mm%", Token::Minute2},       {u"%m%", Token::Minute1},
    {u"%tt%", Token::AmPm},          {u"%t%", Token::AmPmFirst},
};

// A token's text: at most five digits or one locale name.
struct Piece {
  char16_t digits[8];
  std::u16string_view text;
};

bool ValidMonth(const DateTime& value) {
  return value.month >= 1 && value.month <= 12;
}
bool ValidHour(const DateTime& value) {
  return value.hour >= 0 && value.hour <= 23;
}

bool ValidDay(const DateTime& value) {
  return value.day >= 1 && value.day <= DaysInMonth(value.month, value.year);
}

// Digits of number (0..65535), at least min_digits of them.
void SetNumber(Piece* piece, int number, int min_digits) {
  char16_t reversed[8];
  int count = 0;
  do {
    reversed[count++] = static_cast<char16_t>(u'0' + number % 10);
    number /= 10;
  } while (number > 0 && count < 8);
  while (count < min_digits) reversed[count++] = u'0';
  for (int i = 0; i < count; i++) piece->digits[i] = reversed[count - 1 - i];
  piece->text = std::u16string_view(piece->digits, static_cast<size_t>(count));
}

// The first character of text, both halves of a surrogate pair included.
std::u16string_view FirstCharacter(std::u16string_view text) {
  bool pair = text.size() >= 2 && (text[0] & 0xFC00) == 0xD800 && (text[1] & 0xFC00) == 0xDC00;
  return text.substr(0, pair ? 2 : 1);
}

// True when the format text shows the day of the month, which asks for the
// month names of a date with a day.
bool ShowsDay(std::u16string_view format) {
  return format.find(u"%d%") != std::u16string_view::npos ||
         format.find(u"%dd%") != std::u16string_view::npos;
}

// False when the token's field is out of range: the token then adds nothing.
bool TokenPiece(Token token, const DateTime& value, const LocaleNames& names, bool with_day,
                Piece* piece) {
  int hour12 = value.hour % 12 == 0 ? 12 : value.hour % 12;
  switch (token) {
    case Token::Year4:
      SetNumber(piece, value.year, 4);
      return true;
    case Token::Year2:
      SetNumber(piece, value.year % 100, 2);
      return true;
    case Token::MonthName:
      if (!ValidMonth(value)) return false;
      piece->text = (with_day ? names.months_with_day : names.months)[value.month - 1];
      return true;
    case Token::MonthShort:
      if (!ValidMonth(value)) return false;
      piece->text = (with_day ? names.short_months_with_day : names.short_months)[value.month - 1];
      return true;
    case Token::Month2:
    case Token::Month1:
      if (!ValidMonth(value)) return false;
      SetNumber(piece, value.month, token == Token::Month2 ? 2 : 1);
      return true;
    case Token::WeekdayName:
    case Token::WeekdayShort:
      if (value.weekday < 0 || value.weekday > 6) return false;
      piece->text = token == Token::WeekdayName ? names.weekdays[value.weekday]
                                                : names.short_weekdays[value.weekday];
      return true;
    case Token::Day2:
    case Token::Day1:
      if (!ValidDay(value)) return false;
      SetNumber(piece, value.day, token == Token::Day2 ? 2 : 1);
      return true;
    case Token::Hour12Pad:
    case Token::Hour12:
      if (!ValidHour(value)) return false;
      SetNumber(piece, hour12, token == Token::Hour12Pad ? 2 : 1);
      return true;
    case Token::Hour24Pad:
    case Token::Hour24:
      if (!ValidHour(value)) return false;
      SetNumber(piece, value.hour, token == Token::Hour24Pad ? 2 : 1);
      return true;
    case Token::Second2:
    case Token::Second1:
      if (value.second < 0 || value.second > 59) return false;
      SetNumber(piece, value.second, token == Token::Second2 ? 2 : 1);
      return true;
    case Token::Minute2:
    case Token::Minute1:
      if (value.minute < 0 || value.minute > 59) return false;
      SetNumber(piece, value.minute, token == Token::Minute2 ? 2 : 1);
      return true;
    case Token::AmPm:
    case Token::AmPmFirst: {
      if (!ValidHour(value)) return false;
      std::u16string_view designator = value.hour < 12 ? names.am : names.pm;
      piece->text = token == Token::AmPm ? designator : FirstCharacter(designator);
      return true;
    }
  }
  return false;
}

const TokenText* MatchToken(std::u16string_view rest) {
  if (rest.empty() || rest[0] != u'%') return nullptr;
  for (const TokenText& token : kTokens) {
    if (rest.substr(0, token.text.size()) == token.text) return &token;
  }
  return nullptr;
}

}  // namespace

char16_t* FormatDateTime(char16_t* out, const DateTime& value, std::u16string_view format) {
  const LocaleNames& names = CurrentLocaleNames();
  bool with_day = ShowsDay(format);
  // Built apart from out, since the format text may lie in out.
  char16_t text[kFormatBufferSize];
  size_t length = 0;
  size_t at = 0;
  while (at < format.size()) {
    const TokenText* token = MatchToken(format.substr(at));
    if (token == nullptr) {
      // Literal characters stop at 1022, leaving the last place to a token.
      if (length < kFormatBufferSize - 2) text[length++] = format[at];
      at++;
      continue;
    }
    Piece piece;
    if (TokenPiece(token->token, value, names, with_day, &piece) &&
        piece.text.size() <= kFormatBufferSize - 1 - length) {
      std::copy_n(piece.text.data(), piece.text.size(), text + length);
      length += piece.text.size();
    }
    at += token->text.size();
  }
  text[length] = 0;
  std::copy_n(text, length + 1, out);
  return out;
}
