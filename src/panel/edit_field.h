// Edit fields of the panel's dialogs that hold a decimal number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/ui.h"

// Reads an edit field's text as a decimal integer ("%ld" style: blanks, an
// optional sign, digits; the rest ignored); 0 when it holds no number.
// Clamped to 32 bits.
int32_t ReadEditNumber(Hwnd dialog, int item);
int32_t ParseDecimal(std::u16string_view text);

// The decimal text of a number.
std::u16string DecimalText(int32_t value);
