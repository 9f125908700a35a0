// UTF-8 <-> UTF-16 conversion for text that the system hands over in UTF-8
// (command line, device file, Bluetooth names). Invalid input becomes U+FFFD.
#pragma once

#include <string>

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
