// Start-up, the main window and shutdown.
#include <atomic>

#include "shell/shell.h"

namespace {

// Atomic: the single-instance helper thread reads it to post its request.
std::atomic<Hwnd> main_window{kNoWindow};
const Font* main_font = nullptr;

}  // namespace

Hwnd GetMainWindow() {
  return main_window;
}

const Font* GetMainFont() {
  return main_font;
}

int GetScreenWidth() {
  return GetUiConfig().width;
}
