// The headless driver: runs the program on its own UI thread without a
// display and drives it in turns (keys, typed text, time, conditions on what
// the screen shows, answers to message boxes, screenshots and the screen
// state as JSON). Tests use it through this C++ interface; scripts use it
// through RunHeadlessScript (`korvathene --headless --script FILE`).
//
// Script form, one command a line, '#' starts a comment:
//   key NAME            action back escape left right up down soft1 soft2 0..9
//                       star hash
//   type TEXT           the characters of TEXT (one pair of enclosing double
//                       quotes is removed) typed into the focused control
//   wait MS             run the program for MS milliseconds
//   until CONDITION [within MS]   default within 5000
//       dialog ID | caption "TEXT" | rows N | row N "TEXT" | message "TEXT"
//       (a quoted text matches when the thing on screen contains it)
//   answer ok|cancel    answer the top message box
//   screenshot FILE     the screen as PNG
//   dump FILE           the screen state as JSON
// A failing script stops at the failing command and reports one line:
//   FILE:LINE: COMMAND: WHAT WAS SEEN
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/canvas.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui.h"

// How long a key or typed text lets the program run afterwards (toolkit
// clock), so that short timers such as the 1 ms focus timer have fired.
constexpr int kHeadlessSettleMs = 20;
constexpr int kHeadlessDefaultWithinMs = 5000;

// The key code of a script key name; -1 for an unknown name.
int KeyCodeFromName(std::string_view name);
// A number of a script (milliseconds, counts, ids): 1 to 9 decimal digits.
bool ParseScriptNumber(std::string_view word, int& number);

// A condition of `until`.
struct ScreenCondition {
  enum Kind { kDialog, kCaption, kRows, kRow, kMessage };
  Kind kind = kDialog;
  int number = 0;       // dialog id, row count or row index
  std::u16string text;  // the text that must be contained
};
// Parses "dialog 111", "caption \"Korvathene\"", "rows 3", "row 0 \"Start\"",
// "message \"Connection\"". False with `error` set when it is malformed.
bool ParseCondition(std::string_view text, ScreenCondition& condition, std::string& error);
bool ConditionHolds(const ScreenCondition& condition, const ScreenState& state);
// What the screen shows for this condition, for failure reports
// (e.g. "dialog 107", "rows 2", "row 0 \" Start\"", "no message box").
std::string DescribeSeen(const ScreenCondition& condition, const ScreenState& state);

// The screen state as the JSON of `dump`.
std::string ScreenStateJson(const ScreenState& state);

// The driver. One headless program at a time.
//
// Starts `program` on a new UI thread with `config` and returns once it has
// run kHeadlessSettleMs and waits for input.
void HeadlessStart(const UiConfig& config, std::function<int()> program);
// Presses a key, or types text into the focused control, then lets the
// program run for kHeadlessSettleMs.
void HeadlessKey(int key);
void HeadlessType(const std::u16string& text);
// Runs the program for `ms` milliseconds of the toolkit's clock.
void HeadlessWait(int ms);
// Runs until the condition holds or `within_ms` pass; true when it held (the
// program then runs kHeadlessSettleMs more, as after a key).
bool HeadlessUntil(const std::function<bool(const ScreenState&)>& condition, int within_ms);
bool HeadlessUntil(const ScreenCondition& condition, int within_ms);
// The screen state and picture now.
ScreenState HeadlessScreen();
Image HeadlessScreenshot();
// Answers the top message box with IDOK or IDCANCEL; false when none is open.
bool HeadlessAnswer(int answer);
bool HeadlessProgramEnded();
// Ends the program and returns its result.
int HeadlessStop();

// Scripts.
struct ScriptCommand {
  int line = 0;
  std::string source;  // the command as written, without comment
  enum Kind { kKey, kType, kWait, kUntil, kAnswer, kScreenshot, kDump } kind = kKey;
  int number = 0;  // key code, milliseconds, within or answer
  std::u16string text;
  std::string path;
  ScreenCondition condition;
};
// How a script run shows what it sees, beyond the files its commands write.
struct ScriptRunOptions {
  // When set, every screenshot also prints the screen there as text
  // (kScriptPrintWidth x kScriptPrintHeight) with its message boxes;
  // `icon_text` names a list-view row picture (nullptr: "#N").
  FILE* print_to = nullptr;
  const char* (*icon_text)(int picture) = nullptr;
  // When not empty, the last screen is saved there (and printed) once the
  // script has run, whether it ran through or not.
  std::string final_screenshot;
  // Screenshots and dumps still work once the program has ended.
  bool shots_after_end = false;
};
constexpr int kScriptPrintWidth = 44;
constexpr int kScriptPrintHeight = 24;

// Runs one parsed command against the running program; false with `seen`
// set ("saw rows 2", "no message box", ...) when it fails.
bool RunScriptCommand(const ScriptCommand& command, std::string& seen,
                      const ScriptRunOptions& options = {});
// Parses a whole script; on the first malformed line returns false with
// `error` set to "LINE: COMMAND: what is wrong".
bool ParseScript(std::string_view text, std::vector<ScriptCommand>& commands, std::string& error);

// Runs the script FILE against `program` (started headless with `config`).
// Returns 0 when it ran through, 1 when it failed; on failure `failure` is
// the one line to report ("FILE:LINE: COMMAND: what was seen").
int RunHeadlessScript(const std::string& path, const UiConfig& config, std::function<int()> program,
                      std::string& failure, const ScriptRunOptions& options = {});
// The same for a script given as text; `name` stands for FILE in reports.
int RunHeadlessScriptText(std::string_view text, const std::string& name, const UiConfig& config,
                          std::function<int()> program, std::string& failure,
                          const ScriptRunOptions& options = {});
