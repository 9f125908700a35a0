// Headless scripts: parsing and running them against the program.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/gfx/png.h"
#include "platform/present/headless.h"
#include "platform/present/present.h"
#include "platform/sys/utf8.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Splits off the first word of `s`.
std::string_view TakeWord(std::string_view& s) {
  s = Trim(s);
  size_t n = 0;
  while (n < s.size() && s[n] != ' ' && s[n] != '\t') ++n;
  std::string_view word = s.substr(0, n);
  s = Trim(s.substr(n));
  return word;
}

// The line without its comment. A '#' inside double quotes is text.
std::string_view StripComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && quoted) {
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == '#' && !quoted) {
      return line.substr(0, i);
    }
  }
  return line;
}

bool ParseLine(std::string_view source, ScriptCommand& cmd, std::string& what) {
  std::string_view rest = source;
  std::string_view verb = TakeWord(rest);
  if (verb == "key") {
    cmd.kind = ScriptCommand::kKey;
    std::string_view name = TakeWord(rest);
    cmd.number = KeyCodeFromName(name);
    if (cmd.number < 0 || !rest.empty()) {
      what = "unknown key '" + std::string(name) + "'";
      return false;
    }
    return true;
  }
  if (verb == "type") {
    cmd.kind = ScriptCommand::kType;
    std::string_view text = rest;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
    }
    cmd.text = Utf8ToUtf16(std::string(text));
    return true;
  }
  if (verb == "wait") {
    cmd.kind = ScriptCommand::kWait;
    if (!ParseScriptNumber(rest, cmd.number)) {
      what = "milliseconds expected";
      return false;
    }
    return true;
  }
  if (verb == "until") {
    cmd.kind = ScriptCommand::kUntil;
    cmd.number = kHeadlessDefaultWithinMs;
    std::string_view condition = rest;
    size_t within = rest.rfind(" within ");
    if (within != std::string_view::npos && rest.find('"', within) == std::string_view::npos) {
      condition = Trim(rest.substr(0, within));
      if (!ParseScriptNumber(Trim(rest.substr(within + 8)), cmd.number)) {
        what = "milliseconds expected after 'within'";
        return false;
      }
    }
    return ParseCondition(condition, cmd.condition, what);
  }
  if (verb == "answer") {
    cmd.kind = ScriptCommand::kAnswer;
    if (rest == "ok") {
      cmd.number = IDOK;
    } else if (rest == "cancel") {
      cmd.number = IDCANCEL;
    } else {
      what = "ok or cancel expected";
      return false;
    }
    return true;
  }
  if (verb == "screenshot" || verb == "dump") {
    cmd.kind = verb == "dump" ? ScriptCommand::kDump : ScriptCommand::kScreenshot;
    cmd.path = std::string(rest);
    if (cmd.path.size() >= 2 && cmd.path.front() == '"' && cmd.path.back() == '"') {
      cmd.path = cmd.path.substr(1, cmd.path.size() - 2);
    }
    if (cmd.path.empty()) {
      what = "file name expected";
      return false;
    }
    return true;
  }
  what = "unknown command";
  return false;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

// Prints the screen as text with its message boxes, under the name of the
// file it was saved to, when the run prints.
void PrintScreen(const std::string& saved_to, const ScriptRunOptions& options) {
  if (!options.print_to) return;
  const ScreenState state = HeadlessScreen();
  std::fprintf(
      options.print_to, "--- %s\n%s\n", saved_to.c_str(),
      TerminalPicture(state, kScriptPrintWidth, kScriptPrintHeight, options.icon_text).c_str());
  for (const MessageBoxInfo& box : state.message_boxes) {
    std::fprintf(options.print_to, "message: %s\n", Utf16ToUtf8(box.text).c_str());
  }
  std::fflush(options.print_to);
}

}  // namespace

bool RunScriptCommand(const ScriptCommand& cmd, std::string& seen,
                      const ScriptRunOptions& options) {
  bool shot = cmd.kind == ScriptCommand::kScreenshot || cmd.kind == ScriptCommand::kDump;
  if (HeadlessProgramEnded() && !(shot && options.shots_after_end)) {
    seen = "the program has ended";
    return false;
  }
  switch (cmd.kind) {
    case ScriptCommand::kKey:
      HeadlessKey(cmd.number);
      return true;
    case ScriptCommand::kType:
      HeadlessType(cmd.text);
      return true;
    case ScriptCommand::kWait:
      HeadlessWait(cmd.number);
      return true;
    case ScriptCommand::kUntil:
      if (HeadlessUntil(cmd.condition, cmd.number)) return true;
      seen = HeadlessProgramEnded() ? "the program has ended"
                                    : "saw " + DescribeSeen(cmd.condition, HeadlessScreen());
      return false;
    case ScriptCommand::kAnswer:
      if (HeadlessAnswer(cmd.number)) return true;
      seen = "no message box";
      return false;
    case ScriptCommand::kScreenshot:
      if (WritePng(HeadlessScreenshot(), cmd.path) != 0) {
        seen = "cannot write " + cmd.path;
        return false;
      }
      PrintScreen(cmd.path, options);
      return true;
    case ScriptCommand::kDump:
      if (WriteTextFile(cmd.path, ScreenStateJson(HeadlessScreen()))) return true;
      seen = "cannot write " + cmd.path;
      return false;
  }
  return true;
}

bool ParseScript(std::string_view text, std::vector<ScriptCommand>& commands, std::string& error) {
  commands.clear();
  int line_number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    std::string_view source = Trim(StripComment(line));
    if (source.empty()) continue;
    ScriptCommand cmd;
    cmd.line = line_number;
    cmd.source = std::string(source);
    std::string what;
    if (!ParseLine(source, cmd, what)) {
      error = std::to_string(line_number) + ": " + cmd.source + ": " + what;
      return false;
    }
    commands.push_back(std::move(cmd));
  }
  return true;
}

int RunHeadlessScriptText(std::string_view text, const std::string& name, const UiConfig& config,
                          std::function<int()> program, std::string& failure,
                          const ScriptRunOptions& options) {
  std::vector<ScriptCommand> commands;
  std::string error;
  if (!ParseScript(text, commands, error)) {
    failure = name + ":" + error;
    return 1;
  }
  HeadlessStart(config, std::move(program));
  int result = 0;
  for (const ScriptCommand& cmd : commands) {
    std::string seen;
    if (!RunScriptCommand(cmd, seen, options)) {
      failure = name + ":" + std::to_string(cmd.line) + ": " + cmd.source + ": " + seen;
      result = 1;
      break;
    }
  }
  if (!options.final_screenshot.empty()) {
    if (WritePng(HeadlessScreenshot(), options.final_screenshot) == 0) {
      PrintScreen(options.final_screenshot, options);
    } else if (result == 0) {
      failure = "cannot write " + options.final_screenshot;
      result = 1;
    }
  }
  HeadlessStop();
  return result;
}

int RunHeadlessScript(const std::string& path, const UiConfig& config, std::function<int()> program,
                      std::string& failure, const ScriptRunOptions& options) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    failure = path + ":0: cannot read the script";
    return 1;
  }
  std::stringstream text;
  text << file.rdbuf();
  return RunHeadlessScriptText(text.str(), path, config, std::move(program), failure, options);
}
