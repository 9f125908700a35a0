// Value formatting: the texts of numbers and date-times as the remote device's
// format texts ask for them. Everything here runs on the user-interface thread
// and depends only on its arguments (and, for names, the locale chosen through
// platform/text/locale.h).
//
// Format texts come from the remote device. They are never handed to printf:
// the conversion is built from the style and the decimal places only.
//
// Numbers. The value raw x 10^e is converted by the style, then placed into the
// format text: the number replaces the two characters that begin at the first
// '%'; what stands before them is the prefix, what follows is the suffix
// (copied unchanged, further '%' included). Choices made here:
//   - a format text without '%' (the empty text included) shows the whole
//     text followed by the number: 'Temp ' gives 'Temp 21.5';
//   - a lone '%' as the last character is the placeholder: 'Load %' gives
//     'Load 50';
//   - a negative number of decimal places is taken as no precision at all,
//     as the C conversions take a negative precision: six digits for Fixed
//     and Exponent, six significant digits for General;
//   - a result longer than 1023 characters is cut to 1023;
//   - Trimmed never shows '-0': a negative value that rounds to zero at six
//     decimals shows '0', as zero does;
//   - a style code outside 1 to 4 is taken as Trimmed.
// The number itself uses '.' as decimal point whatever the C locale says.
//
// Date-times: tokens between '%' characters (see FormatDateTime). A token
// whose field is out of range adds nothing: month outside 1..12, weekday
// outside 0..6, day outside 1..days of the month (1..31 when the month is
// invalid), hour outside 0..23, minute or second outside 0..59. Every year
// 0..65535 is shown ('%yyyy%' pads to four digits). A token whose text does
// not fit the room left in the output adds nothing. Digits are ASCII. Month
// names take the form of a date with a day when the text holds %d% or %dd%
// (Russian '3 марта 2006'), the form of a month alone otherwise ('март 2006').
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/controls.h"
#include "model/matrix.h"

// Every output buffer holds this many UTF-16 characters, terminator included.
constexpr size_t kFormatBufferSize = 1024;
static_assert(kFormatBufferSize == kTextLabelBufferSize, "a text label fits the scratch");

enum class NumberStyle : uint8_t {
  Trimmed = 1,   // six decimals, trailing zeros and point removed
  Fixed = 2,     // exactly `decimal places` digits after the point
  Exponent = 3,  // exponential notation, `decimal places` digits after the point
  General = 4,   // shorter of both, `decimal places` significant digits
};

// The style of a two-bit field of a flag word (the field is style - 1).
constexpr NumberStyle NumberStyleFromField(uint32_t field) {
  return static_cast<NumberStyle>((field & 3) + 1);
}

// Formats raw x 10^scale_exponent (pow on doubles) into out (kFormatBufferSize
// characters, zero-terminated) and returns out.
char16_t* FormatNumber(char16_t* out, int32_t raw, NumberStyle style, std::u16string_view format,
                       int8_t decimal_places, int8_t scale_exponent);

// Formats value into out (kFormatBufferSize characters, zero-terminated) and
// returns out. The format text may lie in out itself.
char16_t* FormatReal(char16_t* out, double value, NumberStyle style, std::u16string_view format,
                     int8_t decimal_places);

// Expands the date-time tokens of format for value into out (kFormatBufferSize
// characters, zero-terminated) and returns out. Tokens: %yyyy% %yy% (year),
// %MMMM% %MMM% (month name, short name) %MM% %M% (month number), %dddd% %ddd%
// (weekday name from the weekday field alone), %dd% %d% (day of month), %hh%
// %h% (12-hour clock), %HH% %H% (24-hour clock), %mm% %m% (minute), %ss% %s%
// (second), %tt% (AM/PM designator) %t% (its first character). Doubled
// letters pad with a zero. Any other character, a lone '%' included, is copied
// while the output holds fewer than 1022 characters.
char16_t* FormatDateTime(char16_t* out, const DateTime& value, std::u16string_view format);

// The shared output buffer of row texts, table cells and chart labels
// (kFormatBufferSize characters). A result in it is valid until the next call
// that writes it. User-interface thread only.
char16_t* FormatScratch();

// Reads a decimal integer from the start of `text` as "%ld" does after its
// blanks: an optional sign, then digits; what follows is ignored. Saturates
// at the 64-bit limits. False when no digit follows the sign. Callers skip
// the blanks their fields allow first.
bool ScanLong(std::string_view text, int64_t* value);
bool ScanLong(std::u16string_view text, int64_t* value);
