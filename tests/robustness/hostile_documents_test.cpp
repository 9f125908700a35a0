// Files a hostile device sends as web documents: only web documents open,
// each as one file URI that names exactly the stored file, and a flood of
// them starts the browser no more than once a second.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostile_fixture.h"
#include "platform/sys/browser.h"
#include "protocol/protocol.h"

namespace {

using peer::Block;
using peer::Frame;

constexpr uint32_t kWebDocumentKind = 1u << 20;

class DocumentsTest : public HostileTest {
 protected:
  void SetUp() override {
    HostileTest::SetUp();
    // The test browser appends its argument count and first argument.
    browser_ = base_folder_ + "/browser";
    log_ = base_folder_ + "/browser.log";
    std::ofstream(browser_) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log_ << "'\n";
    chmod(browser_.c_str(), 0700);
    SetBrowserCommand(browser_);
  }
  void TearDown() override {
    SetBrowserCommand("");
    HostileTest::TearDown();
  }
  bool Start() {
    // Without keep-alives: the test lets seconds pass without answering.
    return Open() &&
           Send(Frame(MsgSessionInfo, kSessionNoKeepAlive, peer::SessionInfo("Docs", u"")) +
                Frame(MsgControlList, 0,
                      peer::ControlList({Block{'F', kWebDocumentKind, 2, "", {{'Z', "Docs"}}}}))) &&
           Until([&] { return RowTexts().size() == 1; });
  }
  std::vector<std::string> Started() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool SendFile(const std::string& name) {
    return Send(Frame(MsgFiles, 0, peer::Files(2, {{name, "<html></html>"}})));
  }
  std::string browser_;
  std::string log_;
};

TEST_F(DocumentsTest, OnlyWebDocumentsOpenEachAsTheUriOfItsStoredFile) {
  struct Case {
    const char* name;
    bool opens;
  };
  const Case cases[] = {
      {"evil.desktop", false}, {"run.sh", false},     {"a.html.desktop", false},
      {"report.HTML", true},   {"a#b.html", true},    {"%2e%2e%2fx.html", true},
      {"--help.xhtml", true},  {"q?x=1 y.htm", true},
  };
  ASSERT_TRUE(Start());
  size_t opened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SendFile(c.name));
    ASSERT_TRUE(Until([&] { return std::filesystem::exists(receive_folder_ + "/" + c.name); }));
    Drive(1100);  // past the browser's interval
    if (c.opens) {
      ASSERT_TRUE(Until([&] { return Started().size() == opened + 1; }));
      ++opened;
      std::string stored = std::filesystem::absolute(receive_folder_ + "/" + c.name).string();
      EXPECT_EQ(Started().back(), "1|" + FileUri(stored));
    } else {
      Drive(300);
      EXPECT_EQ(Started().size(), opened);
    }
  }
  EXPECT_FALSE(Ended());
}

TEST_F(DocumentsTest, AFloodOfDocumentsStartsTheBrowserAtMostOnceASecond) {
  ASSERT_TRUE(Start());
  uint64_t begin = NowMs();
  std::string flood;
  for (int i = 0; i < 300; ++i) {
    flood += Frame(MsgFiles, 0,
                   peer::Files(2, {{"page" + std::to_string(i) + ".html", "x"},
                                   {"more" + std::to_string(i) + ".html", "y"}}));
  }
  ASSERT_TRUE(Send(flood));
  ASSERT_TRUE(
      Until([&] { return std::filesystem::exists(receive_folder_ + "/more299.html"); }, 20000));
  Drive(500);
  uint64_t seconds = (NowMs() - begin) / 1000;
  size_t started = Started().size();
  EXPECT_GE(started, 1u);
  EXPECT_LE(started, seconds + 1) << "in " << seconds << " s";
  EXPECT_FALSE(Ended());
  EXPECT_TRUE(IsConnected(session()));
}

}  // namespace
