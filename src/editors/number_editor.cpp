// The number editor: the formatted value read-only, or the bare number that
// the user retypes on the keypad, converted back to the raw value.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "editors/editor_frame.h"
#include "editors/editors.h"
#include "format/format.h"
#include "protocol/protocol.h"
#include "resources/dialogs_editors.h"

namespace {

// The field's text is read into 1024 characters.
constexpr size_t kNumberTextCapacity = 1024;
// The editable field shows the bare number, no words around it.
constexpr char16_t kBareNumberFormat[] = u"%%";

struct NumberEditor {
  EditorFrame frame;
  Session* session = nullptr;  // the panel\'s, whose control this is
  uint32_t id = 0;
  uint32_t flags = 0;
  NumberInfo info{};
  std::u16string format;
  std::u16string title;
  bool editable = false;
};

int32_t Saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);  // truncates toward zero
}

int32_t Saturate(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// The text with the keypad's symbols mapped and narrowed to ASCII (anything
// else stops the number anyway); leading blanks are skipped as the C
// conversions skip them. False when nothing but blanks is left.
bool PrepareNumberText(std::u16string_view text, std::string* out) {
  size_t start = 0;
  while (start < text.size() &&
         (text[start] == u' ' || (text[start] >= u'\t' && text[start] <= u'\r')))
    ++start;
  out->clear();
  for (size_t i = start; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'*') c = u'.';
    if (c == u'#') c = u'-';
    out->push_back(c < 0x80 ? static_cast<char>(c) : '\x7f');
  }
  return !out->empty();
}

// "%lf" from the start of `text`: an optional sign, then what from_chars
// reads as a decimal floating-point number.
bool ReadDouble(const std::string& text, double* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) return false;
  double magnitude = 0;
  const char* first = text.data() + i;
  auto [end, error] = std::from_chars(first, text.data() + text.size(), magnitude);
  if (end == first) return false;
  if (error == std::errc::result_out_of_range) {
    // Beyond a double: a negative exponent made it too small, else too large.
    std::string_view number(first, static_cast<size_t>(end - first));
    size_t exponent = number.find_first_of("eE");
    bool tiny = exponent != std::string_view::npos && exponent + 1 < number.size() &&
                number[exponent + 1] == '-';
    magnitude = tiny ? 0.0 : HUGE_VAL;
  }
  *value = negative ? -magnitude : magnitude;
  return true;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number at the start of `text` (sign, digits, point, digits, an
// exponent as "%lf" reads them) multiplied by 10^shift, truncated toward zero
// and saturated at 64 bits. The digits are scaled as text, by moving the
// decimal point, so "0.29" at a shift of 2 is exactly 29. False when the
// text does not begin with a decimal number.
bool ReadShiftedDecimal(const std::string& text, int shift, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;  // significant digits, leading zeros dropped
  int64_t point = 0;   // digits of `digits` before the decimal point
  bool any = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    any = true;
    if (digits.empty() && text[i] == '0') continue;
    digits.push_back(text[i]);
    ++point;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i) {
      any = true;
      if (digits.empty() && text[i] == '0') {
        --point;
        continue;
      }
      digits.push_back(text[i]);
    }
  }
  if (!any) return false;
  // An exponent counts only when digits follow it, as "%lf" takes it.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    bool minus = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) minus = text[j++] == '-';
    if (j < text.size() && IsDigit(text[j])) {
      int64_t exponent = 0;
      for (; j < text.size() && IsDigit(text[j]); ++j) {
        exponent = std::min<int64_t>(exponent * 10 + (text[j] - '0'), 100000);
      }
      point += minus ? -exponent : exponent;
    }
  }
  // The integer part: the first point + shift digits, zeros after the last.
  int64_t whole = point + shift;
  uint64_t magnitude = 0;
  const uint64_t cap = uint64_t{1} << 63;
  for (int64_t k = 0; !digits.empty() && k < whole && magnitude < cap; ++k) {
    int digit = k < static_cast<int64_t>(digits.size()) ? digits[static_cast<size_t>(k)] - '0' : 0;
    magnitude = magnitude > (cap - digit) / 10 ? cap : magnitude * 10 + digit;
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

void ShowNumber(const NumberEditor& editor) {
  int32_t raw = 0;
  uint32_t size = sizeof raw;
  ReadControlValue(editor.session->controls, editor.id, &raw, &size);
  char16_t text[kFormatBufferSize];
  if (editor.editable) {
    FormatNumber(text, raw, NumberStyle::Trimmed, kBareNumberFormat, 0, editor.info.scale);
  } else {
    NumberStyle style =
        NumberStyleFromField((editor.flags & CF_NUMBER_STYLE_MASK) >> CF_NUMBER_STYLE_SHIFT);
    FormatNumber(text, raw, style, editor.format, editor.info.decimals, editor.info.scale);
  }
  Hwnd dialog = editor.frame.dialog;
  SetItemText(dialog, kItemEditorValue, text);
  if (editor.editable) SetEditSelection(dialog, kItemEditorValue, 0, -1);
}

// The limits in the field's own form, for views that show them beside it.
void ShowNumberBounds(const NumberEditor& editor, Hwnd dialog) {
  auto bound = [&editor](uint32_t flag, int32_t raw) {
    if (!(editor.flags & flag)) return std::u16string();
    char16_t text[kFormatBufferSize];
    FormatNumber(text, raw, NumberStyle::Trimmed, kBareNumberFormat, 0, editor.info.scale);
    return std::u16string(text);
  };
  SetEditBounds(dialog, kItemEditorValue, bound(CF_MINIMUM, editor.info.minimum),
                bound(CF_MAXIMUM, editor.info.maximum));
}

void CommitNumber(const NumberEditor& editor) {
  std::u16string text = ReadFieldText(editor.frame.dialog, kItemEditorValue, kNumberTextCapacity);
  int32_t raw = 0;
  if (!ConvertNumberText(text, editor.info.scale, editor.flags, editor.info, &raw)) return;
  WriteControlValue(editor.session->controls, editor.id, &raw, sizeof raw);
  SendEditorChanges(*editor.session);
}

}  // namespace

bool ConvertNumberText(std::u16string_view text, int8_t scale, uint32_t flags,
                       const NumberInfo& info, int32_t* raw) {
  std::string narrow;
  int32_t value = 0;
  if (PrepareNumberText(text, &narrow)) {
    if (scale < 0) {
      int64_t number = 0;
      double other = 0;
      if (ReadShiftedDecimal(narrow, -scale, &number)) {
        value = Saturate(number);
      } else if (ReadDouble(narrow, &other)) {
        value = Saturate(other / std::pow(10.0, scale));  // "inf", "nan"
      } else {
        return false;
      }
    } else {
      int64_t number = 0;
      if (!ScanLong(narrow, &number)) return false;
      // 10^19 and beyond exceed every 64-bit number: the quotient is 0.
      int64_t divisor = 1;
      for (int i = 0; i < scale && divisor != 0; ++i) {
        divisor = divisor > std::numeric_limits<int64_t>::max() / 10 ? 0 : divisor * 10;
      }
      value = divisor == 0 ? 0 : Saturate(number / divisor);
    }
  }
  if ((flags & CF_MINIMUM) && value < info.minimum) value = info.minimum;
  if ((flags & CF_MAXIMUM) && value > info.maximum) value = info.maximum;
  *raw = value;
  return true;
}

int OpenNumberEditor(Session& session, uint32_t id, const ControlHeader& header,
                     const NumberInfo& info) {
  NumberEditor editor;
  editor.session = &session;
  editor.id = id;
  editor.flags = header.flags;
  editor.info = info;
  editor.format = info.format ? info.format : u"";
  editor.info.format = nullptr;  // the copy above is the one in use
  editor.title = header.title ? header.title : u"";
  editor.editable = (header.flags & CF_EDITABLE) != 0;
  const DialogTemplate& dialog_template = editor.editable ? kEditFSTemplate : kStaticFSTemplate;
  EditorHooks hooks = ValueEditorHooks(
      session, &editor.frame, &editor.title, editor.editable, [&editor] { ShowNumber(editor); },
      [&editor] { CommitNumber(editor); });
  if (editor.editable) {
    // The keypad types digits into the field.
    hooks.set_up = [value_set_up = hooks.set_up, &editor](Hwnd dialog) {
      int menu = value_set_up(dialog);
      SendItemMessage(dialog, kItemEditorValue, kEditSetInputMode, kInputModeNumeric);
      ShowNumberBounds(editor, dialog);
      return menu;
    };
  }
  return RunEditor(&editor.frame, dialog_template, id, hooks);
}
