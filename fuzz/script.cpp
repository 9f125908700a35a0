// The headless script parser on arbitrary text: it parses or names the bad
// line, and every condition it accepts can be checked against a screen.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/present/headless.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<ScriptCommand> commands;
  std::string error;
  if (ParseScript(text, commands, error)) {
    ScreenState empty;
    for (const ScriptCommand& command : commands) {
      if (command.kind == ScriptCommand::kUntil) {
        ConditionHolds(command.condition, empty);
        DescribeSeen(command.condition, empty);
      }
    }
  }
  ScreenCondition condition;
  if (ParseCondition(text, condition, error)) DescribeSeen(condition, ScreenState());
  KeyCodeFromName(text);
  return 0;
}
