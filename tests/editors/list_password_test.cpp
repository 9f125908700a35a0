// The list editor and the password dialogs against the device.
#include "editor_fixture.h"
#include "resources/dialogs_editors.h"

namespace editors_test {
namespace {

constexpr char kPanel[] = R"({
  "title": "Pump",
  "controls": [
    {"id": 1, "type": "list", "title": "Speed", "items": ["Off", "Low", "High"], "value": 1},
    {"id": 2, "type": "list", "title": "Empty", "items": [], "value": 0},
    {"id": 3, "type": "list", "title": "Beyond", "items": ["A", "B"], "value": 5},
    {"id": 10, "type": "password", "title": "Login", "password": "2468", "changeable": true},
    {"id": 11, "type": "password", "title": "Fixed", "password": "1357", "value": true},
    {"id": 12, "type": "password", "title": "Wide", "password": "12", "wide": true}
  ]
})";

class ListEditorTest : public EditorTest {
 protected:
  void SetUp() override { Start(kPanel); }
};

TEST_F(ListEditorTest, OpensOnTheValueAndDoneSendsTheSelection) {
  Open(1);
  ScreenState screen = Screen();
  EXPECT_EQ(screen.dialog, kDialogListEditor);
  EXPECT_EQ(screen.caption, u"Speed");
  ItemState list = Item(kItemListEditorList);
  EXPECT_EQ(list.entries, (std::vector<std::u16string>{u"Off", u"Low", u"High"}));
  EXPECT_EQ(list.selected, 1);
  EXPECT_TRUE(list.focused);
  Done();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(As<int32_t>(Received(1)), 1);  // sent although unchanged
}

TEST_F(ListEditorTest, ActionKeyCommitsAndBackSendsNothing) {
  Open(1);
  Keys({kKeyDown});
  EXPECT_EQ(Item(kItemListEditorList).selected, 2);
  Keys({kKeyAction});
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(As<int32_t>(Received(1)), 2);

  Open(1);
  Keys({kKeyUp, kKeyBack});
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(ValueFrames(), 1);
  EXPECT_EQ(DeviceValue(1), "2");
}

TEST_F(ListEditorTest, DeviceUpdateMovesTheSelection) {
  Open(1);
  Push(1, "0");
  EXPECT_EQ(Item(kItemListEditorList).selected, 0);
  DriveOnUi([] { NotifyOpenDialogClose(); });
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(ValueFrames(), 0);
}

TEST_F(ListEditorTest, NoItemOrAnIndexBeyondThemSendsMinusOne) {
  for (uint32_t id : {2u, 3u}) {
    Open(id);
    EXPECT_EQ(Item(kItemListEditorList).selected, -1) << id;
    Done();
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(As<int32_t>(Received(id)), -1) << id;
  }
}

class PasswordTest : public EditorTest {
 protected:
  void SetUp() override { Start(kPanel); }
  void Fill(int item, const std::u16string& text) {
    DriveOnUi([item] { SetFocus(GetOpenDialog(), item); });
    Type(text);
  }
  // Logs in through the entry dialog and waits until the device agrees.
  void LogIn(uint32_t id, const std::u16string& password) {
    Open(id);
    Fill(kItemPassword, password);
    Done();
    ASSERT_TRUE(WaitClosed());
    Received(id);
    WaitLoggedIn(id, true);
  }
  // The two 34-byte fields of a sent password value as 8-bit texts.
  static std::pair<std::string, std::string> Fields(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(bytes.size(), 68u);
    if (bytes.size() != 68) return {};
    auto text = [&](size_t from) {
      return std::string(reinterpret_cast<const char*>(bytes.data() + from));
    };
    return {text(0), text(34)};
  }
  bool LoggedIn(uint32_t id) {
    uint8_t value = 0;
    uint32_t size = 1;
    DriveOnUi([&] { ReadControlValue(controls(), id, &value, &size); });
    return value != 0;
  }
  void WaitLoggedIn(uint32_t id, bool logged_in) {
    ASSERT_TRUE(DriveUntil(
        [&] {
          uint8_t value = 0;
          uint32_t size = 1;
          ReadControlValue(controls(), id, &value, &size);
          return (value != 0) == logged_in;
        },
        3000));
  }
};

TEST_F(PasswordTest, EntryTakesDigitsUpToTheLimitAndSubmits) {
  Open(10);
  ScreenState screen = Screen();
  EXPECT_EQ(screen.dialog, kDialogPassEntryFS);
  EXPECT_EQ(screen.caption, u"Login");
  EXPECT_EQ(Item(kItemPasswordLabel).text, u"Enter password");
  ItemState field = Item(kItemPassword);
  EXPECT_TRUE(field.focused);
  EXPECT_EQ(field.limit, 33);
  Type(u"24x68");
  EXPECT_EQ(Item(kItemPassword).text, u"****");
  Keys({kKeyBack});  // deletes, does not close
  Type(u"8");
  EXPECT_EQ(Screen().dialog, kDialogPassEntryFS);
  Done();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(Fields(Received(10)), std::make_pair(std::string("2468"), std::string()));
  WaitLoggedIn(10, true);
}

TEST_F(PasswordTest, EmptyEntrySendsWhatALogOutSends) {
  Open(12);
  EXPECT_EQ(Item(kItemPassword).limit, 16);  // 16-bit strings
  Done();
  ASSERT_TRUE(WaitClosed());
  std::vector<uint8_t> sent = Received(12);
  EXPECT_EQ(sent, std::vector<uint8_t>(68, 0));
}

TEST_F(PasswordTest, DeviceConfirmingTheLoginClosesTheEntryDialog) {
  Open(10);
  Fill(kItemPassword, u"99");
  Push(10, "true");
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(GetOpenDialog(), kNoWindow);
  EXPECT_EQ(ValueFrames(), 0);
}

TEST_F(PasswordTest, LoggedInWithoutChangeLogsOutAtOnce) {
  ASSERT_TRUE(LoggedIn(11));
  Open(11);
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(Fields(Received(11)), std::make_pair(std::string(), std::string()));
  WaitLoggedIn(11, false);
}

// The change dialog's soft keys are Log Out and Change: Enter does nothing
// there (the hints do not name it), Escape leaves without sending.
TEST_F(PasswordTest, ChangeDialogLeavesOnEscapeAndIgnoresEnter) {
  LogIn(10, u"2468");
  // The log-in's frame is in (LogIn waited for its value); one keep-alive
  // round trip at the end brings in anything sent after it.
  const int frames = kvtdev::CountFrames(device_, kvtdev::kMsgValues);
  Open(10);
  EXPECT_EQ(Screen().key_hints.find(u"Enter"), std::u16string::npos);
  Fill(kItemPassword, u"2468");
  Keys({kKeyAction});
  EXPECT_EQ(Screen().dialog, kDialogPassChangeFS);
  Keys({kKeyBack});  // Backspace deletes in the field
  EXPECT_EQ(Item(kItemPassword).text, u"***");
  Keys({kKeyEscape});
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(ValueFrames(), frames);
  EXPECT_TRUE(LoggedIn(10));
}

TEST_F(PasswordTest, ChangeChecksTheRepetitionThenChangesAndLogsOut) {
  LogIn(10, u"2468");

  Open(10);
  ScreenState screen = Screen();
  EXPECT_EQ(screen.dialog, kDialogPassChangeFS);
  EXPECT_EQ(screen.soft_left, u"Log Out");
  EXPECT_EQ(screen.soft_right, u"Change");
  for (int id : {kItemPassword, kItemNewPassword, kItemAgainPassword}) {
    EXPECT_EQ(Item(id).limit, 33) << id;
  }
  Fill(kItemPassword, u"2468");
  Fill(kItemNewPassword, u"1234");
  Fill(kItemAgainPassword, u"1235");
  Keys({kKeySoft2});
  screen = Screen();
  ASSERT_EQ(screen.message_boxes.size(), 1u);
  EXPECT_EQ(screen.message_boxes[0].text, u"The new passwords are not the same.");
  EXPECT_EQ(screen.message_boxes[0].caption, u"Pump");
  EXPECT_EQ(screen.message_boxes[0].flags & MB_ICONSTOP, MB_ICONSTOP);
  Keys({kKeyAction});
  EXPECT_EQ(Screen().dialog, kDialogPassChangeFS);
  EXPECT_EQ(Item(kItemNewPassword).text, u"****");  // the fields stay as they are

  // Both new fields empty: they match, but the new password is not valid.
  for (int id : {kItemNewPassword, kItemAgainPassword}) {
    DriveOnUi([id] { SetItemText(GetOpenDialog(), id, u""); });
  }
  Keys({kKeySoft2});
  screen = Screen();
  ASSERT_EQ(screen.message_boxes.size(), 1u);
  EXPECT_EQ(screen.message_boxes[0].text, u"New password not valid.");
  Keys({kKeyAction});
  EXPECT_EQ(ValueFrames(), 1);  // only the login

  Fill(kItemNewPassword, u"1357");
  Fill(kItemAgainPassword, u"1357");
  Keys({kKeySoft2});
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(Fields(Received(10)), std::make_pair(std::string("2468"), std::string("1357")));
  EXPECT_EQ(Fields(Received(10)), std::make_pair(std::string(), std::string()));
  WaitLoggedIn(10, false);
}

TEST_F(PasswordTest, LogOutKeyLogsOut) {
  Push(10, "true");
  Open(10);
  EXPECT_EQ(Screen().dialog, kDialogPassChangeFS);
  Keys({kKeySoft1});
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(Fields(Received(10)), std::make_pair(std::string(), std::string()));
}

}  // namespace
}  // namespace editors_test
