// The SDL presenter in a real X server (Xvfb, started here on a free display
// number): the window letterboxes the screen when resized, F11 hides the hint
// bar, and mouse events reach the toolkit at the screen's pixels.
#include <SDL2/SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/present/present.h"
#include "platform/ui/screen.h"
#include "resources/menus.h"

namespace {

constexpr int kList = 1002;

const DialogTemplate kDialog = {
    4244,
    201,
    108,
    u"Rows",
    {{kList, ItemKind::kListView, u"", {0, 0, 201, 108}, item_style::kListViewNoHeader}},
};

// An X server of our own for the test's lifetime. Xvfb picks a free display
// number itself and writes it to a pipe (-displayfd), so that tests that
// start one each at the same time never share or race for a number.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return;
    }
    // The number arrives once the server listens (up to 10 s on a loaded machine).
    std::string number;
    pollfd wait = {fds[0], POLLIN, 0};
    while (poll(&wait, 1, 10000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      return;
    }
    pid_ = pid;
    display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

void PushClick(int wx, int wy, int clicks) {
  SDL_Event event;
  SDL_zero(event);
  event.type = SDL_MOUSEBUTTONDOWN;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = SDL_PRESSED;
  event.button.clicks = static_cast<Uint8>(clicks);
  event.button.x = wx;
  event.button.y = wy;
  SDL_PushEvent(&event);
}

void PushKey(SDL_Keycode sym) {
  SDL_Event event;
  SDL_zero(event);
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = sym;
  SDL_PushEvent(&event);
}

// Window coordinates of a screen pixel.
int WindowX(const SdlView& v, int x) {
  return v.screen.left + x * RectWidth(v.screen) / GetUiConfig().width;
}
int WindowY(const SdlView& v, int y) {
  return v.screen.top + y * RectHeight(v.screen) / GetUiConfig().height;
}

bool Near(double a, double b, double tolerance) {
  return a > b - tolerance && a < b + tolerance;
}

// The window checks, each given the main window of a toolkit shown through
// the SDL presenter.
void ResizeAndClick(Hwnd main) {
  int commands = 0;
  Hwnd dialog = CreateDialog(kDialog, main, [&commands](Hwnd h, uint32_t m, intptr_t w, intptr_t) {
    if (m == kMsgInit) {
      InitFullScreenDialog(h, kMenuDone);
      ListViewInsertColumn(h, kList, 0, 150);
      for (int i = 0; i < 20; ++i) ListViewInsertRow(h, kList, i, u"Row", -1, i);
      ListViewSelect(h, kList, 0);
      SetFocus(h, kList);
    } else if (m == kMsgCommand && w == kCommandAction) {
      ++commands;
    } else if (m == kMsgCommand && w == kCmdDone) {
      commands += 100;
    }
    return intptr_t(0);
  });
  ASSERT_NE(dialog, kNoWindow);
  RunLoopUntil([] { return false; }, 100);
  SdlView v = GetSdlView();
  EXPECT_EQ(v.window_width, 176 * 2);  // --scale sets the first size
  EXPECT_TRUE(v.hints);
  EXPECT_EQ(RectWidth(v.screen), 352);
  EXPECT_EQ(RectHeight(v.screen), 440);

  // Wide and low: bars left and right, proportions kept.
  ResizeSdlWindow(900, 400);
  ASSERT_TRUE(RunLoopUntil([] { return GetSdlView().window_width == 900; }, 3000));
  v = GetSdlView();
  EXPECT_TRUE(Near(double(RectWidth(v.screen)) / RectHeight(v.screen), 176.0 / 220.0, 0.02));
  EXPECT_GT(v.screen.left, 100);
  EXPECT_EQ(v.screen.left + v.screen.right, 900);  // centred
  const Image shot = CaptureSdlWindow();
  ASSERT_EQ(shot.width, 900);
  EXPECT_EQ(GetPixel(shot, 5, 200), kBlack);  // the bar
  EXPECT_EQ(GetPixel(shot, 450, (v.screen.top + v.screen.bottom) / 2 + 20) != kBlack, true);

  // A click on row 3 selects it; a click on it again acts.
  const int row_h = ListViewRowHeight();
  const int y3 = 20 + 3 * row_h + row_h / 2;  // below the 20-pixel caption
  PushClick(WindowX(v, 60), WindowY(v, y3), 1);
  ASSERT_TRUE(RunLoopUntil([&] { return ListViewNextSelected(dialog, kList) == 3; }, 3000));
  EXPECT_EQ(commands, 0);
  PushClick(WindowX(v, 60), WindowY(v, y3), 2);
  ASSERT_TRUE(RunLoopUntil([&] { return commands == 1; }, 3000));

  // A click on the hint "F1 Done" is the left soft key.
  PushClick(WindowX(v, 20), v.screen.bottom + 4, 1);
  ASSERT_TRUE(RunLoopUntil([&] { return commands == 101; }, 3000));

  // F11 hides the hint bar: the screen alone fills the height.
  const int with_hints = RectHeight(v.screen);
  PushKey(SDLK_F11);
  ASSERT_TRUE(RunLoopUntil([] { return !GetSdlView().hints; }, 3000));
  v = GetSdlView();
  EXPECT_GT(RectHeight(v.screen), with_hints);
  EXPECT_TRUE(Near(double(RectWidth(v.screen)) / RectHeight(v.screen), 176.0 / 220.0, 0.02));
}

// The window checks in the SDL presenter, in a child process on an X server
// of their own: the X libraries SDL loads keep a few allocations of their
// own until the process ends, which a leak check at exit would count; the
// child leaves with _exit and reports by its status.
void InWindow(void (*checks)(Hwnd main), const UiConfig& config, int scale) {
  setenv("SDL_VIDEODRIVER", "x11", 1);
  UiInit(config);
  PresenterOptions options;
  options.scale = scale;
  ASSERT_TRUE(InstallSdlPresenter(options));
  Hwnd main = CreateWindow(nullptr);
  checks(main);
  DestroyWindow(main);
  RemoveSdlPresenter();
  UiShutdown();
}

void RunWindowChecks(void (*checks)(Hwnd main), const UiConfig& config = {}, int scale = 2) {
  Xvfb x;
  if (!x.running()) GTEST_SKIP() << "Xvfb cannot start here";
  setenv("DISPLAY", x.display().c_str(), 1);
  fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InWindow(checks, config, scale);
    fflush(stdout);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the window checks failed (see above)";
}

TEST(SdlWindow, ResizeLetterboxesAndTheMouseFollows) {
  RunWindowChecks(ResizeAndClick);
}

void PushWheel(int notches) {
  SDL_Event event;
  SDL_zero(event);
  event.type = SDL_MOUSEWHEEL;
  event.wheel.y = notches;
  SDL_PushEvent(&event);
}

const DialogTemplate kEditorLike = {
    4246,
    201,
    108,
    u"Lights",
    {{kList, ItemKind::kListView, u"", {0, 0, 201, 60}, item_style::kListViewNoHeader},
     {11, ItemKind::kEdit, u"", {4, 70, 40, 12}, item_style::kBorder},
     {12,
      ItemKind::kUpDown,
      u"",
      {46, 70, 14, 12},
      item_style::kUpDownHorizontal | item_style::kUpDownAutoBuddy | item_style::kUpDownWrap |
          item_style::kUpDownSetBuddyInt}},
};

// The habits of a desktop in the window: a double click on a row that opens
// a dialog acts once; the wheel steps the spinner under the pointer; Escape
// and Backspace are different keys; a coloured row and the selected row's
// whole text are painted; the hint bar names the keys that act.
void WindowHabits(Hwnd main) {
  int opened = 0, inner_actions = 0, backs = 0, cancels = 0;
  Hwnd dialog =
      CreateDialog(kEditorLike, main, [&](Hwnd h, uint32_t m, intptr_t w, intptr_t) -> intptr_t {
        if (m == kMsgInit) {
          InitFullScreenDialog(h, kMenuDoneCancel);
          SetEscapeCommand(h, kCmdCancel);
          SetKeyHints(h, {u"open", u"cancel", {}});
          ListViewInsertColumn(h, kList, 0, 150);
          ListViewSetFullTextLine(h, kList, true);
          ListViewInsertRow(h, kList, 0, u" Heater", -1, 0);
          ListViewSetRowColor(h, kList, 0, 0xFF0000);
          ListViewInsertRow(h, kList, 1, u" Harvest due 12 March 2024 at 06:00 in bay three", -1,
                            1);
          ListViewSelect(h, kList, 1);
          UpDownSetRange(h, 12, 0, 23);
          UpDownSetPos(h, 12, 6);
          SetItemText(h, 11, u"6");
          SetFocus(h, kList);
        } else if (m == kMsgCommand && w == kCommandAction) {
          ++opened;
          RunDialog(kDialog, main, [&](Hwnd d, uint32_t dm, intptr_t dw, intptr_t) -> intptr_t {
            if (dm == kMsgInit) {
              InitFullScreenDialog(d, kMenuDone);
              ListViewInsertColumn(d, kList, 0, 150);
              ListViewInsertRow(d, kList, 0, u"Row", -1, 0);
              ListViewSelect(d, kList, 0);
              SetFocus(d, kList);
            } else if (dm == kMsgCommand && dw == kCommandAction) {
              ++inner_actions;
            } else if (dm == kMsgCommand && dw == kCmdDone) {
              EndDialog(d, 0);
            }
            return 0;
          });
        } else if (m == kMsgCommand && w == kCommandBack) {
          ++backs;
        } else if (m == kMsgCommand && w == kCmdCancel) {
          ++cancels;
        }
        return 0;
      });
  ASSERT_NE(dialog, kNoWindow);
  RunLoopUntil([] { return false; }, 100);
  SdlView v = GetSdlView();
  const int row_h = ListViewRowHeight();

  // Painted: red behind the Heater row, the long row's whole text under the
  // rows; the hint bar's second line names Enter and Esc.
  const Image shot = CaptureSdlWindow();
  EXPECT_EQ(GetPixel(shot, WindowX(v, 120), WindowY(v, 20 + row_h / 2)), 0xFF0000u);
  const Rect list = GetScreenState().items[0].rect;
  EXPECT_EQ(ListViewFullText(dialog, kList), u" Harvest due 12 March 2024 at 06:00 in bay three");
  int ink = 0;
  for (int y = list.bottom - 30; y < list.bottom; ++y)
    for (int x = 2; x < 170; ++x) ink += GetPixel(shot, WindowX(v, x), WindowY(v, y)) != kWhite;
  EXPECT_GT(ink, 10);
  EXPECT_EQ(GetScreenState().key_hints, u"Enter open  Esc cancel");

  // A double click on the selected row opens the other dialog once; its
  // second click does not reach it (F1 then closes it: the other dialog's
  // loop runs inside the first click's action).
  PushClick(WindowX(v, 60), WindowY(v, 20 + row_h + row_h / 2), 1);
  PushClick(WindowX(v, 60), WindowY(v, 20 + row_h + row_h / 2), 2);
  PushKey(SDLK_F1);
  ASSERT_TRUE(RunLoopUntil([&] { return opened == 1 && GetTopWindow() == dialog; }, 3000));
  EXPECT_EQ(inner_actions, 0);

  // The wheel over the spinner's field: up steps it larger.
  const Rect field = GetScreenState().items[1].rect;
  SDL_WarpMouseInWindow(nullptr, WindowX(v, (field.left + field.right) / 2),
                        WindowY(v, (field.top + field.bottom) / 2));
  RunLoopUntil([] { return false; }, 100);
  PushWheel(1);
  ASSERT_TRUE(RunLoopUntil([&] { return UpDownGetPos(dialog, 12) == 7; }, 3000));
  EXPECT_EQ(GetFocusedItem(dialog), 11);

  // Backspace is Back, Escape the dialog's cancel.
  PushKey(SDLK_BACKSPACE);
  PushKey(SDLK_ESCAPE);
  ASSERT_TRUE(RunLoopUntil([&] { return cancels == 1; }, 3000));
  EXPECT_EQ(backs, 1);
}

TEST(SdlWindow, DesktopHabitsInTheWindow) {
  RunWindowChecks(WindowHabits);
}

// Without --scale (the options' default) a large screen opens at the largest
// whole factor that fits the display (1024x768 here), never taller than it.
void FitsTheDisplay(Hwnd) {
  RunLoopUntil([] { return false; }, 100);
  const SdlView v = GetSdlView();
  EXPECT_EQ(v.window_width, 480);
  EXPECT_LE(v.window_height, 768);
}

TEST(SdlWindow, AFirstWindowFitsTheDisplay) {
  UiConfig config;
  config.width = 480;
  config.height = 640;
  RunWindowChecks(FitsTheDisplay, config, PresenterOptions{}.scale);
}

TEST(SdlWindow, LetterboxKeepsProportions) {
  struct Case {
    int ow, oh, iw, ih;
    Rect expected;
  };
  const Case cases[] = {
      {352, 440, 176, 220, {0, 0, 352, 440}},  // exact
      {900, 400, 176, 220, {290, 0, 610, 400}},
      {176, 1000, 176, 220, {0, 390, 176, 610}},
      {0, 100, 176, 220, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Rect r = LetterboxRect(c.ow, c.oh, c.iw, c.ih);
    EXPECT_EQ(r.left, c.expected.left) << c.ow << "x" << c.oh;
    EXPECT_EQ(r.top, c.expected.top) << c.ow << "x" << c.oh;
    EXPECT_EQ(r.right, c.expected.right) << c.ow << "x" << c.oh;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.ow << "x" << c.oh;
  }
}

}  // namespace
