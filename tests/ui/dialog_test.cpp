#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gfx/png.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui.h"
#include "resources/menus.h"

namespace {

using namespace item_style;

// A dialog with one item of every kind.
const DialogTemplate kSample = {
    900,
    201,
    92,
    u"Sample",
    {
        {10, ItemKind::kStatic, u"Label", {4, 1, 120, 8}, 0},
        {11, ItemKind::kEdit, u"", {4, 10, 150, 10}, kBorder | kEditAutoHScroll},
        {12, ItemKind::kEdit, u"", {4, 23, 80, 10}, kBorder | kEditDigits | kEditPassword},
        {13, ItemKind::kListBox, u"", {4, 35, 120, 10}, kListBoxSpinner},
        {14,
         ItemKind::kUpDown,
         u"",
         {0, 0, 0, 0},
         kUpDownHorizontal | kUpDownArrowKeys | kUpDownWrap | kUpDownAutoBuddy},
        {15, ItemKind::kCheckBox, u"Confirm", {4, 48, 150, 9}, 0},
        {16, ItemKind::kListView, u"", {0, 59, 201, 32}, kListViewNoHeader},
        {17, ItemKind::kListBox, u"", {0, 59, 201, 32}, kBorder | kHidden},
    },
};

struct Log {
  std::vector<std::pair<uint32_t, intptr_t>> messages;
  std::vector<intptr_t> Commands() const {
    std::vector<intptr_t> out;
    for (auto& [m, w] : messages)
      if (m == kMsgCommand) out.push_back(w);
    return out;
  }
};

class DialogTest : public ::testing::Test {
 protected:
  void Start(std::function<void(Hwnd)> init, int menu = kMenuDone) {
    UiConfig config;
    config.virtual_clock = true;
    StartDriven(config, [this, init, menu] {
      Hwnd main = CreateWindow(nullptr);
      result_ = RunDialog(kSample, main,
                          [this, init, menu](Hwnd h, uint32_t m, intptr_t w, intptr_t) -> intptr_t {
                            DialogInputHook(h, m, w, 0);
                            if (m != kMsgPaint) log_.messages.push_back({m, w});
                            if (m == kMsgInit) {
                              dialog_ = h;
                              InitFullScreenDialog(h, menu);
                              if (init) init(h);
                              SetTimer(h, 1, 1);
                            } else if (m == kMsgTimer && w == 1) {
                              KillTimer(h, 1);
                              SetFocus(h, 11);
                            } else if (m == kMsgCommand && (w == kCmdDone || w == kCommandBack)) {
                              EndDialog(h, static_cast<int>(w));
                            }
                            return 0;
                          });
      return result_;
    });
    ASSERT_TRUE(DriveUntil([this] { return GetFocusedItem(dialog_) == 11; }, 1000));
  }
  void TearDown() override { StopDriven(); }
  void Keys(std::initializer_list<int> keys) {
    for (int k : keys) PressKey(k);
    DriveFor(10);
  }
  void Type(const std::u16string& text) {
    TypeText(text);
    DriveFor(10);
  }
  const ItemState& ItemOf(const ScreenState& s, int id) {
    for (auto& item : s.items)
      if (item.id == id) return item;
    static ItemState none;
    return none;
  }
  Hwnd dialog_ = kNoWindow;
  int result_ = 0;
  Log log_;
};

TEST_F(DialogTest, InitThenFocusTimerThenCommandsFromKeys) {
  Start(nullptr);
  ScreenState s = GetScreenState();
  EXPECT_EQ(s.dialog, 900);
  EXPECT_EQ(s.caption, u"Sample");
  EXPECT_EQ(s.soft_left, u"Done");
  EXPECT_EQ(s.soft_right, u"");
  EXPECT_TRUE(ItemOf(s, 11).focused);
  ASSERT_GE(log_.messages.size(), 2u);
  EXPECT_EQ(log_.messages[0].first, kMsgInit);
  EXPECT_EQ(log_.messages[1], (std::pair<uint32_t, intptr_t>{kMsgTimer, 1}));
  Keys({kKeyAction, kKeySoft1});
  EXPECT_EQ(log_.Commands(), (std::vector<intptr_t>{kCommandAction, kCmdDone}));
  EXPECT_TRUE(DrivenProgramEnded());
  EXPECT_EQ(StopDriven(), kCmdDone);
}

TEST_F(DialogTest, BackArrivesAsCommand2) {
  Start(nullptr);
  Keys({kKeyBack});
  EXPECT_EQ(log_.Commands(), (std::vector<intptr_t>{kCommandBack}));
  EXPECT_EQ(StopDriven(), kCommandBack);
}

TEST_F(DialogTest, EditTypingRespectsLimitSelectionAndCaret) {
  Start([](Hwnd h) {
    SetItemText(h, 11, u"12");
    SetEditLimit(h, 11, 5);
    SetEditSelection(h, 11, 0, -1);
  });
  Type(u"abcdefg");  // replaces the selected "12", stops at the limit
  EXPECT_EQ(GetItemText(dialog_, 11), u"abcde");
  Keys({kKeyLeft, kKeyLeft});
  Type(u"X");  // no room left
  EXPECT_EQ(GetItemText(dialog_, 11), u"abcde");
  EXPECT_TRUE(EditDeleteBack(dialog_, 11));  // removes 'c' before the caret
  EXPECT_EQ(GetItemText(dialog_, 11), u"abde");
  Type(u"Z");
  EXPECT_EQ(GetItemText(dialog_, 11), u"abZde");
  const ScreenState screen = GetScreenState();
  const ItemState& e = ItemOf(screen, 11);
  EXPECT_EQ(e.selection_start, 3);
  EXPECT_EQ(e.selection_end, 3);
  EXPECT_EQ(e.limit, 5);
}

// A text wider than the field scrolls so that the caret stays in view.
TEST_F(DialogTest, LongTextScrollsToKeepTheCaretInView) {
  Start(nullptr);
  Type(std::u16string(60, u'W'));
  Canvas canvas;
  DriveOnUi([&] { canvas = RenderScreen(); });
  const ScreenState screen = GetScreenState();
  const Rect field = ItemOf(screen, 11).rect;
  auto caret_at = [&](int x) {
    int dark = 0;
    for (int y = field.top + 3; y < field.bottom - 3; ++y)
      dark += GetPixel(canvas.image, x, y) == kBlack;
    return dark >= RectHeight(field) - 8;
  };
  int caret = -1;
  for (int x = field.left + 2; x < field.right - 2; ++x)
    if (caret_at(x)) caret = x;
  EXPECT_GT(caret, field.right - 12) << "the caret after the last character is in view";
}

TEST_F(DialogTest, BackDeletionCases) {
  struct Case {
    std::u16string text;
    int start, end;
    std::u16string after;
    int caret;
  } cases[] = {
      {u"abc", 3, 3, u"ab", 2},
      {u"abc", 1, 3, u"a", 1},
      {u"12", 0, 2, u"", 0},
      {u"abc", 0, 0, u"abc", 0},
  };
  Start(nullptr);
  for (const Case& c : cases) {
    SetItemText(dialog_, 11, c.text);
    SetEditSelection(dialog_, 11, c.start, c.end);
    EditDeleteBack(dialog_, 11);
    int a, b;
    GetEditSelection(dialog_, 11, &a, &b);
    EXPECT_EQ(GetItemText(dialog_, 11), c.after);
    EXPECT_EQ(a, c.caret);
    EXPECT_EQ(b, c.caret);
  }
}

TEST_F(DialogTest, MaskedDigitsOnlyField) {
  Start(nullptr);
  Keys({kKeyDown});  // focus moves to the next field
  EXPECT_EQ(GetFocusedItem(dialog_), 12);
  Type(u"4a2-");
  Keys({kKey0 + 7, kKeyStar});
  EXPECT_EQ(GetItemText(dialog_, 12), u"427");
  EXPECT_EQ(ItemOf(GetScreenState(), 12).text, u"***");
}

TEST_F(DialogTest, SpinnerListWrapsBothWays) {
  Start([](Hwnd h) {
    for (auto t : {u"A", u"B", u"C"}) ListBoxAdd(h, 13, t);
    ListBoxSetSelection(h, 13, 2);
  });
  SetFocus(dialog_, 13);
  Keys({kKeyRight});
  EXPECT_EQ(ListBoxGetSelection(dialog_, 13), 0);
  Keys({kKeyLeft});
  EXPECT_EQ(ListBoxGetSelection(dialog_, 13), 2);
  Keys({kKeyLeft, kKeyLeft});
  EXPECT_EQ(ListBoxGetSelection(dialog_, 13), 0);
  const ScreenState screen = GetScreenState();
  const ItemState& item = ItemOf(screen, 13);
  EXPECT_TRUE(item.spinner);
  EXPECT_EQ(item.entries.size(), 3u);
  EXPECT_FALSE(ListBoxSetSelection(dialog_, 13, 3));
  EXPECT_EQ(ListBoxGetSelection(dialog_, 13), -1);
}

TEST_F(DialogTest, FullListBoxStopsAtItsEndsAndConfirmsWithAction) {
  Start([](Hwnd h) {
    ShowItem(h, 16, false);
    ShowItem(h, 17, true);
    for (auto t : {u"Off", u"Low", u"High"}) ListBoxAdd(h, 17, t);
  });
  SetFocus(dialog_, 17);
  Keys({kKeyDown});  // nothing selected: the first entry
  EXPECT_EQ(ListBoxGetSelection(dialog_, 17), 0);
  Keys({kKeyDown, kKeyDown, kKeyDown});
  EXPECT_EQ(ListBoxGetSelection(dialog_, 17), 2);
  Keys({kKeyUp, kKeyAction});
  EXPECT_EQ(ListBoxGetSelection(dialog_, 17), 1);
  EXPECT_EQ(log_.Commands(), (std::vector<intptr_t>{kCommandAction}));
}

TEST_F(DialogTest, NumericInputModeIsAnEditMessage) {
  Start(nullptr);
  EXPECT_EQ(SendItemMessage(dialog_, 11, kEditSetInputMode, kInputModeNumeric), 1);
  EXPECT_TRUE(IsEditNumericMode(dialog_, 11));
  EXPECT_FALSE(IsEditNumericMode(dialog_, 12));
  Keys({kKey0 + 1, kKeyStar, kKey0 + 5, kKeyHash});  // the keypad types into the field
  EXPECT_EQ(GetItemText(dialog_, 11), u"1*5#");
}

TEST_F(DialogTest, CheckBoxTogglesOnActionWithoutCommand) {
  Start(nullptr);
  SetFocus(dialog_, 15);
  Keys({kKeyAction});
  EXPECT_TRUE(IsChecked(dialog_, 15));
  Keys({kKeyAction});
  EXPECT_FALSE(IsChecked(dialog_, 15));
  EXPECT_TRUE(log_.Commands().empty());
}

TEST_F(DialogTest, ListViewKeysNotifyThenMoveSelection) {
  Start([](Hwnd h) {
    ListViewInsertColumn(h, 16, 0, 150);
    ListViewInsertColumn(h, 16, 1, 14);
    for (int i = 0; i < 10; ++i) {
      ListViewInsertRow(h, 16, i, u" row " + std::u16string(1, char16_t(u'0' + i)), i % 3, 100 + i);
      ListViewSetText(h, 16, i, 1, std::u16string(1, char16_t(u'1' + i)));
    }
    ListViewSelect(h, 16, 0);
  });
  SetFocus(dialog_, 16);
  Keys({kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyUp, kKey0 + 5});
  EXPECT_EQ(ListViewNextSelected(dialog_, 16), 3);
  EXPECT_EQ(ListViewGetData(dialog_, 16, 3), 103);
  std::vector<intptr_t> notified;
  for (auto& [m, w] : log_.messages)
    if (m == kMsgListKeyDown) notified.push_back(w);
  EXPECT_EQ(notified.size(), 6u);
  // Three 18-pixel rows fit into 56 pixels: reaching row 4 scrolled by two.
  EXPECT_EQ(ListViewVisibleRows(dialog_, 16), 3);
  EXPECT_EQ(ListViewTopRow(dialog_, 16), 2);
  ListViewEnsureVisible(dialog_, 16, 0);
  EXPECT_EQ(ListViewTopRow(dialog_, 16), 0);
  ListViewScroll(dialog_, 16, 18 * 5);
  EXPECT_EQ(ListViewTopRow(dialog_, 16), 5);
  ListViewScroll(dialog_, 16, 18 * 50);
  EXPECT_EQ(ListViewTopRow(dialog_, 16), 7);  // clamped to the last page
  ListViewScroll(dialog_, 16, -37);           // a part row scrolls a whole one
  EXPECT_EQ(ListViewTopRow(dialog_, 16), 4);
  const ScreenState screen = GetScreenState();
  const ItemState& lv = ItemOf(screen, 16);
  ASSERT_EQ(lv.rows.size(), 10u);
  EXPECT_EQ(lv.rows[3].texts[0], u" row 3");
  EXPECT_EQ(lv.rows[3].texts[1], u"4");
  EXPECT_TRUE(lv.rows[3].selected);
  EXPECT_EQ(lv.columns, (std::vector<int>{150, 14}));
}

TEST_F(DialogTest, PopupOfTheRightSoftKey) {
  Start(nullptr, kMenuPanel);
  Keys({kKeySoft2});
  ScreenState s = GetScreenState();
  ASSERT_TRUE(s.menu_open);
  ASSERT_EQ(s.menu.size(), 5u);
  EXPECT_EQ(s.menu[2].text, u"Pings...");
  EXPECT_EQ(s.menu[3].command, 0);                   // separator
  Keys({kKeyDown, kKeyDown, kKeyDown, kKeyAction});  // skips the separator
  EXPECT_EQ(log_.Commands(), (std::vector<intptr_t>{kCmdAbout}));
  EXPECT_FALSE(GetScreenState().menu_open);
  Keys({kKeySoft2, kKeyBack});
  EXPECT_FALSE(GetScreenState().menu_open);
  EXPECT_EQ(log_.Commands().size(), 1u);
}

TEST_F(DialogTest, Screenshot) {
  Start(
      [](Hwnd h) {
        SetItemText(h, 11, u"Hello, world with a long text");
        SetItemText(h, 12, u"1234");
        for (auto t : {u"Looping List", u"List (No Loop)"}) ListBoxAdd(h, 13, t);
        ListBoxSetSelection(h, 13, 0);
        SetCheck(h, 15, true);
        ListViewInsertColumn(h, 16, 0, 150);
        ListViewInsertColumn(h, 16, 1, 14);
        for (int i = 0; i < 5; ++i) {
          ListViewInsertRow(h, 16, i, u" Row", -1, i);
          ListViewSetText(h, 16, i, 1, std::u16string(1, char16_t(u'1' + i)));
        }
        ListViewSelect(h, 16, 1);
      },
      kMenuPanel);
  Keys({kKeySoft2});
  Canvas canvas;
  DriveOnUi([&] { canvas = RenderScreen(); });
  EXPECT_EQ(canvas.image.width, 176);
  if (const char* dir = std::getenv("KVT_SCREENSHOTS"))
    WritePng(canvas.image, std::string(dir) + "/ui_dialog.png");
}

}  // namespace

// --- Pointer ---------------------------------------------------------------

namespace {

int MidX(const Rect& r) {
  return (r.left + r.right) / 2;
}

}  // namespace

TEST_F(DialogTest, ClicksSelectActivateFocusAndToggle) {
  Start([](Hwnd h) {
    ListViewInsertColumn(h, 16, 0, 150);
    for (int i = 0; i < 10; ++i) ListViewInsertRow(h, 16, i, u"row", -1, i);
    for (auto t : {u"A", u"B", u"C"}) ListBoxAdd(h, 13, t);
    ListBoxSetSelection(h, 13, 0);
    SetItemText(h, 11, u"abcdef");
  });
  ScreenState s = GetScreenState();
  const Rect list = ItemOf(s, 16).rect, edit = ItemOf(s, 11).rect;
  const Rect box = ItemOf(s, 15).rect, spin = ItemOf(s, 13).rect;
  const int row_h = ListViewRowHeight();
  auto click = [&](int x, int y, int clicks = 1) {
    PressPointer(x, y, kPointerLeft, clicks);
    DriveFor(10);
  };
  click(MidX(list), list.top + row_h + 2);  // row 1: focus and select only
  EXPECT_EQ(GetFocusedItem(dialog_), 16);
  EXPECT_EQ(ListViewNextSelected(dialog_, 16), 1);
  EXPECT_TRUE(log_.Commands().empty());
  click(MidX(list), list.top + row_h + 2);  // the selected row again: the action
  EXPECT_EQ(log_.Commands(), (std::vector<intptr_t>{kCommandAction}));
  click(MidX(list), list.top + 2);     // a double click on another row: selects,
  click(MidX(list), list.top + 2, 2);  // then acts
  EXPECT_EQ(ListViewNextSelected(dialog_, 16), 0);
  EXPECT_EQ(log_.Commands().size(), 2u);
  ScrollPointer(MidX(list), list.top + 2, -2);  // two notches down
  DriveFor(10);
  EXPECT_EQ(ListViewTopRow(dialog_, 16), 2);
  EXPECT_EQ(ListViewNextSelected(dialog_, 16), 0);  // the wheel only scrolls

  // The click that brings the focus selects the whole text, the next places
  // the caret.
  click(edit.left + 4, (edit.top + edit.bottom) / 2);
  EXPECT_EQ(GetFocusedItem(dialog_), 11);
  int a = 0, b = 0;
  GetEditSelection(dialog_, 11, &a, &b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 6);
  click(edit.right - 4, (edit.top + edit.bottom) / 2);  // caret at the end
  GetEditSelection(dialog_, 11, &a, &b);
  EXPECT_EQ(a, 6);
  EXPECT_EQ(b, 6);
  click(edit.left + 4, (edit.top + edit.bottom) / 2);
  GetEditSelection(dialog_, 11, &a, &b);
  EXPECT_EQ(b, 0);

  click(box.left + 4, (box.top + box.bottom) / 2);
  EXPECT_TRUE(IsChecked(dialog_, 15));
  EXPECT_EQ(GetFocusedItem(dialog_), 15);

  const int cy = (spin.top + spin.bottom) / 2;
  click(spin.right - 3, cy);  // the right arrow
  EXPECT_EQ(ListBoxGetSelection(dialog_, 13), 1);
  click(spin.left + 3, cy);
  click(spin.left + 3, cy);
  EXPECT_EQ(ListBoxGetSelection(dialog_, 13), 2);  // wraps as the keys do
  ScrollPointer(MidX(spin), cy, -1);
  DriveFor(10);
  EXPECT_EQ(ListBoxGetSelection(dialog_, 13), 0);
  EXPECT_EQ(log_.Commands().size(), 2u);  // none of these is a command
}

// An owner-data list takes clicks on its rows as an ordinary one does.
TEST_F(DialogTest, ClicksOnAnOwnerDataListSelectThenAct) {
  Start([](Hwnd h) {
    ListViewInsertColumn(h, 16, 0, 150);
    ListViewSetOwnerData(h, 16, [](int, int) { return std::u16string(u"line"); });
    ListViewSetItemCount(h, 16, 1000);
  });
  const Rect list = ItemOf(GetScreenState(), 16).rect;
  const int y = list.top + 2 * ListViewRowHeight() + 2;  // row 2
  PressPointer(MidX(list), y, kPointerLeft, 1);
  DriveFor(10);
  EXPECT_EQ(ListViewNextSelected(dialog_, 16), 2);
  EXPECT_TRUE(log_.Commands().empty());
  PressPointer(MidX(list), y, kPointerLeft, 1);
  DriveFor(10);
  EXPECT_EQ(log_.Commands(), (std::vector<intptr_t>{kCommandAction}));
}

TEST_F(DialogTest, ClicksOnUpDownArrowsStepItsBuddy) {
  Start([](Hwnd h) {
    UpDownSetBuddy(h, 14, 11);  // the horizontal up-down beside the edit field
    UpDownSetRange(h, 14, 0, 10);
    UpDownSetPos(h, 14, 5);
    SetItemRect(h, 14, {150, 16, 172, 32});
  });
  const int y = 20 + 24;      // the caption, then the middle of the arrows
  PressPointer(150 + 18, y);  // the right half steps up
  DriveFor(10);
  EXPECT_EQ(UpDownGetPos(dialog_, 14), 6);
  EXPECT_EQ(GetFocusedItem(dialog_), 11);  // the buddy has the focus
  PressPointer(150 + 3, y);
  PressPointer(150 + 3, y);
  DriveFor(10);
  EXPECT_EQ(UpDownGetPos(dialog_, 14), 4);
}

TEST_F(DialogTest, ClicksOnSoftKeysPopupEntriesAndBoxButtons) {
  Start(nullptr, kMenuPanel);
  const UiConfig& config = GetUiConfig();
  const int bar_y = config.height - 5;
  PressPointer(config.width - 10, bar_y);  // the right soft key opens the popup
  DriveFor(10);
  ScreenState s = GetScreenState();
  ASSERT_TRUE(s.menu_open);
  const Rect about = s.menu[4].rect;
  PressPointer(s.menu[3].rect.left + 5, s.menu[3].rect.top + 1);  // a separator: nothing
  DriveFor(10);
  EXPECT_TRUE(GetScreenState().menu_open);
  PressPointer(MidX(about), (about.top + about.bottom) / 2);
  DriveFor(10);
  EXPECT_EQ(log_.Commands(), (std::vector<intptr_t>{kCmdAbout}));
  EXPECT_FALSE(GetScreenState().menu_open);
  PressPointer(config.width - 10, bar_y);
  PressPointer(2, config.height / 2);  // outside the popup: closes it
  DriveFor(10);
  EXPECT_FALSE(GetScreenState().menu_open);
  EXPECT_EQ(log_.Commands().size(), 1u);

  PressPointer(10, bar_y);  // the left soft key: Done
  DriveFor(10);
  EXPECT_EQ(log_.Commands().back(), kCmdDone);
}

// Escape sends the dialog's escape command; where it has none it is Back.
// Backspace stays Back either way.
TEST_F(DialogTest, EscapeSendsTheEscapeCommandElseBack) {
  Start([](Hwnd h) { SetEscapeCommand(h, kCmdCancel); });
  Keys({kKeyEscape, kKeyBack});
  EXPECT_EQ(log_.Commands(), (std::vector<intptr_t>{kCmdCancel, kCommandBack}));
  StopDriven();
  log_.messages.clear();
  Start(nullptr);
  Keys({kKeyEscape});
  EXPECT_EQ(log_.Commands(), (std::vector<intptr_t>{kCommandBack}));
}

// The hint bar's line: what the dialog says Enter and Escape do; Enter on a
// focused check box toggles it; a box names its own buttons.
TEST_F(DialogTest, KeyHintsFollowTheDialogTheFocusAndBoxes) {
  Start([](Hwnd h) { SetKeyHints(h, {u"done", u"cancel", u"\u2191\u2193"}); });
  EXPECT_EQ(GetScreenState().key_hints, u"Enter done  Esc cancel  \u2191\u2193");
  DriveOnUi([this] { SetFocus(dialog_, 15); });
  EXPECT_EQ(GetScreenState().key_hints, u"Enter toggle  Esc cancel  \u2191\u2193");
  DriveOnUi([this] { PostMessage(dialog_, kMsgUser); });
  StopDriven();
  Start(nullptr);
  EXPECT_EQ(GetScreenState().key_hints, u"");
}

// The wheel over a number's spinner field focuses it and steps it: a notch
// up makes it larger, whichever end of its range is the maximum.
TEST_F(DialogTest, WheelOverASpinnerFieldStepsIt) {
  Start([](Hwnd h) {
    UpDownSetBuddy(h, 14, 12);
    UpDownSetRange(h, 14, 0, 10);
    UpDownSetPos(h, 14, 5);
  });
  const Rect field = ItemOf(GetScreenState(), 12).rect;
  const int x = MidX(field), y = (field.top + field.bottom) / 2;
  ScrollPointer(x, y, 2);
  DriveFor(10);
  EXPECT_EQ(GetFocusedItem(dialog_), 12);
  EXPECT_EQ(UpDownGetPos(dialog_, 14), 7);
  ScrollPointer(x, y, -3);
  DriveFor(10);
  EXPECT_EQ(UpDownGetPos(dialog_, 14), 4);
  DriveOnUi([this] { UpDownSetRange(dialog_, 14, 10, 0); });
  ScrollPointer(x, y, 1);
  DriveFor(10);
  EXPECT_EQ(UpDownGetPos(dialog_, 14), 5);
  EXPECT_TRUE(log_.Commands().empty());
}

// A list with the full-text line shows the selected row's whole text under
// the rows when the row cuts it, taking room from the rows and keeping the
// selection in view; a row that shows its text whole leaves no line.
TEST_F(DialogTest, FullTextLineShowsTheSelectedRowsCutText) {
  const std::u16string long_text = u" Harvest due 12 March 2024 at 06:00 in bay three";
  Start([&long_text](Hwnd h) {
    ListViewInsertColumn(h, 16, 0, 150);
    ListViewSetFullTextLine(h, 16, true);
    ListViewInsertRow(h, 16, 0, u" Short", -1, 0);
    ListViewInsertRow(h, 16, 1, u" Also short", -1, 1);
    ListViewInsertRow(h, 16, 2, long_text, -1, 2);
    ListViewSelect(h, 16, 0);
  });
  const int whole = ListViewVisibleRows(dialog_, 16);
  ASSERT_GE(whole, 3);
  EXPECT_EQ(ListViewFullText(dialog_, 16), u"");
  EXPECT_EQ(ItemOf(GetScreenState(), 16).full_text, u"");
  DriveOnUi([this] { SetFocus(dialog_, 16); });
  Keys({kKeyDown, kKeyDown});
  EXPECT_EQ(ListViewFullText(dialog_, 16), long_text);
  ScreenState s = GetScreenState();
  EXPECT_TRUE(ItemOf(s, 16).full_text_line);
  EXPECT_EQ(ItemOf(s, 16).full_text, long_text);
  const int rows = ListViewVisibleRows(dialog_, 16);
  EXPECT_LT(rows, whole);
  EXPECT_GE(2, ListViewTopRow(dialog_, 16));
  EXPECT_LT(2, ListViewTopRow(dialog_, 16) + rows);
  // The line under the rows holds the words the row cuts off.
  Canvas canvas = RenderScreen();
  const Rect list = ItemOf(s, 16).rect;
  const int line_top = list.top + rows * ListViewRowHeight();
  int ink = 0;
  for (int y = line_top + 2; y < list.bottom; ++y)
    for (int x = list.left + 100; x < list.right; ++x)
      ink += GetPixel(canvas.image, x, y) != kWhite;
  EXPECT_GT(ink, 20);
}

// A row's own colour fills it; its text is black or white by contrast, and a
// selected coloured row keeps its colour inside the selection's frame.
TEST_F(DialogTest, RowColoursFillTheirRowsAndKeepTheSelectionSeen) {
  Start([](Hwnd h) {
    ListViewInsertColumn(h, 16, 0, 150);
    for (int i = 0; i < 3; ++i) ListViewInsertRow(h, 16, i, u" Heater", -1, i);
    ListViewSetRowColor(h, 16, 1, 0xFF0000);
    ListViewSetRowColor(h, 16, 2, 0xFFFF00);
    ListViewSelect(h, 16, 0);
  });
  DriveOnUi([this] { SetFocus(dialog_, 16); });
  EXPECT_EQ(ContrastTextColor(0xFF0000), kWhite);
  EXPECT_EQ(ContrastTextColor(0xFFFF00), kBlack);
  EXPECT_EQ(ContrastTextColor(0xC0C0C0), kBlack);
  const Rect list = ItemOf(GetScreenState(), 16).rect;
  const int row_h = ListViewRowHeight();
  auto row_pixels = [&](int row, Color color) {
    Canvas canvas = RenderScreen();
    int n = 0;
    for (int y = list.top + row * row_h; y < list.top + (row + 1) * row_h; ++y)
      for (int x = list.left; x < list.right; ++x) n += GetPixel(canvas.image, x, y) == color;
    return n;
  };
  EXPECT_GT(row_pixels(1, 0xFF0000), 150 * row_h / 2);
  EXPECT_GT(row_pixels(1, kWhite), 10);  // the white text
  EXPECT_GT(row_pixels(2, kBlack), 10);  // black on yellow
  EXPECT_EQ(ItemOf(GetScreenState(), 16).rows[1].color, 0xFF0000u);
  Keys({kKeyDown});
  EXPECT_GT(row_pixels(1, 0xFF0000), 150 * row_h / 3);  // still red, framed
  EXPECT_GT(row_pixels(1, 0x2F6FD0), 100);
}

// The later clicks of a double or triple click reach only the dialog the
// first reached, and act only when no click of theirs did: a double click
// on a selected row that opens a dialog acts once, and the new dialog gets
// nothing; a double click on the soft key that closes it does not reach the
// dialog beneath.
TEST(PointerClicks, ADoubleOrTripleClickActsOnce) {
  UiConfig config;
  config.virtual_clock = true;
  int outer = 0, inner = 0, outer_done = 0;
  StartDriven(config, [&] {
    Hwnd main = CreateWindow(nullptr);
    auto fill = [](Hwnd h) {
      InitFullScreenDialog(h, kMenuDone);
      ListViewInsertColumn(h, 16, 0, 150);
      for (int i = 0; i < 3; ++i) ListViewInsertRow(h, 16, i, u"row", -1, i);
      ListViewSelect(h, 16, 0);
      SetFocus(h, 16);
    };
    WindowProc inner_proc = [&](Hwnd h, uint32_t m, intptr_t w, intptr_t) -> intptr_t {
      if (m == kMsgInit) fill(h);
      if (m == kMsgCommand && w == kCommandAction) ++inner;
      if (m == kMsgCommand && w == kCmdDone) EndDialog(h, 0);
      return 0;
    };
    RunDialog(kSample, main, [&](Hwnd h, uint32_t m, intptr_t w, intptr_t) -> intptr_t {
      if (m == kMsgInit) fill(h);
      if (m == kMsgCommand && w == kCommandAction) {
        ++outer;
        RunDialog(kSample, main, inner_proc);
      }
      if (m == kMsgCommand && w == kCmdDone) ++outer_done;
      return 0;
    });
    return 0;
  });
  Rect list{};
  for (const ItemState& item : GetScreenState().items)
    if (item.id == 16) list = item.rect;
  const int row_h = ListViewRowHeight();
  const int x = (list.left + list.right) / 2;
  const int bar_y = GetUiConfig().height - 5;
  // A triple click on the selected row 0: the first click acts.
  for (int clicks : {1, 2, 3}) PressPointer(x, list.top + row_h / 2, kPointerLeft, clicks);
  DriveFor(10);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 0);
  // A double click on Done: the inner dialog closes, the outer stays.
  for (int clicks : {1, 2}) PressPointer(10, bar_y, kPointerLeft, clicks);
  DriveFor(10);
  EXPECT_EQ(outer_done, 0);
  // A triple click on row 1, not selected: the second click acts.
  for (int clicks : {1, 2, 3}) PressPointer(x, list.top + row_h + row_h / 2, kPointerLeft, clicks);
  DriveFor(10);
  EXPECT_EQ(outer, 2);
  EXPECT_EQ(inner, 0);
  StopDriven();
}

TEST(PointerBoxes, SoftKeysUnderABoxAreItsButtons) {
  UiConfig config;
  config.virtual_clock = true;
  std::vector<int> answers;
  StartDriven(config, [&answers] {
    Hwnd main = CreateWindow(nullptr);
    answers.push_back(MessageBox(main, u"Go?", u"Korvathene", MB_OKCANCEL));
    answers.push_back(MessageBox(main, u"Go?", u"Korvathene", MB_OKCANCEL));
    answers.push_back(MessageBox(main, u"Done.", u"Korvathene", MB_OK));
    DestroyWindow(main);
    return 0;
  });
  const UiConfig& c = GetUiConfig();
  const int bar_y = c.height - 5;
  PressPointer(c.width / 2, c.height / 2);  // the box itself: nothing
  DriveFor(10);
  EXPECT_EQ(GetScreenState().message_boxes.size(), 1u);
  for (int x : {c.width - 10, 10, c.width - 10, 10}) {  // Cancel, OK, (none), OK
    PressPointer(x, bar_y);
    DriveFor(10);
  }
  EXPECT_TRUE(DrivenProgramEnded());
  StopDriven();
  EXPECT_EQ(answers, (std::vector<int>{IDCANCEL, IDOK, IDOK}));
}

TEST(LargerScreen, LayoutGrowsWithTheScreen) {
  struct Case {
    int width, height, dpi;
  };
  for (const Case& c : {Case{176, 220, 96}, Case{128, 160, 96}, Case{240, 320, 130},
                        Case{480, 640, 261}, Case{800, 220, 96}}) {
    EXPECT_EQ(ScreenDpi(c.width, c.height), c.dpi) << c.width << "x" << c.height;
    UiConfig config;
    config.width = c.width;
    config.height = c.height;
    config.dpi = ScreenDpi(c.width, c.height);
    UiInit(config);
    // Rows, bars and a full-width template follow the screen, not only its pixels.
    EXPECT_EQ(ListViewRowHeight(), 18 * c.dpi / 96);
    EXPECT_EQ(ScaledPixels(14), 14 * c.dpi / 96);
    const Rect full = DialogUnitsToPixels({0, 0, 201, 108});
    if (c.width >= 176) {
      EXPECT_LE(RectWidth(full), c.width);
    }
    EXPECT_GE(RectWidth(full), std::min(c.width, 176 * c.dpi / 96) - 2);
    UiShutdown();
  }
}

// Input from a view that draws the screen state itself (the web page): it
// acts as typing and clicks do, and only on the screen the view showed.
TEST_F(DialogTest, ViewInputActsOnTheScreenItWasMeantFor) {
  Start([](Hwnd h) {
    SetEditLimit(h, 12, 4);
    ListBoxAdd(h, 13, u"Off");
    ListBoxAdd(h, 13, u"On");
    ListViewInsertColumn(h, 16, 0, 100);
    ListViewInsertRow(h, 16, 0, u"a", -1, 1);
    ListViewInsertRow(h, 16, 1, u"b", -1, 2);
  });
  const ViewTarget shown = {dialog_, 0};
  const ViewTarget stale = {dialog_ + 1000, 0};
  bool ok = false;
  auto on_ui = [&](std::function<bool()> f) {
    DriveOnUi([&] { ok = f(); });
    return ok;
  };
  // A digits-only field takes only the digits, cut to its limit.
  EXPECT_TRUE(on_ui([&] { return ViewSetText(shown, 12, u"1a2b3c45"); }));
  EXPECT_EQ(GetItemText(dialog_, 12), u"1234");
  EXPECT_EQ(GetFocusedItem(dialog_), 12);
  EXPECT_TRUE(on_ui([&] { return ViewSetText(shown, 11, u"free text"); }));
  EXPECT_EQ(GetItemText(dialog_, 11), u"free text");
  EXPECT_FALSE(on_ui([&] { return ViewSetText(stale, 11, u"lost"); }));
  EXPECT_FALSE(on_ui([&] { return ViewSetText({dialog_, 1}, 11, u"under a box"); }));
  EXPECT_EQ(GetItemText(dialog_, 11), u"free text");
  EXPECT_FALSE(on_ui([&] { return ViewSetText(shown, 13, u"not an edit"); }));
  // Choices, check boxes, rows.
  EXPECT_TRUE(on_ui([&] { return ViewSelect(shown, 13, 1, false); }));
  EXPECT_EQ(ListBoxGetSelection(dialog_, 13), 1);
  EXPECT_FALSE(on_ui([&] { return ViewSelect(shown, 13, 2, false); }));
  EXPECT_TRUE(on_ui([&] { return ViewSetCheck(shown, 15, true); }));
  EXPECT_TRUE(IsChecked(dialog_, 15));
  log_.messages.clear();
  EXPECT_TRUE(on_ui([&] { return ViewSelect(shown, 16, 1, true); }));
  EXPECT_TRUE(ListViewIsSelected(dialog_, 16, 1));
  EXPECT_EQ(log_.Commands(), (std::vector<intptr_t>{kCommandAction}));
  EXPECT_FALSE(on_ui([&] { return ViewSelect(shown, 16, 5, true); }));
  // Keys go only to the screen they were meant for.
  EXPECT_FALSE(on_ui([&] { return ViewPressKey(stale, kKeySoft1); }));
  EXPECT_FALSE(DrivenProgramEnded());
  EXPECT_TRUE(on_ui([&] { return ViewPressKey(shown, kKeySoft1); }));
  DriveFor(10);
  EXPECT_TRUE(DrivenProgramEnded());
}

TEST(ViewMenu, ChoosesAnEntryOfTheOpenMenuOnly) {
  UiConfig config;
  config.virtual_clock = true;
  Hwnd dialog = kNoWindow;
  std::vector<intptr_t> commands;
  StartDriven(config, [&] {
    Hwnd main = CreateWindow(nullptr);
    return RunDialog(kSample, main, [&](Hwnd h, uint32_t m, intptr_t w, intptr_t) -> intptr_t {
      if (m == kMsgInit) {
        dialog = h;
        InitFullScreenDialog(h, kMenuPanel);
      } else if (m == kMsgCommand) {
        commands.push_back(w);
        if (w == kCmdDone) EndDialog(h, 0);
      }
      return 0;
    });
  });
  bool ok = true;
  DriveOnUi([&] { ok = ViewChooseMenuEntry({dialog, 0}, 0); });
  EXPECT_FALSE(ok);  // no menu open
  PressKey(kKeySoft2);
  DriveFor(10);
  ASSERT_TRUE(GetScreenState().menu_open);
  const int separator = [] {
    const ScreenState s = GetScreenState();
    for (size_t i = 0; i < s.menu.size(); ++i)
      if (s.menu[i].command == 0) return static_cast<int>(i);
    return -1;
  }();
  ASSERT_GE(separator, 0);
  const int first_command = GetScreenState().menu[0].command;
  DriveOnUi([&] { ok = ViewChooseMenuEntry({dialog, 0}, separator); });
  EXPECT_FALSE(ok);
  DriveOnUi([&] { ok = ViewChooseMenuEntry({dialog, 0}, 0); });
  EXPECT_TRUE(ok);
  EXPECT_FALSE(GetScreenState().menu_open);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], first_command);
  StopDriven();
}

// A window that paints itself, painted for a view at the view's size: its
// drawing sees that size as its client area, and its own picture stays.
TEST(ViewPicture, PaintsAtTheSizeAsked) {
  UiConfig config;
  config.virtual_clock = true;
  Hwnd dialog = kNoWindow;
  StartDriven(config, [&] {
    Hwnd main = CreateWindow(nullptr);
    return RunDialog(kSample, main, [&](Hwnd h, uint32_t m, intptr_t w, intptr_t) -> intptr_t {
      if (m == kMsgInit) {
        dialog = h;
        InitFullScreenDialog(h, kMenuDone);
      } else if (m == kMsgPaint && w) {
        Canvas& c = *reinterpret_cast<Canvas*>(w);
        const Rect client = GetClientRect(h);
        FillRect(c, client, kWhite);
        FillRect(c, {client.right - 10, client.bottom - 10, client.right, client.bottom}, kBlack);
        return 1;
      }
      return 0;
    });
  });
  DriveFor(20);
  Image own = GetScreenState().picture;
  ASSERT_GT(own.width, 0);
  Image big;
  Rect after;
  DriveOnUi([&] {
    big = PaintWindowAt(dialog, 300, 200);
    after = GetClientRect(dialog);
  });
  ASSERT_EQ(big.width, 300);
  ASSERT_EQ(big.height, 200);
  EXPECT_EQ(GetPixel(big, 295, 195), kBlack);
  EXPECT_EQ(GetPixel(big, 285, 185), kWhite);
  EXPECT_EQ(RectWidth(after), own.width);
  EXPECT_EQ(GetScreenState().picture.pixels, own.pixels);
  Image none;
  DriveOnUi([&] { none = PaintWindowAt(dialog + 1000, 300, 200); });
  EXPECT_EQ(none.width, 0);
  StopDriven();
}
