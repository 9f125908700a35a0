// The terminal presenter driven through a pseudo-terminal, and the SDL
// presenter on SDL's dummy video driver: each runs a small list dialog.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "common/pty.h"
#include "platform/present/present.h"
#include "platform/ui/screen.h"
#include "resources/menus.h"

namespace {

constexpr int kList = 1002;

const DialogTemplate kDialog = {
    4243,
    100,
    100,
    u"Rows",
    {{kList, ItemKind::kListView, u"", {0, 0, 100, 100}, item_style::kListViewNoHeader}},
};

// A list of two rows; the action key asks whether to add a row after the
// selected one; Done ends with 7. `end_after_ms` > 0 ends it by a timer.
int RunListDialog(int end_after_ms) {
  Hwnd main = CreateWindow(nullptr);
  int result = RunDialog(
      kDialog, main, [end_after_ms](Hwnd h, uint32_t m, intptr_t w, intptr_t) -> intptr_t {
        DialogInputHook(h, m, w, 0);
        if (m == kMsgInit) {
          InitFullScreenDialog(h, kMenuDone);
          ListViewInsertColumn(h, kList, 0, 150);
          ListViewInsertRow(h, kList, 0, u"Alpha", -1, 1);
          ListViewInsertRow(h, kList, 1, u"Beta", -1, 2);
          ListViewSelect(h, kList, 0);
          SetFocus(h, kList);
          if (end_after_ms > 0) SetTimer(h, 9, uint32_t(end_after_ms));
        } else if (m == kMsgTimer && w == 9) {
          EndDialog(h, 9);
        } else if (m == kMsgCommand && w == kCommandAction) {
          int row = ListViewNextSelected(h, kList, 0);
          std::u16string text = u"Add after " + ListViewGetText(h, kList, row, 0) + u"?";
          if (MessageBox(h, text, u"Korvathene", MB_OKCANCEL) == IDOK) {
            ListViewInsertRow(h, kList, row + 1, u"Delta", -1, 3);
          }
        } else if (m == kMsgCommand && w == kCmdDone) {
          EndDialog(h, 7);
        }
        return 0;
      });
  DestroyWindow(main);
  return result;
}

// Reads from the terminal until `text` has appeared after `from`.
bool ReadUntil(int fd, std::string& seen, size_t from, const std::string& text) {
  return pty::ReadUntil(
      fd, [&](const char* bytes, size_t size) { seen.append(bytes, size); },
      [&] { return seen.find(text, from) != std::string::npos; });
}

TEST(TerminalPresenter, ShowsTheScreenAndTakesKeys) {
  int fd = -1;
  pid_t child = pty::StartInTerminal(
      24, 60, nullptr, [] { return RunListDialog(0); }, &fd);
  ASSERT_GE(child, 0);
  std::string seen;
  EXPECT_TRUE(ReadUntil(fd, seen, 0, "Alpha")) << seen;
  EXPECT_TRUE(ReadUntil(fd, seen, 0, "Done")) << seen;
  size_t mark = seen.size();
  ASSERT_EQ(write(fd, "\x1b[B\r", 4), 4);  // down, action
  EXPECT_TRUE(ReadUntil(fd, seen, mark, "Add after Beta?")) << seen.substr(mark);
  mark = seen.size();
  ASSERT_EQ(write(fd, "\r", 1), 1);  // OK
  EXPECT_TRUE(ReadUntil(fd, seen, mark, "Delta")) << seen.substr(mark);
  ASSERT_EQ(write(fd, "\x1bOP", 3), 3);  // F1: Done
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// A dialog whose second row counts the messages of a flood that never lets
// the queue run dry; Done ends it with 7.
int RunFloodDialog() {
  Hwnd main = CreateWindow(nullptr);
  int count = 0;
  int result = RunDialog(kDialog, main, [&count](Hwnd h, uint32_t m, intptr_t w, intptr_t) {
    DialogInputHook(h, m, w, 0);
    if (m == kMsgInit) {
      InitFullScreenDialog(h, kMenuDone);
      ListViewInsertColumn(h, kList, 0, 150);
      ListViewInsertRow(h, kList, 0, u"Alpha", -1, 1);
      ListViewInsertRow(h, kList, 1, u"Beta", -1, 2);
      SetFocus(h, kList);
      PostMessage(h, kMsgUser);
    } else if (m == kMsgUser) {
      std::string n = std::to_string(++count);
      ListViewSetText(h, kList, 1, 0, u"Beta " + std::u16string(n.begin(), n.end()));
      PostMessage(h, kMsgUser);
    } else if (m == kMsgCommand && w == kCmdDone) {
      EndDialog(h, 7);
    }
    return intptr_t{0};
  });
  DestroyWindow(main);
  return result;
}

// Under the flood the terminal shows the count going up by rewriting only
// the cells that changed, and the soft key still ends the dialog.
TEST(TerminalPresenter, RedrawsChangedCellsAndTakesKeysUnderAFlood) {
  int fd = -1;
  pid_t child = pty::StartInTerminal(24, 60, nullptr, RunFloodDialog, &fd);
  ASSERT_GE(child, 0);
  std::string seen;
  EXPECT_TRUE(ReadUntil(fd, seen, 0, "Done")) << seen;
  size_t mark = seen.size();
  EXPECT_TRUE(ReadUntil(fd, seen, mark, "00")) << seen.substr(mark);  // a count past 100
  std::string updates = seen.substr(mark);
  EXPECT_EQ(updates.find("\x1b[H"), std::string::npos);  // no whole-screen redraw
  EXPECT_EQ(updates.find("Alpha"), std::string::npos);   // the unchanged row is not sent
  ASSERT_EQ(write(fd, "\x1bOP", 3), 3);                  // F1: Done
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(SdlPresenter, RunsTheLoopOnTheDummyDisplay) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  UiInit({});
  PresenterOptions options;
  options.scale = 1;
  if (!InstallSdlPresenter(options)) {
    UiShutdown();
    GTEST_SKIP() << "SDL has no dummy video driver here";
  }
  RaiseSdlPresenter();  // a later copy asked before the first dialog
  EXPECT_EQ(RunListDialog(30), 9);
  RemoveSdlPresenter();
  RaiseSdlPresenter();  // once the window is gone: nothing
  UiShutdown();
}

}  // namespace
