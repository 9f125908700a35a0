// The shell run whole on the lockstep driver: start-up, the device list, its
// keys and commands, the About box.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common/headless.h"
#include "device.h"
#include "link/link.h"
#include "platform/io/stream.h"
#include "platform/sys/build_info.h"
#include "platform/sys/single_instance.h"
#include "platform/sys/utf8.h"
#include "platform/ui/screen.h"
#include "resources/bitmaps.h"
#include "resources/dialogs_shell.h"
#include "resources/menus.h"
#include "resources/texts_shell.h"
#include "services/ui_services.h"
#include "shell/shell.h"

namespace {

// An inquiry source whose devices the test changes between scans. Every
// device refuses connections, so a chosen device shows up in the panel's
// "Unable to connect to" message.
struct FakeRadio {
  int begin_error = 0;
  int in_range = 0;
  size_t next = 0;
  // A discovering source: `found_later` more devices come in range at
  // update number `appear_at`.
  int found_later = 0;
  int appear_at = 0;
  int updates = 0;
};
FakeRadio radio;

std::u16string DeviceName(int i) {
  return u"Device " + std::u16string(1, u'A' + i);
}

int FakeBegin(void*, int) {
  radio.next = 0;
  return radio.begin_error;
}

int FakeNext(void*, InquiryResult* result) {
  if (static_cast<int>(radio.next) >= radio.in_range) return kInquiryNoMore;
  result->name = DeviceName(static_cast<int>(radio.next++));
  result->link.kind = LinkKind::kTcp;
  result->link.host = "127.0.0.1";
  result->link.port = 1;  // nothing listens there
  return 0;
}

const InquirySource kFakeSource = {FakeBegin, FakeNext, nullptr, nullptr};

int FakeUpdate(void*) {
  if (++radio.updates != radio.appear_at || radio.found_later == 0) return 0;
  radio.in_range += radio.found_later;
  radio.next = 0;
  return kInquiryChanged;
}

const InquirySource kDiscoveringSource = {FakeBegin, FakeNext, nullptr, nullptr, FakeUpdate};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/kvt-shell-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    radio = FakeRadio{};
    ClearConfiguredDevices();
    SetInquirySource(&kFakeSource);
  }
  void TearDown() override {
    if (started_) StopDriven();
    SetInquirySource(nullptr);
    ClearConfiguredDevices();
    std::system(("rm -rf " + folder_).c_str());
  }

  // Starts the program and runs it until the device list is up.
  void Start(int devices) {
    radio.in_range = devices;
    UiConfig config;
    config.virtual_clock = true;
    ShellConfig shell;
    shell.instance_folder = folder_;
    StartDriven(config, [shell] { return RunShell(shell); });
    started_ = true;
  }
  // Runs the program until the condition holds on the UI thread.
  bool Until(const std::function<bool()>& condition) { return DriveUntil(condition, 4000); }
  bool UntilDialog(int id) {
    return Until([id] { return GetDialogTemplateId(GetTopWindow()) == id; });
  }
  bool UntilMessageBox() {
    return Until([] { return !GetMessageBoxes().empty(); });
  }
  void Key(int key) {
    DriveOnUi([key] { PressKey(key); });
    DriveFor(50);
  }
  void Command(int command) {
    DriveOnUi([command] { PostMessage(GetTopWindow(), kMsgCommand, command); });
    DriveFor(50);
  }
  ItemState Item(int id) {
    ScreenState state;
    DriveOnUi([&state] { state = GetScreenState(); });
    for (const ItemState& item : state.items) {
      if (item.id == id) return item;
    }
    ADD_FAILURE() << "no item " << id;
    return {};
  }
  std::vector<MessageBoxInfo> Boxes() {
    std::vector<MessageBoxInfo> boxes;
    DriveOnUi([&boxes] { boxes = GetMessageBoxes(); });
    return boxes;
  }
  void Answer(int answer) {
    DriveOnUi([answer] { AnswerMessageBox(answer); });
    DriveFor(50);
  }

  std::string folder_;
  bool started_ = false;
};

TEST_F(ShellTest, ElevenDevicesCarryDigitLabelsUpToTheTenth) {
  Start(11);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  ItemState list = Item(kItemDeviceList);
  ASSERT_EQ(list.rows.size(), 11u);
  const char16_t* labels[] = {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"0", u""};
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(list.rows[i].texts[0], u" " + DeviceName(i));
    EXPECT_EQ(list.rows[i].texts[1], labels[i]) << "row " << i;
    EXPECT_EQ(list.rows[i].image, kRowIconNetwork);  // the fake radio's devices are on TCP
  }
  EXPECT_TRUE(list.rows[0].selected);
  ASSERT_EQ(list.columns.size(), 2u);
  // More than nine devices leave room for the scroll bar.
  EXPECT_EQ(list.columns[0], GetScreenWidth() - 14 - 6);
  EXPECT_EQ(list.columns[1], 14);
  EXPECT_EQ(GetScreenWidth(), RectWidth(list.rect));
}

TEST_F(ShellTest, DigitZeroConnectsTheTenthRow) {
  Start(11);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  Key(kKey0);
  ASSERT_TRUE(UntilMessageBox());
  std::vector<MessageBoxInfo> boxes = Boxes();
  EXPECT_NE(boxes.back().text.find(DeviceName(9)), std::u16string::npos)
      << Utf16ToUtf8(boxes.back().text);
  Answer(IDOK);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  EXPECT_TRUE(Item(kItemDeviceList).rows[9].selected);
}

TEST_F(ShellTest, DigitBeyondTheRowsDoesNothing) {
  Start(3);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  Key(kKey0 + 5);
  DriveFor(200);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(GetDialogTemplateId(GetTopWindow()), kDialogDevices);
  EXPECT_TRUE(Item(kItemDeviceList).rows[0].selected);
}

TEST_F(ShellTest, RescanKeepsTheColumnWidths) {
  Start(3);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  const int width = Item(kItemDeviceList).columns[0];
  EXPECT_EQ(width, GetScreenWidth() - 14);
  radio.in_range = 12;
  Command(kCmdScanForDevices);
  ItemState list = Item(kItemDeviceList);
  EXPECT_EQ(list.rows.size(), 12u);
  EXPECT_EQ(list.columns[0], width);
}

TEST_F(ShellTest, FailedRescanReportsAndKeepsTheRows) {
  Start(3);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  radio.begin_error = 5;
  Command(kCmdScanForDevices);
  ASSERT_TRUE(UntilMessageBox());
  std::vector<MessageBoxInfo> boxes = Boxes();
  EXPECT_NE(Utf16ToUtf8(boxes.back().text).find("file korvathene22, val=5"), std::string::npos)
      << Utf16ToUtf8(boxes.back().text);
  EXPECT_EQ(boxes.back().caption, u"");
  Answer(IDOK);
  EXPECT_EQ(Item(kItemDeviceList).rows.size(), 3u);
}

TEST_F(ShellTest, NoDevicesLeavesAnEmptyListThatCanScanAgain) {
  Start(0);
  ASSERT_TRUE(UntilMessageBox());
  EXPECT_EQ(Boxes().back().text, kTextNoDevices);
  EXPECT_EQ(Boxes().back().caption, kTextProductName);
  Answer(IDOK);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  EXPECT_TRUE(Item(kItemDeviceList).rows.empty());
  radio.in_range = 2;
  Command(kCmdScanForDevices);
  ItemState list = Item(kItemDeviceList);
  ASSERT_EQ(list.rows.size(), 2u);
  ASSERT_EQ(list.columns.size(), 2u);
  EXPECT_EQ(list.columns[0], GetScreenWidth() - 14);
}

TEST_F(ShellTest, BluetoothFailureAtStartEndsTheProgram) {
  radio.begin_error = 97;
  Start(0);
  ASSERT_TRUE(UntilMessageBox());
  EXPECT_EQ(Boxes().back().text, kTextBluetoothFailed);
  EXPECT_EQ(Boxes().back().flags & MB_OKCANCEL, MB_OKCANCEL);
  Answer(IDCANCEL);
  DriveFor(200);
  EXPECT_TRUE(DrivenProgramEnded());
  EXPECT_EQ(StopDriven(), 0);
  started_ = false;
}

TEST_F(ShellTest, DoneAndBackEndTheProgram) {
  for (int key : {kKeySoft1, kKeyBack}) {
    Start(2);
    ASSERT_TRUE(UntilDialog(kDialogDevices));
    Key(key);
    DriveFor(100);
    EXPECT_TRUE(DrivenProgramEnded()) << key;
    EXPECT_EQ(StopDriven(), 0);
    started_ = false;
  }
}

TEST_F(ShellTest, AboutBeforeAnySession) {
  Start(1);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  Command(kCmdAbout);
  ASSERT_TRUE(UntilDialog(kDialogAbout));
  std::u16string caption;
  DriveOnUi([&caption] { caption = GetWindowText(GetTopWindow()); });
  EXPECT_EQ(caption, kTextProductName);
  EXPECT_EQ(Item(kItemAboutLicence).text, kTextUnlicensed);
  EXPECT_EQ(Item(kItemAboutBuilt).text, Utf8ToUtf16(BuildDateTime()));
  Key(kKeySoft1);
  EXPECT_TRUE(UntilDialog(kDialogDevices));
}

// A simulated device with a title and a licence text, listed as the demo.
constexpr char kBenchPanel[] = R"({
  "title": "Bench 7",
  "licence": "Licence 0042",
  "controls": [{"id": 1, "type": "text", "title": "Name", "value": "hello", "limit": 16}]
})";
kvtdev::Device* bench = nullptr;

void* StartBench(int fd) {
  std::string error;
  bench = kvtdev::StartDeviceFromText(fd, kBenchPanel, {}, &error);
  return bench;
}

void StopBench(void* device) {
  kvtdev::StopDevice(static_cast<kvtdev::Device*>(device));
  bench = nullptr;
}

std::u16string TopCaption() {
  return GetWindowText(GetTopWindow());
}

TEST_F(ShellTest, AboutAfterASessionShowsItsTitleAndLicence) {
  AddDemoDevice(u"Bench", {StartBench, StopBench});
  Start(0);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  Key(kKeyAction);
  ASSERT_TRUE(UntilDialog(108));
  ASSERT_TRUE(Until([] { return TopCaption() == u"Bench 7"; }));
  Key(kKeySoft1);  // Done: the session ends
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  Command(kCmdAbout);
  ASSERT_TRUE(UntilDialog(kDialogAbout));
  std::u16string caption;
  DriveOnUi([&caption] { caption = TopCaption(); });
  EXPECT_EQ(caption, u"Bench 7");
  EXPECT_EQ(Item(kItemAboutLicence).text, u"Licence 0042");
  Key(kKeySoft1);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  DriveOnUi([&caption] { caption = TopCaption(); });
  EXPECT_EQ(caption, u"Bench 7");
}

TEST_F(ShellTest, AboutOverThePanelOutlivesTheSession) {
  AddDemoDevice(u"Bench", {StartBench, StopBench});
  Start(0);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  Key(kKeyAction);
  ASSERT_TRUE(UntilDialog(108));
  ASSERT_TRUE(Until([] { return TopCaption() == u"Bench 7"; }));
  Command(kCmdAbout);
  ASSERT_TRUE(UntilDialog(kDialogAbout));
  std::u16string caption;
  DriveOnUi([&caption] { caption = TopCaption(); });
  EXPECT_EQ(caption, u"Bench 7");
  EXPECT_EQ(Item(kItemAboutLicence).text, u"Licence 0042");

  // The device ends the session: the About box stays until Done, then the
  // panel closes after it and the device list shows.
  ASSERT_NE(bench, nullptr);
  kvtdev::SendEndSession(bench);
  ASSERT_TRUE(UntilMessageBox());
  EXPECT_EQ(Boxes()[0].text, u"Bench ended the session.");
  Answer(IDOK);
  EXPECT_EQ(GetDialogTemplateId(GetTopWindow()), kDialogAbout);
  Key(kKeySoft1);
  EXPECT_TRUE(UntilDialog(kDialogDevices));
}

TEST_F(ShellTest, DiscoveryAddsRowsAndTheSelectionStays) {
  SetInquirySource(&kDiscoveringSource);
  radio.found_later = 2;
  radio.appear_at = 8;  // two seconds into the discovery
  Start(2);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  EXPECT_EQ(Item(kItemDeviceList).rows.size(), 2u);
  Key(kKeyDown);
  ASSERT_TRUE(Until([] { return RowCount(GetScreenState()) == 4; }));
  ItemState list = Item(kItemDeviceList);
  const char16_t* labels[] = {u"1", u"2", u"3", u"4"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list.rows[i].texts[0], u" " + DeviceName(i));
    EXPECT_EQ(list.rows[i].texts[1], labels[i]);
  }
  EXPECT_TRUE(list.rows[1].selected);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ShellTest, WhatTheDiscoveryFindsUnderTheAboutBoxShowsWhenItCloses) {
  SetInquirySource(&kDiscoveringSource);
  radio.found_later = 1;
  radio.appear_at = 8;
  Start(1);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  Command(kCmdAbout);
  ASSERT_TRUE(UntilDialog(kDialogAbout));
  DriveFor(3000);
  EXPECT_GE(radio.updates, 8);
  EXPECT_EQ(GetDialogTemplateId(GetTopWindow()), kDialogAbout);
  Key(kKeySoft1);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  ASSERT_TRUE(Until([] { return RowCount(GetScreenState()) == 2; }));
  EXPECT_EQ(Item(kItemDeviceList).rows[1].texts[0], u" " + DeviceName(1));
}

TEST_F(ShellTest, NoDevicesMessageWaitsForTheDiscoveryToEnd) {
  SetInquirySource(&kDiscoveringSource);
  Start(0);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  EXPECT_TRUE(Boxes().empty());
  ASSERT_TRUE(DriveUntil([] { return !GetMessageBoxes().empty(); }, 2 * kInquiryLength * 1280));
  EXPECT_EQ(Boxes().back().text, kTextNoDevices);
  EXPECT_GE(radio.updates, 4 * kInquiryLength);  // the discovery ran its whole length
}

// A link that dies under the panel: one box names the device while the panel
// is still up; then the device list, under its own caption, and choosing the
// device again connects at once.
TEST_F(ShellTest, ALostLinkIsToldOnceAndTheDeviceCanBeChosenAgain) {
  AddDemoDevice(u"Bench", {StartBench, StopBench});
  Start(0);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Key(kKeyAction);
    ASSERT_TRUE(UntilDialog(108));
    ASSERT_TRUE(Until([] { return TopCaption() == u"Bench 7"; }));
    DriveOnUi([] { CloseStream(*GetDeviceTable().socket); });
    ASSERT_TRUE(UntilMessageBox());
    std::vector<MessageBoxInfo> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The connection to Bench was lost.");
    EXPECT_EQ(boxes[0].caption, u"Korvathene");
    EXPECT_EQ(GetDialogTemplateId(GetTopWindow()), 108);
    Answer(IDOK);
    ASSERT_TRUE(UntilDialog(kDialogDevices));
    EXPECT_TRUE(Boxes().empty());
    std::u16string caption;
    DriveOnUi([&caption] { caption = TopCaption(); });
    EXPECT_EQ(caption, u"Devices in range");
  }
}

std::atomic<int> raised{0};

TEST_F(ShellTest, RunningCopyComesForwardWhenAnotherStarts) {
  raised = 0;
  radio.in_range = 1;
  UiConfig config;
  config.virtual_clock = true;
  ShellConfig shell;
  shell.instance_folder = folder_;
  shell.bring_forward = [] { ++raised; };
  StartDriven(config, [shell] { return RunShell(shell); });
  started_ = true;
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  SingleInstanceOptions options;
  options.folder = folder_;
  SingleInstance* second = nullptr;
  EXPECT_EQ(AcquireSingleInstance(kSingleInstanceName, options, &second), kOtherCopyForward);
  EXPECT_TRUE(Until([] { return raised > 0; }));
  EXPECT_EQ(raised, 1);
}

TEST_F(ShellTest, DevicesHandedByALaterCopyJoinTheListWithTheirLinksIcons) {
  AddDemoDevice(u"Demo", DemoDevice{});
  Start(1);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  ASSERT_EQ(Item(kItemDeviceList).rows.size(), 2u);
  SingleInstanceOptions options;
  options.folder = folder_;
  options.message =
      "Lab=tcp:127.0.0.1:7000\nbroken line\nShed=serial:/dev/ttyS9\nHub=bt:00:11:22:33:44:55\n";
  SingleInstance* second = nullptr;
  EXPECT_EQ(AcquireSingleInstance(kSingleInstanceName, options, &second), kOtherCopyForward);
  // The list on screen scans again: the configured devices first (the demo,
  // then the three good entries handed over), the radio's device last.
  ASSERT_TRUE(Until([] {
    for (const ItemState& item : GetScreenState().items)
      if (item.id == kItemDeviceList) return item.rows.size() == 5;
    return false;
  }));
  const ItemState list = Item(kItemDeviceList);
  struct Row {
    std::u16string text;
    int icon;
  };
  const Row rows[] = {{u" Demo", kRowIconDemo},
                      {u" Lab", kRowIconNetwork},
                      {u" Shed", kRowIconSerial},
                      {u" Hub", kRowIconDevice},
                      {u" " + DeviceName(0), kRowIconNetwork}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list.rows[i].texts[0], rows[i].text) << i;
    EXPECT_EQ(list.rows[i].image, rows[i].icon) << i;
  }
}

// Devices handed over while a dialog or a box lies over the device list
// join it once it is on top again, each once however often handed; the
// selection stays on its device.
TEST_F(ShellTest, HandedDevicesJoinOnceWhenTheListIsOnTopAgain) {
  Start(2);
  ASSERT_TRUE(UntilDialog(kDialogDevices));
  auto hand_over = [this](const std::string& specs) {
    SingleInstanceOptions options;
    options.folder = folder_;
    options.message = specs;
    SingleInstance* second = nullptr;
    EXPECT_EQ(AcquireSingleInstance(kSingleInstanceName, options, &second), kOtherCopyForward);
  };
  auto texts = [this] {
    std::vector<std::u16string> out;
    for (const ListViewRowState& row : Item(kItemDeviceList).rows) out.push_back(row.texts[0]);
    return out;
  };
  auto selected = [this] {
    for (const ListViewRowState& row : Item(kItemDeviceList).rows)
      if (row.selected) return row.texts[0];
    return std::u16string();
  };
  Key(kKeyDown);
  ASSERT_EQ(selected(), u" " + DeviceName(1));

  // Under the About box.
  Command(kCmdAbout);
  ASSERT_TRUE(UntilDialog(kDialogAbout));
  hand_over("Lab=tcp:127.0.0.1:7000\n");
  DriveFor(500);
  EXPECT_EQ(GetDialogTemplateId(GetTopWindow()), kDialogAbout);
  Key(kKeySoft1);
  ASSERT_TRUE(Until([] {
    for (const ItemState& item : GetScreenState().items)
      if (item.id == kItemDeviceList) return item.rows.size() == 3;
    return false;
  }));
  EXPECT_EQ(texts(),
            (std::vector<std::u16string>{u" Lab", u" " + DeviceName(0), u" " + DeviceName(1)}));
  EXPECT_EQ(selected(), u" " + DeviceName(1));

  // Under a box ("Unable to connect"), Lab again and a new one.
  Key(kKeyAction);
  ASSERT_TRUE(UntilMessageBox());
  hand_over("Lab=tcp:127.0.0.1:7000\nShed=serial:/dev/ttyS9\n");
  DriveFor(500);
  EXPECT_EQ(Boxes().size(), 1u);
  Answer(IDOK);
  ASSERT_TRUE(Until([] {
    for (const ItemState& item : GetScreenState().items)
      if (item.id == kItemDeviceList) return item.rows.size() == 4;
    return false;
  }));
  EXPECT_EQ(texts(), (std::vector<std::u16string>{u" Lab", u" Shed", u" " + DeviceName(0),
                                                  u" " + DeviceName(1)}));
  EXPECT_EQ(selected(), u" " + DeviceName(1));
  // The same device handed over while the list is on top: still once.
  hand_over("Shed=serial:/dev/ttyS9\n");
  DriveFor(500);
  EXPECT_EQ(texts().size(), 4u);
}

void CountForward(void* context) {
  ++*static_cast<std::atomic<int>*>(context);
}

TEST_F(ShellTest, SecondCopyHandsOverAndExits) {
  std::atomic<int> asked{0};
  SingleInstanceOptions options;
  options.folder = folder_;
  options.on_forward = CountForward;
  options.context = &asked;
  SingleInstance* first = nullptr;
  ASSERT_EQ(AcquireSingleInstance(kSingleInstanceName, options, &first), kFirstCopy);
  UiInit();
  ShellConfig shell;
  shell.instance_folder = folder_;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunShell(shell), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("brought forward"), std::string::npos);
  EXPECT_EQ(asked, 1);
  shell.handed_devices = "Lab=tcp:127.0.0.1:7000\n";
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunShell(shell), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("1 device"), std::string::npos);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(GetMainWindow(), kNoWindow);
  EXPECT_TRUE(GetMessageBoxes().empty());
  UiShutdown();
  ReleaseSingleInstance(first);
}

// A copy with no screen of its own (its output in a pipe) still hands its
// devices to the copy on the user's screen; with none running it says no.
TEST_F(ShellTest, ACopyWithoutAScreenHandsOverToTheRunningOne) {
  ShellConfig shell;
  shell.instance_folder = folder_;
  shell.handed_devices = "Lab=tcp:127.0.0.1:7000\n";
  EXPECT_FALSE(HandOverToRunningCopy(shell));
  std::atomic<int> asked{0};
  SingleInstanceOptions options;
  options.folder = folder_;
  options.on_forward = CountForward;
  options.context = &asked;
  SingleInstance* first = nullptr;
  ASSERT_EQ(AcquireSingleInstance(kSingleInstanceName, options, &first), kFirstCopy);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(HandOverToRunningCopy(shell));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("1 device"), std::string::npos);
  EXPECT_EQ(asked, 1);
  ReleaseSingleInstance(first);
}

}  // namespace
