// The main window services.
#include "services/ui_services.h"

#include <atomic>

namespace {
// Atomic: the single-instance helper thread reads the main window to post to it.
std::atomic<Hwnd> g_main_window{kNoWindow};
const Font* g_main_font = nullptr;
int g_screen_width = 0;
Hwnd g_panel_parent = kNoWindow;
AboutBoxRunner g_about_runner = nullptr;
}  // namespace

Hwnd GetMainWindow() {
  return g_main_window.load();
}
void SetMainWindow(Hwnd window) {
  g_main_window = window;
}

const Font* GetMainFont() {
  return g_main_font;
}
void SetMainFont(const Font* font) {
  g_main_font = font;
}

int GetScreenWidth() {
  return g_screen_width > 0 ? g_screen_width : GetUiConfig().width;
}
void SetScreenWidth(int width) {
  g_screen_width = width;
}

Hwnd GetPanelParent() {
  return g_panel_parent;
}
void SetPanelParent(Hwnd window) {
  g_panel_parent = window;
}

void RunAboutBox(const std::u16string& title, const std::u16string& licence) {
  if (g_about_runner) g_about_runner(title, licence);
}
void SetAboutBoxRunner(AboutBoxRunner runner) {
  g_about_runner = runner;
}
