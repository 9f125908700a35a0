// The keys desktop users bring, in every editor: Escape and the Cancel soft
// key leave without sending, Enter confirms as Done does, Backspace still
// deletes before the caret, and the hint bar names only keys that act.
#include "editor_fixture.h"
#include "resources/dialogs_editors.h"

namespace editors_test {
namespace {

constexpr char kPanel[] = R"({
  "title": "Greenhouse",
  "controls": [
    {"id": 1, "type": "text", "title": "Note", "limit": 40, "editable": true, "value": "water"},
    {"id": 2, "type": "number", "title": "Target", "editable": true, "scale": -1, "min": 100,
     "max": 350, "format": "%% C", "value": 215},
    {"id": 3, "type": "date_time", "title": "Lights", "editable": true,
     "fields": ["hour", "minute"],
     "value": {"year": 2004, "month": 1, "day": 31, "hour": 6, "minute": 30, "second": 0,
               "weekday": 6}},
    {"id": 4, "type": "password", "title": "Login", "password": "2468", "changeable": true},
    {"id": 5, "type": "list", "title": "Fan", "items": ["Off", "Low", "High"], "value": 1},
    {"id": 6, "type": "text", "title": "Pin", "limit": 20, "editable": true, "masked": true,
     "value": "12"}
  ]
})";

class EditorKeysTest : public EditorTest {
 protected:
  void SetUp() override { Start(kPanel); }
};

// Escape, or the Cancel soft key, closes each editor after typing and sends
// nothing; the device keeps its values.
TEST_F(EditorKeysTest, EscapeAndCancelLeaveWithoutSending) {
  for (int key : {kKeyEscape, kKeySoft2}) {
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u}) {
      Open(id);
      ScreenState screen = Screen();
      EXPECT_EQ(screen.soft_left, u"Done") << id;
      EXPECT_EQ(screen.soft_right, u"Cancel") << id;
      Keys({kKey0 + 1, kKeyDown});  // typed (or moved) before leaving
      Keys({key});
      ASSERT_TRUE(WaitClosed()) << id << " key " << key;
    }
  }
  EXPECT_EQ(ValueFrames(), 0);
  EXPECT_EQ(DeviceValue(1), "\"water\"");
  EXPECT_EQ(DeviceValue(2), "215");
  EXPECT_EQ(DeviceValue(5), "1");
}

// Backspace is still the Back key: it deletes before the caret and keeps the
// editor open.
TEST_F(EditorKeysTest, BackspaceDeletesBeforeTheCaret) {
  Open(1);
  Keys({kKeyRight});  // the caret after "water"
  Keys({kKeyBack, kKeyBack});
  EXPECT_EQ(Item(kItemEditorValue).text, u"wat");
  Keys({kKeyAction});
  ASSERT_TRUE(WaitClosed());
  std::vector<uint8_t> sent = Received(1);
  EXPECT_EQ(std::string(sent.begin(), sent.begin() + 3), "wat");
}

// Enter commits each editor as Done does.
TEST_F(EditorKeysTest, EnterConfirmsAsDone) {
  Open(1);
  Type(u"soil");
  Keys({kKeyAction});
  ASSERT_TRUE(WaitClosed());
  std::vector<uint8_t> text = Received(1);
  EXPECT_EQ(std::string(text.begin(), text.begin() + 5), std::string("soil\0", 5));

  Open(2);
  Type(u"30");
  Keys({kKeyAction});
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(As<int32_t>(Received(2)), 300);

  Open(3);
  Type(u"7");
  Keys({kKeyAction});
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(As<DateTime>(Received(3)).hour, 7);

  Open(4);
  Type(u"2468");
  Keys({kKeyAction});
  ASSERT_TRUE(WaitClosed());
  std::vector<uint8_t> password = Received(4);
  EXPECT_FALSE(password.empty());

  Open(5);
  Keys({kKeyDown, kKeyAction});
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(As<int32_t>(Received(5)), 2);
}

// The hint bar names Enter and Escape by what they do in the editor on top.
TEST_F(EditorKeysTest, HintsNameWhatTheKeysDo) {
  for (uint32_t id : {1u, 2u, 3u, 5u}) {
    Open(id);
    const std::u16string hints = Screen().key_hints;
    EXPECT_NE(hints.find(u"Enter done"), std::u16string::npos) << id;
    EXPECT_NE(hints.find(u"Esc cancel"), std::u16string::npos) << id;
    Keys({kKeyEscape});
    ASSERT_TRUE(WaitClosed());
  }
}

}  // namespace
}  // namespace editors_test
