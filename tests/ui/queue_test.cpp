#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ui/screen.h"
#include "platform/ui/ui.h"

namespace {

struct Record {
  uint32_t message;
  intptr_t wparam;
  intptr_t lparam;
};

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UiConfig config;
    config.virtual_clock = true;
    UiInit(config);
    window_ = CreateWindow([this](Hwnd, uint32_t m, intptr_t w, intptr_t l) -> intptr_t {
      if (m != kMsgPaint) seen_.push_back({m, w, l});
      return m == kMsgUser ? w * 2 : 0;
    });
  }
  void TearDown() override { UiShutdown(); }
  std::vector<Record> Only(uint32_t message) const {
    std::vector<Record> out;
    for (auto& r : seen_)
      if (r.message == message) out.push_back(r);
    return out;
  }
  Hwnd window_ = kNoWindow;
  std::vector<Record> seen_;
};

TEST_F(QueueTest, PostsArriveInOrderAndSendIsImmediate) {
  EXPECT_TRUE(PostMessage(window_, kMsgApp, 1, 10));
  EXPECT_TRUE(PostMessage(window_, kMsgApp, 2, 20));
  EXPECT_EQ(SendMessage(window_, kMsgUser, 21), 42);
  ASSERT_EQ(seen_.size(), 1u);  // the send ran before the queued posts
  ProcessPending();
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[1].wparam, 1);
  EXPECT_EQ(seen_[2].lparam, 20);
}

TEST_F(QueueTest, StaleHandlesAreRefusedAndNeverReused) {
  DestroyWindow(window_);
  EXPECT_FALSE(PostMessage(window_, kMsgApp));
  EXPECT_EQ(SendMessage(window_, kMsgUser, 1), 0);
  Hwnd next = CreateWindow(nullptr);
  EXPECT_NE(next, window_);
  UiInit({});
  EXPECT_GT(CreateWindow(nullptr), next);
}

TEST_F(QueueTest, PostFromAnotherThreadWakesTheLoop) {
  std::thread poster([this] {
    for (int i = 0; i < 100; ++i) PostMessage(window_, kMsgApp, i);
  });
  EXPECT_TRUE(RunLoopUntil([&] { return Only(kMsgApp).size() == 100; }, 5000));
  poster.join();
  auto got = Only(kMsgApp);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i].wparam, i);
}

TEST_F(QueueTest, PostedMessagesToADestroyedWindowAreDropped) {
  PostMessage(window_, kMsgApp, 7);
  Hwnd other = CreateWindow([&](Hwnd h, uint32_t m, intptr_t, intptr_t) -> intptr_t {
    if (m == kMsgUser) DestroyWindow(window_);
    (void)h;
    return 0;
  });
  SendMessage(other, kMsgUser);
  ProcessPending();
  EXPECT_TRUE(Only(kMsgApp).empty());
}

TEST_F(QueueTest, TimersFireOnTheVirtualClock) {
  SetTimer(window_, 5, 100);
  SetTimer(window_, 6, 250);
  EXPECT_FALSE(RunLoopUntil([&] { return Only(kMsgTimer).size() >= 10; }, 500));
  // 100, 200, 250, 300, 400, 500 and 500: timers due together fire in the
  // order they were set.
  std::vector<intptr_t> ids;
  for (auto& r : Only(kMsgTimer)) ids.push_back(r.wparam);
  EXPECT_EQ(ids, (std::vector<intptr_t>{5, 5, 6, 5, 5, 5, 6}));
  EXPECT_EQ(NowMs(), 500u);
}

TEST_F(QueueTest, AdvancingTheClockFiresDueTimersOnly) {
  SetTimer(window_, 1, 100);
  AdvanceClock(99);
  ProcessPending();
  EXPECT_TRUE(Only(kMsgTimer).empty());
  AdvanceClock(1);
  ProcessPending();
  EXPECT_EQ(Only(kMsgTimer).size(), 1u);
  SetTimer(window_, 1, 100);  // setting it again restarts the period
  AdvanceClock(150);
  ProcessPending();
  EXPECT_EQ(Only(kMsgTimer).size(), 2u);
  EXPECT_TRUE(KillTimer(window_, 1));
  EXPECT_FALSE(KillTimer(window_, 1));
  AdvanceClock(1000);
  ProcessPending();
  EXPECT_EQ(Only(kMsgTimer).size(), 2u);
}

TEST_F(QueueTest, OneShotTimerKillsItself) {
  Hwnd once = CreateWindow([&](Hwnd h, uint32_t m, intptr_t w, intptr_t) -> intptr_t {
    if (m == kMsgTimer) {
      KillTimer(h, w);
      seen_.push_back({m, w, 0});
    }
    return 0;
  });
  SetTimer(once, 1, 1);
  RunLoopUntil(nullptr, 1000);
  EXPECT_EQ(Only(kMsgTimer).size(), 1u);
}

TEST_F(QueueTest, MessageBoxFromAnotherThreadIsShownByTheUiThread) {
  std::atomic<int> answer{0};
  std::thread asker([&] { answer = MessageBox(window_, u"At 1 file x, val=2", u"", MB_OK); });
  ASSERT_TRUE(RunLoopUntil([] { return GetMessageBoxes().size() == 1; }, 5000));
  auto boxes = GetMessageBoxes();
  EXPECT_EQ(boxes[0].text, u"At 1 file x, val=2");
  EXPECT_EQ(answer, 0);  // still waiting
  EXPECT_TRUE(AnswerMessageBox(IDOK));
  asker.join();
  EXPECT_EQ(answer, IDOK);
}

TEST_F(QueueTest, ShutdownAnswersWaitingAskersWithCancel) {
  std::atomic<int> answer{0};
  std::thread asker([&] { answer = MessageBox(window_, u"x", u"y", MB_OKCANCEL); });
  ASSERT_TRUE(RunLoopUntil([] { return !GetMessageBoxes().empty(); }, 5000));
  UiShutdown();
  asker.join();
  EXPECT_EQ(answer, IDCANCEL);
}

TEST_F(QueueTest, NestedBoxesAnswerTopFirst) {
  // A UI-thread box whose loop shows a second box asked for by another thread.
  std::atomic<int> other{0};
  std::thread asker;
  Hwnd w = CreateWindow([&](Hwnd, uint32_t m, intptr_t, intptr_t) -> intptr_t {
    if (m == kMsgUser + 1) {
      asker = std::thread([&] { other = MessageBox(window_, u"second", u"", MB_OKCANCEL); });
    }
    return 0;
  });
  PostMessage(w, kMsgUser + 1);
  Hwnd answerer = CreateWindow([&](Hwnd h, uint32_t m, intptr_t, intptr_t) -> intptr_t {
    if (m == kMsgTimer && GetMessageBoxes().size() == 2) {
      EXPECT_EQ(GetMessageBoxes().back().text, u"second");
      AnswerMessageBox(IDCANCEL);
    } else if (m == kMsgTimer && GetMessageBoxes().size() == 1 && other != 0) {
      KillTimer(h, 1);
      AnswerMessageBox(IDOK);
    }
    return 0;
  });
  SetTimer(answerer, 1, 10);
  EXPECT_EQ(MessageBox(window_, u"first", u"Korvathene", MB_OKCANCEL), IDOK);
  asker.join();
  EXPECT_EQ(other, IDCANCEL);
}

TEST(WaitCursorTest, ShownWhileAnyLives) {
  EXPECT_FALSE(IsWaitCursorShown());
  {
    WaitCursor outer;
    std::thread([] { WaitCursor inner; }).join();
    EXPECT_TRUE(IsWaitCursorShown());
  }
  EXPECT_FALSE(IsWaitCursorShown());
}

}  // namespace

namespace {

// A presenter gets its turn while messages keep coming without a pause: a
// window that posts itself a new message for each one it handles never lets
// the queue run dry, yet the presenter is asked (without waiting) again and
// again to show the screen and read the keys.
TEST(HostTurnTest, APresenterKeepsItsTurnUnderAFlood) {
  UiInit({});  // the real clock: the turn comes by real time
  std::atomic<int> turns{0};
  std::atomic<int> waits{0};
  SetUiHost({[&](int max_wait_ms) {
               ++turns;
               if (max_wait_ms != 0) ++waits;
             },
             nullptr});
  int handled = 0;
  bool ended = false;
  Hwnd flood = CreateWindow([&](Hwnd self, uint32_t m, intptr_t, intptr_t) -> intptr_t {
    if (m == kMsgUser && !ended) {
      ++handled;
      PostMessage(self, kMsgUser);
    }
    return 0;
  });
  PostMessage(flood, kMsgUser);
  EXPECT_TRUE(RunLoopUntil(
      [&] {
        ended = turns.load() >= 3;
        return ended;
      },
      10000));
  EXPECT_GT(handled, 100);
  EXPECT_EQ(waits.load(), 0);  // the queue never ran dry
  SetUiHost({});
  UiShutdown();
}

}  // namespace
