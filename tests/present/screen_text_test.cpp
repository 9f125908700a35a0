// The screen state as JSON, as conditions see it and as the terminal shows it.
#include <gtest/gtest.h>

#include <string>

#include "platform/present/headless.h"
#include "platform/present/present.h"

namespace {

ScreenState PanelState() {
  ScreenState s;
  s.caption = u"Pump \"A\"";
  s.dialog = 111;
  s.soft_left = u"Done";
  s.soft_right = u"Menu";
  ItemState list;
  list.id = 1002;
  list.kind = ItemKind::kListView;
  list.focused = true;
  list.columns = {142, 14};
  list.headers = {u"", u""};
  ListViewRowState r0;
  r0.image = 3;
  r0.texts = {u" Heater", u"1"};
  r0.data = 7;
  r0.selected = true;
  r0.color = 0xFF8000;
  ListViewRowState r1;
  r1.image = 13;
  r1.texts = {u" 21.5 \u00b0C"};
  r1.data = 8;
  list.rows = {r0, r1};
  s.items.push_back(list);
  return s;
}

TEST(ScreenJson, ListViewAndMessageBox) {
  ScreenState s = PanelState();
  MessageBoxInfo box;
  box.caption = u"Korvathene";
  box.text = u"Line 1\nLine 2";
  box.flags = MB_OKCANCEL | MB_ICONQUESTION;
  s.message_boxes.push_back(box);
  s.key_hints = u"Enter OK  Esc Cancel";
  EXPECT_EQ(ScreenStateJson(s),
            "{\"caption\":\"Pump \\\"A\\\"\",\"dialog\":111,"
            "\"softkeys\":{\"left\":\"Done\",\"right\":\"Menu\"},"
            "\"hints\":\"Enter OK  Esc Cancel\",\"menu\":null,"
            "\"items\":[{\"id\":1002,\"kind\":\"listview\",\"text\":\"\",\"visible\":true,"
            "\"enabled\":true,\"focused\":true,\"columns\":[142,14],\"headers\":[\"\",\"\"],"
            "\"first_column\":0,\"full_text\":\"\",\"rows\":["
            "{\"icon\":3,\"text\":\" Heater\",\"label\":\"1\",\"color\":\"#FF8000\","
            "\"data\":7,\"selected\":true,\"texts\":[\" Heater\",\"1\"]},"
            "{\"icon\":13,\"text\":\" 21.5 \xc2\xb0"
            "C\",\"label\":\"\",\"color\":null,\"data\":8,\"selected\":false,"
            "\"texts\":[\" 21.5 \xc2\xb0"
            "C\"]}]}],"
            "\"message_boxes\":[{\"caption\":\"Korvathene\",\"text\":\"Line 1\\nLine 2\","
            "\"icon\":\"question\",\"buttons\":[\"OK\",\"Cancel\"]}]}\n");
}

TEST(ScreenJson, ItemKindsMenuAndNoDialog) {
  ScreenState s;
  s.caption = u"Korvathene";
  s.menu_open = true;
  s.menu = {{107, u"Scan for Devices", {}},
            {40007, u"Connect", {}},
            {0, u"", {}},
            {40021, u"About...", {}}};
  ItemState edit;
  edit.id = 1007;
  edit.kind = ItemKind::kEdit;
  edit.text = u"ab\x01";
  edit.selection_start = 1;
  edit.selection_end = 3;
  edit.limit = 16;
  ItemState spin;
  spin.id = 1008;
  spin.kind = ItemKind::kListBox;
  spin.spinner = true;
  spin.entries = {u"Off", u"On"};
  spin.selected = 1;
  spin.enabled = false;
  ItemState updown;
  updown.id = 1009;
  updown.kind = ItemKind::kUpDown;
  ItemState check;
  check.id = 1010;
  check.kind = ItemKind::kCheckBox;
  check.text = u"Log";
  check.checked = true;
  check.visible = false;
  s.items = {edit, spin, updown, check};
  EXPECT_EQ(ScreenStateJson(s),
            "{\"caption\":\"Korvathene\",\"dialog\":null,"
            "\"softkeys\":{\"left\":\"\",\"right\":\"\"},\"hints\":\"\","
            "\"menu\":[\"Scan for Devices\",\"Connect\",\"\",\"About...\"],\"items\":["
            "{\"id\":1007,\"kind\":\"edit\",\"text\":\"ab\\u0001\",\"visible\":true,"
            "\"enabled\":true,\"focused\":false,\"selection\":[1,3],\"limit\":16},"
            "{\"id\":1008,\"kind\":\"spinner\",\"text\":\"\",\"visible\":true,\"enabled\":false,"
            "\"focused\":false,\"entries\":[\"Off\",\"On\"],\"selected\":1},"
            "{\"id\":1010,\"kind\":\"checkbox\",\"text\":\"Log\",\"visible\":false,"
            "\"enabled\":true,\"focused\":false,\"checked\":true}],\"message_boxes\":[]}\n");
}

TEST(ScreenCondition, HoldsAndSeen) {
  ScreenState s = PanelState();
  struct Case {
    const char* condition;
    bool holds;
    const char* seen;
  };
  const Case cases[] = {
      {"dialog 111", true, "dialog 111, caption \"Pump \\\"A\\\"\""},
      {"dialog 107", false, "dialog 111, caption \"Pump \\\"A\\\"\""},
      {"caption \"Pump\"", true, "caption \"Pump \\\"A\\\"\""},
      {"caption \"pump\"", false, "caption \"Pump \\\"A\\\"\""},
      {"rows 2", true, "rows 2"},
      {"rows 3", false, "rows 2"},
      {"row 1 \"21.5\"", true,
       "row 1 \" 21.5 \xc2\xb0"
       "C\""},
      {"row 0 \"Pump\"", false, "row 0 \" Heater\""},
      {"row 2 \"x\"", false, "rows 2"},
      {"message \"x\"", false, "no message box"},
  };
  for (const Case& c : cases) {
    ScreenCondition cond;
    std::string error;
    ASSERT_TRUE(ParseCondition(c.condition, cond, error)) << error;
    EXPECT_EQ(ConditionHolds(cond, s), c.holds) << c.condition;
    EXPECT_EQ(DescribeSeen(cond, s), c.seen) << c.condition;
  }
  MessageBoxInfo box;
  box.text = u"Connection lost (6)";
  s.message_boxes.push_back(box);
  ScreenCondition cond;
  std::string error;
  ASSERT_TRUE(ParseCondition("message \"lost\"", cond, error));
  EXPECT_TRUE(ConditionHolds(cond, s));
  s.items.clear();
  ASSERT_TRUE(ParseCondition("rows 0", cond, error));
  EXPECT_FALSE(ConditionHolds(cond, s));
  EXPECT_EQ(DescribeSeen(cond, s), "no list view");
}

const char* TestIcon(int picture) {
  return picture == 3 ? "[x]" : nullptr;
}

TEST(TerminalPicture, ShowsCaptionRowsSoftKeysAndBoxes) {
  ScreenState s = PanelState();
  std::string pic = TerminalPicture(s, 30, 10, TestIcon);
  EXPECT_EQ(pic,
            " Pump \"A\"                     \n"
            "------------------------------\n"
            "> [x]  Heater                1\n"
            "  #13  21.5 \xc2\xb0"
            "C                \n"
            "                              \n"
            "                              \n"
            "                              \n"
            "------------------------------\n"
            " Done                    Menu \n"
            " F1/^A F2/^D  ^C quit         ");
  MessageBoxInfo box;
  box.caption = u"Korvathene";
  box.text = u"Connection lost";
  box.flags = MB_ICONSTOP;
  s.message_boxes.push_back(box);
  pic = TerminalPicture(s, 30, 10, nullptr);
  EXPECT_NE(pic.find("  == Korvathene =="), std::string::npos) << pic;
  EXPECT_NE(pic.find("  (X) Connection lost"), std::string::npos) << pic;
  EXPECT_NE(pic.find("  [OK]"), std::string::npos) << pic;
  EXPECT_EQ(pic.find("Heater"), std::string::npos) << pic;
}

TEST(TerminalPicture, KeepsTheSelectedRowInView) {
  ScreenState s;
  ItemState list;
  list.kind = ItemKind::kListView;
  for (int i = 0; i < 40; ++i) {
    ListViewRowState row;
    std::string label = "row " + std::to_string(i);
    row.texts = {std::u16string(label.begin(), label.end())};
    row.selected = i == 30;
    list.rows.push_back(row);
  }
  s.items.push_back(list);
  std::string pic = TerminalPicture(s, 40, 12, nullptr);
  EXPECT_NE(pic.find(">     row 30"), std::string::npos) << pic;  // the last of 7 rows shown
  EXPECT_NE(pic.find("      row 24"), std::string::npos) << pic;
  EXPECT_EQ(pic.find("row 23"), std::string::npos) << pic;
}

}  // namespace

namespace {

std::string Describe(const std::vector<TerminalInput>& inputs) {
  std::string out;
  for (const TerminalInput& in : inputs) {
    if (!out.empty()) out += ' ';
    if (in.quit) {
      out += "quit";
    } else if (in.key >= 0) {
      out += "k" + std::to_string(in.key);
    } else {
      out += "t'";
      for (char16_t c : in.text) out += c < 0x80 ? char(c) : '?';
      out += "'";
    }
  }
  return out;
}

TEST(TerminalInput, KeysSequencesAndText) {
  struct Case {
    const char* bytes;
    bool flush;
    std::string parsed;
    const char* left;
  };
  using std::to_string;
  const Case cases[] = {
      {"\x1b[A\x1b[B\x1bOC\x1b[D", false,
       "k" + to_string(kKeyUp) + " k" + to_string(kKeyDown) + " k" + to_string(kKeyRight) + " k" +
           to_string(kKeyLeft),
       ""},
      {"ab\x1bOPc\x1b[12~", false,
       "t'ab' k" + to_string(kKeySoft1) + " t'c' k" + to_string(kKeySoft2), ""},
      {"\x01\x04\r\x7f", false,
       "k" + to_string(kKeySoft1) + " k" + to_string(kKeySoft2) + " k" + to_string(kKeyAction) +
           " k" + to_string(kKeyBack),
       ""},
      {"1*#", false,
       "k" + to_string(kKey0 + 1) + " k" + to_string(kKeyStar) + " k" + to_string(kKeyHash), ""},
      {"\x1b", false, "", "\x1b"},                      // maybe the start of a sequence
      {"\x1b", true, "k" + to_string(kKeyEscape), ""},  // nothing followed: Escape
      {"\x08", false, "k" + to_string(kKeyBack), ""},   // Backspace stays Back
      {"\x1b[", false, "", "\x1b["},
      {"x\x1b[5~y", false, "t'xy'", ""},        // unknown sequence skipped
      {"\xc3\xa4\xc3", false, "t'?'", "\xc3"},  // cut UTF-8 waits for its rest
      {"q\x03", false, "t'q' quit", ""},
  };
  for (const Case& c : cases) {
    std::string pending = c.bytes;
    EXPECT_EQ(Describe(ParseTerminalInput(pending, c.flush)), c.parsed) << c.bytes;
    EXPECT_EQ(pending, c.left) << c.bytes;
  }
}

}  // namespace
