// The greenhouse example as a device maker runs it: the AVR firmware on an emulated Uno
// whose UART is a pseudo-terminal (the client connects with serial:), and the Linux build
// of the same panel over TCP. The whole client runs headless on the real clock; the test
// edits the target temperature through the number editor, the firmware's handler rounds
// it and answers in the status row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/child.h"
#include "common/headless.h"
#include "common/peer.h"
#include "common/test_session.h"
#include "greenhouse_panel.h"
#include "link/link.h"
#include "panel/panel.h"
#include "platform/store/store.h"
#include "protocol/protocol.h"
#include "resources/dialogs_editors.h"

namespace {

int NoDevices(void*, int) {
  return 0;
}
int NoMore(void*, InquiryResult*) {
  return kInquiryNoMore;
}
void EndInquiry(void*) {}
const InquirySource kNoRadio = {NoDevices, NoMore, EndInquiry, nullptr};

const ItemState* PanelList(const ScreenState& state) {
  for (const ItemState& item : state.items) {
    if (item.kind == ItemKind::kListView) return &item;
  }
  return nullptr;
}

// The row of the control with this id, or -1.
int RowOf(const ScreenState& state, uint32_t id) {
  const ItemState* list = PanelList(state);
  for (size_t r = 0; list && r < list->rows.size(); ++r) {
    if (list->rows[r].data == static_cast<intptr_t>(id)) return static_cast<int>(r);
  }
  return -1;
}

bool RowShows(const ScreenState& state, uint32_t id, const std::u16string& part) {
  int row = RowOf(state, id);
  if (row < 0) return false;
  const std::u16string& text = PanelList(state)->rows[static_cast<size_t>(row)].texts[0];
  return text.find(part) != std::u16string::npos;
}

int SelectedRow(const ScreenState& state) {
  for (const ItemState& item : state.items) {
    if (item.kind != ItemKind::kListView) continue;
    for (size_t r = 0; r < item.rows.size(); ++r) {
      if (item.rows[r].selected || item.rows[r].focused) return static_cast<int>(r);
    }
  }
  return -1;
}

class GreenhouseTest : public TestWithSession {
 protected:
  void SetUp() override {
    folder_ = testing::TempDir() + "kvt_board_" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    SetSettingsPath(folder_ + "/settings.db");
    SetReceiveFolder(folder_ + "/files");
    SetInquirySource(&kNoRadio);
    ClearConfiguredDevices();
  }
  void TearDown() override {
    program_.reset();
    if (IsConnected(session())) (void)SendDisconnect(session(), false);
    CloseConnection();
    SetInquirySource(nullptr);
    ClearConfiguredDevices();
    CloseSettingsStore();
    std::filesystem::remove_all(folder_);
  }

  // Opens the panel of the one configured device and edits the target temperature.
  void EditTargetOnPanel(const LinkAddress& link) {
    AddConfiguredDevice(u"Greenhouse", link);
    ASSERT_EQ(InquireDevices(kInquiryLength), 0);
    UiConfig config = HeadlessTestConfig();
    config.virtual_clock = false;
    program_ = std::make_unique<HeadlessProgram>(
        [session = session_] {
          Hwnd beneath =
              CreateWindow([](Hwnd, uint32_t, intptr_t, intptr_t) -> intptr_t { return 0; });
          int result = OpenControlPanel(beneath, 0, session);
          DestroyWindow(beneath);
          return result;
        },
        config);
    ASSERT_TRUE(program_->Until(
        [](const ScreenState& s) { return RowShows(s, GH_TARGET, u"Target 21.5 \u00b0C"); }, 15000))
        << program_->Dump();
    int target = RowOf(program_->Screen(), GH_TARGET);
    for (int i = 0; i < 20 && SelectedRow(program_->Screen()) < target; ++i) program_->Key("down");
    ASSERT_EQ(SelectedRow(program_->Screen()), target);
    program_->Key("action");
    ASSERT_TRUE(program_->Until("dialog " + std::to_string(kDialogEditFS), 10000));
    program_->Type("23.4");
    program_->Key("soft1");
    // The firmware keeps half-degree steps: its reply shows in the number's row, and its
    // status row says what it took.
    EXPECT_TRUE(program_->Until(
        [](const ScreenState& s) {
          return RowShows(s, GH_TARGET, u"Target 23.5 \u00b0C") &&
                 RowShows(s, GH_STATUS, u"Target 23.5 \u00b0C");
        },
        10000))
        << program_->Dump();
    EXPECT_TRUE(RowShows(program_->Screen(), GH_HISTORY, u"Last 24 hours"));
  }

  std::string folder_;
  std::unique_ptr<HeadlessProgram> program_;
};

TEST_F(GreenhouseTest, EmulatedUnoServesThePanelOverItsUart) {
#if !defined(DK_AVR_BOARD) || !defined(DK_AVR_ELF)
  GTEST_SKIP() << "the emulated board needs gcc-avr, avr-libc and libsimavr-dev "
                  "(scripts/install-deps.sh)";
#else
  ASSERT_TRUE(std::filesystem::exists(DK_AVR_ELF)) << DK_AVR_ELF;
  // 21.0 degrees on the TMP36 (710 mV), 55 % humidity (2505 mV); the board stops by itself
  // after a minute should the test not end it.
  Child board;
  ASSERT_TRUE(board.Start(
      {DK_AVR_BOARD, DK_AVR_ELF, "--adc", "0=710", "--adc", "1=2505", "--seconds", "60"}, 5000));
  ASSERT_EQ(board.first_line.rfind("pty /dev/", 0), 0u) << board.first_line;
  LinkAddress link;
  link.kind = LinkKind::kSerial;
  link.path = board.first_line.substr(4);
  link.baud = 9600;
  EditTargetOnPanel(link);
  // The firmware's own reading of the analog input, through the ADC's 10 bits.
  EXPECT_TRUE(RowShows(program_->Screen(), GH_TEMPERATURE, u"Inside 20.8 \u00b0C"));
#endif
}

// What the device sent: the message ids of its frames, and the payload of its last value
// update.
struct Sent {
  std::vector<uint16_t> ids;
  std::string update;
};

// Reads until `done` holds for what arrived, or `ms` pass.
Sent ReadFrames(int fd, int ms, const std::function<bool(const Sent&)>& done) {
  static const std::string kMarker = peer::Marker();
  std::string got;
  Sent sent;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buf[512];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    sent = Sent{};
    for (size_t at = got.find(kMarker); at != std::string::npos; at = got.find(kMarker, at + 1)) {
      // Whole frames only: one the next marker follows, or a last one of just a header.
      size_t next = got.find(kMarker, at + 1);
      if (next == std::string::npos && got.size() - at != 20) break;
      uint16_t id = static_cast<uint16_t>(static_cast<uint8_t>(got[at + 16]) |
                                          static_cast<uint8_t>(got[at + 17]) << 8);
      sent.ids.push_back(id);
      if (id == MsgValueUpdate) sent.update = got.substr(at + 20, next - at - 20);
    }
    if (done(sent)) break;
  }
  return sent;
}

// The board's line ("pty /dev/pts/N") opened raw, as a client would; -1 on failure.
int OpenRawLine(const Child& board) {
  int fd = ::open(board.first_line.substr(4).c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  if (fd < 0 || tcgetattr(fd, &t) != 0) return fd;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

TEST_F(GreenhouseTest, EmulatedUnoShrugsOffAHostileClient) {
#if !defined(DK_AVR_BOARD) || !defined(DK_AVR_ELF)
  GTEST_SKIP() << "the emulated board needs gcc-avr, avr-libc and libsimavr-dev";
#else
  Child board;
  ASSERT_TRUE(board.Start({DK_AVR_BOARD, DK_AVR_ELF, "--adc", "0=710", "--seconds", "60"}, 5000));
  int fd = OpenRawLine(board);
  ASSERT_GE(fd, 0);
  auto send = [fd](const std::string& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  };
  auto entry = [](uint32_t id, const std::string& value) {
    return peer::U32(id) + peer::U32(static_cast<uint32_t>(value.size())) + value;
  };
  auto has = [](const Sent& s, uint16_t id) { return std::count(s.ids.begin(), s.ids.end(), id); };
  // Noise and a false start, then a hello: the whole panel comes (the firmware's first
  // readings follow it as value updates).
  std::string false_start = peer::Marker().substr(0, 1) + peer::Marker().substr(0, 2);
  ASSERT_TRUE(send(false_start + std::string("\x00noise", 6) + peer::ClientHead(MsgHello)));
  // The waits are generous: under a loaded machine (or a sanitizer build of
  // the board) the emulated core runs slower than the wall clock.
  Sent sent = ReadFrames(fd, 20000, [&](const Sent& s) { return has(s, MsgValueUpdate) > 0; });
  ASSERT_GE(sent.ids.size(), 3u);
  EXPECT_EQ(std::vector<uint16_t>(sent.ids.begin(), sent.ids.begin() + 3),
            (std::vector<uint16_t>{MsgSessionInfo, MsgControlList, MsgLayoutSettings}));
  // Values for an unknown id, a list index past the items, an entry cut by the next frame
  // (a keep-alive), then a target of 18.0 degrees (32-bit values on an 8-bit core); the
  // answer to a last keep-alive shows that everything before it has been read.
  ReadFrames(fd, 1000, [](const Sent&) { return false; });
  ASSERT_TRUE(send(peer::ClientHead(MsgValues) + peer::U32(2) + entry(77, "junk") +
                   entry(GH_VENT, peer::I32(7)) + peer::ClientHead(MsgValues) + peer::U32(2) +
                   peer::U32(GH_LIGHTS) + peer::U32(1) + peer::ClientHead(MsgKeepAlive) +
                   peer::ClientHead(MsgValues) + peer::U32(1) + entry(GH_TARGET, peer::I32(180)) +
                   peer::ClientHead(MsgKeepAlive)));
  sent = ReadFrames(fd, 20000, [&](const Sent& s) { return has(s, MsgKeepAliveReply) == 2; });
  // The vent's own value sent back, the keep-alive's reply, the status line's answer; the
  // cut entry (the grow light) was never applied.
  EXPECT_EQ(has(sent, MsgValueUpdate), 2);
  EXPECT_EQ(has(sent, MsgKeepAliveReply), 2);
  EXPECT_NE(sent.update.find("Target 18.0 \xB0"
                             "C"),
            std::string::npos);
  ::close(fd);
#endif
}

// A client flooding hellos: the firmware reads on while it writes the panel (its UART's
// 64-byte buffer never overflows), the hellos come to one more panel, not one each, and
// the keep-alives after them are answered.
TEST_F(GreenhouseTest, EmulatedUnoStaysInStepUnderAFloodOfHellos) {
#if !defined(DK_AVR_BOARD) || !defined(DK_AVR_ELF)
  GTEST_SKIP() << "the emulated board needs gcc-avr, avr-libc and libsimavr-dev";
#else
  Child board;
  ASSERT_TRUE(board.Start({DK_AVR_BOARD, DK_AVR_ELF, "--adc", "0=710", "--seconds", "90"}, 5000));
  int fd = OpenRawLine(board);
  ASSERT_GE(fd, 0);
  auto has = [](const Sent& s, uint16_t id) { return std::count(s.ids.begin(), s.ids.end(), id); };
  std::string flood;
  for (int i = 0; i < 10; ++i) flood += peer::ClientHead(MsgHello);
  flood += peer::ClientHead(MsgKeepAlive);
  ASSERT_EQ(::write(fd, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
  // Generous waits: a loaded machine runs the emulated core slower than the wall clock.
  // The keep-alive is answered between two frames of the first panel; then one more panel.
  Sent sent = ReadFrames(fd, 30000, [&](const Sent& s) {
    return has(s, MsgKeepAliveReply) > 0 && has(s, MsgControlList) == 2;
  });
  EXPECT_EQ(has(sent, MsgKeepAliveReply), 1);
  EXPECT_EQ(has(sent, MsgSessionInfo), 2);
  EXPECT_EQ(has(sent, MsgControlList), 2);
  // No third one follows, only the readings, and the device is still in step.
  sent = ReadFrames(fd, 3000, [](const Sent&) { return false; });
  EXPECT_EQ(has(sent, MsgSessionInfo), 0);
  const std::string keep_alive = peer::ClientHead(MsgKeepAlive);
  ASSERT_EQ(::write(fd, keep_alive.data(), keep_alive.size()),
            static_cast<ssize_t>(keep_alive.size()));
  sent = ReadFrames(fd, 20000, [&](const Sent& s) { return has(s, MsgKeepAliveReply) > 0; });
  EXPECT_EQ(has(sent, MsgKeepAliveReply), 1);
  ::close(fd);
#endif
}

TEST_F(GreenhouseTest, LinuxExampleServesThePanelOverTcp) {
  Child example;
  ASSERT_TRUE(example.Start({DK_LINUX_EXAMPLE, "--listen", "127.0.0.1:0"}, 5000));
  const std::string prefix = "listening on 127.0.0.1:";
  ASSERT_EQ(example.first_line.rfind(prefix, 0), 0u) << example.first_line;
  LinkAddress link;
  link.kind = LinkKind::kTcp;
  link.host = "127.0.0.1";
  link.port = static_cast<uint16_t>(std::stoi(example.first_line.substr(prefix.size())));
  EditTargetOnPanel(link);
}

}  // namespace
