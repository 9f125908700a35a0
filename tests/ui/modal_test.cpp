#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/screen.h"
#include "platform/ui/ui.h"
#include "resources/menus.h"

namespace {

using namespace item_style;

const DialogTemplate kOuter = {
    901, 201, 108, u"Outer", {{20, ItemKind::kEdit, u"", {4, 2, 100, 10}, 0}}};
const DialogTemplate kInner = {
    902,
    201,
    108,
    u"Inner",
    {{30, ItemKind::kEdit, u"", {4, 2, 60, 10}, kEditDigits},
     {31,
      ItemKind::kUpDown,
      u"",
      {70, 4, 20, 18},
      kUpDownHorizontal | kUpDownArrowKeys | kUpDownWrap | kUpDownAutoBuddy | kUpDownSetBuddyInt}}};

// Records every message but paints, as "name:wparam" strings.
struct Trace {
  std::vector<std::string> lines;
  void Add(const char* who, uint32_t m, intptr_t w) {
    const char* name = m == kMsgInit       ? "init"
                       : m == kMsgCommand  ? "command"
                       : m == kMsgTimer    ? "timer"
                       : m == kMsgDestroy  ? "destroy"
                       : m == kMsgApp      ? "app"
                       : m == kMsgAppClose ? "close"
                                           : nullptr;
    if (name) lines.push_back(std::string(who) + " " + name + ":" + std::to_string(w));
  }
};

class ModalTest : public ::testing::Test {
 protected:
  void TearDown() override { StopDriven(); }
  Trace trace_;
  Hwnd outer_ = kNoWindow, inner_ = kNoWindow;
  int inner_result_ = 0;
};

TEST_F(ModalTest, NestedDialogsEndInnerFirstAndKeepMessageOrder) {
  UiConfig config;
  config.virtual_clock = true;
  StartDriven(config, [this] {
    Hwnd main = CreateWindow(nullptr);
    return RunDialog(kOuter, main, [&, main](Hwnd h, uint32_t m, intptr_t w, intptr_t) -> intptr_t {
      trace_.Add("outer", m, w);
      if (m == kMsgInit) {
        outer_ = h;
        InitFullScreenDialog(h, kMenuDone);
      } else if (m == kMsgCommand && w == kCommandAction) {
        inner_result_ =
            RunDialog(kInner, main, [&](Hwnd d, uint32_t im, intptr_t iw, intptr_t) -> intptr_t {
              trace_.Add("inner", im, iw);
              if (im == kMsgInit) {
                inner_ = d;
                InitFullScreenDialog(d, kMenuDone);
                UpDownSetRange(d, 31, 23, 0);
                UpDownSetPos(d, 31, 22);
                SetFocus(d, 30);
              } else if (im == kMsgCommand && iw == kCmdDone) {
                EndDialog(d, 7);
              }
              return 0;
            });
        trace_.lines.push_back("inner returned");
      } else if (m == kMsgCommand && w == kCmdDone) {
        EndDialog(h, 3);
      }
      return 0;
    });
  });
  PressKey(kKeyAction);
  ASSERT_TRUE(DriveUntil([] { return GetDialogTemplateId(GetTopWindow()) == 902; }, 1000));
  EXPECT_EQ(GetScreenState().caption, u"Inner");
  // The outer dialog gets nothing while the inner one is on top, except posts.
  PostMessage(outer_, kMsgApp, 5);
  PressKey(kKeySoft1);
  ASSERT_TRUE(DriveUntil([] { return GetDialogTemplateId(GetTopWindow()) == 901; }, 1000));
  EXPECT_EQ(inner_result_, 7);
  EXPECT_FALSE(IsWindow(inner_));
  PressKey(kKeySoft1);
  DriveFor(10);
  ASSERT_TRUE(DrivenProgramEnded());
  EXPECT_EQ(StopDriven(), 3);
  EXPECT_EQ(trace_.lines,
            (std::vector<std::string>{"outer init:0", "outer command:1", "inner init:0",
                                      "outer app:5", "inner command:40008", "inner destroy:0",
                                      "inner returned", "outer command:40008", "outer destroy:0"}));
}

TEST_F(ModalTest, UpDownBuddyStepsTowardMaximumWithWrap) {
  UiConfig config;
  config.virtual_clock = true;
  StartDriven(config, [this] {
    Hwnd main = CreateWindow(nullptr);
    return RunDialog(kInner, main, [&](Hwnd d, uint32_t m, intptr_t, intptr_t) -> intptr_t {
      if (m == kMsgInit) {
        inner_ = d;
        UpDownSetRange(d, 31, 23, 0);  // larger number as minimum
        UpDownSetPos(d, 31, 1);
        SetFocus(d, 30);
      }
      return 0;
    });
  });
  EXPECT_EQ(GetItemText(inner_, 30), u"1");
  struct Step {
    int key;
    const char16_t* shown;
  } steps[] = {{kKeyRight, u"0"}, {kKeyRight, u"23"}, {kKeyLeft, u"0"}, {kKeyLeft, u"1"}};
  for (const Step& s : steps) {
    PressKey(s.key);
    DriveFor(5);
    EXPECT_EQ(GetItemText(inner_, 30), s.shown);
  }
  // A typed number is where the next step starts from.
  SetItemText(inner_, 30, u"");
  TypeText(u"15");
  PressKey(kKeyLeft);
  DriveFor(5);
  EXPECT_EQ(GetItemText(inner_, 30), u"16");
}

TEST_F(ModalTest, MessageBoxAskedByAnotherThreadWhileDriven) {
  UiConfig config;
  config.virtual_clock = true;
  std::atomic<int> answer{0};
  StartDriven(config, [&] {
    Hwnd main = CreateWindow(nullptr);
    SetWindowText(main, u"Korvathene");
    CreateSoftKeyBar(main, kMenuDevices);
    return RunMessageLoop();
  });
  std::thread asker([&] {
    answer =
        MessageBox(kNoWindow, u"Unable to connect to X", u"Korvathene", MB_OKCANCEL | MB_ICONSTOP);
  });
  ASSERT_TRUE(DriveUntil([] { return !GetMessageBoxes().empty(); }, 5000));
  ScreenState s = GetScreenState();
  EXPECT_EQ(s.soft_left, u"OK");
  EXPECT_EQ(s.soft_right, u"Cancel");
  EXPECT_EQ(s.message_boxes.back().flags & 0xF0, MB_ICONSTOP);
  PressKey(kKeyBack);
  DriveFor(5);
  asker.join();
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_EQ(GetScreenState().soft_left, u"Done");
}

TEST_F(ModalTest, FailedSoftKeyBarReportsAndDestroysTheDialog) {
  UiConfig config;
  config.virtual_clock = true;
  int result = 0;
  StartDriven(config, [&] {
    Hwnd main = CreateWindow(nullptr);
    SetUiFaults(kFaultSoftKeyBar);
    result = RunDialog(kOuter, main, [&](Hwnd h, uint32_t m, intptr_t, intptr_t) -> intptr_t {
      if (m == kMsgInit && InitFullScreenDialog(h, kMenuDone) == 0) SetTimer(h, 1, 1);
      return 0;
    });
    return 0;
  });
  ASSERT_EQ(GetMessageBoxes().size(), 1u);
  EXPECT_EQ(GetMessageBoxes()[0].text, u"Menubar failed");
  EXPECT_EQ(GetMessageBoxes()[0].caption, u"Korvathene");
  PressKey(kKeyAction);
  DriveFor(5);
  EXPECT_TRUE(DrivenProgramEnded());
  EXPECT_EQ(result, -1);
}

TEST_F(ModalTest, ShutdownEndsNestedLoopsAndAnswersBoxes) {
  UiConfig config;
  config.virtual_clock = true;
  int box = 0;
  StartDriven(config, [&] {
    Hwnd main = CreateWindow(nullptr);
    RunDialog(kOuter, main, [&](Hwnd h, uint32_t m, intptr_t, intptr_t) -> intptr_t {
      if (m == kMsgInit) PostMessage(h, kMsgUser);
      if (m == kMsgUser) box = MessageBox(h, u"?", u"", MB_OKCANCEL);
      return 0;
    });
    return 42;
  });
  DriveUntil([] { return !GetMessageBoxes().empty(); }, 1000);
  EXPECT_EQ(StopDriven(), 42);
  EXPECT_EQ(box, IDCANCEL);
}

}  // namespace

namespace {

// A driver task that ends the loop waiting beneath it (here, answering the box
// a dialog waits for) lets that loop finish without any further message.
TEST_F(ModalTest, DriverTaskEndsTheLoopBeneathIt) {
  UiConfig config;
  config.virtual_clock = true;
  int box = 0;
  StartDriven(config, [&] {
    Hwnd main = CreateWindow(nullptr);
    SetTimer(main, 9, 60000);  // far away: only the task can end the wait
    box = MessageBox(main, u"Delete?", u"Korvathene", MB_OKCANCEL | MB_ICONQUESTION);
    return 0;
  });
  DriveOnUi([] { AnswerMessageBox(IDOK); });
  EXPECT_TRUE(DriveUntil([] { return DrivenProgramEnded(); }, 100));
  EXPECT_EQ(box, IDOK);
  EXPECT_LT(NowMs(), 100u);
}

}  // namespace

namespace {

// A condition that another thread makes hold without posting anything is
// seen soon after, not only once the whole time-out has passed.
TEST_F(ModalTest, ConditionSetByAnotherThreadIsSeenBeforeTheTimeOut) {
  UiConfig config;
  config.virtual_clock = true;
  StartDriven(config, [] {
    Hwnd main = CreateWindow(nullptr);
    return MessageBox(main, u"Wait", u"Korvathene", MB_OK);
  });
  const uint64_t start = NowMs();
  std::atomic<bool> flag{false};
  // Sets the flag once the UI thread is waiting (its clock has moved).
  std::thread other([&] {
    while (NowMs() == start) std::this_thread::yield();
    flag = true;
  });
  EXPECT_TRUE(DriveUntil([&] { return flag.load(); }, 2000));
  EXPECT_LT(NowMs() - start, 1000u);
  other.join();
}

}  // namespace
