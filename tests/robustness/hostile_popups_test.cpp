// A device that floods the user with message pop-ups: however many "Message"
// controls it makes visible, and however often, the boxes on screen, the
// threads behind them and the memory stay bounded, and once the user has
// closed what is shown the panel list has the focus again.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostile_fixture.h"
#include "panel/panel.h"
#include "panel/popups.h"
#include "protocol/protocol.h"

namespace {

using peer::Block;
using peer::Frame;
using peer::U32;

// Threads of this process.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

std::string Visible(const std::vector<uint32_t>& ids) {
  std::vector<std::pair<uint32_t, std::string>> entries;
  for (uint32_t id : ids) entries.emplace_back(id, U32(0));
  return Frame(MsgAttributes, 0, peer::Entries(entries));
}

class PopupsTest : public HostileTest {
 protected:
  // One button and `messages` hidden messages, ids 100, 101, ...
  bool Start(uint32_t messages) {
    std::vector<Block> blocks = {Block{'B', 0, 1, std::string(1, '\0'), {{'Z', "Go"}}}};
    for (uint32_t i = 0; i < messages; ++i) {
      blocks.push_back(
          Block{'X', CF_HIDDEN, 100 + i, "message " + std::to_string(i), {{'m', U32(64)}}});
    }
    return Open() &&
           Send(Frame(MsgSessionInfo, kSessionNoKeepAlive, peer::SessionInfo("Popups", u"")) +
                Frame(MsgControlList, 0, peer::ControlList(blocks))) &&
           Until([&] { return RowTexts().size() == 1; });
  }
  bool ListFocused() const {
    for (const ItemState& item : Screen().items) {
      if (item.kind == ItemKind::kListView) return item.focused;
    }
    return false;
  }
  // Answers the boxes one by one until none is left; how many were answered
  // (their texts in `texts` when given).
  int AnswerAll(std::vector<std::u16string>* texts = nullptr) {
    int answered = 0;
    while (answered < 10000) {
      if (!Until([&] { return !Boxes().empty() || GetMessagePopupCount() == 0; })) break;
      if (Boxes().empty()) break;
      EXPECT_LE(Boxes().size(), kMaxOpenPopups);
      if (texts) texts->push_back(Boxes().back().text);
      AnswerBox();
      ++answered;
      Drive(5);
    }
    return answered;
  }
};

TEST_F(PopupsTest, AFloodOfMessagesKeepsBoxesThreadsAndMemoryBounded) {
  const uint32_t kMessages = 2000;
  ASSERT_TRUE(Start(kMessages));
  int threads_before = ThreadCount();
  long memory_before = ResidentKiB();
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < kMessages; ++i) ids.push_back(100 + i);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(Send(Visible(ids)));
    ASSERT_TRUE(Until([&] { return Boxes().size() == kMaxOpenPopups; }));
    Drive(200);
    EXPECT_EQ(Boxes().size(), kMaxOpenPopups);
    EXPECT_LE(ThreadCount(), threads_before + static_cast<int>(kMaxOpenPopups));
  }
  EXPECT_LT(ResidentKiB() - memory_before, 64 * 1024);
  // The user closes what is shown: the boxes on screen and the latest that
  // waited, no more, and the list has the focus again.
  int answered = AnswerAll();
  EXPECT_GE(answered, static_cast<int>(kMaxOpenPopups));
  EXPECT_LE(answered, static_cast<int>(kMaxOpenPopups + kMaxWaitingPopups));
  EXPECT_TRUE(Until([&] { return GetMessagePopupCount() == 0 && ListFocused(); }));
  EXPECT_TRUE(IsConnected(session()));
}

TEST_F(PopupsTest, AControlHasOneBoxAtATimeAndItsLatestTextFollows) {
  ASSERT_TRUE(Start(2));
  // Made visible three times while its box is open: still one box.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Send(Visible({100})));
  ASSERT_TRUE(Until([&] { return Boxes().size() == 1; }));
  Drive(300);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, u"message 0");
  // Another control gets a box of its own beside it.
  ASSERT_TRUE(Send(Visible({101})));
  ASSERT_TRUE(Until([&] { return Boxes().size() == 2; }));
  // The device changes the text meanwhile: the one waiting turn shows it.
  ASSERT_TRUE(Send(Frame(MsgValueUpdate, 0, peer::Entries({{100, "latest"}}))));
  Drive(100);
  std::vector<std::u16string> texts;
  EXPECT_EQ(AnswerAll(&texts), 3);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), u"latest"), 1) << texts.size();
  EXPECT_TRUE(Until([&] { return GetMessagePopupCount() == 0 && ListFocused(); }));
}

}  // namespace
