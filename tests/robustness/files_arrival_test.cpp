// Files from a scripted device: a long file arrives whole although the
// keep-alive cannot be answered meanwhile, shows its progress, and says where
// it went; a stalled one still ends the session; one that cannot be saved
// is told in plain words and the session goes on; a browser that cannot be
// started says so.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "hostile_fixture.h"
#include "panel/panel.h"
#include "platform/sys/browser.h"
#include "protocol/protocol.h"
#include "resources/dialogs_panel.h"

namespace {

using peer::Block;
using peer::Frame;

constexpr uint32_t kWebDocument = 1u << CF_DATA_KIND_SHIFT;

std::string FilesPanel(uint32_t flags = 0) {
  return Frame(MsgSessionInfo, 0, peer::SessionInfo("Files", u"")) +
         Frame(MsgControlList, 0, peer::ControlList({Block{'F', flags, 2, "", {{'Z', "Inbox"}}}}));
}

// The status line under the rows, or "" when it is not shown.
std::u16string StatusLine(const ScreenState& screen) {
  for (const ItemState& item : screen.items) {
    if (item.id == kItemPanelStatus) return item.visible ? item.text : u"";
  }
  return u"";
}

std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

class FilesArrivalTest : public HostileTest {
 protected:
  void OpenFiles(uint32_t flags = 0) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Send(FilesPanel(flags)));
    ASSERT_TRUE(Until([&] { return RowTexts().size() == 1; }));
  }
  // Answers the keep-alives the client has sent so far.
  void AnswerKeepAlives() {
    for (int id = peer_.ReadHead(0); id >= 0; id = peer_.ReadHead(0)) {
      if (id == MsgKeepAlive) Send(Frame(MsgKeepAliveReply));
    }
  }
};

// 320 KiB at 32 KiB/s with pings every 3 s: ten seconds, more than two ping
// intervals in which the keep-alive reply waits behind the file.
TEST_F(FilesArrivalTest, ALongFileArrivesWholeWithItsProgress) {
  OpenFiles();
  const size_t kSize = 80 * 4096, kPiece = 8 * 4096;
  std::string frame = Frame(MsgFiles, 0, peer::Files(2, {{"big.bin", std::string(kSize, 'x')}}));
  size_t head = frame.size() - kSize;
  ASSERT_TRUE(Send(frame.substr(0, head)));
  std::vector<std::u16string> lines;
  for (size_t at = head; at < frame.size(); at += kPiece) {
    ASSERT_TRUE(Send(frame.substr(at, kPiece)));
    Drive(1000);
    lines.push_back(StatusLine(Screen()));
  }
  AnswerKeepAlives();
  Drive(200);
  EXPECT_TRUE(IsConnected(session()));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(std::filesystem::file_size(receive_folder_ + "/big.bin"), kSize);
  // No line in the first second, then the name and how far it is.
  EXPECT_EQ(lines[0], u"");
  EXPECT_EQ(lines[4], u"Receiving big.bin: 50%");
  EXPECT_EQ(lines[8], u"Receiving big.bin: 90%");
  // Once it is there, where it went; the note goes after a while.
  EXPECT_EQ(StatusLine(Screen()), Wide("Saved big.bin in " + receive_folder_));
  for (int i = 0; i < 8; ++i) {
    Drive(1000);
    AnswerKeepAlives();
  }
  EXPECT_EQ(StatusLine(Screen()), u"");
  EXPECT_TRUE(IsConnected(session()));
}

// A transfer that stops in the middle still ends the session, within two
// ping intervals, with the lost-link box, which names the file cut off.
TEST_F(FilesArrivalTest, AStalledFileStillEndsTheSession) {
  OpenFiles();
  std::string frame = Frame(MsgFiles, 0, peer::Files(2, {{"big.bin", std::string(300000, 'x')}}));
  const size_t head = frame.size() - 300000;
  ASSERT_TRUE(Send(frame.substr(0, head + 16 * 4096)));
  // The toolkit's clock is virtual: let the receiver take what was sent, in
  // real time, before the ticks run, so that no late piece counts as a sign
  // of life after the first keep-alive.
  for (int i = 0; i < 10000 && GetFileProgress(session()).received < 16 * 4096; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Drive(0);
  }
  ASSERT_EQ(GetFileProgress(session()).received, 16u * 4096);
  Drive(3100);  // the first tick sends its keep-alive
  EXPECT_TRUE(IsConnected(session()));
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }, 3500));
  EXPECT_EQ(Boxes()[0].text,
            u"The connection to Hostile was lost.\n"
            u"The file big.bin was cut off after 65536 of 300000 bytes and not saved.");
  AnswerBox();
  EXPECT_TRUE(Until([&] { return Ended(); }));
  EXPECT_TRUE(std::filesystem::is_empty(receive_folder_));
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The device goes in the middle of a file that has a whole copy from an
// earlier session: the copy stays as it was, nothing else is left, and the
// box says which file was cut and how much of it had arrived.
TEST_F(FilesArrivalTest, AFileCutOffLeavesTheEarlierCopyAsItWas) {
  OpenFiles();
  const std::string whole(200000, 'w');
  ASSERT_TRUE(Send(Frame(MsgFiles, 0, peer::Files(2, {{"dump.bin", whole}}))));
  ASSERT_TRUE(
      Until([&] { return StatusLine(Screen()) == Wide("Saved dump.bin in " + receive_folder_); }));

  const size_t kSize = 500000, kSent = 170000;
  std::string frame = Frame(MsgFiles, 0, peer::Files(2, {{"dump.bin", std::string(kSize, 'c')}}));
  ASSERT_TRUE(Send(frame.substr(0, frame.size() - kSize + kSent)));
  Drive(300);
  CloseDevice();
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }));
  const size_t arrived = kSent / kFilePieceSize * kFilePieceSize;
  EXPECT_EQ(Boxes()[0].text,
            u"The connection to Hostile was lost.\nThe file dump.bin was cut off after " +
                Wide(std::to_string(arrived)) + u" of 500000 bytes and not saved.");
  AnswerBox();
  EXPECT_TRUE(Until([&] { return Ended(); }));
  EXPECT_EQ(FolderNames(receive_folder_), std::vector<std::string>{"dump.bin"});
  EXPECT_EQ(Slurp(receive_folder_ + "/dump.bin"), whole);
}

// The progress line counts the files of a message; files whose names are
// taken are kept beside the earlier ones, numbered.
TEST_F(FilesArrivalTest, ProgressCountsTheFilesAndTakenNamesAreKept) {
  OpenFiles();
  const size_t kSize = 72 * 4096;
  auto message = [&](char fill) {
    return Frame(MsgFiles, 0,
                 peer::Files(2, {{"logger-dump-1.bin", std::string(10, fill)},
                                 {"logger-dump-2.bin", std::string(kSize, fill)},
                                 {"logger-dump-3.bin", std::string(10, fill)},
                                 {"notes.txt", std::string(10, fill)}}));
  };
  ASSERT_TRUE(Send(message('1')));
  ASSERT_TRUE(
      Until([&] { return StatusLine(Screen()) == Wide("Saved 4 files in " + receive_folder_); }));
  std::string second = message('2');
  size_t at = second.find(std::string(kSize, '2'));
  ASSERT_TRUE(Send(second.substr(0, at + 8 * 4096)));
  Drive(1500);
  EXPECT_EQ(StatusLine(Screen()), u"Receiving logger-dump-2.bin: 11% (2 of 4)");
  ASSERT_TRUE(Send(second.substr(at + 8 * 4096)));
  ASSERT_TRUE(
      Until([&] { return StatusLine(Screen()) == Wide("Saved 4 files in " + receive_folder_); }));
  EXPECT_EQ(FolderNames(receive_folder_),
            (std::vector<std::string>{"logger-dump-1 (2).bin", "logger-dump-1.bin",
                                      "logger-dump-2 (2).bin", "logger-dump-2.bin",
                                      "logger-dump-3 (2).bin", "logger-dump-3.bin", "notes (2).txt",
                                      "notes.txt"}));
  EXPECT_EQ(Slurp(receive_folder_ + "/logger-dump-2.bin"), std::string(kSize, '1'));
  EXPECT_EQ(Slurp(receive_folder_ + "/logger-dump-2 (2).bin"), std::string(kSize, '2'));
  EXPECT_TRUE(IsConnected(session()));
}

// Done answers while a file arrives, and ends the session.
TEST_F(FilesArrivalTest, DoneWorksWhileAFileArrives) {
  OpenFiles();
  const size_t kSize = 72 * 4096;
  std::string frame = Frame(MsgFiles, 0, peer::Files(2, {{"big.bin", std::string(kSize, 'x')}}));
  ASSERT_TRUE(Send(frame.substr(0, frame.size() - kSize + kSize / 3)));
  Drive(1500);
  EXPECT_EQ(StatusLine(Screen()), u"Receiving big.bin: 33%");
  Press(kKeySoft1);
  EXPECT_TRUE(Until([&] { return Ended(); }, 500));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_FALSE(IsConnected(session()));
  // The part that had arrived goes with it, once the receiver has seen the
  // stream end (the panel is gone: real time passes).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::is_empty(receive_folder_) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::is_empty(receive_folder_));
}

// A file that cannot be written is told in plain words with the folder; the
// frame is read whole, so the session goes on and the next file is saved.
TEST_F(FilesArrivalTest, AFileThatCannotBeSavedIsToldAndTheSessionGoesOn) {
  // The receive folder lies under a plain file: it cannot be made.
  std::ofstream(base_folder_ + "/plain") << "x";
  std::string folder = base_folder_ + "/plain/files";
  SetReceiveFolder(folder);
  OpenFiles();
  ASSERT_TRUE(Send(Frame(MsgFiles, kFlagAckRequested, peer::Files(2, {{"a.txt", "abc"}}))));
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }));
  EXPECT_EQ(Boxes()[0].text, Wide("The file a.txt could not be saved in " + folder +
                                  ":\nThe folder does not exist."));
  EXPECT_EQ(Boxes()[0].caption, u"Korvathene");
  EXPECT_TRUE(watch_->reports().empty());  // not the internal report
  AnswerBox();
  EXPECT_TRUE(IsConnected(session()));
  EXPECT_TRUE(peer_.Quiet());  // not acknowledged
  SetReceiveFolder(receive_folder_);
  ASSERT_TRUE(Send(Frame(MsgFiles, kFlagAckRequested, peer::Files(2, {{"b.txt", "def"}}))));
  EXPECT_EQ(peer_.ReadHead(), MsgAck);
  Drive(200);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(StatusLine(Screen()), Wide("Saved b.txt in " + receive_folder_));
}

// A browser program that cannot be started says so.
TEST_F(FilesArrivalTest, ABrowserThatCannotStartIsTold) {
  SetBrowserCommand("/nonexistent/kvt-browser");
  OpenFiles(kWebDocument);
  ASSERT_TRUE(Send(Frame(MsgFiles, 0, peer::Files(2, {{"page.html", "<p>hi</p>"}}))));
  ASSERT_TRUE(Until([&] { return !Boxes().empty(); }));
  SetBrowserCommand("");
  EXPECT_EQ(Boxes()[0].text,
            u"The browser /nonexistent/kvt-browser could not be started:\nNo such file or "
            u"directory");
  AnswerBox();
  EXPECT_TRUE(IsConnected(session()));
}

}  // namespace
