// UTF-8 <-> UTF-16 conversion for text that the system hands over in UTF-8
// (command line, device file, Bluetooth names). Invalid input becomes U+FFFD.
// Also the code points of UTF-16 text, for drawing and measuring it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// The code point of UTF-16 `text` at `i` (which must be inside the text),
// moving `i` past it: past both halves of a surrogate pair, past one unit
// otherwise. A lone surrogate stands for itself.
char32_t NextCodePoint(std::u16string_view text, size_t& i);
