// The headless driver and scripts against a small program: a list dialog
// whose action key asks a question in a message box.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/headless.h"
#include "platform/gfx/png.h"
#include "platform/present/headless.h"
#include "resources/menus.h"

namespace {

constexpr int kList = 1002;

const DialogTemplate kListDialog = {
    4242,
    100,
    100,
    u"Rows",
    {{kList,
      ItemKind::kListView,
      u"",
      {0, 0, 100, 100},
      item_style::kListViewNoHeader | item_style::kListViewSingleSel}},
};

intptr_t ListProc(Hwnd h, uint32_t m, intptr_t w, intptr_t) {
  DialogInputHook(h, m, w, 0);
  if (m == kMsgInit) {
    InitFullScreenDialog(h, kMenuDone);
    SetWindowText(h, u"Rows");
    ListViewInsertColumn(h, kList, 0, 150);
    const char16_t* names[] = {u"Alpha", u"Beta", u"Gamma"};
    for (int i = 0; i < 3; ++i) ListViewInsertRow(h, kList, i, names[i], -1, 100 + i);
    ListViewSelect(h, kList, 0);
    SetTimer(h, 1, 1);
  } else if (m == kMsgTimer && w == 1) {
    KillTimer(h, 1);
    SetFocus(h, kList);
  } else if (m == kMsgCommand && w == kCommandAction) {
    int row = ListViewNextSelected(h, kList, 0);
    std::u16string text = u"Add after " + ListViewGetText(h, kList, row, 0) + u"?";
    if (MessageBox(h, text, u"Korvathene", MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
      ListViewInsertRow(h, kList, row + 1, u"Delta", -1, 200);
    }
  } else if (m == kMsgCommand && (w == kCmdDone || w == kCommandBack)) {
    EndDialog(h, 7);
  }
  return 0;
}

int ListProgram() {
  Hwnd main = CreateWindow(nullptr);
  SetWindowText(main, u"Korvathene");
  int result = RunDialog(kListDialog, main, ListProc);
  DestroyWindow(main);
  return result;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(HeadlessProgram, KeysConditionsAndAnswers) {
  HeadlessProgram p(ListProgram);
  ASSERT_TRUE(p.Until("dialog 4242"));
  EXPECT_TRUE(p.Until("rows 3"));
  EXPECT_TRUE(p.Holds("row 0 \"Alpha\""));
  EXPECT_FALSE(p.Holds("message \"Beta\""));
  p.Keys("down action");
  ASSERT_TRUE(p.Until("message \"after Beta\""));
  ScreenState s = p.Screen();
  ASSERT_EQ(s.message_boxes.size(), 1u);
  EXPECT_EQ(s.message_boxes[0].caption, u"Korvathene");
  EXPECT_TRUE(p.Answer(false));
  EXPECT_TRUE(p.Screen().message_boxes.empty());
  EXPECT_EQ(RowCount(p.Screen()), 3);
  p.Key("action");
  EXPECT_TRUE(p.Answer(true));
  EXPECT_TRUE(p.Until("row 2 \"Delta\""));
  EXPECT_FALSE(p.Answer(true));  // none open
  p.Key("soft1");
  EXPECT_TRUE(p.Ended());
  EXPECT_EQ(p.Stop(), 7);
}

TEST(HeadlessScript, RunsThroughWithScreenshotAndDump) {
  // Named by process: other test runs on the machine use the same folder.
  const std::string base = testing::TempDir() + "headless_rows_" + std::to_string(getpid());
  std::string png = base + ".png";
  std::string json = base + ".json";
  std::string script =
      "# choose Beta, add a row after it\n"
      "until dialog 4242\n"
      "key down\n"
      "key action\n"
      "until message \"Beta\" within 1000\n"
      "answer ok\n"
      "until rows 4\n"
      "until row 2 \"Delta\"\n"
      "wait 100\n"
      "screenshot " +
      png +
      "\n"
      "dump " +
      json + "\n";
  std::string failure;
  EXPECT_EQ(RunHeadlessScriptText(script, "rows.txt", HeadlessTestConfig(), ListProgram, failure),
            0)
      << failure;
  Image shot;
  ASSERT_EQ(ReadPng(png, shot), 0);
  EXPECT_EQ(shot.width, 176);
  EXPECT_EQ(shot.height, 220);
  std::string dump = ReadFile(json);
  EXPECT_NE(dump.find("\"dialog\":4242"), std::string::npos) << dump;
  EXPECT_NE(dump.find("{\"icon\":-1,\"text\":\"Delta\",\"label\":\"\",\"color\":null,\"data\":200"),
            std::string::npos)
      << dump;
  std::remove(png.c_str());
  std::remove(json.c_str());
}

TEST(HeadlessScript, FailureNamesCommandLineAndWhatWasSeen) {
  struct Case {
    const char* script;
    const char* failure;
  };
  const Case cases[] = {
      {"until dialog 4242\n\n  until rows 9 within 100  # too many\n",
       "t.txt:3: until rows 9 within 100: saw rows 3"},
      {"until row 1 \"Gamma\" within 50\n",
       "t.txt:1: until row 1 \"Gamma\" within 50: saw row 1 \"Beta\""},
      {"until caption \"Settings\" within 50\n",
       "t.txt:1: until caption \"Settings\" within 50: saw caption \"Rows\""},
      {"answer ok\n", "t.txt:1: answer ok: no message box"},
      {"key back\nkey down\n", "t.txt:2: key down: the program has ended"},
      {"key back\ndump x.json\n", "t.txt:2: dump x.json: the program has ended"},
      {"screenshot /nonexistent/dir/x.png\n",
       "t.txt:1: screenshot /nonexistent/dir/x.png: cannot write /nonexistent/dir/x.png"},
      {"wait 10\nkey enter\n", "t.txt:2: key enter: unknown key 'enter'"},
  };
  for (const Case& c : cases) {
    std::string failure;
    EXPECT_EQ(RunHeadlessScriptText(c.script, "t.txt", HeadlessTestConfig(), ListProgram, failure),
              1)
        << c.script;
    EXPECT_EQ(failure, c.failure) << c.script;
  }
  std::string failure;
  EXPECT_EQ(
      RunHeadlessScript("/nonexistent/script.txt", HeadlessTestConfig(), ListProgram, failure), 1);
  EXPECT_EQ(failure, "/nonexistent/script.txt:0: cannot read the script");
}

}  // namespace
