// Screens of every control, painted headless. The checks probe a few pixels
// that show the layout is right; with KVT_SCREENSHOTS=DIR the pictures are
// also written as PNG files to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gfx/png.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui.h"
#include "resources/bitmaps.h"
#include "resources/menus.h"

namespace {

using namespace item_style;

const DialogTemplate kPanel = {
    960,
    201,
    108,
    u"Demo Panel",
    {{1002, ItemKind::kListView, u"", {0, 0, 201, 62}, kListViewNoHeader}}};

const DialogTemplate kTable = {
    961,
    201,
    108,
    u"Log",
    {{1023, ItemKind::kListView, u"", {0, 0, 201, 62}, kListViewShowSelAlways}}};

const DialogTemplate kFields = {
    962,
    201,
    103,
    u"Date Time",
    {
        {1043, ItemKind::kStatic, u"Hour", {4, 2, 50, 10}, 0},
        {1031, ItemKind::kEdit, u"", {60, 2, 50, 10}, kBorder | kEditDigits | kEditRight},
        {1033,
         ItemKind::kUpDown,
         u"",
         {112, 4, 26, 18},
         kUpDownHorizontal | kUpDownArrowKeys | kUpDownWrap | kUpDownAutoBuddy |
             kUpDownSetBuddyInt},
        {1044, ItemKind::kStatic, u"Min", {4, 15, 50, 10}, kDisabled},
        {1032, ItemKind::kEdit, u"", {60, 15, 50, 10}, kBorder | kEditDigits | kDisabled},
        {1053, ItemKind::kStatic, u"Weekday", {4, 27, 60, 10}, 0},
        {1051, ItemKind::kListBox, u"", {60, 27, 120, 10}, kListBoxSpinner},
        {1052,
         ItemKind::kUpDown,
         u"",
         {0, 0, 0, 0},
         kUpDownHorizontal | kUpDownArrowKeys | kUpDownWrap | kUpDownAutoBuddy},
        {1014, ItemKind::kCheckBox, u"Confirm presence of", {4, 40, 190, 10}, 0},
        {1007, ItemKind::kEdit, u"", {4, 53, 190, 10}, kBorder | kEditPassword},
        {1024, ItemKind::kListBox, u"", {4, 65, 190, 34}, kBorder | kListBoxVScroll},
    },
};

class ScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UiConfig config;
    config.virtual_clock = true;
    UiInit(config);
    main_ = CreateWindow(nullptr);
    SetWindowText(main_, u"Korvathene");
  }
  void TearDown() override { UiShutdown(); }
  Canvas Shot(const char* name) {
    Canvas canvas = RenderScreen();
    if (const char* dir = std::getenv("KVT_SCREENSHOTS"))
      WritePng(canvas.image, std::string(dir) + "/" + name + ".png");
    return canvas;
  }
  Hwnd main_ = kNoWindow;
};

Hwnd MakePanel(Hwnd main) {
  Hwnd d = CreateDialog(kPanel, main, nullptr);
  MakeFullScreen(d);
  CreateSoftKeyBar(d, kMenuPanel);
  SetItemRect(d, 1002, GetClientRect(d));
  ListViewSetImageList(d, 1002, &RowIconBitmap(), kRowIconSize, true);
  ListViewSetFullRowSelect(d, 1002, true);
  ListViewSetBackground(d, 1002, true);
  ListViewInsertColumn(d, 1002, 0, 176 - 20);
  ListViewInsertColumn(d, 1002, 1, 14);
  const char16_t* rows[] = {u" Status: Running", u" Start",      u" Heating",  u" Level: 42 %",
                            u" Mode: Auto",      u" 12:30:05",   u" Settings", u" Password",
                            u" Temperatures",    u" Notes: abc", u" Fan",      u" Pump"};
  int icons[] = {1, 2, 3, 18, 12, 9, 10, 7, 14, 17, 4, 6};
  for (int i = 0; i < 12; ++i) {
    ListViewInsertRow(d, 1002, i, rows[i], icons[i], 100 + i);
    const char16_t label[] = {u"123456789*0#"[i], 0};
    ListViewSetText(d, 1002, i, 1, label);
  }
  ListViewSelect(d, 1002, 1);
  SetFocus(d, 1002);
  return d;
}

TEST_F(ScreenshotTest, PanelListWithIconsAndSelection) {
  Hwnd d = MakePanel(main_);
  Canvas c = Shot("ui_panel");
  // Row 1 (the selection) is highlighted across the row; row 0 is white.
  const int y1 = 20 + 18 + 9;
  EXPECT_NE(GetPixel(c.image, 120, y1), kWhite);
  EXPECT_EQ(GetPixel(c.image, 120, 20 + 2), kWhite);
  ListViewScroll(d, 1002, 18 * 3);
  Shot("ui_panel_scrolled");
}

TEST_F(ScreenshotTest, PopupMenuOverPanel) {
  MakePanel(main_);
  PressKey(kKeySoft2);
  ProcessPending();
  Shot("ui_popup");
  EXPECT_TRUE(GetScreenState().menu_open);
}

TEST_F(ScreenshotTest, TableWithHeaders) {
  Hwnd d = CreateDialog(kTable, main_, nullptr);
  MakeFullScreen(d);
  CreateSoftKeyBar(d, kMenuTable);
  SetItemRect(d, 1023, GetClientRect(d));
  ListViewInsertColumn(d, 1023, 0, 78, kAlignRight, u"Time");
  ListViewInsertColumn(d, 1023, 1, 78, kAlignRight, u"Temp");
  for (int i = 0; i < 20; ++i) {
    ListViewInsertRow(d, 1023, i, u"12:0" + std::u16string(1, char16_t(u'0' + i % 10)), -1, 0);
    ListViewSetText(d, 1023, i, 1, u"21." + std::u16string(1, char16_t(u'0' + i % 10)));
  }
  ListViewSelect(d, 1023, 19);
  ListViewEnsureVisible(d, 1023, 19);
  Shot("ui_table");
  EXPECT_EQ(ListViewTopRow(d, 1023), 20 - ListViewVisibleRows(d, 1023));
}

TEST_F(ScreenshotTest, FieldsOfEveryKind) {
  Hwnd d = CreateDialog(kFields, main_, nullptr);
  MakeFullScreen(d);
  CreateSoftKeyBar(d, kMenuDone);
  UpDownSetRange(d, 1033, 23, 0);
  UpDownSetPos(d, 1033, 9);
  SetItemText(d, 1032, u"30");
  for (auto day : {u"Sunday", u"Monday", u"Tuesday"}) ListBoxAdd(d, 1051, day);
  ListBoxSetSelection(d, 1051, 1);
  SetCheck(d, 1014, true);
  SetItemText(d, 1007, u"secret");
  for (auto item : {u"Off", u"Low", u"High", u"Max"}) ListBoxAdd(d, 1024, item);
  ListBoxSetSelection(d, 1024, 2);
  SetFocus(d, 1031);
  SetEditSelection(d, 1031, 0, -1);
  Shot("ui_fields");
  EXPECT_EQ(GetItemText(d, 1031), u"9");
}

TEST_F(ScreenshotTest, MessageBoxAndWaitCursor) {
  MakePanel(main_);
  Hwnd w = CreateWindow([](Hwnd, uint32_t m, intptr_t, intptr_t) -> intptr_t {
    if (m == kMsgUser) {
      // Painted while the box is open, then answered.
      Canvas c = RenderScreen();
      if (const char* dir = std::getenv("KVT_SCREENSHOTS"))
        WritePng(c.image, std::string(dir) + "/ui_message.png");
      AnswerMessageBox(IDOK);
    }
    return 0;
  });
  PostMessage(w, kMsgUser);
  EXPECT_EQ(MessageBox(main_,
                       u"Bluetooth can't be activated.  Check the radio is switched on and no "
                       u"other programs are using Bluetooth.",
                       u"Korvathene", MB_OKCANCEL | MB_ICONEXCLAMATION),
            IDOK);
  const Canvas before = RenderScreen();
  WaitCursor busy;
  const Canvas c = Shot("ui_wait");
  // The busy picture sits in the middle of the screen and nowhere else.
  int changed = 0;
  for (int y = 0; y < 220; ++y)
    for (int x = 0; x < 176; ++x)
      if (GetPixel(c.image, x, y) != GetPixel(before.image, x, y)) {
        ++changed;
        EXPECT_TRUE(x > 60 && x < 116 && y > 80 && y < 140) << x << "," << y;
      }
  EXPECT_GT(changed, 50);
}

TEST_F(ScreenshotTest, RedrawOffKeepsTheListPictureUntilOn) {
  Hwnd d = MakePanel(main_);
  const Canvas before = RenderScreen();
  SetItemRedraw(d, 1002, false);
  RenderScreen();  // keeps the picture it had when redraw went off
  ListViewDeleteAllRows(d, 1002);
  const Canvas frozen = RenderScreen();
  EXPECT_EQ(frozen.image.pixels, before.image.pixels);
  SetItemRedraw(d, 1002, true);
  const Canvas after = RenderScreen();
  EXPECT_EQ(GetPixel(after.image, 60, 20 + 18 + 9), kWhite);  // the empty list
}

}  // namespace

// A wrapping label goes on in a second line where a plain one is cut.
TEST_F(ScreenshotTest, WrappingLabelUsesItsSecondLine) {
  auto inked_rows = [this](uint32_t style) {
    const DialogTemplate t = {
        963,
        201,
        108,
        u"About",
        {{1013,
          ItemKind::kStatic,
          u"Demo unit, licensed for evaluation only",
          {4, 30, 100, 20},
          style}},
    };
    Hwnd d = CreateDialog(t, main_, nullptr);
    MakeFullScreen(d);
    const Image image = Shot(style ? "ui_label_wrapped" : "ui_label_cut").image;
    DestroyWindow(d);
    std::vector<bool> rows(image.height, false);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if ((image.pixels[y * image.width + x] & 0xFF) < 0x80) rows[y] = true;
    return rows;
  };
  const std::vector<bool> cut = inked_rows(0);
  const std::vector<bool> wrapped = inked_rows(kStaticWrap);
  int new_rows = 0;
  for (size_t y = 0; y < cut.size(); ++y) new_rows += wrapped[y] && !cut[y];
  EXPECT_GT(new_rows, 5);
}
