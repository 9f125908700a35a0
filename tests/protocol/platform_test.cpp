// The platform pieces under the protocol: byte streams and the code page.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/io/stream.h"
#include "platform/sys/thread.h"
#include "platform/text/codepage.h"

namespace {

TEST(Stream, CloseWakesABlockedReader) {
  std::shared_ptr<ByteStream> a, b;
  ASSERT_TRUE(MakeStreamPair(&a, &b));
  std::atomic<long> result{99};
  std::thread reader([&] {
    char c;
    result = StreamRead(*a, &c, 1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  CloseStream(*a);
  reader.join();
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(IsStreamClosed(*a));
  EXPECT_EQ(StreamWrite(*a, "x", 1), -1);
  EXPECT_EQ(StreamFd(*a), -1);
}

TEST(Stream, WritingToAGonePeerFailsWithoutSigpipe) {
  std::shared_ptr<ByteStream> a, b;
  ASSERT_TRUE(MakeStreamPair(&a, &b));
  b.reset();  // the peer's descriptor is closed
  std::string big(1 << 16, 'x');
  EXPECT_EQ(StreamWrite(*a, big.data(), big.size()), -1);  // and the process lives
  char c;
  EXPECT_EQ(StreamRead(*a, &c, 1), 0);
}

void NoOp(int) {}

TEST(Stream, ReadsResumeAfterSignals) {
  struct sigaction action {};
  action.sa_handler = NoOp;  // no SA_RESTART: reads see EINTR
  sigaction(SIGUSR1, &action, nullptr);
  std::shared_ptr<ByteStream> a, b;
  ASSERT_TRUE(MakeStreamPair(&a, &b));
  std::atomic<long> result{0};
  char got = 0;
  std::atomic<bool> started{false};
  pthread_t reader_thread{};
  std::thread reader([&] {
    reader_thread = pthread_self();
    started = true;
    result = StreamRead(*a, &got, 1);
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pthread_kill(reader_thread, SIGUSR1);
  }
  EXPECT_EQ(StreamWrite(*b, "k", 1), 0);
  reader.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(got, 'k');
  signal(SIGUSR1, SIG_DFL);
}

TEST(Worker, RunsJobsInOrderAndStops) {
  Worker* worker = StartWorker();
  ASSERT_NE(worker, nullptr);
  std::vector<int> order;
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i)
    PostWork(worker, [&, i] {
      order.push_back(i);
      ++done;
    });
  while (done < 3) std::this_thread::yield();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  StopWorker(worker);
}

TEST(CodePage, DefaultIsWindows1252) {
  ASSERT_TRUE(SetSystemCodePage("windows-1252"));
  EXPECT_EQ(CodePageToChar(0x80), u'\u20AC');
  EXPECT_EQ(CodePageToChar('A'), u'A');
  EXPECT_EQ(CodePageToChar(0xE9), u'\u00E9');
  EXPECT_EQ(CharToCodePage(u'\u20AC'), 0x80);
  EXPECT_EQ(CharToCodePage(u'\u0416'), '?');  // Cyrillic: not in the page
  const char16_t pair[] = u"a\U0001F600b";
  EXPECT_EQ(Utf16ToCodePage(pair, 4), "a?b");
  EXPECT_EQ(CodePageToUtf16(reinterpret_cast<const uint8_t*>("x\0y"), 3),
            std::u16string(u"x\0y", 3));
}

TEST(CodePage, Switching) {
  EXPECT_FALSE(SetSystemCodePage("no-such-page"));
  EXPECT_FALSE(SetSystemCodePage("UTF-8"));  // not one byte per character
  EXPECT_EQ(GetSystemCodePage(), "windows-1252");
  ASSERT_TRUE(SetSystemCodePage("windows-1251"));
  EXPECT_EQ(CodePageToChar(0xC6), u'\u0416');
  EXPECT_EQ(CharToCodePage(u'\u0416'), 0xC6);
  ASSERT_TRUE(SetSystemCodePage("windows-1252"));
}

}  // namespace
