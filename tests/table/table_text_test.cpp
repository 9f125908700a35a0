#include <gtest/gtest.h>
#include <cerrno>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "charts/matrix_fixture.h"
#include "table/table.h"

namespace {

using Lines = std::vector<std::vector<std::u16string>>;

TEST(TableText, ColumnWidths) {
  struct Case {
    int width;
    bool label;
    uint32_t series;
    std::vector<int> expected;
  } cases[] = {
      {176, true, 1, {85, 85}},  {176, false, 3, {78, 78, 78}}, {176, false, 1, {170}},
      {176, false, 2, {85, 85}}, {176, true, 2, {78, 78, 78}},  {176, true, 0, {78}},
      {176, false, 0, {}},       {240, true, 1, {117, 117}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TableColumnWidths(c.width, c.label, c.series), c.expected)
        << c.width << " " << c.label << " " << c.series;
  }
}

TEST(TableText, FullRingShowsOldestRowFirst) {
  TestMatrix m = MakeMatrix({{10, 11, 12, 13, 14}, {20, 21, 22, 23, 24}});
  m.used_rows = -2;
  SetTextLabels(m, {u"a", u"b", u"c", u"d", u"e"});
  Lines lines = TableLines(m.View());
  Lines expected = {{u"c", u"12", u"22"},
                    {u"d", u"13", u"23"},
                    {u"e", u"14", u"24"},
                    {u"a", u"10", u"20"},
                    {u"b", u"11", u"21"}};
  EXPECT_EQ(lines, expected);
  m.used_rows = 0;
  EXPECT_TRUE(TableLines(m.View()).empty());
  EXPECT_EQ(TableHeaders(m.View()), (std::vector<std::u16string>{u"", u"S", u"S"}));
}

TEST(TableText, LabelsAndCellsByKindAndWidth) {
  TestMatrix m = MakeMatrix({{215, -5}});
  m.cell_format = u"Temp %% C";
  m.cell_scale = -1;
  m.axis_title = u"Time";
  SetNumberLabels(m, {7, 8});
  m.label_scale = 1;
  EXPECT_EQ(TableLines(m.View()), (Lines{{u"70", u"Temp 21.5 C"}, {u"80", u"Temp -0.5 C"}}));
  EXPECT_EQ(TableHeaders(m.View()), (std::vector<std::u16string>{u"Time", u"S"}));

  // 16-bit cells and labels; width 3 stores nothing and shows 0.
  TestMatrix narrow;
  narrow.rows = 2;
  narrow.columns = 1;
  narrow.used_rows = 2;
  narrow.flags = kNumberLabels | (1u << 18) | (1u << 20);
  narrow.cells = {0xFF, 0xFF, 0x02, 0x00};
  narrow.labels = {0x05, 0x00, 0x00, 0x80};
  EXPECT_EQ(TableLines(narrow.View()), (Lines{{u"5", u"-1"}, {u"-32768", u"2"}}));
  narrow.flags = kNumberLabels | (3u << 18) | (3u << 20);
  EXPECT_EQ(TableLines(narrow.View()), (Lines{{u"0", u"0"}, {u"0", u"0"}}));

  // Without labels there is no label column.
  TestMatrix plain = MakeMatrix({{1}, {2}, {3}});
  EXPECT_EQ(TableLines(plain.View()), (Lines{{u"1", u"2", u"3"}}));
  EXPECT_EQ(TableHeaders(plain.View()).size(), 3u);
}

TEST(TableText, MalformedMatrixShowsWhatIsStored) {
  TestMatrix m = MakeMatrix({{1, 2, 3}});
  m.used_rows = 9;  // above the declared rows
  SetTextLabels(m, {u"x"});
  m.cells.resize(6);  // one and a half cells
  m.series_names.clear();
  EXPECT_EQ(TableLines(m.View()), (Lines{{u"x", u"1"}, {u"", u"0"}, {u"", u"0"}}));
  EXPECT_EQ(TableHeaders(m.View()), (std::vector<std::u16string>{u"", u""}));
}

TEST(Csv, BytesInEveryEncoding) {
  std::vector<std::u16string> headers = {u"Time", u"A", u"B"};
  Lines lines = {{u"10:00", u"1.5", u"2"}};
  EXPECT_EQ(CsvBytes(headers, lines, u';', CsvEncoding::kCodePage),
            std::string("\"Time\";\"A\";\"B\"\r\n10:00;1.5;2\r\n"));
  EXPECT_EQ(CsvBytes(headers, lines, u',', CsvEncoding::kCodePage),
            std::string("\"Time\",\"A\",\"B\"\r\n10:00,1.5,2\r\n"));
  // 16-bit: a byte-order mark, then every character as two bytes.
  std::string wide = CsvBytes({u"A"}, {{u"1"}}, u';', CsvEncoding::kUtf16);
  EXPECT_EQ(wide, std::string("\xFF\xFE\x22\0\x41\0\x22\0\r\0\n\0\x31\0\r\0\n\0", 18));
  // UTF-8: a byte-order mark, then the characters as UTF-8.
  EXPECT_EQ(CsvBytes({u"T \u00b0C"}, {{u"\u2082"}}, u',', CsvEncoding::kUtf8),
            "\xEF\xBB\xBF\"T \xC2\xB0"
            "C\"\r\n\xE2\x82\x82\r\n");
  // No lines: the header line alone.
  EXPECT_EQ(CsvBytes({u"a"}, {}, u',', CsvEncoding::kCodePage), std::string("\"a\"\r\n"));
  // 8-bit text goes through the code page.
  EXPECT_EQ(CsvBytes({u"\u00e9"}, {}, u';', CsvEncoding::kCodePage), std::string("\"\xe9\"\r\n"));
}

// Device texts in a field: whatever they hold, the field stays one field and
// no spreadsheet takes it for a formula; plain numbers are left alone.
TEST(Csv, FieldsAreQuotedAndFormulasDefused) {
  struct Case {
    std::u16string text;
    char16_t separator;
    bool quoted;
    std::u16string field;
  };
  const Case cases[] = {
      {u"plain", u';', false, u"plain"},
      {u"", u';', false, u""},
      {u"", u';', true, u"\"\""},
      {u"a;b", u';', false, u"\"a;b\""},
      {u"a,b", u';', false, u"a,b"},
      {u"1,5", u',', false, u"\"1,5\""},
      {u"say \"hi\"", u';', false, u"\"say \"\"hi\"\"\""},
      {u"a\"b", u',', true, u"\"a\"\"b\""},
      {u"=HYPERLINK(\"http://x\")", u';', false, u"\"'=HYPERLINK(\"\"http://x\"\")\""},
      {u"@SUM(A1:A9)", u';', false, u"'@SUM(A1:A9)"},
      {u"+cmd|' /C calc'!A0", u';', false, u"'+cmd|' /C calc'!A0"},
      {u"-2+3+cmd", u';', false, u"'-2+3+cmd"},
      {u"-x", u';', false, u"'-x"},
      {u"-", u';', false, u"'-"},
      {u"\t=1", u';', false, u"'\t=1"},
      {u"\r=1", u';', false, u"\ufffd=1"},
      {u"=1", u';', true, u"\"'=1\""},
      {u"-12.5", u';', false, u"-12.5"},
      {u"+3", u';', false, u"+3"},
      {u"-1,5", u';', false, u"-1,5"},
      {u"1.5E+03", u';', false, u"1.5E+03"},
      {u"-1e", u';', false, u"-1e"},
      {u"-5 \u00b0C", u';', false, u"-5 \u00b0C"},
      {u"+3 %", u';', false, u"+3 %"},
      {u"-4.5m/s", u';', false, u"-4.5m/s"},
      {u"+2 m3/h", u';', false, u"+2 m3/h"},
      {u"-1.2.3", u';', false, u"'-1.2.3"},
      {u"-5 \u00b0C+cmd|' /C calc'!A0", u';', false, u"'-5 \u00b0C+cmd|' /C calc'!A0"},
      {u"-5 SUM(A1)", u';', false, u"'-5 SUM(A1)"},
      {u"+3 %&A1", u';', false, u"'+3 %&A1"},
      {u"-5\uff08", u';', false, u"'-5\uff08"},
      // Control characters become U+FFFD wherever they stand; a tab stays.
      {u"a\x1b[31mb", u';', false, u"a\ufffd[31mb"},
      {u"bell\x07 del\x7f c1\x85\x9b", u';', true, u"\"bell\ufffd del\ufffd c1\ufffd\ufffd\""},
      {u"two\nlines", u';', false, u"two\ufffdlines"},
      {u"tab\there", u';', false, u"tab\there"},
      {u"-5\x1b", u';', false, u"-5\ufffd"},
      {u"10:00", u';', false, u"10:00"},
      {u"a=b", u';', false, u"a=b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CsvField(c.text, c.separator, c.quoted), c.field)
        << testing::PrintToString(std::u16string_view(c.text));
  }
  // A header with a quote and a cell with the separator keep the field count.
  EXPECT_EQ(CsvBytes({u"a\"b", u"n"}, {{u"1,5", u"=2"}}, u',', CsvEncoding::kCodePage),
            std::string("\"a\"\"b\",\"n\"\r\n\"1,5\",'=2\r\n"));
  // The longest text is quoted whole, in both modes.
  std::u16string quotes(2000, u'"');
  EXPECT_EQ(CsvBytes({u"h"}, {{quotes}}, u';', CsvEncoding::kCodePage),
            "\"h\"\r\n\"" + std::string(2 * 1023, '"') + "\"\r\n");
  EXPECT_EQ(CsvBytes({u"h"}, {{quotes}}, u';', CsvEncoding::kUtf16).size(),
            2 * (1 + 3 + 2 + 2 + 2 * 1023 + 2u));
}

TEST(Csv, FileNameAndWriting) {
  EXPECT_EQ(CsvFileName(), u"CSVdata.csv");
  std::string path = testing::TempDir() + "kvt_csv_test.csv";
  std::u16string name(path.begin(), path.end());
  SetCsvFileName(name);
  EXPECT_EQ(CsvFileName(), name);
  ASSERT_EQ(WriteCsvFile(name, "first, longer content"), 0);
  ASSERT_EQ(WriteCsvFile(name, "second"), 0);  // replaced, not appended
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
  std::remove(path.c_str());
  EXPECT_EQ(WriteCsvFile(u"/nonexistent-folder/x.csv", "x"), ENOENT);
  SetCsvFileName(std::u16string(600, u'a'));
  EXPECT_EQ(CsvFileName().size(), 510u);
  SetCsvFileName(u"CSVdata.csv");
}

}  // namespace
