// How a session ends when the user did not end it, against a scripted device:
// a closed or reset link, a send that fails, a keep-alive that goes
// unanswered. The user is told once, the panel closes (or stays when the
// device asked), and a box left open never costs a live session.
#include <sys/socket.h>

#include <string>
#include <vector>

#include "hostile_fixture.h"
#include "panel/panel.h"
#include "protocol/protocol.h"
#include "resources/dialogs_panel.h"
#include "resources/texts_panel.h"

namespace {

using peer::Block;
using peer::Frame;

constexpr char16_t kLost[] = u"The connection to Hostile was lost.";

std::string Info(uint16_t flags, const std::string& title = "Hostile") {
  return Frame(MsgSessionInfo, flags, peer::SessionInfo(title, u""));
}

std::string OneButton() {
  return Frame(MsgControlList, 0,
               peer::ControlList({Block{'B', 0, 1, std::string(1, '\0'), {{'Z', "Go"}}}}));
}

// Answers every keep-alive the client has sent so far.
void AnswerKeepAlives(peer::Peer& device) {
  for (int id = device.ReadHead(0); id >= 0; id = device.ReadHead(0)) {
    if (id == MsgKeepAlive) device.Write(Frame(MsgKeepAliveReply));
  }
}

class SessionEndTest : public HostileTest {
 protected:
  // The box now on screen (the top one), or an empty one.
  MessageBoxInfo TopBox() const {
    std::vector<MessageBoxInfo> boxes = Boxes();
    return boxes.empty() ? MessageBoxInfo{} : boxes.back();
  }
};

// A link that ends under the session ends it at once (well before a
// keep-alive could notice), whatever the session had said about itself.
TEST_F(SessionEndTest, AClosedLinkEndsTheSessionAtOnceWithOneBox) {
  struct Case {
    const char* name;
    std::string before;  // what the device sent before the link went
    size_t rows;
    bool kept;
  } cases[] = {
      {"right after the hello", "", 0, false},
      {"keep-alives off", Info(kSessionNoKeepAlive) + OneButton(), 1, false},
      {"panel kept", Info(kSessionKeepPanel) + OneButton(), 1, true},
      {"keep-alives off, panel kept", Info(kSessionNoKeepAlive | kSessionKeepPanel) + OneButton(),
       1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Send(c.before));
    ASSERT_TRUE(Until([&] { return RowTexts().size() == c.rows; }));
    CloseDevice();
    ASSERT_TRUE(Until([&] { return !Boxes().empty(); }, 1000));
    std::vector<MessageBoxInfo> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kLost);
    EXPECT_EQ(boxes[0].caption, u"Korvathene");
    EXPECT_FALSE(IsConnected(session()));
    EXPECT_FALSE(Ended());  // the panel is still there while the box says why
    AnswerBox();
    Drive(200);
    EXPECT_TRUE(Boxes().empty());
    if (c.kept) {
      EXPECT_FALSE(Ended());
      EXPECT_EQ(RowTexts().size(), c.rows);
      Press(kKeySoft1);
    }
    EXPECT_TRUE(Until([&] { return Ended(); }));
  }
}

// A send that fails (the device stopped reading for good) ends the session
// at once, although reading still works.
TEST_F(SessionEndTest, AFailedSendEndsTheSessionAtOnce) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Info(kSessionNoKeepAlive) + OneButton()));
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  ASSERT_EQ(::shutdown(StreamFd(*peer_.device), SHUT_RD), 0);
  Press(kKeyAction);  // the button's value cannot go out
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }, 1000));
  EXPECT_EQ(TopBox().text, kLost);
  EXPECT_FALSE(IsConnected(session()));
  AnswerBox();
  EXPECT_TRUE(Until([&] { return Ended(); }));
}

// An unanswered keep-alive ends the session with the same box.
TEST_F(SessionEndTest, AnUnansweredKeepAliveIsToldTheSameWay) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Info(0) + OneButton()));
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  Drive(5000);  // the first tick sends, nothing comes back
  EXPECT_TRUE(Boxes().empty());
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }, 2000));
  EXPECT_EQ(TopBox().text, kLost);
  AnswerBox();
  EXPECT_TRUE(Until([&] { return Ended(); }));
}

// A box that a reaction shows does not hold the receiver back: a device
// that answers every keep-alive stays connected however long it stays open.
TEST_F(SessionEndTest, ABoxLeftOpenDoesNotCostALiveSession) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Info(0) + Frame(MsgControlList, 0, peer::ControlList({}))));
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }));
  EXPECT_EQ(TopBox().text, kTextNoControls);
  for (int i = 0; i < 40; ++i) {  // 20 s, more than six ping intervals
    Drive(500);
    AnswerKeepAlives(peer_);
  }
  EXPECT_TRUE(IsConnected(session()));
  ASSERT_EQ(Boxes().size(), 1u);
  // Frames that arrive meanwhile are handled: the list comes in.
  ASSERT_TRUE(Send(OneButton()));
  EXPECT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  // More empty lists while the box is open add no second box.
  ASSERT_TRUE(Send(Frame(MsgControlList, 0, peer::ControlList({})) +
                   Frame(MsgControlList, 0, peer::ControlList({}))));
  Drive(300);
  EXPECT_EQ(Boxes().size(), 1u);
  AnswerBox();
  Drive(300);
  EXPECT_TRUE(IsConnected(session()));
  EXPECT_FALSE(Ended());
}

// The same for an internal report the receiver shows while it decodes (a
// text control without its size limit): it holds the receiver, so the
// keep-alive check waits for its answer.
TEST_F(SessionEndTest, AReportBoxOfTheReceiverDoesNotCostALiveSession) {
  watch_.reset();  // the report is shown as a box
  ASSERT_TRUE(Open());
  ASSERT_TRUE(
      Send(Info(0) + Frame(MsgControlList, 0, peer::ControlList({Block{'T', 0, 1, "x", {}}}))));
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }));
  EXPECT_EQ(TopBox().text.substr(0, 3), u"At ");
  for (int i = 0; i < 40; ++i) {
    Drive(500);
    AnswerKeepAlives(peer_);
  }
  EXPECT_TRUE(IsConnected(session()));
  AnswerBox();
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  for (int i = 0; i < 20; ++i) {
    Drive(500);
    AnswerKeepAlives(peer_);
  }
  EXPECT_TRUE(IsConnected(session()));
  EXPECT_TRUE(Boxes().empty());
}

// Titles and licence texts end at their first zero character.
TEST_F(SessionEndTest, TitlesEndAtTheirFirstZeroCharacter) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Send(Frame(MsgSessionInfo, 0,
                         peer::SessionInfo(std::string("Dev\0", 4), std::u16string(u"Lic\0", 4))) +
                   OneButton()));
  ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  EXPECT_EQ(Screen().caption, u"Dev");
  EXPECT_EQ(GetPanelTitle(session()), u"Dev");
  EXPECT_EQ(GetServerLicenceText(session()), u"Lic");
  // A licence of only its terminator is none: the About box says "Unlicensed".
  ASSERT_TRUE(Send(Frame(MsgSessionInfo, 0, peer::SessionInfo("Dev", std::u16string(1, u'\0')))));
  ASSERT_TRUE(Until(
      [&] { return GetServerLicenceText(session()).empty() && HasServerLicenceText(session()); }));
}

}  // namespace
