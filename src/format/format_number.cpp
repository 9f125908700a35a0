// Number texts: the C conversions f, e and g of a double, placed into the
// remote device's format text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "format/format.h"

namespace {

// The number alone: "%lf" prints at most 309 integer digits and 127 decimals
// here, far below this size.
constexpr size_t kNumberBufferSize = 1024;
constexpr int kDefaultPrecision = 6;

char16_t g_scratch[kFormatBufferSize];

// Prints value as the style's C conversion would in the C locale and returns
// the length. to_chars is locale-independent and never reads a format text.
size_t PrintNumber(char* number, double value, NumberStyle style, int decimal_places) {
  int precision = decimal_places < 0 ? kDefaultPrecision : decimal_places;
  std::chars_format conversion;
  switch (style) {
    case NumberStyle::Fixed:
      conversion = std::chars_format::fixed;
      break;
    case NumberStyle::Exponent:
      conversion = std::chars_format::scientific;
      break;
    case NumberStyle::General:
      conversion = std::chars_format::general;
      break;
    default:  // Trimmed
      conversion = std::chars_format::fixed;
      precision = kDefaultPrecision;
      break;
  }
  std::to_chars_result result =
      std::to_chars(number, number + kNumberBufferSize, value, conversion, precision);
  if (result.ec != std::errc()) return 0;
  return static_cast<size_t>(result.ptr - number);
}

// Removes the trailing decimal zeros and then a trailing point. "%lf" always
// prints a point and six decimals, so only decimals go.
size_t TrimNumber(const char* number, size_t length) {
  while (length > 1 && number[length - 1] == '0') length--;
  if (length > 0 && number[length - 1] == '.') length--;
  return length;
}

bool IsKnownStyle(NumberStyle style) {
  return style >= NumberStyle::Trimmed && style <= NumberStyle::General;
}

}  // namespace

char16_t* FormatReal(char16_t* out, double value, NumberStyle style, std::u16string_view format,
                     int8_t decimal_places) {
  if (!IsKnownStyle(style)) style = NumberStyle::Trimmed;

  char number_buffer[kNumberBufferSize];
  const char* number = number_buffer;
  size_t number_length;
  const bool whole =
      style == NumberStyle::Trimmed && value == std::trunc(value) && std::fabs(value) < 1e15;
  if (whole) {
    // A whole number: its digits are what printing six decimals and trimming
    // them gives (and 0 for either zero).
    auto digits = static_cast<int64_t>(value);
    number_length = static_cast<size_t>(
        std::to_chars(number_buffer, number_buffer + kNumberBufferSize, digits).ptr -
        number_buffer);
  } else {
    number_length = PrintNumber(number_buffer, value, style, decimal_places);
  }
  if (style == NumberStyle::Trimmed && !whole) {
    number_length = TrimNumber(number_buffer, number_length);
    // A value that rounds to zero shows '0' whatever its sign.
    if (number_length == 2 && number[0] == '-' && number[1] == '0') {
      number++;
      number_length = 1;
    }
  }

  // Prefix and suffix around the placeholder; without one, the whole text and
  // then the number.
  size_t placeholder = format.find(u'%');
  std::u16string_view prefix = format.substr(0, placeholder);
  std::u16string_view suffix;
  if (placeholder != std::u16string_view::npos && format.size() - placeholder > 2) {
    suffix = format.substr(placeholder + 2);
  }

  // Built apart from out, since the format text may lie in out.
  char16_t text[kFormatBufferSize];
  constexpr size_t kLimit = kFormatBufferSize - 1;
  size_t length = std::min(prefix.size(), kLimit);
  std::copy_n(prefix.data(), length, text);
  for (size_t i = 0; i < number_length && length < kLimit; i++) {
    text[length++] = static_cast<char16_t>(static_cast<unsigned char>(number[i]));
  }
  size_t suffix_length = std::min(suffix.size(), kLimit - length);
  std::copy_n(suffix.data(), suffix_length, text + length);
  length += suffix_length;
  text[length] = 0;
  std::copy_n(text, length + 1, out);
  return out;
}

char16_t* FormatNumber(char16_t* out, int32_t raw, NumberStyle style, std::u16string_view format,
                       int8_t decimal_places, int8_t scale_exponent) {
  if (scale_exponent == 0) return FormatReal(out, raw, style, format, decimal_places);
  double value = static_cast<double>(raw) * std::pow(10.0, static_cast<double>(scale_exponent));
  return FormatReal(out, value, style, format, decimal_places);
}

char16_t* FormatScratch() {
  return g_scratch;
}

namespace {

template <typename Char>
bool ScanLongOf(std::basic_string_view<Char> text, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  uint64_t magnitude = 0;
  const uint64_t cap = uint64_t{1} << 63;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude > cap / 10 ? cap : std::min(cap, magnitude * 10 + (text[i] - '0'));
  }
  if (negative) {
    *value =
        magnitude >= cap ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    *value =
        magnitude >= cap ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  }
  return true;
}

}  // namespace

bool ScanLong(std::string_view text, int64_t* value) {
  return ScanLongOf(text, value);
}

bool ScanLong(std::u16string_view text, int64_t* value) {
  return ScanLongOf(text, value);
}
