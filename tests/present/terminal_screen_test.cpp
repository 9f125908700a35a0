// The terminal presenter end to end: a program with a wide table runs in a
// pseudo-terminal of 60 × 14 characters; what it writes is played into a
// small virtual terminal whose screen is compared with golden text.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/pty.h"
#include "platform/present/present.h"
#include "platform/sys/utf8.h"
#include "platform/ui/screen.h"
#include "resources/menus.h"

namespace {

constexpr int kTable = 1023;
constexpr int kCols = 60;
constexpr int kRows = 14;

const DialogTemplate kTableDialog = {
    4245, 201, 108, u"Temperatures", {{kTable, ItemKind::kListView, u"", {0, 0, 201, 108}, 0}}};

// Set in the child: the table writes a line on standard error once shown.
bool note_on_stderr = false;

int RunTable() {
  Hwnd main = CreateWindow(nullptr);
  int result = RunDialog(kTableDialog, main, [](Hwnd h, uint32_t m, intptr_t w, intptr_t) {
    if (m == kMsgTimer) {
      KillTimer(h, 1);
      fputs("korvathene: a note on standard error\n", stderr);
    } else if (m == kMsgInit) {
      if (note_on_stderr) SetTimer(h, 1, 200);
      InitFullScreenDialog(h, kMenuDone);
      const char16_t* headers[] = {u"Time", u"Inside", u"Outside", u"Bay 2", u"Bay 3", u"Bay 4"};
      for (int c = 0; c < 6; ++c) ListViewInsertColumn(h, kTable, c, 78, kAlignRight, headers[c]);
      for (int r = 0; r < 3; ++r) {
        ListViewInsertRow(h, kTable, r, u"10:0" + std::u16string(1, char16_t(u'0' + r)), -1, r);
        for (int c = 1; c < 6; ++c)
          ListViewSetText(h, kTable, r, c, std::u16string(1, char16_t(u'0' + c)) + u"1.5");
      }
      // A hostile cell: an escape that would clear the screen, a C1 code and
      // a right-to-left override.
      ListViewSetText(h, kTable, 2, 1,
                      u"\x1b[2J\x9d\x202e"
                      u"9");
      SetFocus(h, kTable);
    } else if (m == kMsgCommand && w == kCmdDone) {
      EndDialog(h, 5);
    }
    return intptr_t(0);
  });
  DestroyWindow(main);
  return result;
}

// Just enough of a terminal for the presenter: cursor home and positioning,
// erase to the end of the line and of the screen, a scrolling region, CR and
// LF (which scrolls at the region's foot), UTF-8 text; modes and colours are
// ignored.
struct VirtualTerminal {
  std::vector<std::u32string> cells =
      std::vector<std::u32string>(kRows, std::u32string(kCols, U' '));
  int row = 0, col = 0;
  int top = 0, bottom = kRows - 1;  // the scrolling region
  std::string pending;

  void Feed(const std::string& bytes) {
    pending += bytes;
    size_t i = 0;
    while (i < pending.size()) {
      const unsigned char c = static_cast<unsigned char>(pending[i]);
      if (c == 0x1B) {
        if (i + 1 >= pending.size()) break;
        if (pending[i + 1] != '[') {
          i += 2;
          continue;
        }
        size_t end = i + 2;
        while (end < pending.size() && !(pending[end] >= 0x40 && pending[end] <= 0x7E)) ++end;
        if (end >= pending.size()) break;
        Control(pending.substr(i + 2, end - i - 2), pending[end]);
        i = end + 1;
      } else if (c == '\r') {
        col = 0;
        ++i;
      } else if (c == '\n') {
        if (row == bottom) {
          cells.erase(cells.begin() + top);
          cells.insert(cells.begin() + bottom, std::u32string(kCols, U' '));
        } else {
          row = std::min(row + 1, kRows - 1);
        }
        ++i;
      } else {
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + n > pending.size()) break;
        std::u16string u16 = Utf8ToUtf16(pending.substr(i, n));
        size_t k = 0;
        Put(u16.empty() ? U'?' : NextCodePoint(u16, k));
        i += n;
      }
    }
    pending.erase(0, i);
  }
  void Put(char32_t ch) {
    if (col < kCols) cells[size_t(row)][size_t(col)] = ch;
    ++col;
  }
  void Control(const std::string& params, char final) {
    if (final == 'H') {
      int r = 1, c = 1;
      if (!params.empty()) sscanf(params.c_str(), "%d;%d", &r, &c);
      row = std::clamp(r - 1, 0, kRows - 1);
      col = std::clamp(c - 1, 0, kCols - 1);
    } else if (final == 'r') {
      int t = 1, b = kRows;
      if (!params.empty()) sscanf(params.c_str(), "%d;%d", &t, &b);
      top = std::clamp(t - 1, 0, kRows - 1);
      bottom = std::clamp(b - 1, top, kRows - 1);
      row = col = 0;
    } else if (final == 'K') {
      for (int x = col; x < kCols; ++x) cells[size_t(row)][size_t(x)] = U' ';
    } else if (final == 'J') {
      for (int x = col; x < kCols; ++x) cells[size_t(row)][size_t(x)] = U' ';
      for (int y = row + 1; y < kRows; ++y) cells[size_t(y)] = std::u32string(kCols, U' ');
    }
  }
  std::string Screen() const {
    std::string out;
    for (const std::u32string& line : cells) {
      std::u16string u16;
      for (char32_t ch : line) {
        if (ch >= 0x10000) {
          u16 += char16_t(0xD800 + ((ch - 0x10000) >> 10));
          u16 += char16_t(0xDC00 + ((ch - 0x10000) & 0x3FF));
        } else {
          u16 += char16_t(ch);
        }
      }
      out += Utf16ToUtf8(u16) + "\n";
    }
    return out;
  }
};

// Plays the terminal's output until the screen shows `text`.
bool PlayUntil(int fd, VirtualTerminal& vt, const std::string& text) {
  return pty::ReadUntil(
      fd, [&](const char* bytes, size_t size) { vt.Feed(std::string(bytes, size)); },
      [&] { return vt.Screen().find(text) != std::string::npos; });
}

TEST(TerminalScreen, WideTableWithHeaderScrollsSidewaysAndShowsNoControls) {
  int fd = -1;
  pid_t child = pty::StartInTerminal(kRows, kCols, "dumb", RunTable, &fd);
  ASSERT_GE(child, 0);
  VirtualTerminal vt;
  // The footer is the last line a frame writes: the whole frame is in.
  ASSERT_TRUE(PlayUntil(fd, vt, "Bay 3") && PlayUntil(fd, vt, "^C quit")) << vt.Screen();
  EXPECT_EQ(vt.Screen(),
            " Temperatures                                               \n"
            "------------------------------------------------------------\n"
            "   Time   Inside  Outside  Bay 2  Bay 3  Bay 4              \n"
            "  10:00     11.5     21.5   31.5   41.5   51.5              \n"
            "  10:01     11.5     21.5   31.5   41.5   51.5              \n"
            "  10:02  \xef\xbf\xbd[2J\xef\xbf\xbd\xef\xbf\xbd"
            "9     21.5   31.5   41.5   51.5              \n"
            "                                                            \n"
            "                                                            \n"
            "                                                            \n"
            "------------------------------------------------------------\n"
            " Done                                                       \n"
            " F1/^A F2/^D  ^C quit                                       \n"
            // Standard error is this terminal too: its lines are kept for it.
            "                                                            \n"
            "                                                            \n");
  ASSERT_EQ(write(fd, "\x1b[C\x1b[C", 6), 6);  // right, right: two columns on
  ASSERT_TRUE(PlayUntil(fd, vt, "< Outside")) << vt.Screen();
  EXPECT_TRUE(PlayUntil(fd, vt, "<    21.5   31.5   41.5   51.5")) << vt.Screen();
  ASSERT_EQ(write(fd, "\x1bOP", 3), 3);  // F1: Done
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

// A message on standard error, which shares the terminal, goes to the lines
// under the picture and moves none of it.
TEST(TerminalScreen, AMessageOnStandardErrorLeavesThePictureWhole) {
  int fd = -1;
  pid_t child = pty::StartInTerminal(
      kRows, kCols, "dumb",
      [] {
        note_on_stderr = true;
        return RunTable();
      },
      &fd);
  ASSERT_GE(child, 0);
  VirtualTerminal vt;
  ASSERT_TRUE(PlayUntil(fd, vt, "a note on standard error")) << vt.Screen();
  const std::string screen = vt.Screen();
  EXPECT_EQ(screen.substr(0, screen.find('\n')), " Temperatures" + std::string(47, ' '));
  EXPECT_NE(screen.find(" F1/^A F2/^D  ^C quit"), std::string::npos) << screen;
  EXPECT_LT(screen.find(" F1/^A F2/^D  ^C quit"), screen.find("korvathene: a note")) << screen;
  ASSERT_EQ(write(fd, "\x1bOP", 3), 3);  // F1: Done
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

// A panel-like list in a terminal with colours: a row the device coloured
// has its background (and white text on red), the selected row's whole text
// shows under the rows when its line cuts it, Backspace is Back and Escape
// the dialog's cancel.
constexpr int kBack = 2;
constexpr int kCancelled = 7;
int backs = 0;

int RunRows() {
  Hwnd main = CreateWindow(nullptr);
  int result = RunDialog(kTableDialog, main, [](Hwnd h, uint32_t m, intptr_t w, intptr_t) {
    if (m == kMsgInit) {
      InitFullScreenDialog(h, kMenuDoneCancel);
      SetEscapeCommand(h, kCmdCancel);
      SetKeyHints(h, {u"open", u"cancel", u"\u2191\u2193"});
      ListViewInsertColumn(h, kTable, 0, 150);
      ListViewSetFullTextLine(h, kTable, true);
      ListViewInsertRow(h, kTable, 0, u" Heater", -1, 0);
      ListViewSetRowColor(h, kTable, 0, 0xFF0000);
      ListViewInsertRow(h, kTable, 1,
                        u" Harvest due 12 March 2024 at 06:00 in bay three, then bay four "
                        u"and the long row ends here",
                        -1, 1);
      ListViewSelect(h, kTable, 0);
      SetFocus(h, kTable);
    } else if (m == kMsgCommand && w == kCommandBack) {
      ++backs;
    } else if (m == kMsgCommand && w == kCmdCancel) {
      EndDialog(h, backs == 1 ? kCancelled : kBack);
    }
    return intptr_t(0);
  });
  DestroyWindow(main);
  return result;
}

TEST(TerminalScreen, RowColoursFullTextAndEscapeInAColourTerminal) {
  int fd = -1;
  pid_t child = pty::StartInTerminal(kRows, kCols, "xterm-256color", RunRows, &fd);
  ASSERT_GE(child, 0);
  VirtualTerminal vt;
  std::string bytes;
  auto play = [&](const std::string& text) {
    return pty::ReadUntil(
        fd,
        [&](const char* data, size_t size) {
          bytes.append(data, size);
          vt.Feed(std::string(data, size));
        },
        [&] { return vt.Screen().find(text) != std::string::npos; });
  };
  ASSERT_TRUE(play("^C quit")) << vt.Screen();
  EXPECT_NE(vt.Screen().find("Enter open  Esc cancel"), std::string::npos) << vt.Screen();
  // Red behind the Heater row, its text white.
  EXPECT_NE(bytes.find("\x1b[48;5;196m\x1b[38;5;231m"), std::string::npos);
  ASSERT_EQ(write(fd, "\x1b[B", 3), 3);  // down to the long row
  ASSERT_TRUE(play("ends here")) << vt.Screen();
  EXPECT_NE(vt.Screen().find("  Harvest due 12 March 2024"), std::string::npos) << vt.Screen();
  ASSERT_EQ(write(fd, "\x7f", 1), 1);  // Backspace: Back
  ASSERT_EQ(write(fd, "\x1b", 1), 1);  // a lone Escape: Cancel
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kCancelled);
}

}  // namespace
