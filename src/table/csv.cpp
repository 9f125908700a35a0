// CSV export: the bytes of the file and writing them.
#include <cstdio>

#include "platform/sys/utf8.h"
#include "platform/text/codepage.h"
#include "resources/texts_matrix.h"
#include "table/table.h"

namespace {

// Texts are read into buffers of 1024 characters (converted to 8 bits, one
// byte each).
constexpr size_t kMaxTextChars = 1023;

// The name offered by the file-name dialog; each confirmed name replaces it.
constexpr size_t kMaxFileNameChars = 510;
std::u16string g_csv_file_name = kTextCsvDefaultName;

void Append(std::string& out, std::u16string_view text, bool wide) {
  text = text.substr(0, kMaxTextChars);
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

}  // namespace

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
    Append(out, u"\"", wide);
    Append(out, headers[c], wide);
    Append(out, u"\"", wide);
  }
  AppendLineEnd(out, wide);
  for (uint32_t line = 0; line < lines; ++line) {
    for (size_t c = 0; c < headers.size(); ++c) {
      if (c > 0) Append(out, sep, wide);
      Append(out, cell(line, c), wide);
    }
    AppendLineEnd(out, wide);
  }
  return out;
}

int WriteCsvFile(const std::u16string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(Utf16ToUtf8(path).c_str(), "wb");
  if (!file) return -10;
  // Write errors are not reported: the export has no way to undo them.
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return 0;
}
