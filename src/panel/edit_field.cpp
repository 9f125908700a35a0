// Decimal numbers in edit fields.
#include "panel/edit_field.h"

#include <algorithm>
#include <limits>

#include "format/format.h"

int32_t ParseDecimal(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  int64_t value = 0;
  if (!ScanLong(text.substr(i), &value)) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t ReadEditNumber(Hwnd dialog, int item) {
  return ParseDecimal(GetItemText(dialog, item));
}

std::u16string DecimalText(int32_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}
