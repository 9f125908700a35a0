// User-visible texts of the shell: start-up, device selection, About box and
// the command line.
#pragma once

#include "resources/texts_ui.h"

// Captions and names.
inline constexpr char16_t kTextMainWindowClass[] = u"KvtApp";
inline constexpr char kSingleInstanceName[] = "KvtApp";
inline constexpr char16_t kTextDevicesCaption[] = u"Devices in range";
inline constexpr char16_t kTextDemoDevice[] = u"Korvathene Demo";

// Message boxes.
inline constexpr char16_t kTextSocketsFailed[] = u"Error in WSAStartup";
inline constexpr char16_t kTextBluetoothFailed[] =
    u"Bluetooth can't be activated.  Check the radio is switched on and no other programs are "
    u"using Bluetooth.";
inline constexpr char16_t kTextNoDevices[] =
    u"No compatible devices found.  Check the Bluetooth radio is switched on.";

// About box.
inline constexpr char16_t kTextAboutCaption[] = u"About Korvathene...";
inline constexpr char16_t kTextAboutFor[] = u"Korvathene for";
inline constexpr char16_t kTextAboutPlatform[] = u"Smartphone 3.0";
inline constexpr char16_t kTextAboutCompiled[] = u"Compiled:";
inline constexpr char16_t kTextAboutLicence[] = u"Server License ID:";
inline constexpr char16_t kTextUnlicensed[] = u"Unlicensed";

// Command line.
inline constexpr char kTextUsage[] =
    "Usage: korvathene [OPTION]...\n"
    "Operate a remote device through the control panel it describes.\n"
    "\n"
    "  --demo                 list the built-in demo device\n"
    "  --device NAME=ADDRESS  list a device (repeatable); ADDRESS is tcp:HOST:PORT,\n"
    "                         serial:/dev/ttyX[@BAUD] or bt:AA:BB:CC:DD:EE:FF\n"
    "  --screen WxH           screen size in pixels (default 176x220); text, rows and\n"
    "                         bars grow with it unless --dpi says otherwise\n"
    "  --dpi N                size of text, rows and bars (72 to 480); 96 is the\n"
    "                         handset's, so a larger screen shows more text\n"
    "  --scale N              first window size in screen pixels (1 to 8; default: the\n"
    "                         largest that fits the display); the window can be\n"
    "                         resized and keeps the screen's proportions\n"
    "  --settings FILE        device settings database\n"
    "                         (default ~/.config/korvathene/settings.db)\n"
    "  --receive-dir DIR      folder for received files (default ~/Downloads/Korvathene)\n"
    "  --replace-files        a received file replaces one of the same name (default:\n"
    "                         both are kept, the new one as NAME (2).EXT)\n"
    "  --codepage NAME        code page of 8-bit texts (default windows-1252)\n"
    "  --locale NAME          locale of month and day names (default: the system's)\n"
    "  --browser PROGRAM      program that opens web documents (default xdg-open)\n"
    "  --headless             run without a window or terminal screen (needs --script,\n"
    "                         or --web to run as a service)\n"
    "  --script FILE          run a key script headless, printing each screenshot\n"
    "  --screenshot FILE      with --script: save the last screen as PNG\n"
    "  --web [ADDRESS:]PORT   also serve the screens to browsers (default address\n"
    "                         127.0.0.1; any other address needs the token printed\n"
    "                         at start)\n"
    "  --web-token-file FILE  the token browsers must give, read from FILE\n"
    "  --web-cert FILE        with --web-key: serve HTTPS with this certificate (PEM)\n"
    "  --web-key FILE         the certificate's private key (PEM)\n"
    "  --version              show the version and build date and exit\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Devices are also read from ~/.config/korvathene/devices, one NAME=ADDRESS a line.\n"
    "\n"
    "Keys (window and terminal):\n"
    "  F1, F2                 left and right soft key (terminal also ^A, ^D)\n"
    "  Enter                  action: open, toggle or confirm; Done in an editor\n"
    "  Esc                    cancel an editor or settings dialog; elsewhere back\n"
    "  Backspace              back: delete before the caret, or close the dialog\n"
    "  arrows                 move and step; left and right scroll a wide table\n"
    "  0-9 * #                the phone keypad: fast keys and digits\n"
    "  F11                    window: show or hide the key-hint bar\n"
    "  ^C                     terminal: quit\n"
    "Mouse (window): a click selects a row, a second click or a double click opens\n"
    "it; clicks work on soft keys, menu entries, fields and arrows; a click into a\n"
    "field selects its text, the next places the caret; the wheel scrolls lists,\n"
    "tables, menus and long texts, and steps the spinner under it.\n";
inline constexpr char kTextVersionLine[] = "korvathene %s (built %s)\n";
inline constexpr char kTextUnknownLocale[] =
    "korvathene: --locale '%s': unknown; month and day names follow the default locale\n";
inline constexpr char kTextBroughtRunningCopyForward[] =
    "korvathene: already running; the running copy was brought forward\n";
inline constexpr char kTextHandedToRunningCopy[] =
    "korvathene: already running; the running copy was brought forward and lists the %d "
    "device(s) given here\n";
inline constexpr char kTextTryHelp[] = " (try 'korvathene --help')";
