// The rows of the panel end to end: which controls get one, their icons and
// texts, the fast keys, and how the rows follow values, attributes and
// messages that the device sends.
#include <string>
#include <vector>

#include "panel/panel.h"
#include "panel_fixture.h"
#include "platform/gfx/font.h"
#include "protocol/protocol.h"
#include "resources/dialogs_panel.h"
#include "services/open_dialog.h"
#include "services/settings.h"
#include "services/ui_services.h"

namespace {

TEST_F(PanelTest, EveryKindGetsItsRowIconAndText) {
  Open(R"({"title": "Kinds", "layout_on_hello": true,
    "layout": [{"control": 24, "tag": "ControlStyle", "value": 2},
               {"control": 25, "tag": "ControlStyle", "value": 1}],
    "controls": [
      {"id": 1, "type": "text", "title": "T", "value": "v"},
      {"id": 2, "type": "text", "title": "T2", "value": "w", "editable": true},
      {"id": 3, "type": "button", "title": "B"},
      {"id": 4, "type": "check_box", "title": "C1", "value": true},
      {"id": 5, "type": "check_box", "title": "C2", "value": false},
      {"id": 6, "type": "check_box", "title": "R1", "group": 4, "value": true},
      {"id": 7, "type": "check_box", "title": "R2", "group": 4, "value": false},
      {"id": 8, "type": "password", "title": "P1", "password": "x", "value": false},
      {"id": 9, "type": "password", "title": "P2", "password": "x", "value": true},
      {"id": 10, "type": "date_time", "title": "D", "format": "%dd%/%MM%/%yyyy% %HH%:%mm%",
       "value": "2006-03-03 08:30:15"},
      {"id": 11, "type": "section", "title": "S1", "value": false},
      {"id": 12, "type": "section", "title": "S2", "value": true},
      {"id": 13, "type": "list", "title": "L", "items": ["a", "b", "c"], "value": 1},
      {"id": 14, "type": "number", "title": "N", "value": 215, "scale": -1, "decimals": 1,
       "style": "fixed", "format": "Temp %% C"},
      {"id": 15, "type": "number", "title": "NE", "value": 7, "editable": true},
      {"id": 16, "type": "matrix", "title": "M", "rows": 2, "columns": 1},
      {"id": 17, "type": "blob", "title": "O", "capacity": 8},
      {"id": 18, "type": "files", "title": "F"},
      {"id": 19, "type": "unknown", "letter": "Z"},
      {"id": 20, "type": "image", "title": "I1", "clickable": true},
      {"id": 21, "type": "image", "title": "I2"},
      {"id": 22, "type": "message", "title": "X"},
      {"id": 23, "type": "button", "title": "Hidden", "hidden": true},
      {"id": 24, "type": "list", "title": "LNS", "items": ["a"], "value": 0},
      {"id": 25, "type": "number", "title": "NNS", "value": 1, "editable": true},
      {"id": 26, "type": "list", "title": "LNone", "items": ["a"], "value": -1}]})",
       24);
  std::vector<int> icons = {1,  17, 2,  3,  4,  5,  6,  7, 8,  9,  10, 11,
                            12, 13, 18, 14, 15, 16, 21, 2, 21, 20, 19, 12};
  ASSERT_TRUE(Until([&] { return RowIcons() == icons; })) << testing::PrintToString(RowIcons());
  std::vector<std::u16string> texts = {u" v",  u" w",
                                       u" B",  u" C1",
                                       u" C2", u" R1",
                                       u" R2", u" P1",
                                       u" P2", u" 03/03/2006 08:30",
                                       u" S1", u" S2",
                                       u" b",  u" Temp 21.5 C",
                                       u" 7",  u" M",
                                       u" O",  u" F",
                                       u" ",   u" I1",
                                       u" I2", u" a",
                                       u" 1",  u""};
  EXPECT_EQ(RowTexts(), texts);
  std::vector<intptr_t> ids;
  for (const ListViewRowState& row : Rows()) ids.push_back(row.data);
  EXPECT_EQ(ids, (std::vector<intptr_t>{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                        13, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25, 26}));
}

TEST_F(PanelTest, RowTextsFollowTitleWidthAndValueStyle) {
  struct Case {
    uint32_t id;
    int32_t title_width;
    int32_t value_style;
    std::u16string text;
  } cases[] = {
      {1, 0, 0, u" hello"},         // no title characters by default
      {2, 3, 4, u" Sta: Start"},    // a value-less kind shows its title again
      {3, 3, 1, u" Spe"},           // "Don't Show Value"
      {4, 4, 3, u" Code:***"},      // masked
      {5, 1, 2, u" G Go"},          // "' ' Prefix"
      {6, 600, 4, u" Long: Long"},  // beyond 512 counts as 512
      {7, -1, 9, u" NegNeg"},       // below 0 counts as 512; an unknown style as 0
  };
  for (const Case& c : cases) {
    Store(u"Texts", c.id, TitleWidth, c.title_width);
    Store(u"Texts", c.id, ValueStyle, c.value_style);
  }
  Open(R"({"title": "Texts", "controls": [
      {"id": 1, "type": "text", "title": "Name", "value": "hello"},
      {"id": 2, "type": "button", "title": "Start"},
      {"id": 3, "type": "number", "title": "Speed", "value": 5},
      {"id": 4, "type": "text", "title": "Code", "value": "abc", "masked": true, "editable": true},
      {"id": 5, "type": "button", "title": "Go"},
      {"id": 6, "type": "section", "title": "Long", "folds": false},
      {"id": 7, "type": "check_box", "title": "Neg"}]})",
       7);
  std::vector<std::u16string> texts = RowTexts();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(texts[i], cases[i].text) << i;
}

TEST_F(PanelTest, ArrivingValuesRefreshTheirRowsAndNotifyTheOpenDialog) {
  Open(R"({"title": "Values", "controls": [
      {"id": 1, "type": "number", "title": "N", "value": 1},
      {"id": 2, "type": "check_box", "title": "C", "value": false},
      {"id": 3, "type": "text", "title": "T", "value": "x"}]})",
       3);
  FakeEditor editor;
  OpenFakeEditor(&editor);
  ASSERT_EQ(kvtdev::SetControlValue(device(), 1, "42"), kvtdev::kDevOk);
  ASSERT_EQ(kvtdev::SetControlValue(device(), 2, "true"), kvtdev::kDevOk);
  ASSERT_TRUE(Until([&] { return RowTexts()[0] == u" 42" && RowIcons()[1] == 3; }));
  EXPECT_EQ(editor.changed, (std::vector<intptr_t>{1, 2}));
  EXPECT_EQ(RowTexts()[2], u" x");
  CloseFakeEditor(&editor);
}

TEST_F(PanelTest, AHiddenControlShownByTheDeviceRebuildsTheListKeepingTheSelection) {
  Open(R"({"title": "Reveal", "controls": [
      {"id": 1, "type": "button", "title": "A"},
      {"id": 2, "type": "button", "title": "B", "hidden": true},
      {"id": 3, "type": "button", "title": "C"},
      {"id": 4, "type": "button", "title": "D"}]})",
       3);
  Press(kKeyDown);
  Press(kKeyDown);
  ASSERT_EQ(SelectedRow(), 2);
  ASSERT_EQ(kvtdev::SetControlAttributes(device(), 2, 0), kvtdev::kDevOk);
  ASSERT_TRUE(Until([&] { return Rows().size() == 4; }));
  EXPECT_EQ(RowTexts(), (std::vector<std::u16string>{u" A", u" B", u" C", u" D"}));
  EXPECT_EQ(SelectedRow(), 2);
  // And hidden again.
  ASSERT_EQ(kvtdev::SetControlAttributes(device(), 3, 0x1), kvtdev::kDevOk);
  ASSERT_TRUE(Until([&] { return Rows().size() == 3; }));
  EXPECT_EQ(RowTexts(), (std::vector<std::u16string>{u" A", u" B", u" D"}));
}

TEST_F(PanelTest, AFocusedControlClosesTheOpenDialogOnceOnly) {
  Open(R"({"title": "Focus", "controls": [
      {"id": 1, "type": "button", "title": "A"},
      {"id": 2, "type": "button", "title": "B"}]})",
       2);
  FakeEditor editor;
  OpenFakeEditor(&editor);
  ASSERT_EQ(kvtdev::SetControlAttributes(device(), 2, 0x10), kvtdev::kDevOk);
  ASSERT_TRUE(Until([&] { return editor.closes == 1; }));
  // A later update of another control does not bring this one up again.
  ASSERT_EQ(kvtdev::SetControlAttributes(device(), 1, 0), kvtdev::kDevOk);
  Drive(500);
  EXPECT_EQ(editor.closes, 1);
  CloseFakeEditor(&editor);
}

// Colours the device sets are the rows' backgrounds: from the control list
// and from attribute updates; the kind's default colour paints nothing.
TEST_F(PanelTest, DeviceColoursAreTheRowsBackgrounds) {
  Open(R"({"title": "Colours", "controls": [
      {"id": 1, "type": "check_box", "title": "Heater"},
      {"id": 2, "type": "number", "title": "Target", "editable": true, "value": 5},
      {"id": 3, "type": "text", "title": "Note", "value": "x", "colour": "#00A000"},
      {"id": 4, "type": "button", "title": "Go", "colour": "#C0C0C0"}]})",
       4);
  auto colours = [this] {
    std::vector<Color> out;
    for (const ListViewRowState& row : Rows()) out.push_back(row.color);
    return out;
  };
  EXPECT_EQ(colours(), (std::vector<Color>{kNoRowColor, kNoRowColor, 0x00A000, kNoRowColor}));
  ASSERT_EQ(kvtdev::SetControlAttributes(device(), 1, 0x40, 0x0000FF), kvtdev::kDevOk);  // red
  ASSERT_EQ(kvtdev::SetControlAttributes(device(), 2, 0x40, 0x0080FF), kvtdev::kDevOk);
  ASSERT_TRUE(Until([&] { return colours()[1] == 0xFF8000; }));
  EXPECT_EQ(colours()[0], 0xFF0000u);
  // Back to the kind's default: plain again.
  ASSERT_EQ(kvtdev::SetControlAttributes(device(), 1, 0x40, 0xC0C0C0), kvtdev::kDevOk);
  ASSERT_TRUE(Until([&] { return colours()[0] == kNoRowColor; }));
}

// A focus pushed by the device moves the selection to that control's row,
// also once a row has come before it.
TEST_F(PanelTest, AFocusFromTheDeviceSelectsTheRow) {
  Open(R"({"title": "Focus", "controls": [
      {"id": 1, "type": "button", "title": "A", "hidden": true},
      {"id": 2, "type": "button", "title": "B"},
      {"id": 3, "type": "button", "title": "C"},
      {"id": 4, "type": "button", "title": "D"}]})",
       3);
  ASSERT_EQ(SelectedRow(), 0);
  ASSERT_EQ(kvtdev::SetControlAttributes(device(), 4, 0x10), kvtdev::kDevOk);
  ASSERT_TRUE(Until([&] { return SelectedRow() == 2; }));
  ASSERT_EQ(kvtdev::SetControlAttributes(device(), 1, 0), kvtdev::kDevOk);  // A shows
  ASSERT_EQ(kvtdev::SetControlAttributes(device(), 3, 0x10), kvtdev::kDevOk);
  ASSERT_TRUE(Until([&] { return Rows().size() == 4 && SelectedRow() == 2; }));
  EXPECT_EQ(RowTexts()[size_t(SelectedRow())], u" C");
}

// A row the screen cuts shows whole on the line under the rows while it is
// selected; at the handset's dpi a screen twice as wide holds at least
// twice the characters of a row, and there the same row shows whole.
TEST_F(PanelTest, TheSelectedRowsWholeTextHasAPlaceOnScreen) {
  const std::string json = R"({"title": "Greenhouse", "controls": [
      {"id": 1, "type": "text", "title": "Harvest", "value": "Harvest due 12 March 2024 in bay 3"},
      {"id": 2, "type": "button", "title": "Go"}]})";
  auto characters = [this](const std::u16string& text) {
    int shown = 0;
    DriveOnUi([&] {
      shown = FitText(MainFont(96), text, ListViewGetColumnWidth(panel(), kItemPanelList, 0));
    });
    return shown;
  };
  const std::u16string row = u" Harvest due 12 March 2024 in bay 3";
  ui_config_.width = 240;
  ui_config_.height = 320;
  ui_config_.dpi = 96;
  Open(json, 2);
  EXPECT_EQ(List().full_text, row);
  const int narrow = characters(row + row);
  Press(kKeyDown);
  EXPECT_EQ(List().full_text, u"");  // "Go" fits
  ui_config_.width = 480;
  ui_config_.height = 640;
  Open(json, 2);
  EXPECT_EQ(List().full_text, u"");
  EXPECT_GE(characters(row + row), 2 * narrow);
}

TEST_F(PanelTest, TwoMessagesPopUpAndTheListGetsTheFocusAfterBoth) {
  Open(R"({"title": "Popups", "controls": [
      {"id": 1, "type": "button", "title": "A"},
      {"id": 2, "type": "message", "title": "M1", "icon": "stop"},
      {"id": 3, "type": "message", "title": "M2", "icon": "question"}]})",
       1);
  ASSERT_EQ(kvtdev::PopUpMessage(device(), 2, "first"), kvtdev::kDevOk);
  ASSERT_EQ(kvtdev::PopUpMessage(device(), 3, "second"), kvtdev::kDevOk);
  ASSERT_TRUE(Until([&] { return Boxes().size() == 2; }));
  EXPECT_EQ(GetMessagePopupCount(), 2);
  std::vector<MessageBoxInfo> boxes = Boxes();
  for (const MessageBoxInfo& box : boxes) {
    EXPECT_EQ(box.caption, u"Popups");
    EXPECT_EQ(box.owner, kNoWindow);
    EXPECT_EQ(box.flags & 0xF0, box.text == u"first" ? MB_ICONSTOP : MB_ICONQUESTION);
  }
  EXPECT_EQ(Rows().size(), 1u);  // messages have no rows
  auto list_focused = [&] { return List().focused; };
  DriveOnUi([this] { SetFocus(panel(), 0); });
  AnswerBox();
  ASSERT_TRUE(Until([&] { return GetMessagePopupCount() == 1; }));
  Drive(200);
  EXPECT_FALSE(list_focused());
  AnswerBox();
  ASSERT_TRUE(Until([&] { return GetMessagePopupCount() == 0 && list_focused(); }));
  EXPECT_TRUE(Boxes().empty());
}

std::string Buttons(const std::string& title, int count) {
  std::string json = R"({"title": ")" + title + R"(", "controls": [)";
  for (int i = 1; i <= count; ++i) {
    if (i > 1) json += ",";
    json += R"({"id": )" + std::to_string(i) + R"(, "type": "button", "title": "B)" +
            std::to_string(i) + R"("})";
  }
  return json + "]}";
}

TEST_F(PanelTest, WithoutSettingsTheFirstTwelveRowsGetTheFastKeys) {
  Open(Buttons("Auto", 13), 13);
  EXPECT_EQ(RowLabels(), (std::vector<std::u16string>{u"1", u"2", u"3", u"4", u"5", u"6", u"7",
                                                      u"8", u"9", u"*", u"0", u"#", u""}));
  EXPECT_EQ(List().columns.at(0), GetScreenWidth() - 14 - 6);  // more than nine rows
  Press(kKeyHash);
  EXPECT_EQ(SentValue(12), std::vector<uint8_t>{255});
  EXPECT_EQ(SelectedRow(), 11);
}

TEST_F(PanelTest, OneFastKeySettingLeavesOnlyThatKey) {
  Store(u"Keyed", 2, FastKey, 3);
  Open(Buttons("Keyed", 3), 3);
  EXPECT_EQ(RowLabels(), (std::vector<std::u16string>{u"", u"3", u""}));
  EXPECT_EQ(List().columns.at(0), GetScreenWidth() - 14);
  Press('1');
  Press('7');
  Drive(100);
  EXPECT_EQ(kvtdev::CountFrames(device(), kvtdev::kMsgValues), 0);
  Press('3');
  EXPECT_EQ(SentValue(2), std::vector<uint8_t>{255});
  EXPECT_EQ(SelectedRow(), 1);
}

}  // namespace
