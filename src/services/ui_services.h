// The main window services every full-screen dialog relies on: the main
// window (owner of every full-screen dialog), the main font, the screen width
// the lists' columns derive from, the window beneath the panel whose caption
// follows the open dialog, and the About box. The shell sets them; editors,
// table, charts and the panel read them. They are the user interface's, one
// for the process. UI thread, except GetMainWindow.
#pragma once

#include <string>

#include "platform/gfx/font.h"
#include "platform/ui/ui.h"

// kNoWindow before start-up and after shutdown. Safe from any thread.
Hwnd GetMainWindow();
void SetMainWindow(Hwnd window);
// The font of every list view and value field; null outside the main
// window's lifetime.
const Font* GetMainFont();
void SetMainFont(const Font* font);
// The width in pixels of the device selection dialog's client area, recorded
// when that dialog opens; before that, the screen width of the toolkit.
int GetScreenWidth();
void SetScreenWidth(int width);
// The window beneath the control panel (the device selection dialog), or
// kNoWindow; set by the panel while it runs.
Hwnd GetPanelParent();
void SetPanelParent(Hwnd window);

// Runs the About box modally over the main window with the panel title and
// the server licence text of the session it is opened for (none over the
// device list); clears the open-dialog slot when it closes. The shell
// installs the runner at start-up.
using AboutBoxRunner = void (*)(const std::u16string& title, const std::u16string& licence);
void RunAboutBox(const std::u16string& title, const std::u16string& licence);
void SetAboutBoxRunner(AboutBoxRunner runner);
