// The number editor: the formatted value read-only, or the bare number that
// the user retypes on the keypad, converted back to the raw value.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "editors/editor_frame.h"
#include "editors/editors.h"
#include "format/format.h"
#include "platform/gfx/font.h"
#include "platform/sys/fill_text.h"
#include "protocol/protocol.h"
#include "resources/dialogs_editors.h"
#include "resources/texts_editors.h"
#include "services/ui_services.h"

namespace {

// The field's text is read into 1024 characters.
constexpr size_t kNumberTextCapacity = 1024;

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

// A number as the device holds it, exactly: raw x 10^scale written with as
// many decimals as the scale gives ("35.0" for 350 at -1, "5000" for 5 at 3).
std::u16string HeldText(int32_t raw, int8_t scale) {
  std::string digits = std::to_string(raw < 0 ? -int64_t{raw} : int64_t{raw});
  if (scale >= 0) {
    if (raw != 0) digits.append(static_cast<size_t>(scale), '0');
  } else {
    const size_t decimals = static_cast<size_t>(-scale);
    if (digits.size() <= decimals) digits.insert(0, decimals - digits.size() + 1, '0');
    digits.insert(digits.size() - decimals, ".");
  }
  if (raw < 0) digits.insert(0, "-");
  return std::u16string(digits.begin(), digits.end());
}

bool IsBlank(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// The typed text as a plain decimal number (an optional sign, digits, at
// most one point, at least one digit), the keypad's '*' read as '.' and '#'
// as '-', blanks around it dropped; an empty text stays empty (it reads as
// 0). False when the text is no such number.
bool PlainNumberText(std::u16string_view text, std::u16string* plain) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  plain->clear();
  bool digit = false, point = false;
  for (size_t i = first; i < last; ++i) {
    char16_t c = text[i] == u'*' ? u'.' : text[i] == u'#' ? u'-' : text[i];
    if (c >= u'0' && c <= u'9') {
      digit = true;
    } else if (c == u'.' && !point) {
      point = true;
    } else if (!((c == u'-' || c == u'+') && i == first)) {
      return false;
    }
    plain->push_back(c);
  }
  return digit || plain->empty();
}

// A plain number's sign and digits without the zeros that change nothing:
// "007.50" is "7.5", "-0.0" and "" are "0".
std::u16string CanonicalDecimal(std::u16string_view plain) {
  bool negative = !plain.empty() && plain.front() == u'-';
  if (!plain.empty() && (plain.front() == u'-' || plain.front() == u'+')) plain.remove_prefix(1);
  size_t point = plain.find(u'.');
  std::u16string whole(plain.substr(0, point));
  std::u16string fraction(point == std::u16string_view::npos ? u"" : plain.substr(point + 1));
  whole.erase(0, std::min(whole.find_first_not_of(u'0'), whole.size()));
  while (!fraction.empty() && fraction.back() == u'0') fraction.pop_back();
  if (whole.empty()) whole = u"0";
  std::u16string out = fraction.empty() ? whole : whole + u"." + fraction;
  return negative && out != u"0" ? u"-" + out : out;
}

// The order of two canonical decimals: negative, 0 or positive.
int CompareDecimal(const std::u16string& a, const std::u16string& b) {
  const bool na = !a.empty() && a[0] == u'-', nb = !b.empty() && b[0] == u'-';
  if (na != nb) return na ? -1 : 1;
  std::u16string_view x(a), y(b);
  if (na) x.remove_prefix(1), y.remove_prefix(1);
  const size_t px = std::min(x.find(u'.'), x.size()), py = std::min(y.find(u'.'), y.size());
  int order = 0;
  if (px != py) {
    order = px < py ? -1 : 1;
  } else {
    std::u16string fx(x.substr(std::min(px + 1, x.size()))),
        fy(y.substr(std::min(py + 1, y.size())));
    fx.resize(std::max(fx.size(), fy.size()), u'0');
    fy.resize(fx.size(), u'0');
    const std::u16string sx = std::u16string(x.substr(0, px)) + fx;
    const std::u16string sy = std::u16string(y.substr(0, py)) + fy;
    order = sx.compare(sy) < 0 ? -1 : sx == sy ? 0 : 1;
  }
  return na ? -order : order;
}

// The unit of the format text: what follows its number, blanks dropped
// ("%% °C" gives "°C").
std::u16string UnitOf(std::u16string_view format) {
  const size_t mark = format.find(u'%');
  if (mark == std::u16string_view::npos) return {};
  std::u16string_view unit = format.substr(std::min(mark + 2, format.size()));
  while (!unit.empty() && IsBlank(unit.front())) unit.remove_prefix(1);
  while (!unit.empty() && IsBlank(unit.back())) unit.remove_suffix(1);
  return std::u16string(unit);
}

// The limits that apply and the unit, as the line under the field shows
// them ("10.0 – 35.0 °C").
std::u16string LimitsText(const NumberEditor& editor) {
  const int8_t scale = editor.info.scale;
  const std::u16string low = HeldText(editor.info.minimum, scale);
  const std::u16string high = HeldText(editor.info.maximum, scale);
  std::u16string text;
  if ((editor.flags & CF_MINIMUM) && (editor.flags & CF_MAXIMUM)) {
    text = FillText(kTextNumberRange, {low, high});
  } else if (editor.flags & CF_MINIMUM) {
    text = FillText(kTextNumberAtLeast, {low});
  } else if (editor.flags & CF_MAXIMUM) {
    text = FillText(kTextNumberAtMost, {high});
  }
  const std::u16string unit = UnitOf(editor.format);
  if (!unit.empty()) text += (text.empty() ? u"" : u" ") + unit;
  return text;
}

void ShowNote(const NumberEditor& editor, const std::u16string& note) {
  SetItemText(editor.frame.dialog, kItemEditorNote, note);
  ShowItem(editor.frame.dialog, kItemEditorNote, !note.empty());
}

void ShowNumber(const NumberEditor& editor) {
  int32_t raw = 0;
  uint32_t size = sizeof raw;
  ReadControlValue(editor.session->controls, editor.id, &raw, &size);
  Hwnd dialog = editor.frame.dialog;
  if (editor.editable) {
    // Exactly the number held, so that Done without typing keeps it.
    SetItemText(dialog, kItemEditorValue, CanonicalDecimal(HeldText(raw, editor.info.scale)));
    SetEditSelection(dialog, kItemEditorValue, 0, -1);
    ShowNote(editor, {});
    return;
  }
  char16_t text[kFormatBufferSize];
  NumberStyle style =
      NumberStyleFromField((editor.flags & CF_NUMBER_STYLE_MASK) >> CF_NUMBER_STYLE_SHIFT);
  FormatNumber(text, raw, style, editor.format, editor.info.decimals, editor.info.scale);
  SetItemText(dialog, kItemEditorValue, text);
}

// The limits in the field's own form, for views that show them beside it.
void ShowNumberBounds(const NumberEditor& editor, Hwnd dialog) {
  auto bound = [&editor](uint32_t flag, int32_t raw) {
    if (!(editor.flags & flag)) return std::u16string();
    return CanonicalDecimal(HeldText(raw, editor.info.scale));
  };
  SetEditBounds(dialog, kItemEditorValue, bound(CF_MINIMUM, editor.info.minimum),
                bound(CF_MAXIMUM, editor.info.maximum));
}

// Why the device would hold `held` for the typed `plain`: a limit, the
// range of its raw value, or its precision.
const char16_t* ChangeReason(const NumberEditor& editor, const std::u16string& plain,
                             int32_t held) {
  int32_t unlimited = 0;
  ConvertNumberText(plain, editor.info.scale, 0, editor.info, &unlimited);
  if (held != unlimited) return held > unlimited ? kTextNumberMinimum : kTextNumberMaximum;
  const std::u16string typed = CanonicalDecimal(plain);
  const int8_t scale = editor.info.scale;
  if (CompareDecimal(typed, HeldText(std::numeric_limits<int32_t>::max(), scale)) > 0)
    return kTextNumberMaximum;
  if (CompareDecimal(typed, HeldText(std::numeric_limits<int32_t>::min(), scale)) < 0)
    return kTextNumberMinimum;
  return kTextNumberPrecision;
}

// Done: a typed number the device holds as typed is sent, and the editor
// closes. One the limits or the device's precision would change is shown as
// it would be held, with the reason, for the next Done to send; a text that
// is no number is refused. Either way the editor stays open (false).
bool CommitNumber(const NumberEditor& editor) {
  Hwnd dialog = editor.frame.dialog;
  std::u16string text = ReadFieldText(dialog, kItemEditorValue, kNumberTextCapacity);
  std::u16string plain;
  if (!PlainNumberText(text, &plain)) {
    ShowNote(editor, kTextNotANumber);
    return false;
  }
  int32_t raw = 0;
  ConvertNumberText(plain, editor.info.scale, editor.flags, editor.info, &raw);
  const std::u16string held = HeldText(raw, editor.info.scale);
  if (CanonicalDecimal(plain) != CanonicalDecimal(held)) {
    ShowNote(editor, FillText(kTextNumberChanged, {plain.empty() ? u"0" : plain, held,
                                                   ChangeReason(editor, plain, raw)}));
    SetItemText(dialog, kItemEditorValue, held);
    SetEditSelection(dialog, kItemEditorValue, 0, -1);
    return false;
  }
  WriteControlValue(editor.session->controls, editor.id, &raw, sizeof raw);
  SendEditorChanges(*editor.session);
  return true;
}

// The limits line and the note go under the field.
void LayOutNumberLines(Hwnd dialog) {
  const Rect field = GetItemRect(dialog, kItemEditorValue);
  const Rect client = GetClientRect(dialog);
  const int line = GetFontMetrics(GetMainFont()).height;
  const Rect limits = {field.left, field.bottom + 2, field.right, field.bottom + 2 + line};
  SetItemRect(dialog, kItemEditorLimits, limits);
  SetItemRect(
      dialog, kItemEditorNote,
      {field.left, limits.bottom + 2, field.right, std::max(limits.bottom + 2, client.bottom - 4)});
  SetItemFont(dialog, kItemEditorLimits, GetMainFont());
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
      [&editor] { return CommitNumber(editor); });
  if (editor.editable) {
    // The keypad types digits into the field; the limits show under it.
    hooks.set_up = [&editor, value_set_up = hooks.set_up](Hwnd dialog) {
      int menu = value_set_up(dialog);
      SendItemMessage(dialog, kItemEditorValue, kEditSetInputMode, kInputModeNumeric);
      const std::u16string limits = LimitsText(editor);
      SetItemText(dialog, kItemEditorLimits, limits);
      ShowItem(dialog, kItemEditorLimits, !limits.empty());
      ShowNumberBounds(editor, dialog);
      return menu;
    };
    hooks.lay_out = [value_lay_out = hooks.lay_out](Hwnd dialog) {
      value_lay_out(dialog);
      LayOutNumberLines(dialog);
    };
    // What the note said no longer holds once the field changes.
    hooks.item_changed = [&editor](int item) {
      if (item == kItemEditorValue) ShowNote(editor, {});
    };
  }
  return RunEditor(&editor.frame, dialog_template, id, hooks);
}
