// The presenters' keyboard characters that are handset keys.
#include "platform/present/present.h"

int HandsetKeyForChar(char32_t c) {
  if (c >= '0' && c <= '9') return kKey0 + int(c - '0');
  switch (c) {
    case '*':
      return kKeyStar;
    case '#':
      return kKeyHash;
    case '\r':
    case '\n':
      return kKeyAction;
    case 0x08:
    case 0x7F:
      return kKeyBack;
    case 0x1B:
      return kKeyEscape;
    default:
      return -1;
  }
}
