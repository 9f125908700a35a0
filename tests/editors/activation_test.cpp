// Activation from the panel's rows, end to end: the client runs the panel
// against the simulated device (as the built-in demo device is reached), the
// test selects rows and presses keys, and checks what the device receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/test_session.h"
#include "device.h"
#include "link/link.h"
#include "panel/panel.h"
#include "platform/store/store.h"
#include "platform/sys/browser.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui.h"
#include "protocol/protocol.h"
#include "resources/bitmaps.h"
#include "resources/dialogs_editors.h"
#include "resources/dialogs_matrix.h"
#include "resources/dialogs_panel.h"
#include "services/open_dialog.h"

namespace {

constexpr char kPanel[] = R"json({
  "title": "Activation",
  "layout_on_hello": true,
  "layout": [{"control": 21, "tag": "ControlStyle", "value": "List (No Loop)"}],
  "controls": [
    {"id": 1, "type": "button", "title": "Start"},
    {"id": 2, "type": "check_box", "title": "Heat", "value": false},
    {"id": 3, "type": "check_box", "title": "Low", "group": 4, "value": false},
    {"id": 4, "type": "check_box", "title": "Mid", "group": 4, "value": true},
    {"id": 5, "type": "check_box", "title": "High", "group": 4, "value": false},
    {"id": 6, "type": "check_box", "title": "Locked", "fixed": true, "value": true},
    {"id": 10, "type": "number", "title": "Limit", "editable": true, "max": 10, "min": 0,
     "value": 10},
    {"id": 11, "type": "number", "title": "Free", "editable": true, "value": 0},
    {"id": 12, "type": "number", "title": "Shown", "value": 5},
    {"id": 20, "type": "list", "title": "Loop", "items": ["A", "B", "C"], "value": 2},
    {"id": 21, "type": "list", "title": "Stop", "items": ["A", "B", "C"], "value": 2},
    {"id": 30, "type": "text", "title": "Name", "limit": 20, "editable": true, "value": "old"},
    {"id": 40, "type": "blob", "title": "Data", "capacity": 16, "data_kind": 2,
     "value": [1, 2, 3]},
    {"id": 41, "type": "blob", "title": "Site", "capacity": 64, "text": true, "data_kind": 1,
     "value": "http://example.org/help"},
    {"id": 42, "type": "files", "title": "Report", "data_kind": 1,
     "files": [{"name": "day report #2.html", "text": "<html></html>"}]}
  ]
})json";

// A panel the client keeps when the session ends.
constexpr char kKeptPanel[] = R"json({
  "title": "Kept",
  "keep_panel_on_disconnect": true,
  "controls": [
    {"id": 30, "type": "text", "title": "Name", "limit": 20, "editable": true, "value": "old"},
    {"id": 31, "type": "matrix", "title": "Log", "rows": 4, "columns": 1, "cell_width": 16}
  ]
})json";

kvtdev::Device* g_device = nullptr;
const char* g_panel_json = kPanel;
size_t g_panel_rows = 15;

void* StartTestDevice(int fd) {
  kvtdev::DeviceOptions options;
  options.manual_clock = true;
  std::string error;
  g_device = kvtdev::StartDeviceFromText(fd, g_panel_json, options, &error);
  return g_device;
}

void StopTestDevice(void* device) {
  kvtdev::StopDevice(static_cast<kvtdev::Device*>(device));
  g_device = nullptr;
}

int NoInquiryBegin(void*, int) {
  return 0;
}
int NoInquiryNext(void*, InquiryResult*) {
  return kInquiryNoMore;
}
void NoInquiryEnd(void*) {}
const InquirySource kNoInquiry = {NoInquiryBegin, NoInquiryNext, NoInquiryEnd, nullptr};

class ActivationTest : public TestWithSession {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvt_activation_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    SetSettingsPath(folder_ + "/settings.db");
    SetReceiveFolder(folder_ + "/received");
    // The test browser writes its one argument into a file.
    browser_ = folder_ + "/browser";
    std::ofstream(browser_) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg\"\n";
    std::filesystem::permissions(browser_, std::filesystem::perms::owner_all);
    SetBrowserCommand(browser_);
    UiConfig config;
    config.virtual_clock = true;
    StartDriven(config, [session = session_] {
      SetInquirySource(&kNoInquiry);
      ClearConfiguredDevices();
      AddDemoDevice(u"Test device", {StartTestDevice, StopTestDevice});
      (void)InquireDevices(kInquiryLength);
      Hwnd parent = CreateWindow(nullptr);
      OpenControlPanel(parent, 0, session);
      CloseConnection();
      return 0;
    });
    started_ = true;
    ASSERT_TRUE(DriveUntil(
        [] {
          Hwnd panel = GetPanelWindow();
          return panel != kNoWindow &&
                 ListViewRowCount(panel, kItemPanelList) == static_cast<int>(g_panel_rows) &&
                 GetFocusedItem(panel) == kItemPanelList;
        },
        5000));
    DriveFor(50);  // the layout settings after the list
  }

  void TearDown() override {
    if (started_) {
      DriveOnUi([] {
        if (Panel* panel = GetOpenPanel()) CloseSession(*panel);
      });
      StopDriven();
    }
    SetBrowserCommand("");
    SetInquirySource(nullptr);
    ClearConfiguredDevices();
    CloseSettingsStore();
    std::filesystem::remove_all(folder_);
  }

  int Row(uint32_t id) {
    int found = -1;
    DriveOnUi([&] {
      Hwnd panel = GetPanelWindow();
      for (int row = 0; row < ListViewRowCount(panel, kItemPanelList); ++row) {
        if (static_cast<uint32_t>(ListViewGetData(panel, kItemPanelList, row)) == id) found = row;
      }
    });
    EXPECT_GE(found, 0) << id;
    return found;
  }
  void Select(uint32_t id) {
    int row = Row(id);
    DriveOnUi([row] { ListViewSelect(GetPanelWindow(), kItemPanelList, row); });
  }
  void Press(uint32_t id, std::initializer_list<int> keys = {kKeyAction}) {
    Select(id);
    for (int key : keys) PressKey(key);
    DriveFor(20);
  }
  int Icon(uint32_t id) {
    int row = Row(id), icon = -1;
    DriveOnUi([&] { icon = ListViewGetImage(GetPanelWindow(), kItemPanelList, row); });
    return icon;
  }
  std::u16string Text(uint32_t id) {
    int row = Row(id);
    std::u16string text;
    DriveOnUi([&] { text = ListViewGetText(GetPanelWindow(), kItemPanelList, row, 0); });
    return text;
  }
  ScreenState Screen() {
    ScreenState state;
    DriveOnUi([&] { state = GetScreenState(); });
    return state;
  }

  // The MsgValues frames the device has read, once a keep-alive sent now has
  // arrived after them.
  std::vector<kvtdev::ClientFrame> ValueFrames() {
    int before = kvtdev::CountFrames(g_device, kvtdev::kMsgKeepAlive);
    DriveOnUi([this] { (void)SendKeepAlive(session()); });
    for (int i = 0; i < 300 && kvtdev::CountFrames(g_device, kvtdev::kMsgKeepAlive) <= before;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<kvtdev::ClientFrame> values;
    for (kvtdev::ClientFrame& frame : kvtdev::ReceivedFrames(g_device)) {
      if (frame.id == kvtdev::kMsgValues) values.push_back(std::move(frame));
    }
    return values;
  }
  // The next value the device received for the control.
  std::vector<uint8_t> Received(uint32_t id) {
    kvtdev::ClientValue value;
    EXPECT_EQ(kvtdev::WaitForValue(g_device, id, 3000, &value), kvtdev::kDevOk) << id;
    return value.bytes;
  }
  int32_t ReceivedInt(uint32_t id) {
    std::vector<uint8_t> bytes = Received(id);
    int32_t value = 0;
    EXPECT_EQ(bytes.size(), 4u);
    if (bytes.size() == 4) std::memcpy(&value, bytes.data(), 4);
    return value;
  }
  // What the test browser was started with (waits for it to run).
  std::string BrowserArgument() {
    std::string path = browser_ + ".arg";
    for (int i = 0; i < 300 && !std::filesystem::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the write after the create
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string folder_;
  std::string browser_;
  bool started_ = false;
};

TEST_F(ActivationTest, ButtonSendsOnEveryPress) {
  Press(1);
  Press(1);
  EXPECT_EQ(Received(1), std::vector<uint8_t>{255});
  EXPECT_EQ(Received(1), std::vector<uint8_t>{255});
  EXPECT_EQ(ValueFrames().size(), 2u);
}

TEST_F(ActivationTest, CheckBoxesTogglePlainAndSetRadioGroups) {
  Press(2);
  EXPECT_EQ(Received(2), std::vector<uint8_t>{255});
  EXPECT_EQ(Icon(2), kRowIconCheckOn);
  Press(2);
  EXPECT_EQ(Received(2), std::vector<uint8_t>{0});
  EXPECT_EQ(Icon(2), kRowIconCheckOff);

  EXPECT_EQ(Icon(4), kRowIconRadioOn);
  Press(5);
  EXPECT_EQ(Received(3), std::vector<uint8_t>{0});
  EXPECT_EQ(Received(4), std::vector<uint8_t>{0});
  EXPECT_EQ(Received(5), std::vector<uint8_t>{255});
  EXPECT_EQ(ValueFrames().size(), 3u);  // the group went out in one frame
  EXPECT_EQ(Icon(3), kRowIconRadioOff);
  EXPECT_EQ(Icon(4), kRowIconRadioOff);
  EXPECT_EQ(Icon(5), kRowIconRadioOn);

  // A fixed box always goes to 0.
  Press(6);
  EXPECT_EQ(Received(6), std::vector<uint8_t>{0});
  EXPECT_EQ(Icon(6), kRowIconCheckOff);
}

TEST_F(ActivationTest, NumberStepsStopAtTheLimitAndGoOutTogether) {
  std::u16string before = Text(10);
  Press(10, {kKeyRight});
  EXPECT_EQ(Text(10), before);
  EXPECT_TRUE(ValueFrames().empty());
  // A read-only number does not step either.
  Press(12, {kKeyRight});
  EXPECT_TRUE(ValueFrames().empty());

  // Each step shows at once; the steps within 10 ms go out in one send.
  Select(11);
  PressKey(kKeyRight);
  DriveFor(1);
  std::u16string first = Text(11);
  EXPECT_NE(first.find(u'1'), std::u16string::npos);
  PressKey(kKeyRight);
  PressKey(kKeyRight);
  DriveFor(1);
  EXPECT_NE(Text(11), first);
  EXPECT_TRUE(ValueFrames().empty());
  DriveFor(20);
  EXPECT_EQ(ReceivedInt(11), 3);
  EXPECT_EQ(ValueFrames().size(), 1u);

  Press(10, {kKeyLeft});
  EXPECT_EQ(ReceivedInt(10), 9);
}

TEST_F(ActivationTest, LoopingListWrapsAndNonLoopingStops) {
  Press(20, {kKeyRight});
  EXPECT_EQ(ReceivedInt(20), 0);
  Press(21, {kKeyRight});
  EXPECT_EQ(ValueFrames().size(), 1u);
  Press(21, {kKeyLeft});
  EXPECT_EQ(ReceivedInt(21), 1);
  Press(20, {kKeyLeft});
  EXPECT_EQ(ReceivedInt(20), 2);
}

TEST_F(ActivationTest, EditorCommitRefreshesTheRow) {
  Press(30);
  ScreenState screen = Screen();
  ASSERT_EQ(screen.dialog, kDialogEditFS);
  EXPECT_EQ(screen.caption, u"Activation");
  TypeText(u"new");
  PressKey(kKeySoft1);
  ASSERT_TRUE(DriveUntil([] { return GetOpenDialog() == kNoWindow; }, 2000));
  DriveFor(5);
  EXPECT_EQ(Received(30).size(), 20u);
  EXPECT_NE(Text(30).find(u"new"), std::u16string::npos);
  EXPECT_EQ(Screen().dialog, kDialogPanel);
}

TEST_F(ActivationTest, SessionEndingUnderAnEditorClosesIt) {
  Press(30);
  ASSERT_EQ(Screen().dialog, kDialogEditFS);
  TypeText(u"lost");
  DriveFor(5);
  EXPECT_TRUE(ValueFrames().empty());
  ASSERT_EQ(kvtdev::SendEndSession(g_device), kvtdev::kDevOk);
  ASSERT_TRUE(DriveUntil([] { return GetOpenDialog() == kNoWindow; }, 3000));
  // The panel goes too once the user has been told; the typed text was never sent.
  ASSERT_TRUE(DriveUntil([] { return !GetMessageBoxes().empty(); }, 3000));
  DriveOnUi([] { AnswerMessageBox(IDOK); });
  ASSERT_TRUE(DriveUntil([] { return GetPanelWindow() == kNoWindow; }, 3000));
}

TEST_F(ActivationTest, BlobOfAnotherKindShowsTheMessage) {
  Press(40);
  ScreenState screen = Screen();
  ASSERT_EQ(screen.message_boxes.size(), 1u);
  EXPECT_EQ(screen.message_boxes[0].text,
            u"This program does not know what to do with the data supplied by the remote "
            u"device.");
  EXPECT_EQ(screen.message_boxes[0].caption, u"Korvathene");
  EXPECT_EQ(screen.message_boxes[0].flags & MB_ICONINFORMATION, MB_ICONINFORMATION);
  DriveOnUi([] { AnswerMessageBox(IDOK); });
  DriveFor(5);
  EXPECT_TRUE(ValueFrames().empty());
}

TEST_F(ActivationTest, WebAddressBlobOpensTheBrowser) {
  Press(41);
  EXPECT_EQ(BrowserArgument(), "http://example.org/help");
  EXPECT_TRUE(Screen().message_boxes.empty());
}

TEST_F(ActivationTest, ReceivedWebDocumentOpensInTheBrowser) {
  Press(42);
  EXPECT_TRUE(Received(42).empty());
  ASSERT_TRUE(DriveUntil([this] { return std::filesystem::exists(browser_ + ".arg"); }, 3000));
  std::string argument = BrowserArgument();
  // One argument: the file URI, every byte outside the unreserved set encoded.
  EXPECT_EQ(argument, FileUri(folder_ + "/received/day report #2.html"));
  EXPECT_NE(argument.find("/day%20report%20%232.html"), std::string::npos) << argument;
}

class KeptPanelTest : public ActivationTest {
 protected:
  KeptPanelTest() {
    g_panel_json = kKeptPanel;
    g_panel_rows = 2;
  }
  ~KeptPanelTest() override {
    g_panel_json = kPanel;
    g_panel_rows = 15;
  }
};

TEST_F(KeptPanelTest, EditorReturningAfterTheSessionEndedOnlyMovesTheFocus) {
  Press(30);
  ASSERT_EQ(Screen().dialog, kDialogEditFS);
  std::u16string before = Text(30);
  ASSERT_EQ(kvtdev::SendEndSession(g_device), kvtdev::kDevOk);
  ASSERT_TRUE(DriveUntil([this] { return !IsConnected(session()); }, 3000));
  ASSERT_TRUE(DriveUntil([] { return !GetMessageBoxes().empty(); }, 3000));
  DriveOnUi([] { AnswerMessageBox(IDOK); });
  DriveFor(5);
  ASSERT_EQ(Screen().dialog, kDialogEditFS);  // the panel and its editor stay
  TypeText(u"late");
  PressKey(kKeySoft1);
  ASSERT_TRUE(DriveUntil([] { return GetOpenDialog() == kNoWindow; }, 2000));
  DriveFor(5);
  EXPECT_EQ(Text(30), before);
  ScreenState screen = Screen();
  EXPECT_EQ(screen.dialog, kDialogPanel);
  const ItemState* list = nullptr;
  for (const ItemState& item : screen.items) {
    if (item.id == kItemPanelList) list = &item;
  }
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->focused);
}

TEST_F(KeptPanelTest, MatrixOpensItsChartAndDoneReturnsToTheList) {
  Press(31);
  ASSERT_EQ(Screen().dialog, kDialogChart);
  EXPECT_NE(GetOpenDialog(), kNoWindow);
  PressKey(kKeySoft1);
  ASSERT_TRUE(DriveUntil([] { return GetOpenDialog() == kNoWindow; }, 2000));
  DriveFor(5);
  EXPECT_EQ(Screen().dialog, kDialogPanel);
  Press(30);
  EXPECT_EQ(Screen().dialog, kDialogEditFS);
}

}  // namespace
