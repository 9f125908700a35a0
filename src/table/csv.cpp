// CSV export: the bytes of the file and writing them.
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

// Appends the characters as UTF-16LE or as bytes of the code page.
void Append(std::string& out, std::u16string_view text, bool wide) {
  if (wide) {
    for (char16_t c : text) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
  } else {
    AppendUtf16AsCodePage(text.data(), text.size(), &out);
  }
}

void AppendLineEnd(std::string& out, bool wide) {
  Append(out, u"\r\n", wide);
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// A plain number: an optional sign, digits with at most one decimal point or
// comma, and an optional exponent.
bool IsNumber(std::u16string_view text) {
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
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    size_t exponent = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == exponent) return false;
  }
  return i == text.size();
}

// A text a spreadsheet would run as a formula: one that begins with =, +, -,
// @, a tab or a carriage return and is not a plain number.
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
      return !IsNumber(text);
    default:
      return false;
  }
}

// The text, cut to what the table's buffers hold (in 8-bit mode each
// character is one byte, so the byte limit is never the shorter), as one
// field.
void AppendField(std::string& out, std::u16string_view text, char16_t separator, bool quoted,
                 bool wide) {
  static_assert(kMaxTextChars <= kMaxTextBytes);
  Append(out, CsvField(text.substr(0, kMaxTextChars), separator, quoted), wide);
}

}  // namespace

std::u16string CsvField(std::u16string_view text, char16_t separator, bool quoted) {
  std::u16string field;
  if (LooksLikeFormula(text)) field.push_back(u'\'');
  field.append(text);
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
                     bool wide) {
  return CsvBytes(
      headers, static_cast<uint32_t>(lines.size()),
      [&lines](uint32_t line, size_t column) {
        return column < lines[line].size() ? std::u16string_view(lines[line][column])
                                           : std::u16string_view();
      },
      separator, wide);
}

std::string CsvBytes(const std::vector<std::u16string>& headers, uint32_t lines,
                     const CsvCellText& cell, char16_t separator, bool wide) {
  const std::u16string sep(1, separator);
  std::string out;
  for (size_t c = 0; c < headers.size(); ++c) {
    if (c > 0) Append(out, sep, wide);
    AppendField(out, headers[c], separator, true, wide);
  }
  AppendLineEnd(out, wide);
  for (uint32_t line = 0; line < lines; ++line) {
    for (size_t c = 0; c < headers.size(); ++c) {
      if (c > 0) Append(out, sep, wide);
      AppendField(out, cell(line, c), separator, false, wide);
    }
    AppendLineEnd(out, wide);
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
