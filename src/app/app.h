// Applying the command line to the rest of the program, and choosing how the
// screen is shown.
#pragma once

#include <string>

#include "app/command_line.h"
#include "link/link.h"

// Sets the settings database, the locale, the code page, the receive folder
// and the browser, and lists the devices: the demo device (when `demo` is
// given), then those of the command line, then those of the device file
// (`device_file`; its bad lines are reported on standard error). 0, or
// kExitUsage with *error one line for a value that is refused (an unknown
// code page).
int ApplyCommandLine(const CommandLine& line, const DemoDevice* demo,
                     const std::string& device_file, std::string* error);

// Which row pictures show a toggle, for the web page: 1 on (a checked box,
// an open section), 0 off, -1 none.
int RowPictureToggle(int picture);
// Starts the web presenter when the command line asks for it and prints
// where to find it; false when it cannot start (said on standard error).
// `service`: SIGINT and SIGTERM end the program.
bool StartWebIfAsked(const CommandLine& line, bool service);

enum class PresenterKind { kWindow, kTerminal, kHeadless, kNone };

// Headless when asked; else a window when there is a display, else the
// terminal when standard input and output are one; else none.
PresenterKind ChoosePresenter(bool headless, bool has_display, bool has_terminal);
