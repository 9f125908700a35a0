// The layout and pings dialogs end to end: what they show, what they store,
// their locks, and the panel after them.
#include <string>
#include <vector>

#include "panel_fixture.h"
#include "resources/dialogs_panel.h"
#include "resources/menus.h"
#include "services/settings.h"

namespace {

const char kLayoutPanel[] = R"({"title": "Layout", "controls": [
    {"id": 1, "type": "button", "title": "Go"},
    {"id": 5, "type": "number", "title": "Speed", "value": 12, "editable": true},
    {"id": 6, "type": "button", "title": "Stop"}]})";

const ItemState* Item(const ScreenState& screen, int id) {
  for (const ItemState& item : screen.items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

TEST_F(PanelTest, TheLayoutDialogShowsAndStoresTheControlsSettings) {
  Store(u"Layout", 5, ValueStyle, 3);
  Open(kLayoutPanel, 3);
  Press(kKeyDown);  // the number row
  Command(kCmdControlLayout);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogLayout; }));
  ScreenState screen = Screen();
  EXPECT_EQ(screen.caption, u"Layout");
  EXPECT_EQ(Item(screen, kItemLayoutStyle)->entries,
            (std::vector<std::u16string>{u"Number", u"Number (No Spin)"}));
  EXPECT_EQ(Item(screen, kItemLayoutStyle)->selected, 0);
  EXPECT_EQ(Item(screen, kItemLayoutFastKey)->entries.size(), 13u);
  EXPECT_EQ(Item(screen, kItemLayoutFastKey)->selected, 0);
  EXPECT_TRUE(Item(screen, kItemLayoutFastKey)->focused);
  EXPECT_EQ(Item(screen, kItemLayoutValue)->selected, 3);
  EXPECT_EQ(Item(screen, kItemLayoutTitle)->text, u"0");

  for (int i = 0; i < 5; ++i) Press(kKeyRight);  // "'5' key"
  Press(kKeyUp);
  Press(kKeyRight);  // "Number (No Spin)"
  Press(kKeySoft1);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogPanel; }));
  EXPECT_EQ(Stored(u"Layout", 5, FastKey), 5);
  EXPECT_EQ(Stored(u"Layout", 5, ControlStyle), 1);
  EXPECT_EQ(Stored(u"Layout", 5, ValueStyle), 3);
  EXPECT_EQ(Stored(u"Layout", 5, TitleWidth), 0);
  // The rows follow: the number no longer spins, only it has a fast key.
  EXPECT_EQ(RowIcons()[1], 19);
  EXPECT_EQ(RowLabels(), (std::vector<std::u16string>{u"", u"5", u""}));
  EXPECT_EQ(RowTexts()[1], u" :12");
  Press(kKeyRight);  // no spin: nothing changes
  EXPECT_EQ(RowTexts()[1], u" :12");
}

TEST_F(PanelTest, BackEditsTheTitleWidthFieldAndElsewhereClosesWithoutStoring) {
  Open(kLayoutPanel, 3);
  Command(kCmdControlLayout);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogLayout; }));
  Press(kKeyDown);
  Press(kKeyDown);  // the title-width field
  ASSERT_TRUE(Item(Screen(), kItemLayoutTitle)->focused);
  Press('1');
  Press('2');
  Press(kKeyBack);
  EXPECT_EQ(Item(Screen(), kItemLayoutTitle)->text, u"1");
  Press(kKeySoft1);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogPanel; }));
  EXPECT_EQ(Stored(u"Layout", 1, TitleWidth), 1);
  EXPECT_EQ(RowTexts()[0], u" GGo");

  Command(kCmdControlLayout);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogLayout; }));
  Press(kKeyRight);  // fast key "'1' key", then Back on the list
  Press(kKeyBack);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogPanel; }));
  EXPECT_EQ(Stored(u"Layout", 1, FastKey), 0);  // as the first Done stored it
}

// Escape (and the Cancel soft key) leave the layout dialog without storing,
// also from its number field; Enter stores as Done does.
TEST_F(PanelTest, EscapeCancelsTheLayoutDialogAndEnterStores) {
  Open(kLayoutPanel, 3);
  for (int leave : {kKeyEscape, kKeySoft2}) {
    Command(kCmdControlLayout);
    ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogLayout; }));
    EXPECT_EQ(Screen().soft_right, u"Cancel");
    Press(kKeyRight);  // a fast key
    Press(kKeyDown);
    Press(kKeyDown);  // the title-width field
    Press('7');
    Press(leave);
    ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogPanel; }));
    EXPECT_EQ(Stored(u"Layout", 1, FastKey), -12345) << leave;
    EXPECT_EQ(Stored(u"Layout", 1, TitleWidth), -12345) << leave;
  }
  Command(kCmdControlLayout);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogLayout; }));
  Press(kKeyRight);
  Press(kKeyAction);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogPanel; }));
  EXPECT_EQ(Stored(u"Layout", 1, FastKey), 1);
}

TEST_F(PanelTest, LayoutLockedIgnoresControlLayoutButNotDefaultLayout) {
  Store(u"Locked", 0, LayoutLocked, 1);
  Open(R"({"title": "Locked",
      "layout": [{"control": 1, "tag": "ValueStyle", "value": "': ' Prefix"},
                 {"control": 1, "tag": "TitleWidth", "value": 2}],
      "controls": [{"id": 1, "type": "button", "title": "Go"}]})",
       1);
  Command(kCmdControlLayout);
  Drive(200);
  EXPECT_EQ(Screen().dialog, kDialogPanel);
  Command(kCmdDefaultLayout);
  EXPECT_TRUE(DeviceGot(kvtdev::kMsgDefaultLayout));
  ASSERT_TRUE(Until([&] { return RowTexts() == std::vector<std::u16string>{u" Go: Go"}; }));
}

TEST_F(PanelTest, ThePingsDialogStoresTheIntervalAndRestartsThePings) {
  Store(u"Pings", 0, PingInterval, 0);
  Open(R"({"title": "Pings", "controls": [{"id": 1, "type": "button", "title": "Go"}]})", 1);
  Command(kCmdPings);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogPings; }));
  ScreenState screen = Screen();
  EXPECT_FALSE(Item(screen, kItemPingsCheck)->checked);
  EXPECT_TRUE(Item(screen, kItemPingsCheck)->focused);
  EXPECT_EQ(Item(screen, kItemPingsEdit)->text, u"3");
  Press(kKeyAction);  // check the box
  Press(kKeyDown);
  Press('5');  // replaces the selected "3"
  Press(kKeySoft1);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogPanel; }));
  EXPECT_EQ(Stored(u"Pings", 0, PingInterval), 5);
  Drive(4900);
  EXPECT_EQ(kvtdev::CountFrames(device(), kvtdev::kMsgKeepAlive), 0);
  Drive(200);
  EXPECT_EQ(kvtdev::CountFrames(device(), kvtdev::kMsgKeepAlive), 1);

  // Unchecked: 0 is stored and the pings stop.
  Command(kCmdPings);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogPings; }));
  EXPECT_EQ(Item(Screen(), kItemPingsEdit)->text, u"5");
  Press(kKeyAction);
  Press(kKeySoft1);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogPanel; }));
  EXPECT_EQ(Stored(u"Pings", 0, PingInterval), 0);
  Drive(20000);
  EXPECT_EQ(kvtdev::CountFrames(device(), kvtdev::kMsgKeepAlive), 1);
}

TEST_F(PanelTest, PingsLockedKeepsTheDialogShutAndThePingsRunning) {
  Store(u"PLocked", 0, PingsLocked, 1);
  Open(R"({"title": "PLocked", "controls": [{"id": 1, "type": "button", "title": "Go"}]})", 1);
  Command(kCmdPings);
  Drive(200);
  EXPECT_EQ(Screen().dialog, kDialogPanel);
  EXPECT_TRUE(List().focused);
  Drive(3000);
  EXPECT_GE(kvtdev::CountFrames(device(), kvtdev::kMsgKeepAlive), 1);
}

TEST_F(PanelTest, TheSessionEndingClosesTheLayoutDialogWithoutStoring) {
  Open(kLayoutPanel, 3);
  Command(kCmdControlLayout);
  ASSERT_TRUE(Until([&] { return Screen().dialog == kDialogLayout; }));
  Press(kKeyRight);
  ASSERT_EQ(kvtdev::SendEndSession(device()), kvtdev::kDevOk);
  EXPECT_EQ(AnswerNextBox(), u"Test Device ended the session.");
  ASSERT_TRUE(Until([&] { return Ended(); }));
  EXPECT_EQ(Stored(u"Layout", 1, FastKey), -12345);
}

TEST_F(PanelTest, TheAboutBoxOutlivesTheSessionAndThePanelClosesAfterIt) {
  Open(R"({"title": "About Panel", "licence": "L-7",
           "controls": [{"id": 1, "type": "button", "title": "Go"}]})",
       1);
  Command(kCmdAbout);
  ASSERT_TRUE(Until([&] { return Screen().dialog == 114; }));
  EXPECT_EQ(Screen().caption, u"About Panel");
  ASSERT_EQ(kvtdev::SendEndSession(device()), kvtdev::kDevOk);
  Drive(500);
  EXPECT_EQ(Screen().dialog, 114);
  EXPECT_EQ(AnswerNextBox(), u"Test Device ended the session.");
  EXPECT_EQ(Screen().dialog, 114);
  EXPECT_FALSE(Ended());
  Press(kKeySoft1);
  ASSERT_TRUE(Until([&] { return Ended(); }));
}

}  // namespace
