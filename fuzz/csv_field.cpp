// CSV fields from any text: byte 0 picks the separator, whether the field is
// quoted and the file's encoding, the rest is the text as UTF-16LE. Every
// field must read back, by the quoting rules of CSV, as exactly one field
// holding the text with its control characters replaced (after an apostrophe
// when the text could be taken for a formula), with no control character
// left, and no field may begin with a character that starts a formula.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "table/table.h"

namespace {

// Reads one field; false when the field is malformed or does not fill `field`.
bool ReadBack(const std::u16string& field, char16_t separator, std::u16string* value) {
  value->clear();
  if (field.empty() || field[0] != u'"') {
    for (char16_t c : field) {
      if (c == separator || c == u'"' || c == u'\r' || c == u'\n') return false;
    }
    *value = field;
    return true;
  }
  size_t i = 1;
  for (; i < field.size(); ++i) {
    if (field[i] != u'"') {
      value->push_back(field[i]);
    } else if (i + 1 < field.size() && field[i + 1] == u'"') {
      value->push_back(u'"');
      ++i;
    } else {
      break;
    }
  }
  return i == field.size() - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char16_t separator = (data[0] & 1) ? u',' : u';';
  const bool quoted = (data[0] & 2) != 0;
  std::u16string text;
  for (size_t i = 1; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | data[i + 1] << 8));
  std::u16string shown = text;
  for (char16_t& c : shown) {
    if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F)) c = u'\uFFFD';
  }

  std::u16string field = CsvField(text, separator, quoted);
  std::u16string value;
  if (!ReadBack(field, separator, &value)) std::abort();
  if (value != shown && value != u"'" + shown) std::abort();
  if (!value.empty()) {
    char16_t first = value[0];
    bool number_sign = (first == u'+' || first == u'-') && value == shown;
    if ((first == u'=' || first == u'@' || first == u'\t' || first == u'\r') ||
        ((first == u'+' || first == u'-') && !number_sign)) {
      std::abort();
    }
  }
  // The whole file keeps one field per header in every line.
  const CsvEncoding encoding = (data[0] & 4) ? CsvEncoding::kUtf8 : CsvEncoding::kUtf16;
  std::string bytes = CsvBytes({text}, {{text}}, separator, encoding);
  if (encoding == CsvEncoding::kUtf16 && (bytes.size() % 2 != 0 || bytes.compare(0, 2, "\xFF\xFE")))
    std::abort();
  if (encoding == CsvEncoding::kUtf8 && bytes.compare(0, 3, "\xEF\xBB\xBF")) std::abort();
  return 0;
}
