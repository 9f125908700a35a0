// The korvathene program: its command line, the choice of presenter and the
// wiring of the settings the command line gives.
#pragma once

#include <string>
#include <vector>

#include "link/device_file.h"

constexpr int kDefaultScreenWidth = 176;
constexpr int kDefaultScreenHeight = 220;
constexpr int kMinScreenSide = 96;
constexpr int kMaxScreenSide = 4096;
constexpr int kMaxScale = 8;
constexpr int kMinDpi = 72;
constexpr int kMaxDpi = 480;
constexpr int kExitUsage = 2;

struct CommandLine {
  bool demo = false;
  std::vector<NamedDevice> devices;
  std::vector<std::string> device_specs;  // the --device values as given
  int screen_width = kDefaultScreenWidth;
  int screen_height = kDefaultScreenHeight;
  int scale = 0;  // 0: the presenter's choice
  int dpi = 0;    // 0: grows with the screen (ScreenDpi)
  std::string settings_path;
  std::string receive_dir;
  bool replace_files = false;  // a received file replaces one of its name
  std::string codepage;
  std::string locale;
  std::string browser;
  bool headless = false;  // also set by --script
  std::string script;
  std::string screenshot;
  bool web = false;  // --web given
  std::string web_address;
  int web_port = 0;
  std::string web_token_file;
  std::string web_cert;
  std::string web_key;
  bool help = false;
  bool version = false;
};

// Options take their value as the next argument or after '='. 0, or
// kExitUsage with *error one line naming the option and what is wrong.
int ParseCommandLine(int argc, const char* const* argv, CommandLine* line, std::string* error);
