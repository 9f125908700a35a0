// What a hostile device's texts can do once they leave the client: a table
// exported as CSV from device-chosen titles and labels.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostile_fixture.h"
#include "platform/present/headless.h"
#include "protocol/protocol.h"
#include "resources/dialogs_matrix.h"
#include "services/settings.h"

namespace {

using peer::Block;
using peer::Frame;
using peer::U32;

// Splits CSV text into lines of fields by the quoting rules of CSV.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> lines(1);
  std::string field;
  bool quoted = false;
  bool started = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"' && !started) {
      quoted = started = true;
    } else if (c == ';') {
      lines.back().push_back(field);
      field.clear();
      started = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.back().push_back(field);
      field.clear();
      started = false;
      lines.emplace_back();
      ++i;
    } else {
      field.push_back(c);
      started = true;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

TEST_F(HostileTest, AnExportedTableKeepsItsFieldsAndRunsNoFormula) {
  const uint32_t kTextLabelsTwoByteCells = (1u << 20) | (2u << 16);
  std::string cells = std::string("\x01\x00\x02\x00\x03\x00\x04\x00", 8);
  std::string labels = std::string("=cmd|' /C calc'!A0\0two\nlines;\"q\"\0", 34);
  Block table{'M',
              kTextLabelsTwoByteCells,
              7,
              cells + labels + U32(2),
              {{'n', U32(2)},
               {'N', U32(2)},
               {'a', "Time;\"x\""},
               {'A', std::string("=HYPERLINK(\"http://evil\")\0@SUM(A1)\0", 36)},
               {'Z', "Log"}}};
  ASSERT_TRUE(Open());
  ASSERT_TRUE(
      Send(Greeting() +
           Frame(MsgLayoutSettings, 0, U32(1) + U32(7) + U32(ControlStyle) + U32(kStyleDataTable)) +
           Frame(MsgControlList, 0, peer::ControlList({table}))));
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  Press(kKeyAction);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogDataTable; }));
  Press(kKeySoft2);
  Press(kKeyAction);  // "Save ';' CSV"
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogFileName; }));
  std::string path = base_folder_ + "/export.csv";
  Press(kKeyBack);  // the offered name is selected: Back deletes it
  HeadlessType(std::u16string(path.begin(), path.end()));
  Drive();
  Press(kKeySoft1);
  ASSERT_TRUE(Until([&] { return std::filesystem::exists(path); }));
  Drive(200);

  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<std::string>> lines = ParseCsv(text);
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0],
            (std::vector<std::string>{"Time;\"x\"", "'=HYPERLINK(\"http://evil\")", "'@SUM(A1)"}));
  EXPECT_EQ(lines[1].size(), 3u) << text;
  EXPECT_EQ(lines[1][0], "'=cmd|' /C calc'!A0");
  ASSERT_EQ(lines[2].size(), 3u) << text;
  // A line break is a control character: U+FFFD, '?' in the code page.
  EXPECT_EQ(lines[2][0], "two?lines;\"q\"");
  // The numbers are written as the table shows them.
  EXPECT_EQ(lines[1][1], " 1") << text;
  EXPECT_FALSE(Ended());
}

}  // namespace
