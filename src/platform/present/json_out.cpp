#include "platform/present/json_out.h"

#include <cstdio>

#include "platform/sys/utf8.h"
#include "platform/ui/ui.h"

void JsonString(std::string& out, std::u16string_view text) {
  out += '"';
  for (unsigned char c : Utf16ToUtf8(std::u16string(text))) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
}

void JsonKey(std::string& out, const char* key) {
  out += '"';
  out += key;
  out += "\":";
}

void JsonBool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

const char* MessageBoxIconName(uint32_t flags) {
  switch (flags & 0xF0) {
    case MB_ICONSTOP:
      return "stop";
    case MB_ICONQUESTION:
      return "question";
    case MB_ICONEXCLAMATION:
      return "exclamation";
    case MB_ICONINFORMATION:
      return "information";
    default:
      return "";
  }
}
