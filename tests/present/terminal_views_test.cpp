// Terminal pictures of every kind of view at a fixed size, against golden
// text screens: tables with their header and every column (scrolled
// sideways), charts in braille cells, wrapped message boxes and texts, lists
// scrolled to their end, and texts from a device with control characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/present/present.h"
#include "platform/ui/screen.h"

namespace {

ItemState Table(int first_column) {
  ItemState list;
  list.id = 1023;
  list.kind = ItemKind::kListView;
  list.focused = true;
  list.columns = {78, 78, 78, 78, 78};
  list.headers = {u"Time", u"Inside", u"Outside", u"Bay 2", u"Bay 3"};
  list.first_column = first_column;
  const char16_t* cells[3][5] = {{u"10:00", u"21.5", u"9.5", u"40", u"41"},
                                 {u"10:05", u"21.7", u"9.75", u"42", u"44"},
                                 {u"10:10", u"22.0", u"10.25", u"45", u"47"}};
  for (int r = 0; r < 3; ++r) {
    ListViewRowState row;
    for (const char16_t* c : cells[r]) row.texts.push_back(c);
    row.selected = r == 1;
    list.rows.push_back(row);
  }
  return list;
}

std::string Picture(const ScreenState& s, int width, int height) {
  return TerminalPicture(s, width, height, nullptr) + "\n";
}

TEST(TerminalViews, TableShowsHeaderAndScrollsSideways) {
  ScreenState s;
  s.caption = u"Temperatures";
  s.soft_left = u"Done";
  s.soft_right = u"Data";
  s.items = {Table(0)};
  EXPECT_EQ(Picture(s, 32, 10),
            " Temperatures                   \n"
            "--------------------------------\n"
            "   Time  Inside  Outside       >\n"
            "  10:00    21.5      9.5       >\n"
            "> 10:05    21.7     9.75       >\n"
            "  10:10    22.0    10.25       >\n"
            "                                \n"
            "--------------------------------\n"
            " Done                      Data \n"
            " F1/^A F2/^D  ^C quit           \n");
  s.items = {Table(3)};
  EXPECT_EQ(Picture(s, 32, 10),
            " Temperatures                   \n"
            "--------------------------------\n"
            "< Bay 2  Bay 3                  \n"
            "<    40     41                  \n"
            ">    42     44                  \n"
            "<    45     47                  \n"
            "                                \n"
            "--------------------------------\n"
            " Done                      Data \n"
            " F1/^A F2/^D  ^C quit           \n");
}

TEST(TerminalViews, ChartInBrailleCellsWithColours) {
  ScreenState s;
  s.caption = u"Log";
  Image image = MakeImage(20, 20, kWhite);
  for (int i = 0; i < 20; ++i) SetPixel(image, i, i, 0x800000);  // a red diagonal
  for (int i = 0; i < 20; ++i) SetPixel(image, 0, i, kBlack);    // a black axis
  s.picture = image;
  // 20 × 20 pixels in at most 18 × 5 cells: one dot is 1.25 pixels.
  EXPECT_EQ(TerminalPicture(s, 20, 10, nullptr),
            " Log                \n"
            "--------------------\n"
            "  \u2857\u2884\u2800\u2800\u2800\u2800\u2800\u2800\u2800\u2800        \n"
            "  \u2847\u2800\u2811\u2884\u2800\u2800\u2800\u2800\u2800\u2800        \n"
            "  \u2847\u2800\u2800\u2800\u2811\u2884\u2800\u2800\u2800\u2800        \n"
            "  \u2847\u2800\u2800\u2800\u2800\u2800\u2811\u2884\u2800\u2800        \n"
            "  \u2847\u2800\u2800\u2800\u2800\u2800\u2800\u2800\u2811\u2884        \n"
            "--------------------\n"
            "                    \n"
            " F1/^A F2/^D  ^C qui");
  const TerminalScreen screen = BuildTerminalScreen(s, 20, 10, nullptr);
  ASSERT_EQ(screen.lines.size(), 10u);
  EXPECT_TRUE(screen.colours[0].empty());
  ASSERT_EQ(screen.colours[4].size(), 20u);
  EXPECT_EQ(screen.colours[4][2], kTerminalNoColour);  // the black axis
  EXPECT_EQ(screen.colours[4][6], 0x800000u);          // the diagonal
  EXPECT_EQ(screen.colours[4][12], kTerminalNoColour);
}

TEST(TerminalViews, MessageBoxAndLongTextsWrapOnWords) {
  ScreenState s;
  s.caption = u"Pump";
  MessageBoxInfo box;
  box.caption = u"Korvathene";
  box.text = u"The connection to the device was lost unexpectedly.";
  box.flags = MB_ICONEXCLAMATION;
  s.message_boxes.push_back(box);
  EXPECT_EQ(Picture(s, 24, 11),
            " Pump                   \n"
            "------------------------\n"
            "  == Korvathene ==      \n"
            "  (!) The connection    \n"
            "  to the device was     \n"
            "  lost unexpectedly.    \n"
            "  [OK]                  \n"
            "                        \n"
            "------------------------\n"
            "                        \n"
            " F1/^A F2/^D  ^C quit   \n");
  s.message_boxes.clear();
  ItemState text;
  text.kind = ItemKind::kStatic;
  text.wraps = true;
  text.text = u"one two three four five six seven eight nine ten eleven twelve thirteen";
  text.first_line = 1;  // scrolled down by one line
  s.items = {text};
  EXPECT_EQ(Picture(s, 20, 9),
            " Pump               \n"
            "--------------------\n"
            "  five six seven    \n"
            "  eight nine ten    \n"
            "  eleven twelve     \n"
            "  thirteen          \n"
            "--------------------\n"
            "                    \n"
            " F1/^A F2/^D  ^C qui\n");
}

ItemState Item(ItemKind kind, const char16_t* text, Rect rect) {
  ItemState item;
  item.kind = kind;
  item.text = text;
  item.rect = rect;
  return item;
}

// A field whose label stands above it (each field, its spin, then its label,
// as the date-time editor lays them out) reads "Label [value]"; a label above
// a field that comes before it, and a note below one, keep lines of their own.
TEST(TerminalViews, AFieldAndTheLabelAboveItShareALine) {
  ScreenState s;
  s.caption = u"Harvest due";
  ItemState day = Item(ItemKind::kEdit, u"15", {4, 44, 44, 56});
  ItemState year = Item(ItemKind::kEdit, u"2007", {132, 44, 182, 56});
  year.focused = true;
  year.selection_end = 4;
  s.items = {day, Item(ItemKind::kUpDown, u"", {44, 44, 54, 56}),
             Item(ItemKind::kStatic, u"Date", {4, 34, 54, 44}), year,
             Item(ItemKind::kStatic, u"Year", {132, 34, 182, 44})};
  EXPECT_EQ(Picture(s, 24, 8),
            " Harvest due            \n"
            "------------------------\n"
            "  Date [15]             \n"
            "> Year [2007|]          \n"
            "                        \n"
            "------------------------\n"
            "                        \n"
            " F1/^A F2/^D  ^C quit   \n");
  s.caption = u"Target";
  s.items = {Item(ItemKind::kStatic, u"Target", {4, 4, 170, 14}),
             Item(ItemKind::kEdit, u"22", {4, 16, 170, 30}),
             Item(ItemKind::kStatic, u"10.0 - 35.0", {4, 32, 170, 42})};
  EXPECT_EQ(Picture(s, 24, 8),
            " Target                 \n"
            "------------------------\n"
            "  Target                \n"
            "  [22]                  \n"
            "  10.0 - 35.0           \n"
            "------------------------\n"
            "                        \n"
            " F1/^A F2/^D  ^C quit   \n");
}

TEST(TerminalViews, ListScrolledToItsEndFillsTheScreen) {
  ScreenState s;
  ItemState list;
  list.kind = ItemKind::kListView;
  for (int i = 0; i < 20; ++i) {
    ListViewRowState row;
    const std::string t = "row " + std::to_string(i);
    row.texts = {std::u16string(t.begin(), t.end())};
    list.rows.push_back(row);
  }
  list.top_row = 19;  // as far as the window's list scrolls: its last row on top
  s.items = {list};
  const std::string pic = Picture(s, 20, 10);
  EXPECT_NE(pic.find("      row 15"), std::string::npos) << pic;
  EXPECT_NE(pic.find("      row 19"), std::string::npos) << pic;
  EXPECT_EQ(pic.find("row 14"), std::string::npos) << pic;
}

// A long table's state holds only the rows near its top row, from first_row
// on: the view shows those rows, at the top row and at the table's end.
TEST(TerminalViews, ALongTableShowsTheRowsItsStateHolds) {
  auto long_table = [](int top_row, int selected) {
    ItemState list;
    list.kind = ItemKind::kListView;
    list.headers = {u"Line", u"Value"};
    list.row_count = 10000;
    list.top_row = top_row;
    list.first_row = std::max(top_row - 256, 0);
    for (int i = list.first_row; i < std::min(top_row + 256, 10000); ++i) {
      ListViewRowState row;
      const std::string t = "n" + std::to_string(i);
      row.texts = {std::u16string(t.begin(), t.end()), u"v"};
      row.selected = i == selected;
      list.rows.push_back(row);
    }
    ScreenState s;
    s.items = {list};
    return Picture(s, 20, 10);
  };
  std::string pic = long_table(5000, 5001);
  EXPECT_NE(pic.find("  n5000"), std::string::npos) << pic;
  EXPECT_NE(pic.find("> n5001"), std::string::npos) << pic;
  EXPECT_EQ(pic.find("n4999"), std::string::npos) << pic;
  pic = long_table(9999, -1);
  EXPECT_NE(pic.find("  n9999"), std::string::npos) << pic;
  EXPECT_NE(pic.find("  n9996"), std::string::npos) << pic;
}

TEST(TerminalViews, DeviceTextsNeverPassControlCharacters) {
  const std::u16string hostile[] = {
      u"A\x1b[2JB",
      u"A\x9b"
      u"31mB",
      u"A\x9d"
      u"B",
      u"A\x7f"
      u"B",
      u"A\x202e"
      u"B",
      u"A\x2066"
      u"B",
      u"A\x2028"
      u"B",
      u"A\x2029"
      u"B",
      u"A\r\nB",
      u"A\x07"
      u"B",
  };
  for (const std::u16string& text : hostile) {
    ScreenState s;
    s.caption = text;
    ItemState list;
    list.kind = ItemKind::kListView;
    list.headers = {text};
    ListViewRowState row;
    row.texts = {text};
    list.rows = {row};
    s.items = {list};
    s.soft_left = text;
    MessageBoxInfo box;
    box.caption = text;
    box.text = text;
    for (bool with_box : {false, true}) {
      if (with_box) s.message_boxes = {box};
      const std::string pic = TerminalPicture(s, 30, 10, nullptr);
      for (unsigned char c : pic) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << int(c);
      EXPECT_EQ(pic.find("\xc2\x9b"), std::string::npos);  // C1 as UTF-8
      EXPECT_EQ(pic.find("\xc2\x9d"), std::string::npos);
      EXPECT_EQ(pic.find("\xe2\x80\xae"), std::string::npos);          // U+202E
      EXPECT_EQ(pic.find("\xe2\x81\xa6"), std::string::npos);          // U+2066
      EXPECT_EQ(pic.find("\xe2\x80\xa8"), std::string::npos);          // U+2028
      EXPECT_EQ(pic.find("\xe2\x80\xa9"), std::string::npos);          // U+2029
      EXPECT_NE(pic.find("A\xef\xbf\xbd"), std::string::npos) << pic;  // the placeholder
    }
  }
}

}  // namespace
