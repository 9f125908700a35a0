#include "common/headless.h"

#include <gtest/gtest.h>

#include "platform/gfx/png.h"
#include "platform/sys/utf8.h"

UiConfig HeadlessTestConfig() {
  UiConfig config;
  config.width = 176;
  config.height = 220;
  config.dpi = 96;
  config.virtual_clock = true;
  return config;
}

HeadlessProgram::HeadlessProgram(std::function<int()> program, const UiConfig& config) {
  HeadlessStart(config, std::move(program));
  running_ = true;
}

HeadlessProgram::~HeadlessProgram() {
  Stop();
}

void HeadlessProgram::Key(std::string_view name) {
  int code = KeyCodeFromName(name);
  if (code < 0) {
    ADD_FAILURE() << "unknown key name '" << name << "'";
    return;
  }
  HeadlessKey(code);
}

void HeadlessProgram::KeyCode(int code) {
  HeadlessKey(code);
}

void HeadlessProgram::Keys(std::string_view names) {
  while (!names.empty()) {
    size_t space = names.find(' ');
    std::string_view name = names.substr(0, space);
    if (!name.empty()) Key(name);
    if (space == std::string_view::npos) break;
    names.remove_prefix(space + 1);
  }
}

void HeadlessProgram::Type(std::string_view utf8) {
  HeadlessType(Utf8ToUtf16(std::string(utf8)));
}

void HeadlessProgram::Wait(int ms) {
  HeadlessWait(ms);
}

bool HeadlessProgram::Until(std::string_view condition, int within_ms) {
  ScreenCondition parsed;
  std::string error;
  if (!ParseCondition(condition, parsed, error)) {
    ADD_FAILURE() << error;
    return false;
  }
  if (HeadlessUntil(parsed, within_ms)) return true;
  ADD_FAILURE() << "until " << condition << ": saw " << DescribeSeen(parsed, Screen());
  return false;
}

bool HeadlessProgram::Until(const std::function<bool(const ScreenState&)>& condition,
                            int within_ms) {
  return HeadlessUntil(condition, within_ms);
}

bool HeadlessProgram::Holds(std::string_view condition) {
  ScreenCondition parsed;
  std::string error;
  if (!ParseCondition(condition, parsed, error)) {
    ADD_FAILURE() << error;
    return false;
  }
  return ConditionHolds(parsed, Screen());
}

ScreenState HeadlessProgram::Screen() {
  return HeadlessScreen();
}

std::string HeadlessProgram::Dump() {
  return ScreenStateJson(Screen());
}

Image HeadlessProgram::Screenshot() {
  return HeadlessScreenshot();
}

std::string HeadlessProgram::SaveScreenshot(const std::string& name) {
  std::string path = name.find('/') == std::string::npos ? testing::TempDir() + name : name;
  EXPECT_EQ(WritePng(Screenshot(), path), 0) << path;
  return path;
}

bool HeadlessProgram::Answer(bool ok) {
  return HeadlessAnswer(ok ? IDOK : IDCANCEL);
}

bool HeadlessProgram::Ended() {
  return HeadlessProgramEnded();
}

int HeadlessProgram::Stop() {
  if (running_) {
    result_ = HeadlessStop();
    running_ = false;
  }
  return result_;
}

const ItemState* FindItem(const ScreenState& state, int id) {
  for (const ItemState& item : state.items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

namespace {
const ItemState* FirstListView(const ScreenState& state) {
  for (const ItemState& item : state.items) {
    if (item.kind == ItemKind::kListView && item.visible) return &item;
  }
  return nullptr;
}
}  // namespace

std::u16string RowText(const ScreenState& state, int row) {
  const ItemState* list = FirstListView(state);
  if (!list || row < 0 || row >= int(list->rows.size())) return {};
  const ListViewRowState& r = list->rows[size_t(row)];
  return r.texts.empty() ? std::u16string() : r.texts[0];
}

int RowCount(const ScreenState& state) {
  const ItemState* list = FirstListView(state);
  return list ? int(list->rows.size()) : 0;
}
