// The program's start-up and shutdown, its main window, the device selection
// dialog and the About box (source unit korvathene22). Everything here runs
// on the user-interface thread, except the request of a later copy to come
// forward, which arrives on a helper thread and is posted.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gfx/font.h"
#include "platform/ui/ui.h"

// The About box (installed as the session services' About-box runner) with
// a panel title and a server licence text (empty: "Unlicensed").
void RunShellAboutBox(const std::u16string& title, const std::u16string& licence);

// The program from the single-instance check to the shutdown, on the UI
// thread (UiInit done). Returns the exit code.
struct ShellConfig {
  bool single_instance = true;  // false: skip the check (headless scripts and tests)
  std::string instance_folder;  // where the single-instance lock lives; empty: runtime folder
  int instance_retry_ms = 500;  // wait before looking for a silent running copy again
  // Devices ("NAME=ADDRESS", one a line) a later copy hands to the running
  // one, which adds them to its device list.
  std::string handed_devices;
  // Brings the program's screen to the front when a later copy asks (the
  // presenter's window); called on the UI thread.
  void (*bring_forward)() = nullptr;
  // Receives the line that says why the program could not start (standard
  // error when null), for a caller that shows it once its screen is gone.
  std::string* problem = nullptr;
};
// Exit code when no private folder for the single-instance lock can be had.
constexpr int kExitNoInstanceFolder = 1;
int RunShell(const ShellConfig& config);
// For a copy that has no screen of its own: when another copy runs, asks it to
// come forward with the handed devices (and says so) and returns true; false
// when no other copy answers.
bool HandOverToRunningCopy(const ShellConfig& config);

// The main window's procedure pieces, for tests that run them without the
// single-instance check: creation (soft-key bar 108, main font, timer 1).
// kNoWindow when the soft-key bar cannot be made.
Hwnd CreateMainWindow();
// The device inquiry and selection: the inquiry, then dialog 107 modally;
// when it ends the main window gets command 106 (which ends the program). A
// failed inquiry shows the Bluetooth message and quits.
void RunDeviceSelection(Hwnd main_window);
// New devices were handed over: the device list takes them in as soon as it
// is on top with no box over it, its selection staying on its device.
void ShowHandedDevices();
