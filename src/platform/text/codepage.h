// The system code page: the single-byte character set in which controls
// without CF_WIDE send their text. Converted one character at a time; tables
// are built once per code page with ICU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Selects the code page by its ICU name ("windows-1252" by default). False,
// leaving the previous one, when the name is unknown or not a single-byte set.
bool SetSystemCodePage(const std::string& name);
std::string GetSystemCodePage();

// One byte to its UTF-16 character (U+FFFD-free: an unmapped byte gives '?').
char16_t CodePageToChar(uint8_t byte);
// n bytes to n UTF-16 characters (a zero byte gives a zero character).
std::u16string CodePageToUtf16(const uint8_t* bytes, size_t n);
// One UTF-16 character to its byte; '?' when the code page lacks it.
uint8_t CharToCodePage(char16_t c);
// A UTF-16 text to bytes, one byte per character; a surrogate pair is one
// character and becomes one '?'.
std::string Utf16ToCodePage(const char16_t* text, size_t length);
// The same, appended to `out`.
void AppendUtf16AsCodePage(const char16_t* text, size_t length, std::string* out);
