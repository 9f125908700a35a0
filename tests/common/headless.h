// A test's handle on the whole program run headless: start it with a
// program function, press keys, type, let time pass, wait for conditions on
// the screen (virtual clock by default, so waits cost no real time), read
// the screen state, answer message boxes, take screenshots. The program is
// stopped when the handle goes away.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/gfx/canvas.h"
#include "platform/present/headless.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui.h"

// The toolkit configuration tests start with: 176 × 220, 96 dpi, virtual clock.
UiConfig HeadlessTestConfig();

class HeadlessProgram {
 public:
  explicit HeadlessProgram(std::function<int()> program,
                           const UiConfig& config = HeadlessTestConfig());
  ~HeadlessProgram();
  HeadlessProgram(const HeadlessProgram&) = delete;
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;

  // A key by its script name ("action", "down", "soft1", "7", "star"...) or code.
  void Key(std::string_view name);
  void KeyCode(int code);
  // Several keys by name, separated by spaces: Keys("down down action").
  void Keys(std::string_view names);
  void Type(std::string_view utf8);
  void Wait(int ms);
  // A condition in the script's form ("dialog 111", "row 0 \"Start\"") or a
  // predicate; true when it held within `within_ms`. A malformed condition
  // fails the test.
  bool Until(std::string_view condition, int within_ms = kHeadlessDefaultWithinMs);
  bool Until(const std::function<bool(const ScreenState&)>& condition,
             int within_ms = kHeadlessDefaultWithinMs);
  // Whether the condition holds now, without running the program and
  // without failing the test when it does not.
  bool Holds(std::string_view condition);
  ScreenState Screen();
  std::string Dump();
  Image Screenshot();
  // Writes a screenshot PNG; returns the path (under the test's temporary
  // folder when `name` has no '/').
  std::string SaveScreenshot(const std::string& name);
  bool Answer(bool ok);
  bool Ended();
  // Stops the program now and returns its result.
  int Stop();

 private:
  bool running_ = false;
  int result_ = 0;
};

// Shortcuts over a screen state.
const ItemState* FindItem(const ScreenState& state, int id);
// Column-0 text of row `row` of the first visible list view ("" if none).
std::u16string RowText(const ScreenState& state, int row);
int RowCount(const ScreenState& state);
