#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "protocol/wire.h"
#include "session_fixture.h"

using peer::Block;
using peer::Frame;
using peer::U32;
namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FilesTest : public TestWithSession {
 protected:
  void SetUp() override {
    SessionInit(session());
    char name[] = "/tmp/kvt_files_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    folder_ = root_ / "in" / "deeper";  // made on the first file
    SetReceiveFolder(folder_.string());
    ASSERT_EQ(peer::LoadControlList(session(),
                                    {Block{'F', 0, 1, "", {}}, Block{'F', CF_WIDE, 2, "", {}}}),
              0);
  }
  void TearDown() override {
    peer::ClearControlList(session());
    SessionShutdown(session());
    SetReceiveFolder("");
    fs::remove_all(root_);
  }
  int Decode(const std::string& payload) {
    WireSource source = MemorySource(payload.data(), payload.size());
    return DecodeFilesFrom(session(), source);
  }
  // Decodes the payload: the frame is read whole and the decode succeeds;
  // the error of the first file not saved (0 when all were).
  int Unsaved(const std::string& payload) {
    EXPECT_EQ(Decode(payload), 0);
    FilesOutcome outcome = GetLastFilesOutcome(session());
    EXPECT_EQ(outcome.failed, !LastFilesSaved(session()));
    return outcome.failed ? outcome.error : 0;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::u16string ReceivedFile(uint32_t id) {
    ControlLockHold hold(controls());
    const char16_t* path = GetReceivedFile(controls(), id);
    return path ? path : u"(none)";
  }
  fs::path root_, folder_;
  peer::ReportWatch watch_;
};

TEST_F(FilesTest, StoresFilesUnderTheirFinalComponent) {
  std::string big(10000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_EQ(Decode(peer::Files(1, {{"..\\..\\up\\first.bin", big}, {"/etc/second", "two"}})), 0);
  EXPECT_EQ(Slurp(folder_ / "first.bin"), big);
  EXPECT_EQ(Slurp(folder_ / "second"), "two");
  EXPECT_FALSE(fs::exists(root_ / "up"));
  // Only the first file's path is recorded, and the control is marked.
  std::string expected = (folder_ / "first.bin").string();
  EXPECT_EQ(ReceivedFile(1), std::u16string(expected.begin(), expected.end()));
  EXPECT_TRUE(IsValueReceived(controls(), 1));
  // Wide names; an empty file.
  ASSERT_EQ(Decode(peer::Files(2, {{peer::Wide(u"caf\u00E9.txt"), ""}})), 0);
  EXPECT_TRUE(fs::exists(folder_ / "caf\xC3\xA9.txt"));
  EXPECT_EQ(fs::file_size(folder_ / "caf\xC3\xA9.txt"), 0u);
  EXPECT_EQ(Names(), (std::set<std::string>{"caf\xC3\xA9.txt", "first.bin", "second"}));
}

// A name that is taken keeps what has it: the new file is numbered before
// its extension, as browsers do; with the user's choice, a regular file of
// that name is replaced, but never a link or a folder.
TEST_F(FilesTest, NameClashesKeepBothUnlessReplacingWasChosen) {
  fs::create_directories(folder_ / "dir.d");
  fs::path target = root_ / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, folder_ / "link");
  ASSERT_EQ(Unsaved(peer::Files(1, {{"a.tar.gz", "1"}, {".hidden", "1"}, {"plain", "1"}})), 0);
  ASSERT_EQ(Unsaved(peer::Files(1, {{"a.tar.gz", "2"},
                                    {".hidden", "2"},
                                    {"plain", "2"},
                                    {"plain", "3"},
                                    {"dir.d", "x"},
                                    {"link", "x"}})),
            0);
  EXPECT_EQ(Slurp(folder_ / "a.tar.gz"), "1");
  EXPECT_EQ(Slurp(folder_ / "a.tar (2).gz"), "2");
  EXPECT_EQ(Slurp(folder_ / ".hidden (2)"), "2");
  EXPECT_EQ(Slurp(folder_ / "plain"), "1");
  EXPECT_EQ(Slurp(folder_ / "plain (2)"), "2");
  EXPECT_EQ(Slurp(folder_ / "plain (3)"), "3");
  EXPECT_EQ(Slurp(folder_ / "dir (2).d"), "x");
  EXPECT_EQ(Slurp(folder_ / "link (2)"), "x");
  EXPECT_EQ(Slurp(target), "keep");
  // The control and the note name the file as it was saved.
  std::string first = (folder_ / "a.tar (2).gz").string();
  EXPECT_EQ(ReceivedFile(1), std::u16string(first.begin(), first.end()));
  // A long name stays a valid one with its number.
  const std::string longest(250, 'n');
  ASSERT_EQ(Unsaved(peer::Files(1, {{longest + ".txt", "1"}, {longest + ".txt", "2"}})), 0);
  EXPECT_EQ(Slurp(folder_ / (std::string(247, 'n') + " (2).txt")), "2");

  SetReplaceReceivedFiles(true);
  EXPECT_EQ(Unsaved(peer::Files(1, {{"plain", "new"}, {"link", "y"}, {"dir.d", "y"}})), 0);
  SetReplaceReceivedFiles(false);
  EXPECT_EQ(Slurp(folder_ / "plain"), "new");
  EXPECT_EQ(Slurp(target), "keep");
  EXPECT_TRUE(fs::is_symlink(folder_ / "link"));
  EXPECT_EQ(Slurp(folder_ / "link (3)"), "y");
  EXPECT_TRUE(fs::is_directory(folder_ / "dir.d"));
  EXPECT_EQ(Slurp(folder_ / "dir (3).d"), "y");
  for (const std::string& name : Names()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST_F(FilesTest, CountsAndUnknownControls) {
  EXPECT_EQ(Decode(U32(1) + U32(0)), 0);
  EXPECT_EQ(Decode(U32(1) + U32(0xFFFFFFFF)), 0);  // negative: none
  EXPECT_EQ(ReceivedFile(1), u"(none)");
  EXPECT_FALSE(fs::exists(folder_));
  // An id of no control: stored, nothing marked.
  EXPECT_TRUE(IsValueReceived(controls(), 1));  // found, though no file came
  uint32_t size = 0;
  ReadControlValue(controls(), 1, nullptr, &size);
  EXPECT_EQ(Decode(peer::Files(77, {{"orphan", "x"}})), 0);
  EXPECT_EQ(Slurp(folder_ / "orphan"), "x");
  EXPECT_FALSE(IsValueReceived(controls(), 1));
  EXPECT_EQ(Decode(U32(1) + U32(kMaxFiles + 1)), kBadInput);
  EXPECT_EQ(Decode(U32(1) + U32(1) + U32(kMaxFileNameLength + 1)), kBadInput);
}

TEST_F(FilesTest, RefusedNames) {
  for (const char* name : {"", ".", "..", "dir/", "a\\.."}) {
    EXPECT_EQ(Unsaved(peer::Files(1, {{name, "x"}})), EINVAL) << name;
  }
  EXPECT_EQ(Unsaved(peer::Files(1, {{std::string(256, 'n'), "x"}})), ENAMETOOLONG);
  // The other files of the message are still saved, before and after.
  EXPECT_EQ(Unsaved(peer::Files(1, {{"ok", "1"}, {"..", "2"}, {"after", "3"}})), EINVAL);
  EXPECT_EQ(Slurp(folder_ / "ok"), "1");
  EXPECT_EQ(Slurp(folder_ / "after"), "3");
  FilesOutcome outcome = GetLastFilesOutcome(session());
  EXPECT_EQ(outcome.saved, 2);
  EXPECT_EQ(outcome.failed_name, u"..");
}

// A file is written under a temporary name and takes its own only once it
// is whole: one cut short leaves nothing behind and leaves an earlier copy
// of that name as it was; the outcome says how much had arrived.
TEST_F(FilesTest, CutShortLeavesNothingAndKeepsTheEarlierCopy) {
  ASSERT_EQ(Unsaved(peer::Files(1, {{"log.bin", "whole copy"}})), 0);
  std::string payload = peer::Files(1, {{"done", "d"}, {"log.bin", std::string(9000, 'p')}});
  EXPECT_EQ(Decode(payload.substr(0, payload.size() - 100)), kConnectionGone);
  EXPECT_EQ(Names(), (std::set<std::string>{"done", "log.bin"}));
  EXPECT_EQ(Slurp(folder_ / "log.bin"), "whole copy");
  FilesOutcome outcome = GetLastFilesOutcome(session());
  EXPECT_TRUE(outcome.cut);
  EXPECT_EQ(outcome.cut_name, u"log.bin");
  EXPECT_EQ(outcome.cut_arrived, 8192u);
  EXPECT_EQ(outcome.cut_size, 9000u);
  EXPECT_EQ(outcome.saved, 1);
}

TEST_F(FilesTest, WriteFailureGivesAResultCodeOfItsOwn) {
  // A file size limit makes the second piece fail with EFBIG.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 5000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_EQ(Unsaved(peer::Files(1, {{"big", "earlier"}})), 0);
  int rc = Unsaved(peer::Files(1, {{"big", std::string(9000, 'b')}}));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(rc, EFBIG);
  // Nothing of it stays, and the earlier file of its name is untouched.
  EXPECT_EQ(Names(), std::set<std::string>{"big"});
  EXPECT_EQ(Slurp(folder_ / "big"), "earlier");
  // A folder that cannot be made: its error.
  SetReceiveFolder("/proc/self/kvt");
  EXPECT_NE(Unsaved(peer::Files(1, {{"newfile", "x"}})), 0);
}

class FilesSessionTest : public SessionTest {};

TEST_F(FilesSessionTest, ThroughTheReceiver) {
  char name[] = "/tmp/kvt_files_XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  SetReceiveFolder(name);
  ASSERT_EQ(Exchange(Frame(MsgControlList, 0, peer::ControlList({Block{'F', 0, 5, "", {}}}))),
            EvControlList);
  EXPECT_EQ(Exchange(Frame(MsgFiles, kFlagAckRequested, peer::Files(5, {{"a.txt", "abc"}}))),
            EvFilesReceived);
  EXPECT_EQ(peer_.ReadHead(), MsgAck);
  EXPECT_EQ(Slurp(fs::path(name) / "a.txt"), "abc");
  // A file that cannot be created: the frame is read whole and the event
  // posted for the panel to tell; not acknowledged, no internal report.
  EXPECT_EQ(Exchange(Frame(MsgFiles, kFlagAckRequested, peer::Files(5, {{"..", "abc"}}))),
            EvFilesReceived);
  EXPECT_TRUE(GetLastFilesOutcome(session()).failed);
  EXPECT_TRUE(watch_.values().empty());
  EXPECT_TRUE(peer_.Quiet());
  // The stream ending inside a file: the link is lost.
  (void)StartReceiver(session(), window_, kMsgApp);
  std::string frame = Frame(MsgFiles, 0, peer::Files(5, {{"b.txt", "abcdef"}}));
  peer_.Write(frame.substr(0, frame.size() - 2));
  peer_.Close();
  EXPECT_EQ(NextEvent(), EvLinkLost);
  EXPECT_TRUE(watch_.values().empty());
  SetReceiveFolder("");
  fs::remove_all(name);
}

}  // namespace
