#include "platform/sys/fill_text.h"

std::u16string FillText(std::u16string_view pattern,
                        std::initializer_list<std::u16string_view> values) {
  std::u16string out;
  const std::u16string_view* next = values.begin();
  size_t at = 0;
  for (;;) {
    size_t mark = pattern.find(u"%s", at);
    out.append(pattern.substr(at, mark == std::u16string_view::npos ? mark : mark - at));
    if (mark == std::u16string_view::npos) return out;
    if (next != values.end()) out.append(*next++);
    at = mark + 2;
  }
}
