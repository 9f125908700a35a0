// JSON text made by hand, for the screen state's JSON (headless dumps, the
// web page): strings from UTF-16 with the escapes JSON needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Appends `text` as a JSON string (quoted, UTF-8).
void JsonString(std::string& out, std::u16string_view text);
// Appends "key": .
void JsonKey(std::string& out, const char* key);
void JsonBool(std::string& out, bool value);

// The name of a message box's icon ("stop", "question", "exclamation",
// "information"), or "" for none.
const char* MessageBoxIconName(uint32_t flags);
