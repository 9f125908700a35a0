// CSV export: the bytes of the file and writing them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/sys/utf8.h"
#include "platform/text/codepage.h"
#include "resources/texts_matrix.h"
#include "table/table.h"

namespace {

// Texts are read into buffers of 1024 characters; converted to 8 bits, into
// 2048 bytes.
constexpr size_t kMaxTextChars = 1023;
constexpr size_t kMaxTextBytes = 2047;

// The name offered by the file-name dialog; each confirmed name replaces it.
constexpr size_t kMaxFileNameChars = 510;
std::u16string g_csv_file_name = kTextCsvDefaultName;

// Appends the characters in the file's encoding.
void Append(std::string& out, std::u16string_view text, CsvEncoding encoding) {
  switch (encoding) {
    case CsvEncoding::kUtf16:
      for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
      }
      break;
    case CsvEncoding::kUtf8:
      out += Utf16ToUtf8(std::u16string(text));
      break;
    case CsvEncoding::kCodePage:
      AppendUtf16AsCodePage(text.data(), text.size(), &out);
      break;
  }
}

void AppendLineEnd(std::string& out, CsvEncoding encoding) {
  Append(out, u"\r\n", encoding);
}

// The byte-order mark that tells readers a Unicode file's encoding: without it
// spreadsheets guess a code page, and UTF-16 readers cannot tell the byte order.
void AppendByteOrderMark(std::string& out, CsvEncoding encoding) {
  if (encoding != CsvEncoding::kCodePage) Append(out, u"\uFEFF", encoding);
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// The end of the plain number at the start of `text` (an optional sign,
// digits with at most one decimal point or comma, an optional exponent), or
// 0 when it holds none.
size_t NumberEnd(std::u16string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      ++digits;
    } else if ((text[i] == u'.' || text[i] == u',') && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    size_t exponent = i + 1;
    if (exponent < text.size() && (text[exponent] == u'+' || text[exponent] == u'-')) ++exponent;
    size_t end = exponent;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (end > exponent) i = end;
  }
  return i;
}

// A character of a unit after a number ("°C", "%", "m/s", "kWh", "m3/h"):
// letters of any script, digits, '%', '/' and blanks. None of them can call a
// function, reach another program or join texts in a spreadsheet formula.
// The full-width forms are left out: some spreadsheets read them as operators.
bool IsUnitChar(char16_t c) {
  if (c >= 0x80) return c < 0xFF00 || c > 0xFFEF;
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || IsDigit(c) || c == u'%' ||
         c == u'/' || c == u' ';
}

// A number with an optional unit: "-12.5", "+3 %", "-5 °C".
bool IsNumberWithUnit(std::u16string_view text) {
  size_t end = NumberEnd(text);
  if (end == 0) return false;
  for (size_t i = end; i < text.size(); ++i) {
    if (!IsUnitChar(text[i])) return false;
  }
  return true;
}

// A text a spreadsheet would run as a formula: one that begins with =, @, a
// tab or a carriage return, or with + or - and is not a number with a unit.
bool LooksLikeFormula(std::u16string_view text) {
  if (text.empty()) return false;
  switch (text[0]) {
    case u'=':
    case u'@':
    case u'\t':
    case u'\r':
      return true;
    case u'+':
    case u'-':
      return !IsNumberWithUnit(text);
    default:
      return false;
  }
}

// C0 controls other than tab, DEL and C1 controls: a device's text may carry
// them, and in a file they would change what other tools show or do.
bool IsExportControl(char16_t c) {
  return (c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F);
}

// The text, cut to what the table's buffers hold (in 8-bit mode each
// character is one byte, so the byte limit is never the shorter), as one
// field.
void AppendField(std::string& out, std::u16string_view text, char16_t separator, bool quoted,
                 CsvEncoding encoding) {
  static_assert(kMaxTextChars <= kMaxTextBytes);
  Append(out, CsvField(text.substr(0, kMaxTextChars), separator, quoted), encoding);
}

}  // namespace

std::u16string CsvField(std::u16string_view text, char16_t separator, bool quoted) {
  std::u16string shown(text);
  std::replace_if(shown.begin(), shown.end(), IsExportControl, u'\uFFFD');
  std::u16string field;
  if (LooksLikeFormula(shown)) field.push_back(u'\'');
  field.append(shown);
  if (!quoted &&
      field.find_first_of(std::u16string{separator, u'"', u'\r', u'\n'}) == std::u16string::npos) {
    return field;
  }
  std::u16string out = u"\"";
  for (char16_t c : field) {
    if (c == u'"') out.push_back(u'"');
    out.push_back(c);
  }
  out.push_back(u'"');
  return out;
}

const std::u16string& CsvFileName() {
  return g_csv_file_name;
}
void SetCsvFileName(const std::u16string& name) {
  g_csv_file_name = name.substr(0, kMaxFileNameChars);
}

std::string CsvBytes(const std::vector<std::u16string>& headers,
                     const std::vector<std::vector<std::u16string>>& lines, char16_t separator,
                     CsvEncoding encoding) {
  return CsvBytes(
      headers, static_cast<uint32_t>(lines.size()),
      [&lines](uint32_t line, size_t column) {
        return column < lines[line].size() ? std::u16string_view(lines[line][column])
                                           : std::u16string_view();
      },
      separator, encoding);
}

std::string CsvBytes(const std::vector<std::u16string>& headers, uint32_t lines,
                     const CsvCellText& cell, char16_t separator, CsvEncoding encoding) {
  const std::u16string sep(1, separator);
  std::string out;
  AppendByteOrderMark(out, encoding);
  for (size_t c = 0; c < headers.size(); ++c) {
    if (c > 0) Append(out, sep, encoding);
    AppendField(out, headers[c], separator, true, encoding);
  }
  AppendLineEnd(out, encoding);
  for (uint32_t line = 0; line < lines; ++line) {
    for (size_t c = 0; c < headers.size(); ++c) {
      if (c > 0) Append(out, sep, encoding);
      AppendField(out, cell(line, c), separator, false, encoding);
    }
    AppendLineEnd(out, encoding);
  }
  return out;
}

int WriteCsvFile(const std::u16string& path, const std::string& bytes) {
  errno = 0;
  std::FILE* file = std::fopen(Utf16ToUtf8(path).c_str(), "wb");
  if (!file) return errno != 0 ? errno : EINVAL;
  // Write errors are not reported: the export has no way to undo them.
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return 0;
}

std::u16string CsvShownPath(const std::u16string& path) {
  if (path.empty()) return path;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(Utf16ToUtf8(path), error);
  return error ? path : Utf8ToUtf16(absolute.lexically_normal().string());
}
