// Shows the screen the toolkit paints and feeds it keys.
// The SDL2 presenter shows the screen's Canvas in a window scaled by a whole
// factor; the terminal presenter shows the same screens as text in a terminal
// (also over SSH); the headless driver (headless.h) runs the program without
// either, for tests and scripts. Only this folder includes SDL.
//
// Keys: Enter is the action key, Backspace is Back, Escape is the toolkit's
// Escape key (a dialog's cancel, else Back), F1 and F2 the left and right
// soft keys, the arrows navigate, 0-9, '*' and '#' are the phone keypad;
// other characters are typed into the focused edit field.
#pragma once

#include <string>
#include <vector>

#include "platform/gfx/canvas.h"
#include "platform/ui/ui.h"

struct PresenterOptions {
  int scale = 0;                     // SDL: whole-number enlargement; 0: the largest that fits
  std::string title = "Korvathene";  // SDL window title
  const Image* icon = nullptr;       // SDL window icon (pure green is transparent)
  // Terminal: the text shown for a list-view row picture (nullptr: "#N").
  const char* (*icon_text)(int picture) = nullptr;
};

// True when an SDL video display can be opened (a display server is there).
bool SdlDisplayAvailable();
// True when standard input and output are a terminal.
bool TerminalAvailable();

// Installs the presenter as the toolkit's host on the UI thread (after
// UiInit): from then on the loop shows the screen and reads keys through it.
// False when it cannot start (no display / no terminal). Remove it again
// (before UiShutdown) to close the window or restore the terminal.
bool InstallSdlPresenter(const PresenterOptions& options);
void RemoveSdlPresenter();
bool InstallTerminalPresenter(const PresenterOptions& options);
void RemoveTerminalPresenter();

// Brings the presenter's screen to the front, on the UI thread; nothing when
// that presenter is not installed. SDL raises and focuses the window; the
// terminal cannot be raised, so it repaints the whole screen (whatever wrote
// over it meanwhile is gone).
void RaiseSdlPresenter();
void RaiseTerminalPresenter();

// The SDL window: its size, where the handset screen lies in it (window
// coordinates, letterboxed: the largest size of the screen's proportions that
// fits, never stretched) and whether the key-hint bar under it is shown (F11).
struct SdlView {
  int window_width = 0;
  int window_height = 0;
  Rect screen;
  bool hints = false;
};
SdlView GetSdlView();
// Resizes the window as a user dragging its edge would; and reads back what
// the window shows (RGB, the window's pixels). For tests and screenshots.
void ResizeSdlWindow(int width, int height);
Image CaptureSdlWindow();
// The largest rectangle of inner_w:inner_h that fits outer, centred.
Rect LetterboxRect(int outer_w, int outer_h, int inner_w, int inner_h);
// The pixel height of the hint bar's font on this screen.
int HintFontPixels();

// Maps a key of the presenters' keyboard to the handset key code (-1 when
// the key is none of them): used by both presenters.
int HandsetKeyForChar(char32_t c);

// What bytes read from the terminal mean: a key, typed text, or quit (^C).
// ^A and ^D are the left and right soft keys. An escape sequence or UTF-8
// character cut off at the end stays in `pending` unless `flush` is set
// (then a lone Escape is the Escape key).
struct TerminalInput {
  int key = -1;
  std::u16string text;
  bool quit = false;
};
std::vector<TerminalInput> ParseTerminalInput(std::string& pending, bool flush);

// The terminal picture of a screen state: `width` × `height` characters
// (lines joined with '\n'), used by the terminal presenter and its tests.
struct ScreenState;
std::string TerminalPicture(const ScreenState& state, int width, int height,
                            const char* (*icon_text)(int picture));
// The same picture as lines of characters with a colour for some of them
// (a chart's cells): `colours[line]` is empty or holds one colour per
// character, kTerminalNoColour for the terminal's own; and a background for
// some lines (rows the device coloured).
constexpr Color kTerminalNoColour = 0xFFFFFFFFu;
struct TerminalScreen {
  std::vector<std::u32string> lines;
  std::vector<std::vector<Color>> colours;
  // One per line: a row's own background (kTerminalNoColour: none), shown
  // with its text black or white where the terminal has colour.
  std::vector<Color> backgrounds;
};
TerminalScreen BuildTerminalScreen(const ScreenState& state, int width, int height,
                                   const char* (*icon_text)(int picture));
