// The text editor against the simulated device: which dialog opens, the
// capacity, the commit, Back-deletion and the notifications.
#include "editor_fixture.h"
#include "platform/sys/utf8.h"
#include "resources/dialogs_editors.h"

namespace editors_test {
namespace {

constexpr char kTextPanel[] = R"({
  "title": "Texts",
  "controls": [
    {"id": 1, "type": "text", "title": "Label", "limit": 20, "editable": true, "value": "abc"},
    {"id": 2, "type": "text", "title": "Wide", "limit": 20, "editable": true, "wide": true,
     "value": ""},
    {"id": 3, "type": "text", "title": "Note", "limit": 20, "value": "read only"},
    {"id": 4, "type": "text", "title": "Pin", "limit": 20, "editable": true, "masked": true,
     "value": ""},
    {"id": 5, "type": "text", "title": "Tiny", "limit": 1, "editable": true, "value": ""},
    {"id": 6, "type": "text", "title": "Code", "limit": 20, "masked": true, "value": "4711"},
    {"id": 7, "type": "text", "title": "Long", "limit": 1024, "value": "%LONG%"}
  ]
})";

// Forty numbered words: far more than one line, and more lines than fit.
std::string LongText() {
  std::string text;
  for (int i = 1; i <= 40; ++i) text += (i > 1 ? " word" : "word") + std::to_string(i);
  return text;
}

class TextEditorTest : public EditorTest {
 protected:
  void SetUp() override {
    std::string panel = kTextPanel;
    panel.replace(panel.find("%LONG%"), 6, LongText());
    Start(panel);
  }
};

TEST_F(TextEditorTest, EditableOpensWithTextSelectedAndCommitsOnDone) {
  Open(1);
  ScreenState screen = Screen();
  EXPECT_EQ(screen.dialog, kDialogEditFS);
  EXPECT_EQ(screen.caption, u"Texts");
  EXPECT_EQ(screen.soft_left, u"Done");
  ItemState field = Item(kItemEditorValue);
  EXPECT_TRUE(field.focused);
  EXPECT_EQ(field.text, u"abc");
  EXPECT_EQ(field.selection_start, 0);
  EXPECT_EQ(field.selection_end, 3);
  EXPECT_EQ(Item(kItemEditorLabel).text, u"Label");
  Type(u"hello");  // replaces the selection
  Done();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(GetOpenDialog(), kNoWindow);
  Received(1);
  EXPECT_EQ(DeviceValue(1), "\"hello\"");
}

TEST_F(TextEditorTest, UnchangedTextIsSentToo) {
  Open(1);
  Done();
  ASSERT_TRUE(WaitClosed());
  Received(1);
  EXPECT_EQ(DeviceValue(1), "\"abc\"");
}

TEST_F(TextEditorTest, CapacityFollowsTheStringWidth) {
  struct Case {
    uint32_t id;
    size_t accepted;
  } cases[] = {{1, 19}, {2, 9}};
  for (const Case& c : cases) {
    Open(c.id);
    Type(u"abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(Item(kItemEditorValue).text.size(), c.accepted) << c.id;
    Done();
    ASSERT_TRUE(WaitClosed());
    Received(c.id);
  }
  EXPECT_EQ(DeviceValue(2), "\"abcdefghi\"");
}

TEST_F(TextEditorTest, BackDeletesBeforeTheCaretOrTheSelection) {
  Open(1);
  Keys({kKeyRight});  // caret after "abc", nothing selected
  Keys({kKeyBack});
  EXPECT_EQ(Item(kItemEditorValue).text, u"ab");
  Type(u"c");
  DriveOnUi([] { SetEditSelection(GetOpenDialog(), kItemEditorValue, 1, 3); });
  Keys({kKeyBack});
  ItemState field = Item(kItemEditorValue);
  EXPECT_EQ(field.text, u"a");
  EXPECT_EQ(field.selection_end, 1);
  DriveOnUi([] { SetEditSelection(GetOpenDialog(), kItemEditorValue, 0, 0); });
  Keys({kKeyBack});  // caret at the start: nothing changes, the editor stays
  EXPECT_EQ(Item(kItemEditorValue).text, u"a");
  EXPECT_EQ(Screen().dialog, kDialogEditFS);
  Done();
  ASSERT_TRUE(WaitClosed());
  Received(1);
  EXPECT_EQ(DeviceValue(1), "\"a\"");
}

TEST_F(TextEditorTest, ReadOnlyClosesOnDoneAndBackWithoutSending) {
  for (int key : {kKeySoft1, kKeyBack}) {
    Open(3);
    EXPECT_EQ(Screen().dialog, kDialogStaticFS);
    EXPECT_EQ(Item(kItemEditorValue).text, u"read only");
    Keys({key});
    ASSERT_TRUE(WaitClosed());
  }
  // A masked value stays masked when read-only.
  Open(6);
  EXPECT_EQ(Screen().dialog, kDialogStaticFS);
  EXPECT_EQ(Item(kItemEditorValue).text, u"****");
  Done();
  ASSERT_TRUE(WaitClosed());
  // A size limit without room for a character opens read-only too.
  Open(5);
  EXPECT_EQ(Screen().dialog, kDialogStaticFS);
  Done();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(ValueFrames(), 0);
}

TEST_F(TextEditorTest, ReadOnlyTextWrapsOnWordsAndScrollsWithUpAndDown) {
  Open(7);
  ASSERT_EQ(Screen().dialog, kDialogStaticFS);
  const ItemState value = Item(kItemEditorValue);
  EXPECT_TRUE(value.wraps);
  EXPECT_EQ(value.first_line, 0);
  EXPECT_EQ(value.text, Utf8ToUtf16(LongText()));  // nothing cut at one line
  Keys({kKeyDown, kKeyDown});
  EXPECT_EQ(Item(kItemEditorValue).first_line, 2);
  for (int i = 0; i < 50; ++i) Keys({kKeyDown});
  const int last = Item(kItemEditorValue).first_line;
  EXPECT_GT(last, 2);  // stops at the last page
  Keys({kKeyDown});
  EXPECT_EQ(Item(kItemEditorValue).first_line, last);
  Keys({kKeyUp});
  EXPECT_EQ(Item(kItemEditorValue).first_line, last - 1);
  Done();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(ValueFrames(), 0);
}

TEST_F(TextEditorTest, MaskedFieldTakesDigitsOnlyAndShowsAsterisks) {
  Open(4);
  EXPECT_EQ(Screen().dialog, kDialogPassFS);
  Type(u"1a2b3");
  ItemState field = Item(kItemEditorValue);
  EXPECT_EQ(field.text, u"***");
  EXPECT_TRUE(field.masked);
  Done();
  ASSERT_TRUE(WaitClosed());
  Received(4);
  EXPECT_EQ(DeviceValue(4), "\"123\"");
}

TEST_F(TextEditorTest, DeviceUpdateReplacesTypedTextAndSelectsIt) {
  Open(1);
  Type(u"typed");
  Push(1, "\"from device\"");
  ItemState field = Item(kItemEditorValue);
  EXPECT_EQ(field.text, u"from device");
  EXPECT_EQ(field.selection_start, 0);
  EXPECT_EQ(field.selection_end, 11);
  // An update of another control leaves the field alone.
  Type(u"mine");
  Push(3, "\"other\"");
  EXPECT_EQ(Item(kItemEditorValue).text, u"mine");
}

TEST_F(TextEditorTest, CloseNotificationClosesWithoutWriting) {
  Open(1);
  Type(u"lost");
  DriveOnUi([] { NotifyOpenDialogClose(); });
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(GetOpenDialog(), kNoWindow);
  EXPECT_EQ(ValueFrames(), 0);
  EXPECT_EQ(DeviceValue(1), "\"abc\"");
}

TEST_F(TextEditorTest, MissingSoftKeyBarShowsMenubarFailedAndWritesNothing) {
  DriveOnUi([] { SetUiFaults(kFaultSoftKeyBar); });
  Open(1);
  ScreenState screen = Screen();
  ASSERT_EQ(screen.message_boxes.size(), 1u);
  EXPECT_EQ(screen.message_boxes[0].text, u"Menubar failed");
  EXPECT_EQ(screen.message_boxes[0].caption, u"Korvathene");
  DriveOnUi([] {
    SetUiFaults(0);
    AnswerMessageBox(IDOK);
  });
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(GetOpenDialog(), kNoWindow);
  EXPECT_EQ(ValueFrames(), 0);
}

}  // namespace
}  // namespace editors_test
