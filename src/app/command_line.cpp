#include "app/command_line.h"

#include <cctype>
#include <cstring>

#include "platform/present/web.h"

namespace {

enum class Option {
  kDemo,
  kDevice,
  kScreen,
  kScale,
  kDpi,
  kSettings,
  kReceiveDir,
  kReplaceFiles,
  kCodepage,
  kLocale,
  kBrowser,
  kHeadless,
  kScript,
  kScreenshot,
  kWeb,
  kWebTokenFile,
  kWebCert,
  kWebKey,
  kHelp,
  kVersion,
};

struct OptionInfo {
  const char* name;
  Option option;
  bool takes_value;
};

constexpr OptionInfo kOptions[] = {
    {"--demo", Option::kDemo, false},
    {"--device", Option::kDevice, true},
    {"--screen", Option::kScreen, true},
    {"--scale", Option::kScale, true},
    {"--dpi", Option::kDpi, true},
    {"--settings", Option::kSettings, true},
    {"--receive-dir", Option::kReceiveDir, true},
    {"--replace-files", Option::kReplaceFiles, false},
    {"--codepage", Option::kCodepage, true},
    {"--locale", Option::kLocale, true},
    {"--browser", Option::kBrowser, true},
    {"--headless", Option::kHeadless, false},
    {"--script", Option::kScript, true},
    {"--screenshot", Option::kScreenshot, true},
    {"--web", Option::kWeb, true},
    {"--web-token-file", Option::kWebTokenFile, true},
    {"--web-cert", Option::kWebCert, true},
    {"--web-key", Option::kWebKey, true},
    {"--help", Option::kHelp, false},
    {"-h", Option::kHelp, false},
    {"--version", Option::kVersion, false},
};

const OptionInfo* FindOption(const std::string& name) {
  for (const OptionInfo& info : kOptions) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

bool ParseInt(const std::string& text, int low, int high, int* value) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  *value = std::stoi(text);
  return *value >= low && *value <= high;
}

bool ParseScreen(const std::string& text, int* width, int* height) {
  size_t x = text.find('x');
  return x != std::string::npos &&
         ParseInt(text.substr(0, x), kMinScreenSide, kMaxScreenSide, width) &&
         ParseInt(text.substr(x + 1), kMinScreenSide, kMaxScreenSide, height);
}

// Applies one option with its value; false with *error set.
bool Apply(const OptionInfo& info, const std::string& value, CommandLine* line,
           std::string* error) {
  const std::string name = info.name;
  switch (info.option) {
    case Option::kDemo:
      line->demo = true;
      return true;
    case Option::kHeadless:
      line->headless = true;
      return true;
    case Option::kReplaceFiles:
      line->replace_files = true;
      return true;
    case Option::kHelp:
      line->help = true;
      return true;
    case Option::kVersion:
      line->version = true;
      return true;
    case Option::kDevice: {
      NamedDevice device;
      std::string why;
      if (!ParseDeviceSpec(value, &device, &why)) {
        *error = name + " '" + value + "': " + why;
        return false;
      }
      line->devices.push_back(device);
      line->device_specs.push_back(value);
      return true;
    }
    case Option::kScreen:
      if (!ParseScreen(value, &line->screen_width, &line->screen_height)) {
        *error = name + " '" + value + "': expected WIDTHxHEIGHT, each " +
                 std::to_string(kMinScreenSide) + " to " + std::to_string(kMaxScreenSide);
        return false;
      }
      return true;
    case Option::kScale:
      if (!ParseInt(value, 1, kMaxScale, &line->scale)) {
        *error = name + " '" + value + "': expected 1 to " + std::to_string(kMaxScale);
        return false;
      }
      return true;
    case Option::kDpi:
      if (!ParseInt(value, kMinDpi, kMaxDpi, &line->dpi)) {
        *error = name + " '" + value + "': expected " + std::to_string(kMinDpi) + " to " +
                 std::to_string(kMaxDpi);
        return false;
      }
      return true;
    default:
      break;
  }
  if (value.empty()) {
    *error = name + ": empty value";
    return false;
  }
  switch (info.option) {
    case Option::kSettings:
      line->settings_path = value;
      break;
    case Option::kReceiveDir:
      line->receive_dir = value;
      break;
    case Option::kCodepage:
      line->codepage = value;
      break;
    case Option::kLocale:
      line->locale = value;
      break;
    case Option::kBrowser:
      line->browser = value;
      break;
    case Option::kScript:
      line->script = value;
      line->headless = true;
      break;
    case Option::kScreenshot:
      line->screenshot = value;
      break;
    case Option::kWeb:
      line->web = true;
      return ParseWebAddress(value, &line->web_address, &line->web_port, error);
    case Option::kWebTokenFile:
      line->web_token_file = value;
      break;
    case Option::kWebCert:
      line->web_cert = value;
      break;
    case Option::kWebKey:
      line->web_key = value;
      break;
    default:
      break;
  }
  return true;
}

}  // namespace

int ParseCommandLine(int argc, const char* const* argv, CommandLine* line, std::string* error) {
  *line = CommandLine{};
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.compare(0, 2, "--") != 0 && argument != "-h") {
      *error = "unexpected argument '" + argument + "'";
      return kExitUsage;
    }
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const OptionInfo* info = FindOption(name);
    if (!info) {
      *error = "unknown option '" + name + "'";
      return kExitUsage;
    }
    std::string value;
    if (equals != std::string::npos) {
      if (!info->takes_value) {
        *error = name + " takes no value";
        return kExitUsage;
      }
      value = argument.substr(equals + 1);
    } else if (info->takes_value) {
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return kExitUsage;
      }
      value = argv[++i];
    }
    if (!Apply(*info, value, line, error)) return kExitUsage;
  }
  if (!line->screenshot.empty() && line->script.empty()) {
    *error = "--screenshot needs --script";
    return kExitUsage;
  }
  if (line->headless && line->script.empty() && !line->web && !line->help && !line->version) {
    *error = "--headless needs --script or --web (nothing would show or drive the program)";
    return kExitUsage;
  }
  const bool web_extras =
      !line->web_token_file.empty() || !line->web_cert.empty() || !line->web_key.empty();
  if (web_extras && !line->web) {
    *error = "--web-token-file, --web-cert and --web-key need --web";
    return kExitUsage;
  }
  if (line->web_cert.empty() != line->web_key.empty()) {
    *error = "--web-cert and --web-key go together";
    return kExitUsage;
  }
  return 0;
}
