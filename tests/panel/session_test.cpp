// The panel dialog end to end: connecting, the session's events, Done and
// Back, the pings and the end of a session from either side.
#include <string>

#include "link/link.h"
#include "panel/panel.h"
#include "panel_fixture.h"
#include "protocol/protocol.h"
#include "resources/dialogs_panel.h"
#include "resources/menus.h"
#include "resources/texts_panel.h"
#include "services/open_dialog.h"
#include "services/settings.h"

namespace {

const char kTwoRows[] = R"({
  "title": "Session Panel",
  "controls": [
    {"id": 1, "type": "button", "title": "Go"},
    {"id": 2, "type": "text", "title": "Name", "value": "hello"}
  ]
})";

TEST_F(PanelTest, ConnectsShowsTheRowsAndStartsPings) {
  Open(kTwoRows, 2);
  EXPECT_EQ(Screen().caption, u"Session Panel");
  EXPECT_FALSE(Screen().wait_cursor);
  EXPECT_EQ(RowTexts(), (std::vector<std::u16string>{u" Go", u" hello"}));
  EXPECT_EQ(SelectedRow(), 0);
  EXPECT_TRUE(DeviceGot(kvtdev::kMsgHello));
  // The default interval is 3 seconds.
  Drive(2900);
  EXPECT_EQ(kvtdev::CountFrames(device(), kvtdev::kMsgKeepAlive), 0);
  Drive(200);
  EXPECT_TRUE(DeviceGot(kvtdev::kMsgKeepAlive));
  Drive(10000);  // answered keep-alives keep the session
  EXPECT_TRUE(IsConnected(session()));
  EXPECT_FALSE(Ended());
}

TEST_F(PanelTest, AnUnreachableDeviceIsNamedAndCanBeTriedAgain) {
  int index = AddUnreachableDevice(u"Nowhere");
  ASSERT_GE(index, 0);
  OpenEntry(index);
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }));
  // The first line names the device, the second says why.
  EXPECT_EQ(Boxes()[0].text,
            u"Unable to connect to Nowhere\n127.0.0.1:1: The device refused the connection.");
  EXPECT_EQ(Boxes()[0].caption, u"Korvathene");
  EXPECT_EQ(Boxes()[0].flags & 0xF0, MB_ICONSTOP);
  // Neither the busy cursor nor the template's placeholder over the box.
  EXPECT_FALSE(Screen().wait_cursor);
  EXPECT_EQ(Screen().caption, u"Nowhere");
  AnswerBox();
  ASSERT_TRUE(Until([&] { return Ended(); }));
  EXPECT_EQ(Result(), -1);
  EXPECT_EQ(GetDeviceTable().socket, nullptr);
  // Choosing a device again tries a new connection: here the working one.
  Open(kTwoRows, 2);
  EXPECT_TRUE(IsConnected(session()));
}

TEST_F(PanelTest, AMissingSoftKeyBarClosesThePanelAndFreesTheDevice) {
  ui_faults_ = kFaultSoftKeyBar;
  Open(kTwoRows, -1);
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }));
  EXPECT_EQ(Boxes()[0].text, u"Menubar failed");
  AnswerBox();
  ASSERT_TRUE(Until([&] { return Ended(); }));
  EXPECT_EQ(Result(), -1);
  EXPECT_EQ(GetDeviceTable().socket, nullptr);
  EXPECT_FALSE(IsConnected(session()));
}

TEST_F(PanelTest, APanelWithoutControlsSaysSo) {
  Open(R"({"title": "Empty", "controls": []})", -1);
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }));
  EXPECT_EQ(Boxes()[0].text, kTextNoControls);
  AnswerBox();
  Drive();
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(Ended());
}

TEST_F(PanelTest, DoneClosesOpenSectionsFromTheLowestThenEndsTheSession) {
  Open(R"({"title": "Sections", "controls": [
      {"id": 1, "type": "section", "title": "Upper", "value": true},
      {"id": 2, "type": "button", "title": "B"},
      {"id": 3, "type": "section", "title": "Lower", "value": true}]})",
       3);
  Press(kKeySoft1);
  EXPECT_EQ(SentValue(3), std::vector<uint8_t>{0});
  EXPECT_EQ(RowIcons()[2], 10);
  Press(kKeySoft1);
  EXPECT_EQ(SentValue(1), std::vector<uint8_t>{0});
  EXPECT_FALSE(Ended());
  Press(kKeyBack);  // Back acts as Done
  ASSERT_TRUE(Until([&] { return Ended(); }));
  EXPECT_EQ(Result(), 0);
  EXPECT_TRUE(DeviceGot(kvtdev::kMsgDisconnect));
  EXPECT_FALSE(IsConnected(session()));
  EXPECT_EQ(GetSelectedDevice(), -1);
}

// The simulated device folds its sections as a real one does: closing a
// section hides the controls after it up to the next section, opening shows
// them again, apart from controls hidden on their own; a section with
// "folds": false leaves its rows on screen.
TEST_F(PanelTest, ClosedSectionsHideTheirControlsUntilTheyOpen) {
  Open(R"({"title": "Sections", "controls": [
      {"id": 1, "type": "section", "title": "Upper", "value": true},
      {"id": 2, "type": "button", "title": "B"},
      {"id": 3, "type": "button", "title": "Own", "hidden": true},
      {"id": 4, "type": "section", "title": "Lower", "value": true},
      {"id": 5, "type": "button", "title": "D"},
      {"id": 6, "type": "section", "title": "Shut"},
      {"id": 7, "type": "button", "title": "E"},
      {"id": 8, "type": "section", "title": "Flat", "folds": false},
      {"id": 9, "type": "button", "title": "F"},
      {"id": 10, "type": "message", "text": "hi"}]})",
       7);
  using Texts = std::vector<std::u16string>;
  EXPECT_EQ(RowTexts(), (Texts{u" Upper", u" B", u" Lower", u" D", u" Shut", u" Flat", u" F"}));
  Press(kKeySoft1);  // Done closes Lower
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 6; })) << testing::PrintToString(RowTexts());
  EXPECT_EQ(RowTexts(), (Texts{u" Upper", u" B", u" Lower", u" Shut", u" Flat", u" F"}));
  Press(kKeySoft1);  // and then Upper
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 5; })) << testing::PrintToString(RowTexts());
  EXPECT_EQ(RowTexts(), (Texts{u" Upper", u" Lower", u" Shut", u" Flat", u" F"}));
  EXPECT_FALSE(Ended());
  // Opening Shut (the third row) shows E; the hidden button stays hidden
  // when Upper opens again.
  for (int i = 0; i < 5 && SelectedRow() != 2; ++i) Press(SelectedRow() < 2 ? kKeyDown : kKeyUp);
  ASSERT_EQ(SelectedRow(), 2);
  Press(kKeyAction);
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 6; })) << testing::PrintToString(RowTexts());
  EXPECT_EQ(RowTexts(), (Texts{u" Upper", u" Lower", u" Shut", u" E", u" Flat", u" F"}));
  ASSERT_EQ(kvtdev::SetControlValue(device(), 1, "true"), kvtdev::kDevOk);
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 7; })) << testing::PrintToString(RowTexts());
  EXPECT_EQ(RowTexts()[1], u" B");
  EXPECT_TRUE(Boxes().empty());  // the message is no row and never pops up by folding
}

// A control of a kind the client does not know takes no attributes, so the
// device never folds it: it shows under a closed section from the start.
TEST_F(PanelTest, AnUnknownControlIsNeverFolded) {
  Open(R"({"title": "Sections", "controls": [
      {"id": 1, "type": "section", "title": "Shut"},
      {"id": 2, "type": "unknown", "letter": "W"},
      {"id": 3, "type": "button", "title": "E"}]})",
       2);
  EXPECT_EQ(RowTexts().size(), 2u) << testing::PrintToString(RowTexts());
  Press(kKeyAction);  // opens Shut
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 3; })) << testing::PrintToString(RowTexts());
  EXPECT_EQ(RowTexts()[2], u" E");
}

TEST_F(PanelTest, TheRemoteEndClosesTheOpenDialogAndThePanel) {
  Open(kTwoRows, 2);
  FakeEditor editor;
  OpenFakeEditor(&editor);
  ASSERT_EQ(kvtdev::SendEndSession(device()), kvtdev::kDevOk);
  // The editor closes at once; the panel after the box that says why.
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }));
  EXPECT_EQ(editor.closes, 1);
  EXPECT_FALSE(Ended());
  EXPECT_EQ(Boxes()[0].text, u"Test Device ended the session.");
  EXPECT_EQ(Boxes()[0].caption, u"Korvathene");
  AnswerBox();
  ASSERT_TRUE(Until([&] { return Ended(); }));
  EXPECT_EQ(Result(), 0);
  EXPECT_FALSE(IsConnected(session()));
  EXPECT_EQ(GetDeviceTable().socket, nullptr);
}

TEST_F(PanelTest, APanelKeptOnDisconnectStaysUntilDone) {
  Open(R"({"title": "Kept", "keep_panel_on_disconnect": true,
           "controls": [{"id": 1, "type": "button", "title": "Go"}]})",
       1);
  FakeEditor editor;
  OpenFakeEditor(&editor);
  ASSERT_EQ(kvtdev::SendEndSession(device()), kvtdev::kDevOk);
  ASSERT_TRUE(Until([&] { return !IsConnected(session()); }));
  // Told, and the panel stays.
  EXPECT_EQ(AnswerNextBox(), u"Test Device ended the session.");
  Drive(10000);  // no pings without a session
  EXPECT_FALSE(Ended());
  EXPECT_EQ(editor.closes, 0);
  EXPECT_EQ(RowTexts(), std::vector<std::u16string>{u" Go"});
  Press(kKeyAction);  // the control is gone: nothing happens
  CloseFakeEditor(&editor);
  Press(kKeySoft1);
  ASSERT_TRUE(Until([&] { return Ended(); }));
  EXPECT_EQ(Result(), 0);
}

TEST_F(PanelTest, PingsEndTheSessionBetweenOneAndTwoIntervalsOfSilence) {
  Store(u"Quiet", 0, PingInterval, 5);
  Open(R"({"title": "Quiet", "controls": [{"id": 1, "type": "button", "title": "Go"}]})", 1);
  kvtdev::SetKeepAliveReplies(device(), false);
  Drive(5050);
  EXPECT_TRUE(DeviceGot(kvtdev::kMsgKeepAlive));  // the first tick sends
  EXPECT_FALSE(Ended());
  Drive(5000);  // the second finds it unanswered
  EXPECT_EQ(AnswerNextBox(100), u"The connection to Test Device was lost.");
  ASSERT_TRUE(Until([&] { return Ended(); }, 100));
  EXPECT_EQ(Result(), 0);
  EXPECT_TRUE(DeviceGot(kvtdev::kMsgDisconnect));
  EXPECT_FALSE(IsConnected(session()));
}

TEST_F(PanelTest, ALinkThatBreaksEndsTheSessionSoThatTheDeviceCanBeReached) {
  Open(kTwoRows, 2);
  CloseStream(*GetDeviceTable().socket);  // the link dies under the session
  // At once, without waiting for a keep-alive.
  EXPECT_EQ(AnswerNextBox(500), u"The connection to Test Device was lost.");
  ASSERT_TRUE(Until([&] { return Ended(); }));
  EXPECT_FALSE(IsConnected(session()));  // although MsgDisconnect could not go out
  EXPECT_EQ(GetDeviceTable().socket, nullptr);
  Open(kTwoRows, 2);
  EXPECT_TRUE(IsConnected(session()));
}

TEST_F(PanelTest, AChangeThatCannotBeSentEndsTheSessionAsALostLinkDoes) {
  Store(u"NoPings", 0, PingInterval, 0);
  Open(R"({"title": "NoPings", "controls": [{"id": 1, "type": "button", "title": "Go"}]})", 1);
  CloseStream(*GetDeviceTable().socket);  // the link dies under the session
  Press(kKeyAction);                      // the press cannot be sent
  EXPECT_EQ(AnswerNextBox(), u"The connection to Test Device was lost.");
  ASSERT_TRUE(Until([&] { return Ended(); }));
  EXPECT_EQ(Result(), 0);
  EXPECT_FALSE(IsConnected(session()));
  EXPECT_EQ(GetDeviceTable().socket, nullptr);
}

TEST_F(PanelTest, NoKeepAlivesWithIntervalZeroOrWhenTheDeviceTurnsThemOff) {
  Store(u"NoPings", 0, PingInterval, 0);
  const std::string panels[] = {
      R"({"title": "NoPings", "controls": [{"id": 1, "type": "button", "title": "Go"}]})",
      R"({"title": "Off", "keep_alive": false,
          "controls": [{"id": 1, "type": "button", "title": "Go"}]})"};
  for (const std::string& json : panels) {
    Open(json, 1);
    Drive(10000);  // three default intervals
    EXPECT_EQ(kvtdev::CountFrames(device(), kvtdev::kMsgKeepAlive), 0) << json;
    EXPECT_TRUE(IsConnected(session()));
  }
}

TEST_F(PanelTest, UnreadableDataStopsTheReceiverWithItsMessage) {
  Open(kTwoRows, 2);
  ASSERT_EQ(kvtdev::SendFrame(device(), 3, 0, {}), kvtdev::kDevOk);
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }));
  EXPECT_EQ(Boxes()[0].text, kTextUnknownData);
  EXPECT_EQ(Boxes()[0].flags & 0xF0, MB_ICONINFORMATION);
  EXPECT_EQ(protocol_messages_, std::vector<std::string>{"Message = 3"});
  AnswerBox();
  // Nothing more is read.
  ASSERT_EQ(kvtdev::SetControlValue(device(), 2, "\"changed\""), kvtdev::kDevOk);
  Drive(500);
  EXPECT_EQ(RowTexts()[1], u" hello");
}

TEST_F(PanelTest, RestartRequestsAreAnsweredWithHello) {
  Open(kTwoRows, 2);
  ASSERT_EQ(kvtdev::SendRestart(device()), kvtdev::kDevOk);
  EXPECT_TRUE(Until([&] { return kvtdev::CountFrames(device(), kvtdev::kMsgHello) == 2; }));
  Drive(500);
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_TRUE(IsConnected(session()));
}

}  // namespace
