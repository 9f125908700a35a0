#include "app/script_run.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/gfx/png.h"
#include "platform/present/headless.h"
#include "platform/present/present.h"
#include "platform/sys/utf8.h"
#include "resources/bitmaps.h"

namespace {

// Text columns and lines of the printed screen.
constexpr int kPrintWidth = 44;
constexpr int kPrintHeight = 24;

void PrintScreen(const std::string& saved_to, FILE* out) {
  const ScreenState state = HeadlessScreen();
  std::fprintf(out, "--- %s\n%s\n", saved_to.c_str(),
               TerminalPicture(state, kPrintWidth, kPrintHeight, RowIconText).c_str());
  for (const MessageBoxInfo& box : state.message_boxes) {
    std::fprintf(out, "message: %s\n", Utf16ToUtf8(box.text).c_str());
  }
  std::fflush(out);
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file);
}

bool Run(const ScriptCommand& command, FILE* out, std::string* seen) {
  if (HeadlessProgramEnded() && command.kind != ScriptCommand::kScreenshot &&
      command.kind != ScriptCommand::kDump) {
    *seen = "the program has ended";
    return false;
  }
  switch (command.kind) {
    case ScriptCommand::kKey:
      HeadlessKey(command.number);
      return true;
    case ScriptCommand::kType:
      HeadlessType(command.text);
      return true;
    case ScriptCommand::kWait:
      HeadlessWait(command.number);
      return true;
    case ScriptCommand::kUntil:
      if (HeadlessUntil(command.condition, command.number)) return true;
      *seen = HeadlessProgramEnded() ? "the program has ended"
                                     : "saw " + DescribeSeen(command.condition, HeadlessScreen());
      return false;
    case ScriptCommand::kAnswer:
      if (HeadlessAnswer(command.number)) return true;
      *seen = "no message box";
      return false;
    case ScriptCommand::kScreenshot:
      if (WritePng(HeadlessScreenshot(), command.path) != 0) {
        *seen = "cannot write " + command.path;
        return false;
      }
      PrintScreen(command.path, out);
      return true;
    case ScriptCommand::kDump:
      if (WriteText(command.path, ScreenStateJson(HeadlessScreen()))) return true;
      *seen = "cannot write " + command.path;
      return false;
  }
  return true;
}

}  // namespace

int RunPrintedScript(const std::string& path, const UiConfig& config, std::function<int()> program,
                     const std::string& final_screenshot, FILE* out, std::string* failure) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *failure = path + ":0: cannot read the script";
    return 1;
  }
  std::stringstream text;
  text << file.rdbuf();
  std::vector<ScriptCommand> commands;
  std::string error;
  if (!ParseScript(text.str(), commands, error)) {
    *failure = path + ":" + error;
    return 1;
  }
  HeadlessStart(config, std::move(program));
  int result = 0;
  for (const ScriptCommand& command : commands) {
    std::string seen;
    if (!Run(command, out, &seen)) {
      *failure = path + ":" + std::to_string(command.line) + ": " + command.source + ": " + seen;
      result = 1;
      break;
    }
  }
  if (!final_screenshot.empty()) {
    if (WritePng(HeadlessScreenshot(), final_screenshot) == 0) {
      PrintScreen(final_screenshot, out);
    } else if (result == 0) {
      *failure = "cannot write " + final_screenshot;
      result = 1;
    }
  }
  HeadlessStop();
  return result;
}
