#include "gateway/values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "format/format.h"
#include "format/gregorian.h"
#include "platform/sys/utf8.h"
#include "platform/text/codepage.h"
#include "resources/texts_gateway.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr char kOn[] = "ON";
constexpr char kOff[] = "OFF";
constexpr char kPress[] = "PRESS";
constexpr uint32_t kTimeFields = CF_SECOND | CF_MINUTE | CF_HOUR;
constexpr uint32_t kDateFields = CF_DAY | CF_MONTH | CF_YEAR;
constexpr uint32_t kDateTimeFields = kTimeFields | kDateFields | CF_WEEKDAY;
constexpr int kMaxYear = 32767;  // the date-time editor's upper bound
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// A text buffer up to its first zero.
std::u16string_view UpToZero(const std::vector<char16_t>& buffer) {
  std::u16string_view view(buffer.data(), buffer.size());
  return view.substr(0, view.find(u'\0'));
}

std::string Colour(uint32_t bgr) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", bgr & 0xFF, (bgr >> 8) & 0xFF,
                (bgr >> 16) & 0xFF);
  return text;
}

std::string Base64(const uint8_t* data, size_t n) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < n) v |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < n ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kDigits[v & 63] : '=';
  }
  return out;
}

// A blob read as text: a text blob (kept as UTF-16) or a web address.
bool BlobIsText(const ControlRecord& r) {
  uint32_t kind = (r.flags & CF_DATA_KIND_MASK) >> CF_DATA_KIND_SHIFT;
  return (r.flags & CF_TEXT_BLOB) || kind == 1;
}

std::u16string BlobText(const ControlRecord& r) {
  size_t bytes = std::min<size_t>(r.size, r.data.size());
  std::u16string text(bytes / 2, u'\0');
  std::memcpy(text.data(), r.data.data(), text.size() * 2);
  return text.substr(0, text.find(u'\0'));
}

std::u16string ListItem(const ControlRecord& r) {
  if (r.selected < 0 || static_cast<uint32_t>(r.selected) >= r.item_count) return {};
  return MultiTextAt(r.items.c_str(), static_cast<uint32_t>(r.selected));
}

std::string Utf8(std::u16string_view text) {
  return TextToUtf8(text);
}

Json DateTimeJson(const DateTime& v) {
  return Json{{"year", v.year},     {"month", v.month},   {"day", v.day},        {"hour", v.hour},
              {"minute", v.minute}, {"second", v.second}, {"weekday", v.weekday}};
}

std::string FormattedDateTime(const DateTime& value, const std::u16string& format) {
  std::array<char16_t, kFormatBufferSize> out{};
  FormatDateTime(out.data(), value, format);
  return Utf8(out.data());
}

std::string LabelText(const MatrixView& view, const std::vector<uint32_t>& text_index,
                      uint32_t row) {
  std::array<char16_t, kFormatBufferSize> out{};
  switch (GetRowLabelKind(view.flags)) {
    case kLabelsNumber:
      FormatNumber(out.data(), ViewNumberLabel(view, row),
                   NumberStyleFromField(LabelStyleField(view.flags)), view.label_format,
                   view.label_decimals, view.label_scale);
      return Utf8(out.data());
    case kLabelsText:
      return Utf8(TextLabelAt(view, text_index, row));
    case kLabelsDateTime:
      return IsoDateTime(ViewDateTimeLabel(view, row), 0);
    default:
      return std::to_string(row + 1);
  }
}

std::string CellText(const MatrixView& view, uint32_t row, uint32_t column) {
  std::array<char16_t, kFormatBufferSize> out{};
  FormatNumber(out.data(), ViewCell(view, row, column),
               NumberStyleFromField(CellStyleField(view.flags)), u"%%", view.cell_decimals,
               view.cell_scale);
  return Utf8(out.data());
}

// ---- commands ----

Refusal Refuse(Refusal why, std::string* detail, std::string text) {
  *detail = std::move(text);
  return why;
}

std::string Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

bool EqualsNoCase(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void SetByte(ControlChange* change, uint8_t value) {
  change->bytes.assign(1, value);
}

// "ON" or "OFF" into *on.
Refusal ParseSwitch(std::string_view payload, bool* on, std::string* detail) {
  std::string text = Trimmed(payload);
  if (EqualsNoCase(text, kOn)) {
    *on = true;
  } else if (EqualsNoCase(text, kOff)) {
    *on = false;
  } else {
    return Refuse(Refusal::kUnparseable, detail, kTextExpectedSwitch);
  }
  return Refusal::kNone;
}

Refusal ParsePress(std::string_view payload, std::string* detail) {
  if (!EqualsNoCase(Trimmed(payload), kPress))
    return Refuse(Refusal::kUnparseable, detail, kTextExpectedPress);
  return Refusal::kNone;
}

Refusal ParseCheckBox(const ControlRecord& r, std::string_view payload, ControlChange* change,
                      std::string* detail) {
  bool on = false;
  if (Refusal why = ParseSwitch(payload, &on, detail); why != Refusal::kNone) return why;
  // A fixed box is only ever cleared from the panel; a box of a radio group
  // is cleared by choosing another.
  if (on && (r.flags & CF_FIXED_BOX)) return Refuse(Refusal::kReadOnly, detail, kTextOnlyCleared);
  if (!on && r.group != 0) return Refuse(Refusal::kReadOnly, detail, kTextChooseOther);
  change->clear_group = on && r.group != 0;
  SetByte(change, on ? 255 : 0);
  return Refusal::kNone;
}

// A decimal number: sign, digits, point, digits, exponent; nothing else.
bool IsDecimal(const std::string& text) {
  size_t i = 0, n = text.size();
  if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    size_t exponent = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == n;
}

Refusal ParseNumber(const ControlRecord& r, std::string_view payload, ControlChange* change,
                    std::string* detail) {
  std::string text = Trimmed(payload);
  double value = 0;
  bool ok = IsDecimal(text);
  if (ok) {
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    ok = std::from_chars(first, text.data() + text.size(), value).ec == std::errc();
  }
  if (!ok) {
    return Refuse(Refusal::kUnparseable, detail, kTextExpectedNumber);
  }
  // Shown units back to raw steps; a value between steps goes to the nearest.
  double raw = std::nearbyint(value / std::pow(10.0, r.scale));
  bool has_min = r.flags & CF_MINIMUM, has_max = r.flags & CF_MAXIMUM;
  double low = has_min ? r.minimum : INT32_MIN, high = has_max ? r.maximum : INT32_MAX;
  if (!std::isfinite(raw) || raw < low || raw > high) {
    return Refuse(Refusal::kOutOfRange, detail,
                  FillUtf8(kTextAllowedRange, {NumberText(r, static_cast<int32_t>(low)),
                                               NumberText(r, static_cast<int32_t>(high))}));
  }
  int32_t v = static_cast<int32_t>(raw);
  change->bytes.resize(4);
  std::memcpy(change->bytes.data(), &v, 4);
  return Refusal::kNone;
}

Refusal ParseText(const ControlRecord& r, std::string_view payload, ControlChange* change,
                  std::string* detail) {
  std::u16string text = Utf8ToUtf16(std::string(payload));
  if (text.find(u'\0') != std::u16string::npos) {
    return Refuse(Refusal::kUnparseable, detail, kTextNoZero);
  }
  // Room for the text and its terminator on the wire.
  bool wide = r.flags & CF_WIDE;
  size_t room = wide ? r.size_limit / 2 : r.size_limit;
  size_t units = text.size();
  if (!wide) {
    units = 0;
    for (size_t i = 0; i < text.size();) {
      char16_t c = text[i];
      NextCodePoint(text, i);
      ++units;
      bool lacking = (c >= 0xD800 && c <= 0xDFFF) || (c != u'?' && CharToCodePage(c) == '?');
      if (lacking) {
        return Refuse(
            Refusal::kUnparseable, detail,
            FillUtf8(kTextNotInCodePage, {GetSystemCodePage(), Utf8(std::u16string(1, c))}));
      }
    }
  }
  if (room == 0 || units > room - 1) {
    return Refuse(Refusal::kOversized, detail,
                  FillUtf8(kTextAtMostCharacters, {std::to_string(room == 0 ? 0 : room - 1)}));
  }
  text.push_back(u'\0');
  change->bytes.resize(text.size() * 2);
  std::memcpy(change->bytes.data(), text.data(), change->bytes.size());
  return Refusal::kNone;
}

Refusal ParseList(const ControlRecord& r, std::string_view payload, ControlChange* change,
                  std::string* detail) {
  std::u16string wanted = Utf8ToUtf16(std::string(payload));
  for (uint32_t i = 0; i < r.item_count; ++i) {
    if (wanted == MultiTextAt(r.items.c_str(), i)) {
      int32_t index = static_cast<int32_t>(i);
      change->bytes.resize(4);
      std::memcpy(change->bytes.data(), &index, 4);
      return Refusal::kNone;
    }
  }
  return Refuse(Refusal::kUnparseable, detail, kTextNotAnEntry);
}

// The day of the week of a Gregorian date, 0 = Sunday.
int Weekday(int year, int month, int day) {
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

// The parts of an ISO 8601 text: a date, a time, or both.
struct IsoParts {
  bool has_date = false, has_time = false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Reads `count` digits at text[*i].
bool Digits(const std::string& text, size_t* i, size_t count, int* value) {
  if (*i + count > text.size()) return false;
  int v = 0;
  for (size_t k = 0; k < count; ++k) {
    char c = text[*i + k];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  *i += count;
  *value = v;
  return true;
}

bool Expect(const std::string& text, size_t* i, char c) {
  if (*i >= text.size() || text[*i] != c) return false;
  ++*i;
  return true;
}

bool ParseTime(const std::string& text, size_t* i, IsoParts* p) {
  if (!Digits(text, i, 2, &p->hour) || !Expect(text, i, ':') || !Digits(text, i, 2, &p->minute)) {
    return false;
  }
  if (*i < text.size() && text[*i] == ':') {
    ++*i;
    if (!Digits(text, i, 2, &p->second)) return false;
    // Fractions of a second are dropped: the device keeps whole seconds.
    if (*i < text.size() && (text[*i] == '.' || text[*i] == ',')) {
      ++*i;
      size_t start = *i;
      while (*i < text.size() && std::isdigit(static_cast<unsigned char>(text[*i]))) ++*i;
      if (*i == start) return false;
    }
  }
  p->has_time = true;
  return true;
}

// "YYYY-MM-DD", "HH:MM[:SS]" or both joined by 'T' or a space. A time zone
// is refused: the device keeps its own local time.
Refusal ParseIso(const std::string& text, IsoParts* p, std::string* detail) {
  size_t i = 0;
  bool date = text.size() >= 10 && text[4] == '-';
  if (date) {
    if (!Digits(text, &i, 4, &p->year) || !Expect(text, &i, '-') ||
        !Digits(text, &i, 2, &p->month) || !Expect(text, &i, '-') ||
        !Digits(text, &i, 2, &p->day)) {
      return Refuse(Refusal::kUnparseable, detail, kTextExpectedIso);
    }
    p->has_date = true;
    if (i < text.size() && (text[i] == 'T' || text[i] == 't' || text[i] == ' ')) ++i;
  }
  if (i < text.size() || !date) {
    if (!ParseTime(text, &i, p)) return Refuse(Refusal::kUnparseable, detail, kTextExpectedIso);
  }
  if (i < text.size()) {
    char c = text[i];
    if (c == 'Z' || c == 'z' || c == '+' || c == '-') {
      return Refuse(Refusal::kUnparseable, detail, kTextNoTimeZone);
    }
    return Refuse(Refusal::kUnparseable, detail, kTextExpectedIso);
  }
  if (p->has_date && (p->year > kMaxYear || p->month < 1 || p->month > 12 || p->day < 1 ||
                      p->day > DaysInMonth(p->month, p->year))) {
    return Refuse(Refusal::kOutOfRange, detail, kTextNoSuchDate);
  }
  if (p->has_time && (p->hour > 23 || p->minute > 59 || p->second > 59)) {
    return Refuse(Refusal::kOutOfRange, detail, kTextNoSuchTime);
  }
  return Refusal::kNone;
}

// The fields a command may change: those the editor offers, or all of them
// for a control that names none.
uint32_t EditableFields(uint32_t flags) {
  uint32_t fields = flags & kDateTimeFields;
  return fields == 0 ? kDateTimeFields : fields;
}

Refusal ParseDateTime(const ControlRecord& r, std::string_view payload, ControlChange* change,
                      std::string* detail) {
  IsoParts p;
  if (Refusal why = ParseIso(Trimmed(payload), &p, detail); why != Refusal::kNone) return why;
  const uint32_t fields = EditableFields(r.flags);
  DateTime v = r.date_time;
  int applied = 0;
  auto set = [&](uint32_t flag, bool given, int value, int8_t* field) {
    if (!given || !(fields & flag)) return;
    *field = static_cast<int8_t>(value);
    ++applied;
  };
  set(CF_SECOND, p.has_time, p.second, &v.second);
  set(CF_MINUTE, p.has_time, p.minute, &v.minute);
  set(CF_HOUR, p.has_time, p.hour, &v.hour);
  if (p.has_date && (fields & CF_YEAR)) {
    v.year = static_cast<uint16_t>(p.year);
    ++applied;
  }
  set(CF_MONTH, p.has_date, p.month, &v.month);
  set(CF_DAY, p.has_date, p.day, &v.day);
  if (applied == 0) {
    return Refuse(Refusal::kReadOnly, detail,
                  (fields & kDateFields) ? kTextTakesDate : kTextTakesTime);
  }
  // The weekday as the editor leaves it: its own field when offered (here
  // worked out from the date), 7 when only date fields are, else unchanged.
  if ((fields & CF_WEEKDAY) && p.has_date) {
    v.weekday = static_cast<int8_t>(Weekday(p.year, p.month, p.day));
  } else if (!(fields & CF_WEEKDAY) && (fields & kDateFields)) {
    v.weekday = 7;
  }
  change->bytes.resize(sizeof v);
  std::memcpy(change->bytes.data(), &v, sizeof v);
  return Refusal::kNone;
}

}  // namespace

std::string FillUtf8(const char* pattern, std::initializer_list<std::string> values) {
  std::string out;
  auto next = values.begin();
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (next != values.end()) out += *next++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string TextToUtf8(std::u16string_view text) {
  return Utf16ToUtf8(std::u16string(text));
}

std::string ControlTitle(const ControlRecord& r) {
  std::string title = Utf8(std::u16string_view(r.title).substr(0, r.title.find(u'\0')));
  size_t first = title.find_first_not_of(' ');
  if (first == std::string::npos) {
    return (r.type == kTypeMessage ? "Message " : "Control ") + std::to_string(r.id);
  }
  return title.substr(first, title.find_last_not_of(' ') - first + 1);
}

double ScaledValue(int32_t raw, int8_t scale) {
  return static_cast<double>(raw) * std::pow(10.0, scale);
}

std::string NumberText(const ControlRecord& r, int32_t raw) {
  std::array<char16_t, kFormatBufferSize> out{};
  FormatNumber(out.data(), raw,
               NumberStyleFromField((r.flags & CF_NUMBER_STYLE_MASK) >> CF_NUMBER_STYLE_SHIFT),
               u"%%", r.decimals, r.scale);
  return Utf8(out.data());
}

std::string FormatUnit(std::u16string_view format) {
  format = format.substr(0, format.find(u'\0'));
  size_t percent = format.find(u'%');
  if (percent == std::u16string_view::npos || percent + 2 > format.size()) return {};
  std::string unit = Utf8(format.substr(percent + 2));
  size_t first = unit.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return unit.substr(first, unit.find_last_not_of(' ') - first + 1);
}

std::string IsoDateTime(const DateTime& v, uint32_t flags) {
  uint32_t fields = flags & kDateTimeFields;
  bool valid_date = v.month >= 1 && v.month <= 12 && v.day >= 1 && v.day <= 31;
  bool date = fields ? (fields & kDateFields) != 0 : valid_date;
  bool time = fields ? (fields & kTimeFields) != 0 : true;
  char text[48];
  if (!date && !time) return v.weekday >= 0 && v.weekday <= 6 ? kWeekdays[v.weekday] : "";
  if (date && time) {
    std::snprintf(text, sizeof text, "%04u-%02d-%02dT%02d:%02d:%02d", static_cast<unsigned>(v.year),
                  v.month, v.day, v.hour, v.minute, v.second);
  } else if (date) {
    std::snprintf(text, sizeof text, "%04u-%02d-%02d", static_cast<unsigned>(v.year), v.month,
                  v.day);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", v.hour, v.minute, v.second);
  }
  return text;
}

bool StateText(const ControlRecord& r, std::string* text) {
  switch (r.type) {
    case kTypeText: {
      std::u16string_view value = UpToZero(r.text);
      if (r.flags & CF_MASKED) {
        size_t count = 0;
        for (size_t i = 0; i < value.size();) NextCodePoint(value, i), ++count;
        *text = std::string(count, '*');
      } else {
        *text = Utf8(value);
      }
      return true;
    }
    case kTypeButton:
    case kTypeCheckBox:
    case kTypeSection:
      *text = r.value ? kOn : kOff;
      return true;
    case kTypeDateTime:
      *text = IsoDateTime(r.date_time, r.flags);
      return true;
    case kTypeNumber:
      *text = NumberText(r, r.number);
      return true;
    case kTypeList:
      *text = Utf8(ListItem(r));
      return true;
    case kTypeBlob:
      *text = BlobIsText(r) ? Utf8(BlobText(r))
                            : Base64(r.data.data(), std::min<size_t>(r.size, r.data.size()));
      return true;
    case kTypeFiles:
      *text = r.has_received_file ? Utf8(r.received_file) : "";
      return true;
    default:
      return false;
  }
}

Json RawAttributes(const ControlRecord& r) {
  Json j;
  j["id"] = r.id;
  j["kind"] = Utf8(ControlTypeName(r.type, 0));
  j["flags"] = r.flags;
  j["hidden"] = (r.flags & CF_HIDDEN) != 0;
  j["focus"] = (r.flags & CF_FOCUS) != 0;
  if (r.type != kTypeMessage) j["colour"] = Colour(r.colour);
  switch (r.type) {
    case kTypeText:
      j["limit"] = r.size_limit;
      j["editable"] = (r.flags & CF_EDITABLE) != 0;
      j["masked"] = (r.flags & CF_MASKED) != 0;
      break;
    case kTypeButton:
    case kTypeSection:
      j["value"] = r.value;
      break;
    case kTypeCheckBox:
      j["value"] = r.value;
      j["group"] = r.group;
      j["fixed"] = (r.flags & CF_FIXED_BOX) != 0;
      break;
    case kTypeDateTime:
      j["raw"] = DateTimeJson(r.date_time);
      j["text"] = FormattedDateTime(r.date_time, r.format);
      j["format"] = Utf8(r.format);
      j["editable"] = (r.flags & CF_EDITABLE) != 0;
      break;
    case kTypeNumber:
      j["raw"] = r.number;
      if (r.flags & CF_MINIMUM) j["minimum"] = r.minimum;
      if (r.flags & CF_MAXIMUM) j["maximum"] = r.maximum;
      j["decimals"] = r.decimals;
      j["scale"] = r.scale;
      j["format"] = Utf8(r.format);
      j["editable"] = (r.flags & CF_EDITABLE) != 0;
      break;
    case kTypeMatrix: {
      j["rows"] = r.rows;
      j["columns"] = r.columns;
      j["used_rows"] = r.used_rows;
      j["row_axis"] = Utf8(r.axis_title);
      Json series = Json::array();
      for (uint32_t c = 0; c < std::max<uint32_t>(r.columns, 1); ++c) {
        series.push_back(Utf8(MultiTextAt(r.series_names.c_str(), c)));
      }
      j["series"] = series;
      break;
    }
    case kTypeList: {
      j["index"] = r.selected;
      Json items = Json::array();
      for (uint32_t i = 0; i < r.item_count; ++i)
        items.push_back(Utf8(MultiTextAt(r.items.c_str(), i)));
      j["items"] = items;
      break;
    }
    case kTypeMessage:
      j["text"] = Utf8(UpToZero(r.text));
      j["icon"] = (r.flags & CF_ICON_MASK) >> CF_ICON_SHIFT;
      break;
    case kTypeBlob:
      j["size"] = r.size;
      j["capacity"] = r.capacity;
      j["data_kind"] = (r.flags & CF_DATA_KIND_MASK) >> CF_DATA_KIND_SHIFT;
      break;
    case kTypeFiles:
      j["path"] = r.has_received_file ? Utf8(r.received_file) : "";
      j["data_kind"] = (r.flags & CF_DATA_KIND_MASK) >> CF_DATA_KIND_SHIFT;
      break;
    case kTypeImage:
      j["size"] = r.size;
      j["clickable"] = (r.flags & CF_CLICKABLE) != 0;
      break;
    default:
      break;
  }
  return j;
}

Json MessageEvent(const ControlRecord& r) {
  static const char* kIcons[] = {"none", "none", "stop", "exclamation", "question"};
  uint32_t icon = (r.flags & CF_ICON_MASK) >> CF_ICON_SHIFT;
  return Json{{"event_type", "message"},
              {"text", Utf8(UpToZero(r.text))},
              {"icon", icon < std::size(kIcons) ? kIcons[icon] : "none"}};
}

std::string SeriesTitle(const ControlRecord& r, uint32_t column) {
  std::string name = Utf8(MultiTextAt(r.series_names.c_str(), column));
  if (name.empty()) name = std::to_string(column + 1);
  return ControlTitle(r) + " " + name;
}

std::string SeriesState(const MatrixView& view, uint32_t column) {
  uint32_t rows = ViewRowCount(view);
  if (rows == 0 || GetCellWidth(view.flags) == 0) return {};
  return CellText(view, rows - 1, column);
}

Json SeriesAttributes(const MatrixView& view, uint32_t column) {
  uint32_t rows = ViewRowCount(view);
  uint32_t first = rows > kMaxAttributeRows ? rows - kMaxAttributeRows : 0;
  std::vector<uint32_t> text_index;
  if (GetRowLabelKind(view.flags) == kLabelsText) text_index = IndexTextLabels(view, view.rows);
  Json list = Json::array();
  for (uint32_t row = first; row < rows; ++row) {
    list.push_back(
        Json{{"row", LabelText(view, text_index, row)}, {"value", CellText(view, row, column)}});
  }
  return Json{{"rows", list}, {"rows_in_use", rows}};
}

bool TakesCommands(const ControlRecord& r) {
  switch (r.type) {
    case kTypeText:
    case kTypeNumber:
    case kTypeDateTime:
      return (r.flags & CF_EDITABLE) != 0;
    case kTypeImage:
      return (r.flags & CF_CLICKABLE) != 0;
    case kTypeButton:
    case kTypeCheckBox:
    case kTypeSection:
    case kTypeList:
    case kTypeFiles:
      return true;
    default:
      return false;
  }
}

std::vector<RadioGroup> RadioGroups(const ControlList& list) {
  std::vector<RadioGroup> groups;
  for (uint32_t i = 0; i < list.count; ++i) {
    const ControlRecord& r = list.records[i];
    if (r.type != kTypeCheckBox || r.group == 0) continue;
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const RadioGroup& g) { return g.group == r.group; });
    if (it == groups.end()) {
      groups.push_back(RadioGroup{r.group, {}});
      it = groups.end() - 1;
    }
    it->boxes.push_back(&r);
  }
  return groups;
}

std::string GroupStateText(const RadioGroup& group) {
  for (const ControlRecord* box : group.boxes) {
    if (box->value) return ControlTitle(*box);
  }
  return {};
}

Refusal ParseGroupCommand(const RadioGroup& group, std::string_view payload, uint32_t* id,
                          std::string* detail) {
  if (payload.size() > kMaxShortCommand) {
    return Refuse(Refusal::kOversized, detail,
                  FillUtf8(kTextAtMostBytes, {std::to_string(kMaxShortCommand)}));
  }
  for (const ControlRecord* box : group.boxes) {
    if (ControlTitle(*box) != payload) continue;
    if (box->flags & CF_FIXED_BOX) return Refuse(Refusal::kReadOnly, detail, kTextOnlyCleared);
    *id = box->id;
    return Refusal::kNone;
  }
  return Refuse(Refusal::kUnparseable, detail, kTextNotABox);
}

Refusal ParseCommand(const ControlRecord& r, std::string_view payload, ControlChange* change,
                     std::string* detail) {
  *change = ControlChange{};
  if (r.type == kTypePassword || r.type == kTypeUnknown) {
    return Refuse(Refusal::kUnknownControl, detail, kTextNotOpen);
  }
  if (!TakesCommands(r)) return Refuse(Refusal::kReadOnly, detail, kTextShowsOnly);
  if (r.type != kTypeText && payload.size() > kMaxShortCommand) {
    return Refuse(Refusal::kOversized, detail,
                  FillUtf8(kTextAtMostBytes, {std::to_string(kMaxShortCommand)}));
  }
  switch (r.type) {
    case kTypeText:
      return ParseText(r, payload, change, detail);
    case kTypeNumber:
      return ParseNumber(r, payload, change, detail);
    case kTypeDateTime:
      return ParseDateTime(r, payload, change, detail);
    case kTypeCheckBox:
      return ParseCheckBox(r, payload, change, detail);
    case kTypeSection: {
      bool on = false;
      if (Refusal why = ParseSwitch(payload, &on, detail); why != Refusal::kNone) return why;
      SetByte(change, on ? 255 : 0);
      return Refusal::kNone;
    }
    case kTypeButton:
      if (Refusal why = ParsePress(payload, detail); why != Refusal::kNone) return why;
      SetByte(change, 255);
      return Refusal::kNone;
    case kTypeList:
      return ParseList(r, payload, change, detail);
    default:  // "Files" and a clickable "Image": an empty value asks for them
      return ParsePress(payload, detail);
  }
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}
